#include "server.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <modbus/modbus.h>

#include "engine.h"
#include "log_private.h"
#include "server_callbacks_private.h"
#include "server_descriptors_private.h"
#include "server_room_private.h"
#include "server_texts_private.h"
#include "shared_value_private.h"

namespace KRV {

namespace {

DataStore &store_of(krv_modbus_mapping_dynamic_t *mb_mapping)
{
    assert(mb_mapping != nullptr && mb_mapping->userdata != nullptr);
    return *static_cast<DataStore *>(mb_mapping->userdata);
}

bool is_bit_request(int function)
{
    return function == 0x01 || function == 0x02 || function == 0x05 || function == 0x0F;
}

// The request's variables first..first + n - 1 all have a slot in the value array. The address
// check has seen that they exist; storage is what the direct reads need on top.
bool in_storage(const DataStore &ds, int first, int n)
{
    return ds.data != nullptr && first >= 0 && static_cast<uint32_t>(first) + static_cast<uint32_t>(n) <= ds.size;
}

// A register request hands out each variable as one unsigned 32-bit number, through its getter.
uint32_t register_image(const DataStore &ds, int index)
{
    return ds.getValue(index).asU32();
}

// The same for a stored value of a variable without a getter, read straight from the value array:
// asU32 of an integer kind is its payload; booleans, floats and strings convert on their own.
uint32_t stored_register_image(const VariableValue &stored)
{
    const uint64_t image = load_image(stored);
    const plc_kind_t kind = image_kind(image);
    if (kind >= PLC_U8 && kind <= PLC_I32)
        return static_cast<uint32_t>(image_integer(image));
    return with_value(stored, [](const VariableValue &v) { return v.asU32(); });
}

// The two registers of a 32-bit number, low word first, each high byte first: the bytes of each
// half swapped, stored as one little-endian word.
void put_registers(uint8_t *out, uint32_t v)
{
    const uint32_t wire = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    std::memcpy(out, &wire, sizeof(wire));
}

// Whether all n stored values are booleans: every kind has bit 0 and none has another bit.
bool all_booleans(const VariableValue *values, int n)
{
    uint32_t anyBits = 0;
    uint32_t allBits = ~uint32_t(0);
    for (int i = 0; i < n; ++i) {
        const uint32_t kind = static_cast<uint32_t>(values[i].kind);
        anyBits |= kind;
        allBits &= kind;
    }
    return anyBits == PLC_BOOL && (allBits & PLC_BOOL) != 0;
}

// Eight stored booleans as one byte of bits, the first in bit 0.
uint8_t pack_booleans(const VariableValue *values)
{
    const uint64_t BOOLEAN_BYTE = uint64_t(0xFF) << 32;   // the payload's low byte: asBool's byte
    uint64_t booleans = 0;                                 // value k's byte in byte k
    for (int k = 0; k < 8; ++k) {
        const uint64_t b = load_image(values[k]) & BOOLEAN_BYTE;
        booleans |= k < 4 ? b >> (8 * (4 - k)) : b << (8 * (k - 4));
    }
    // The high bit of each byte set where the byte is not 0, then the eight high bits gathered.
    const uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL;
    const uint64_t nonzero = (((booleans & LOW7) + LOW7) | booleans) & ~LOW7;
    return static_cast<uint8_t>((nonzero * 0x0002040810204081ULL) >> 56);
}

// Up to eight variables from first on as one byte of bits, each through its own conversion.
uint8_t converted_bits(const DataStore &ds, int first, int n, bool direct)
{
    uint8_t byte = 0;
    for (int k = 0; k < n; ++k)
        if (direct ? with_value(ds.data[first + k], [](const VariableValue &v) { return v.asBool(); })
                   : ds.getRawValueAsBool(first + k))
            byte = static_cast<uint8_t>(byte | (1u << k));
    return byte;
}

// How long the listening socket goes unwatched when a connection cannot be taken in (no descriptor free, not even
// the spare): a pending connection keeps it readable, and the loop must neither spin nor wait for it. A client
// closed meanwhile ends the pause at once.
const std::chrono::milliseconds LISTEN_PAUSE(100);

// Connections taken in one turn of the loop: a flood of them must not keep the clients' requests waiting.
const int ACCEPTS_PER_TURN = 32;

// Refused connections, and failed accepts, are reported at most once in this time, with their number.
const std::chrono::seconds REFUSALS_REPORTED_EVERY(1);

// A request is as long as its MBAP header says, whatever its function: the length field counts the unit id and
// the PDU, so a request without a function (below 2) or beyond the largest frame cannot be taken apart.
const int MBAP_LENGTH_AT = 4;
const int MBAP_LENGTH_MIN = 2;
const int MBAP_LENGTH_MAX = MODBUS_TCP_MAX_ADU_LENGTH - 6;

// The length of the request at the head of n buffered bytes: 0 while it has not arrived whole, -1 when its header
// announces a length no request has.
int request_length(const uint8_t *head, int n)
{
    if (n < MBAP_LENGTH_AT + 2)
        return 0;
    const int announced = (head[MBAP_LENGTH_AT] << 8) | head[MBAP_LENGTH_AT + 1];
    if (announced < MBAP_LENGTH_MIN || announced > MBAP_LENGTH_MAX)
        return -1;
    const int length = MBAP_LENGTH_AT + 2 + announced;
    return n >= length ? length : 0;
}

// Requests a client has sent ahead wait here to be answered; a few whole ones and the start of the next.
const int REQUESTS_CAPACITY = 4 * MODBUS_TCP_MAX_ADU_LENGTH;
// Replies go out together, as many as the client has requests waiting: one send for a client that sends ahead.
const int REPLIES_CAPACITY = 8 * KRV_MODBUS_DYNAMIC_REPLY_CAPACITY;

// The earlier of two waits in milliseconds, -1 standing for none.
long sooner(long a, long b)
{
    return a < 0 ? b : b < 0 ? a : std::min(a, b);
}

timeval to_timeval(long ms)
{
    timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

} // namespace

int ds_modbus_check_address(modbus_t *, krv_modbus_mapping_dynamic_t *mb_mapping, int, int function,
                            int address, int nb)
{
    const DataStore &ds = store_of(mb_mapping);
    if (address < 0 || nb < 0)
        return 0;
    if (is_bit_request(function)) {
        const int first = address / 2;
        const int count = nb > 1 ? nb : 1;
        return ds.hasVariable(first) && ds.hasVariable(first + count - 1) ? 1 : 0;
    }
    if (nb == 0)
        return ds.hasVariable(address / 2) ? 1 : 0;
    // Variables are consecutive: the first and the last register decide.
    return ds.hasVariable(address / 2) && ds.hasVariable((address + nb - 1) / 2) ? 1 : 0;
}

int ds_modbus_read_bits(modbus_t *, krv_modbus_mapping_dynamic_t *mb_mapping, int, int, int address, int nb,
                        uint8_t *rsp, int offset)
{
    const DataStore &ds = store_of(mb_mapping);
    const int base = address / 2;
    // With storage in place the raw values are read straight from the value array, which is what
    // getRawValueAsBool reads; a run of booleans (the usual coil request) eight to a byte.
    const bool direct = in_storage(ds, base, nb);
    const bool booleans = direct && all_booleans(ds.data + base, nb);
    uint8_t *out = rsp + offset;
    int i = 0;
    if (booleans)
        for (; i + 8 <= nb; i += 8)
            *out++ = pack_booleans(ds.data + base + i);
    for (; i < nb; i += 8)
        *out++ = converted_bits(ds, base + i, nb - i < 8 ? nb - i : 8, direct);
    return static_cast<int>(out - rsp);
}

int ds_modbus_read_words(modbus_t *, krv_modbus_mapping_dynamic_t *mb_mapping, int, int, int address, int nb,
                         uint8_t *rsp, int offset)
{
    const DataStore &ds = store_of(mb_mapping);
    const int base = address / 2;
    const int nb32 = nb / 2;
    const bool direct = in_storage(ds, base, nb32 + nb % 2);
    const VariableDescrSPtr *descrs = direct ? ds.descr_v.data() + base : nullptr;
    const VariableValue *values = direct ? ds.data + base : nullptr;
    auto image = [&](int j) {
        return direct && !descrs[j]->hasGetter() ? stored_register_image(values[j]) : register_image(ds, base + j);
    };
    uint8_t *out = rsp + offset;
    for (int j = 0; j < nb32; ++j, out += 4)
        put_registers(out, image(j));
    if (nb % 2 == 1) {
        uint8_t low[4];
        put_registers(low, image(nb32));
        *out++ = low[0];
        *out++ = low[1];
    }
    return static_cast<int>(out - rsp);
}

int ds_modbus_write_bit(modbus_t *, krv_modbus_mapping_dynamic_t *mb_mapping, int, int, int address, int data)
{
    store_of(mb_mapping).setValue(address / 2, data != 0);
    return 1;
}

int ds_modbus_write_word(modbus_t *, krv_modbus_mapping_dynamic_t *mb_mapping, int, int, int address,
                         uint16_t data)
{
    store_of(mb_mapping).setValue(address / 2, data);
    return 1;
}

int ds_modbus_write_bits(modbus_t *, krv_modbus_mapping_dynamic_t *mb_mapping, int, int, int address,
                         const uint8_t *data, unsigned int nb_bits)
{
    DataStore &ds = store_of(mb_mapping);
    const int base = address / 2;
    for (unsigned int k = 0; k < nb_bits; ++k) {
        const bool bit = (data[k / 8] >> (k % 8)) & 1;
        ds.setValue(base + static_cast<int>(k), bit);
    }
    return 1;
}

int ds_modbus_write_words(modbus_t *, krv_modbus_mapping_dynamic_t *mb_mapping, int, int, int address,
                          const uint16_t *data, unsigned int nb_words)
{
    DataStore &ds = store_of(mb_mapping);
    const int base = address / 2;
    for (unsigned int j = 0; j < nb_words / 2; ++j) {
        const uint32_t v = static_cast<uint32_t>(data[2 * j]) + 65536u * data[2 * j + 1];
        ds.setValue(base + static_cast<int>(j), v);
    }
    if (nb_words % 2 == 1)
        ds.setValue(base + static_cast<int>(nb_words / 2), static_cast<uint32_t>(data[nb_words - 1]));
    return 1;
}

typedef std::chrono::steady_clock clock_type;

struct DataStoreModbusServer::Clients {
    struct Client : ClientStanding {
        bool partial = false;                 // the start of a request is here, not all of it
        bool ended = false;                   // the client has shut down its side
        clock_type::time_point frameStart;    // when that request began to arrive
        clock_type::time_point repliesWaiting;   // when the oldest reply not yet sent was made
        // Bytes received and not yet answered: whole requests, then perhaps the start of one.
        uint8_t requests[REQUESTS_CAPACITY];
        int requestsLength = 0;
        // Replies made and the part of them already sent. While the client has not taken them all, its socket
        // is watched for room instead of requests, and no further request of it is answered.
        uint8_t replies[REPLIES_CAPACITY];
        int repliesSent = 0;
        int repliesLength = 0;
        bool replyPending() const { return repliesSent < repliesLength; }
    };

