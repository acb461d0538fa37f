/*
 * Makes KRV::Widgets::Plot::GraphPlotter available in Qt Designer by handing the shared base class
 * one fixed descriptor.
 */
#include "KRVGraphPlotterWidgetInterface.h"

#include <KRV/Widgets/GraphPlotter/GraphPlotter.h>

// The descriptor uses the VariableName template kind and ends with GraphPlotter's creation
// function.
KRVGraphPlotterWidgetInterface::KRVGraphPlotterWidgetInterface(QObject* parent)
    : KRVCustomWidgetInterface(
          {
              "KRV::Widgets::Plot::GraphPlotter",
              "krvGraphPlotter",
              "Plot graphs",
              "a graph plotting widget",
              "KRV/Widgets/GraphPlotter/GraphPlotter",
              KRVWidgetTemplate::VariableName,
              true,
              krv_create_widget<KRV::Widgets::Plot::GraphPlotter>,
          },
          parent)
{
}
