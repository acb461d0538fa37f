// Block reads, single-variable reads and writes against a stock-libmodbus PLC.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine.h"
#include "plc_server.h"
#include "plc_store.h"
#include "wait_until.h"

using namespace KRV;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Expected values, written in the test as numbers.
VariableValue typed(plc_kind_t kind, double x)
{
    // Casts the double to the C type of the kind before storing, so each expected value carries
    // the same kind and bits as one the engine assembles; for PLC_BOOL any nonzero number is true.
    // For example, typed(PLC_I8, -128) holds int8_t -128 and typed(PLC_BOOL, 0.5) holds true.
    VariableValue v(kind);
    switch (kind) {
    case PLC_BOOL: v._set(x != 0); break;
    case PLC_U8: v._set(static_cast<uint8_t>(x)); break;
    case PLC_I8: v._set(static_cast<int8_t>(x)); break;
    case PLC_U16: v._set(static_cast<uint16_t>(x)); break;
    case PLC_I16: v._set(static_cast<int16_t>(x)); break;
    case PLC_U32: v._set(static_cast<uint32_t>(x)); break;
    case PLC_I32: v._set(static_cast<int32_t>(x)); break;
    case PLC_FLOAT: v._set(static_cast<plc_float_t>(x)); break;
    // ADD_FAILURE records the failure without stopping the test, and the caller gets back the
    // kind's default value.
    default: ADD_FAILURE() << "no typed value for kind " << kind;
    }
    return v;
}

using krvtest::wait_until;

// Text that libmodbus gives for the exception the PLC sends while failRequests(true) is on; the
// error lines below are compared against it in full.
const char* const SERVER_FAILURE_TEXT = "Slave device or server failure";
const char* const SERVER_FAILURE_ERRNO = "112345682";  // EMBXSFAIL: MODBUS_ENOBASE + exception 4

// Each test gets its own PlcServer and a builder pointed at its port. Tests add variables to the
// builder, then call build(); var, at, blockOf and the other helpers go through ds and work only
// after build().
class Transfer : public ::testing::Test {
protected:
    krvtest::PlcServer plc;
    // This initializer reads plc.port(), which works only because plc is declared, and so
    // constructed, before builder.
    krvtest::PlcStoreBuilder builder{plc.port()};
    // Stays null until build(), so a helper called before it dereferences nothing.
    std::unique_ptr<DataStore> ds;

    void build() { ds = builder.build(); }
    VariableDescr& var(const std::string& name) { return ds->getDescription(name); }
    // The index is the variable's slot in ds->data, remote, variable_state, dirty and
    // remote_cycle.
    int at(const std::string& name) { return var(name).index; }
    VariableBlock& blockOf(const std::string& name) { return *var(name).getVariableBlock(); }
    connection_sptr_t readConnection(const std::string& name)
    {
        // The read-mode connection the store uses for this variable, so tests can check its online
        // state and error count after a transfer.
        return ds->getModbusConnection(var(name), VARIABLE_MODE_R, false);
    }
    // A local write as the value API leaves it: raw value stored, variable set.
    void setLocally(const std::string& name, const VariableValue& v)
    {
        // Writes data and state directly, with no clamping and no dirty flag; VARIABLE_STATE_SET
        // is what the transfers treat as a pending write.
        ds->data[at(name)] = v;
        ds->variable_state[at(name)] = VARIABLE_STATE_SET;
    }
    // Area codes are 0 coils, 1 discrete inputs and 3 input registers; any other code means
    // holding registers. For bit areas a nonzero value turns the bit on, so presetTable(0, 100,
    // {1, 0, 1}) sets coils 100 and 102 and clears 101.
    void presetTable(int area, uint32_t address, const std::vector<uint16_t>& values)
    {
        const int a = static_cast<int>(address);
        for (size_t k = 0; k < values.size(); ++k) {
            const int addr = a + static_cast<int>(k);
            switch (area) {
            case 0: plc.setBit(addr, values[k] != 0); break;
            case 1: plc.setInputBit(addr, values[k] != 0); break;
            case 3: plc.setInputRegister(addr, values[k]); break;
            default: plc.setRegister(addr, values[k]); break;
            }
        }
    }
};

// ---- reads, per kind and area ----------------------------------------------------------------

struct ReadCase {
    const char* label;
    plc_kind_t kind;
    // Same area codes as presetTable; the tests use 4 for holding registers.
    int area;
    std::vector<uint16_t> table;     // registers, or bits as 0/1, from address 100
    std::vector<double> expected;    // one per variable
    // Standard Modbus codes: 1 read coils, 2 read discrete inputs, 3 read holding registers, 4
    // read input registers.
    int function;                    // Modbus function code of the request
};

// gtest prints the case by its label when an expectation fails.
std::ostream& operator<<(std::ostream& os, const ReadCase& c)
{
    return os << c.label;
}

class TransferRead : public Transfer, public ::testing::WithParamInterface<ReadCase> {};

