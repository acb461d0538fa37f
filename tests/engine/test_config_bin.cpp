// The compiled twin (.bcfg): its layout as python3-msgpack reads it, the round trip through it,
// the choice between text and twin by modification time, and crafted bad twins.

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libconfig.h++>
#include <msgpack.hpp>

#include "config_bin_private.h"
#include "crc32c_private.h"
#include "config_files.h"
#include "engine.h"
#include "python_peer.h"
#include "store_probe.h"

using namespace KRV;
using krvtest::TempDir;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// Local lo, txt (a run of 4), s, f, g; remote a, b: blocks 0:0 1:4 5:5 6:7 8:9.
const char* const BASE = R"(
variables = (
  { name = "a"; kind = "u16"; description = "A"; default = 5; choices = ((0, "Off"), (1, "On")); minReference = "lo";
    remote = { protocol = "modbus/tcp"; connection = "plc"; port = 1502; slave = 1; area = 4; address = 10; };
    refresh = 4; refresh_visible = 2; trace = true; },
  { name = "b"; kind = "u16"; description = "B"; remote = { protocol = "modbus/tcp"; connection = "plc"; port = 1502;
    slave = 1; area = 4; address = 11; }; },
  { name = "lo"; kind = "u16"; description = "Lo"; default = 1; },
  { name = "txt"; kind = "u8"; description = "T"; str_kind = "cstring"; max_length = 3; },
  { name = "s"; kind = "s"; description = "S"; default = "text"; notes = "n"; recipe = ("r1", "r2"); },
  { name = "f"; kind = "f"; description = "F"; default = 3.0; min = -0.0; max = 1.5;
    unit = { kind = "linear"; scale = 2.0; offset = 0.5; }; },
  { name = "g"; kind = "f"; description = "G"; default = 0.1; }
);
)";

// A folder with plant.cfg and the twin its text load wrote.
struct Plant {
    // Members are initialised in the order they are declared, so dir must stay above cfg and twin:
    // both paths come from dir.file(), and the folder exists only as long as this Plant does.
    TempDir dir;
    std::string cfg = dir.file("plant.cfg");
    std::string twin = dir.file("plant.bcfg");

    // A load of the text writes the twin beside it, so a Plant gives every test a fresh pair of
    // files. With the backing store off, no backing or string file is made, which is why later
    // folder listings expect only plant.cfg and plant.bcfg.
    explicit Plant(const std::string& text = BASE)
    {
        krvtest::write_file(cfg, text);
        DataStore ds;
        // Off so the folder holds just the two configuration forms; tests that need stored values
        // turn it on in their own stores.
        ds.backingStore(false);
        // The load reports its progress on stdout; capturing and dropping it keeps the test output
        // clean.
        CaptureStdout();
        ds._loadConfigTxt(cfg);
        GetCapturedStdout();
    }
};

// The format whose twins end with a checksum; packed as a msgpack uint 32 it gives the five bytes
// that sealed() looks for and that the layout test prints as the header.
const uint32_t CHECKED_VERSION = 0x20100;
// The earlier format: three objects and no checksum. The tests build it with Twin::content() to
// show that such twins still load and that a change to one can go unnoticed.
const uint32_t UNCHECKED_VERSION = 0x10000;

// Content of the current version gets the checksum the writer gives it (a msgpack uint 32 of the
// CRC-32C of every byte before it); any other content stays as it is.
std::string sealed(const std::string& content)
{
    // Only content that starts with the current version gets a checksum, so crafted twins of
    // another version, an empty file or a damaged first byte pass through unchanged. A string
    // shorter than five bytes also compares unequal and comes back as it is.
    if (content.compare(0, 5, std::string("\xce\x00\x02\x01\x00", 5)) != 0)
        return content;
    // The CRC covers every byte of the content, so the tail always follows the three objects.
    const uint32_t crc = crc32c(content.data(), content.size());
    // 0xce is the msgpack uint 32 type byte; the four bytes after it hold the CRC most significant
    // byte first, as msgpack stores it.
    const char tail[5] = {'\xce', char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
    return content + std::string(tail, 5);
}

// A twin of the current version without its checksum.
std::string unsealed(const std::string& twin)
{
    // Meant only for twins of the current version, whose last five bytes are the checksum; the
    // result is what Twin::content() would give for the same objects.
    return twin.substr(0, twin.size() - 5);
}

// The three objects of a twin, open to change, packed again by bytes() with a fresh checksum when they
// are of the current version (content() without it).
struct Twin {
    // Every object below, and every object made by str() or append(), points into this zone's
    // memory, so none of them may be used after its Twin is gone.
    msgpack::zone zone;
    // Record layout, as the layout test reads it: 0 kind, 1 name, 2 description, 3 default value
    // record [kind, value], 4 hasDefault, 5 mode, 6 decimals, 7 and 8 the min and max value
    // records, 9 the minReference name, 14 mask, 16 access, 21 recipes, 22 remote record, 23
    // choices, 27 unit name, 28 the linear scale and offset, 29 the string layout [string kind,
    // maxLength, headReference].
    msgpack::object version;
    msgpack::object descrs;
    // Block record layout: 0 start, 1 end, 2 refresh, 3 refresh_visible, 5 the block's index, 6
    // trace.
    msgpack::object blocks;

    // The three objects are unpacked one after another, off advancing past each one. Any checksum
    // after them is left unread, so content() gives the objects without it. msgpack::unpack throws
    // if the bytes end before an object is complete.
    explicit Twin(const std::string& bytes)
    {
        size_t off = 0;
        version = msgpack::unpack(zone, bytes.data(), bytes.size(), off);
        descrs = msgpack::unpack(zone, bytes.data(), bytes.size(), off);
        blocks = msgpack::unpack(zone, bytes.data(), bytes.size(), off);
    }

    // The objects are packed in the order in which the twin stores them. Any change made through
    // rec(), el(), block() or append() is in the result.
    std::string content() const
    {
        msgpack::sbuffer buffer;
        msgpack::packer<msgpack::sbuffer> pk(buffer);
        pk.pack(version);
        pk.pack(descrs);
        pk.pack(blocks);
        return std::string(buffer.data(), buffer.size());
    }

    // A fresh checksum lets a changed twin of the current version pass the checksum test, so it
    // meets the decoder's own checks. A twin whose version was changed goes out without a
    // checksum, as sealed() leaves it.
    std::string bytes() const { return sealed(content()); }

    // Descriptor record by variable name.
    msgpack::object& rec(const std::string& name)
    {
        // A linear search over the descriptor records that compares element 1 of each. Every
        // record it passes must still be an array with a string name, or as<std::string>() throws.
        // A row that breaks a record's shape must therefore look up its records before breaking
        // them.
        for (uint32_t i = 0; i < descrs.via.array.size; ++i) {
            msgpack::object& r = descrs.via.array.ptr[i];
            if (r.via.array.ptr[1].as<std::string>() == name)
                return r;
        }
        // Lets a misspelt name in a test fail loudly instead of touching some other record.
        throw std::runtime_error("no record " + name);
    }
    // No bounds check: k must be below the record's size, which is 30 in a twin as written.
    msgpack::object& el(const std::string& name, uint32_t k) { return rec(name).via.array.ptr[k]; }
    // No bounds check: b must be below the number of block records, which is five for BASE.
    msgpack::object& block(uint32_t b) { return blocks.via.array.ptr[b]; }
    // The characters are copied into the zone, so the object stays valid after text is gone.
    msgpack::object str(const std::string& text) { return msgpack::object(text, zone); }

    // The array with one more element at its end.
    void append(msgpack::object& array, const msgpack::object& element)
    {
        // An array in the zone cannot grow in place. A new array of n + 1 elements is allocated in
        // the zone, the old elements are copied into it and the element goes last. The old storage
        // stays in the zone until the Twin is gone.
        const uint32_t n = array.via.array.size;
        msgpack::object* p = static_cast<msgpack::object*>(zone.allocate_align(sizeof(msgpack::object) * (n + 1)));
        std::copy(array.via.array.ptr, array.via.array.ptr + n, p);
        p[n] = element;
        array.via.array.ptr = p;
        array.via.array.size = n + 1;
    }
};

// Lets tests reach into nested arrays (value records, choices, block fields) that Twin's helpers
// do not name. There is no bounds check.
msgpack::object& at(msgpack::object& array, uint32_t k)
{
    return array.via.array.ptr[k];
}

// ---- layout, read by python3-msgpack

TEST(ConfigBinLayout, PythonMsgpackReadsTheTwin)
{
    // Empty when no interpreter with the msgpack module is found; the test then skips instead of
    // failing.
    const std::string python = krvtest::python_with_module("msgpack");
    if (python.empty())
        GTEST_SKIP() << "python3 with msgpack not available";
    Plant plant;
    // The script walks the twin with a second, independent msgpack reader. For each record it
    // prints the size and chosen fields, and the type byte read at u.tell() before each value and
    // before each linear field. The final checks are the checksum against its own CRC-32C and that
    // no byte follows it.
    const char* script = R"(
import sys, msgpack
data = open(sys.argv[1], 'rb').read()
print('header', data[:5].hex())
u = msgpack.Unpacker(raw=False)
u.feed(data)
print('version', hex(u.unpack()))
n = u.read_array_header()
print('descriptors', n)
for i in range(n):
    size = u.read_array_header()
    kind, name, desc = u.unpack(), u.unpack(), u.unpack()
    assert u.read_array_header() == 2
    vkind = u.unpack()
    tag = data[u.tell()]
    value = u.unpack()
    rest = [u.unpack() for _ in range(24)]
    assert u.read_array_header() == 2
    scale_tag = data[u.tell()]
    scale = u.unpack()
    offset_tag = data[u.tell()]
    offset = u.unpack()
    strf = u.unpack()
    print(i, name, size, kind, vkind, '%02x' % tag, repr(value), '%02x' % scale_tag, scale, '%02x' % offset_tag,
          offset, strf, rest[3], rest[4], rest[17], rest[18], rest[19], rest[22], repr(rest[23]))
m = u.read_array_header()
print('blocks', m)
for b in range(m):
    print(u.unpack())
# The checksum: CRC-32C (Castagnoli, reflected) of every byte before it, as a uint 32.
def crc32c(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 if crc & 1 else 0)
    return crc ^ 0xFFFFFFFF
at = u.tell()
print('checksum tag', '%02x' % data[at], 'matches', u.unpack() == crc32c(data[:at]), 'at end', at + 5 == len(data))
try:
    u.unpack()
    print('trailing bytes')
except msgpack.OutOfData:
    print('end')
)";
    std::string output;
    // The twin's path is the script's argument. A nonzero exit fails the test and shows whatever
    // the script printed.
    ASSERT_EQ(krvtest::run_python(python, script, {plant.twin}, output), 0) << output;
    // Float values are float 32 (ca) even when integral or -0.0; the linear fields float 64 (cb).
    EXPECT_EQ(output,
              "header ce00020100\n"
              "version 0x20100\n"
              "descriptors 10\n"
              "0 lo 30 4 4 01 1 cb -1.0 cb 0.0 [0, 0, -1] [4, 0] [4, 0] [] [False, '', '', -1, -1, -1, -1, 0] [] False ''\n"
              "1 txt 30 2 2 00 0 cb -1.0 cb 0.0 [2, 3, -1] [2, 0] [2, 0] [] [False, '', '', -1, -1, -1, -1, 0] [] False ''\n"
              "2 txt__1 30 2 2 00 0 cb -1.0 cb 0.0 [2, 3, 1] [2, 0] [2, 0] [] [False, '', '', -1, -1, -1, -1, 0] [] False ''\n"
              "3 txt__2 30 2 2 00 0 cb -1.0 cb 0.0 [2, 3, 1] [2, 0] [2, 0] [] [False, '', '', -1, -1, -1, -1, 0] [] False ''\n"
              "4 txt__3 30 2 2 00 0 cb -1.0 cb 0.0 [2, 3, 1] [2, 0] [2, 0] [] [False, '', '', -1, -1, -1, -1, 0] [] False ''\n"
              "5 s 30 9 9 a4 'text' cb -1.0 cb 0.0 [0, 0, -1] [0, 0] [0, 0] ['r1', 'r2'] [False, '', '', -1, -1, -1, -1, 0] [] "
              "False ''\n"
              "6 f 30 8 8 ca 3.0 cb 2.0 cb 0.5 [0, 0, -1] [8, -0.0] [8, 1.5] [] [False, '', '', -1, -1, -1, -1, 0] [] False "
              "'linear_2_0.5'\n"
              "7 g 30 8 8 ca 0.10000000149011612 cb -1.0 cb 0.0 [0, 0, -1] [8, 0.0] [8, 0.0] [] [False, '', '', -1, -1, -1, "
              "-1, 0] [] False ''\n"
              "8 a 30 4 4 05 5 cb -1.0 cb 0.0 [0, 0, -1] [4, 0] [4, 0] [] [True, 'modbus/tcp', 'plc', 1502, -1, 1, 4, 10] "
              "[[0, [4, 0], 'Off'], [1, [4, 1], 'On']] True ''\n"
              "9 b 30 4 4 00 0 cb -1.0 cb 0.0 [0, 0, -1] [4, 0] [4, 0] [] [True, 'modbus/tcp', 'plc', 1502, -1, 1, 4, 11] [] "
              "False ''\n"
              "blocks 5\n"
              "[0, 0, 0, 0, 0, 0, False]\n"
              "[1, 4, 0, 0, 0, 1, False]\n"
              "[5, 5, 0, 0, 0, 2, False]\n"
              "[6, 7, 0, 0, 0, 3, False]\n"
              "[8, 9, 4, 2, 0, 4, True]\n"
              "checksum tag ce matches True at end True\n"
              "end\n");
}

