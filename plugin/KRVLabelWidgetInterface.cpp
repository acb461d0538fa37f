/*
 * Makes KRV::Widgets::Label available in Qt Designer by handing the shared base class one fixed
 * descriptor.
 */
#include "KRVLabelWidgetInterface.h"

#include <KRV/Widgets/Label.h>

// The descriptor uses the VariableName template kind and ends with Label's creation function.
KRVLabelWidgetInterface::KRVLabelWidgetInterface(QObject* parent)
    : KRVCustomWidgetInterface(
          {
              "KRV::Widgets::Label",
              "krvLabel",
              "Label displaying a property value/node",
              "blah blah blah",
              "KRV/Widgets/Label",
              KRVWidgetTemplate::VariableName,
              false,
              krv_create_widget<KRV::Widgets::Label>,
          },
          parent)
{
}
