// ProgressBar: limits and value in steps of the variable's last decimal, and the bar's own label.

#include "ProgressBar.h"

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

// A configured limit read in the variable's own kind; false for the kinds a bar cannot take.
bool integer_limit(const VariableValue& limit, plc_kind_t kind, int& out)
{
    switch (kind) {
    case PLC_U8: out = limit.asU8(); return true;
    case PLC_I8: out = limit.asI8(); return true;
    case PLC_U16: out = limit.asU16(); return true;
    case PLC_I16: out = limit.asI16(); return true;
    case PLC_U32: out = static_cast<int>(limit.asU32()); return true;
    case PLC_I32: out = limit.asI32(); return true;
    default: return false;
    }
}

// The decimal text scaled to whole steps. Rounded, not truncated: 12.34 * 100 is 1233.99... in binary.
int scaled_steps(double value, int decimals)
{
    const double scaled = std::round(value * std::pow(10.0, decimals));
    if (!(scaled >= INT_MIN))
        return INT_MIN;
    if (scaled > INT_MAX)
        return INT_MAX;
    return static_cast<int>(scaled);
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
        if (vd.hasMin && integer_limit(vd.min, vd.kind, limit))
            setMinimum(limit);
        if (vd.hasMax) {
            if (integer_limit(vd.max, vd.kind, limit))
                setMaximum(limit);
            firstTime = true;
        }
        if (vd.minReference >= 0)
            setMinimum(ds.getValueAsInt(vd.minReference));
        if (vd.maxReference >= 0)
            setMaximum(ds.getValueAsInt(vd.maxReference));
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
        setValue(ds.getValueAsInt(index));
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
