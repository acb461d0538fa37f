#include "KRVCustomWidgetsCollection.h"

#include "KRVCheckBoxWidgetInterface.h"
#include "KRVComboBoxWidgetInterface.h"
#include "KRVEditCStringWidgetInterface.h"
#include "KRVEditIntegerWidgetInterface.h"
#include "KRVEditStringWidgetInterface.h"
#include "KRVGraphPlotterHRulerWidgetInterface.h"
#include "KRVGraphPlotterRulerWidgetInterface.h"
#include "KRVGraphPlotterWidgetInterface.h"
#include "KRVLEDWidgetInterface.h"
#include "KRVLabelWidgetInterface.h"
#include "KRVProgressBarWidgetInterface.h"
#include "KRVPushButtonWidgetInterface.h"
#include "KRVSpinBoxWidgetInterface.h"
#include "KRVUnitLabelWidgetInterface.h"
#include "WidgetHost.h"

KRVCustomWidgets::KRVCustomWidgets(QObject* parent) : QObject(parent)
{
    // Until Designer initialises the descriptions, the plugin's copy of the widget library serves a program
    // that loads forms at run time: it must not make a second store on the application's files nor open a
    // server the application did not ask for.
    KRV::Widgets::setWidgetHost(KRV::Widgets::WidgetHost::LoadedForm);
    widgets.append(new KRVLabelWidgetInterface(this));
    widgets.append(new KRVProgressBarWidgetInterface(this));
    widgets.append(new KRVEditIntegerWidgetInterface(this));
    widgets.append(new KRVComboBoxWidgetInterface(this));
    widgets.append(new KRVPushButtonWidgetInterface(this));
    widgets.append(new KRVEditStringWidgetInterface(this));
    widgets.append(new KRVEditCStringWidgetInterface(this));
    widgets.append(new KRVCheckBoxWidgetInterface(this));
    widgets.append(new KRVSpinBoxWidgetInterface(this));
    widgets.append(new KRVLEDWidgetInterface(this));
    widgets.append(new KRVGraphPlotterWidgetInterface(this));
    widgets.append(new KRVGraphPlotterRulerWidgetInterface(this));
    widgets.append(new KRVGraphPlotterHRulerWidgetInterface(this));
    widgets.append(new KRVUnitLabelWidgetInterface(this));
}

KRVCustomWidgets::~KRVCustomWidgets() = default;

QList<QDesignerCustomWidgetInterface*> KRVCustomWidgets::customWidgets() const
{
    return widgets;
}
