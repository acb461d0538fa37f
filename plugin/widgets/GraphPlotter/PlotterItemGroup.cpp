/*
 * Implements the base of plotter layers: each group keeps one ContainerItem in the plotter's
 * scene, and every drawn item is parented to it, so deleting that one item erases the whole group.
 * draw marks the group dirty and, unless the call is lazy or the plotter holds redraws back, calls
 * ll_draw, which erases, rebuilds the transforms, runs the subclass _draw if drawable allows it,
 * and marks the group valid. Coordinates pass through a stack of matrices whose product is cached
 * together with its inverse. When applyTransforms and applyWorldToScene are both set, the first
 * matrix maps the data set's view port onto the plotter window. The data set's updated signal
 * rebuilds those matrices, and a container deleted by the scene tells its group to drop its
 * pointers.
 */
#include "PlotterItemGroup.h"

#include "GraphPlotter.h"
#include "GraphPlotterScene.h"

#include <QGraphicsScene>

#include <cassert>

namespace KRV {
namespace Widgets {
namespace Plot {

namespace {

// A cosmetic pen keeps its width in device pixels whatever scaling the transforms apply, so lines
// keep one width as the view changes.
QPen cosmeticPen(const QColor& colour)
{
    QPen pen(colour);
    pen.setCosmetic(true);
    return pen;
}

} // namespace

// The group pointer lets the destructor tell the group that its container is gone.
ContainerItem::ContainerItem(PlotterItemGroup* pigroup, QGraphicsItem* parent)
    : QGraphicsItem(parent), m_pigroup(pigroup)
{
}

ContainerItem::~ContainerItem()
{
    // This also runs when destroyItemGroup deletes the container; m_topitem is already null by
    // then, so _containerDeleted ignores the call.
    if (m_pigroup != nullptr)
        m_pigroup->_containerDeleted(this);
}

QRectF ContainerItem::boundingRect() const
{
    // A fixed 200 by 200 box, not the extent of the children.
    return QRectF(0.0, 0.0, 200.0, 200.0);
}

// Draws nothing: only the child items are visible.
void ContainerItem::paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*)
{
}

// Every constructor delegates to the five-argument one; an empty kind or name reads "--" through
// kind() and name().
PlotterItemGroup::PlotterItemGroup(GraphPlotter* plotterPtr, double zValue)
    : PlotterItemGroup(plotterPtr, std::string(), std::string(), DataSetPtr(), zValue)
{
}

// The data set's name is copied now, so name() keeps it even if the data set is renamed later,
// unless the name was empty at this point.
PlotterItemGroup::PlotterItemGroup(GraphPlotter* plotterPtr, DataSetPtr datasetPtr, double zValue)
    : PlotterItemGroup(plotterPtr, std::string(), datasetPtr ? datasetPtr->name() : std::string(), datasetPtr,
                       zValue)
{
}

PlotterItemGroup::PlotterItemGroup(GraphPlotter* plotterPtr, const std::string& layerName, double zValue)
    : PlotterItemGroup(plotterPtr, std::string(), layerName, DataSetPtr(), zValue)
{
}

PlotterItemGroup::PlotterItemGroup(GraphPlotter* plotterPtr, const std::string& layerKind,
                                   const std::string& layerName, double zValue)
    : PlotterItemGroup(plotterPtr, layerKind, layerName, DataSetPtr(), zValue)
{
}

PlotterItemGroup::PlotterItemGroup(GraphPlotter* plotterPtr, const std::string& layerName, DataSetPtr datasetPtr,
                                   double zValue)
    : PlotterItemGroup(plotterPtr, std::string(), layerName, datasetPtr, zValue)
{
}

// The group starts neither valid nor dirty, so nothing is drawn until draw is called. Transforms
// stay off until a subclass turns them on; world-to-scene starts on but only takes effect while
// transforms are on.
PlotterItemGroup::PlotterItemGroup(GraphPlotter* plotterPtr, const std::string& layerKind,
                                   const std::string& layerName, DataSetPtr datasetPtr, double zValue)
    : QObject(nullptr),
      m_plotterPtr(plotterPtr),
      m_datasetPtr(datasetPtr),
      m_kind(layerKind),
      m_name(layerName),
      m_zValue(zValue),
      m_valid(false),
      m_dirty(false),
      m_apply_transforms(false),
      m_apply_world_to_scene(true),
      m_topitem(nullptr)
{
    // Without a data set there is no updated signal to follow.
    if (m_datasetPtr)
        _connect_dataset_updated();
}

PlotterItemGroup::~PlotterItemGroup()
{
    // The qualified call binds to this class's erase, which removes the container and its items
    // from the scene.
    _disconnect_dataset_updated();
    PlotterItemGroup::erase();
}

GraphPlotterScene* PlotterItemGroup::scene() const
{
    // Null without a plotter; the group takes a raw pointer and does not share ownership of the
    // scene.
    return m_plotterPtr != nullptr ? m_plotterPtr->scene().get() : nullptr;
}

std::string PlotterItemGroup::kind() const
{
    return m_kind.empty() ? std::string("--") : m_kind;
}

std::string PlotterItemGroup::kind(const std::string& kind)
{
    // Returns the old kind, as the other setters here return their old value.
    const std::string previous = m_kind;
    m_kind = kind;
    return previous;
}

std::string PlotterItemGroup::name() const
{
    // The group's own name comes first, then the data set's current name, then "--".
    if (!m_name.empty())
        return m_name;
    if (m_datasetPtr && !m_datasetPtr->name().empty())
        return m_datasetPtr->name();
    return "--";
}

std::string PlotterItemGroup::tag() const
{
    // For example, kind PlotLayer with data set name temp gives [PlotLayer|temp].
    return "[" + kind() + "|" + name() + "]";
}

void PlotterItemGroup::_connect_dataset_updated()
{
    // The stored connection lets the destructor remove exactly this one.
    if (m_datasetPtr)
        m_ds_updated_connection = connect(m_datasetPtr.get(), &DataSet::updated, this,
                                          &PlotterItemGroup::on_dataset_updated);
}

void PlotterItemGroup::_disconnect_dataset_updated()
{
    // A default QMetaObject::Connection converts to false, so nothing is disconnected when no
    // connection was made.
    if (m_ds_updated_connection)
        disconnect(m_ds_updated_connection);
}

bool PlotterItemGroup::valid() const
{
    // Valid means the items in the scene match the current state; any erase clears it.
    return m_valid;
}

bool PlotterItemGroup::setValid(bool value)
{
    const bool previous = m_valid;
    m_valid = value;
    return previous;
}

void PlotterItemGroup::invalidate()
{
    // Clears only the flag; the items stay in the scene until the next ll_draw erases them.
    setValid(false);
}

bool PlotterItemGroup::dirty() const
{
    return m_dirty;
}

bool PlotterItemGroup::setDirty(bool value)
{
    const bool previous = m_dirty;
    m_dirty = value;
    return previous;
}

// While the plotter's redraws are suspended a request only marks the layer.
void PlotterItemGroup::draw(bool invalidate, bool lazy)
{
    // Passing true for invalidate forces a rebuild. With false, a group that is still valid is
    // marked dirty, yet ll_draw skips it.
    if (invalidate)
        this->invalidate();
    setDirty(true);
    // With no plotter the draw runs at once, and drawable then refuses, so the group ends empty
    // but valid.
    if (!lazy && (plotter() == nullptr || plotter()->redraws_enabled()))
        ll_draw();
}

void PlotterItemGroup::ll_draw()
{
    // Returns when the items are current or no draw was requested. For example, draw(false, false)
    // on a valid group returns here and leaves dirty set.
    if (valid() || !dirty())
        return;
    // Old items go before new ones are made, and the transforms are rebuilt from the current view
    // port and window.
    erase();
    _drawSetup();
    // A group that cannot be drawn still ends valid and empty, so it is not retried until
    // something invalidates it.
    if (drawable())
        _draw();
    // _draw may have created the container, so the stored z-value is applied to it here.
    if (m_topitem != nullptr)
        m_topitem->setZValue(m_zValue);
    setDirty(false);
    setValid(true);
}

void PlotterItemGroup::erase()
{
    // Deletes the items through _erase and leaves the group invalid, so the next ll_draw rebuilds
    // it.
    _erase();
    invalidate();
}

bool PlotterItemGroup::drawable()
{
    // Refuses when there is no plotter, when the data set's view port is empty, when the surface
    // has zero, negative or NaN size, or when transforms are on and no usable transform can be
    // built.
    if (plotter() == nullptr)
        return false;
    if (m_datasetPtr && m_datasetPtr->viewPort().empty())
        return false;
    const QSizeF surface = plotter()->plotSurfaceSize();
    // !(w > 0.0) is true for NaN as well as for w <= 0.
    if (!(surface.width() > 0.0) || !(surface.height() > 0.0))
        return false;
    if (applyTransforms() && currentTransformInvalid())
        return false;
    return true;
}

void PlotterItemGroup::setColor(const QPen& pen)
{
    // Restyles only line and rectangle items; ellipses and text keep their pens.
    for (QGraphicsItem* item : qAsConst(m_items)) {
        if (auto* line = qgraphicsitem_cast<QGraphicsLineItem*>(item))
            line->setPen(pen);
        else if (auto* rect = qgraphicsitem_cast<QGraphicsRectItem*>(item))
            rect->setPen(pen);
    }
}

void PlotterItemGroup::setColor(QColor& colour)
{
    // A pen built from a colour has width 1 and is not cosmetic, unlike the one from cosmeticPen.
    setColor(QPen(colour));
}

// The underscore versions take scene coordinates as given; the public add* versions first map
// their points through currentTransform.
QGraphicsLineItem* PlotterItemGroup::_addLine(double x1, double y1, double x2, double y2, const QPen& pen)
{
    // The item is created outside any scene; parenting it to the container in addToGroup puts it
    // into the container's scene.
    auto* item = new QGraphicsLineItem(x1, y1, x2, y2);
    item->setPen(pen);
    addToGroup(item);
    return item;
}

QGraphicsLineItem* PlotterItemGroup::_addLine(double x1, double y1, double x2, double y2, const QColor& colour)
{
    return _addLine(x1, y1, x2, y2, cosmeticPen(colour));
}

QGraphicsRectItem* PlotterItemGroup::_addRect(double x, double y, double w, double h, const QPen& pen,
                                              const QBrush& brush)
{
    auto* item = new QGraphicsRectItem(x, y, w, h);
    item->setPen(pen);
    item->setBrush(brush);
    addToGroup(item);
    return item;
}

QGraphicsRectItem* PlotterItemGroup::_addRect(double x, double y, double w, double h, const QColor& penColour,
                                              const QColor& brushColour)
{
    return _addRect(x, y, w, h, cosmeticPen(penColour), QBrush(brushColour));
}

QGraphicsEllipseItem* PlotterItemGroup::_addEllipse(double x, double y, double w, double h, const QPen& pen,
                                                    const QBrush& brush)
{
    auto* item = new QGraphicsEllipseItem(x, y, w, h);
    item->setPen(pen);
    item->setBrush(brush);
    addToGroup(item);
    return item;
}

QGraphicsEllipseItem* PlotterItemGroup::_addEllipse(double x, double y, double w, double h,
                                                    const QColor& penColour, const QColor& brushColour)
{
    return _addEllipse(x, y, w, h, cosmeticPen(penColour), QBrush(brushColour));
}

QGraphicsLineItem* PlotterItemGroup::addLine(double x1, double y1, double x2, double y2, const QPen& pen)
{
    // Goes through the Point overload so both ends are transformed.
    return addLine(Point(x1, y1), Point(x2, y2), pen);
}

QGraphicsLineItem* PlotterItemGroup::addLine(double x1, double y1, double x2, double y2, const QColor& colour)
{
    return addLine(x1, y1, x2, y2, cosmeticPen(colour));
}

QGraphicsLineItem* PlotterItemGroup::addLine(const Point& p1, const Point& p2, const QPen& pen)
{
    // currentTransform builds the transforms on first use if they are unset.
    const Point q1(currentTransform() * p1);
    const Point q2(currentTransform() * p2);
    return _addLine(q1.x(), q1.y(), q2.x(), q2.y(), pen);
}

QGraphicsLineItem* PlotterItemGroup::addLine(const Point& p1, const Point& p2, const QColor& colour)
{
    return addLine(p1, p2, cosmeticPen(colour));
}

QGraphicsRectItem* PlotterItemGroup::addRect(double x, double y, double w, double h, const QPen& pen,
                                             const QBrush& brush)
{
    // Converted to two corners so that both are transformed; w and h are sample units, not scene
    // units.
    return addRect(Point(x, y), Point(x + w, y + h), pen, brush);
}

QGraphicsRectItem* PlotterItemGroup::addRect(double x, double y, double w, double h, const QColor& penColour,
                                             const QColor& brushColour)
{
    return addRect(x, y, w, h, cosmeticPen(penColour), QBrush(brushColour));
}

// The height comes out negative where the transform turns y over.
QGraphicsRectItem* PlotterItemGroup::addRect(const Point& p1, const Point& p2, const QPen& pen, const QBrush& brush)
{
    // For example, with y turned over, corners (0,0) and (1,1) that map to (0,100) and (10,90)
    // give a rect at (0,100) of size 10 by -10.
    const Point q1(currentTransform() * p1);
    const Point q2(currentTransform() * p2);
    return _addRect(q1.x(), q1.y(), q2.x() - q1.x(), q2.y() - q1.y(), pen, brush);
}

QGraphicsRectItem* PlotterItemGroup::addRect(const Point& p1, const Point& p2, const QColor& penColour,
                                             const QColor& brushColour)
{
    return addRect(p1, p2, cosmeticPen(penColour), QBrush(brushColour));
}

QGraphicsEllipseItem* PlotterItemGroup::addEllipse(double x, double y, double w, double h, const QPen& pen,
                                                   const QBrush& brush)
{
    // x, y is the sample-space corner; w and h are sample units too.
    return addEllipse(Point(x, y), w, h, pen, brush);
}

QGraphicsEllipseItem* PlotterItemGroup::addEllipse(double x, double y, double w, double h, const QColor& penColour,
                                                   const QColor& brushColour)
{
    return addEllipse(x, y, w, h, cosmeticPen(penColour), QBrush(brushColour));
}

QGraphicsEllipseItem* PlotterItemGroup::addEllipse(const Point& p, double w, double h, const QPen& pen,
                                                   const QBrush& brush)
{
    // The far corner is transformed, not w and h, so the ellipse scales with the transform and can
    // get a negative size, as addRect can.
    const Point q1(currentTransform() * p);
    const Point q2(currentTransform() * Point(p.x() + w, p.y() + h));
    return _addEllipse(q1.x(), q1.y(), q2.x() - q1.x(), q2.y() - q1.y(), pen, brush);
}

QGraphicsEllipseItem* PlotterItemGroup::addEllipse(const Point& p, double w, double h, const QColor& penColour,
                                                   const QColor& brushColour)
{
    return addEllipse(p, w, h, cosmeticPen(penColour), QBrush(brushColour));
}

QGraphicsTextItem* PlotterItemGroup::addText(const QString& text, const QFont& font)
{
    // Text goes in untransformed, at the container's origin; the caller positions it.
    auto* item = new QGraphicsTextItem(text);
    item->setFont(font);
    addToGroup(item);
    return item;
}

QGraphicsItem* PlotterItemGroup::addItem(QGraphicsItem* item)
{
    // The item becomes a child of the container and is deleted with it on erase.
    addToGroup(item);
    return item;
}

bool PlotterItemGroup::hasItem(QGraphicsItem* item) const
{
    // Linear search of the item list.
    return m_items.contains(item);
}

Point PlotterItemGroup::sampleToScreen(const Point& p)
{
    // With applyTransforms off, sample and scene coordinates are the same.
    return applyTransforms() ? Point(currentTransform() * p) : p;
}

Point PlotterItemGroup::screenToSample(const Point& p)
{
    return applyTransforms() ? Point(currentInverseTransform() * p) : p;
}

bool PlotterItemGroup::applyTransforms() const
{
    return m_apply_transforms;
}

bool PlotterItemGroup::applyTransforms(bool value)
{
    const bool previous = m_apply_transforms;
    m_apply_transforms = value;
    return previous;
}

bool PlotterItemGroup::applyWorldToScene() const
{
    return m_apply_world_to_scene;
}

bool PlotterItemGroup::applyWorldToScene(bool value)
{
    const bool previous = m_apply_world_to_scene;
    m_apply_world_to_scene = value;
    return previous;
}

const Matrix3D& PlotterItemGroup::world2SceneTransform()
{
    // Built lazily and cached; a zero or invalid cache is rebuilt, while a valid one stays as it
    // is until _setupTransforms recomputes it.
    if (m_w2s.isZero() || m_w2s.isInvalid())
        m_w2s = _computeWorld2SceneTransform();
    return m_w2s;
}

void PlotterItemGroup::clearTransform()
{
    // The stack always starts with the identity, so the product is never empty.
    m_tstack.clear();
    m_tstack.push_back(Matrix3D::One());
    m_tcache = Matrix3D::One();
    m_tcache_inv = Matrix3D::One();
}

// The matrix pushed last applies to a point first.
void PlotterItemGroup::pushTransform(const Matrix3D& m)
{
    m_tstack.push_back(m);
    // Multiplies on the right: after pushing A then B the cache is A*B, so B acts on a point
    // before A.
    m_tcache *= m;
    // One invalid factor spoils the product and its inverse until the stack is cleared or popped
    // past it.
    if (m.isInvalid()) {
        m_tcache.invalidate();
        m_tcache_inv = Matrix3D::Invalid();
    } else {
        m_tcache_inv = m_tcache.inverse();
    }
}

void PlotterItemGroup::popTransform()
{
    // The product is rebuilt from the remaining matrices rather than multiplied by an inverse, so
    // an invalid matrix that is popped no longer spoils it. An empty stack gives the identity.
    if (!m_tstack.empty())
        m_tstack.pop_back();
    _updateTransform();
}

bool PlotterItemGroup::currentTransformUnset() const
{
    // A zero matrix counts like an invalid one: either triggers a rebuild.
    return m_tcache.isInvalid() || m_tcache.isZero();
}

const Matrix3D& PlotterItemGroup::currentTransform()
{
    // Built on first access, so callers need not run _drawSetup beforehand.
    if (currentTransformUnset())
        _setupTransforms();
    return m_tcache;
}

const Matrix3D& PlotterItemGroup::currentInverseTransform()
{
    if (currentTransformUnset())
        _setupTransforms();
    return m_tcache_inv;
}

bool PlotterItemGroup::currentTransformInvalid()
{
    if (currentTransformUnset())
        _setupTransforms();
    // Checked again after the rebuild: without a plotter or a usable data set, the world-to-scene
    // matrix stays invalid and so does the product.
    return m_tcache.isInvalid() || m_tcache.isZero();
}

bool PlotterItemGroup::currentTransformValid()
{
    return !currentTransformInvalid();
}

// Only the transforms follow the data set here; the plotter redraws on the same notice.
void PlotterItemGroup::on_dataset_updated(QString, int64_t updated_id)
{
    assert(m_datasetPtr && "m_datasetPtr");
    // A stale notice is dropped: if the data set's updatedId is already 7, a notice carrying 6 is
    // ignored.
    if (updated_id < m_datasetPtr->updatedId())
        return;
    clearTransform();
    _setupTransforms();
}

void PlotterItemGroup::createItemGroup(const QList<QGraphicsItem*>& items)
{
    // Creates the container first, which asserts that none exists, then adopts the given items,
    // replacing the list rather than appending to it.
    createItemGroup();
    m_items = items;
    for (QGraphicsItem* item : qAsConst(m_items)) {
        item->setParentItem(m_topitem);
        item->setZValue(m_zValue);
    }
}

void PlotterItemGroup::createItemGroup()
{
    // Only one container may exist at a time; addToGroup creates one only when m_topitem is null.
    assert(!m_topitem && "! m_topitem");
    m_topitem = new ContainerItem(this, nullptr);
    // Without a scene the container stays outside any scene, and so do its children.
    if (GraphPlotterScene* s = scene())
        s->addItem(m_topitem);
    m_topitem->setZValue(m_zValue);
}

void PlotterItemGroup::addToGroup(QGraphicsItem* item)
{
    // The container is made for the first item, so a group that draws nothing has no container in
    // the scene.
    if (m_topitem == nullptr)
        createItemGroup();
    assert(m_topitem && "m_topitem");
    item->setParentItem(m_topitem);
    // Each child gets the group's z-value, like the container.
    item->setZValue(m_zValue);
    m_items.append(item);
}

void PlotterItemGroup::destroyItemGroup()
{
    QGraphicsItem* top = m_topitem;
    // The pointers are cleared before the delete, so the callback from ~ContainerItem finds a
    // different m_topitem and does nothing.
    m_topitem = nullptr;
    m_items.clear();
    if (top == nullptr)
        return;
    // The container is removed from the scene before it is deleted; deleting it deletes its child
    // items as well.
    if (QGraphicsScene* s = top->scene())
        s->removeItem(top);
    delete top;
}

void PlotterItemGroup::_erase()
{
    destroyItemGroup();
    invalidate();
}

void PlotterItemGroup::_drawSetup()
{
    // Each draw starts from a fresh stack, so matrices pushed during an earlier _draw do not carry
    // over.
    clearTransform();
    _setupTransforms();
}

DataSetPtr PlotterItemGroup::_dataSetForTransform()
{
    // The data set whose view port drives the world-to-scene matrix; here it is the group's own.
    return m_datasetPtr;
}

void PlotterItemGroup::_setupTransforms()
{
    clearTransform();
    // With either flag off, the current transform stays the identity.
    if (applyTransforms() && applyWorldToScene()) {
        m_w2s = _computeWorld2SceneTransform();
        pushTransform(m_w2s);
    }
}

// The view port's top edge lands on scene y 0.
Matrix3D PlotterItemGroup::_computeWorld2SceneTransform()
{
    // An invalid result makes drawable refuse, so nothing is drawn through an unusable matrix.
    if (plotter() == nullptr)
        return Matrix3D::Invalid();
    const DataSetPtr dataSetPtr = _dataSetForTransform();
    if (!dataSetPtr || dataSetPtr->empty() || dataSetPtr->viewPort().empty())
        return Matrix3D::Invalid();
    // The view port is mapped onto the plotter's window rectangle.
    const Matrix3D m = Matrix3D::MapArea(dataSetPtr->viewPort(), plotter()->window(), true);
    if (m.isInvalid())
        return m;
    // A zero matrix sends every point to the origin and has no inverse, so it is returned as
    // invalid.
    if (m.isZero())
        return Matrix3D::Invalid();
    return m;
}

void PlotterItemGroup::_updateTransform()
{
    m_tcache = Matrix3D::One();
    m_tcache_inv = Matrix3D::One();
    bool first = true;
    // The first matrix is copied rather than multiplied in, so a stack whose identity base was
    // popped still gives its own product.
    for (const Matrix3D& m : m_tstack) {
        if (first) {
            m_tcache = m;
            first = false;
        } else {
            m_tcache *= m;
            // The same rule as in pushTransform: one invalid factor makes the product invalid.
            if (m.isInvalid())
                m_tcache.invalidate();
        }
    }
    // The inverse is taken only from a valid product.
    m_tcache_inv = m_tcache.isValid() ? m_tcache.inverse() : Matrix3D::Invalid();
}

// A scene that is cleared or destroyed deletes the container and every item in it.
void PlotterItemGroup::_containerDeleted(ContainerItem* container)
{
    // Ignores a container the group no longer holds, such as one that destroyItemGroup is
    // deleting.
    if (m_topitem != container)
        return;
    // Only the pointers and the flag are reset here; with m_valid false, a later draw can rebuild
    // the group.
    m_topitem = nullptr;
    m_items.clear();
    m_valid = false;
}

} // namespace Plot
} // namespace Widgets
} // namespace KRV
