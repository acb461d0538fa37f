#ifndef KRV_CUSTOM_WIDGETS_COLLECTION_H
#define KRV_CUSTOM_WIDGETS_COLLECTION_H

// The Qt Designer plugin of the kit: its fourteen widgets, in the group "KRV" of the widget box. The plugin
// carries its own copy of the widgets, the plotter and the engine, so Designer needs no other library of
// the kit; widgets bound in Designer start the engine as they do at run time.

#include <QList>
#include <QObject>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

class KRVCustomWidgets : public QObject, public QDesignerCustomWidgetCollectionInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetCollectionInterface")
    Q_INTERFACES(QDesignerCustomWidgetCollectionInterface)

public:
    // The descriptions are the collection's QObject children.
    explicit KRVCustomWidgets(QObject* parent = nullptr);
    ~KRVCustomWidgets() override;

    QList<QDesignerCustomWidgetInterface*> customWidgets() const override;

private:
    QList<QDesignerCustomWidgetInterface*> widgets;
};

#endif
