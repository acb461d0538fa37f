/*
 * Declares the Designer description of KRV::Widgets::EditInteger; everything it does is inherited
 * from KRVCustomWidgetInterface.
 */
#ifndef KRV_EDITINTEGER_WIDGET_INTERFACE_H
#define KRV_EDITINTEGER_WIDGET_INTERFACE_H

#include "KRVCustomWidgetInterface.h"

// KRV::Widgets::EditInteger in Qt Designer.
class KRVEditIntegerWidgetInterface : public KRVCustomWidgetInterface {
    Q_OBJECT
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    // The collection passes itself as parent, so it owns this description and deletes it with
    // itself.
    explicit KRVEditIntegerWidgetInterface(QObject* parent = nullptr);
};

#endif
