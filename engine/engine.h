#ifndef KRV_ENGINE_H
#define KRV_ENGINE_H

// The data store: typed process variables, their storage (plain memory or a memory-mapped backing
// file), the configuration files, the value API, recipes and the Modbus/TCP cycles.
//
// Members named with a leading underscore and the value arrays are the engine's internals; they are
// reachable so that the engine's sources and its tests can drive them, applications use the rest.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "DisplayUnit.h"
#include "block.h"
#include "descr.h"
#include "exceptions.h"
#include "modbus_pool.h"
#include "remote.h"
#include "stringtable.h"
#include "types.h"
#include "users.h"
#include "value.h"

// Everything declared below is the engine's public API: exported from the shared library.
#pragma GCC visibility push(default)

namespace KRV {

class DataStore;
class DescriptorArena;

// One element of the string side file: the id a string record held when it was written, its text, and the
// variable whose record held it.
struct StringsFileEntry {
    str_id_t id;
    std::string text;
    std::string variable;
};

// State of the backing file.
struct BackingStoreMode {
    // Fixed underlying type: any number read back from outside is a valid value of it.
    enum Type : int { NotActive = 0, Created = 1, Loaded = 2 };

    Type m_t;

    BackingStoreMode(Type t = NotActive) : m_t(t) {}
    BackingStoreMode(const BackingStoreMode&) = default;
    BackingStoreMode& operator=(const BackingStoreMode&) = default;
    bool operator==(Type t) const { return m_t == t; }
    bool operator!=(Type t) const { return m_t != t; }
    operator Type() const { return m_t; }
};

// "NotActive", "Created", "Loaded", or "UNKNOWN" for any other number.
std::ostream& operator<<(std::ostream& os, const BackingStoreMode& mode);

// Run on the store before its configuration is loaded (the place to register value transformers).
typedef std::function<void(DataStore&)> DataStoreInitializer;
// (store, old level, new level), on the thread that changed the level.
typedef std::function<void(DataStore&, int32_t, int32_t)> AccessLevelChangeCallback;
// (store, recipe file path, recipe name, progress 0..100)
typedef std::function<void(const DataStore&, const std::string&, const std::string&, double)>
    RecipeProgressUpdateCallback;

// Getter first, setter second.
typedef std::pair<ValueTransformer, ValueTransformer> ValueTransformerPair;
typedef std::map<std::string, ValueTransformerPair> value_transformers_map_t;

// Typed functions that registerSimpleTransformers wraps into transformers.
typedef bool (*func_b_to_b)(int);
typedef double (*func_d_to_d)(double);
typedef uint8_t (*func_u8_to_u8)(uint8_t);
typedef int8_t (*func_i8_to_i8)(int8_t);
typedef uint16_t (*func_u16_to_u16)(uint16_t);
typedef int16_t (*func_i16_to_i16)(int16_t);
typedef uint32_t (*func_u32_to_u32)(uint32_t);
typedef int32_t (*func_i32_to_i32)(int32_t);
typedef int (*func_i_to_i)(int);

typedef std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds> stats_time_point_t;

typedef std::vector<VariableDescrSPtr> descr_vector_t;
typedef std::unordered_map<std::string, VariableDescrSPtr> descr_map_t;
typedef descr_vector_t::iterator descr_iterator_t;
typedef descr_vector_t::const_iterator descr_const_iterator_t;
typedef std::set<VariableBlockSPtr> block_set_t;
typedef std::map<str_id_t, str_id_t> str_id_remap_t;

// Orders descriptors for block detection: local ones first by index, remote ones by their sort key.
struct VariableDescr_Cmp {
    bool operator()(const VariableDescrSPtr& a, const VariableDescrSPtr& b) const;
};

// Remote address text, then mode and both refresh values, so that one PLC area sorts by address.
std::string variable_sort_key(const VariableDescr& vd);

// Murmur-style 32-bit integer hash (every product modulo 2^32).
uint32_t int_hash(uint32_t x);
// lo + int_hash(seed) mod (hi - lo + 1); lo <= hi is required.
uint32_t rand_range(uint32_t lo, uint32_t hi, uint32_t seed);

// Text and compiled form of a configuration path. The text form is the path with the extension of its
// file name replaced by ".cfg", or the path itself when the file name has none (see derived_pathname);
// the compiled twin is derived_pathname(text form, ".bcfg"), so "plant", "plant.cfg" and "plant.bcfg"
// share the twin "plant.bcfg" and a path that names no file throws. The empty path gives itself for both.
std::string txt_config_pathname(const std::string& pathname);
std::string bin_config_pathname(const std::string& pathname);

// The name of a file kept beside a configuration (twin, backing file, string side file): the extension
// of the file name replaced by ext. A file name without an extension (no dot, or a dot only in a folder
// name or in front of a hidden name) gets ext appended, so the derived file stays in the configuration's
// folder. Throws std::runtime_error, before any file is touched, when the result would be the
// configuration itself or the path names no file (empty, ends in "/", "." or ".."): a configuration is
// never overwritten by, or mapped as, a file derived from it.
std::string derived_pathname(const std::string& pathname, const std::string& ext);

// Adapters turning typed functions into transformers: output = f(input read in the adapter's type).
void b_to_b_caller(const DataStore& ds, const VariableDescr& vd, VariableValue& in, VariableValue& out, func_b_to_b f);
void d_to_d_caller(const DataStore& ds, const VariableDescr& vd, VariableValue& in, VariableValue& out, func_d_to_d f);
void u8_to_u8_caller(const DataStore& ds, const VariableDescr& vd, VariableValue& in, VariableValue& out,
                     func_u8_to_u8 f);
void i8_to_i8_caller(const DataStore& ds, const VariableDescr& vd, VariableValue& in, VariableValue& out,
                     func_i8_to_i8 f);
void u16_to_u16_caller(const DataStore& ds, const VariableDescr& vd, VariableValue& in, VariableValue& out,
                       func_u16_to_u16 f);
void i16_to_i16_caller(const DataStore& ds, const VariableDescr& vd, VariableValue& in, VariableValue& out,
                       func_i16_to_i16 f);
void u32_to_u32_caller(const DataStore& ds, const VariableDescr& vd, VariableValue& in, VariableValue& out,
                       func_u32_to_u32 f);
void i32_to_i32_caller(const DataStore& ds, const VariableDescr& vd, VariableValue& in, VariableValue& out,
                       func_i32_to_i32 f);
void i_to_i_caller(const DataStore& ds, const VariableDescr& vd, VariableValue& in, VariableValue& out, func_i_to_i f);

class DataStore {
public:
    // Class constants
    static inline const std::string DEFAULT_DB_CONFIG = "db.cfg";
    static inline const std::string DEFAULT_DB_CONFIG_ENVVAR = "KRV_DB_CONFIG";
    static constexpr bool DEFAULT_MODBUS_LOGGING = false;
    static constexpr int DEFAULT_REFRESH_CYCLES = -2;
    static constexpr int DEFAULT_ACCESS_LEVEL = 0;
    static constexpr bool DEFAULT_BACKING_STORE_ENABLE = true;
    static inline const std::string DEFAULT_BACKING_STORE_PATHNAME = "db.bin";