// ---- round trip

TEST(ConfigBinRoundTrip, SameDescriptorsBlocksAndValues)
{
    // The first store loads the text and writes the twin; a second store then loads it back and
    // every field is compared.
    Plant plant;
    std::vector<VariableDescr> before;
    std::vector<VariableBlock> blocksBefore;
    {
        DataStore ds;
        CaptureStdout();
        CaptureStderr();
        ds._loadConfigTxt(plant.cfg);
        // Fields that the text of BASE leaves at their defaults are set to other values, so the
        // twin written next carries values that a text load would not give.
        ds.getDescription("g").bit = 3;
        ds.getDescription("g").shift = -2;
        ds.getDescription("g").do_log = true;
        ds.getDescription("g").access = 4;
        // Written after the changes and before the values are set: the twin holds descriptors,
        // while the values go to the backing file that this store keeps, since its backing store
        // is on.
        ds._saveConfigBin(plant.cfg);
        // These values reach the second store only through the backing file, and the checks at the
        // end of the test expect them there.
        ds.setValue("s", std::string("kept"));
        ds.setValue("a", uint16_t(77));
        ds.setValue("f", plc_float_t(1.25f));
        // Taken after the values are set; descriptors do not hold values, so this order changes
        // nothing in them.
        before = ds.getDescriptions();
        for (const VariableBlockSPtr& b : ds.blocks())
            blocksBefore.push_back(*b);
        GetCapturedStdout();
        GetCapturedStderr();
    }
    DataStore ds;
    CaptureStdout();
    CaptureStderr();
    // The twin was written last, so it is not older than the text and loadConfig takes it.
    ds.loadConfig(plant.cfg);
    const std::string out = GetCapturedStdout();
    const std::string err = GetCapturedStderr();
    EXPECT_NE(out.find("loading compiled config: '" + plant.twin + "'"), std::string::npos);
    EXPECT_NE(out.find("loading compiled config COMPLETED: '" + plant.twin + "'"), std::string::npos);
    // Block 1 covers the four variables of the C-string run txt, all local.
    EXPECT_NE(out.find("found block 1  1:4  (LOCAL  #vars:4)\n"), std::string::npos);
    EXPECT_NE(out.find("found block 4  8:9  (addr: 10:11  #vars:2  #regs:2  kind:u16  mode:RW  refresh:4/2  first:a)"),
              std::string::npos);
    // Restoring the five block records of the twin is reported on stderr.
    EXPECT_NE(err.find("restoring variables blocks\n# blocks:5\n"), std::string::npos);
    EXPECT_EQ(ds.configPathname(), plant.twin);
    // The backing file written by the first store is found and loaded.
    EXPECT_EQ(ds.backingStoreMode(), BackingStoreMode::Loaded);

    ASSERT_EQ(ds.getNVariables(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        const VariableDescr& a = before[i];
        const VariableDescr& b = ds.getDescription(static_cast<int>(i));
        SCOPED_TRACE(a.name);
        EXPECT_EQ(b.index, static_cast<int>(i));
        EXPECT_EQ(b.name, a.name);
        EXPECT_EQ(b.kind, a.kind);
        EXPECT_EQ(b.description, a.description);
        if (a.kind == PLC_STRING)
            EXPECT_EQ(b.defaultValue.getStr(), a.defaultValue.getStr());
        else
            EXPECT_EQ(b.defaultValue, a.defaultValue);
        EXPECT_EQ(b.hasDefault, a.hasDefault);
        EXPECT_EQ(b.mode, a.mode);
        EXPECT_EQ(b.decimals, a.decimals);
        EXPECT_EQ(b.min, a.min);
        EXPECT_EQ(b.max, a.max);
        EXPECT_EQ(b.minReferenceName, a.minReferenceName);
        EXPECT_EQ(b.minReference, a.minReference);
        EXPECT_EQ(b.maxReference, a.maxReference);
        EXPECT_EQ(b.hasMin, a.hasMin);
        EXPECT_EQ(b.hasMax, a.hasMax);
        EXPECT_EQ(b.bit, a.bit);
        EXPECT_EQ(b.mask, a.mask);
        EXPECT_EQ(b.shift, a.shift);
        EXPECT_EQ(b.access, a.access);
        EXPECT_EQ(b.refresh, a.refresh);
        EXPECT_EQ(b.refresh_visible, a.refresh_visible);
        // Computed again by addVariable from the final index (a text load seeds it with the file position).
        const int n = std::max(b.refresh, b.refresh_visible);
        if (n > 0) {
            EXPECT_EQ(b.refresh_offset, static_cast<int32_t>(rand_range(0, static_cast<uint32_t>(n - 1), i)));
        }
        EXPECT_EQ(b.do_log, a.do_log);
        EXPECT_EQ(b.notes, a.notes);
        EXPECT_EQ(b.recipes, a.recipes);
        EXPECT_EQ(b.remote.repr(), a.remote.repr());
        EXPECT_EQ(b.isModbusTCP(), a.isModbusTCP());
        ASSERT_EQ(b.choices.size(), a.choices.size());
        for (size_t c = 0; c < a.choices.size(); ++c) {
            EXPECT_EQ(b.choices[c].index, a.choices[c].index);
            EXPECT_EQ(b.choices[c].vk, a.choices[c].vk);
            EXPECT_EQ(b.choices[c].text, a.choices[c].text);
        }
        EXPECT_EQ(b.transformer, a.transformer);
        EXPECT_EQ(b.trace(), a.trace());
        EXPECT_EQ(b.unit(), a.unit());
        EXPECT_EQ(b.unitPtr(), a.unitPtr());
        EXPECT_EQ(b.linearUnitScale(), a.linearUnitScale());
        EXPECT_EQ(b.linearUnitOffset(), a.linearUnitOffset());
        EXPECT_EQ(b.strKind, a.strKind);
        EXPECT_EQ(b.maxLength, a.maxLength);
        EXPECT_EQ(b.headReference, a.headReference);
        // Every variable of BASE belongs to one of the five blocks, so each loaded descriptor must
        // point at a block with the same index as before.
        ASSERT_TRUE(b.getVariableBlock());
        EXPECT_EQ(b.getVariableBlock()->index, a.getVariableBlock()->index);
    }
    ASSERT_EQ(ds.blocks().size(), blocksBefore.size());
    for (size_t i = 0; i < blocksBefore.size(); ++i) {
        const VariableBlock& a = blocksBefore[i];
        const VariableBlock& b = *ds.blocks()[i];
        EXPECT_EQ(b.index, a.index);
        EXPECT_EQ(b.start, a.start);
        EXPECT_EQ(b.end, a.end);
        EXPECT_EQ(b.refresh, a.refresh);
        EXPECT_EQ(b.refresh_visible, a.refresh_visible);
        EXPECT_EQ(b.refresh_current, a.refresh_current);
        EXPECT_EQ(b.trace(), a.trace());
        // Restored blocks get -1 here and point at the store that loaded them, so these two fields
        // are not compared with the first store's.
        EXPECT_EQ(b.maxVariables, -1);
        EXPECT_EQ(b.dsP, &ds);
    }
    EXPECT_EQ(ds.getRawValue("s").getStr(), "kept");
    EXPECT_EQ(ds.getRawValue("a").getU16(), 77);
    EXPECT_EQ(ds.getRawValue("f").getF(), 1.25f);
    // "a" names "lo" as its minReference, so the twin load must rebuild lo's list of dependents
    // with one entry.
    EXPECT_EQ(ds.m_minRef_dependents[ds.getDescription("lo").index].size(), 1u);
    // A float default written as float 32 comes back with its sign.
    EXPECT_TRUE(std::signbit(ds.getDescription("f").min.getF()));
}

TEST(ConfigBinRoundTrip, BooleanDefaultEqualsTheTextOne)
{
    // One boolean variable with a default of true, compared between a text load and a load of the
    // twin that Plant wrote.
    Plant plant("variables = ( { name = \"b\"; kind = \"b\"; description = \"B\"; default = true; } );");
    DataStore fromText;
    fromText.backingStore(false);
    DataStore fromTwin;
    fromTwin.backingStore(false);
    CaptureStdout();
    fromText._loadConfigTxt(plant.cfg);
    // Takes the text path; the load finds the twin beside it by its own naming rule.
    fromTwin._loadConfigBin(plant.cfg);
    GetCapturedStdout();
    EXPECT_EQ(fromTwin.getDescription("b").defaultValue, fromText.getDescription("b").defaultValue);
    EXPECT_EQ(fromTwin.getRawValue("b"), VariableValue(true));
}

TEST(ConfigBinRoundTrip, TransformerBoundByNameWithoutWarning)
{
    // The variable names a transformer that must exist before the load, or the load warns on
    // stderr.
    Plant plant("variables = ( { name = \"v\"; kind = \"i32\"; description = \"V\"; transform = \"x2\"; } );");
    DataStore ds;
    ds.backingStore(false);
    // Does nothing; only the binding by name is tested, so the same function serves both
    // directions.
    const ValueTransformer id = [](const DataStore&, const VariableDescr&, VariableValue&, VariableValue&) {};
    ds.setValueTransformers("x2", id, id);
    CaptureStderr();
    CaptureStdout();
    // Plant wrote the twin after the text, so this load takes the twin and must bind "x2" from the
    // name stored there.
    ds.loadConfig(plant.cfg);
    GetCapturedStdout();
    EXPECT_EQ(GetCapturedStderr().find("WARNING"), std::string::npos);
    EXPECT_TRUE(ds.getDescription("v").getter);
    EXPECT_TRUE(ds.getDescription("v").hasTransformer);
}

// A twin written by the table compiler holds no blocks, and a store reading it has none.
TEST(ConfigBinRoundTrip, TwinWithoutBlocks)
{
    // The store is built with addVariable alone, so it has no blocks, and saveConfig writes a twin
    // with an empty list of block records.
    TempDir dir;
    const std::string out = dir.file("output.cfg");
    {
        DataStore ds;
        for (int i = 0; i < 3; ++i) {
            // Variable 1 has an unknown kind, to show that such a kind survives the twin.
            VariableDescr vd(i == 1 ? PLC_UNKNOWN : PLC_I16);
            vd.index = i;
            vd.name = "v" + std::to_string(i);
            vd.description = "--";
            // refresh and refresh_visible differ, so the offset range comes from the larger, 10:
            // rand_range(0, 9, index).
            vd.refresh = -2;
            vd.refresh_visible = 10;
            ds.addVariable(vd);
        }
        CaptureStdout();
        // Writes both the text and the twin at output.cfg and output.bcfg.
        ds.saveConfig(out);
        GetCapturedStdout();
    }
    DataStore ds;
    ds.backingStore(false);
    CaptureStdout();
    CaptureStderr();
    ds.loadConfig(out);
    GetCapturedStdout();
    // All three variables are local, so no blocks are detected: the store stays without blocks,
    // unlike the remote variables of the next test.
    EXPECT_NE(GetCapturedStderr().find("# blocks:0"), std::string::npos);
    ASSERT_EQ(ds.getNVariables(), 3u);
    EXPECT_TRUE(ds.blocks().empty());
    EXPECT_EQ(ds.getDescription(1).kind, PLC_UNKNOWN);
    EXPECT_EQ(ds.getDescription(2).name, "v2");
    EXPECT_FALSE(ds.getDescription(0).getVariableBlock());
    EXPECT_EQ(ds.getDescription(2).refresh_offset, static_cast<int32_t>(rand_range(0, 9, 2)));
}

// A twin without blocks whose variables are remote (tablecompile's) gets the blocks a text load gives, and is
// written again with them: its PLC variables are read like any others.
TEST(ConfigBinRoundTrip, TwinWithoutBlocksGetsTheBlocksOfItsRemoteVariables)
{
    TempDir dir;
    const std::string out = dir.file("output.cfg");
    {
        DataStore ds;
        // The addresses are out of order: 10, 11 and 12 are contiguous and 40 stands apart. The
        // test expects two blocks, with the same starts and ends that a text load of the same file
        // gives.
        const uint32_t addresses[] = {12, 10, 11, 40};
        for (int i = 0; i < 4; ++i) {
            VariableDescr vd(PLC_U16);
            vd.index = i;
            vd.name = "v" + std::to_string(i);
            vd.description = "--";
            vd.refresh = 1;
            vd.remote = VariableRemoteInfo("modbus/tcp", "10.0.0.5", 502, -1, 1, 4, addresses[i]);
            ds.addVariable(vd);
        }
        CaptureStdout();
        ds.saveConfig(out);
        GetCapturedStdout();
    }
    DataStore fromTwin;
    fromTwin.backingStore(false);
    CaptureStdout();
    CaptureStderr();
    fromTwin.loadConfig(out);
    const std::string said = GetCapturedStdout();
    GetCapturedStderr();
    // The twin, written after the text, is the one loaded.
    EXPECT_EQ(fromTwin.configPathname(), dir.file("output.bcfg"));
    EXPECT_NE(said.find("holds no blocks: detecting them"), std::string::npos) << said;

    DataStore fromText;
    fromText.backingStore(false);
    CaptureStdout();
    // A text load of the same file gives the blocks that the twin's detected blocks must match.
    fromText._loadConfigTxt(out);
    GetCapturedStdout();
    ASSERT_EQ(fromTwin.blocks().size(), 2u);
    ASSERT_EQ(fromTwin.blocks().size(), fromText.blocks().size());
    for (size_t b = 0; b < fromText.blocks().size(); ++b) {
        EXPECT_EQ(fromTwin.blocks()[b]->start, fromText.blocks()[b]->start);
        EXPECT_EQ(fromTwin.blocks()[b]->end, fromText.blocks()[b]->end);
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(fromTwin.getDescription(i).name, fromText.getDescription(i).name);
        EXPECT_EQ(fromTwin.getDescription(i).getVariableBlock()->index,
                  fromText.getDescription(i).getVariableBlock()->index);
    }

    // The twin now holds them: the next load restores them.
    DataStore again;
    again.backingStore(false);
    CaptureStdout();
    CaptureStderr();
    again.loadConfig(out);
    EXPECT_EQ(GetCapturedStdout().find("detecting"), std::string::npos);
    EXPECT_NE(GetCapturedStderr().find("# blocks:2"), std::string::npos);
    EXPECT_EQ(again.blocks().size(), 2u);
}

// A linear unit is made from the twin's scale and offset as the text reader makes it: read from a twin in a
// process that never made it, the variable has the unit itself, which converts.
TEST(ConfigBinRoundTrip, LinearUnitMadeFromTheTwin)
{
    // g's unit is renamed to one that no earlier load made, and its scale is set to match the
    // name. g's offset stays at 0.0, so the name linear_9.5_0 agrees with the pair.
    Plant plant;
    Twin twin(krvtest::read_file(plant.twin));
    twin.el("g", 27) = twin.str("linear_9.5_0");
    at(twin.el("g", 28), 0) = msgpack::object(9.5);
    krvtest::write_file(plant.twin, twin.bytes());
    // DisplayUnitManager is reached through static calls, so a unit made once stays for the rest
    // of the process. This check ensures that only the twin load can make this one.
    ASSERT_FALSE(DisplayUnitManager::Has("linear_9.5_0"));
    DataStore ds;
    ds.backingStore(false);
    CaptureStdout();
    ds._loadConfigBin(plant.cfg);
    GetCapturedStdout();
    const VariableDescr& g = ds.getDescription("g");
    EXPECT_EQ(g.unit(), "linear_9.5_0");
    ASSERT_TRUE(g.unitPtr());
    EXPECT_EQ(g.unitPtr(), DisplayUnitManager::Get("linear_9.5_0"));
    // The test expects a unit made from a twin to have kind Unknown while still converting.
    EXPECT_EQ(g.unitPtr()->kind(), DisplayUnitKind::Unknown);
    EXPECT_EQ(g.linearUnitScale(), 9.5);
    // From the unit to the base value multiplies by the scale: 2.0 × 9.5 + 0 = 19.0. The reverse
    // call gives back 2.0.
    EXPECT_EQ(DisplayUnitManager::Convert(g.unitPtr(), nullptr, plc_float_t(2.0f)), 19.0f);
    EXPECT_EQ(DisplayUnitManager::Convert(nullptr, g.unitPtr(), plc_float_t(19.0f)), 2.0f);
}

// Two linear units of one name in a twin (scales 3.280839 and 3.2808399 are both linear_3.28084_0): the second
// would convert with the first one's scale. The twin is refused naming the variable; none of it is loaded.
TEST(ConfigBinRoundTrip, TwoLinearUnitsOfOneNameAreRefused)
{
    Plant plant;
    Twin twin(krvtest::read_file(plant.twin));
    // lo is record 0 and f is record 6. Both get the same unit name with scales that differ only
    // beyond the sixth significant digit, and an offset of 0.
    for (const auto& unit : {std::make_pair("lo", 3.280839), std::make_pair("f", 3.2808399)}) {
        twin.el(unit.first, 27) = twin.str("linear_3.28084_0");
        at(twin.el(unit.first, 28), 0) = msgpack::object(unit.second);
        at(twin.el(unit.first, 28), 1) = msgpack::object(0.0);
    }
    krvtest::write_file(plant.twin, twin.bytes());
    // Without the text: with it, the text would load in place of the refused twin.
    std::remove(plant.cfg.c_str());
    DataStore ds;
    ds.backingStore(false);
    CaptureStdout();
    std::string what = "(loaded)";
    try {
        ds._loadConfigBin(plant.cfg);
    } catch (const std::runtime_error& e) {
        what = e.what();
    }
    GetCapturedStdout();
    EXPECT_EQ(what, "compiled config '" + plant.twin +
                        "': descriptor record 6: variable 'f': has a linear unit of scale 3.2808399 and offset 0, named 'linear_3.28084_0' "
                        "as the unit of scale 3.280839 and offset 0 (unit names keep 6 significant digits of the "
                        "scale and the offset)");
    // Refused whole: no variable is added and no value memory is made.
    EXPECT_EQ(ds.getNVariables(), 0u);
    EXPECT_EQ(ds.data, nullptr);
}

// Units that are not configured linear ones keep their names only, as twins always held them (scale -1.0); a
// name that a later record's linear unit makes is found too; a linear unit that cannot convert is refused.
TEST(ConfigBinRoundTrip, UnitsOtherThanLinearOnesAreFoundByName)
{
    Plant plant;
    Twin twin(krvtest::read_file(plant.twin));
    // "lo" names the unit of scale 0.25 that "f", after it, defines; "g" names a built-in unit.
    twin.el("lo", 27) = twin.str("linear_0.25_0");
    twin.el("g", 27) = twin.str("psi");
    twin.el("f", 27) = twin.str("linear_0.25_0");
    at(twin.el("f", 28), 0) = msgpack::object(0.25);
    at(twin.el("f", 28), 1) = msgpack::object(0.0);
    // The rewritten twin is sealed by bytes(), so these changes reach the decoder instead of
    // failing the checksum.
    krvtest::write_file(plant.twin, twin.bytes());
    ASSERT_FALSE(DisplayUnitManager::Has("linear_0.25_0"));
    {
        DataStore ds;
        ds.backingStore(false);
        CaptureStdout();
        ds._loadConfigBin(plant.cfg);
        GetCapturedStdout();
        // Confirms that lo's record really comes before f's, so resolving lo's name needs f's unit
        // from a later record.
        ASSERT_LT(ds.getDescription("lo").index, ds.getDescription("f").index);
        EXPECT_EQ(ds.getDescription("lo").unitPtr(), DisplayUnitManager::Get("linear_0.25_0"));
        EXPECT_TRUE(ds.getDescription("lo").unitPtr());
        // A unit found by name keeps -1.0 as its linear scale; only a record that defines the unit
        // carries its numbers.
        EXPECT_EQ(ds.getDescription("lo").linearUnitScale(), -1.0);
        EXPECT_EQ(ds.getDescription("g").unitPtr(), DisplayUnitManager::Get("psi"));
        EXPECT_EQ(ds.getDescription("g").linearUnitScale(), -1.0);
    }

    // Read back from the file written above, which the good load did not rewrite, so lo and g keep
    // their changes. Only f's unit becomes one of scale 0.
    Twin broken(krvtest::read_file(plant.twin));
    broken.el("f", 27) = broken.str("linear_0_0");
    at(broken.el("f", 28), 0) = msgpack::object(0.0);
    krvtest::write_file(plant.twin, broken.bytes());
    // Without the text, the refused twin is an error instead of falling back.
    std::remove(plant.cfg.c_str());
    DataStore ds;
    ds.backingStore(false);
    CaptureStdout();
    try {
        ds._loadConfigBin(plant.cfg);
        ADD_FAILURE() << "a unit of scale 0 was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("variable 'f': the linear unit 'linear_0_0' cannot convert"),
                  std::string::npos)
            << e.what();
    }
    GetCapturedStdout();
    EXPECT_EQ(ds.getNVariables(), 0u);
    // A refused unit leaves no entry under its name in the unit registry.
    EXPECT_FALSE(DisplayUnitManager::Has("linear_0_0"));
}

