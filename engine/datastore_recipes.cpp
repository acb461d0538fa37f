// Recipes: named sets of raw values saved to and applied from recipe files.

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "control_chars.h"
#include "datastore_transfer_private.h"
#include "datastore_values_private.h"
#include "engine.h"
#include "file_replace.h"
#include "log_private.h"
#include "recipe_file_private.h"
#include "shared_value_private.h"

namespace KRV {

namespace {

// A recipe value goes in raw (no setter, no dirty flag), but within the variable's limits, as every other
// write: a recipe made for other limits, or edited by hand, is no way past them. A value for a PLC is marked
// set, as an operator's edit is: the loader's push marks it written, and one that the PLC did not take (its
// connection down, or the write failed) goes out with the remote-update cycle once the PLC answers, instead of
// being replaced by the PLC's old value at the next read.
void store_recipe_value(DataStore& ds, const VariableDescr& vd, VariableValue& value)
{
    const std::string given = value.repr();
    if (clamp_to_limits(ds, vd, value))
        log_err("WARNING: variable '" + vd.name + "' in recipe has value " + given + " outside its limits, stored as " +
                value.repr());
    if (vd.isModbusTCP() && transfer::can_push(vd)) {
        store_set_value(ds, vd, value);
    } else {
        store_value(ds.getRawValue(vd), value);
        count_write(ds.write_count[vd.index]);
        if (vd.kind == PLC_STRING)
            ds._stringsChanged();
    }
}

} // namespace

// What each readable format does with its records.
template <RecipeVersion V> struct RecipeLoadeTraits;

template <> struct RecipeLoadeTraits<Recipe_Version_1_0_0> {
    typedef MPVariable_1_0_0 RL_MPVariableType;
    static const char* FormatName() { return "1.0.0"; }

    static bool CheckSupported(const DataStore&, const MPRecipeHeader&, const std::string&, const std::string&)
    {
        return true;
    }

    static void SetVariable(DataStore& ds, const std::string&, const RL_MPVariableType& record, VariableDescr& vd)
    {
        if (record.kind != static_cast<int32_t>(vd.kind)) {
            log_err("WARNING: variable '" + record.name + "' in recipe has wrong type, ignoring...");
            return;
        }
        if (vd.kind == PLC_STRING) {
            log_err("WARNING: variable '" + record.name +
                    "' in recipe has type 'string', unsupported in recipe format 1.0.0, ignoring...");
            return;
        }
        // Format 1.0.0 stored a float as its number, not as its bits.
        VariableValue value(vd.kind);
        value.set(record.value);
        store_recipe_value(ds, vd, value);
    }
};

template <> struct RecipeLoadeTraits<Recipe_Version_1_1_0> {
    typedef MPVariable_1_1_0 RL_MPVariableType;
    static const char* FormatName() { return "1.1.0"; }

    static bool CheckSupported(const DataStore&, const MPRecipeHeader&, const std::string&, const std::string&)
    {
        return true;
    }

    static void SetVariable(DataStore& ds, const std::string&, const RL_MPVariableType& record, VariableDescr& vd)
    {
        if (record.kind != static_cast<int32_t>(vd.kind)) {
            log_err("WARNING: variable '" + record.name + "' in recipe has wrong type, ignoring...");
            return;
        }
        VariableValue value(vd.kind);
        switch (vd.kind) {
        case PLC_FLOAT: value.set(v_unpack(record.value)); break;
        case PLC_STRING: value.set(record.str_value); break;
        default: value.set(record.value); break;   // the kind keeps the low bits it holds
        }
        store_recipe_value(ds, vd, value);
    }
};

namespace {

std::runtime_error unsupported_format(const MPRecipeHeader& header, const std::string& path)
{
    return std::runtime_error("unsupported recipe format " + header.versionStr() + " in " + path);
}

std::runtime_error unreadable_record(int32_t i, const std::string& recipeName, const std::string& path,
                                     const std::string& reason = std::string())
{
    return std::runtime_error("can't deserialize " + std::to_string(i) + "th variable from recipe '" + recipeName +
                              "' in '" + path + "'" + (reason.empty() ? std::string() : ": " + reason));
}

bool is_plc_kind(int32_t kind)
{
    return kind >= static_cast<int32_t>(PLC_BOOL) && kind <= static_cast<int32_t>(PLC_STRING);
}

MPVariable_1_1_0 recipe_record(const VariableDescr& vd, const VariableValue& stored)
{
    MPVariable_1_1_0 record;
    record.name = vd.name;
    record.kind = static_cast<int32_t>(vd.kind);
    switch (vd.kind) {
    case PLC_BOOL: record.value = v_pack(stored.getB()); break;
    case PLC_U8: record.value = v_pack(stored.getU8()); break;
    case PLC_I8: record.value = v_pack(stored.getI8()); break;
    case PLC_U16: record.value = v_pack(stored.getU16()); break;
    case PLC_I16: record.value = v_pack(stored.getI16()); break;
    case PLC_U32: record.value = v_pack(stored.getU32()); break;
    case PLC_I32: record.value = v_pack(stored.getI32()); break;
    case PLC_FLOAT: record.value = v_pack(stored.getF()); break;
    case PLC_STRING:
        record.value = 0;
        record.str_value = stored.getStr();
        break;
    default: assert(false && "a variable of unknown kind in a recipe"); break;
    }
    return record;
}

double recipe_progress(size_t num, size_t count)
{
    if (num >= count)
        return 100.0;
    return std::min(100.0, std::max(0.0, static_cast<double>(num) * 100.0 / static_cast<double>(count)));
}

} // namespace

// Reads and checks every record before the first value changes: a broken file leaves the store as it
// was and the remote-update cycle running.
template <RecipeVersion V>
bool loadRecipe(DataStore& ds, std::ifstream& file, const MPRecipeHeader& header, const std::string& path,
                const std::string& recipeName, const RecipeProgressUpdateCallback& updateCallback)
{
    typedef RecipeLoadeTraits<V> traits_t;
    typedef typename traits_t::RL_MPVariableType record_t;

    if (!traits_t::CheckSupported(ds, header, path, recipeName)) {
        file.close();
        throw unsupported_format(header, path);
    }

    // Grows with the records actually read: the header's count is not trusted for an allocation.
    std::vector<record_t> records;
    for (int32_t i = 0; i < header.size; i++) {
        record_t record;
        bool read = false;
        try {
            read = stream_read_recipe_entity(record, file);
        } catch (const msgpack::type_error&) {
            file.close();
            throw unreadable_record(i, recipeName, path,
                                    std::string("not a variable record of format ") + traits_t::FormatName());
        }
        if (!read) {
            file.close();
            throw unreadable_record(i, recipeName, path);
        }
        if (!is_plc_kind(record.kind)) {
            file.close();
            throw unreadable_record(i, recipeName, path, "unknown kind " + std::to_string(record.kind));
        }
        records.push_back(record);
    }
    file.close();

    std::vector<VariableDescr*> targets(records.size(), nullptr);
    for (size_t i = 0; i < records.size(); i++) {
        if (!ds.hasVariable(records[i].name))
            continue;
        VariableDescr& vd = ds.getDescription(records[i].name);
        if (!vd.isInRecipe(recipeName))
            continue;
        check_value_slot(ds, vd);
        targets[i] = &vd;
    }

    const size_t count = records.size();
    RemoteUpdatePause pause(ds);
    if (updateCallback)
        updateCallback(ds, path, recipeName, 0.0);

    size_t num = 0;
    for (size_t i = 0; i < count; i++) {
        if (targets[i] == nullptr)
            continue;
        VariableDescr& vd = *targets[i];
        traits_t::SetVariable(ds, recipeName, records[i], vd);
        if (ds.variableOnline(vd, vd.mode))
            ds.pushRemoteVariable(vd);
        num++;
        if (updateCallback)
            updateCallback(ds, path, recipeName, recipe_progress(num, count));
    }
    pause.release();
    return true;
}

bool DataStore::saveRecipe(const std::string& pathname, const std::string& recipeName)
{
    std::vector<const VariableDescr*> members;
    for (const VariableDescrSPtr& vd : descr_v)
        if (vd->isInRecipe(recipeName))
            members.push_back(vd.get());
    assert(members.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max()));