    // The string table of the store's texts, held for the store's whole life (first, so that it goes last): a
    // store released after the table's exit handler ran (one held in a global) still saves its texts from it.
    StringTablePtr m_string_table;

    // Value arrays (allocated by _allocStorage, released by _freeStorage)
    uint32_t size;
    descr_vector_t descr_v;
    descr_map_t descr_m;
    VariableValue* data;
    VariableValue* shadow;
    VariableValue* remote;
    bool* dirty;
    variable_state_t* variable_state;
    uint32_t* remote_cycle;
    uint32_t* remote_cycle_block;
    // Per variable: the writes of its stored value so far (modulo 2^32), so that the observers pass sees a write
    // that lands during its calls also when the value it puts back is the one the pass told (not in the backing
    // file: its records are fixed)
    uint32_t* write_count;
    uint32_t remote_cycle_ctr;

    // Connections and limit references
    ModbusConnector m_modbus;
    std::map<int, std::vector<VariableDescrSPtr>> m_minRef_dependents;
    std::map<int, std::vector<VariableDescrSPtr>> m_maxRef_dependents;
    std::string m_db_config_pathname;
    value_transformers_map_t m_transformers_map;
    std::atomic<bool> m_update_observers_run;

    // Backing file
    bool m_backing_store_enabled;
    int m_backing_fd;
    void* m_backing_mmap_base;
    uint32_t m_backing_mmap_size;
    std::string m_backing_store_pathname;
    BackingStoreMode m_backing_mode;

