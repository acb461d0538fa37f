/*
 * Declares the Qt Designer plugin class for KRV::Widgets::Plot::Ruler; all of its behaviour comes
 * from KRVCustomWidgetInterface.
 */
#ifndef KRV_GRAPHPLOTTERRULER_WIDGET_INTERFACE_H
#define KRV_GRAPHPLOTTERRULER_WIDGET_INTERFACE_H

#include "KRVCustomWidgetInterface.h"

// KRV::Widgets::Plot::Ruler in Qt Designer.
class KRVGraphPlotterRulerWidgetInterface : public KRVCustomWidgetInterface {
    Q_OBJECT
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    // Builds the fixed descriptor; a given parent owns the object.
    explicit KRVGraphPlotterRulerWidgetInterface(QObject* parent = nullptr);
};

#endif