    MPRecipeHeader header;
    header.v_major = 1;
    header.v_minor = 1;
    header.v_micro = 0;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    header.year = local.tm_year + 1900;
    header.month = local.tm_mon + 1;
    header.day = local.tm_mday;
    header.name = recipeName;
    header.size = static_cast<int32_t>(members.size());

    const auto refuse = [&](const std::string& why) {
        log_err("ERROR: can't save recipe '" + recipeName + "' to '" + pathname + "': " + why);
        return false;
    };
    // The reader takes no record longer than RECIPE_MAX_RECORD_SIZE: a file holding one would be saved as a
    // success and could never be loaded. Nothing is written then, so an earlier file of the recipe stays.
    const auto tooLong = [](size_t size) {
        return " takes " + std::to_string(size) + " bytes in the file, more than the " +
               std::to_string(RECIPE_MAX_RECORD_SIZE) + " a recipe record may hold";
    };
    msgpack::sbuffer buf;
    msgpack::pack(buf, header);
    if (buf.size() > RECIPE_MAX_RECORD_SIZE)
        return refuse("the recipe name" + tooLong(buf.size()));
    for (const VariableDescr* vd : members) {
        check_value_slot(*this, *vd);
        const size_t before = buf.size();
        msgpack::pack(buf, recipe_record(*vd, load_value(getRawValue(*vd))));
        if (buf.size() - before > RECIPE_MAX_RECORD_SIZE)
            return refuse("variable '" + vd->name + "'" + tooLong(buf.size() - before));
    }

