/*
 * Checks a plot data set through its public API: plain properties, point storage and the extent
 * built from it, the view port, the interpolator chosen by kind, and the numbered updated() notice
 * with its suspend and resume. A SignalLog connected to every signal of a set records each
 * emission as short text, in emission order. Each step compares take() against the expected list,
 * and take() also empties the log for the next step. Each fixture test gets a fresh LINEAR set
 * named "temp" with its log. Tests that need another kind or a clean counter build a local set and
 * log of their own.
 */
#include "BezierInterpolator.h"
#include "DataSet.h"
#include "LinearInterpolator.h"
#include "SRampInterpolator.h"
#include "SplineInterpolator.h"
#include "StepInterpolator.h"

#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QVariant>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace KRV::Widgets::Plot;
using Points = std::vector<Point>;
using Events = std::vector<std::string>;

namespace {

// Formats x, y, width and height with default stream output, so a rectangle can be matched as text
// inside a logged event; QRectF(2, -1, 2, 2) gives "2,-1,2,2".
std::string rectText(const QRectF& r)
{
    std::ostringstream os;
    os << r.x() << "," << r.y() << "," << r.width() << "," << r.height();
    return os.str();
}

// Every signal of a data set, in the order of emission, as short text.
class SignalLog {
public:
    // The lambdas capture this and are connected without a context object, so each stays connected
    // as long as ds exists and expects this log to be alive whenever ds emits.
    explicit SignalLog(DataSet& ds)
    {
        // The entry is pushed before onUpdated runs, so a hook that re-enters the set finds this
        // notice already logged ahead of anything it causes.
        QObject::connect(&ds, &DataSet::updated, [this](const QString& name, int64_t id) {
            m_events.push_back("updated " + name.toStdString() + " " + std::to_string(id));
            if (onUpdated)
                onUpdated(id);
        });
        QObject::connect(&ds, &DataSet::rangeChanged,
                         [this](const QRectF& r) { m_events.push_back("rangeChanged " + rectText(r)); });
        QObject::connect(&ds, &DataSet::axisLabelChanged, [this](bool v) { flag("axisLabelChanged", v); });
        QObject::connect(&ds, &DataSet::autoScaleChanged, [this](bool v) { flag("autoScaleChanged", v); });
        QObject::connect(&ds, &DataSet::autoScaleXChanged, [this](bool v) { flag("autoScaleXChanged", v); });
        QObject::connect(&ds, &DataSet::autoScaleYChanged, [this](bool v) { flag("autoScaleYChanged", v); });
        // A stream is used instead of std::to_string so that 5 logs as "5" and 2.5 as "2.5", not
        // with six fixed decimals.
        QObject::connect(&ds, &DataSet::marginChanged, [this](double v) {
            std::ostringstream os;
            os << "marginChanged " << v;
            m_events.push_back(os.str());
        });
        // std::to_string receives the enum's integer value, which the tests expect as 0 for PLOT
        // and 1 for DESIGN.
        QObject::connect(&ds, &DataSet::modeChanged,
                         [this](DataSet::Mode m) { m_events.push_back("modeChanged " + std::to_string(m)); });
    }

    // Hands the events so far over and forgets them.
    Events take()
    {
        Events out;
        // Swapping with the empty local hands the whole list back without copying and leaves
        // m_events empty.
        out.swap(m_events);
        return out;
    }

    // Optional hook, empty unless a test sets it; it runs synchronously inside the updated
    // handler, so it can read or change the set while the notice is being delivered.
    std::function<void(int64_t)> onUpdated;

private:
    // Bool signals log as the signal name followed by "1" or "0".
    void flag(const char* name, bool v) { m_events.push_back(std::string(name) + " " + (v ? "1" : "0")); }

    Events m_events;
};

// Compares stored points with exact x and y pairs; the size check is an ASSERT, so a size mismatch
// ends this helper before any indexing, though the calling test goes on.
void expectPoints(const DataSet& ds, const std::vector<std::pair<double, double>>& expected)
{
    ASSERT_EQ(ds.points().size(), expected.size()) << ds.repr();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(ds.points()[i].x(), expected[i].first) << "point " << i;
        EXPECT_EQ(ds.points()[i].y(), expected[i].second) << "point " << i;
    }
}

