// Choosing between the text configuration and its compiled twin, and the steps both readers share.

#include "config_load.h"

#include <exception>
#include <iostream>
#include <string>

#include <sys/stat.h>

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
    return static_cast<long long>(st.st_mtime);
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

void resolve_limit_references(DataStore& ds)
{
    for (const VariableDescrSPtr& vd : ds.descr_v) {
        if (!vd->minReferenceName().empty())
            vd->minReference = ds.getDescription(vd->minReferenceName()).index;
        if (!vd->maxReferenceName().empty())
            vd->maxReference = ds.getDescription(vd->maxReferenceName()).index;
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
    // Each string default gets a string-table entry of its own.
    for (size_t i = 0; i < ds.descr_v.size() && i < ds.size; ++i)
        ds.data[i].clone(ds.descr_v[i]->defaultValue);
}

void discard_configuration(DataStore& ds)
{
    try {
        ds._freeStorage();
    } catch (const std::exception& e) {
        std::cerr << "WARNING: releasing the storage of a failed load: " << e.what() << std::endl;
    }
    ds.m_minRef_dependents.clear();
    ds.m_maxRef_dependents.clear();
    ds.m_vblocks.clear();
    ds.descr_m.clear();
    ds.descr_v.clear();
}

} // namespace KRV