    std::map<int, Client> bySocket;
    fd_set reading;     // the listening socket (unless paused), the stop descriptor and the clients whose requests
                        // are read
    fd_set writing;     // the clients with a reply pending
    int fdmax = -1;
    int pending = 0;    // clients in the writing set: raised and lowered only with it
    int refused = 0;    // connections refused since the last report of them
    int acceptFailures = 0;   // accepts failed since the last report of them
    bool reaped = false;    // the clients that have gone were looked for, and descriptors counted, in this turn
    bool listenPaused = false;
    clock_type::time_point listenResumes;
    clock_type::time_point refusalsReported;
    clock_type::time_point acceptFailuresReported;
    ServerDescriptors descriptors;
    PolledLately polledLately;

    Clients()
    {
        FD_ZERO(&reading);
        FD_ZERO(&writing);
    }
    void watch(int socket, fd_set &set)
    {
        FD_SET(socket, &set);
        if (socket > fdmax)
            fdmax = socket;
    }
    // Closes every client's connection; the sets keep nothing of them, nor of the listening socket.
    void closeAll()
    {
        for (const auto &entry : bySocket)
            close(entry.first);
        bySocket.clear();
        FD_ZERO(&reading);
        FD_ZERO(&writing);
        fdmax = -1;
        pending = 0;
        refused = 0;
        acceptFailures = 0;
        reaped = false;
        listenPaused = false;
        polledLately.clear();
        descriptors.releaseSpare();
    }
};

DataStoreModbusServer::DataStoreModbusServer(DataStore *dsP, const std::string &host, int port, bool debug)
    : m_dsP(dsP), m_mb_ctx(nullptr), m_mb_mapping(nullptr), m_server_socket(-1), m_host(host), m_port(port),
      m_debug(debug), m_clients(new Clients), m_stop_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

DataStoreModbusServer::~DataStoreModbusServer()
{
    cleanup();
    if (m_stop_fd >= 0)
        close(m_stop_fd);
}

DataStoreModbusServer &DataStoreModbusServer::setLimits(const Limits &limits)
{
    m_limits = limits;
    return *this;
}

bool DataStoreModbusServer::initialize()
{
    assert(m_dsP != nullptr);
    if (m_stop_fd < 0)
        throw std::runtime_error(std::string("can't create the modbus server's stop event: ") + std::strerror(errno));
    m_mb_ctx = modbus_new_tcp(m_host.empty() ? nullptr : m_host.c_str(), m_port);
    if (m_mb_ctx != nullptr && m_debug)
        modbus_set_debug(m_mb_ctx, 1);
    m_mb_mapping = krv_modbus_mapping_dynamic_new();
    if (m_mb_mapping == nullptr)
        throw std::runtime_error(std::string("can't allocate modbus server mapping: ") + modbus_strerror(errno));
    m_mb_mapping->check_address = ds_modbus_check_address;
    m_mb_mapping->read_coils = ds_modbus_read_bits;
    m_mb_mapping->read_discrete_inputs = ds_modbus_read_bits;
    m_mb_mapping->read_holding_registers = ds_modbus_read_words;
    m_mb_mapping->read_input_registers = ds_modbus_read_words;
    m_mb_mapping->write_single_coil = ds_modbus_write_bit;
    m_mb_mapping->write_single_register = ds_modbus_write_word;
    m_mb_mapping->write_multiple_coils = ds_modbus_write_bits;
    m_mb_mapping->write_multiple_registers = ds_modbus_write_words;
    m_mb_mapping->userdata = m_dsP;
    m_mb_mapping->userdata2 = nullptr;
    return true;
}

void DataStoreModbusServer::stop()
{
    // write() alone: safe in a signal handler and from any thread. The counter stays above 0, so the stop
    // holds for a run() that has not begun its wait yet.
    const uint64_t one = 1;
    if (m_stop_fd >= 0) {
        const ssize_t written = write(m_stop_fd, &one, sizeof(one));
        (void)written;   // only a counter at its maximum refuses, and that is stopped already
    }
}

// Pending connections are taken a few at a time (the listening socket does not block): the backlog holds the
// rest until the next turn, and the clients' requests of this turn wait for no flood. When no descriptor is free,
// the spare one makes way for the connection, which then finds room as at the cap.
void DataStoreModbusServer::_acceptClients()
{
    Clients &clients = *m_clients;
    clients.reaped = false;
    clients.descriptors.holdSpare();
    for (int k = 0; k < ACCEPTS_PER_TURN; ++k) {
        struct sockaddr_in clientaddr;
        std::memset(&clientaddr, 0, sizeof(clientaddr));
        socklen_t addrlen = 0;
        auto take = [&] {
            addrlen = sizeof(clientaddr);
            return accept(m_server_socket, reinterpret_cast<struct sockaddr *>(&clientaddr), &addrlen);
        };
        int newfd = take();
        bool noDescriptorFree = false;
        if (newfd == -1 && (errno == EMFILE || errno == ENFILE) && clients.descriptors.spareHeld()) {
            clients.descriptors.releaseSpare();
            newfd = take();
            noDescriptorFree = true;
        }
        if (newfd == -1) {
            const int error = errno;
            clients.descriptors.holdSpare();
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;
            // A connection reset while it waited is gone: the next one may be there.
            if (error == ECONNABORTED || error == EINTR || error == EPROTO)
                continue;
            ++clients.acceptFailures;
            const clock_type::time_point now = clock_type::now();
            if (now - clients.acceptFailuresReported >= REFUSALS_REPORTED_EVERY) {
                log_err(std::string("Server accept() error: ") + std::strerror(error) + " (" +
                        std::to_string(clients.acceptFailures) + " failed)");
                clients.acceptFailures = 0;
                clients.acceptFailuresReported = now;
            }
            _pauseListening();
            return;
        }
        char addrtext[INET_ADDRSTRLEN] = {0};
        inet_ntop(AF_INET, &clientaddr.sin_addr, addrtext, sizeof(addrtext));
        const std::string peer = std::string(addrtext) + ":" + std::to_string(ntohs(clientaddr.sin_port));
        _addClient(newfd, clientaddr.sin_addr.s_addr, peer, noDescriptorFree);
        // The newcomer took a client's place or was refused: a descriptor is free for the spare again.
        if (noDescriptorFree)
            clients.descriptors.holdSpare();
    }
}

void DataStoreModbusServer::_pauseListening()
{
    Clients &clients = *m_clients;
    FD_CLR(m_server_socket, &clients.reading);
    clients.listenPaused = true;
    clients.listenResumes = clock_type::now() + LISTEN_PAUSE;
}

long DataStoreModbusServer::_resumeListening()
{
    Clients &clients = *m_clients;
    if (!clients.listenPaused)
        return -1;
    const clock_type::time_point now = clock_type::now();
    if (now < clients.listenResumes)
        return static_cast<long>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(clients.listenResumes - now).count()) + 1;
    clients.listenPaused = false;
    clients.watch(m_server_socket, clients.reading);
    return -1;
}

// As many clients as select() can watch within the process's descriptor limit, the descriptors of the rest of the
// process and a few more left to it; fewer when the limits say so. Asked with a newcomer's connection open.
int DataStoreModbusServer::_capacity(bool recount)
{
    Clients &clients = *m_clients;
    const int held = static_cast<int>(clients.bySocket.size()) + 1;
    const int room = std::max(1, clients.descriptors.capacity(held, recount, clock_type::now()));
    return m_limits.maxClients > 0 ? std::min(room, m_limits.maxClients) : room;
}

void DataStoreModbusServer::_addClient(int newfd, uint32_t host, const std::string &peer, bool noDescriptorFree)
{
    if (newfd >= FD_SETSIZE) {
        // select() cannot watch it: writing it into the set would overrun the set.
        log_err("modbus server: refusing connection on socket " + std::to_string(newfd) + " (at or above FD_SETSIZE)");
        close(newfd);
        return;
    }
    Clients &clients = *m_clients;
    auto full = [&](bool recount) {
        const int capacity = _capacity(recount);   // counted also when none is free: what the rest now holds
        return noDescriptorFree || (!clients.bySocket.empty() && static_cast<int>(clients.bySocket.size()) >= capacity);
    };
    bool atCap = full(false);
    if (atCap && !clients.reaped) {
        // Clients that have gone but whose end this loop has not read yet hold no place, and the rest of the
        // process may hold fewer descriptors than when they were last counted.
        clients.reaped = true;
        if (_closeGoneClients() > 0)
            noDescriptorFree = false;
        atCap = full(true);
    }
    const clock_type::time_point now = clock_type::now();
    if (atCap) {
        const std::string state = std::to_string(clients.bySocket.size()) + " clients connected" +
                                  (noDescriptorFree ? ", no descriptor free" : "");
        const int room = _roomFor(host, state + ", closing socket ", " for a new one from " + peer);
        if (room < 0) {
            ++clients.refused;
            if (now - clients.refusalsReported >= REFUSALS_REPORTED_EVERY) {
                log_err("modbus server: " + state + ", refusing new connections (" + std::to_string(clients.refused) +
                        " refused, the last from " + peer + ")");
                clients.refused = 0;
                clients.refusalsReported = now;
            }
            // Closed once reported: a peer that sees its connection end finds the refusal in the log already.
            close(newfd);
            return;
        }
        _closeClient(room);
    }
    // Replies to requests sent ahead go out as they are made: small segments must not wait for the client's
    // acknowledgement of the one before.
    const int on = 1;
    setsockopt(newfd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    Clients::Client &client = clients.bySocket[newfd];
    client.lastActive = now;
    client.host = host;
    clients.watch(newfd, clients.reading);
    log_out("New connection from " + peer + " on socket " + std::to_string(newfd));
}

int DataStoreModbusServer::_roomFor(uint32_t host, const std::string &before, const std::string &after)
{
    Clients &clients = *m_clients;
    NewcomerRoom room(host, clock_type::now(), std::chrono::milliseconds(m_limits.idleTimeoutMs),
                      std::chrono::milliseconds(m_limits.pollBoundMs), clients.polledLately);
    for (const auto &entry : clients.bySocket)
        room.count(entry.second, entry.second.replyPending());
    for (const auto &entry : clients.bySocket)
        room.offer(entry.first, entry.second, entry.second.replyPending());
    const int socket = room.socket();
    if (socket < 0)
        return -1;
    const uint32_t closedHost = clients.bySocket[socket].host;
    char addrtext[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &closedHost, addrtext, sizeof(addrtext));
    log_err("modbus server: " + before + std::to_string(socket) + " of " + addrtext + " (" + room.why() + ")" + after);
    return socket;
}

// A client that has failed, or has shut down its side with nothing left to answer, holds no place. One that shut
// down its side with requests still unread, or a reply still being sent, is served to the end first: the
// read path closes it when it finds the end of the stream.
int DataStoreModbusServer::_closeGoneClients()
{
    Clients &clients = *m_clients;
    std::vector<pollfd> sockets;
    sockets.reserve(clients.bySocket.size());
    for (const auto &entry : clients.bySocket)
        sockets.push_back(pollfd{entry.first, POLLRDHUP, 0});
    if (poll(sockets.data(), sockets.size(), 0) <= 0)
        return 0;
    int closed = 0;
    for (const pollfd &p : sockets) {
        bool gone = (p.revents & (POLLHUP | POLLERR)) != 0;
        if (!gone && (p.revents & POLLRDHUP) != 0) {
            int unread = 0;
            gone = ioctl(p.fd, FIONREAD, &unread) == 0 && unread == 0 && !clients.bySocket[p.fd].replyPending();
        }
        if (gone) {
            _closeClient(p.fd);
            ++closed;
        }
    }
    return closed;
}

void DataStoreModbusServer::_closeClient(int socket)
{
    log_out("Connection closed on socket " + std::to_string(socket));
    close(socket);
    // The context must not keep (and later close) a descriptor number that is free again.
    if (modbus_get_socket(m_mb_ctx) == socket)
        modbus_set_socket(m_mb_ctx, -1);
    Clients &clients = *m_clients;
    // Only a client in the writing set was counted: one whose first send failed never was.
    if (FD_ISSET(socket, &clients.writing))
        --clients.pending;
    FD_CLR(socket, &clients.reading);
    FD_CLR(socket, &clients.writing);
    const auto it = clients.bySocket.find(socket);
    if (it != clients.bySocket.end()) {
        clients.polledLately.closed(it->second, clock_type::now(), std::chrono::milliseconds(m_limits.pollBoundMs));
        clients.bySocket.erase(it);
    }
    while (clients.fdmax > m_server_socket && !FD_ISSET(clients.fdmax, &clients.reading) &&
           !FD_ISSET(clients.fdmax, &clients.writing))
        --clients.fdmax;
    // A descriptor is free: the spare takes it first when it was missing, and connections are taken in again.
    clients.descriptors.holdSpare();
    if (clients.listenPaused) {
        clients.listenPaused = false;
        clients.watch(m_server_socket, clients.reading);
    }
}

// What has arrived is read into the client's own buffer without waiting, and every whole request there is
// answered: a request arriving in pieces holds nobody, and one a client sends ahead waits for nothing.
void DataStoreModbusServer::_serveClient(int socket)
{
    Clients::Client &client = m_clients->bySocket[socket];
    // Whole requests never wait while the socket is read, so the start of one at most is left: there is room.
    assert(client.requestsLength < REQUESTS_CAPACITY);
    const ssize_t n = recv(socket, client.requests + client.requestsLength,
                           static_cast<size_t>(REQUESTS_CAPACITY - client.requestsLength), MSG_DONTWAIT);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        _closeClient(socket);
        return;
    }
    if (n == 0) {
        client.ended = true;
    } else {
        client.requestsLength += static_cast<int>(n);
        client.lastActive = clock_type::now();
    }
    if (_answerRequests(socket))
        _watchClient(socket);
}

// Room for a client's replies came: what is left of them goes out, then the requests that waited for them are
// answered.
void DataStoreModbusServer::_sendPending(int socket)
{
    if (!_flushReplies(socket))
        return;
    if (!m_clients->bySocket[socket].replyPending() && !_answerRequests(socket))
        return;
    _watchClient(socket);
}

// Answers the whole requests in the client's buffer while its replies find room, and sends the replies. False
// when the client was closed (a request no frame holds, no reply, a failed send).
bool DataStoreModbusServer::_answerRequests(int socket)
{
    Clients::Client &client = m_clients->bySocket[socket];
    int at = 0;
    bool answered = false;
    for (;;) {
        const int length = request_length(client.requests + at, client.requestsLength - at);
        if (length < 0) {
            // The stream cannot be taken apart beyond it; the replies to the requests before it still go out,
            // as far as the socket takes them now.
            log_err("modbus server: request on socket " + std::to_string(socket) +
                    " announces a length that no request has");
            if (_flushReplies(socket))
                _closeClient(socket);
            return false;
        }
        if (length == 0)
            break;
        if (REPLIES_CAPACITY - client.repliesLength < KRV_MODBUS_DYNAMIC_REPLY_CAPACITY) {
            if (!_flushReplies(socket))
                return false;
            if (client.replyPending())
                break;   // the socket takes no more: the rest waits for room
        }
        if (client.repliesLength == 0)
            client.repliesWaiting = clock_type::now();
        modbus_set_socket(m_mb_ctx, socket);
        const int replyLength =
            krv_modbus_reply_dynamic_frame(m_mb_ctx, client.requests + at, length, m_mb_mapping,
                                           client.replies + client.repliesLength, REPLIES_CAPACITY - client.repliesLength);
        if (replyLength < 0) {
            const int error = errno;
            log_err("modbus server: no reply on socket " + std::to_string(socket) + " (" + std::strerror(error) + ")");
            _closeClient(socket);
            return false;
        }
        client.repliesLength += replyLength;
        at += length;
        answered = true;
    }
    if (answered)
        client.answered(std::chrono::milliseconds(m_limits.burstMs));
    if (at > 0) {
        client.requestsLength -= at;
        std::memmove(client.requests, client.requests + at, static_cast<size_t>(client.requestsLength));
    }
    if (!_flushReplies(socket))
        return false;
    // The start of a request left over: its time runs from when it began, which is now when a request before it
    // was just answered.
    const bool part = !client.replyPending() && client.requestsLength > 0;
    if (part && (!client.partial || answered))
        client.frameStart = clock_type::now();
    client.partial = part;
    return true;
}

// Sends what the socket takes of the client's replies without waiting. False when the client was closed.
bool DataStoreModbusServer::_flushReplies(int socket)
{
    Clients::Client &client = m_clients->bySocket[socket];
    while (client.replyPending()) {
        const ssize_t n = send(socket, client.replies + client.repliesSent,
                               static_cast<size_t>(client.repliesLength - client.repliesSent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            client.repliesSent += static_cast<int>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        const int error = errno;
        log_err("modbus server: reply on socket " + std::to_string(socket) + " not sent (" + std::strerror(error) + ")");
        _closeClient(socket);
        return false;
    }
    client.repliesSent = 0;
    client.repliesLength = 0;
    return true;
}

// Watches the client for room while a reply of its waits, else for requests; a client that has shut down its side
// and has nothing left to be sent is closed (a part of a request it left is never answered).
void DataStoreModbusServer::_watchClient(int socket)
{
    Clients &clients = *m_clients;
    Clients::Client &client = clients.bySocket[socket];
    if (client.ended && !client.replyPending()) {
        _closeClient(socket);
        return;
    }
    const bool waited = FD_ISSET(socket, &clients.writing);
    if (client.replyPending() == waited)
        return;
    if (waited) {
        FD_CLR(socket, &clients.writing);
        clients.watch(socket, clients.reading);
        --clients.pending;
    } else {
        FD_CLR(socket, &clients.reading);
        clients.watch(socket, clients.writing);
        ++clients.pending;
    }
}

long DataStoreModbusServer::_dropOverdue()
{
    Clients &clients = *m_clients;
    bool any = false;
    clock_type::time_point now{};
    clock_type::time_point next = clock_type::time_point::max();
    const clock_type::duration frameBound = std::chrono::milliseconds(m_limits.frameTimeoutMs);
    const clock_type::duration replyBound = std::chrono::milliseconds(m_limits.replyTimeoutMs);
    std::vector<int> lateFrames;
    std::vector<int> lateReplies;
    for (const auto &entry : clients.bySocket) {
        const Clients::Client &client = entry.second;
        if (!client.partial && !client.replyPending())
            continue;
        if (!any) {
            any = true;
            now = clock_type::now();
        }
        const clock_type::time_point due =
            client.partial ? client.frameStart + frameBound : client.repliesWaiting + replyBound;
        if (due <= now)
            (client.partial ? lateFrames : lateReplies).push_back(entry.first);
        else
            next = std::min(next, due);
    }
    for (int socket : lateFrames) {
        log_err("modbus server: request on socket " + std::to_string(socket) + " incomplete after " +
                std::to_string(m_limits.frameTimeoutMs) + " ms");
        _closeClient(socket);
    }
    for (int socket : lateReplies) {
        log_err("modbus server: reply on socket " + std::to_string(socket) + " not sent (" + std::strerror(ETIMEDOUT) +
                ")");
        _closeClient(socket);
    }
    if (next == clock_type::time_point::max())
        return -1;
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) + 1;
}

void DataStoreModbusServer::run()
{
    log_out("modbus server starting...");
    assert(m_dsP != nullptr && m_mb_ctx != nullptr && m_mb_mapping != nullptr);

    // The system's longest queue of pending connections: clients that connect at once, while this thread
    // serves others, all find room in it.
    m_server_socket = modbus_tcp_listen(m_mb_ctx, SOMAXCONN);
    if (m_server_socket < 0 || m_server_socket >= FD_SETSIZE || m_stop_fd >= FD_SETSIZE) {
        const int error = errno;
        if (m_stop_fd >= FD_SETSIZE)
            log_err("modbus server: can't watch its stop event (descriptor " + std::to_string(m_stop_fd) +
                    " at or above FD_SETSIZE)");
        else
            log_err("modbus server: can't listen on " + (m_host.empty() ? "*" : m_host) + ":" +
                    std::to_string(m_port) + ": " + modbus_strerror(m_server_socket < 0 ? error : EMFILE));
        log_out("modbus server exiting...");
        cleanup();
        return;
    }

    fcntl(m_server_socket, F_SETFL, fcntl(m_server_socket, F_GETFL) | O_NONBLOCK);
    // Port 0 leaves the port to the kernel: whoever started the server learns it here, or from the line.
    sockaddr_in bound{};
    socklen_t boundLength = sizeof(bound);
    if (getsockname(m_server_socket, reinterpret_cast<sockaddr *>(&bound), &boundLength) == 0) {
        char address[INET_ADDRSTRLEN] = {0};
        inet_ntop(AF_INET, &bound.sin_addr, address, sizeof(address));
        const int port = ntohs(bound.sin_port);
        // Told before it is handed out: whoever learns the port from listeningPort() finds the line written.
        log_out("modbus server listening on " + std::string(address) + ":" + std::to_string(port));
        m_listening_port = port;
    }
    Clients &clients = *m_clients;
    clients.descriptors.holdSpare();
    clients.watch(m_server_socket, clients.reading);
    clients.watch(m_stop_fd, clients.reading);
    ServerTexts texts(*m_dsP);
    if (texts.fd() >= 0)
        clients.watch(texts.fd(), clients.reading);

    int waitError = 0;
    long untilOverdueMs = -1;
    for (;;) {
        fd_set readable = clients.reading;
        fd_set writable;
        if (clients.pending > 0)
            writable = clients.writing;
        const long waitMs = texts.waitMs(untilOverdueMs);
        timeval tv = to_timeval(waitMs);
        if (select(clients.fdmax + 1, &readable, clients.pending > 0 ? &writable : nullptr, nullptr,
                   waitMs >= 0 ? &tv : nullptr) == -1) {
            waitError = errno;
            break;
        }
        if (FD_ISSET(m_stop_fd, &readable))
            break;
        const bool writes = clients.pending > 0;
        // Clients first: those that have gone free their places before newcomers are counted.
        for (int s = 0; s <= clients.fdmax; ++s) {
            if (s == m_server_socket || s == m_stop_fd || s == texts.fd())
                continue;
            if (FD_ISSET(s, &readable) && FD_ISSET(s, &clients.reading))
                _serveClient(s);
            else if (writes && FD_ISSET(s, &writable) && FD_ISSET(s, &clients.writing))
                _sendPending(s);
        }
        if (FD_ISSET(m_server_socket, &readable))
            _acceptClients();
        texts.writeWhenDue(readable);
        untilOverdueMs = sooner(_dropOverdue(), _resumeListening());
    }
    // A signal ending the wait stops the server as stop() does: no failure.
    if (waitError != 0 && waitError != EINTR)
        log_err(std::string("Server select() failure.: ") + std::strerror(waitError));
    log_out("modbus server exiting...");
    cleanup();
}

void DataStoreModbusServer::cleanup()
{
    if (m_server_socket != -1) {
        m_listening_port = 0;
        close(m_server_socket);
        m_server_socket = -1;
    }
    // The clients' connections end with the server: their peers see the end of the stream, and a later run()
    // watches no descriptor number that is free again or someone else's.
    m_clients->closeAll();
    if (m_mb_mapping != nullptr) {
        krv_modbus_mapping_dynamic_free(m_mb_mapping);
        m_mb_mapping = nullptr;
    }
    if (m_mb_ctx != nullptr) {
        // The context's socket is a client's (or the listener just closed): never close it twice.
        modbus_set_socket(m_mb_ctx, -1);
        modbus_close(m_mb_ctx);
        modbus_free(m_mb_ctx);
        m_mb_ctx = nullptr;
    }
}

} // namespace KRV
