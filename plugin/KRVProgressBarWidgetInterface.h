/*
 * Declares the Qt Designer plugin class for KRV::Widgets::ProgressBar; all of its behaviour comes
 * from KRVCustomWidgetInterface.
 */
#ifndef KRV_PROGRESSBAR_WIDGET_INTERFACE_H
#define KRV_PROGRESSBAR_WIDGET_INTERFACE_H

#include "KRVCustomWidgetInterface.h"

// KRV::Widgets::ProgressBar in Qt Designer.
class KRVProgressBarWidgetInterface : public KRVCustomWidgetInterface {
    Q_OBJECT
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    // Builds the fixed descriptor; a given parent owns the object.
    explicit KRVProgressBarWidgetInterface(QObject* parent = nullptr);
};

#endif
