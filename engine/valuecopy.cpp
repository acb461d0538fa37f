// valuecopy: carries the stored values of one data store into another across a configuration change.
// Variables are matched by name; each value is converted to the destination's kind and clamped to its
// limits. The destination's backing file holds the values once its store is destroyed.

#include <cstdlib>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine.h"
#include "tool_report_private.h"

using namespace KRV;

namespace {

bool load(DataStore& ds, const std::string& path)
{
    try {
        ds.loadConfig(path);
    } catch (const std::runtime_error& e) {
        std::cerr << "RUNTIME ERROR: " << e.what() << std::endl;
        return false;
    } catch (const std::exception& e) {
        std::cerr << "EXCEPTION: " << exception_text(e) << std::endl;
        return false;
    }
    return true;
}

void terminate_handler()
{
    report_unhandled_exception();
    std::abort();
}

} // namespace

bool run(const std::string& srcPath, const std::string& dstPath)
{
    // Declared in this order so that the destination is destroyed (and its backing file synchronised) first.
    DataStore src;
    DataStore dst;
    if (!load(src, srcPath))
        return false;
    if (!load(dst, dstPath))
        return false;

    const std::vector<VariableDescr> descriptions = src.getDescriptions();
    size_t copied = 0;
    size_t skipped = 0;
    for (const VariableDescr& vd : descriptions) {
        if (!dst.hasVariable(vd.name)) {
            std::cerr << "WARNING: destination db doesn't have variable '" << vd.name << "'. Skipping..."
                      << std::endl;
            ++skipped;
            continue;
        }
        dst.setValue(vd.name, src.getValue(vd.name));
        ++copied;
    }
    std::cout << "VARIABLS -  COPIED: " << copied << "  SKIPPED: " << skipped << "  (TOTAL SRC: " << src.getNVariables()
              << "  DST: " << dst.getNVariables() << ")" << std::endl;
    return true;
}

int main(int argc, char** argv)
{
    std::set_terminate(terminate_handler);
    if (argc < 3) {
        std::cout << "Usage: " << (argc > 0 ? argv[0] : "valuecopy") << " SRC_DB_CFG  DST_DB_CFG" << std::endl;
        return 1;
    }
    return run(argv[1], argv[2]) ? 0 : 1;
}
