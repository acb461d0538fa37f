#include "DataSet.h"
#include "GraphPlotter.h"
#include "HRuler.h"
#include "Ruler.h"
#include "Vector2D.h"

#include "bounded_process.h"
#include "qt_test_support.h"

#include <QFrame>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsTextItem>
#include <QMetaProperty>
#include <QPointer>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace KRV::Widgets::Plot;

namespace {

using Points = std::vector<Point>;

// Counts its drawings.
class CountingRuler : public Ruler {
public:
    using Ruler::Ruler;
    int draws = 0;

protected:
    void drawScene(bool invalidate) override
    {
        ++draws;
        Ruler::drawScene(invalidate);
    }
};

struct Label {
    std::string text;
    QRectF box; // in scene coordinates
};

// The tics read back from the ruler's scene: major tics have a pen of width 2, minor tics of width 1. Positions
// are along the ruler (x for a horizontal ruler, y for a vertical one), in order.
struct Tics {
    std::vector<double> major;
    std::vector<double> minor;
    std::vector<Label> labels;
    std::vector<QGraphicsLineItem*> majorLines;
    std::vector<QGraphicsRectItem*> rects;
};

Tics ticsOf(Ruler& ruler)
{
    Tics t;
    for (QGraphicsItem* item : ruler.scene()->items(Qt::AscendingOrder)) {
        if (auto* line = qgraphicsitem_cast<QGraphicsLineItem*>(item)) {
            const double p = ruler.horizontal() ? line->line().x1() : line->line().y1();
            if (line->pen().widthF() == 2.0) {
                t.major.push_back(p);
                t.majorLines.push_back(line);
            } else {
                t.minor.push_back(p);
            }
        } else if (auto* text = qgraphicsitem_cast<QGraphicsTextItem*>(item)) {
            t.labels.push_back({text->toPlainText().toStdString(), text->mapRectToScene(text->boundingRect())});
        } else if (auto* rect = qgraphicsitem_cast<QGraphicsRectItem*>(item)) {
            t.rects.push_back(rect);
        }
    }
    std::sort(t.major.begin(), t.major.end());
    std::sort(t.minor.begin(), t.minor.end());
    std::sort(t.labels.begin(), t.labels.end(),
              [](const Label& a, const Label& b) { return a.box.left() != b.box.left() ? a.box.left() < b.box.left()
                                                                                       : a.box.top() < b.box.top(); });
    return t;
}

// Positions along a horizontal ruler of the values lo + k every, k = first..last.
std::vector<double> positions(double lo, double scale, double every, int first, int last)
{
    std::vector<double> out;
    for (int k = first; k <= last; ++k)
        out.push_back((k * every - lo) * scale);
    return out;
}

void expectPositions(const std::vector<double>& actual, const std::vector<double>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-9) << "tic " << i;
}

class RulerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        krvtest::qt_app();
        plotter = GraphPlotter::Shared(new GraphPlotter(nullptr));
        plotter->plotSurface(QRectF(0, 0, 300, 200));
    }

    // A reference data set whose x and y both span [lo : hi].
    DataSetPtr addSet(const std::string& name, double lo, double hi)
    {
        const DataSetPtr d = plotter->addDataSet(name, DataSet::LINEAR);
        d->setData(Points{Point(lo, lo), Point(hi, hi)});
        return d;
    }

    // Without a frame, the viewport (and so the scene) has the ruler's size.
    std::unique_ptr<CountingRuler> ruler(Qt::AnchorPoint anchor, int length, int depth = 30)
    {
        auto r = std::make_unique<CountingRuler>(plotter, anchor, nullptr);
        r->setFrameShape(QFrame::NoFrame);
        r->resize(r->horizontal() ? QSize(length, depth) : QSize(depth, length));
        r->draws = 0;
        return r;
    }

    GraphPlotterPtr plotter;
};

