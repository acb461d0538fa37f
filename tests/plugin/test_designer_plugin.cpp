// The Designer plugin as Qt Designer meets it: loaded by QPluginLoader into a process that links neither the
// widget library nor the engine, so everything it offers comes from the plugin file alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QJsonObject>
#include <QMetaType>
#include <QPluginLoader>
#include <QStringList>
#include <QWidget>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

#include "qt_test_support.h"

namespace {

// One loader for the whole test process, built on the first call, so a plugin loaded by one test
// stays loaded for every later test.
QPluginLoader& plugin()
{
    static QPluginLoader loader(QStringLiteral(KRV_DESIGNER_PLUGIN));
    return loader;
}

// instance() loads the plugin if it is not loaded yet; the cast yields null when loading fails or
// the root object is not a widget collection.
QDesignerCustomWidgetCollectionInterface* collection()
{
    return qobject_cast<QDesignerCustomWidgetCollectionInterface*>(plugin().instance());
}

// An empty list when the plugin cannot be loaded, so the tests fail on their comparisons or null
// checks instead of dereferencing a null collection.
QList<QDesignerCustomWidgetInterface*> descriptions()
{
    QDesignerCustomWidgetCollectionInterface* c = collection();
    return c ? c->customWidgets() : QList<QDesignerCustomWidgetInterface*>();
}

// The description of a class name, or null.
QDesignerCustomWidgetInterface* description(const QString& name)
{
    // Linear search in the collection's order; the first description whose name matches is
    // returned.
    for (QDesignerCustomWidgetInterface* d : descriptions())
        if (d->name() == name)
            return d;
    return nullptr;
}

// The plotter's geometry types, as registerVectorTypesInQt names them.
const char* const PLOT_TYPES[] = {"KRV::Widgets::Plot::Vector2D", "KRV::Widgets::Plot::Point",
                                  "KRV::Widgets::Plot::Range", "KRV::Widgets::Plot::Range2D",
                                  "Vector2D", "Point", "Range", "Range2D"};

// True only when all eight names, the qualified and the short ones, are known to QMetaType, which
// reports UnknownType for a name never registered.
bool plot_types_registered()
{
    for (const char* type : PLOT_TYPES)
        if (QMetaType::type(type) == QMetaType::UnknownType)
            return false;
    return true;
}

// Not the negation of plot_types_registered: this needs every name unknown, so a partial
// registration makes both functions false.
bool no_plot_type_registered()
{
    for (const char* type : PLOT_TYPES)
        if (QMetaType::type(type) != QMetaType::UnknownType)
            return false;
    return true;
}

// One row per description; the strings are compared verbatim against the description's getters.
struct Expected {
    // Class name of the QObject that implements the description; widget_name also derives each
    // parameterized test's name from it.
    const char* interfaceClass;
    const char* name;
    const char* toolTip;
    const char* whatsThis;
    const char* includeFile;
    // Compared byte for byte, whitespace and line breaks included.
    const char* domXml;
    // Whether initialize() must leave the plotter's types registered.
    bool plotter;
};

// Templates: a placeholder variable name ("DataStore variable name") not to be translated.
#define KRV_VARIABLE_NAME                              \
    "  <property name=\"variableName\" >\n"            \
    "   <string notr=\"true\">DataStore variable name</string>\n" \
    "  </property>\n"

// In the collection's order.
const Expected EXPECTED[] = {
    {"KRVLabelWidgetInterface", "KRV::Widgets::Label", "Label displaying a property value/node", "blah blah blah",
     "KRV/Widgets/Label.h",
     "<widget class=\"KRV::Widgets::Label\" name=\"krvLabel\">\n" KRV_VARIABLE_NAME "</widget>\n", false},
    {"KRVProgressBarWidgetInterface", "KRV::Widgets::ProgressBar", "ProgressBar displaying a property value/node",
     "blah blah blah", "KRV/Widgets/ProgressBar.h",
     "<widget class=\"KRV::Widgets::ProgressBar\" name=\"krvProgressBar\">\n" KRV_VARIABLE_NAME "</widget>\n", false},
    {"KRVEditIntegerWidgetInterface", "KRV::Widgets::EditInteger", "Edit an integer property value/node",
     "blah blah blah", "KRV/Widgets/EditInteger.h",
     "<widget class=\"KRV::Widgets::EditInteger\" name=\"krvEditInteger\">\n" KRV_VARIABLE_NAME
     "  <property name=\"text\" >\n"
     "   <string notr=\"true\">DataStore integer value</string>\n"
     "  </property>\n"
     "</widget>\n",
     false},
    {"KRVComboBoxWidgetInterface", "KRV::Widgets::ComboBox", "Edit a boolean property value/node", "blah blah blah",
     "KRV/Widgets/ComboBox.h",
     "<widget class=\"KRV::Widgets::ComboBox\" name=\"krvComboBox\">\n" KRV_VARIABLE_NAME "</widget>\n", false},
    {"KRVPushButtonWidgetInterface", "KRV::Widgets::PushButton", "Continuosly emit a boolean/integer value/node",
     "blah blah blah", "KRV/Widgets/PushButton.h",
     "<widget class=\"KRV::Widgets::PushButton\" name=\"krvPushButton\">\n" KRV_VARIABLE_NAME "</widget>\n", false},
    {"KRVEditStringWidgetInterface", "KRV::Widgets::EditString", "Edit a string property value/node",
     "blah blah blah", "KRV/Widgets/EditString.h",
     "<widget class=\"KRV::Widgets::EditString\" name=\"krvEditString\">\n</widget>\n", false},
    {"KRVEditCStringWidgetInterface", "KRV::Widgets::EditCString", "Edit a string property value/node",
     "blah blah blah", "KRV/Widgets/EditCString.h",
     "<widget class=\"KRV::Widgets::EditCString\" name=\"krvEditCString\">\n</widget>\n", false},
    {"KRVCheckBoxWidgetInterface", "KRV::Widgets::CheckBox", "Edit a boolean property value/node", "blah blah blah",
     "KRV/Widgets/CheckBox.h",
     "<widget class=\"KRV::Widgets::CheckBox\" name=\"krvCheckBox\">\n" KRV_VARIABLE_NAME "</widget>\n", false},
    {"KRVSpinBoxWidgetInterface", "KRV::Widgets::SpinBox", "Edit an integer property value/node", "blah blah blah",
     "KRV/Widgets/SpinBox.h",
     "<widget class=\"KRV::Widgets::SpinBox\" name=\"krvSpinBox\">\n" KRV_VARIABLE_NAME "</widget>\n", false},
    {"KRVLEDWidgetInterface", "KRV::Widgets::LED", "LED displaying a status property value/node", "blah blah blah",
     "KRV/Widgets/LED.h",
     "<widget class=\"KRV::Widgets::LED\" name=\"krvLED\">\n" KRV_VARIABLE_NAME
     "  <property name=\"choices\" >\n"
     "   <stringlist notr=\"true\"></stringlist>\n"
     "  </property>\n"
     "</widget>\n",
     false},
    {"KRVGraphPlotterWidgetInterface", "KRV::Widgets::Plot::GraphPlotter", "Plot graphs", "a graph plotting widget",
     "KRV/Widgets/GraphPlotter/GraphPlotter.h",
     "<widget class=\"KRV::Widgets::Plot::GraphPlotter\" name=\"krvGraphPlotter\">\n" KRV_VARIABLE_NAME "</widget>\n",
     true},
    {"KRVGraphPlotterRulerWidgetInterface", "KRV::Widgets::Plot::Ruler", "Generic ruler for graph plotter",
     "a generic (horizontal/vertical) ruler for the graph plotting widget", "KRV/Widgets/GraphPlotter/Ruler.h",
     "<widget class=\"KRV::Widgets::Plot::Ruler\" name=\"krvRuler\">\n"
     "  <property name=\"variableName\" >\n"
     "  </property>\n"
     "</widget>\n",
     true},
    {"KRVGraphPlotterHRulerWidgetInterface", "KRV::Widgets::Plot::HRuler", "Horizontal ruler for graph plotter",
     "a horizontal ruler for the graph plotting widget", "KRV/Widgets/GraphPlotter/HRuler.h",
     "<widget class=\"KRV::Widgets::Plot::HRuler\" name=\"krvHRuler\">\n"
     "  <property name=\"variableName\" >\n"
     "  </property>\n"
     "</widget>\n",
     true},
    {"KRVUnitLabelWidgetInterface", "KRV::Widgets::UnitLabel", "UnitLabel displaying a property value/node",
     "blah blah blah", "KRV/Widgets/UnitLabel.h",
     "<widget class=\"KRV::Widgets::UnitLabel\" name=\"krvUnitLabel\">\n" KRV_VARIABLE_NAME "</widget>\n", false},
};

// Fourteen rows; the parameterized suite runs over indices 0 to 13.
const int N_WIDGETS = sizeof(EXPECTED) / sizeof(EXPECTED[0]);

// DescriptionTest derives from this fixture, so its suite also calls krvtest::qt_app once before
// its first test.
class PluginTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { krvtest::qt_app(); }
};

