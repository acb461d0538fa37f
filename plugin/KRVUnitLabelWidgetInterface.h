/*
 * Declares the Qt Designer plugin class for KRV::Widgets::UnitLabel; its behaviour comes from
 * KRVCustomWidgetInterface.
 */
#ifndef KRV_UNITLABEL_WIDGET_INTERFACE_H
#define KRV_UNITLABEL_WIDGET_INTERFACE_H

#include "KRVCustomWidgetInterface.h"

// KRV::Widgets::UnitLabel in Qt Designer.
class KRVUnitLabelWidgetInterface : public KRVCustomWidgetInterface {
    Q_OBJECT
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    // Builds the fixed descriptor; a given parent owns the object.
    explicit KRVUnitLabelWidgetInterface(QObject* parent = nullptr);
};

#endif