TEST_F(RulerTest, DesignerRulerShowsOnlyItsBackground)
{
    for (const bool horizontalOnly : {false, true}) {
        std::unique_ptr<Ruler> r = horizontalOnly ? std::make_unique<HRuler>(nullptr) : std::make_unique<Ruler>(nullptr);
        r->setFrameShape(QFrame::NoFrame);
        r->resize(200, 30);
        EXPECT_FALSE(r->hasPlotter());
        EXPECT_FALSE(r->hasReferenceDataSet());
        EXPECT_EQ(r->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(r->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(r->anchor(), Qt::AnchorBottom);
        EXPECT_EQ(r->scene()->sceneRect(), QRectF(0, 0, 200, 30));
        const Tics t = ticsOf(*r);
        ASSERT_EQ(r->scene()->items().size(), 1u);
        ASSERT_EQ(t.rects.size(), 1u);
        EXPECT_EQ(t.rects[0]->rect(), QRectF(0, 0, 200, 30));
        EXPECT_EQ(t.rects[0]->brush().color(), QColor(40, 40, 70));
        EXPECT_EQ(t.rects[0]->pen().color(), QColor(40, 40, 70).lighter(180));
        EXPECT_EQ(t.rects[0]->pen().widthF(), 3.0);
        // The scene is the ruler's own, no Qt child of anything.
        EXPECT_EQ(r->scene()->parent(), nullptr);
    }
}

TEST_F(RulerTest, DefaultsAndProperties)
{
    Ruler r(nullptr);
    EXPECT_EQ(r.ticsEvery(), 10.0);
    EXPECT_EQ(r.minorTicsEvery(), 1.0);
    EXPECT_EQ(r.ticsScaleFactor(), 10.0);
    EXPECT_EQ(r.bgColor(), QColor(40, 40, 70));
    EXPECT_EQ(r.ticsColor(), QColor(240, 240, 240));
    EXPECT_EQ(r.minorTicsColor(), QColor(200, 200, 200));
    EXPECT_EQ(r.labelsFontSize(), 7);
    EXPECT_EQ(r.labelsOffset(), 0);

    ASSERT_TRUE(r.setProperty("anchor", QVariant::fromValue(Qt::AnchorLeft)));
    EXPECT_TRUE(r.isLeft());
    EXPECT_TRUE(r.vertical());
    EXPECT_EQ(r.property("anchor").value<Qt::AnchorPoint>(), Qt::AnchorLeft);
    ASSERT_TRUE(r.setProperty("ticsEvery", 5.0));
    EXPECT_EQ(r.ticsEvery(), 5.0);
    ASSERT_TRUE(r.setProperty("minorTicsColor", QColor(Qt::red)));
    EXPECT_EQ(r.property("minorTicsColor").value<QColor>(), QColor(Qt::red));
    ASSERT_TRUE(r.setProperty("labelsOffset", 4));
    EXPECT_EQ(r.labelsOffset(), 4);
    for (const char* name : {"anchor", "ticsEvery", "minorTicsEvery", "ticsScaleFactor", "bgColor", "ticsColor",
                             "minorTicsColor", "labelsFontSize", "labelsOffset"}) {
        const QMetaProperty meta = r.metaObject()->property(r.metaObject()->indexOfProperty(name));
        EXPECT_TRUE(meta.isValid() && meta.isDesignable() && meta.isScriptable() && meta.isStored() &&
                    meta.isWritable())
            << name;
    }
    EXPECT_TRUE(HRuler(nullptr).isBottom());
}

// The adaptive spacing for the ruler's length: a range that gives a count in the search band at once, one that
// gives none (the search ends after ten rounds), and a long ruler over a short range (the spacing shrinks).
TEST_F(RulerTest, SpacingAdaptsToTheLength)
{
    const struct {
        const char* what;
        double hi;
        int pixels;
        double majorEvery, minorEvery;
        int firstMajor, lastMajor, firstMinor, lastMinor;
    } cases[] = {
        // Spacing 10 gives 50 tics, at least 300 / 30: spacing 100 gives 5. A tic on lo is skipped.
        {"300 pixels over 500", 500, 300, 100, 10, 1, 5, 1, 50},
        // No spacing gives 3 to 9 tics: after ten rounds the scale is 100.
        {"300 pixels over 1000", 1000, 300, 1000, 100, 1, 1, 1, 10},
        {"900 pixels over 20", 20, 900, 1, 0.1, 1, 20, 1, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        addSet("a", 0, c.hi);
        auto r = ruler(Qt::AnchorBottom, c.pixels);
        const double scale = c.pixels / c.hi;
        const Tics t = ticsOf(*r);
        expectPositions(t.major, positions(0, scale, c.majorEvery, c.firstMajor, c.lastMajor));
        expectPositions(t.minor, positions(0, scale, c.minorEvery, c.firstMinor, c.lastMinor));
        ASSERT_EQ(t.labels.size(), t.major.size());
        for (int k = c.firstMajor; k <= c.lastMajor; ++k)
            EXPECT_EQ(t.labels[k - c.firstMajor].text, QString::asprintf("%.1f", k * c.majorEvery).toStdString());
        plotter->removeAllDataSets();
    }
}

TEST_F(RulerTest, TicsSpanTheDepthKeepingTwoPixelsFromTheEdge)
{
    addSet("a", 0, 500);
    const struct {
        Qt::AnchorPoint anchor;
        double majorStart, majorEnd, minorStart, minorEnd;
    } cases[] = {
        // Depth 30: major length 16.5, minor 11.55.
        {Qt::AnchorBottom, 29 - 2 - 16.5, 27, 29 - 2 - 11.55, 27},
        {Qt::AnchorTop, 2, 18.5, 2, 13.55},
        {Qt::AnchorLeft, 2, 18.5, 2, 13.55},
        {Qt::AnchorRight, 29 - 2 - 16.5, 27, 29 - 2 - 11.55, 27},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.anchor);
        auto r = ruler(c.anchor, 300);
        const bool h = r->horizontal();
        for (QGraphicsItem* item : r->scene()->items()) {
            auto* line = qgraphicsitem_cast<QGraphicsLineItem*>(item);
            if (line == nullptr)
                continue;
            const bool major = line->pen().widthF() == 2.0;
            const double from = h ? line->line().y1() : line->line().x1();
            const double to = h ? line->line().y2() : line->line().x2();
            EXPECT_NEAR(from, major ? c.majorStart : c.minorStart, 1e-9);
            EXPECT_NEAR(to, major ? c.majorEnd : c.minorEnd, 1e-9);
            EXPECT_EQ(line->pen().color(), major ? QColor(240, 240, 240) : QColor(200, 200, 200));
        }
    }
}

TEST_F(RulerTest, VerticalRulerDrawsTheLowestValueAtTheBottom)
{
    addSet("a", 0, 500);
    for (Qt::AnchorPoint anchor : {Qt::AnchorLeft, Qt::AnchorRight}) {
        auto r = ruler(anchor, 300);
        const Tics t = ticsOf(*r);
        // y = height - 1 - (u - lo) scale, sorted from the top.
        expectPositions(t.major, {299 - 500 * 0.6, 299 - 400 * 0.6, 299 - 300 * 0.6, 299 - 200 * 0.6, 299 - 100 * 0.6});
        ASSERT_EQ(t.minor.size(), 50u);
        EXPECT_NEAR(t.minor.back(), 299 - 10 * 0.6, 1e-9);
        EXPECT_EQ(t.labels.size(), 5u);
    }
}

TEST_F(RulerTest, LabelsArePlacedByAnchor)
{
    addSet("a", 0, 500);
    QFont font;
    font.setPixelSize(7);
    QGraphicsTextItem probe("100.0");
    probe.setFont(font);
    const double tw = probe.boundingRect().width();
    const double th = probe.boundingRect().height();
    const struct {
        Qt::AnchorPoint anchor;
        int offset;
        double x, y;
    } cases[] = {
        // The first major tic: value 100, at 60 along a horizontal ruler, at 239 along a vertical one.
        {Qt::AnchorLeft, 0, 18.5 - 2, 239 - th + 1},
        {Qt::AnchorLeft, 3, 18.5 - 2 + 3, 239 - th + 1},
        {Qt::AnchorRight, 0, 10.5 - tw, 239 - th + 1},
        {Qt::AnchorRight, 3, 10.5 - tw - 3, 239 - th + 1},
        {Qt::AnchorTop, 0, 60 - tw / 2, 18.5 - 1},
        {Qt::AnchorTop, 3, 60 - tw / 2, 18.5 - 1 + 3},
        {Qt::AnchorBottom, 0, 60 - tw / 2, 10.5 - th + 1},
        {Qt::AnchorBottom, 3, 60 - tw / 2, 10.5 - th + 1 - 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.anchor) + " offset " + std::to_string(c.offset));
        auto r = ruler(c.anchor, 300);
        r->labelsOffset(c.offset);
        const Tics t = ticsOf(*r);
        const auto first = std::find_if(t.labels.begin(), t.labels.end(), [](const Label& l) { return l.text == "100.0"; });
        ASSERT_NE(first, t.labels.end());
        EXPECT_NEAR(first->box.left(), c.x, 1e-9);
        EXPECT_NEAR(first->box.top(), c.y, 1e-9);
        for (QGraphicsItem* item : r->scene()->items())
            if (auto* text = qgraphicsitem_cast<QGraphicsTextItem*>(item)) {
                EXPECT_EQ(text->defaultTextColor(), QColor(240, 240, 240));
                EXPECT_EQ(text->font().pixelSize(), 7);
            }
    }
}

TEST_F(RulerTest, HorizontalRulersDropLabelsThatWouldTouch)
{
    addSet("a", 0, 500);
    // Factor 1 keeps the spacing at 10: a major tic every 6 pixels.
    auto h = ruler(Qt::AnchorBottom, 300);
    h->ticsScaleFactor(1);
    const Tics ht = ticsOf(*h);
    ASSERT_EQ(ht.major.size(), 50u);
    ASSERT_GT(ht.labels.size(), 1u);
    EXPECT_LT(ht.labels.size(), ht.major.size());
    for (std::size_t i = 1; i < ht.labels.size(); ++i) {
        const QRectF& previous = ht.labels[i - 1].box;
        const double p = ht.labels[i].box.center().x();
        EXPECT_LE(previous.right() + 1, p - previous.width() / 2) << ht.labels[i].text;
    }

    // Labels 6 pixels apart would pile up on a vertical ruler as well: those that fit are drawn, none overlapping.
    auto v = ruler(Qt::AnchorLeft, 300);
    v->ticsScaleFactor(1);
    const Tics vt = ticsOf(*v);
    EXPECT_EQ(vt.major.size(), 50u);
    ASSERT_GT(vt.labels.size(), 1u);
    EXPECT_LT(vt.labels.size(), vt.major.size());
    std::vector<QRectF> boxes;
    for (const Label& l : vt.labels)
        boxes.push_back(l.box);
    std::sort(boxes.begin(), boxes.end(), [](const QRectF& a, const QRectF& b) { return a.top() < b.top(); });
    for (std::size_t i = 1; i < boxes.size(); ++i)
        EXPECT_LE(boxes[i - 1].bottom(), boxes[i].top()) << i;
}

TEST_F(RulerTest, ScaleFactorOneOrUnusableKeepsTheSpacing)
{
    addSet("a", 0, 500);
    for (const double factor : {1.0, 0.0, -10.0, std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(factor);
        auto r = ruler(Qt::AnchorBottom, 300);
        EXPECT_EQ(r->ticsScaleFactor(factor), 10.0);
        const Tics t = ticsOf(*r);
        expectPositions(t.major, positions(0, 0.6, 10, 1, 50));
        // Minor tics 0.6 pixels apart would not be told apart: they are thinned to every 5, 3 pixels apart.
        expectPositions(t.minor, positions(0, 0.6, 5, 1, 100));
    }
}

TEST_F(RulerTest, CentreAnchorsShowOnlyTheBackground)
{
    addSet("a", 0, 500);
    for (Qt::AnchorPoint anchor : {Qt::AnchorHorizontalCenter, Qt::AnchorVerticalCenter}) {
        auto r = ruler(anchor, 300);
        EXPECT_EQ(r->scene()->items().size(), 1u);
    }
}

TEST_F(RulerTest, SettersRedrawAsTheyShould)
{
    addSet("a", 0, 500);
    auto r = ruler(Qt::AnchorBottom, 300);
    EXPECT_EQ(r->labelsFontSize(7), 7);
    EXPECT_EQ(r->draws, 0);
    EXPECT_EQ(r->labelsFontSize(9), 7);
    EXPECT_EQ(r->draws, 1);
    EXPECT_EQ(r->labelsOffset(0), 0);
    EXPECT_EQ(r->draws, 1);
    EXPECT_EQ(r->ticsColor(QColor(240, 240, 240)), QColor(240, 240, 240));
    EXPECT_EQ(r->draws, 2);
    r->ticsColor(QColor(240, 240, 240));
    EXPECT_EQ(r->draws, 3);
    EXPECT_EQ(r->ticsEvery(20, false), 10.0);
    EXPECT_EQ(r->draws, 3);
    EXPECT_EQ(r->anchor(Qt::AnchorBottom), Qt::AnchorBottom);
    EXPECT_EQ(r->draws, 3);
    EXPECT_EQ(r->anchor(Qt::AnchorTop), Qt::AnchorBottom);
    EXPECT_EQ(r->draws, 4);
    EXPECT_EQ(r->anchor(Qt::AnchorBottom, false), Qt::AnchorTop);
    EXPECT_EQ(r->draws, 4);
}

TEST_F(RulerTest, RedrawsOnTheReferencesNoticesAndOnResize)
{
    const DataSetPtr a = addSet("a", 0, 500);
    auto r = ruler(Qt::AnchorBottom, 300);
    a->setData(Points{Point(0, 0), Point(1000, 1)});
    EXPECT_EQ(r->draws, 1);
    EXPECT_EQ(ticsOf(*r).major.size(), 1u);
    // A zoom reports the new view port with rangeChanged, even without a counted change. On 300 pixels no
    // spacing gives 3 to 9 tics over 20: after ten rounds the spacing is 10.
    a->viewPortX(Range(0, 20), false);
    EXPECT_GE(r->draws, 2);
    expectPositions(ticsOf(*r).major, {150, 300});
    const int before = r->draws;
    krvtest::QtLogCapture log;
    r->resize(900, 30);
    EXPECT_EQ(r->draws, before + 1);
    EXPECT_EQ(r->scene()->sceneRect(), QRectF(0, 0, 900, 30));
    EXPECT_TRUE(r->transform().isIdentity());
    EXPECT_EQ(ticsOf(*r).major.size(), 20u);
    bool logged = false;
    for (const std::string& line : log.messages())
        logged = logged || line.rfind("Ruler::resizeEvent evt-size: QSize(900, 30)", 0) == 0;
    EXPECT_TRUE(logged);
    EXPECT_EQ(r->internalSize(), QSize(900, 30));
    EXPECT_GE(log.indexOf("internalSize()  original: 900x30  internal:900x30"), 0);
}

TEST_F(RulerTest, FollowsThePlotterUnlessGivenAReference)
{
    const DataSetPtr a = addSet("a", 0, 500);
    const DataSetPtr b = addSet("b", 0, 1000);
    const DataSetPtr c = addSet("c", 0, 20);
    auto r = ruler(Qt::AnchorBottom, 300);
    EXPECT_EQ(r->referenceDataSet(), a);

    plotter->referenceDataSet(c);
    EXPECT_EQ(r->referenceDataSet(), c);
    EXPECT_GE(r->draws, 1);

    // Explicit: the plotter's changes are no longer followed.
    r->referenceDataSet("b");
    EXPECT_EQ(r->referenceDataSet(), b);
    plotter->referenceDataSet(a);
    EXPECT_EQ(r->referenceDataSet(), b);
    // An empty pointer changes nothing.
    r->referenceDataSet(DataSetPtr());
    EXPECT_EQ(r->referenceDataSet(), b);
    // A later reference given as not explicit does not make the ruler follow again: only plotter(p) does.
    r->referenceDataSet(c, false);
    plotter->referenceDataSet(b);
    EXPECT_EQ(r->referenceDataSet(), c);
    r->plotter(plotter);
    EXPECT_EQ(r->referenceDataSet(), b);
    plotter->referenceDataSet(a);
    EXPECT_EQ(r->referenceDataSet(), a);
}

TEST_F(RulerTest, DataSetGivenAtConstructionIsShownUntilThePlotterChanges)
{
    const DataSetPtr a = addSet("a", 0, 500);
    const DataSetPtr b = addSet("b", 0, 1000);
    HRuler r(plotter, b, nullptr);
    EXPECT_EQ(r.referenceDataSet(), b);
    EXPECT_TRUE(r.isBottom());
    plotter->referenceDataSet(b);
    plotter->referenceDataSet(a);
    EXPECT_EQ(r.referenceDataSet(), a);
    HRuler follower(plotter, nullptr);
    EXPECT_EQ(follower.plotter(), plotter);
    EXPECT_EQ(follower.referenceDataSet(), a);
}

TEST(RulerDeathTest, NamedReferenceNeedsAPlotter)
{
    krvtest::qt_app();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            krvtest::qt_app();
            Ruler r(nullptr);
            r.referenceDataSet("a");
        },
        "m_plotter_ptr.get()");
}

