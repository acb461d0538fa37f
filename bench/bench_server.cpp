// Request rate of our Modbus/TCP server beside a stock libmodbus server with a static mapping
// (modbus_mapping_new + modbus_reply), over loopback, with one and with four clients: 124-register
// reads, 2000-coil reads and one-register writes; a client keeping 16 two-register reads in flight; and a client
// that connects for each two-register read (what a server does per connection: accept, hold, close).
//
// Both servers run the same select loop (the one of DataStoreModbusServer::run: every ready socket served in
// turn, with no time-out while no request or reply waits) on a thread of their own, and the stock one takes no
// lock. Run the two
// alternately, e.g.
//     bench_server --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
// and compare the medians of items_per_second, Ours_X against Stock_X.
//
// Server-side instructions per request, which the machine's load does not change: run one benchmark
// under callgrind and divide the inclusive cost of the serving function by its calls,
//     valgrind --tool=callgrind bench_server --benchmark_filter='Ours_124Registers/real_time/threads:1$'
//     callgrind_annotate --inclusive=yes callgrind.out.* | grep -E '_serveClient|stock_serve_client'

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <modbus/modbus.h>
#include <pthread.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine.h"
#include "held_port.h"
#include "server_thread.h"

using namespace KRV;

namespace {

const int N_COILS = 2000;      // the largest coil read: one boolean variable per bit
const int N_REGISTERS = 124;   // 62 variables of two registers each
const int N_U32 = N_REGISTERS / 2;

// Where each server holds the same data: our store keeps the 2000 booleans first, then the 62
// 32-bit variables (two registers each, at register 2 * index); the stock tables start at 0.
const int OURS_COILS_AT = 0;
const int OURS_REGISTERS_AT = 2 * N_COILS;
const int STOCK_COILS_AT = 0;
const int STOCK_REGISTERS_AT = 0;

// ---- the stock server

void on_wake(int) {}

// One handler for both server threads: a signal without SA_RESTART ends their select().
void install_wake_handler()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_wake;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);
}

// One request of a client, as DataStoreModbusServer::_serveClient serves it, from a static mapping
// (kept out of line so that a profile shows its cost per request).
__attribute__((noinline)) void stock_serve_client(modbus_t *ctx, modbus_mapping_t *mapping, int socket, int &fdmax, fd_set &watched)
{
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH + 1];
    modbus_set_socket(ctx, socket);
    const int rc = modbus_receive(ctx, query);
    if (rc > 0) {
        modbus_reply(ctx, query, rc, mapping);
    } else if (rc == -1) {
        close(socket);
        modbus_set_socket(ctx, -1);
        FD_CLR(socket, &watched);
        if (socket == fdmax)
            --fdmax;
    }
}

