/*
 * Declares the Qt Designer plugin class for KRV::Widgets::PushButton; all of its behaviour comes
 * from KRVCustomWidgetInterface.
 */
#ifndef KRV_PUSHBUTTON_WIDGET_INTERFACE_H
#define KRV_PUSHBUTTON_WIDGET_INTERFACE_H

#include "KRVCustomWidgetInterface.h"

// KRV::Widgets::PushButton in Qt Designer.
class KRVPushButtonWidgetInterface : public KRVCustomWidgetInterface {
    Q_OBJECT
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    // Builds the fixed descriptor; a given parent owns the object.
    explicit KRVPushButtonWidgetInterface(QObject* parent = nullptr);
};

#endif
