// UnitLabel: the unit name of its own or its reference widget's binding.

#include "UnitLabel.h"

#include "EditInteger.h"
#include "Label.h"
#include "WidgetFrame.h"
#include "common.h"

namespace KRV {
namespace Widgets {

namespace {

// Moves the label's reference to winfo (or drops it), following its display-unit changes.
void rebind_reference(UnitLabel* label, WidgetInfoPtr& reference, const WidgetInfoPtr& winfo)
{
    // A stale connection would refresh the label on an unrelated widget's unit changes.
    if (reference)
        QObject::disconnect(reference.get(), nullptr, label, nullptr);
    reference = winfo;
    if (reference)
        QObject::connect(reference.get(), &WidgetInfo::displayUnitChanged, label, &UnitLabel::ds2ui);
}

} // namespace

UnitLabel& UnitLabel::setReferenceWidget(EditInteger* widget)
{
    rebind_reference(this, m_reference_winfo, widget ? widget->widgetInfo() : WidgetInfoPtr());
    return *this;
}

UnitLabel& UnitLabel::setReferenceWidget(Label* widget)
{
    rebind_reference(this, m_reference_winfo, widget ? widget->widgetInfo() : WidgetInfoPtr());
    return *this;
}

bool UnitLabel::displayParenthesis() const
{
    return m_parenthesis;
}

bool UnitLabel::setDisplayParenthesis(bool value)
{
    if (value != m_parenthesis) {
        m_parenthesis = value;
        ds2ui();
    }
    return m_parenthesis;
}

void UnitLabel::_ds2ui(DataStore& /*ds*/)
{
    trace_line(*m_winfo, "UnitLabel::ds2ui()");
    const WidgetInfoPtr winfo = referenceWInfo();
    QString name = QStringLiteral("--");
    if (DisplayUnitPtr unit = winfo->displayUnitPtr())
        name = string_to_qs(unit->name());
    else if (DisplayUnitPtr unit = winfo->nativeUnitPtr())
        name = string_to_qs(unit->name());
    if (m_parenthesis)
        name = "(" + name + ")";
    setText(name);
}

void UnitLabel::_ui2ds(DataStore& /*ds*/)
{
    trace_line(*m_winfo, "UnitLabel::ui2ds() value:'" + qs_to_string(text()) + "'");
}

} // namespace Widgets
} // namespace KRV