// The way it was seen: a u16 flow of 1 decimal with a linear unit of scale 10. The first start reads the text
// and writes the twin; a second process, which never read the text, reads the twin: both show 15.0 for the
// stored 1500 and store a typed 20.0 as 2000.
TEST(ConfigBinRoundTrip, LinearUnitWorksOnTheSecondStart)
{
    krvtest::TempDir dir;
    const std::string cfg = dir.file("plant.cfg");
    krvtest::write_file(cfg, R"(
variables = (
  { name = "flow"; kind = "u16"; description = "Flow"; decimals = 1; default = 1500;
    unit = { kind = "linear"; scale = 10.0; }; }
);
)");
    // Each probe is a process of its own, so the second one starts with no unit made and no
    // descriptor left over from the first. The arguments after the path are commands whose answers
    // come back in order.
    const krvtest::ProbeResult first = krvtest::run_store_probe(
        KRV_STORE_PROBE, {cfg, "show", "flow", "unit", "flow", "set", "flow", "20.0", "raw", "flow"});
    ASSERT_EQ(first.process.status, 0) << first.process.err;
    const krvtest::ProbeResult second = krvtest::run_store_probe(
        KRV_STORE_PROBE, {cfg, "show", "flow", "unit", "flow", "set", "flow", "25.0", "raw", "flow"});
    ASSERT_EQ(second.process.status, 0) << second.process.err;
    EXPECT_NE(first.process.out.find("loading text config"), std::string::npos) << first.process.out;
    EXPECT_NE(second.process.out.find("loading compiled config COMPLETED"), std::string::npos) << second.process.out;
    // 15.0 is the stored 1500 read with one decimal, 150.0, divided by the scale 10. A typed 20.0
    // times 10 is 200.0, which one decimal stores as 2000.
    EXPECT_EQ(first.answers,
              (std::vector<std::string>{"show flow 15.0", "unit flow linear_10_0 made 10 0", "set flow", "raw flow 2000"}));
    // The backing file kept 2000 (20.0 in the unit).
    EXPECT_EQ(second.answers,
              (std::vector<std::string>{"show flow 20.0", "unit flow linear_10_0 made 10 0", "set flow", "raw flow 2500"}));
}

