/*
 * Relays a store's access-level changes as a Qt signal through one lazily created notifier.
 * setDataStore moves the store's single callback onto the notifier, and the callback caches the
 * level before emitting. The static wrapper builds the notifier on first use and registers its
 * release to run at exit.
 */
#include "AccessLevelNotifier.h"

#include <iostream>

#include "CleanUpOrder.h"

namespace KRV {
namespace Widgets {

// The level stays -1 until a store is set.
AccessLevelNotifier::AccessLevelNotifier() : QObject(nullptr), m_current_level(-1)
{
    std::cerr << "AccessLevelNotifier::AccessLevelNotifier() CREATED" << std::endl;
}

AccessLevelNotifier::~AccessLevelNotifier()
{
    // The lambda installed in the store captures this, so it must be cleared before the notifier
    // is destroyed.
    if (m_ds_p)
        m_ds_p->accessLevelChangeCallback(AccessLevelChangeCallback());
    m_ds_p.reset();
}

void AccessLevelNotifier::setDataStore(std::shared_ptr<DataStore> ds)
{
    // Handing over the same store again keeps the installed callback and the cached level as they
    // are.
    if (ds == m_ds_p)
        return;
    std::cerr << "AccessLevelNotifier::setDataStore()" << std::endl;
    if (m_ds_p)
        m_ds_p->accessLevelChangeCallback(AccessLevelChangeCallback());
    m_ds_p = ds;
    if (m_ds_p) {
        m_ds_p->accessLevelChangeCallback(
            [this](DataStore& store, int32_t oldLevel, int32_t newLevel) {
                accessLevelChangedCalback(store, oldLevel, newLevel);
            });
        // Picks up the store's present level, because the callback reports only later changes.
        m_current_level = m_ds_p->accessLevel();
    }
}

void AccessLevelNotifier::accessLevelChangedCalback(DataStore& /*ds*/, int oldLevel, int newLevel)
{
    // The level is cached before the signal goes out, so receivers that call accessLevel() read
    // the new value.
    m_current_level = newLevel;
    emit accessLevelChanged(oldLevel, newLevel);
}

std::optional<User> AccessLevelNotifier::currentUser() const
{
    if (!m_ds_p)
        return std::nullopt;
    return m_ds_p->currentUser();
}

std::shared_ptr<AccessLevelNotifier> AccessLevelNotifierMonoid::Instance()
{
    if (!m_instance) {
        m_instance = std::make_shared<AccessLevelNotifier>();
        // The function-local static registers CleanUp only once per process; a notifier recreated
        // after CleanUp gets no second registration.
        static const bool registered = registerCleanUp(CleanUp);
        (void)registered;
    }
    return m_instance;
}

int AccessLevelNotifierMonoid::currentAccessLevel()
{
    return Instance()->accessLevel();
}

std::optional<User> AccessLevelNotifierMonoid::currentUser()
{
    return Instance()->currentUser();
}

void AccessLevelNotifierMonoid::CleanUp()
{
    // Dropping the last reference runs the notifier's destructor, which takes its callback back
    // from the store.
    m_instance.reset();
}

} // namespace Widgets
} // namespace KRV
