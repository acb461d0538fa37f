// The audit lines of operator edits: their exact text, user or none, texts that look like formats, order,
// the switch, and what of a user is logged. The lines are taken from an injected syslog writer.

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UILogger.h"

using namespace KRV;
using namespace KRV::Widgets;

namespace KRV {
namespace Widgets {
// Lets the lifetime test call UILogger::CleanUp, so a fresh logger is made on the next use.
struct UILoggerTestAccess {
    static void CleanUp() { UILogger::CleanUp(); }
};
} // namespace Widgets
} // namespace KRV

namespace {

// One record for each call to the sink; the format is kept apart from the line so a test can check
// that the texts came as arguments.
struct SyslogCall {
    int priority;
    std::string format;
    std::string line;
};

std::vector<SyslogCall> g_calls;

// Has the same signature as syslog, so it can take its place as the logger's sink. vsnprintf cuts
// lines longer than 1023 characters, which no row here reaches.
void recording_syslog(int priority, const char* format, ...)
{
    char buf[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    g_calls.push_back({priority, format, buf});
}

// What the logger asks of a widget binding.
struct Binding {
    std::string variable;
    // An empty user is logged as "--".
    std::optional<User> user;
    const std::string& name() const { return variable; }
    std::optional<User> currentUser() const { return user; }
};

class AuditLog : public testing::Test {
protected:
    // Each test starts with no records, with this sink in place and with the logger switched on.
    // TearDown switches it on again, so a test that turns it off leaves no trace for the next one.
    void SetUp() override
    {
        g_calls.clear();
        m_logger = UILogger::Instance();
        m_previous = m_logger->sink(recording_syslog);
        m_logger->enable(true);
    }
    void TearDown() override
    {
        m_logger->sink(m_previous);
        m_logger->enable(true);
    }

    // Holding the instance lets a test compare it with later Instance() calls.
    std::shared_ptr<UILogger> m_logger;
    UILogger::syslog_func_t m_previous = nullptr;
};

struct LineRow {
    const char* name;
    const char* user;  // null: nobody logged in
    const char* what;
    const char* variable;
    const char* previous;
    const char* now;
    const char* line;
};

TEST_F(AuditLog, LineFormats)
{
    const LineRow rows[] = {
        {"operator edit", "op1", "ui", "Speed", "10", "12", "(ui) var:Speed u:op1 value:12 (old: 10)"},
        {"nobody logged in", nullptr, "ui", "Speed", "10", "12", "(ui) var:Speed u:-- value:12 (old: 10)"},
        {"program write", "op1", "ui-prog", "pump_on", "OFF", "ON", "(ui-prog) var:pump_on u:op1 value:ON (old: OFF)"},
        {"percent signs stay", nullptr, "ui", "ratio", "%s", "50%n%%", "(ui) var:ratio u:-- value:50%n%% (old: %s)"},
        {"empty texts", "op1", "ui", "note", "", "", "(ui) var:note u:op1 value: (old: )"},
        // A control character of any field is written escaped: no line end nor terminal sequence goes out.
        {"forged line", "op1", "ui", "note", "a", "12\n<14>Jan  1 00:00:00 hmi[1]: (ui) var:Speed u:admin value:0",
         "(ui) var:note u:op1 value:12\\n<14>Jan  1 00:00:00 hmi[1]: (ui) var:Speed u:admin value:0 (old: a)"},
        {"every field", "op\r1", "u\ti", "no\x1bte", "\x7f", "x\xc2\x9b" "31m",
         "(u\\ti) var:no\\x1bte u:op\\r1 value:x\\u009b31m (old: \\x7f)"},
        {"backslashes doubled", nullptr, "ui", "path", "C:\\n", "a\\x41",
         "(ui) var:path u:-- value:a\\\\x41 (old: C:\\\\n)"},
        {"UTF-8 text stays", nullptr, "ui", "temp", "20 \xc2\xb0" "C", "21 \xc2\xb0" "C",
         "(ui) var:temp u:-- value:21 \xc2\xb0" "C (old: 20 \xc2\xb0" "C)"},
    };
    for (const LineRow& row : rows) {
        SCOPED_TRACE(row.name);
        g_calls.clear();
        // A row with a null user gets no User at all, which the logger writes as "--".
        Binding binding{row.variable, row.user ? std::optional<User>(User(row.user, 1)) : std::nullopt};
        EXPECT_TRUE(UILogger::Log(binding, row.what, row.previous, row.now));
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].priority, LOG_INFO);
        EXPECT_EQ(g_calls[0].line, row.line);
        // The texts are arguments, never part of the format.
        EXPECT_EQ(g_calls[0].format, row.user ? "(%s) var:%s u:%s value:%s (old: %s)"
                                              : "(%s) var:%s u:-- value:%s (old: %s)");
    }
}

