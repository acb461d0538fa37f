/*
 * Gives Qt Designer KRV::Widgets::EditInteger by passing one fixed description row to the shared
 * base class, which supplies all behaviour.
 */
#include "KRVEditIntegerWidgetInterface.h"

#include <KRV/Widgets/EditInteger.h>

// A dropped editor starts with variableName and a text property holding "DataStore integer value";
// initialize() registers no plotter types.
KRVEditIntegerWidgetInterface::KRVEditIntegerWidgetInterface(QObject* parent)
    : KRVCustomWidgetInterface(
          {
              "KRV::Widgets::EditInteger",
              "krvEditInteger",
              "Edit an integer property value/node",
              "blah blah blah",
              "KRV/Widgets/EditInteger",
              KRVWidgetTemplate::VariableNameAndText,
              false,
              krv_create_widget<KRV::Widgets::EditInteger>,
          },
          parent)
{
}