// Expected values from Python's struct module (low word first for 32-bit kinds).
const ReadCase READ_CASES[] = {
    {"U16_holding", PLC_U16, 4, {7, 8, 9}, {7, 8, 9}, 3},
    {"U16_input", PLC_U16, 3, {1, 65535}, {1, 65535}, 4},
    {"U8_low_byte", PLC_U8, 4, {0x01FF, 0x0080}, {255, 128}, 3},
    {"I8_sign", PLC_I8, 3, {0x01FF, 0x0080, 0x007F}, {-1, -128, 127}, 4},
    {"I16_sign", PLC_I16, 4, {0x8000, 0x7FFF, 0xFFFF}, {-32768, 32767, -1}, 3},
    {"U32_low_word_first", PLC_U32, 4, {2, 1, 65535, 0}, {65538, 65535}, 3},
    {"I32_low_word_first", PLC_I32, 3, {0xFFFE, 0xFFFF, 0x0000, 0x8000}, {-2, -2147483648.0}, 4},
    {"F_ieee_bits", PLC_FLOAT, 4, {0x0000, 0x3F80, 0x0000, 0xC020}, {1.0, -2.5}, 3},
    {"B_coils", PLC_BOOL, 0, {1, 0, 1}, {1, 0, 1}, 1},
    {"B_discrete_inputs", PLC_BOOL, 1, {0, 1}, {0, 1}, 2},
};

// One block read fills every variable of the run with one request. Worked cases: U32 {2, 1} gives
// 2 + 65536 * 1 = 65538 because the low word comes first; U8 and I8 keep only the low byte, so
// 0x01FF gives 255 as U8 and -1 as I8. Both data and remote take the value, the state becomes
// READ, and the block is stamped with the current cycle counter.
TEST_P(TransferRead, BlockStoresEveryVariableInOneRequest)
{
    const ReadCase& c = GetParam();
    // One expected value per variable; 32-bit kinds use two table entries for each one.
    const int n = static_cast<int>(c.expected.size());
    // Variables v0..v(n-1) start at address 100; each takes one register or bit, or two registers
    // for 32-bit kinds.
    builder.addRun("v", c.kind, c.area, 100, n);
    build();
    presetTable(c.area, 100, c.table);
    // Block detection must have grouped the whole run into one block, or a single request could
    // not cover it.
    ASSERT_EQ(blockOf("v0").nVariables(), n);

    EXPECT_TRUE(ds->_fetchModbusBlock(blockOf("v0")));

    EXPECT_EQ(plc.requestCount(), 1u);
    EXPECT_EQ(plc.lastFunction(), c.function);
    for (int k = 0; k < n; ++k) {
        const int i = at("v" + std::to_string(k));
        const VariableValue expected = typed(c.kind, c.expected[k]);
        EXPECT_EQ(ds->data[i], expected) << "v" << k;
        EXPECT_EQ(ds->remote[i], expected) << "v" << k;
        EXPECT_EQ(ds->variable_state[i], VARIABLE_STATE_READ) << "v" << k;
        // Data starts at the kind's default value, so a variable is dirty only when the PLC value
        // differs from it. In B_coils, v1 reads 0 and stays clean.
        EXPECT_EQ(ds->dirty[i], expected != VariableValue(c.kind)) << "v" << k;
    }
    // The block's stamp equals the counter at the time of the fetch.
    EXPECT_EQ(ds->remote_cycle_block[blockOf("v0").index], ds->remote_cycle_ctr);
    // One read request is counted per fetch.
    EXPECT_EQ(ds->r_st_r_ops, 1);
    EXPECT_TRUE(readConnection("v0")->online());
}

// Unlike a block read, a single-variable read replaces a pending local write. It stamps the
// variable's own remote_cycle and leaves the block's stamp alone.
TEST_P(TransferRead, SingleVariableOverwritesAPendingWrite)
{
    const ReadCase& c = GetParam();
    builder.addRun("v", c.kind, c.area, 100, static_cast<int>(c.expected.size()));
    build();
    presetTable(c.area, 100, c.table);
    const int i = at("v0");
    // Where the PLC's first value is also 1, as in B_coils, only the switch from SET to READ shows
    // that the value was overwritten.
    setLocally("v0", typed(c.kind, 1));
    // A nonzero counter tells the stamp apart from the default 0.
    ds->remote_cycle_ctr = 5;

    EXPECT_TRUE(ds->_fetchModbusVariable(var("v0")));

    EXPECT_EQ(plc.requestCount(), 1u);
    EXPECT_EQ(plc.lastFunction(), c.function);
    EXPECT_EQ(ds->data[i], typed(c.kind, c.expected[0]));
    EXPECT_EQ(ds->remote[i], typed(c.kind, c.expected[0]));
    EXPECT_EQ(ds->variable_state[i], VARIABLE_STATE_READ);
    EXPECT_EQ(ds->remote_cycle[i], 5u);
    // A single read does not count as a fetch of the whole block.
    EXPECT_EQ(ds->remote_cycle_block[blockOf("v0").index], 0u);
    // The neighbours are not part of a single read.
    if (c.expected.size() > 1) {
        EXPECT_EQ(ds->variable_state[at("v1")], VARIABLE_STATE_UNINITIALIZED);
    }
}

