// The binding of a widget to a variable: lookup, observer and its queued signals, refresh on show and
// hide, access-level enabling, settings, units, audit, and the end of a binding while the engine runs.

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QThread>
#include <QWidget>

#include "AccessLevelNotifier.h"
#include "EngineRunner.h"
#include "UILogger.h"
#include "WidgetDataStoreProvider.h"
#include "WidgetInfo.h"
#include "engine.h"
#include "qt_engine_environment.h"

using namespace KRV;
using namespace KRV::Widgets;
using std::chrono::milliseconds;

namespace {

::testing::Environment* const qt_env = ::testing::AddGlobalTestEnvironment(new krvtest::QtEngineEnvironment);

// One row per variable. access is the level from which a bound widget is enabled, the two refresh
// values are copied into the descriptor, and an empty unit means none is set.
struct VarSpec {
    plc_kind_t kind;
    std::string name;
    int access;
    int refresh;
    int refresh_visible;
    std::string unit;
};

// A store with its values on the heap.
std::shared_ptr<DataStore> make_store(const std::vector<VarSpec>& vars)
{
    std::shared_ptr<DataStore> ds = std::make_shared<DataStore>();
    ds->backingStore(false);
    // Indices follow the order of the vector from 0. In plant_store, speed is 0 and mode is 5,
    // which the tests that bind or write by index rely on.
    int index = 0;
    for (const VarSpec& spec : vars) {
        VariableDescr vd(spec.kind);
        vd.index = index++;
        vd.name = spec.name;
        vd.description = "Description of " + spec.name;
        vd.access = spec.access;
        vd.refresh = spec.refresh;
        vd.refresh_visible = spec.refresh_visible;
        // Only a non-empty unit is set. In plant_store that is position alone, with cm.
        if (!spec.unit.empty())
            vd.unit(spec.unit);
        ds->addVariable(vd);
    }
    // Storage comes after the last descriptor; without it the store is not ready and bindings
    // fail.
    ds->_allocStorage();
    return ds;
}

std::shared_ptr<DataStore> plant_store()
{
    // All six variables refresh at 3. Only pump_on has refresh_visible 1, and only position has
    // access 3 and a unit, which the show/hide, access and unit tests rely on.
    return make_store({{PLC_I16, "speed", 0, 3, 0, ""},
                       {PLC_BOOL, "pump_on", 0, 3, 1, ""},
                       {PLC_FLOAT, "temperature", 0, 3, 0, ""},
                       {PLC_STRING, "recipe_name", 0, 3, 0, ""},
                       {PLC_I32, "position", 3, 3, 0, "cm"},
                       {PLC_U8, "mode", 0, 3, 0, ""}});
}

// Counts the binding's signals in the GUI thread and remembers their last arguments.
struct SignalLog : QObject {
    // One counter per signal. Only the value-carrying signals and the unit signal also push onto
    // order; trace, refresh, raw and showhide are counted apart.
    int selected = 0, value = 0, integer = 0, floating = 0, string = 0, trace = 0, refresh = 0, raw = 0, unit = 0;
    std::vector<std::string> order;
    std::vector<bool> showhide;
    QString lastSelected, lastString, lastUnit;
    int lastInteger = 0, lastRefresh = 0;
    float lastFloat = 0;
    bool allInGuiThread = true;

