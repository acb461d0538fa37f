// Every thread of an operator panel on one store at once: the observers cycle, the remote-update cycle
// against a stock-libmodbus PLC, the Modbus server with two clients reading and writing, a push button
// writing to the PLC directly, and local writes of numbers and strings. Built for ThreadSanitizer and
// AddressSanitizer; without them it checks that the values stay whole and the last writes arrive.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include "engine.h"
#include "plc_server.h"
#include "plc_store.h"
#include "server_thread.h"
#include "wait_until.h"

using namespace KRV;
using std::chrono::milliseconds;

namespace {

const milliseconds RUN_TIME(1500);
const int N_VARIABLES = 25;

using krvtest::wait_until;

// A libmodbus client of the store's server that reads everything and writes the local numbers.
void server_client(int port, const std::atomic<bool>& done, std::atomic<int>& requests, std::atomic<int>& failures)
{
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    modbus_set_response_timeout(ctx, 2, 0);
    if (modbus_connect(ctx) != 0) {
        ++failures;
        modbus_free(ctx);
        return;
    }
    uint16_t regs[2 * N_VARIABLES];
    uint8_t bits[N_VARIABLES];
    for (uint16_t k = 0; !done; ++k) {
        if (modbus_read_registers(ctx, 0, 2 * N_VARIABLES, regs) != 2 * N_VARIABLES ||
            modbus_read_bits(ctx, 0, N_VARIABLES, bits) != N_VARIABLES)
            ++failures;
        // Variable 0 is local ("count"): the client writes it through the store's setValue.
        const uint16_t value[2] = {k, 0};
        if (modbus_write_registers(ctx, 0, 2, value) != 2)
            ++failures;
        ++requests;
    }
    modbus_close(ctx);
    modbus_free(ctx);
}

TEST(EngineThreads, EveryThreadOnOneStoreAtOnce)
{
    krvtest::PlcServer plc;
    krvtest::PlcStoreBuilder builder(plc.port());
    builder.addLocal("count", PLC_U32);
    builder.addLocal("label", PLC_STRING);
    builder.addLocal("note", PLC_STRING);
    builder.addRun("r", PLC_U16, 4, 100, 8);
    builder.addRun("b", PLC_BOOL, 0, 10, 8);
    builder.addRun("f", PLC_FLOAT, 4, 200, 4);
    VariableDescr& sp = builder.add("setpoint", PLC_I32, 4, 300);
    sp.hasMin = sp.hasMax = true;
    sp.min.set(int32_t(-1000));
    sp.max.set(int32_t(1000));
    builder.add("button", PLC_BOOL, 0, 50);
    std::unique_ptr<DataStore> ds = builder.build();
    ASSERT_EQ(ds->getNVariables(), static_cast<size_t>(N_VARIABLES));

    std::atomic<int> observed{0};
    for (const char* name : {"r3", "b2", "label", "setpoint", "count"})
        ds->addVariableObserver(name, [&observed](DataStore&, VariableDescr&, VariableValue& old, VariableValue& now) {
            // Both values are the observer's own: reading them needs no lock.
            if (old.kind == PLC_STRING)
                observed += static_cast<int>(now.asString().size() - old.asString().size() + 1);
            else
                observed += now.asInt() != old.asInt() ? 1 : 0;
            return true;
        });

    testing::internal::CaptureStdout();
    std::thread observers([&] { ds->updateObservers(1); });
    std::thread remotes([&] { ds->updateRemotesBlocks(1); });
    krvtest::ServerThread server(*ds);
    ASSERT_TRUE(server.waitListening());

    std::atomic<bool> done{false};
    std::atomic<int> requests{0};
    std::atomic<int> failures{0};
    std::thread client1(server_client, server.port(), std::cref(done), std::ref(requests), std::ref(failures));
    std::thread client2(server_client, server.port(), std::cref(done), std::ref(requests), std::ref(failures));
    // A push button: writes straight to the PLC from its own thread, and reads one variable back.
    std::thread button([&] {
        for (bool on = false; !done; on = !on) {
            ds->setValue("button", on);
            ds->pushRemoteVariable("button");
            ds->fetchRemoteVariable("r5");
            std::this_thread::sleep_for(milliseconds(1));
        }
    });

    // The PLC changes its values while the store writes its own.
    const auto end = std::chrono::steady_clock::now() + RUN_TIME;
    int32_t k = 0;
    for (; std::chrono::steady_clock::now() < end; ++k) {
        plc.setRegister(100 + k % 8, static_cast<uint16_t>(k));
        plc.setBit(10 + k % 8, k % 3 == 0);
        ds->setValue("setpoint", k % 3000 - 1500);
        ds->setValue("f1", static_cast<plc_float_t>(k) / 4);
        ds->setValue("label", std::string(static_cast<size_t>(k % 40), 'x'));
        ds->setValueFromRepr("note", "note " + std::to_string(k));
        if (ds->getValueAsString("label").size() > 40 || ds->getRawValueAsInt("setpoint") > 1000 ||
            ds->getRawValueAsInt("setpoint") < -1000)
            ++failures;
        ds->getValueDecimalRepr("r3");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    done = true;
    client1.join();
    client2.join();
    button.join();

    // The last local writes reach the PLC, clamped.
    const int32_t last = (k - 1) % 3000 - 1500;
    const int32_t clamped = last > 1000 ? 1000 : last < -1000 ? -1000 : last;
    EXPECT_TRUE(wait_until([&] {
        return static_cast<int16_t>(plc.getRegister(300)) == clamped && plc.getRegister(301) == (clamped < 0 ? 0xFFFF : 0);
    }));
    ds->stopRemoteUpdate();
    ds->stopUpdateObserver();
    remotes.join();
    observers.join();
    EXPECT_TRUE(server.stop());
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(requests.load(), 10);
    EXPECT_GT(observed.load(), 10);
    EXPECT_EQ(ds->getValueAsString("note"), "note " + std::to_string(k - 1));
}

} // namespace
