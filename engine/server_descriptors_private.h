#ifndef KRV_SERVER_DESCRIPTORS_PRIVATE_H
#define KRV_SERVER_DESCRIPTORS_PRIVATE_H

// The descriptors that the Modbus server may give its clients: those below the process's limit (and below
// FD_SETSIZE, which select() can watch) that the rest of the process does not hold, less a few left to it; and a
// spare one, held so that a connection can still be taken in, and room made for it, once none is free.

#include <chrono>
#include <vector>

#include <poll.h>

namespace KRV {

class ServerDescriptors {
public:
    ServerDescriptors() = default;
    ~ServerDescriptors() { releaseSpare(); }
    ServerDescriptors(const ServerDescriptors &) = delete;
    ServerDescriptors &operator=(const ServerDescriptors &) = delete;

    // How many clients the descriptors allow, held being the descriptors that clients hold now (a newcomer's
    // included). The descriptors of the rest of the process are counted again when recount is true or the last
    // count is old; otherwise the last count holds.
    int capacity(int held, bool recount, std::chrono::steady_clock::time_point now);

    // Holds the spare descriptor (when it is not held already); false when no descriptor was free for it.
    bool holdSpare();
    // Closes the spare descriptor, so that one is free.
    void releaseSpare();
    bool spareHeld() const { return m_spare >= 0; }

private:
    typedef std::chrono::steady_clock clock_type;

    std::vector<pollfd> m_probe;   // one entry per descriptor below the limit, for counting them in one call
    int m_limit = 0;               // the descriptors select() can watch within the process's limit
    int m_others = -1;             // descriptors below the limit that were no client's at the last count, or -1
    clock_type::time_point m_countedAt;
    int m_spare = -1;
};

} // namespace KRV

#endif