    // The string side file kept up with the texts while the store runs (datastore_strings_save.cpp)
    std::mutex m_strings_save_mutex;
    std::atomic<uint64_t> m_strings_changed{0};     // writes of string records so far
    std::atomic<uint64_t> m_strings_saved{0};       // m_strings_changed as the last side-file write took it
    std::atomic<int64_t> m_strings_saved_at{INT64_MIN};  // steady-clock nanoseconds of that write
    // Texts of the side file on disk whose ids the backing file on disk may still hold (under the save mutex)
    std::vector<StringsFileEntry> m_strings_on_disk;
    // Cycles running on this store now, not held in the pause: they look for texts to write every period
    std::atomic<int> m_observer_cycles{0};
    std::atomic<int> m_remote_cycles{0};
    // Loops of the kit that sleep until they are woken (a held remote-update cycle, the Modbus server's socket
    // wait): how to wake each, called when texts become pending while no cycle above runs
    std::mutex m_strings_wakers_mutex;
    std::vector<const std::function<void()>*> m_strings_wakers;
    std::atomic<int> m_strings_wakers_count{0};

    // Remote-update cycle control: the pause flag changes only under the mutex
    std::mutex m_remote_update_pause_mutex;
    std::condition_variable m_remote_update_pause_changed;
    std::atomic<bool> m_remote_update_pause;
    std::atomic<bool> m_remote_update_run;
    // Set by the remote-update cycle around its wait in the pause gate (remoteUpdateHeld)
    std::atomic<bool> m_remote_update_waiting{false};

    // Traces and logging
    bool m_global_trace;
    bool m_trace;
    bool m_modbus_logging;

    // Users and access level
    int32_t m_current_access_level;
    AccessLevelChangeCallback m_access_level_change_cb;
    UserManager m_user_manager;

    // Blocks
    std::vector<VariableBlockSPtr> m_vblocks;

    // The arena addVariable makes descriptors in, while any descriptor made in it lives.
    std::weak_ptr<DescriptorArena> m_descr_arena;
    // The count a loader is about to add at registry size m_descr_reserved_at: the next new arena takes it.
    size_t m_descr_reserved = 0;
    size_t m_descr_reserved_at = 0;

    // Modbus request statistics, counted by every thread that sends requests
    std::atomic<int32_t> r_st_r_ops;
    std::atomic<int32_t> r_st_w_ops;
    std::atomic<int32_t> r_st_rw_ops;
    std::atomic<stats_time_point_t> r_st_updated;
    std::atomic<stats_time_point_t> r_st_period_start;
    std::atomic<int32_t> r_st_period_r_ops;
    std::atomic<int32_t> r_st_period_w_ops;
    std::atomic<int32_t> r_st_period_rw_ops;
    // Set by the one thread that closes a statistics period
    std::atomic<bool> r_st_period_closing{false};
    stats_time_point_t ru_trace_start;
    stats_time_point_t ru_trace_cycle_start;

    // The observers pass's lists by variable index, so that a change does not reach into its descriptor
    ObserverListCache m_observer_lists;

    // Construction and end of life
    DataStore();
    ~DataStore();
    DataStore(const DataStore&) = delete;
    DataStore& operator=(const DataStore&) = delete;
    // Stops both cycles and frees the storage; only after the threads running the cycles have returned.
    DataStore& shutdown();

