/*
 * Tests how a DataStore orders its variables and groups them into contiguous blocks. BlockFixture
 * adds descriptors straight into the store's internal vector, each indexed by its position, and
 * detect() runs _detectContiguousBlocks while capturing the lines it prints; the tests then read
 * descr_v and m_vblocks. The cases cover the sort key text, the comparator, the order detection
 * leaves, what a block takes from its first variable, which neighbours join a block, the register
 * limits, C-string runs, and a property check over random configurations. A last test runs the
 * store_probe program twice on one configuration, so the second start reads what the first wrote.
 */
#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config_files.h"
#include "engine.h"
#include "store_probe.h"

using namespace KRV;

namespace {

const char* const PLC = "10.0.0.1";

// Adds variables in the order given, each with its position as index, as a configuration reader does.
class BlockFixture : public ::testing::Test {
protected:
    // A local variable: no remote info is set, so detection places it among the locals, ahead of
    // every remote one.
    VariableDescr& local(plc_kind_t kind, const std::string& name = "")
    {
        VariableDescr vd(kind);
        return add(vd, name);
    }

    // The defaults describe one PLC: slave 1, area 4, port 502, no node (-1); a case varies only
    // the field it tests.
    VariableDescr& remote(plc_kind_t kind, uint32_t address, int area = 4, int slave = 1,
                          const std::string& connection = PLC, int port = 502, int node = -1,
                          const std::string& name = "")
    {
        VariableDescr vd(kind);
        // VariableRemoteInfo takes the fields in another order than this method: protocol,
        // connection, port, node, slave, area, address.
        vd.remote = VariableRemoteInfo("modbus/tcp", connection, port, node, slave, area, address);
        return add(vd, name);
    }

    VariableDescr& add(VariableDescr vd, const std::string& name)
    {
        vd.index = static_cast<int>(ds.descr_v.size());
        // Unnamed variables become v<index>: the first one added is v0, which printed block lines
        // show as first:v0.
        vd.name = name.empty() ? "v" + std::to_string(vd.index) : name;
        ds.addVariable(vd);
        // Returns the store's descriptor rather than the copy vd, so a test's edits after adding
        // reach what detection sees.
        return *ds.descr_v.back();
    }

    // C-string head of kind u16 with its elements, named as the configuration reader names them.
    void cstring_run(const std::string& name, int maxLength)
    {
        // The head's maxLength decides how many variables the run spans, head included: 10 gives 6
        // and 3 gives 2, as EachCStringRunStartsItsOwnBlock expects.
        VariableDescr head(PLC_U16);
        head.strKind = PLC_CSTRING;
        head.maxLength = maxLength;
        // Taken before add(), this is the index add() gives the head, which each element names as
        // headReference.
        const int headIndex = static_cast<int>(ds.descr_v.size());
        add(head, name);
        for (int j = 1; j < head.CZStringNVars(); ++j) {
            // Each element copies the head, so kind, strKind and maxLength match and only index,
            // name and headReference differ.
            VariableDescr element = head;
            element.headReference = headIndex;
            add(element, name + "__" + std::to_string(j));
        }
    }

    // Detection prints one "found block" line per block on standard output; the capture returns
    // them so tests can compare the text.
    std::string detect()
    {
        ::testing::internal::CaptureStdout();
        ds._detectContiguousBlocks();
        return ::testing::internal::GetCapturedStdout();
    }

    // start and end are both inclusive indexes into descr_v: a block at 3:4 has size 2.
    std::vector<int> block_sizes() const
    {
        std::vector<int> sizes;
        for (const VariableBlockSPtr& b : ds.m_vblocks)
            sizes.push_back(b->end - b->start + 1);
        return sizes;
    }

