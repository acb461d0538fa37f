/*
 * Implements the variable descriptor: its construction with limits chosen by kind, copying that
 * clones the value fields so a descriptor can change kind, size queries for the PLC kinds, unit
 * binding, and the layout of strings packed into integer variables. Observer calls go to the list
 * kept in the observers field, which may not exist yet: registration and uid reads create it
 * through made(), while removal and signalling use list() and do nothing when it is absent. Free
 * helpers turn mode bits into text and print a descriptor without depending on the stream's flags.
 */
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

// An index of -1 leaves isInitialized() false until the store assigns one. The default value takes
// the kind as given, but min and max go through limit_kind, so a PLC_STRING descriptor gets limits
// of kind PLC_UNKNOWN. Observer uids start at 1.
VariableDescr::VariableDescr(plc_kind_t kind_)
    : index(-1), kind(kind_), defaultValue(kind_), hasDefault(false), mode(VARIABLE_MODE_RW), decimals(0),
      min(limit_kind(kind_)), max(limit_kind(kind_)), minReference(-1), maxReference(-1), hasMin(false),
      hasMax(false), bit(-1), mask(0), shift(0), access(0), refresh(0), refresh_visible(0), refresh_current(0),
      do_log(false), hasTransformer(false), strKind(PLC_NO_STRING), maxLength(0), headReference(-1),
      m_next_observer_uid(1), refresh_offset(0), m_trace(false), m_linear_unit_scale(-1.0),
      m_linear_unit_offset(0.0)
{
}

VariableDescr::~VariableDescr() = default;

// Copy construction copies each member as it is, observers included; only assignment needs
// cloning, because the target's values already have a kind.
VariableDescr::VariableDescr(const VariableDescr& other) = default;

VariableDescr::VariableDescr(VariableDescr&& other) = default;

VariableDescr& VariableDescr::operator=(const VariableDescr& other)
{
    // Self-assignment is skipped so that the fields are not cloned from themselves.
    if (this == &other)
        return *this;
    _copyValues(other);
    // The uid counter and the observer list are copied after the values, since _copyValues leaves
    // both untouched.
    m_next_observer_uid = other.m_next_observer_uid;
    observers = other.observers;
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
    minReferenceName = other.minReferenceName;
    maxReferenceName = other.maxReferenceName;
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
    notes = other.notes;
    recipes = other.recipes;
    remote = other.remote;
    // Made anew: assigning the choices would assign choice over choice, which requires equal kinds.
    choices = choices_t(other.choices);
    transformer = other.transformer;
    getter = other.getter;
    setter = other.setter;
    hasTransformer = other.hasTransformer;
    strKind = other.strKind;
    maxLength = other.maxLength;
    headReference = other.headReference;
    refresh_offset = other.refresh_offset;
    m_vblock_ptr = other.m_vblock_ptr;
    m_trace = other.m_trace;
    nativeUnit = other.nativeUnit;
    m_native_unit_name = other.m_native_unit_name;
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
    // Reached only for a strKind outside the four listed values.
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
    // Byte width of one value: for example PLC_U16 gives 2. Strings give 0 and PLC_UNKNOWN gives
    // -1.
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
    // Counts 16-bit registers: a 4-byte kind needs 2, and 8-bit kinds and bools still take a whole
    // register.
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
    return std::find(recipes.begin(), recipes.end(), recipeName) != recipes.end();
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

VariableDescr& VariableDescr::unit(const std::string& unitName)
{
    m_native_unit_name = unitName;
    // The name is kept as given, whatever the lookup returns; unitKind() reports Unknown while
    // nativeUnit is empty.
    nativeUnit = DisplayUnitManager::Get(unitName);
    return *this;
}

VariableDescr& VariableDescr::unit(DisplayUnitPtr unitPtr)
{
    // The pointer is dereferenced just below, to take the unit's name.
    assert(unitPtr);
    nativeUnit = unitPtr;
    m_native_unit_name = unitPtr->name();
    return *this;
}

VariableDescr& VariableDescr::unit(const std::string& unitName, double scale, double offset)
{
    // The one-argument overload leaves scale and offset alone, so they are set after it.
    unit(unitName);
    m_linear_unit_scale = scale;
    m_linear_unit_offset = offset;
    return *this;
}

int VariableDescr::CZStringNCharsPerVar() const
{
    // A kind that is not U8, U16 or U32, or a strKind other than cstring or zstring, packs no
    // characters.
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
    // Worked example: U16 (2 chars each) with maxLength 5 gives (2+5)/2 = 3 variables, room for
    // the 5 characters and the zero. A maxLength of 0 gives 1, and a negative one such as -10
    // gives -4, which the clamp raises to 1.
    return static_cast<int>(std::clamp<int64_t>(nVars, 1, std::numeric_limits<int>::max()));
}

ouid_t VariableDescr::addObserver(VariableObserver observer)
{
    // The list is created on first use. The returned uid is taken from m_next_observer_uid, which
    // is then advanced.
    return observers.made().add(std::move(observer), m_next_observer_uid);
}

VariableDescr& VariableDescr::removeObserver(ouid_t uid)
{
    // With no list there was never an observer, so nothing is removed and nothing is awaited.
    if (ObserverList* list = observers.list())
        list->remove(uid);
    return *this;
}

VariableDescr& VariableDescr::clearObservers()
{
    // Made if need be: the restart takes the same lock as the additions of other threads.
    observers.made().clear(&m_next_observer_uid);
    return *this;
}

ouid_t VariableDescr::nextObserverUid() const
{
    // The list is created even from this const method, so that the counter is read under the same
    // lock that additions take.
    return observers.made().uidUnderLock(m_next_observer_uid);
}

VariableDescr& VariableDescr::signalObservers(DataStore& ds, VariableValue& old, VariableValue& current)
{
    // No list means no observers: the values are left as they are.
    if (ObserverList* list = observers.list())
        list->signal(ds, *this, old, current);
    return *this;
}

std::string mode2str(uint32_t mode)
{
    // Only the three exact values are named; a mode with any other bit set prints as "--".
    switch (mode) {
    case VARIABLE_MODE_R: return "R";
    case VARIABLE_MODE_W: return "W";
    case VARIABLE_MODE_RW: return "RW";
    default: return "--";
    }
}

bool variable_is_writable(uint32_t mode)
{
    // Same test as isWriteable(), but on bare mode bits, without a descriptor.
    return (mode & VARIABLE_MODE_W) != 0;
}

std::ostream& operator<<(std::ostream& os, const VariableDescr& vd)
{
    // Built as text so that the caller's stream flags (hex, width) do not change the numbers.
    std::string text;
    // A remote variable also shows its area and address, as area:address.
    if (vd.isRemote())
        text = "<VariableDescr remote '" + vd.name + "' (" + vd.kindStr() + ") (addr " +
               std::to_string(vd.remote.area()) + ":" + std::to_string(vd.remote.address()) + ")>";
    else
        text = "<VariableDescr local '" + vd.name + "' (" + vd.kindStr() + ")>";
    return os << text;
}

} // namespace KRV
