#include "modbus_dynamic_private.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>

namespace {

const int TCP_HEADER_LENGTH = 7;   // MBAP: transaction id, protocol id, length, unit id
const int ADDRESS_SPACE = 65536;   // addresses of each area: 0 to 65535

enum : uint8_t {
    FC_READ_COILS = 0x01,
    FC_READ_DISCRETE_INPUTS = 0x02,
    FC_READ_HOLDING_REGISTERS = 0x03,
    FC_READ_INPUT_REGISTERS = 0x04,
    FC_WRITE_SINGLE_COIL = 0x05,
    FC_WRITE_SINGLE_REGISTER = 0x06,
    FC_WRITE_MULTIPLE_COILS = 0x0F,
    FC_WRITE_MULTIPLE_REGISTERS = 0x10,
};

uint16_t get_u16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void put_u16(uint8_t *p, unsigned v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Sends the whole frame; MSG_NOSIGNAL so that a client gone before its reply
// cannot end the process with SIGPIPE. The socket's send time-out (SO_SNDTIMEO), when
// it has one, bounds the whole reply: a client that does not take its replies fails
// the send with ETIMEDOUT instead of holding the thread that serves everyone.
int send_all(modbus_t *ctx, const uint8_t *buf, int len)
{
    typedef std::chrono::steady_clock clock;
    int s = modbus_get_socket(ctx);
    // The bound is looked up only once a send has to wait: a reply that fits the send buffer (every
    // reply of a client that takes them) costs one call.
    bool waited = false;
    bool bounded = false;
    clock::time_point deadline;
    int sent = 0;
    while (sent < len) {
        ssize_t n = send(s, buf + sent, static_cast<size_t>(len - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (!waited) {
            waited = true;
            timeval bound{0, 0};
            socklen_t boundLength = sizeof(bound);
            bounded = getsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &bound, &boundLength) == 0 &&
                      (bound.tv_sec > 0 || bound.tv_usec > 0);
            deadline = clock::now() + std::chrono::seconds(bound.tv_sec) + std::chrono::microseconds(bound.tv_usec);
        }
        int waitMs = -1;
        if (bounded) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (left <= 0) {
                errno = ETIMEDOUT;
                return -1;
            }
            waitMs = static_cast<int>(left);
        }
        pollfd ready{s, POLLOUT, 0};
        const int rc = poll(&ready, 1, waitMs);
        if (rc < 0 && errno != EINTR)
            return -1;
        if (rc == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
    }
    return sent;
}

// Builds the response frame, in the caller's buffer, around a PDU that the caller has placed after the header.
class Response {
public:
    Response(uint8_t *buf, const uint8_t *req, int header_length) : m_buf(buf), m_header(header_length)
    {
        std::memcpy(m_buf, req, static_cast<size_t>(header_length));
        put_u16(m_buf + 2, 0);   // protocol id
    }
    uint8_t *pdu() { return m_buf + m_header; }
    int header() const { return m_header; }
    // The length of the whole frame.
    int frame(int pdu_length)
    {
        // The MBAP length counts the unit id and the PDU.
        put_u16(m_buf + 4, static_cast<unsigned>(pdu_length + 1));
        return m_header + pdu_length;
    }
    int exception(uint8_t function, uint8_t code)
    {
        pdu()[0] = static_cast<uint8_t>(function | 0x80);
        pdu()[1] = code;
        return frame(2);
    }

private:
    uint8_t *m_buf;
    int m_header;
};

bool is_bit_function(uint8_t f)
{
    return f == FC_READ_COILS || f == FC_READ_DISCRETE_INPUTS || f == FC_WRITE_SINGLE_COIL
           || f == FC_WRITE_MULTIPLE_COILS;
}

// The reply to one request, built in rsp (KRV_MODBUS_DYNAMIC_REPLY_CAPACITY bytes); its length, or -1.
int reply(modbus_t *ctx, const uint8_t *req, int req_length, krv_modbus_mapping_dynamic_t *m, uint8_t *rsp_buf)
{
    const int h = TCP_HEADER_LENGTH;
    if (req == nullptr || m == nullptr || req_length < h + 1) {
        errno = EINVAL;
        return -1;
    }
    Response rsp(rsp_buf, req, h);
    const uint8_t function = req[h];
    const int slave = req[h - 1];
    const uint8_t *pdu = req + h;
    const int pdu_length = req_length - h;

    bool known = false;
    switch (function) {
    case FC_READ_COILS: known = m->read_coils != nullptr; break;
    case FC_READ_DISCRETE_INPUTS: known = m->read_discrete_inputs != nullptr; break;
    case FC_READ_HOLDING_REGISTERS: known = m->read_holding_registers != nullptr; break;
    case FC_READ_INPUT_REGISTERS: known = m->read_input_registers != nullptr; break;
    case FC_WRITE_SINGLE_COIL: known = m->write_single_coil != nullptr; break;
    case FC_WRITE_SINGLE_REGISTER: known = m->write_single_register != nullptr; break;
    case FC_WRITE_MULTIPLE_COILS: known = m->write_multiple_coils != nullptr; break;
    case FC_WRITE_MULTIPLE_REGISTERS: known = m->write_multiple_registers != nullptr; break;
    default: break;
    }
    if (!known)
        return rsp.exception(function, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);

    // Every request of the supported functions carries an address and a count or value.
    if (pdu_length < 5)
        return rsp.exception(function, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    const int address = get_u16(pdu + 1);
    const int field = get_u16(pdu + 3);

    // Counts and values first: nothing reaches the store for a request outside the limits.
    int nb = field;
    switch (function) {
    case FC_READ_COILS:
    case FC_READ_DISCRETE_INPUTS:
        if (nb < 1 || nb > MODBUS_MAX_READ_BITS)
            return rsp.exception(function, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        break;
    case FC_READ_HOLDING_REGISTERS:
    case FC_READ_INPUT_REGISTERS:
        if (nb < 1 || nb > MODBUS_MAX_READ_REGISTERS)
            return rsp.exception(function, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        break;
    case FC_WRITE_SINGLE_COIL:
        if (field != 0xFF00 && field != 0x0000)
            return rsp.exception(function, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        nb = 1;
        break;
    case FC_WRITE_SINGLE_REGISTER:
        nb = 1;
        break;
    case FC_WRITE_MULTIPLE_COILS:
    case FC_WRITE_MULTIPLE_REGISTERS: {
        const bool coils = function == FC_WRITE_MULTIPLE_COILS;
        const int max = coils ? MODBUS_MAX_WRITE_BITS : MODBUS_MAX_WRITE_REGISTERS;
        if (nb < 1 || nb > max || pdu_length < 6)
            return rsp.exception(function, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        const int byte_count = pdu[5];
        const int expected = coils ? (nb + 7) / 8 : nb * 2;
        if (byte_count != expected || pdu_length < 6 + byte_count)
            return rsp.exception(function, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        break;
    }
    }
    // Addresses end at 65535: a range that runs past it names nothing, whatever the mapping holds.
    if (address + nb > ADDRESS_SPACE)
        return rsp.exception(function, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);

    try {
        if (m->check_address != nullptr && !m->check_address(ctx, m, slave, function, address, nb))
            return rsp.exception(function, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);

        uint8_t *out = rsp.pdu();
        const int base = rsp.header();
        switch (function) {
        case FC_READ_COILS:
        case FC_READ_DISCRETE_INPUTS:
        case FC_READ_HOLDING_REGISTERS:
        case FC_READ_INPUT_REGISTERS: {
            const bool bits = is_bit_function(function);
            const int bytes = bits ? (nb + 7) / 8 : nb * 2;
            // Offsets handed to the callbacks count from the start of the frame.
            const int start = base + 2;
            krv_modbus_dynamic_response_read_bits_cb cb =
                function == FC_READ_COILS ? m->read_coils
                : function == FC_READ_DISCRETE_INPUTS ? m->read_discrete_inputs
                : function == FC_READ_HOLDING_REGISTERS ? m->read_holding_registers
                                                        : m->read_input_registers;
            uint8_t *frame = out - base;
            std::memset(out + 2, 0, static_cast<size_t>(bytes));
            int end = cb(ctx, m, slave, function, address, nb, frame, start);
            if (end != start + bytes)
                return rsp.exception(function, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
            out[0] = function;
            out[1] = static_cast<uint8_t>(bytes);
            return rsp.frame(2 + bytes);
        }
        case FC_WRITE_SINGLE_COIL:
            m->write_single_coil(ctx, m, slave, function, address, field == 0xFF00 ? 1 : 0);
            std::memcpy(out, pdu, 5);
            return rsp.frame(5);
        case FC_WRITE_SINGLE_REGISTER:
            m->write_single_register(ctx, m, slave, function, address, static_cast<uint16_t>(field));
            std::memcpy(out, pdu, 5);
            return rsp.frame(5);
        case FC_WRITE_MULTIPLE_COILS:
            m->write_multiple_coils(ctx, m, slave, function, address, pdu + 6, static_cast<unsigned>(nb));
            std::memcpy(out, pdu, 5);
            return rsp.frame(5);
        case FC_WRITE_MULTIPLE_REGISTERS: {
            uint16_t words[MODBUS_MAX_WRITE_REGISTERS];
            for (int i = 0; i < nb; ++i)
                words[i] = get_u16(pdu + 6 + 2 * i);
            m->write_multiple_registers(ctx, m, slave, function, address, words, static_cast<unsigned>(nb));
            std::memcpy(out, pdu, 5);
            return rsp.frame(5);
        }
        }
    } catch (const std::exception &) {
        return rsp.exception(function, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
    } catch (...) {
        return rsp.exception(function, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
    }
    return rsp.exception(function, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
}

} // namespace

extern "C" {

krv_modbus_mapping_dynamic_t *krv_modbus_mapping_dynamic_new(void)
{
    void *p = std::calloc(1, sizeof(krv_modbus_mapping_dynamic_t));
    if (p == nullptr)
        errno = ENOMEM;
    return static_cast<krv_modbus_mapping_dynamic_t *>(p);
}

void krv_modbus_mapping_dynamic_free(krv_modbus_mapping_dynamic_t *mb_mapping)
{
    std::free(mb_mapping);
}

int krv_modbus_reply_dynamic(modbus_t *ctx, const uint8_t *req, int req_length,
                             krv_modbus_mapping_dynamic_t *mb_mapping)
{
    uint8_t rsp[KRV_MODBUS_DYNAMIC_REPLY_CAPACITY];
    const int length = reply(ctx, req, req_length, mb_mapping, rsp);
    return length < 0 ? -1 : send_all(ctx, rsp, length);
}

int krv_modbus_reply_dynamic_frame(modbus_t *ctx, const uint8_t *req, int req_length,
                                   krv_modbus_mapping_dynamic_t *mb_mapping, uint8_t *rsp, int rsp_capacity)
{
    if (rsp == nullptr || rsp_capacity < KRV_MODBUS_DYNAMIC_REPLY_CAPACITY) {
        errno = EINVAL;
        return -1;
    }
    return reply(ctx, req, req_length, mb_mapping, rsp);
}

} // extern "C"
