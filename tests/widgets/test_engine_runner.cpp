// The engine runner: three worker threads per store (observers, remote update, Modbus server), started
// once per process through the provider, and the orderly stop that ends all three before the store goes.

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <QTest>
#include <modbus/modbus.h>

#include "EngineRunner.h"
#include "ProgressBar.h"
#include "WidgetDataStoreProvider.h"
#include "WidgetHost.h"
#include "case_name.h"
#include "config_files.h"
#include "loopback_peer.h"
#include "plc_server.h"
#include "plc_store.h"
#include "provider_test_access.h"
#include "qt_test_support.h"

using namespace KRV;
using namespace KRV::Widgets;

namespace {

// Reads two registers from our server as a stock libmodbus client; false when it cannot.
bool read_server_registers(int port, int address, uint16_t regs[2])
{
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    if (ctx == nullptr)
        return false;
    bool ok = modbus_connect(ctx) == 0 && modbus_read_registers(ctx, address, 2, regs) == 2;
    modbus_close(ctx);
    modbus_free(ctx);
    return ok;
}

bool port_accepts(int port)
{
    const int fd = krvtest::connect_within(port, 1000);
    if (fd >= 0)
        close(fd);
    return fd >= 0;
}

// The port the runner's server listens on, once it does (bounded wait); 0 when it does not.
int listening_port(const EngineRunner& runner)
{
    int port = 0;
    krvtest::wait_until([&] { return (port = runner.modbusServerListeningPort()) > 0; });
    return port;
}

class EngineRunnerTest : public testing::Test {
protected:
    void SetUp() override
    {
        krvtest::qt_app();
        EngineRunnerProvider::CleanUp();
        EngineRunnerProvider::ModbusServerAddress("127.0.0.1", 0);
    }

    void TearDown() override
    {
        EngineRunnerProvider::CleanUp();
        EngineRunnerProvider::ModbusServerAddress(EngineModbusServerWorker::DEFAULT_HOST,
                                                  EngineModbusServerWorker::DEFAULT_PORT);
    }

    // "speed" on the test PLC's holding register 100, and one local variable.
    std::shared_ptr<DataStore> plcStore()
    {
        krvtest::PlcStoreBuilder builder(m_plc.port());
        builder.add("speed", PLC_U16, 4, 100);
        builder.addLocal("note", PLC_I32);
        return std::shared_ptr<DataStore>(builder.build().release());
    }

