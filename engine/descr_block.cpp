#include "descr_block_private.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#define KRV_LSAN_ROOTS 1
#endif

namespace KRV {

namespace {

// Room of this size or more is mapped on its own and given back whole when the arena goes.
constexpr size_t MAPPED_ROOM = 64u << 10;
// Room of a huge page or more that will be filled lies on huge-page boundaries, so that the system may
// give it huge pages: one page fault per 2 MiB instead of one per 4 KiB as the descriptors are first
// written. Room that may stay mostly empty is left to ordinary pages: a huge page is faulted whole.
constexpr size_t HUGE_PAGE = 2u << 20;

char* map_anonymous(size_t bytes)
{
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    return static_cast<char*>(p);
}

// bytes is a multiple of the page size.
char* map_room(size_t bytes, bool wholeRoom)
{
    if (!wholeRoom)
        return map_anonymous(bytes);
    char* room;
    if (bytes < HUGE_PAGE) {
        room = map_anonymous(bytes);
    } else {
        // Mapped a huge page longer, then cut to a huge-page boundary: the kernel aligns only some lengths.
        const size_t span = bytes + HUGE_PAGE;
        char* const p = map_anonymous(span);
        room = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1));
        if (room > p)
            ::munmap(p, static_cast<size_t>(room - p));
        const size_t tail = static_cast<size_t>(p + span - (room + bytes));
        if (tail > 0)
            ::munmap(room + bytes, tail);
#ifdef MADV_HUGEPAGE
        // Only a hint: without huge pages the room is made of ordinary pages.
        (void)::madvise(room, bytes, MADV_HUGEPAGE);
#endif
    }
#ifdef MADV_POPULATE_WRITE
    // Every page will be written: made ready in one call rather than a fault at a time (a kernel without
    // it leaves the pages to their first write).
    (void)::madvise(room, bytes, MADV_POPULATE_WRITE);
#endif
    return room;
}

} // namespace

DescriptorArena::DescriptorArena(size_t capacity, bool wholeRoom)
    : m_room(nullptr), m_slot(0), m_used(0), m_capacity(capacity), m_mapped_bytes(0), m_whole_room(wholeRoom)
{
}

void DescriptorArena::makeRoom(size_t slot)
{
    if (m_capacity > (SIZE_MAX - HUGE_PAGE) / slot)
        throw std::bad_alloc();
    const size_t bytes = m_capacity * slot;
    if (bytes >= MAPPED_ROOM) {
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        const size_t mappedBytes = (bytes + page - 1) / page * page;
        m_room = map_room(mappedBytes, m_whole_room);
        m_mapped_bytes = mappedBytes;
#ifdef KRV_LSAN_ROOTS
        // The descriptors' own heap memory is reached through this room, which is no heap block.
        __lsan_register_root_region(m_room, m_mapped_bytes);
#endif
    } else {
        m_room = static_cast<char*>(::operator new(bytes));
    }
    m_slot = slot;
}

void* DescriptorArena::takeSlot(size_t bytes, size_t align)
{
    // Every slot starts on a multiple of its size from the room, which is aligned for any fundamental type.
    const size_t slot = (bytes + align - 1) / align * align;
    if (m_used == m_capacity || align > alignof(std::max_align_t) || (m_slot != 0 && slot != m_slot))
        throw std::bad_alloc();
    if (m_room == nullptr)
        makeRoom(slot);
    return m_room + m_slot * m_used++;
}

DescriptorArena::~DescriptorArena()
{
    if (m_mapped_bytes != 0) {
#ifdef KRV_LSAN_ROOTS
        __lsan_unregister_root_region(m_room, m_mapped_bytes);
#endif
        ::munmap(m_room, m_mapped_bytes);
    } else {
        ::operator delete(m_room);
    }
}

} // namespace KRV
