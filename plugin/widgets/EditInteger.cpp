/*
 * Binds a right-aligned numeric line edit to one store variable through a shared WidgetInfo, made
 * in _init as the first step of both constructors. The binding's valueChanged drives ds2ui to show
 * the store, and the operator's edits reach ui2ds through textEdited and editingFinished. Each
 * direction passes a WidgetFrame guard and proceeds only with the store it returns. The unit
 * accessors forward to the binding, and the native unit is read-only here.
 */
#include "EditInteger.h"

#include <cassert>
#include <iostream>
#include <cstdio>

#include "WidgetFrame.h"
#include "common.h"

namespace KRV {
namespace Widgets {

EditInteger::EditInteger(QWidget* parent) : QLineEdit(parent), m_edited(false)
{
    _init();
    setAlignment(Qt::AlignRight);
    setPlaceholderText("integer");
}

EditInteger::EditInteger(int defaultValue, Qt::Alignment alignment, QWidget* parent)
    : QLineEdit(parent), m_edited(false)
{
    _init();
    setAlignment(alignment);
    // Thirty bytes hold any 32-bit int in %d form: the longest, -2147483648, takes 11 characters
    // plus the terminator. A default of 42 gives the placeholder "42".
    char text[30];
    std::snprintf(text, sizeof(text), "%d", defaultValue);
    setPlaceholderText(QString::fromLatin1(text));
}

void EditInteger::_init()
{
    m_winfo = std::make_shared<WidgetInfo>(this);
    connect(m_winfo.get(), &WidgetInfo::valueChanged, this, &EditInteger::ds2ui);
    // The binding's typed value signals, refreshChanged and displayUnitChanged are re-emitted as
    // this widget's signals. The refresh and displayUnit properties are therefore notified by the
    // binding, not by their setters.
    connect(m_winfo.get(), &WidgetInfo::integerValueChanged, this, &EditInteger::integerVariableValueChanged);
    connect(m_winfo.get(), &WidgetInfo::floatValueChanged, this, &EditInteger::floatVariableValueChanged);
    connect(m_winfo.get(), &WidgetInfo::refreshChanged, this, &EditInteger::refreshChanged);
    connect(m_winfo.get(), &WidgetInfo::displayUnitChanged, this, &EditInteger::displayUnitChanged);
    connect(this, &QLineEdit::textEdited, this, &EditInteger::contentsEdited);
    connect(this, &QLineEdit::editingFinished, this, &EditInteger::contentsEditingFinished);
    dbStr = QString();
    originalTip = toolTip();
}

EditInteger::~EditInteger()
{
    if (m_winfo && m_winfo->trace())
        std::cout << m_winfo->tag() << " EditInteger::~EditInteger()" << std::endl;
    // The observer goes before anything of this widget does, also when a copy of the binding lives on.
    m_winfo->releaseWidget();
    m_winfo.reset();
}

// ---- binding accessors ----

std::shared_ptr<DataStore> EditInteger::dataStore()
{
    assert(m_winfo);
    return m_winfo->dataStore();
}

EditInteger& EditInteger::setDataStore(std::shared_ptr<DataStore> ds)
{
    assert(m_winfo);
    m_winfo->setDataStore(ds);
    return *this;
}

EditInteger& EditInteger::setVariableName(const std::string& name)
{
    assert(m_winfo);
    m_winfo->setVariable(name);
    return *this;
}

EditInteger& EditInteger::setVariableName(const QString& name)
{
    setVariableName(qs_to_string(name));
    // Only the QString overload, used by the property system, emits variableChanged.
    emit variableChanged(name);
    return *this;
}

QString EditInteger::variableName() const
{
    assert(m_winfo);
    return string_to_qs(m_winfo->name());
}

int EditInteger::variableIndex() const
{
    return m_winfo->index();
}

const VariableDescr& EditInteger::variableDescr() const
{
    return m_winfo->vdescr();
}

bool EditInteger::trace() const
{
    assert(m_winfo);
    return m_winfo->trace();
}

bool EditInteger::setTrace(bool value)
{
    assert(m_winfo);
    const bool previous = m_winfo->setTrace(value);
    // Emitted on every call, even when the value is unchanged; the previous value is returned.
    emit traceChanged(value);
    return previous;
}

int EditInteger::refresh() const
{
    assert(m_winfo);
    return m_winfo->refresh();
}

int EditInteger::setRefresh(int value)
{
    return m_winfo->setRefresh(value);
}

QString EditInteger::nativeUnit() const
{
    assert(m_winfo);
    return m_winfo->nativeUnit();
}

QString EditInteger::displayUnit() const
{
    assert(m_winfo);
    return m_winfo->displayUnit();
}

QString EditInteger::setDisplayUnit(const QString& name)
{
    assert(m_winfo);
    // The binding's return value is passed on, and no signal is emitted here: the change notice
    // arrives through the relayed displayUnitChanged.
    return m_winfo->setDisplayUnit(name);
}

DisplayUnitPtr EditInteger::nativeUnitPtr() const
{
    assert(m_winfo);
    return m_winfo->nativeUnitPtr();
}

DisplayUnitPtr EditInteger::displayUnitPtr() const
{
    assert(m_winfo);
    return m_winfo->displayUnitPtr();
}

// ---- store to screen, screen to store ----

void EditInteger::ds2ui()
{
    std::shared_ptr<DataStore> ds_p = ds2ui_guard(m_winfo);
    if (ds_p)
        _ds2ui(*ds_p);
}

void EditInteger::ui2ds()
{
    std::shared_ptr<DataStore> ds_p = ui2ds_guard(m_winfo);
    if (ds_p)
        _ui2ds(*ds_p);
}

// ---- engineering tool tip ----

void EditInteger::showEvent(QShowEvent* event)
{
    assert(m_winfo);
    // A true result from the tool-tip helper refreshes the text before the base class shows the
    // field.
    if (show_engineering_tool_tip(this, *m_winfo, dbStr, originalTip))
        ds2ui();
    QLineEdit::showEvent(event);
}

} // namespace Widgets
} // namespace KRV

#include "moc_EditInteger.cpp"
