#include "engine.h"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <locale>
#include <sstream>

namespace KRV {

std::string variable_sort_key(const VariableDescr& vd)
{
    // The fill goes in front of a minus sign (-2 gives 00-2); a wider number is kept whole.
    std::ostringstream key;
    // Digits alone, whatever the global locale: the key decides the variables' order, which the
    // backing file and the compiled twin follow.
    key.imbue(std::locale::classic());
    key << vd.remote.repr() << "|" << std::right << std::setfill(' ') << std::setw(2) << mode2str(vd.mode) << "|"
        << std::setfill('0') << std::setw(4) << vd.refresh << "|" << std::setw(4) << vd.refresh_visible;
    return key.str();
}

bool VariableDescr_Cmp::operator()(const VariableDescrSPtr& a, const VariableDescrSPtr& b) const
{
    const bool aRemote = a->isRemote();
    const bool bRemote = b->isRemote();
    if (aRemote && bRemote)
        return variable_sort_key(*a) < variable_sort_key(*b);
    if (bRemote)
        return true;
    if (aRemote)
        return false;
    return a->index < b->index;
}

// Whether next can join the block whose last variable is prev.
static bool contiguous(const VariableDescr& prev, const VariableDescr& next)
{
    if (prev.kind != next.kind)
        return false;
    if (prev.isRemote() != next.isRemote())
        return false;
    if (prev.strKind != next.strKind)
        return false;
    // Each C- or Z-string run starts a block of its own and a head joins only its own elements.
    if (prev.isCZString() && next.headReference < 0)
        return false;
    if (!prev.isRemote())
        return next.index == prev.index + 1;

    const VariableRemoteInfo& p = prev.remote;
    const VariableRemoteInfo& n = next.remote;
    if (p.protocol() != n.protocol() || p.connection() != n.connection() || p.port() != n.port() ||
        p.node() != n.node() || p.slave() != n.slave() || p.area() != n.area())
        return false;
    // The address step of a run is the register count of its kind; kinds without one never chain.
    const int step = prev.nRegisters();
    return step > 0 && static_cast<int64_t>(n.address()) - static_cast<int64_t>(p.address()) == step;
}

static void print_block_line(const VariableBlock& block)
{
    const VariableDescr& first = block.first();
    std::ostringstream line;
    line.imbue(std::locale::classic());
    line << "found block " << block.index << "  " << block.start << ":" << block.end;
    if (block.isRemote()) {
        line << "  (addr: " << first.remote.address() << ":" << block.last().remote.address()
             << "  #vars:" << block.nVariables() << "  #regs:" << block.nRegisters() << "  kind:" << first.kindStr()
             << "  mode:" << mode2str(first.mode) << "  refresh:" << block.refresh << "/" << block.refresh_visible
             << "  first:" << first.name << ")";
    } else {
        line << "  (LOCAL" << "  #vars:" << block.nVariables() << "  first:" << first.name << ")";
    }
    std::cout << line.str() << std::endl;
}

DataStore& DataStore::_detectContiguousBlocks()
{
    // Stable, so that an unchanged configuration always gives the same indices: the backing file,
    // the compiled twin and the server addresses all follow them.
    // The order of VariableDescr_Cmp, with each remote variable's key made once instead of in every
    // comparison (which cost more than all the rest of a text load of 50 000 variables).
    std::vector<std::pair<std::string, VariableDescrSPtr>> keyed;
    keyed.reserve(descr_v.size());
    for (const VariableDescrSPtr& vd : descr_v)
        keyed.emplace_back(vd->isRemote() ? variable_sort_key(*vd) : std::string(), vd);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        const bool aRemote = a.second->isRemote();
        const bool bRemote = b.second->isRemote();
        if (aRemote && bRemote)
            return a.first < b.first;
        if (aRemote != bRemote)
            return bRemote;
        return a.second->index < b.second->index;
    });
    for (size_t i = 0; i < descr_v.size(); ++i) {
        descr_v[i] = std::move(keyed[i].second);
        descr_v[i]->index = static_cast<int>(i);
    }

    const size_t n = descr_v.size();
    size_t i = 0;
    while (i < n) {
        VariableDescr& head = *descr_v[i];
        VariableBlockSPtr block = std::make_shared<VariableBlock>(this, static_cast<int>(i), static_cast<int>(i));
        block->index = static_cast<int>(m_vblocks.size());
        block->refresh = head.refresh;
        block->refresh_visible = head.refresh_visible;
        block->refresh_current = head.refresh_current;
        block->m_trace = head.m_trace;
        head.m_vblock_ptr = block;

        // 2000 coils or discrete inputs, 125 registers: the largest Modbus read requests.
        const int limit = head.kind == PLC_BOOL ? 2000 : 125;
        const int rpv = head.nRegisters();
        size_t j = i + 1;
        for (; j < n; ++j) {
            const int registers = (block->end - block->start + 1) * rpv;
            if (registers >= limit || registers + rpv > limit)
                break;
            if (!contiguous(*descr_v[j - 1], *descr_v[j]))
                break;
            descr_v[j]->m_vblock_ptr = block;
            block->end = static_cast<int>(j);
        }

        print_block_line(*block);
        m_vblocks.push_back(block);
        i = j;
    }
    return *this;
}

} // namespace KRV
