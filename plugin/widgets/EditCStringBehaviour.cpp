#include "EditCString.h"

#include <cassert>

#include <QFocusEvent>

#include "WidgetFrame.h"
#include "common.h"

namespace KRV {
namespace Widgets {

// ---- editing ----

void EditCString::contentsEdited(const QString& text)
{
    assert(m_winfo);
    trace_line(*m_winfo, "EditCString::contentsEdited() - text: '" + qs_to_string(text) + "'");
    m_edited = true;
}

void EditCString::contentsEditingFinished()
{
    assert(m_winfo);
    const std::string t = qs_to_string(text());
    trace_line(*m_winfo, "EditCString::contentsEditingFinished() - text: '" + t + "'");
    if (m_edited && t != m_original_text) {
        ui2ds();
        // The focus-in baseline stays: the field counts as edited until the focus comes back.
        emit stringVariableValueChanged(text());
    }
}

void EditCString::_ds2ui(DataStore& ds)
{
    // Never overwrite what the operator is typing.
    if (hasFocus() && m_edited)
        return;
    trace_line(*m_winfo, "EditCString::ds2ui()");
    const int index = m_winfo->index();
    setPlaceholderText(string_to_qs(ds.getDefaultValue(index).repr()));
    setText(string_to_qs(ds.getCString(index)));
    // Not being edited, the field's baseline is what it shows.
    m_original_text = qs_to_string(text());
}

void EditCString::_ui2ds(DataStore& ds)
{
    const std::string value = qs_to_string(text());
    trace_line(*m_winfo, "EditCString::ui2ds() value:'" + value + "'");
    const int index = m_winfo->index();
    if (value.empty()) {
        // Nothing to write; the placeholder tells the operator what the variable holds now.
        setPlaceholderText(string_to_qs(ds.getCString(index)));
        return;
    }
    const std::string previous = ds.getCString(index);
    ds.setCString(index, value);
    // What the run holds now: a text longer than the run was cut.
    const std::string stored = ds.getCString(index);
    m_winfo->uiLog("ui", previous, stored);
    emit ui2LoggerMsg(ui2logger_msg(m_winfo->name(), m_winfo->description(), string_to_qs(previous), string_to_qs(stored)));
}

void EditCString::setStringValue(const std::string& value)
{
    if (!binding_initialized(m_winfo))
        return;
    trace_line(*m_winfo, "EditCString::setStringValue(" + value + ")");
    std::shared_ptr<DataStore> ds_p = dataStore();
    assert(ds_p);
    const int index = m_winfo->index();
    const std::string previous = ds_p->getCString(index);
    ds_p->setCString(index, value);
    m_winfo->uiLog("ui-prog", previous, ds_p->getCString(index));
}

void EditCString::setStringValue(const QString& value)
{
    setStringValue(qs_to_string(value));
}

// ---- focus ----

void EditCString::focusInEvent(QFocusEvent* event)
{
    m_edited = false;
    m_original_text = qs_to_string(text());
    QLineEdit::focusInEvent(event);
}

void EditCString::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
}

} // namespace Widgets
} // namespace KRV