// ds is declared before log because log's initializer binds to ds, and members are built in
// declaration order.
class DataSetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { krvtest::qt_app(); }

    // Every fixture set starts as a red LINEAR set named "temp" with default interpolator
    // parameters, no points and an update counter of 0.
    DataSet ds{"temp", QColor(Qt::red), DataSet::LINEAR, InterpolatorParameters()};
    SignalLog log{ds};
};

} // namespace

// ---- construction and plain properties ----

TEST_F(DataSetTest, NewSetIsEmptyAndFollowsItsExtent)
{
    EXPECT_EQ(ds.name(), "temp");
    EXPECT_EQ(ds.kind(), DataSet::LINEAR);
    EXPECT_EQ(ds.fgColor(), QColor(Qt::red));
    EXPECT_TRUE(ds.points().empty());
    EXPECT_TRUE(ds.empty());
    EXPECT_TRUE(ds.autoScale());
    EXPECT_TRUE(ds.autoScaleX());
    EXPECT_TRUE(ds.autoScaleY());
    EXPECT_TRUE(ds.extent().empty());
    EXPECT_EQ(ds.viewPort(), ds.extent());
    EXPECT_EQ(ds.updatedId(), 0);
    EXPECT_TRUE(ds.updateEnable());
    EXPECT_EQ(ds.mode(), DataSet::PLOT);
    EXPECT_TRUE(ds.axisLabel());
    EXPECT_EQ(ds.margin(), 0);
    EXPECT_EQ(ds.penWidth(), 2);
    EXPECT_EQ(ds.parent(), nullptr);
    // An empty Range prints as "[ ]"; with auto scaling on, the stored view port stays empty while
    // viewPort() hands out the extent.
    EXPECT_EQ(ds.repr(), "<DataSet 'temp' range:<Range x:[ ], y:[ ]>  autoscale:T/T  viewport:<Range x:[ ], y:[ ]>]");
    // The log is connected only after construction, so this shows only that none of the getters
    // above emitted.
    EXPECT_TRUE(log.take().empty());
}

// Setters that count a change whenever do_emit asks, changed or not.
TEST_F(DataSetTest, UnconditionalSettersReturnThePreviousValue)
{
    // Each call returns the value held before it and, with do_emit true, counts a change even when
    // nothing changed: the five calls here give ids 1 to 5, all carrying the name "flow" because
    // the new name is stored before the notice.
    EXPECT_EQ(ds.name("flow", true), "temp");
    EXPECT_EQ(ds.name("flow", true), "flow");
    EXPECT_EQ(ds.fgColor(QColor(Qt::blue), true), QColor(Qt::red));
    EXPECT_EQ(ds.penWidth(3, true), 2);
    EXPECT_EQ(ds.penWidth(3, true), 3);
    EXPECT_EQ(log.take(), (Events{"updated flow 1", "updated flow 2", "updated flow 3", "updated flow 4",
                                  "updated flow 5"}));

    // With do_emit false the value is still stored, but no notice is sent and the counter stays at
    // 5.
    EXPECT_EQ(ds.name("level", false), "flow");
    EXPECT_EQ(ds.fgColor(QColor(Qt::green), false), QColor(Qt::blue));
    EXPECT_EQ(ds.penWidth(1, false), 3);
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(ds.name(), "level");
    EXPECT_EQ(ds.fgColor(), QColor(Qt::green));
    EXPECT_EQ(ds.penWidth(), 1);
}

