/*
 * Declares the base class of every plotter layer and the graphics item that holds a layer's items.
 * A subclass supplies _draw(). The add* methods it calls either take scene coordinates as given
 * (_add*) or map data coordinates through the current transform, which comes from a deque of
 * matrices plus the cached matrices m_tcache, m_tcache_inv and m_w2s. Items are kept in m_items
 * and under the top item m_topitem. ContainerItem reaches the group's private _containerDeleted as
 * its friend.
 */
#ifndef KRV_WIDGETS_PLOT_PLOTTERITEMGROUP_H
#define KRV_WIDGETS_PLOT_PLOTTERITEMGROUP_H

#include "DataSet.h"
#include "Vector2D.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QGraphicsEllipseItem>
#include <QGraphicsItem>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsTextItem>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPen>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace KRV {
namespace Widgets {
namespace Plot {

// Declared by name only: this header uses these classes just through pointers.
class GraphPlotter;
class GraphPlotterScene;
class PlotterItemGroup;

// Parent of every item of one layer, so that erasing the layer is one removal from the scene.
class ContainerItem : public QGraphicsItem {
public:
    // pigroup is stored in m_pigroup as the group this container belongs to; as the group's
    // friend, the container can call its private members.
    ContainerItem(PlotterItemGroup* pigroup, QGraphicsItem* parent);
    ~ContainerItem() override;

    // Required overrides of the abstract QGraphicsItem: the scene asks boundingRect for the area
    // to repaint and hit-test, and calls paint to draw.
    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    PlotterItemGroup* m_pigroup;
};

// Abstract layer of the plotter: a group of scene items redrawn through a valid/dirty cycle, and the stack of
// transforms that maps a data set's world coordinates onto the plot surface.
class PlotterItemGroup : public QObject {
    Q_OBJECT

    friend class ContainerItem;

public:
    // Pure, yet it still needs a body, since every subclass destructor calls it; together with the
    // pure _draw it keeps the class from being created on its own.
    ~PlotterItemGroup() override = 0;

    // The plotter is held as a plain pointer, the data set as a DataSetPtr.
    GraphPlotter* plotter() const { return m_plotterPtr; }
    DataSetPtr dataSet() const { return m_datasetPtr; }
    GraphPlotterScene* scene() const;
    std::string kind() const;
    std::string kind(const std::string& kind);
    std::string name() const;
    std::string tag() const;

    // The Connection handle for this pair is kept in m_ds_updated_connection.
    virtual void _connect_dataset_updated();
    virtual void _disconnect_dataset_updated();

    virtual bool valid() const;
    virtual bool setValid(bool value);
    virtual void invalidate();
    virtual bool dirty() const;
    virtual bool setDirty(bool value);

    // Virtual like the rest of the public interface, so a layer can replace any step of the draw
    // cycle; only _draw must be written.
    virtual void draw(bool invalidate, bool lazy);
    virtual void ll_draw();
    virtual void erase();
    virtual bool drawable();

    virtual void setColor(const QPen& pen);
    virtual void setColor(QColor& colour);

    // Scene coordinates, unchanged.
    virtual QGraphicsLineItem* _addLine(double x1, double y1, double x2, double y2, const QPen& pen);
    // Colour overloads: the same shapes, with the pen and, for rects and ellipses, the brush built
    // from plain colours.
    virtual QGraphicsLineItem* _addLine(double x1, double y1, double x2, double y2, const QColor& colour);
    virtual QGraphicsRectItem* _addRect(double x, double y, double w, double h, const QPen& pen, const QBrush& brush);
    virtual QGraphicsRectItem* _addRect(double x, double y, double w, double h, const QColor& penColour,
                                        const QColor& brushColour);
    virtual QGraphicsEllipseItem* _addEllipse(double x, double y, double w, double h, const QPen& pen,
                                              const QBrush& brush);
    virtual QGraphicsEllipseItem* _addEllipse(double x, double y, double w, double h, const QColor& penColour,
                                              const QColor& brushColour);

    // Data coordinates, mapped by the current transform.
    virtual QGraphicsLineItem* addLine(double x1, double y1, double x2, double y2, const QPen& pen);
    virtual QGraphicsLineItem* addLine(double x1, double y1, double x2, double y2, const QColor& colour);
    virtual QGraphicsLineItem* addLine(const Point& p1, const Point& p2, const QPen& pen);
    virtual QGraphicsLineItem* addLine(const Point& p1, const Point& p2, const QColor& colour);
    virtual QGraphicsRectItem* addRect(double x, double y, double w, double h, const QPen& pen, const QBrush& brush);
    virtual QGraphicsRectItem* addRect(double x, double y, double w, double h, const QColor& penColour,
                                       const QColor& brushColour);
    virtual QGraphicsRectItem* addRect(const Point& p1, const Point& p2, const QPen& pen, const QBrush& brush);
    virtual QGraphicsRectItem* addRect(const Point& p1, const Point& p2, const QColor& penColour,
                                       const QColor& brushColour);
    virtual QGraphicsEllipseItem* addEllipse(double x, double y, double w, double h, const QPen& pen,
                                             const QBrush& brush);
    virtual QGraphicsEllipseItem* addEllipse(double x, double y, double w, double h, const QColor& penColour,
                                             const QColor& brushColour);
    virtual QGraphicsEllipseItem* addEllipse(const Point& p, double w, double h, const QPen& pen, const QBrush& brush);
    virtual QGraphicsEllipseItem* addEllipse(const Point& p, double w, double h, const QColor& penColour,
                                             const QColor& brushColour);

