/*
 * Converts values between the display units of a physical kind and that kind's internal unit, and
 * keeps the process-wide registry of units. DisplayUnitLinear maps internal to display as value *
 * scale + offset; its integer forms compute in long double and truncate toward zero, except that a
 * result within a small slack of an integer is snapped to it. DisplayUnitManager is a lazily
 * created singleton holding units by name, a one-entry lookup cache and a default unit per kind,
 * and its static conversion and lookup methods forward to that instance. A conversion between two
 * units goes source to internal, then internal to destination, with a null unit standing for the
 * internal unit. register_builtin_units fills the registry once.
 */
#include "DisplayUnit.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "log_private.h"
#include "utils.h"

namespace KRV {

namespace {

// The integer forms truncate toward zero, but a result that is an integer in decimal
// arithmetic (1.0 in = 25.4 mm, 11.50 mm = 1.15 cm) often lands a hair below it in
// binary, and plain truncation would then lose a whole unit. Intermediates are kept in
// long double, which leaves as the main error the unit factors themselves: doubles
// within half an ulp of the factor meant. A result within a few double ulps of an
// integer is therefore taken as that integer. The slack is relative to the largest
// term of the sum (not to the result), since an offset can cancel most of the value
// (32.9 degF is 0.5 degC); values that are really fractional lie much farther away
// from an integer and keep their truncation toward zero.
constexpr long double kTruncationSlack = 16 * static_cast<long double>(DBL_EPSILON);

// Float to integer conversion is undefined for NaN and beyond the range: saturate.
template <typename I> I truncate_to(long double value, long double magnitude)
{
    if (std::isnan(value))
        return 0;
    // The slack scales with magnitude, the largest term that went into value, so big sums get
    // proportionally more room than the result alone would allow.
    const long double nearest = std::round(value);
    const long double truncated =
        std::fabs(value - nearest) <= kTruncationSlack * magnitude ? nearest : std::trunc(value);
    // Limits are tested before the cast so that the static_cast below only ever sees a value
    // inside I's range.
    if (truncated >= static_cast<long double>(std::numeric_limits<I>::max()))
        return std::numeric_limits<I>::max();
    if (truncated <= static_cast<long double>(std::numeric_limits<I>::min()))
        return std::numeric_limits<I>::min();
    return static_cast<I>(truncated);
}

// 10^decimals, 1 unless decimals > 0. KRV::pow10 is exact up to 10^9 and wraps beyond,
// so larger powers are built from exact factors.
long double power_of_ten(int decimals)
{
    // Zero and negative decimals both mean no scaling. Example: 12 gives 10^9 from one pass of the
    // loop, then 10^3, for 10^12.
    if (decimals <= 0)
        return 1.0L;
    long double power = 1.0L;
    while (decimals > 9) {
        power *= static_cast<long double>(KRV::pow10(9));
        decimals -= 9;
    }
    return power * static_cast<long double>(KRV::pow10(decimals));
}

// src's unit to dst's unit; a null unit is the internal unit of the kind.
long double convert_precise(const DisplayUnitPtr& dst, const DisplayUnitPtr& src, long double value)
{
    // Both steps use the untruncated precise forms, so no integer rounding happens between the
    // source and destination units.
    const long double internal = src ? src->displayToInternalPrecise(value) : value;
    return dst ? dst->internalToDisplayPrecise(internal) : internal;
}

// Converts value (already divided by its implied decimals) and scales the result by
// `power` before truncating. The magnitude of the terms is taken from the conversion
// itself, so that it holds for any unit: the part proportional to the value, the part
// independent of it, and the destination's own offset (which may cancel the source's).
template <typename I>
I convert_truncated(const DisplayUnitPtr& dst, const DisplayUnitPtr& src, long double value, long double power)
{
    // at_zero is the value-independent part of the conversion and result - at_zero the
    // proportional part. Example, 32.9 degF to the scale-1 degC unit: result 0.5, at_zero (0 - 32)
    // / 1.8 = -17.78, magnitude 18.28 + 17.78 = 36.06, so the slack is about 36 * 16 * DBL_EPSILON
    // rather than being taken from 0.5.
    const long double result = convert_precise(dst, src, value) * power;
    const long double at_zero = convert_precise(dst, src, 0.0L) * power;
    const long double dst_offset = dst ? dst->internalToDisplayPrecise(0.0L) * power : 0.0L;
    const long double magnitude = std::fabs(result - at_zero) + std::fabs(at_zero) + std::fabs(dst_offset);
    return truncate_to<I>(result, magnitude);
}

// Set before any unit is made, so a second call to register_builtin_units returns at once.
bool units_registered = false;

} // namespace

// ---------------------------------------------------------------------------------------

std::string DisplayUnitKind::name(int kind)
{
    switch (kind) {
    case Length: return "Length";
    case Area: return "Area";
    case Volume: return "Volume";
    case Time: return "Time";
    case Speed: return "Speed";
    case Force: return "Force";
    case Pressure: return "Pressure";
    case Temperature: return "Temperature";
    case Acceleration: return "Acceleration";
    default: return "Unknown";
    }
}

// ---------------------------------------------------------------------------------------

DisplayUnit::DisplayUnit(const std::string& name, DisplayUnitKind::Enum kind)
    : m_name(name), m_kind(kind)
{
    // Get goes through Instance, so this check creates the manager if none exists yet.
    assert(!DisplayUnitManager::Get(name));
}

DisplayUnit::~DisplayUnit() = default;

long double DisplayUnit::internalToDisplayPrecise(long double value) const
{
    // Precision here is only that of plc_float_t; subclasses override these to keep long double
    // throughout.
    return internalToDisplay(static_cast<plc_float_t>(value));
}

long double DisplayUnit::displayToInternalPrecise(long double value) const
{
    return displayToInternal(static_cast<plc_float_t>(value));
}

bool DisplayUnit::manage()
{
    // shared_from_this needs the object to be owned by a shared_ptr already, so manage may only be
    // called after the unit is wrapped in a DisplayUnitPtr, as Make does.
    return DisplayUnitManager::Instance()->_register(shared_from_this());
}

bool DisplayUnit::_deregister()
{
    return DisplayUnitManager::Instance()->_deregister(shared_from_this());
}

// ---------------------------------------------------------------------------------------

DisplayUnitLinear::DisplayUnitLinear(const std::string& name, DisplayUnitKind::Enum kind, double scale,
                                     double offset)
    : DisplayUnit(name, kind), m_fScale(scale), m_fOffset(offset)
{
}

DisplayUnitPtr DisplayUnitLinear::Make(const std::string& name, DisplayUnitKind::Enum kind, double scale,
                                       double offset)
{
    DisplayUnitPtr unit(new DisplayUnitLinear(name, kind, scale, offset));
    // The result of manage is not checked; the unit is returned whether or not the manager took
    // it.
    unit->manage();
    return unit;
}

long double DisplayUnitLinear::internalToDisplayPrecise(long double value) const
{
    return value * static_cast<long double>(m_fScale) + static_cast<long double>(m_fOffset);
}

long double DisplayUnitLinear::displayToInternalPrecise(long double value) const
{
    return (value - static_cast<long double>(m_fOffset)) / static_cast<long double>(m_fScale);
}

int32_t DisplayUnitLinear::internalToDisplay(int32_t value) const
{
    const long double v = value;
    // Example, degF with 10 internal: 10 * 1.8 + 32 = 50, magnitude 18 + 32 = 50.
    const long double magnitude =
        std::fabs(v * static_cast<long double>(m_fScale)) + std::fabs(static_cast<long double>(m_fOffset));
    return truncate_to<int32_t>(internalToDisplayPrecise(v), magnitude);
}

plc_float_t DisplayUnitLinear::internalToDisplay(plc_float_t value) const
{
    // Computed in double and narrowed once, with no truncation to an integer.
    return static_cast<plc_float_t>(static_cast<double>(value) * m_fScale + m_fOffset);
}

int32_t DisplayUnitLinear::displayToInternal(int32_t value) const
{
    const long double v = value;
    // Dividing by the scale puts the magnitude in internal units. Example, degF with 50: (50 - 32)
    // / 1.8 = 10, magnitude (50 + 32) / 1.8 = 45.6.
    const long double magnitude =
        (std::fabs(v) + std::fabs(static_cast<long double>(m_fOffset))) / std::fabs(static_cast<long double>(m_fScale));
    return truncate_to<int32_t>(displayToInternalPrecise(v), magnitude);
}

plc_float_t DisplayUnitLinear::displayToInternal(plc_float_t value) const
{
    return static_cast<plc_float_t>((static_cast<double>(value) - m_fOffset) / m_fScale);
}

// ---------------------------------------------------------------------------------------

std::shared_ptr<DisplayUnitManager> DisplayUnitManager::m_instance;

std::shared_ptr<DisplayUnitManager> DisplayUnitManager::Instance()
{
    static bool exit_handler_installed = false;
    // The manager is created on first use and again after CleanUp has reset it; a manager made
    // after CleanUp starts empty, and the exit handler is installed only once per process.
    if (!m_instance) {
        m_instance.reset(new DisplayUnitManager());
        if (!exit_handler_installed) {
            exit_handler_installed = true;
            std::atexit(&DisplayUnitManager::CleanUp);
        }
    }
    return m_instance;
}

void DisplayUnitManager::CleanUp()
{
    log_out("DisplayUnitManager::CleanUp()");
    m_instance.reset();
}

bool DisplayUnitManager::Has(const std::string& name)
{
    return Instance()->has(name);
}

DisplayUnitPtr DisplayUnitManager::Get(const std::string& name)
{
    return Instance()->get(name);
}

DisplayUnitPtr DisplayUnitManager::GetDefaultDisplayUnit(DisplayUnitKind::Enum kind)
{
    return Instance()->getDefaultDisplayUnit(kind);
}

void DisplayUnitManager::SetDefaultDisplayUnit(DisplayUnitKind::Enum kind, const std::string& name)
{
    Instance()->setDefaultDisplayUnit(kind, name);
}

int32_t DisplayUnitManager::Convert(const DisplayUnitPtr& dst, const DisplayUnitPtr& src, int32_t srcValue)
{
    return Instance()->convert(dst, src, srcValue);
}

int64_t DisplayUnitManager::Convert(const DisplayUnitPtr& dst, const DisplayUnitPtr& src, int64_t srcValue)
{
    return Instance()->convert(dst, src, srcValue);
}

int32_t DisplayUnitManager::Convert(const DisplayUnitPtr& dst, const DisplayUnitPtr& src, int32_t srcValue,
                                    int decimals)
{
    return Instance()->convert(dst, src, srcValue, decimals);
}

int64_t DisplayUnitManager::Convert(const DisplayUnitPtr& dst, const DisplayUnitPtr& src, int64_t srcValue,
                                    int decimals)
{
    return Instance()->convert(dst, src, srcValue, decimals);
}

plc_float_t DisplayUnitManager::Convert(const DisplayUnitPtr& dst, const DisplayUnitPtr& src, plc_float_t srcValue)
{
    return Instance()->convert(dst, src, srcValue);
}

bool DisplayUnitManager::has(const std::string& name) const
{
    return m_name_to_unit.count(name) != 0;
}

DisplayUnitPtr DisplayUnitManager::get(const std::string& name)
{
    // One-entry cache: a repeat lookup of the same name skips the map. Failed lookups leave the
    // cache untouched, and _deregister clears it when the cached unit is removed.
    if (name == m_cache_last_name)
        return m_cache_last_object;
    auto it = m_name_to_unit.find(name);
    if (it == m_name_to_unit.end())
        return DisplayUnitPtr();
    m_cache_last_name = name;
    m_cache_last_object = it->second;
    return it->second;
}

std::vector<DisplayUnitPtr> DisplayUnitManager::list() const
{
    // The units come out in name order, as std::map keeps its keys.
    std::vector<DisplayUnitPtr> units;
    units.reserve(m_name_to_unit.size());
    for (const auto& entry : m_name_to_unit)
        units.push_back(entry.second);
    return units;
}

DisplayUnitPtr DisplayUnitManager::getDefaultDisplayUnit(DisplayUnitKind::Enum kind) const
{
    auto it = m_default_unit.find(kind);
    return it == m_default_unit.end() ? DisplayUnitPtr() : it->second;
}

void DisplayUnitManager::setDefaultDisplayUnit(DisplayUnitKind::Enum kind, const DisplayUnitPtr& unit)
{
    // A null unit may be stored, after which getDefaultDisplayUnit returns null for the kind just
    // as if none were set.
    m_default_unit[kind] = unit;
}

void DisplayUnitManager::setDefaultDisplayUnit(DisplayUnitKind::Enum kind, const std::string& name)
{
    // An unregistered name stores a null default for the kind.
    setDefaultDisplayUnit(kind, get(name));
}

int32_t DisplayUnitManager::convert(const DisplayUnitPtr& dst, const DisplayUnitPtr& src, int32_t srcValue) const
{
    // Equal pointers, including two nulls, need no conversion. With one side null a single unit's
    // own integer form does the work; with two units the value goes through convert_truncated so
    // it is truncated once, not at the internal step.
    if (dst == src)
        return srcValue;
    if (!src)
        return dst->internalToDisplay(srcValue);
    if (!dst)
        return src->displayToInternal(srcValue);
    return convert_truncated<int32_t>(dst, src, srcValue, 1.0L);
}

int64_t DisplayUnitManager::convert(const DisplayUnitPtr& dst, const DisplayUnitPtr& src, int64_t srcValue) const
{
    // Values outside int32 take the decimals-0 path, which converts in long double and saturates
    // only at the int64 limits.
    if (srcValue < INT32_MIN || srcValue > INT32_MAX)
        return convert(dst, src, srcValue, 0);
    // The 32-bit result where it is no saturated one, so that numbers of the signed 32 bits convert as they
    // always have; a saturated one is widened, never narrowed.
    const int64_t narrow = convert(dst, src, static_cast<int32_t>(srcValue));
    // Example: 2,000,000,000 from in to mm saturates at INT32_MAX in 32 bits; the wide path gives
    // 50,800,000,000, and max keeps that larger result.
    if (narrow == INT32_MAX)
        return std::max(narrow, convert(dst, src, srcValue, 0));
    if (narrow == INT32_MIN)
        return std::min(narrow, convert(dst, src, srcValue, 0));
    return narrow;
}

int32_t DisplayUnitManager::convert(const DisplayUnitPtr& dst, const DisplayUnitPtr& src, int32_t srcValue,
                                    int decimals) const
{
    if (dst == src)
        return srcValue;
    const long double power = power_of_ten(decimals);
    // The value is divided to its real size, converted, then multiplied back before truncation.
    // Example: 10 with decimals 1 is 1.0 in; to mm that is 25.4 * 10 = 254, and a result a hair
    // below 254 is snapped to it instead of truncated to 253.
    return convert_truncated<int32_t>(dst, src, static_cast<long double>(srcValue) / power, power);
}

int64_t DisplayUnitManager::convert(const DisplayUnitPtr& dst, const DisplayUnitPtr& src, int64_t srcValue,
                                    int decimals) const
{
    if (dst == src)
        return srcValue;
    const long double power = power_of_ten(decimals);
    return convert_truncated<int64_t>(dst, src, static_cast<long double>(srcValue) / power, power);
}

plc_float_t DisplayUnitManager::convert(const DisplayUnitPtr& dst, const DisplayUnitPtr& src,
                                        plc_float_t srcValue) const
{
    if (dst == src)
        return srcValue;
    if (!src)
        return dst->internalToDisplay(srcValue);
    if (!dst)
        return src->displayToInternal(srcValue);
    // Each step rounds to plc_float_t, including the internal value between the two units.
    return dst->internalToDisplay(src->displayToInternal(srcValue));
}

bool DisplayUnitManager::_register(const DisplayUnitPtr& unitPtr)
{
    assert(unitPtr && unitPtr.get());
    auto inserted = m_name_to_unit.emplace(unitPtr->name(), unitPtr);
    // True when the unit is newly added or this same object is already registered; a different
    // unit under the same name stays registered and false is returned.
    return inserted.second || inserted.first->second == unitPtr;
}

bool DisplayUnitManager::_deregister(const DisplayUnitPtr& unitPtr)
{
    assert(unitPtr && unitPtr.get());
    auto it = m_name_to_unit.find(unitPtr->name());
    // Only the very object registered under the name is removed; another unit of that name is left
    // in place.
    if (it == m_name_to_unit.end() || it->second != unitPtr)
        return false;
    m_name_to_unit.erase(it);
    // A later unit of the same name must not be shadowed by the removed one.
    if (m_cache_last_object == unitPtr) {
        m_cache_last_name.clear();
        m_cache_last_object.reset();
    }
    return true;
}

// ---------------------------------------------------------------------------------------

double du_i2d(int32_t value, int decimals)
{
    // Example: 12345 with decimals 2 gives 123.45.
    return static_cast<double>(static_cast<long double>(value) / power_of_ten(decimals));
}

int32_t du_d2i(double f_value, int decimals)
{
    const long double scaled = static_cast<long double>(f_value) * power_of_ten(decimals);
    // Example: 1.15 with decimals 2 multiplies to just under 115 in binary; being within the slack
    // of 115, it gives 115 rather than 114.
    return truncate_to<int32_t>(scaled, std::fabs(scaled));
}

void register_builtin_units()
{
    if (units_registered)
        return;
    units_registered = true;

    // In each kind the unit with scale 1 and offset 0 is the internal unit shown under a name.
    DisplayUnitLinear::Make("mm", DisplayUnitKind::Length, 1.0, 0);
    DisplayUnitLinear::Make("cm", DisplayUnitKind::Length, 0.1, 0);
    DisplayUnitLinear::Make("m", DisplayUnitKind::Length, 0.001, 0);
    DisplayUnitLinear::Make("in", DisplayUnitKind::Length, 0.03937007874015748, 0);
    DisplayUnitLinear::Make("ft", DisplayUnitKind::Length, 0.0032808398950131233, 0);
    DisplayUnitLinear::Make("mi", DisplayUnitKind::Length, 6.21371192237334e-07, 0);

    DisplayUnitLinear::Make("MPa", DisplayUnitKind::Pressure, 1.0, 0);
    DisplayUnitLinear::Make("kPa", DisplayUnitKind::Pressure, 1000.0, 0);
    DisplayUnitLinear::Make("hPa", DisplayUnitKind::Pressure, 10000.0, 0);
    DisplayUnitLinear::Make("Pa", DisplayUnitKind::Pressure, 1000000.0, 0);
    DisplayUnitLinear::Make("atm", DisplayUnitKind::Pressure, 9.869232667160128, 0);
    DisplayUnitLinear::Make("ata", DisplayUnitKind::Pressure, 10.197162185929624, 0);
    DisplayUnitLinear::Make("bar", DisplayUnitKind::Pressure, 10.0, 0);
    DisplayUnitLinear::Make("mbar", DisplayUnitKind::Pressure, 10000.0, 0);
    DisplayUnitLinear::Make("mmHg", DisplayUnitKind::Pressure, 7500.616827039032, 0);
    DisplayUnitLinear::Make("psi", DisplayUnitKind::Pressure, 145.0378911490627, 0);
    DisplayUnitLinear::Make("Kg/cm2", DisplayUnitKind::Pressure, 10.19716, 0);

    DisplayUnitLinear::Make("\xC2\xB0" "C", DisplayUnitKind::Temperature, 1.0, 0);
    DisplayUnitLinear::Make("\xC2\xB0" "F", DisplayUnitKind::Temperature, 1.8, 32.0);

    // Defaults are looked up by name, so they must follow the units' registration; an unknown name
    // would store a null default. Speed and acceleration get no default here.
    DisplayUnitManager::SetDefaultDisplayUnit(DisplayUnitKind::Length, "mm");
    DisplayUnitManager::SetDefaultDisplayUnit(DisplayUnitKind::Pressure, "MPa");
    DisplayUnitManager::SetDefaultDisplayUnit(DisplayUnitKind::Temperature, "\xC2\xB0" "C");

    DisplayUnitLinear::Make("mm/s", DisplayUnitKind::Speed, 1.0, 0);
    DisplayUnitLinear::Make("in/s", DisplayUnitKind::Speed, 0.03937007874015748, 0);
    DisplayUnitLinear::Make("mm/s2", DisplayUnitKind::Acceleration, 1.0, 0);
    DisplayUnitLinear::Make("in/s2", DisplayUnitKind::Acceleration, 0.03937007874015748, 0);
}

} // namespace KRV