    // Registry
    DataStore& addVariable(const VariableDescr& vd);
    // The same, taking the descriptor's texts over instead of copying them (the configuration loaders).
    DataStore& addVariable(VariableDescr&& vd);
    // A loader about to add count variables: the descriptors of the next count addVariable calls are made
    // together, in room made ready at once.
    DataStore& _reserveVariables(size_t count);
    // Every descriptor, in order, as addVariable adds one; byName holds the same descriptors by their
    // names, one each (the compiled reader's: it has made both for its checks).
    DataStore& _addVariables(descr_vector_t&& descriptors, descr_map_t&& byName);
    bool hasVariable(int index) const;
    bool hasVariable(const std::string& name) const;
    // True when the variable exists; otherwise an "ERROR: " line on stderr and std::runtime_error.
    bool checkVariable(int index) const;
    bool checkVariable(const std::string& name) const;
    const VariableDescr& getDescription(int index) const;
    VariableDescr& getDescription(int index);
    const VariableDescr& getDescription(const std::string& name) const;
    VariableDescr& getDescription(const std::string& name);
    VariableDescrSPtr getDescriptionPtr(int index);
    VariableDescrSPtr getDescriptionPtr(const std::string& name);
    std::vector<VariableDescr> getDescriptions() const;
    // Iterators at descriptor first and at descriptor last, both included.
    std::pair<descr_iterator_t, descr_iterator_t> getVariableDescriptions(int first, int last);
    std::pair<descr_const_iterator_t, descr_const_iterator_t> getVariableDescriptions(int first, int last) const;
    size_t getNVariables() const;
    // At least one variable and the value array allocated.
    bool ready() const;

    // Configuration files
    DataStore& loadConfig(const std::string& pathname);
    DataStore& saveConfig(const std::string& pathname);
    DataStore& _loadConfigTxt(const std::string& pathname);
    DataStore& _saveConfigTxt(const std::string& pathname);
    DataStore& _loadConfigBin(const std::string& pathname);
    DataStore& _saveConfigBin(const std::string& pathname);

    // Default set-up
    bool setupDefault(const std::string& pathname, DataStoreInitializer initializer = DataStoreInitializer());
    bool setupDefault(DataStoreInitializer initializer) { return setupDefault(std::string(), initializer); }
    void _on_user_manager_auth(const UserManager& manager, const std::optional<User>& user, AuthOp op, bool success);

    // Contiguous blocks
    DataStore& _detectContiguousBlocks();
    const std::vector<VariableBlockSPtr>& blocks() const { return m_vblocks; }

    // Storage, backing file and string side file
    DataStore& _allocStorage();
    DataStore& _freeStorage();
    bool _mmapData(bool& created);
    bool _munmapData();
    bool _stringsSave();
    bool _stringsLoad(str_id_remap_t& remapped, bool& hasRemapped);
    // A string record of data was written: the side file is written again once STRINGS_SAVE_INTERVAL has
    // passed since its last write, by a thread of the kit that runs on the store (a cycle within its period, a
    // held remote-update cycle or the Modbus server's loop when due), else here and now when due, else at the
    // next string write or at release (datastore_strings_save.cpp).
    void _stringsChanged();
    // Writes the side file when texts changed and the last write is at least STRINGS_SAVE_INTERVAL ago.
    void _stringsSaveWhenDue();
    static constexpr std::chrono::milliseconds STRINGS_SAVE_INTERVAL{1000};
    bool backingStore() const { return m_backing_store_enabled; }
    // Takes effect at the next allocation; refused while a backing file is mapped.
    DataStore& backingStore(bool enabled);
    bool backingStoreActive() const;
    BackingStoreMode backingStoreMode() const { return m_backing_mode; }
    const std::string& backingStoreFile() const { return m_backing_store_pathname; }
    // Path of the backing file for the next mapping; refused while a backing file is mapped.
    DataStore& backingStoreFile(const std::string& pathname);
    const std::string& configPathname() const { return m_db_config_pathname; }