    krvtest::PlcServer m_plc;
};

TEST_F(EngineRunnerTest, DefaultServerAddressIsAllInterfacesOnPort1502)
{
    EngineRunner runner(std::make_shared<DataStore>());
    EXPECT_EQ(runner.modbusServerHost(), "0.0.0.0");
    EXPECT_EQ(runner.modbusServerPort(), 1502);
    EXPECT_FALSE(runner.isRunning());
    EXPECT_TRUE(runner.stopped());
}

TEST_F(EngineRunnerTest, ThreeWorkersServeTheStoreAndStopInOrder)
{
    m_plc.setRegister(100, 77);
    std::shared_ptr<DataStore> ds = plcStore();
    std::atomic<int> observed{-1};
    ds->addVariableObserver("speed", [&](DataStore&, VariableDescr&, VariableValue&, VariableValue& now) {
        observed = now.asInt();
        return true;
    });
    const int speedIndex = ds->getDescription("speed").index;

    krvtest::QtLogCapture log;
    {
        EngineRunner runner(ds);
        runner.modbusServerAddress("127.0.0.1", 0);
        ASSERT_TRUE(runner.launch());
        EXPECT_TRUE(runner.isObserversWorkerRunning());
        EXPECT_TRUE(runner.isRemotesWorkerRunning());
        EXPECT_TRUE(runner.isModbusServerWorkerRunning());
        EXPECT_TRUE(runner.isRunning());

        // Remote update reads the PLC, the observers cycle reports the change, the server hands it out.
        EXPECT_TRUE(krvtest::wait_until([&] { return ds->getValueAsInt("speed") == 77; }));
        EXPECT_TRUE(krvtest::wait_until([&] { return observed == 77; }));
        const int port = listening_port(runner);
        ASSERT_GT(port, 0);
        uint16_t regs[2] = {0, 0};
        ASSERT_TRUE(read_server_registers(port, 2 * speedIndex, regs));
        EXPECT_EQ(regs[0], 77);
        EXPECT_EQ(regs[1], 0);

        EXPECT_TRUE(runner.launch());
        EXPECT_EQ(log.count("Launching EngineObserversWorker thread..."), 1);

        ASSERT_TRUE(runner.stop(krvtest::WAIT_BOUND_MS));
        EXPECT_TRUE(runner.stopped());
        // Every worker has gone, and with it its reference to the store (the runner keeps its own until
        // it goes); nothing listens any more.
        EXPECT_EQ(ds.use_count(), 2);
        EXPECT_FALSE(port_accepts(port));
        EXPECT_EQ(runner.modbusServerListeningPort(), 0);
    }

    const char* inOrder[] = {
        "Launching EngineObserversWorker thread...",
        "Launching EngineRemotesWorker thread...",
        "Launching EngineModbusServerWorker thread...",
        "EngineObserverWorker::terminate()",
        "EngineRemotesWorker::terminate()",
        "EngineModbusServerWorker::terminate()",
        "deleting observer worker",
        "deleting remotes worker",
        "deleting modbus server worker",
    };
    int last = -1;
    for (const char* text : inOrder) {
        SCOPED_TRACE(text);
        const int at = log.indexOf(text);
        EXPECT_GT(at, last);
        last = at;
    }
    // Each loop ended before the runner let go of its worker.
    for (const char* worker : {"EngineObserversWorker", "EngineRemotesWorker", "EngineModbusServerWorker"}) {
        SCOPED_TRACE(worker);
        const int started = log.indexOf(std::string(worker) + "::process()");
        const int exiting = log.indexOf(std::string(worker) + "::process() EXITING...");
        EXPECT_GE(started, 0);
        EXPECT_GT(exiting, started);
        EXPECT_LT(exiting, log.indexOf("deleting observer worker"));
    }
}

TEST_F(EngineRunnerTest, DestroyingTheRunnerEndsTheThreadsBeforeTheStoreIsFreed)
{
    std::shared_ptr<DataStore> ds = plcStore();
    std::weak_ptr<DataStore> watch = ds;
    auto runner = std::make_unique<EngineRunner>(ds);
    runner->modbusServerAddress("127.0.0.1", 0);
    ds.reset();
    ASSERT_TRUE(runner->launch());
    const int port = listening_port(*runner);
    ASSERT_GT(port, 0);
    ASSERT_FALSE(watch.expired());

    krvtest::QtLogCapture log;
    runner.reset();
    // The runner held the last reference that no thread holds: the store is gone once the threads are.
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(port_accepts(port));
    for (const char* text : {"EngineObserversWorker::process() EXITING...", "EngineRemotesWorker::process() EXITING...",
                             "EngineModbusServerWorker::process() EXITING..."}) {
        SCOPED_TRACE(text);
        EXPECT_GE(log.indexOf(text), 0);
    }
}

// A stop that comes before the server has begun its socket wait must still end it.
TEST_F(EngineRunnerTest, StopRightAfterLaunchEndsEveryThread)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::shared_ptr<DataStore> ds = plcStore();
        EngineRunner runner(ds);
        runner.modbusServerAddress("127.0.0.1", 0);
        ASSERT_TRUE(runner.launch());
        if (round % 2 == 1)
            usleep(1000 * round);
        ASSERT_TRUE(runner.stop(krvtest::WAIT_BOUND_MS));
        EXPECT_EQ(ds.use_count(), 2);
    }
}

std::atomic<int> g_host_handler_calls{0};

void host_handler(int)
{
    ++g_host_handler_calls;
}

