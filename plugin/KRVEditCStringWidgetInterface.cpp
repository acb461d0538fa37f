/*
 * Gives Qt Designer KRV::Widgets::EditCString by passing one fixed description row to the shared
 * base class, which supplies all behaviour.
 */
#include "KRVEditCStringWidgetInterface.h"

#include <KRV/Widgets/EditCString.h>

// With the Empty template, domXml gives a dropped editor no property elements at all, and
// initialize() registers no plotter types.
KRVEditCStringWidgetInterface::KRVEditCStringWidgetInterface(QObject* parent)
    : KRVCustomWidgetInterface(
          {
              "KRV::Widgets::EditCString",
              "krvEditCString",
              "Edit a string property value/node",
              "blah blah blah",
              "KRV/Widgets/EditCString",
              KRVWidgetTemplate::Empty,
              false,
              krv_create_widget<KRV::Widgets::EditCString>,
          },
          parent)
{
}
