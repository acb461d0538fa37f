#include "descr.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <ostream>

#include "log_private.h"

namespace KRV {

namespace {

// Limits of a string variable stay unset: strings are never clamped.
plc_kind_t limit_kind(plc_kind_t kind)
{
    return kind == PLC_STRING ? PLC_UNKNOWN : kind;
}

} // namespace

VariableDescr::VariableDescr() : VariableDescr(PLC_UNKNOWN) {}

VariableDescr::VariableDescr(plc_kind_t kind_)
    : index(-1), kind(kind_), defaultValue(kind_), hasDefault(false), mode(VARIABLE_MODE_RW), decimals(0),
      min(limit_kind(kind_)), max(limit_kind(kind_)), minReference(-1), maxReference(-1), hasMin(false),
      hasMax(false), bit(-1), mask(0), shift(0), access(0), refresh(0), refresh_visible(0), refresh_current(0),
      do_log(false), hasTransformer(false), strKind(PLC_NO_STRING), maxLength(0), headReference(-1),
      m_observers(nullptr), refresh_offset(0), m_trace(false), m_linear_unit_scale(-1.0),
      m_linear_unit_offset(0.0)
{
}

VariableDescr::~VariableDescr()
{
    delete m_observers.load(std::memory_order_relaxed);
}

ObserverList* VariableDescr::_copyObservers(const VariableDescr& other)
{
    const ObserverList* list = other.m_observers.load(std::memory_order_acquire);
    return list != nullptr ? new ObserverList(list->entries(), list->nextUid()) : nullptr;
}

VariableDescr::VariableDescr(const VariableDescr& other)
    : index(other.index), kind(other.kind), name(other.name), description(other.description),
      defaultValue(other.defaultValue), hasDefault(other.hasDefault), mode(other.mode), decimals(other.decimals),
      min(other.min), max(other.max), minReference(other.minReference), maxReference(other.maxReference),
      hasMin(other.hasMin), hasMax(other.hasMax), bit(other.bit), mask(other.mask), shift(other.shift),
      access(other.access), refresh(other.refresh), refresh_visible(other.refresh_visible),
      refresh_current(other.refresh_current), do_log(other.do_log), remote(other.remote),
      hasTransformer(other.hasTransformer), strKind(other.strKind), maxLength(other.maxLength),
      headReference(other.headReference), m_observers(_copyObservers(other)),
      m_extra(other.m_extra ? new Extra(*other.m_extra) : nullptr), refresh_offset(other.refresh_offset),
      m_vblock_ptr(other.m_vblock_ptr), m_trace(other.m_trace), nativeUnit(other.nativeUnit),
      m_linear_unit_scale(other.m_linear_unit_scale), m_linear_unit_offset(other.m_linear_unit_offset)
{
}

VariableDescr::VariableDescr(VariableDescr&& other)
    : index(other.index), kind(other.kind), name(std::move(other.name)),
      description(std::move(other.description)), defaultValue(other.defaultValue), hasDefault(other.hasDefault),
      mode(other.mode), decimals(other.decimals), min(other.min), max(other.max),
      minReference(other.minReference), maxReference(other.maxReference), hasMin(other.hasMin),
      hasMax(other.hasMax), bit(other.bit), mask(other.mask), shift(other.shift), access(other.access),
      refresh(other.refresh), refresh_visible(other.refresh_visible), refresh_current(other.refresh_current),
      do_log(other.do_log), remote(std::move(other.remote)), hasTransformer(other.hasTransformer),
      strKind(other.strKind), maxLength(other.maxLength), headReference(other.headReference),
      m_observers(other.m_observers.exchange(nullptr)), m_extra(std::move(other.m_extra)),
      refresh_offset(other.refresh_offset), m_vblock_ptr(std::move(other.m_vblock_ptr)), m_trace(other.m_trace),
      nativeUnit(std::move(other.nativeUnit)), m_linear_unit_scale(other.m_linear_unit_scale),
      m_linear_unit_offset(other.m_linear_unit_offset)
{
}

VariableDescr& VariableDescr::operator=(const VariableDescr& other)
{
    if (this == &other)
        return *this;
    _copyValues(other);
    delete m_observers.exchange(_copyObservers(other));
    return *this;
}

VariableDescr& VariableDescr::operator=(VariableDescr&& other)
{
    // The value fields must be cloned anyway (their kinds may differ), so moving saves little.
    return *this = static_cast<const VariableDescr&>(other);
}

void VariableDescr::_copyValues(const VariableDescr& other)
{
    index = other.index;
    kind = other.kind;
    name = other.name;
    description = other.description;
    // VariableValue::operator= insists on equal kinds; a descriptor may take another kind.
    defaultValue.clone(other.defaultValue);
    hasDefault = other.hasDefault;
    mode = other.mode;
    decimals = other.decimals;
    min.clone(other.min);
    max.clone(other.max);
    minReference = other.minReference;
    maxReference = other.maxReference;
    hasMin = other.hasMin;
    hasMax = other.hasMax;
    bit = other.bit;
    mask = other.mask;
    shift = other.shift;
    access = other.access;
    refresh = other.refresh;
    refresh_visible = other.refresh_visible;
    refresh_current = other.refresh_current;
    do_log = other.do_log;
    remote = other.remote;
    // Made anew: assigning the choices would assign choice over choice, which requires equal kinds.
    m_extra.reset(other.m_extra ? new Extra(*other.m_extra) : nullptr);
    hasTransformer = other.hasTransformer;
    strKind = other.strKind;
    maxLength = other.maxLength;
    headReference = other.headReference;
    refresh_offset = other.refresh_offset;
    m_vblock_ptr = other.m_vblock_ptr;
    m_trace = other.m_trace;
    nativeUnit = other.nativeUnit;
    m_linear_unit_scale = other.m_linear_unit_scale;
    m_linear_unit_offset = other.m_linear_unit_offset;
}

std::string VariableDescr::kindStr() const
{
    return plc_kind_str(kind);
}

std::string VariableDescr::strKindStr() const
{
    switch (strKind) {
    case PLC_NO_STRING: return "no";
    case PLC_ID_STRING: return "id";
    case PLC_CSTRING: return "cstring";
    case PLC_ZSTRING: return "zstring";
    }
    return "UNKNOWN";
}

std::string VariableDescr::repr() const
{
    return "<Variable '" + name + "'>";
}

const VariableDescr& VariableDescr::dump() const
{
    log_out(repr());
    return *this;
}

int VariableDescr::nBytes() const
{
    switch (kind) {
    case PLC_BOOL:
    case PLC_U8:
    case PLC_I8:
        return 1;
    case PLC_U16:
    case PLC_I16:
        return 2;
    case PLC_U32:
    case PLC_I32:
    case PLC_FLOAT:
        return 4;
    case PLC_STRING:
        return 0;
    case PLC_UNKNOWN:
        break;
    }
    return -1;
}

int VariableDescr::nRegisters() const
{
    switch (kind) {
    case PLC_BOOL:
    case PLC_U8:
    case PLC_I8:
    case PLC_U16:
    case PLC_I16:
        return 1;
    case PLC_U32:
    case PLC_I32:
    case PLC_FLOAT:
        return 2;
    case PLC_STRING:
        return 0;
    case PLC_UNKNOWN:
        break;
    }
    return -1;
}

bool VariableDescr::isInRecipe(const std::string& recipeName) const
{
    const std::vector<std::string>& names = recipes();
    return std::find(names.begin(), names.end(), recipeName) != names.end();
}

bool VariableDescr::trace(bool on)
{
    bool previous = m_trace;
    m_trace = on;
    return previous;
}

DisplayUnitKind::Enum VariableDescr::unitKind() const
{
    return nativeUnit ? nativeUnit->kind() : DisplayUnitKind::Unknown;
}

const VariableDescr::Extra& VariableDescr::empty()
{
    static const Extra none;
    return none;
}

VariableDescr::Extra& VariableDescr::_extra()
{
    if (!m_extra)
        m_extra.reset(new Extra());
    return *m_extra;
}

namespace {

bool unset(const std::string& s) { return s.empty(); }
template <typename T> bool unset(const std::vector<T>& v) { return v.empty(); }
bool unset(const ValueTransformer& f) { return !f; }

} // namespace

template <typename T> VariableDescr& VariableDescr::_setExtra(T Extra::*field, T value)
{
    // Nothing set is nothing to keep: a descriptor without these fields stays without the record.
    if (m_extra || !unset(value))
        _extra().*field = std::move(value);
    return *this;
}

VariableDescr& VariableDescr::minReferenceName(std::string name)
{
    return _setExtra(&Extra::minReferenceName, std::move(name));
}

VariableDescr& VariableDescr::maxReferenceName(std::string name)
{
    return _setExtra(&Extra::maxReferenceName, std::move(name));
}

VariableDescr& VariableDescr::notes(std::string text)
{
    return _setExtra(&Extra::notes, std::move(text));
}

VariableDescr& VariableDescr::recipes(std::vector<std::string> names)
{
    return _setExtra(&Extra::recipes, std::move(names));
}

VariableDescr& VariableDescr::addRecipe(std::string name)
{
    _extra().recipes.push_back(std::move(name));
    return *this;
}

VariableDescr& VariableDescr::choices(choices_t list)
{
    return _setExtra(&Extra::choices, std::move(list));
}

VariableDescr& VariableDescr::transformer(std::string name)
{
    return _setExtra(&Extra::transformer, std::move(name));
}

VariableDescr& VariableDescr::getter(ValueTransformer f)
{
    return _setExtra(&Extra::getter, std::move(f));
}

VariableDescr& VariableDescr::setter(ValueTransformer f)
{
    return _setExtra(&Extra::setter, std::move(f));
}

VariableDescr& VariableDescr::unit(const std::string& unitName)
{
    _setExtra(&Extra::nativeUnitName, unitName);
    nativeUnit = DisplayUnitManager::Get(unitName);
    return *this;
}

VariableDescr& VariableDescr::unit(DisplayUnitPtr unitPtr)
{
    assert(unitPtr);
    nativeUnit = unitPtr;
    _setExtra(&Extra::nativeUnitName, unitPtr->name());
    return *this;
}

VariableDescr& VariableDescr::unit(const std::string& unitName, double scale, double offset)
{
    unit(unitName);
    m_linear_unit_scale = scale;
    m_linear_unit_offset = offset;
    return *this;
}

int VariableDescr::CZStringNCharsPerVar() const
{
    if (!isCZString())
        return 0;
    switch (kind) {
    case PLC_U8: return 1;
    case PLC_U16: return 2;
    case PLC_U32: return 4;
    default: return 0;
    }
}

int VariableDescr::CZStringNVars() const
{
    const int charsPerVar = CZStringNCharsPerVar();
    if (charsPerVar == 0)
        return 0;
    // maxLength characters and the terminating zero; in 64 bits, so that a maxLength near the int
    // range cannot overflow.
    const int64_t nVars = (static_cast<int64_t>(charsPerVar) + maxLength) / charsPerVar;
    return static_cast<int>(std::clamp<int64_t>(nVars, 1, std::numeric_limits<int>::max()));
}

ObserverList& VariableDescr::_observerList()
{
    ObserverList* list = m_observers.load(std::memory_order_acquire);
    if (list != nullptr)
        return *list;
    // Two first registrations at once: one list wins, the other is dropped unused.
    std::unique_ptr<ObserverList> made(new ObserverList());
    if (m_observers.compare_exchange_strong(list, made.get(), std::memory_order_acq_rel))
        return *made.release();
    return *list;
}

ouid_t VariableDescr::addObserver(VariableObserver observer)
{
    return _observerList().add(std::move(observer));
}

VariableDescr& VariableDescr::removeObserver(ouid_t uid)
{
    if (ObserverList* list = m_observers.load(std::memory_order_acquire))
        list->remove(uid);
    return *this;
}

VariableDescr& VariableDescr::clearObservers()
{
    if (ObserverList* list = m_observers.load(std::memory_order_acquire))
        list->clear();
    return *this;
}

VariableDescr& VariableDescr::signalObservers(DataStore& ds, VariableValue& old, VariableValue& current)
{
    if (ObserverList* list = m_observers.load(std::memory_order_acquire))
        list->signal(ds, *this, old, current);
    return *this;
}

observers_t VariableDescr::getObservers() const
{
    const ObserverList* list = m_observers.load(std::memory_order_acquire);
    return list != nullptr ? list->entries() : observers_t();
}

size_t VariableDescr::nObservers() const
{
    const ObserverList* list = m_observers.load(std::memory_order_acquire);
    return list != nullptr ? list->size() : 0;
}

ouid_t VariableDescr::nextObserverUid() const
{
    const ObserverList* list = m_observers.load(std::memory_order_acquire);
    return list != nullptr ? list->nextUid() : 1;
}

std::string mode2str(uint32_t mode)
{
    switch (mode) {
    case VARIABLE_MODE_R: return "R";
    case VARIABLE_MODE_W: return "W";
    case VARIABLE_MODE_RW: return "RW";
    default: return "--";
    }
}

bool variable_is_writable(uint32_t mode)
{
    return (mode & VARIABLE_MODE_W) != 0;
}

std::ostream& operator<<(std::ostream& os, const VariableDescr& vd)
{
    // Built as text so that the caller's stream flags (hex, width) do not change the numbers.
    std::string text;
    if (vd.isRemote())
        text = "<VariableDescr remote '" + vd.name + "' (" + vd.kindStr() + ") (addr " +
               std::to_string(vd.remote.area()) + ":" + std::to_string(vd.remote.address()) + ")>";
    else
        text = "<VariableDescr local '" + vd.name + "' (" + vd.kindStr() + ")>";
    return os << text;
}

} // namespace KRV
