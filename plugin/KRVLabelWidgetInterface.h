/*
 * Declares the Qt Designer plugin class for KRV::Widgets::Label; its behaviour comes from
 * KRVCustomWidgetInterface.
 */
#ifndef KRV_LABEL_WIDGET_INTERFACE_H
#define KRV_LABEL_WIDGET_INTERFACE_H

#include "KRVCustomWidgetInterface.h"

// KRV::Widgets::Label in Qt Designer.
class KRVLabelWidgetInterface : public KRVCustomWidgetInterface {
    Q_OBJECT
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    // Builds the fixed descriptor; a given parent owns the object.
    explicit KRVLabelWidgetInterface(QObject* parent = nullptr);
};

#endif
