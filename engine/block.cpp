/*
 * Builds block records, either unbound (no store, every index -1) or bound to a store's start:end
 * range, and flips their trace flag.
 */
#include "block.h"

namespace KRV {

VariableBlock::VariableBlock()
    : dsP(nullptr), start(-1), end(-1), refresh(-1), refresh_visible(-1), refresh_current(-1), index(-1),
      maxVariables(-1), m_trace(false)
{
}

VariableBlock::VariableBlock(DataStore* ds, int start_, int end_)
    : dsP(ds), start(start_), end(end_), refresh(-1), refresh_visible(-1), refresh_current(-1), index(-1),
      maxVariables(-1), m_trace(false)
{
}

VariableBlock::~VariableBlock()
{
    dsP = nullptr;
}

bool VariableBlock::trace(bool on)
{
    // Hands back the flag as it was, so a caller can restore it afterwards.
    bool previous = m_trace;
    m_trace = on;
    return previous;
}

} // namespace KRV