// Test names come from the labels, so each label must be unique and a valid gtest name.
INSTANTIATE_TEST_SUITE_P(Kinds, TransferRead, ::testing::ValuesIn(READ_CASES),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.label); });

// The largest blocks block detection forms go out as one request each, and their buffers hold them.
TEST_F(Transfer, LargestBlocksAreOneRequestEach)
{
    builder.addRun("r", PLC_U16, 4, 0, 125);
    builder.addRun("b", PLC_BOOL, 0, 0, 2000);
    // 63 U32 variables need 126 registers, one more than a request may read, so the last one lands
    // in a second block.
    builder.addRun("f", PLC_U32, 3, 0, 63);
    build();
    // 126 registers cover the whole U32 run from 0 to 125; the U16 run reads the first 125 of
    // them.
    std::vector<uint16_t> regs(126);
    for (int k = 0; k < 126; ++k)
        regs[k] = static_cast<uint16_t>(1000 + k);
    plc.setRegisters(0, regs);
    // The U16 run reads holding registers and the U32 run reads input registers, so both areas get
    // the same image.
    plc.setInputRegisters(0, regs);
    // Only the last coil is on, so reading b1998 as false shows the bits are not shifted.
    plc.setBit(1999, true);

    ASSERT_EQ(blockOf("r0").nVariables(), 125);
    ASSERT_EQ(blockOf("b0").nVariables(), 2000);
    ASSERT_EQ(blockOf("f0").nVariables(), 62);
    ASSERT_NE(var("f62").getVariableBlock(), var("f0").getVariableBlock());

    EXPECT_TRUE(ds->_fetchModbusBlock(blockOf("r0")));
    EXPECT_TRUE(ds->_fetchModbusBlock(blockOf("b0")));
    EXPECT_TRUE(ds->_fetchModbusBlock(blockOf("f0")));
    EXPECT_EQ(plc.requestCount(), 3u);
    EXPECT_EQ(ds->getRawValue(at("r124")).getU16(), 1124);
    EXPECT_TRUE(ds->getRawValue(at("b1999")).getB());
    EXPECT_FALSE(ds->getRawValue(at("b1998")).getB());
    // f61 takes registers 122 and 123: 1122 + 65536 * 1123
    EXPECT_EQ(ds->getRawValue(at("f61")).getU32(), 73598050u);
    // Only the first U32 block was fetched, so f62, in the other block, was never read.
    EXPECT_EQ(ds->variable_state[at("f62")], VARIABLE_STATE_UNINITIALIZED);
}

// With maxVariables below the block size, only the first variables are fetched: r1 gets 8, and r2
// stays at 0 and UNINITIALIZED.
TEST_F(Transfer, PositiveCapReadsOnlyTheHeadOfTheBlock)
{
    builder.addRun("r", PLC_U16, 4, 100, 3);
    build();
    plc.setRegisters(100, {7, 8, 9});
    // Set after build(), so block detection has already put all three variables in one block.
    blockOf("r0").maxVariables = 2;

    EXPECT_TRUE(ds->_fetchModbusBlock(blockOf("r0")));
    EXPECT_EQ(ds->getRawValue(at("r1")).getU16(), 8);
    EXPECT_EQ(ds->getRawValue(at("r2")).getU16(), 0);
    EXPECT_EQ(ds->variable_state[at("r2")], VARIABLE_STATE_UNINITIALIZED);
}

// ---- pending writes, clamp and dirty -----------------------------------------------------------

TEST_F(Transfer, BlockReadLeavesAPendingWriteAlone)
{
    builder.addRun("r", PLC_U16, 4, 100, 3);
    build();
    plc.setRegisters(100, {7, 8, 9});
    setLocally("r1", typed(PLC_U16, 42));

    EXPECT_TRUE(ds->_fetchModbusBlock(blockOf("r0")));

    EXPECT_EQ(ds->getRawValue(at("r0")).getU16(), 7);
    EXPECT_EQ(ds->getRawValue(at("r2")).getU16(), 9);
    EXPECT_EQ(ds->getRawValue(at("r1")).getU16(), 42);
    EXPECT_EQ(ds->remote[at("r1")].getU16(), 0);
    EXPECT_EQ(ds->variable_state[at("r1")], VARIABLE_STATE_SET);
    EXPECT_FALSE(ds->dirty[at("r1")]);
}