// The backing file and the string file hold string-table ids: a start that reads the twin, in a process of
// its own, hands out the ids a start that read the text did, and so leaves both files as they were.
TEST(ConfigBinRoundTrip, LaterStartsLeaveTheBackingAndStringFilesAsTheFirstWroteThem)
{
    krvtest::TempDir dir;
    const std::string cfg = dir.file("plant.cfg");
    krvtest::write_file(cfg, R"(
variables = (
  { name = "count"; kind = "i32"; description = "Count"; default = 7; },
  { name = "label"; kind = "s"; description = "Label"; default = "hello panel"; },
  { name = "mode"; kind = "u16"; description = "Mode"; default = 1; choices = ((0, "Off"), (1, "On")); },
  { name = "title"; kind = "s"; description = "Title"; default = "press 4"; }
);
)");
    // After each start the backing file and the string file are read together, so one comparison
    // covers both.
    std::vector<std::string> files;
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        // Start 1 finds no twin and reads the text; starts 2 and 3 read the twin that the text
        // load wrote.
        const krvtest::ProbeResult r = krvtest::run_store_probe(KRV_STORE_PROBE, {cfg, "raw", "count"});
        ASSERT_EQ(r.process.status, 0) << r.process.err;
        EXPECT_NE(r.process.out.find(start == 1 ? "loading text config" : "loading compiled config COMPLETED"),
                  std::string::npos) << r.process.out;
        EXPECT_EQ(r.answers, (std::vector<std::string>{"raw count 7"}));
        // plant.bin and plant.str are made because the probe's store keeps a backing file.
        files.push_back(krvtest::read_file(dir.file("plant.bin")) + krvtest::read_file(dir.file("plant.str")));
    }
    EXPECT_EQ(files[1], files[0]);
    EXPECT_EQ(files[2], files[0]);
}

// The C-string "txt" is read fourth (index 3) and moved to index 1 by block detection: its elements name index 1
// in the store and in the twin the text load wrote; a twin written while they kept the index from before the
// move (3, now "txt__2") loads with them mended.
TEST(ConfigBinRoundTrip, CStringElementsNameTheirHeadInOldTwinsToo)
{
    Plant plant;
    // The head sits at index 1 after block detection; each of its three elements must name index
    // 1, while the head names -1.
    const auto expect_heads = [](const DataStore& ds, const char* what) {
        SCOPED_TRACE(what);
        const int head = ds.getDescription("txt").index;
        EXPECT_EQ(head, 1);
        for (const char* element : {"txt__1", "txt__2", "txt__3"})
            EXPECT_EQ(ds.getDescription(element).headReference, head) << element;
        EXPECT_EQ(ds.getDescription("txt").headReference, -1);
    };
    Twin twin(krvtest::read_file(plant.twin));
    // Element 29 is the string layout; its third field is the element's head.
    for (const char* element : {"txt__1", "txt__2", "txt__3"})
        EXPECT_EQ(at(twin.el(element, 29), 2).as<int>(), 1) << element << " in the twin the text load wrote";
    {
        DataStore ds;
        ds.backingStore(false);
        CaptureStdout();
        ds._loadConfigTxt(plant.cfg);
        GetCapturedStdout();
        expect_heads(ds, "text");
    }
    for (const char* element : {"txt__1", "txt__2", "txt__3"})
        at(twin.el(element, 29), 2) = msgpack::object(3);
    krvtest::write_file(plant.twin, twin.bytes());
    DataStore ds;
    ds.backingStore(false);
    CaptureStdout();
    CaptureStderr();
    // Old heads are mended while the twin loads: the check after it expects index 1 again.
    ds._loadConfigBin(plant.cfg);
    GetCapturedStdout();
    GetCapturedStderr();
    expect_heads(ds, "old twin");
}

// ---- text or twin, by modification time at the file system's resolution

struct TimeRow {
    const char* name;
    // A second count given to set_mtime; 0 here means the file is deleted instead.
    std::time_t text;  // 0: no text file
    long textNs;
    std::time_t twin;  // 0: no twin
    long twinNs;
    // Whether loadConfig is expected to read the twin instead of the text.
    bool twinRead;
};

TEST(ConfigBinChoice, ModificationTimeTable)
{
    // Seconds since the epoch, for set_mtime; only the differences between the rows matter.
    const std::time_t t0 = 1600000000;
    // The rows read the twin whenever it is not older than the text, to the nanosecond. The text
    // is read when it is newer by any amount, or when no twin exists. A missing text file leaves
    // the twin.
    const TimeRow rows[] = {
        {"equal times", t0, 0, t0, 0, true},
        {"equal to the nanosecond", t0, 250000000, t0, 250000000, true},
        {"text newer within the second", t0, 900000000, t0, 100000000, false},
        {"text edited 12 ms after the twin", t0, 512000000, t0, 500000000, false},
        {"twin newer within the second", t0, 100000000, t0, 900000000, true},
        {"text newer by one nanosecond", t0 + 1, 0, t0, 999999999, false},
        {"text newer by one second", t0 + 1, 0, t0, 0, false},
        {"twin newer", t0, 0, t0 + 1, 0, true},
        {"no twin", t0, 0, 0, 0, false},
        {"twin only", 0, 0, t0, 0, true},
    };
    for (const TimeRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh Plant per row, so a twin that one row's text load rewrites cannot reach the next
        // row.
        Plant plant;
        if (row.text == 0)
            ASSERT_EQ(::unlink(plant.cfg.c_str()), 0);
        else
            krvtest::set_mtime(plant.cfg, row.text, row.textNs);
        if (row.twin == 0)
            ASSERT_EQ(::unlink(plant.twin.c_str()), 0);
        else
            krvtest::set_mtime(plant.twin, row.twin, row.twinNs);

        DataStore ds;
        ds.backingStore(false);
        CaptureStdout();
        ds.loadConfig(plant.cfg);
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(out.find("loading compiled config: '" + plant.twin + "'") != std::string::npos, row.twinRead);
        EXPECT_EQ(out.find("loading text config: '" + plant.cfg + "'") != std::string::npos, !row.twinRead);
        // BASE makes 10 variables: the txt run counts as four.
        EXPECT_EQ(ds.getNVariables(), 10u);
        // A text load writes the twin again.
        if (!row.twinRead)
            EXPECT_GT(krvtest::file_mtime(plant.twin), t0 + 1);
        else
            EXPECT_EQ(krvtest::file_mtime(plant.twin), row.twin);
    }
}

// Twins written while every element of a remote C-string carried its head's address still load, with
// each element on its own register.
TEST(ConfigBinCStrings, ElementsOfAnOldTwinMoveToTheirRegisters)
{
    // A u32 C-string of max length 9 has a head and the elements label__1 and label__2. The head
    // sits at register 20, and each u32 takes two 16-bit registers.
    Plant plant(R"(variables = ( { name = "label"; kind = "u32"; description = "Label"; str_kind = "cstring";
      max_length = 9; remote = { protocol = "modbus/tcp"; connection = "plc"; area = 4; address = 20; }; } );)");
    Twin twin(krvtest::read_file(plant.twin));
    for (const char* element : {"label__1", "label__2"}) {
        msgpack::object& address = at(twin.el(element, 22), 7);
        // The twin as written already gives each element its own address; the check ensures that
        // the rewrite to 20 really changes something.
        ASSERT_NE(address.as<uint32_t>(), 20u) << element;
        address = msgpack::object(20u);
    }
    krvtest::write_file(plant.twin, twin.bytes());
    // The twin is made newer than the text, so loadConfig takes the changed twin.
    krvtest::set_mtime(plant.cfg, 1600000000);
    krvtest::set_mtime(plant.twin, 1600000001);

    DataStore ds;
    ds.backingStore(false);
    CaptureStdout();
    ds.loadConfig(plant.cfg);
    const std::string out = GetCapturedStdout();
    ASSERT_NE(out.find("loading compiled config"), std::string::npos) << out;
    EXPECT_EQ(ds.getDescription("label").remote.address(), 20u);
    // After the head's two registers come 22 and then 24, so the addresses of the old twin are
    // replaced on load.
    EXPECT_EQ(ds.getDescription("label__1").remote.address(), 22u);
    EXPECT_EQ(ds.getDescription("label__2").remote.address(), 24u);
}

TEST(ConfigBinChoice, NeitherFileFailsAsTheTextReader)
{
    TempDir dir;
    DataStore ds;
    // With neither file present, the failure is the text reader's libconfig exception, and no twin
    // is written.
    EXPECT_THROW(ds.loadConfig(dir.file("none.cfg")), libconfig::FileIOException);
    EXPECT_FALSE(krvtest::file_present(dir.file("none.bcfg")));
}

TEST(ConfigBinChoice, TheTwinsOwnPathReadsTheTwin)
{
    Plant plant;
    // The twin is older than the text, yet passing the twin's own path reads the twin and not the
    // text.
    krvtest::set_mtime(plant.twin, 1600000000);
    krvtest::set_mtime(plant.cfg, 1600000005);
    DataStore ds;
    ds.backingStore(false);
    CaptureStdout();
    ds.loadConfig(plant.twin);
    EXPECT_NE(GetCapturedStdout().find("loading compiled config: '" + plant.twin + "'"), std::string::npos);
}

