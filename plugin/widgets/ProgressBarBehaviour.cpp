// ProgressBar: limits and value in steps of the variable's last decimal, and the bar's own label.

#include "ProgressBar.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <locale>
#include <sstream>

#include <QLocale>

#include "WidgetFrame.h"
#include "common.h"

namespace KRV {
namespace Widgets {

namespace {

// The decimal number scaled to whole steps of its last decimal. Rounded, not truncated: 12.34 * 100 is
// 1233.99... in binary, and the float nearest 33.3 is 33.2999...
int scaled_steps(double value, int decimals)
{
    const double scaled = std::round(value * std::pow(10.0, std::max(decimals, 0)));
    if (!(scaled >= INT_MIN))
        return INT_MIN;
    if (scaled > INT_MAX)
        return INT_MAX;
    return static_cast<int>(scaled);
}

// A configured limit in the bar's steps, read in the variable's own kind; false for the kinds a bar
// cannot take. Integers are in steps already; a float is scaled by its decimals.
bool limit_steps(const VariableValue& limit, plc_kind_t kind, int decimals, int& out)
{
    switch (kind) {
    case PLC_U8: out = limit.asU8(); return true;
    case PLC_I8: out = limit.asI8(); return true;
    case PLC_U16: out = limit.asU16(); return true;
    case PLC_I16: out = limit.asI16(); return true;
    case PLC_U32: out = static_cast<int>(limit.asU32()); return true;
    case PLC_I32: out = limit.asI32(); return true;
    case PLC_FLOAT: out = scaled_steps(limit.asFloat(), decimals); return true;
    default: return false;
    }
}

// The value of variable index in the steps of a bar that shows a variable of kind.
int value_steps(const DataStore& ds, int index, plc_kind_t kind, int decimals)
{
    if (kind == PLC_FLOAT)
        return scaled_steps(ds.getValueAsFloat(index), decimals);
    return ds.getValueAsInt(index);
}

} // namespace

void ProgressBar::_ds2ui(DataStore& ds)
{
    trace_line(*m_winfo, "ProgressBar::ds2ui()");
    const VariableDescr& vd = m_winfo->vdescr();
    const int index = m_winfo->index();

    // With a configured maximum the limits are taken once; without one, reference limits stay current.
    if (!firstTime) {
        decimals = vd.decimals;
        int limit = 0;
        if (vd.hasMin && limit_steps(vd.min, vd.kind, decimals, limit))
            setMinimum(limit);
        if (vd.hasMax) {
            if (limit_steps(vd.max, vd.kind, decimals, limit))
                setMaximum(limit);
            firstTime = true;
        }
        if (vd.minReference >= 0)
            setMinimum(value_steps(ds, vd.minReference, vd.kind, decimals));
        if (vd.maxReference >= 0)
            setMaximum(value_steps(ds, vd.maxReference, vd.kind, decimals));
    }

    if (!displayUnit().isEmpty()) {
        const std::string repr = ds.getValueDecimalRepr(index, displayUnitPtr());
        const int dval = scaled_steps(string_to_qs(repr).toDouble(), decimals);
        setValue(dval);
        std::ostringstream os;
        os.imbue(std::locale::classic());
        os << "ProgressBar::ds2ui() valueRepr=" << repr << " decimals=" << decimals << " dval=" << dval;
        trace_line(*m_winfo, os.str());
    } else {
        setValue(value_steps(ds, index, vd.kind, decimals));
    }
}

void ProgressBar::_ui2ds(DataStore& ds)
{
    const std::string shown = qs_to_string(text());
    trace_line(*m_winfo, "ProgressBar::ui2ds() value:'" + shown + "'");
    if (!displayUnit().isEmpty())
        ds.setValueFromRepr(m_winfo->index(), shown, displayUnitPtr());
    else
        ds.setValueFromRepr(m_winfo->index(), shown);
}

QString ProgressBar::text() const
{
    assert(m_winfo);
    const int v = value();
    const int lo = minimum();
    const int hi = maximum();
    if ((lo == 0 && hi == 0) || v < lo || (v == INT_MIN && lo == INT_MIN))
        return QString();

    const qint64 totalSteps = qint64(hi) - qint64(lo);
    QLocale locale(QLocale::English, QLocale::UnitedStates);
    locale.setNumberOptions(QLocale::OmitGroupSeparator);

    QString result = format();
    result.replace(QLatin1String("%m"), locale.toString(totalSteps), Qt::CaseSensitive);
    if (decimals > 0 && result.contains(QLatin1String("%v"), Qt::CaseSensitive))
        result.replace(QLatin1String("%v"), locale.toString(v / std::pow(10.0, decimals), 'f', decimals),
                       Qt::CaseSensitive);
    else
        result.replace(QLatin1String("%v"), locale.toString(v), Qt::CaseSensitive);
    if (result.contains(QLatin1String("%n"), Qt::CaseSensitive))
        result.replace(QLatin1String("%n"), QLatin1String("\n"), Qt::CaseSensitive);
    const qint64 percent = totalSteps == 0 ? 100 : (qint64(v) - qint64(lo)) * 100 / totalSteps;
    result.replace(QLatin1String("%p"), locale.toString(percent), Qt::CaseSensitive);
    return result;
}

} // namespace Widgets
} // namespace KRV
