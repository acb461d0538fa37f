#ifndef KRV_CUSTOM_WIDGET_INTERFACE_H
#define KRV_CUSTOM_WIDGET_INTERFACE_H

// One widget of the kit as Qt Designer sees it. The fourteen descriptions (KRVLabelWidgetInterface and the
// others, one source each) are this class given their widget's row: its class and object names, texts,
// include file, template and factory.

#include <QIcon>
#include <QObject>
#include <QString>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

class QDesignerFormEditorInterface;
class QWidget;

// The properties a widget dropped into a form starts with.
enum class KRVWidgetTemplate {
    Empty,                     // none
    VariableName,              // variableName "DataStore variable name"
    VariableNameAndText,       // variableName, and text "DataStore integer value"
    VariableNameAndChoices,    // variableName, and an empty choices list
    VariableNameWithoutValue,  // variableName without a value element
};

struct KRVWidgetDescription {
    const char* name;          // the widget's class: "KRV::Widgets::Label"
    const char* objectName;    // its object name in the template: "krvLabel"
    const char* toolTip;
    const char* whatsThis;
    const char* header;        // its public header without the extension: "KRV/Widgets/Label"
    KRVWidgetTemplate widgetTemplate;
    bool plotter;              // initialize() registers the plotter's geometry types
    QWidget* (*create)(QWidget* parent);
};

// The factory of a description: the widget's constructor taking only the parent.
template <class Widget>
QWidget* krv_create_widget(QWidget* parent)
{
    return new Widget(parent);
}

class KRVCustomWidgetInterface : public QObject, public QDesignerCustomWidgetInterface {
    Q_OBJECT
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    // The group of every description in Designer's widget box.
    static constexpr const char* GROUP = "KRV";
    // Extension of the widget library's headers.
    static constexpr const char* HEADER_EXTENSION = ".h";

    KRVCustomWidgetInterface(const KRVWidgetDescription& description, QObject* parent);
    ~KRVCustomWidgetInterface() override;

    bool isContainer() const override;
    bool isInitialized() const override;
    QIcon icon() const override;
    QString domXml() const override;
    QString group() const override;
    QString includeFile() const override;
    QString name() const override;
    QString toolTip() const override;
    QString whatsThis() const override;
    QWidget* createWidget(QWidget* parent) override;
    void initialize(QDesignerFormEditorInterface* core) override;

private:
    KRVWidgetDescription m_description;
    bool m_initialized;
};

#endif
