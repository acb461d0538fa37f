// The server's public header, first of all, as an application includes it: it must not bring the macros of the
// socket and time headers that only the server's own code needs (timeradd, timercmp, INADDR_ANY, ...), which
// would clash with an application's own names.
#include "server.h"

#if defined(timeradd) || defined(timersub) || defined(timercmp) || defined(timerclear) || defined(timerisset)
#error "server.h brings the macros of <sys/time.h>"
#endif
#if defined(INADDR_ANY) || defined(INADDR_LOOPBACK) || defined(IPPROTO_TCP) || defined(IN_CLASSA)
#error "server.h brings the macros of <netinet/in.h>"
#endif

#include <gtest/gtest.h>

#include "engine.h"
#include "heap_store.h"
#include "raw_client.h"
#include "server_thread.h"

// What an application writes with the public header alone: a server over its store, with limits of its own,
// answering a client.
TEST(ServerHeader, IsAllAnApplicationNeedsToServe)
{
    KRV::DataStore ds;
    krvtest::fill_heap_store(ds, std::vector<KRV::plc_kind_t>(4, KRV::PLC_U32));
    ds.setValue(1, uint32_t(0x12345678));
    KRV::DataStoreModbusServer::Limits limits;
    limits.maxClients = 4;
    limits.idleTimeoutMs = 10000;
    krvtest::ServerThread server(ds, 0, limits);
    ASSERT_TRUE(server.waitListening());
    krvtest::RawClient client(server.port());
    ASSERT_TRUE(client.send({0x03, 0x00, 0x02, 0x00, 0x02}));
    const std::vector<uint8_t> rsp = client.receive();
    EXPECT_EQ(rsp, (std::vector<uint8_t>{0x12, 0x34, 0x00, 0x00, 0x00, 0x07, 0x01, 0x03, 0x04, 0x56, 0x78, 0x12, 0x34}));
    EXPECT_TRUE(server.stop());
}