    std::string error;
    if (!replace_file_contents(pathname, buf.data(), buf.size(), error))
        return refuse(error);
    return true;
}

bool DataStore::loadRecipe(const std::string& pathname, const std::string& recipeName,
                           RecipeProgressUpdateCallback updateCallback)
{
    std::ifstream file(pathname, std::ios::in | std::ios::binary);
    MPRecipeHeader header;
    bool read = false;
    if (file.is_open()) {
        try {
            read = stream_read_recipe_entity(header, file);
        } catch (const msgpack::type_error&) {
            file.close();
            throw std::runtime_error("malformed recipe header in " + pathname);
        }
    }
    if (!read) {
        if (file.is_open())
            file.close();
        throw std::runtime_error("can't find recipe header in " + pathname);
    }
    if (header.size < 0) {
        file.close();
        throw std::runtime_error("malformed recipe header in " + pathname + ": negative record count " +
                                 std::to_string(header.size));
    }

    // Any file that happens to hold a msgpack array of nine first would otherwise load as a recipe.
    if (header.h_magic != RECIPE_MAGIC) {
        file.close();
        throw std::runtime_error("malformed recipe header in " + pathname + ": magic '" +
                                 escape_control_characters(header.h_magic) + "' is not '" + RECIPE_MAGIC + "'");
    }

    log_out("Loading recipe '" + recipeName + "' from '" + pathname + "'. Recipe format " + header.versionStr());

    switch (header.version()) {
    case Recipe_Version_1_0_0:
        return KRV::loadRecipe<Recipe_Version_1_0_0>(*this, file, header, pathname, recipeName, updateCallback);
    case Recipe_Version_1_1_0:
        return KRV::loadRecipe<Recipe_Version_1_1_0>(*this, file, header, pathname, recipeName, updateCallback);
    default:
        file.close();
        throw unsupported_format(header, pathname);
    }
}

std::set<std::string> DataStore::recipes() const
{
    std::set<std::string> names;
    for (const VariableDescrSPtr& vd : descr_v)
        names.insert(vd->recipes.begin(), vd->recipes.end());
    return names;
}

} // namespace KRV
