#include "WidgetHost.h"

#include <exception>
#include <iostream>

#include <QGuiApplication>

#include "WidgetDataStoreProvider.h"

namespace KRV {
namespace Widgets {

namespace {

WidgetHost g_host = WidgetHost::Application;

} // namespace

WidgetHost widgetHost()
{
    return g_host;
}

void setWidgetHost(WidgetHost host)
{
    g_host = host;
}

bool hostDefersStore()
{
    if (WidgetDataStoreProvider::m_default)
        return false;
    return WidgetDataStoreProvider::Asking() ||
           (g_host == WidgetHost::Designer && QGuiApplication::mouseButtons() != Qt::NoButton);
}

std::shared_ptr<DataStore> hostDefaultStore()
{
    switch (g_host) {
    case WidgetHost::Application:
        break;
    case WidgetHost::Designer:
        // Designer calls the property setters from its own event handling: an exception there ends Designer
        // and the unsaved form with it. The provider has shown the error box; the failed store stays the
        // default, so no second dialog follows, and nothing binds to it.
        if (hostDefersStore())
            return std::shared_ptr<DataStore>();
        try {
            return WidgetDataStoreProvider::Default(DataStoreInitializer());
        } catch (const std::exception& e) {
            std::cerr << "KRV widgets: no data store in Qt Designer (" << e.what() << "); the widgets stay unbound"
                      << std::endl;
            return std::shared_ptr<DataStore>();
        }
    case WidgetHost::LoadedForm: {
        static bool told = false;
        if (!told) {
            told = true;
            std::cerr << "KRV widgets: the widgets of a form loaded at run time stay unbound, since the program does "
                         "not link libKRVWidgets; link it and load the store before loading the form"
                      << std::endl;
        }
        return std::shared_ptr<DataStore>();
    }
    }
    return WidgetDataStoreProvider::Default(DataStoreInitializer());
}

} // namespace Widgets
} // namespace KRV
