/*
 * Gives Qt Designer KRV::Widgets::CheckBox by passing one fixed description row to the shared base
 * class, which supplies all behaviour.
 */
#include "KRVCheckBoxWidgetInterface.h"

#include <KRV/Widgets/CheckBox.h>

// A dropped checkbox starts with only the variableName property, and initialize() registers no
// plotter types because plotter is false.
KRVCheckBoxWidgetInterface::KRVCheckBoxWidgetInterface(QObject* parent)
    : KRVCustomWidgetInterface(
          {
              "KRV::Widgets::CheckBox",
              "krvCheckBox",
              "Edit a boolean property value/node",
              "blah blah blah",
              "KRV/Widgets/CheckBox",
              KRVWidgetTemplate::VariableName,
              false,
              krv_create_widget<KRV::Widgets::CheckBox>,
          },
          parent)
{
}
