/*
 * Makes KRV::Widgets::SpinBox available in Qt Designer by handing the shared base class one fixed
 * descriptor.
 */
#include "KRVSpinBoxWidgetInterface.h"

#include <KRV/Widgets/SpinBox.h>

// The descriptor uses the VariableName template kind and ends with SpinBox's creation function.
KRVSpinBoxWidgetInterface::KRVSpinBoxWidgetInterface(QObject* parent)
    : KRVCustomWidgetInterface(
          {
              "KRV::Widgets::SpinBox",
              "krvSpinBox",
              "Edit an integer property value/node",
              "blah blah blah",
              "KRV/Widgets/SpinBox",
              KRVWidgetTemplate::VariableName,
              false,
              krv_create_widget<KRV::Widgets::SpinBox>,
          },
          parent)
{
}
