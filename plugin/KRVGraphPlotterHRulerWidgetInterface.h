/*
 * Declares the Qt Designer plugin class for KRV::Widgets::Plot::HRuler; all of its behaviour comes
 * from KRVCustomWidgetInterface.
 */
#ifndef KRV_GRAPHPLOTTERHRULER_WIDGET_INTERFACE_H
#define KRV_GRAPHPLOTTERHRULER_WIDGET_INTERFACE_H

#include "KRVCustomWidgetInterface.h"

// KRV::Widgets::Plot::HRuler in Qt Designer.
class KRVGraphPlotterHRulerWidgetInterface : public KRVCustomWidgetInterface {
    Q_OBJECT
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    // Builds the fixed descriptor; a given parent owns the object.
    explicit KRVGraphPlotterHRulerWidgetInterface(QObject* parent = nullptr);
};

#endif