// Even when every variable has a pending write, the request still goes out: it is counted and
// brings the connection online. Nothing is stored and the block is not stamped.
TEST_F(Transfer, BlockOfPendingWritesIsReadButStoresNothing)
{
    builder.addRun("r", PLC_U16, 4, 100, 2);
    build();
    plc.setRegisters(100, {7, 8});
    setLocally("r0", typed(PLC_U16, 1));
    setLocally("r1", typed(PLC_U16, 2));

    EXPECT_TRUE(ds->_fetchModbusBlock(blockOf("r0")));

    EXPECT_EQ(plc.requestCount(), 1u);
    EXPECT_EQ(ds->r_st_r_ops, 1);
    EXPECT_TRUE(readConnection("r0")->online());
    EXPECT_EQ(ds->getRawValue(at("r0")).getU16(), 1);
    EXPECT_EQ(ds->getRawValue(at("r1")).getU16(), 2);
    EXPECT_EQ(ds->remote_cycle_block[blockOf("r0").index], 0u);
}

// A set variable that no write can reach must not hide the PLC's value for ever.
struct UnwritableCase {
    const char* label;
    plc_kind_t kind;
    int area;
    // VARIABLE_MODE_R keeps a writable area from ever being written; in the input areas the mode
    // does not matter.
    variable_mode_t mode;
};

std::ostream& operator<<(std::ostream& os, const UnwritableCase& c)
{
    return os << c.label;
}

class TransferUnwritable : public Transfer, public ::testing::WithParamInterface<UnwritableCase> {};

// A set variable that no write can reach, because the mode is read-only or the area is an input
// area, takes the PLC's value on a block read. In BlockReadLeavesAPendingWriteAlone, a writable
// variable keeps its pending value instead.
TEST_P(TransferUnwritable, SetVariableTakesThePlcValue)
{
    const UnwritableCase& c = GetParam();
    builder.add("x", c.kind, c.area, 10, c.mode);
    build();
    // One entry at address 10, which sets the bit or writes the register value 1.
    presetTable(c.area, 10, {1});
    // The local value is the kind's default, so the PLC's 1 differs from it and the dirty flag
    // shows the change.
    setLocally("x", VariableValue(c.kind));

    EXPECT_TRUE(ds->_fetchModbusBlock(blockOf("x")));

    EXPECT_EQ(ds->data[at("x")], typed(c.kind, 1));
    EXPECT_EQ(ds->variable_state[at("x")], VARIABLE_STATE_READ);
    EXPECT_TRUE(ds->dirty[at("x")]);
}

INSTANTIATE_TEST_SUITE_P(Cases, TransferUnwritable,
                         ::testing::Values(UnwritableCase{"ReadOnlyHoldingRegister", PLC_U16, 4, VARIABLE_MODE_R},
                                           UnwritableCase{"InputRegister", PLC_U16, 3, VARIABLE_MODE_RW},
                                           UnwritableCase{"DiscreteInput", PLC_BOOL, 1, VARIABLE_MODE_RW},
                                           UnwritableCase{"ReadOnlyCoil", PLC_BOOL, 0, VARIABLE_MODE_R}),
                         [](const ::testing::TestParamInfo<UnwritableCase>& info) {
                             return std::string(info.param.label);
                         });

TEST_F(Transfer, ReadClampsDataButKeepsTheRemoteValue)
{
    // add returns the description, so limits set on it before build() are part of the built store.
    VariableDescr& vd = builder.add("u", PLC_U8, 4, 10);
    vd.hasMax = true;
    vd.max = typed(PLC_U8, 200);
    build();
    // A U8 variable takes the register's low byte, so 250 arrives unchanged and is above the
    // maximum of 200.
    plc.setRegister(10, 250);

    EXPECT_TRUE(ds->_fetchModbusBlock(blockOf("u")));

    // remote keeps what the PLC sent, and only data is clamped to 200.
    EXPECT_EQ(ds->remote[at("u")].getU8(), 250);
    EXPECT_EQ(ds->data[at("u")].getU8(), 200);
    EXPECT_TRUE(ds->dirty[at("u")]);
}

// A read that brings the value already held leaves the variable clean but still sets the state to
// READ. A float NaN never compares equal, so each read of it sets dirty again.
TEST_F(Transfer, UnchangedValueIsNotDirtyAndNaNAlwaysIs)
{
    builder.add("u", PLC_U16, 4, 10);
    builder.add("f", PLC_FLOAT, 4, 20);
    build();
    // Preset to the value the PLC holds, so the read changes nothing.
    ds->data[at("u")] = typed(PLC_U16, 7);
    plc.setRegister(10, 7);
    plc.setRegisters(20, {0x0000, 0x7FC0});  // quiet NaN

    EXPECT_TRUE(ds->_fetchModbusBlock(blockOf("u")));
    EXPECT_TRUE(ds->_fetchModbusBlock(blockOf("f")));
    EXPECT_FALSE(ds->dirty[at("u")]);
    EXPECT_EQ(ds->variable_state[at("u")], VARIABLE_STATE_READ);
    EXPECT_TRUE(ds->dirty[at("f")]);

    // Cleared by hand so the second read has to set it again.
    ds->dirty[at("f")] = false;
    EXPECT_TRUE(ds->_fetchModbusBlock(blockOf("f")));
    EXPECT_TRUE(ds->dirty[at("f")]);
}