    // Value reads, raw and through the getter transformer
    // The descriptor's slot in data, by reference.
    VariableValue& getRawValue(const VariableDescr& vd) { return data[vd.index]; }
    const VariableValue& getRawValue(const VariableDescr& vd) const { return data[vd.index]; }
    VariableValue& getRawValue(int index);
    const VariableValue& getRawValue(int index) const;
    VariableValue& getRawValue(const std::string& name);
    const VariableValue& getRawValue(const std::string& name) const;
    VariableValue getValue(int index) const;
    VariableValue getValue(const std::string& name) const;
    bool getRawValueAsBool(int index) const;
    bool getRawValueAsBool(const std::string& name) const;
    bool getValueAsBool(int index) const;
    bool getValueAsBool(const std::string& name) const;
    int32_t getRawValueAsInt(int index) const;
    int32_t getRawValueAsInt(const std::string& name) const;
    int32_t getValueAsInt(int index) const;
    int32_t getValueAsInt(const std::string& name) const;
    plc_float_t getRawValueAsFloat(int index) const;
    plc_float_t getRawValueAsFloat(const std::string& name) const;
    plc_float_t getValueAsFloat(int index) const;
    plc_float_t getValueAsFloat(const std::string& name) const;
    std::string getRawValueAsString(int index) const;
    std::string getRawValueAsString(const std::string& name) const;
    std::string getValueAsString(int index) const;
    std::string getValueAsString(const std::string& name) const;
    std::string getRawValueRepr(int index) const;
    std::string getRawValueRepr(const std::string& name) const;
    std::string getValueRepr(int index) const;
    std::string getValueRepr(const std::string& name) const;
    std::string getRawValueBoolRepr(int index) const;
    std::string getRawValueBoolRepr(const std::string& name) const;
    std::string getValueBoolRepr(int index) const;
    std::string getValueBoolRepr(const std::string& name) const;
    std::string getRawValueIntRepr(int index) const;
    std::string getRawValueIntRepr(const std::string& name) const;
    std::string getValueIntRepr(int index) const;
    std::string getValueIntRepr(const std::string& name) const;
    std::string getRawValueFloatRepr(int index) const;
    std::string getRawValueFloatRepr(const std::string& name) const;
    std::string getValueFloatRepr(int index) const;
    std::string getValueFloatRepr(const std::string& name) const;
    std::string getRawValueStringRepr(int index) const;
    std::string getRawValueStringRepr(const std::string& name) const;
    std::string getValueStringRepr(int index) const;
    std::string getValueStringRepr(const std::string& name) const;
    std::string getRawValueDecimalRepr(int index) const;
    std::string getRawValueDecimalRepr(const std::string& name) const;
    std::string getValueDecimalRepr(int index) const;
    std::string getValueDecimalRepr(const std::string& name) const;
    std::string getValueDecimalRepr(int index, DisplayUnitPtr unit) const;
    std::string getValueDecimalRepr(const std::string& name, DisplayUnitPtr unit) const;
    std::string getValueAsCString(int index) const;
    std::string getValueAsCString(const std::string& name) const;
    std::string getValueAsZString(int index) const;
    std::string getValueAsZString(const std::string& name) const;
    VariableValue getDefaultValue(int index) const;
    VariableValue getDefaultValue(const std::string& name) const;
    VariableValue getMinValue(int index) const;
    VariableValue getMinValue(const std::string& name) const;
    VariableValue getMaxValue(int index) const;
    VariableValue getMaxValue(const std::string& name) const;

    // C-string reads (the head's descriptor selects the run)
    std::string getCString(int index) const;
    std::string getCString(const std::string& name) const;
    std::string getCString(const VariableDescr& head) const;
    std::string getCStringU8(const VariableDescr& head) const;
    std::string getCStringU16(const VariableDescr& head) const;
    std::string getCStringU32(const VariableDescr& head) const;

    // Observers
    ouid_t addVariableObserver(int index, VariableObserver observer);
    ouid_t addVariableObserver(const std::string& name, VariableObserver observer);
    DataStore& removeVariableObserver(int index, ouid_t uid);
    DataStore& removeVariableObserver(const std::string& name, ouid_t uid);
    DataStore& clearVariableObservers(int index);
    DataStore& clearVariableObservers(const std::string& name);

