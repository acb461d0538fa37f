/*
 * Binds a left-aligned line edit to one store variable of any kind through a shared WidgetInfo,
 * created first in _init. The binding's valueChanged runs ds2ui to refresh the text, and the
 * operator's finished edits run ui2ds. Both pass a WidgetFrame guard, so nothing is read or
 * written without the store it returns. Unlike the other edit widgets, it keeps no tool-tip state
 * and has no show handler.
 */
#include "EditString.h"

#include <cassert>
#include <iostream>

#include "WidgetFrame.h"
#include "common.h"

namespace KRV {
namespace Widgets {

EditString::EditString(QWidget* parent) : QLineEdit(parent), m_edited(false)
{
    _init();
    setAlignment(Qt::AlignLeft);
    setPlaceholderText("string");
}

EditString::EditString(const QString& placeholder, Qt::Alignment alignment, QWidget* parent) : QLineEdit(parent), m_edited(false)
{
    _init();
    setAlignment(alignment);
    setPlaceholderText(placeholder);
}

void EditString::_init()
{
    m_winfo = std::make_shared<WidgetInfo>(this);
    connect(m_winfo.get(), &WidgetInfo::valueChanged, this, &EditString::ds2ui);
    // stringValueChanged and refreshChanged from the binding are re-emitted as this widget's
    // signals; setRefresh itself emits nothing.
    connect(m_winfo.get(), &WidgetInfo::stringValueChanged, this, &EditString::stringVariableValueChanged);
    connect(m_winfo.get(), &WidgetInfo::refreshChanged, this, &EditString::refreshChanged);
    connect(this, &QLineEdit::textEdited, this, &EditString::contentsEdited);
    connect(this, &QLineEdit::editingFinished, this, &EditString::contentsEditingFinished);
}

EditString::~EditString()
{
    if (m_winfo && m_winfo->trace())
        std::cout << m_winfo->tag() << " EditString::~EditString()" << std::endl;
    // The observer goes before anything of this widget does, also when a copy of the binding lives on.
    m_winfo->releaseWidget();
    m_winfo.reset();
}

// ---- binding accessors ----

std::shared_ptr<DataStore> EditString::dataStore()
{
    assert(m_winfo);
    return m_winfo->dataStore();
}

EditString& EditString::setDataStore(std::shared_ptr<DataStore> ds)
{
    assert(m_winfo);
    m_winfo->setDataStore(ds);
    return *this;
}

EditString& EditString::setVariableName(const std::string& name)
{
    assert(m_winfo);
    m_winfo->setVariable(name);
    return *this;
}

EditString& EditString::setVariableName(const QString& name)
{
    setVariableName(qs_to_string(name));
    // Only this overload emits variableChanged, the property's NOTIFY signal.
    emit variableChanged(name);
    return *this;
}

QString EditString::variableName() const
{
    assert(m_winfo);
    return string_to_qs(m_winfo->name());
}

int EditString::variableIndex() const
{
    return m_winfo->index();
}

const VariableDescr& EditString::variableDescr() const
{
    return m_winfo->vdescr();
}

bool EditString::trace() const
{
    assert(m_winfo);
    return m_winfo->trace();
}

bool EditString::setTrace(bool value)
{
    assert(m_winfo);
    const bool previous = m_winfo->setTrace(value);
    // Emitted on each call, changed or not; the old value is returned.
    emit traceChanged(value);
    return previous;
}

int EditString::refresh() const
{
    assert(m_winfo);
    return m_winfo->refresh();
}

int EditString::setRefresh(int value)
{
    return m_winfo->setRefresh(value);
}

// ---- store to screen, screen to store ----

void EditString::ds2ui()
{
    std::shared_ptr<DataStore> ds_p = ds2ui_guard(m_winfo);
    // A null store from the guard leaves the text untouched.
    if (ds_p)
        _ds2ui(*ds_p);
}

void EditString::ui2ds()
{
    std::shared_ptr<DataStore> ds_p = ui2ds_guard(m_winfo);
    // Likewise, without a store the typed text is not written.
    if (ds_p)
        _ui2ds(*ds_p);
}

} // namespace Widgets
} // namespace KRV

#include "moc_EditString.cpp"
