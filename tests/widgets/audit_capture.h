#ifndef KRV_TEST_AUDIT_CAPTURE_H
#define KRV_TEST_AUDIT_CAPTURE_H

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace krvtest {

// The audit lines formatted by the logger, for the tests that install recording_syslog as its sink.
inline std::vector<std::string> g_audit;

inline void recording_syslog(int, const char* format, ...)
{
    char buf[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    g_audit.push_back(buf);
}

} // namespace krvtest

#endif // KRV_TEST_AUDIT_CAPTURE_H
