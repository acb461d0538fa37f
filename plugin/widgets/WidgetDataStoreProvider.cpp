#include "WidgetDataStoreProvider.h"

#include <exception>
#include <iostream>

#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QScopedValueRollback>
#include <QString>

#include "CleanUpOrder.h"
#include "common.h"

namespace KRV {
namespace Widgets {

namespace {

void show_fatal_error(const char* title, const std::exception& e)
{
    QMessageBox::critical(nullptr, QObject::tr(title), QObject::tr(e.what()), QMessageBox::Ok, QMessageBox::NoButton);
}

} // namespace

std::shared_ptr<DataStore> WidgetDataStoreProvider::LoadDefault(const std::string& pathname,
                                                                DataStoreInitializer initializer_func)
{
    if (m_default)
        return m_default;
    // A store whose set-up fails stays the default: later calls get it as it is, with no new dialog.
    try {
        m_setup_failed = false;
        m_default = std::make_shared<DataStore>();
        m_default->setupDefault(pathname, initializer_func);
    } catch (const DataStoreException& e) {
        m_setup_failed = true;
        show_fatal_error(QT_TR_NOOP("Fatal Error"), e);
        throw;
    } catch (const std::exception& e) {
        m_setup_failed = true;
        show_fatal_error(QT_TR_NOOP("Fatal Error (generic)"), e);
        throw;
    }
    // Once per process, however often the default is dropped and loaded again.
    static const bool registered = registerCleanUp(CleanUp);
    (void)registered;
    return m_default;
}

std::shared_ptr<DataStore> WidgetDataStoreProvider::Default(DataStoreInitializer initializer_func)
{
    if (m_default)
        return m_default;
    // The dialog's own event loop runs timers and events that may ask again: one dialog at a time, and the
    // operator's choice in it makes the store.
    if (m_asking)
        return std::shared_ptr<DataStore>();
    QString path;
    {
        const QScopedValueRollback<bool> asking(m_asking, true);
        path = QFileDialog::getOpenFileName(nullptr, QObject::tr("Open DataStore Config File"), QString(),
                                            QObject::tr("DataStore Config Files (*.cfg)"));
    }
    return LoadDefault(qs_to_string(path), initializer_func);
}

void WidgetDataStoreProvider::CleanUp()
{
    std::cout << "WidgetDataStoreProvider::CleanUp()" << std::endl;
    m_default.reset();
    m_setup_failed = false;
}

std::shared_ptr<DataStore> LoadDefaultDataStore(const std::string& pathname, DataStoreInitializer initializer_func)
{
    return WidgetDataStoreProvider::LoadDefault(pathname, initializer_func);
}

} // namespace Widgets
} // namespace KRV