// Without an extension the twin gets ".bcfg" appended: it never overwrites its text file.
TEST(ConfigBinChoice, PathWithoutADot)
{
    TempDir dir;
    const std::string cfg = dir.file("plant");
    // A path without an extension: the twin's name is made by appending, as the existing comment
    // above says.
    krvtest::write_file(cfg, BASE);
    {
        DataStore ds;
        CaptureStdout();
        CaptureStderr();
        ds.loadConfig(cfg);
        EXPECT_NE(GetCapturedStdout().find("saving compiled config: '" + cfg + ".bcfg'"), std::string::npos);
        GetCapturedStderr();
    }
    // Loading never changes the text file, even when the twin's name is built from the text's
    // path.
    EXPECT_EQ(krvtest::read_file(cfg), BASE);
    // The backing store is on for this store, so its backing file and string file sit beside the
    // two configuration forms.
    EXPECT_EQ(krvtest::folder_entries(dir.path()), std::vector<std::string>({"plant", "plant.bcfg", "plant.bin", "plant.str"}));
    DataStore again;
    CaptureStdout();
    CaptureStderr();
    again.loadConfig(cfg);
    EXPECT_NE(GetCapturedStdout().find("loading compiled config: '" + cfg + ".bcfg'"), std::string::npos);
    GetCapturedStderr();
    EXPECT_EQ(again.getNVariables(), 10u);
    // The second load finds the backing file that the first one wrote.
    EXPECT_EQ(again.backingStoreMode(), BackingStoreMode::Loaded);
}

TEST(ConfigBinChoice, PathNames)
{
    // For the text path, the extension .bcfg becomes .cfg, and any other extension is replaced by
    // .cfg (x.tar.gz gives x.tar.cfg). A dot in a folder name, or a leading dot, is no extension,
    // so such paths come back as given.
    const std::pair<const char*, const char*> txt[] = {
        {"", ""}, {"/data/db.cfg", "/data/db.cfg"}, {"/data/db.bcfg", "/data/db.cfg"}, {"db", "db"},
        {"x.tar.gz", "x.tar.cfg"}, {"a.b/x", "a.b/x"}, {".hidden", ".hidden"}, {"dir/.hidden", "dir/.hidden"},
    };
    for (const auto& row : txt)
        EXPECT_EQ(txt_config_pathname(row.first), row.second) << row.first;
    // For the twin path, an extension is replaced by .bcfg and a name without one gets .bcfg
    // appended; an empty path stays empty.
    const std::pair<const char*, const char*> bin[] = {
        {"", ""}, {"/data/db.cfg", "/data/db.bcfg"}, {"db.bcfg", "db.bcfg"}, {"db", "db.bcfg"},
        {"x.txt", "x.bcfg"}, {"a.b/x", "a.b/x.bcfg"}, {".hidden", ".hidden.bcfg"},
    };
    for (const auto& row : bin)
        EXPECT_EQ(bin_config_pathname(row.first), row.second) << row.first;
    // A path ending in a slash names no file, so no twin name can be made for it.
    EXPECT_THROW(bin_config_pathname("folder/"), std::runtime_error);
}

// "." and ".." have no extension: a path ending in one names a folder, no configuration, and its load
// stops before any file is read (no "..cfg" beside it is taken for its text form).
TEST(ConfigBinChoice, FolderPathNamesNoConfiguration)
{
    // Both are folder names and come back unchanged, with no extension replaced.
    EXPECT_EQ(txt_config_pathname(".."), "..");
    EXPECT_EQ(txt_config_pathname("a/.."), "a/..");
    TempDir dir;
    DataStore ds;
    // The load is refused before any file is read, so no ..cfg beside the folder is opened.
    EXPECT_THROW(ds.loadConfig(dir.path() + "/.."), std::runtime_error);
}

// ---- writing

TEST(ConfigBinWrite, SaveConfigWritesBothFormsAndNoTemporaryFile)
{
    Plant plant;
    DataStore ds;
    ds.backingStore(false);
    CaptureStdout();
    ds._loadConfigTxt(plant.cfg);
    // Saving under another name writes copy.cfg and copy.bcfg beside the Plant's files.
    const std::string out = plant.dir.file("copy.cfg");
    ds.saveConfig(out);
    EXPECT_NE(GetCapturedStdout().find("saving compiled config: '" + plant.dir.file("copy.bcfg") + "'"),
              std::string::npos);
    // Exactly four entries: any temporary file left from writing the twin would show up here.
    EXPECT_EQ(krvtest::folder_entries(plant.dir.path()),
              std::vector<std::string>({"copy.bcfg", "copy.cfg", "plant.bcfg", "plant.cfg"}));
    // The two twins are byte for byte the same, so the content of a twin does not depend on the
    // path it is written to.
    EXPECT_EQ(krvtest::read_file(plant.dir.file("copy.bcfg")), krvtest::read_file(plant.twin));
}

