#ifndef KRV_DESCR_H
#define KRV_DESCR_H

// The descriptor of one variable: everything the engine knows about it apart from its current value.

#include <atomic>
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

// A record: fields are public and plainly named, except two side records reached through methods, so
// that a variable that needs neither pays a pointer for each. The observer list is shared between the
// GUI thread (registration) and the observers thread (calls) and is made on the first registration.
// The fields most variables leave empty (limit reference names, notes, recipes, choices, transformer
// name and functions, unit name) live in the other, made when one of them is set.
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

    // The side record of the seldom set fields.
    struct Extra {
        std::string minReferenceName;
        std::string maxReferenceName;
        std::string notes;
        std::vector<std::string> recipes;
        choices_t choices;
        std::string transformer;
        ValueTransformer getter;
        ValueTransformer setter;
        std::string nativeUnitName;
    };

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
    VariableRemoteInfo remote;
    bool hasTransformer;
    plc_string_kind_t strKind;
    int maxLength;
    int headReference;

private:
    std::atomic<ObserverList*> m_observers;   // null until an observer is added
    std::unique_ptr<Extra> m_extra;           // null until one of its fields is set

public:
    int32_t refresh_offset;
    VariableBlockSPtr m_vblock_ptr;
    bool m_trace;
    DisplayUnitPtr nativeUnit;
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

    int getRefreshCurrent() const { return refresh_current != 0 ? refresh_current : refresh; }
    bool isInRecipe(const std::string& recipeName) const;

    VariableBlockSPtr getVariableBlock() { return m_vblock_ptr; }
    VariableBlockConstSPtr getVariableBlock() const { return m_vblock_ptr; }

    bool trace() const { return m_trace; }
    bool trace(bool on);

    // The seldom set fields: empty when never set.
    const std::string& minReferenceName() const { return m_extra ? m_extra->minReferenceName : empty().minReferenceName; }
    const std::string& maxReferenceName() const { return m_extra ? m_extra->maxReferenceName : empty().maxReferenceName; }
    const std::string& notes() const { return m_extra ? m_extra->notes : empty().notes; }
    const std::vector<std::string>& recipes() const { return m_extra ? m_extra->recipes : empty().recipes; }
    const choices_t& choices() const { return m_extra ? m_extra->choices : empty().choices; }
    const std::string& transformer() const { return m_extra ? m_extra->transformer : empty().transformer; }
    const ValueTransformer& getter() const { return m_extra ? m_extra->getter : empty().getter; }
    const ValueTransformer& setter() const { return m_extra ? m_extra->setter : empty().setter; }
    // Whether the functions are bound: the value paths ask for every read and write.
    bool hasGetter() const { return m_extra && m_extra->getter; }
    bool hasSetter() const { return m_extra && m_extra->setter; }
    VariableDescr& minReferenceName(std::string name);
    VariableDescr& maxReferenceName(std::string name);
    VariableDescr& notes(std::string text);
    VariableDescr& recipes(std::vector<std::string> names);
    VariableDescr& addRecipe(std::string name);
    VariableDescr& choices(choices_t list);
    // The transformer's name; its functions are bound apart (the store looks them up by the name).
    VariableDescr& transformer(std::string name);
    VariableDescr& getter(ValueTransformer f);
    VariableDescr& setter(ValueTransformer f);

    const std::string& unit() const { return m_extra ? m_extra->nativeUnitName : empty().nativeUnitName; }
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
    // of this descriptor while it is being called.
    ouid_t addObserver(VariableObserver observer);
    VariableDescr& removeObserver(ouid_t uid);
    VariableDescr& clearObservers();
    // Calls the observers in the order they were added, until one returns false. An observer removed
    // meanwhile is not called; one added meanwhile waits for the next change. A removal from another
    // thread waits until the calls are over, so once removeObserver returns the observer is not running.
    VariableDescr& signalObservers(DataStore& ds, VariableValue& old, VariableValue& current);
    observers_t getObservers() const;
    size_t nObservers() const;
    ouid_t nextObserverUid() const;
    // Asks the memory for what signalObservers reads, one link of the chain per stage (0: the descriptor's
    // list pointer, 1: the list, 2: its current entries): the observers pass runs each stage a few changes
    // ahead of the call, the later stages once the earlier ones have arrived.
    void prefetchObservers(int stage) const
    {
        if (stage == 0)
            __builtin_prefetch(&m_observers);
        else if (const ObserverList* list = m_observers.load(std::memory_order_relaxed))
            list->prefetch(stage);
    }

private:
    static const Extra& empty();
    Extra& _extra();
    template <typename T> VariableDescr& _setExtra(T Extra::*field, T value);
    void _copyValues(const VariableDescr& other);
    // The list, made on first use.
    ObserverList& _observerList();
    // A copy of other's observers and uid counter, or null when it never had any.
    static ObserverList* _copyObservers(const VariableDescr& other);
};

std::string mode2str(uint32_t mode);
bool variable_is_writable(uint32_t mode);

std::ostream& operator<<(std::ostream& os, const VariableDescr& vd);

} // namespace KRV

#pragma GCC visibility pop

#endif
