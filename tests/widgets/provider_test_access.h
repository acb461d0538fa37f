#ifndef KRV_TEST_PROVIDER_TEST_ACCESS_H
#define KRV_TEST_PROVIDER_TEST_ACCESS_H

// The widget library's default store, cleaned up between tests as the process's exit would.

#include "WidgetDataStoreProvider.h"

namespace KRV {
namespace Widgets {
struct WidgetDataStoreProviderTestAccess {
    static void CleanUp() { WidgetDataStoreProvider::CleanUp(); }
};
} // namespace Widgets
} // namespace KRV

#endif
