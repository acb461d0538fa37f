// An observer that changes the current value it is given: the change is the variable's stored value, in the
// variable's own kind, and is not reported again; a write that landed during the call stands.

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine.h"
#include "plc_store.h"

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
        builder.addLocal("v", kind);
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
    void pass() { m_ds->_updateObserversPass(m_ds->descr_v.size()); }
    std::string stored() const { return m_ds->data[0].asString(); }
    std::string shadow() const { return m_ds->shadow[0].asString(); }

    std::unique_ptr<DataStore> m_ds;
    std::vector<Report> m_reports;
};

TEST_F(ObserverChanges, AChangeToTheCurrentValueIsTheStoredValue)
{
    make(PLC_I32, [](DataStore&, VariableValue& current) { current.set(int32_t(999)); });
    m_ds->setValue(0, int32_t(5));
    pass();
    EXPECT_EQ(m_reports, (std::vector<Report>{{"0", "5"}}));
    EXPECT_EQ(stored(), "999");
    EXPECT_EQ(shadow(), "999");
    // Stored and reported already: the next pass has nothing to report.
    pass();
    EXPECT_EQ(m_reports.size(), 1u);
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
    EXPECT_EQ(m_reports.size(), 1u);
}

// The observer hands back a value of another kind: it is converted into the variable's kind, as the
// converting setters convert; a text that is no number changes nothing.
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
    m_ds->setValue(0, int32_t(5));
    pass();
    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_EQ(m_ds->data[0].kind, c.kind);
    EXPECT_EQ(m_ds->shadow[0].kind, c.kind);
    EXPECT_EQ(stored(), c.stored);
    pass();
    EXPECT_EQ(m_reports.size(), 1u);
}

const KindCase KIND_CASES[] = {
    {"FloatIntoI32", PLC_I32, [] { return VariableValue(plc_float_t(7.0f)); }, "7"},
    {"TextIntoI32", PLC_I32, [] { return VariableValue("42"); }, "42"},
    {"NoNumberIntoI32", PLC_I32, [] { return VariableValue("abc"); }, "5"},
    {"I32IntoFloat", PLC_FLOAT, [] { return VariableValue(int32_t(3)); }, "3"},
    {"I32IntoString", PLC_STRING, [] { return VariableValue(int32_t(12)); }, "12"},
    {"UnknownIntoU16", PLC_U16, [] { return VariableValue(PLC_UNKNOWN); }, "5"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, ObserverKindChanges, ::testing::ValuesIn(KIND_CASES),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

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
    EXPECT_EQ(m_reports, (std::vector<Report>{{"0", "5"}, {"999", "7"}}));
    EXPECT_EQ(stored(), "7");
}

} // namespace
