#ifndef KRV_TEST_PLC_SERVER_H
#define KRV_TEST_PLC_SERVER_H

// A PLC for tests and benchmarks: a stock libmodbus Modbus/TCP server on 127.0.0.1.
//
//     krvtest::PlcServer plc;                      // listening, on a port the kernel chose, once constructed
//     plc.setRegister(100, 7);                     // preset holding register 100
//     KRV::VariableRemoteInfo ri("modbus/tcp", plc.host(), plc.port(), -1, 1, 4, 100);
//     ... run the engine against ri ...
//     EXPECT_EQ(plc.getRegister(101), 42);         // what the engine wrote
//     EXPECT_EQ(plc.requestCount(), 2u);           // requests answered so far
//
// The four tables come from modbus_mapping_new(bits, input bits, registers, input registers), all starting at
// address 0; modbus_reply answers every function libmodbus knows from them (a request beyond a table gets the
// illegal-data-address exception). Any unit id is answered.
//
// One thread serves every client: select() over the listening socket and the clients with a 20 ms timeout, then
// modbus_receive + modbus_reply for each client with a request. A client whose connection ends or sends garbage is
// dropped; any number of clients may be connected at once (up to what select() takes).
//
// Thread safety: every accessor may be called from any thread while the server runs; the mapping is guarded by a
// mutex that is also held around each modbus_reply, so a preset value is never seen half-written by a request.
// start() and stop() are meant for the thread that owns the object.
//
// Reconnection tests: stop() stops listening and closes every client connection and returns once the server
// thread has ended (within one select timeout); clients then see refused connects and failed requests. The port
// stays held meanwhile, and start() listens again on it, with the mapping kept. dropClients() closes the clients
// but keeps listening.
// failRequests(true) makes the PLC answer every request with the server-device-failure exception (or the
// exception given), so requests fail while the TCP connection stays up. mute(true) makes it a PLC that
// accepts connections and reads requests but never answers them (a stalled CPU behind a live network card):
// each request waits out the client's response timeout; unansweredCount() tells how many came in.
// muteUnit(u) and muteAddress(a) do the same for the requests to one unit id (a gateway whose device behind it
// is silent) or with one first address (a PLC that drops one request and answers the others).
// answerNextLate(d) answers the next request d late, and the later ones at once again: a PLC that stalled once;
// answerNextWhenAskedAgain() answers the next request only once its client has sent another one, as a reply
// that comes just after its request timed out and the client asked again. answerAfter(d) sends every reply d
// after its request was read, one after the other: a PLC that answers at the end of its scan.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <modbus/modbus.h>

#include "held_port.h"
#include "wait_bound.h"

namespace krvtest {

class PlcServer {
public:
    static constexpr int DEFAULT_TABLE_SIZE = 10000;

    // Starts at once on a port of 127.0.0.1 that the kernel chooses; throws std::runtime_error when it cannot listen.
    explicit PlcServer(int nBits = DEFAULT_TABLE_SIZE, int nInputBits = DEFAULT_TABLE_SIZE,
                       int nRegisters = DEFAULT_TABLE_SIZE, int nInputRegisters = DEFAULT_TABLE_SIZE);
    // Starts at once on the given IPv4 address and port (0: one the kernel chooses), for a PLC a configuration
    // reaches at a fixed port; throws std::runtime_error when it cannot listen there.
    PlcServer(const std::string& host, int port);
    // Starts at once on a port held until now (where connects were refused), taking over its socket: the port is
    // never free in between. Throws std::runtime_error when it cannot listen there.
    explicit PlcServer(HeldPort port);
    ~PlcServer();
    PlcServer(const PlcServer&) = delete;
    PlcServer& operator=(const PlcServer&) = delete;

    // Listens again on port() (after stop()); does nothing when running. Throws std::runtime_error on failure.
    void start();
    // Stops listening, keeping the port, and closes all clients; returns when the server thread has ended.
    void stop();
    bool running() const { return m_thread.joinable(); }

    const std::string& host() const { return m_held.host(); }
    int port() const { return m_held.port(); }

