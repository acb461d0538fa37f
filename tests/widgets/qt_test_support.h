#ifndef KRV_TEST_QT_TEST_SUPPORT_H
#define KRV_TEST_QT_TEST_SUPPORT_H

// Qt for the widget tests: the process's QApplication (offscreen unless a platform is chosen), the test
// environment of the tests that bind widgets, a recorder of the Qt debug and warning log, and an answerer
// of modal dialogs. Every wait is bounded.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <QtGlobal>

#include "../support/wait_bound.h"


// Under LeakSanitizer: fontconfig keeps its caches for the life of the process once Qt has laid out text.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace krvtest {

// Made on first use, never destroyed: the library's exit handlers may still log through Qt.
inline QApplication& qt_app()
{
    static int argc = 1;
    static char arg0[] = "krv-widget-test";
    static char* argv[] = {arg0, nullptr};
    static QApplication* app = [] {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Processes events, and sleeps a little, until done() holds or timeoutMs has passed; says whether it held.
inline bool wait_until(const std::function<bool()>& done, int timeoutMs = WAIT_BOUND_MS)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Records every Qt log line (from any thread) while it lives.
class QtLogCapture {
public:
    QtLogCapture()
    {
        std::lock_guard<std::mutex> lock(mutex());
        current() = this;
        m_previous = qInstallMessageHandler(&QtLogCapture::handler);
    }
    ~QtLogCapture()
    {
        std::lock_guard<std::mutex> lock(mutex());
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    QtLogCapture(const QtLogCapture&) = delete;
    QtLogCapture& operator=(const QtLogCapture&) = delete;

    std::vector<std::pair<QtMsgType, std::string>> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        return m_lines;
    }
    // The messages alone, in order.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (const auto& line : lines())
            out.push_back(line.second);
        return out;
    }
    // Position of the first message equal to text, or -1.
    int indexOf(const std::string& text) const
    {
        const std::vector<std::string> all = messages();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == text)
                return static_cast<int>(i);
        return -1;
    }
    int count(const std::string& text) const
    {
        int n = 0;
        for (const std::string& m : messages())
            n += m == text ? 1 : 0;
        return n;
    }
    bool waitFor(const std::string& text, int timeoutMs = WAIT_BOUND_MS) const
    {
        return wait_until([&] { return indexOf(text) >= 0; }, timeoutMs);
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static QtLogCapture*& current()
    {
        static QtLogCapture* c = nullptr;
        return c;
    }
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& msg)
    {
        std::lock_guard<std::mutex> lock(mutex());
        if (current() != nullptr)
            current()->m_lines.emplace_back(type, msg.toStdString());
    }

    QtMessageHandler m_previous;
    std::vector<std::pair<QtMsgType, std::string>> m_lines;
};

// Answers every modal dialog that opens while it lives: answer() is called with the dialog (it must close
// it), the first dialog's window title is kept. Without an answer() each dialog is rejected.
class ModalAnswerer {
public:
    explicit ModalAnswerer(std::function<void(QWidget*)> answer = std::function<void(QWidget*)>())
        : m_answer(std::move(answer))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start(10);
    }
    ModalAnswerer(const ModalAnswerer&) = delete;
    ModalAnswerer& operator=(const ModalAnswerer&) = delete;

    int dialogs() const { return m_dialogs; }
    const QString& firstTitle() const { return m_first_title; }

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == m_last)
            return;
        m_last = modal;
        if (m_dialogs++ == 0)
            m_first_title = modal->windowTitle();
        if (m_answer)
            m_answer(modal);
        else
            modal->close();
    }

    std::function<void(QWidget*)> m_answer;
    QTimer m_timer;
    QPointer<QWidget> m_last;
    int m_dialogs = 0;
    QString m_first_title;
};

// Watches the modal dialogs that open while it lives, for the tests of one dialog at a time: counts the
// dialogs that came up and the most that were open at once. Whenever more than one is open, the topmost is
// closed at once (so that a stack of them unwinds); a single open dialog is closed once release(), asked at
// every poll while it is open, holds.
class DialogStackWatch {
public:
    explicit DialogStackWatch(std::function<bool()> release) : m_release(std::move(release))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start(10);
    }
    DialogStackWatch(const DialogStackWatch&) = delete;
    DialogStackWatch& operator=(const DialogStackWatch&) = delete;

    int opened() const { return m_opened; }
    int mostAtOnce() const { return m_most; }

private:
    void poll()
    {
        std::vector<QPointer<QWidget>> open;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->isModal() && qobject_cast<QDialog*>(w) != nullptr)
                open.emplace_back(w);
        for (const QPointer<QWidget>& w : open)
            if (std::find(m_open.begin(), m_open.end(), w) == m_open.end())
                ++m_opened;
        m_open = open;
        m_most = std::max(m_most, static_cast<int>(open.size()));
        if (open.size() > 1) {
            if (QWidget* top = QApplication::activeModalWidget())
                top->close();
        } else if (open.size() == 1 && m_release()) {
            open.front()->close();
        }
    }

    std::function<bool()> m_release;
    QTimer m_timer;
    std::vector<QPointer<QWidget>> m_open;
    int m_opened = 0;
    int m_most = 0;
};

} // namespace krvtest

#endif
