#include "server_texts_private.h"

#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

#include "strings_writers_private.h"

namespace KRV {

ServerTexts::ServerTexts(DataStore& ds) : m_ds(ds), m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_fd >= FD_SETSIZE) {
        close(m_fd);
        m_fd = -1;
    }
    const int fd = m_fd;
    m_wakeup.reset(new StringsWakeup(ds, [fd] {
        // write() alone: the thread that sets a text never waits for the server.
        const uint64_t one = 1;
        if (fd >= 0) {
            const ssize_t written = write(fd, &one, sizeof(one));
            (void)written;   // only a counter at its maximum refuses, and that wakes the loop already
        }
    }));
}

ServerTexts::~ServerTexts()
{
    m_wakeup.reset();
    if (m_fd >= 0)
        close(m_fd);
}

long ServerTexts::waitMs(long ms) const
{
    const long due = strings_due_in_ms(m_ds);
    if (due < 0)
        return ms;
    return ms < 0 || due < ms ? due : ms;
}

void ServerTexts::writeWhenDue(const fd_set& readable)
{
    if (m_fd >= 0 && FD_ISSET(m_fd, &readable)) {
        uint64_t wakes;
        const ssize_t got = read(m_fd, &wakes, sizeof(wakes));
        (void)got;   // the counter is reset: the next wake makes it readable again
    }
    if (strings_due_in_ms(m_ds) == 0)
        write_due_strings(m_ds);
}

} // namespace KRV
