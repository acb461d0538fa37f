/*
 * Runs a Modbus TCP client on its own thread that reads two registers at a fixed address once per
 * period and reconnects after any failed request. A separate one-off reader retries until it is
 * answered. The constructor starts run() at once. The counters are atomics that the test reads
 * while the thread runs; only the last reply's registers are guarded by m_lock. stop() sets the
 * flag and joins, so the loop ends after its current sleep and request.
 */
#include "polling_client.h"

#include <algorithm>
#include <chrono>

#include <modbus/modbus.h>

#include "loopback_peer.h"
#include "wait_until.h"

namespace krvtest {

namespace {

typedef std::chrono::steady_clock clock_type;

// Whole milliseconds from a to b, truncated, so 1.9 ms counts as 1.
long ms_between(clock_type::time_point a, clock_type::time_point b)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
}

} // namespace

PollingClient::PollingClient(int port, int address, int periodMs, int responseTimeoutMs, const char *source)
    : m_periodMs(periodMs)
{
    // The string is captured by value in the lambda, so the caller's pointer does not need to
    // outlive the constructor.
    const std::string from = source != nullptr ? source : "";
    m_thread = std::thread([=] { run(port, address, periodMs, responseTimeoutMs, from); });
}

PollingClient::~PollingClient()
{
    stop();
}

void PollingClient::stop()
{
    m_stop = true;
    // Only a joinable thread is joined, so stop() can be called explicitly and then again from the
    // destructor.
    if (m_thread.joinable())
        m_thread.join();
}

bool PollingClient::waitRepliesSpread(int spanMs, std::chrono::milliseconds within) const
{
    // The first request has arrived by the first reply, and each later one is sent a period after the one before
    // at the earliest, the second after that reply.
    const int replies = 3 + spanMs / m_periodMs;
    // With a 100 ms period and spanMs 250, this waits for 3 + 250 / 100 = 5 replies.
    return wait_until([&] { return m_replies >= replies; }, within);
}

std::vector<uint16_t> PollingClient::lastReply() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastReply;
}

void PollingClient::run(int port, int address, int periodMs, int responseTimeoutMs, const std::string &source)
{
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
    if (ctx == nullptr)
        return;
    // The timeout splits into seconds and microseconds: 1500 ms gives 1 s and 500000 µs.
    modbus_set_response_timeout(ctx, static_cast<uint32_t>(responseTimeoutMs / 1000),
                                static_cast<uint32_t>(responseTimeoutMs % 1000) * 1000);
    // libmodbus cannot choose the address a connection comes from: the socket is made here and handed to it.
    auto connect = [&] {
        if (source.empty())
            return modbus_connect(ctx) == 0;
        // A negative descriptor counts as a failed connection, and the loop tries again at its
        // next period.
        const int fd = connect_within(port, responseTimeoutMs, source.c_str());
        return fd >= 0 && modbus_set_socket(ctx, fd) == 0;
    };
    bool connected = connect();
    const clock_type::duration period = std::chrono::milliseconds(periodMs);
    // The gap clock starts before the first connection, so a server that never answers still shows
    // one gap lasting until stop().
    clock_type::time_point lastReply = clock_type::now();
    clock_type::time_point next = lastReply;
    auto gap = [this, &lastReply](clock_type::time_point now) {
        // Only this thread writes m_longestGapMs, so reading the maximum and then storing it
        // cannot race with another writer.
        m_longestGapMs = std::max<long>(m_longestGapMs, ms_between(lastReply, now));
    };
    while (!m_stop) {
        // The wake-up time is absolute. With a 100 ms period and a 30 ms request, the next poll
        // still starts 100 ms after the last one began.
        std::this_thread::sleep_until(next);
        next += period;
        if (!connected) {
            // The old connection is closed before a new one is tried. Each retry counts as a
            // reconnect, whether or not it succeeds.
            modbus_close(ctx);
            connected = connect();
            ++m_reconnects;
        }
        // A poll is counted even without a connection, so a period spent disconnected shows up as
        // a lost request.
        ++m_polls;
        uint16_t regs[2] = {0, 0};
        if (connected && modbus_read_registers(ctx, address, 2, regs) == 2) {
            const clock_type::time_point now = clock_type::now();
            gap(now);
            lastReply = now;
            ++m_replies;
            std::lock_guard<std::mutex> guard(m_lock);
            m_lastReply.assign(regs, regs + 2);
        } else {
            connected = false;
        }
        // A request that took longer than its period is not made up for by a burst.
        next = std::max(next, clock_type::now());
    }
    // The time from the last reply to the end counts as a final gap, so a server that went quiet
    // before stop() still shows the gap.
    gap(clock_type::now());
    modbus_close(ctx);
    modbus_free(ctx);
}

std::vector<uint16_t> read_as_newcomer(int port, int address, std::chrono::milliseconds within)
{
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
    if (ctx == nullptr)
        return {};
    modbus_set_response_timeout(ctx, 5, 0);
    uint16_t regs[2] = {0, 0};
    const bool served = wait_until(
        [&] {
            // Each try starts from a closed context, so a connection left over from a failed try
            // is never reused.
            modbus_close(ctx);
            return modbus_connect(ctx) == 0 && modbus_read_registers(ctx, address, 2, regs) == 2;
        },
        within);
    modbus_close(ctx);
    modbus_free(ctx);
    // An empty vector means no try was answered within the time.
    return served ? std::vector<uint16_t>(regs, regs + 2) : std::vector<uint16_t>();
}

} // namespace krvtest