// The runner stops its server without a signal: a handler the host process has for SIGUSR2 (a web engine that
// Designer loads has one) never runs on the runner's threads, and a host without one finds none installed.
TEST_F(EngineRunnerTest, StoppingSendsNoSignalAndInstallsNoHandler)
{
    struct sigaction previous;
    ASSERT_EQ(sigaction(SIGUSR2, nullptr, &previous), 0);
    for (bool hostHandler : {false, true}) {
        SCOPED_TRACE(hostHandler ? "the host has a handler" : "the host has none");
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        action.sa_handler = hostHandler ? host_handler : SIG_DFL;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(sigaction(SIGUSR2, &action, nullptr), 0);
        g_host_handler_calls = 0;
        {
            std::shared_ptr<DataStore> ds = plcStore();
            EngineRunner runner(ds);
            runner.modbusServerAddress("127.0.0.1", 0);
            ASSERT_TRUE(runner.launch());
            ASSERT_GT(listening_port(runner), 0);
            ASSERT_TRUE(runner.stop(krvtest::WAIT_BOUND_MS));
            EXPECT_EQ(ds.use_count(), 2);
        }
        struct sigaction now;
        ASSERT_EQ(sigaction(SIGUSR2, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, action.sa_handler) << "the runner changed the disposition of SIGUSR2";
        EXPECT_EQ(g_host_handler_calls, 0) << "the host's handler ran on the runner's threads";
    }
    sigaction(SIGUSR2, &previous, nullptr);
}

// Without a configuration both cycles end after their first period; the server keeps serving.
TEST_F(EngineRunnerTest, StoreWithoutConfigurationEndsBothCyclesAndStillCountsAsRunning)
{
    std::shared_ptr<DataStore> ds = std::make_shared<DataStore>();
    krvtest::QtLogCapture log;
    EngineRunner runner(ds);
    runner.modbusServerAddress("127.0.0.1", 0);
    ASSERT_TRUE(runner.launch());
    EXPECT_TRUE(log.waitFor("EngineObserversWorker::process() EXITING..."));
    EXPECT_TRUE(log.waitFor("EngineRemotesWorker::process() EXITING..."));
    EXPECT_TRUE(runner.isRunning());
    // The two ended workers have let go of the store (the test, the runner and the server worker hold it).
    EXPECT_TRUE(krvtest::wait_until([&] { return ds.use_count() == 3; }));
    // Let the finished threads quit and delete themselves through the event loop: the runner must not
    // reach them afterwards.
    krvtest::wait_until([] { return false; }, 100);
    ASSERT_TRUE(runner.stop(krvtest::WAIT_BOUND_MS));
    EXPECT_EQ(ds.use_count(), 2);
    EXPECT_EQ(log.count("EngineModbusServerWorker::process() EXITING..."), 1);
}

TEST_F(EngineRunnerTest, ErrorTextGoesToTheQtWarningLog)
{
    krvtest::QtLogCapture log;
    EngineRunner runner(std::make_shared<DataStore>());
    runner.errorString("modbus: no route");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].first, QtWarningMsg);
    EXPECT_EQ(log.lines()[0].second, "modbus: no route");
}

TEST_F(EngineRunnerTest, ProviderLaunchesOnceWithTheFirstStore)
{
    EXPECT_FALSE(EngineRunnerProvider::IsRunning());
    std::shared_ptr<DataStore> first = plcStore();
    std::shared_ptr<DataStore> second = plcStore();
    krvtest::QtLogCapture log;

    ASSERT_TRUE(EngineRunnerProvider::Launch(first));
    EXPECT_TRUE(EngineRunnerProvider::IsRunning());
    EXPECT_TRUE(EngineRunnerProvider::Launch(second));
    EXPECT_TRUE(EngineRunnerProvider::Launch(std::shared_ptr<DataStore>()));
    EXPECT_EQ(EngineRunnerProvider::Instance()->dataStore(), first);
    EXPECT_EQ(EngineRunnerProvider::Instance(second), EngineRunnerProvider::Instance());
    EXPECT_EQ(log.count("Launching EngineObserversWorker thread..."), 1);
    EXPECT_EQ(log.count("Launching EngineModbusServerWorker thread..."), 1);
    EXPECT_EQ(second.use_count(), 1);
    const int port = listening_port(*EngineRunnerProvider::Instance());
    EXPECT_GT(port, 0);

    testing::internal::CaptureStdout();
    EngineRunnerProvider::CleanUp();
    // The server thread's own lines may come before and after it.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("EngineRunnerProvider::CleanUp()\n"), std::string::npos);
    EXPECT_FALSE(EngineRunnerProvider::IsRunning());
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_FALSE(port_accepts(port));
}