// ---- writes, per kind and area -----------------------------------------------------------------

struct WriteCase {
    const char* label;
    plc_kind_t kind;
    int area;
    double value;
    std::vector<uint16_t> registers;  // expected from address 50 (area 4)
    // Standard Modbus codes: 16 write multiple registers, 5 write single coil.
    int function;
};

std::ostream& operator<<(std::ostream& os, const WriteCase& c)
{
    return os << c.label;
}

class TransferWrite : public Transfer, public ::testing::WithParamInterface<WriteCase> {};

// Register images from Python's struct module, low word first.
const WriteCase WRITE_CASES[] = {
    {"U16", PLC_U16, 4, 1234, {1234}, 16},
    {"I16_twos_complement", PLC_I16, 4, -2, {0xFFFE}, 16},
    {"I8_sign_extended", PLC_I8, 4, -1, {0xFFFF}, 16},
    {"I8_min", PLC_I8, 4, -128, {0xFF80}, 16},
    {"U8_zero_extended", PLC_U8, 4, 255, {0x00FF}, 16},
    {"U32_low_word_first", PLC_U32, 4, 0x12345678, {0x5678, 0x1234}, 16},
    {"I32_low_word_first", PLC_I32, 4, -100000, {0x7960, 0xFFFE}, 16},
    {"F_one", PLC_FLOAT, 4, 1.0, {0x0000, 0x3F80}, 16},
    {"F_tenth", PLC_FLOAT, 4, 0.1, {0xCCCD, 0x3DCC}, 16},
    {"B_holding_register_on", PLC_BOOL, 4, 1, {1}, 16},
    {"B_holding_register_off", PLC_BOOL, 4, 0, {0}, 16},
    {"B_coil", PLC_BOOL, 0, 1, {}, 5},
};

// Writes send the variable's register image, low word first. Worked cases: I32 -100000 is
// 0xFFFE7960 and goes out as {0x7960, 0xFFFE}; I8 -1 is sign-extended to 0xFFFF and U8 255 is
// zero-extended to 0x00FF. Every register kind, BOOL included, uses function 16.
TEST_P(TransferWrite, SendsTheRegisterImageAndMarksWritten)
{
    const WriteCase& c = GetParam();
    builder.add("w", c.kind, c.area, 50);
    build();
    // Both registers start at 0xAAAA, so each word the image expects must really have been
    // written.
    plc.setRegisters(50, {0xAAAA, 0xAAAA});
    setLocally("w", typed(c.kind, c.value));

    EXPECT_TRUE(ds->_pushModbusVariable(var("w")));

    EXPECT_EQ(plc.requestCount(), 1u);
    EXPECT_EQ(plc.lastFunction(), c.function);
    // The coil case has no register image, and its value 1 must show up as coil 50 on.
    if (c.area == 0)
        EXPECT_TRUE(plc.getBit(50));
    else
        EXPECT_EQ(plc.getRegisters(50, static_cast<int>(c.registers.size())), c.registers);
    // A write sets the state to WRITTEN but leaves remote at its default and dirty unset, and it
    // counts one write request.
    EXPECT_EQ(ds->variable_state[at("w")], VARIABLE_STATE_WRITTEN);
    EXPECT_EQ(ds->remote[at("w")], VariableValue(c.kind));  // writes leave the remote value alone
    EXPECT_FALSE(ds->dirty[at("w")]);
    EXPECT_EQ(ds->r_st_w_ops, 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TransferWrite, ::testing::ValuesIn(WRITE_CASES),
                         [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.label); });

// The coil starts on and the local value is false, which checks the off direction that B_coil does
// not cover.
TEST_F(Transfer, CoilWriteClearsTheCoil)
{
    builder.add("c", PLC_BOOL, 0, 5);
    build();
    plc.setBit(5, true);
    setLocally("c", typed(PLC_BOOL, 0));
    EXPECT_TRUE(ds->_pushModbusVariable(var("c")));
    EXPECT_FALSE(plc.getBit(5));
}

