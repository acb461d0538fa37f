// The widget library's default store: which file it loads, that it loads once, the file dialog when no
// store is loaded yet, the message boxes of a failed set-up, and the UTF-8 conversions.

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>

#include "AccessLevelNotifier.h"
#include "EngineRunner.h"
#include "Label.h"
#include "WidgetDataStoreProvider.h"
#include "common.h"
#include "config_files.h"
#include "provider_test_access.h"
#include "qt_test_support.h"

using namespace KRV;
using namespace KRV::Widgets;
using krvtest::TempDir;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

std::string config_of(const std::string& name)
{
    // A one-variable u8 configuration. Whichever file was loaded can be told by the variable's
    // name.
    return "variables = ( { name = \"" + name + "\"; kind = \"u8\"; description = \"D\"; } );\n";
}

// What a message box showed before it was answered with its Ok button.
struct BoxSeen {
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
};

void answer_box(QWidget* w, std::optional<BoxSeen>& seen)
{
    // Any window that is not a message box is simply closed. A message box has its title, text and
    // buttons recorded before Ok is clicked.
    QMessageBox* box = qobject_cast<QMessageBox*>(w);
    if (box == nullptr) {
        w->close();
        return;
    }
    seen = BoxSeen{box->windowTitle(), box->text(), box->standardButtons()};
    box->button(QMessageBox::Ok)->click();
}

// In a folder of its own, with KRV_DB_CONFIG unset and no default store.
class WidgetProvider : public testing::Test {
protected:
    void SetUp() override
    {
        krvtest::qt_app();
        char buf[4096];
        // The working folder is saved and then changed to the temporary folder, so a lookup of
        // db.cfg there only finds files this test wrote.
        ASSERT_NE(::getcwd(buf, sizeof(buf)), nullptr);
        m_cwd = buf;
        ASSERT_EQ(::chdir(m_dir.path().c_str()), 0);
        if (const char* env = std::getenv("KRV_DB_CONFIG"))
            m_env = env;
        ::unsetenv("KRV_DB_CONFIG");
        // Starting without a default store makes each test's first load a real one.
        dropDefault();
    }

    void TearDown() override
    {
        dropDefault();
        if (m_env)
            ::setenv("KRV_DB_CONFIG", m_env->c_str(), 1);
        else
            ::unsetenv("KRV_DB_CONFIG");
        ASSERT_EQ(::chdir(m_cwd.c_str()), 0);
    }

    // CleanUp prints a line, which is captured and returned so PathPrecedence can check it.
    static std::string dropDefault()
    {
        CaptureStdout();
        WidgetDataStoreProviderTestAccess::CleanUp();
        return GetCapturedStdout();
    }

    // LoadDefaultDataStore without the set-up's report lines.
    static std::shared_ptr<DataStore> load(const std::string& path, DataStoreInitializer init = DataStoreInitializer())
    {
        // The set-up's report lines are captured and thrown away.
        CaptureStdout();
        std::shared_ptr<DataStore> ds = LoadDefaultDataStore(path, init);
        GetCapturedStdout();
        return ds;
    }

    std::string file(const std::string& name) const { return m_dir.file(name); }

    TempDir m_dir;
    std::string m_cwd;
    std::optional<std::string> m_env;
};

struct PathRow {
    const char* name;
    const char* given;
    const char* env;  // null: unset
    const char* loaded;
};

TEST_F(WidgetProvider, PathPrecedence)
{
    krvtest::write_file(file("given.cfg"), config_of("given"));
    krvtest::write_file(file("env.cfg"), config_of("env"));
    krvtest::write_file(file("db.cfg"), config_of("dflt"));
    // An empty given path counts as none, and a null env leaves KRV_DB_CONFIG unset.
    const PathRow rows[] = {
        {"the given path wins", "given.cfg", "env.cfg", "given"},
        {"then the environment", "", "env.cfg", "env"},
        {"else db.cfg in the working folder", "", nullptr, "dflt"},
    };
    for (const PathRow& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.env)
            ::setenv("KRV_DB_CONFIG", row.env, 1);
        else
            ::unsetenv("KRV_DB_CONFIG");
        std::shared_ptr<DataStore> ds = load(row.given);
        ASSERT_TRUE(ds);
        EXPECT_TRUE(ds->hasVariable(row.loaded));
        EXPECT_EQ(ds->getNVariables(), 1u);
        EXPECT_EQ(WidgetDataStoreProvider::m_default, ds);
        // The default is dropped after each row; otherwise the next row would get this row's store
        // back.
        EXPECT_EQ(dropDefault(), "WidgetDataStoreProvider::CleanUp()\n");
    }
}

