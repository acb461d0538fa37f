#include "EditString.h"

#include <cassert>
#include <optional>

#include <QFocusEvent>
#include <QMouseEvent>
#include <QTimer>

#include "OperatorEntry.h"
#include "WidgetFrame.h"
#include "common.h"

namespace KRV {
namespace Widgets {

namespace {
// Delay between focus-in and selecting the whole text, so the click that gave the focus does not undo it.
constexpr int SELECT_ALL_DELAY_MS = 200;
}

// ---- editing ----

void EditString::contentsEdited(const QString& text)
{
    assert(m_winfo);
    trace_line(*m_winfo, "EditString::contentsEdited() - text: '" + qs_to_string(text) + "'");
    m_edited = true;
}

void EditString::contentsEditingFinished()
{
    assert(m_winfo);
    const std::string t = qs_to_string(text());
    trace_line(*m_winfo, "EditString::contentsEditingFinished() - text: '" + t + "'");
    if (m_edited && t != m_original_text) {
        ui2ds();
        // The written text is the new baseline: a second report of the same edit writes nothing.
        m_original_text = qs_to_string(text());
        m_edited = false;
    }
}

void EditString::_ds2ui(DataStore& ds)
{
    // Never overwrite what the operator is typing.
    if (hasFocus() && m_edited)
        return;
    trace_line(*m_winfo, "EditString::ds2ui()");
    const int index = m_winfo->index();
    setPlaceholderText(string_to_qs(ds.getDefaultValue(index).repr()));
    setText(string_to_qs(ds.getValueStringRepr(index)));
    // Not being edited, the field's baseline is what it shows.
    m_original_text = qs_to_string(text());
}

void EditString::_ui2ds(DataStore& ds)
{
    const std::string value = qs_to_string(text());
    trace_line(*m_winfo, "EditString::ui2ds() value:'" + value + "'");
    const int index = m_winfo->index();
    if (value.empty()) {
        // Nothing to write; the placeholder tells the operator what the variable holds now.
        setPlaceholderText(string_to_qs(ds.getValueStringRepr(index)));
        return;
    }
    const std::optional<std::string> entry = checked_operator_entry(m_winfo->vdescr(), value);
    if (!entry) {
        // A typing slip: nothing is written or audited, and the field shows the stored value again.
        m_edited = false;
        _ds2ui(ds);
        return;
    }
    const std::string previous = ds.getValueAsString(index);
    ds.setValueFromRepr(index, *entry);
    // What was stored, after parsing and the clamp.
    const std::string stored = written_text(ds.getValue(index), ds.getValueAsString(index));
    m_winfo->uiLog("ui", previous, stored);
    emit ui2LoggerMsg(ui2logger_msg(m_winfo->name(), m_winfo->description(), string_to_qs(previous), string_to_qs(stored)));
}

void EditString::setStringValue(const std::string& value)
{
    if (!binding_initialized(m_winfo))
        return;
    trace_line(*m_winfo, "EditString::setStringValue(" + value + ")");
    std::shared_ptr<DataStore> ds_p = dataStore();
    assert(ds_p);
    const int index = m_winfo->index();
    const std::string previous = ds_p->getValueAsString(index);
    ds_p->setValue(index, value);
    const std::string stored = ds_p->getValueAsString(index);
    emit ui2LoggerMsg(ui2logger_msg(m_winfo->name(), m_winfo->description(), string_to_qs(previous), string_to_qs(stored)));
    m_winfo->uiLog("ui-prog", previous, stored);
}

void EditString::setStringValue(const QString& value)
{
    setStringValue(qs_to_string(value));
}

// ---- focus and mouse ----

void EditString::focusInEvent(QFocusEvent* event)
{
    m_edited = false;
    m_original_text = qs_to_string(text());
    QTimer::singleShot(SELECT_ALL_DELAY_MS, this, &QLineEdit::selectAll);
    QLineEdit::focusInEvent(event);
}

void EditString::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    deselect();
}

void EditString::mouseReleaseEvent(QMouseEvent* event)
{
    // A tap selects the whole text, so typing replaces it.
    selectAll();
    QLineEdit::mouseReleaseEvent(event);
}

} // namespace Widgets
} // namespace KRV
