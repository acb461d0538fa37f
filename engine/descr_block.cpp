#include "descr_block_private.h"

#include <sys/mman.h>

namespace KRV {

namespace {

// Room of this size or more is mapped on its own, in huge pages where the system gives them: one page
// fault per 2 MiB instead of one per 4 KiB as the descriptors are first written.
constexpr size_t MAPPED_ROOM = 4u << 20;
constexpr size_t HUGE_PAGE = 2u << 20;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers watch heap memory only.
constexpr bool MAP_LARGE_ROOM = false;
#else
constexpr bool MAP_LARGE_ROOM = true;
#endif

void* map_room(size_t bytes)
{
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // Only a hint: without huge pages the room is ordinary pages.
    (void)::madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return p;
}

} // namespace

DescriptorBlock::DescriptorBlock(size_t capacity) : m_items(nullptr), m_size(0), m_capacity(capacity), m_mapped_bytes(0)
{
    if (capacity == 0)
        return;
    if (capacity > SIZE_MAX / sizeof(VariableDescr))
        throw std::bad_alloc();
    const size_t bytes = capacity * sizeof(VariableDescr);
    if (MAP_LARGE_ROOM && bytes >= MAPPED_ROOM) {
        m_mapped_bytes = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        m_items = static_cast<VariableDescr*>(map_room(m_mapped_bytes));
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
