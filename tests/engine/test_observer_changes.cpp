// An observer that changes the current value it is given: the change is the variable's stored value, brought
// into the variable's kind and limits at once, as setValue brings a value of that type, so that the observers
// after it see the stored value; the observers before it are told it by the next pass, and no observer ends
// up told another value than the stored one; a write that landed during the call stands, also one that puts
// back the value told or that stores what an observer then asks for, and the next pass tells it to all.

#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"
#include "config_files.h"
#include "engine.h"
#include "plc_server.h"
#include "plc_store.h"
#include "quiet_stdout.h"
#include "raw_writes.h"

using namespace KRV;

namespace {

struct Report {
    std::string old;
    std::string current;
    bool operator==(const Report& other) const { return old == other.old && current == other.current; }
};

std::ostream& operator<<(std::ostream& os, const Report& r)
{
    return os << "(old " << r.old << ", current " << r.current << ")";
}

class ObserverChanges : public ::testing::Test {
protected:
    // One local variable of kind, whose observer records what it is given and then applies change.
    void make(plc_kind_t kind, std::function<void(DataStore&, VariableValue&)> change)
    {
        krvtest::PlcStoreBuilder builder(0);
        builder.addLocal("v", kind).recipes = {krvtest::RAW_WRITES_RECIPE};
        m_ds = builder.build();
        m_ds->addVariableObserver(0, [this, change](DataStore& ds, VariableDescr&, VariableValue& old,
                                                   VariableValue& current) {
            m_reports.push_back(Report{old.asString(), current.asString()});
            change(ds, current);
            return true;
        });
        pass();   // the default value is in the shadow already: nothing to report
        m_reports.clear();
    }
    // A second observer, after the first, that records what it is told and its kind.
    void follow()
    {
        m_ds->addVariableObserver(0, [this](DataStore&, VariableDescr&, VariableValue& old, VariableValue& current) {
            m_followed.push_back(Report{old.asString(), current.asString()});
            m_followedKinds.push_back(current.kind);
            return true;
        });
    }
    void pass() { m_ds->_updateObserversPass(m_ds->descr_v.size()); }
    std::string stored() const { return m_ds->data[0].asString(); }
    std::string shadow() const { return m_ds->shadow[0].asString(); }

    krvtest::TempDir m_dir;
    std::unique_ptr<DataStore> m_ds;
    std::vector<Report> m_reports;
    std::vector<Report> m_followed;
    std::vector<plc_kind_t> m_followedKinds;
};

TEST_F(ObserverChanges, AChangeToTheCurrentValueIsTheStoredValue)
{
    make(PLC_I32, [](DataStore&, VariableValue& current) { current.set(int32_t(999)); });
    m_ds->setValue(0, int32_t(5));
    pass();
    EXPECT_EQ(m_reports, (std::vector<Report>{{"0", "5"}}));
    EXPECT_EQ(stored(), "999");
    // The observer was told 5: the next pass tells it the stored value, and then nothing is left to report.
    pass();
    EXPECT_EQ(m_reports, (std::vector<Report>{{"0", "5"}, {"5", "999"}}));
    EXPECT_EQ(shadow(), "999");
    pass();
    EXPECT_EQ(m_reports.size(), 2u);
    EXPECT_EQ(stored(), "999");
}

TEST_F(ObserverChanges, AChangeToAStringIsTheStoredText)
{
    make(PLC_STRING, [](DataStore&, VariableValue& current) { current.set(std::string("changed")); });
    m_ds->setValue(0, std::string("written"));
    pass();
    EXPECT_EQ(m_reports, (std::vector<Report>{{"", "written"}}));
    EXPECT_EQ(stored(), "changed");
    pass();
    EXPECT_EQ(m_reports, (std::vector<Report>{{"", "written"}, {"written", "changed"}}));
    pass();
    EXPECT_EQ(m_reports.size(), 2u);
}

// The observer hands back a value of another kind: it is converted into the variable's kind at once, as
// setValue converts an argument of that value's own type (a number beyond the kind's range saturates, a text
// that is no number is 0); the next observer of the same walk is told the converted value.
struct KindCase {
    const char* name;
    plc_kind_t kind;
    VariableValue (*given)();   // made when the case runs: a text needs the string table
    const char* stored;
};

class ObserverKindChanges : public ObserverChanges, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ObserverKindChanges, AreConvertedIntoTheVariablesKind)
{
    const KindCase& c = GetParam();
    make(c.kind, [&c](DataStore&, VariableValue& current) { current.clone(c.given()); });
    follow();
    m_ds->setValue(0, int32_t(5));
    pass();
    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_EQ(m_ds->data[0].kind, c.kind);
    EXPECT_EQ(m_ds->shadow[0].kind, c.kind);
    EXPECT_EQ(stored(), c.stored);
    EXPECT_EQ(m_followedKinds, std::vector<plc_kind_t>{c.kind});
    EXPECT_EQ(m_followed, (std::vector<Report>{{m_reports[0].old, c.stored}})) << "the next observer of the walk";
    // The first observer was told 5; told the stored value, it hands back what converts to it again.
    pass();
    EXPECT_EQ(m_reports.size(), 2u);
    ASSERT_EQ(m_followedKinds.size(), 2u);
    EXPECT_EQ(m_followedKinds[1], c.kind);
    pass();
    EXPECT_EQ(m_reports.size(), 2u);
}

