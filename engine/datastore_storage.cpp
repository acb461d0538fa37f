#include "engine.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

#include "log_private.h"
#include "strings_file_private.h"
#include "strings_owners_private.h"
#include "utils.h"

namespace KRV {

static const size_t RECORD_SIZE = sizeof(VariableValue);

static std::string errno_text(int error)
{
    return std::strerror(error);
}

std::string derived_pathname(const std::string& pathname, const std::string& ext)
{
    std::filesystem::path path(pathname);
    const std::filesystem::path name = path.filename();
    if (name.empty() || name == "." || name == "..")
        throw std::runtime_error("configuration path '" + pathname + "' names no file");

    // The extension of the file name only (appended when it has none): a dot in a folder name or in
    // front of a hidden name would put the derived file outside the folder, or make it the configuration.
    const std::string derived = path.replace_extension(ext).string();
    if (derived == pathname)
        throw std::runtime_error("the " + ext + " file of '" + pathname + "' would be the file itself");
    return derived;
}

// Releases a mapping whose contents were not accepted: nothing is saved, synced or rewritten.
static void drop_mapping(DataStore& ds)
{
    unregister_mapped_store(ds);
    ds.data = nullptr;
    if (ds.m_backing_mmap_base != nullptr && ds.m_backing_mmap_base != MAP_FAILED)
        ::munmap(ds.m_backing_mmap_base, ds.m_backing_mmap_size);
    ds.m_backing_mmap_base = nullptr;
    ds.m_backing_mmap_size = 0;
    if (ds.m_backing_fd >= 0)
        ::close(ds.m_backing_fd);
    ds.m_backing_fd = -1;
    ds.m_backing_mode = BackingStoreMode::NotActive;
}

size_t value_count(const DataStore& ds)
{
    if (ds.data == nullptr)
        return 0;
    if (ds.data == static_cast<VariableValue*>(ds.m_backing_mmap_base))
        return ds.m_backing_mmap_size / RECORD_SIZE;
    return ds.size;
}

static uint32_t record_kind(const unsigned char* record)
{
    uint32_t kind;
    std::memcpy(&kind, record, sizeof(kind));
    return kind;
}

// Bytes a kind does not use are zero, and a boolean is 0 or 1, in every value the store makes; a
// file written by someone else is brought to that form so that comparisons and reads stay defined.
static void canonicalise_payload(unsigned char* record, plc_kind_t kind)
{
    unsigned char* payload = record + 4;
    switch (kind) {
    case PLC_BOOL:
        payload[0] = payload[0] != 0 ? 1 : 0;
        std::memset(payload + 1, 0, 3);
        break;
    case PLC_U8:
    case PLC_I8:
        std::memset(payload + 1, 0, 3);
        break;
    case PLC_U16:
    case PLC_I16:
        std::memset(payload + 2, 0, 2);
        break;
    default:
        break;
    }
}

namespace {

// One record's text at a load, settled before any record changes.
struct restored_t {
    str_id_t id = 0;          // the id the record takes
    bool reset = false;       // the record is emptied with a warning instead
};

} // namespace

static bool load_strings(DataStore& ds, str_id_remap_t& remapped, bool& hasRemapped, strings_elements_t* elements);

// Where a string record's text is found. The side file may be older than the backing file (a kill within the
// write interval: the record holds an id set since, which no file names), or newer (a power loss after the side
// file's write and before the backing file's sync: the record holds the id of its variable's previous text,
// which the file names after the newest one); it may have been written for another configuration (variables
// removed, added, renamed or moved since: the record holds the id of the variable whose place it took). Its ids
// are the writing process's, renumbered by this load (remapped).
// 1. The side file names the variable: the record takes its newest text there (its first element), whatever id
//    the record holds, also none (a power loss after the side file's write of a first text, before the backing
//    file's sync; the writers name no variable whose record holds no id).
// 2. Else the record's id, unless the side file wrote it for another variable of this configuration: an element
//    that names no variable (a file of an earlier release) or one this configuration lacks (a rename in place)
//    is the record's own.
// 3. Else the empty string.
// A name that the release before "variable_bytes" cleaned is read as strings_owners_private.h tells: where it
// may stand for several variables, it names none of them in 1 (any of them could have written it), and each
// record holding one of its elements keeps it by its id in 2, with a warning.
// So no record reads another existing variable's text, unless a file of an earlier release cannot tell them apart.
static restored_t restored_text(const VariableDescr& vd, str_id_t old, const str_id_remap_t& remapped,
                                bool hasRemapped, const StringsFileOwners& owners)
{
    typedef StringsFileOwners::Owner Owner;
    restored_t r;
    const size_t index = static_cast<size_t>(vd.index);
    const str_id_t newest = owners.newest(index);
    if (old <= 0) {
        if (newest > 0) {
            r.id = remapped.at(newest);
            log_err("WARNING [STRINGS]: variable '" + vd.name + "' holds no string id, its newest text in strings "
                    "file taken (id " + std::to_string(newest) + ")");
        }
        return r;
    }
    const auto found = remapped.find(old);
    const Owner owner = found != remapped.end() ? owners.ownerOf(old, index) : Owner::Unnamed;
    // What the record's id is in the side file, for the warnings.
    std::string what = "variable '" + owners.nameOf(old) + "'s";
    if (found == remapped.end())
        what = "not";
    else if (owner == Owner::Own)
        what = "an older text of its own";
    else if (owner == Owner::Unnamed)
        what = "of no variable";
    const std::string stored = "variable '" + vd.name + "' string id " + std::to_string(old) + " is " + what +
                               " in strings file";
    if (newest > 0) {
        r.id = remapped.at(newest);
        if (newest != old)
            log_err("WARNING [STRINGS]: " + stored + ", its newest text there taken (id " + std::to_string(newest) +
                    ")");
        return r;
    }
    const std::string shared = owners.sharedName(index);
    if (!shared.empty())
        log_err("WARNING [STRINGS]: variable '" + vd.name + "' is named in strings file only by '" + shared +
                "', which other variables' names come to as well: its text is taken by its id");
    if (owners.keptById(index))
        log_err("WARNING [STRINGS]: " + stored + ", a cleaned name that the records of several variables hold ids "
                "of: its text is taken by its id");
    if (found != remapped.end() && owner != Owner::Other) {
        r.id = found->second;
        return r;
    }
    // Not in the file at all: when ids were remapped the record is patched to the empty string with the others.
    if (found != remapped.end() || !hasRemapped) {
        log_err("WARNING [STRINGS]: " + stored + ", reset to empty string");
        r.reset = true;
    }
    return r;
}

// Restores the string ids of a loaded file. Every id the side file does not name is dropped without
// releasing it: such an id was never allocated in this process, or belongs to someone else.
static void restore_strings(DataStore& ds, const std::string& backingPath)
{
    // The disk holds what the mapping holds, before any id is handed out: a record that the last process
    // changed since its last sync (killed, its pages not yet written back) would otherwise keep on disk an id
    // that this load knows nothing of and may give to another text.
    try {
        sync_mapping(ds);
    } catch (const BackingStoreException& e) {
        log_err(std::string("WARNING [STRINGS]: ") + e.what());
    }
    str_id_remap_t remapped;
    bool hasRemapped = false;
    strings_elements_t elements;
    const bool loaded = load_strings(ds, remapped, hasRemapped, &elements);
    const size_t n = std::min(value_count(ds), ds.descr_v.size());

    if (!loaded) {
        log_err("WARNING [STRINGS]: can't load strings for data store file backing '" + backingPath +
                "'. Seeing if we can do anyway...");
        for (size_t i = 0; i < n; ++i) {
            const VariableDescr& vd = *ds.descr_v[i];
            VariableValue& value = ds.data[i];
            if (vd.kind != PLC_STRING || value.v.str_id <= 0)
                continue;
            value.v.str_id = 0;
            if (vd.hasDefault) {
                log_err("WARNING [STRINGS]: resetting variable '" + vd.name +
                        "' string value to default (because failure with strings file loading)");
                value.set(vd.defaultValue);
            } else {
                log_err("WARNING [STRINGS]: resetting variable '" + vd.name +
                        "' string value to empty string (because failure with strings file loading and no "
                        "default value available)");
                value.v.str_id = -1;
            }
            ds.m_strings_changed.fetch_add(1);
        }
        return;
    }

    // Every variable's new id is settled before the first record changes.
    std::vector<std::string> names;
    std::vector<str_id_t> records(ds.descr_v.size(), 0);
    names.reserve(ds.descr_v.size());
    for (size_t i = 0; i < ds.descr_v.size(); ++i) {
        names.push_back(ds.descr_v[i]->name);
        if (i < n && ds.descr_v[i]->kind == PLC_STRING)
            records[i] = ds.data[i].v.str_id;
    }
    const StringsFileOwners owners(names, records, elements);
    StringTable& table = *ds.m_string_table;
    std::set<str_id_t> claimed;
    std::vector<restored_t> fresh(n);
    strings_entries_t current;
    strings_entries_t previous;
    bool renumbered = false;
    for (size_t i = 0; i < n; ++i) {
        const VariableDescr& vd = *ds.descr_v[i];
        const VariableValue& value = ds.data[i];
        if (vd.kind != PLC_STRING)
            continue;
        const str_id_t old = value.v.str_id;
        restored_t& r = fresh[i];
        r = restored_text(vd, old, remapped, hasRemapped, owners);
        if (r.id <= 0)
            continue;
        // Two records holding one id (a damaged file) would share an entry: the second gets its own copy.
        if (!claimed.insert(r.id).second)
            r.id = table.copy(r.id);
        claimed.insert(r.id);
        const std::string text = table.get(r.id);
        current.push_back({r.id, text, vd.name});
        if (old > 0 && old != r.id)
            previous.push_back({old, text, vd.name});
        renumbered = renumbered || r.id != old;
    }
    // Before the first record changes, the side file names every text under the id its record holds and
    // under the id it is about to hold (the table never gives a new id another text's stored id): a kill at
    // any moment of the patching leaves records that all read their own text on the next load. Until the
    // backing file is synced, its records on disk may hold either id: the next writes name both.
    strings_entries_t bridged = current;
    std::set<str_id_t> named;
    for (const StringsFileEntry& entry : current)
        named.insert(entry.id);
    for (StringsFileEntry& entry : previous)
        if (named.insert(entry.id).second)
            bridged.push_back(std::move(entry));
    if (renumbered) {
        try {
            write_strings_file(derived_pathname(backingPath, ".str"), bridged);
        } catch (const BackingStoreException& e) {
            log_err(std::string("WARNING [STRINGS]: ") + e.what() + "; written again with the next change");
            ds.m_strings_changed.fetch_add(1);
        }
    }
    ds.m_strings_on_disk = std::move(bridged);
    for (size_t i = 0; i < n; ++i) {
        const VariableDescr& vd = *ds.descr_v[i];
        VariableValue& value = ds.data[i];
        if (vd.kind != PLC_STRING)
            continue;
        const str_id_t old = value.v.str_id;
        const restored_t& r = fresh[i];
        // A record without an id keeps it unless it takes its variable's text.
        if (old <= 0 && r.id <= 0)
            continue;
        if (r.reset) {
            value.v.str_id = 0;
            continue;
        }
        // When ids were remapped, every string is patched (an id the side file lacks to 0, the empty string).
        if (hasRemapped || r.id != old)
            log_err("[STRINGS] patching string id " + std::to_string(old) + " to new id " + std::to_string(r.id));
        value.v.str_id = r.id;
    }
    // Entries that no variable took back would stay in the table forever.
    for (const auto& entry : remapped)
        if (claimed.find(entry.second) == claimed.end())
            table.remove(entry.second);
}

bool DataStore::_mmapData(bool& created)
{
    if (data != nullptr)
        return false;
    if (m_backing_fd >= 0)
        throw BackingStoreAlreadyOpened("file backing already opened");
    const size_t n = descr_v.size();
    if (n == 0)
        throw BackingStoreException("variables not yet defined");
    if (n > std::numeric_limits<uint32_t>::max() / RECORD_SIZE)
        throw BackingStoreException("too many variables for a file backing (" + std::to_string(n) + ")");
    const uint32_t expected = static_cast<uint32_t>(n * RECORD_SIZE);

    // Every name is settled before any file is touched.
    std::string path = m_backing_store_pathname;
    if (path.empty())
        path = m_db_config_pathname.empty() ? DEFAULT_BACKING_STORE_PATHNAME
                                            : derived_pathname(m_db_config_pathname, ".bin");
    const std::string stringsPath = derived_pathname(path, ".str");
    if (path == m_db_config_pathname || stringsPath == m_db_config_pathname)
        throw BackingStoreException("file backing '" + path + "' would overwrite the configuration '" +
                                    m_db_config_pathname + "'");
    m_backing_store_pathname = path;
    log_out("backing store filename: '" + path + "'");

    bool isNew = false;
    int fd = -1;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        if (error != ENOENT)
            throw BackingStoreNotAccessible("can't access file backing '" + path +
                                            "' for data store: " + errno_text(error));
        // O_EXCL: a file that appeared since the stat is never taken for a new one.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            throw BackingStorePerms("can't create file backing '" + path + "' for data store: " + errno_text(errno));
        isNew = true;
        // A new file that can't be made whole is removed, or it would fail every later start.
        auto abandon = [&](const std::string& message) {
            const int error = errno;
            ::close(fd);
            ::unlink(path.c_str());
            throw BackingStoreException(message + errno_text(error));
        };
        if (::fchmod(fd, 0600) != 0)
            abandon("setting the mode of file backing with fchmod(): ");
        if (::lseek(fd, static_cast<off_t>(expected) - 1, SEEK_SET) == static_cast<off_t>(-1))
            abandon("stretching file backing with lseek(): ");
        if (::write(fd, "", 1) != 1)
            abandon("stretching file backing with write(): ");
    } else {
        if (static_cast<uint64_t>(st.st_size) != expected)
            throw BackingStoreWrongSize("file backing '" + path + "' data store has wrong size (" +
                                        std::to_string(st.st_size) + " bytes instead of " + std::to_string(expected) +
                                        " bytes)");
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            throw BackingStorePerms("can't open file backing '" + path + "' for data store: " + errno_text(errno));
    }
    m_backing_fd = fd;

