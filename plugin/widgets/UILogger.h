#ifndef KRV_WIDGETS_UILOGGER_H
#define KRV_WIDGETS_UILOGGER_H

// The audit trail of operator edits: one system-log line per value written through an HMI widget,
// with the caller's tag, the variable, the logged-in user, the new and the previous value:
//     (ui) var:Speed u:op1 value:12 (old: 10)
// The user name is the only thing logged of a user.

#include <memory>
#include <optional>
#include <string>

#include <KRV/users.h>

// Everything declared below is the widget library's public API: exported from the shared library.
#pragma GCC visibility push(default)

namespace KRV {
namespace Widgets {

class UILogger {
public:
    // syslog's own signature: the lines' format and texts reach it unchanged.
    typedef void (*syslog_func_t)(int priority, const char* format, ...);

    // The logger of the process, created (and the system log opened) on first use.
    static std::shared_ptr<UILogger> Instance();

    // The audit line for a widget binding (its name() and currentUser()); always true. A template so that
    // this header needs nothing of the binding, whose calls know it whole.
    template <typename Binding>
    static bool Log(Binding& winfo, const std::string& what, const std::string& previousValue,
                    const std::string& newValue)
    {
        return Instance()->log(winfo, what, previousValue, newValue);
    }

    template <typename Binding>
    bool log(Binding& winfo, const std::string& what, const std::string& previousValue, const std::string& newValue)
    {
        return logLine(what, winfo.name(), winfo.currentUser(), previousValue, newValue);
    }

    // The line itself; "u:--" without a user. Nothing is written while disabled; always true.
    bool logLine(const std::string& what, const std::string& variableName, const std::optional<User>& user,
                 const std::string& previousValue, const std::string& newValue);

    bool enabled() const { return m_enable; }
    // Switches the lines on or off; returns the previous setting.
    bool enable(bool on);

    // Where the lines go (syslog unless replaced); returns the previous writer. A null writer restores syslog.
    syslog_func_t sink(syslog_func_t writer);

    ~UILogger();

private:
    UILogger();
    UILogger(const UILogger&);

    // Registered with atexit when the logger is created.
    static void CleanUp();

    bool m_enable;
    syslog_func_t m_sink;

    static inline std::shared_ptr<UILogger> m_instance;

    friend struct UILoggerTestAccess;
};

} // namespace Widgets
} // namespace KRV

#pragma GCC visibility pop

#endif
