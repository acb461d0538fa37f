/*
 * Makes KRV::Widgets::PushButton available in Qt Designer by handing the shared base class one
 * fixed descriptor.
 */
#include "KRVPushButtonWidgetInterface.h"

#include <KRV/Widgets/PushButton.h>

// The descriptor uses the VariableName template kind and ends with PushButton's creation function.
KRVPushButtonWidgetInterface::KRVPushButtonWidgetInterface(QObject* parent)
    : KRVCustomWidgetInterface(
          {
              "KRV::Widgets::PushButton",
              "krvPushButton",
              "Continuosly emit a boolean/integer value/node",
              "blah blah blah",
              "KRV/Widgets/PushButton",
              KRVWidgetTemplate::VariableName,
              false,
              krv_create_widget<KRV::Widgets::PushButton>,
          },
          parent)
{
}
