#include "engine.h"

#include <algorithm>
#include <iomanip>
#include <locale>
#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "config_load_private.h"
#include "log_private.h"

namespace KRV {

namespace {

// A refresh field of the sort key: the fill goes in front of a minus sign (-2 gives 00-2), a wider number
// is kept whole. Digits alone, whatever the global locale: the key decides the variables' order, which the
// backing file and the compiled twin follow.
std::string refresh_field(int refresh)
{
    std::ostringstream field;
    field.imbue(std::locale::classic());
    field << std::right << std::setfill('0') << std::setw(4) << refresh;
    return field.str();
}

std::string mode_field(uint32_t mode)
{
    std::ostringstream field;
    field << std::right << std::setfill(' ') << std::setw(2) << mode2str(mode);
    return field.str();
}

} // namespace

std::string variable_sort_key(const VariableDescr& vd)
{
    return vd.remote.repr() + "|" + mode_field(vd.mode) + "|" + refresh_field(vd.refresh) + "|" +
           refresh_field(vd.refresh_visible);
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

void log_found_block(const VariableBlock& block, bool firstOfLocal)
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
        line << "  (LOCAL" << "  #vars:" << block.nVariables();
        if (firstOfLocal)
            line << "  first:" << first.name;
        line << ")";
    }
    log_out(line.str());
}

namespace {

// variable_sort_key's order, as numbers. The key text is the address prefix (up to "[area:"), the
// address in eight hexadecimal digits, "]|", the mode in two characters, "|", the refresh field, "|" and
// the visible refresh field. Within one prefix the address compares as a number and each field by its
// own text (a refresh field followed by "|", the last one alone), so each distinct prefix, mode and
// refresh value is ranked once by its text. Prefixes compare by their text unless one is the start of
// another (possible only with odd connection names): then the order depends on what follows, and the
// caller compares the texts.
struct NumericKey {
    uint32_t prefix;
    uint32_t address;
    uint32_t mode;
    uint32_t refresh;
    uint32_t visible;

    bool operator<(const NumericKey& o) const
    {
        if (prefix != o.prefix)
            return prefix < o.prefix;
        if (address != o.address)
            return address < o.address;
        if (mode != o.mode)
            return mode < o.mode;
        if (refresh != o.refresh)
            return refresh < o.refresh;
        return visible < o.visible;
    }
};

// The address of a remote address without its last part: everything that its prefix text shows.
struct Place {
    const VariableRemoteInfo* remote;