    // A fresh store per test; the tests reach its internals (descr_v, descr_m, m_vblocks)
    // directly.
    DataStore ds;
};

// --- sort key and order -------------------------------------------------------------------------

TEST(VariableSortKey, Layout)
{
    VariableDescr vd(PLC_U16);
    vd.remote = VariableRemoteInfo("modbus/tcp", PLC, 502, -1, 1, 4, 10);
    vd.mode = VARIABLE_MODE_W;
    vd.refresh = -2;
    vd.refresh_visible = 12345;
    EXPECT_EQ(variable_sort_key(vd), "modbus/tcp://10.0.0.1:502|1[4:0x0000000A]| W|00-2|12345");
    // A one-letter mode is padded on the left to two characters, so W gives " W".
    vd.mode = VARIABLE_MODE_RW;
    vd.refresh = 5;
    vd.refresh_visible = 0;
    EXPECT_EQ(variable_sort_key(vd), "modbus/tcp://10.0.0.1:502|1[4:0x0000000A]|RW|0005|0000");
    vd.mode = VARIABLE_MODE_UNDEFINED;
    EXPECT_EQ(variable_sort_key(vd), "modbus/tcp://10.0.0.1:502|1[4:0x0000000A]|--|0005|0000");
}

TEST(VariableDescrCmp, LocalsFirstByIndexThenRemotesByKey)
{
    // Remote descriptors share every key field but the address, so only locality, index or address
    // can decide.
    auto make = [](int index, bool isRemote, uint32_t address) {
        auto vd = std::make_shared<VariableDescr>(PLC_U16);
        vd->index = index;
        if (isRemote)
            vd->remote = VariableRemoteInfo("modbus/tcp", PLC, 502, -1, 1, 4, address);
        return vd;
    };
    const VariableDescr_Cmp cmp;
    // A local precedes a remote whatever their indexes: index 5 before index 1.
    EXPECT_TRUE(cmp(make(5, false, 0), make(1, true, 0)));
    EXPECT_FALSE(cmp(make(1, true, 0), make(5, false, 0)));
    EXPECT_TRUE(cmp(make(1, false, 0), make(2, false, 0)));
    EXPECT_FALSE(cmp(make(2, false, 0), make(1, false, 0)));
    // Remotes compare by key and ignore the index: address 10 at index 9 precedes address 11 at
    // index 0.
    EXPECT_TRUE(cmp(make(9, true, 10), make(0, true, 11)));
    EXPECT_FALSE(cmp(make(0, true, 11), make(9, true, 10)));
    // Addresses are compared as fixed-width hexadecimal text, so 0x10 sorts after 0x0F.
    EXPECT_TRUE(cmp(make(0, true, 15), make(0, true, 16)));
}

// Detection orders by numbers standing for the key texts: random remote addresses, modes and refresh
// values (negative, wider than the field) end in the order of a stable sort by VariableDescr_Cmp.
struct OrderCase {
    const char* name;
    // Pools that each remote field is picked from at random.
    std::vector<std::string> protocols;
    std::vector<std::string> connections;
    std::vector<int> ports, nodes, slaves, areas;
    uint32_t addresses;   // below this, or (a third of them) any 32-bit address
};

std::ostream& operator<<(std::ostream& os, const OrderCase& c)
{
    return os << c.name;
}

class DetectionOrder : public BlockFixture, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(DetectionOrder, IsThatOfTheKeyTexts)
{
    const OrderCase& c = GetParam();
    // A fixed seed makes each run draw the same configuration.
    std::mt19937 rng(2024);
    auto pick = [&rng](const auto& from) { return from[rng() % from.size()]; };
    // 12345, -1234 and 100000 overflow the four-character refresh field, so texts of differing
    // widths meet in the comparison.
    const std::vector<int> refreshes = {-2, -1, 0, 1, 5, 9, 10, 12, 123, 1234, 12345, -1234, 100000};
    for (int k = 0; k < 3000; ++k) {
        VariableDescr vd(PLC_U16);
        // About one variable in five stays local.
        if (rng() % 5 != 0) {
            const uint32_t address = rng() % 3 == 0 ? static_cast<uint32_t>(rng()) : rng() % c.addresses;
            vd.remote = VariableRemoteInfo(pick(c.protocols), pick(c.connections), pick(c.ports), pick(c.nodes),
                                           pick(c.slaves), pick(c.areas), address);
        }
        vd.mode = static_cast<variable_mode_t>(rng() % 4);
        vd.refresh = pick(refreshes);
        vd.refresh_visible = pick(refreshes);
        add(vd, "");
    }
    // Copies the pointers before detection and sorts them stably, so variables with equal keys
    // keep their configuration order in the expectation.
    descr_vector_t expected = ds.descr_v;
    std::stable_sort(expected.begin(), expected.end(), VariableDescr_Cmp());
    detect();
    ASSERT_EQ(ds.descr_v.size(), expected.size());
    // Compared by name, since detection rewrites the index fields.
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(ds.descr_v[i]->name, expected[i]->name) << "at " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, DetectionOrder,
    ::testing::Values(
        OrderCase{"ManyPlaces", {"modbus/tcp", "modbus/tcpx", "m"}, {"10.0.0.1", "10.0.0.10", "10.0.0.2", "plc"},
                  {-1, 5, 502, 5020, 12345}, {-1, 0, 3, 12}, {-1, 1, 10, 2}, {0, 1, 3, 4, 10}, 40},
        // Few places and addresses: modes and refresh values decide.
        OrderCase{"FewAddresses", {"modbus/tcp"}, {"10.0.0.1"}, {502, 5020}, {-1}, {1, 10}, {4}, 3},
        // A connection whose address text holds another's whole prefix: the texts decide.
        OrderCase{"ConnectionNamesHoldingAPrefix", {"m"}, {"plc", "plc:502|1[4:0x0"}, {502}, {-1}, {1}, {4}, 4}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST_F(BlockFixture, EqualKeysKeepTheirOrderSoTheLayoutNeverMoves)
{
    // Same address, mode and refresh: nothing orders them but their place in the configuration.
    for (int k = 0; k < 40; ++k)
        remote(PLC_U16, 100, 4, 1, PLC, 502, -1, "same" + std::to_string(k));
    // Added after the forty remotes, the locals still end first.
    local(PLC_BOOL, "localA");
    local(PLC_BOOL, "localB");
    detect();
    EXPECT_EQ(ds.descr_v[0]->name, "localA");
    EXPECT_EQ(ds.descr_v[1]->name, "localB");
    for (int k = 0; k < 40; ++k) {
        EXPECT_EQ(ds.descr_v[2 + k]->name, "same" + std::to_string(k));
        // Indexes are rewritten to the new positions: same0 moves from 0 to 2.
        EXPECT_EQ(ds.descr_v[2 + k]->index, 2 + k);
    }
}

// --- detection ----------------------------------------------------------------------------------

TEST_F(BlockFixture, LocalBooleansBeforeRemoteRegisters)
{
    // Remotes go in first, at indexes 0 and 1, the booleans at 2 to 4; detection swaps the groups.
    remote(PLC_U16, 10, 4, 1, PLC, 502, -1, "r10");
    remote(PLC_U16, 11, 4, 1, PLC, 502, -1, "r11");
    local(PLC_BOOL, "b0");
    local(PLC_BOOL, "b1");
    local(PLC_BOOL, "b2");
    const std::string out = detect();

    // A local line gives block number, start:end and the count; a remote one adds the address
    // range, register count, kind, and the first variable's mode and refresh/refresh_visible.
    EXPECT_EQ(out, "found block 0  0:2  (LOCAL  #vars:3  first:b0)\n"
                   "found block 1  3:4  (addr: 10:11  #vars:2  #regs:2  kind:u16  mode:RW  refresh:0/0  first:r10)\n");
    EXPECT_EQ(ds.getDescription("b0").index, 0);
    EXPECT_EQ(ds.getDescription("b2").index, 2);
    EXPECT_EQ(ds.getDescription("r10").index, 3);
    EXPECT_EQ(ds.getDescription("r11").index, 4);
    ASSERT_EQ(ds.m_vblocks.size(), 2u);
    // Each descriptor points back at the block that holds it.
    EXPECT_EQ(ds.getDescription("b1").getVariableBlock().get(), ds.m_vblocks[0].get());
    EXPECT_EQ(ds.getDescription("r11").getVariableBlock().get(), ds.m_vblocks[1].get());
    // repr() uses single spaces and adds protocol and area, but no register count.
    EXPECT_EQ(ds.m_vblocks[1]->repr(),
              "<block 1  3:4 (addr: 10:11 #vars:2 kind:u16 mode:RW first:r10 proto:modbus/tcp://10.0.0.1:502 area:4)>");
    EXPECT_EQ(ds.m_vblocks[0]->repr(), "<block 0  0:2 (LOCAL #vars:3)>");
    EXPECT_EQ(ds.m_vblocks[1]->maxVariables, -1);
}

TEST_F(BlockFixture, BlockTakesRefreshAndTraceOfItsFirstVariable)
{
    // a is first, so the block copies its refresh, refresh_visible, refresh_current and trace; b's
    // refresh 9 and mode R are ignored.
    VariableDescr& a = remote(PLC_I16, 20);
    a.refresh = 3;
    a.refresh_visible = 1;
    a.refresh_current = 7;
    a.m_trace = true;
    VariableDescr& b = remote(PLC_I16, 21);
    b.refresh = 9;
    b.mode = VARIABLE_MODE_R;
    const std::string out = detect();
    ASSERT_EQ(ds.m_vblocks.size(), 1u);
    const VariableBlock& block = *ds.m_vblocks[0];
    EXPECT_EQ(block.refresh, 3);
    EXPECT_EQ(block.refresh_visible, 1);
    EXPECT_EQ(block.refresh_current, 7);
    EXPECT_TRUE(block.trace());
    EXPECT_EQ(block.dsP, &ds);
    // The line shows RW though b is read-only: the printed mode is the first variable's.
    EXPECT_NE(out.find("mode:RW  refresh:3/1  first:v0)"), std::string::npos) << out;
}

// Variable A keeps the defaults; B takes the kind, address and place given, and blocks is how many
// blocks the pair forms.
struct ContiguityCase {
    const char* what;
    plc_kind_t kindA, kindB;
    uint32_t addrA, addrB;
    int slaveB, areaB, portB, nodeB;
    const char* connB;
    size_t blocks;
};

TEST_F(BlockFixture, ContiguityRules)
{
    // A variable joins its predecessor only when kind and every place field match and the address
    // steps by exactly the predecessor's register count: u32 and float take two, so 10 then 12
    // join, while i32 at 10 and 11 overlap; bool and u8 step by one; strings and unknown kinds
    // never join.
    const ContiguityCase cases[] = {
        {"u16 next register", PLC_U16, PLC_U16, 10, 11, 1, 4, 502, -1, PLC, 1},
        {"u16 one register apart", PLC_U16, PLC_U16, 10, 12, 1, 4, 502, -1, PLC, 2},
        {"u32 two registers apart", PLC_U32, PLC_U32, 10, 12, 1, 4, 502, -1, PLC, 1},
        {"float two registers apart", PLC_FLOAT, PLC_FLOAT, 10, 12, 1, 4, 502, -1, PLC, 1},
        {"i32 overlapping", PLC_I32, PLC_I32, 10, 11, 1, 4, 502, -1, PLC, 2},
        {"bool next bit", PLC_BOOL, PLC_BOOL, 7, 8, 1, 4, 502, -1, PLC, 1},
        {"u8 next register", PLC_U8, PLC_U8, 7, 8, 1, 4, 502, -1, PLC, 1},
        {"other kind", PLC_U16, PLC_I16, 10, 11, 1, 4, 502, -1, PLC, 2},
        {"other slave", PLC_U16, PLC_U16, 10, 11, 2, 4, 502, -1, PLC, 2},
        {"other area", PLC_U16, PLC_U16, 10, 11, 1, 3, 502, -1, PLC, 2},
        {"other port", PLC_U16, PLC_U16, 10, 11, 1, 4, 503, -1, PLC, 2},
        {"other node", PLC_U16, PLC_U16, 10, 11, 1, 4, 502, 3, PLC, 2},
        {"other PLC", PLC_U16, PLC_U16, 10, 11, 1, 4, 502, -1, "10.0.0.2", 2},
        {"strings", PLC_STRING, PLC_STRING, 10, 11, 1, 4, 502, -1, PLC, 2},
        {"unknown kind", PLC_UNKNOWN, PLC_UNKNOWN, 10, 11, 1, 4, 502, -1, PLC, 2},
    };
    for (const ContiguityCase& c : cases) {
        // Clearing all three containers restarts indexes at 0 and drops the previous case's names
        // and blocks.
        ds.descr_v.clear();
        ds.descr_m.clear();
        ds.m_vblocks.clear();
        remote(c.kindA, c.addrA);
        remote(c.kindB, c.addrB, c.areaB, c.slaveB, c.connB, c.portB, c.nodeB);
        detect();
        EXPECT_EQ(ds.m_vblocks.size(), c.blocks) << c.what;
    }
}

TEST_F(BlockFixture, ModeAndRefreshDoNotSplitABlock)
{
    // ro is first, so the joined block reports mode R and ro's refresh 0/0, not wo's 50.
    VariableDescr& ro = remote(PLC_U16, 10);
    ro.mode = VARIABLE_MODE_R;
    VariableDescr& wo = remote(PLC_U16, 11);
    wo.mode = VARIABLE_MODE_W;
    wo.refresh = 50;
    const std::string out = detect();
    ASSERT_EQ(ds.m_vblocks.size(), 1u);
    EXPECT_EQ(ds.m_vblocks[0]->mode(), VARIABLE_MODE_R);
    EXPECT_NE(out.find("mode:R  refresh:0/0"), std::string::npos) << out;
}

TEST_F(BlockFixture, AddressWrapIsNoStep)
{
    remote(PLC_U16, 0xFFFFFFFFu);
    remote(PLC_U16, 0);
    detect();
    // 0 sorts first; 0xFFFFFFFF - 0 is no step of 1.
    EXPECT_EQ(block_sizes(), (std::vector<int>{1, 1}));
}

TEST_F(BlockFixture, RegisterLimits)
{
    // count variables of one kind, remote ones step addresses apart in area; sizes lists the
    // expected block sizes in order.
    struct LimitCase {
        plc_kind_t kind;
        int count;
        uint32_t step;
        int area;
        bool isRemote;
        std::vector<int> sizes;
    };
    // Blocks stop at 125 registers, or 2000 for booleans: 126 u16 give 125 and 1; 63 floats at two
    // registers each give 62 (124 registers) and 1; 124 u32 give 62 and 62. Locals obey the same
    // limits, while local strings and unknown kinds stay in one block of 300.
    const LimitCase cases[] = {
        {PLC_U16, 126, 1, 4, true, {125, 1}},
        {PLC_I8, 251, 1, 3, true, {125, 125, 1}},
        {PLC_FLOAT, 63, 2, 4, true, {62, 1}},
        {PLC_U32, 124, 2, 4, true, {62, 62}},
        {PLC_BOOL, 2001, 1, 0, true, {2000, 1}},
        {PLC_BOOL, 2000, 1, 1, true, {2000}},
        {PLC_U16, 126, 1, 4, false, {125, 1}},
        {PLC_I32, 63, 2, 4, false, {62, 1}},
        {PLC_BOOL, 2001, 1, 0, false, {2000, 1}},
        {PLC_STRING, 300, 1, 4, false, {300}},
        {PLC_UNKNOWN, 300, 1, 4, false, {300}},
    };
    for (const LimitCase& c : cases) {
        ds.descr_v.clear();
        ds.descr_m.clear();
        ds.m_vblocks.clear();
        for (int k = 0; k < c.count; ++k) {
            if (c.isRemote)
                remote(c.kind, 1000 + c.step * static_cast<uint32_t>(k), c.area);
            else
                local(c.kind);
        }
        detect();
        EXPECT_EQ(block_sizes(), c.sizes) << plc_kind_str(c.kind) << " x" << c.count << (c.isRemote ? " remote" : " local");
        for (const VariableBlockSPtr& b : ds.m_vblocks) {
            // Strings and unknown kinds are left out of the register check.
            if (c.kind == PLC_BOOL) {
                EXPECT_LE(b->nRegisters(), 2000);
            } else if (c.kind != PLC_STRING && c.kind != PLC_UNKNOWN) {
                EXPECT_LE(b->nRegisters(), 125);
            }
        }
    }
}

TEST_F(BlockFixture, EachCStringRunStartsItsOwnBlock)
{
    cstring_run("first", 10);   // u16, 2 characters per variable: 6 variables
    cstring_run("second", 3);   // 2 variables
    local(PLC_U16, "plain");
    const std::string out = detect();
    // The second run's head starts a new block though every variable is a local u16, and plain,
    // after the run, starts a third.
    EXPECT_EQ(block_sizes(), (std::vector<int>{6, 2, 1}));
    EXPECT_EQ(ds.m_vblocks[1]->first().name, "second");
    EXPECT_EQ(ds.m_vblocks[2]->first().name, "plain");
    // Block 1 spans indexes 6 and 7 because the first run fills 0 to 5.
    EXPECT_NE(out.find("found block 1  6:7  (LOCAL  #vars:2  first:second)"), std::string::npos) << out;
}

TEST_F(BlockFixture, RemoteStringsEachFormABlock)
{
    // Consecutive addresses, yet each string forms its own block.
    remote(PLC_STRING, 10);
    remote(PLC_STRING, 11);
    remote(PLC_STRING, 12);
    const std::string out = detect();
    EXPECT_EQ(block_sizes(), (std::vector<int>{1, 1, 1}));
    // A string counts no registers, so the printed count is 0.
    EXPECT_NE(out.find("#regs:0  kind:s"), std::string::npos) << out;
}

TEST_F(BlockFixture, EmptyStoreHasNoBlockAndPrintsNothing)
{
    EXPECT_EQ(detect(), "");
    EXPECT_TRUE(ds.m_vblocks.empty());
}

// --- property: the blocks partition the variables ------------------------------------------------

TEST_F(BlockFixture, RandomConfigurationsArePartitionedIntoUniformBlocks)
{
    // Nine kinds, strings included; PLC_UNKNOWN is never drawn.
    const plc_kind_t kinds[] = {PLC_BOOL, PLC_U8, PLC_I8, PLC_U16, PLC_I16, PLC_U32, PLC_I32, PLC_FLOAT, PLC_STRING};
    for (unsigned seed = 1; seed <= 150; ++seed) {
        std::mt19937 gen(seed);
        ds.descr_v.clear();
        ds.descr_m.clear();
        ds.m_vblocks.clear();
        // Up to 399 variables, and possibly none.
        const int n = static_cast<int>(gen() % 400);
        // Names in a multiset, to check that detection neither drops nor duplicates a variable.
        std::multiset<std::string> names;
        for (int k = 0; k < n; ++k) {
            const plc_kind_t kind = kinds[gen() % 9];
            const std::string name = "n" + std::to_string(k);
            names.insert(name);
            VariableDescr* vd;
            // About a quarter of the variables are local.
            if (gen() % 4 == 0) {
                vd = &local(kind, name);
            } else {
                // Few PLCs and a narrow address range, so that runs and collisions both occur.
                const int areas[] = {0, 1, 3, 4};
                vd = &remote(kind, gen() % 300, areas[gen() % 4], 1 + static_cast<int>(gen() % 2),
                             gen() % 3 == 0 ? "10.0.0.2" : PLC, 502, -1, name);
            }
            vd->mode = static_cast<variable_mode_t>(gen() % 4);
            vd->refresh = static_cast<int>(gen() % 5) - 2;
        }
        detect();

        // Every variable is still there, at the index of its position.
        ASSERT_EQ(ds.descr_v.size(), static_cast<size_t>(n)) << "seed " << seed;
        std::multiset<std::string> after;
        for (size_t i = 0; i < ds.descr_v.size(); ++i) {
            after.insert(ds.descr_v[i]->name);
            ASSERT_EQ(ds.descr_v[i]->index, static_cast<int>(i));
        }
        ASSERT_EQ(after, names) << "seed " << seed;

        // Blocks must tile descr_v in order: each starts right after the previous one ends, and
        // the last ends at n - 1, checked after the loop.
        int expectedStart = 0;
        bool seenRemote = false;
        for (size_t b = 0; b < ds.m_vblocks.size(); ++b) {
            const VariableBlock& block = *ds.m_vblocks[b];
            ASSERT_EQ(block.index, static_cast<int>(b)) << "seed " << seed;
            ASSERT_EQ(block.start, expectedStart) << "seed " << seed;
            ASSERT_LE(block.start, block.end);
            expectedStart = block.end + 1;

            const VariableDescr& head = *ds.descr_v[block.start];
            if (head.isRemote()) {
                seenRemote = true;
            } else {
                // Every local block precedes the remote ones.
                ASSERT_FALSE(seenRemote) << "local block after a remote one, seed " << seed;
            }
            // Booleans allow 2000 per block, other kinds 125; kinds with no registers, such as
            // strings, are not limited.
            const int limit = head.kind == PLC_BOOL ? 2000 : 125;
            if (head.nRegisters() > 0) {
                ASSERT_LE(block.nRegisters(), limit) << "seed " << seed;
            }
            for (int i = block.start; i <= block.end; ++i) {
                const VariableDescr& vd = *ds.descr_v[i];
                ASSERT_EQ(vd.getVariableBlock().get(), &block) << "seed " << seed << " index " << i;
                ASSERT_EQ(vd.kind, head.kind);
                ASSERT_EQ(vd.isRemote(), head.isRemote());
                ASSERT_EQ(vd.strKind, head.strKind);
                // Place and address bind only remote neighbours, and a block's first variable has
                // no predecessor in it.
                if (!head.isRemote() || i == block.start)
                    continue;
                const VariableRemoteInfo& p = ds.descr_v[i - 1]->remote;
                const VariableRemoteInfo& r = vd.remote;
                ASSERT_EQ(r.connection(), p.connection());
                ASSERT_EQ(r.slave(), p.slave());
                ASSERT_EQ(r.area(), p.area());
                // Unsigned subtraction: a step backwards wraps to a huge value and fails, so the
                // step must be exactly the head's register count.
                ASSERT_EQ(r.address() - p.address(), static_cast<uint32_t>(head.nRegisters()))
                    << "seed " << seed << " index " << i;
            }
        }
        ASSERT_EQ(expectedStart, n) << "seed " << seed;
    }
}

} // namespace

// A remote C-string first in the file, then two local variables: detection moves the head from index 0 to 2,
// and its elements name index 2, on the first start (text read, twin written) and the second (twin read) alike.
TEST(CStringHeads, ElementsNameTheirHeadAfterTheStoreIsReordered)
{
    krvtest::TempDir dir;
    const std::string cfg = dir.file("plant.cfg");
    // max_length 4 makes the run three variables: op.name and the elements op.name__1 and
    // op.name__2.
    krvtest::write_file(cfg, R"(variables = (
      { name = "op.name"; kind = "u16"; description = "Operator"; str_kind = "cstring"; max_length = 4;
        remote = { protocol = "modbus/tcp"; connection = "127.0.0.1"; port = 1502; slave = 1; area = 4; address = 20; }; },
      { name = "local.a"; kind = "u16"; description = "A"; },
      { name = "local.b"; kind = "i32"; description = "B"; }
    );)");
    // The configuration path comes first, then the probe's head command for each name.
    const std::vector<std::string> steps = {cfg,  "head", "op.name", "head", "op.name__1", "head", "op.name__2",
                                            "head", "local.a"};
    // Each answer: name, index, headReference and the name at that index; -1 and - mark the head
    // itself.
    const std::vector<std::string> expected = {"head op.name 2 -1 -", "head op.name__1 3 2 op.name",
                                               "head op.name__2 4 2 op.name", "head local.a 0 -1 -"};
    // The first start reads the text configuration and writes its compiled twin; the second start
    // depends on that twin, so the runs must stay in this order.
    const krvtest::ProbeResult first = krvtest::run_store_probe(KRV_STORE_PROBE, steps);
    ASSERT_EQ(first.process.status, 0) << first.process.err;
    EXPECT_NE(first.process.out.find("loading text config"), std::string::npos) << first.process.out;
    EXPECT_EQ(first.answers, expected);
    const krvtest::ProbeResult second = krvtest::run_store_probe(KRV_STORE_PROBE, steps);
    ASSERT_EQ(second.process.status, 0) << second.process.err;
    // The second start loads the twin and must give the same answers.
    EXPECT_NE(second.process.out.find("loading compiled config COMPLETED"), std::string::npos) << second.process.out;
    EXPECT_EQ(second.answers, expected);
}
