#include "KRVCustomWidgetInterface.h"

#include <dlfcn.h>

#include <KRV/Widgets/GraphPlotter/Vector2D.h>

#include "FormWidgetFactory.h"
#include "WidgetHost.h"

namespace {

// One property of a template: two spaces before the element, three before its value, if any.
QString template_property(const char* name, const char* value)
{
    QString xml = QLatin1String("  <property name=\"") + QLatin1String(name) + QLatin1String("\" >\n");
    if (value != nullptr)
        xml += QLatin1String("   ") + QLatin1String(value) + QLatin1String("\n");
    return xml + QLatin1String("  </property>\n");
}

const char* const VARIABLE_NAME = "variableName";
const char* const VARIABLE_NAME_VALUE = "<string notr=\"true\">DataStore variable name</string>";

} // namespace

KRVCustomWidgetInterface::KRVCustomWidgetInterface(const KRVWidgetDescription& description, QObject* parent)
    : QObject(parent), m_description(description), m_initialized(false)
{
}

KRVCustomWidgetInterface::~KRVCustomWidgetInterface() = default;

bool KRVCustomWidgetInterface::isContainer() const
{
    return false;
}

bool KRVCustomWidgetInterface::isInitialized() const
{
    return m_initialized;
}

QIcon KRVCustomWidgetInterface::icon() const
{
    return QIcon();
}

QString KRVCustomWidgetInterface::domXml() const
{
    QString xml = QLatin1String("<widget class=\"") + QLatin1String(m_description.name) + QLatin1String("\" name=\"")
                  + QLatin1String(m_description.objectName) + QLatin1String("\">\n");
    switch (m_description.widgetTemplate) {
    case KRVWidgetTemplate::Empty:
        break;
    case KRVWidgetTemplate::VariableName:
        xml += template_property(VARIABLE_NAME, VARIABLE_NAME_VALUE);
        break;
    case KRVWidgetTemplate::VariableNameAndText:
        xml += template_property(VARIABLE_NAME, VARIABLE_NAME_VALUE);
        xml += template_property("text", "<string notr=\"true\">DataStore integer value</string>");
        break;
    case KRVWidgetTemplate::VariableNameAndChoices:
        xml += template_property(VARIABLE_NAME, VARIABLE_NAME_VALUE);
        xml += template_property("choices", "<stringlist notr=\"true\"></stringlist>");
        break;
    case KRVWidgetTemplate::VariableNameWithoutValue:
        xml += template_property(VARIABLE_NAME, nullptr);
        break;
    }
    return xml + QLatin1String("</widget>\n");
}

QString KRVCustomWidgetInterface::group() const
{
    return QLatin1String(GROUP);
}

QString KRVCustomWidgetInterface::includeFile() const
{
    return QLatin1String(m_description.header) + QLatin1String(HEADER_EXTENSION);
}

QString KRVCustomWidgetInterface::name() const
{
    return QLatin1String(m_description.name);
}

QString KRVCustomWidgetInterface::toolTip() const
{
    return QLatin1String(m_description.toolTip);
}

QString KRVCustomWidgetInterface::whatsThis() const
{
    return QLatin1String(m_description.whatsThis);
}

// The widget library the application itself links, when it does: its widgets serve the application's store.
// The plugin's own symbols stay out of the process's global scope, so this never finds the plugin's copy.
krv_form_widget_factory_t application_widget_factory()
{
    static const krv_form_widget_factory_t factory =
        reinterpret_cast<krv_form_widget_factory_t>(dlsym(RTLD_DEFAULT, KRV_FORM_WIDGET_FACTORY_NAME));
    return factory;
}

QWidget* KRVCustomWidgetInterface::createWidget(QWidget* parent)
{
    // Inside Designer the plugin's copy is the widget library; in a program that loads its forms at run time
    // the application's own library makes the widgets.
    if (KRV::Widgets::widgetHost() != KRV::Widgets::WidgetHost::Designer)
        if (const krv_form_widget_factory_t factory = application_widget_factory())
            if (QWidget* widget = factory(m_description.name, parent))
                return widget;
    return m_description.create(parent);
}

void KRVCustomWidgetInterface::initialize(QDesignerFormEditorInterface* core)
{
    // Only Designer initialises the descriptions with its form editor; a QUiLoader never does.
    if (core != nullptr)
        KRV::Widgets::setWidgetHost(KRV::Widgets::WidgetHost::Designer);
    if (m_initialized)
        return;
    // Plotter values travel in queued signals and properties.
    if (m_description.plotter)
        KRV::Widgets::Plot::registerVectorTypesInQt();
    m_initialized = true;
}
