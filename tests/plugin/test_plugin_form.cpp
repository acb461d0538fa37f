// A form of all fourteen widgets as Qt Designer saves it from the plugin's templates (written at build time by
// krv_designer_form), compiled by uic into ui_all_widgets.h against <KRV/Widgets/...>, and built here the way an
// application builds its screens: linked with libKRVWidgets, the default store loaded before the form.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>

#include <KRV/Widgets/WidgetDataStoreProvider.h>

#include "qt_test_support.h"
#include "ui_all_widgets.h"

namespace {

const QString PLACEHOLDER = QStringLiteral("DataStore variable name");

class PluginFormTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        krvtest::qt_app();
        static QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // A copy: loading a store writes the files beside its configuration.
        const QString config = dir.filePath(QStringLiteral("db.cfg"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(KRV_FORM_STORE), config));
        // Before any form: otherwise the first widget that binds asks for the configuration file.
        ASSERT_TRUE(KRV::Widgets::LoadDefaultDataStore(config.toStdString()));
    }
};

TEST_F(PluginFormTest, EveryWidgetOfTheFormIsOfItsClass)
{
    QWidget form;
    Ui::AllKRVWidgets ui;
    ui.setupUi(&form);

    const std::pair<QWidget*, const char*> widgets[] = {
        {ui.krvLabel, "KRV::Widgets::Label"},
        {ui.krvProgressBar, "KRV::Widgets::ProgressBar"},
        {ui.krvEditInteger, "KRV::Widgets::EditInteger"},
        {ui.krvComboBox, "KRV::Widgets::ComboBox"},
        {ui.krvPushButton, "KRV::Widgets::PushButton"},
        {ui.krvEditString, "KRV::Widgets::EditString"},
        {ui.krvEditCString, "KRV::Widgets::EditCString"},
        {ui.krvCheckBox, "KRV::Widgets::CheckBox"},
        {ui.krvSpinBox, "KRV::Widgets::SpinBox"},
        {ui.krvLED, "KRV::Widgets::LED"},
        {ui.krvGraphPlotter, "KRV::Widgets::Plot::GraphPlotter"},
        {ui.krvRuler, "KRV::Widgets::Plot::Ruler"},
        {ui.krvHRuler, "KRV::Widgets::Plot::HRuler"},
        {ui.krvUnitLabel, "KRV::Widgets::UnitLabel"},
    };
    for (const auto& w : widgets) {
        ASSERT_NE(w.first, nullptr);
        EXPECT_STREQ(w.first->metaObject()->className(), w.second);
        EXPECT_EQ(w.first->parentWidget(), &form);
    }
}

TEST_F(PluginFormTest, TheTemplatesPropertiesReachTheWidgets)
{
    QWidget form;
    Ui::AllKRVWidgets ui;
    ui.setupUi(&form);

    // The placeholder names no variable of the store: the widgets stay unbound, keeping the name.
    for (QWidget* w : {static_cast<QWidget*>(ui.krvLabel), static_cast<QWidget*>(ui.krvProgressBar),
                       static_cast<QWidget*>(ui.krvEditInteger), static_cast<QWidget*>(ui.krvComboBox),
                       static_cast<QWidget*>(ui.krvPushButton), static_cast<QWidget*>(ui.krvCheckBox),
                       static_cast<QWidget*>(ui.krvSpinBox), static_cast<QWidget*>(ui.krvLED),
                       static_cast<QWidget*>(ui.krvUnitLabel)}) {
        EXPECT_EQ(w->property("variableName").toString(), PLACEHOLDER) << w->metaObject()->className();
    }
    EXPECT_EQ(ui.krvLabel->variableIndex(), -1);
    EXPECT_EQ(ui.krvEditInteger->text(), QStringLiteral("DataStore integer value"));
    EXPECT_TRUE(ui.krvLED->choices().isEmpty());
    EXPECT_TRUE(ui.krvEditString->variableName().isEmpty());
    // The plotter declares no variableName: Designer keeps the template's one as a dynamic property.
    EXPECT_EQ(ui.krvGraphPlotter->metaObject()->indexOfProperty("variableName"), -1);
    EXPECT_EQ(ui.krvGraphPlotter->property("variableName").toString(), PLACEHOLDER);
}

TEST_F(PluginFormTest, FormRendersOffscreen)
{
    QWidget form;
    Ui::AllKRVWidgets ui;
    ui.setupUi(&form);
    form.resize(480, 900);
    form.show();
    ASSERT_TRUE(krvtest::wait_until([&] { return form.isVisible(); }));
    const QImage image = form.grab().toImage();
    ASSERT_FALSE(image.isNull());
    QDir().mkpath(QStringLiteral(KRV_TEST_OUTPUT_DIR));
    EXPECT_TRUE(image.save(QStringLiteral(KRV_TEST_OUTPUT_DIR "/all_widgets.png")));
}

} // namespace
