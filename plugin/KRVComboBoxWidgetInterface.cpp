/*
 * Gives Qt Designer KRV::Widgets::ComboBox by passing one fixed description row to the shared base
 * class, which supplies all behaviour.
 */
#include "KRVComboBoxWidgetInterface.h"

#include <KRV/Widgets/ComboBox.h>

// A dropped combo box starts with only the variableName property; the factory builds it with the
// parent alone, and plotter is false.
KRVComboBoxWidgetInterface::KRVComboBoxWidgetInterface(QObject* parent)
    : KRVCustomWidgetInterface(
          {
              "KRV::Widgets::ComboBox",
              "krvComboBox",
              "Edit a boolean property value/node",
              "blah blah blah",
              "KRV/Widgets/ComboBox",
              KRVWidgetTemplate::VariableName,
              false,
              krv_create_widget<KRV::Widgets::ComboBox>,
          },
          parent)
{
}
