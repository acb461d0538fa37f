/*
 * Binds one widget to one variable of a data store. It looks the variable up by name or by index,
 * registers an observer that turns store updates into Qt signals, and keeps the widget enabled
 * only at a sufficient access level. The store is the one given to setDataStore, or else the
 * host's default; while the host defers it, a timer retries the lookup. An event filter on the
 * widget switches the descriptor's current refresh between its visible and hidden values. The
 * observer's callback and the filter refer back to this object, so reset or releaseWidget removes
 * them.
 */
#include "WidgetInfo.h"

#include <cassert>
#include <iostream>
#include <locale>
#include <sstream>

#include <QEvent>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include "AccessLevelNotifier.h"
#include "EngineRunner.h"
#include "UILogger.h"
#include "WidgetHost.h"
#include "common.h"

namespace KRV {
namespace Widgets {

// The first binding gets W1, and each construction takes the next number.
widget_id_t WidgetInfo::s_next_id = 1;

namespace {

// How often a binding whose store is deferred (hostDefersStore) asks again.
const int STORE_RETRY_MS = 100;

} // namespace

WidgetInfo::WidgetInfo(QWidget* widget)
    : QObject(nullptr), m_widget(widget), m_id(0), m_ouid(0), m_trace(false), m_refresh(0),
      m_refresh_changed(false), m_raw(false), m_visible(true), m_description_append(false),
      m_description_prepend(false), m_index(-1)
{
    assert(widget);
    m_id = s_next_id++;
    // The filter is how Show and Hide events reach eventFilter, which keeps the descriptor's
    // refresh in step.
    m_widget->installEventFilter(this);
    m_visible = m_widget->isVisible();
    // Access-level changes of the process-wide notifier re-check whether the widget is enabled.
    connect(_accessLevelNotifier().get(), &AccessLevelNotifier::accessLevelChanged, this,
            &WidgetInfo::_onAccessLevelChanged);
}

WidgetInfo::~WidgetInfo()
{
    if (m_trace)
        std::cout << tag() << " deleting WidgetInfo" << std::endl;
    // Removes the observer first, so the store never calls back into a destroyed binding.
    reset();
    m_ds_p.reset();
    m_vdescr_p.reset();
}

std::string WidgetInfo::WID() const
{
    return "W" + std::to_string(m_id);
}

std::string WidgetInfo::tag() const
{
    std::ostringstream os;
    // The classic locale prints the index without digit grouping, e.g. "[W3|1234:Speed]"; an
    // unbound binding shows "|-1:".
    os.imbue(std::locale::classic());
    os << "[" << WID() << "|" << m_index << ":" << m_name << "]";
    return os.str();
}

const VariableDescr& WidgetInfo::vdescr() const
{
    assert(m_vdescr_p);
    return *m_vdescr_p;
}

bool WidgetInfo::isInitialized() const
{
    // Both a ready descriptor and a store are needed. Without its own store the binding asks the
    // host, which may open the file dialog, but it does not keep the result.
    if (!m_vdescr_p || !m_vdescr_p->isInitialized())
        return false;
    if (m_ds_p)
        return true;
    return static_cast<bool>(hostDefaultStore());
}

std::shared_ptr<DataStore> WidgetInfo::dataStore()
{
    // The host's answer is cached only when it is non-empty in effect; an empty answer is asked
    // for again on the next call.
    if (!m_ds_p) {
        m_ds_p = hostDefaultStore();
        _accessLevelNotifier()->setDataStore(m_ds_p);
    }
    return m_ds_p;
}

WidgetInfo& WidgetInfo::setDataStore(std::shared_ptr<DataStore> ds)
{
    // The observer lives in the descriptor of the store it was registered in: a bound widget moving to
    // another store lets go of it there and looks its variable up again by name.
    std::string rebindName;
    // Example: bound to "Speed" in store A and moved to B. reset clears the name, so the name is
    // saved and restored, and _setVariable looks it up in B. Passing the same store skips the
    // reset.
    if (m_vdescr_p && ds != m_ds_p) {
        rebindName = m_name;
        reset();
    }
    m_ds_p = ds;
    _accessLevelNotifier()->setDataStore(m_ds_p);
    if (!rebindName.empty())
        m_name = rebindName;
    return _setVariable();
}

WidgetInfo& WidgetInfo::setVariable(const std::string& name)
{
    if (name == m_name)
        return *this;
    // reset also clears the index, so only one lookup key is ever set. An empty name leaves the
    // binding unbound.
    reset();
    m_name = name;
    if (!m_name.empty())
        _setVariable();
    return *this;
}

WidgetInfo& WidgetInfo::setVariable(int index)
{
    if (index == m_index)
        return *this;
    reset();
    m_index = index;
    // A negative index leaves the binding unbound.
    if (m_index >= 0)
        _setVariable();
    return *this;
}

void WidgetInfo::_removeObserver()
{
    // An m_ouid of 0 means no observer is registered.
    if (m_ouid == 0 || !m_vdescr_p || !m_vdescr_p->isInitialized())
        return;
    if (m_trace)
        std::cout << tag() << " removing observer" << std::endl;
    // Waits for a running call of this observer in the observers thread to end.
    m_vdescr_p->removeObserver(m_ouid);
    m_ouid = 0;
}

WidgetInfo& WidgetInfo::reset()
{
    _removeObserver();
    m_name.clear();
    m_index = -1;
    m_vdescr_p.reset();
    return *this;
}

WidgetInfo& WidgetInfo::releaseWidget()
{
    reset();
    if (m_widget) {
        m_widget->removeEventFilter(this);
        m_widget = nullptr;
    }
    disconnect(_accessLevelNotifier().get(), nullptr, this, nullptr);
    return *this;
}

WidgetInfo& WidgetInfo::_setVariable()
{
    // Already bound to exactly this key: no new lookup, observer or signals.
    if (m_vdescr_p && m_vdescr_p->index == m_index && m_vdescr_p->name == m_name)
        return *this;
    if (m_name.empty() && m_index < 0)
        return *this;
    assert((m_name.empty() || m_index < 0) && "one lookup key");

    std::shared_ptr<DataStore> ds = dataStore();
    if (!ds && hostDefersStore()) {
        // The binding stays unbound for now; the timer calls this again.
        _retrySetVariableLater();
        return *this;
    }
    // A store whose set-up failed may hold variables without storage: nothing to bind to.
    if (!ds || !ds->ready())
        return *this;

    VariableDescrSPtr descr;
    if (!m_name.empty()) {
        if (m_trace)
            std::cout << "getting variable '" << m_name << "'" << std::endl;
        if (!ds->hasVariable(m_name)) {
            if (m_trace)
                std::cout << "No variable '" << m_name << "' found in DataStore" << std::endl;
            return *this;
        }
        descr = ds->getDescriptionPtr(m_name);
    } else {
        if (m_trace)
            std::cout << "getting variable " << m_index << std::endl;
        if (!ds->hasVariable(m_index)) {
            if (m_trace)
                std::cout << "No variable " << m_index << " found in DataStore" << std::endl;
            return *this;
        }
        descr = ds->getDescriptionPtr(m_index);
    }
    assert(descr && descr->isInitialized());

    // Any earlier observer goes before the descriptor is replaced, so a single callback exists per
    // binding.
    _removeObserver();
    m_vdescr_p = descr;
    // A refresh set by property before binding is kept; otherwise the variable's own value is
    // adopted.
    if (!m_refresh_changed)
        m_refresh = m_vdescr_p->refresh;
    // Both keys are filled from the descriptor so the early-return test matches later. Bound by
    // index 7, for example, m_name becomes that variable's name.
    m_index = m_vdescr_p->index;
    m_name = m_vdescr_p->name;
    // The callback captures this; it stays valid only until _removeObserver runs.
    m_ouid = ds->addVariableObserver(
        m_index, [this](DataStore& store, VariableDescr& vd, VariableValue& oldValue, VariableValue& newValue) {
            return variableObserver(store, vd, oldValue, newValue);
        });
    _setDSVariableRefresh();
    EngineRunnerProvider::Launch(ds);
    emit variableSelected(string_to_qs(m_name));
    // Makes the widget show the current value at once, without waiting for the first store update.
    emit valueChanged();
    _checkAccessLevel();
    return *this;
}

void WidgetInfo::_retrySetVariableLater()
{
    // One retry at a time, however often the key is set meanwhile; it dies with this object.
    static const char* const RETRY_PENDING = "krvBindingRetryPending";
    // The flag is a dynamic property on this object. The timer uses this as its context, so the
    // retry is dropped if the binding is destroyed first.
    if (property(RETRY_PENDING).toBool())
        return;
    setProperty(RETRY_PENDING, true);
    QTimer::singleShot(STORE_RETRY_MS, this, [this] {
        setProperty(RETRY_PENDING, false);
        // A binding made meanwhile, for example through setDataStore, makes the retry a no-op.
        if (!m_vdescr_p)
            _setVariable();
    });
}

void WidgetInfo::_setDSVariableRefresh()
{
    if (m_vdescr_p && m_refresh_changed) {
        // Written atomically because other threads read the descriptor. After the write the flag
        // is cleared, so a later binding to another variable takes that variable's own refresh.
        __atomic_store_n(&m_vdescr_p->refresh, m_refresh, __ATOMIC_RELAXED);
        m_refresh_changed = false;
    }
}

// Runs in the store's observers thread. With Qt's automatic connections, slots of objects living
// in the GUI thread run queued there.
bool WidgetInfo::variableObserver(DataStore& ds, VariableDescr& descr, VariableValue& /*oldValue*/,
                                  VariableValue& /*newValue*/)
{
    if (m_trace)
        std::cout << tag() << " " << "WidgetInfo::variableObserver() - variable updated" << std::endl;
    emit valueChanged();
    // Integer, float and string kinds also emit a typed value. Bool and unknown kinds get only
    // valueChanged.
    switch (descr.kind) {
    case PLC_U8:
    case PLC_I8:
    case PLC_U16:
    case PLC_I16:
    case PLC_U32:
    case PLC_I32:
        emit integerValueChanged(ds.getValueAsInt(descr.index));
        break;
    case PLC_FLOAT:
        emit floatValueChanged(ds.getValueAsFloat(descr.index));
        break;
    case PLC_STRING:
        emit stringValueChanged(string_to_qs(ds.getValueAsString(descr.index)));
        break;
    case PLC_UNKNOWN:
    case PLC_BOOL:
        break;
    default:
        assert(false && "variable kind outside plc_kind_t");
    }
    return true;
}

bool WidgetInfo::eventFilter(QObject* /*watched*/, QEvent* event)
{
    // Shown widgets use refresh_visible when it is non-zero. For example, refresh 1000 and
    // refresh_visible 200 give 200 while shown and 1000 once hidden.
    if (event->type() == QEvent::Show) {
        emit showhide(true);
        m_visible = true;
        // The remote-update thread reads the descriptor's refresh values while the GUI thread switches them.
        if (m_vdescr_p)
            __atomic_store_n(&m_vdescr_p->refresh_current,
                             m_vdescr_p->refresh_visible != 0 ? m_vdescr_p->refresh_visible : m_vdescr_p->refresh,
                             __ATOMIC_RELAXED);
    } else if (event->type() == QEvent::Hide) {
        emit showhide(false);
        m_visible = false;
        if (m_vdescr_p)
            __atomic_store_n(&m_vdescr_p->refresh_current, m_vdescr_p->refresh, __ATOMIC_RELAXED);
    }
    // Returns false so the widget still receives its own Show and Hide events.
    return false;
}

void WidgetInfo::_checkAccessLevel()
{
    if (!m_widget || !m_vdescr_p)
        return;
    const int cur = accessLevel();
    const int need = m_vdescr_p->access;
    if (m_trace)
        std::cerr << tag() << " " << "setting widget 'enable' to " << (cur < need ? "FALSE" : "TRUE")
                  << " (level:" << cur << " variable:" << need << ")" << std::endl;
    // Enabled when the current level reaches the variable's access. For example, level 2 with
    // access 3 disables the widget.
    m_widget->setEnabled(cur >= need);
}

void WidgetInfo::_onAccessLevelChanged(int /*oldLevel*/, int /*newLevel*/)
{
    _checkAccessLevel();
}

std::shared_ptr<AccessLevelNotifier> WidgetInfo::_accessLevelNotifier()
{
    return AccessLevelNotifierMonoid::Instance();
}

// ---- settings ----

bool WidgetInfo::setTrace(bool value)
{
    const bool previous = m_trace;
    m_trace = value;
    // Emits even when the value is unchanged.
    emit traceChanged(value);
    return previous;
}

int WidgetInfo::setRefresh(int value)
{
    const int previous = m_refresh;
    if (value != m_refresh) {
        m_refresh = value;
        // Marks the value as chosen, so binding does not overwrite it. It reaches the descriptor
        // now if bound, or else at binding.
        m_refresh_changed = true;
        _setDSVariableRefresh();
        emit refreshChanged(m_refresh);
    }
    return previous;
}

bool WidgetInfo::setRaw(bool value)
{
    const bool previous = m_raw;
    m_raw = value;
    emit rawChanged(value);
    return previous;
}

bool WidgetInfo::setDescriptionAppend(bool value)
{
    const bool previous = m_description_append;
    if (value != m_description_append) {
        m_description_append = value;
        // Append and prepend exclude each other. Turning one on clears the other; turning one off
        // leaves the other as it is.
        if (value)
            m_description_prepend = false;
    }
    return previous;
}

bool WidgetInfo::setDescriptionPrepend(bool value)
{
    const bool previous = m_description_prepend;
    if (value != m_description_prepend) {
        m_description_prepend = value;
        if (value)
            m_description_append = false;
    }
    return previous;
}

QString WidgetInfo::description() const
{
    if (!m_vdescr_p)
        return QString();
    return string_to_qs(m_vdescr_p->description);
}

QString WidgetInfo::setDescription(const QString& text)
{
    const QString previous = description();
    // Unbound, nothing is written and the previous description returned is empty.
    if (m_vdescr_p)
        m_vdescr_p->description = qs_to_string(text);
    return previous;
}

bool WidgetInfo::visible() const
{
    if (!m_widget)
        return false;
    // Combines the filter-tracked flag with the widget's own state. It is false once the widget
    // has been released.
    return m_visible && m_widget->isVisible();
}

// ---- units ----

DisplayUnitKind::Enum WidgetInfo::unitKind() const
{
    if (!m_vdescr_p)
        return DisplayUnitKind::Unknown;
    return m_vdescr_p->unitKind();
}

QString WidgetInfo::nativeUnit() const
{
    if (!m_vdescr_p)
        return QString();
    return string_to_qs(m_vdescr_p->unit());
}

DisplayUnitPtr WidgetInfo::nativeUnitPtr() const
{
    if (!m_vdescr_p)
        return DisplayUnitPtr();
    return m_vdescr_p->unitPtr();
}

QString WidgetInfo::displayUnit() const
{
    // With no unit chosen, the kind's default display unit is reported. When there is none, the
    // result is the empty string.
    if (m_display_unit.isEmpty()) {
        const DisplayUnitKind::Enum kind = unitKind();
        if (kind != DisplayUnitKind::Unknown) {
            DisplayUnitPtr unit = DisplayUnitManager::GetDefaultDisplayUnit(kind);
            if (unit)
                return string_to_qs(unit->name());
        }
    }
    return m_display_unit;
}

QString WidgetInfo::setDisplayUnit(const QString& name)
{
    const QString previous = m_display_unit;
    // An empty name returns to the kind's default. Only a real change emits, and valueChanged
    // redraws the value in the new unit.
    m_display_unit = name;
    if (name != previous) {
        emit displayUnitChanged(name);
        emit valueChanged();
    }
    return previous;
}

DisplayUnitPtr WidgetInfo::displayUnitPtr() const
{
    // Same order as displayUnit: the chosen unit, then the kind's default, else empty.
    if (!m_display_unit.isEmpty())
        return DisplayUnitManager::Get(qs_to_string(m_display_unit));
    const DisplayUnitKind::Enum kind = unitKind();
    if (kind != DisplayUnitKind::Unknown)
        return DisplayUnitManager::GetDefaultDisplayUnit(kind);
    return DisplayUnitPtr();
}

// ---- access and audit ----

int WidgetInfo::accessLevel() const
{
    return AccessLevelNotifierMonoid::currentAccessLevel();
}

std::optional<User> WidgetInfo::currentUser() const
{
    return AccessLevelNotifierMonoid::currentUser();
}

bool WidgetInfo::uiLog(const std::string& what, const std::string& previousValue, const std::string& newValue)
{
    // UILogger reads this binding's name() and currentUser() for the audit line.
    return UILogger::Log(*this, what, previousValue, newValue);
}

} // namespace Widgets
} // namespace KRV
