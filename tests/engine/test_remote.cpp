/*
 * Unit tests for VariableRemoteInfo and VariableBlock. VariableRemoteInfo is a remote address
 * record with protocol, connection, port, node, slave, area and address. VariableBlock is a
 * start..end index range over a DataStore's variables. The tests check defaults, the repr() text,
 * and that copying carries every field. They also check that a block takes its kind, mode and
 * remote address from the descriptors at its ends. The VariableBlockInStore fixture fills its
 * store with fill() before any block is built over it. Indices past the store throw
 * std::runtime_error, and ends that disagree on remoteness end the process.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "block.h"
#include "case_name.h"
#include "descr.h"
#include "engine.h"
#include "remote.h"

using namespace KRV;

namespace {

// --- remote address ---------------------------------------------------------------------------

TEST(VariableRemoteInfo, Defaults)
{
    // A default record is local: its strings are empty, its numbers are -1 and its address is 0.
    const VariableRemoteInfo ri;
    EXPECT_FALSE(ri.m_remote);
    EXPECT_EQ(ri.protocol(), "");
    EXPECT_EQ(ri.connection(), "");
    EXPECT_EQ(ri.port(), -1);
    EXPECT_EQ(ri.node(), -1);
    EXPECT_EQ(ri.slave(), -1);
    EXPECT_EQ(ri.area(), -1);
    EXPECT_EQ(ri.address(), 0u);
    EXPECT_FALSE(ri.isRemote());
    EXPECT_FALSE(ri.isModbusTCP());
    EXPECT_EQ(ri.repr(), "local");
}

// One row of the table. The seven constructor inputs come first, then the expected isRemote(),
// isModbusTCP() and repr(); `what` names the row.
struct RemoteCase {
    const char* what;
    const char* protocol;
    const char* connection;
    int port;
    int node;
    int slave;
    int area;
    uint32_t address;
    bool remote;
    bool modbus;
    const char* repr;
};

// With this overload, gtest shows only the row's name for a parameter instead of dumping the
// struct's bytes.
void PrintTo(const RemoteCase& c, std::ostream* os) { *os << c.what; }

class VariableRemoteInfoCases : public ::testing::TestWithParam<RemoteCase> {};

TEST_P(VariableRemoteInfoCases, FlagsAndText)
{
    const RemoteCase c = GetParam();
    const VariableRemoteInfo ri(c.protocol, c.connection, c.port, c.node, c.slave, c.area, c.address);
    // m_remote is set for every row, yet isRemote() is false for the rows with an empty protocol
    // or an empty connection.
    EXPECT_TRUE(ri.m_remote);
    EXPECT_EQ(ri.protocol(), c.protocol);
    EXPECT_EQ(ri.connection(), c.connection);
    EXPECT_EQ(ri.port(), c.port);
    EXPECT_EQ(ri.node(), c.node);
    EXPECT_EQ(ri.slave(), c.slave);
    EXPECT_EQ(ri.area(), c.area);
    EXPECT_EQ(ri.address(), c.address);
    EXPECT_EQ(ri.isRemote(), c.remote);
    // In the table, only the exact text "modbus/tcp" with a connection counts as Modbus/TCP, so
    // "Modbus/TCP" and "modbus/tcp " are remote but not Modbus.
    EXPECT_EQ(ri.isModbusTCP(), c.modbus);
    EXPECT_EQ(ri.repr(), c.repr);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, VariableRemoteInfoCases,
    ::testing::Values(
        RemoteCase{"modbus tcp", "modbus/tcp", "10.0.0.5", 502, -1, 1, 4, 10, true, true,
                   "modbus/tcp://10.0.0.5:502|1[4:0x0000000A]"},
        // Not remote without a connection, yet the text shows what the address holds.
        RemoteCase{"no connection", "modbus/tcp", "", 502, -1, 1, 4, 10, false, false,
                   "modbus/tcp://:502|1[4:0x0000000A]"},
        RemoteCase{"no protocol", "", "plc", 502, -1, 1, 4, 10, false, false, "://plc:502|1[4:0x0000000A]"},
        RemoteCase{"protocol in capitals", "Modbus/TCP", "plc", 502, -1, 1, 4, 10, true, false,
                   "Modbus/TCP://plc:502|1[4:0x0000000A]"},
        RemoteCase{"protocol with a trailing blank", "modbus/tcp ", "plc", 502, -1, 1, 4, 10, true, false,
                   "modbus/tcp ://plc:502|1[4:0x0000000A]"},
        RemoteCase{"node without slave", "modbus/tcp", "plc", -1, 0, -1, 0, 0xDEADBEEF, true, true,
                   "modbus/tcp://plc:-1/0[0:0xDEADBEEF]"},
        RemoteCase{"node and slave at the highest address", "modbus/tcp", "plc", 1502, 3, 0, 1, 0xFFFFFFFF, true,
                   true, "modbus/tcp://plc:1502/3|0[1:0xFFFFFFFF]"},
        RemoteCase{"other protocol", "s7", "plc", 102, -1, -1, -1, 0, true, false, "s7://plc:102[-1:0x00000000]"}),
    krvtest::PrintedCaseName());

TEST(VariableRemoteInfo, CopyAndAssignmentKeepEveryField)
{
    const VariableRemoteInfo source("modbus/tcp", "plc", 502, 2, 7, 3, 0x1234);
    const VariableRemoteInfo copy(source);
    VariableRemoteInfo assigned;
    assigned = source;
    // The cast gives both pointers the same const type, so the braced list can deduce one element
    // type.
    for (const VariableRemoteInfo* ri : {&copy, static_cast<const VariableRemoteInfo*>(&assigned)}) {
        EXPECT_TRUE(ri->m_remote);
        EXPECT_EQ(ri->m_protocol, "modbus/tcp");
        EXPECT_EQ(ri->m_connection, "plc");
        EXPECT_EQ(ri->m_port, 502);
        EXPECT_EQ(ri->m_node, 2);
        EXPECT_EQ(ri->m_slave, 7);
        EXPECT_EQ(ri->m_area, 3);
        EXPECT_EQ(ri->m_address, 0x1234u);
        // The stored Modbus flag must travel with the strings, or a copy would answer
        // isModbusTCP() wrongly.
        EXPECT_TRUE(ri->m_is_modbus_tcp);
    }
    // A local address assigned over a remote one is local again.
    assigned = VariableRemoteInfo();
    EXPECT_EQ(assigned.repr(), "local");
    EXPECT_FALSE(assigned.isModbusTCP());
}

// --- block record -----------------------------------------------------------------------------

TEST(VariableBlockRecord, Defaults)
{
    // A default block has no store, every number at -1, and trace off.
    const VariableBlock block;
    EXPECT_EQ(block.dsP, nullptr);
    EXPECT_EQ(block.start, -1);
    EXPECT_EQ(block.end, -1);
    EXPECT_EQ(block.refresh, -1);
    EXPECT_EQ(block.refresh_visible, -1);
    EXPECT_EQ(block.refresh_current, -1);
    EXPECT_EQ(block.index, -1);
    EXPECT_EQ(block.maxVariables, -1);
    EXPECT_FALSE(block.trace());
    EXPECT_EQ(block.getRefreshCurrent(), -1);
}

TEST(VariableBlockRecord, RangeConstructor)
{
    DataStore ds;
    const VariableBlock block(&ds, 4, 7);
    EXPECT_EQ(block.dsP, &ds);
    EXPECT_EQ(block.start, 4);
    EXPECT_EQ(block.end, 7);
    EXPECT_EQ(block.refresh, -1);
    EXPECT_EQ(block.refresh_visible, -1);
    EXPECT_EQ(block.refresh_current, -1);
    EXPECT_EQ(block.index, -1);
    EXPECT_EQ(block.maxVariables, -1);
    EXPECT_FALSE(block.trace());
    // A new block reads with -1 until the loader copies its first variable's refresh values.
    EXPECT_EQ(block.getRefreshCurrent(), -1);
}

TEST(VariableBlockRecord, RefreshCurrentAndTrace)
{
    struct Case { int refresh; int current; int expected; };
    // getRefreshCurrent() gives refresh_current unless it is 0, else refresh. Traced: {5,0} gives
    // 5, {5,2} gives 2, {-2,0} gives -2, and {5,-1} gives -1, because a negative current is not
    // replaced.
    const Case cases[] = {{5, 0, 5}, {5, 2, 2}, {-2, 0, -2}, {5, -1, -1}};
    for (const Case& c : cases) {
        VariableBlock block;
        block.refresh = c.refresh;
        block.refresh_current = c.current;
        EXPECT_EQ(block.getRefreshCurrent(), c.expected) << c.refresh << "/" << c.current;
    }
    VariableBlock block;
    // trace(bool) stores the flag and returns the old value; trace() only reads it. The sequence
    // here yields false, then true, then true.
    EXPECT_FALSE(block.trace(true));
    EXPECT_TRUE(block.trace());
    EXPECT_TRUE(block.trace(false));
}

TEST(VariableBlockRecord, AssignmentCopiesEveryField)
{
    DataStore ds;
    VariableBlock source(&ds, 3, 9);
    source.refresh = 1;
    source.refresh_visible = 2;
    source.refresh_current = 3;
    source.index = 4;
    source.maxVariables = 5;
    source.m_trace = true;
    VariableBlock target;
    target = source;
    EXPECT_EQ(target.dsP, &ds);
    EXPECT_EQ(target.start, 3);
    EXPECT_EQ(target.end, 9);
    EXPECT_EQ(target.refresh, 1);
    EXPECT_EQ(target.refresh_visible, 2);
    EXPECT_EQ(target.refresh_current, 3);
    EXPECT_EQ(target.index, 4);
    EXPECT_EQ(target.maxVariables, 5);
    EXPECT_TRUE(target.m_trace);
}

// A store of `count` variables named v0, v1... of one kind, optionally remote at consecutive addresses.
class VariableBlockInStore : public ::testing::Test {
protected:
    void fill(plc_kind_t kind, int count, bool remote, uint32_t firstAddress = 10)
    {
        // Kinds needing more than one register get remote addresses two apart, so they don't
        // overlap. For example, U32 from 10 gives 10, 12, 14.
        const int step = VariableDescr(kind).nRegisters() > 1 ? 2 : 1;
        for (int i = 0; i < count; ++i) {
            VariableDescr vd(kind);
            // Numbering continues from the store's count, so a second fill() call appends v1 after
            // v0 instead of reusing index 0.
            vd.index = static_cast<int>(m_ds.getNVariables());
            vd.name = "v" + std::to_string(vd.index);
            // Only the first variable is read-only, which lets a test tell the block's mode came
            // from its first variable.
            vd.mode = i == 0 ? VARIABLE_MODE_R : VARIABLE_MODE_RW;
            if (remote)
                vd.remote = VariableRemoteInfo("modbus/tcp", "plc", 502, -1, 1, 4,
                                               firstAddress + static_cast<uint32_t>(step * i));
            m_ds.addVariable(vd);
        }
    }

    DataStore m_ds;
};

TEST_F(VariableBlockInStore, CountsPerKind)
{
    struct Case { plc_kind_t kind; int variables; int registers; };
    // Block 4..7 holds four variables. Float and i32 take two registers each (8 in all); bool, u16
    // and u8 take one (4).
    const Case cases[] = {{PLC_FLOAT, 4, 8}, {PLC_BOOL, 4, 4}, {PLC_U16, 4, 4}, {PLC_I32, 4, 8}, {PLC_U8, 4, 4}};
    for (const Case& c : cases) {
        DataStore ds;
        for (int i = 0; i < 8; ++i) {
            VariableDescr vd(c.kind);
            vd.index = i;
            vd.name = "v" + std::to_string(i);
            ds.addVariable(vd);
        }
        const VariableBlock block(&ds, 4, 7);
        EXPECT_EQ(block.nVariables(), c.variables) << plc_kind_str(c.kind);
        EXPECT_EQ(block.nRegisters(), c.registers) << plc_kind_str(c.kind);
        EXPECT_EQ(block.kind(), c.kind);
        EXPECT_EQ(block.kindStr(), plc_kind_str(c.kind));
    }
}

TEST_F(VariableBlockInStore, FirstAndLastAreTheStoresDescriptors)
{
    fill(PLC_U16, 6, true);
    VariableBlock block(&m_ds, 1, 4);
    // Comparing addresses proves that first() and last() hand out references into the store, not
    // copies.
    EXPECT_EQ(&block.first(), &m_ds.getDescription(1));
    EXPECT_EQ(&block.last(), &m_ds.getDescription(4));
    const VariableBlock& constBlock = block;
    EXPECT_EQ(&constBlock.first(), &m_ds.getDescription(1));
    EXPECT_EQ(&constBlock.last(), &m_ds.getDescription(4));

    // The pair points at the first and the last descriptor, both inclusive, so second - first is
    // end - start, which is 3 and not the count of 4.
    auto range = block.getVariableDescriptions();
    EXPECT_EQ((*range.first)->name, "v1");
    EXPECT_EQ((*range.second)->name, "v4");
    auto constRange = constBlock.getVariableDescriptions();
    EXPECT_EQ(constRange.second - constRange.first, 3);
}

TEST_F(VariableBlockInStore, KindModeAndAddressAreThoseOfTheFirstVariable)
{
    fill(PLC_U16, 3, true, 100);
    const VariableBlock block(&m_ds, 0, 2);
    // The mode is R, taken from v0, though v1 and v2 are RW.
    EXPECT_EQ(block.mode(), VARIABLE_MODE_R);
    EXPECT_EQ(block.kind(), PLC_U16);
    EXPECT_EQ(block.remote().address(), 100u);
    EXPECT_TRUE(block.isRemote());
    EXPECT_TRUE(block.isModbusTCP());
}

TEST_F(VariableBlockInStore, LocalBlock)
{
    fill(PLC_BOOL, 3, false);
    VariableBlock block(&m_ds, 0, 2);
    block.index = 0;
    EXPECT_FALSE(block.isRemote());
    EXPECT_FALSE(block.isModbusTCP());
    // Local form: index, two blanks, start:end, then LOCAL and the variable count.
    EXPECT_EQ(block.repr(), "<block 0  0:2 (LOCAL #vars:3)>");
}

TEST_F(VariableBlockInStore, RemoteBlockText)
{
    fill(PLC_U32, 3, true, 10);
    VariableBlock block(&m_ds, 0, 2);
    block.index = 1;
    // "addr: 10:14" runs from the first variable's address to the last's, U32 addresses being 10,
    // 12, 14; the protocol part omits slave and area, which follows separately.
    EXPECT_EQ(block.repr(),
              "<block 1  0:2 (addr: 10:14 #vars:3 kind:u32 mode:R first:v0 proto:modbus/tcp://plc:502 area:4)>");
}

TEST_F(VariableBlockInStore, NonModbusRemoteBlock)
{
    VariableDescr vd(PLC_U16);
    vd.index = 0;
    vd.name = "s7var";
    // Any non-empty protocol with a connection is remote; only Modbus/TCP sets the Modbus flag.
    vd.remote = VariableRemoteInfo("s7", "plc", 102, -1, 1, 4, 0);
    m_ds.addVariable(vd);
    const VariableBlock block(&m_ds, 0, 0);
    EXPECT_TRUE(block.isRemote());
    EXPECT_FALSE(block.isModbusTCP());
}

TEST_F(VariableBlockInStore, IndexOutsideTheStoreThrows)
{
    fill(PLC_U16, 2, false);
    // The store holds two variables but the block ends at 5. first() reads index 0, while last()
    // and nVariables() both reach index 5 and throw.
    const VariableBlock block(&m_ds, 0, 5);
    EXPECT_NO_THROW(block.first());
    EXPECT_THROW(block.last(), std::runtime_error);
    EXPECT_THROW(block.nVariables(), std::runtime_error);
}

TEST_F(VariableBlockInStore, MixedRemoteAndLocalEndsStopTheProcess)
{
    fill(PLC_U16, 1, true);
    fill(PLC_U16, 1, false);
    const VariableBlock block(&m_ds, 0, 1);
    // isRemote() asserts that both ends agree, and the death test runs it in a child process. The
    // parentheses are escaped because the message is matched as a regular expression.
    EXPECT_DEATH(block.isRemote(), "first\\(\\).isRemote\\(\\) == last\\(\\).isRemote\\(\\)");
}

} // namespace
