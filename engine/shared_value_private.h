#ifndef KRV_SHARED_VALUE_PRIVATE_H
#define KRV_SHARED_VALUE_PRIVATE_H

// Access to the words that the GUI, observers, remote-update and server threads share without a lock: the
// values of the store's arrays (data, remote), the dirty flags, the states, the cycle stamps and the cycle
// counter. A value's kind never changes while its storage exists, so its 32-bit payload is the only word of
// a value that changes: it is read and written whole, as an atomic word, and so is every flag, state and
// stamp. On amd64 each of these is a plain move. A string payload is an id of the string table, read and
// swapped under the table's lock, so that no reader ever uses an entry that another thread removes.

#include <cstdint>
#include <mutex>

#include "stringtable.h"
#include "value.h"

namespace KRV {

// The payload word, released by a writer and acquired by a reader: a reader that sees a new payload also
// sees what the writer did before (the state a local write sets ahead of its value, DataStore::setValue).
inline uint32_t load_payload(const VariableValue& shared)
{
    return __atomic_load_n(&shared.v.u32, __ATOMIC_ACQUIRE);
}

inline void store_payload(VariableValue& shared, uint32_t payload)
{
    __atomic_store_n(&shared.v.u32, payload, __ATOMIC_RELEASE);
}

// The 8-byte image of a shared value (value_image), its payload read as one word: the kind never changes.
inline uint64_t load_image(const VariableValue& shared)
{
    return static_cast<uint32_t>(shared.kind) | static_cast<uint64_t>(load_payload(shared)) << 32;
}

// A private copy of a shared value; a string gets a table entry of its own.
VariableValue load_value(const VariableValue& shared);
// Puts a value of the shared value's kind into it; a string's previous entry is removed.
void store_value(VariableValue& shared, const VariableValue& value);
// store_value, unless the shared value no longer equals expected (another writer came first); whether it stored.
bool store_value_if_unchanged(VariableValue& shared, const VariableValue& expected, const VariableValue& value);
// operator== of a shared value and a private one.
bool shared_equals(const VariableValue& shared, const VariableValue& value);

// f of the shared value as it is now, without a copy of a string: a string is read in place under the
// string table's lock (which every swap of a shared id takes), any other value through its payload word.
template <typename F> auto with_value(const VariableValue& shared, F&& f) -> decltype(f(shared))
{
    if (shared.kind != PLC_STRING) {
        VariableValue copy(shared.kind);
        copy.v.u32 = load_payload(shared);
        return f(copy);
    }
    const StringTablePtr table = StringTable::Instance();
    std::lock_guard<StringTable> guard(*table);
    return f(shared);
}

// A flag, state, stamp or counter word.
template <typename T> inline T load_word(const T& word)
{
    return __atomic_load_n(&word, __ATOMIC_RELAXED);
}

template <typename T> inline void store_word(T& word, T value)
{
    __atomic_store_n(&word, value, __ATOMIC_RELAXED);
}

// A variable's write count (DataStore::write_count), which every writer of its stored value advances once the
// value is in, and which the observers pass reads before it takes the value it tells and again after the calls.
// An increment, not a load and a store: a writer held between those two would put back a count that a pass
// has taken and hide the writes counted meanwhile. Released, and every change of it an increment: a pass that
// reads a count sees each value stored before any of the writes counted in it.
inline void count_write(uint32_t& count)
{
    __atomic_fetch_add(&count, 1u, __ATOMIC_RELEASE);
}

inline uint32_t load_write_count(const uint32_t& count)
{
    return __atomic_load_n(&count, __ATOMIC_ACQUIRE);
}

} // namespace KRV

#endif