// A write cut short (here by the file-size limit) leaves the previous twin whole: a truncated newer
// twin would be read, and refused, on every later start.
TEST(ConfigBinWrite, FailedWriteLeavesThePreviousTwin)
{
    Plant plant;
    const std::string previous = krvtest::read_file(plant.twin);
    // The child's file-size limit of 100 bytes has to fall inside the twin, so the twin must be
    // larger than that.
    ASSERT_GT(previous.size(), 200u);
    // Output still buffered before the fork would otherwise be written twice, once by each
    // process.
    std::fflush(nullptr);
    // The file-size limit and the ignored signal apply only to the child, so the test process
    // keeps writing normally.
    const pid_t pid = ::fork();
    // The child loads the twin and changes a description, so a complete write would give a
    // different twin.
    if (pid == 0) {
        int rc = 1;
        try {
            DataStore ds;
            ds.backingStore(false);
            ds._loadConfigBin(plant.cfg);
            ds.getDescription("a").description = "changed";
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {100, 100};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ds._saveConfigBin(plant.cfg);
            // Reached only if nothing threw, so an exit status of 0 means the test expects
            // _saveConfigBin to return even though its write failed.
            rc = 0;
        } catch (...) {
        }
        // _exit skips the test framework's cleanup in the child, so the child's output must be
        // flushed here.
        std::fflush(nullptr);
        ::_exit(rc);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The twin is the one written before, and no partial file sits beside it.
    EXPECT_EQ(krvtest::read_file(plant.twin), previous);
    EXPECT_EQ(krvtest::folder_entries(plant.dir.path()), std::vector<std::string>({"plant.bcfg", "plant.cfg"}));
}

// ---- version and bad twins

// A twin of another version is no configuration of this engine: the text is loaded in its place, and its
// load writes the twin again.
TEST(ConfigBinErrors, OtherVersionLoadsTheTextAndReplacesTheTwin)
{
    Plant plant;
    Twin twin(krvtest::read_file(plant.twin));
    // This version does not start with the current header, so bytes() writes it without a
    // checksum.
    twin.version = msgpack::object(0x20001u);
    krvtest::write_file(plant.twin, twin.bytes());
    DataStore ds;
    ds.backingStore(false);
    CaptureStderr();
    CaptureStdout();
    ds._loadConfigBin(plant.cfg);
    const std::string out = GetCapturedStdout();
    // The message must be the start of stderr, with nothing written to stderr before it.
    EXPECT_EQ(GetCapturedStderr().rfind("compiled config version 0x20001 not supported\n", 0), 0u);
    EXPECT_NE(out.find("loading text config '" + plant.cfg + "' in place of the compiled config"), std::string::npos)
        << out;
    EXPECT_EQ(ds.configPathname(), plant.cfg);
    EXPECT_EQ(ds.getNVariables(), 10u);
    EXPECT_NE(ds.data, nullptr);
    // The text load writes the twin again, so the twin now has the current version.
    EXPECT_EQ(Twin(krvtest::read_file(plant.twin)).version.as<uint32_t>(), CHECKED_VERSION);
}

// Without the text the load fails, naming the file and its version, and the store stays empty.
TEST(ConfigBinErrors, OtherVersionWithoutTheTextIsAnError)
{
    Plant plant;
    Twin twin(krvtest::read_file(plant.twin));
    twin.version = msgpack::object(0x20001u);
    krvtest::write_file(plant.twin, twin.bytes());
    std::remove(plant.cfg.c_str());
    // Through the text path and through the twin's own path alike, the error and the empty store
    // are the same.
    for (const std::string& path : {plant.cfg, plant.twin}) {
        DataStore ds;
        CaptureStderr();
        CaptureStdout();
        std::string what = "(no exception)";
        try {
            ds.loadConfig(path);
        } catch (const std::runtime_error& e) {
            what = e.what();
        }
        GetCapturedStdout();
        EXPECT_EQ(GetCapturedStderr(), "compiled config version 0x20001 not supported\n");
        // The message names the twin, its version, both versions this engine reads, and the
        // missing text file.
        EXPECT_EQ(what, "compiled config '" + plant.twin + "' has format version 0x20001, this engine reads versions "
                        "0x10000 and 0x20100, and there is no text config '" + plant.cfg + "'");
        EXPECT_EQ(ds.getNVariables(), 0u);
        EXPECT_EQ(ds.data, nullptr);
    }
}

// ---- checksum

// What a load of the twin at plant.twin did: loaded the twin, loaded the text in its place, or failed
// with an error naming the twin.
enum class Outcome { Twin, Text, Error, OtherError };

// The outcome is Twin when the store ends up with the twin's path and Text when it ends up with
// another path. An exception whose message starts with the twin's name is Error; any other
// exception is OtherError. When what is given, the message is stored there.
Outcome load_twin(const std::string& pathname, const std::string& twin, std::string* what = nullptr)
{
    DataStore ds;
    ds.backingStore(false);
    CaptureStdout();
    CaptureStderr();
    Outcome outcome = Outcome::Twin;
    try {
        ds._loadConfigBin(pathname);
        // A load that fell back to the text leaves the text path here.
        if (ds.configPathname() != twin)
            outcome = Outcome::Text;
    } catch (const std::exception& e) {
        // rfind at position 0 only matches at the start, so this is a test of the message's
        // prefix.
        outcome = std::string(e.what()).rfind("compiled config '" + twin + "'", 0) == 0 ? Outcome::Error
                                                                                         : Outcome::OtherError;
        if (what != nullptr)
            *what = e.what();
    }
    GetCapturedStdout();
    GetCapturedStderr();
    return outcome;
}

// Every byte of a twin changed in turn (a bit flipped, or set to another value): none of the changed
// twins loads as a twin. With the text beside it the text loads in its place; without it the load fails
// naming the twin. The same changes to a twin of the earlier format,
// which has no checksum, load unnoticed at many places: the loop would see a silent load.
TEST(ConfigBinChecksum, EveryChangedByteIsNoticed)
{
    Plant plant;
    const std::string good = krvtest::read_file(plant.twin);
    // The same objects under the earlier version, which content() packs without a checksum; it is
    // five bytes shorter than the current twin.
    Twin old(good);
    old.version = msgpack::object(UNCHECKED_VERSION);
    const std::string oldGood = old.content();
    // A check that the good twin loads as a twin, so every later result comes from the byte that
    // changed.
    ASSERT_EQ(load_twin(plant.cfg, plant.twin), Outcome::Twin);

    // Every other byte here, each with a text load after it; every byte without the text below.
    const unsigned char changes[] = {0x01, 0x80, 0xFF, 0x10, 0x7F};
    size_t oldSilent = 0;
    for (size_t i = 0; i < good.size(); i += 2) {
        // The five masks rotate over the even bytes: byte 0 gets 0x01, byte 2 gets 0x80, byte 4
        // gets 0xFF, byte 6 gets 0x10, byte 8 gets 0x7F, and byte 10 gets 0x01 again.
        const unsigned char change = changes[(i / 2) % 5];
        std::string bad = good;
        // A change to byte 0 gives a first object that is not a uint 32, which still counts as
        // Text because the text loads in its place.
        bad[i] = char(static_cast<unsigned char>(bad[i]) ^ change);
        krvtest::write_file(plant.twin, bad);
        // Each text load here rewrites the twin, and the next turn writes its own changed copy.
        EXPECT_EQ(load_twin(plant.cfg, plant.twin), Outcome::Text) << "byte " << i << " ^ " << int(change);
        // The earlier twin has no checksum, so its last five byte positions have no counterpart
        // and are skipped.
        if (i < oldGood.size()) {
            std::string oldBad = oldGood;
            oldBad[i] = char(static_cast<unsigned char>(oldBad[i]) ^ change);
            krvtest::write_file(plant.twin, oldBad);
            oldSilent += load_twin(plant.cfg, plant.twin) == Outcome::Twin ? 1 : 0;
        }
    }
    // Roughly half of the bytes are tried, so a twin of 1000 bytes gives 500 tries, of which more
    // than 125 must load without notice. This shows what the checksum prevents.
    EXPECT_GT(oldSilent, good.size() / 8) << "changes to a twin without checksum load unnoticed";

    krvtest::write_file(plant.twin, good);
    const std::string text = krvtest::read_file(plant.cfg);
    // Without the text, every changed twin must fail, naming itself.
    std::remove(plant.cfg.c_str());
    for (size_t i = 0; i < good.size(); ++i) {
        std::string bad = good;
        // The one mask 0x10 is used for every byte in this loop.
        bad[i] = char(static_cast<unsigned char>(bad[i]) ^ 0x10);
        krvtest::write_file(plant.twin, bad);
        EXPECT_EQ(load_twin(plant.cfg, plant.twin), Outcome::Error) << "byte " << i;
    }
}

// A twin refused, without the text: the error names the twin and why, the store stays empty, the twin stays.
void expect_refused_without_text(const Plant& plant, const std::string& twin, const std::string& why)
{
    // The twin is written before the load, so the last check compares the file with what was
    // written.
    krvtest::write_file(plant.twin, twin);
    DataStore ds;
    CaptureStdout();
    CaptureStderr();
    std::string what = "(loaded)";
    try {
        ds.loadConfig(plant.cfg);
    } catch (const std::runtime_error& e) {
        what = e.what();
    }
    GetCapturedStdout();
    // stderr holds only the refusal, ending in a newline.
    EXPECT_EQ(GetCapturedStderr(), "compiled config '" + plant.twin + "' " + why + "\n");
    // The exception adds the missing text file to the same reason.
    EXPECT_EQ(what, "compiled config '" + plant.twin + "' " + why + ", and there is no text config '" + plant.cfg + "'");
    EXPECT_EQ(ds.getNVariables(), 0u);
    EXPECT_EQ(ds.data, nullptr);
    EXPECT_EQ(krvtest::read_file(plant.twin), twin) << "the twin is left for its owner to look at";
}

TEST(ConfigBinChecksum, FailedChecksumWithoutTheTextIsAnErrorNamingTheTwin)
{
    Plant plant;
    const std::string good = krvtest::read_file(plant.twin);
    std::remove(plant.cfg.c_str());
    std::string bad = good;
    // Changing a byte inside the name txt__2 alters the descriptors without breaking their msgpack
    // form, so only the checksum can notice.
    const size_t at = bad.find("txt__2");
    ASSERT_NE(at, std::string::npos);
    bad[at] = 'T';
    // The stored checksum is the CRC of the good content, which the bad twin still carries; the
    // computed one is the CRC of the changed content. Both appear in the message in hex.
    const uint32_t stored = crc32c(good.data(), good.size() - 5);
    const uint32_t computed = crc32c(bad.data(), bad.size() - 5);
    char numbers[80];
    std::snprintf(numbers, sizeof(numbers), "(stored 0x%x, computed 0x%x)", stored, computed);
    const std::string why = std::string("fails its checksum ") + numbers + ": it was changed after it was written";

    // Cutting the final byte, keeping only the version, or dropping the whole checksum all give
    // the same reason.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {bad, why},
        {good.substr(0, good.size() - 1), "does not end with its checksum"},
        {good.substr(0, 5), "does not end with its checksum"},
        {good.substr(0, good.size() - 5), "does not end with its checksum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        expect_refused_without_text(plant, c.first, c.second);
    }
}

// A changed twin newer than its text: the text is read and written again as the twin, which the next
// start reads.
TEST(ConfigBinChecksum, ChangedTwinIsReplacedFromTheText)
{
    Plant plant;
    std::string bad = krvtest::read_file(plant.twin);
    // XOR with 0x20 turns the O of a choice's text into o, so the twin stays valid msgpack and
    // only its checksum fails.
    bad[bad.find("Off")] = 'O' ^ 0x20;
    krvtest::write_file(plant.twin, bad);
    // The twin is made newer, so loadConfig tries it first and falls back to the text.
    krvtest::set_mtime(plant.cfg, 1700000000);
    krvtest::set_mtime(plant.twin, 1700000100);
    {
        DataStore ds;
        ds.backingStore(false);
        CaptureStdout();
        CaptureStderr();
        ds.loadConfig(plant.cfg);
        const std::string out = GetCapturedStdout();
        const std::string err = GetCapturedStderr();
        EXPECT_NE(err.find("compiled config '" + plant.twin + "' fails its checksum"), std::string::npos) << err;
        EXPECT_NE(out.find("loading text config '" + plant.cfg + "' in place of the compiled config"), std::string::npos);
        EXPECT_EQ(ds.configPathname(), plant.cfg);
        // The choice's text comes from the text file, not from the changed twin.
        EXPECT_EQ(ds.getDescription("a").choices[0].text, "Off");
    }
    // The text load replaced the changed twin, and the twin it wrote loads cleanly.
    EXPECT_NE(krvtest::read_file(plant.twin), bad);
    EXPECT_EQ(load_twin(plant.cfg, plant.twin), Outcome::Twin);
}

// The way it was seen: a twin newer than its text, whose checksum holds but whose blocks overlap. The start reads
// the text in its place with a warning naming the twin and why, and writes the twin again; the next start reads
// the new twin. Without the text the refusal is the error (ConfigBinErrors.CraftedTwinsAreRefusedWholeWithAClearError).
TEST(ConfigBinChecksum, TwinOfRefusedContentIsReplacedFromTheText)
{
    Plant plant;
    Twin twin(krvtest::read_file(plant.twin));
    // Block 2 starts at 4, inside block 1 (1:4), at txt__3. bytes() seals it, so only the
    // decoder's block checks can refuse it.
    at(twin.block(2), 0) = msgpack::object(4);
    const std::string bad = twin.bytes();
    krvtest::write_file(plant.twin, bad);
    krvtest::set_mtime(plant.cfg, 1700000000);
    krvtest::set_mtime(plant.twin, 1700000100);

    // A process of its own, so its stderr and its answers are collected apart from this test.
    const krvtest::ProbeResult first = krvtest::run_store_probe(KRV_STORE_PROBE, {plant.cfg, "show", "a", "show", "txt__3"});
    ASSERT_EQ(first.process.status, 0) << first.process.err;
    EXPECT_NE(first.process.err.find("WARNING: compiled config '" + plant.twin +
                                     "' refused: block 2 overlaps another block at variable 'txt__3'\n"),
              std::string::npos)
        << first.process.err;
    EXPECT_NE(first.process.out.find("loading text config '" + plant.cfg + "' in place of the compiled config"),
              std::string::npos)
        << first.process.out;
    // a shows its default 5; txt__3, an element of the C-string, shows 0.
    EXPECT_EQ(first.answers, (std::vector<std::string>{"show a 5", "show txt__3 0"}));
    EXPECT_NE(krvtest::read_file(plant.twin), bad);

    const krvtest::ProbeResult next = krvtest::run_store_probe(KRV_STORE_PROBE, {plant.cfg, "show", "a", "show", "txt__3"});
    ASSERT_EQ(next.process.status, 0) << next.process.err;
    EXPECT_NE(next.process.out.find("loading compiled config COMPLETED: '" + plant.twin + "'"), std::string::npos)
        << next.process.out;
    EXPECT_EQ(next.process.err.find("WARNING"), std::string::npos) << next.process.err;
    // The second start reads the new twin and must answer the same as the start that read the
    // text.
    EXPECT_EQ(next.answers, first.answers);
}

// Twins written before the checksum (version 0x10000, three objects) load as they always did.
TEST(ConfigBinChecksum, TwinOfTheEarlierVersionStillLoads)
{
    Plant plant;
    Twin twin(krvtest::read_file(plant.twin));
    DataStore current;
    current.backingStore(false);
    CaptureStdout();
    // A load of the current twin, to compare with the load of the same objects under the earlier
    // version.
    current._loadConfigBin(plant.cfg);
    GetCapturedStdout();

    twin.version = msgpack::object(UNCHECKED_VERSION);
    // Unsealed: content() adds no checksum, as twins of the earlier version had none.
    const std::string old = twin.content();
    EXPECT_EQ(old.compare(0, 5, std::string("\xce\x00\x01\x00\x00", 5)), 0);
    krvtest::write_file(plant.twin, old);
    DataStore ds;
    ds.backingStore(false);
    CaptureStdout();
    CaptureStderr();
    ds._loadConfigBin(plant.cfg);
    GetCapturedStdout();
    // Exactly the block report and nothing else, so no warning about a missing checksum is
    // printed.
    EXPECT_EQ(GetCapturedStderr(), "restoring variables blocks\n# blocks:5\n");
    EXPECT_EQ(ds.configPathname(), plant.twin);
    ASSERT_EQ(ds.getNVariables(), current.getNVariables());
    for (size_t i = 0; i < ds.getNVariables(); ++i)
        EXPECT_EQ(ds.getDescription(int(i)).name, current.getDescription(int(i)).name);
    EXPECT_EQ(ds.blocks().size(), 5u);
    // A good twin is only read: the earlier version is not rewritten to the current one.
    EXPECT_EQ(krvtest::read_file(plant.twin), old) << "reading never rewrites a good twin";
}

// A first object that is no format version (a changed first byte, a file cut in it or empty) makes a
// twin of an unknown version: the text loads in its place, or the load fails naming the twin.
TEST(ConfigBinChecksum, TwinWithoutAVersionIsOneOfAnUnknownVersion)
{
    Plant plant;
    const std::string good = krvtest::read_file(plant.twin);
    ASSERT_EQ(good.compare(0, 5, std::string("\xce\x00\x02\x01\x00", 5)), 0);
    // Keeps the descriptors and blocks and replaces only the first object; content() leaves such
    // twins without a checksum, as sealed() would too.
    const auto withVersion = [&good](const msgpack::object& version) {
        Twin t(good);
        t.version = version;
        return t.content();
    };
    msgpack::zone zone;
    // The bad first byte replaces the uint 32 type byte, while the remaining bytes are kept.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", std::string()},
        {"cut in the version", good.substr(0, 3)},
        {"only a type byte", good.substr(0, 1)},
        {"first byte 0xcf", '\xcf' + good.substr(1)},
        {"first byte 0xdc", '\xdc' + good.substr(1)},
        {"first byte 0xc1, never used", '\xc1' + good.substr(1)},
        {"version a string", withVersion(msgpack::object(std::string("1"), zone))},
        {"version negative", withVersion(msgpack::object(-1))},
        {"version beyond 32 bits", withVersion(msgpack::object(uint64_t(0x20100) << 32))},
        {"version nil", withVersion(msgpack::object())},
    };
    const std::string why = "has no format version: its first object is not an unsigned 32-bit integer";
    const std::string text = krvtest::read_file(plant.cfg);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // The text is written again each turn, because the turn before removed it.
        krvtest::write_file(plant.cfg, text);
        krvtest::write_file(plant.twin, c.second);
        // With the text present, the twin is replaced by a text load.
        EXPECT_EQ(load_twin(plant.cfg, plant.twin), Outcome::Text);

        std::remove(plant.cfg.c_str());
        // Without the text, the same twin is an error with the one reason shared by every case.
        expect_refused_without_text(plant, c.second, why);
    }
}