// Loads the plugin explicitly and checks what is embedded in the plugin file: the interface id and
// the root class name.
TEST_F(PluginTest, LoadsWithItsMetadata)
{
    ASSERT_TRUE(plugin().load()) << plugin().errorString().toStdString();
    const QJsonObject meta = plugin().metaData();
    EXPECT_EQ(meta.value("IID").toString(), "org.qt-project.Qt.QDesignerCustomWidgetCollectionInterface");
    EXPECT_EQ(meta.value("className").toString(), "KRVCustomWidgets");
    // No user metadata (moc leaves an empty object out).
    EXPECT_TRUE(meta.value("MetaData").toObject().isEmpty());
}

// A second loader on the same file must hand back the very same root object, and that object must
// have no QObject parent.
TEST_F(PluginTest, OneCollectionPerProcessWithoutParent)
{
    QObject* first = plugin().instance();
    ASSERT_NE(first, nullptr) << plugin().errorString().toStdString();
    EXPECT_STREQ(first->metaObject()->className(), "KRVCustomWidgets");
    EXPECT_EQ(first->parent(), nullptr);
    EXPECT_NE(collection(), nullptr);
    QPluginLoader again(QStringLiteral(KRV_DESIGNER_PLUGIN));
    EXPECT_EQ(again.instance(), first);
}