// A local write that lands while the request is out is not marked written: its value goes out next.
TEST_F(Transfer, WriteDuringTheRequestStaysSet)
{
    builder.add("w", PLC_U16, 4, 300);
    build();
    // setValue is the public value API; it leaves the variable SET, as setLocally does.
    ds->setValue("w", static_cast<uint16_t>(1));

    // The main thread pushes only after the helper holds the mapping; otherwise the PLC could
    // answer before setValue(2) runs.
    std::atomic<bool> holding(false);
    std::thread plcHolder([&] {
        // The PLC answers only once the mapping is free again: the write below lands mid-request.
        plc.withMapping([&](modbus_mapping_t&) {
            holding = true;
            // Waits until the push request has arrived, so the value 1 was sent before setValue(2)
            // changes the variable.
            plc.waitForRequests(1);
            ds->setValue("w", static_cast<uint16_t>(2));
        });
    });
    // Stops the test if wait_until returns false, meaning the helper never got the mapping.
    ASSERT_TRUE(wait_until([&] { return holding.load(); }));
    const bool pushed = ds->_pushModbusVariable(var("w"));
    // Joined before the checks so the helper's setValue has finished.
    plcHolder.join();

    EXPECT_TRUE(pushed);
    EXPECT_EQ(plc.getRegister(300), 1);
    EXPECT_EQ(ds->variable_state[at("w")], VARIABLE_STATE_SET);
    EXPECT_TRUE(ds->_pushModbusVariable(var("w")));
    EXPECT_EQ(plc.getRegister(300), 2);
    EXPECT_EQ(ds->variable_state[at("w")], VARIABLE_STATE_WRITTEN);
}

// ---- refused areas and addresses ---------------------------------------------------------------

TEST_F(Transfer, AreaOfTheOtherFamilyIsRefusedWithALine)
{
    builder.add("b", PLC_BOOL, 3, 10);
    builder.add("u", PLC_U16, 1, 10);
    builder.add("d", PLC_U32, 0, 10);
    builder.add("w", PLC_U16, 0, 20);
    build();

    // The refusal lines go to stdout, so each line can be compared in full.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ds->_fetchModbusBlock(blockOf("b")));
    EXPECT_FALSE(ds->_fetchModbusVariable(var("u")));
    EXPECT_FALSE(ds->_fetchModbusBlock(blockOf("d")));
    EXPECT_FALSE(ds->_pushModbusVariable(var("w")));
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, "unsupported area 3 for B variables while reading " + blockOf("b").repr() + "\n" +
                       "unsupported area 1 for U16 variable while reading " + var("u").remote.repr() + "\n" +
                       "unsupported area 0 for U32 variables while reading " + blockOf("d").repr() + "\n" +
                       "unsupported area 0 for U16 variable while writing " + var("w").remote.repr() + "\n");
    EXPECT_EQ(plc.requestCount(), 0u);
    EXPECT_EQ(ds->r_st_rw_ops, 0);
}

// Areas 2 and 5 are neither bit areas nor register areas, so the read is refused with the generic
// line.
TEST_F(Transfer, UnknownAreaIsRefusedWithALine)
{
    builder.add("u", PLC_U16, 2, 10);
    builder.add("f", PLC_FLOAT, 5, 10);
    build();

    testing::internal::CaptureStdout();
    EXPECT_FALSE(ds->_fetchModbusBlock(blockOf("u")));
    EXPECT_FALSE(ds->_fetchModbusVariable(var("f")));
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, "unknown/unsupported area 2 while reading " + blockOf("u").repr() + "\n" +
                       "unknown/unsupported area 5 while reading " + var("f").remote.repr() + "\n");
    EXPECT_EQ(plc.requestCount(), 0u);
}

// Writing to a discrete input or an input register returns false with no output and without
// opening a connection. The variable keeps its pending state.
TEST_F(Transfer, WriteToAnInputAreaIsSilentlyRefused)
{
    builder.add("b", PLC_BOOL, 1, 10);
    builder.add("u", PLC_U16, 3, 10);
    build();
    setLocally("b", typed(PLC_BOOL, 1));
    setLocally("u", typed(PLC_U16, 1));

    testing::internal::CaptureStdout();
    EXPECT_FALSE(ds->_pushModbusVariable(var("b")));
    EXPECT_FALSE(ds->_pushModbusVariable(var("u")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ds->m_modbus.nConnections(), 0);
    EXPECT_EQ(plc.requestCount(), 0u);
    EXPECT_EQ(ds->variable_state[at("u")], VARIABLE_STATE_SET);
}

// libmodbus would cut the address to 16 bits and reach another register.
TEST_F(Transfer, AddressBeyondSixteenBitsIsRefused)
{
    builder.add("d", PLC_U32, 4, 65535);
    builder.add("u", PLC_U16, 4, 70000);
    build();
    // Presets the register the wrapped address would reach, so a write that got through would
    // show.
    plc.setRegister(70000 & 0xFFFF, 77);
    setLocally("u", typed(PLC_U16, 5));

    testing::internal::CaptureStdout();
    EXPECT_FALSE(ds->_fetchModbusBlock(blockOf("d")));
    EXPECT_FALSE(ds->_pushModbusVariable(var("u")));
    EXPECT_FALSE(ds->_fetchModbusVariable(var("u")));
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, "modbus address range 65535+2 is outside 0..65535 while reading " + blockOf("d").repr() + "\n" +
                       "modbus address range 70000+1 is outside 0..65535 while writing " + var("u").remote.repr() +
                       "\n" + "modbus address range 70000+1 is outside 0..65535 while reading " +
                       var("u").remote.repr() + "\n");
    EXPECT_EQ(plc.requestCount(), 0u);
    EXPECT_EQ(plc.getRegister(70000 & 0xFFFF), 77);
    EXPECT_EQ(ds->getRawValue(at("u")).getU16(), 5);
}

