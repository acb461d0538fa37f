#ifndef KRV_TEST_RAW_WRITES_H
#define KRV_TEST_RAW_WRITES_H

// Raw writes of a store's variable, as a recipe load makes them: no setter, no clamp beyond the limits, no
// dirty flag, no state change (for a variable that is not pushed to a PLC). Each value is a recipe file of
// that variable alone, written in a folder of the caller's, and applied with loadRecipe. The variable must
// belong to the recipe RAW_WRITES_RECIPE.
//
//     descr.recipes = {krvtest::RAW_WRITES_RECIPE};
//     krvtest::RawWrites raw(dir.path(), descr.name, descr.kind);
//     raw.prepare("9");              // on one thread, before the writes
//     raw.write(ds, "9");            // from any thread

#include <map>
#include <string>

#include "engine.h"

namespace krvtest {

extern const char* const RAW_WRITES_RECIPE;

class RawWrites {
public:
    // For the variable of that name, of kind I32 or STRING.
    RawWrites(const std::string& dir, const std::string& name, KRV::plc_kind_t kind);

    // Writes the recipe file of the value (text in the variable's kind) unless it is there.
    void prepare(const std::string& text);
    // Applies the prepared file of the value to ds; what loadRecipe returns.
    bool write(KRV::DataStore& ds, const std::string& text) const;

private:
    std::string m_dir;
    std::string m_name;
    KRV::plc_kind_t m_kind;
    std::map<std::string, std::string> m_files;   // value text to its recipe file
};

} // namespace krvtest

#endif