// The names are compared as ordered lists, so a reordered collection fails here as well as in
// every DescriptionTest whose index then points at another description.
TEST_F(PluginTest, FourteenDescriptionsInOrder)
{
    QStringList names;
    for (QDesignerCustomWidgetInterface* d : descriptions())
        names << d->name();
    QStringList expected;
    for (const Expected& e : EXPECTED)
        expected << QLatin1String(e.name);
    EXPECT_EQ(names, expected);
    // Two calls must return the same pointers, so the collection hands out its existing objects
    // rather than new ones; d() relies on this when it calls descriptions() again.
    EXPECT_EQ(descriptions(), descriptions());
}

// The test parameter indexes both EXPECTED and the collection's list, which relies on the order
// that FourteenDescriptionsInOrder checks.
class DescriptionTest : public PluginTest, public ::testing::WithParamInterface<int> {
protected:
    const Expected& expected() const { return EXPECTED[GetParam()]; }
    QDesignerCustomWidgetInterface* d() const
    {
        const QList<QDesignerCustomWidgetInterface*> all = descriptions();
        // Null when the plugin offers fewer descriptions than the index, so each test stops at its
        // ASSERT_NE rather than reading past the list.
        return GetParam() < all.size() ? all[GetParam()] : nullptr;
    }
};

// Besides the per-row texts, every description must be in the group "KRV", have no icon and not be
// a container.
TEST_P(DescriptionTest, TextsAndTemplate)
{
    QDesignerCustomWidgetInterface* description = d();
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->name().toStdString(), expected().name);
    EXPECT_EQ(description->group().toStdString(), "KRV");
    EXPECT_EQ(description->toolTip().toStdString(), expected().toolTip);
    EXPECT_EQ(description->whatsThis().toStdString(), expected().whatsThis);
    EXPECT_EQ(description->includeFile().toStdString(), expected().includeFile);
    EXPECT_EQ(description->domXml().toStdString(), expected().domXml);
    EXPECT_TRUE(description->icon().isNull());
    EXPECT_FALSE(description->isContainer());
}

