// Writes a form holding one widget of every description in the kit's Designer plugin, the way Qt Designer
// saves it: the descriptions' templates go through Designer's own form editor, which creates the widgets
// through the plugin (found by Qt's plugin path, as Designer finds it), and the form is written back from it.
//
//     krv_designer_form PLUGIN FORM.ui [SOURCE.ui]
//
// Given a SOURCE form instead, it writes that one back as Designer saves it (a form drawn in Designer comes
// back unchanged).
//
// The widgets bind to their template's placeholder name while the form is built, so the widget library loads
// its default store: KRV_DB_CONFIG names it, and the file dialog asking for it is dismissed. Every modal
// dialog that comes up (the file dialog, an error box) is dismissed and its title printed: "dismissed TITLE".

#include <unistd.h>

#include <cstdio>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QDialog>
#include <QFileInfo>
#include <QPluginLoader>
#include <QTimer>
#include <QtDesigner/QDesignerComponents>
#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QDesignerFormWindowInterface>
#include <QtDesigner/QDesignerFormWindowManagerInterface>
#include <QtDesigner/QDesignerIntegration>
#include <QtDesigner/QDesignerWidgetBoxInterface>
#include <QtDesigner/QDesignerWidgetDataBaseInterface>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

namespace {

// A hang ends in time; a form editor that is merely slow (a sanitizer build on a loaded machine takes half a
// minute) does not, and ends before ctest's limit of its tests.
const int TIME_LIMIT_S = 110;

int fail(const QString& message)
{
    std::fprintf(stderr, "krv_designer_form: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    alarm(TIME_LIMIT_S);
    QApplication app(argc, argv);
    if (argc != 3 && argc != 4)
        return fail("usage: krv_designer_form PLUGIN FORM.ui [SOURCE.ui]");
    QPluginLoader loader(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath());
    auto* collection = qobject_cast<QDesignerCustomWidgetCollectionInterface*>(loader.instance());
    if (!collection)
        return fail("cannot load the plugin: " + loader.errorString());

    QDesignerFormEditorInterface* core = QDesignerComponents::createFormEditor(nullptr);
    QDesignerComponents::initializeResources();
    QDesignerComponents::initializePlugins(core);
    core->setWidgetBox(QDesignerComponents::createWidgetBox(core, nullptr));
    core->setPropertyEditor(QDesignerComponents::createPropertyEditor(core, nullptr));
    core->setObjectInspector(QDesignerComponents::createObjectInspector(core, nullptr));
    core->setActionEditor(QDesignerComponents::createActionEditor(core, nullptr));
    QDesignerIntegration integration(core);

    QString items;
    int count = 0;
    for (QDesignerCustomWidgetInterface* description : collection->customWidgets()) {
        const int index = core->widgetDataBase()->indexOfClassName(description->name());
        if (index < 0 || !core->widgetDataBase()->item(index)->isCustom())
            return fail("Designer has not loaded the plugin's " + description->name());
        items += QLatin1String("<item>\n") + description->domXml() + QLatin1String("</item>\n");
        ++count;
    }

    QTimer dismiss;
    QObject::connect(&dismiss, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            std::printf("dismissed %s\n", qPrintable(dialog->windowTitle()));
            std::fflush(stdout);
            dialog->reject();
        }
    });
    dismiss.start(50);

    QByteArray form = (QLatin1String("<ui version=\"4.0\">\n<class>AllKRVWidgets</class>\n"
                                     "<widget class=\"QWidget\" name=\"AllKRVWidgets\">\n"
                                     "<layout class=\"QVBoxLayout\" name=\"layout\">\n")
                       + items + QLatin1String("</layout>\n</widget>\n</ui>\n"))
                          .toUtf8();
    if (argc == 4) {
        QFile source(QString::fromLocal8Bit(argv[3]));
        if (!source.open(QIODevice::ReadOnly))
            return fail("cannot read " + source.fileName());
        form = source.readAll();
    }
    QBuffer input(&form);
    input.open(QIODevice::ReadOnly);
    QDesignerFormWindowInterface* window = core->formWindowManager()->createFormWindow(nullptr);
    QString error;
    if (!window->setContents(&input, &error))
        return fail("Designer cannot read the form: " + error);

    QFile output(QString::fromLocal8Bit(argv[2]));
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) || output.write(window->contents().toUtf8()) < 0)
        return fail("cannot write " + output.fileName());
    std::printf("%s written as Qt Designer saves it (%d widgets offered by the plugin)\n", argv[2], count);
    return 0;
}
