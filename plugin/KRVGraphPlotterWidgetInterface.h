/*
 * Declares the Qt Designer plugin class for KRV::Widgets::Plot::GraphPlotter; its behaviour comes
 * from KRVCustomWidgetInterface.
 */
#ifndef KRV_GRAPHPLOTTER_WIDGET_INTERFACE_H
#define KRV_GRAPHPLOTTER_WIDGET_INTERFACE_H

#include "KRVCustomWidgetInterface.h"

// KRV::Widgets::Plot::GraphPlotter in Qt Designer.
class KRVGraphPlotterWidgetInterface : public KRVCustomWidgetInterface {
    Q_OBJECT
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    // Builds the fixed descriptor; a given parent owns the object.
    explicit KRVGraphPlotterWidgetInterface(QObject* parent = nullptr);
};

#endif