    // Not mapped: at the group's origin, or where the caller placed the item.
    virtual QGraphicsTextItem* addText(const QString& text, const QFont& font);
    virtual QGraphicsItem* addItem(QGraphicsItem* item);
    virtual bool hasItem(QGraphicsItem* item) const;

    // A pair for the two directions between sample and screen coordinates.
    virtual Point sampleToScreen(const Point& p);
    virtual Point screenToSample(const Point& p);

    virtual bool applyTransforms() const;
    virtual bool applyTransforms(bool value);
    virtual bool applyWorldToScene() const;
    virtual bool applyWorldToScene(bool value);
    // Returns a reference into the group: copy the matrix to keep it past the next change. The
    // call is not const, so it may update the group before returning.
    virtual const Matrix3D& world2SceneTransform();
    virtual void clearTransform();
    virtual void pushTransform(const Matrix3D& m);
    // The stack must hold a matrix.
    virtual void popTransform();
    virtual bool currentTransformUnset() const;
    // Not const, unlike currentTransformUnset, so these may refresh state before returning; the
    // references last only as long as the group.
    virtual const Matrix3D& currentTransform();
    virtual const Matrix3D& currentInverseTransform();
    virtual bool currentTransformInvalid();
    virtual bool currentTransformValid();

public slots:
    // Slot for a data set update; the name and update id arrive as the signal sends them.
    virtual void on_dataset_updated(QString name, int64_t updated_id);

protected:
    // Protected, so only subclasses construct; the overloads differ in which of kind, name and
    // data set they get. zValue is a stacking value, and Qt paints higher values over lower ones.
    PlotterItemGroup(GraphPlotter* plotterPtr, double zValue);
    PlotterItemGroup(GraphPlotter* plotterPtr, DataSetPtr datasetPtr, double zValue);
    PlotterItemGroup(GraphPlotter* plotterPtr, const std::string& layerName, double zValue);
    PlotterItemGroup(GraphPlotter* plotterPtr, const std::string& layerKind, const std::string& layerName,
                     double zValue);
    PlotterItemGroup(GraphPlotter* plotterPtr, const std::string& layerName, DataSetPtr datasetPtr, double zValue);
    PlotterItemGroup(GraphPlotter* plotterPtr, const std::string& layerKind, const std::string& layerName,
                     DataSetPtr datasetPtr, double zValue);

    // Build and tear down the top item that holds the layer's items; addToGroup places one more
    // item under it.
    virtual void createItemGroup(const QList<QGraphicsItem*>& items);
    virtual void createItemGroup();
    virtual void addToGroup(QGraphicsItem* item);
    virtual void destroyItemGroup();

    virtual void _erase();
    virtual void _drawSetup();
    // The one step each concrete layer must write: its own drawing.
    virtual void _draw() = 0;
    // Virtual hook, so a layer can override which data set the transforms are built from.
    virtual DataSetPtr _dataSetForTransform();
    virtual void _setupTransforms();
    virtual Matrix3D _computeWorld2SceneTransform();
    virtual void _updateTransform();

    GraphPlotter* m_plotterPtr;
    DataSetPtr m_datasetPtr;
    QMetaObject::Connection m_ds_updated_connection;
    std::string m_kind;
    std::string m_name;
    double m_zValue;
    bool m_valid;
    bool m_dirty;
    bool m_apply_transforms;
    bool m_apply_world_to_scene;
    Matrix3D m_w2s;
    Matrix3D m_tcache;
    Matrix3D m_tcache_inv;
    // A deque, so that matrices can be pushed and popped at its ends.
    std::deque<Matrix3D> m_tstack;
    // Top item of the layer and the list of items placed in it.
    QGraphicsItem* m_topitem;
    QList<QGraphicsItem*> m_items;

private:
    // The scene deleted the container (cleared or destroyed): its items went with it.
    void _containerDeleted(ContainerItem* container);
};

using PlotterItemGroupPtr = std::shared_ptr<PlotterItemGroup>;

} // namespace Plot
} // namespace Widgets
} // namespace KRV

#endif
