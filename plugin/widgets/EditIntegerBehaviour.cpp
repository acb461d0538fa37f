#include "EditInteger.h"

#include <cassert>
#include <optional>

#include <QFocusEvent>
#include <QKeyEvent>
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

void EditInteger::contentsEdited(const QString& text)
{
    assert(m_winfo);
    trace_line(*m_winfo, "EditInteger::contentsEdited() - text: '" + qs_to_string(text) + "'");
    m_edited = true;
}

void EditInteger::contentsEditingFinished()
{
    assert(m_winfo);
    const std::string t = qs_to_string(text());
    trace_line(*m_winfo, "EditInteger::contentsEditingFinished() - text: '" + t + "'");
    if (m_edited && t != m_original_text) {
        ui2ds();
        // The written text is the new baseline: a second report of the same edit writes nothing.
        m_original_text = qs_to_string(text());
        m_edited = false;
    }
}

void EditInteger::_ds2ui(DataStore& ds)
{
    // Never overwrite what the operator is typing.
    if (hasFocus() && m_edited)
        return;
    const int index = m_winfo->index();
    const VariableDescr& vd = m_winfo->vdescr();
    const bool inDisplayUnit = !displayUnit().isEmpty();
    const VariableValue defaultValue = ds.getDefaultValue(index);
    if (inDisplayUnit) {
        setPlaceholderText(string_to_qs(defaultValue.reprDecimal(vd, nativeUnitPtr(), displayUnitPtr())));
        setText(string_to_qs(ds.getValueDecimalRepr(index, displayUnitPtr())));
    } else {
        setPlaceholderText(string_to_qs(defaultValue.reprDecimal(vd)));
        setText(string_to_qs(ds.getValueDecimalRepr(index)));
    }
    // Not being edited, the field's baseline is what it shows: an entry is compared with, and audited
    // against, the value the operator saw.
    m_original_text = qs_to_string(text());
    trace_line(*m_winfo, "EditInteger::ds2ui() Value=" + qs_to_string(text()));
}

void EditInteger::_ui2ds(DataStore& ds)
{
    const std::string value = qs_to_string(text());
    trace_line(*m_winfo, "EditInteger::ui2ds() value:'" + value + "'");
    const int index = m_winfo->index();
    const bool inDisplayUnit = !displayUnit().isEmpty();
    if (value.empty()) {
        // Nothing to write; the placeholder tells the operator what the variable holds now.
        if (m_winfo->vdescr().kind == PLC_FLOAT)
            setPlaceholderText(string_to_qs(ds.getValueFloatRepr(index)));
        else if (inDisplayUnit)
            setPlaceholderText(string_to_qs(ds.getValueDecimalRepr(index, displayUnitPtr())));
        else
            setPlaceholderText(string_to_qs(ds.getValueDecimalRepr(index)));
        return;
    }
    const VariableDescr& vd = m_winfo->vdescr();
    const std::optional<std::string> entry = checked_operator_entry(vd, value);
    if (!entry) {
        // A typing slip ("12,5", "abc"): nothing is written or audited, and the field shows the stored value again.
        m_edited = false;
        _ds2ui(ds);
        return;
    }
    if (inDisplayUnit)
        ds.setValueFromRepr(index, *entry, displayUnitPtr());
    else
        ds.setValueFromRepr(index, *entry);
    // What was stored, after parsing and the clamp, in the form the field shows it, as far as that names it.
    VariableValue stored = ds.getValue(index);
    if (inDisplayUnit && stored.kind == PLC_FLOAT)
        stored.set(DisplayUnitManager::Convert(displayUnitPtr(), vd.nativeUnit, stored.getF()));
    const std::string shown = inDisplayUnit ? ds.getValueDecimalRepr(index, displayUnitPtr())
                                            : ds.getValueDecimalRepr(index);
    m_winfo->uiLog("ui", m_original_text, written_text(stored, shown));
}

void EditInteger::setIntegerValue(int value)
{
    if (!binding_initialized(m_winfo))
        return;
    trace_line(*m_winfo, "EditInteger::setIntegerValue(" + std::to_string(value) + ")");
    std::shared_ptr<DataStore> ds_p = dataStore();
    assert(ds_p);
    // The field follows through the observer.
    const std::string previous = qs_to_string(text());
    ds_p->setValue(m_winfo->index(), static_cast<int32_t>(value));
    m_winfo->uiLog("ui-prog", previous, ds_p->getValueIntRepr(m_winfo->index()));
}

// ---- focus, mouse and keys ----

void EditInteger::focusInEvent(QFocusEvent* event)
{
    m_edited = false;
    m_original_text = qs_to_string(text());
    QTimer::singleShot(SELECT_ALL_DELAY_MS, this, &QLineEdit::selectAll);
    QLineEdit::focusInEvent(event);
}

void EditInteger::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    deselect();
}

void EditInteger::mouseReleaseEvent(QMouseEvent* event)
{
    // A tap selects the whole text, so typing replaces it.
    selectAll();
    QLineEdit::mouseReleaseEvent(event);
}

void EditInteger::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        assert(m_winfo);
    QLineEdit::keyReleaseEvent(event);
}

} // namespace Widgets
} // namespace KRV
