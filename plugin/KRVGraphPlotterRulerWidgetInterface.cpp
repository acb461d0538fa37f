/*
 * Makes KRV::Widgets::Plot::Ruler available in Qt Designer by handing the shared base class one
 * fixed descriptor.
 */
#include "KRVGraphPlotterRulerWidgetInterface.h"

#include <KRV/Widgets/GraphPlotter/Ruler.h>

// The descriptor's template kind is VariableNameWithoutValue, and its last entry is the creation
// function instantiated for Ruler.
KRVGraphPlotterRulerWidgetInterface::KRVGraphPlotterRulerWidgetInterface(QObject* parent)
    : KRVCustomWidgetInterface(
          {
              "KRV::Widgets::Plot::Ruler",
              "krvRuler",
              "Generic ruler for graph plotter",
              "a generic (horizontal/vertical) ruler for the graph plotting widget",
              "KRV/Widgets/GraphPlotter/Ruler",
              KRVWidgetTemplate::VariableNameWithoutValue,
              true,
              krv_create_widget<KRV::Widgets::Plot::Ruler>,
          },
          parent)
{
}