    // Mapping access; addresses outside a table throw std::out_of_range.
    void setRegister(int addr, uint16_t value);
    uint16_t getRegister(int addr) const;
    void setRegisters(int addr, const std::vector<uint16_t>& values);
    std::vector<uint16_t> getRegisters(int addr, int count) const;
    void setInputRegister(int addr, uint16_t value);
    uint16_t getInputRegister(int addr) const;
    void setInputRegisters(int addr, const std::vector<uint16_t>& values);
    std::vector<uint16_t> getInputRegisters(int addr, int count) const;
    void setBit(int addr, bool value);
    bool getBit(int addr) const;
    void setInputBit(int addr, bool value);
    bool getInputBit(int addr) const;
    // Any other access to the tables, under the same lock as the replies.
    void withMapping(const std::function<void(modbus_mapping_t&)>& fn);

    // Requests received and answered (exception answers included) since construction or the last reset.
    uint64_t requestCount() const { return m_requests.load(); }
    void resetRequestCount() { m_requests = 0; }
    // Unit id and function code of the last request; -1 before the first.
    int lastUnitId() const { return m_last_unit_id.load(); }
    int lastFunction() const { return m_last_function.load(); }
    int clientCount() const { return m_clients_count.load(); }

    // While on, every request gets the server-device-failure exception and the tables are left alone.
    void failRequests(bool on) { failRequests(on, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE); }
    // The same with another exception code (MODBUS_EXCEPTION_GATEWAY_TARGET: a gateway whose device is silent).
    void failRequests(bool on, int exception)
    {
        m_fail_exception = exception;
        m_fail = on;
    }
    // While on, requests are read and counted (unansweredCount) but never answered; the tables are left alone.
    void mute(bool on) { m_mute = on; }
    uint64_t unansweredCount() const { return m_unanswered.load(); }
    // The same for the requests to one unit id, or with one first address; -1 for none.
    void muteUnit(int unit) { m_mute_unit = unit; }
    void muteAddress(int address) { m_mute_address = address; }
    // The next request that comes in is answered once delay has passed (counted then), every later one at once;
    // its client's next requests are read only after that reply, as a PLC answers in order.
    void answerNextLate(std::chrono::milliseconds delay) { m_late_ms = delay.count(); }
    // The next request that comes in is answered once its client has sent the next one (read after that reply).
    void answerNextWhenAskedAgain() { m_late_until_asked = true; }
    // Every reply goes out delay after its request was read; the requests are served one after the other.
    void answerAfter(std::chrono::milliseconds delay) { m_reply_delay_ms = delay.count(); }
    // Late replies that their client's end has taken (nothing of them left unacknowledged on the connection).
    uint64_t lateRepliesTaken() const { return m_late_taken.load(); }
    // Closes every client connection on the next loop turn; the server keeps listening.
    void dropClients() { m_drop_clients = true; }

    // Poll, bounded by timeout, until at least n requests were answered / n clients are connected.
    bool waitForRequests(uint64_t n, std::chrono::milliseconds timeout = WAIT_BOUND) const;
    bool waitForClients(int n, std::chrono::milliseconds timeout = WAIT_BOUND) const;

private:
    void _listen();
    void _unlisten();
    void _serve();
    static void _checkRange(int addr, int count, int size, const char* table);

    HeldPort m_held;   // bound from construction to destruction, listening while running
    modbus_t* m_ctx = nullptr;
    modbus_mapping_t* m_mapping = nullptr;
    mutable std::mutex m_mapping_mutex;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_fail{false};
    std::atomic<int> m_fail_exception{MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE};
    std::atomic<bool> m_mute{false};
    std::atomic<int> m_mute_unit{-1};
    std::atomic<int> m_mute_address{-1};
    std::atomic<long> m_late_ms{0};
    std::atomic<bool> m_late_until_asked{false};
    std::atomic<long> m_reply_delay_ms{0};
    std::atomic<uint64_t> m_late_taken{0};
    std::atomic<bool> m_drop_clients{false};
    std::atomic<uint64_t> m_requests{0};
    std::atomic<uint64_t> m_unanswered{0};
    std::atomic<int> m_last_unit_id{-1};
    std::atomic<int> m_last_function{-1};
    std::atomic<int> m_clients_count{0};
};

} // namespace krvtest

#endif
