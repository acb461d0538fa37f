/*
 * Runs a Modbus/TCP test server on a held loopback port. Construction creates the libmodbus
 * mapping and starts one thread, _serve, which accepts clients, reads requests and answers them
 * from the mapping. The test thread and the server thread share the mapping under m_mapping_mutex.
 * They also share atomics: switches the test sets (fail, mute, late, delay, drop) and counters the
 * server updates. start listens and spawns the thread. stop sets m_stop and joins; on exit _serve
 * closes its clients and stops listening, while m_held keeps the port bound throughout.
 */
#include "plc_server.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace krvtest {

namespace {

// The longest the loop waits before it rechecks m_stop, a pending drop and a late reply's due
// time, so stop() returns within about 20 ms.
const long SELECT_TIMEOUT_US = 20000;

std::runtime_error sys_error(const std::string& what)
{
    return std::runtime_error("PlcServer: " + what + ": " + std::strerror(errno));
}

} // namespace

// If modbus_mapping_new throws, m_held is already built and closes its socket as a member.
PlcServer::PlcServer(int nBits, int nInputBits, int nRegisters, int nInputRegisters) : m_held("127.0.0.1")
{
    m_mapping = modbus_mapping_new(nBits, nInputBits, nRegisters, nInputRegisters);
    if (m_mapping == nullptr)
        throw sys_error("modbus_mapping_new");
    start();
}

// A failed bind throws inside HeldPort, before any mapping exists.
PlcServer::PlcServer(const std::string& host, int port) : PlcServer(HeldPort(host, port))
{
}

PlcServer::PlcServer(HeldPort port) : m_held(std::move(port))
{
    m_mapping = modbus_mapping_new(DEFAULT_TABLE_SIZE, DEFAULT_TABLE_SIZE, DEFAULT_TABLE_SIZE, DEFAULT_TABLE_SIZE);
    if (m_mapping == nullptr)
        throw sys_error("modbus_mapping_new");
    // A throwing constructor runs no destructor, so the mapping is freed here. m_held still closes
    // its socket as a member.
    try {
        start();
    } catch (...) {
        modbus_mapping_free(m_mapping);
        throw;
    }
}

// The thread must be joined first, because it uses m_ctx and m_mapping until it ends.
PlcServer::~PlcServer()
{
    stop();
    if (m_ctx != nullptr)
        modbus_free(m_ctx);
    modbus_mapping_free(m_mapping);
}

void PlcServer::_listen()
{
    // _unlisten leaves the socket bound, so this listens on the same port again after a stop.
    if (::listen(m_held.socket(), 16) < 0)
        throw sys_error("listen on " + host() + ":" + std::to_string(port()));
}

// Stops listening and keeps the port: connects are refused until the next listen, and nobody else takes it.
void PlcServer::_unlisten()
{
    ::shutdown(m_held.socket(), SHUT_RD);
}

// Listening comes first so that clients can connect as soon as start returns. The context is made
// once and kept across stop and start. The flags are cleared before the thread starts, so it sees
// no stop or drop left over from before.
void PlcServer::start()
{
    if (running())
        return;
    _listen();
    if (m_ctx == nullptr) {
        // Only used to frame requests and replies on sockets handed to it with modbus_set_socket.
        m_ctx = modbus_new_tcp(host().c_str(), port());
        if (m_ctx == nullptr) {
            _unlisten();
            throw sys_error("modbus_new_tcp");
        }
    }
    m_stop = false;
    m_drop_clients = false;
    m_thread = std::thread(&PlcServer::_serve, this);
}

// The thread sees m_stop within one select timeout, and it closes its clients and stops listening
// before join returns.
void PlcServer::stop()
{
    if (!running())
        return;
    m_stop = true;
    m_thread.join();
}

