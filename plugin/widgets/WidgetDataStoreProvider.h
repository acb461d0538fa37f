#ifndef KRV_WIDGETS_WIDGETDATASTOREPROVIDER_H
#define KRV_WIDGETS_WIDGETDATASTOREPROVIDER_H

// The one default data store of the widget library, independent of the engine's own provider. It is
// loaded by the application (LoadDefaultDataStore) or, failing that, by the first widget that needs a
// store, which asks the operator for the configuration file. GUI thread only.

#include <memory>
#include <string>

#include <KRV/engine.h>

// Everything declared below is the widget library's public API: exported from the shared library.
#pragma GCC visibility push(default)

namespace KRV {
namespace Widgets {

class WidgetDataStoreProvider {
public:
    // The default store, created and set up from pathname (empty: $KRV_DB_CONFIG, else "db.cfg") on the
    // first call; later calls return it and ignore both arguments. A failed set-up is shown in a
    // message box and thrown on; the failed store stays the default.
    static std::shared_ptr<DataStore> LoadDefault(const std::string& pathname,
                                                  DataStoreInitializer initializer_func = DataStoreInitializer());
    // The default store; when there is none yet, asks for the configuration file first. Empty while that
    // dialog is open (Asking()): its own event loop runs timers and events that may ask again, and the one
    // dialog's choice makes the store.
    static std::shared_ptr<DataStore> Default(DataStoreInitializer initializer_func = DataStoreInitializer());
    // True while Default's file dialog waits for the operator.
    static bool Asking() { return m_asking; }
    // True when ds is the default store and its set-up failed: it holds no configuration, and nothing may
    // run on it (no engine threads, no server).
    static bool SetUpFailed(const std::shared_ptr<DataStore>& ds) { return ds && ds == m_default && m_setup_failed; }

    static inline std::shared_ptr<DataStore> m_default;

private:
    // Registered with atexit at the first successful set-up.
    static void CleanUp();

    static inline bool m_asking = false;
    static inline bool m_setup_failed = false;

    friend struct WidgetDataStoreProviderTestAccess;
};

// The library's entry point for applications: WidgetDataStoreProvider::LoadDefault.
std::shared_ptr<DataStore> LoadDefaultDataStore(const std::string& pathname,
                                                DataStoreInitializer initializer_func = DataStoreInitializer());

} // namespace Widgets
} // namespace KRV

#pragma GCC visibility pop

#endif
