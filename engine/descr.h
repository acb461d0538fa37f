#ifndef KRV_DESCR_H
#define KRV_DESCR_H

// The descriptor of one variable: everything the engine knows about it apart from its current value.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DisplayUnit.h"
#include "observer_list.h"
#include "remote.h"
#include "types.h"
#include "value.h"

// Everything declared below is the engine's public API: exported from the shared library.
#pragma GCC visibility push(default)

namespace KRV {

class DataStore;
class VariableDescr;
class VariableBlock;

typedef std::shared_ptr<VariableBlock> VariableBlockSPtr;
typedef std::shared_ptr<const VariableBlock> VariableBlockConstSPtr;
typedef std::shared_ptr<VariableDescr> VariableDescrSPtr;
typedef std::shared_ptr<const VariableDescr> VariableDescrConstSPtr;

// Called with (store, descriptor, input value, output value); the store passes one object as both.
typedef std::function<void(const DataStore&, const VariableDescr&, VariableValue&, VariableValue&)> ValueTransformer;

// True for an observer entry of the given uid.
struct CompareOUID {
    ouid_t m_ouid;
    explicit CompareOUID(ouid_t ouid) : m_ouid(ouid) {}
    bool operator()(const observer_pair& entry) const { return entry.first == m_ouid; }
};

// A record: fields are public and plainly named. The observers are shared between the GUI thread
// (registration) and the observers thread (calls): their field keeps a list with a lock of its own.
class VariableDescr {
public:
    struct choice_t {
        int index;
        VariableValue vk;
        std::string text;

        choice_t(int index_, const VariableValue& vk_, const std::string& text_)
            : index(index_), vk(vk_), text(text_) {}
    };
    typedef std::vector<choice_t> choices_t;

    int index;
    plc_kind_t kind;
    std::string name;
    std::string description;
    VariableValue defaultValue;
    bool hasDefault;
    variable_mode_t mode;
    int decimals;
    VariableValue min;
    VariableValue max;
    int minReference;
    int maxReference;
    std::string minReferenceName;
    std::string maxReferenceName;
    bool hasMin;
    bool hasMax;
    int bit;
    uint32_t mask;
    int shift;
    int access;
    int refresh;
    int refresh_visible;
    int refresh_current;
    bool do_log;
    std::string notes;
    std::vector<std::string> recipes;
    VariableRemoteInfo remote;
    choices_t choices;
    // The transformer's name; its functions are bound apart (the store looks them up by the name).
    std::string transformer;
    ValueTransformer getter;
    ValueTransformer setter;
    bool hasTransformer;
    plc_string_kind_t strKind;
    int maxLength;
    int headReference;
    // Advanced by addObserver and restarted by clearObservers under the lock of the observers' list.
    ouid_t m_next_observer_uid;
    ObserverEntries observers;
    int32_t refresh_offset;
    VariableBlockSPtr m_vblock_ptr;
    bool m_trace;
    DisplayUnitPtr nativeUnit;
    std::string m_native_unit_name;
    double m_linear_unit_scale;
    double m_linear_unit_offset;

    VariableDescr();
    explicit VariableDescr(plc_kind_t kind);
    VariableDescr(const VariableDescr& other);
    VariableDescr(VariableDescr&& other);
    // Takes the other's kind too: the value fields are cloned, never assigned across kinds.
    VariableDescr& operator=(const VariableDescr& other);
    VariableDescr& operator=(VariableDescr&& other);
    ~VariableDescr();

    bool isInitialized() const { return index >= 0 && kind != PLC_UNKNOWN; }
    std::string kindStr() const;
    std::string strKindStr() const;
    std::string repr() const;
    const VariableDescr& dump() const;

    bool isReadable() const { return (mode & VARIABLE_MODE_R) != 0; }
    bool isWriteable() const { return (mode & VARIABLE_MODE_W) != 0; }
    bool isRemote() const { return remote.isRemote(); }
    bool isModbusTCP() const { return remote.isModbusTCP(); }

    int nBytes() const;
    int nRegisters() const;

