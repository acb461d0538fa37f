#ifndef KRV_DESCR_BLOCK_PRIVATE_H
#define KRV_DESCR_BLOCK_PRIVATE_H

// Descriptors made together, in one allocation: those of one load. A load of many variables makes them
// without one heap object each, and touches their memory in large steps.
//
// Each descriptor is handed out as a VariableDescrSPtr sharing the ownership of its whole block: a
// descriptor kept by a holder keeps the block alive, and the block's descriptors are destroyed together,
// in reverse order, once the last of them is released.

#include <cassert>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include "descr.h"

namespace KRV {

class DescriptorBlock {
public:
    // Room for capacity descriptors; none is made yet. wholeRoom: every place will be filled, so its memory
    // is made ready in one step, not page by page as the descriptors are written.
    explicit DescriptorBlock(size_t capacity, bool wholeRoom = false);
    ~DescriptorBlock();
    DescriptorBlock(const DescriptorBlock&) = delete;
    DescriptorBlock& operator=(const DescriptorBlock&) = delete;

    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }
    bool full() const { return m_size == m_capacity; }

    // Makes the next descriptor in place; the block must not be full.
    template <typename... Args> VariableDescr& emplace_back(Args&&... args)
    {
        assert(!full());
        VariableDescr* vd = new (m_items + m_size) VariableDescr(std::forward<Args>(args)...);
        ++m_size;
        return *vd;
    }

    VariableDescr& operator[](size_t i) { return m_items[i]; }
    const VariableDescr& operator[](size_t i) const { return m_items[i]; }
    VariableDescr& back() { return m_items[m_size - 1]; }
    VariableDescr* begin() { return m_items; }
    VariableDescr* end() { return m_items + m_size; }
    const VariableDescr* begin() const { return m_items; }
    const VariableDescr* end() const { return m_items + m_size; }

    // Descriptor i of the block, owning the block.
    static VariableDescrSPtr share(const std::shared_ptr<DescriptorBlock>& block, size_t i)
    {
        return VariableDescrSPtr(block, &(*block)[i]);
    }

private:
    VariableDescr* m_items;
    size_t m_size;
    size_t m_capacity;
    size_t m_mapped_bytes;   // 0 when the room came from operator new
};

} // namespace KRV

#endif
