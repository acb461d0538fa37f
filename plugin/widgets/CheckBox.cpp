/*
 * Provides the shared frame of a check box bound to one store variable through a WidgetInfo. The
 * constructor connects the binding's signals to ds2ui and forwards refresh changes. The accessors
 * pass straight through to the binding. ds2ui and ui2ds run a guard and go on to the private steps
 * only when it yields a store. The show and mouse-release handlers manage the engineering and
 * delayed tool tips.
 */
#include "CheckBox.h"

#include <cassert>
#include <iostream>

#include <QTimer>

#include "WidgetFrame.h"
#include "common.h"

namespace KRV {
namespace Widgets {

CheckBox::CheckBox(QWidget* parent) : QCheckBox(parent)
{
    // The binding is created with this widget, and every accessor below asserts that it exists.
    m_winfo = std::make_shared<WidgetInfo>(this);
    // A store-side change reaches the screen only through ds2ui and its guard.
    connect(m_winfo.get(), &WidgetInfo::valueChanged, this, &CheckBox::ds2ui);
    connect(m_winfo.get(), &WidgetInfo::refreshChanged, this, &CheckBox::refreshChanged);
    // QAbstractButton::clicked fires on operator clicks but not on setChecked, so showing a stored
    // value in _ds2ui does not write it back.
    connect(this, &QAbstractButton::clicked, this, &CheckBox::contentsEdited);
    dbStr = QString();
    // Keeps the designer-set tip so the engineering tool tip code has the original text to work
    // with.
    originalTip = toolTip();
}

CheckBox::~CheckBox()
{
    if (m_winfo && m_winfo->trace())
        std::cout << m_winfo->tag() << " CheckBox::~CheckBox()" << std::endl;
    // The observer goes before anything of this widget does, also when a copy of the binding lives on.
    m_winfo->releaseWidget();
    // Drops this widget's reference only; other holders of the binding keep it alive.
    m_winfo.reset();
}

// ---- binding accessors ----

std::shared_ptr<DataStore> CheckBox::dataStore()
{
    assert(m_winfo);
    return m_winfo->dataStore();
}

CheckBox& CheckBox::setDataStore(std::shared_ptr<DataStore> ds)
{
    assert(m_winfo);
    m_winfo->setDataStore(ds);
    return *this;
}

CheckBox& CheckBox::setVariableName(const std::string& name)
{
    assert(m_winfo);
    m_winfo->setVariable(name);
    return *this;
}

// Only this QString overload emits variableChanged, which is the one the Qt property system calls.
CheckBox& CheckBox::setVariableName(const QString& name)
{
    setVariableName(qs_to_string(name));
    emit variableChanged(name);
    return *this;
}

QString CheckBox::variableName() const
{
    assert(m_winfo);
    return string_to_qs(m_winfo->name());
}

int CheckBox::variableIndex() const
{
    return m_winfo->index();
}

const VariableDescr& CheckBox::variableDescr() const
{
    return m_winfo->vdescr();
}

bool CheckBox::trace() const
{
    assert(m_winfo);
    return m_winfo->trace();
}

// Returns the earlier trace setting, and emits traceChanged even when the value did not change.
bool CheckBox::setTrace(bool value)
{
    assert(m_winfo);
    const bool previous = m_winfo->setTrace(value);
    emit traceChanged(value);
    return previous;
}

int CheckBox::refresh() const
{
    assert(m_winfo);
    return m_winfo->refresh();
}

// Emits nothing directly: refreshChanged reaches this widget through the binding's signal
// connected in the constructor.
int CheckBox::setRefresh(int value)
{
    return m_winfo->setRefresh(value);
}

bool CheckBox::descriptionAppend() const
{
    assert(m_winfo);
    return m_winfo->descriptionAppend();
}

bool CheckBox::setDescriptionAppend(bool value)
{
    assert(m_winfo);
    return m_winfo->setDescriptionAppend(value);
}

bool CheckBox::descriptionPrepend() const
{
    assert(m_winfo);
    return m_winfo->descriptionPrepend();
}

bool CheckBox::setDescriptionPrepend(bool value)
{
    assert(m_winfo);
    return m_winfo->setDescriptionPrepend(value);
}

// ---- store to screen, screen to store ----

void CheckBox::ds2ui()
{
    // An empty pointer means the guard turned the update down, so the box keeps its current state.
    std::shared_ptr<DataStore> ds_p = ds2ui_guard(m_winfo);
    if (ds_p)
        _ds2ui(*ds_p);
}

void CheckBox::ui2ds()
{
    // The store is written only when the guard yields a store.
    std::shared_ptr<DataStore> ds_p = ui2ds_guard(m_winfo);
    if (ds_p)
        _ui2ds(*ds_p);
}

// ---- engineering tool tip ----

void CheckBox::showEvent(QShowEvent* event)
{
    assert(m_winfo);
    // When show_engineering_tool_tip returns true, the box refreshes from the store before it is
    // drawn.
    if (show_engineering_tool_tip(this, *m_winfo, dbStr, originalTip))
        ds2ui();
    QCheckBox::showEvent(event);
    // If either description flag is set, the label becomes the variable's description; both flags
    // give the same text here.
    if (m_winfo->isInitialized() && (descriptionPrepend() || descriptionAppend()))
        setText(string_to_qs(m_winfo->vdescr().description));
}

void CheckBox::mouseReleaseEvent(QMouseEvent* event)
{
    QCheckBox::mouseReleaseEvent(event);
    assert(m_winfo);
    // The timer takes this as its context object, so a tool tip still pending is dropped when the
    // box is destroyed.
    if (delayed_tool_tip_due(*m_winfo))
        QTimer::singleShot(DELAYED_TOOL_TIP_MS, this, &CheckBox::showTooltip);
}

void CheckBox::showTooltip()
{
    // Shows the text that show_engineering_tool_tip left in dbStr.
    show_tool_tip_at(this, dbStr);
}

} // namespace Widgets
} // namespace KRV

#include "moc_CheckBox.cpp"
