#ifndef KRV_WIDGETS_FORMWIDGETFACTORY_H
#define KRV_WIDGETS_FORMWIDGETFACTORY_H

// The widgets of a form loaded at run time (QUiLoader) come from the Designer plugin. In an application
// linked with libKRVWidgets the plugin asks this factory of the library for them, so that they are the
// application's own widgets: bound to its default store and its engine runner, and found by qobject_cast.
// Looked up by name in the process (dlsym); the name carries the library's major version, so a plugin meets
// only a library whose widgets it knows.

class QWidget;

#define KRV_FORM_WIDGET_FACTORY_NAME "krv_widgets_1_create_form_widget"

extern "C" {

// A new widget of the class named as Designer names it ("KRV::Widgets::Label"), with the given parent;
// null for a class the library does not have.
__attribute__((visibility("default"))) QWidget* krv_widgets_1_create_form_widget(const char* className,
                                                                                  QWidget* parent);

typedef QWidget* (*krv_form_widget_factory_t)(const char* className, QWidget* parent);
}

#endif