class StockServer {
public:
    StockServer()
    {
        m_mapping = modbus_mapping_new(N_COILS, 0, N_REGISTERS, 0);
        m_ctx = modbus_new_tcp("127.0.0.1", 0);
        if (m_mapping == nullptr || m_ctx == nullptr)
            throw std::runtime_error("stock server: no mapping or context");
        m_listen = modbus_tcp_listen(m_ctx, 5);
        if (m_listen < 0 || m_listen >= FD_SETSIZE)
            throw std::runtime_error("stock server: can't listen");
        m_port = krvtest::port_of(m_listen);
        m_thread = std::thread([this] { run(); });
    }
    ~StockServer()
    {
        while (!m_done) {
            pthread_kill(m_thread.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_thread.join();
        close(m_listen);
        modbus_free(m_ctx);
        modbus_mapping_free(m_mapping);
    }
    int port() const { return m_port; }
    modbus_mapping_t &mapping() { return *m_mapping; }

private:
    void run()
    {
        fd_set watched;
        FD_ZERO(&watched);
        FD_SET(m_listen, &watched);
        int fdmax = m_listen;
        for (;;) {
            fd_set ready = watched;
            if (select(fdmax + 1, &ready, nullptr, nullptr, nullptr) == -1)
                break;
            for (int s = 0; s <= fdmax; ++s) {
                if (!FD_ISSET(s, &ready))
                    continue;
                if (s == m_listen) {
                    const int client = accept(m_listen, nullptr, nullptr);
                    if (client >= 0 && client < FD_SETSIZE) {
                        // As ours does: replies to requests in flight must not wait for acknowledgements.
                        const int on = 1;
                        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
                        FD_SET(client, &watched);
                        if (client > fdmax)
                            fdmax = client;
                    } else if (client >= 0) {
                        close(client);
                    }
                } else {
                    stock_serve_client(m_ctx, m_mapping, s, fdmax, watched);
                }
            }
        }
        modbus_set_socket(m_ctx, -1);
        for (int s = 0; s < FD_SETSIZE; ++s)
            if (s != m_listen && FD_ISSET(s, &watched))
                close(s);
        m_done = true;
    }

    int m_port;
    modbus_mapping_t *m_mapping = nullptr;
    modbus_t *m_ctx = nullptr;
    int m_listen = -1;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// ---- both servers holding the same values

struct Servers {
    DataStore ds;
    std::unique_ptr<krvtest::ServerThread> ours;
    std::unique_ptr<StockServer> stock;

    Servers()
    {
        install_wake_handler();
        ds.backingStore(false);
        for (int i = 0; i < N_COILS + N_U32; ++i) {
            VariableDescr vd(i < N_COILS ? PLC_BOOL : PLC_U32);
            vd.index = i;
            vd.name = "v" + std::to_string(i);
            ds.addVariable(vd);
        }
        ds._allocStorage();
        stock.reset(new StockServer());
        for (int i = 0; i < N_COILS; ++i) {
            ds.setValue(i, i % 3 == 0);
            stock->mapping().tab_bits[i] = i % 3 == 0;
        }
        for (int j = 0; j < N_U32; ++j) {
            const uint32_t v = 0x10001u * static_cast<uint32_t>(j * 7);
            ds.setValue(N_COILS + j, v);
            stock->mapping().tab_registers[2 * j] = static_cast<uint16_t>(v);
            stock->mapping().tab_registers[2 * j + 1] = static_cast<uint16_t>(v >> 16);
        }
        ours.reset(new krvtest::ServerThread(ds));
        if (!ours->waitListening())
            throw std::runtime_error("our server does not listen");
    }
};

Servers &servers()
{
    static Servers s;
    return s;
}

enum Request { READ_REGISTERS, READ_COILS, WRITE_REGISTER };

void requests(benchmark::State &state, int port, Request request, int coilsAt, int registersAt)
{
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
    if (ctx == nullptr || modbus_connect(ctx) != 0) {
        state.SkipWithError("cannot connect");
        if (ctx)
            modbus_free(ctx);
        return;
    }
    std::vector<uint16_t> regs(N_REGISTERS);
    std::vector<uint8_t> bits(N_COILS);
    uint16_t written = 0;
    for (auto _ : state) {
        int rc = -1;
        switch (request) {
        case READ_REGISTERS:
            rc = modbus_read_registers(ctx, registersAt, N_REGISTERS, regs.data()) == N_REGISTERS ? 0 : -1;
            break;
        case READ_COILS:
            rc = modbus_read_bits(ctx, coilsAt, N_COILS, bits.data()) == N_COILS ? 0 : -1;
            break;
        case WRITE_REGISTER:
            rc = modbus_write_register(ctx, registersAt, ++written) == 1 ? 0 : -1;
            break;
        }
        if (rc != 0) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(regs.data());
        benchmark::DoNotOptimize(bits.data());
    }
    state.SetItemsProcessed(state.iterations());
    modbus_close(ctx);
    modbus_free(ctx);
}

// A client that keeps IN_FLIGHT reads of two registers under way: a new request for each reply that comes.
const int IN_FLIGHT = 16;

bool read_reply(int fd, uint8_t *reply, size_t length)
{
    for (size_t got = 0; got < length;) {
        const ssize_t n = recv(fd, reply + got, length - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

void pipelined(benchmark::State &state, int port, int registersAt)
{
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
    if (ctx == nullptr || modbus_connect(ctx) != 0) {
        state.SkipWithError("cannot connect");
        if (ctx)
            modbus_free(ctx);
        return;
    }
    // The client's own socket, blocking: libmodbus leaves it non-blocking.
    const int fd = modbus_get_socket(ctx);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const uint8_t request[12] = {0, 1, 0, 0, 0, 6, 1, 0x03, uint8_t(registersAt >> 8), uint8_t(registersAt), 0, 2};
    uint8_t reply[13];
    bool ok = true;
    for (int k = 0; k < IN_FLIGHT && ok; ++k)
        ok = send(fd, request, sizeof(request), MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(request));
    for (auto _ : state) {
        if (!ok || !read_reply(fd, reply, sizeof(reply)) ||
            send(fd, request, sizeof(request), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(request))) {
            state.SkipWithError("request failed");
            ok = false;
            break;
        }
    }
    for (int k = 0; k < IN_FLIGHT && ok; ++k)
        ok = read_reply(fd, reply, sizeof(reply));
    state.SetItemsProcessed(state.iterations());
    modbus_close(ctx);
    modbus_free(ctx);
}

// A new connection for each read: connect, one two-register read, close.
void connect_per_read(benchmark::State &state, int port, int registersAt)
{
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
    uint16_t regs[2];
    for (auto _ : state) {
        if (ctx == nullptr || modbus_connect(ctx) != 0 || modbus_read_registers(ctx, registersAt, 2, regs) != 2) {
            state.SkipWithError("request failed");
            break;
        }
        modbus_close(ctx);
    }
    state.SetItemsProcessed(state.iterations());
    if (ctx != nullptr)
        modbus_free(ctx);
}

void OursConnectPerRead(benchmark::State &state) { connect_per_read(state, servers().ours->port(), OURS_REGISTERS_AT); }

void StockConnectPerRead(benchmark::State &state)
{
    connect_per_read(state, servers().stock->port(), STOCK_REGISTERS_AT);
}

void OursPipelined(benchmark::State &state) { pipelined(state, servers().ours->port(), OURS_REGISTERS_AT); }

void StockPipelined(benchmark::State &state) { pipelined(state, servers().stock->port(), STOCK_REGISTERS_AT); }

void Ours(benchmark::State &state, Request request)
{
    requests(state, servers().ours->port(), request, OURS_COILS_AT, OURS_REGISTERS_AT);
}

void Stock(benchmark::State &state, Request request)
{
    requests(state, servers().stock->port(), request, STOCK_COILS_AT, STOCK_REGISTERS_AT);
}

// The first requests of each side show that both hand out the same data.
void check_same_replies()
{
    Servers &s = servers();
    modbus_t *a = modbus_new_tcp("127.0.0.1", s.ours->port());
    modbus_t *b = modbus_new_tcp("127.0.0.1", s.stock->port());
    if (modbus_connect(a) != 0 || modbus_connect(b) != 0)
        throw std::runtime_error("cannot connect to the servers");
    std::vector<uint16_t> ra(N_REGISTERS), rb(N_REGISTERS);
    std::vector<uint8_t> ba(N_COILS), bb(N_COILS);
    if (modbus_read_registers(a, OURS_REGISTERS_AT, N_REGISTERS, ra.data()) != N_REGISTERS ||
        modbus_read_registers(b, STOCK_REGISTERS_AT, N_REGISTERS, rb.data()) != N_REGISTERS || ra != rb ||
        modbus_read_bits(a, OURS_COILS_AT, N_COILS, ba.data()) != N_COILS ||
        modbus_read_bits(b, STOCK_COILS_AT, N_COILS, bb.data()) != N_COILS || ba != bb)
        throw std::runtime_error("the two servers do not answer alike");
    modbus_close(a);
    modbus_close(b);
    modbus_free(a);
    modbus_free(b);
}

} // namespace

BENCHMARK_CAPTURE(Ours, 124Registers, READ_REGISTERS)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(Stock, 124Registers, READ_REGISTERS)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(Ours, 2000Coils, READ_COILS)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(Stock, 2000Coils, READ_COILS)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(Ours, WriteRegister, WRITE_REGISTER)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(Stock, WriteRegister, WRITE_REGISTER)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(OursPipelined)->Name("Ours/16InFlight")->UseRealTime();
BENCHMARK(StockPipelined)->Name("Stock/16InFlight")->UseRealTime();
BENCHMARK(OursConnectPerRead)->Name("Ours/ConnectPerRead")->UseRealTime();
BENCHMARK(StockConnectPerRead)->Name("Stock/ConnectPerRead")->UseRealTime();

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    servers();
    check_same_replies();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