// ---- failures, logging, traces -------------------------------------------------------------------

TEST_F(Transfer, FailedReadIsPrintedCountedAndChangesNothing)
{
    builder.addRun("r", PLC_U16, 4, 100, 2);
    build();
    // Seeded with 3 so that a store from the failed read would show.
    ds->data[at("r0")] = typed(PLC_U16, 3);
    plc.setRegisters(100, {7, 8});
    plc.failRequests(true);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(ds->_fetchModbusBlock(blockOf("r0")));
    EXPECT_FALSE(ds->_fetchModbusVariable(var("r1")));
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, "error reading registers from " + blockOf("r0").repr() + ": " + SERVER_FAILURE_TEXT + " errno" +
                       SERVER_FAILURE_ERRNO + "\n" + "error reading registers from " + var("r1").remote.repr() +
                       ": " + SERVER_FAILURE_TEXT + " errno" + SERVER_FAILURE_ERRNO + "\n");
    EXPECT_EQ(ds->getRawValue(at("r0")).getU16(), 3);
    EXPECT_EQ(ds->variable_state[at("r0")], VARIABLE_STATE_UNINITIALIZED);
    EXPECT_FALSE(ds->dirty[at("r0")]);
    EXPECT_EQ(ds->r_st_r_ops, 2);
    // The exception is the PLC's answer: its connection works.
    EXPECT_EQ(readConnection("r0")->nErrors(), 0);
    EXPECT_TRUE(readConnection("r0")->online());
}

// A refused write prints the libmodbus text with no errno, unlike a read. It is counted both as a
// write and as a read-write operation, and the variable stays SET. Once failRequests(false) is in
// effect, the same pending -5 goes out as 0xFFFB.
TEST_F(Transfer, FailedWriteIsPrintedCountedAndStaysSet)
{
    builder.add("w", PLC_I16, 4, 10);
    build();
    setLocally("w", typed(PLC_I16, -5));
    plc.failRequests(true);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(ds->_pushModbusVariable(var("w")));
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, "error writing registers to " + var("w").remote.repr() + ": " + SERVER_FAILURE_TEXT + "\n");
    EXPECT_EQ(ds->variable_state[at("w")], VARIABLE_STATE_SET);
    EXPECT_EQ(ds->r_st_w_ops, 1);
    EXPECT_EQ(ds->r_st_rw_ops, 1);
    // The write-mode connection got an exception reply, not a transport failure, so it counts no
    // error.
    EXPECT_EQ(ds->getModbusConnection(var("w"), VARIABLE_MODE_W, false)->nErrors(), 0);  // answered

    plc.failRequests(false);
    EXPECT_TRUE(ds->_pushModbusVariable(var("w")));
    EXPECT_EQ(plc.getRegister(10), 0xFFFB);
}

// With the PLC stopped, reads and writes fail without being counted. The "not connected" line
// appears only with modbusLogging on, once per call, and the pending write stays SET.
TEST_F(Transfer, NoPlcMeansNotConnectedAndNothingCounted)
{
    builder.add("u", PLC_U16, 4, 10);
    build();
    plc.stop();
    setLocally("u", typed(PLC_U16, 1));

    testing::internal::CaptureStdout();
    EXPECT_FALSE(ds->_fetchModbusBlock(blockOf("u")));
    EXPECT_FALSE(ds->_pushModbusVariable(var("u")));
    const std::string quiet = testing::internal::GetCapturedStdout();
    EXPECT_THAT(quiet, Not(HasSubstr("not connected")));

    ds->modbusLogging(true);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ds->_fetchModbusBlock(blockOf("u")));
    EXPECT_FALSE(ds->_pushModbusVariable(var("u")));
    const std::string logged = testing::internal::GetCapturedStdout();
    EXPECT_EQ(logged, "not connected with modbus slave\nnot connected with modbus slave\n");

    EXPECT_EQ(ds->r_st_rw_ops, 0);
    EXPECT_EQ(ds->variable_state[at("u")], VARIABLE_STATE_SET);
}

// With logging on, each request prints a line naming the block or remote address. HasSubstr checks
// only those lines, whatever else is printed.
TEST_F(Transfer, LoggingPrintsEachRequest)
{
    builder.addRun("r", PLC_U16, 4, 100, 2);
    build();
    ds->modbusLogging(true);
    setLocally("r1", typed(PLC_U16, 5));

    testing::internal::CaptureStdout();
    EXPECT_TRUE(ds->_fetchModbusBlock(blockOf("r0")));
    EXPECT_TRUE(ds->_pushModbusVariable(var("r1")));
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_THAT(out, HasSubstr("reading from " + blockOf("r0").repr() + "\n"));
    EXPECT_THAT(out, HasSubstr("writing to " + var("r1").remote.repr() + "\n"));
}

