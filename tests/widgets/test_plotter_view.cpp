#include "AxisLayer.h"
#include "DataSetIO.h"
#include "CtlPointsLayer.h"
#include "DataSet.h"
#include "GraphPlotter.h"
#include "PlotLayer.h"
#include "Vector2D.h"

#include "bounded_process.h"
#include "config_files.h"
#include "qt_test_support.h"

#include <QColor>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QGraphicsItem>
#include <QGraphicsTextItem>
#include <QPointer>
#include <QResizeEvent>
#include <QMetaProperty>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace KRV::Widgets::Plot;

namespace {

using Points = std::vector<Point>;

// Reaches the state the tests look at and the protected resize handler.
class ViewPlotter : public GraphPlotter {
public:
    ViewPlotter() : GraphPlotter(nullptr) {}
    AxisLayerPtr axisLayer() const { return m_axisLayer; }
    int suspendCount() const { return m_suspend_redraws; }
    void track(const QPoint& mousePos) { trackCursor(mousePos); }
    void resizeTo(const QSize& size)
    {
        QResizeEvent event(size, QSize());
        resizeEvent(&event);
    }
};

// The z value of a layer: that of the container its items hang on; NAN when it has no items.
double zOf(PlotterItemGroup& layer)
{
    if (layer.scene() == nullptr)
        return NAN;
    for (QGraphicsItem* item : layer.scene()->items())
        if (layer.hasItem(item))
            return item->topLevelItem()->zValue();
    return NAN;
}

const Points kPoints{Point(0, 0), Point(5, 50), Point(10, 100)};

class PlotterViewTest : public ::testing::Test {
protected:
    void SetUp() override { krvtest::qt_app(); }
};

TEST_F(PlotterViewTest, NewPlotterHasTheDefaults)
{
    ViewPlotter plotter;
    EXPECT_EQ(plotter.property("hTics").toDouble(), 10.0);
    EXPECT_EQ(plotter.property("hMinorTics").toDouble(), 4.0);
    EXPECT_EQ(plotter.property("vTics").toDouble(), 10.0);
    EXPECT_EQ(plotter.property("vMinorTics").toDouble(), 4.0);
    EXPECT_EQ(plotter.property("bgColor").value<QColor>(), QColor(50, 50, 50));
    EXPECT_TRUE(plotter.property("axisEnable").toBool());
    EXPECT_EQ(plotter.property("axisColor").value<QColor>(), QColor(110, 110, 110));
    EXPECT_EQ(plotter.property("minorAxisColor").value<QColor>(), QColor(60, 60, 60));
    EXPECT_EQ(plotter.property("marginColor").value<QColor>(), QColor(Qt::darkYellow));
    EXPECT_EQ(plotter.property("cursorColor").value<QColor>(), QColor(140, 140, 110));
    EXPECT_FALSE(plotter.property("cursorTracking").toBool());
    EXPECT_TRUE(plotter.datasets().empty());
    EXPECT_FALSE(plotter.hasReferenceDataSet());
    EXPECT_TRUE(plotter.redraws_enabled());
    ASSERT_TRUE(plotter.scene());
    ASSERT_TRUE(plotter.cursorLayer());
    EXPECT_EQ(plotter.cursorLayer()->scene(), plotter.scene().get());
    EXPECT_EQ(plotter.QGraphicsView::scene(), plotter.scene().get());
}

TEST_F(PlotterViewTest, RegisteringDataSetsBuildsTheirLayers)
{
    ViewPlotter plotter;
    plotter.plotSurface(QRectF(0, 0, 200, 100));
    std::vector<QString> references;
    QObject::connect(&plotter, &GraphPlotter::referenceDataSetChanged,
                     [&](QString name) { references.push_back(name); });

    const DataSetPtr a = plotter.addDataSet("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind(), DataSet::DATA);
    EXPECT_EQ(a->fgColor(), QColor(Qt::lightGray));
    EXPECT_EQ(plotter.referenceDataSet(), a);
    EXPECT_EQ(references, std::vector<QString>{"a"});

    const DataSetPtr b = plotter.addDataSet("b", QColor(Qt::red), DataSet::LINEAR);
    EXPECT_EQ(b->fgColor(), QColor(Qt::red));
    EXPECT_EQ(plotter.referenceDataSet(), a);
    EXPECT_EQ(references.size(), 1u);
    EXPECT_EQ(plotter.datasets(), (std::vector<DataSetPtr>{a, b}));
    EXPECT_EQ(plotter.findDataSet("b"), b);
    EXPECT_FALSE(plotter.findDataSet("c"));

    // The points arrive through updated(), which draws the set's layers.
    // Control points show for interpolated sets in design mode only.
    a->mode(DataSet::DESIGN, false);
    b->mode(DataSet::DESIGN, false);
    a->setData(kPoints);
    b->setData(kPoints);
    const PlotLayerPtr la = plotter.findPlotLayer(a);
    const PlotLayerPtr lb = plotter.findPlotLayer("b");
    const CtlPointsLayerPtr ca = plotter.findCtlPointsLayer("a");
    const CtlPointsLayerPtr cb = plotter.findCtlPointsLayer(b);
    ASSERT_TRUE(la && lb && ca && cb);
    EXPECT_EQ(la->dataSet(), a);
    EXPECT_EQ(cb->dataSet(), b);
    EXPECT_EQ(plotter.plotLayers().size(), 2u);
    EXPECT_DOUBLE_EQ(zOf(*la), 0.0);
    EXPECT_TRUE(std::isnan(zOf(*ca)));
    EXPECT_DOUBLE_EQ(zOf(*lb), 0.1);
    EXPECT_DOUBLE_EQ(zOf(*cb), 100.1);

    const DataSetPtr stranger = std::make_shared<DataSet>("a", QColor(Qt::blue), DataSet::DATA,
                                                          InterpolatorParameters());
    EXPECT_FALSE(plotter.findPlotLayer(stranger));
    EXPECT_FALSE(plotter.findCtlPointsLayer(stranger));

    // A second registration of the same set would leave a second notice connection behind.
    plotter.addDataSet(a);
    EXPECT_EQ(plotter.datasets().size(), 2u);
    EXPECT_EQ(plotter.plotLayers().size(), 2u);
}

TEST_F(PlotterViewTest, ReferenceSetterSignalsOnlyAChange)
{
    ViewPlotter plotter;
    std::vector<QString> references;
    QObject::connect(&plotter, &GraphPlotter::referenceDataSetChanged,
                     [&](QString name) { references.push_back(name); });
    const DataSetPtr a = plotter.addDataSet("a");
    const DataSetPtr b = plotter.addDataSet("b");
    plotter.referenceDataSet("b");
    plotter.referenceDataSet(b);
    EXPECT_EQ(plotter.referenceDataSet(), b);
    plotter.referenceDataSet("none");
    EXPECT_FALSE(plotter.hasReferenceDataSet());
    EXPECT_EQ(references, (std::vector<QString>{"a", "b", ""}));
}

TEST_F(PlotterViewTest, RemovingTheReferencePassesItOnSilently)
{
    ViewPlotter plotter;
    plotter.plotSurface(QRectF(0, 0, 200, 100));
    const DataSetPtr a = plotter.addDataSet("a");
    const DataSetPtr b = plotter.addDataSet("b");
    const DataSetPtr c = plotter.addDataSet("c");
    plotter.cursorTrackingDataSet(a);
    b->setData(kPoints);
    int references = 0;
    QObject::connect(&plotter, &GraphPlotter::referenceDataSetChanged, [&](QString) { ++references; });

    plotter.removeDataSet(a);
    EXPECT_EQ(plotter.referenceDataSet(), b);
    EXPECT_FALSE(plotter.hasCursorTrackingDataSet());
    EXPECT_EQ(plotter.datasets(), (std::vector<DataSetPtr>{b, c}));
    EXPECT_FALSE(plotter.findPlotLayer(a));
    // The rebuilt scene numbers the layers afresh.
    const PlotLayerPtr lb = plotter.findPlotLayer(b);
    ASSERT_TRUE(lb);
    lb->draw(true, false);
    EXPECT_DOUBLE_EQ(zOf(*lb), 0.0);

    // The removed set no longer reaches the plotter.
    a->setData(kPoints);

    plotter.removeDataSet("b");
    EXPECT_EQ(plotter.referenceDataSet(), c);
    plotter.removeDataSet(c);
    EXPECT_FALSE(plotter.hasReferenceDataSet());
    EXPECT_TRUE(plotter.plotLayers().empty());
    EXPECT_EQ(references, 0);

    // Neither a stranger nor an empty pointer disturbs the registry.
    const DataSetPtr d = plotter.addDataSet("d");
    plotter.removeDataSet(DataSetPtr());
    plotter.removeDataSet(a);
    plotter.removeDataSet("none");
    EXPECT_EQ(plotter.datasets(), std::vector<DataSetPtr>{d});
}

TEST_F(PlotterViewTest, RemoveAllLeavesHeldDataSetsUnconnected)
{
    ViewPlotter plotter;
    const DataSetPtr a = plotter.addDataSet("a");
    plotter.addDataSet("b");
    plotter.removeAllDataSets();
    EXPECT_TRUE(plotter.datasets().empty());
    EXPECT_FALSE(plotter.hasReferenceDataSet());
    EXPECT_TRUE(plotter.plotLayers().empty());
    // A notice from an unregistered set would stop the process.
    a->setData(kPoints);
    EXPECT_FALSE(plotter.findPlotLayer(a));
}

TEST_F(PlotterViewTest, SuspendedRedrawsWaitForTheLastResume)
{
    ViewPlotter plotter;
    plotter.plotSurface(QRectF(0, 0, 200, 100));
    const DataSetPtr a = plotter.addDataSet("a");
    a->setData(kPoints);
    const PlotLayerPtr layer = plotter.findPlotLayer(a);
    ASSERT_TRUE(layer);
    EXPECT_TRUE(layer->valid());

    plotter.suspend_redraws();
    plotter.suspend_redraws();
    a->setData(Points{Point(0, 10), Point(10, 20)});
    EXPECT_FALSE(layer->valid());
    EXPECT_TRUE(layer->dirty());

    plotter.resume_redraws();
    EXPECT_TRUE(plotter.redraws_suspended());
    EXPECT_FALSE(layer->valid());

    plotter.resume_redraws();
    EXPECT_TRUE(plotter.redraws_enabled());
    EXPECT_TRUE(layer->valid());
    EXPECT_FALSE(layer->dirty());

    plotter.resume_redraws(false);
    EXPECT_EQ(plotter.suspendCount(), 0);
    plotter.suspend_redraws();
    EXPECT_TRUE(plotter.redraws_suspended());
}

TEST_F(PlotterViewTest, StaleNoticeRedrawsNothing)
{
    ViewPlotter plotter;
    plotter.plotSurface(QRectF(0, 0, 200, 100));
    const DataSetPtr a = plotter.addDataSet("a");
    a->setData(kPoints);
    const PlotLayerPtr layer = plotter.findPlotLayer(a);
    ASSERT_TRUE(layer);
    const int64_t id = a->updatedId();
    ASSERT_GT(id, 0);

    layer->invalidate();
    plotter.redraw_dataset("a", id - 1);
    EXPECT_FALSE(layer->valid());
    plotter.redraw_dataset("a", id);
    EXPECT_TRUE(layer->valid());
}

// A setter that returns the previous value and announces the new one.
struct SetterCase {
    const char* property;
    QVariant value;
    std::function<QVariant(GraphPlotter&, const QVariant&)> set;
    std::function<void(GraphPlotter&, std::vector<QVariant>&)> watch;
};

template <typename T>
std::function<void(GraphPlotter&, std::vector<QVariant>&)> watching(void (GraphPlotter::*signal)(T))
{
    return [signal](GraphPlotter& p, std::vector<QVariant>& out) {
        QObject::connect(&p, signal, [&out](T v) { out.push_back(QVariant::fromValue(v)); });
    };
}

TEST_F(PlotterViewTest, SettersReturnThePreviousValueAndEmitEveryTime)
{
    using P = GraphPlotter;
    const std::vector<SetterCase> cases{
        {"hTics", 5.0, [](P& p, const QVariant& v) { return QVariant(p.hTics(v.toDouble(), false)); },
         watching(&P::hTicsChanged)},
        {"hMinorTics", 2.0, [](P& p, const QVariant& v) { return QVariant(p.hMinorTics(v.toDouble(), false)); },
         watching(&P::hMinorTicsChanged)},
        {"vTics", 8.0, [](P& p, const QVariant& v) { return QVariant(p.vTics(v.toDouble())); },
         watching(&P::vTicsChanged)},
        {"vMinorTics", 3.0, [](P& p, const QVariant& v) { return QVariant(p.vMinorTics(v.toDouble(), true)); },
         watching(&P::vMinorTicsChanged)},
        {"bgColor", QColor(Qt::blue),
         [](P& p, const QVariant& v) { return QVariant(p.bgColor(v.value<QColor>(), false)); },
         watching(&P::bgColorChanged)},
        {"axisColor", QColor(Qt::red), [](P& p, const QVariant& v) { return QVariant(p.axisColor(v.value<QColor>())); },
         watching(&P::axisColorChanged)},
        {"minorAxisColor", QColor(Qt::green),
         [](P& p, const QVariant& v) { return QVariant(p.minorAxisColor(v.value<QColor>(), false)); },
         watching(&P::minorAxisColorChanged)},
        {"marginColor", QColor(Qt::cyan),
         [](P& p, const QVariant& v) { return QVariant(p.marginColor(v.value<QColor>(), false)); },
         watching(&P::marginColorChanged)},
        {"cursorColor", QColor(Qt::white),
         [](P& p, const QVariant& v) { return QVariant(p.cursorColor(v.value<QColor>(), true)); },
         watching(&P::cursorColorChanged)},
        {"cursorTracking", true, [](P& p, const QVariant& v) { return QVariant(p.cursorTracking(v.toBool(), true)); },
         watching(&P::cursorTrackingChanged)},
    };
    for (const SetterCase& c : cases) {
        SCOPED_TRACE(c.property);
        ViewPlotter plotter;
        plotter.plotSurface(QRectF(0, 0, 100, 100));
        const QMetaProperty meta = plotter.metaObject()->property(plotter.metaObject()->indexOfProperty(c.property));
        ASSERT_TRUE(meta.hasNotifySignal());
        EXPECT_TRUE(meta.isDesignable() && meta.isScriptable() && meta.isStored() && meta.isWritable());
        std::vector<QVariant> emitted;
        c.watch(plotter, emitted);
        const QVariant initial = plotter.property(c.property);

        EXPECT_EQ(c.set(plotter, c.value), initial);
        EXPECT_EQ(plotter.property(c.property), c.value);
        EXPECT_EQ(c.set(plotter, c.value), c.value);
        EXPECT_EQ(emitted, (std::vector<QVariant>{c.value, c.value}));

        // Writing the property goes through the same setter.
        ASSERT_TRUE(plotter.setProperty(c.property, initial));
        EXPECT_EQ(plotter.property(c.property), initial);
        EXPECT_EQ(emitted.size(), 3u);
    }
}

TEST_F(PlotterViewTest, AxisEnableSignalsOnlyAChange)
{
    ViewPlotter plotter;
    plotter.plotSurface(QRectF(0, 0, 100, 100));
    std::vector<bool> emitted;
    QObject::connect(&plotter, &GraphPlotter::axisEnableChanged, [&](bool v) { emitted.push_back(v); });
    EXPECT_TRUE(plotter.axisEnable(true));
    EXPECT_TRUE(emitted.empty());
    EXPECT_TRUE(plotter.axisEnable(false));
    EXPECT_EQ(emitted, std::vector<bool>{false});
    ASSERT_TRUE(plotter.axisLayer());
    EXPECT_FALSE(plotter.axisLayer()->enable());

    // A rebuilt scene keeps the axis hidden.
    const DataSetPtr a = plotter.addDataSet("a");
    plotter.removeDataSet(a);
    ASSERT_TRUE(plotter.axisLayer());
    EXPECT_FALSE(plotter.axisLayer()->enable());
}

TEST_F(PlotterViewTest, TrackedCursorSnapsOntoTheCurve)
{
    ViewPlotter plotter;
    plotter.plotSurface(QRectF(0, 0, 100, 100));
    const DataSetPtr a = plotter.addDataSet("a", DataSet::LINEAR);
    a->setData(Points{Point(0, 0), Point(10, 100)});
    a->viewPort(Range2D(Range(0, 10), Range(0, 100)), false);
    plotter.redraw();

    plotter.track(QPoint(50, 7));
    EXPECT_EQ(plotter.cursorLayer()->cursorPos(), QPoint(50, 7));

    plotter.cursorTracking(true, false);
    plotter.cursorTrackingDataSet("a");
    EXPECT_EQ(plotter.cursorTrackingDataSet(), a);
    plotter.track(QPoint(30, 7));
    // World x 3 on y = 10 x gives 30, drawn 30 % up from the bottom edge.
    EXPECT_EQ(plotter.cursorLayer()->cursorPos(), QPoint(30, 70));

    plotter.cursorTrackingDataSet("none");
    EXPECT_FALSE(plotter.hasCursorTrackingDataSet());
    plotter.track(QPoint(30, 7));
    EXPECT_EQ(plotter.cursorLayer()->cursorPos(), QPoint(30, 7));
}

std::vector<std::string> labelTexts(ViewPlotter& plotter);

// The background rectangle: the plot surface as drawn.
QRectF backgroundOf(GraphPlotter& plotter)
{
    for (QGraphicsItem* item : plotter.scene()->items())
        if (auto* rect = qgraphicsitem_cast<QGraphicsRectItem*>(item))
            if (rect->zValue() == -2.0)
                return rect->rect();
    return QRectF();
}

// Fault built soundly: the surface was fixed at the first resize, which in a layout comes while the scroll bars are
// still shown; maximised, the window showed a small plot in the middle of an empty view. The surface follows the
// viewport at every resize of the shown window, and the plot needs no scroll bars.
TEST_F(PlotterViewTest, PlotSurfaceFollowsTheViewportAtEveryResize)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* plotter = new ViewPlotter();
    layout->addWidget(plotter);
    const DataSetPtr a = plotter->addDataSet("a");
    a->setData(kPoints);
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    for (const QSize size : {QSize(1024, 768), QSize(300, 200), QSize(640, 480)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        window.resize(size);
        // Qt's own wait: the resize and the layout reach the plotter through the event loop.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return plotter->viewport()->width() > size.width() - 40 && plotter->viewport()->width() < size.width();
            },
            krvtest::WAIT_BOUND_MS));
        const QRectF viewport(QPointF(0, 0), QSizeF(plotter->viewport()->size()));
        EXPECT_EQ(plotter->plotSurface(), viewport);
        EXPECT_EQ(plotter->sceneRect(), viewport);
        EXPECT_FALSE(plotter->horizontalScrollBar()->isVisible());
        EXPECT_FALSE(plotter->verticalScrollBar()->isVisible());
        // Read back from the scene and from the screen: the background fills the whole viewport.
        EXPECT_EQ(backgroundOf(*plotter), viewport);
        // Pixels in the middle of grid cells (a minor line every 1/40 of the surface), away from the curve and the
        // corner labels, out to the far corner.
        const QImage shot = plotter->viewport()->grab().toImage();
        const double w = shot.width();
        const double h = shot.height();
        for (const QPointF at : {QPointF(39.5 / 40 * w, 38.5 / 40 * h), QPointF(39.5 / 40 * w, 20.5 / 40 * h),
                                 QPointF(20.5 / 40 * w, 38.5 / 40 * h)})
            EXPECT_EQ(shot.pixelColor(at.toPoint()), GraphPlotter::DEFAULT_BG_COLOR) << at.x() << "," << at.y();
        // The corner labels, drawn before the curve layers, read through their mapping onto the new surface: at the
        // right edge, pixel w - 1 of x [0 : 10].
        const std::vector<std::string> labels = labelTexts(*plotter);
        ASSERT_EQ(labels.size(), 4u);
        EXPECT_EQ(labels[1], QString::asprintf("x:%.1f", 10.0 * (w - 1) / w).toStdString());
    }
}

