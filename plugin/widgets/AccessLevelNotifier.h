#ifndef KRV_WIDGETS_ACCESSLEVELNOTIFIER_H
#define KRV_WIDGETS_ACCESSLEVELNOTIFIER_H

// Turns the single access-level callback of a store into a Qt signal that every widget binding can
// receive. The one notifier of the process serves the last store handed to it.

#include <atomic>
#include <memory>
#include <optional>

#include <QObject>

#include <KRV/engine.h>

// Everything declared below is the widget library's public API: exported from the shared library.
#pragma GCC visibility push(default)

namespace KRV {
namespace Widgets {

class AccessLevelNotifier : public QObject {
    Q_OBJECT
    Q_PROPERTY(int accessLevel READ accessLevel NOTIFY accessLevelChanged DESIGNABLE true SCRIPTABLE true STORED true)

public:
    AccessLevelNotifier();
    // Takes the callback back from its store: the store may outlive the notifier.
    ~AccessLevelNotifier() override;

    // Moves the callback from the store held so far to ds (empty: none); the level becomes ds's
    // without a signal.
    void setDataStore(std::shared_ptr<DataStore> ds);
    const std::shared_ptr<DataStore>& dataStore() const { return m_ds_p; }

    // The callback installed in the store; runs in the thread that changed the level.
    void accessLevelChangedCalback(DataStore& ds, int oldLevel, int newLevel);

    // The last level known; -1 while no store is set.
    int accessLevel() const { return m_current_level; }
    // The logged-in user of the store; none without a store.
    std::optional<User> currentUser() const;

signals:
    void accessLevelChanged(int oldLevel, int newLevel);

private:
    std::shared_ptr<DataStore> m_ds_p;
    // Written by the callback in any thread, read in the GUI thread.
    std::atomic<int> m_current_level;
};

class AccessLevelNotifierMonoid {
public:
    // The notifier of the process, created on first use.
    static std::shared_ptr<AccessLevelNotifier> Instance();
    static int currentAccessLevel();
    static std::optional<User> currentUser();

    static inline std::shared_ptr<AccessLevelNotifier> m_instance;

private:
    // Registered with atexit when the notifier is created.
    static void CleanUp();

    friend struct AccessLevelNotifierTestAccess;
};

} // namespace Widgets
} // namespace KRV

#pragma GCC visibility pop

#endif
