#ifndef KRV_SERVER_ROOM_PRIVATE_H
#define KRV_SERVER_ROOM_PRIVATE_H

// Who makes room for a newcomer once the Modbus server holds as many clients as it may (the rule is told with
// DataStoreModbusServer::Limits). What the server knows of each client for it is a ClientStanding.

#include <chrono>
#include <cstdint>
#include <string>
#include <tuple>
#include <unordered_map>

namespace KRV {

struct ClientStanding {
    typedef std::chrono::steady_clock clock_type;

    uint32_t host = 0;                    // its IPv4 address, in network byte order
    bool spoke = false;                   // a request of it has been answered
    bool polled = false;                  // requests of it came at least the burst bound apart
    clock_type::time_point firstRequest;  // when its first answered request had arrived
    clock_type::time_point lastActive;    // connection or the last bytes received

    // Notes that requests of it, arrived by lastActive, were answered: those within burst of its first are the
    // one exchange of a client that speaks once, a later one makes it poll.
    void answered(clock_type::duration burst)
    {
        if (!spoke) {
            spoke = true;
            firstRequest = lastActive;
        } else if (!polled && lastActive - firstRequest >= burst) {
            polled = true;
        }
    }
};

// The hosts whose connections polled lately: a connection that polled, once closed, leaves its host remembered
// until it would have lapsed, so that masters of that host coming again together are taken for its masters.
class PolledLately {
public:
    typedef ClientStanding::clock_type clock_type;

    void closed(const ClientStanding &c, clock_type::time_point now, clock_type::duration pollBound);
    bool holds(uint32_t host, clock_type::time_point now) const;
    void clear() { m_until.clear(); }

private:
    std::unordered_map<uint32_t, clock_type::time_point> m_until;   // by host: when it is forgotten
};

class NewcomerRoom {
public:
    typedef ClientStanding::clock_type clock_type;

    // grace: the time a connection has for its first request; pollBound: the silence past which a client that
    // polled has lapsed, and one that spoke once is done.
    NewcomerRoom(uint32_t newcomerHost, clock_type::time_point now, clock_type::duration grace,
                 clock_type::duration pollBound, const PolledLately &lately);

    // Every client is counted first, then each is offered; the room is the place of the one offered that gives
    // way first. A client in the middle of an exchange (a reply of it not yet sent) gives way to none.
    void count(const ClientStanding &c, bool midExchange);
    void offer(int socket, const ClientStanding &c, bool midExchange);

    // The socket whose place the newcomer takes, or -1 when it is refused.
    int socket() const { return m_socket; }
    // Why that client gives way, and how long it has been silent.
    std::string why() const;

private:
    // The order clients give way in, smallest first: by tier, then by its host's group and pollers, then by
    // its host's fresh ones and whether it is of the newcomer's host, then by kind, then by the time that orders
    // that kind.
    typedef std::tuple<int, int, int, int, int, int, clock_type::rep> Key;

    enum Kind {
        NO_REQUEST,   // never sent a request, past its grace
        SPOKE_ONCE,   // requests in one exchange only, silent past the polling bound
        LAPSED,       // polled, silent past the polling bound
        ONE_BURST,    // requests in one exchange only, within the polling bound
        NONE_YET,     // no request yet, within its grace
        POLLING,
    };

    Kind kindOf(const ClientStanding &c) const;
    int pollersOf(uint32_t host) const;
    int freshOf(uint32_t host) const;

    uint32_t m_newcomerHost;
    clock_type::time_point m_now;
    clock_type::duration m_grace;
    clock_type::duration m_pollBound;
    const PolledLately &m_lately;
    std::unordered_map<uint32_t, int> m_pollers;   // the clients polling within the bound, by host
    std::unordered_map<uint32_t, int> m_freshBy;   // the fresh clients, by host, those mid-exchange too
    int m_fresh[POLLING + 1] = {};                 // the clients of each kind, not in the middle of an exchange
    int m_socket = -1;
    Key m_key;
    Kind m_kind = NO_REQUEST;
    clock_type::duration m_silent{};
};

} // namespace KRV

#endif