    // Widgets switch refresh_current (and set refresh) from the GUI thread while the remote-update thread reads
    // them: each is read as one word.
    int getRefreshCurrent() const
    {
        const int current = __atomic_load_n(&refresh_current, __ATOMIC_RELAXED);
        return current != 0 ? current : __atomic_load_n(&refresh, __ATOMIC_RELAXED);
    }
    bool isInRecipe(const std::string& recipeName) const;

    VariableBlockSPtr getVariableBlock() { return m_vblock_ptr; }
    VariableBlockConstSPtr getVariableBlock() const { return m_vblock_ptr; }

    bool trace() const { return m_trace; }
    bool trace(bool on);

    // Whether the functions are bound: the value paths ask for every read and write.
    bool hasGetter() const { return static_cast<bool>(getter); }
    bool hasSetter() const { return static_cast<bool>(setter); }

    const std::string& unit() const { return m_native_unit_name; }
    DisplayUnitPtr unitPtr() const { return nativeUnit; }
    DisplayUnitKind::Enum unitKind() const;
    double linearUnitScale() const { return m_linear_unit_scale; }
    double linearUnitOffset() const { return m_linear_unit_offset; }
    VariableDescr& unit(const std::string& unitName);
    VariableDescr& unit(DisplayUnitPtr unitPtr);
    VariableDescr& unit(const std::string& unitName, double scale, double offset);

    bool isProperKindForCZString() const { return kind == PLC_U8 || kind == PLC_U16 || kind == PLC_U32; }
    bool isCString() const { return strKind == PLC_CSTRING && isProperKindForCZString(); }
    bool isCZString() const {
        return (strKind == PLC_CSTRING || strKind == PLC_ZSTRING) && isProperKindForCZString();
    }
    int CZStringNCharsPerVar() const;
    int CZStringNVars() const;

    // Observers. Safe to call from any thread; an observer may add or remove observers (itself included)
    // of this descriptor or of others while it is being called, also while other threads walk them.
    ouid_t addObserver(VariableObserver observer);
    // Once it returns, the observer runs on no other thread, also when it had removed itself before; a uid given
    // out again after clearObservers names the new observer only, and its removal waits for no call of the old
    // one. A removal never waits for calls on its own thread (its own call, or one whose call led to it): they
    // run to their end after it returns. A removal made from inside an observer call does not wait for calls on
    // threads that already wait for this one, directly or through other threads waiting in removals (two threads
    // each removing the observer that the other one runs, or the same observer removing itself on both): those
    // calls may run on after it returns, since waiting for them would never end. It waits for every other call.
    // A removal from outside every observer call waits for every call.
    VariableDescr& removeObserver(ouid_t uid);
    // Removes all and restarts uids at 1; waits for the calls on other threads as removeObserver does.
    VariableDescr& clearObservers();
    // Calls the observers in the order they were added, until one returns false. An observer removed
    // meanwhile is not called; one added meanwhile waits for the next change. The descriptor may be destroyed
    // during the calls, also by an observer: the observers not yet called then are not called, and the
    // running one must not use the descriptor once it is gone. The observers pass gives a copy of the stored
    // value as current: a change that an observer makes to it is brought into the variable's kind and limits
    // at once (as setValue converts and clamps an argument of that value's type, without the setter
    // transformer: the value is a stored one), so that the observers after it are told the value that is
    // stored; it is stored as the variable's value (not marked set: it is not pushed to a PLC), unless another
    // writer wrote the value during the calls (also the value the observers were told, also a raw write): that
    // write then stands. When an observer of the walk was told another value than the one stored (it came
    // before the change), or a write stood, the next pass tells the stored value to all of them: once per
    // pass, however often they change it.
    VariableDescr& signalObservers(DataStore& ds, VariableValue& old, VariableValue& current);
    observers_t getObservers() const { return observers; }
    size_t nObservers() const { return observers.size(); }
    ouid_t nextObserverUid() const;

private:
    void _copyValues(const VariableDescr& other);
};

std::string mode2str(uint32_t mode);
bool variable_is_writable(uint32_t mode);

std::ostream& operator<<(std::ostream& os, const VariableDescr& vd);

} // namespace KRV

#pragma GCC visibility pop

#endif
