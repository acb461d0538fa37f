/*
 * Makes KRV::Widgets::UnitLabel available in Qt Designer by handing the shared base class one
 * fixed descriptor.
 */
#include "KRVUnitLabelWidgetInterface.h"

#include <KRV/Widgets/UnitLabel.h>

// The descriptor uses the VariableName template kind and ends with UnitLabel's creation function.
KRVUnitLabelWidgetInterface::KRVUnitLabelWidgetInterface(QObject* parent)
    : KRVCustomWidgetInterface(
          {
              "KRV::Widgets::UnitLabel",
              "krvUnitLabel",
              "UnitLabel displaying a property value/node",
              "blah blah blah",
              "KRV/Widgets/UnitLabel",
              KRVWidgetTemplate::VariableName,
              false,
              krv_create_widget<KRV::Widgets::UnitLabel>,
          },
          parent)
{
}
