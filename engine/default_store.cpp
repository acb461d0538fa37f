// The default store of a process: its set-up from the configuration path, the provider that keeps
// it, and the store's answer to logins and logouts.

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "config_load_private.h"
#include "engine.h"
#include "log_private.h"
#include "utils.h"

namespace KRV {

bool DataStore::setupDefault(const std::string& pathname, DataStoreInitializer initializer)
{
    log_out("DataStore::setupDefault()");
    const auto chosenPath = [&pathname]() {
        const std::string fromEnv = null_to_empty(std::getenv(DEFAULT_DB_CONFIG_ENVVAR.c_str()));
        return !pathname.empty() ? pathname : !fromEnv.empty() ? fromEnv : DEFAULT_DB_CONFIG;
    };
    // Refused before the initializer and apart from the clean-up below: a store holding a configuration
    // keeps it whole.
    try {
        refuse_load_into_filled_store(*this, chosenPath());
    } catch (const std::runtime_error& e) {
        log_err(std::string("RUNTIME ERROR: ") + e.what());
        throw;
    }
    if (initializer)
        initializer(*this);

    const std::string path = chosenPath();
    // A store whose load failed keeps nothing of it: no variable may be reached without storage, and
    // nothing half-loaded is saved over the files beside the configuration when the store goes.
    try {
        loadConfig(path);
    } catch (const std::runtime_error& e) {
        log_err(std::string("RUNTIME ERROR: ") + e.what());
        discard_configuration(*this);
        throw;
    } catch (const DataStoreException& e) {
        log_err(std::string("DATASTORE EXCEPTION: ") + e.what());
        discard_configuration(*this);
        throw;
    } catch (const std::exception& e) {
        log_err(std::string("GENERIC EXCEPTION: ") + e.what());
        discard_configuration(*this);
        throw;
    }
    return true;
}

void DataStore::_on_user_manager_auth(const UserManager& /*manager*/, const std::optional<User>& user, AuthOp op,
                                      bool success)
{
    if (!success)
        return;
    if (op.m_t == AuthOp::Login && user)
        accessLevel(user->accessLevel());
    else if (op.m_t == AuthOp::Logout)
        accessLevel(0);
}

std::shared_ptr<DataStore> DataStoreProvider::LoadDefault(const std::string& pathname, DataStoreInitializer initializer)
{
    if (!m_default) {
        m_default = std::make_shared<DataStore>();
        // A failed set-up leaves the store here, empty, and registers no clean-up: later calls get it as it is.
        m_default->setupDefault(pathname, initializer);
        std::atexit(CleanUp);
    }
    return m_default;
}

std::shared_ptr<DataStore> DataStoreProvider::Default(DataStoreInitializer initializer)
{
    return LoadDefault(std::string(), initializer);
}

void DataStoreProvider::CleanUp()
{
    m_default.reset();
}

} // namespace KRV