// The plotter and its rulers side by side in one window, the way forms lay them out: the window deletes the plotter
// (its Qt child) while the rulers share it, in either order. Run in a process of its own, so that a double
// deletion fails the test instead of aborting the suite.
void windowWithPlotterAndRulers(bool rulersFirst)
{
    auto* window = new QWidget;
    auto* ruler = new Ruler(window);
    GraphPlotterPtr plotter = GraphPlotter::Shared(new GraphPlotter(window));
    plotter->addDataSet("a", DataSet::LINEAR)->setData(Points{Point(0, 0), Point(10, 10)});
    auto* hruler = new HRuler(plotter, window);
    ruler->plotter(plotter);
    ruler->anchor(Qt::AnchorLeft);
    QPointer<GraphPlotter> watch(plotter.get());
    plotter.reset();
    if (rulersFirst) {
        delete ruler;
        delete hruler;
        if (watch.isNull())
            krvtest::bounded_fail("the rulers deleted the window's plotter");
    } else {
        delete watch.data();
        if (ruler->hasPlotter() || hruler->hasPlotter())
            krvtest::bounded_fail("a ruler still holds the deleted plotter");
        ruler->redraw();
    }
    delete window;
}

TEST_F(RulerTest, PlotterOwnedByItsParentIsDeletedOnce)
{
    KRV_EXPECT_ENDS_WITHIN(krvtest::BOUNDED_CASE_SECONDS, windowWithPlotterAndRulers(false));
    KRV_EXPECT_ENDS_WITHIN(krvtest::BOUNDED_CASE_SECONDS, windowWithPlotterAndRulers(true));
    // A plotter without a parent goes with its last ruler.
    QPointer<GraphPlotter> watch;
    {
        GraphPlotterPtr p = GraphPlotter::Shared(new GraphPlotter(nullptr));
        watch = p.get();
        Ruler r(p, Qt::AnchorBottom, nullptr);
        p.reset();
        EXPECT_FALSE(watch.isNull());
    }
    EXPECT_TRUE(watch.isNull());
}

