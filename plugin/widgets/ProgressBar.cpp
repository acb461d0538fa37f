/*
 * Binds a progress bar to a variable through a WidgetInfo. The constructor connects the binding's
 * value, refresh and display-unit signals to this widget's slot and signals, and nearly every
 * accessor hands its work to the binding. Moving data between the store and the screen goes
 * through ds2ui_guard and ui2ds_guard, and _ds2ui or _ui2ds runs only when the guard returns a
 * store. The destructor releases the binding's hold on the widget before dropping its own pointer
 * to it.
 */
#include "ProgressBar.h"

#include <cassert>
#include <iostream>

#include "WidgetFrame.h"
#include "common.h"

namespace KRV {
namespace Widgets {

// With firstTime false, the first _ds2ui reads the limits and decimals from the variable's
// description; decimals 0 leaves the label unscaled until then.
ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent), decimals(0), firstTime(false)
{
    m_winfo = std::make_shared<WidgetInfo>(this);
    // Every value change reported by the binding runs ds2ui, so the bar follows the store without
    // polling of its own.
    connect(m_winfo.get(), &WidgetInfo::valueChanged, this, &ProgressBar::ds2ui);
    connect(m_winfo.get(), &WidgetInfo::integerValueChanged, this, &ProgressBar::integerVariableValueChanged);
    connect(m_winfo.get(), &WidgetInfo::floatValueChanged, this, &ProgressBar::floatVariableValueChanged);
    connect(m_winfo.get(), &WidgetInfo::refreshChanged, this, &ProgressBar::refreshChanged);
    connect(m_winfo.get(), &WidgetInfo::displayUnitChanged, this, &ProgressBar::displayUnitChanged);
    // text() replaces "%v" with the step count divided by ten to the power of decimals: a value of
    // 1234 with decimals 2 shows as "12.34".
    setFormat("%v");
}

ProgressBar::~ProgressBar()
{
    if (m_winfo && m_winfo->trace())
        std::cout << m_winfo->tag() << " ProgressBar::~ProgressBar()" << std::endl;
    // The observer goes before anything of this widget does, also when a copy of the binding lives on.
    m_winfo->releaseWidget();
    m_winfo.reset();
}

// ---- binding accessors ----

std::shared_ptr<DataStore> ProgressBar::dataStore()
{
    assert(m_winfo);
    return m_winfo->dataStore();
}

ProgressBar& ProgressBar::setDataStore(std::shared_ptr<DataStore> ds)
{
    assert(m_winfo);
    m_winfo->setDataStore(ds);
    return *this;
}

ProgressBar& ProgressBar::setVariableName(const std::string& name)
{
    assert(m_winfo);
    m_winfo->setVariable(name);
    return *this;
}

ProgressBar& ProgressBar::setVariableName(const QString& name)
{
    // Only this overload, the property's WRITE, emits variableChanged; calling the std::string
    // overload directly binds the variable silently.
    setVariableName(qs_to_string(name));
    emit variableChanged(name);
    return *this;
}

QString ProgressBar::variableName() const
{
    assert(m_winfo);
    return string_to_qs(m_winfo->name());
}

int ProgressBar::variableIndex() const
{
    return m_winfo->index();
}

const VariableDescr& ProgressBar::variableDescr() const
{
    return m_winfo->vdescr();
}

bool ProgressBar::trace() const
{
    assert(m_winfo);
    return m_winfo->trace();
}

bool ProgressBar::setTrace(bool value)
{
    assert(m_winfo);
    // The return value is the binding's previous setting, while the signal carries the new one.
    const bool previous = m_winfo->setTrace(value);
    emit traceChanged(value);
    return previous;
}

int ProgressBar::refresh() const
{
    assert(m_winfo);
    return m_winfo->refresh();
}

int ProgressBar::setRefresh(int value)
{
    // Nothing is emitted here: refreshChanged reaches listeners through the binding's signal,
    // which the constructor forwards.
    return m_winfo->setRefresh(value);
}

bool ProgressBar::raw() const
{
    assert(m_winfo);
    return m_winfo->raw();
}

bool ProgressBar::setRaw(bool value)
{
    assert(m_winfo);
    // As with trace, callers get the old value back and listeners get the new one.
    const bool previous = m_winfo->setRaw(value);
    emit rawChanged(value);
    return previous;
}

QString ProgressBar::nativeUnit() const
{
    assert(m_winfo);
    return m_winfo->nativeUnit();
}

QString ProgressBar::displayUnit() const
{
    assert(m_winfo);
    return m_winfo->displayUnit();
}

QString ProgressBar::setDisplayUnit(const QString& name)
{
    assert(m_winfo);
    // displayUnitChanged is forwarded from the binding, so this setter does not emit it itself.
    return m_winfo->setDisplayUnit(name);
}

DisplayUnitPtr ProgressBar::nativeUnitPtr() const
{
    assert(m_winfo);
    return m_winfo->nativeUnitPtr();
}

DisplayUnitPtr ProgressBar::displayUnitPtr() const
{
    assert(m_winfo);
    return m_winfo->displayUnitPtr();
}

// ---- store to screen, screen to store ----

void ProgressBar::ds2ui()
{
    // A null result from the guard means there is no store to read, and the bar keeps what it
    // shows.
    std::shared_ptr<DataStore> ds_p = ds2ui_guard(m_winfo);
    if (ds_p)
        _ds2ui(*ds_p);
}

void ProgressBar::ui2ds()
{
    // _ui2ds writes the bar's label text(), not value(), so the store receives the decimal form.
    std::shared_ptr<DataStore> ds_p = ui2ds_guard(m_winfo);
    if (ds_p)
        _ui2ds(*ds_p);
}

void ProgressBar::showEvent(QShowEvent* event)
{
    // Bound or not: the first show may be what loads the default store and starts the engine runner.
    ds2ui();
    QProgressBar::showEvent(event);
}

} // namespace Widgets
} // namespace KRV

#include "moc_ProgressBar.cpp"