    explicit SignalLog(WidgetInfo& w)
    {
        // allInGuiThread becomes false once a checked slot runs outside the application's main
        // thread. Only the value-carrying slots call this check.
        auto gui = [this] {
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                allInGuiThread = false;
        };
        // Each connection has this log as its context and the default connection type. A signal
        // emitted in another thread is therefore queued to the log's thread, while one emitted in
        // the GUI thread runs at once.
        connect(&w, &WidgetInfo::variableSelected, this, [=](QString n) { gui(); ++selected; lastSelected = n; order.push_back("selected"); });
        connect(&w, &WidgetInfo::valueChanged, this, [=] { gui(); ++value; order.push_back("value"); });
        connect(&w, &WidgetInfo::integerValueChanged, this, [=](int v) { gui(); ++integer; lastInteger = v; order.push_back("integer"); });
        connect(&w, &WidgetInfo::floatValueChanged, this, [=](float v) { gui(); ++floating; lastFloat = v; order.push_back("float"); });
        connect(&w, &WidgetInfo::stringValueChanged, this, [=](QString v) { gui(); ++string; lastString = v; order.push_back("string"); });
        connect(&w, &WidgetInfo::traceChanged, this, [=](bool) { ++trace; });
        connect(&w, &WidgetInfo::refreshChanged, this, [=](int v) { ++refresh; lastRefresh = v; });
        connect(&w, &WidgetInfo::rawChanged, this, [=](bool) { ++raw; });
        connect(&w, &WidgetInfo::displayUnitChanged, this, [=](QString u) { ++unit; lastUnit = u; order.push_back("unit"); });
        connect(&w, &WidgetInfo::showhide, this, [=](bool v) { showhide.push_back(v); });
    }
};

// A widget owning its binding as the HMI widgets do, releasing it first in its destructor.
struct BoundWidget : QWidget {
    // The binding is shared, so that a copy can outlive the widget it was made for.
    std::shared_ptr<WidgetInfo> winfo;
    BoundWidget() : winfo(std::make_shared<WidgetInfo>(this)) {}
    ~BoundWidget() override
    {
        // The binding drops its widget before the pointer is reset. Another holder of the binding
        // then sees widget() as null instead of a deleted widget.
        winfo->releaseWidget();
        winfo.reset();
    }
};

class WidgetInfoTest : public ::testing::Test {
protected:
    // Each test gets a fresh store, so observer counts and levels start clean.
    std::shared_ptr<DataStore> ds = plant_store();
};

// ---- identity ----

TEST_F(WidgetInfoTest, IdsGrowByOneAndTagShowsTheKeyOrTheBinding)
{
    QWidget w;
    WidgetInfo a(&w);
    WidgetInfo b(&w);
    // Ids come from a count shared by all bindings, so two bindings made one after the other
    // differ by exactly one.
    EXPECT_EQ(b.id(), a.id() + 1);
    EXPECT_EQ(a.WID(), "W" + std::to_string(a.id()));
    // Unbound, the tag shows index -1 and an empty name. After binding, temperature shows its
    // index 2.
    EXPECT_EQ(a.tag(), "[W" + std::to_string(a.id()) + "|-1:]");
    a.setDataStore(ds);
    a.setVariable(std::string("temperature"));
    EXPECT_EQ(a.tag(), "[W" + std::to_string(a.id()) + "|2:temperature]");
}

// ---- binding ----

TEST_F(WidgetInfoTest, BindingByNameHoldsTheStoresOwnDescriptorAndOneObserver)
{
    QWidget w;
    WidgetInfo winfo(&w);
    // The log is connected before the store and variable are set, so it sees the signals that
    // binding emits.
    SignalLog log(winfo);
    winfo.setDataStore(ds);
    EXPECT_FALSE(winfo.isInitialized());
    winfo.setVariable(std::string("position"));
    EXPECT_TRUE(winfo.isInitialized());
    EXPECT_EQ(winfo.index(), 4);
    EXPECT_EQ(winfo.name(), "position");
    // The addresses are compared, so the binding must hold the store's own descriptor, not a copy
    // of it.
    EXPECT_EQ(&winfo.vdescr(), ds->getDescriptionPtr("position").get());
    EXPECT_EQ(ds->getDescription("position").nObservers(), 1u);
    // Emitted in the GUI thread, so delivered at once: selected, then value.
    EXPECT_EQ(log.order, (std::vector<std::string>{"selected", "value"}));
    EXPECT_EQ(log.lastSelected, "position");
    EXPECT_TRUE(EngineRunnerProvider::IsRunning());
}

TEST_F(WidgetInfoTest, BindingByIndex)
{
    QWidget w;
    WidgetInfo winfo(&w);
    winfo.setDataStore(ds);
    // The integer overload binds by index, and 3 is recipe_name.
    winfo.setVariable(3);
    EXPECT_TRUE(winfo.isInitialized());
    EXPECT_EQ(winfo.name(), "recipe_name");
    EXPECT_EQ(ds->getDescription(3).nObservers(), 1u);

    // 17 lies past the six variables. The binding becomes uninitialized, keeps 17 as its index and
    // takes its observer off recipe_name.
    winfo.setVariable(17);
    EXPECT_FALSE(winfo.isInitialized());
    EXPECT_EQ(winfo.index(), 17);
    EXPECT_EQ(ds->getDescription(3).nObservers(), 0u);
}

TEST_F(WidgetInfoTest, UnknownNameStaysAsKeyAndIsNotLookedUpTwice)
{
    QWidget w;
    WidgetInfo winfo(&w);
    SignalLog log(winfo);
    winfo.setDataStore(ds);
    // Trace is on so the lookup prints its lines into the captured stdout.
    winfo.setTrace(true);
    testing::internal::CaptureStdout();
    winfo.setVariable(std::string("no_such"));
    // The same unknown name is set twice, but the expected output holds a single lookup. A
    // repeated key is not looked up again.
    winfo.setVariable(std::string("no_such"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "getting variable 'no_such'\nNo variable 'no_such' found in DataStore\n");
    EXPECT_EQ(winfo.index(), -1);
    EXPECT_EQ(winfo.name(), "no_such");
    EXPECT_FALSE(winfo.isInitialized());
    // No variableSelected is emitted for a name the store does not know.
    EXPECT_EQ(log.selected, 0);

    // A known name set afterwards still binds, and selected is emitted once.
    winfo.setVariable(std::string("speed"));
    EXPECT_TRUE(winfo.isInitialized());
    EXPECT_EQ(log.selected, 1);
}

TEST_F(WidgetInfoTest, ChangingTheVariableMovesTheObserver)
{
    QWidget w;
    WidgetInfo winfo(&w);
    winfo.setDataStore(ds);
    winfo.setVariable(std::string("speed"));
    // Trace is switched on after the first binding, so only the rebinding's lines are captured.
    winfo.setTrace(true);
    testing::internal::CaptureStdout();
    winfo.setVariable(std::string("mode"));
    const std::string out = testing::internal::GetCapturedStdout();
    // Only the first line is compared: it is printed under the old binding's tag, index 0 and name
    // speed.
    EXPECT_EQ(out.substr(0, out.find('\n')), "[W" + std::to_string(winfo.id()) + "|0:speed] removing observer");
    EXPECT_EQ(ds->getDescription("speed").nObservers(), 0u);
    EXPECT_EQ(ds->getDescription("mode").nObservers(), 1u);
}

TEST_F(WidgetInfoTest, StoreWithoutStorageIsNotBound)
{
    // What a store whose set-up failed may look like: variables, but no value arrays.
    std::shared_ptr<DataStore> broken = std::make_shared<DataStore>();
    broken->backingStore(false);
    VariableDescr vd(PLC_I16);
    vd.index = 0;
    vd.name = "speed";
    broken->addVariable(vd);
    // ready() is false because _allocStorage was never called.
    ASSERT_FALSE(broken->ready());

    QWidget w;
    WidgetInfo winfo(&w);
    winfo.setDataStore(broken);
    winfo.setVariable(std::string("speed"));
    // The binding refuses such a store, and no observer is added to it.
    EXPECT_FALSE(winfo.isInitialized());
    EXPECT_EQ(broken->getDescription("speed").nObservers(), 0u);
}

TEST_F(WidgetInfoTest, NewStoreForABoundWidgetRebindsThereByName)
{
    // In other, speed sits at index 1 rather than 0. A rebinding has to look the variable up by
    // name to land on it.
    std::shared_ptr<DataStore> other = make_store({{PLC_U8, "mode", 0, 3, 0, ""}, {PLC_I16, "speed", 0, 3, 0, ""}});
    QWidget w;
    WidgetInfo winfo(&w);
    winfo.setDataStore(ds);
    winfo.setVariable(std::string("speed"));
    ASSERT_EQ(ds->getDescription("speed").nObservers(), 1u);

    // Handing a bound binding a new store moves its observer: off the old store, onto the same
    // name in the new one.
    winfo.setDataStore(other);
    EXPECT_EQ(ds->getDescription("speed").nObservers(), 0u);
    EXPECT_EQ(other->getDescription("speed").nObservers(), 1u);
    EXPECT_EQ(winfo.index(), 1);
    EXPECT_EQ(&winfo.vdescr(), other->getDescriptionPtr("speed").get());

    // The uid of another widget's observer in the new store is not touched when this one goes.
    const ouid_t foreign = other->addVariableObserver("speed", [](DataStore&, VariableDescr&, VariableValue&,
                                                                  VariableValue&) { return true; });
    // reset removes only the binding's own observer uid. The foreign one stays as the variable's
    // single observer.
    winfo.reset();
    EXPECT_EQ(other->getDescription("speed").nObservers(), 1u);
    EXPECT_EQ(other->getDescription("speed").getObservers().at(0).first, foreign);
}

TEST_F(WidgetInfoTest, DataStoreWithoutOneTakesTheDefaultStoreAndServesItsAccessLevel)
{
    // m_default is shared by the whole process, so it is saved here and put back after the block.
    std::shared_ptr<DataStore> saved = WidgetDataStoreProvider::m_default;
    std::shared_ptr<DataStore> def = plant_store();
    WidgetDataStoreProvider::m_default = def;
    {
        QWidget w;
        // Without setDataStore, the binding takes m_default and the access-level notifier serves
        // that same store.
        WidgetInfo winfo(&w);
        EXPECT_EQ(winfo.dataStore(), def);
        EXPECT_EQ(AccessLevelNotifierMonoid::Instance()->dataStore(), def);
        def->accessLevel(2);
        // The binding's accessLevel is read from the store, so it follows the store's level
        // change.
        EXPECT_EQ(winfo.accessLevel(), 2);
    }
    WidgetDataStoreProvider::m_default = saved;
}

// ---- the observer cycle ----

struct KindCase {
    // name is the variable to bind, change writes its new value straight into the store, and
    // expected is the order the signals must arrive in.
    const char* name;
    std::function<void(DataStore&)> change;
    std::vector<std::string> expected;
};

class ObserverSignals : public WidgetInfoTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ObserverSignals, ReachTheGuiThreadQueuedWithTheirValue)
{
    const KindCase& c = GetParam();
    QWidget w;
    WidgetInfo winfo(&w);
    winfo.setDataStore(ds);
    winfo.setVariable(std::string(c.name));
    // The log is connected after binding, so the selected and value signals from setVariable are
    // not counted.
    SignalLog log(winfo);

