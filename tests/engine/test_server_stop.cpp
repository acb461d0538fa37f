// Stopping a running Modbus/TCP server: one stop() from another thread or from a signal handler ends run(),
// whatever the server is doing when it comes, and the server touches no process-wide signal disposition.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <modbus/modbus.h>

#include "engine.h"
#include "heap_store.h"
#include "raw_client.h"
#include "server.h"
#include "server_thread.h"
#include "wait_until.h"

using namespace KRV;
using krvtest::RawClient;

namespace {

typedef std::chrono::steady_clock clock_type;

// Every signal's disposition: what a library must leave as it found it.
std::vector<std::string> dispositions()
{
    std::vector<std::string> all;
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current;
        std::memset(&current, 0, sizeof(current));
        if (sigaction(sig, nullptr, &current) != 0)
            continue;
        char text[64];
        std::snprintf(text, sizeof(text), "%d:%p:%x", sig,
                      (current.sa_flags & SA_SIGINFO) ? reinterpret_cast<void *>(current.sa_sigaction)
                                                      : reinterpret_cast<void *>(current.sa_handler),
                      static_cast<unsigned>(current.sa_flags));
        all.push_back(text);
    }
    return all;
}

TEST(ServerStop, FromAnotherThreadEndsRunAndEveryConnection)
{
    DataStore ds;
    krvtest::fill_heap_store(ds, std::vector<plc_kind_t>(4, PLC_U32));
    const std::vector<std::string> before = dispositions();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        krvtest::ServerThread server(ds);
        ASSERT_TRUE(server.waitListening());
        RawClient answered(server.port());
        ASSERT_TRUE(answered.send({0x03, 0x00, 0x00, 0x00, 0x02}));
        ASSERT_EQ(answered.receive().size(), 13u);
        RawClient halfway(server.port());
        ASSERT_TRUE(halfway.sendBytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01}));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        server.server().stop();
        EXPECT_TRUE(server.waitEnded(krvtest::WAIT_BOUND_MS)) << "one stop() did not end run()";
        EXPECT_TRUE(answered.closedByServer(1000));
        EXPECT_TRUE(halfway.closedByServer(1000));
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("select() failure"), std::string::npos) << err;
    EXPECT_NE(out.find("modbus server exiting..."), std::string::npos) << out;
    EXPECT_EQ(dispositions(), before) << "the server changed a signal's disposition";
}

// A stop that comes before run() has begun its wait is not lost: run() returns at once.
TEST(ServerStop, BeforeRunMakesRunReturnAtOnce)
{
    DataStore ds;
    krvtest::fill_heap_store(ds, std::vector<plc_kind_t>(4, PLC_U32));
    DataStoreModbusServer server(&ds, "127.0.0.1", 0, false);
    ASSERT_TRUE(server.initialize());
    server.stop();
    std::atomic<bool> returned{false};
    // Should the stop be lost, a second one ends the wait after the bound, and the test fails on the time taken.
    std::thread watchdog([&] {
        if (!krvtest::wait_until([&] { return returned.load(); }, std::chrono::seconds(10)))
            server.stop();
    });
    testing::internal::CaptureStdout();
    const clock_type::time_point began = clock_type::now();
    server.run();
    const clock_type::duration took = clock_type::now() - began;
    returned = true;
    watchdog.join();
    testing::internal::GetCapturedStdout();
    EXPECT_LT(took, std::chrono::seconds(5)) << "run() waited although stop() had been called";
}

// The server's thread is held in a client's write (the variable's setter) when the stop comes, so it is not
// waiting: the one stop still ends run() once the write is done, and the write's reply goes out first.
struct BusyStopCase {
    const char *name;
    bool fromSignalHandler;   // an application's handler of a termination signal, on its main thread
};

std::ostream &operator<<(std::ostream &os, const BusyStopCase &c) { return os << c.name; }

DataStoreModbusServer *g_stopped_by_handler = nullptr;

void stop_from_handler(int)
{
    if (g_stopped_by_handler != nullptr)
        g_stopped_by_handler->stop();
}

class ServerStopWhileBusy : public ::testing::TestWithParam<BusyStopCase> {};

TEST_P(ServerStopWhileBusy, EndsRunOnceTheServerIsFree)
{
    const BusyStopCase &c = GetParam();
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    DataStore ds;
    ds.backingStore(false);
    VariableDescr vd(PLC_U32);
    vd.index = 0;
    vd.name = "held";
    vd.setter = [&](const DataStore &, const VariableDescr &, VariableValue &, VariableValue &) {
        std::unique_lock<std::mutex> guard(lock);
        held = true;
        changed.notify_all();
        changed.wait_for(guard, std::chrono::seconds(30), [&] { return released; });
    };
    ds.addVariable(vd);
    ds._allocStorage();

    testing::internal::CaptureStdout();
    krvtest::ServerThread server(ds);
    ASSERT_TRUE(server.waitListening());
    std::atomic<int> written{-2};
    std::thread writer([&] {
        modbus_t *ctx = modbus_new_tcp("127.0.0.1", server.port());
        modbus_set_response_timeout(ctx, 40, 0);
        written = modbus_connect(ctx) == 0 ? modbus_write_register(ctx, 0, 5) : -1;
        modbus_close(ctx);
        modbus_free(ctx);
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return held; }));
    }
    struct sigaction previous;
    if (c.fromSignalHandler) {
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        action.sa_handler = stop_from_handler;
        sigemptyset(&action.sa_mask);
        g_stopped_by_handler = &server.server();
        sigaction(SIGUSR1, &action, &previous);
        raise(SIGUSR1);   // delivered to this thread, not to the server's
    } else {
        server.server().stop();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
    }
    changed.notify_all();
    const bool ended = server.waitEnded(krvtest::WAIT_BOUND_MS);
    writer.join();
    if (c.fromSignalHandler) {
        sigaction(SIGUSR1, &previous, nullptr);
        g_stopped_by_handler = nullptr;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ended) << "the stop that came while the server was busy was lost";
    EXPECT_EQ(written, 1) << "the write in hand was not answered";
    EXPECT_EQ(ds.getRawValue(0).getU32(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Server, ServerStopWhileBusy,
                         ::testing::Values(BusyStopCase{"FromAnotherThread", false},
                                           BusyStopCase{"FromASignalHandler", true}),
                         [](const ::testing::TestParamInfo<BusyStopCase> &info) { return std::string(info.param.name); });

} // namespace
