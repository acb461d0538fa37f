// The widget library as the Designer plugin's copy runs it inside Qt Designer. Designer makes the widget that
// is dragged from its widget box when the drag starts, with its template's variable name: the binding must
// not open the file dialog while the mouse button is held (the drop would be lost), and asks for the store
// once the button is released.

#include <cstdlib>

#include <QElapsedTimer>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include "EngineRunner.h"
#include "Label.h"
#include "WidgetDataStoreProvider.h"
#include "WidgetHost.h"
#include "config_files.h"
#include "provider_test_access.h"
#include "qt_test_support.h"

namespace {

TEST(DesignerHost, TheFirstWidgetOfADragAsksForTheStoreOnceTheButtonIsReleased)
{
    krvtest::qt_app();
    krvtest::TempDir dir;
    krvtest::write_file(dir.file("db.cfg"),
                        "variables = ( { name = \"level\"; kind = \"i32\"; description = \"Level\"; default = 7; } );\n");
    ASSERT_EQ(setenv("KRV_DB_CONFIG", dir.file("db.cfg").c_str(), 1), 0);
    KRV::Widgets::EngineRunnerProvider::ModbusServerAddress("127.0.0.1", 0);
    KRV::Widgets::setWidgetHost(KRV::Widgets::WidgetHost::Designer);
    ASSERT_FALSE(KRV::Widgets::WidgetDataStoreProvider::m_default) << "a process without a store yet";

    // The widget box, where the drag starts.
    QWidget widgetBox;
    widgetBox.resize(100, 100);
    widgetBox.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widgetBox));
    QWindow* window = widgetBox.windowHandle();
    krvtest::ModalAnswerer dialogs;  // cancels the file dialog: the store comes from KRV_DB_CONFIG

    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    ASSERT_EQ(QGuiApplication::mouseButtons(), Qt::LeftButton);
    KRV::Widgets::Label dragged;
    dragged.setVariableName(QStringLiteral("level"));
    QTest::qWait(300);
    EXPECT_EQ(dialogs.dialogs(), 0) << "a dialog came up in the middle of the drag";
    EXPECT_EQ(dragged.variableIndex(), -1);

    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_TRUE(krvtest::wait_until([&] { return dragged.variableIndex() == 0; }))
        << "the widget bound once the drop was over";
    EXPECT_EQ(dialogs.dialogs(), 1);
    EXPECT_EQ(dialogs.firstTitle(), QStringLiteral("Open DataStore Config File"));
    EXPECT_EQ(dragged.text(), QStringLiteral("7"));
    unsetenv("KRV_DB_CONFIG");
}

// Designer makes a widget when the drag starts and another one at the drop. The dropped one asks for the store;
// while its dialog waits for the operator, the dragged one's binding asks again (it retries every 100 ms):
// one dialog all the same, and both widgets bind to the store the dialog's answer gives.
TEST(DesignerHost, ADropOpensOneDialogWhileTheDraggedWidgetRetries)
{
    krvtest::qt_app();
    krvtest::TempDir dir;
    krvtest::write_file(dir.file("db.cfg"),
                        "variables = ( { name = \"level\"; kind = \"i32\"; description = \"Level\"; default = 7; } );\n");
    ASSERT_EQ(setenv("KRV_DB_CONFIG", dir.file("db.cfg").c_str(), 1), 0);
    KRV::Widgets::EngineRunnerProvider::ModbusServerAddress("127.0.0.1", 0);
    KRV::Widgets::setWidgetHost(KRV::Widgets::WidgetHost::Designer);
    KRV::Widgets::WidgetDataStoreProviderTestAccess::CleanUp();
    ASSERT_FALSE(KRV::Widgets::WidgetDataStoreProvider::m_default) << "a process without a store yet";

    QWidget widgetBox;
    widgetBox.resize(100, 100);
    widgetBox.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widgetBox));
    QWindow* window = widgetBox.windowHandle();

    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    KRV::Widgets::Label dragged;
    dragged.setVariableName(QStringLiteral("level"));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));

    // The dialog stays open for many retry periods, then is cancelled: the store comes from KRV_DB_CONFIG.
    QElapsedTimer open;
    krvtest::DialogStackWatch dialogs([&] {
        if (!open.isValid())
            open.start();
        return open.elapsed() >= 1000;
    });
    KRV::Widgets::Label dropped;
    dropped.setVariableName(QStringLiteral("level"));
    EXPECT_EQ(dropped.variableIndex(), 0);
    EXPECT_TRUE(krvtest::wait_until([&] { return dragged.variableIndex() == 0; }))
        << "the dragged widget bound once the store was there";
    EXPECT_EQ(dialogs.opened(), 1);
    EXPECT_EQ(dialogs.mostAtOnce(), 1);
    EXPECT_EQ(dragged.text(), QStringLiteral("7"));
    unsetenv("KRV_DB_CONFIG");
}

} // namespace
