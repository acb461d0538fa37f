/*
 * Pressing writes true to the bound variable, logs the change, pushes it at once and starts the
 * timer. Each tick pushes the value again for as long as m_pressed is set. Releasing writes false
 * and pushes it, then stops the timer and clears the flags. The timer's activity is what pairs a
 * press with its release: a press while the timer runs is ignored, and a release while it is
 * stopped does nothing.
 */
#include "PushButton.h"

#include <cassert>

#include <QTimer>

#include "WidgetFrame.h"
#include "common.h"

namespace KRV {
namespace Widgets {

int PushButton::emitInterval() const
{
    return m_emit_interval;
}

void PushButton::setEmitInterval(int value)
{
    // The new interval also applies to the timer of a button that is held at this moment.
    m_emit_interval = value;
    m_pressed_timer->setInterval(value);
    emit emitIntervalChanged(value);
}

// An unbound button has no variable to write: press, release and push then only trace.

void PushButton::buttonPressed()
{
    assert(m_winfo);
    trace_line(*m_winfo, "PushButton::buttonPressed()");
    std::shared_ptr<DataStore> ds_p = ui2ds_guard(m_winfo);
    // An active timer means a press is already under way, so a second press does not write again
    // or restart the timer.
    if (!ds_p || m_pressed_timer->isActive())
        return;
    const int index = m_winfo->index();
    m_pressed = true;
    // The value is read before it is overwritten so that the audit log records both the old and
    // the new value.
    const bool previous = ds_p->getValueAsBool(index);
    m_current_value = true;
    ds_p->setValue(index, true);
    m_winfo->uiLog("ui", on_off(previous), on_off(true));
    // m_pressed is already true at this point, so the value is pushed immediately instead of
    // waiting for the first tick.
    emitValue();
    m_pressed_timer_set = true;
    m_pressed_timer->start(emitInterval());
}

void PushButton::buttonReleased()
{
    assert(m_winfo);
    trace_line(*m_winfo, "PushButton::buttonReleased()");
    std::shared_ptr<DataStore> ds_p = ui2ds_guard(m_winfo);
    if (!ds_p || !m_pressed_timer->isActive())
        return;
    const int index = m_winfo->index();
    const bool previous = ds_p->getValueAsBool(index);
    m_current_value = false;
    ds_p->setValue(index, false);
    m_winfo->uiLog("ui", on_off(previous), on_off(false));
    // Still pressed here, so the 0 reaches the PLC before the button counts as released.
    emitValue();
    m_pressed_timer->stop();
    m_pressed_timer_set = false;
    m_pressed = false;
}

void PushButton::emitValue()
{
    assert(m_winfo);
    // If the timer fires after a release has cleared m_pressed, nothing is pushed.
    if (!m_pressed)
        return;
    trace_line(*m_winfo, "PushButton::emitValue()");
    std::shared_ptr<DataStore> ds_p = ui2ds_guard(m_winfo);
    if (ds_p)
        ds_p->pushRemoteVariable(m_winfo->index());
}

} // namespace Widgets
} // namespace KRV