TEST_F(DataSetTest, ModeSignalsOnEveryCall)
{
    // modeChanged is emitted on every call, even when the mode is unchanged and do_emit is false;
    // only the updated notice and the counter depend on do_emit.
    EXPECT_EQ(ds.mode(DataSet::DESIGN, false), DataSet::PLOT);
    EXPECT_EQ(ds.mode(DataSet::DESIGN, false), DataSet::DESIGN);
    EXPECT_EQ(log.take(), (Events{"modeChanged 1", "modeChanged 1"}));
    EXPECT_EQ(ds.updatedId(), 0);

    // Without a second argument the change is counted, and modeChanged comes before the updated
    // notice.
    EXPECT_EQ(ds.mode(DataSet::PLOT), DataSet::DESIGN);
    EXPECT_EQ(log.take(), (Events{"modeChanged 0", "updated temp 1"}));

    // The property writes with do_emit.
    EXPECT_TRUE(ds.setProperty("mode", QVariant::fromValue(DataSet::DESIGN)));
    EXPECT_EQ(ds.mode(), DataSet::DESIGN);
    EXPECT_EQ(ds.property("mode").value<DataSet::Mode>(), DataSet::DESIGN);
    // The counter continues from 1, so the property write logs id 2.
    EXPECT_EQ(log.take(), (Events{"modeChanged 1", "updated temp 2"}));
}