// Each turn applies a pending drop, sends a late reply that is due, and checks whether a sent late
// reply has left the socket. It then selects over the listening socket and the clients, accepts a
// new client and reads one request from each readable client. Only this thread touches clients and
// late, so they need no lock.
void PlcServer::_serve()
{
    std::vector<int> clients;
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    // q[header - 1] is the unit id and q[header] the function code, as answer and ignored read
    // them.
    const int header = modbus_get_header_length(m_ctx);

    // A request answered late, with its client, which is not read until then (or, answered when asked again,
    // is watched for its next request); then the client whose late reply is on its way.
    struct Late {
        // client is -1 when no reply is held; due matters only when untilAsked is false. sentTo is
        // -1 when no sent late reply is being watched.
        int client = -1;
        std::vector<uint8_t> query;
        std::chrono::steady_clock::time_point due;
        bool untilAsked = false;
        int sentTo = -1;
    } late;

    // A held request on a closed client is dropped here and never answered.
    auto closeClients = [&]() {
        for (int c : clients)
            ::close(c);
        clients.clear();
        m_clients_count = 0;
        late.client = -1;
        late.sentTo = -1;
    };

    // The sleep comes before the lock, so a delayed reply does not block the test's accessors. It
    // does block every other client, since one thread serves them all.
    auto answer = [&](int client, const uint8_t* q, int length) {
        const long delayMs = m_reply_delay_ms.load();
        if (delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        modbus_set_socket(m_ctx, client);
        m_last_unit_id = q[header - 1];
        m_last_function = q[header];
        // Counted before the answer leaves, so a client that has its reply sees the count.
        m_requests++;
        std::lock_guard<std::mutex> lock(m_mapping_mutex);
        if (m_fail)
            modbus_reply_exception(m_ctx, q, static_cast<unsigned>(m_fail_exception.load()));
        else
            modbus_reply(m_ctx, q, length, m_mapping);
    };

    // Requests left unanswered: all while muted, or those to the muted unit or first address.
    auto ignored = [&](const uint8_t* q, int length) {
        if (m_mute)
            return true;
        const int unit = m_mute_unit.load();
        if (unit >= 0 && q[header - 1] == unit)
            return true;
        const int address = m_mute_address.load();
        // The first address is the two bytes after the function code, high byte first: bytes 0x00
        // 0x64 give 100. A request shorter than header + 3 never matches.
        return address >= 0 && length >= header + 3 && ((q[header + 1] << 8) | q[header + 2]) == address;
    };

    // sentTo makes the loop watch this socket's send queue until the reply is acknowledged.
    auto answerLate = [&]() {
        answer(late.client, late.query.data(), static_cast<int>(late.query.size()));
        late.sentTo = late.client;
        late.client = -1;
    };

    const int listening = m_held.socket();
    while (!m_stop) {
        // exchange clears the flag as it reads it, so one dropClients() closes the clients once.
        if (m_drop_clients.exchange(false))
            closeClients();
        // The due time is checked once per turn, so a timed late reply can go out up to one select
        // timeout after due.
        if (late.client >= 0 && !late.untilAsked && std::chrono::steady_clock::now() >= late.due)
            answerLate();
        int unacknowledged = 0;
        // SIOCOUTQ gives the bytes not yet acknowledged by the peer. At 0 the reply was taken and
        // is counted once. While bytes remain, the socket is checked again next turn. If the ioctl
        // fails, the watch ends without counting.
        if (late.sentTo >= 0 && ::ioctl(late.sentTo, SIOCOUTQ, &unacknowledged) < 0) {
            late.sentTo = -1;
        } else if (late.sentTo >= 0 && unacknowledged == 0) {
            m_late_taken++;
            late.sentTo = -1;
        }

        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listening, &readable);
        int maxFd = listening;
        // A client with a timed late reply is left out of select, so its next request waits in the
        // socket until the reply is out. A client held until asked again is watched, because its
        // next request is what releases the reply.
        for (int c : clients) {
            if (c == late.client && !late.untilAsked)
                continue;
            FD_SET(c, &readable);
            maxFd = std::max(maxFd, c);
        }
        timeval tv{0, SELECT_TIMEOUT_US};
        int n = ::select(maxFd + 1, &readable, nullptr, nullptr, &tv);
        // EINTR retries; any other select error ends the loop as a stop would.
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (n == 0)
            continue;

        if (FD_ISSET(listening, &readable)) {
            int c = ::accept(listening, nullptr, nullptr);
            if (c >= 0) {
                // A descriptor at or above FD_SETSIZE cannot go into an fd_set, so that client is
                // closed at once.
                if (c >= FD_SETSIZE) {
                    ::close(c);
                } else {
                    clients.push_back(c);
                    m_clients_count = static_cast<int>(clients.size());
                }
            }
        }

        // Its client has asked again (or gone): the late reply first, then the next request.
        if (late.client >= 0 && late.untilAsked && FD_ISSET(late.client, &readable))
            answerLate();

        for (auto it = clients.begin(); it != clients.end();) {
            // After answerLate sends a reply held until asked again, late.client is -1, so that
            // client's new request is read in the same turn.
            if (*it == late.client || !FD_ISSET(*it, &readable)) {
                ++it;
                continue;
            }
            modbus_set_socket(m_ctx, *it);
            int rc = modbus_receive(m_ctx, query);
            // A muted request is consumed and counted but gets no reply, and its client stays
            // connected.
            if (rc > 0 && ignored(query, rc)) {
                m_unanswered++;
                ++it;
            } else if (rc > 0) {
                // Both settings are read and cleared, so only this one request is held back.
                // Example: answerNextLate(500ms) and a request read at t give due = t + 500 ms,
                // and the first turn at or after that answers it.
                const long lateMs = m_late_ms.exchange(0);
                const bool untilAsked = m_late_until_asked.exchange(false);
                if (lateMs > 0 || untilAsked) {
                    late.client = *it;
                    late.query.assign(query, query + rc);
                    late.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(lateMs);
                    late.untilAsked = untilAsked;
                } else {
                    answer(*it, query, rc);
                }
                ++it;
            } else if (rc == -1) {
                // If a client leaves while its late reply is watched, the watch stops and the
                // reply is not counted as taken.
                if (*it == late.sentTo)
                    late.sentTo = -1;
                ::close(*it);
                // erase returns the next element, so no client is skipped.
                it = clients.erase(it);
                m_clients_count = static_cast<int>(clients.size());
            } else {
                ++it;  // a request for another unit: nothing to answer
            }
        }
    }

    // On the way out, clients are closed and listening stops with the socket still bound in
    // m_held, and the context lets go of the closed socket.
    closeClients();
    modbus_set_socket(m_ctx, -1);
    _unlisten();
}

