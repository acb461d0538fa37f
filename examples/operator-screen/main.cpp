// The operator screen of the example press line: a form drawn in Qt Designer from the kit's widgets
// (press_line.ui), its widgets bound by variable name to the press line's store.
//
//     operator_screen CONFIG [--listen HOST:PORT] [--screenshot PNG]
//
// --listen moves the panel's Modbus/TCP server off its default, all interfaces on port 1502. --screenshot
// saves the screen once the PLC has answered, prints the values it shows and quits.

#include <iostream>
#include <memory>

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <KRV/Widgets/EngineRunner.h>
#include <KRV/Widgets/Label.h>
#include <KRV/Widgets/WidgetDataStoreProvider.h>

#include "ui_press_line.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser args;
    args.addHelpOption();
    args.addPositionalArgument("config", "The store's configuration (.cfg).");
    args.addOptions({{"listen", "Where the panel's Modbus/TCP server listens.", "host:port"},
                     {"screenshot", "Save the screen once the PLC has answered, then quit.", "png"}});
    args.process(app);
    if (args.positionalArguments().size() != 1)
        args.showHelp(2);
    if (args.isSet("listen")) {
        const QStringList listen = args.value("listen").split(':');
        KRV::Widgets::EngineRunnerProvider::ModbusServerAddress(listen.value(0).toStdString(),
                                                                listen.value(1).toInt());
    }

    // The store before any form: the first widget that binds would otherwise ask for the file in a dialog.
    std::shared_ptr<KRV::DataStore> store;
    try {
        store = KRV::Widgets::LoadDefaultDataStore(args.positionalArguments().first().toStdString());
    } catch (const std::exception& e) {
        std::cerr << "operator_screen: " << e.what() << std::endl;
        return 1;
    }

    QWidget screen;
    Ui::PressLine ui;
    ui.setupUi(&screen);
    screen.show();

    // Every PLC connection online: the values are in the store, and on screen one observer cycle later.
    QTimer poll;
    int polls = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!store->online() && ++polls < 100)
            return;
        poll.stop();
        QTimer::singleShot(600, [&] {
            const bool saved = screen.grab().save(args.value("screenshot"));
            for (const KRV::Widgets::Label* label : screen.findChildren<KRV::Widgets::Label*>())
                std::cout << label->variableName().toStdString() << ": " << label->text().toStdString() << "\n";
            app.exit(saved && store->online() ? 0 : 1);
        });
    });
    if (args.isSet("screenshot"))
        poll.start(100);
    return app.exec();
}
