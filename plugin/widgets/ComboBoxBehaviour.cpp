/*
 * Implements the combo box's control steps. _ds2ui fills the items from the variable's choices and
 * selects the one whose value matches the store, then marks the box initialized. Operator picks go
 * through selectedItemChanged to the guarded ui2ds. _ui2ds checks that the items still match the
 * choices, writes the picked choice's value, and logs the text saved on focus-in against the new
 * text.
 */
#include "ComboBox.h"

#include <cassert>
#include <cstddef>
#include <string>

#include <QFocusEvent>
#include <QObject>
#include <QVariant>

#include "WidgetFrame.h"
#include "common.h"

namespace KRV {
namespace Widgets {

QString ComboBox::description() const
{
    assert(m_winfo);
    return m_winfo->description();
}

QString ComboBox::setDescription(const QString& text)
{
    assert(m_winfo);
    return m_winfo->setDescription(text);
}

void ComboBox::focusInEvent(QFocusEvent* event)
{
    QComboBox::focusInEvent(event);
    // Saves the text shown before editing, so the log after a pick can show old and new.
    oldText = currentText();
}

void ComboBox::selectedItemChanged(int index)
{
    assert(m_winfo);
    trace_line(*m_winfo, "ComboBox::selectedItemChanged() - index: '" + std::to_string(index) + "'");
    // Picks made before the first _ds2ui are ignored, because the items may not yet come from the
    // store.
    if (initialized)
        ui2ds();
}

void ComboBox::_ds2ui(DataStore& ds)
{
    const VariableDescr& vd = m_winfo->vdescr();
    const VariableValue value = ds.getValue(m_winfo->index());
    if (!vd.choices.empty()) {
        // Items are rebuilt only when their count differs from the choice count. For example,
        // three choices and zero items cause a clear and three additions, while three differently
        // worded items are kept.
        if (static_cast<std::size_t>(count()) != vd.choices.size()) {
            clear();
            for (const VariableDescr::choice_t& choice : vd.choices)
                addItem(QObject::tr(choice.text.c_str(), vd.name.c_str()), QVariant(choice.index));
        }
        const int32_t v = value.asI32();
        // The search compares each choice's value with the stored one. With no match, the previous
        // selection stays.
        for (std::size_t n = 0; n < vd.choices.size(); ++n) {
            if (vd.choices[n].vk.asI32() == v) {
                setCurrentIndex(static_cast<int>(n));
                break;
            }
        }
    }
    // The box becomes initialized even when the variable has no choices.
    initialized = true;
    trace_line(*m_winfo, "ComboBox::ds2ui() initialized=" + std::to_string(initialized ? 1 : 0) +
                             " currentIndex=" + std::to_string(currentIndex()));
}

void ComboBox::_ui2ds(DataStore& ds)
{
    const int cur = currentIndex();
    trace_line(*m_winfo, "ComboBox::ui2ds() index:" + std::to_string(cur) + " text:'" + qs_to_string(currentText()) +
                             "'");
    const VariableDescr& vd = m_winfo->vdescr();
    const int choiceCount = static_cast<int>(vd.choices.size());
    // A pick is not written when the index is outside the choices or when the item count differs
    // from the choice count.
    if (cur < 0 || cur >= choiceCount || count() != choiceCount)
        return;
    const VariableDescr::choice_t& choice = vd.choices[static_cast<std::size_t>(cur)];
    // Items not made by ds2ui (e.g. given in a form) may not match the choices: such a pick is not
    // written, and the items are rebuilt from the choices so that the next pick is.
    if (choice.index != cur || itemData(cur).toInt() != cur) {
        clear();
        _ds2ui(ds);
        return;
    }
    // A direct ui2ds call made before the first _ds2ui does not write a remote variable.
    if (!initialized && vd.isRemote())
        return;
    // Writes the choice's value, not its position. With choices valued 10 and 20, picking the
    // second item stores 20.
    ds.setValue(vd.index, choice.vk);
    emit ui2LoggerMsg(ui2logger_msg(m_winfo->name(), m_winfo->description(), oldText, currentText()));
    m_winfo->uiLog("ui", qs_to_string(oldText), qs_to_string(currentText()));
}

} // namespace Widgets
} // namespace KRV
