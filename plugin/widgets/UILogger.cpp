#include "UILogger.h"

#include <iostream>

#include <syslog.h>

#include <KRV/control_chars.h>

#include "CleanUpOrder.h"

namespace KRV {
namespace Widgets {

UILogger::UILogger() : m_enable(true), m_sink(::syslog)
{
    openlog(nullptr, LOG_PID | LOG_CONS, LOG_USER);
}

UILogger::~UILogger()
{
    closelog();
}

std::shared_ptr<UILogger> UILogger::Instance()
{
    if (!m_instance) {
        m_instance.reset(new UILogger());
        static const bool registered = registerCleanUp(CleanUp);
        (void)registered;
    }
    return m_instance;
}

bool UILogger::logLine(const std::string& what, const std::string& variableName, const std::optional<User>& user,
                       const std::string& previousValue, const std::string& newValue)
{
    if (!m_enable)
        return true;
    // Every text is an argument: a '%' in a value or a name is written as it is. A control character is
    // written escaped: a line end or a terminal sequence in a value typed by the operator (or in a name)
    // must not forge another line nor hide a field of this one. A text ends at a NUL, as a C string does
    // (the padding of a C-string run).
    const auto field = [](const std::string& text) {
        return escape_control_characters(text.substr(0, text.find('\0')));
    };
    const std::string tag = field(what);
    const std::string name = field(variableName);
    const std::string value = field(newValue);
    const std::string old = field(previousValue);
    if (user)
        m_sink(LOG_INFO, "(%s) var:%s u:%s value:%s (old: %s)", tag.c_str(), name.c_str(),
               field(user->username()).c_str(), value.c_str(), old.c_str());
    else
        m_sink(LOG_INFO, "(%s) var:%s u:-- value:%s (old: %s)", tag.c_str(), name.c_str(), value.c_str(), old.c_str());
    return true;
}

bool UILogger::enable(bool on)
{
    const bool previous = m_enable;
    m_enable = on;
    return previous;
}

UILogger::syslog_func_t UILogger::sink(syslog_func_t writer)
{
    const syslog_func_t previous = m_sink;
    m_sink = writer != nullptr ? writer : ::syslog;
    return previous;
}

void UILogger::CleanUp()
{
    std::cout << "UILogger::CleanUp()" << std::endl;
    m_instance.reset();
}

} // namespace Widgets
} // namespace KRV
