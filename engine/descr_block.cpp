#include "descr_block_private.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace KRV {

namespace {

// Room of this size or more is mapped on its own and given back whole when the block goes.
constexpr size_t MAPPED_ROOM = 64u << 10;
// Room of a huge page or more lies on huge-page boundaries, so that the system may give it huge pages:
// one page fault per 2 MiB instead of one per 4 KiB as the descriptors are first written.
constexpr size_t HUGE_PAGE = 2u << 20;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers watch heap memory only.
constexpr bool MAP_LARGE_ROOM = false;
#else
constexpr bool MAP_LARGE_ROOM = true;
#endif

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
    if (wholeRoom)
        (void)::madvise(room, bytes, MADV_POPULATE_WRITE);
#else
    (void)wholeRoom;
#endif
    return room;
}

} // namespace

DescriptorBlock::DescriptorBlock(size_t capacity, bool wholeRoom)
    : m_items(nullptr), m_size(0), m_capacity(capacity), m_mapped_bytes(0)
{
    if (capacity == 0)
        return;
    if (capacity > SIZE_MAX / sizeof(VariableDescr) - HUGE_PAGE)
        throw std::bad_alloc();
    const size_t bytes = capacity * sizeof(VariableDescr);
    if (MAP_LARGE_ROOM && bytes >= MAPPED_ROOM) {
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        m_mapped_bytes = (bytes + page - 1) / page * page;
        m_items = reinterpret_cast<VariableDescr*>(map_room(m_mapped_bytes, wholeRoom));
    } else {
        m_items = static_cast<VariableDescr*>(::operator new(bytes));
    }
}

DescriptorBlock::~DescriptorBlock()
{
    while (m_size > 0)
        m_items[--m_size].~VariableDescr();
    if (m_mapped_bytes != 0)
        ::munmap(m_items, m_mapped_bytes);
    else
        ::operator delete(m_items);
}

} // namespace KRV
