/*
 * A QLabel that shows a unit name through its own WidgetInfo binding. The constructor creates the
 * binding, and the binding's valueChanged signal drives ds2ui, which passes the common guard
 * before the display step. The property accessors forward to the binding; the unit accessors
 * forward to the reference binding when one is set. The destructor releases the binding's widget
 * before it drops either pointer.
 */
#include "UnitLabel.h"

#include <cassert>
#include <iostream>

#include "WidgetFrame.h"
#include "common.h"

namespace KRV {
namespace Widgets {

// Parentheses are on by default, so an unbound unit shows as "(--)".
UnitLabel::UnitLabel(QWidget* parent) : QLabel(parent, Qt::WindowFlags()), m_parenthesis(true)
{
    m_winfo = std::make_shared<WidgetInfo>(this);
    // Every store update and every display-unit change of the own binding redraws the label
    // through the guarded ds2ui.
    connect(m_winfo.get(), &WidgetInfo::valueChanged, this, &UnitLabel::ds2ui);
    // Re-emits the binding's refresh change as this widget's own refreshChanged notification for
    // the property.
    connect(m_winfo.get(), &WidgetInfo::refreshChanged, this, &UnitLabel::refreshChanged);
}

UnitLabel::~UnitLabel()
{
    if (m_winfo && m_winfo->trace())
        std::cout << m_winfo->tag() << " UnitLabel::~UnitLabel()" << std::endl;
    // The observer goes before anything of this widget does, also when a copy of the binding lives on.
    m_winfo->releaseWidget();
    // Drops only this label's share of the binding; the reference binding belongs to the other
    // widget and lives on with it.
    m_winfo.reset();
    m_reference_winfo.reset();
}

// ---- binding accessors ----

std::shared_ptr<DataStore> UnitLabel::dataStore()
{
    assert(m_winfo);
    return m_winfo->dataStore();
}

UnitLabel& UnitLabel::setDataStore(std::shared_ptr<DataStore> ds)
{
    assert(m_winfo);
    m_winfo->setDataStore(ds);
    return *this;
}

UnitLabel& UnitLabel::setVariableName(const std::string& name)
{
    assert(m_winfo);
    m_winfo->setVariable(name);
    return *this;
}

UnitLabel& UnitLabel::setVariableName(const QString& name)
{
    setVariableName(qs_to_string(name));
    // Only the QString overload emits, and it is the one the property system calls. Calls through
    // the std::string overload change the variable silently.
    emit variableChanged(name);
    return *this;
}

QString UnitLabel::variableName() const
{
    assert(m_winfo);
    return string_to_qs(m_winfo->name());
}

int UnitLabel::variableIndex() const
{
    return m_winfo->index();
}

const VariableDescr& UnitLabel::variableDescr() const
{
    return m_winfo->vdescr();
}

bool UnitLabel::trace() const
{
    assert(m_winfo);
    return m_winfo->trace();
}

bool UnitLabel::setTrace(bool value)
{
    assert(m_winfo);
    // Returns the binding's previous setting. The signal is emitted even when the value does not
    // change.
    const bool previous = m_winfo->setTrace(value);
    emit traceChanged(value);
    return previous;
}

int UnitLabel::refresh() const
{
    assert(m_winfo);
    return m_winfo->refresh();
}

int UnitLabel::setRefresh(int value)
{
    return m_winfo->setRefresh(value);
}

bool UnitLabel::raw() const
{
    assert(m_winfo);
    return m_winfo->raw();
}

bool UnitLabel::setRaw(bool value)
{
    assert(m_winfo);
    const bool previous = m_winfo->setRaw(value);
    emit rawChanged(value);
    return previous;
}

bool UnitLabel::descriptionAppend() const
{
    assert(m_winfo);
    return m_winfo->descriptionAppend();
}

bool UnitLabel::setDescriptionAppend(bool value)
{
    assert(m_winfo);
    return m_winfo->setDescriptionAppend(value);
}

bool UnitLabel::descriptionPrepend() const
{
    assert(m_winfo);
    return m_winfo->descriptionPrepend();
}

bool UnitLabel::setDescriptionPrepend(bool value)
{
    assert(m_winfo);
    return m_winfo->setDescriptionPrepend(value);
}

QString UnitLabel::nativeUnit() const
{
    assert(m_winfo);
    // With a reference set, this reports the other widget's variable unit, not this label's own.
    return referenceWInfo()->nativeUnit();
}

QString UnitLabel::displayUnit() const
{
    assert(m_winfo);
    return referenceWInfo()->displayUnit();
}

QString UnitLabel::setDisplayUnit(const QString& name)
{
    assert(m_winfo);
    // Changes the display unit of the reference widget itself, so that widget redraws too. Its
    // displayUnitChanged signal then refreshes this label.
    return referenceWInfo()->setDisplayUnit(name);
}

DisplayUnitPtr UnitLabel::nativeUnitPtr() const
{
    assert(m_winfo);
    return referenceWInfo()->nativeUnitPtr();
}

DisplayUnitPtr UnitLabel::displayUnitPtr() const
{
    assert(m_winfo);
    return referenceWInfo()->displayUnitPtr();
}

WidgetInfoPtr UnitLabel::referenceWInfo() const
{
    // The reference binding wins whenever one is held; the own binding is the fallback.
    return m_reference_winfo ? m_reference_winfo : m_winfo;
}

// ---- store to screen, screen to store ----

void UnitLabel::ds2ui()
{
    // The guard tests this label's own binding, not the reference one. While the own variable is
    // unbound, the text is not updated even if a reference is set.
    std::shared_ptr<DataStore> ds_p = ds2ui_guard(m_winfo);
    if (ds_p)
        _ds2ui(*ds_p);
}

void UnitLabel::ui2ds()
{
    // The display step behind this guard only traces the current text; nothing is written to the
    // store.
    std::shared_ptr<DataStore> ds_p = ui2ds_guard(m_winfo);
    if (ds_p)
        _ui2ds(*ds_p);
}

void UnitLabel::showEvent(QShowEvent* event)
{
    assert(m_winfo);
    // isInitialized can itself fetch the default store from the host before the first redraw.
    if (m_winfo->isInitialized())
        ds2ui();
    QLabel::showEvent(event);
}

} // namespace Widgets
} // namespace KRV

#include "moc_UnitLabel.cpp"