// Fault built soundly: labels had one decimal whatever their spacing, so a ruler over [0 : 0.1] read
// 0.0 0.0 0.0 0.0 0.1 0.1 ... Labels show as many decimals as their spacing needs.
TEST_F(RulerTest, NeighbouringLabelsDiffer)
{
    const struct {
        const char* what;
        double hi;
        int pixels;
        double ticsEvery;
        std::vector<std::string> labels;
    } cases[] = {
        {"900 pixels over 0.1", 0.1, 900, 10,
         {"0.01", "0.02", "0.03", "0.04", "0.05", "0.06", "0.07", "0.08", "0.09", "0.10"}},
        {"300 pixels over 0.0005", 0.0005, 300, 10, {"0.0001", "0.0002", "0.0003", "0.0004", "0.0005"}},
        // A spacing that one decimal falls short of.
        {"spacing 0.25", 1, 300, 2.5, {"0.25", "0.50", "0.75", "1.00"}},
        {"spacing 100", 500, 300, 10, {"100.0", "200.0", "300.0", "400.0", "500.0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        addSet("a", 0, c.hi);
        for (Qt::AnchorPoint anchor : {Qt::AnchorBottom, Qt::AnchorLeft}) {
            auto r = ruler(anchor, c.pixels);
            r->ticsEvery(c.ticsEvery);
            std::vector<std::string> texts;
            for (const Label& l : ticsOf(*r).labels)
                texts.push_back(l.text);
            if (r->vertical())
                std::reverse(texts.begin(), texts.end());
            EXPECT_EQ(texts, c.labels) << anchor;
        }
        plotter->removeAllDataSets();
    }
}

// Fault built soundly: 300 pixels over [0 : 10000] with factor 1 put major tics 0.3 pixels apart, and the rule
// that drops tics closer than 2 pixels dropped them all: a blank ruler. Tics too dense are thinned instead.
TEST_F(RulerTest, DenseTicsAreThinnedNotDropped)
{
    addSet("a", 0, 10000);
    for (Qt::AnchorPoint anchor : {Qt::AnchorBottom, Qt::AnchorLeft}) {
        SCOPED_TRACE(anchor);
        auto r = ruler(anchor, 300);
        r->ticsScaleFactor(1);
        const Tics t = ticsOf(*r);
        // Every 200 (the smallest of 1, 2, 5 x 10^n times the spacing that puts these 2-pixel tics 4 pixels or more
        // apart): 6 pixels apart. The minor tics (1 pixel) come every 100, 3 pixels apart.
        std::vector<double> expected = positions(0, 0.03, 200, 1, 50);
        if (r->vertical())
            for (double& p : expected)
                p = 299 - p;
        std::sort(expected.begin(), expected.end());
        expectPositions(t.major, expected);
        ASSERT_EQ(t.minor.size(), 100u);
        EXPECT_NEAR(std::fabs(t.minor[1] - t.minor[0]), 3.0, 1e-9);
        ASSERT_GT(t.labels.size(), 2u);
        EXPECT_LT(t.labels.size(), t.major.size());
        // Labels on a regular stride of the tics, wide enough for the widest label.
        std::vector<double> values;
        for (const Label& l : t.labels) {
            const double value = std::stod(l.text);
            values.push_back(value);
            EXPECT_EQ(std::fmod(value, 200.0), 0.0) << l.text;
            EXPECT_EQ(l.text, QString::asprintf("%.1f", value).toStdString());
        }
        for (std::size_t i = 1; i < t.labels.size(); ++i)
            EXPECT_FALSE(t.labels[i - 1].box.intersects(t.labels[i].box)) << t.labels[i].text;
        std::sort(values.begin(), values.end());
        for (std::size_t i = 2; i < values.size(); ++i)
            EXPECT_EQ(values[i] - values[i - 1], values[1] - values[0]) << values[i];
    }
}

// Fault built soundly: removing the plotter's reference set sent no change, so a ruler kept showing the removed set.
TEST_F(RulerTest, FollowsThePlotterThroughRemovals)
{
    const DataSetPtr setpoint = addSet("setpoint", 0, 1000);
    const DataSetPtr actual = addSet("actual", 0, 100);
    auto r = ruler(Qt::AnchorBottom, 300);
    ASSERT_EQ(r->referenceDataSet(), setpoint);

    plotter->removeDataSet(setpoint);
    ASSERT_EQ(plotter->referenceDataSet(), actual);
    EXPECT_EQ(r->referenceDataSet(), actual);
    // The scale of [0 : 100]: a major tic every 10, at 30 pixels.
    expectPositions(ticsOf(*r).major, positions(0, 3, 10, 1, 10));
    // Still the plotter's: its notices reach the ruler.
    const int draws = r->draws;
    actual->addPoint(200, 0);
    EXPECT_GT(r->draws, draws);

    // With no reference left the ruler shows no scale, only its background.
    plotter->removeAllDataSets();
    EXPECT_FALSE(r->hasReferenceDataSet());
    EXPECT_EQ(r->scene()->items().size(), 1u);
    actual->addPoint(300, 0); // no longer connected: nothing to redraw, nothing to crash
    const DataSetPtr next = addSet("next", 0, 500);
    EXPECT_EQ(r->referenceDataSet(), next);

    // A reference cleared on the plotter clears the ruler's.
    plotter->referenceDataSet(DataSetPtr());
    EXPECT_FALSE(r->hasReferenceDataSet());
    EXPECT_EQ(r->scene()->items().size(), 1u);
}

TEST_F(RulerTest, ExplicitReferenceIsKeptUntilItLeavesThePlotter)
{
    const DataSetPtr a = addSet("a", 0, 1000);
    const DataSetPtr b = addSet("b", 0, 500);
    const DataSetPtr c = addSet("c", 0, 100);
    auto r = ruler(Qt::AnchorBottom, 300);
    r->referenceDataSet(b);

    plotter->removeDataSet(a);
    EXPECT_EQ(plotter->referenceDataSet(), b);
    EXPECT_EQ(r->referenceDataSet(), b);
    plotter->referenceDataSet(c);
    EXPECT_EQ(r->referenceDataSet(), b);

    // Its set gone, the ruler follows the plotter again, also through later reference changes.
    plotter->removeDataSet(b);
    EXPECT_EQ(r->referenceDataSet(), c);
    const DataSetPtr d = addSet("d", 0, 10);
    plotter->referenceDataSet(d);
    EXPECT_EQ(r->referenceDataSet(), d);
}

// Fault built soundly: every removal sent a ruler to the plotter's reference, also one showing a set of its own that
// was still there. A ruler leaves its set only when that set itself leaves the plotter.
TEST_F(RulerTest, RemovalOfAnotherSetKeepsTheRulersOwn)
{
    const DataSetPtr a = addSet("a", 0, 1000);
    const DataSetPtr b = addSet("b", 0, 500);
    const DataSetPtr c = addSet("c", 0, 100);
    const DataSetPtr d = addSet("d", 0, 50);

    // Given its set at construction, registered with the plotter but not its reference.
    CountingRuler given(plotter, b, Qt::AnchorBottom, nullptr);
    given.setFrameShape(QFrame::NoFrame);
    given.resize(300, 30);
    ASSERT_EQ(given.referenceDataSet(), b);
    // An explicit reference that was never registered with the plotter.
    const auto outside = std::make_shared<DataSet>("outside", QColor(Qt::red), DataSet::LINEAR,
                                                   InterpolatorParameters());
    outside->setData(Points{Point(0, 0), Point(20, 20)});
    auto explicitRuler = ruler(Qt::AnchorBottom, 300);
    explicitRuler->referenceDataSet(outside, true);

    plotter->removeDataSet(c);
    EXPECT_EQ(given.referenceDataSet(), b);
    EXPECT_EQ(explicitRuler->referenceDataSet(), outside);
    // The scale of [0 : 500]: a major tic every 100, at 60 pixels.
    expectPositions(ticsOf(given).major, positions(0, 0.6, 100, 1, 5));

    // Removing the plotter's reference is still no removal of theirs.
    plotter->removeDataSet(a);
    ASSERT_EQ(plotter->referenceDataSet(), b);
    EXPECT_EQ(given.referenceDataSet(), b);
    EXPECT_EQ(explicitRuler->referenceDataSet(), outside);

    // Its own set gone, the ruler given one takes the plotter's new reference.
    plotter->removeDataSet(b);
    ASSERT_EQ(plotter->referenceDataSet(), d);
    EXPECT_EQ(given.referenceDataSet(), d);
    EXPECT_EQ(explicitRuler->referenceDataSet(), outside);
    plotter->removeAllDataSets();
    EXPECT_FALSE(given.hasReferenceDataSet());
    EXPECT_EQ(explicitRuler->referenceDataSet(), outside);
    EXPECT_GT(ticsOf(*explicitRuler).major.size(), 1u);
}

} // namespace
