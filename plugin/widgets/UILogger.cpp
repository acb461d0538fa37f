#include "UILogger.h"

#include <cstdlib>
#include <iostream>

#include <syslog.h>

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
        static const bool registered = std::atexit(CleanUp) == 0;
        (void)registered;
    }
    return m_instance;
}

bool UILogger::logLine(const std::string& what, const std::string& variableName, const std::optional<User>& user,
                       const std::string& previousValue, const std::string& newValue)
{
    if (!m_enable)
        return true;
    // Every text is an argument: a '%' in a value or a name is written as it is.
    if (user)
        m_sink(LOG_INFO, "(%s) var:%s u:%s value:%s (old: %s)", what.c_str(), variableName.c_str(),
               user->username().c_str(), newValue.c_str(), previousValue.c_str());
    else
        m_sink(LOG_INFO, "(%s) var:%s u:-- value:%s (old: %s)", what.c_str(), variableName.c_str(), newValue.c_str(),
               previousValue.c_str());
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
