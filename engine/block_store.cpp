// The block operations that read the descriptors of the block's store.

#include <algorithm>
#include <cassert>

#include "block.h"
#include "engine.h"

namespace KRV {

namespace {

// Of two refresh values, the one that reads more often: every n-th pass beats "once" (0 or -2) and the smaller
// n the more often; 0 beats -2, since the reads of limit dependents take 0 and not -2; any other value never
// reads.
int more_frequent_refresh(int a, int b)
{
    // When either value is a pass count, the positive one wins, or the smaller of two: (5, 2)
    // gives 2, and (5, -2) gives 5.
    if (a > 0 || b > 0)
        return a <= 0 ? b : b <= 0 ? a : std::min(a, b);
    // Neither value is positive here, so a 0 on either side wins: (0, -2) gives 0.
    if (a == 0 || b == 0)
        return 0;
    // Both values are negative here: -2 wins over any other value, and two other values give a, so
    // (-1, -3) gives -1.
    return a == -2 ? a : b == -2 ? b : a;
}

} // namespace

int VariableBlock::getVariablesRefreshCurrent() const
{
    const auto range = getVariableDescriptions();
    // Seeds with the first descriptor's value. The range's second iterator points at the last
    // descriptor, so the loop includes it. For example, refreshes 5, 0 and 3 give 5, then 5, then
    // 3.
    int n = (*range.first)->getRefreshCurrent();
    // Nothing reads more often than every pass.
    for (auto it = range.first + 1; n != 1 && it <= range.second; ++it)
        n = more_frequent_refresh(n, (*it)->getRefreshCurrent());
    return n;
}

VariableDescr& VariableBlock::first()
{
    // A block rebuilt from a record has no store until the loader sets dsP, so every accessor here
    // needs it set first.
    assert(dsP);
    return dsP->getDescription(start);
}

const VariableDescr& VariableBlock::first() const
{
    assert(dsP);
    // The cast picks the store's const overload, so a const block hands out only const
    // descriptors.
    return static_cast<const DataStore*>(dsP)->getDescription(start);
}

VariableDescr& VariableBlock::last()
{
    assert(dsP);
    return dsP->getDescription(end);
}

const VariableDescr& VariableBlock::last() const
{
    assert(dsP);
    return static_cast<const DataStore*>(dsP)->getDescription(end);
}

std::pair<VariableBlock::descr_iterator, VariableBlock::descr_iterator> VariableBlock::getVariableDescriptions()
{
    assert(dsP);
    return dsP->getVariableDescriptions(start, end);
}

std::pair<VariableBlock::descr_const_iterator, VariableBlock::descr_const_iterator>
VariableBlock::getVariableDescriptions() const
{
    assert(dsP);
    return static_cast<const DataStore*>(dsP)->getVariableDescriptions(start, end);
}

plc_kind_t VariableBlock::kind() const
{
    return first().kind;
}

std::string VariableBlock::kindStr() const
{
    return first().kindStr();
}

const VariableRemoteInfo& VariableBlock::remote() const
{
    return first().remote;
}

variable_mode_t VariableBlock::mode() const
{
    return first().mode;
}

bool VariableBlock::isRemote() const
{
    // A debug build stops when the two ends disagree. Otherwise the first variable decides.
    assert(first().isRemote() == last().isRemote());
    return first().isRemote();
}

bool VariableBlock::isModbusTCP() const
{
    return isRemote() && first().isModbusTCP();
}

int VariableBlock::nVariables() const
{
    // Counts by the descriptors' own indices, so when each index is its position, block 4:6 holds
    // 3.
    return last().index - first().index + 1;
}

int VariableBlock::nRegisters() const
{
    // Takes every variable to need as many registers as the first; the twin reader refuses blocks
    // that mix kinds.
    return nVariables() * first().nRegisters();
}

std::string VariableBlock::repr() const
{
    std::string text = "<block " + std::to_string(index) + "  " + std::to_string(start) + ":" + std::to_string(end);
    // A local block has no address, so only the variable count follows the range.
    if (!isRemote())
        return text + " (LOCAL #vars:" + std::to_string(nVariables()) + ")>";
    const VariableDescr& head = first();
    const VariableRemoteInfo& address = head.remote;
    return text + " (addr: " + std::to_string(address.address()) + ":" + std::to_string(last().remote.address()) +
           " #vars:" + std::to_string(nVariables()) + " kind:" + head.kindStr() + " mode:" + mode2str(head.mode) +
           " first:" + head.name + " proto:" + address.protocol() + "://" + address.connection() + ":" +
           std::to_string(address.port()) + " area:" + std::to_string(address.area()) + ")>";
}

} // namespace KRV
