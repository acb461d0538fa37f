#ifndef KRV_WIDGETS_WIDGETINFO_H
#define KRV_WIDGETS_WIDGETINFO_H

// The binding of one HMI widget to one variable of a DataStore. Every HMI widget owns one: it finds the
// variable by name (or index), keeps the store's own descriptor, registers a change observer, starts the
// engine runner on first binding, turns engine notifications into Qt signals (emitted in the observers
// thread, so they reach the GUI thread queued), switches the variable's current refresh on show and hide,
// enables its widget by access level, carries the per-widget settings and writes the audit lines.
// Everything but the observer runs in the GUI thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QString>

#include <KRV/engine.h>

// Everything declared below is the widget library's public API: exported from the shared library.
#pragma GCC visibility push(default)

class QEvent;
class QWidget;

namespace KRV {
namespace Widgets {

class AccessLevelNotifier;

typedef uint32_t widget_id_t;

class WidgetInfo : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool trace READ trace WRITE setTrace NOTIFY traceChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(int refresh READ refresh WRITE setRefresh NOTIFY refreshChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool raw READ raw WRITE setRaw NOTIFY rawChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QString description READ description WRITE setDescription DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool descriptionAppend READ descriptionAppend WRITE setDescriptionAppend DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool descriptionPrepend READ descriptionPrepend WRITE setDescriptionPrepend DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QString nativeUnit READ nativeUnit DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QString displayUnit READ displayUnit WRITE setDisplayUnit NOTIFY displayUnitChanged DESIGNABLE true SCRIPTABLE true STORED true)

public:
    // widget must not be null; the binding installs itself as its event filter.
    explicit WidgetInfo(QWidget* widget);
    // Removes the observer (reset) before anything of the binding goes.
    ~WidgetInfo() override;

    WidgetInfo(const WidgetInfo&) = delete;
    WidgetInfo& operator=(const WidgetInfo&) = delete;

    // Identity
    widget_id_t id() const { return m_id; }
    // "W" and the id: W7
    std::string WID() const;
    // "[W<id>|<index>:<name>]", the prefix of the widgets' trace lines: [W3|-1:], [W3|12:pump_speed]
    std::string tag() const;

    // The key or bound variable
    int index() const { return m_index; }
    const std::string& name() const { return m_name; }
    // Only valid while bound.
    const VariableDescr& vdescr() const;
    // A descriptor is held and initialised, and a store is at hand.
    bool isInitialized() const;

    // The store; the first call without one takes the widget library's default store (which may load it).
    std::shared_ptr<DataStore> dataStore();
    // A bound widget given another store is bound anew, by its variable name, in that store.
    WidgetInfo& setDataStore(std::shared_ptr<DataStore> ds);
    WidgetInfo& setVariable(const std::string& name);
    WidgetInfo& setVariable(int index);
    // Removes the observer and forgets the key and the descriptor; emits nothing.
    WidgetInfo& reset();
    // For the owning widget's destructor: reset, and the binding no longer touches the widget, even when
    // a copy of the binding outlives it.
    WidgetInfo& releaseWidget();
    QWidget* widget() const { return m_widget; }

    // Settings; each setter returns the previous value
    bool trace() const { return m_trace; }
    bool setTrace(bool value);
    int refresh() const { return m_refresh; }
    int setRefresh(int value);
    bool raw() const { return m_raw; }
    bool setRaw(bool value);
    bool descriptionAppend() const { return m_description_append; }
    bool setDescriptionAppend(bool value);
    bool descriptionPrepend() const { return m_description_prepend; }
    bool setDescriptionPrepend(bool value);
    // The shared descriptor's description; empty while unbound.
    QString description() const;
    QString setDescription(const QString& text);
    bool visible() const;

    // Units
    DisplayUnitKind::Enum unitKind() const;
    QString nativeUnit() const;
    DisplayUnitPtr nativeUnitPtr() const;
    // The widget's own unit, else the default display unit of the variable's kind.
    QString displayUnit() const;
    QString setDisplayUnit(const QString& name);
    DisplayUnitPtr displayUnitPtr() const;

    // Access and audit
    int accessLevel() const;
    std::optional<User> currentUser() const;
    bool uiLog(const std::string& what, const std::string& previousValue, const std::string& newValue);

signals:
    void variableSelected(QString name);
    void valueChanged();
    void integerValueChanged(int value);
    void floatValueChanged(float value);
    void stringValueChanged(QString value);
    void traceChanged(bool value);
    void refreshChanged(int value);
    void rawChanged(bool value);
    void displayUnitChanged(QString name);
    void showhide(bool visible);

private slots:
    void _onAccessLevelChanged(int oldLevel, int newLevel);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WidgetInfo& _setVariable();
    // Binds again shortly, while the default store is deferred (inside Designer, during a drag).
    void _retrySetVariableLater();
    void _setDSVariableRefresh();
    void _checkAccessLevel();
    // Takes the observer out of the descriptor that holds it, so of the store it was registered in.
    void _removeObserver();
    static std::shared_ptr<AccessLevelNotifier> _accessLevelNotifier();
    // The engine callback, run in the observers thread.
    bool variableObserver(DataStore& ds, VariableDescr& descr, VariableValue& oldValue, VariableValue& newValue);

    QWidget* m_widget;
    widget_id_t m_id;
    VariableDescrSPtr m_vdescr_p;
    std::shared_ptr<DataStore> m_ds_p;
    ouid_t m_ouid;
    bool m_trace;
    int m_refresh;
    bool m_refresh_changed;
    bool m_raw;
    bool m_visible;
    bool m_description_append;
    bool m_description_prepend;
    QString m_display_unit;
    std::string m_name;
    int m_index;

    static widget_id_t s_next_id;
};

typedef std::shared_ptr<WidgetInfo> WidgetInfoPtr;

} // namespace Widgets
} // namespace KRV

#pragma GCC visibility pop

#endif
