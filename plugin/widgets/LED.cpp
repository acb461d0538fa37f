/*
 * Gives the LED its part of the widget frame. The constructor creates the shared binding and
 * forwards its value and refresh signals, so each store change reaches ds2ui. ds2ui runs the
 * display step _ds2ui only when ds2ui_guard hands back a store. The accessors pass straight to the
 * binding and emit the matching property signal where the binding does not. Almost every method
 * dereferences the binding, so it must exist from construction to destruction; the destructor
 * releases the widget from it before dropping its own reference.
 */
#include "LED.h"

#include <cassert>
#include <iostream>

#include <QTimer>

#include "WidgetFrame.h"
#include "common.h"

namespace KRV {
namespace Widgets {

LED::LED(QWidget* parent) : QSvgWidget(parent)
{
    m_winfo = std::make_shared<WidgetInfo>(this);
    connect(m_winfo.get(), &WidgetInfo::valueChanged, this, &LED::ds2ui);
    connect(m_winfo.get(), &WidgetInfo::refreshChanged, this, &LED::refreshChanged);
    dbStr = QString();
    // The tip the widget was built with; it is handed to show_engineering_tool_tip on every show,
    // together with dbStr.
    originalTip = toolTip();
}

LED::~LED()
{
    if (m_winfo && m_winfo->trace())
        std::cout << m_winfo->tag() << " LED::~LED()" << std::endl;
    // The observer goes before anything of this widget does, also when a copy of the binding lives on.
    m_winfo->releaseWidget();
    m_winfo.reset();
}

// ---- binding accessors ----

std::shared_ptr<DataStore> LED::dataStore()
{
    assert(m_winfo);
    return m_winfo->dataStore();
}

LED& LED::setDataStore(std::shared_ptr<DataStore> ds)
{
    assert(m_winfo);
    m_winfo->setDataStore(ds);
    return *this;
}

LED& LED::setVariableName(const std::string& name)
{
    assert(m_winfo);
    m_winfo->setVariable(name);
    return *this;
}

LED& LED::setVariableName(const QString& name)
{
    // Goes through the std::string overload, then emits variableChanged on every call, even when
    // the name is the same.
    setVariableName(qs_to_string(name));
    emit variableChanged(name);
    return *this;
}

QString LED::variableName() const
{
    assert(m_winfo);
    return string_to_qs(m_winfo->name());
}

int LED::variableIndex() const
{
    return m_winfo->index();
}

const VariableDescr& LED::variableDescr() const
{
    return m_winfo->vdescr();
}

bool LED::trace() const
{
    assert(m_winfo);
    return m_winfo->trace();
}

bool LED::setTrace(bool value)
{
    assert(m_winfo);
    // Returns the previous flag; traceChanged fires even when the value did not change, and setRaw
    // below works the same way.
    const bool previous = m_winfo->setTrace(value);
    emit traceChanged(value);
    return previous;
}

int LED::refresh() const
{
    assert(m_winfo);
    return m_winfo->refresh();
}

int LED::setRefresh(int value)
{
    // No signal is emitted here: refreshChanged reaches listeners through the connection to the
    // binding made in the constructor.
    return m_winfo->setRefresh(value);
}

bool LED::raw() const
{
    assert(m_winfo);
    return m_winfo->raw();
}

bool LED::setRaw(bool value)
{
    assert(m_winfo);
    const bool previous = m_winfo->setRaw(value);
    emit rawChanged(value);
    return previous;
}

// ---- store to screen, screen to store ----

void LED::ds2ui()
{
    std::shared_ptr<DataStore> ds_p = ds2ui_guard(m_winfo);
    if (ds_p)
        _ds2ui(*ds_p);
}

void LED::ui2ds()
{
    // The LED only displays, so it has no write step: ui2ds does nothing beyond passing the
    // binding to binding_initialized.
    binding_initialized(m_winfo);
}

// ---- engineering tool tip ----

void LED::showEvent(QShowEvent* event)
{
    assert(m_winfo);
    // When show_engineering_tool_tip returns true, the display is refreshed before QSvgWidget
    // handles the show.
    if (show_engineering_tool_tip(this, *m_winfo, dbStr, originalTip))
        ds2ui();
    QSvgWidget::showEvent(event);
}

void LED::mouseReleaseEvent(QMouseEvent* event)
{
    QSvgWidget::mouseReleaseEvent(event);
    assert(m_winfo);
    // The single shot is tied to this widget as its context, so a pending tool tip is dropped if
    // the LED is destroyed first.
    if (delayed_tool_tip_due(*m_winfo))
        QTimer::singleShot(DELAYED_TOOL_TIP_MS, this, &LED::showTooltip);
}

void LED::showTooltip()
{
    show_tool_tip_at(this, dbStr);
}

} // namespace Widgets
} // namespace KRV

#include "moc_LED.cpp"
