/*
 * Declares the Qt Designer plugin class for KRV::Widgets::EditString; all of its behaviour comes
 * from KRVCustomWidgetInterface.
 */
#ifndef KRV_EDITSTRING_WIDGET_INTERFACE_H
#define KRV_EDITSTRING_WIDGET_INTERFACE_H

#include "KRVCustomWidgetInterface.h"

// KRV::Widgets::EditString in Qt Designer.
class KRVEditStringWidgetInterface : public KRVCustomWidgetInterface {
    Q_OBJECT
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    // Builds the fixed descriptor; a given parent owns the object.
    explicit KRVEditStringWidgetInterface(QObject* parent = nullptr);
};

#endif
