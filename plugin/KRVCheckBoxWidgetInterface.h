/*
 * Declares the Designer description of KRV::Widgets::CheckBox; everything it does is inherited
 * from KRVCustomWidgetInterface.
 */
#ifndef KRV_CHECKBOX_WIDGET_INTERFACE_H
#define KRV_CHECKBOX_WIDGET_INTERFACE_H

#include "KRVCustomWidgetInterface.h"

// KRV::Widgets::CheckBox in Qt Designer.
class KRVCheckBoxWidgetInterface : public KRVCustomWidgetInterface {
    Q_OBJECT
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    // The collection passes itself as parent, so it owns this description.
    explicit KRVCheckBoxWidgetInterface(QObject* parent = nullptr);
};

#endif
