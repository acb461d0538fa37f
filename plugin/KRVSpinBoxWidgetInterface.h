/*
 * Declares the Qt Designer plugin class for KRV::Widgets::SpinBox; its behaviour comes from
 * KRVCustomWidgetInterface.
 */
#ifndef KRV_SPINBOX_WIDGET_INTERFACE_H
#define KRV_SPINBOX_WIDGET_INTERFACE_H

#include "KRVCustomWidgetInterface.h"

// KRV::Widgets::SpinBox in Qt Designer.
class KRVSpinBoxWidgetInterface : public KRVCustomWidgetInterface {
    Q_OBJECT
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    // Builds the fixed descriptor; a given parent owns the object.
    explicit KRVSpinBoxWidgetInterface(QObject* parent = nullptr);
};

#endif