TEST_F(WidgetProvider, LaterLoadsReturnTheFirstStoreAndIgnoreTheirArguments)
{
    krvtest::write_file(file("a.cfg"), config_of("a"));
    krvtest::write_file(file("b.cfg"), config_of("b"));
    int fCalls = 0;
    int gCalls = 0;
    // The initializer runs once, on the load that actually builds the store.
    std::shared_ptr<DataStore> first = load(file("a.cfg"), [&](DataStore&) { ++fCalls; });
    ASSERT_TRUE(first && first->hasVariable("a"));
    EXPECT_EQ(fCalls, 1);

    // The answerer has no handler and only counts dialogs; none may appear.
    krvtest::ModalAnswerer answerer;
    CaptureStdout();
    // Neither a second load with another file nor Default with an initializer builds anything.
    // Both return the first store, print nothing and never call their initializer.
    std::shared_ptr<DataStore> second = LoadDefaultDataStore(file("b.cfg"), [&](DataStore&) { ++gCalls; });
    std::shared_ptr<DataStore> third = WidgetDataStoreProvider::Default([&](DataStore&) { ++gCalls; });
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(second, first);
    EXPECT_EQ(third, first);
    EXPECT_EQ(gCalls, 0);
    EXPECT_FALSE(first->hasVariable("b"));
    EXPECT_EQ(answerer.dialogs(), 0);
}

TEST_F(WidgetProvider, DefaultAsksForTheFileWhenNoStoreIsLoaded)
{
    krvtest::write_file(file("plant.cfg"), config_of("plant"));
    QString title;
    QStringList filters;
    // The handler records the file dialog's title and filters, then chooses plant.cfg.
    krvtest::ModalAnswerer answerer([&](QWidget* w) {
        QFileDialog* dialog = qobject_cast<QFileDialog*>(w);
        if (dialog == nullptr) {
            w->close();
            return;
        }
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        dialog->selectFile(QString::fromStdString(file("plant.cfg")));
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, which checks the choice
    });
    CaptureStdout();
    std::shared_ptr<DataStore> ds = WidgetDataStoreProvider::Default();
    GetCapturedStdout();
    EXPECT_EQ(answerer.dialogs(), 1);
    EXPECT_EQ(title, "Open DataStore Config File");
    EXPECT_EQ(filters, QStringList{"DataStore Config Files (*.cfg)"});
    ASSERT_TRUE(ds);
    EXPECT_TRUE(ds->hasVariable("plant"));
}

// The dialog's own event loop runs whatever else asks for the store meanwhile (a binding's retry, a widget
// shown): that request gets no store yet and no dialog of its own.
TEST_F(WidgetProvider, DefaultAskedAgainWhileItsDialogIsOpenOpensNoSecondDialog)
{
    krvtest::write_file(file("db.cfg"), config_of("dflt"));
    bool asked = false;
    bool answered = false;
    std::shared_ptr<DataStore> meanwhile;
    // The first call schedules a request for the store inside the event loop the open dialog runs.
    // The watch's callback then reports done only after that request has returned.
    krvtest::DialogStackWatch watch([&] {
        if (!asked) {
            asked = true;
            QTimer::singleShot(0, [&] {
                meanwhile = WidgetDataStoreProvider::Default();
                answered = true;
            });
        }
        return answered;
    });
    CaptureStdout();
    std::shared_ptr<DataStore> ds = WidgetDataStoreProvider::Default();
    GetCapturedStdout();
    ASSERT_TRUE(answered);
    EXPECT_EQ(watch.opened(), 1);
    // One dialog opened in all, and never more than one at a time.
    EXPECT_EQ(watch.mostAtOnce(), 1);
    EXPECT_FALSE(meanwhile) << "a store before the operator answered the dialog";
    ASSERT_TRUE(ds);
    EXPECT_TRUE(ds->hasVariable("dflt"));
    // Once the store exists, Default returns it without opening any dialog.
    EXPECT_EQ(WidgetDataStoreProvider::Default(), ds);
    EXPECT_EQ(watch.opened(), 1) << "a dialog once the store was there";
}

// A widget of the application that binds while the dialog is open binds once the dialog is answered.
TEST_F(WidgetProvider, AWidgetBindingWhileTheDialogIsOpenBindsOnceItIsAnswered)
{
    krvtest::write_file(file("db.cfg"), config_of("dflt"));
    // The runner runs on an idle store of its own, so that the test's store goes with the test.
    EngineRunnerProvider::ModbusServerAddress("127.0.0.1", 0);
    // The runner is launched on its own empty store before the label exists.
    EngineRunnerProvider::Launch(std::make_shared<DataStore>());
    std::unique_ptr<Label> label;
    bool made = false;
    krvtest::DialogStackWatch watch([&] {
        // The label is made while the dialog is open, and its variable name is set from the
        // dialog's event loop.
        if (!label) {
            label = std::make_unique<Label>();
            QTimer::singleShot(0, [&] {
                label->setVariableName(QStringLiteral("dflt"));
                made = true;
            });
        }
        return made;
    });
    CaptureStdout();
    std::shared_ptr<DataStore> ds = WidgetDataStoreProvider::Default();
    ASSERT_TRUE(label);
    // Once the dialog is answered, the label ends up bound to dflt at index 0.
    EXPECT_TRUE(krvtest::wait_until([&] { return label->variableIndex() == 0; }));
    GetCapturedStdout();
    EXPECT_EQ(watch.opened(), 1);
    EXPECT_EQ(watch.mostAtOnce(), 1);
    ASSERT_TRUE(ds);
    EXPECT_EQ(label->dataStore(), ds);
    // The notifier serves the store the label handed it: it lets go of it too, so the store goes with the test.
    label.reset();
    // The notifier's hold on the store is cleared by setting an empty store.
    AccessLevelNotifierMonoid::Instance()->setDataStore(std::shared_ptr<DataStore>());
}