// Among the children of the collection's root object, finds the QObject whose description
// interface is this description, then checks its class name.
TEST_P(DescriptionTest, IsAQObjectOfItsOwnClassInTheCollection)
{
    QDesignerCustomWidgetInterface* description = d();
    ASSERT_NE(description, nullptr);
    QObject* object = nullptr;
    // If several children match, the last one is kept.
    for (QObject* child : plugin().instance()->children())
        if (qobject_cast<QDesignerCustomWidgetInterface*>(child) == description)
            object = child;
    ASSERT_NE(object, nullptr) << "not a child of the collection";
    EXPECT_STREQ(object->metaObject()->className(), expected().interfaceClass);
}

// The stack-allocated parent owns the created widget, which the parentWidget check confirms, so
// the widget is deleted when the test ends.
TEST_P(DescriptionTest, CreatesItsWidget)
{
    QDesignerCustomWidgetInterface* description = d();
    ASSERT_NE(description, nullptr);
    QWidget parent;
    QWidget* widget = description->createWidget(&parent);
    ASSERT_NE(widget, nullptr);
    EXPECT_STREQ(widget->metaObject()->className(), expected().name);
    EXPECT_EQ(widget->parentWidget(), &parent);
}

// Each in a process of its own, so that nothing registered the plotter's types before.
TEST_P(DescriptionTest, InitializeRegistersThePlotterTypesOnlyForThePlotter)
{
    // The threadsafe style runs the statement in a freshly executed copy of the test binary, so no
    // earlier test in this process can have registered the plotter's types.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Read before the death-test statement, because that statement runs only in the child.
    const bool plotter = expected().plotter;
    // The child exits 0 only if the description exists, no plot type is known yet, and it was not
    // initialized; after initialize() it must report being initialized and plot_types_registered()
    // must equal the row's flag. For the Label row the flag is false, so at least one of the eight
    // names must stay unknown.
    EXPECT_EXIT(
        {
            QDesignerCustomWidgetInterface* description = d();
            bool ok = description && no_plot_type_registered() && !description->isInitialized();
            if (ok)
                description->initialize(nullptr);
            ok = ok && description->isInitialized() && plot_types_registered() == plotter;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Drops the three-character prefix and the "WidgetInterface" suffix: "KRVLabelWidgetInterface" has
// 23 characters, substr(3, 23 - 3 - 15) gives "Label", and "KRVGraphPlotterHRulerWidgetInterface"
// gives "GraphPlotterHRuler".
std::string widget_name(const ::testing::TestParamInfo<int>& info)
{
    std::string name = EXPECTED[info.param].interfaceClass;
    return name.substr(3, name.size() - 3 - std::string("WidgetInterface").size());
}

// Range's end is exclusive, so there is one instance per row of EXPECTED, named after its widget.
INSTANTIATE_TEST_SUITE_P(Plugin, DescriptionTest, ::testing::Range(0, N_WIDGETS), widget_name);

// Runs in this process itself, not in a child, so the types stay registered for any test that
// follows.
TEST_F(PluginTest, InitializeTwiceRegistersOnce)
{
    QDesignerCustomWidgetInterface* plotter = description("KRV::Widgets::Plot::GraphPlotter");
    ASSERT_NE(plotter, nullptr);
    plotter->initialize(nullptr);
    ASSERT_TRUE(plotter->isInitialized());
    ASSERT_TRUE(plot_types_registered());
    // Keeps the id for a comparison after the second call.
    const int range2D = QMetaType::type("KRV::Widgets::Plot::Range2D");

    // Nothing new is registered by the second call: the next registration takes the very next id.
    struct Before {};
    struct After {};
    // QMetaType hands out ids in sequence: if before is N, after must be N + 1, and any type
    // registered by the second initialize() in between would push after higher.
    const int before = qRegisterMetaType<Before>("KRVTestBefore");
    plotter->initialize(nullptr);
    const int after = qRegisterMetaType<After>("KRVTestAfter");
    EXPECT_EQ(after, before + 1);
    EXPECT_TRUE(plotter->isInitialized());
    // The second call also must not have moved the plotter's Range2D name to a different id.
    EXPECT_EQ(QMetaType::type("KRV::Widgets::Plot::Range2D"), range2D);
}

} // namespace
