// A plotter with a data set of every kind, a ruler on each side and the cursor, rendered to a PNG in the build
// folder (plotter_screenshot.png beside the test) for a person to look at.

#include "DataSet.h"
#include "GraphPlotter.h"
#include "HRuler.h"
#include "Ruler.h"
#include "Vector2D.h"

#include "qt_test_support.h"

#include <QFrame>
#include <QGraphicsTextItem>
#include <QGridLayout>
#include <QImage>
#include <QPixmap>
#include <QSet>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

using namespace KRV::Widgets::Plot;

namespace {

using Points = std::vector<Point>;

std::set<std::string> labelsOf(Ruler& ruler)
{
    std::set<std::string> out;
    for (QGraphicsItem* item : ruler.scene()->items())
        if (auto* text = qgraphicsitem_cast<QGraphicsTextItem*>(item))
            out.insert(text->toPlainText().toStdString());
    return out;
}

// Pixels of the colour inside the rectangle.
int countColour(const QImage& image, const QRect& area, const QColor& colour)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += QColor(image.pixel(x, y)) == colour ? 1 : 0;
    return n;
}

TEST(PlotterScreenshot, EveryKindWithRulersAndCursor)
{
    krvtest::qt_app();
    QWidget window;
    auto* grid = new QGridLayout(&window);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    auto* plotter = new GraphPlotter(&window);
    plotter->setFrameShape(QFrame::NoFrame);
    plotter->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    plotter->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    plotter->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    plotter->setFixedSize(600, 400);
    plotter->plotSurface(QRectF(0, 0, 600, 400));
    const GraphPlotterPtr shared = GraphPlotter::Shared(plotter);

    // Eight control points over x [0 : 70]; the step curve first, as the reference.
    const Points profile{Point(0, 10), Point(10, 60), Point(20, 30), Point(30, 80),
                         Point(40, 20), Point(50, 70), Point(60, 40), Point(70, 90)};
    const struct {
        const char* name;
        DataSet::Kind kind;
        QColor colour;
        double shift;
    } sets[] = {
        {"step", DataSet::STEP, Qt::white, 0},          {"data", DataSet::DATA, Qt::lightGray, 5},
        {"linear", DataSet::LINEAR, Qt::green, 10},     {"spline", DataSet::SPLINE, Qt::yellow, 15},
        {"s-ramp", DataSet::S_RAMP, Qt::cyan, 20},      {"cubic", DataSet::CUBIC_BEZIER, Qt::magenta, 25},
        {"bezier", DataSet::BEZIER, QColor(255, 140, 0), 30},
    };
    for (const auto& s : sets) {
        const DataSetPtr d = plotter->addDataSet(s.name, s.colour, s.kind);
        Points shifted;
        // Each set scales to its own extent: the plain data are drawn upside down, so as not to hide under the
        // linear curve.
        for (const Point& p : profile)
            shifted.push_back(Point(p.x(), (s.kind == DataSet::DATA ? 100 - p.y() : p.y()) / 2 + s.shift));
        d->margin(10, false);
        d->setData(shifted);
    }
    plotter->findDataSet("spline")->mode(DataSet::DESIGN, true);
    plotter->cursorLayer()->cursorPos(QPoint(330, 150));

    auto* left = new Ruler(shared, Qt::AnchorLeft, &window);
    auto* right = new Ruler(shared, Qt::AnchorRight, &window);
    auto* top = new Ruler(shared, Qt::AnchorTop, &window);
    Ruler* bottom = new HRuler(shared, &window);
    for (Ruler* r : {left, right}) {
        r->setFrameShape(QFrame::NoFrame);
        r->setFixedSize(50, 400);
    }
    for (Ruler* r : {top, bottom}) {
        r->setFrameShape(QFrame::NoFrame);
        r->setFixedSize(600, 30);
    }
    grid->addWidget(top, 0, 1);
    grid->addWidget(left, 1, 0);
    grid->addWidget(plotter, 1, 1);
    grid->addWidget(right, 1, 2);
    grid->addWidget(bottom, 2, 1);
    window.show();
    ASSERT_TRUE(krvtest::wait_until([&] { return plotter->isVisible() && bottom->isVisible(); }));
    QCoreApplication::processEvents();

    const QImage image = window.grab().toImage();
    const std::string path = (std::filesystem::current_path() / "plotter_screenshot.png").string();
    ASSERT_TRUE(image.save(QString::fromStdString(path)));
    std::cout << "screenshot: " << path << std::endl;
    ASSERT_EQ(image.size(), QSize(700, 460));

    // Not blank: the background, the curves' colours and the rulers' tics all show.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 20);
    const QRect surface(50, 30, 600, 400);
    EXPECT_GT(countColour(image, surface, QColor(50, 50, 50)), 600 * 400 / 4);
    for (const auto& s : sets)
        EXPECT_GT(countColour(image, surface, s.colour), 20) << s.name;
    // The cursor's cross-hair.
    EXPECT_GT(countColour(image, QRect(50 + 330, 30, 1, 400), QColor(140, 140, 110)), 100);

    // The rulers follow the step curve's view port: x [-3.5 : 73.5], y [1 : 49].
    const std::set<std::string> xLabels = labelsOf(*bottom);
    for (const char* label : {"10.0", "20.0", "30.0", "40.0", "50.0", "60.0", "70.0"})
        EXPECT_EQ(xLabels.count(label), 1u) << label;
    EXPECT_EQ(labelsOf(*top), xLabels);
    const std::set<std::string> yLabels = labelsOf(*left);
    EXPECT_EQ(yLabels, (std::set<std::string>{"10.0", "20.0", "30.0", "40.0"}));
    EXPECT_EQ(labelsOf(*right), yLabels);
    // The labels' light grey shows on each ruler.
    for (const QRect& area : {QRect(50, 0, 600, 30), QRect(50, 430, 600, 30), QRect(0, 30, 50, 400),
                              QRect(650, 30, 50, 400)}) {
        EXPECT_GT(countColour(image, area, QColor(240, 240, 240)), 50) << area.x() << "," << area.y();
        EXPECT_GT(countColour(image, area, QColor(40, 40, 70)), area.width() * area.height() / 3);
    }
}

} // namespace
