// LED: the value-to-image choices and the image of the stored value.

#include "LED.h"

#include "WidgetFrame.h"
#include "common.h"
#include "utils.h"

namespace KRV {
namespace Widgets {

void split_string(std::vector<std::string>& dst, std::string str, char sep)
{
    dst.clear();
    ::split(str, sep, dst);
}

bool parse_int(long& value, const std::string& text, int base)
{
    // The engine's parser keeps the 32-bit long range of the panels' choices.
    int32_t v = 0;
    const bool whole = ::parse_int(v, text, base);
    value = v;
    return whole;
}

QStringList LED::choices() const
{
    return m_choices_list;
}

void LED::setChoices(const QStringList& choices)
{
    m_choices_list = choices;
    m_choices.clear();
    std::vector<std::string> fields;
    for (const QString& entry : choices) {
        split_string(fields, qs_to_string(entry), ':');
        if (fields.size() < 2)
            continue;
        long value = 0;
        if (!parse_int(value, fields[0], 0))
            continue;
        m_choices[static_cast<int>(value)] = string_to_qs(fields[1]);
    }
    // The 0 image shows before the widget is bound.
    if (m_choices.contains(0))
        load(m_choices.value(0));
    emit choicesChanged(m_choices_list);
}

void LED::_ds2ui(DataStore& ds)
{
    trace_line(*m_winfo, "LED::ds2ui()");
    const int v = ds.getValueAsInt(m_winfo->index());
    if (m_choices.contains(v))
        load(m_choices.value(v));
}

} // namespace Widgets
} // namespace KRV
