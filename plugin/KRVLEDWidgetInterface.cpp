/*
 * Makes KRV::Widgets::LED available in Qt Designer by handing the shared base class one fixed
 * descriptor.
 */
#include "KRVLEDWidgetInterface.h"

#include <KRV/Widgets/LED.h>

// The descriptor uses the VariableNameAndChoices template kind and ends with LED's creation
// function.
KRVLEDWidgetInterface::KRVLEDWidgetInterface(QObject* parent)
    : KRVCustomWidgetInterface(
          {
              "KRV::Widgets::LED",
              "krvLED",
              "LED displaying a status property value/node",
              "blah blah blah",
              "KRV/Widgets/LED",
              KRVWidgetTemplate::VariableNameAndChoices,
              false,
              krv_create_widget<KRV::Widgets::LED>,
          },
          parent)
{
}