    // Value writes: setter transformer, conversion into the variable's kind, clamp, dirty, state SET
    DataStore& setValue(int index, bool value);
    DataStore& setValue(int index, uint8_t value);
    DataStore& setValue(int index, int8_t value);
    DataStore& setValue(int index, uint16_t value);
    DataStore& setValue(int index, int16_t value);
    DataStore& setValue(int index, uint32_t value);
    DataStore& setValue(int index, int32_t value);
    DataStore& setValue(int index, plc_float_t value);
    DataStore& setValue(int index, const std::string& value);
    DataStore& setValue(int index, const VariableValue& value);
    DataStore& setValue(const std::string& name, bool value);
    DataStore& setValue(const std::string& name, uint8_t value);
    DataStore& setValue(const std::string& name, int8_t value);
    DataStore& setValue(const std::string& name, uint16_t value);
    DataStore& setValue(const std::string& name, int16_t value);
    DataStore& setValue(const std::string& name, uint32_t value);
    DataStore& setValue(const std::string& name, int32_t value);
    DataStore& setValue(const std::string& name, plc_float_t value);
    DataStore& setValue(const std::string& name, const std::string& value);
    DataStore& setValue(const std::string& name, const VariableValue& value);
    // A literal text would otherwise pick the bool overload, a double none at all.
    DataStore& setValue(int index, const char* value) { return setValue(index, std::string(value)); }
    DataStore& setValue(const std::string& name, const char* value) { return setValue(name, std::string(value)); }
    DataStore& setValue(int index, double value) { return setValue(index, static_cast<plc_float_t>(value)); }
    DataStore& setValue(const std::string& name, double value) { return setValue(name, static_cast<plc_float_t>(value)); }

    DataStore& setValueFromRepr(const VariableDescr& vd, const std::string& text);
    DataStore& setValueFromRepr(int index, const std::string& text);
    DataStore& setValueFromRepr(const std::string& name, const std::string& text);
    DataStore& setValueFromRepr(const VariableDescr& vd, const std::string& text, DisplayUnitPtr fromUnit);
    DataStore& setValueFromRepr(int index, const std::string& text, DisplayUnitPtr fromUnit);
    DataStore& setValueFromRepr(const std::string& name, const std::string& text, DisplayUnitPtr fromUnit);

    // C-string writes
    DataStore& setCString(int index, const std::string& text);
    DataStore& setCString(const std::string& name, const std::string& text);
    DataStore& setCString(const VariableDescr& head, const std::string& text);
    DataStore& setCStringU8(const VariableDescr& head, const std::string& text);
    DataStore& setCStringU16(const VariableDescr& head, const std::string& text);
    DataStore& setCStringU32(const VariableDescr& head, const std::string& text);

    // Clamps the stored value to the variable's limits; true when it changed it.
    bool _checkVariableRange(const VariableDescr& vd);

    // Value transformers
    DataStore& setValueTransformers(const std::string& name, ValueTransformer getter, ValueTransformer setter);
    ValueTransformerPair getValueTransformers(const std::string& name) const;
    ValueTransformer getValueTransformerGetter(const std::string& name) const;
    ValueTransformer getValueTransformerSetter(const std::string& name) const;
    DataStore& registerSimpleTransformers(const std::string& name, func_b_to_b f_get, func_b_to_b f_set);
    DataStore& registerSimpleTransformers(const std::string& name, func_d_to_d f_get, func_d_to_d f_set);
    DataStore& registerSimpleTransformers(const std::string& name, func_u8_to_u8 f_get, func_u8_to_u8 f_set);
    DataStore& registerSimpleTransformers(const std::string& name, func_i8_to_i8 f_get, func_i8_to_i8 f_set);
    DataStore& registerSimpleTransformers(const std::string& name, func_u16_to_u16 f_get, func_u16_to_u16 f_set);
    DataStore& registerSimpleTransformers(const std::string& name, func_i16_to_i16 f_get, func_i16_to_i16 f_set);
    DataStore& registerSimpleTransformers(const std::string& name, func_u32_to_u32 f_get, func_u32_to_u32 f_set);
    DataStore& registerSimpleTransformers(const std::string& name, func_i32_to_i32 f_get, func_i32_to_i32 f_set);
    DataStore& _updateForTransformers(const std::string& name, ValueTransformer getter, ValueTransformer setter);