struct BadTwin {
    // What the test's trace shows for a row that fails.
    const char* name;
    // Changes the fresh Twin it is given, or ignores it and builds bytes from the good content,
    // and returns the twin's content.
    std::function<std::string(Twin&, const std::string& good)> make;
    // A part of the expected reason, found anywhere in both the warning and the error.
    const char* message;
};

// The content of the changed twin; the table's loop gives it its checksum.
std::string packed(Twin& t)
{
    return t.content();
}

TEST(ConfigBinErrors, CraftedTwinsAreRefusedWholeWithAClearError)
{
    using O = msgpack::object;
    // Each row breaks one thing. Rows that build raw bytes start with the earlier version's
    // header, so sealed() leaves them without a checksum and the old-format decoder meets them as
    // they are.
    const BadTwin rows[] = {
        {"truncated", [](Twin&, const std::string& good) { return good.substr(0, good.size() / 2); }, "insufficient"},
        {"trailing bytes", [](Twin&, const std::string& good) { return good + '\x01'; }, "1 bytes follow the block records"},
        {"descriptors not an array", [](Twin& t, const std::string&) { t.descrs = O(5); return packed(t); },
         "descriptor records are not an array"},
        {"blocks not an array", [](Twin& t, const std::string&) { t.blocks = t.str("x"); return packed(t); },
         "block records are not an array"},
        {"record of 29 elements", [](Twin& t, const std::string&) { t.rec("b").via.array.size = 29; return packed(t); },
         "descriptor record 9: descriptor record has 29 elements instead of 30"},
        {"record of 31 elements", [](Twin& t, const std::string&) { t.append(t.rec("b"), O(1)); return packed(t); },
         "has 31 elements instead of 30"},
        {"record not an array", [](Twin& t, const std::string&) { t.rec("lo") = O(true); return packed(t); },
         "descriptor record 0: descriptor record is not an array"},
        {"name not a string", [](Twin& t, const std::string&) { t.el("lo", 1) = O(3); return packed(t); },
         "element 'name' is not a string"},
        {"kind 10", [](Twin& t, const std::string&) { t.el("lo", 0) = O(10); return packed(t); }, "kind 10 is not a kind"},
        {"kind -1", [](Twin& t, const std::string&) { t.el("lo", 0) = O(-1); return packed(t); }, "kind -1 is not a kind"},
        {"kind beyond 32 bits", [](Twin& t, const std::string&) { t.el("lo", 0) = O(uint64_t(1) << 40); return packed(t); },
         "element 'kind' is not a signed 32-bit integer"},
        {"default of another kind", [](Twin& t, const std::string&) { at(t.el("a", 3), 0) = O(7); return packed(t); },
         "variable 'a': the default value is of kind 7"},
        {"limit of another kind", [](Twin& t, const std::string&) { at(t.el("a", 8), 0) = O(5); return packed(t); },
         "variable 'a': a limit is of kind 5"},
        {"value beyond its kind", [](Twin& t, const std::string&) { at(t.el("a", 3), 1) = O(70000); return packed(t); },
         "element 'defaultValue': value 70000 is outside the range of kind u16"},
        {"negative unsigned value", [](Twin& t, const std::string&) { at(t.el("a", 3), 1) = O(-1); return packed(t); },
         "element 'defaultValue': element 'value' is not an unsigned 32-bit integer"},
        {"value of another type", [](Twin& t, const std::string&) { at(t.el("s", 3), 1) = O(4); return packed(t); },
         "element 'value' is not a string"},
        {"value record of 3", [](Twin& t, const std::string&) { t.append(t.el("a", 3), O(1)); return packed(t); },
         "value record has 3 elements instead of 2"},
        {"mode 4", [](Twin& t, const std::string&) { t.el("a", 5) = O(4); return packed(t); }, "mode 4 is not a mode"},
        {"mode negative", [](Twin& t, const std::string&) { t.el("a", 5) = O(-3); return packed(t); },
         "element 'mode' is not an unsigned 32-bit integer"},
        {"decimals 10", [](Twin& t, const std::string&) { t.el("a", 6) = O(10); return packed(t); },
         "decimals 10 outside 0..9"},
        {"flag not a boolean", [](Twin& t, const std::string&) { t.el("a", 4) = O(1); return packed(t); },
         "element 'hasDefault' is not a boolean"},
        {"mask beyond 32 bits", [](Twin& t, const std::string&) { t.el("a", 14) = O(uint64_t(1) << 32); return packed(t); },
         "element 'mask' is not an unsigned 32-bit integer"},
        {"recipes not an array", [](Twin& t, const std::string&) { t.el("s", 21) = t.str("r1"); return packed(t); },
         "element 'recipes' is not an array"},
        {"recipe not a string", [](Twin& t, const std::string&) { at(t.el("s", 21), 1) = O(2); return packed(t); },
         "element 'recipes' is not a string"},
        {"remote record of 7", [](Twin& t, const std::string&) { t.el("a", 22).via.array.size = 7; return packed(t); },
         "element 'remote': remote record has 7 elements instead of 8"},
        {"remote address negative", [](Twin& t, const std::string&) { at(t.el("a", 22), 7) = O(-10); return packed(t); },
         "element 'm_address' is not an unsigned 32-bit integer"},
        {"remote port beyond 16 bits", [](Twin& t, const std::string&) { at(t.el("a", 22), 3) = O(99999999); return packed(t); },
         "variable 'a' remote address: port 99999999 is above 65535"},
        {"remote port one past the last", [](Twin& t, const std::string&) { at(t.el("a", 22), 3) = O(65536); return packed(t); },
         "variable 'a' remote address: port 65536 is above 65535"},
        {"remote area 7", [](Twin& t, const std::string&) { at(t.el("b", 22), 6) = O(7); return packed(t); },
         "variable 'b' remote address: area 7 is none of"},
        {"remote address of all bits",
         [](Twin& t, const std::string&) { at(t.el("b", 22), 7) = O(4294967295u); return packed(t); },
         "variable 'b' remote address: address 4294967295 is outside 0..65535"},
        {"name given twice", [](Twin& t, const std::string&) { t.el("b", 1) = t.str("a"); return packed(t); },
         "variable 'a' is defined twice (index 8 and index 9)"},
        {"name of a string element given twice",
         [](Twin& t, const std::string&) { t.el("g", 1) = t.str("txt__2"); return packed(t); },
         "variable 'txt__2' is defined twice (index 3 and index 7)"},
        {"choice index not its position",
         [](Twin& t, const std::string&) { at(at(t.el("a", 23), 1), 0) = O(0); return packed(t); },
         "variable 'a': choice 1 has index 0"},
        {"choice of another kind",
         [](Twin& t, const std::string&) { at(at(at(t.el("a", 23), 0), 1), 0) = O(7); return packed(t); },
         "variable 'a': choice 0 has a value of kind 7"},
        {"choice record of 2", [](Twin& t, const std::string&) { at(t.el("a", 23), 0).via.array.size = 2; return packed(t); },
         "choice record has 2 elements instead of 3"},
        {"linear fields not numbers", [](Twin& t, const std::string&) { at(t.el("f", 28), 1) = t.str("x"); return packed(t); },
         "element 'linear_unit_offset' is not a number"},
        {"string layout of 2", [](Twin& t, const std::string&) { t.el("txt", 29).via.array.size = 2; return packed(t); },
         "str_f has 2 elements instead of 3"},
        {"string kind 4", [](Twin& t, const std::string&) { at(t.el("lo", 29), 0) = O(4); return packed(t); },
         "string kind 4 is not a string kind"},
        {"max length beyond the bound", [](Twin& t, const std::string&) { at(t.el("lo", 29), 1) = O(70000); return packed(t); },
         "maxLength 70000 outside 0..65535"},
        {"string run beyond the last variable",
         [](Twin& t, const std::string&) { at(t.el("txt", 29), 1) = O(100); return packed(t); },
         "variable 'txt': its string run of 101 variables ends beyond the last variable"},
        {"string run element of another kind",
         [](Twin& t, const std::string&) {
             // A max length of 5 makes a run of 6 variables from index 1, through index 6.
             at(t.el("txt", 29), 1) = O(5);  // runs over s, of kind s
             return packed(t);
         },
         "variable 'txt': element 's' of its string run is of another kind"},
        {"unknown reference", [](Twin& t, const std::string&) { t.el("a", 9) = t.str("nope"); return packed(t); },
         "variable 'a': referencing inexistent variable 'nope'"},
        {"block record of 6", [](Twin& t, const std::string&) { t.block(1).via.array.size = 6; return packed(t); },
         "block record 1: block record has 6 elements instead of 7"},
        {"block index not its position", [](Twin& t, const std::string&) { at(t.block(2), 5) = O(7); return packed(t); },
         "block 2 has index 7"},
        {"block beyond the variables", [](Twin& t, const std::string&) { at(t.block(4), 1) = O(10); return packed(t); },
         "block 4 covers 8:10 outside the 10 variables"},
        {"block starting after its end", [](Twin& t, const std::string&) { at(t.block(2), 0) = O(6); return packed(t); },
         "block 2 covers 6:5"},
        {"block with a negative start", [](Twin& t, const std::string&) { at(t.block(0), 0) = O(-1); return packed(t); },
         "block 0 covers -1:0"},
        {"overlapping blocks", [](Twin& t, const std::string&) { at(t.block(2), 0) = O(4); return packed(t); },
         "block 2 overlaps another block at variable 'txt__3'"},
        {"block of two kinds", [](Twin& t, const std::string&) {
             // Block 3 becomes 6:8, taking in a at index 8.
             at(t.block(3), 1) = O(8);  // the local floats and the remote a
             // Block 4 then starts at 9, so the two blocks do not overlap and only the mixing of
             // kinds is refused.
             at(t.block(4), 0) = O(9);
             return packed(t);
         },
         "block 3 mixes variable 'a' with 'f' of another kind or place"},
        {"element a map", [](Twin& t, const std::string&) {
             // A map is placed where the description's string belongs.
             std::map<std::string, int> m{{"x", 1}};
             t.el("a", 2) = msgpack::object(m, t.zone);
             return packed(t);
         },
         "variable 'a': element 'description' is not a string"},
        {"element nil", [](Twin& t, const std::string&) { t.el("b", 16) = O(); return packed(t); },
         "variable 'b': element 'access' is not a signed 32-bit integer"},
        {"remote element of another type", [](Twin& t, const std::string&) { at(t.el("a", 22), 3) = t.str("x"); return packed(t); },
         "variable 'a': element 'remote': element 'm_port' is not a signed 32-bit integer"},
        {"choice value record of 3",
         [](Twin& t, const std::string&) { t.append(at(at(t.el("a", 23), 1), 1), O(1)); return packed(t); },
         "variable 'a': element 'choices': element 'vk': value record has 3 elements instead of 2"},
        {"choice value beyond its kind",
         [](Twin& t, const std::string&) { at(at(at(t.el("a", 23), 0), 1), 1) = O(-4); return packed(t); },
         "variable 'a': element 'choices': element 'vk': element 'value' is not an unsigned 32-bit integer"},
        {"fault of a record behind a truncation",
         [](Twin& t, const std::string&) {
             // The kind fault in record 0 is behind a cut: sealed() still gives the shortened
             // content a valid checksum. The expected message is insufficient bytes, so the whole
             // content is decoded before any record is checked.
             t.el("lo", 0) = O(10);
             const std::string bytes = packed(t);
             return bytes.substr(0, bytes.size() - 20);
         },
         "insufficient bytes"},
        {"fault of a record before blocks that are no array",
         [](Twin& t, const std::string&) {
             // Two faults at once: the expected message is the kind fault, so the descriptor
             // records are checked before the type of the block object.
             t.el("lo", 0) = O(10);
             t.blocks = t.str("x");
             return packed(t);
         },
         "kind 10 is not a kind"},
        {"array claiming 4 billion records",
         [](Twin&, const std::string&) { return std::string("\xce\x00\x01\x00\x00\xdd\xff\xff\xff\xff", 10); },
         "array size overflow"},
        {"string claiming 4 GB",
         [](Twin&, const std::string&) { return std::string("\xce\x00\x01\x00\x00\x91\xdb\xff\xff\xff\xff", 11); },
         "insufficient bytes"},
        {"nesting bomb",
         [](Twin&, const std::string&) { return std::string("\xce\x00\x01\x00\x00", 5) + std::string(5000, '\x91'); },
         "depth size overflow"},
    };
    // A single Plant serves every row; each row restores the files it changes.
    Plant plant;
    const std::string sealedGood = krvtest::read_file(plant.twin);
    // Rows start from the twin without its checksum, because their changes end in a new seal.
    const std::string good = unsealed(sealedGood);
    const std::string text = krvtest::read_file(plant.cfg);
    for (const BadTwin& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh Twin per row, because each row changes the one it gets.
        Twin twin(good);
        // Sealed: the decoder's own checks are the ones met, not the checksum's.
        const std::string bad = sealed(row.make(twin, good));

        // With the text beside it, the text loads in its place, with a warning naming the twin and why, and
        // is written again as the twin.
        krvtest::write_file(plant.cfg, text);
        // The sealed bad twin is written after the text, so _loadConfigBin meets it and has to
        // fall back.
        krvtest::write_file(plant.twin, bad);
        {
            DataStore fromText;
            fromText.backingStore(false);
            CaptureStdout();
            CaptureStderr();
            EXPECT_NO_THROW(fromText._loadConfigBin(plant.cfg));
            GetCapturedStdout();
            const std::string err = GetCapturedStderr();
            EXPECT_EQ(err.rfind("WARNING: compiled config '" + plant.twin + "' refused: ", 0), 0u) << err;
            EXPECT_NE(err.find(row.message), std::string::npos) << err;
            EXPECT_EQ(fromText.configPathname(), plant.cfg);
            EXPECT_EQ(fromText.getNVariables(), 10u);
            // The text load writes back the twin that the text gives, which is the good twin
            // exactly.
            EXPECT_EQ(krvtest::read_file(plant.twin), sealedGood);
        }

        // Without it, the load fails naming the twin.
        std::remove(plant.cfg.c_str());
        krvtest::write_file(plant.twin, bad);
        // This store keeps its backing store, yet a refused twin must leave no backing file
        // behind.
        DataStore ds;
        std::string what = "(loaded)";
        CaptureStdout();
        try {
            ds._loadConfigBin(plant.cfg);
        } catch (const std::runtime_error& e) {
            what = e.what();
        }
        GetCapturedStdout();
        EXPECT_EQ(what.rfind("compiled config '" + plant.twin + "': ", 0), 0u) << what;
        EXPECT_NE(what.find(row.message), std::string::npos) << what;
        EXPECT_EQ(ds.getNVariables(), 0u);
        EXPECT_TRUE(ds.blocks().empty());
        EXPECT_EQ(ds.data, nullptr);
        EXPECT_FALSE(krvtest::file_present(plant.dir.file("plant.bin")));
    }
}

