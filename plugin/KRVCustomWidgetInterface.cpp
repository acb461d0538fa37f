#include "KRVCustomWidgetInterface.h"

#include <KRV/Widgets/GraphPlotter/Vector2D.h>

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

QWidget* KRVCustomWidgetInterface::createWidget(QWidget* parent)
{
    return m_description.create(parent);
}

void KRVCustomWidgetInterface::initialize(QDesignerFormEditorInterface*)
{
    if (m_initialized)
        return;
    // Plotter values travel in queued signals and properties.
    if (m_description.plotter)
        KRV::Widgets::Plot::registerVectorTypesInQt();
    m_initialized = true;
}