    // Recipes
    bool saveRecipe(const std::string& pathname, const std::string& recipeName);
    bool loadRecipe(const std::string& pathname, const std::string& recipeName,
                    RecipeProgressUpdateCallback updateCallback = RecipeProgressUpdateCallback());
    std::set<std::string> recipes() const;

    // Dirty flags
    DataStore& setDirty(int index, bool flag);
    DataStore& clearDirty(int index);
    DataStore& clearDirty();
    bool isDirty(int index) const;

    // Observer and remote-update cycles (blocking; run on the caller's threads)
    void updateObservers(long ms);
    DataStore& stopUpdateObserver();
    void updateRemotesBlocks(long ms);
    void updateRemotes(long ms);
    DataStore& stopRemoteUpdate();
    // Sets the pause flag and returns the previous one. A cycle held in the pause runs no pass, but still
    // writes the texts set meanwhile to the string side file when no observers cycle runs.
    bool pauseRemoteUpdate(bool value);
    // Waits while the pause flag is set.
    void blockRemoteUpdateWhilePaused();
    // The pause flag.
    bool remoteUpdatePauseStatus() const;
    // The remote-update cycle is held in the pause: it has checked its stop flag and waits for the resume.
    bool remoteUpdateHeld() const;
    bool _updateRemoteBlock(VariableBlock& vBlock, int n_refresh);
    // One pass of a cycle, as its loop runs it after the timing, the stop flag, the pause and the storage test.
    void _updateObserversPass(size_t nvars);
    // After the observers of variable i were called with current, a copy of given (taken when its write count
    // was writes), and left it in the variable's kind and limits: a change they made to it becomes the stored
    // value, unless a write landed meanwhile. True when the variable is to be reported again, to all, from
    // given: an observer was told another value than current, or a write during the calls stands.
    bool _keepObserversChange(size_t i, const VariableValue& given, uint32_t writes, const VariableValue& current,
                              bool toldOther);
    void _updateRemotesBlocksPass();
    void _updateRemotesPass();

    // One PLC variable now, from any thread
    bool fetchRemoteVariable(int index);
    bool fetchRemoteVariable(const std::string& name);
    bool fetchRemoteVariable(const VariableDescr& vd);
    bool pushRemoteVariable(int index);
    bool pushRemoteVariable(const std::string& name);
    bool pushRemoteVariable(const VariableDescr& vd);

    // Connections and online status. A connection is online once its PLC answered a request on it, an exception
    // reply included (the PLC is there); one to a PLC the store reads nothing from, once the remote-update
    // cycle's try of it found it connected with no request failed since.
    connection_sptr_t getModbusConnection(const VariableDescr& vd, unsigned mode, bool do_log);
    connection_sptr_t getModbusConnection(int index, unsigned mode, bool do_log);
    connection_sptr_t getModbusConnection(const std::string& name, unsigned mode, bool do_log);
    bool variableOnline(const VariableDescr& vd, unsigned mode);
    bool variableOnline(const VariableDescr& vd);
    bool variableOnline(int index, unsigned mode);
    bool variableOnline(const std::string& name, unsigned mode);
    bool online() const;
    bool modbusLogging() const { return m_modbus_logging; }
    DataStore& modbusLogging(bool on);

    // Blocks of limit dependents
    block_set_t _computeAffectedBlocks(const std::vector<VariableDescrSPtr>& variables);
    block_set_t& _computeAffectedBlocks(block_set_t& dst, const std::vector<VariableDescrSPtr>& variables);
    block_set_t& addBlockSet(block_set_t& dst, const block_set_t& src);
    DataStore& _fetchDependents(const VariableDescr& vd, block_set_t& fetched);

