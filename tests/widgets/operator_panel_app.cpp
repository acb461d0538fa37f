// An operator panel built as an application builds one, for the tests that need a whole process: the
// QApplication lives on main's stack, the store is loaded with LoadDefaultDataStore, a form of bound
// widgets is shown, the operator's typing is simulated with QTest, and main returns normally, so the
// application object is gone before the library's exit handlers run. Linked against the shared libraries.
//
//     operator_panel_app [--order=ORDER] [--stay] <config.cfg> <modbus-server-port> <audit-file> [name=text ...]
//
// Each name=text pair is typed into an EditString bound to that variable, followed by Return. Every
// audit line is appended to the audit file. Exit status 0 once the form has been worked through.
// ORDER is how the application meets its store:
//   store-first   (the default) LoadDefaultDataStore before any widget exists,
//   widget-first  the editors are constructed before LoadDefaultDataStore, then bound,
//   dialog        no LoadDefaultDataStore: the first binding asks for the file, the dialog is cancelled
//                 and the store comes from $KRV_DB_CONFIG,
//   global-store  as store-first, and the application keeps the store in a global shared pointer too,
//   leaked-store  as store-first, and the application keeps a reference to the store it never releases.
// With --stay the panel writes "typed" on standard output once the form has been worked through and
// runs on until it is ended (the tests kill it).

#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <KRV/Widgets/EditInteger.h>
#include <KRV/Widgets/EditString.h>
#include <KRV/Widgets/EngineRunner.h>
#include <KRV/Widgets/Label.h>
#include <KRV/Widgets/UILogger.h>
#include <KRV/Widgets/WidgetDataStoreProvider.h>

using namespace KRV::Widgets;

// Under LeakSanitizer: Qt's offscreen platform keeps its screen objects past the application object, and
// fontconfig its caches.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\nleak:libfontconfig.so\n";
}

namespace {

std::string g_audit_path;
// The application's own reference of --order=global-store: released after every exit handler has run.
std::shared_ptr<KRV::DataStore> g_store;
// The reference of --order=leaked-store, never deleted (reachable, so no leak checker reports it).
std::shared_ptr<KRV::DataStore>* g_leaked_store = nullptr;

void audit_to_file(int, const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (FILE* f = std::fopen(g_audit_path.c_str(), "a")) {
        std::fprintf(f, "%s\n", line);
        std::fclose(f);
    }
}

// Lets the engine's threads and the queued widget updates run for a while.
void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QTest::qWait(10);
}

} // namespace

int main(int argc, char** argv)
{
    std::string order = "store-first";
    bool stay = false;
    const std::string orderOption = "--order=";
    while (argc > 1 && std::string(argv[1]).rfind("--", 0) == 0) {
        const std::string option = argv[1];
        if (option.rfind(orderOption, 0) == 0)
            order = option.substr(orderOption.size());
        else if (option == "--stay")
            stay = true;
        else
            order.clear();
        for (int i = 1; i + 1 < argc; ++i)
            argv[i] = argv[i + 1];
        --argc;
    }
    const bool storeFirst = order == "store-first" || order == "global-store" || order == "leaked-store";
    if (argc < 4 || (!storeFirst && order != "widget-first" && order != "dialog")) {
        std::cerr << "usage: " << argv[0]
                  << " [--order=store-first|widget-first|dialog|global-store|leaked-store] [--stay] <config.cfg>"
                     " <modbus-server-port> <audit-file> [name=text ...]"
                  << std::endl;
        return 2;
    }
    QApplication app(argc, argv);
    g_audit_path = argv[3];
    UILogger::Instance()->sink(audit_to_file);
    EngineRunnerProvider::ModbusServerAddress("127.0.0.1", std::stoi(argv[2]));
    if (storeFirst) {
        std::shared_ptr<KRV::DataStore> store = LoadDefaultDataStore(argv[1]);
        if (order == "global-store")
            g_store = store;
        else if (order == "leaked-store")
            g_leaked_store = new std::shared_ptr<KRV::DataStore>(store);
    }

    QWidget form;
    QVBoxLayout layout(&form);
    std::vector<std::unique_ptr<EditString>> editors;
    for (int i = 4; i < argc; ++i) {
        editors.push_back(std::make_unique<EditString>(&form));
        layout.addWidget(editors.back().get());
    }
    if (order == "widget-first")
        LoadDefaultDataStore(argv[1]);
    // The operator cancels the file dialog that the first binding opens.
    QTimer cancelDialog;
    QObject::connect(&cancelDialog, &QTimer::timeout, [] {
        if (QDialog* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    cancelDialog.start(50);
    for (int i = 4; i < argc; ++i) {
        const std::string pair = argv[i];
        const std::string::size_type eq = pair.find('=');
        if (eq == std::string::npos)
            return 2;
        editors[static_cast<size_t>(i - 4)]->setVariableName(QString::fromStdString(pair.substr(0, eq)));
    }
    cancelDialog.stop();
    form.show();
    QApplication::setActiveWindow(&form);
    settle(300);

    for (int i = 4; i < argc; ++i) {
        EditString& editor = *editors[static_cast<size_t>(i - 4)];
        const std::string pair = argv[i];
        editor.setFocus(Qt::TabFocusReason);
        if (!QTest::qWaitFor([&] { return editor.hasFocus(); }, 5000)) {
            std::cerr << "operator_panel_app: no focus for " << pair << std::endl;
            return 3;
        }
        editor.selectAll();
        QTest::keyClicks(&editor, QString::fromStdString(pair.substr(pair.find('=') + 1)));
        QTest::keyClick(&editor, Qt::Key_Return);
    }
    settle(300);
    if (stay) {
        std::cout << "typed" << std::endl;
        return app.exec();
    }
    return 0;
}
