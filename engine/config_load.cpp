// Choosing between the text configuration and its compiled twin, and the steps both readers share.

#include "config_load_private.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

#include "log_private.h"

namespace KRV {

std::string bin_config_pathname(const std::string& pathname)
{
    if (pathname.empty())
        return pathname;
    // Derived from the text form, so that "plant.bcfg" names itself and a path without an extension
    // gets ".bcfg" appended instead of naming the text file: the twin never overwrites its text.
    return derived_pathname(txt_config_pathname(pathname), ".bcfg");
}

long long config_mtime(const std::string& pathname)
{
    struct stat st;
    if (pathname.empty() || ::stat(pathname.c_str(), &st) != 0)
        return 0;
    // At the file system's own resolution: an edit made within the second after the twin was written
    // must still count as newer.
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

DataStore& DataStore::loadConfig(const std::string& pathname)
{
    const long long t = config_mtime(pathname);
    const long long b = config_mtime(bin_config_pathname(pathname));
    if (b > t && b > 0)
        return _loadConfigBin(pathname);
    if (t > b && t > 0)
        return _loadConfigTxt(pathname);
    if (b > 0)
        return _loadConfigBin(pathname);
    // Neither exists: the text reader reports the missing file.
    return _loadConfigTxt(pathname);
}

DataStore& DataStore::saveConfig(const std::string& pathname)
{
    _saveConfigTxt(pathname);
    return _saveConfigBin(pathname);
}

void refuse_load_into_filled_store(const DataStore& ds, const std::string& file)
{
    if (ds.descr_v.empty())
        return;
    // A load frees the storage that the cycles, the server and the widgets are using, and adds its variables
    // to those already held: the store keeps what it holds.
    const std::string held = ds.configPathname().empty() ? "" : " of '" + ds.configPathname() + "'";
    throw std::runtime_error("configuration '" + file + "' not loaded: the store already holds the " +
                             std::to_string(ds.descr_v.size()) + " variables" + held);
}

void resolve_limit_references(DataStore& ds)
{
    for (const VariableDescrSPtr& vd : ds.descr_v) {
        if (!vd->minReferenceName.empty())
            vd->minReference = ds.getDescription(vd->minReferenceName).index;
        if (!vd->maxReferenceName.empty())
            vd->maxReference = ds.getDescription(vd->maxReferenceName).index;
    }
}

void register_limit_dependents(DataStore& ds)
{
    for (const VariableDescrSPtr& vd : ds.descr_v) {
        if (vd->minReference >= 0)
            ds.m_minRef_dependents[vd->minReference].push_back(vd);
        if (vd->maxReference >= 0)
            ds.m_maxRef_dependents[vd->maxReference].push_back(vd);
    }
}

void apply_defaults_to_new_values(DataStore& ds)
{
    if (ds.data == nullptr)
        return;
    if (ds.backingStoreActive() && ds.m_backing_mode != BackingStoreMode::Created)
        return;
    // Each string default gets a string-table entry of its own, and the side file names it.
    bool texts = false;
    for (size_t i = 0; i < ds.descr_v.size() && i < ds.size; ++i) {
        ds.data[i].clone(ds.descr_v[i]->defaultValue);
        texts = texts || (ds.data[i].kind == PLC_STRING && ds.data[i].v.str_id > 0);
    }
    if (texts)
        ds._stringsChanged();
}

namespace {

// False when the element's address would pass the 32-bit range.
bool czstring_element_address(const VariableDescr& head, int j, uint32_t& address)
{
    const uint64_t at = uint64_t(head.remote.address()) + uint64_t(j) * uint64_t(head.nRegisters());
    if (at > UINT32_MAX)
        return false;
    address = static_cast<uint32_t>(at);
    return true;
}

} // namespace

void place_czstring_element(VariableDescr& element, const VariableDescr& head, int j)
{
    if (!head.isRemote())
        return;
    if (!czstring_element_address(head, j, element.remote.m_address))
        throw std::runtime_error("variable '" + head.name + "': its run of " + std::to_string(head.CZStringNVars()) +
                                 " variables from address " + std::to_string(head.remote.address()) +
                                 " passes the end of the address range");
}

namespace {

// The elements of the C- or Z-string head at index h, as many as follow it; calls f(element, j). The
// descriptors are shared, so a reader of the registry may still change them.
template <typename F> void for_each_run_element(const DataStore& ds, size_t h, F f)
{
    const VariableDescr& head = *ds.descr_v[h];
    const size_t nVars = static_cast<size_t>(head.CZStringNVars());
    for (size_t j = 1; j < nVars && h + j < ds.descr_v.size(); ++j)
        f(*ds.descr_v[h + j], static_cast<int>(j));
}

bool is_run_head(const VariableDescr& vd)
{
    return vd.isCZString() && vd.headReference < 0;
}

} // namespace

void check_czstring_runs(const DataStore& ds)
{
    for (size_t h = 0; h < ds.descr_v.size(); ++h) {
        const VariableDescr& head = *ds.descr_v[h];
        if (!is_run_head(head))
            continue;
        for_each_run_element(ds, h, [&head](const VariableDescr& element, int j) {
            if (element.headReference < 0 || element.name != head.name + "__" + std::to_string(j))
                throw std::runtime_error("variable '" + element.name + "' lies on the registers of the " +
                                         head.strKindStr() + " '" + head.name + "' (" + head.remote.repr() +
                                         ", " + std::to_string(head.CZStringNVars()) + " variables)");
        });
    }
}

void place_czstring_elements_of_old_twin(DataStore& ds)
{
    for (size_t h = 0; h < ds.descr_v.size(); ++h) {
        const VariableDescr& head = *ds.descr_v[h];
        if (!is_run_head(head) || !head.isRemote())
            continue;
        // A twin is checked before the store changes: an element that cannot move stays where it was.
        for_each_run_element(ds, h, [&head](VariableDescr& element, int j) {
            uint32_t address = 0;
            if (element.headReference >= 0 && element.isRemote() && element.remote.address() == head.remote.address() &&
                czstring_element_address(head, j, address))
                element.remote.m_address = address;
        });
    }
}

void point_czstring_elements_at_heads(DataStore& ds)
{
    for (size_t h = 0; h < ds.descr_v.size(); ++h) {
        if (!is_run_head(*ds.descr_v[h]))
            continue;
        const int head = static_cast<int>(h);
        for_each_run_element(ds, h, [head](VariableDescr& element, int) {
            if (element.headReference >= 0)
                element.headReference = head;
        });
    }
}

std::string variable_remote_fault(const VariableDescr& vd)
{
    if (!vd.isRemote())
        return std::string();
    const int64_t perVar = std::max(vd.nRegisters(), 0);
    const int64_t nVars = is_run_head(vd) ? std::max(vd.CZStringNVars(), 1) : 1;
    return remote_address_fault(vd.remote, static_cast<uint32_t>(std::min<int64_t>(perVar * nVars, UINT32_MAX)));
}

void discard_configuration(DataStore& ds)
{
    try {
        ds._freeStorage();
    } catch (const std::exception& e) {
        log_err(std::string("WARNING: releasing the storage of a failed load: ") + e.what());
    }
    ds.m_minRef_dependents.clear();
    ds.m_maxRef_dependents.clear();
    ds.m_vblocks.clear();
    ds.descr_m.clear();
    ds.descr_v.clear();
}

} // namespace KRV