TEST_F(PlotterViewTest, SurfaceSetByTheApplicationStays)
{
    ViewPlotter plotter;
    plotter.resize(300, 200);
    ASSERT_TRUE(plotter.plotSurfaceSet());
    const QRectF previous = plotter.plotSurface();
    EXPECT_EQ(previous, QRectF(QPointF(0, 0), QSizeF(plotter.viewport()->size())));
    EXPECT_EQ(plotter.plotSurface(QRectF(0, 0, 50, 40)), previous);
    EXPECT_EQ(plotter.plotSurface(), QRectF(0, 0, 50, 40));
    EXPECT_EQ(plotter.plotSurfaceSizeI(), QSize(50, 40));
    EXPECT_EQ(plotter.sceneRect(), QRectF(0, 0, 50, 40));
    plotter.resize(400, 250);
    EXPECT_EQ(plotter.plotSurface(), QRectF(0, 0, 50, 40));
}

// Fault built soundly: the scroll bars were turned off for good, so a surface set larger than the view could not
// be scrolled to. Off only while the surface follows the viewport.
TEST_F(PlotterViewTest, SurfaceLargerThanTheViewScrolls)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* plotter = new ViewPlotter();
    layout->addWidget(plotter);
    plotter->addDataSet("a")->setData(kPoints);
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(plotter->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(plotter->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    plotter->plotSurface(QRectF(0, 0, 2000, 1500));
    EXPECT_EQ(plotter->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_EQ(plotter->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    ASSERT_TRUE(QTest::qWaitFor([&] { return plotter->horizontalScrollBar()->isVisible() &&
                                             plotter->verticalScrollBar()->isVisible(); }, krvtest::WAIT_BOUND_MS));
    EXPECT_EQ(plotter->horizontalScrollBar()->maximum(), 2000 - plotter->viewport()->width());
    EXPECT_EQ(plotter->verticalScrollBar()->maximum(), 1500 - plotter->viewport()->height());
    // Scrolled to the far corner, the view shows the end of the surface.
    plotter->horizontalScrollBar()->setValue(plotter->horizontalScrollBar()->maximum());
    plotter->verticalScrollBar()->setValue(plotter->verticalScrollBar()->maximum());
    EXPECT_EQ(plotter->mapToScene(plotter->viewport()->rect().bottomRight()), QPointF(1999, 1499));

    // A resize keeps the application's surface, and its scroll bars.
    window.resize(600, 400);
    ASSERT_TRUE(QTest::qWaitFor([&] { return plotter->width() > 500; }, krvtest::WAIT_BOUND_MS));
    EXPECT_EQ(plotter->plotSurface(), QRectF(0, 0, 2000, 1500));
    EXPECT_TRUE(plotter->horizontalScrollBar()->isVisible());
    EXPECT_EQ(plotter->horizontalScrollBar()->maximum(), 2000 - plotter->viewport()->width());
}

// The curve layer's segments, as world points.
std::vector<std::pair<double, double>> curveOf(GraphPlotter& plotter, const DataSetPtr& d)
{
    std::vector<std::pair<double, double>> out;
    const PlotLayerPtr layer = plotter.findPlotLayer(d);
    for (QGraphicsItem* item : plotter.scene()->items(Qt::AscendingOrder))
        if (layer->hasItem(item))
            if (auto* line = qgraphicsitem_cast<QGraphicsLineItem*>(item)) {
                const Point p = layer->screenToSample(Point(line->line().p2()));
                out.emplace_back(std::round(p.x() * 1e6) / 1e6, std::round(p.y() * 1e6) / 1e6);
            }
    std::sort(out.begin(), out.end());
    return out;
}

// Fault built soundly: a notice looked its data set up again by name, through a QString and back. A set read from a
// file whose name is not UTF-8 was not found again and the process aborted in redraw_dataset. Run in a process of
// its own, so that a regression fails instead of aborting the suite.
void latin1FileNameRedraws()
{
    krvtest::TempDir tmp;
    const std::string path = tmp.file("Druck_\xD6l.csv");
    krvtest::write_file(path, "0;0;0\r\n0;10;5\r\n");
    std::vector<DataSetPtr> loaded;
    if (!DataSetIO::LoadDistinctCSVs(loaded, {path}, DataSetIO::PathFilterCallback(), DataSetIO::PropertiesCallback(),
                                     DataSetIO::LoadedCallback(), false, false) ||
        loaded.size() != 1 || loaded[0]->name() != path)
        krvtest::bounded_fail("the file was not read");
    GraphPlotter plotter(nullptr);
    plotter.plotSurface(QRectF(0, 0, 200, 100));
    plotter.addDataSet(loaded[0]);
    plotter.redraw();
    if (curveOf(plotter, loaded[0]) != std::vector<std::pair<double, double>>{{10, 5}})
        krvtest::bounded_fail("the curve was not drawn");

    // Read again: the notice redraws the curve through the new points.
    krvtest::write_file(path, "0;0;0\r\n0;4;5\r\n0;10;0\r\n");
    if (!loaded[0]->loadCSV(path, false, true))
        krvtest::bounded_fail("the file was not read again");
    if (curveOf(plotter, loaded[0]) != std::vector<std::pair<double, double>>{{4, 5}, {10, 0}})
        krvtest::bounded_fail("the curve was not redrawn");
}

TEST_F(PlotterViewTest, NoticeOfASetNamedAfterALatin1FileRedrawsIt)
{
    KRV_EXPECT_ENDS_WITHIN(krvtest::BOUNDED_CASE_SECONDS, latin1FileNameRedraws());
}

// Fault built soundly: the many-set reader names every set after its file, and notices went to the first set of that
// name, so the second curve stayed as first drawn.
TEST_F(PlotterViewTest, EachOfTwoSetsWithOneNameRedrawsItself)
{
    krvtest::TempDir tmp;
    const std::string path = tmp.file("two.csv");
    krvtest::write_file(path, "0;0;0;0\r\n0;0;10;10\r\n1;0;0;10\r\n1;0;10;0\r\n");
    std::vector<DataSetPtr> loaded;
    ASSERT_TRUE(DataSetIO::LoadManySingleCSV(loaded, path, DataSetIO::IndexedPropertiesCallback(),
                                             DataSetIO::IndexedLoadedCallback(), false, false));
    ASSERT_EQ(loaded.size(), 2u);
    ASSERT_EQ(loaded[0]->name(), loaded[1]->name());
    GraphPlotter plotter(nullptr);
    plotter.plotSurface(QRectF(0, 0, 200, 100));
    plotter.addDataSet(loaded[0]);
    plotter.addDataSet(loaded[1]);
    plotter.redraw();
    const auto first = curveOf(plotter, loaded[0]);
    EXPECT_EQ(curveOf(plotter, loaded[1]), (std::vector<std::pair<double, double>>{{10, 0}}));

    loaded[1]->setData(Points{Point(0, 10), Point(5, 5), Point(10, 0)});
    EXPECT_EQ(curveOf(plotter, loaded[1]), (std::vector<std::pair<double, double>>{{5, 5}, {10, 0}}));
    EXPECT_EQ(curveOf(plotter, loaded[0]), first);
    loaded[0]->setData(Points{Point(0, 0), Point(5, 10)});
    EXPECT_EQ(curveOf(plotter, loaded[0]), (std::vector<std::pair<double, double>>{{5, 10}}));
    EXPECT_EQ(curveOf(plotter, loaded[1]), (std::vector<std::pair<double, double>>{{5, 5}, {10, 0}}));
}

// The corner labels of the axis layer, as text.
std::vector<std::string> labelTexts(ViewPlotter& plotter)
{
    std::vector<std::string> out;
    const AxisLayerPtr axis = plotter.axisLayer();
    for (QGraphicsItem* item : plotter.scene()->items(Qt::AscendingOrder))
        if (axis->hasItem(item))
            if (auto* text = qgraphicsitem_cast<QGraphicsTextItem*>(item))
                out.push_back(text->toPlainText().toStdString());
    std::sort(out.begin(), out.end());
    return out;
}

// Fault built soundly: the rebuilt axis layer drew before the curve layers existed and was not drawn again, so the
// corner labels vanished after a removal.
TEST_F(PlotterViewTest, CornerLabelsShowAfterEveryRebuild)
{
    ViewPlotter plotter;
    plotter.plotSurface(QRectF(0, 0, 200, 100));
    const DataSetPtr a = plotter.addDataSet("a");
    const DataSetPtr b = plotter.addDataSet("b");
    const DataSetPtr c = plotter.addDataSet("c");
    a->setData(Points{Point(0, 0), Point(100, 50)});
    b->setData(Points{Point(0, 0), Point(10, 10)});
    c->setData(Points{Point(-10, -4), Point(10, 4)});
    EXPECT_EQ(labelTexts(plotter).size(), 12u);

    plotter.removeDataSet(b);
    EXPECT_EQ(labelTexts(plotter),
              (std::vector<std::string>{"x:-10.0", "x:0.0", "x:9.9", "x:99.5", "y:4.0", "y:4.0", "y:50.0", "y:50.0"}));
    plotter.removeDataSet("a");
    EXPECT_EQ(labelTexts(plotter), (std::vector<std::string>{"x:-10.0", "x:9.9", "y:4.0", "y:4.0"}));
    plotter.removeAllDataSets();
    EXPECT_TRUE(labelTexts(plotter).empty());
}

// Fault built soundly: the corner labels had one decimal, so over x [0 : 0.1] both read x:0.0. They are read to the
// power of ten at or below the grid spacing.
TEST_F(PlotterViewTest, CornerLabelsDifferOverSmallRanges)
{
    ViewPlotter plotter;
    plotter.plotSurface(QRectF(0, 0, 200, 100));
    const DataSetPtr a = plotter.addDataSet("a");
    a->setData(Points{Point(0, 0), Point(0.1, 0.002)});
    const std::vector<std::string> labels = labelTexts(plotter);
    // Sorted: the two x labels, then the two y labels (both at the top edge).
    ASSERT_EQ(labels.size(), 4u);
    // x spacing 0.0995 / 10: three decimals; y spacing 0.00198 / 10: four.
    EXPECT_EQ(labels[0], "x:0.000");
    EXPECT_EQ(labels[1].substr(0, 5), "x:0.1");
    EXPECT_EQ(labels[1].size(), 7u) << labels[1];
    EXPECT_EQ(labels[2], "y:0.0020");
    EXPECT_EQ(labels[3], "y:0.0020");
}

// Fault built soundly: the scene was owned by a shared pointer and, as a Qt child, by the parent widget given at
// construction. Deleting that parent after the plotter had moved into another one aborted with "double free or
// corruption" once the plotter went. Run in a process of its own, so that a regression fails instead of aborting.
void movedPlotterOutlivesItsFirstParent()
{
    auto* first = new QWidget;
    auto* second = new QWidget;
    auto* plotter = new GraphPlotter(first);
    plotter->addDataSet("a")->setData(Points{Point(0, 0), Point(1, 1)});
    plotter->setParent(second);
    delete first;
    plotter->redraw();
    if (plotter->scene()->items().empty())
        krvtest::bounded_fail("the scene lost its items with the first parent");
    delete second;
}

TEST_F(PlotterViewTest, SceneHasOneOwner)
{
    KRV_EXPECT_ENDS_WITHIN(krvtest::BOUNDED_CASE_SECONDS, movedPlotterOutlivesItsFirstParent());
    // In this process too: the scene is no Qt child of anything.
    QWidget parent;
    GraphPlotter plotter(&parent);
    EXPECT_EQ(plotter.scene()->parent(), nullptr);
}

// A shared handle on a plotter that a Qt parent owns leaves the deleting to the parent; on one without a parent,
// the last handle deletes it.
TEST_F(PlotterViewTest, SharedHandleRespectsTheQtParent)
{
    {
        auto* parent = new QWidget;
        QPointer<GraphPlotter> plotter(new GraphPlotter(parent));
        GraphPlotterPtr handle = GraphPlotter::Shared(plotter.data());
        GraphPlotterPtr copy = handle;
        handle.reset();
        copy.reset();
        EXPECT_FALSE(plotter.isNull());
        delete parent;
        EXPECT_TRUE(plotter.isNull());
    }
    {
        QPointer<GraphPlotter> plotter(new GraphPlotter(nullptr));
        GraphPlotterPtr handle = GraphPlotter::Shared(plotter.data());
        EXPECT_FALSE(plotter.isNull());
        handle.reset();
        EXPECT_TRUE(plotter.isNull());
    }
    {
        // Deleted by its parent while a handle is still held: the handle deletes nothing afterwards.
        auto* parent = new QWidget;
        GraphPlotterPtr handle = GraphPlotter::Shared(new GraphPlotter(parent));
        delete parent;
        handle.reset();
    }
    EXPECT_FALSE(GraphPlotter::Shared(nullptr));
}

}  // namespace
