/*
 * Makes KRV::Widgets::ProgressBar available in Qt Designer by handing the shared base class one
 * fixed descriptor.
 */
#include "KRVProgressBarWidgetInterface.h"

#include <KRV/Widgets/ProgressBar.h>

// The descriptor uses the VariableName template kind and ends with ProgressBar's creation
// function.
KRVProgressBarWidgetInterface::KRVProgressBarWidgetInterface(QObject* parent)
    : KRVCustomWidgetInterface(
          {
              "KRV::Widgets::ProgressBar",
              "krvProgressBar",
              "ProgressBar displaying a property value/node",
              "blah blah blah",
              "KRV/Widgets/ProgressBar",
              KRVWidgetTemplate::VariableName,
              false,
              krv_create_widget<KRV::Widgets::ProgressBar>,
          },
          parent)
{
}