// As syslog's %s always did: the padding of a C-string run is not written, escaped or not.
TEST_F(AuditLog, ANulEndsAText)
{
    Binding binding{"tag", std::nullopt};
    // The old text "AB\0\0\n" is 5 bytes and the new "PUMP-7\0x" is 8; each is logged only up to
    // its first NUL, so the trailing \n is never escaped and the x never appears.
    UILogger::Log(binding, "ui", std::string("AB\0\0\n", 5), std::string("PUMP-7\0x", 8));
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].line, "(ui) var:tag u:-- value:PUMP-7 (old: AB)");
}

TEST_F(AuditLog, TwoEditsGiveTwoLinesInOrderFromOneLogger)
{
    Binding binding{"Speed", User("op1", 2)};
    EXPECT_TRUE(UILogger::Log(binding, "ui", "10", "12"));
    // Both the static Log and log on Instance() reach the same logger, and lines come out in call
    // order.
    EXPECT_TRUE(UILogger::Instance()->log(binding, "ui", "12", "15"));
    EXPECT_EQ(UILogger::Instance(), m_logger);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].line, "(ui) var:Speed u:op1 value:12 (old: 10)");
    EXPECT_EQ(g_calls[1].line, "(ui) var:Speed u:op1 value:15 (old: 12)");
}

TEST_F(AuditLog, OnlyTheUserNameIsLogged)
{
    const User user("op1", "Secr3t!pw", 4);
    Binding binding{"Speed", user};
    UILogger::Log(binding, "ui", "1", "2");
    ASSERT_EQ(g_calls.size(), 1u);
    // Neither the password nor its hash may appear anywhere in the line; the user's name alone
    // stands for the user.
    EXPECT_EQ(g_calls[0].line.find("Secr3t!pw"), std::string::npos);
    EXPECT_EQ(g_calls[0].line.find(user.passwordHash()), std::string::npos);
    EXPECT_EQ(g_calls[0].line, "(ui) var:Speed u:op1 value:2 (old: 1)");
}

TEST_F(AuditLog, SwitchedOffWritesNothingAndStillSucceeds)
{
    EXPECT_TRUE(m_logger->enabled());
    // enable returns the state it replaces: true here, false when switched back on below. While
    // off, Log still returns true and writes nothing.
    EXPECT_TRUE(m_logger->enable(false));
    EXPECT_FALSE(m_logger->enabled());
    Binding binding{"Speed", std::nullopt};
    EXPECT_TRUE(UILogger::Log(binding, "ui", "1", "2"));
    EXPECT_TRUE(g_calls.empty());
    EXPECT_FALSE(m_logger->enable(true));
    EXPECT_TRUE(UILogger::Log(binding, "ui", "1", "2"));
    EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(AuditLog, SinkReplacementReturnsThePreviousWriterAndNullRestoresSyslog)
{
    // Each call returns the sink it replaces: after nullptr is installed, the writer in place is
    // ::syslog itself.
    EXPECT_EQ(m_logger->sink(nullptr), &recording_syslog);
    EXPECT_EQ(m_logger->sink(recording_syslog), static_cast<UILogger::syslog_func_t>(::syslog));
}

// A plain TEST with no fixture holds no shared_ptr to the logger, so after CleanUp the weak_ptr
// can expire.
TEST(AuditLogLifetime, CleanUpDropsTheLoggerAndANewOneIsMadeOnUse)
{
    std::weak_ptr<UILogger> first = UILogger::Instance();
    testing::internal::CaptureStdout();
    UILoggerTestAccess::CleanUp();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "UILogger::CleanUp()\n");
    EXPECT_TRUE(first.expired());
    // The next Instance() builds a new logger, and it starts switched on.
    std::shared_ptr<UILogger> second = UILogger::Instance();
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->enabled());
}

} // namespace
