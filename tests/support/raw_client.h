#ifndef KRV_TEST_RAW_CLIENT_H
#define KRV_TEST_RAW_CLIENT_H

// Raw frames over a plain socket to a server on 127.0.0.1, for what a libmodbus client refuses to send.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace krvtest {

class RawClient {
public:
    // rcvbuf: the receive buffer (and so the window the server may fill), set before the connection; source: the
    // address the connection comes from (another host of the loopback range, see loopback_peer.h), null for
    // the system's choice.
    explicit RawClient(int port, int rcvbuf = 0, const char *source = nullptr);
    ~RawClient() { close(); }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    void close();
    bool connected() const { return m_ok; }
    int fd() const { return m_fd; }

    // Sends an MBAP frame (transaction id tid, unit 1) around the PDU.
    bool send(const std::vector<uint8_t> &pdu, uint16_t tid = 0x1234);
    bool sendBytes(const std::vector<uint8_t> &f);
    // Sends copies of a whole frame back to back without reading a reply, as far as the buffers between take
    // them, until all are sent, the server has hung up or timeoutMs has passed.
    void sendUnread(const std::vector<uint8_t> &frame, int copies, int timeoutMs);
    // True once the server has closed or reset the connection, without reading anything.
    bool hungUp(int timeoutMs);
    // True once the server has closed the connection (end of stream or reset), reading and dropping what
    // it sent before; false when it is still open after timeoutMs.
    bool closedByServer(int timeoutMs);
    // The whole response frame, or empty on close or when none came within the shared wait bound.
    std::vector<uint8_t> receive();

private:
    bool readExactly(uint8_t *p, size_t n);

    int m_fd;
    bool m_ok;
};

} // namespace krvtest

#endif
