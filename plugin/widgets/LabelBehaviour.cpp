// Label: what it shows for the stored value, and the press report.

#include "Label.h"

#include <cassert>
#include <locale>
#include <sstream>

#include <QMouseEvent>
#include <QObject>
#include <QTimer>

#include "WidgetFrame.h"
#include "common.h"

namespace KRV {
namespace Widgets {

void Label::_ds2ui(DataStore& ds)
{
    const VariableDescr& vd = m_winfo->vdescr();
    const int index = m_winfo->index();
    bool text_set = false;
    // Every refresh restarts the cycle's second.
    m_multiView->stop();

    // Choices apply only when raw is off. An exact match wins and ends the cycle. Otherwise, when
    // the value has a masked bit set, the first choice after mask_bit that shares a masked bit
    // with it is shown and the timer started. Example: mask 7, value 5, choices 1, 2 and 4 at
    // indices 0 to 2, mask_bit 0. Index 2 shows first; on the next tick no match lies past 2, so
    // the last choice wraps back to index 0, and the two texts alternate.
    if (!raw() && !vd.choices.empty()) {
        const int32_t v = ds.getValue(index).asI32();
        const int32_t mask = static_cast<int32_t>(vd.mask);
        const int last = static_cast<int>(vd.choices.size()) - 1;
        int first = -1;
        QString firstText;
        int c_idx = 0;
        for (const VariableDescr::choice_t& choice : vd.choices) {
            // The choices must be listed in index order from 0, because c_idx counts them as the
            // loop goes.
            assert(choice.index == c_idx);
            const int32_t cv = choice.vk.asI32();
            // Translated with the variable's name as disambiguation, so equal texts of different
            // variables can be translated apart.
            const QString text = QObject::tr(choice.text.c_str(), vd.name.c_str());
            if (v == cv) {
                setText(text);
                mask_bit = 0;
                text_set = true;
                break;
            }
            // With no masked bit set and no exact match, the loop ends without a text and the
            // number is shown further down.
            if ((mask & v) != 0) {
                const bool matches = (mask & v & cv) != 0;
                if (matches && first < 0) {
                    first = c_idx;
                    firstText = text;
                }
                if (matches && c_idx > mask_bit) {
                    setText(text);
                    mask_bit = c_idx;
                    m_multiView->start(MULTI_VIEW_MS);
                    text_set = true;
                    break;
                }
                if (c_idx == last) {
                    // Back to the first matching bit (an empty text when none matched).
                    setText(firstText);
                    mask_bit = first < 0 ? 0 : first;
                    m_multiView->start(MULTI_VIEW_MS);
                    text_set = true;
                }
            }
            ++c_idx;
        }
    }

    {
        std::ostringstream os;
        // The classic locale keeps the trace independent of the global locale; text_set prints as
        // 0 or 1.
        os.imbue(std::locale::classic());
        os << "Label::ds2ui() text_set=" << text_set << " raw=" << raw() << " text=" << qs_to_string(text());
        trace_line(*m_winfo, os.str());
    }

    if (text_set)
        return;

    std::string repr;
    // Floats use the float representation. Other kinds are shown with their decimals, converted
    // into the display unit only when one is set.
    if (vd.kind == PLC_FLOAT)
        repr = ds.getValueFloatRepr(index);
    else if (!displayUnit().isEmpty())
        repr = ds.getValueDecimalRepr(index, displayUnitPtr());
    else
        repr = ds.getValueDecimalRepr(index);
    {
        std::ostringstream os;
        os.imbue(std::locale::classic());
        os << "Label::ds2ui() valueRepr=" << repr << " unit=" << displayUnitPtr() << " text=" << qs_to_string(text());
        trace_line(*m_winfo, os.str());
    }
    const QString value = string_to_qs(repr);
    const QString description = string_to_qs(vd.description);
    // Prepend takes precedence when both description flags are set.
    if (descriptionPrepend())
        setText(description + " " + value);
    else if (descriptionAppend())
        setText(value + " " + description);
    else
        setText(value);
}

void Label::_ui2ds(DataStore& ds)
{
    const std::string shown = qs_to_string(text());
    trace_line(*m_winfo, "Label::ui2ds() value:'" + shown + "'");
    // The shown text is read in the display unit when one is set, the same unit that _ds2ui shows
    // it in.
    if (!displayUnit().isEmpty())
        ds.setValueFromRepr(m_winfo->index(), shown, displayUnitPtr());
    else
        ds.setValueFromRepr(m_winfo->index(), shown);
}

void Label::mousePressEvent(QMouseEvent* event)
{
    QLabel::mousePressEvent(event);
    // Emitted for any mouse button, after QLabel has handled the press.
    emit labelClicked(this, variableIndex());
}

} // namespace Widgets
} // namespace KRV
