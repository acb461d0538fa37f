/*
 * Checks that the engine's log_out and log_err each send a message to their own stream, stdout and
 * stderr, as one line ending in a newline, and that lines written from many threads at once come
 * out whole and exactly once. Each test captures both streams through googletest's capture helpers
 * before logging and reads them back afterwards.
 */
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "log_private.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

TEST(EngineLog, EachStreamGetsItsOwnLinesWithANewline)
{
    CaptureStdout();
    CaptureStderr();
    KRV::log_out("loading compiled config: 'a.bcfg'");
    KRV::log_err("restoring variables blocks");
    // An empty message still gives a bare newline, which is why the expected stdout ends in
    // "\n\n".
    KRV::log_out("");
    const std::string err = GetCapturedStderr();
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(out, "loading compiled config: 'a.bcfg'\n\n");
    EXPECT_EQ(err, "restoring variables blocks\n");
}

// Transfers, cycles and the server write from their own threads: every line arrives whole.
TEST(EngineLog, LinesFromManyThreadsNeverInterleave)
{
    const int threads = 8;
    const int lines = 300;
    CaptureStdout();
    CaptureStderr();
    {
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([t] {
                // Each thread's body has its own length (40 + t) and its own letter, so a line
                // spliced from two threads matches no expected line.
                const std::string body(40 + t, static_cast<char>('a' + t));
                for (int i = 0; i < lines; ++i) {
                    KRV::log_out("out " + std::to_string(t) + " " + std::to_string(i) + " " + body);
                    KRV::log_err("err " + std::to_string(t) + " " + std::to_string(i) + " " + body);
                }
            });
        for (std::thread& w : writers)
            w.join();
    }
    const std::string err = GetCapturedStderr();
    const std::string out = GetCapturedStdout();
    const std::pair<std::string, std::string> streams[] = {{"out", out}, {"err", err}};
    for (const auto& [prefix, text] : streams) {
        std::set<std::string> expected;
        for (int t = 0; t < threads; ++t)
            for (int i = 0; i < lines; ++i)
                expected.insert(prefix + " " + std::to_string(t) + " " + std::to_string(i) + " " +
                                std::string(40 + t, static_cast<char>('a' + t)));
        std::istringstream in(text);
        std::set<std::string> seen;
        // A set would hide a repeated line, so duplicates fail here, and the set comparison after
        // the loop catches lost or mixed lines.
        for (std::string line; std::getline(in, line);)
            EXPECT_TRUE(seen.insert(line).second) << prefix << ": line twice: " << line;
        EXPECT_EQ(seen, expected) << prefix;
    }
}

} // namespace
