// An application of the installed kit: it includes the widget headers as forms do, keeps names of its own that
// libmodbus's macros would break, loads its store, binds a label and sees the value change across the
// library's threads, and catches the engine's exceptions by their classes.

#include <KRV/Widgets/EngineRunner.h>
#include <KRV/Widgets/GraphPlotter/GraphPlotter.h>
#include <KRV/Widgets/Label.h>
#include <KRV/Widgets/WidgetDataStoreProvider.h>
#include <KRV/Widgets/common.h>

#include <fstream>
#include <iostream>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

enum class LampState { OFF, ON };
enum class Answer { FALSE, TRUE };

namespace {

int failures = 0;

void check(bool ok, const std::string& what)
{
    std::cout << (ok ? "ok: " : "FAILED: ") << what << std::endl;
    failures += ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string config = dir.filePath("line.cfg").toStdString();
    std::ofstream(config) << "variables = (\n"
                             "  { name = \"speed\"; kind = \"u16\"; description = \"Speed\"; default = 125;"
                             " decimals = 1; }\n"
                             ");\n";

    // The panel's server on a free local port rather than all interfaces, port 1502.
    KRV::Widgets::EngineRunnerProvider::ModbusServerAddress("127.0.0.1", 0);
    std::shared_ptr<KRV::DataStore> store = KRV::Widgets::LoadDefaultDataStore(config);
    check(store && store->hasVariable("speed"), "the store is loaded");

    KRV::Widgets::Label label;
    label.setVariableName(string_to_qs("speed"));
    label.show();
    check(label.variableIndex() == 0, "the label is bound");
    check(label.text() == "12.5", "the label shows 12.5: " + qs_to_string(label.text()));

    store->setValue("speed", static_cast<uint16_t>(250));
    QElapsedTimer waited;
    waited.start();
    // Bounded generously: a loaded machine may run the observers cycle late.
    while (label.text() != "25.0" && waited.elapsed() < 30000)
        app.processEvents(QEventLoop::AllEvents, 20);
    check(label.text() == "25.0", "the observers cycle shows the new value: " + qs_to_string(label.text()));

    try {
        store->backingStore(false);
        check(false, "a mapped store refuses to drop its backing file");
    } catch (const KRV::DataStoreException& e) {
        check(true, std::string("KRV::DataStoreException caught: ") + e.what());
    }

    KRV::Widgets::Plot::GraphPlotter plotter;
    check(plotter.metaObject()->className() == std::string("KRV::Widgets::Plot::GraphPlotter"), "a plotter is made");

    const LampState lamp = LampState::ON;
    const Answer answer = Answer::TRUE;
    check(lamp != LampState::OFF && answer != Answer::FALSE, "the application's own ON, OFF, TRUE and FALSE");
    return failures == 0 ? 0 : 1;
}
