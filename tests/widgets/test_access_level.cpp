// The access-level notifier: the store's one callback turned into a Qt signal, on login and logout, from
// the GUI thread and from others, for the last store handed to it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QThread>

#include "AccessLevelNotifier.h"
#include "qt_test_support.h"

using namespace KRV;
using namespace KRV::Widgets;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace KRV {
namespace Widgets {
// Calls AccessLevelNotifierMonoid::CleanUp for the tests. MonoidKeepsOneNotifierPerProcess calls
// it before and after its checks, so it starts and ends with no instance, whatever earlier tests
// made.
struct AccessLevelNotifierTestAccess {
    static void CleanUp() { AccessLevelNotifierMonoid::CleanUp(); }
};
} // namespace Widgets
} // namespace KRV

namespace {

// op1's password. boss's is "other", which LoginInAnotherThreadReachesTheGuiThreadQueued uses, and
// "wrong" fails for it.
const char* const PASSWORD = "Secr3t!pw";

// A store with two users; the level starts at start.
std::shared_ptr<DataStore> store_with_users(int start)
{
    auto ds = std::make_shared<DataStore>();
    // The third argument is the level a login sets, as the tests read it: op1 gives 4 and boss
    // gives 9.
    ds->userManager().addUser(User("op1", PASSWORD, 4));
    ds->userManager().addUser(User("boss", "other", 9));
    // Whatever accessLevel writes to standard error is kept out of the test's output, as quietly
    // does in the fixture.
    CaptureStderr();
    ds->accessLevel(start);
    GetCapturedStderr();
    return ds;
}

// Every accessLevelChanged, with the level the notifier reports inside the slot.
struct Changes {
    // One emission: the signal's two arguments, the notifier's own level read inside the slot, and
    // whether the slot ran in the application's thread.
    struct Seen {
        int oldLevel;
        int newLevel;
        int levelInSlot;
        bool inGuiThread;
    };
    std::vector<Seen> seen;

    void attach(AccessLevelNotifier& notifier, QObject& context)
    {
        // With m_context as the receiver, Qt's automatic connection runs the lambda in m_context's
        // thread. An emission from any other thread is queued, and the lambda runs only when that
        // thread's event loop processes it.
        QObject::connect(&notifier, &AccessLevelNotifier::accessLevelChanged, &context,
                         [this, &notifier](int oldLevel, int newLevel) {
                             seen.push_back({oldLevel, newLevel, notifier.accessLevel(),
                                             QThread::currentThread() == qApp->thread()});
                         });
    }
};

// SetUp only makes sure the process's QApplication exists. Each test makes its own notifier and
// stores.
class AccessLevel : public testing::Test {
protected:
    void SetUp() override { krvtest::qt_app(); }

    // A notifier made without its construction line reaching the test's output.
    static std::unique_ptr<AccessLevelNotifier> quietNotifier(std::string* line = nullptr)
    {
        CaptureStderr();
        auto notifier = std::make_unique<AccessLevelNotifier>();
        // The constructor's line is read back so that StorelessNotifierHasLevelMinusOneAndNoUser
        // can compare it exactly.
        const std::string err = GetCapturedStderr();
        if (line)
            *line = err;
        return notifier;
    }

    static void quietly(const std::function<void()>& f)
    {
        CaptureStderr();
        f();
        GetCapturedStderr();
    }

