#include "CtlPointsLayer.h"
#include "CursorLayer.h"
#include "DataSet.h"
#include "GraphPlotter.h"
#include "PlotLayer.h"
#include "Vector2D.h"

#include "qt_test_support.h"

#include <QFrame>
#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace KRV::Widgets::Plot;

namespace {

using Points = std::vector<Point>;

// A plotter whose view pixels are its scene coordinates: no frame, no scroll bars, the surface at the top left.
class MousePlotter : public GraphPlotter {
public:
    MousePlotter(int w, int h) : GraphPlotter(nullptr)
    {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        resize(w, h);
        plotSurface(QRectF(0, 0, w, h));
        redraw();
    }
    QGraphicsItem* dragging() const { return m_dragging; }
    DataSetPtr draggingFor() const { return m_dragging_for_dataset; }
    bool zooming() const { return m_zooming; }
    void track(const QPoint& pos) { trackCursor(pos); }
};

void press(GraphPlotter& p, const QPoint& pos)
{
    QTest::mousePress(p.viewport(), Qt::LeftButton, Qt::NoModifier, pos);
}

// A move with the left button held (QTest's moves carry no button).
void moveHeld(GraphPlotter& p, const QPoint& pos)
{
    QMouseEvent event(QEvent::MouseMove, pos, p.viewport()->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(p.viewport(), &event);
}

void release(GraphPlotter& p, const QPoint& pos)
{
    QTest::mouseRelease(p.viewport(), Qt::LeftButton, Qt::NoModifier, pos);
}

// Press, a few held moves on the way, release.
void band(GraphPlotter& p, const QPoint& from, const QPoint& to)
{
    press(p, from);
    for (int i = 1; i <= 3; ++i)
        moveHeld(p, from + (to - from) * i / 4);
    release(p, to);
}

void expectRange(const Range& r, double lo, double hi)
{
    EXPECT_FALSE(r.empty());
    EXPECT_NEAR(r.lo(), lo, 1e-9 * std::max(1.0, std::fabs(hi - lo)));
    EXPECT_NEAR(r.hi(), hi, 1e-9 * std::max(1.0, std::fabs(hi - lo)));
}

template <class T>
std::vector<T*> itemsOf(PlotterItemGroup& layer)
{
    std::vector<T*> out;
    for (QGraphicsItem* item : layer.scene()->items(Qt::AscendingOrder))
        if (layer.hasItem(item))
            if (T* t = qgraphicsitem_cast<T*>(item))
                out.push_back(t);
    return out;
}

std::vector<QLineF> curve(PlotterItemGroup& layer)
{
    std::vector<QLineF> out;
    for (QGraphicsLineItem* line : itemsOf<QGraphicsLineItem>(layer))
        out.push_back(line->line());
    return out;
}

class PlotterMouseTest : public ::testing::Test {
protected:
    void SetUp() override { krvtest::qt_app(); }

    // Reference x [0 : 100], y [0 : 50]; a second set with a view port of its own.
    void addTwoSets(GraphPlotter& plotter)
    {
        a = plotter.addDataSet("a", QColor(Qt::green), DataSet::LINEAR);
        a->setData(Points{Point(0, 0), Point(100, 50)});
        b = plotter.addDataSet("b", QColor(Qt::cyan), DataSet::DATA);
        b->setData(Points{Point(-10, -4), Point(10, 4)});
    }

    DataSetPtr a;
    DataSetPtr b;
};

TEST_F(PlotterMouseTest, ViewPixelsAreSceneCoordinates)
{
    MousePlotter plotter(400, 300);
    EXPECT_EQ(plotter.viewport()->size(), QSize(400, 300));
    EXPECT_EQ(plotter.mapToScene(QPoint(0, 0)), QPointF(0, 0));
    EXPECT_EQ(plotter.mapToScene(QPoint(399, 299)), QPointF(399, 299));
}

// A press and release closer than 15 pixels (Manhattan), a band of no height, or one straight down place the cursor
// and change no view port.
TEST_F(PlotterMouseTest, ClicksPlaceTheCursor)
{
    const struct {
        const char* what;
        QPoint from, to;
    } cases[] = {
        {"right", {100, 100}, {110, 100}},   {"left", {100, 100}, {90, 100}},
        {"up", {100, 100}, {100, 90}},       {"down", {100, 100}, {100, 110}},
        {"diagonal", {100, 100}, {105, 95}}, {"long horizontal", {20, 150}, {380, 150}},
        {"straight down", {200, 20}, {200, 280}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MousePlotter plotter(400, 300);
        addTwoSets(plotter);
        QSignalSpy aRange(a.get(), &DataSet::rangeChanged);
        QSignalSpy bRange(b.get(), &DataSet::rangeChanged);
        band(plotter, c.from, c.to);
        EXPECT_FALSE(plotter.zooming());
        EXPECT_EQ(plotter.cursorLayer()->cursorPos(), c.to);
        EXPECT_EQ(aRange.count(), 0);
        EXPECT_EQ(bRange.count(), 0);
        EXPECT_TRUE(a->autoScale());
        EXPECT_TRUE(b->autoScale());
    }
}

TEST_F(PlotterMouseTest, BandShowsWhileDrawn)
{
    MousePlotter plotter(400, 300);
    addTwoSets(plotter);
    press(plotter, QPoint(10, 20));
    EXPECT_TRUE(plotter.zooming());
    moveHeld(plotter, QPoint(60, 50));
    const std::vector<QGraphicsRectItem*> rects = itemsOf<QGraphicsRectItem>(*plotter.cursorLayer());
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0]->rect(), QRectF(10, 20, 50, 30));
    release(plotter, QPoint(60, 50));
    EXPECT_TRUE(itemsOf<QGraphicsRectItem>(*plotter.cursorLayer()).empty());
}

TEST_F(PlotterMouseTest, BandDrawnDownwardsZoomsIntoTheWorldUnderIt)
{
    MousePlotter plotter(400, 300);
    addTwoSets(plotter);
    QSignalSpy aRange(a.get(), &DataSet::rangeChanged);
    QSignalSpy bRange(b.get(), &DataSet::rangeChanged);
    testing::internal::CaptureStderr();
    band(plotter, QPoint(10, 20), QPoint(110, 80));
    const std::string err = testing::internal::GetCapturedStderr();

    // The reference maps x [0 : 100] onto 400 pixels and y [0 : 50] onto 300, turned over.
    for (const DataSetPtr& d : {a, b}) {
        SCOPED_TRACE(d->name());
        expectRange(d->viewPortX(), 2.5, 27.5);
        expectRange(d->viewPortY(), 50 - 80 / 6.0, 50 - 20 / 6.0);
        EXPECT_FALSE(d->autoScaleX());
        EXPECT_FALSE(d->autoScaleY());
    }
    EXPECT_EQ(aRange.count(), 1);
    EXPECT_EQ(bRange.count(), 1);
    EXPECT_NE(err.find("zooming from (2.5, 46.6667) to (27.5, 36.6667)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("GraphPlotter::resume_redraws()  status:ENABLED\n"), std::string::npos) << err;
    EXPECT_TRUE(plotter.redraws_enabled());
    EXPECT_EQ(plotter.cursorLayer()->cursorPos(), QPoint(110, 80));

    // The same band drawn from its other corners gives the same rectangle.
    MousePlotter other(400, 300);
    addTwoSets(other);
    band(other, QPoint(110, 20), QPoint(10, 80));
    expectRange(a->viewPortX(), 2.5, 27.5);
    expectRange(a->viewPortY(), 50 - 80 / 6.0, 50 - 20 / 6.0);
}

TEST_F(PlotterMouseTest, BandDrawnUpwardsZoomsOutByItsLengthAgainstTheDiagonal)
{
    const struct {
        const char* what;
        QPoint from, to;
        double factor;
    } cases[] = {
        // The diagonal of 400 x 300 is 500. (QTest takes a position of (0, 0) for the widget's centre.)
        {"as long as the diagonal", {401, 301}, {1, 1}, 5},
        {"half the diagonal", {300, 225}, {100, 75}, 3},
        {"straight up, a fifth", {200, 200}, {200, 100}, 1.8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MousePlotter plotter(400, 300);
        addTwoSets(plotter);
        QSignalSpy bRange(b.get(), &DataSet::rangeChanged);
        testing::internal::CaptureStderr();
        band(plotter, c.from, c.to);
        const std::string err = testing::internal::GetCapturedStderr();
        // Centred on the reference's view port, for every data set.
        const double w = 100 * c.factor;
        const double h = 50 * c.factor;
        for (const DataSetPtr& d : {a, b}) {
            expectRange(d->viewPortX(), 50 - w / 2, 50 + w / 2);
            expectRange(d->viewPortY(), 25 - h / 2, 25 + h / 2);
        }
        EXPECT_EQ(bRange.count(), 1);
        EXPECT_NE(err.find("GraphPlotter::resume_redraws()  status:ENABLED\n"), std::string::npos) << err;
    }
}

TEST_F(PlotterMouseTest, ZoomWithoutAReferenceCurveChangesNothing)
{
    MousePlotter plotter(400, 300);
    testing::internal::CaptureStderr();
    band(plotter, QPoint(10, 20), QPoint(110, 80));
    band(plotter, QPoint(110, 80), QPoint(10, 20));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("can't get associated plot layer for zoom\n"), std::string::npos) << err;
    EXPECT_NE(err.find("can't get associated plot layer for zoom-out\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("resume_redraws"), std::string::npos) << err;
}

// Widening a reference that has no points yet would leave every data set with an empty view port and auto-scale
// off, so that the data arriving later would never show.
TEST_F(PlotterMouseTest, ZoomOutOfAReferenceWithoutPointsChangesNothing)
{
    MousePlotter plotter(400, 300);
    const DataSetPtr empty = plotter.addDataSet("empty", DataSet::LINEAR);
    const DataSetPtr full = plotter.addDataSet("full", DataSet::LINEAR);
    full->setData(Points{Point(0, 0), Point(1, 1)});
    testing::internal::CaptureStderr();
    band(plotter, QPoint(300, 250), QPoint(100, 50));
    band(plotter, QPoint(100, 50), QPoint(300, 250));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(empty->autoScale());
    EXPECT_TRUE(full->autoScale());
    EXPECT_NE(err.find("can't zoom out"), std::string::npos) << err;
    EXPECT_NE(err.find("can't zoom"), std::string::npos) << err;

    empty->setData(Points{Point(0, 0), Point(10, 10)});
    EXPECT_TRUE(plotter.findPlotLayer(empty)->currentInverseTransform().isValid());
}

TEST_F(PlotterMouseTest, TrackingClickPutsTheCursorOnTheCurve)
{
    MousePlotter plotter(100, 100);
    const DataSetPtr line = plotter.addDataSet("line", DataSet::LINEAR);
    line->setData(Points{Point(0, 0), Point(10, 10)});
    plotter.cursorTracking(true, true);
    plotter.cursorTrackingDataSet(line);
    band(plotter, QPoint(50, 10), QPoint(50, 10));
    EXPECT_EQ(plotter.cursorLayer()->cursorPos(), QPoint(50, 50));
    // Straight below the press, within the click distance.
    band(plotter, QPoint(30, 90), QPoint(30, 80));
    EXPECT_EQ(plotter.cursorLayer()->cursorPos(), QPoint(30, 70));
}

// Fault built soundly: under the fixed determinant threshold the inverse of a day in seconds was refused and the
// tracked cursor went to (INT_MIN, INT_MIN). Without any inverse the cursor stays where it was.
TEST_F(PlotterMouseTest, TrackedCursorNeedsNumbers)
{
    MousePlotter plotter(400, 300);
    const DataSetPtr day = plotter.addDataSet("day", DataSet::LINEAR);
    day->setData(Points{Point(0, 0), Point(86400, 20000)});
    plotter.cursorTracking(true, true);
    plotter.cursorTrackingDataSet(day);
    band(plotter, QPoint(100, 10), QPoint(100, 10));
    EXPECT_EQ(plotter.cursorLayer()->cursorPos(), QPoint(100, 225));

    // A single point has no transform either way: the data value and its pixel are not numbers.
    const DataSetPtr single = plotter.addDataSet("single", DataSet::LINEAR);
    single->setData(Points{Point(5, 5)});
    plotter.cursorTrackingDataSet(single);
    EXPECT_EQ(plotter.cursorLayer()->cursorPos(), QPoint(100, 225));
    plotter.track(QPoint(200, 10));
    EXPECT_EQ(plotter.cursorLayer()->cursorPos(), QPoint(100, 225));
    // A click ends its band where it was released.
    band(plotter, QPoint(200, 10), QPoint(200, 10));
    EXPECT_EQ(plotter.cursorLayer()->cursorPos(), QPoint(200, 10));
}

class PlotterDragTest : public PlotterMouseTest {
protected:
    // A spline in design mode on a fixed view port x [0 : 100], y [0 : 50]: point 1 sits at view (100, 60).
    void SetUp() override
    {
        PlotterMouseTest::SetUp();
        plotter = std::make_unique<MousePlotter>(400, 300);
        other = plotter->addDataSet("other", DataSet::DATA);
        other->setData(Points{Point(0, 0), Point(1, 1)});
        s = plotter->addDataSet("s", QColor(Qt::yellow), DataSet::SPLINE);
        s->mode(DataSet::DESIGN, false);
        s->viewPort(Range2D(Range(0, 100), Range(0, 50)), false);
        s->setData(Points{Point(0, 10), Point(25, 40), Point(50, 10), Point(75, 30), Point(100, 10)});
        ctl = plotter->findCtlPointsLayer(s);
        ASSERT_TRUE(ctl);
        ASSERT_EQ(itemsOf<QGraphicsEllipseItem>(*ctl).size(), 5u);
    }

    void expectPoint(const Point& p, double x, double y)
    {
        EXPECT_NEAR(p.x(), x, 1e-9);
        EXPECT_NEAR(p.y(), y, 1e-9);
    }

public:
    std::unique_ptr<MousePlotter> plotter;
    DataSetPtr other;
    DataSetPtr s;
    CtlPointsLayerPtr ctl;
};

TEST_F(PlotterDragTest, DraggingRedrawsTheCurveOnEveryMoveAndKeepsTheDiscs)
{
    krvtest::QtLogCapture log;
    QGraphicsItem* disc = plotter->itemAt(QPoint(100, 60));
    ASSERT_TRUE(disc != nullptr && ctl->hasItem(disc));
    int notices = 0;
    QObject::connect(s.get(), &DataSet::updated, [&](QString, int64_t) { ++notices; });
    const PlotLayerPtr curveLayer = plotter->findPlotLayer(s);

    press(*plotter, QPoint(100, 60));
    EXPECT_EQ(plotter->dragging(), disc);
    EXPECT_EQ(plotter->draggingFor(), s);
    EXPECT_FALSE(plotter->zooming());

    std::vector<QLineF> before = curve(*curveLayer);
    const QPoint steps[] = {{120, 90}, {140, 120}, {160, 150}};
    int moves = 0;
    for (const QPoint& step : steps) {
        moveHeld(*plotter, step);
        ++moves;
        // One notice per move; each change stores where the disc was before it, so from the second move on the
        // curve is drawn through a new point. The dragged disc stays.
        EXPECT_EQ(notices, moves);
        const std::vector<QLineF> after = curve(*curveLayer);
        if (moves > 1) {
            EXPECT_NE(after, before);
        }
        before = after;
        EXPECT_TRUE(ctl->hasItem(disc));
        EXPECT_EQ(disc->pos(), QPointF(step));
    }
    expectPoint(s->points()[1], 35, 30);

    release(*plotter, QPoint(170, 165));
    EXPECT_EQ(plotter->dragging(), nullptr);
    EXPECT_FALSE(plotter->draggingFor());
    expectPoint(s->points()[1], 40, 25);
    // The control points are drawn again for the new point.
    const std::vector<QGraphicsEllipseItem*> discs = itemsOf<QGraphicsEllipseItem>(*ctl);
    ASSERT_EQ(discs.size(), 5u);
    EXPECT_EQ(discs[1]->pos(), QPointF(160, 150));

    EXPECT_GE(log.indexOf("The item is a ctl point"), 0);
    EXPECT_GE(log.indexOf("starting mouse dragging at QPoint(100,60) (scene QPointF(100,60))"), 0);
    EXPECT_GE(log.indexOf("dragging at QPoint(140,120) (scene QPointF(140,120))"), 0);
    EXPECT_GE(log.indexOf("ENDING mouse dragging at QPoint(170,165) (scene QPointF(170,165))"), 0);
}

// Fault built soundly: notices were routed by name, so dragging a point of the second of two sets with one name
// (the many-set reader names both after their file) never redrew its curve.
TEST_F(PlotterMouseTest, DraggingTheSecondOfTwoSetsWithOneNameRedrawsIt)
{
    MousePlotter plotter(400, 300);
    std::vector<DataSetPtr> sets;
    for (int i = 0; i < 2; ++i) {
        sets.push_back(plotter.addDataSet("profile.csv", DataSet::SPLINE));
        sets[i]->mode(DataSet::DESIGN, false);
        sets[i]->viewPort(Range2D(Range(0, 100), Range(0, 50)), false);
    }
    sets[0]->setData(Points{Point(0, 40), Point(50, 45), Point(100, 40)});
    sets[1]->setData(Points{Point(0, 10), Point(25, 40), Point(50, 10), Point(75, 30), Point(100, 10)});
    const CtlPointsLayerPtr ctl = plotter.findCtlPointsLayer(sets[1]);
    QGraphicsItem* disc = plotter.itemAt(QPoint(100, 60));
    ASSERT_TRUE(disc != nullptr && ctl->hasItem(disc));
    const std::vector<QLineF> first = curve(*plotter.findPlotLayer(sets[0]));

    press(plotter, QPoint(100, 60));
    // Each change stores where the disc was before it: from the second move on the curve runs through a new point.
    moveHeld(plotter, QPoint(120, 90));
    std::vector<QLineF> before = curve(*plotter.findPlotLayer(sets[1]));
    for (const QPoint& step : {QPoint(140, 120), QPoint(160, 150)}) {
        moveHeld(plotter, step);
        const std::vector<QLineF> after = curve(*plotter.findPlotLayer(sets[1]));
        EXPECT_NE(after, before) << step.x();
        before = after;
    }
    release(plotter, QPoint(170, 165));
    EXPECT_NEAR(sets[1]->points()[1].x(), 40, 1e-9);
    EXPECT_NEAR(sets[1]->points()[1].y(), 25, 1e-9);
    EXPECT_EQ(curve(*plotter.findPlotLayer(sets[0])), first);
    EXPECT_EQ(itemsOf<QGraphicsEllipseItem>(*ctl)[1]->pos(), QPointF(160, 150));
}

// The dragged disc can be deleted during the drag: the plotter forgets it and the drag ends there, the point where
// it was last put.
TEST_F(PlotterDragTest, DiscDeletedDuringTheDragEndsIt)
{
    const struct {
        const char* what;
        std::function<void(PlotterDragTest&)> deleteDisc;
    } cases[] = {
        {"full redraw", [](PlotterDragTest& t) { t.plotter->redraw(); }},
        {"property setter", [](PlotterDragTest& t) { t.plotter->hTics(5.0); }},
        {"scene rebuild", [](PlotterDragTest& t) { t.plotter->removeDataSet(t.other); }},
        {"remove every data set", [](PlotterDragTest& t) { t.plotter->removeAllDataSets(); }},
        {"the application's redraw of the layer", [](PlotterDragTest& t) { t.ctl->draw(true, false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        press(*plotter, QPoint(100, 60));
        ASSERT_NE(plotter->dragging(), nullptr);
        moveHeld(*plotter, QPoint(120, 90));
        moveHeld(*plotter, QPoint(140, 120));
        c.deleteDisc(*this);
        EXPECT_EQ(plotter->dragging(), nullptr);
        EXPECT_FALSE(plotter->draggingFor());
        const Point kept = s->points()[1];
        moveHeld(*plotter, QPoint(160, 150));
        release(*plotter, QPoint(180, 180));
        expectPoint(s->points()[1], kept.x(), kept.y());
        EXPECT_FALSE(plotter->zooming());
    }
}

// An application that redraws the layer on each notice deletes the disc as it moves: the notice comes only once the
// move is complete, never while the disc is inside its own move.
TEST_F(PlotterDragTest, ApplicationRedrawingOnEveryNoticeEndsTheDrag)
{
    QObject::connect(s.get(), &DataSet::updated, [this](QString, int64_t) { ctl->draw(true, false); });
    press(*plotter, QPoint(100, 60));
    moveHeld(*plotter, QPoint(120, 90));
    EXPECT_EQ(plotter->dragging(), nullptr);
    expectPoint(s->points()[1], 25, 40);
    moveHeld(*plotter, QPoint(140, 120));
    release(*plotter, QPoint(140, 120));
    expectPoint(s->points()[1], 25, 40);
    // The redrawn disc is where the point is.
    EXPECT_EQ(itemsOf<QGraphicsEllipseItem>(*ctl).at(1)->pos(), QPointF(100, 60));
}

TEST_F(PlotterDragTest, PressBesideTheDiscsDrawsABand)
{
    press(*plotter, QPoint(300, 250));
    EXPECT_EQ(plotter->dragging(), nullptr);
    EXPECT_TRUE(plotter->zooming());
    release(*plotter, QPoint(300, 250));
}

} // namespace
