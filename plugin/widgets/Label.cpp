/*
 * Gives Label its part of the widget frame. The constructor creates the shared binding and
 * forwards its value, integer, float, refresh and display-unit signals. A timer owned by the label
 * re-runs ds2ui on each timeout, which steps the bit-text cycle that _ds2ui starts. ds2ui and
 * ui2ds hand control to _ds2ui and _ui2ds only when their guard returns a store. The accessors
 * read or write through the binding, so it must exist from construction to destruction; the
 * destructor releases the widget from it before dropping its reference and deleting the timer.
 */
#include "Label.h"

#include <cassert>
#include <iostream>

#include <QTimer>

#include "WidgetFrame.h"
#include "common.h"

namespace KRV {
namespace Widgets {

Label::Label(QWidget* parent) : QLabel(parent, Qt::WindowFlags()), m_multiView(nullptr), mask_bit(0)
{
    // Lets the Label* argument of labelClicked travel through queued connections and QVariant;
    // registering again for each new Label is harmless.
    qRegisterMetaType<KRV::Widgets::Label*>("KRV::Widgets::Label*");
    m_winfo = std::make_shared<WidgetInfo>(this);
    connect(m_winfo.get(), &WidgetInfo::valueChanged, this, &Label::ds2ui);
    connect(m_winfo.get(), &WidgetInfo::integerValueChanged, this, &Label::integerVariableValueChanged);
    connect(m_winfo.get(), &WidgetInfo::floatValueChanged, this, &Label::floatVariableValueChanged);
    connect(m_winfo.get(), &WidgetInfo::refreshChanged, this, &Label::refreshChanged);
    connect(m_winfo.get(), &WidgetInfo::displayUnitChanged, this, &Label::displayUnitChanged);
    // Only _ds2ui starts this timer, and each timeout takes the full ds2ui path, guard included,
    // so a tick with no store shows nothing new.
    m_multiView = new QTimer(this);
    connect(m_multiView, &QTimer::timeout, this, &Label::ds2ui);
    dbStr = QString();
    originalTip = toolTip();
}

Label::~Label()
{
    if (m_winfo && m_winfo->trace())
        std::cout << m_winfo->tag() << " Label::~Label()" << std::endl;
    // The observer goes before anything of this widget does, also when a copy of the binding lives on.
    m_winfo->releaseWidget();
    m_winfo.reset();
    // Deleting the child explicitly removes it from the label's children, so QObject's own
    // teardown does not delete it a second time.
    delete m_multiView;
    m_multiView = nullptr;
}

// ---- binding accessors ----

std::shared_ptr<DataStore> Label::dataStore()
{
    assert(m_winfo);
    return m_winfo->dataStore();
}

Label& Label::setDataStore(std::shared_ptr<DataStore> ds)
{
    assert(m_winfo);
    m_winfo->setDataStore(ds);
    return *this;
}

Label& Label::setVariableName(const std::string& name)
{
    assert(m_winfo);
    m_winfo->setVariable(name);
    return *this;
}

Label& Label::setVariableName(const QString& name)
{
    setVariableName(qs_to_string(name));
    emit variableChanged(name);
    return *this;
}

QString Label::variableName() const
{
    assert(m_winfo);
    return string_to_qs(m_winfo->name());
}

int Label::variableIndex() const
{
    return m_winfo->index();
}

const VariableDescr& Label::variableDescr() const
{
    return m_winfo->vdescr();
}

bool Label::trace() const
{
    assert(m_winfo);
    return m_winfo->trace();
}

bool Label::setTrace(bool value)
{
    assert(m_winfo);
    const bool previous = m_winfo->setTrace(value);
    emit traceChanged(value);
    return previous;
}

int Label::refresh() const
{
    assert(m_winfo);
    return m_winfo->refresh();
}

int Label::setRefresh(int value)
{
    // No signal is emitted here: refreshChanged comes from the binding through the constructor's
    // connection.
    return m_winfo->setRefresh(value);
}

bool Label::raw() const
{
    assert(m_winfo);
    return m_winfo->raw();
}

bool Label::setRaw(bool value)
{
    assert(m_winfo);
    const bool previous = m_winfo->setRaw(value);
    emit rawChanged(value);
    return previous;
}

bool Label::descriptionAppend() const
{
    assert(m_winfo);
    return m_winfo->descriptionAppend();
}

bool Label::setDescriptionAppend(bool value)
{
    assert(m_winfo);
    // Returns whatever the binding returns; the description flags have no notify signal, unlike
    // trace and raw.
    return m_winfo->setDescriptionAppend(value);
}

bool Label::descriptionPrepend() const
{
    assert(m_winfo);
    return m_winfo->descriptionPrepend();
}

bool Label::setDescriptionPrepend(bool value)
{
    assert(m_winfo);
    return m_winfo->setDescriptionPrepend(value);
}

QString Label::nativeUnit() const
{
    assert(m_winfo);
    return m_winfo->nativeUnit();
}

QString Label::displayUnit() const
{
    assert(m_winfo);
    return m_winfo->displayUnit();
}

QString Label::setDisplayUnit(const QString& name)
{
    assert(m_winfo);
    // displayUnitChanged is forwarded from the binding, so this setter emits nothing itself.
    return m_winfo->setDisplayUnit(name);
}

DisplayUnitPtr Label::nativeUnitPtr() const
{
    assert(m_winfo);
    return m_winfo->nativeUnitPtr();
}

DisplayUnitPtr Label::displayUnitPtr() const
{
    assert(m_winfo);
    return m_winfo->displayUnitPtr();
}

// ---- store to screen, screen to store ----

void Label::ds2ui()
{
    std::shared_ptr<DataStore> ds_p = ds2ui_guard(m_winfo);
    if (ds_p)
        _ds2ui(*ds_p);
}

void Label::ui2ds()
{
    // ui2ds_guard decides whether the text may be written; a null store skips _ui2ds entirely.
    std::shared_ptr<DataStore> ds_p = ui2ds_guard(m_winfo);
    if (ds_p)
        _ui2ds(*ds_p);
}

// ---- engineering tool tip ----

void Label::showEvent(QShowEvent* event)
{
    assert(m_winfo);
    // When show_engineering_tool_tip returns true, the display is refreshed before QLabel handles
    // the show.
    if (show_engineering_tool_tip(this, *m_winfo, dbStr, originalTip))
        ds2ui();
    QLabel::showEvent(event);
}

void Label::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    assert(m_winfo);
    // The single shot is tied to this label as its context, so a pending tool tip is dropped if
    // the label is destroyed first.
    if (delayed_tool_tip_due(*m_winfo))
        QTimer::singleShot(DELAYED_TOOL_TIP_MS, this, &Label::showTooltip);
}

void Label::showTooltip()
{
    show_tool_tip_at(this, dbStr);
}

} // namespace Widgets
} // namespace KRV

#include "moc_Label.cpp"
