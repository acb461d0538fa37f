/*
 * Binds an integer spin box to a variable through a WidgetInfo. The constructor connects the
 * binding's valueChanged to ds2ui and forwards the binding's integer, float and refresh signals.
 * It also connects the box's own valueChanged(int) to contentsEdited, which marks the box as
 * edited, and editingFinished to contentsEditingFinished, which writes a changed value through
 * ui2ds. The accessors hand their work to the binding, and the guards decide whether _ds2ui or
 * _ui2ds runs.
 */
#include "SpinBox.h"

#include <cassert>
#include <iostream>

#include "WidgetFrame.h"
#include "common.h"

namespace KRV {
namespace Widgets {

// m_original_value is the baseline that a finished edit is compared with; focusInEvent and _ds2ui
// reset it.
SpinBox::SpinBox(QWidget* parent) : QSpinBox(parent), m_edited(false), m_original_value(0)
{
    m_winfo = std::make_shared<WidgetInfo>(this);
    connect(m_winfo.get(), &WidgetInfo::valueChanged, this, &SpinBox::ds2ui);
    connect(m_winfo.get(), &WidgetInfo::integerValueChanged, this, &SpinBox::integerVariableValueChanged);
    connect(m_winfo.get(), &WidgetInfo::floatValueChanged, this, &SpinBox::floatVariableValueChanged);
    connect(m_winfo.get(), &WidgetInfo::refreshChanged, this, &SpinBox::refreshChanged);
    // The SIGNAL/SLOT form chooses the int signature by its name, and the connection is checked at
    // run time rather than at compile time.
    connect(this, SIGNAL(valueChanged(int)), this, SLOT(contentsEdited(int)));
    // A value reaches the store only when editing finishes, not on each step of the arrows or each
    // key press.
    connect(this, &QAbstractSpinBox::editingFinished, this, &SpinBox::contentsEditingFinished);
}

SpinBox::~SpinBox()
{
    if (m_winfo && m_winfo->trace())
        std::cout << m_winfo->tag() << " SpinBox::~SpinBox()" << std::endl;
    // The observer goes before anything of this widget does, also when a copy of the binding lives on.
    m_winfo->releaseWidget();
    m_winfo.reset();
}

// ---- binding accessors ----

std::shared_ptr<DataStore> SpinBox::dataStore()
{
    assert(m_winfo);
    return m_winfo->dataStore();
}

SpinBox& SpinBox::setDataStore(std::shared_ptr<DataStore> ds)
{
    assert(m_winfo);
    m_winfo->setDataStore(ds);
    return *this;
}

SpinBox& SpinBox::setVariableName(const std::string& name)
{
    assert(m_winfo);
    m_winfo->setVariable(name);
    return *this;
}

SpinBox& SpinBox::setVariableName(const QString& name)
{
    setVariableName(qs_to_string(name));
    emit variableChanged(name);
    return *this;
}

QString SpinBox::variableName() const
{
    assert(m_winfo);
    return string_to_qs(m_winfo->name());
}

int SpinBox::variableIndex() const
{
    return m_winfo->index();
}

const VariableDescr& SpinBox::variableDescr() const
{
    return m_winfo->vdescr();
}

bool SpinBox::trace() const
{
    assert(m_winfo);
    return m_winfo->trace();
}

bool SpinBox::setTrace(bool value)
{
    assert(m_winfo);
    const bool previous = m_winfo->setTrace(value);
    emit traceChanged(value);
    return previous;
}

int SpinBox::refresh() const
{
    assert(m_winfo);
    return m_winfo->refresh();
}

int SpinBox::setRefresh(int value)
{
    return m_winfo->setRefresh(value);
}

// ---- store to screen, screen to store ----

void SpinBox::ds2ui()
{
    // Store updates arrive through the binding's valueChanged; _ds2ui then skips them while an
    // edit in the focused box is still unfinished.
    std::shared_ptr<DataStore> ds_p = ds2ui_guard(m_winfo);
    if (ds_p)
        _ds2ui(*ds_p);
}

void SpinBox::ui2ds()
{
    // This runs only from contentsEditingFinished, and only when an edit left a value different
    // from the baseline.
    std::shared_ptr<DataStore> ds_p = ui2ds_guard(m_winfo);
    if (ds_p)
        _ui2ds(*ds_p);
}

} // namespace Widgets
} // namespace KRV

#include "moc_SpinBox.cpp"
