/*
 * Declares the Designer description of KRV::Widgets::ComboBox; everything it does is inherited
 * from KRVCustomWidgetInterface.
 */
#ifndef KRV_COMBOBOX_WIDGET_INTERFACE_H
#define KRV_COMBOBOX_WIDGET_INTERFACE_H

#include "KRVCustomWidgetInterface.h"

// KRV::Widgets::ComboBox in Qt Designer.
class KRVComboBoxWidgetInterface : public KRVCustomWidgetInterface {
    Q_OBJECT
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    // The collection passes itself as parent, so it owns this description.
    explicit KRVComboBoxWidgetInterface(QObject* parent = nullptr);
};

#endif
