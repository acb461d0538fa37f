/*
 * Makes KRV::Widgets::EditString available in Qt Designer by handing the shared base class one
 * fixed descriptor.
 */
#include "KRVEditStringWidgetInterface.h"

#include <KRV/Widgets/EditString.h>

// The last descriptor entry is the creation function, instantiated for the widget type.
KRVEditStringWidgetInterface::KRVEditStringWidgetInterface(QObject* parent)
    : KRVCustomWidgetInterface(
          {
              "KRV::Widgets::EditString",
              "krvEditString",
              "Edit a string property value/node",
              "blah blah blah",
              "KRV/Widgets/EditString",
              KRVWidgetTemplate::Empty,
              false,
              krv_create_widget<KRV::Widgets::EditString>,
          },
          parent)
{
}
