#ifndef KRV_TEST_SERVED_STORE_H
#define KRV_TEST_SERVED_STORE_H

// A store of the heap served on 127.0.0.1 by a DataStoreModbusServer on a thread of its own, as the server's
// tests start it, and the variable their masters poll.

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine.h"
#include "heap_store.h"
#include "server.h"
#include "server_thread.h"

namespace krvtest {

// Variable 1 (a U32 in the tests' stores) at Modbus address 2, and the value the tests put there.
constexpr int POLLED_ADDRESS = 2;
constexpr uint16_t POLLED_VALUE = 77;
// A read of its two registers as a master sends it (transaction 1, unit 1).
inline const std::vector<uint8_t> READ_POLLED = {0, 1, 0, 0, 0, 6, 1, 0x03, 0x00, POLLED_ADDRESS, 0x00, 0x02};

class ServedStore : public ::testing::Test {
protected:
    void start(const std::vector<KRV::plc_kind_t> &kinds,
               const KRV::DataStoreModbusServer::Limits &limits = KRV::DataStoreModbusServer::Limits())
    {
        fill_heap_store(ds, kinds);
        serve(limits);
    }
    // Serves the store as it stands: for a test that sets values first.
    void serve(const KRV::DataStoreModbusServer::Limits &limits = KRV::DataStoreModbusServer::Limits())
    {
        server.reset(new ServerThread(ds, 0, limits));
        ASSERT_TRUE(server->waitListening());
    }
    // Ten U32 variables, the polled one holding POLLED_VALUE, served under limits: what masters poll.
    void servePolled(const KRV::DataStoreModbusServer::Limits &limits)
    {
        fill_heap_store(ds, std::vector<KRV::plc_kind_t>(10, KRV::PLC_U32));
        ds.setValue(1, uint32_t(POLLED_VALUE));
        serve(limits);
    }
    void TearDown() override
    {
        if (server) {
            EXPECT_TRUE(server->stop());
        }
    }

    KRV::DataStore ds;
    std::unique_ptr<ServerThread> server;
};

} // namespace krvtest

#endif
