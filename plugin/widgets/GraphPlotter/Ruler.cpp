/*
 * Draws a ruler for the plotter. It is a QGraphicsView with its own scene, one unit per pixel,
 * showing a background band with minor and major tics and labels for the reference data set's
 * viewport range, on the side named by the anchor. The reference either follows the plotter's (not
 * explicit) or is the caller's choice (explicit). The signal connections to the plotter and the
 * data set are each held in a Connection member and are dropped and remade whenever the plotter or
 * the reference changes. Every change ends in redraw(): drawScene clears the scene and picks the
 * band, computeTicsScale scales the spacings to a readable count, and _drawTics places the tics
 * and labels.
 */
#include "Ruler.h"

#include "LabelFormat.h"

#include <QBrush>
#include <QDebug>
#include <QFont>
#include <QGraphicsTextItem>
#include <QPen>
#include <QScrollBar>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <memory>
#include <vector>

namespace KRV {
namespace Widgets {
namespace Plot {

const QColor Ruler::DEFAULT_BG_COLOR(40, 40, 70, 255);
const QColor Ruler::DEFAULT_TICS_COLOR(240, 240, 240, 255);
const QColor Ruler::DEFAULT_MINOR_TICS_COLOR(200, 200, 200, 255);

// With no plotter or data set, drawScene draws only the background rectangle.
Ruler::Ruler(QWidget* parent) : QGraphicsView(parent)
{
    _init();
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    drawScene(false);
    show();
}

// The anchor is set before plotter(), because the redraw inside plotter() already uses it to pick
// the side.
Ruler::Ruler(GraphPlotterPtr plotterPtr, Qt::AnchorPoint anchor, QWidget* parent) : QGraphicsView(parent)
{
    _init();
    m_anchor = anchor;
    plotter(plotterPtr);
    drawScene(false);
    show();
}

// m_ref_dataset is stored before plotter(), which replaces it with the plotter's reference if that
// one is not null.
Ruler::Ruler(GraphPlotterPtr plotterPtr, DataSetPtr dataSetPtr, Qt::AnchorPoint anchor, QWidget* parent)
    : QGraphicsView(parent)
{
    _init();
    m_anchor = anchor;
    m_ref_dataset = dataSetPtr;
    plotter(plotterPtr);
    // Passed as not explicit. plotter() has already connected referenceDataSetChanged, since _init
    // cleared the explicit flag, so a later change of the plotter's reference replaces this data
    // set.
    referenceDataSet(dataSetPtr, false);
    drawScene(false);
    show();
}

Ruler::~Ruler()
{
    disconnect(m_ds_update_connection);
    disconnect(m_ds_rangechange_connection);
    disconnect(m_ref_ds_connection);
    disconnect(m_plotter_destroyed_connection);
    disconnect(m_plotter_removal_connection);
    // Members are destroyed before the QGraphicsView base, so m_scene would be deleted while the
    // view still pointed at it; detaching it first keeps the base destructor from touching it.
    QGraphicsView::setScene(nullptr);
    // Released while the ruler is still whole: it may be the plotter's last owner.
    m_plotter_ptr.reset();
}

// Called first by every constructor, before anchor, plotter or data set are applied.
void Ruler::_init()
{
    m_explicit_ref_dataset = false;
    m_anchor = DEFAULT_ANCHOR;
    m_tics_every = DEFAULT_MAJOR_TICS;
    m_minor_tics_every = DEFAULT_MINOR_TICS;
    m_tics_scale_factor = DEFAULT_TICS_SCALE_FACTOR;
    m_bg_color = DEFAULT_BG_COLOR;
    m_tics_color = DEFAULT_TICS_COLOR;
    m_minor_tics_color = DEFAULT_MINOR_TICS_COLOR;
    m_labels_fontsize = DEFAULT_LABELS_FONTSIZE;
    m_labels_offset = DEFAULT_LABELS_OFFSET;
    // Owned by the ruler alone: a Qt parent would delete it a second time.
    m_scene = std::make_shared<QGraphicsScene>();
    // As every resize will: one scene unit per pixel of the viewport.
    m_scene->setSceneRect(QRectF(QPointF(0.0, 0.0), QSizeF(viewport()->size())));
    QGraphicsView::setScene(m_scene.get());
}

void Ruler::resizeEvent(QResizeEvent* event)
{
    qDebug() << "Ruler::resizeEvent evt-size:" << event->size() << " w-size:" << size();
    QGraphicsView::resizeEvent(event);
    // The scene rect follows the new size and resetTransform drops any scaling, which keeps one
    // scene unit per pixel for the tic positions.
    m_scene->setSceneRect(0.0, 0.0, event->size().width(), event->size().height());
    resetTransform();
    redraw();
}

void Ruler::redraw()
{
    drawScene(true);
}

bool Ruler::hasPlotter() const
{
    return static_cast<bool>(m_plotter_ptr);
}

GraphPlotterPtr Ruler::plotter() const
{
    return m_plotter_ptr;
}

// Order matters. The old plotter's connections are dropped before the pointer changes. A non-null
// plotter reference then replaces the current one and clears the explicit flag, while a null one
// leaves both as they were. The reference-change connection is always dropped and is remade only
// when the ruler follows the plotter. A null plotterPtr keeps the current reference data set.
void Ruler::plotter(GraphPlotterPtr plotterPtr)
{
    disconnect(m_plotter_destroyed_connection);
    disconnect(m_plotter_removal_connection);
    m_plotter_ptr = plotterPtr;
    if (plotterPtr) {
        m_plotter_destroyed_connection =
            connect(plotterPtr.get(), &QObject::destroyed, this, &Ruler::_plotterDestroyed);
        m_plotter_removal_connection =
            connect(plotterPtr.get(), &GraphPlotter::dataSetsRemoved, this, &Ruler::_plotterDataSetsRemoved);
        referenceDataSet(plotterPtr->referenceDataSet(), false);
    }
    disconnect(m_ref_ds_connection);
    if (plotterPtr && !m_explicit_ref_dataset)
        _connectPlotterReference();
    redraw();
}

void Ruler::_connectPlotterReference()
{
    // Disconnecting first keeps repeated calls from stacking duplicate connections. Each caller
    // has a non-null m_plotter_ptr.
    disconnect(m_ref_ds_connection);
    m_ref_ds_connection = connect(m_plotter_ptr.get(), &GraphPlotter::referenceDataSetChanged, this,
                                  &Ruler::on_plotter_ref_ds_change);
}

void Ruler::_followPlotterReference()
{
    // The plotter's reference is taken as not explicit. If the plotter has none, the ruler drops
    // its own and its data set connections, and the redraw shows only the background.
    const DataSetPtr ref = m_plotter_ptr ? m_plotter_ptr->referenceDataSet() : DataSetPtr();
    if (ref) {
        referenceDataSet(ref, false);
        return;
    }
    disconnect(m_ds_update_connection);
    disconnect(m_ds_rangechange_connection);
    m_ref_dataset.reset();
    m_explicit_ref_dataset = false;
    redraw();
}

void Ruler::_plotterDataSetsRemoved(const std::vector<DataSetPtr>& removed)
{
    // Nothing happens when the reference is still present, or when an explicit reference is
    // already empty. Otherwise the reference was removed, or is missing while the ruler follows.
    // Example: an explicit reference A is removed, so the flag is cleared, the plotter's reference
    // signal is reconnected, and the plotter's current reference B is adopted, or nothing if it
    // has none.
    if (!m_plotter_ptr)
        return;
    if (m_ref_dataset) {
        if (std::find(removed.begin(), removed.end(), m_ref_dataset) == removed.end())
            return;
    } else if (m_explicit_ref_dataset) {
        return;
    }
    if (m_explicit_ref_dataset) {
        // The explicit reference left the plotter: the ruler follows the plotter again.
        m_explicit_ref_dataset = false;
        _connectPlotterReference();
    }
    _followPlotterReference();
}

// m_ref_dataset is kept; only the plotter link is cut, and the redraw still uses the old
// reference.
void Ruler::_plotterDestroyed()
{
    disconnect(m_plotter_destroyed_connection);
    disconnect(m_plotter_removal_connection);
    disconnect(m_ref_ds_connection);
    // Taken out of the member first, so that nothing reached from the release sees it.
    GraphPlotterPtr gone;
    gone.swap(m_plotter_ptr);
    gone.reset();
    redraw();
}

bool Ruler::hasReferenceDataSet() const
{
    return static_cast<bool>(m_ref_dataset);
}

DataSetPtr Ruler::referenceDataSet() const
{
    return m_ref_dataset;
}

void Ruler::referenceDataSet(DataSetPtr dataSetPtr, bool explicit_)
{
    // A null data set is ignored entirely: no change, no reconnection, no redraw.
    if (!dataSetPtr)
        return;
    m_ref_dataset = dataSetPtr;
    m_explicit_ref_dataset = explicit_;
    // Only the current reference may trigger redraws, so its update and range signals are moved
    // over to it.
    disconnect(m_ds_update_connection);
    disconnect(m_ds_rangechange_connection);
    m_ds_update_connection = connect(dataSetPtr.get(), &DataSet::updated, this, &Ruler::on_dataset_update);
    m_ds_rangechange_connection =
        connect(dataSetPtr.get(), &DataSet::rangeChanged, this, &Ruler::on_dataset_rangechange);
    // Only plotter(p) follows the plotter again.
    if (explicit_)
        disconnect(m_ref_ds_connection);
    redraw();
}

void Ruler::referenceDataSet(DataSetPtr dataSetPtr)
{
    referenceDataSet(dataSetPtr, true);
}

void Ruler::referenceDataSet(const std::string& name, bool explicit_)
{
    // Debug builds stop here without a plotter, release builds return. A null result from
    // findDataSet is dropped by the null check of the overload it calls.
    assert(m_plotter_ptr.get() && "m_plotter_ptr.get()");
    if (!m_plotter_ptr)
        return;
    referenceDataSet(m_plotter_ptr->findDataSet(name), explicit_);
}

void Ruler::referenceDataSet(const std::string& name)
{
    referenceDataSet(name, true);
}

Qt::AnchorPoint Ruler::anchor() const
{
    return m_anchor;
}

// Returns the previous anchor and redraws only if it changed.
Qt::AnchorPoint Ruler::anchor(Qt::AnchorPoint anchor, bool redraw)
{
    const Qt::AnchorPoint previous = m_anchor;
    m_anchor = anchor;
    if (redraw && previous != anchor)
        this->redraw();
    return previous;
}

Qt::AnchorPoint Ruler::anchor(Qt::AnchorPoint anchor)
{
    return this->anchor(anchor, true);
}

bool Ruler::isLeft() const
{
    return m_anchor == Qt::AnchorLeft;
}

bool Ruler::isRight() const
{
    return m_anchor == Qt::AnchorRight;
}

bool Ruler::isTop() const
{
    return m_anchor == Qt::AnchorTop;
}

bool Ruler::isBottom() const
{
    return m_anchor == Qt::AnchorBottom;
}

bool Ruler::horizontal() const
{
    return isTop() || isBottom();
}

// Every anchor other than top and bottom counts as vertical, the centre anchors included;
// drawScene draws no tics for those.
bool Ruler::vertical() const
{
    return !horizontal();
}

namespace {

// Stores the value, returns the previous one; redraws when asked, changed or not.
template <typename T>
T setAndRedraw(Ruler& ruler, T& field, const T& value, bool redraw)
{
    const T previous = field;
    field = value;
    if (redraw)
        ruler.redraw();
    return previous;
}

// The same, redrawing only a change.
template <typename T>
T setAndRedrawChange(Ruler& ruler, T& field, const T& value, bool redraw)
{
    const T previous = field;
    field = value;
    if (redraw && previous != value)
        ruler.redraw();
    return previous;
}

} // namespace

double Ruler::ticsEvery() const
{
    return m_tics_every;
}

double Ruler::ticsEvery(double value, bool redraw)
{
    return setAndRedraw(*this, m_tics_every, value, redraw);
}

double Ruler::ticsEvery(double value)
{
    return ticsEvery(value, true);
}

double Ruler::minorTicsEvery() const
{
    return m_minor_tics_every;
}

double Ruler::minorTicsEvery(double value, bool redraw)
{
    return setAndRedraw(*this, m_minor_tics_every, value, redraw);
}

double Ruler::minorTicsEvery(double value)
{
    return minorTicsEvery(value, true);
}

double Ruler::ticsScaleFactor() const
{
    return m_tics_scale_factor;
}

double Ruler::ticsScaleFactor(double value, bool redraw)
{
    return setAndRedraw(*this, m_tics_scale_factor, value, redraw);
}

double Ruler::ticsScaleFactor(double value)
{
    return ticsScaleFactor(value, true);
}

QColor Ruler::bgColor() const
{
    return m_bg_color;
}

QColor Ruler::bgColor(const QColor& value, bool redraw)
{
    return setAndRedraw(*this, m_bg_color, value, redraw);
}

QColor Ruler::bgColor(const QColor& value)
{
    return bgColor(value, true);
}

QColor Ruler::ticsColor() const
{
    return m_tics_color;
}

QColor Ruler::ticsColor(const QColor& value, bool redraw)
{
    return setAndRedraw(*this, m_tics_color, value, redraw);
}

QColor Ruler::ticsColor(const QColor& value)
{
    return ticsColor(value, true);
}

QColor Ruler::minorTicsColor() const
{
    return m_minor_tics_color;
}

QColor Ruler::minorTicsColor(const QColor& value, bool redraw)
{
    return setAndRedraw(*this, m_minor_tics_color, value, redraw);
}

QColor Ruler::minorTicsColor(const QColor& value)
{
    return minorTicsColor(value, true);
}

int Ruler::labelsFontSize() const
{
    return m_labels_fontsize;
}

int Ruler::labelsFontSize(int value, bool redraw)
{
    return setAndRedrawChange(*this, m_labels_fontsize, value, redraw);
}

int Ruler::labelsFontSize(int value)
{
    return labelsFontSize(value, true);
}

int Ruler::labelsOffset() const
{
    return m_labels_offset;
}

int Ruler::labelsOffset(int value, bool redraw)
{
    return setAndRedrawChange(*this, m_labels_offset, value, redraw);
}

int Ruler::labelsOffset(int value)
{
    return labelsOffset(value, true);
}

// The width and height left once visible scroll bars are taken off.
QSize Ruler::internalSize() const
{
    int w = width();
    int h = height();
    const QScrollBar* vbar = verticalScrollBar();
    if (vbar != nullptr && vbar->isVisible())
        w -= vbar->width();
    const QScrollBar* hbar = horizontalScrollBar();
    if (hbar != nullptr && hbar->isVisible())
        h -= hbar->height();
    qDebug().nospace() << "internalSize()  original: " << width() << "x" << height() << "  internal:" << w << "x"
                       << h;
    return QSize(w, h);
}

QSizeF Ruler::internalSizeF() const
{
    return QSizeF(internalSize());
}

void Ruler::on_dataset_update(QString, int64_t)
{
    redraw();
}

void Ruler::on_dataset_rangechange(QRectF)
{
    redraw();
}

// _followPlotterReference already ends in a redraw when the plotter has a reference; the redraw
// here covers the case without a plotter.
void Ruler::on_plotter_ref_ds_change(QString)
{
    if (m_plotter_ptr)
        _followPlotterReference();
    redraw();
}

// Finds ticsScale, the factor applied to both spacings, by multiplying or dividing by f for up to
// ROUNDS rounds until the major count n lies in [3, pixels/30). Example with range 0..100 over 600
// pixels and f = 2: with an every of 1, n = 100 is at least 20, so s goes 2, 4, 8; n drops from 50
// to 25 to 12.5 and the search stops at ticsScale 8. Minor tics search their own band, [10,
// pixels/3) with over 3 pixels between tics, only when there are no major tics; otherwise they
// take the major scale. The result is false, with ticsScale 1, when there is no drawable range.
bool Ruler::computeTicsScale(double& ticsScale, double& nMinorTics, double& nTics)
{
    assert(m_scene.get() && "m_scene.get()");
    ticsScale = 1.0;
    nMinorTics = -1.0;
    nTics = -1.0;

    const QRectF r = m_scene->sceneRect();
    if (!(r.width() > 0.0) || !(r.height() > 0.0) || !m_ref_dataset || m_ref_dataset->empty())
        return false;
    const Range range = horizontal() ? m_ref_dataset->viewPortX() : m_ref_dataset->viewPortY();
    if (range.empty() || !(range.width() > 0.0))
        return false;

    const double pixels = horizontal() ? r.width() : r.height();
    const double scale = pixels / range.width();
    const double lo = range.lo();
    const double hi = range.hi();
    // Dividing by 0 or a negative factor would not search; such a factor scales nothing.
    const double f =
        std::isfinite(m_tics_scale_factor) && m_tics_scale_factor > 0.0 ? m_tics_scale_factor : 1.0;
    constexpr int ROUNDS = 10;

    if (m_tics_every > 0.0) {
        double s = 1.0;
        double every = m_tics_every;
        double n = -1.0;
        for (int round = 0; round < ROUNDS; ++round) {
            n = (hi - lo) / every;
            if (n < 3.0)
                s /= f;
            else if (n >= pixels / 30.0)
                s *= f;
            else
                break;
            every = m_tics_every * s;
        }
        ticsScale = s;
        nTics = n;
    }

    if (m_minor_tics_every > 0.0) {
        double s2 = ticsScale;
        double every2 = s2 * m_minor_tics_every;
        double sc = every2 * scale;
        double nm = (hi - lo) / every2;
        if (!(m_tics_every > 0.0)) {
            for (int round = 0; round < ROUNDS; ++round) {
                nm = (hi - lo) / every2;
                if (nm < 10.0)
                    s2 /= f;
                else if (nm >= pixels / 3.0 || sc <= 3.0)
                    s2 *= f;
                else
                    break;
                every2 = m_minor_tics_every * s2;
                sc = every2 * scale;
            }
        }
        ticsScale = s2;
        nMinorTics = nm;
    }

    // A factor far from 1 can run the scale out of the doubles.
    if (!std::isfinite(ticsScale) || !(ticsScale > 0.0)) {
        ticsScale = 1.0;
        return false;
    }
    return true;
}

void Ruler::drawScene(bool)
{
    assert(m_scene.get() && "m_scene.get()");
    // Every redraw starts from an empty scene; the background rectangle with its lighter 3-pixel
    // border is drawn even when nothing else is.
    m_scene->clear();
    const QRectF r = m_scene->sceneRect();
    ensureVisible(r, 0, 0);
    m_scene->addRect(r, QPen(QBrush(m_bg_color.lighter(180)), 3.0), QBrush(m_bg_color));

    if (!(r.width() > 0.0) || !(r.height() > 0.0) || !m_ref_dataset || m_ref_dataset->empty())
        return;
    const Range range = horizontal() ? m_ref_dataset->viewPortX() : m_ref_dataset->viewPortY();
    if (range.empty() || !(range.width() > 0.0))
        return;
    // The centre anchors have no side to put a tic band on.
    if (!isLeft() && !isRight() && !isTop() && !isBottom())
        return;

    const double scale = (horizontal() ? r.width() : r.height()) / range.width();
    const double depth = horizontal() ? r.height() : r.width();
    // Example: a bottom ruler 30 pixels high has edge 29, major tics 16.5 long and minor 11.55, so
    // the major band runs from 10.5 to 27.
    const double edge = isLeft() || isTop() ? 1.0 : (isRight() ? r.width() - 1.0 : r.height() - 1.0);
    const double majorLength = 0.55 * depth;
    const double minorLength = 0.7 * majorLength;
    // Both kinds of tic keep 2 pixels from the edge.
    const auto band = [&](double length, double& start, double& end) {
        if (isLeft() || isTop()) {
            start = 2.0;
            end = 2.0 + length;
        } else {
            start = edge - 2.0 - length;
            end = edge - 2.0;
        }
    };

    double ticsScale = 1.0;
    double nMinorTics = -1.0;
    double nTics = -1.0;
    // The result is not needed: the same empty cases have already returned, and on failure
    // ticsScale stays 1.
    computeTicsScale(ticsScale, nMinorTics, nTics);
    assert(ticsScale > 0 && "ticsScale > 0");

    double start = 0.0;
    double end = 0.0;
    // Minor tics are drawn first, so that the major ones are painted over them.
    if (m_minor_tics_every > 0.0) {
        band(minorLength, start, end);
        _drawTics(m_minor_tics_every * ticsScale, range.lo(), range.hi(), scale, start, end, false);
    }
    if (m_tics_every > 0.0) {
        band(majorLength, start, end);
        _drawTics(m_tics_every * ticsScale, range.lo(), range.hi(), scale, start, end, true);
    }
}

namespace {

// The smallest of 1, 2, 5, 10, 20, 50, ... times every that puts its multiples at least pixels apart: tics too dense
// to tell apart are thinned to multiples of their spacing, never dropped whole, and so are labels too wide for it.
double thinned(double every, double scale, double pixels)
{
    // Example: every 1 at 3 pixels per unit with 10 pixels wanted gives need 3.33, decade 1, and 1
    // and 2 fall short, so the result is 5.
    const double apart = every * scale;
    if (!(apart < pixels))
        return every;
    const double need = pixels / apart;
    double decade = std::pow(10.0, std::floor(std::log10(need)));
    for (;;) {
        for (const double k : {1.0, 2.0, 5.0})
            if (k * decade >= need)
                return every * k * decade;
        decade *= 10.0;
    }
}

} // namespace

// The multiples of every above lo, up to hi, at most one per MIN_TICS_PIXELS of the ruler: whatever the spacing,
// the range and the resolution of the values, a bounded number of items.
void Ruler::_drawTics(double every, double lo, double hi, double scale, double start, double end, bool major)
{
    if (!std::isfinite(every) || !(every > 0.0) || !std::isfinite(scale) || !(scale > 0.0))
        return;
    // A major tic is 2 pixels wide: it needs 2 more beside it to stand apart.
    every = thinned(every, scale, major ? 2.0 * MIN_TICS_PIXELS : MIN_TICS_PIXELS);
    if (!std::isfinite(every))
        return;
    // A multiple lying exactly on lo is skipped.
    const double kFirst = std::floor((every + lo) / every);
    const double kLast = std::floor(hi / every);
    if (!std::isfinite(kFirst) || !std::isfinite(kLast) || kLast < kFirst)
        return;
    const QRectF r = m_scene->sceneRect();
    // room is one tic per MIN_TICS_PIXELS along the ruler plus one, which caps the number of items
    // whatever the range.
    const double room = std::floor((horizontal() ? r.width() : r.height()) / MIN_TICS_PIXELS) + 1.0;
    const long count = static_cast<long>(std::min(kLast - kFirst + 1.0, room));
    const double first = kFirst * every;

    const QPen pen(QBrush(major ? m_tics_color : m_minor_tics_color), major ? 2.0 : 1.0);
    QFont font;
    if (m_labels_fontsize > 0)
        font.setPixelSize(m_labels_fontsize);
    const double o = m_labels_offset;
    const auto makeLabel = [&](double u) {
        auto label = std::make_unique<QGraphicsTextItem>(labelText(u, every));
        label->setFont(font);
        label->setDefaultTextColor(ticsColor());
        return label;
    };
    // Labels go on every stride-th multiple of the spacing, so that the widest of them (at one end or the other)
    // fits between its neighbours: a regular scale rather than whichever labels happen to fit.
    double stride = 1.0;
    if (major && m_labels_fontsize > 0) {
        double room = 0.0;
        for (const double u : {first, (kFirst + static_cast<double>(count - 1)) * every}) {
            const QRectF box = makeLabel(u)->boundingRect();
            room = std::max(room, (horizontal() ? box.width() : box.height()) + 1.0);
        }
        stride = std::round(thinned(every, scale, room) / every);
        if (!std::isfinite(stride) || stride < 1.0)
            stride = 1.0;
    }
    const QGraphicsTextItem* previous = nullptr;
    double previousU = 0.0;
    for (long i = 0; i < count; ++i) {
        const double u = first + static_cast<double>(i) * every;
        // Below the resolution of the values the step lands on the same tic again.
        if (i > 0 && !(u > previousU))
            continue;
        previousU = u;
        double p = (u - lo) * scale;
        if (vertical())
            p = r.height() - 1.0 - p;
        if (horizontal())
            m_scene->addLine(p, start, p, end, pen);
        else
            m_scene->addLine(start, p, end, p, pen);
        // The stride test uses the absolute multiple index, so labels sit on multiples of stride
        // times every whatever lo is.
        if (!major || m_labels_fontsize <= 0 || std::fmod(kFirst + static_cast<double>(i), stride) != 0.0)
            continue;

        auto label = makeLabel(u);
        const double tw = label->boundingRect().width();
        const double th = label->boundingRect().height();
        // Left: text just past the tic end; right: text before its start; top and bottom: centred
        // on the tic. In each case the offset moves it away from the tics.
        if (isLeft())
            label->setPos(end - 2.0 + o, p - th + 1.0);
        else if (isRight())
            label->setPos(start - tw - o, p - th + 1.0);
        else if (isTop())
            label->setPos(p - tw / 2.0, end - 1.0 + o);
        else
            label->setPos(p - tw / 2.0, start - th + 1.0 - o);
        // A label that would touch the previous one is left out: along a horizontal ruler labels follow each other
        // to the right, along a vertical one upwards.
        if (previous != nullptr) {
            // Until the next clear, previous points into the scene, which owns it. A label skipped
            // below is freed by its unique_ptr; release() hands ownership to the scene only for
            // labels that are added.
            const QRectF box = previous->mapRectToScene(previous->boundingRect());
            if (horizontal() && box.right() + 1.0 > label->x())
                continue;
            if (vertical() && label->y() + th > box.top())
                continue;
        }
        previous = label.get();
        m_scene->addItem(label.release());
    }
}

} // namespace Plot
} // namespace Widgets
} // namespace KRV