void PlcServer::_checkRange(int addr, int count, int size, const char* table)
{
    // count > size - addr is addr + count > size without overflow. With size 10000: addr 9999
    // count 1 passes, addr 9999 count 2 throws, and addr 10000 count 0 passes.
    if (addr < 0 || count < 0 || addr > size || count > size - addr)
        throw std::out_of_range(std::string("PlcServer: ") + table + " " + std::to_string(addr) + "+" +
                                std::to_string(count) + " outside 0.." + std::to_string(size));
}

void PlcServer::setRegister(int addr, uint16_t value)
{
    // The range check in setRegisters makes a bad addr throw std::out_of_range.
    setRegisters(addr, {value});
}

uint16_t PlcServer::getRegister(int addr) const
{
    // getRegisters checks addr with count 1, so [0] is within the table.
    return getRegisters(addr, 1)[0];
}

void PlcServer::setRegisters(int addr, const std::vector<uint16_t>& values)
{
    std::lock_guard<std::mutex> lock(m_mapping_mutex);
    _checkRange(addr, static_cast<int>(values.size()), m_mapping->nb_registers, "registers");
    // This is reached only when the whole run fits, so a failed call writes nothing.
    std::copy(values.begin(), values.end(), m_mapping->tab_registers + addr);
}

std::vector<uint16_t> PlcServer::getRegisters(int addr, int count) const
{
    std::lock_guard<std::mutex> lock(m_mapping_mutex);
    _checkRange(addr, count, m_mapping->nb_registers, "registers");
    return std::vector<uint16_t>(m_mapping->tab_registers + addr, m_mapping->tab_registers + addr + count);
}

void PlcServer::setInputRegister(int addr, uint16_t value)
{
    setInputRegisters(addr, {value});
}

uint16_t PlcServer::getInputRegister(int addr) const
{
    return getInputRegisters(addr, 1)[0];
}

void PlcServer::setInputRegisters(int addr, const std::vector<uint16_t>& values)
{
    std::lock_guard<std::mutex> lock(m_mapping_mutex);
    _checkRange(addr, static_cast<int>(values.size()), m_mapping->nb_input_registers, "input registers");
    std::copy(values.begin(), values.end(), m_mapping->tab_input_registers + addr);
}

std::vector<uint16_t> PlcServer::getInputRegisters(int addr, int count) const
{
    std::lock_guard<std::mutex> lock(m_mapping_mutex);
    _checkRange(addr, count, m_mapping->nb_input_registers, "input registers");
    return std::vector<uint16_t>(m_mapping->tab_input_registers + addr,
                                 m_mapping->tab_input_registers + addr + count);
}

void PlcServer::setBit(int addr, bool value)
{
    std::lock_guard<std::mutex> lock(m_mapping_mutex);
    _checkRange(addr, 1, m_mapping->nb_bits, "bits");
    // libmodbus keeps one byte per bit, and the accessors store only 0 or 1.
    m_mapping->tab_bits[addr] = value ? 1 : 0;
}

bool PlcServer::getBit(int addr) const
{
    std::lock_guard<std::mutex> lock(m_mapping_mutex);
    _checkRange(addr, 1, m_mapping->nb_bits, "bits");
    return m_mapping->tab_bits[addr] != 0;
}

void PlcServer::setInputBit(int addr, bool value)
{
    std::lock_guard<std::mutex> lock(m_mapping_mutex);
    _checkRange(addr, 1, m_mapping->nb_input_bits, "input bits");
    m_mapping->tab_input_bits[addr] = value ? 1 : 0;
}

bool PlcServer::getInputBit(int addr) const
{
    std::lock_guard<std::mutex> lock(m_mapping_mutex);
    _checkRange(addr, 1, m_mapping->nb_input_bits, "input bits");
    return m_mapping->tab_input_bits[addr] != 0;
}

// fn runs with the lock held, so it must not call the accessors, which take the same non-recursive
// mutex.
void PlcServer::withMapping(const std::function<void(modbus_mapping_t&)>& fn)
{
    std::lock_guard<std::mutex> lock(m_mapping_mutex);
    fn(*m_mapping);
}

// Polls every 2 ms. Returns true at once if the count already reached n, and false only once the
// deadline has passed with the count short.
bool PlcServer::waitForRequests(uint64_t n, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_requests.load() < n) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Like waitForRequests, but for the number of connected clients, which falls again when clients
// leave.
bool PlcServer::waitForClients(int n, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_clients_count.load() < n) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace krvtest