TEST_F(EngineRunnerTest, LaunchWithoutStoreUsesTheLoadedDefaultStore)
{
    krvtest::TempDir dir;
    krvtest::write_file(dir.file("plant.cfg"),
                        "variables = ( { name = \"level\"; kind = \"u8\"; description = \"Level\"; } );\n");
    testing::internal::CaptureStdout();
    std::shared_ptr<DataStore> ds = LoadDefaultDataStore(dir.file("plant.cfg"));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ds && ds->hasVariable("level"));

    EXPECT_EQ(EngineRunnerProvider::DataStore(std::shared_ptr<DataStore>()), ds);
    ASSERT_TRUE(EngineRunnerProvider::Launch());
    EXPECT_EQ(EngineRunnerProvider::Instance()->dataStore(), ds);

    testing::internal::CaptureStdout();
    EngineRunnerProvider::CleanUp();
    WidgetDataStoreProviderTestAccess::CleanUp();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ds.use_count(), 1);
}

// A default store whose set-up failed stays the default, and later requests get it without an error: neither
// an application that caught the error and carried on nor Designer (whose host swallows it) may start the
// engine or open the server on it when a widget is shown.
struct FailedStoreCase {
    const char* name;
    WidgetHost host;
};

void PrintTo(const FailedStoreCase& c, std::ostream* os)
{
    *os << c.name;
}

class EngineRunnerOnFailedStore : public EngineRunnerTest, public testing::WithParamInterface<FailedStoreCase> {
protected:
    void TearDown() override
    {
        testing::internal::CaptureStdout();
        WidgetDataStoreProviderTestAccess::CleanUp();
        testing::internal::GetCapturedStdout();
        setWidgetHost(WidgetHost::Application);
        ::unsetenv("KRV_DB_CONFIG");
        EngineRunnerTest::TearDown();
    }
};

TEST_P(EngineRunnerOnFailedStore, AShownProgressBarStartsNoEngineAndNoServer)
{
    krvtest::TempDir dir;
    krvtest::write_file(dir.file("broken.cfg"), "variables = ( { name = \"level\"; kind = \"u8\"; ");
    ASSERT_EQ(::setenv("KRV_DB_CONFIG", dir.file("broken.cfg").c_str(), 1), 0);
    setWidgetHost(GetParam().host);
    krvtest::ModalAnswerer dialogs;  // cancels the file dialog and closes the error box
    krvtest::QtLogCapture log;

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    if (GetParam().host == WidgetHost::Application) {
        EXPECT_ANY_THROW(LoadDefaultDataStore(std::string()));
    }
    ProgressBar bar;
    bar.setVariableName(QStringLiteral("level"));
    bar.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&bar));
    bar.hide();
    bar.show();
    // Time for a server to come up and announce itself, were one started.
    krvtest::wait_until([] { return false; }, 2000);
    testing::internal::GetCapturedStderr();
    const bool serving = testing::internal::GetCapturedStdout().find("modbus server listening on") != std::string::npos;

    ASSERT_TRUE(WidgetDataStoreProvider::m_default) << "the failed store stays the default";
    EXPECT_FALSE(WidgetDataStoreProvider::m_default->ready());
    EXPECT_GE(dialogs.dialogs(), 1) << "the error box";
    EXPECT_FALSE(serving) << "a Modbus server on the failed store";
    EXPECT_FALSE(EngineRunnerProvider::m_instance);
    EXPECT_FALSE(EngineRunnerProvider::IsRunning());
    EXPECT_EQ(log.count("Launching EngineObserversWorker thread..."), 0);
    EXPECT_EQ(bar.variableIndex(), -1);
}

INSTANTIATE_TEST_SUITE_P(Hosts, EngineRunnerOnFailedStore,
                         testing::Values(FailedStoreCase{"application that caught the error", WidgetHost::Application},
                                         FailedStoreCase{"Qt Designer", WidgetHost::Designer}),
                         krvtest::PrintedCaseName());

} // namespace
