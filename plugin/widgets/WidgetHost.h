#ifndef KRV_WIDGETS_WIDGETHOST_H
#define KRV_WIDGETS_WIDGETHOST_H

// Which program a copy of the widget library serves. The shared library always serves an application. The
// Designer plugin carries a copy of its own, which serves Qt Designer, or a program that loads forms at run
// time (QUiLoader) without linking the widget library: that copy must not make a store of its own on the
// application's files nor open a server that the application did not ask for.

#include <memory>

#include <KRV/engine.h>

namespace KRV {
namespace Widgets {

enum class WidgetHost {
    Application,  // the default store's failures reach the caller (the property setter)
    Designer,     // a store that cannot be loaded leaves the widgets unbound after the error box
    LoadedForm,   // no store is ever made: the widgets stay unbound
};

WidgetHost widgetHost();
void setWidgetHost(WidgetHost host);

// The default store as a binding takes it (WidgetDataStoreProvider::Default), as the host allows: empty when
// there is none to be had, or none yet (hostDefersStore).
std::shared_ptr<DataStore> hostDefaultStore();

// True while no default store exists and either the file dialog asking for it is open (its event loop runs
// the other bindings' requests, which get no store yet) or, inside Designer, a mouse button is held: Designer
// makes the widget dragged from its widget box when the drag starts, the file dialog would come up in the
// middle of the drag and the drop would be lost. The binding asks again a little later.
bool hostDefersStore();

} // namespace Widgets
} // namespace KRV

#endif