const KindCase KIND_CASES[] = {
    {"FloatIntoI32", PLC_I32, [] { return VariableValue(plc_float_t(7.0f)); }, "7"},
    {"FractionIntoI32", PLC_I32, [] { return VariableValue(plc_float_t(7.5f)); }, "7"},
    {"TextIntoI32", PLC_I32, [] { return VariableValue("42"); }, "42"},
    {"NoNumberIntoI32", PLC_I32, [] { return VariableValue("abc"); }, "0"},
    {"I32BeyondU16", PLC_U16, [] { return VariableValue(int32_t(70000)); }, "65535"},
    {"NegativeI32IntoU16", PLC_U16, [] { return VariableValue(int32_t(-3)); }, "0"},
    {"TextBeyondI16", PLC_I16, [] { return VariableValue("40000"); }, "32767"},
    {"I32IntoFloat", PLC_FLOAT, [] { return VariableValue(int32_t(3)); }, "3"},
    {"I32IntoBool", PLC_BOOL, [] { return VariableValue(int32_t(0)); }, "false"},
    {"I32IntoString", PLC_STRING, [] { return VariableValue(int32_t(12)); }, "12"},
    {"FloatIntoString", PLC_STRING, [] { return VariableValue(plc_float_t(1.5f)); }, "1.5"},
    {"UnknownIntoU16", PLC_U16, [] { return VariableValue(PLC_UNKNOWN); }, "0"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, ObserverKindChanges, ::testing::ValuesIn(KIND_CASES),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// The change of an observer is clamped to the variable's limits at once, as setValue clamps: the next observer
// is told the stored value; the observer that asked for 500 is told what was stored by the next pass.
TEST_F(ObserverChanges, AChangeIsClampedAtOnce)
{
    make(PLC_I32, [](DataStore&, VariableValue& current) {
        if (current.getI32() == 5)
            current.set(int32_t(500));
    });
    VariableDescr& vd = *m_ds->descr_v[0];
    vd.hasMin = vd.hasMax = true;
    vd.min.set(int32_t(-10));
    vd.max.set(int32_t(100));
    follow();
    m_ds->setValue(0, int32_t(5));
    pass();
    EXPECT_EQ(stored(), "100");
    EXPECT_EQ(m_followed, (std::vector<Report>{{"0", "100"}}));
    pass();
    EXPECT_EQ(m_reports, (std::vector<Report>{{"0", "5"}, {"5", "100"}}));
    pass();
    EXPECT_EQ(m_reports.size(), 2u);
    EXPECT_EQ(stored(), "100");
}

// The second observer changes the value: the first one, told 0 to 5, is told the stored 999 by the next
// pass, and the second is told it too; then nothing is left to report.
TEST_F(ObserverChanges, AChangeIsToldToTheObserversBeforeIt)
{
    make(PLC_I32, [](DataStore&, VariableValue&) {});
    std::vector<Report> second;
    m_ds->addVariableObserver(0, [&second](DataStore&, VariableDescr&, VariableValue& old, VariableValue& current) {
        second.push_back(Report{old.asString(), current.asString()});
        current.set(int32_t(999));
        return true;
    });
    m_ds->setValue(0, int32_t(5));
    pass();
    EXPECT_EQ(stored(), "999");
    pass();
    pass();
    EXPECT_EQ(m_reports, (std::vector<Report>{{"0", "5"}, {"5", "999"}}));
    EXPECT_EQ(second, (std::vector<Report>{{"0", "5"}, {"5", "999"}}));
    EXPECT_EQ(stored(), "999");
}

// An observer that changes the value on every call: one report per pass, to every observer, and each pass
// returns.
TEST_F(ObserverChanges, AnObserverChangingEveryCallIsReportedOncePerPass)
{
    make(PLC_I32, [](DataStore&, VariableValue&) {});
    int counted = 0;
    m_ds->addVariableObserver(0, [&counted](DataStore&, VariableDescr&, VariableValue&, VariableValue& current) {
        ++counted;
        current.set(current.getI32() + 1);
        return true;
    });
    m_ds->setValue(0, int32_t(5));
    for (int k = 1; k <= 4; ++k) {
        pass();
        EXPECT_EQ(m_reports.size(), static_cast<size_t>(k));
        EXPECT_EQ(counted, k);
        EXPECT_EQ(stored(), std::to_string(5 + k));
    }
    EXPECT_EQ(m_reports.back(), (Report{"7", "8"}));
}

// Randomised: a variable with two to five observers, some of which change the value for a few calls (to a
// random number, at times beyond the limits), through writes and passes in random order. Once the passes have
// nothing left to report, every observer was last told the stored value. The seed is fixed: the same rounds
// every run.
TEST(ObserverChangesRandomised, EveryObserverEndsToldTheStoredValue)
{
    const int kRounds = 200;
    const int kPassBound = 50;
    std::mt19937 rng(20240531);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int unsettled = 0, misinformed = 0;
    for (int round = 0; round < kRounds; ++round) {
        krvtest::PlcStoreBuilder builder(0);
        VariableDescr& v = builder.addLocal("v", PLC_I32);
        if (pick(0, 1) == 1) {
            v.hasMin = v.hasMax = true;
            v.min.set(int32_t(-50));
            v.max.set(int32_t(50));
        }
        std::unique_ptr<DataStore> ds = builder.build();
        struct Observer {
            int changesLeft;
            std::string told;   // the value it was last told
        };
        std::vector<Observer> observers(static_cast<size_t>(pick(2, 5)));
        for (Observer& o : observers) {
            o.changesLeft = pick(0, 1) == 0 ? 0 : pick(1, 3);
            o.told = "0";
        }
        for (size_t k = 0; k < observers.size(); ++k)
            ds->addVariableObserver(0, [&observers, k, &pick](DataStore&, VariableDescr&, VariableValue&,
                                                             VariableValue& current) {
                Observer& o = observers[k];
                o.told = current.asString();
                if (o.changesLeft > 0 && pick(0, 2) > 0) {
                    --o.changesLeft;
                    current.set(int32_t(pick(-100, 100)));
                }
                return true;
            });
        const int writes = pick(1, 5);
        for (int w = 0; w < writes; ++w) {
            ds->setValue(0, int32_t(pick(-100, 100)));
            if (pick(0, 1) == 1)
                ds->_updateObserversPass(1);
        }
        int passes = 0;
        for (; passes < kPassBound && (ds->dirty[0] || ds->data[0] != ds->shadow[0]); ++passes)
            ds->_updateObserversPass(1);
        if (passes == kPassBound) {
            ++unsettled;
            continue;
        }
        const std::string stored = ds->data[0].asString();
        for (const Observer& o : observers)
            if (o.told != stored) {
                ++misinformed;
                ADD_FAILURE() << "round " << round << ": an observer was told " << o.told << ", the store holds "
                              << stored;
                break;
            }
    }
    EXPECT_EQ(unsettled, 0) << "rounds whose passes never ran out of reports";
    EXPECT_EQ(misinformed, 0) << "rounds ending with an observer not told the stored value";
}

// A write that lands while the observer runs is newer than what the observer saw: it is kept, and the next
// pass reports it against the value the observer left.
TEST_F(ObserverChanges, AWriteDuringTheCallStands)
{
    bool first = true;
    make(PLC_I32, [&first](DataStore& ds, VariableValue& current) {
        if (!first)
            return;
        first = false;
        ds.setValue(0, int32_t(7));
        current.set(int32_t(999));
    });
    m_ds->setValue(0, int32_t(5));
    pass();
    EXPECT_EQ(stored(), "7");
    pass();
    // Told from 5, the value the walk began with: the 999 asked for was never stored.
    EXPECT_EQ(m_reports, (std::vector<Report>{{"0", "5"}, {"5", "7"}}));
    EXPECT_EQ(stored(), "7");
}

// Writes that land during the calls, whose values the pass cannot tell from what it expects: each stands and
// is told by the next pass. The variable begins at initial; the pass tells told.
struct DuringCallCase {
    const char* name;
    plc_kind_t kind;
    const char* initial;
    const char* told;
    const char* between;   // written during the call before told is written back
    const char* changed;   // what an observer asks for
};

void PrintTo(const DuringCallCase& c, std::ostream* os)
{
    *os << c.name;
}

class ObserverWritesDuringTheCall : public ObserverChanges, public ::testing::WithParamInterface<DuringCallCase> {};

// During the call a writer sets 7, then 5 again, the value told; the observer changes the value to 9. The
// writer's last write came after the value was told: it stands, and the observer (which changes it only once)
// is told it.
TEST_P(ObserverWritesDuringTheCall, AWritePuttingBackTheToldValueStands)
{
    const DuringCallCase& c = GetParam();
    bool first = true;
    make(c.kind, [&c, &first](DataStore& ds, VariableValue& current) {
        if (!first)
            return;
        first = false;
        ds.setValue(0, std::string(c.between));
        ds.setValue(0, std::string(c.told));
        current.set(std::string(c.changed));
    });
    m_ds->setValue(0, std::string(c.told));
    pass();
    EXPECT_EQ(stored(), c.told);
    pass();
    EXPECT_EQ(m_reports, (std::vector<Report>{{c.initial, c.told}, {c.told, c.told}}));
    pass();
    EXPECT_EQ(m_reports.size(), 2u);
    EXPECT_EQ(stored(), c.told);
}

// Two observers are told 5; during the calls a raw write (as a recipe load writes: no dirty flag) stores 9,
// and the second observer changes the value to 9 too. Both were told 5 while 9 is stored: the next pass tells
// them 9, and then nothing is left to tell.
TEST_P(ObserverWritesDuringTheCall, ARawWriteEqualToTheObserversChangeIsTold)
{
    const DuringCallCase& c = GetParam();
    krvtest::RawWrites raw(m_dir.path(), "v", c.kind);
    raw.prepare(c.changed);
    bool first = true;
    make(c.kind, [&](DataStore& ds, VariableValue&) {
        if (first) {
            EXPECT_TRUE(raw.write(ds, c.changed));
        }
        first = false;
    });
    std::vector<Report> second;
    bool secondFirst = true;
    m_ds->addVariableObserver(0, [&](DataStore&, VariableDescr&, VariableValue& old, VariableValue& current) {
        second.push_back(Report{old.asString(), current.asString()});
        if (secondFirst)
            current.set(std::string(c.changed));
        secondFirst = false;
        return true;
    });
    m_ds->setValue(0, std::string(c.told));
    pass();
    EXPECT_EQ(stored(), c.changed);
    for (int k = 0; k < 3; ++k)
        pass();
    const std::vector<Report> told{{c.initial, c.told}, {c.told, c.changed}};
    EXPECT_EQ(m_reports, told);
    EXPECT_EQ(second, told);
    EXPECT_EQ(stored(), c.changed);
}

const DuringCallCase DURING_CALL_CASES[] = {
    {"Number", PLC_I32, "0", "5", "7", "9"},
    {"Text", PLC_STRING, "", "five", "seven", "nine"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, ObserverWritesDuringTheCall, ::testing::ValuesIn(DURING_CALL_CASES),
                         krvtest::PrintedCaseName());

// A read of a PLC value that has not changed since the pass told it, landing during the call, writes nothing,
// whether it reads the variable alone or its block: the observer's change is stored, and told by the next pass.
class ObserverChangesBesideReads : public ::testing::TestWithParam<bool> {};

TEST_P(ObserverChangesBesideReads, AReadOfTheValueToldIsNoWrite)
{
    const bool alone = GetParam();
    const krvtest::QuietStdout quiet;
    krvtest::PlcServer plc;
    krvtest::PlcStoreBuilder builder(plc.port());
    builder.add("level", PLC_U16, 4, 10, VARIABLE_MODE_RW, 1);
    std::unique_ptr<DataStore> ds = builder.build();
    std::vector<Report> reports;
    bool first = true;
    ds->addVariableObserver(0, [&](DataStore& store, VariableDescr& vd, VariableValue& old, VariableValue& current) {
        reports.push_back(Report{old.asString(), current.asString()});
        if (first) {
            EXPECT_TRUE(alone ? store.fetchRemoteVariable(vd) : store._fetchModbusBlock(*vd.getVariableBlock()));
            current.set(uint16_t(9));
        }
        first = false;
        return true;
    });
    const auto pass = [&] { ds->_updateObserversPass(ds->descr_v.size()); };
    pass();
    plc.setRegister(10, 5);
    ASSERT_TRUE(ds->fetchRemoteVariable(0));
    pass();
    EXPECT_EQ(ds->data[0].asString(), "9");
    pass();
    pass();
    EXPECT_EQ(reports, (std::vector<Report>{{"0", "5"}, {"5", "9"}}));
}

INSTANTIATE_TEST_SUITE_P(Reads, ObserverChangesBesideReads, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "OfTheVariableAlone" : "OfItsBlock");
                         });

} // namespace
