#include "server_room_private.h"

#include <algorithm>
#include <iterator>

namespace KRV {

namespace {

const char *const WHY[] = {"no request", "requests in one exchange only, none since", "polling lapsed",
                           "requests in one exchange only", "no request yet"};

// Hosts remembered at most: past it, those forgotten soonest make room (a flood of connections that poll a
// moment from ever new hosts costs no more memory).
const size_t POLLED_LATELY_MAX = 1024;

} // namespace

void PolledLately::closed(const ClientStanding &c, clock_type::time_point now, clock_type::duration pollBound)
{
    const clock_type::time_point until = c.lastActive + pollBound;
    if (!c.polled || until <= now)
        return;
    clock_type::time_point &held = m_until[c.host];
    held = std::max(held, until);
    if (m_until.size() <= POLLED_LATELY_MAX)
        return;
    for (auto it = m_until.begin(); it != m_until.end();)
        it = it->second <= now ? m_until.erase(it) : std::next(it);
    if (m_until.size() > POLLED_LATELY_MAX)
        m_until.erase(std::min_element(m_until.begin(), m_until.end(),
                                       [](const auto &a, const auto &b) { return a.second < b.second; }));
}

bool PolledLately::holds(uint32_t host, clock_type::time_point now) const
{
    const auto it = m_until.find(host);
    return it != m_until.end() && it->second > now;
}

NewcomerRoom::NewcomerRoom(uint32_t newcomerHost, clock_type::time_point now, clock_type::duration grace,
                           clock_type::duration pollBound, const PolledLately &lately)
    : m_newcomerHost(newcomerHost), m_now(now), m_grace(grace), m_pollBound(pollBound), m_lately(lately)
{
}

NewcomerRoom::Kind NewcomerRoom::kindOf(const ClientStanding &c) const
{
    const clock_type::duration silent = m_now - c.lastActive;
    if (!c.spoke)
        return silent > m_grace ? NO_REQUEST : NONE_YET;
    if (silent > m_pollBound)
        return c.polled ? LAPSED : SPOKE_ONCE;
    return c.polled ? POLLING : ONE_BURST;
}

int NewcomerRoom::pollersOf(uint32_t host) const
{
    const auto it = m_pollers.find(host);
    return it == m_pollers.end() ? 0 : it->second;
}

int NewcomerRoom::freshOf(uint32_t host) const
{
    const auto it = m_freshBy.find(host);
    return it == m_freshBy.end() ? 0 : it->second;
}

void NewcomerRoom::count(const ClientStanding &c, bool midExchange)
{
    const Kind kind = kindOf(c);
    if (kind == POLLING)
        ++m_pollers[c.host];
    else if (!midExchange)
        ++m_fresh[kind];
    if (kind == ONE_BURST || kind == NONE_YET)
        ++m_freshBy[c.host];
}

void NewcomerRoom::offer(int socket, const ClientStanding &c, bool midExchange)
{
    const Kind kind = kindOf(c);
    if (kind == POLLING || midExchange)
        return;
    const clock_type::rep since = c.lastActive.time_since_epoch().count();
    const int pollers = pollersOf(c.host);
    Key key;
    switch (kind) {
    case NO_REQUEST:
        key = Key(0, 0, 0, 0, 0, 0, since);
        break;
    case SPOKE_ONCE:
        key = Key(1, 0, 0, 0, 0, 0, since);
        break;
    case LAPSED:
        key = Key(1, 1, -pollers, 0, 0, 0, since);
        break;
    default: {
        // A fresh one of a host whose clients poll, or polled lately, is taken for one of theirs (a master's
        // reconnect, or its masters coming again together): those of hosts holding none go first, then those of
        // the host holding the most, and a newcomer never takes the place of one of a host holding fewer than its
        // own. Then those of the host holding the most fresh ones, counted up
        // to what the newcomer's host holds: a flood's newcomer takes the place of one of its own host's, not of a
        // master alone on its host that began after them, and a host holding more than the newcomer's (masters
        // there before the flood) stands level with it; level, a newcomer whose host holds others fresh takes one of
        // those (masters that came before a flood and have not polled yet outnumber it, and their one exchange is
        // not taken for its kind). Of the fresh ones, the kind most of them are (a flood's kind) gives way first. Of those that spoke, the one that began last: connections there before a flood keep
        // their places, a master that polls faster than the burst bound too; of those that have not, the oldest:
        // each has for its first request as long as the places allow.
        if (pollers > 0 && pollers < pollersOf(m_newcomerHost))
            return;
        const bool spokeFirst = m_fresh[ONE_BURST] > m_fresh[NONE_YET];
        const int order = (kind == ONE_BURST) == spokeFirst ? 0 : 1;
        const int share = std::min(freshOf(c.host), freshOf(m_newcomerHost));
        const int own = c.host == m_newcomerHost && freshOf(m_newcomerHost) > 1 ? 0 : 1;
        const bool masters = pollers > 0 || m_lately.holds(c.host, m_now);
        key = Key(2, masters ? 1 : 0, -pollers, -share, own, order,
                  kind == ONE_BURST ? -c.firstRequest.time_since_epoch().count() : since);
        break;
    }
    }
    if (m_socket >= 0 && !(key < m_key))
        return;
    m_socket = socket;
    m_key = key;
    m_kind = kind;
    m_silent = m_now - c.lastActive;
}

std::string NewcomerRoom::why() const
{
    const long silentMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(m_silent).count());
    return std::string(WHY[m_kind]) + ", silent for " + std::to_string(silentMs) + " ms";
}

} // namespace KRV
