#ifndef KRV_STRINGS_WRITERS_PRIVATE_H
#define KRV_STRINGS_WRITERS_PRIVATE_H

// For the loops of the kit that sleep until something happens (a remote-update cycle held in the pause, the
// Modbus server's socket wait) and write the store's pending texts to its side file when they are due
// (datastore_strings_save.cpp).

#include <functional>

namespace KRV {

class DataStore;

// A loop that sleeps until woken, from construction to destruction: wake is called (on the thread that sets
// a text, or that ends a cycle) when texts become pending and no running cycle will write them. It must not
// block, and must not be called once the object is gone: the destructor waits for a call under way.
class StringsWakeup {
public:
    StringsWakeup(DataStore& ds, std::function<void()> wake);
    ~StringsWakeup();
    StringsWakeup(const StringsWakeup&) = delete;
    StringsWakeup& operator=(const StringsWakeup&) = delete;

private:
    DataStore& m_ds;
    const std::function<void()> m_wake;
};

// Milliseconds until the pending texts are due (0: due now), or -1 when there is nothing such a loop has to
// write: no text pending, a running cycle writes them, or the store has no side file to write.
long strings_due_in_ms(const DataStore& ds);

// Writes the texts when due, after any write of another thread under way.
void write_due_strings(DataStore& ds);

// A cycle that looked for texts every period has stopped or been held: the sleeping loops take over.
void strings_poller_gone(DataStore& ds);

} // namespace KRV

#endif
