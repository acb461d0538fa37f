#ifndef KRV_SERVER_TEXTS_PRIVATE_H
#define KRV_SERVER_TEXTS_PRIVATE_H

// The served store's pending texts, for the Modbus server's loop: its socket wait ends when they are due (or
// when a text set on another thread makes some pending), and the loop writes them after the replies of its
// turn. With nothing pending the wait has no time-out of theirs.

#include <memory>

#include <sys/select.h>

namespace KRV {

class DataStore;
class StringsWakeup;

class ServerTexts {
public:
    explicit ServerTexts(DataStore& ds);
    ~ServerTexts();
    ServerTexts(const ServerTexts&) = delete;
    ServerTexts& operator=(const ServerTexts&) = delete;

    // Readable once texts became pending; -1 when no such descriptor select() can watch could be made (the
    // texts that the server's own clients set are still written).
    int fd() const { return m_fd; }
    // The time-out of a turn's wait: the shorter of ms and the time until the texts are due; -1 for none.
    long waitMs(long ms) const;
    // After a turn whose wait found readable: writes the texts when they are due.
    void writeWhenDue(const fd_set& readable);

private:
    DataStore& m_ds;
    int m_fd;
    std::unique_ptr<StringsWakeup> m_wakeup;
};

} // namespace KRV

#endif
