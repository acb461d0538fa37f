// A program that loads its operator screen at run time with QUiLoader, the KRV widgets coming from the
// Designer plugin (found on QT_PLUGIN_PATH). Built twice: linked with libKRVWidgets, as an application that
// loads its own store first (LoadDefaultDataStore, its server on 127.0.0.1), and without any library of the
// kit (KRV_FORM_LOADER_BARE). It reports what the process holds once the form is loaded (and, linked with the
// kit, its server listens), one fact a line:
//
//     dialogs N          modal dialogs that came up (each is dismissed)
//     kit-class 0|1      the label is a KRV::Widgets::Label of the application's own library
//     level TEXT         the label's text
//     listening PORTS    the TCP ports this process listens on
//     mapped N           mappings of the store's backing file
//
//     form_loader_app FORM.ui CONFIG.cfg PORT [BATCH_TEXT]
//
// PORT is where the server listens, 0 for a port the kernel chooses (the server announces it on standard output).
//
// BATCH_TEXT is written through the form's string editor (its setStringValue slot) before main returns.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QTimer>
#include <QUiLoader>
#include <QWidget>

#ifndef KRV_FORM_LOADER_BARE
#include <KRV/Widgets/EngineRunner.h>
#include <KRV/Widgets/Label.h>
#include <KRV/Widgets/WidgetDataStoreProvider.h>
#endif

#include "../support/wait_bound.h"

// Under LeakSanitizer: Qt's offscreen platform keeps its screen objects past the application object, and
// fontconfig its caches.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\nleak:libfontconfig.so\n";
}

namespace {

// The socket inodes this process holds.
std::set<std::string> own_socket_inodes()
{
    std::set<std::string> inodes;
    for (int fd = 0; fd < 1024; ++fd) {
        char target[256];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        if (n <= 0)
            continue;
        const std::string text(target, static_cast<size_t>(n));
        if (text.rfind("socket:[", 0) == 0)
            inodes.insert(text.substr(8, text.size() - 9));
    }
    return inodes;
}

// "host:port" of every TCP socket of this process in the listening state.
std::string listening_ports()
{
    const std::set<std::string> inodes = own_socket_inodes();
    std::string ports;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (state != "0A" || inodes.count(inode) == 0)
                continue;
            const std::string::size_type colon = local.find(':');
            const unsigned long port = std::stoul(local.substr(colon + 1), nullptr, 16);
            const std::string host = local.substr(0, colon);
            const std::string shown = host == "0100007F" ? "127.0.0.1" : host == "00000000" ? "0.0.0.0" : host;
            ports += (ports.empty() ? "" : ",") + shown + ":" + std::to_string(port);
        }
    }
    return ports.empty() ? "-" : ports;
}

int mappings_of(const std::string& file)
{
    std::ifstream in("/proc/self/maps");
    std::string line;
    int count = 0;
    while (std::getline(in, line))
        if (line.size() >= file.size() && line.compare(line.size() - file.size(), file.size(), file) == 0)
            ++count;
    return count;
}

void settle(QApplication& app, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        app.processEvents(QEventLoop::AllEvents, 10);
}

#ifndef KRV_FORM_LOADER_BARE
// Goes on processing events until the process listens on 127.0.0.1, bounded: the engine's server opens its
// socket on a thread of its own, which a loaded machine may start late.
void settle_until_listening(QApplication& app)
{
    const std::string wanted = "127.0.0.1:";
    QElapsedTimer timer;
    timer.start();
    while (listening_ports().find(wanted) == std::string::npos && timer.elapsed() < krvtest::WAIT_BOUND_MS) {
        app.processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
#endif

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::cerr << "usage: " << argv[0] << " FORM.ui CONFIG.cfg PORT [BATCH_TEXT]" << std::endl;
        return 2;
    }
    QApplication app(argc, argv);
    const std::string config = argv[2];
    const std::string backing = config.substr(0, config.rfind('.')) + ".bin";

    int dialogs = 0;
    QTimer dismiss;
    QObject::connect(&dismiss, &QTimer::timeout, [&dialogs] {
        if (QDialog* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            ++dialogs;
            std::cout << "dialog " << dialog->windowTitle().toStdString() << std::endl;
            dialog->reject();
        }
    });
    dismiss.start(50);

#ifndef KRV_FORM_LOADER_BARE
    KRV::Widgets::EngineRunnerProvider::ModbusServerAddress("127.0.0.1", std::stoi(argv[3]));
    KRV::Widgets::LoadDefaultDataStore(config);
#endif

    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::cerr << "cannot read " << argv[1] << std::endl;
        return 2;
    }
    QUiLoader loader;
    QWidget* form = loader.load(&file);
    if (form == nullptr) {
        std::cerr << "QUiLoader: " << loader.errorString().toStdString() << std::endl;
        return 3;
    }
    form->show();
    settle(app, 500);
#ifndef KRV_FORM_LOADER_BARE
    settle_until_listening(app);
#endif

    QLabel* label = form->findChild<QLabel*>(QStringLiteral("levelLabel"));
    QLineEdit* editor = form->findChild<QLineEdit*>(QStringLiteral("batchEditor"));
    if (label == nullptr || editor == nullptr) {
        std::cerr << "the form lacks its widgets" << std::endl;
        return 3;
    }
#ifndef KRV_FORM_LOADER_BARE
    const bool kitClass = qobject_cast<KRV::Widgets::Label*>(label) != nullptr;
#else
    const bool kitClass = false;
#endif
    std::cout << "dialogs " << dialogs << "\n"
              << "kit-class " << kitClass << "\n"
              << "level " << label->text().toStdString() << "\n"
              << "listening " << listening_ports() << "\n"
              << "mapped " << mappings_of(backing) << std::endl;

    if (argc > 4) {
        if (!QMetaObject::invokeMethod(editor, "setStringValue", Q_ARG(QString, QString::fromLocal8Bit(argv[4])))) {
            std::cerr << "the string editor has no setStringValue slot" << std::endl;
            return 3;
        }
        settle(app, 300);
    }
    delete form;
    return 0;
}