    c.change(*ds);
    // A single observer pass runs in another thread, so the binding emits off the GUI thread and
    // its signals must be queued. The join guarantees the pass is done before anything is checked.
    std::thread observers([this] { ds->_updateObserversPass(ds->getNVariables()); });
    observers.join();
    // This thread has not run its events yet, so no queued signal can have been delivered.
    EXPECT_TRUE(log.order.empty()) << "delivered before the GUI thread ran its events";
    ASSERT_TRUE(krvtest::wait_until([&] { return log.order.size() >= c.expected.size(); }));
    // One more round of events delivers anything still queued, so an extra signal beyond the
    // expected ones would show up as a mismatch.
    QCoreApplication::processEvents();
    // value always comes first. The bool adds nothing after it, while integer, float and string
    // kinds each add their own typed signal.
    EXPECT_EQ(log.order, c.expected);
    EXPECT_TRUE(log.allInGuiThread);
    if (log.integer) {
        EXPECT_EQ(log.lastInteger, -1234);
    }
    if (log.floating) {
        EXPECT_FLOAT_EQ(log.lastFloat, 2.5f);
    }
    if (log.string) {
        // The string must come back equal to the UTF-8 bytes written into the store.
        EXPECT_EQ(log.lastString, QString::fromUtf8("Brot \xC3\xBC"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ObserverSignals,
    ::testing::Values(KindCase{"speed", [](DataStore& d) { d.setValue(0, int16_t(-1234)); }, {"value", "integer"}},
                      KindCase{"pump_on", [](DataStore& d) { d.setValue(1, true); }, {"value"}},
                      KindCase{"temperature", [](DataStore& d) { d.setValue(2, 2.5f); }, {"value", "float"}},
                      KindCase{"recipe_name", [](DataStore& d) { d.setValue(3, std::string("Brot \xC3\xBC")); },
                               {"value", "string"}}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

TEST_F(WidgetInfoTest, RunningObserversCycleDeliversTheChange)
{
    QWidget w;
    WidgetInfo winfo(&w);
    winfo.setDataStore(ds);
    winfo.setVariable(std::string("mode"));
    SignalLog log(winfo);

    // Here the continuous observer cycle runs in its own thread, and the write happens while it is
    // running.
    std::thread observers([this] { ds->updateObservers(5); });
    ds->setValue(5, uint8_t(7));
    const bool delivered = krvtest::wait_until([&] { return log.integer > 0; });
    // The cycle is stopped before the join, and delivered was read beforehand. The thread is then
    // joined even when the wait timed out, and the assertion comes only after that.
    ds->stopUpdateObserver();
    observers.join();
    ASSERT_TRUE(delivered);
    // The u8 value 7 written to mode (index 5) arrives through integerValueChanged as 7.
    EXPECT_EQ(log.lastInteger, 7);
    EXPECT_TRUE(log.allInGuiThread);
}

// ---- end of a binding ----

TEST_F(WidgetInfoTest, DestroyingTheBindingRemovesItsObserver)
{
    QWidget w;
    {
        WidgetInfo winfo(&w);
        winfo.setDataStore(ds);
        winfo.setVariable(std::string("speed"));
        ASSERT_EQ(ds->getDescription("speed").nObservers(), 1u);
    }
    // Destroying the binding at the end of the block takes its observer off speed.
    EXPECT_EQ(ds->getDescription("speed").nObservers(), 0u);
}

TEST_F(WidgetInfoTest, ABindingThatOutlivesItsWidgetNoLongerTouchesIt)
{
    std::shared_ptr<WidgetInfo> copy;
    {
        BoundWidget w;
        w.winfo->setDataStore(ds);
        w.winfo->setVariable(std::string("position"));
        // The copy keeps the binding alive after the widget's destructor has released it.
        copy = w.winfo;  // as a unit label keeps its reference widget's binding
    }
    // Once the widget is gone, the observer is removed, widget() is null and the binding reports
    // itself as not visible.
    EXPECT_EQ(ds->getDescription("position").nObservers(), 0u);
    EXPECT_EQ(copy->widget(), nullptr);
    EXPECT_FALSE(copy->visible());
    // A level change reaching the surviving binding must not enable or disable the deleted widget.
    ds->accessLevel(1);
    ds->accessLevel(5);
    QCoreApplication::processEvents();
    copy.reset();
}

TEST_F(WidgetInfoTest, WidgetsComeAndGoWhileTheObserversCycleRuns)
{
    // The writer changes speed without pause, so the observer cycle keeps finding changes to emit.
    std::atomic<bool> run(true);
    std::thread writer([&] {
        int16_t v = 0;
        while (run)
            ds->setValue(0, v++);
    });
    std::thread observers([this] { ds->updateObservers(1); });
    // At least one widget, however late this thread gets to run.
    const auto until = std::chrono::steady_clock::now() + milliseconds(300);
    // The do-while makes at least one pass. Each pass creates, binds, delivers events and destroys
    // a widget while the observers may be emitting to it.
    do {
        std::unique_ptr<BoundWidget> w(new BoundWidget);
        w->winfo->setDataStore(ds);
        w->winfo->setVariable(std::string("speed"));
        QCoreApplication::processEvents();
        w.reset();
    } while (std::chrono::steady_clock::now() < until);
    // The writer stops first, then the cycle. The last processEvents drains signals queued for
    // widgets that are already gone, and no observer may remain.
    run = false;
    writer.join();
    ds->stopUpdateObserver();
    observers.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(ds->getDescription("speed").nObservers(), 0u);
}

// ---- refresh, show and hide ----

TEST_F(WidgetInfoTest, SetRefreshSignalsOnlyChanges)
{
    QWidget w;
    WidgetInfo winfo(&w);
    SignalLog log(winfo);
    // setRefresh returns the previous value, first 0 and then 5. Setting the same value again
    // emits nothing, so refreshChanged is seen once.
    EXPECT_EQ(winfo.setRefresh(5), 0);
    EXPECT_EQ(winfo.setRefresh(5), 5);
    EXPECT_EQ(log.refresh, 1);
    EXPECT_EQ(log.lastRefresh, 5);
}

TEST_F(WidgetInfoTest, RefreshSetBeforeBindingGoesIntoTheDescriptor)
{
    QWidget w;
    WidgetInfo set(&w);
    // A refresh set before binding is written into the descriptor when the binding happens, so 7
    // replaces speed's 3.
    set.setRefresh(7);
    set.setDataStore(ds);
    set.setVariable(std::string("speed"));
    EXPECT_EQ(ds->getDescription("speed").refresh, 7);

    WidgetInfo plain(&w);
    plain.setDataStore(ds);
    plain.setVariable(std::string("mode"));
    // Without such a setting, the binding reads the descriptor's 3 and leaves it as it is.
    EXPECT_EQ(plain.refresh(), 3);
    EXPECT_EQ(ds->getDescription("mode").refresh, 3);
}

struct ShowCase {
    const char* name;
    int expectShown;
};

class ShowHideRefresh : public WidgetInfoTest, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(ShowHideRefresh, SwitchesTheCurrentRefresh)
{
    QWidget w;
    WidgetInfo winfo(&w);
    SignalLog log(winfo);
    winfo.setDataStore(ds);
    winfo.setVariable(std::string(GetParam().name));
    // This is a reference to the shared descriptor, so refresh_current reflects what the binding
    // writes on show and hide.
    const VariableDescr& vd = ds->getDescription(GetParam().name);
    w.show();
    EXPECT_TRUE(winfo.visible());
    // From the two cases: when shown, speed (refresh_visible 0) runs at 3 and pump_on runs at 1.
    // When hidden, both are back at 3.
    EXPECT_EQ(vd.refresh_current, GetParam().expectShown);
    w.hide();
    EXPECT_FALSE(winfo.visible());
    EXPECT_EQ(vd.refresh_current, 3);
    EXPECT_EQ(log.showhide, (std::vector<bool>{true, false}));
}

// speed: refresh_visible 0, refresh 3; pump_on: refresh_visible 1, refresh 3.
INSTANTIATE_TEST_SUITE_P(Descriptors, ShowHideRefresh,
                         ::testing::Values(ShowCase{"speed", 3}, ShowCase{"pump_on", 1}),
                         [](const ::testing::TestParamInfo<ShowCase>& info) { return std::string(info.param.name); });

TEST_F(WidgetInfoTest, ShowOfAnUnboundWidgetChangesNoDescriptor)
{
    QWidget w;
    WidgetInfo winfo(&w);
    SignalLog log(winfo);
    w.show();
    w.hide();
    EXPECT_EQ(log.showhide, (std::vector<bool>{true, false}));
    // Unbound, showhide is still emitted, but no descriptor is written, and speed's
    // refresh_current stays at 0.
    EXPECT_EQ(ds->getDescription("speed").refresh_current, 0);
}

// ---- access level ----

TEST_F(WidgetInfoTest, WidgetIsEnabledFromTheVariablesAccessLevelOn)
{
    // The level is set below position's access 3 before binding, so the binding has to disable the
    // widget.
    ds->accessLevel(2);
    QWidget w;
    WidgetInfo winfo(&w);
    winfo.setDataStore(ds);
    winfo.setTrace(true);
    // The enable trace line goes to stderr, not stdout, so stderr is captured here.
    testing::internal::CaptureStderr();
    winfo.setVariable(std::string("position"));  // access 3
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(w.isEnabled());
    EXPECT_NE(err.find("[W" + std::to_string(winfo.id()) +
                       "|4:position] setting widget 'enable' to FALSE (level:2 variable:3)\n"),
              std::string::npos)
        << err;

    // Raising the level in this same thread enables the widget at once, without processEvents.
    ds->accessLevel(3);
    EXPECT_TRUE(w.isEnabled());
    ds->accessLevel(2);
    EXPECT_FALSE(w.isEnabled());
}

TEST_F(WidgetInfoTest, LevelChangedInAnotherThreadReachesTheWidgetQueued)
{
    ds->accessLevel(0);
    QWidget w;
    WidgetInfo winfo(&w);
    winfo.setDataStore(ds);
    winfo.setVariable(std::string("position"));
    ASSERT_FALSE(w.isEnabled());
    // A change from another thread reaches the widget queued. Just after the join it is still
    // disabled, and it is enabled only once the GUI thread has run the event.
    std::thread([this] { ds->accessLevel(4); }).join();
    EXPECT_FALSE(w.isEnabled());
    EXPECT_TRUE(krvtest::wait_until([&] { return w.isEnabled(); }));
}

// ---- settings ----

TEST_F(WidgetInfoTest, TraceAndRawSignalEveryCall)
{
    QWidget w;
    WidgetInfo winfo(&w);
    SignalLog log(winfo);
    // setTrace returns the previous value and, unlike setRefresh, emits traceChanged even when the
    // value does not change.
    EXPECT_FALSE(winfo.setTrace(true));
    EXPECT_TRUE(winfo.setTrace(true));
    EXPECT_EQ(log.trace, 2);
    // setRaw behaves the same way: false over false still emits once.
    EXPECT_FALSE(winfo.setRaw(false));
    EXPECT_EQ(log.raw, 1);
}

TEST_F(WidgetInfoTest, DescriptionPlacementsExcludeEachOther)
{
    QWidget w;
    WidgetInfo winfo(&w);
    winfo.setDescriptionPrepend(true);
    // Setting append returns its previous value, false, and clears prepend.
    EXPECT_FALSE(winfo.setDescriptionAppend(true));
    EXPECT_TRUE(winfo.descriptionAppend());
    EXPECT_FALSE(winfo.descriptionPrepend());
    winfo.setDescriptionPrepend(true);
    EXPECT_FALSE(winfo.descriptionAppend());
    winfo.setDescriptionAppend(false);
    EXPECT_TRUE(winfo.descriptionPrepend());
}

TEST_F(WidgetInfoTest, DescriptionIsTheSharedDescriptors)
{
    QWidget w;
    WidgetInfo a(&w), b(&w);
    // Unbound, setDescription is ignored and returns an empty string.
    EXPECT_EQ(a.setDescription("ignored"), QString());
    EXPECT_EQ(a.description(), QString());
    a.setDataStore(ds);
    b.setDataStore(ds);
    a.setVariable(std::string("speed"));
    b.setVariable(std::string("speed"));
    // The text is written into the shared descriptor. The other binding to speed reads it back,
    // and the store keeps it as UTF-8.
    a.setDescription(QString::fromUtf8("Drehzahl \xC2\xB0"));
    EXPECT_EQ(b.description(), QString::fromUtf8("Drehzahl \xC2\xB0"));
    EXPECT_EQ(ds->getDescription("speed").description, "Drehzahl \xC2\xB0");
}

// ---- units ----

TEST_F(WidgetInfoTest, DisplayUnitFallsBackToTheDefaultOfTheVariablesKind)
{
    QWidget w;
    WidgetInfo winfo(&w);
    // Unbound, there is no unit text, no unit object and the kind is Unknown.
    EXPECT_EQ(winfo.displayUnit(), QString());
    EXPECT_FALSE(winfo.displayUnitPtr());
    EXPECT_EQ(winfo.unitKind(), DisplayUnitKind::Unknown);

    winfo.setDataStore(ds);
    winfo.setVariable(std::string("position"));  // stored in cm
    EXPECT_EQ(winfo.nativeUnit(), "cm");
    ASSERT_TRUE(winfo.nativeUnitPtr());
    EXPECT_EQ(winfo.nativeUnitPtr()->name(), "cm");
    // position is stored in cm, and the display unit defaults to mm when none is chosen.
    EXPECT_EQ(winfo.displayUnit(), "mm");
    ASSERT_TRUE(winfo.displayUnitPtr());
    EXPECT_EQ(winfo.displayUnitPtr()->name(), "mm");

    // An unknown unit name is kept as text, but no unit object is found for it.
    winfo.setDisplayUnit("furlong");
    EXPECT_EQ(winfo.displayUnit(), "furlong");
    EXPECT_FALSE(winfo.displayUnitPtr());
}

TEST_F(WidgetInfoTest, SetDisplayUnitSignalsUnitThenValueOnlyOnChange)
{
    QWidget w;
    WidgetInfo winfo(&w);
    SignalLog log(winfo);
    // setDisplayUnit returns the previous unit. Setting "" over the empty start emits nothing, a
    // change emits unit and then value, and repeating "in" emits nothing more.
    EXPECT_EQ(winfo.setDisplayUnit(""), QString());
    EXPECT_TRUE(log.order.empty());
    EXPECT_EQ(winfo.setDisplayUnit("in"), QString());
    EXPECT_EQ(log.order, (std::vector<std::string>{"unit", "value"}));
    EXPECT_EQ(log.lastUnit, "in");
    EXPECT_EQ(winfo.setDisplayUnit("in"), "in");
    EXPECT_EQ(log.order.size(), 2u);
}

// ---- audit ----

std::vector<std::string>* g_audit_lines = nullptr;

void capture_syslog(int /*priority*/, const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    // The line is formatted into a fixed 512-byte buffer, and vsnprintf cuts anything longer. The
    // priority is ignored.
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    // Lines are kept only while a test has pointed g_audit_lines at its vector.
    if (g_audit_lines)
        g_audit_lines->push_back(line);
}

TEST_F(WidgetInfoTest, UiLogWritesTheAuditLineOfTheBoundVariable)
{
    std::vector<std::string> lines;
    g_audit_lines = &lines;
    // sink returns the sink it replaces, which is put back so that later tests write through it
    // again.
    UILogger::syslog_func_t previous = UILogger::Instance()->sink(capture_syslog);
    QWidget w;
    WidgetInfo winfo(&w);
    winfo.setDataStore(ds);
    winfo.setVariable(std::string("speed"));
    EXPECT_TRUE(winfo.uiLog("ui", "10", "12"));
    EXPECT_TRUE(winfo.uiLog("ui-prog", "OFF", "50%"));
    UILogger::Instance()->sink(previous);
    g_audit_lines = nullptr;
    // Arguments go in as source, old, new and come out as "(source) var:name u:-- value:new (old:
    // old)". The % of 50% appears unchanged.
    EXPECT_EQ(lines, (std::vector<std::string>{"(ui) var:speed u:-- value:12 (old: 10)",
                                               "(ui-prog) var:speed u:-- value:50% (old: OFF)"}));
}

} // namespace
