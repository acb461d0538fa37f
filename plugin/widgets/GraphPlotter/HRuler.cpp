/*
 * Constructs horizontal rulers: the plotter-taking constructors pass Qt::AnchorBottom to Ruler,
 * while the parent-only one passes no anchor at all.
 */
#include "HRuler.h"

namespace KRV {
namespace Widgets {
namespace Plot {

HRuler::HRuler(QWidget* parent) : Ruler(parent)
{
}

HRuler::HRuler(GraphPlotterPtr plotterPtr, QWidget* parent) : Ruler(plotterPtr, Qt::AnchorBottom, parent)
{
}

HRuler::HRuler(GraphPlotterPtr plotterPtr, DataSetPtr dataSetPtr, QWidget* parent)
    : Ruler(plotterPtr, dataSetPtr, Qt::AnchorBottom, parent)
{
}

HRuler::~HRuler() = default;

} // namespace Plot
} // namespace Widgets
} // namespace KRV
