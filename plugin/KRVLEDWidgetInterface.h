/*
 * Declares the Qt Designer plugin class for KRV::Widgets::LED; its behaviour comes from
 * KRVCustomWidgetInterface.
 */
#ifndef KRV_LED_WIDGET_INTERFACE_H
#define KRV_LED_WIDGET_INTERFACE_H

#include "KRVCustomWidgetInterface.h"

// KRV::Widgets::LED in Qt Designer.
class KRVLEDWidgetInterface : public KRVCustomWidgetInterface {
    Q_OBJECT
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    // Builds the fixed descriptor; a given parent owns it.
    explicit KRVLEDWidgetInterface(QObject* parent = nullptr);
};

#endif
