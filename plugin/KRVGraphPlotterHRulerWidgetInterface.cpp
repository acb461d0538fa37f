/*
 * Makes KRV::Widgets::Plot::HRuler available in Qt Designer by handing the shared base class one
 * fixed descriptor.
 */
#include "KRVGraphPlotterHRulerWidgetInterface.h"

#include <KRV/Widgets/GraphPlotter/HRuler.h>

// The descriptor's template kind is VariableNameWithoutValue, and its last entry is the creation
// function instantiated for HRuler.
KRVGraphPlotterHRulerWidgetInterface::KRVGraphPlotterHRulerWidgetInterface(QObject* parent)
    : KRVCustomWidgetInterface(
          {
              "KRV::Widgets::Plot::HRuler",
              "krvHRuler",
              "Horizontal ruler for graph plotter",
              "a horizontal ruler for the graph plotting widget",
              "KRV/Widgets/GraphPlotter/HRuler",
              KRVWidgetTemplate::VariableNameWithoutValue,
              true,
              krv_create_widget<KRV::Widgets::Plot::HRuler>,
          },
          parent)
{
}
