/*
 * Provides the shared frame of a combo box bound to one store variable through a WidgetInfo. The
 * constructor connects the binding's value, integer, float and refresh signals, and connects
 * operator picks to selectedItemChanged. The accessors forward to the binding. ds2ui and ui2ds run
 * a guard before the private steps in ComboBoxBehaviour.cpp. Show and mouse-release events manage
 * the tool tips.
 */
#include "ComboBox.h"

#include <cassert>
#include <iostream>

#include <QTimer>

#include "WidgetFrame.h"
#include "common.h"

namespace KRV {
namespace Widgets {

// The initialized flag stays false until the first _ds2ui, and selectedItemChanged writes nothing
// before then.
ComboBox::ComboBox(QWidget* parent) : QComboBox(parent), initialized(false)
{
    m_winfo = std::make_shared<WidgetInfo>(this);
    connect(m_winfo.get(), &WidgetInfo::valueChanged, this, &ComboBox::ds2ui);
    // The integer and float changes of the binding are passed on unchanged as this widget's own
    // signals.
    connect(m_winfo.get(), &WidgetInfo::integerValueChanged, this, &ComboBox::integerVariableValueChanged);
    connect(m_winfo.get(), &WidgetInfo::floatValueChanged, this, &ComboBox::floatVariableValueChanged);
    connect(m_winfo.get(), &WidgetInfo::refreshChanged, this, &ComboBox::refreshChanged);
    // QComboBox::activated fires on operator picks and not on setCurrentIndex, so _ds2ui's own
    // selection does not write back.
    connect(this, QOverload<int>::of(&QComboBox::activated), this, &ComboBox::selectedItemChanged);
    dbStr = QString();
    originalTip = toolTip();
}

ComboBox::~ComboBox()
{
    if (m_winfo && m_winfo->trace())
        std::cout << m_winfo->tag() << " ComboBox::~ComboBox()" << std::endl;
    // The observer goes before anything of this widget does, also when a copy of the binding lives on.
    m_winfo->releaseWidget();
    m_winfo.reset();
}

ComboBox& ComboBox::setVariableName(const std::string& name)
{
    assert(m_winfo);
    // The trace shows initialized and currentIndex as they were before the variable is rebound.
    if (m_winfo->trace())
        std::cout << m_winfo->tag() << " ComboBox::setVariableName(" << name << ") initialized=" << initialized
                  << " currentIndex=" << currentIndex() << std::endl;
    m_winfo->setVariable(name);
    return *this;
}

// ---- binding accessors ----

std::shared_ptr<DataStore> ComboBox::dataStore()
{
    assert(m_winfo);
    return m_winfo->dataStore();
}

ComboBox& ComboBox::setDataStore(std::shared_ptr<DataStore> ds)
{
    assert(m_winfo);
    m_winfo->setDataStore(ds);
    return *this;
}

ComboBox& ComboBox::setVariableName(const QString& name)
{
    setVariableName(qs_to_string(name));
    // Only this QString overload emits variableChanged.
    emit variableChanged(name);
    return *this;
}

QString ComboBox::variableName() const
{
    assert(m_winfo);
    return string_to_qs(m_winfo->name());
}

int ComboBox::variableIndex() const
{
    return m_winfo->index();
}

const VariableDescr& ComboBox::variableDescr() const
{
    return m_winfo->vdescr();
}

bool ComboBox::trace() const
{
    assert(m_winfo);
    return m_winfo->trace();
}

// Returns the earlier trace setting and emits traceChanged even when unchanged.
bool ComboBox::setTrace(bool value)
{
    assert(m_winfo);
    const bool previous = m_winfo->setTrace(value);
    emit traceChanged(value);
    return previous;
}

int ComboBox::refresh() const
{
    assert(m_winfo);
    return m_winfo->refresh();
}

// refreshChanged comes from the binding's signal connected in the constructor, not from here.
int ComboBox::setRefresh(int value)
{
    return m_winfo->setRefresh(value);
}

// ---- store to screen, screen to store ----

void ComboBox::ds2ui()
{
    // An empty pointer means the guard turned the update down, so the selection is kept.
    std::shared_ptr<DataStore> ds_p = ds2ui_guard(m_winfo);
    if (ds_p)
        _ds2ui(*ds_p);
}

void ComboBox::ui2ds()
{
    std::shared_ptr<DataStore> ds_p = ui2ds_guard(m_winfo);
    if (ds_p)
        _ui2ds(*ds_p);
}

// ---- engineering tool tip ----

void ComboBox::showEvent(QShowEvent* event)
{
    assert(m_winfo);
    // When show_engineering_tool_tip returns true, the selection refreshes from the store before
    // it is drawn.
    if (show_engineering_tool_tip(this, *m_winfo, dbStr, originalTip))
        ds2ui();
    QComboBox::showEvent(event);
}

void ComboBox::mouseReleaseEvent(QMouseEvent* event)
{
    QComboBox::mouseReleaseEvent(event);
    assert(m_winfo);
    // The timer uses this as its context object, so a pending tool tip is dropped if the box is
    // destroyed first.
    if (delayed_tool_tip_due(*m_winfo))
        QTimer::singleShot(DELAYED_TOOL_TIP_MS, this, &ComboBox::showTooltip);
}

void ComboBox::showTooltip()
{
    show_tool_tip_at(this, dbStr);
}

} // namespace Widgets
} // namespace KRV

#include "moc_ComboBox.cpp"
