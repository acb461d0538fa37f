#ifndef KRV_WIDGETS_PLOT_CURSORLAYER_H
#define KRV_WIDGETS_PLOT_CURSORLAYER_H

#include "PlotterItemGroup.h"

#include <QPoint>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace KRV {
namespace Widgets {
namespace Plot {

enum Direction { LEFT = 0, RIGHT = 1, UP = 2, DOWN = 3 };

// Told the cursor position in scene pixels and, per data set, the data values under it.
using CoordinatesCb =
    std::function<void(GraphPlotter&, const Point&, const std::vector<std::pair<DataSetPtr, Point>>&)>;

// The cross-hair at the cursor, or the rubber band of a zoom, in scene coordinates.
class CursorLayer : public PlotterItemGroup {
    Q_OBJECT

public:
    explicit CursorLayer(GraphPlotter* plotterPtr);
    ~CursorLayer() override;

    virtual QPoint cursorPos() const;
    virtual QPoint cursorPos(const QPoint& pos);
    // One pixel, kept on the surface; for the application (arrow keys, for instance).
    virtual QPoint moveCursor(Direction d);
    virtual CoordinatesCb coordinatesCallback() const;
    virtual CoordinatesCb coordinatesCallback(CoordinatesCb cb);
    virtual QPoint zoomStart() const;
    virtual QPoint zoomStart(const QPoint& pos);
    virtual QPoint zoomUpdate() const;
    virtual QPoint zoomUpdate(const QPoint& pos);
    virtual QPoint zoomEnd() const;
    virtual QPoint zoomEnd(const QPoint& pos);

protected:
    void _draw() override;
    DataSetPtr _dataSetForTransform() override;
    void _notifyCb();

    QPoint m_pos;
    bool m_elastic_mode;
    QPoint m_zoom_start;
    QPoint m_zoom_end;
    CoordinatesCb m_coords_cb;
};

using CursorLayerPtr = std::shared_ptr<CursorLayer>;

} // namespace Plot
} // namespace Widgets
} // namespace KRV

#endif