TEST_F(WidgetProvider, CancelledDialogLoadsDbCfgFromTheWorkingFolder)
{
    krvtest::write_file(file("db.cfg"), config_of("dflt"));
    krvtest::ModalAnswerer answerer([](QWidget* w) {
        // Rejecting the file dialog stands for the operator cancelling it.
        if (QFileDialog* dialog = qobject_cast<QFileDialog*>(w))
            dialog->reject();
        else
            w->close();
    });
    CaptureStdout();
    std::shared_ptr<DataStore> ds = WidgetDataStoreProvider::Default();
    GetCapturedStdout();
    EXPECT_EQ(answerer.dialogs(), 1);
    ASSERT_TRUE(ds);
    // After a cancel, db.cfg from the working folder is loaded.
    EXPECT_TRUE(ds->hasVariable("dflt"));
}

struct FailureRow {
    const char* name;
    const char* config;  // file name, written with one variable unless "missing"
    const char* backing;  // contents of the backing file beside it, or null
    const char* title;
};

TEST_F(WidgetProvider, FailedSetUpIsShownThenThrownAndTheFailedStoreStays)
{
    // One row has a backing file of the wrong size beside an otherwise good configuration; the
    // other has no configuration file at all.
    const FailureRow rows[] = {
        {"backing file of the wrong size", "plant.cfg", "abc", "Fatal Error"},
        {"missing configuration", "missing.cfg", nullptr, "Fatal Error (generic)"},
    };
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string cfg = file(row.config);
        if (std::string(row.config) != "missing.cfg")
            krvtest::write_file(cfg, config_of("v"));
        if (row.backing)
            krvtest::write_file(file("plant.bin"), row.backing);

        std::optional<BoxSeen> seen;
        std::string what = "(no exception)";
        {
            krvtest::ModalAnswerer answerer([&](QWidget* w) { answer_box(w, seen); });
            CaptureStdout();
            CaptureStderr();
            try {
                LoadDefaultDataStore(cfg);
            } catch (const std::exception& e) {
                what = e.what();
            }
            GetCapturedStderr();
            GetCapturedStdout();
            EXPECT_EQ(answerer.dialogs(), 1);
        }
        ASSERT_NE(what, "(no exception)");
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->title, row.title);
        // The message box shows exactly the text of the exception that follows it, and only an Ok
        // button.
        EXPECT_EQ(seen->text.toStdString(), what);
        EXPECT_EQ(seen->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

        // The failed store is the default now: no second set-up, no dialog, no exception.
        ASSERT_TRUE(WidgetDataStoreProvider::m_default);
        krvtest::ModalAnswerer none;
        std::shared_ptr<DataStore> again;
        // other.cfg was never written. A load that returns without throwing or opening a dialog
        // therefore proves the failed store was reused, not rebuilt.
        EXPECT_NO_THROW(again = load(file("other.cfg")));
        EXPECT_EQ(again, WidgetDataStoreProvider::m_default);
        EXPECT_EQ(WidgetDataStoreProvider::Default(), again);
        EXPECT_EQ(none.dialogs(), 0);
        EXPECT_FALSE(again->ready());
        // The default is dropped so the next row starts without a store.
        dropDefault();
    }
}

TEST(WidgetText, ConversionsStopAtTheFirstZeroCharacter)
{
    const QString withZero = QString("ab") + QChar(0) + QString("cd");
    EXPECT_EQ(qs_to_string(withZero), "ab");
    // The std::string is built with an explicit length of 5, so it really holds the zero byte; the
    // conversion still stops before it.
    EXPECT_EQ(string_to_qs(std::string("ab\0cd", 5)), QString("ab"));
}

TEST(WidgetText, Utf8BothWays)
{
    // python3 -c 'print("°C".encode())' -> b'\xc2\xb0C'
    const QString degrees = string_to_qs("\xc2\xb0" "C");
    ASSERT_EQ(degrees.size(), 2);
    EXPECT_EQ(degrees.at(0).unicode(), 0x00B0);
    EXPECT_EQ(degrees.at(1), QChar('C'));
    EXPECT_EQ(qs_to_string(degrees), "\xc2\xb0" "C");
    // An empty QString gives an empty std::string.
    EXPECT_EQ(qs_to_string(QString()), "");
}

} // namespace
