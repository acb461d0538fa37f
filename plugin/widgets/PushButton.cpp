/*
 * Sets up a momentary button bound to a variable through a WidgetInfo. The constructor creates a
 * repeating timer owned by the button and connects press and release to their handlers. The
 * timer's timeout, passed on through emitTimerExpired, drives emitValue, so a held button pushes
 * its value again on every tick. The accessors hand their work to the binding, and ds2ui and ui2ds
 * only run their guards because the button displays nothing.
 */
#include "PushButton.h"

#include <cassert>
#include <iostream>

#include <QTimer>

#include "WidgetFrame.h"
#include "common.h"

namespace KRV {
namespace Widgets {

// The emit interval starts at DEFAULT_EMIT_INTERVAL_MS (200 ms), and all press state starts
// cleared.
PushButton::PushButton(QWidget* parent)
    : QPushButton(parent), m_emit_interval(DEFAULT_EMIT_INTERVAL_MS), m_pressed_timer_set(false),
      m_pressed_timer(nullptr), m_pressed(false), m_current_value(false)
{
    m_pressed_timer = new QTimer(this);
    // setEmitInterval keeps the timer's interval and m_emit_interval equal from here on.
    m_pressed_timer->setInterval(m_emit_interval);
    m_winfo = std::make_shared<WidgetInfo>(this);
    connect(m_winfo.get(), &WidgetInfo::valueChanged, this, &PushButton::ds2ui);
    connect(m_winfo.get(), &WidgetInfo::refreshChanged, this, &PushButton::refreshChanged);
    connect(this, &QAbstractButton::pressed, this, &PushButton::buttonPressed);
    connect(this, &QAbstractButton::released, this, &PushButton::buttonReleased);
    connect(m_pressed_timer, &QTimer::timeout, this, &PushButton::emitTimerExpired);
    // This connects one signal to another: each timeout emits emitTimerExpired, and that signal in
    // turn calls emitValue, so any other receiver of emitTimerExpired also sees every tick.
    connect(this, &PushButton::emitTimerExpired, this, &PushButton::emitValue);
}

PushButton::~PushButton()
{
    // Deleting the timer removes it from the button's children, so Qt will not delete it a second
    // time. Deleting it first also means no timeout can reach emitValue while the rest of the
    // destructor runs.
    delete m_pressed_timer;
    m_pressed_timer = nullptr;
    m_pressed_timer_set = false;
    if (m_winfo && m_winfo->trace())
        std::cout << m_winfo->tag() << " PushButton::~PushButton()" << std::endl;
    // The observer goes before anything of this widget does, also when a copy of the binding lives on.
    m_winfo->releaseWidget();
    m_winfo.reset();
}

// ---- binding accessors ----

std::shared_ptr<DataStore> PushButton::dataStore()
{
    assert(m_winfo);
    return m_winfo->dataStore();
}

PushButton& PushButton::setDataStore(std::shared_ptr<DataStore> ds)
{
    assert(m_winfo);
    m_winfo->setDataStore(ds);
    return *this;
}

PushButton& PushButton::setVariableName(const std::string& name)
{
    assert(m_winfo);
    m_winfo->setVariable(name);
    return *this;
}

PushButton& PushButton::setVariableName(const QString& name)
{
    setVariableName(qs_to_string(name));
    emit variableChanged(name);
    return *this;
}

QString PushButton::variableName() const
{
    assert(m_winfo);
    return string_to_qs(m_winfo->name());
}

int PushButton::variableIndex() const
{
    return m_winfo->index();
}

const VariableDescr& PushButton::variableDescr() const
{
    return m_winfo->vdescr();
}

bool PushButton::trace() const
{
    assert(m_winfo);
    return m_winfo->trace();
}

bool PushButton::setTrace(bool value)
{
    assert(m_winfo);
    const bool previous = m_winfo->setTrace(value);
    emit traceChanged(value);
    return previous;
}

int PushButton::refresh() const
{
    assert(m_winfo);
    return m_winfo->refresh();
}

int PushButton::setRefresh(int value)
{
    return m_winfo->setRefresh(value);
}

// ---- store to screen, screen to store: the button shows no value and writes only on press and release ----

void PushButton::ds2ui()
{
    // The store returned by the guard is not used, because there is no value to display; only the
    // guard's own effects remain.
    ds2ui_guard(m_winfo);
}

void PushButton::ui2ds()
{
    // Writes happen in the press and release handlers, so this only checks that the binding is
    // initialized.
    binding_initialized(m_winfo);
}

} // namespace Widgets
} // namespace KRV

#include "moc_PushButton.cpp"