    // Modbus transfer of blocks and single variables
    bool _fetchModbusBlock(const VariableBlock& vBlock);
    bool _fetchModbusBlockB(const VariableBlock& vBlock);
    bool _fetchModbusBlockU8(const VariableBlock& vBlock);
    bool _fetchModbusBlockI8(const VariableBlock& vBlock);
    bool _fetchModbusBlockU16(const VariableBlock& vBlock);
    bool _fetchModbusBlockI16(const VariableBlock& vBlock);
    bool _fetchModbusBlockU32(const VariableBlock& vBlock);
    bool _fetchModbusBlockI32(const VariableBlock& vBlock);
    bool _fetchModbusBlockF(const VariableBlock& vBlock);
    bool _fetchModbusVariable(const VariableDescr& vd);
    bool _fetchModbusVariableB(const VariableDescr& vd);
    bool _fetchModbusVariableU8(const VariableDescr& vd);
    bool _fetchModbusVariableI8(const VariableDescr& vd);
    bool _fetchModbusVariableU16(const VariableDescr& vd);
    bool _fetchModbusVariableI16(const VariableDescr& vd);
    bool _fetchModbusVariableU32(const VariableDescr& vd);
    bool _fetchModbusVariableI32(const VariableDescr& vd);
    bool _fetchModbusVariableF(const VariableDescr& vd);
    bool _pushModbusVariable(const VariableDescr& vd);
    bool _pushModbusVariableB(const VariableDescr& vd);
    bool _pushModbusVariableU8(const VariableDescr& vd);
    bool _pushModbusVariableI8(const VariableDescr& vd);
    bool _pushModbusVariableU16(const VariableDescr& vd);
    bool _pushModbusVariableI16(const VariableDescr& vd);
    bool _pushModbusVariableU32(const VariableDescr& vd);
    bool _pushModbusVariableI32(const VariableDescr& vd);
    bool _pushModbusVariableF(const VariableDescr& vd);
    DataStore& _statsIncRead(int rc);
    DataStore& _statsIncWrite(int rc);
    DataStore& _statsPrint();

    // Access level and users
    // Sets the level and returns the previous one; the change callback runs when it changed.
    int32_t accessLevel(int32_t level);
    int32_t accessLevel() const { return m_current_access_level; }
    // Installs cb and returns the callback it replaces.
    AccessLevelChangeCallback accessLevelChangeCallback(AccessLevelChangeCallback cb);
    std::optional<User> currentUser() const;
    UserManager& userManager() { return m_user_manager; }
    const UserManager& userManager() const { return m_user_manager; }

    // Traces
    bool globalTrace() const { return m_global_trace; }
    DataStore& globalTrace(bool on);
    bool trace() const { return m_trace; }
    DataStore& trace(bool on);
};

// Holds the remote-update cycle from construction until release() or destruction, then puts back the pause
// flag it found: an exception between pause and resume cannot leave the cycle (and a shutdown waiting for
// it) held for ever, and nested pauses end in reverse order.
class RemoteUpdatePause {
public:
    explicit RemoteUpdatePause(DataStore& ds);
    ~RemoteUpdatePause();
    RemoteUpdatePause(const RemoteUpdatePause&) = delete;
    RemoteUpdatePause& operator=(const RemoteUpdatePause&) = delete;

    // Puts the flag back now; later calls and the destructor do nothing.
    void release();
    // The pause flag found at construction.
    bool wasPaused() const { return m_was_paused; }

private:
    DataStore* m_ds;
    bool m_was_paused;
};

// Keeps one default store per process.
class DataStoreProvider {
public:
    // Creates and sets up the store on the first call; later calls return it as it is.
    static std::shared_ptr<DataStore> LoadDefault(const std::string& pathname,
                                                  DataStoreInitializer initializer = DataStoreInitializer());
    static std::shared_ptr<DataStore> Default(DataStoreInitializer initializer = DataStoreInitializer());
    static void CleanUp();

    static inline std::shared_ptr<DataStore> m_default;
};

} // namespace KRV

#pragma GCC visibility pop

#endif