    bool operator<(const Place& o) const
    {
        const VariableRemoteInfo& a = *remote;
        const VariableRemoteInfo& b = *o.remote;
        if (a.port() != b.port() || a.node() != b.node() || a.slave() != b.slave() || a.area() != b.area())
            return std::make_tuple(a.port(), a.node(), a.slave(), a.area()) <
                   std::make_tuple(b.port(), b.node(), b.slave(), b.area());
        if (a.connection() != b.connection())
            return a.connection() < b.connection();
        return a.protocol() < b.protocol();
    }
};

// Ranks of distinct values by their texts; text(v) gives the text the key compares.
template <typename T, typename Text> std::map<T, uint32_t> ranks_by_text(const std::set<T>& values, Text text)
{
    std::vector<std::pair<std::string, T>> texts;
    for (const T& v : values)
        texts.emplace_back(text(v), v);
    std::sort(texts.begin(), texts.end());
    std::map<T, uint32_t> ranks;
    for (size_t r = 0; r < texts.size(); ++r)
        ranks[texts[r].second] = static_cast<uint32_t>(r);
    return ranks;
}

// The numeric keys of the remote descriptors (index i for descr[i]); false when two prefixes do not
// compare by their texts alone.
bool numeric_keys(const descr_vector_t& descr, std::vector<NumericKey>& keys)
{
    std::map<Place, uint32_t> places;
    std::set<uint32_t> modes;
    std::set<int> refreshes;
    std::set<int> visibles;
    std::vector<uint32_t> placeOf(descr.size(), 0);
    const VariableRemoteInfo* last = nullptr;
    uint32_t lastPlace = 0;
    for (size_t i = 0; i < descr.size(); ++i) {
        const VariableDescr& vd = *descr[i];
        if (!vd.isRemote())
            continue;
        // Neighbours mostly share their place: the map is asked only when it changes.
        if (last == nullptr || Place{last} < Place{&vd.remote} || Place{&vd.remote} < Place{last}) {
            lastPlace = places.emplace(Place{&vd.remote}, static_cast<uint32_t>(places.size())).first->second;
            last = &vd.remote;
        }
        placeOf[i] = lastPlace;
        modes.insert(vd.mode);
        refreshes.insert(vd.refresh);
        visibles.insert(vd.refresh_visible);
    }

    // The prefix text is the address text without its last 11 characters, "0x%08X]".
    std::vector<std::pair<std::string, uint32_t>> prefixes;
    for (const auto& place : places) {
        const std::string text = place.first.remote->repr();
        prefixes.emplace_back(text.substr(0, text.size() - 11), place.second);
    }
    std::sort(prefixes.begin(), prefixes.end());
    std::vector<uint32_t> prefixRank(prefixes.size());
    for (size_t r = 0; r < prefixes.size(); ++r) {
        // Sorted, so a prefix that starts another one starts its successor.
        if (r + 1 < prefixes.size() && prefixes[r + 1].first.compare(0, prefixes[r].first.size(), prefixes[r].first) == 0)
            return false;
        prefixRank[prefixes[r].second] = static_cast<uint32_t>(r);
    }
    const std::map<uint32_t, uint32_t> modeRank = ranks_by_text(modes, mode_field);
    const std::map<int, uint32_t> refreshRank =
        ranks_by_text(refreshes, [](int v) { return refresh_field(v) + "|"; });
    const std::map<int, uint32_t> visibleRank = ranks_by_text(visibles, refresh_field);

    keys.assign(descr.size(), NumericKey{});
    for (size_t i = 0; i < descr.size(); ++i) {
        const VariableDescr& vd = *descr[i];
        if (vd.isRemote())
            keys[i] = NumericKey{prefixRank[placeOf[i]], vd.remote.address(), modeRank.at(vd.mode),
                                 refreshRank.at(vd.refresh), visibleRank.at(vd.refresh_visible)};
    }
    return true;
}

} // namespace

DataStore& DataStore::_detectContiguousBlocks()
{
    // Stable, so that an unchanged configuration always gives the same indices: the backing file,
    // the compiled twin and the server addresses all follow them. The order of VariableDescr_Cmp, by
    // numeric keys; by the key texts (each made once) where those cannot stand for them.
    std::vector<size_t> order(descr_v.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::vector<NumericKey> keys;
    std::vector<std::string> texts;
    const bool numeric = numeric_keys(descr_v, keys);
    if (!numeric) {
        texts.resize(descr_v.size());
        for (size_t i = 0; i < descr_v.size(); ++i)
            if (descr_v[i]->isRemote())
                texts[i] = variable_sort_key(*descr_v[i]);
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const bool aRemote = descr_v[a]->isRemote();
        const bool bRemote = descr_v[b]->isRemote();
        if (aRemote && bRemote)
            return numeric ? keys[a] < keys[b] : texts[a] < texts[b];
        if (aRemote != bRemote)
            return bRemote;
        return descr_v[a]->index < descr_v[b]->index;
    });
    descr_vector_t sorted;
    sorted.reserve(descr_v.size());
    for (size_t i : order)
        sorted.push_back(std::move(descr_v[i]));
    descr_v.swap(sorted);
    for (size_t i = 0; i < descr_v.size(); ++i)
        descr_v[i]->index = static_cast<int>(i);
    point_czstring_elements_at_heads(*this);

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

        log_found_block(*block, true);
        m_vblocks.push_back(block);
        i = j;
    }
    return *this;
}

} // namespace KRV
