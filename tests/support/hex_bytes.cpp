#include "hex_bytes.h"

#include <stdexcept>

#include "strings_file_private.h"

namespace krvtest {

// The side file's own hex form, but for "-" standing for no bytes.
std::string hex_of(const std::string& bytes)
{
    return bytes.empty() ? "-" : KRV::hex_of(bytes);
}

std::string bytes_of(const std::string& hex)
{
    std::string bytes;
    if (hex == "-")
        return bytes;
    if (!KRV::bytes_of(hex, bytes))
        throw std::invalid_argument("'" + hex + "' is no run of hex digit pairs");
    return bytes;
}

} // namespace krvtest