// Setters that signal and count only when the value changes.
TEST_F(DataSetTest, ConditionalSettersSignalOnlyOnChange)
{
    // One row per boolean setter: the call taking a value and do_emit, the matching getter, and
    // the signal it sends on a change.
    struct Case {
        const char* name;
        std::function<bool(DataSet&, bool value, bool do_emit)> set;
        std::function<bool(const DataSet&)> get;
        const char* signal;
    };
    const Case cases[] = {
        {"axisLabel", [](DataSet& d, bool v, bool e) { return d.axisLabel(v, e); },
         [](const DataSet& d) { return d.axisLabel(); }, "axisLabelChanged"},
        {"autoScaleX", [](DataSet& d, bool v, bool e) { return d.autoScaleX(v, e); },
         [](const DataSet& d) { return d.autoScaleX(); }, "autoScaleXChanged"},
        {"autoScaleY", [](DataSet& d, bool v, bool e) { return d.autoScaleY(v, e); },
         [](const DataSet& d) { return d.autoScaleY(); }, "autoScaleYChanged"},
        {"autoScale", [](DataSet& d, bool v, bool e) { return d.autoScale(v, e); },
         [](const DataSet& d) { return d.autoScale(); }, "autoScaleChanged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh DATA set per row, so every flag starts true and the counter starts at 0.
        DataSet d("d", QColor(), DataSet::DATA, InterpolatorParameters());
        SignalLog l(d);
        // The setter returns the previous value, true here since every flag starts on; the change
        // sends the flag's signal and, because do_emit is true, updated with id 1.
        EXPECT_TRUE(c.set(d, false, true));
        EXPECT_FALSE(c.get(d));
        EXPECT_EQ(l.take(), (Events{std::string(c.signal) + " 0", "updated d 1"}));
        // Setting the same value again returns false, sends nothing and counts nothing, even with
        // do_emit.
        EXPECT_FALSE(c.set(d, false, true));
        EXPECT_TRUE(l.take().empty());
        // A real change with do_emit false still sends the flag's own signal; only the updated
        // notice is left out, so the counter stays at 1.
        EXPECT_FALSE(c.set(d, true, false));
        EXPECT_TRUE(c.get(d));
        EXPECT_EQ(l.take(), (Events{std::string(c.signal) + " 1"}));
        EXPECT_EQ(d.updatedId(), 1);
    }
}

TEST_F(DataSetTest, MarginSignalsOnlyOnChange)
{
    // Same rule as the boolean setters: a real change sends marginChanged whatever do_emit says,
    // and is counted only when do_emit is true.
    EXPECT_EQ(ds.margin(5, true), 0);
    EXPECT_EQ(log.take(), (Events{"marginChanged 5", "updated temp 1"}));
    EXPECT_EQ(ds.margin(5, true), 5);
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(ds.margin(2.5, false), 5);
    EXPECT_EQ(log.take(), (Events{"marginChanged 2.5"}));
}

TEST_F(DataSetTest, AutoScaleSetsBothAxesAndSignalsOnlyTheCombinedFlag)
{
    // Turning x off sends autoScaleXChanged 0 even without do_emit; take() throws that entry away
    // so the next check starts clean.
    ds.autoScaleX(false, false);
    log.take();
    // autoScale() is already false: y goes off silently.
    EXPECT_FALSE(ds.autoScale(false, true));
    EXPECT_FALSE(ds.autoScaleY());
    EXPECT_TRUE(log.take().empty());

    // Both axes turn on together, and only the combined flag is signalled, neither
    // autoScaleXChanged nor autoScaleYChanged.
    EXPECT_FALSE(ds.autoScale(true, true));
    EXPECT_TRUE(ds.autoScaleX());
    EXPECT_TRUE(ds.autoScaleY());
    EXPECT_EQ(log.take(), (Events{"autoScaleChanged 1", "updated temp 1"}));
}

// ---- points ----

TEST_F(DataSetTest, SetDataReplacesPointsAndExtent)
{
    // One row per way of filling a set: the call, the points expected after it, and the x and y
    // ranges of the new extent.
    struct Case {
        const char* name;
        std::function<void(DataSet&)> fill;
        std::vector<std::pair<double, double>> points;
        Range x;
        Range y;
    };
    // With y values alone, x is the index 0, 1, 2; with two vectors the shorter sets the count, so
    // x {1, 2, 3} with y {10, 20} gives two points; an empty list leaves default, empty ranges.
    const Case cases[] = {
        {"y values", [](DataSet& d) { d.setData(std::vector<double>{5, 7, 9}); }, {{0, 5}, {1, 7}, {2, 9}},
         Range(0, 2), Range(5, 9)},
        {"x and y", [](DataSet& d) { d.setData(std::vector<double>{3, -1}, std::vector<double>{4, 8}); },
         {{3, 4}, {-1, 8}}, Range(-1, 3), Range(4, 8)},
        {"x longer than y",
         [](DataSet& d) { d.setData(std::vector<double>{1, 2, 3}, std::vector<double>{10, 20}); },
         {{1, 10}, {2, 20}}, Range(1, 2), Range(10, 20)},
        {"y longer than x", [](DataSet& d) { d.setData(std::vector<double>{1}, std::vector<double>{10, 20}); },
         {{1, 10}}, Range(1, 1), Range(10, 10)},
        {"points", [](DataSet& d) { d.setData(Points{Point(2, 2), Point(-4, 6)}); }, {{2, 2}, {-4, 6}},
         Range(-4, 2), Range(2, 6)},
        {"nothing", [](DataSet& d) { d.setData(Points{}); }, {}, Range(), Range()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataSet d("d", QColor(), DataSet::DATA, InterpolatorParameters());
        // Two counted adds take the counter to 2 before the log is connected, so the replacing
        // setData is logged as id 3 in every row.
        d.addPoint(100, 100);
        d.addPoint(-100, -100);
        SignalLog l(d);
        c.fill(d);
        expectPoints(d, c.points);
        // The extent is rebuilt from the new points alone; the earlier points at 100 and -100
        // leave no trace.
        EXPECT_EQ(d.extent().x(), c.x);
        EXPECT_EQ(d.extent().y(), c.y);
        EXPECT_EQ(l.take(), (Events{"updated d 3"}));
    }
}

TEST_F(DataSetTest, AddPointExtendsAndClearEmpties)
{
    // addPoint returns the set so calls chain; the third add passes do_emit false, so only two
    // notices are logged, though the extent takes in all three points.
    ds.addPoint(Point(1, 2)).addPoint(3, 4);
    ds.addPoint(-1, 9, false);
    expectPoints(ds, {{1, 2}, {3, 4}, {-1, 9}});
    EXPECT_EQ(ds.extent(), Range2D(Range(-1, 3), Range(2, 9)));
    EXPECT_FALSE(ds.empty());
    EXPECT_EQ(log.take(), (Events{"updated temp 1", "updated temp 2"}));

    // clear(false) empties points and extent silently; clear() with its default counts the change
    // as id 3.
    ds.clear(false);
    EXPECT_TRUE(ds.points().empty());
    EXPECT_TRUE(ds.extent().empty());
    EXPECT_TRUE(ds.empty());
    EXPECT_TRUE(log.take().empty());
    ds.clear();
    EXPECT_EQ(log.take(), (Events{"updated temp 3"}));

    // After a clear the extent starts afresh.
    ds.addPoint(50, 60, false);
    EXPECT_EQ(ds.extent(), Range2D(Range(50, 50), Range(60, 60)));
}

TEST_F(DataSetTest, EditsThroughWritablePointsLeaveTheExtent)
{
    // Writing through points() changes the stored point but not the extent, which keeps 0 to 10
    // though a point now sits at x 20.
    ds.setData(Points{Point(0, 0), Point(10, 10)}, false);
    ds.points()[1] = Point(20, 30);
    EXPECT_EQ(ds.extent(), Range2D(Range(0, 10), Range(0, 10)));
    EXPECT_EQ(ds.points()[1].x(), 20);
    // The editor counts its change itself.
    ds.emit_updated();
    EXPECT_EQ(log.take(), (Events{"updated temp 1"}));
}

TEST_F(DataSetTest, MarginWidensTheExtentOnBothAxes)
{
    // The margin is a percentage of each axis span, added half on each side: margin 10 on the x
    // span of 10 adds 0.5 per side, and on the y span of 20 it adds 1.
    ds.setData(Points{Point(0, 0), Point(10, 20)}, false);
    ds.margin(10, false);
    EXPECT_EQ(ds.extent(), Range2D(Range(-0.5, 10.5), Range(-1, 21)));
    EXPECT_EQ(ds.viewPort(), ds.extent());
    // The stored range is the points' own.
    EXPECT_EQ(ds.repr(),
              "<DataSet 'temp' range:<Range x:[0 : 10], y:[0 : 20]>  autoscale:T/T  viewport:<Range x:[ ], y:[ ]>]");
}

TEST_F(DataSetTest, FindNearestGivesThePointAtOrLeftOfX)
{
    ds.setData(std::vector<double>{5, 7, 9}, false); // x 0, 1, 2
    struct Case {
        double x;
        int index; // -1: end
    };
    // Each x maps to the point at or left of it, but x equal to the last point's x (2) already
    // gives end, as does any x right or left of the points.
    const Case cases[] = {{1.5, 1}, {0, 0}, {0.5, 0}, {1, 1}, {2, -1}, {2.5, -1}, {-1, -1}};
    for (const Case& c : cases) {
        const auto it = ds.findNearest(c.x);
        const int got = it == ds.points().end() ? -1 : static_cast<int>(it - ds.points().begin());
        EXPECT_EQ(got, c.index) << "x = " << c.x;
        // The Point overload looks only at x; the y of 123 has no effect.
        EXPECT_EQ(ds.findNearest(Point(c.x, 123)), it) << "x = " << c.x;
    }
    // The margin widens the searched extent: left of the first point the first point is taken.
    ds.margin(100, false);
    // Margin 100 on the x span of 2 adds 1 per side, so the searched extent runs from -1 to 3 and
    // x -0.5 falls inside it, before the first point.
    EXPECT_EQ(ds.findNearest(-0.5), ds.points().begin());
    DataSet none("none", QColor(), DataSet::DATA, InterpolatorParameters());
    // A set without points has nothing to find and returns end.
    EXPECT_EQ(none.findNearest(0), none.points().end());
}

// ---- view port ----

TEST_F(DataSetTest, ViewPortXStopsOnlyXFollowingTheExtent)
{
    ds.setData(Points{Point(0, 1), Point(10, 5)}, false);
    // The call returns the effective view port held before it, here the whole extent, and switches
    // only x auto scaling off.
    const Range2D old = ds.viewPortX(Range(2, 4), true);
    EXPECT_EQ(old, Range2D(Range(0, 10), Range(1, 5)));
    EXPECT_FALSE(ds.autoScaleX());
    EXPECT_TRUE(ds.autoScaleY());
    // The effective view port joins the stored x range with y taken from the extent while y still
    // auto scales.
    EXPECT_EQ(ds.viewPort(), Range2D(Range(2, 4), Range(1, 5)));
    EXPECT_EQ(ds.viewPortX(), Range(2, 4));
    EXPECT_EQ(ds.viewPortY(), Range(1, 5));
    // The signal carries the stored view port, whose y is still the empty one (lo 1, hi -1).
    EXPECT_EQ(log.take(), (Events{"autoScaleXChanged 0", "updated temp 1", "rangeChanged 2,-1,2,2"}));
    // repr shows "F/T" for the x and y auto scale flags, and the stored view port with y still
    // empty.
    EXPECT_EQ(ds.repr(), "<DataSet 'temp' range:<Range x:[0 : 10], y:[1 : 5]>  autoscale:F/T  viewport:<Range "
                         "x:[2 : 4], y:[ ]>]");

    // y still follows the extent, so the effective view port differs from the stored one again.
    EXPECT_EQ(ds.viewPortX(Range(2, 4), true), Range2D(Range(2, 4), Range(1, 5)));
    // x auto scaling is already off, so there is no flag signal and no updated notice this time,
    // yet rangeChanged is sent again.
    EXPECT_EQ(log.take(), (Events{"rangeChanged 2,-1,2,2"}));
}

TEST_F(DataSetTest, StoringTheSameViewPortAgainIsSilent)
{
    ds.setData(Points{Point(0, 1), Point(10, 5)}, false);
    const Range2D vp(Range(0, 8), Range(-2, 2));
    // Setting the whole view port turns auto scaling off on both axes with one combined signal and
    // returns the extent it replaces; with do_emit false nothing is counted.
    EXPECT_EQ(ds.viewPort(vp, false), Range2D(Range(0, 10), Range(1, 5)));
    EXPECT_FALSE(ds.autoScale());
    // "0,2,8,-4" is the Qt form of x 0 to 8 and y -2 to 2: left 0, top at the y high end 2, width
    // 8, height low minus high, -4.
    EXPECT_EQ(log.take(), (Events{"autoScaleChanged 0", "rangeChanged 0,2,8,-4"}));
    EXPECT_EQ(ds.updatedId(), 0);

    // Both axes are now fixed, so the old effective view port is vp itself, and storing it again
    // sends nothing even with do_emit.
    EXPECT_EQ(ds.viewPort(vp, true), vp);
    EXPECT_TRUE(log.take().empty());

    // Extent changes no longer move it.
    ds.addPoint(100, 100, false);
    EXPECT_EQ(ds.viewPort(), vp);

    // Setting only y keeps the stored x range and still sends rangeChanged without do_emit.
    ds.viewPortY(Range(0, 1), false);
    EXPECT_EQ(ds.viewPort(), Range2D(Range(0, 8), Range(0, 1)));
    EXPECT_EQ(log.take(), (Events{"rangeChanged 0,1,8,-1"}));
}

TEST_F(DataSetTest, QtRectangleComesBackWithYReversed)
{
    ds.setData(Points{Point(0, 0), Point(10, 5)}, false);
    const QRectF r = ds.viewPortQt();
    // The rectangle puts top at the y high end and height at low minus high: y 0 to 5 gives top 5
    // and height -5.
    EXPECT_EQ(rectText(r), "0,5,10,-5");
    ds.viewPortQt(r, false);
    // Writing the rectangle back stores y as Range(5, 0), the reverse of the extent's Range(0, 5),
    // and viewPort() now returns that stored range.
    EXPECT_EQ(ds.viewPort(), Range2D(Range(0, 10), Range(5, 0)));
}

// ---- interpolator ----

TEST_F(DataSetTest, InterpolatorFollowsTheKind)
{
    // Three points with x from 0 to 20, and parameters holding "t" = 2, which only some kinds must
    // keep.
    const Points pts{Point(0, 0), Point(10, 20), Point(20, 0)};
    const InterpolatorParameters params("t", 2);
    struct Case {
        DataSet::Kind kind;
        std::function<bool(const Interpolator*)> isRightType;
        bool takesParams;
    };
    // DATA and LINEAR both give a linear interpolator; only S_RAMP, CUBIC_BEZIER and BEZIER are
    // expected to carry the "t" parameter.
    const Case cases[] = {
        {DataSet::DATA, [](const Interpolator* f) { return dynamic_cast<const LinearInterpolator*>(f); }, false},
        {DataSet::LINEAR, [](const Interpolator* f) { return dynamic_cast<const LinearInterpolator*>(f); }, false},
        {DataSet::SPLINE, [](const Interpolator* f) { return dynamic_cast<const SplineInterpolator*>(f); }, false},
        {DataSet::STEP, [](const Interpolator* f) { return dynamic_cast<const StepInterpolator*>(f); }, false},
        {DataSet::S_RAMP, [](const Interpolator* f) { return dynamic_cast<const SRampInterpolator*>(f); }, true},
        {DataSet::CUBIC_BEZIER,
         [](const Interpolator* f) { return dynamic_cast<const CubicBezierInterpolator*>(f); }, true},
        {DataSet::BEZIER, [](const Interpolator* f) { return dynamic_cast<const BezierInterpolator*>(f); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        DataSet d("d", QColor(), c.kind, params);
        d.setData(pts, false);
        const InterpolatorPtr f = d.getInterpolator();
        ASSERT_TRUE(f);
        EXPECT_TRUE(c.isRightType(f.get()));
        EXPECT_EQ(f->parameters().has("t"), c.takesParams);
        EXPECT_EQ(f->range(), Range(0, 20));
    }

    // A kind value outside the enumerators gets no interpolator: the pointer comes back empty.
    DataSet bad("bad", QColor(), static_cast<DataSet::Kind>(42), params);
    EXPECT_FALSE(bad.getInterpolator());
}

TEST_F(DataSetTest, InterpolatorKeepsThePointsItWasMadeFrom)
{
    ds.setData(Points{Point(0, 0), Point(10, 20)}, false);
    const InterpolatorPtr before = ds.getInterpolator();
    ds.points()[1] = Point(10, -20);
    // The first interpolator was made from (0,0) and (10,20), so at x 5 it still gives 10 after
    // the edit; a new one, made from (10,-20), gives -10.
    EXPECT_EQ(before->compute(5), 10);
    EXPECT_EQ(ds.getInterpolator()->compute(5), -10);
}

TEST_F(DataSetTest, StreamWritesTheTextForm)
{
    ds.setData(Points{Point(0, 1), Point(4, 9)}, false);
    std::ostringstream os;
    os << ds;
    EXPECT_EQ(os.str(),
              "<DataSet 'temp' range:<Range x:[0 : 4], y:[1 : 9]>  autoscale:T/T  viewport:<Range x:[ ], y:[ ]>]");
}

// ---- coalesced change notice ----

TEST_F(DataSetTest, EachCountedChangeEmitsTheNextId)
{
    // Each counted change raises the counter before updated is sent, so the first add is 1 and the
    // second 2.
    ds.addPoint(1, 2);
    ds.addPoint(3, 4);
    EXPECT_EQ(log.take(), (Events{"updated temp 1", "updated temp 2"}));
    EXPECT_EQ(ds.updatedId(), 2);
}

TEST_F(DataSetTest, SuspendedChangesComeAsOneNoticeOnResume)
{
    // updateSuspend returns the enabled state held before it, true here; while suspended, counted
    // changes are only noted as pending.
    EXPECT_TRUE(ds.updateSuspend());
    EXPECT_FALSE(ds.updateEnable());
    ds.addPoint(1, 2);
    ds.addPoint(3, 4);
    ds.margin(3, true);
    ds.emit_updated();
    // Property signals are not held back: marginChanged arrives at once, while the three counted
    // changes and the explicit emit_updated send nothing and leave the counter at 0.
    EXPECT_EQ(log.take(), (Events{"marginChanged 3"}));
    EXPECT_EQ(ds.updatedId(), 0);

    // updateResume also returns the previous enabled state, false here; the pending changes come
    // out as one notice with id 1.
    EXPECT_FALSE(ds.updateResume());
    EXPECT_EQ(log.take(), (Events{"updated temp 1"}));
    EXPECT_EQ(ds.updatedId(), 1);

    // Nothing pending: nothing to say.
    ds.updateSuspend();
    // With nothing pending the resume is silent; the second resume returns true because updates
    // are already enabled.
    EXPECT_FALSE(ds.updateResume());
    EXPECT_TRUE(ds.updateResume());
    EXPECT_TRUE(log.take().empty());

    // Uncounted changes while suspended are not pending either.
    ds.updateSuspend();
    ds.addPoint(5, 6, false);
    // updateEnable(true) re-enables like a resume; the uncounted add left nothing pending, so it
    // is silent, and the next counted add gets id 2.
    ds.updateEnable(true);
    EXPECT_TRUE(log.take().empty());
    ds.addPoint(7, 8);
    EXPECT_EQ(log.take(), (Events{"updated temp 2"}));
}

TEST_F(DataSetTest, IdOnlyGrowsAndReceiversSeeItAsCurrent)
{
    std::vector<int64_t> seen;
    log.onUpdated = [&](int64_t id) {
        // The carried id is already the set's own: a receiver comparing against updatedId() keeps it.
        EXPECT_EQ(id, ds.updatedId());
        seen.push_back(id);
    };
    // Each round gives two ids, one for the whole suspended batch of adds and one for the pen
    // width set with do_emit, so five rounds give ids 1 to 10 in order.
    for (int round = 0; round < 5; ++round) {
        ds.updateSuspend();
        for (int i = 0; i <= round; ++i)
            ds.addPoint(i, round);
        ds.updateResume();
        ds.penWidth(round, true);
    }
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(DataSetTest, ChangeCountedByAReceiverWhileSuspendedStaysPending)
{
    bool reentered = false;
    // On the first notice the hook suspends updates and counts a change; the reentered flag keeps
    // it from acting again on the notice that the resume sends.
    log.onUpdated = [&](int64_t) {
        if (reentered)
            return;
        reentered = true;
        ds.updateSuspend();
        ds.emit_updated();
    };
    ds.addPoint(1, 1);
    // Only the first notice is logged; the change counted inside the hook is held as pending.
    EXPECT_EQ(log.take(), (Events{"updated temp 1"}));
    EXPECT_FALSE(ds.updateEnable());
    ds.updateResume();
    // The resume delivers that pending change as id 2.
    EXPECT_EQ(log.take(), (Events{"updated temp 2"}));
}

TEST_F(DataSetTest, NoticeCanBeQueued)
{
    QObject receiver;
    std::vector<std::pair<std::string, int64_t>> got;
    // A queued connection to a receiver: the lambda runs only when events are processed, not
    // during emission.
    QObject::connect(
        &ds, &DataSet::updated, &receiver,
        [&](const QString& name, int64_t id) { got.emplace_back(name.toStdString(), id); }, Qt::QueuedConnection);
    ds.addPoint(1, 1);
    ds.addPoint(2, 2);
    // Nothing has arrived right after the two adds; both come later, in order, with the names and
    // ids they were emitted with.
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(krvtest::wait_until([&] { return got.size() == 2; }));
    EXPECT_EQ(got, (std::vector<std::pair<std::string, int64_t>>{{"temp", 1}, {"temp", 2}}));
}

TEST_F(DataSetTest, NameReachesReceiversAsUtf8)
{
    // The name is given as bytes that include a two-byte UTF-8 sequence; the notice carries it as
    // one character, so the 8 bytes give a QString of size 7.
    DataSet d("Temp \xc2\xb0" "C", QColor(), DataSet::DATA, InterpolatorParameters());
    QString got;
    QObject::connect(&d, &DataSet::updated, [&](const QString& name, int64_t) { got = name; });
    d.emit_updated();
    EXPECT_EQ(got, QString::fromUtf8("Temp \xc2\xb0" "C"));
    EXPECT_EQ(got.size(), 7);
}