    // Lives in the GUI thread and dies with the fixture, which removes the Changes connections
    // made against it.
    QObject m_context;
};

TEST_F(AccessLevel, StorelessNotifierHasLevelMinusOneAndNoUser)
{
    std::string line;
    auto notifier = quietNotifier(&line);
    // The constructor writes this one line, newline included, to standard error.
    EXPECT_EQ(line, "AccessLevelNotifier::AccessLevelNotifier() CREATED\n");
    EXPECT_EQ(notifier->accessLevel(), -1);
    EXPECT_EQ(notifier->property("accessLevel").toInt(), -1);
    EXPECT_FALSE(notifier->currentUser().has_value());
    // Handing over no store leaves the level at -1.
    quietly([&] { notifier->setDataStore(nullptr); });
    EXPECT_EQ(notifier->accessLevel(), -1);
}

TEST_F(AccessLevel, SameStoreTwiceIsHandedOverOnce)
{
    auto ds = store_with_users(3);
    auto notifier = quietNotifier();
    CaptureStderr();
    notifier->setDataStore(ds);
    notifier->setDataStore(ds);
    // Only one line is written: the second hand-over of the same store writes nothing.
    EXPECT_EQ(GetCapturedStderr(), "AccessLevelNotifier::setDataStore()\n");
    EXPECT_EQ(notifier->accessLevel(), 3);
}

TEST_F(AccessLevel, LoginAndLogoutAreSignalledWithTheNewLevelInPlace)
{
    auto ds = store_with_users(2);
    auto notifier = quietNotifier();
    Changes changes;
    changes.attach(*notifier, m_context);
    quietly([&] { notifier->setDataStore(ds); });
    // Handing over a store that is already at level 2 takes its level without emitting.
    EXPECT_TRUE(changes.seen.empty());

    bool ok = false;
    quietly([&] { ok = ds->userManager().login("op1", PASSWORD); });
    ASSERT_TRUE(ok);
    ASSERT_EQ(changes.seen.size(), 1u);
    EXPECT_EQ(changes.seen[0].oldLevel, 2);
    EXPECT_EQ(changes.seen[0].newLevel, 4);
    // levelInSlot shows that accessLevel() already returns 4 when the signal arrives.
    EXPECT_EQ(changes.seen[0].levelInSlot, 4);
    EXPECT_EQ(notifier->accessLevel(), 4);
    ASSERT_TRUE(notifier->currentUser().has_value());
    EXPECT_EQ(notifier->currentUser()->username(), "op1");

    // A failed login changes nothing.
    quietly([&] { ok = ds->userManager().login("boss", "wrong"); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(changes.seen.size(), 1u);

    quietly([&] { ds->userManager().logout(); });
    ASSERT_EQ(changes.seen.size(), 2u);
    EXPECT_EQ(changes.seen[1].oldLevel, 4);
    // Logout takes the level to 0 here and clears the current user.
    EXPECT_EQ(changes.seen[1].newLevel, 0);
    EXPECT_EQ(notifier->accessLevel(), 0);
    EXPECT_FALSE(notifier->currentUser().has_value());
}

TEST_F(AccessLevel, OnlyTheLastStoreHandedOverIsHeard)
{
    auto a = store_with_users(1);
    auto b = store_with_users(6);
    auto notifier = quietNotifier();
    Changes changes;
    changes.attach(*notifier, m_context);
    quietly([&] {
        notifier->setDataStore(a);
        notifier->setDataStore(b);
    });
    EXPECT_EQ(notifier->accessLevel(), 6);
    EXPECT_EQ(notifier->dataStore(), b);
    // Store a now reaches no one: no emission, and the notifier's level stays at b's 6.
    quietly([&] { a->accessLevel(7); });
    EXPECT_TRUE(changes.seen.empty());
    EXPECT_EQ(notifier->accessLevel(), 6);
    quietly([&] { b->accessLevel(8); });
    ASSERT_EQ(changes.seen.size(), 1u);
    EXPECT_EQ(changes.seen[0].oldLevel, 6);
    EXPECT_EQ(changes.seen[0].newLevel, 8);
}

// The signal is emitted in the thread that logs in; a receiver in the GUI thread gets it queued.
TEST_F(AccessLevel, LoginInAnotherThreadReachesTheGuiThreadQueued)
{
    auto ds = store_with_users(0);
    auto notifier = quietNotifier();
    Changes changes;
    changes.attach(*notifier, m_context);
    quietly([&] { notifier->setDataStore(ds); });

    CaptureStderr();
    std::thread other([&] { ds->userManager().login("boss", "other"); });
    other.join();
    GetCapturedStderr();
    // The level is already in place after join, before any event processing. Only the signal waits
    // for the event loop.
    EXPECT_EQ(notifier->accessLevel(), 9);
    EXPECT_TRUE(changes.seen.empty());  // not before the GUI thread's event loop runs
    // wait_until processes the GUI thread's events, which delivers the queued slot.
    EXPECT_TRUE(krvtest::wait_until([&] { return !changes.seen.empty(); }));
    ASSERT_EQ(changes.seen.size(), 1u);
    EXPECT_EQ(changes.seen[0].oldLevel, 0);
    EXPECT_EQ(changes.seen[0].newLevel, 9);
    EXPECT_TRUE(changes.seen[0].inGuiThread);
}

// A store that outlives its notifier no longer calls it.
TEST_F(AccessLevel, DestroyedNotifierTakesItsCallbackAlong)
{
    auto ds = store_with_users(1);
    auto notifier = quietNotifier();
    quietly([&] { notifier->setDataStore(ds); });
    notifier.reset();
    // accessLevelChangeCallback installs the given callback and returns the one it replaces. An
    // empty result means the notifier's destructor already removed its callback.
    EXPECT_FALSE(ds->accessLevelChangeCallback(AccessLevelChangeCallback()));
    // With no callback left, this change must reach no destroyed notifier. The test passes if it
    // returns.
    quietly([&] { ds->accessLevel(5); });
}

TEST_F(AccessLevel, HandingOverAnotherStoreTakesTheCallbackFromTheFirst)
{
    auto a = store_with_users(1);
    auto b = store_with_users(2);
    auto notifier = quietNotifier();
    quietly([&] {
        notifier->setDataStore(a);
        notifier->setDataStore(b);
    });
    // Handing over b removed the notifier's callback from a.
    EXPECT_FALSE(a->accessLevelChangeCallback(AccessLevelChangeCallback()));
    // b's callback is the notifier's: put it back after looking.
    AccessLevelChangeCallback cb = b->accessLevelChangeCallback(AccessLevelChangeCallback());
    EXPECT_TRUE(cb);
    b->accessLevelChangeCallback(cb);
}

TEST_F(AccessLevel, MonoidKeepsOneNotifierPerProcess)
{
    AccessLevelNotifierTestAccess::CleanUp();
    // m_instance is read directly; it is empty right after CleanUp.
    EXPECT_FALSE(AccessLevelNotifierMonoid::m_instance);
    CaptureStderr();
    std::shared_ptr<AccessLevelNotifier> first = AccessLevelNotifierMonoid::Instance();
    std::shared_ptr<AccessLevelNotifier> second = AccessLevelNotifierMonoid::Instance();
    // Two Instance calls construct only one notifier, so the constructor's line appears once.
    EXPECT_EQ(GetCapturedStderr(), "AccessLevelNotifier::AccessLevelNotifier() CREATED\n");
    EXPECT_EQ(first, second);
    // The shared notifier has no store yet, so its static accessors report -1 and no user.
    EXPECT_EQ(AccessLevelNotifierMonoid::currentAccessLevel(), -1);
    EXPECT_FALSE(AccessLevelNotifierMonoid::currentUser().has_value());

    auto ds = store_with_users(0);
    quietly([&] {
        first->setDataStore(ds);
        ds->userManager().login("op1", PASSWORD);
    });
    EXPECT_EQ(AccessLevelNotifierMonoid::currentAccessLevel(), 4);
    ASSERT_TRUE(AccessLevelNotifierMonoid::currentUser().has_value());
    EXPECT_EQ(AccessLevelNotifierMonoid::currentUser()->username(), "op1");

    first.reset();
    second.reset();
    AccessLevelNotifierTestAccess::CleanUp();
    EXPECT_FALSE(AccessLevelNotifierMonoid::m_instance);
    // Dropping both references and cleaning up leaves no instance, and the store is left with no
    // callback.
    EXPECT_FALSE(ds->accessLevelChangeCallback(AccessLevelChangeCallback()));
}

} // namespace
