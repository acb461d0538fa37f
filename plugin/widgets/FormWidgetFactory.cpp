/*
 * Maps the class names Designer uses to constructors of this library's widgets. The table is
 * searched linearly with exact strcmp matches. The exported function returns a new widget with the
 * given parent, or null for a null or unknown name.
 */
#include "FormWidgetFactory.h"

#include <cstring>

#include <QWidget>

#include "CheckBox.h"
#include "ComboBox.h"
#include "EditCString.h"
#include "EditInteger.h"
#include "EditString.h"
#include "GraphPlotter/GraphPlotter.h"
#include "GraphPlotter/HRuler.h"
#include "GraphPlotter/Ruler.h"
#include "LED.h"
#include "Label.h"
#include "ProgressBar.h"
#include "PushButton.h"
#include "SpinBox.h"
#include "UnitLabel.h"

namespace {

// Each instantiation gives a table entry a plain function pointer that builds that one class.
template <typename Widget>
QWidget* create(QWidget* parent)
{
    return new Widget(parent);
}

struct FormWidgetClass {
    const char* name;
    QWidget* (*create)(QWidget* parent);
};

// Names must match exactly, namespaces included; if a name appeared twice, the first entry would
// win.
const FormWidgetClass FORM_WIDGET_CLASSES[] = {
    {"KRV::Widgets::Label", create<KRV::Widgets::Label>},
    {"KRV::Widgets::ProgressBar", create<KRV::Widgets::ProgressBar>},
    {"KRV::Widgets::EditInteger", create<KRV::Widgets::EditInteger>},
    {"KRV::Widgets::ComboBox", create<KRV::Widgets::ComboBox>},
    {"KRV::Widgets::PushButton", create<KRV::Widgets::PushButton>},
    {"KRV::Widgets::EditString", create<KRV::Widgets::EditString>},
    {"KRV::Widgets::EditCString", create<KRV::Widgets::EditCString>},
    {"KRV::Widgets::CheckBox", create<KRV::Widgets::CheckBox>},
    {"KRV::Widgets::SpinBox", create<KRV::Widgets::SpinBox>},
    {"KRV::Widgets::LED", create<KRV::Widgets::LED>},
    {"KRV::Widgets::Plot::GraphPlotter", create<KRV::Widgets::Plot::GraphPlotter>},
    {"KRV::Widgets::Plot::Ruler", create<KRV::Widgets::Plot::Ruler>},
    {"KRV::Widgets::Plot::HRuler", create<KRV::Widgets::Plot::HRuler>},
    {"KRV::Widgets::UnitLabel", create<KRV::Widgets::UnitLabel>},
};

} // namespace

QWidget* krv_widgets_1_create_form_widget(const char* className, QWidget* parent)
{
    // Checked before strcmp, which must not be given a null pointer.
    if (className == nullptr)
        return nullptr;
    for (const FormWidgetClass& c : FORM_WIDGET_CLASSES)
        if (std::strcmp(c.name, className) == 0)
            return c.create(parent);
    // A name that differs in case or namespace also ends here.
    return nullptr;
}
