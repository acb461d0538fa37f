/*
 * Checks an operator's text against the variable's kind before it is written, and renders the
 * written value for the audit line.
 */
#include "OperatorEntry.h"

#include <charconv>
#include <iostream>

#include "utils.h"

namespace KRV {
namespace Widgets {

namespace {

bool is_integer_kind(plc_kind_t kind)
{
    // Relies on the integer kinds lying contiguously from PLC_U8 to PLC_I32.
    return kind >= PLC_U8 && kind <= PLC_I32;
}

} // namespace

std::optional<std::string> operator_entry(const VariableDescr& vd, const std::string& text)
{
    if (is_integer_kind(vd.kind) && vd.decimals <= 0) {
        int64_t n = 0;
        if (!parse_kind_int(vd.kind, n, text, 10))
            return std::nullopt;
        // Re-rendered so that leading zeros are dropped: "007" is handed on as "7".
        return std::to_string(n);
    }
    if (!is_number_text(vd.kind, vd.decimals, text))
        return std::nullopt;
    return text;
}

std::optional<std::string> checked_operator_entry(const VariableDescr& vd, const std::string& text)
{
    const std::optional<std::string> entry = operator_entry(vd, text);
    if (!entry)
        std::cerr << "ERROR: variable '" << vd.name << "': entry '" << text << "' is not a number, not written"
                  << std::endl;
    return entry;
}

std::string written_text(const VariableValue& written, const std::string& shown)
{
    if (written.kind != PLC_FLOAT)
        return shown;
    double d = 0;
    // A shown text that rounds to the stored float is kept as typed: "2.50" for 2.5 stays "2.50".
    if (parse_float(d, shown) && static_cast<plc_float_t>(d) == written.v.f)
        return shown;
    char text[32];
    // Without a precision, to_chars writes the shortest text that reads back as the same value.
    const std::to_chars_result end = std::to_chars(text, text + sizeof(text), written.v.f);
    return std::string(text, end.ptr);
}

} // namespace Widgets
} // namespace KRV
