#ifndef KRV_DESCR_BLOCK_PRIVATE_H
#define KRV_DESCR_BLOCK_PRIVATE_H

// Descriptors made together, in one allocation: those of one load. A load of many variables makes them
// without one heap object each, and touches their memory in large steps.
//
// Each descriptor is still a shared object of its own: allocate_shared places it with its reference
// counts in one fixed-size slot of the arena, so it is destroyed when its own count reaches zero and a
// weak_ptr to it expires then, whatever becomes of the others. The arena's memory goes back once the
// last descriptor made in it is gone: every slot's allocator holds the arena.

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include "descr.h"

namespace KRV {

class DescriptorArena {
public:
    // Room for capacity slots, made at the first one taken, when the slot size is known. wholeRoom: every
    // slot will be taken, so the memory is made ready in one step, not page by page as it is written.
    explicit DescriptorArena(size_t capacity, bool wholeRoom = false);
    ~DescriptorArena();
    DescriptorArena(const DescriptorArena&) = delete;
    DescriptorArena& operator=(const DescriptorArena&) = delete;

    size_t capacity() const { return m_capacity; }
    size_t size() const { return m_used; }
    bool full() const { return m_used == m_capacity; }
    size_t slotBytes() const { return m_slot; }
    bool mapped() const { return m_mapped_bytes != 0; }

    // The next slot for an object of bytes and align; std::bad_alloc when full or when the object does not
    // fit the arena's slots.
    void* takeSlot(size_t bytes, size_t align);

private:
    void makeRoom(size_t slot);

    char* m_room;
    size_t m_slot;           // 0 until the first slot is taken
    size_t m_used;
    size_t m_capacity;
    size_t m_mapped_bytes;   // 0 when the room came from operator new
    bool m_whole_room;
};

// Hands out slots of an arena, one object at a time; gives nothing back per slot.
template <typename T> class SlotAllocator {
public:
    using value_type = T;

    explicit SlotAllocator(std::shared_ptr<DescriptorArena> arena) noexcept : m_arena(std::move(arena)) {}
    template <typename U> SlotAllocator(const SlotAllocator<U>& other) noexcept : m_arena(other.arena()) {}

    T* allocate(size_t n)
    {
        if (n != 1)
            throw std::bad_alloc();
        return static_cast<T*>(m_arena->takeSlot(sizeof(T), alignof(T)));
    }
    void deallocate(T*, size_t) noexcept {}

    const std::shared_ptr<DescriptorArena>& arena() const noexcept { return m_arena; }

    template <typename U> bool operator==(const SlotAllocator<U>& other) const noexcept
    {
        return m_arena == other.arena();
    }
    template <typename U> bool operator!=(const SlotAllocator<U>& other) const noexcept
    {
        return !(*this == other);
    }

private:
    std::shared_ptr<DescriptorArena> m_arena;
};

// A descriptor made in the next slot of the arena, which must not be full.
template <typename... Args>
VariableDescrSPtr make_descriptor(const std::shared_ptr<DescriptorArena>& arena, Args&&... args)
{
    return std::allocate_shared<VariableDescr>(SlotAllocator<VariableDescr>(arena), std::forward<Args>(args)...);
}

} // namespace KRV

#endif
