/*
 * Declares the Designer description of KRV::Widgets::EditCString; everything it does is inherited
 * from KRVCustomWidgetInterface.
 */
#ifndef KRV_EDITCSTRING_WIDGET_INTERFACE_H
#define KRV_EDITCSTRING_WIDGET_INTERFACE_H

#include "KRVCustomWidgetInterface.h"

// KRV::Widgets::EditCString in Qt Designer.
class KRVEditCStringWidgetInterface : public KRVCustomWidgetInterface {
    Q_OBJECT
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    // The collection passes itself as parent, so it owns this description and deletes it with
    // itself.
    explicit KRVEditCStringWidgetInterface(QObject* parent = nullptr);
};

#endif
