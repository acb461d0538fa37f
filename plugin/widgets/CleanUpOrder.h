#ifndef KRV_WIDGETS_CLEANUPORDER_H
#define KRV_WIDGETS_CLEANUPORDER_H

// The widget library's singletons hold the default store (the provider, the runner's workers, the
// access-level notifier). The store saves its strings when it is destroyed, so every exit handler that can
// release it must run before the string table's own exit handler: whatever the order in which the
// application built its widgets and loaded its store.

namespace KRV {
namespace Widgets {

// Registers handler with atexit once the string table's exit handler is registered, so that the handler
// runs first. True when it was registered.
bool registerCleanUp(void (*handler)());

} // namespace Widgets
} // namespace KRV

#endif
