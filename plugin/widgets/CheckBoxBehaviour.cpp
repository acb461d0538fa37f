/*
 * Implements the check box's control steps: a click traces the new state and goes through the
 * guarded ui2ds, and _ui2ds writes the checked state, then reports the old and new values to the
 * logger signal and the binding's log. _ds2ui only sets the check state from the store.
 */
#include "CheckBox.h"

#include <cassert>
#include <string>

#include "WidgetFrame.h"
#include "common.h"

namespace KRV {
namespace Widgets {

void CheckBox::contentsEdited(bool state)
{
    assert(m_winfo);
    trace_line(*m_winfo, "CheckBox::contentsEdited() - value: " + std::to_string(state ? 1 : 0));
    ui2ds();
}

void CheckBox::_ui2ds(DataStore& ds)
{
    const int index = m_winfo->index();
    const bool checked = isChecked();
    trace_line(*m_winfo, "CheckBox::ui2ds() value:" + std::to_string(checked ? 1 : 0));
    // The old value is read before the write so that both log entries can show old and new.
    const bool previous = ds.getValueAsBool(index);
    ds.setValue(index, checked);
    emit ui2LoggerMsg(ui2logger_msg(m_winfo->name(), m_winfo->description(), QString::number(previous ? 1 : 0),
                                    QString::number(checked ? 1 : 0)));
    m_winfo->uiLog("ui", on_off(previous), on_off(checked));
}

void CheckBox::_ds2ui(DataStore& ds)
{
    trace_line(*m_winfo, "CheckBox::ds2ui()");
    // setChecked does not emit clicked, so this cannot start a write.
    setChecked(ds.getValueAsBool(m_winfo->index()));
}

} // namespace Widgets
} // namespace KRV
