#include "server_descriptors_private.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

namespace KRV {

namespace {

// Descriptors left to the rest of the process when the clients take all the others.
const int DESCRIPTORS_KEPT_FREE = 64;

// How old a count of the rest of the process's descriptors may grow: what it opens meanwhile is seen that late,
// or as soon as the server is at its cap.
const std::chrono::seconds RECOUNT_EVERY(1);

int descriptor_limit()
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < static_cast<rlim_t>(FD_SETSIZE))
        return static_cast<int>(limit.rlim_cur);
    return FD_SETSIZE;
}

} // namespace

int ServerDescriptors::capacity(int held, bool recount, clock_type::time_point now)
{
    if (recount || m_others < 0 || now - m_countedAt >= RECOUNT_EVERY) {
        const int limit = descriptor_limit();
        m_probe.resize(static_cast<size_t>(limit));
        for (int fd = 0; fd < limit; ++fd)
            m_probe[static_cast<size_t>(fd)] = pollfd{fd, 0, 0};
        // poll() marks each descriptor below the limit that is not open: all of them counted in one call.
        if (poll(m_probe.data(), static_cast<nfds_t>(limit), 0) >= 0) {
            int open = 0;
            for (const pollfd &p : m_probe)
                open += (p.revents & POLLNVAL) == 0 ? 1 : 0;
            m_limit = limit;
            m_others = open > held ? open - held : 0;
            m_countedAt = now;
        } else if (m_others < 0) {
            // Not counted: the rest of the process is taken to hold no more than it is left.
            m_limit = limit;
            m_others = DESCRIPTORS_KEPT_FREE;
        }
    }
    return m_limit - m_others - DESCRIPTORS_KEPT_FREE;
}

bool ServerDescriptors::holdSpare()
{
    if (m_spare < 0)
        m_spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return m_spare >= 0;
}

void ServerDescriptors::releaseSpare()
{
    if (m_spare >= 0) {
        close(m_spare);
        m_spare = -1;
    }
}

} // namespace KRV
