#ifndef KRV_WIDGETS_PLOT_HRULER_H
#define KRV_WIDGETS_PLOT_HRULER_H

#include "Ruler.h"

namespace KRV {
namespace Widgets {
namespace Plot {

// A ruler along the bottom of a plotter: the scale of the reference data set's x axis.
class HRuler : public Ruler {
    Q_OBJECT

public:
    explicit HRuler(QWidget* parent = nullptr);
    HRuler(GraphPlotterPtr plotterPtr, QWidget* parent = nullptr);
    HRuler(GraphPlotterPtr plotterPtr, DataSetPtr dataSetPtr, QWidget* parent = nullptr);
    ~HRuler() override;
};

} // namespace Plot
} // namespace Widgets
} // namespace KRV

#endif
