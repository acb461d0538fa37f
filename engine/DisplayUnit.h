#ifndef KRV_DISPLAYUNIT_H
#define KRV_DISPLAYUNIT_H

// Display units: a variable is stored in one unit (or in the unitless internal form of
// its physical kind) and shown in another. A null DisplayUnitPtr stands for the internal
// unit everywhere; conversions take the destination unit first.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "types.h"

// Everything declared below is the engine's public API: exported from the shared library.
#pragma GCC visibility push(default)

namespace KRV {

struct DisplayUnitKind {
    enum Enum {
        Unknown = 0,
        Length = 1,
        Area = 2,
        Volume = 3,
        Time = 4,
        Speed = 5,
        Force = 6,
        Pressure = 7,
        Temperature = 8,
        Acceleration = 9,
    };
    typedef Enum Type;

    Type m_t;

    DisplayUnitKind(Type t = Unknown) : m_t(t) {}
    operator Type() const { return m_t; }

    // The enumerator's own name; "Unknown" for 0 and for any value outside the enumeration.
    static std::string name(int kind);
    std::string name() const { return name(m_t); }
};

class DisplayUnit;
typedef std::shared_ptr<DisplayUnit> DisplayUnitPtr;

class DisplayUnit : public std::enable_shared_from_this<DisplayUnit> {
public:
    virtual ~DisplayUnit();

    virtual int32_t internalToDisplay(int32_t value) const = 0;
    virtual plc_float_t internalToDisplay(plc_float_t value) const = 0;
    virtual int32_t displayToInternal(int32_t value) const = 0;
    virtual plc_float_t displayToInternal(plc_float_t value) const = 0;

    // Untruncated forms used by the manager's integer conversions, so that no intermediate
    // passes through a float. The defaults go through the float forms.
    virtual long double internalToDisplayPrecise(long double value) const;
    virtual long double displayToInternalPrecise(long double value) const;

    const std::string& name() const { return m_name; }
    DisplayUnitKind::Enum kind() const { return m_kind; }

    // Registers the unit with the manager; true when it is registered afterwards.
    bool manage();
    bool _deregister();

protected:
    DisplayUnit(const std::string& name, DisplayUnitKind::Enum kind);

    DisplayUnit(const DisplayUnit&) = delete;
    DisplayUnit& operator=(const DisplayUnit&) = delete;

    std::string m_name;
    DisplayUnitKind::Enum m_kind;
};

// display = internal * scale + offset
class DisplayUnitLinear : public DisplayUnit {
public:
    static DisplayUnitPtr Make(const std::string& name, DisplayUnitKind::Enum kind, double scale, double offset);

    int32_t internalToDisplay(int32_t value) const override;
    plc_float_t internalToDisplay(plc_float_t value) const override;
    int32_t displayToInternal(int32_t value) const override;
    plc_float_t displayToInternal(plc_float_t value) const override;

    long double internalToDisplayPrecise(long double value) const override;
    long double displayToInternalPrecise(long double value) const override;

    double scale() const { return m_fScale; }
    double offset() const { return m_fOffset; }

protected:
    DisplayUnitLinear(const std::string& name, DisplayUnitKind::Enum kind, double scale, double offset);

    double m_fScale;
    double m_fOffset;
};

class DisplayUnitManager {
public:
    static std::shared_ptr<DisplayUnitManager> Instance();
    static void CleanUp();

    static bool Has(const std::string& name);
    static DisplayUnitPtr Get(const std::string& name);
    static DisplayUnitPtr GetDefaultDisplayUnit(DisplayUnitKind::Enum kind);
    static void SetDefaultDisplayUnit(DisplayUnitKind::Enum kind, const std::string& name);

    static int32_t Convert(const DisplayUnitPtr& dst, const DisplayUnitPtr& src, int32_t srcValue);
    // The same for a number beyond the signed 32 bits (an unsigned 32-bit payload); within them it is the above.
    static int64_t Convert(const DisplayUnitPtr& dst, const DisplayUnitPtr& src, int64_t srcValue);
    static int32_t Convert(const DisplayUnitPtr& dst, const DisplayUnitPtr& src, int32_t srcValue, int decimals);
    // The same for a number beyond the signed 32 bits (an unsigned 32-bit payload): no saturation at 2^31.
    static int64_t Convert(const DisplayUnitPtr& dst, const DisplayUnitPtr& src, int64_t srcValue, int decimals);
    static plc_float_t Convert(const DisplayUnitPtr& dst, const DisplayUnitPtr& src, plc_float_t srcValue);

    bool has(const std::string& name) const;
    DisplayUnitPtr get(const std::string& name);
    std::vector<DisplayUnitPtr> list() const;

    DisplayUnitPtr getDefaultDisplayUnit(DisplayUnitKind::Enum kind) const;
    void setDefaultDisplayUnit(DisplayUnitKind::Enum kind, const DisplayUnitPtr& unit);
    void setDefaultDisplayUnit(DisplayUnitKind::Enum kind, const std::string& name);

    int32_t convert(const DisplayUnitPtr& dst, const DisplayUnitPtr& src, int32_t srcValue) const;
    int64_t convert(const DisplayUnitPtr& dst, const DisplayUnitPtr& src, int64_t srcValue) const;
    int32_t convert(const DisplayUnitPtr& dst, const DisplayUnitPtr& src, int32_t srcValue, int decimals) const;
    int64_t convert(const DisplayUnitPtr& dst, const DisplayUnitPtr& src, int64_t srcValue, int decimals) const;
    plc_float_t convert(const DisplayUnitPtr& dst, const DisplayUnitPtr& src, plc_float_t srcValue) const;

    bool _register(const DisplayUnitPtr& unitPtr);
    bool _deregister(const DisplayUnitPtr& unitPtr);

    DisplayUnitManager(const DisplayUnitManager&) = delete;
    DisplayUnitManager& operator=(const DisplayUnitManager&) = delete;

private:
    DisplayUnitManager() = default;

    std::map<std::string, DisplayUnitPtr> m_name_to_unit;
    std::string m_cache_last_name;
    DisplayUnitPtr m_cache_last_object;
    std::map<DisplayUnitKind::Enum, DisplayUnitPtr> m_default_unit;

    static std::shared_ptr<DisplayUnitManager> m_instance;
};

// value / 10^decimals (no division unless decimals > 0).
double du_i2d(int32_t value, int decimals);
// f_value * 10^decimals (no multiplication unless decimals > 0), truncated toward zero to
// 32 bits; NaN gives 0 and values beyond the range give the nearest limit.
int32_t du_d2i(double f_value, int decimals);

// Registers the built-in units and the default units per kind; later calls do nothing.
void register_builtin_units();

} // namespace KRV

#pragma GCC visibility pop

#endif