// Variable traces print how each traced variable was assembled from its block's registers, and a
// block trace prints the request and fetch lines. reg[k] counts from the start of the block: u1 is
// the second U32, so it uses reg[2] and reg[3].
TEST_F(Transfer, TracesOf32BitBlocks)
{
    builder.addRun("u", PLC_U32, 4, 100, 2);
    builder.addRun("i", PLC_I32, 4, 200, 1);
    builder.addRun("f", PLC_FLOAT, 4, 300, 1);
    build();
    plc.setRegisters(100, {2, 1, 65535, 0});
    plc.setRegisters(200, {0xFFFE, 0xFFFF});
    plc.setRegisters(300, {0x0000, 0xC020});
    // u0 is not traced, so the U32 block prints only u1's assembly line.
    var("u1").trace(true);
    var("i0").trace(true);
    var("f0").trace(true);
    blockOf("u0").trace(true);  // the block lines are I32's alone
    blockOf("i0").trace(true);

    testing::internal::CaptureStdout();
    EXPECT_TRUE(ds->_fetchModbusBlock(blockOf("u0")));
    EXPECT_TRUE(ds->_fetchModbusBlock(blockOf("i0")));
    EXPECT_TRUE(ds->_fetchModbusBlock(blockOf("f0")));
    const std::string out = testing::internal::GetCapturedStdout();

    const std::string u1 = std::to_string(at("u1"));
    const std::string i0 = std::to_string(at("i0"));
    const std::string f0 = std::to_string(at("f0"));
    // Block index used in the "BLOCK n fetched via modbus" line.
    const std::string iBlock = std::to_string(blockOf("i0").index);
    EXPECT_EQ(out, "assembling variable u1 (" + u1 + ") from reg[2]=65535 reg[3]=0 -> 65535\n" +
                       "reading from " + blockOf("i0").repr() + "\n" + "BLOCK " + iBlock + " fetched via modbus\n" +
                       "assembling variable i0 (" + i0 + ") from reg[0]=65534 reg[1]=65535 -> -2\n" +
                       "assembling variable f0 (" + f0 + ") from reg[0]=0 reg[1]=49184 -> -2.5\n");

    // Turning the global trace off silences every trace, including those of i0 and its block, on
    // the next fetch.
    ds->globalTrace(false);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ds->_fetchModbusBlock(blockOf("i0")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// ---- a PLC that goes away and comes back -------------------------------------------------------

TEST_F(Transfer, ErrorsAreCountedAndTheConnectionComesBack)
{
    builder.addRun("r", PLC_U16, 4, 100, 3);
    build();
    plc.setRegisters(100, {7, 8, 9});
    ASSERT_TRUE(ds->_fetchModbusBlock(blockOf("r0")));
    connection_sptr_t conn = readConnection("r0");
    EXPECT_TRUE(conn->online());

    plc.stop();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ds->_fetchModbusBlock(blockOf("r0")));
    EXPECT_FALSE(conn->online());
    EXPECT_TRUE(conn->error());
    EXPECT_GE(conn->nErrors(), 1);
    EXPECT_EQ(ds->getRawValue(at("r0")).getU16(), 7);

    plc.setRegisters(100, {10, 11, 12});
    // New values are set before the restart, so reading them proves the fetch reached the PLC
    // again.
    plc.start();
    bool back = false;
    for (int attempt = 0; attempt < 40 && !back; ++attempt)
        back = ds->_fetchModbusBlock(blockOf("r0"));
    // Ends the capture; the lines the failed attempts printed are not checked.
    testing::internal::GetCapturedStdout();

    ASSERT_TRUE(back);
    // Either the saved connection recovered or the store now hands out a different one; the
    // current one must have no errors.
    EXPECT_TRUE(conn->online() || readConnection("r0")->online());
    EXPECT_EQ(readConnection("r0")->nErrors(), 0);
    EXPECT_EQ(ds->getRawValue(at("r0")).getU16(), 10);
    EXPECT_EQ(ds->getRawValue(at("r2")).getU16(), 12);
}

// After _freeStorage, reads and writes return false and send nothing.
TEST_F(Transfer, NoStorageMeansNoRequest)
{
    builder.add("u", PLC_U16, 4, 10);
    build();
    // The descriptor is copied and the block's shared pointer held before the storage is freed, so
    // the calls below do not look them up through ds afterwards.
    VariableDescr copy = var("u");
    VariableBlockSPtr block = copy.getVariableBlock();
    ds->_freeStorage();

    EXPECT_FALSE(ds->_fetchModbusBlock(*block));
    EXPECT_FALSE(ds->_fetchModbusVariable(copy));
    EXPECT_FALSE(ds->_pushModbusVariable(copy));
    EXPECT_EQ(plc.requestCount(), 0u);
}

} // namespace