// A name given twice is found before the store changes: the store keeps the configuration it holds.
// The descriptors of a twin are made together, those of a large one in memory of their own: each one
// handed out stays usable after its store is gone, and a store loading again keeps its own.
TEST(ConfigBinRoundTrip, DescriptorsOfALargeTwinOutliveTheirStore)
{
    // 8000 variables, alternating u16 and string, each with two choices: a large twin.
    const int n = 8000;
    std::string text = "variables = (\n";
    for (int i = 0; i < n; ++i)
        text += std::string(i ? ",\n" : "") + "  { name = \"v" + std::to_string(i) + "\"; kind = \"" +
                (i % 2 ? "s" : "u16") + "\"; description = \"variable number " + std::to_string(i) +
                "\"; default = " + (i % 2 ? "\"text " + std::to_string(i) + "\"" : std::to_string(i % 1000)) +
                "; choices = ((0, \"Off\"), (1, \"On\")); }";
    text += "\n);\n";
    Plant plant(text);

    VariableDescrSPtr kept;
    VariableDescrSPtr keptOfSecond;
    {
        DataStore ds;
        ds.backingStore(false);
        CaptureStdout();
        CaptureStderr();
        // Plant wrote the twin, so this loads it, not the text.
        ds._loadConfigBin(plant.cfg);
        ASSERT_EQ(ds.getNVariables(), static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const VariableDescr& vd = ds.getDescription(i);
            ASSERT_EQ(vd.index, i);
            ASSERT_EQ(vd.name, "v" + std::to_string(i));
            // Looking a variable up by name must give the very descriptor found by index.
            ASSERT_EQ(&ds.getDescription(vd.name), &vd);
            ASSERT_EQ(vd.choices.size(), 2u);
        }
        // A shared pointer to a descriptor of the first store, to be used after that store is
        // gone.
        kept = ds.getDescriptionPtr(n - 1);

        DataStore second;
        second.backingStore(false);
        // A second store loading the same twin must get descriptors of its own.
        second._loadConfigBin(plant.cfg);
        keptOfSecond = second.getDescriptionPtr(n - 2);
        // The second store's descriptors are its own: a change to one leaves the first store's as it was.
        keptOfSecond->description = "changed in the second store";
        EXPECT_EQ(ds.getDescription(n - 2).description, "variable number " + std::to_string(n - 2));
        EXPECT_EQ(second.getDescription(n - 2).description, "changed in the second store");
        GetCapturedStderr();
        GetCapturedStdout();
    }
    // Both stores are gone by now; the shared pointers alone keep these descriptors alive.
    ASSERT_TRUE(kept && keptOfSecond);
    EXPECT_EQ(kept->name, "v" + std::to_string(n - 1));
    EXPECT_EQ(kept->description, "variable number " + std::to_string(n - 1));
    // n - 1 is 7999, odd, so this variable is a string with the default "text 7999".
    EXPECT_EQ(kept->defaultValue.getStr(), "text " + std::to_string(n - 1));
    EXPECT_EQ(kept->choices[1].text, "On");
    // n - 2 is 7998, even, so it is a u16 whose default is 7998 % 1000, which is 998.
    EXPECT_EQ(keptOfSecond->defaultValue.getU16(), (n - 2) % 1000);
}

// A name given twice is found before the store changes: nothing of the twin is taken, no file is made.
TEST(ConfigBinErrors, NameGivenTwiceLeavesTheStoreAsItWas)
{
    Plant plant;
    Twin twin(krvtest::read_file(plant.twin));
    // b is renamed to a, so the name a occurs at index 8 and at index 9.
    twin.el("b", 1) = twin.str("a");
    krvtest::write_file(plant.twin, twin.bytes());
    // Without the text, the refusal is an error and not a text load.
    std::remove(plant.cfg.c_str());
    DataStore ds;
    std::string what = "(loaded)";
    CaptureStdout();
    try {
        ds._loadConfigBin(plant.cfg);
    } catch (const std::runtime_error& e) {
        what = e.what();
    }
    GetCapturedStdout();
    EXPECT_EQ(what, "compiled config '" + plant.twin + "': variable 'a' is defined twice (index 8 and index 9)");
    EXPECT_EQ(ds.getNVariables(), 0u);
    EXPECT_EQ(ds.data, nullptr);
    EXPECT_EQ(ds.configPathname(), "");
    // The store keeps its backing store, yet no backing or string file is made: the duplicate name
    // is found before the store changes.
    EXPECT_EQ(krvtest::folder_entries(plant.dir.path()), std::vector<std::string>{"plant.bcfg"});
}

TEST(ConfigBinErrors, RemoteBlockLargerThanOneRequest)
{
    std::string text = "variables = (";
    // 130 remote u16 variables at addresses 0 to 129; the assertion below shows that a text load
    // splits them into two blocks.
    for (int i = 0; i < 130; ++i)
        text += std::string(i ? "," : "") + "{ name = \"r" + std::to_string(i) +
                "\"; kind = \"u16\"; description = \"R\"; remote = { protocol = \"modbus/tcp\"; connection = \"plc\"; "
                "area = 4; address = " + std::to_string(i) + "; }; }";
    text += ");";
    Plant plant(text);
    Twin twin(krvtest::read_file(plant.twin));
    ASSERT_EQ(twin.blocks.via.array.size, 2u);
    // Block 0 is stretched to cover all 130 variables, and the second block record is dropped, so
    // the blocks neither overlap nor leave a variable out.
    at(twin.block(0), 1) = msgpack::object(129);
    twin.blocks.via.array.size = 1;
    krvtest::write_file(plant.twin, twin.bytes());
    std::remove(plant.cfg.c_str());
    DataStore ds;
    std::string what = "(loaded)";
    CaptureStdout();
    try {
        ds._loadConfigBin(plant.cfg);
    } catch (const std::runtime_error& e) {
        what = e.what();
    }
    GetCapturedStdout();
    EXPECT_NE(what.find("block 0 needs 130 registers, more than one Modbus request reads"), std::string::npos) << what;
    EXPECT_EQ(ds.getNVariables(), 0u);
}

// Values of a twin read as another writer may have packed them: integral floats as integers.
TEST(ConfigBinErrors, IntegersAcceptedForFloats)
{
    Plant plant;
    Twin twin(krvtest::read_file(plant.twin));
    // Integers stand where floats are expected: 3 for f's default value and 2 for its linear
    // scale.
    at(twin.el("f", 3), 1) = msgpack::object(3);
    // The scale 2 and the offset 0.5 still fit f's unit name linear_2_0.5, so only the integer
    // encoding is new.
    at(twin.el("f", 28), 0) = msgpack::object(2);
    krvtest::write_file(plant.twin, twin.bytes());
    DataStore ds;
    ds.backingStore(false);
    CaptureStdout();
    ds._loadConfigBin(plant.cfg);
    GetCapturedStdout();
    EXPECT_EQ(ds.getDescription("f").defaultValue.getF(), 3.0f);
    EXPECT_EQ(ds.getDescription("f").linearUnitScale(), 2.0);
}

} // namespace