    struct stat fst;
    if (::fstat(fd, &fst) != 0) {
        const int error = errno;
        drop_mapping(*this);
        throw BackingStoreNotAccessible("can't stat file backing '" + path + "' for data store: " + errno_text(error));
    }
    if (!S_ISREG(fst.st_mode)) {
        drop_mapping(*this);
        throw BackingStoreNotAccessible("can't use file backing '" + path + "' for data store: not a regular file");
    }
    if (static_cast<uint64_t>(fst.st_size) != expected) {
        drop_mapping(*this);
        throw BackingStoreWrongSize("file backing '" + path + "' data store has wrong size (" +
                                    std::to_string(fst.st_size) + " bytes instead of " + std::to_string(expected) +
                                    " bytes)");
    }

    void* base = ::mmap(nullptr, expected, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED | MAP_POPULATE, fd, 0);
    if (base == MAP_FAILED && (errno == EAGAIN || errno == ENOMEM || errno == EPERM)) {
        // Over the locked-memory limit: the values are as safe in unlocked pages, only slower to reach.
        log_err("WARNING: can't lock file backing '" + path + "' in memory (" + errno_text(errno) +
                "), mapping it unlocked");
        base = ::mmap(nullptr, expected, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    }
    if (base == MAP_FAILED) {
        const int error = errno;
        drop_mapping(*this);
        throw BackingStoreException("can't mmap() file backing '" + path + "' for data store: " + errno_text(error));
    }
    m_backing_mmap_base = base;
    m_backing_mmap_size = expected;
    m_backing_mode = isNew ? BackingStoreMode::Created : BackingStoreMode::Loaded;
    // Nothing of this mapping has been written to a side file yet.
    m_strings_on_disk.clear();
    m_strings_saved = m_strings_changed.load();
    m_strings_saved_at = INT64_MIN;
    log_err("DataStore backing store mapped in memory (file '" + path + "', size " + std::to_string(expected) +
            " bytes).");

    unsigned char* records = static_cast<unsigned char*>(base);
    data = static_cast<VariableValue*>(base);
    created = isNew;

    if (isNew) {
        // A side file left of a backing file that is gone would give the new records its texts by their names
        // after a kill before the first write of texts: it is emptied before any record is.
        try {
            write_strings_file(stringsPath, strings_entries_t());
        } catch (const BackingStoreException& e) {
            log_err(std::string("WARNING [STRINGS]: ") + e.what() + "; written again with the next change");
            m_strings_changed.fetch_add(1);
        }
        for (size_t i = 0; i < n; ++i)
            new (records + i * RECORD_SIZE) VariableValue(descr_v[i]->kind);
        register_mapped_store(*this);
        return true;
    }

    // An existing file is untrusted: every kind is checked before any value is used or changed, and a
    // file that is refused is released untouched, so nothing is saved from values that were never checked.
    try {
        for (size_t i = 0; i < n; ++i) {
            const VariableDescr& vd = *descr_v[i];
            const uint32_t stored = record_kind(records + i * RECORD_SIZE);
            if (stored != static_cast<uint32_t>(vd.kind))
                throw BackingStoreException("variable " + vd.name + " in file backing '" + path +
                                            "' has wrong kind (expecting:" + plc_kind_str(vd.kind) +
                                            " got:" + plc_kind_str(static_cast<plc_kind_t>(stored)) +
                                            " index:" + std::to_string(i) + ")");
        }
        restore_strings(*this, path);
    } catch (...) {
        drop_mapping(*this);
        throw;
    }
    for (size_t i = 0; i < n; ++i)
        canonicalise_payload(records + i * RECORD_SIZE, descr_v[i]->kind);
    register_mapped_store(*this);
    return true;
}

bool DataStore::_munmapData()
{
    // The mapping is released whatever happens to the strings; the failure is passed on afterwards.
    std::exception_ptr failure;
    unregister_mapped_store(*this);
    if (m_backing_mmap_base != nullptr && m_backing_mmap_base != MAP_FAILED) {
        log_err("Unmapping DataStore backing store.");
        try {
            if (!_stringsSave())
                throw BackingStoreException("can't save strings for data store file backing '" +
                                            m_backing_store_pathname + "'");
        } catch (...) {
            failure = std::current_exception();
        }
        data = nullptr;
        if (::msync(m_backing_mmap_base, m_backing_mmap_size, MS_SYNC) != 0 && !failure)
            failure = std::make_exception_ptr(BackingStoreException(
                "can't sync file backing '" + m_backing_store_pathname + "': " + errno_text(errno)));
        ::munmap(m_backing_mmap_base, m_backing_mmap_size);
        m_backing_mmap_base = nullptr;
        m_backing_mmap_size = 0;
    }
    if (m_backing_fd >= 0) {
        ::close(m_backing_fd);
        m_backing_fd = -1;
    }
    m_backing_mode = BackingStoreMode::NotActive;
    if (failure)
        std::rethrow_exception(failure);
    return true;
}

DataStore& DataStore::_allocStorage()
{
    const size_t n = descr_v.size();
    if (n == 0)
        return *this;
    // Checked before anything is released or mapped: the arrays are indexed by the descriptors' indices.
    for (size_t i = 0; i < n; ++i)
        if (descr_v[i]->index != static_cast<int>(i))
            throw std::runtime_error("variable '" + descr_v[i]->name + "' at position " + std::to_string(i) +
                                     " has index " + std::to_string(descr_v[i]->index));
    if (n > std::numeric_limits<uint32_t>::max() / RECORD_SIZE)
        throw DataStoreException("too many variables (" + std::to_string(n) + ")");

    _freeStorage();
    bool created = false;
    if (m_backing_store_enabled) {
        _mmapData(created);
    } else {
        data = new VariableValue[n];
        created = true;
    }

    std::unique_ptr<VariableValue[]> newShadow(new VariableValue[n]);
    std::unique_ptr<VariableValue[]> newRemote(new VariableValue[n]);
    for (size_t i = 0; i < n; ++i) {
        const plc_kind_t kind = descr_v[i]->kind;
        if (created)
            data[i].resetKind(kind);
        newShadow[i].resetKind(kind);
        newRemote[i].resetKind(kind);
    }
    std::unique_ptr<bool[]> newDirty(new bool[n]());
    std::unique_ptr<variable_state_t[]> newState(new variable_state_t[n]);
    std::unique_ptr<uint32_t[]> newCycle(new uint32_t[n]());
    std::unique_ptr<uint32_t[]> newCycleBlock(m_vblocks.empty() ? nullptr : new uint32_t[m_vblocks.size()]());
    std::unique_ptr<uint32_t[]> newWriteCount(new uint32_t[n]());
    for (size_t i = 0; i < n; ++i)
        newState[i] = VARIABLE_STATE_UNINITIALIZED;

    shadow = newShadow.release();
    remote = newRemote.release();
    dirty = newDirty.release();
    variable_state = newState.release();
    remote_cycle = newCycle.release();
    remote_cycle_block = newCycleBlock.release();
    write_count = newWriteCount.release();
    size = static_cast<uint32_t>(n);
    log_out("allocated " + std::to_string(n) + " variables");
    remote_cycle_ctr = 1;
    return *this;
}

DataStore& DataStore::_freeStorage()
{
    // Everything is released even when the strings could not be saved; that failure is passed on last.
    std::exception_ptr failure;
    if ((m_backing_mmap_base != nullptr && m_backing_mmap_base != MAP_FAILED) || m_backing_fd >= 0) {
        try {
            _munmapData();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // What is left in data is a heap array (the mapping was released above); its strings go with it.
    delete[] data;
    data = nullptr;
    delete[] shadow;
    shadow = nullptr;
    delete[] remote;
    remote = nullptr;
    delete[] dirty;
    dirty = nullptr;
    delete[] variable_state;
    variable_state = nullptr;
    delete[] remote_cycle;
    remote_cycle = nullptr;
    delete[] remote_cycle_block;
    remote_cycle_block = nullptr;
    delete[] write_count;
    write_count = nullptr;
    size = 0;
    remote_cycle_ctr = 0;
    if (failure)
        std::rethrow_exception(failure);
    return *this;
}

bool DataStore::_stringsLoad(str_id_remap_t& remapped, bool& hasRemapped)
{
    return load_strings(*this, remapped, hasRemapped, nullptr);
}

static bool load_strings(DataStore& ds, str_id_remap_t& remapped, bool& hasRemapped, strings_elements_t* elements)
{
    hasRemapped = false;
    size_t nStrings = 0;
    size_t nStringsInitialized = 0;
    const size_t nValues = value_count(ds);
    for (size_t i = 0; i < ds.descr_v.size(); ++i) {
        if (ds.descr_v[i]->kind != PLC_STRING)
            continue;
        ++nStrings;
        if (i < nValues && ds.data[i].kind == PLC_STRING && ds.data[i].v.str_id > 0)
            ++nStringsInitialized;
    }
    if (ds.m_backing_store_pathname.empty())
        return false;
    const std::string path = derived_pathname(ds.m_backing_store_pathname, ".str");
    log_err("[STRINGS] loading '" + path + "'");

    std::ifstream in;
    if (file_accessible(path))
        in.open(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        if (nStrings > 0 && nStringsInitialized == 0)
            log_err("[STRINGS] strings file '" + path +
                    "' not accessible, but ignoring since all defined strings are uninitialized. Skipping.");
        else if (nStrings > 0)
            log_err("WARNING [STRINGS]: strings file '" + path + "' for data store file backing '" +
                    ds.m_backing_store_pathname + "' not accessible");
        else
            log_err("[STRINGS] strings file '" + path +
                    "' not accessible, but ignoring since no string variables are needed/defined. Skipping.");
        return false;
    }

    Json::CharReaderBuilder reader;
    reader["allowComments"] = true;
    reader["collectComments"] = false;
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try {
        parsed = Json::parseFromStream(reader, in, &root, &errors);
    } catch (const Json::Exception& e) {
        // jsoncpp throws on nesting beyond its stack limit instead of reporting an error.
        errors = e.what();
    }
    if (!parsed)
        throw BackingStoreException("format error while parsing strings JSON file '" + path + "': " + errors);
    if (!root.isArray()) {
        log_err("WARNING [STRINGS]: strings file '" + path + "' holds no array of strings");
        return false;
    }

    // Checked whole before anything is allocated; unusable elements are left out one by one.
    strings_elements_t usable = strings_file_entries(root, path);
    std::vector<std::pair<str_id_t, std::string>> texts;
    texts.reserve(usable.size());
    for (const strings_file_element_t& element : usable)
        texts.emplace_back(element.entry.id, element.entry.text);

    // No new id may be one the backing file holds either: a kill while the records are patched would give
    // it the text of the new id.
    std::set<str_id_t> held;
    for (size_t i = 0; i < ds.descr_v.size() && i < nValues; ++i)
        if (ds.descr_v[i]->kind == PLC_STRING && ds.data[i].kind == PLC_STRING && ds.data[i].v.str_id > 0)
            held.insert(ds.data[i].v.str_id);
    const StringTable::remap_t adopted = ds.m_string_table->adopt(texts, held);
    for (const strings_file_element_t& element : usable) {
        const StringsFileEntry& entry = element.entry;
        const str_id_t id = adopted.at(entry.id);
        remapped[entry.id] = id;
        if (id != entry.id) {
            hasRemapped = true;
            log_err("[STRINGS] loaded string '" + entry.text + "' remapped from id:" + std::to_string(entry.id) +
                    " to id:" + std::to_string(id));
        } else {
            log_err("[STRINGS] loaded string '" + entry.text + "' with id:" + std::to_string(id));
        }
    }
    log_err("[STRINGS] loaded " + std::to_string(usable.size()) + " strings from '" + path + "'");
    if (elements != nullptr)
        elements->swap(usable);
    return true;
}

} // namespace KRV
