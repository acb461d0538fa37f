/*
 * Binds a left-aligned line edit to one store variable through a shared WidgetInfo, which both
 * constructors create in _init before anything else. The binding's valueChanged signal runs ds2ui
 * to show the store, and the operator's typing reaches ui2ds through textEdited and
 * editingFinished. Both directions pass a WidgetFrame guard and go on only when it hands over a
 * store.
 */
#include "EditCString.h"

#include <cassert>
#include <iostream>

#include "WidgetFrame.h"
#include "common.h"

namespace KRV {
namespace Widgets {

EditCString::EditCString(QWidget* parent) : QLineEdit(parent), m_edited(false)
{
    _init();
    setAlignment(Qt::AlignLeft);
    setPlaceholderText("string");
}

EditCString::EditCString(const QString& placeholder, Qt::Alignment alignment, QWidget* parent) : QLineEdit(parent), m_edited(false)
{
    _init();
    setAlignment(alignment);
    setPlaceholderText(placeholder);
}

void EditCString::_init()
{
    m_winfo = std::make_shared<WidgetInfo>(this);
    // The binding's store-side signals are relayed. valueChanged refreshes the field, while
    // stringValueChanged and refreshChanged are re-emitted as this widget's own signals, and that
    // is how the refresh property notifies.
    connect(m_winfo.get(), &WidgetInfo::valueChanged, this, &EditCString::ds2ui);
    connect(m_winfo.get(), &WidgetInfo::stringValueChanged, this, &EditCString::stringVariableValueChanged);
    connect(m_winfo.get(), &WidgetInfo::refreshChanged, this, &EditCString::refreshChanged);
    connect(this, &QLineEdit::textEdited, this, &EditCString::contentsEdited);
    connect(this, &QLineEdit::editingFinished, this, &EditCString::contentsEditingFinished);
    dbStr = QString();
    // The tool tip present at this point is kept as originalTip and handed, with dbStr, to
    // show_engineering_tool_tip on each show.
    originalTip = toolTip();
}

EditCString::~EditCString()
{
    if (m_winfo && m_winfo->trace())
        std::cout << m_winfo->tag() << " EditCString::~EditCString()" << std::endl;
    // The observer goes before anything of this widget does, also when a copy of the binding lives on.
    m_winfo->releaseWidget();
    m_winfo.reset();
}

// ---- binding accessors ----

std::shared_ptr<DataStore> EditCString::dataStore()
{
    assert(m_winfo);
    return m_winfo->dataStore();
}

EditCString& EditCString::setDataStore(std::shared_ptr<DataStore> ds)
{
    assert(m_winfo);
    m_winfo->setDataStore(ds);
    return *this;
}

EditCString& EditCString::setVariableName(const std::string& name)
{
    assert(m_winfo);
    m_winfo->setVariable(name);
    return *this;
}

EditCString& EditCString::setVariableName(const QString& name)
{
    setVariableName(qs_to_string(name));
    // Only this overload, the one the variableName property writes through, emits variableChanged;
    // the std::string overload binds without notice.
    emit variableChanged(name);
    return *this;
}

QString EditCString::variableName() const
{
    assert(m_winfo);
    return string_to_qs(m_winfo->name());
}

int EditCString::variableIndex() const
{
    return m_winfo->index();
}

const VariableDescr& EditCString::variableDescr() const
{
    return m_winfo->vdescr();
}

bool EditCString::trace() const
{
    assert(m_winfo);
    return m_winfo->trace();
}

bool EditCString::setTrace(bool value)
{
    assert(m_winfo);
    const bool previous = m_winfo->setTrace(value);
    // traceChanged is emitted on every call, even when the value stays the same, and the caller
    // gets the previous value back.
    emit traceChanged(value);
    return previous;
}

int EditCString::refresh() const
{
    assert(m_winfo);
    return m_winfo->refresh();
}

int EditCString::setRefresh(int value)
{
    return m_winfo->setRefresh(value);
}

// ---- store to screen, screen to store ----

void EditCString::ds2ui()
{
    std::shared_ptr<DataStore> ds_p = ds2ui_guard(m_winfo);
    if (ds_p)
        _ds2ui(*ds_p);
}

void EditCString::ui2ds()
{
    std::shared_ptr<DataStore> ds_p = ui2ds_guard(m_winfo);
    if (ds_p)
        _ui2ds(*ds_p);
}

// ---- engineering tool tip ----

void EditCString::showEvent(QShowEvent* event)
{
    assert(m_winfo);
    // When the tool-tip helper returns true, the field is refreshed from the store before the base
    // class handles the show.
    if (show_engineering_tool_tip(this, *m_winfo, dbStr, originalTip))
        ds2ui();
    QLineEdit::showEvent(event);
}

} // namespace Widgets
} // namespace KRV

#include "moc_EditCString.cpp"
