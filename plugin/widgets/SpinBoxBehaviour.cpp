#include "SpinBox.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <limits>
#include <string>

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include "WidgetFrame.h"
#include "common.h"

namespace KRV {
namespace Widgets {

namespace {

// The on-screen keyboard sits this far below the point the operator touched.
constexpr int ONSCREEN_KEYBOARD_OFFSET = 20;
// Delay before the text is selected, so that the click that gave the focus does not undo the selection.
constexpr int SELECT_ALL_DELAY_MS = 200;

// Moves the on-screen keyboard. Run without a shell and detached: nothing of the widget reaches a
// command line, and a missing program (no keyboard on this panel) changes nothing.
void move_onscreen_keyboard(int y)
{
    QProcess::startDetached(QStringLiteral("gsettings"),
                            QStringList{QStringLiteral("set"), QStringLiteral("org.onboard.window.portrait"),
                                        QStringLiteral("y"), QString::number(y)});
}

} // namespace

void SpinBox::focusInEvent(QFocusEvent* event)
{
    assert(m_winfo);
    trace_line(*m_winfo, "SpinBox::focusInEvent Y=" + std::to_string(mapToGlobal(pos()).y()));
    m_edited = false;
    m_original_value = value();
    QTimer::singleShot(SELECT_ALL_DELAY_MS, this, &QAbstractSpinBox::selectAll);
    QSpinBox::focusInEvent(event);
}

void SpinBox::focusOutEvent(QFocusEvent* event)
{
    QSpinBox::focusOutEvent(event);
}

void SpinBox::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        assert(m_winfo);
    QSpinBox::keyReleaseEvent(event);
}

void SpinBox::mouseReleaseEvent(QMouseEvent* event)
{
    assert(m_winfo);
    trace_line(*m_winfo, "SpinBox::mouseReleaseEvent " + std::to_string(value()));
    move_onscreen_keyboard(event->globalPos().y() + ONSCREEN_KEYBOARD_OFFSET);
    QSpinBox::mouseReleaseEvent(event);
}

void SpinBox::contentsEdited(int value)
{
    assert(m_winfo);
    trace_line(*m_winfo, "SpinBox::contentsEdited() - value: " + std::to_string(value));
    m_edited = true;
}

void SpinBox::contentsEditingFinished()
{
    assert(m_winfo);
    const int cur = value();
    trace_line(*m_winfo, "SpinBox::contentsEditingFinished() - text: '" + std::to_string(cur) + "'");
    if (m_edited && cur != m_original_value) {
        ui2ds();
        m_original_value = value();
        m_edited = false;
    }
}

void SpinBox::_ui2ds(DataStore& ds)
{
    const int32_t shown = value();
    trace_line(*m_winfo, "SpinBox::ui2ds() value:'" + std::to_string(shown) + "'");
    const int index = m_winfo->index();
    const std::string previous = ds.getValueIntRepr(index);
    ds.setValue(index, shown);
    // What was stored, after the clamp, is what the audit trail records.
    m_winfo->uiLog("ui", previous, ds.getValueIntRepr(index));
}

void SpinBox::_ds2ui(DataStore& ds)
{
    // The operator's unfinished edit wins over the store until it is written or abandoned.
    if (hasFocus() && m_edited)
        return;
    if (hasFocus())
        QTimer::singleShot(SELECT_ALL_DELAY_MS, this, &QAbstractSpinBox::selectAll);
    trace_line(*m_winfo, "SpinBox::ds2ui()");
    // A PLC_U32 of 2^31 or more is no negative number: beyond the int range it shows at the nearer bound.
    const VariableValue stored = ds.getValue(m_winfo->index());
    const int64_t shown = stored.kind == PLC_U32 ? static_cast<int64_t>(stored.getU32()) : stored.asInt();
    setValue(static_cast<int>(std::min<int64_t>(shown, std::numeric_limits<int>::max())));
    // Showing the store is no operator edit: the valueChanged it fired does not count, and what is shown
    // now is the baseline of the next edit. Never written back, so a stored 150 that Qt's range 0..99
    // shows as 99 stays 150 until the operator changes the box.
    m_edited = false;
    m_original_value = value();
}

} // namespace Widgets
} // namespace KRV
