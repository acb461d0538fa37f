/*
 * Finds and escapes control characters in text bound for line-oriented records. Single bytes below
 * 0x20 or equal to 0x7F are tested directly, and a C1 control is recognised as the two-byte UTF-8
 * pair 0xC2 0x80..0x9F. escape_control_characters rewrites each match in one pass, turning a C1
 * pair into one escape.
 */
#include "control_chars.h"

#include <cstdio>

namespace KRV {

namespace {

// Tab, line feed and carriage return fall in this range too; the escaper tests them before this
// check.
bool is_c0_or_del(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

// The second byte of a C1 control in UTF-8, when one starts at i.
bool is_c1_at(const std::string& text, std::string::size_type i)
{
    // The caller keeps i inside the text; the i + 1 test keeps a lone 0xC2 at the very end from
    // reading past it.
    return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

} // namespace

bool has_control_character(const std::string& text)
{
    for (std::string::size_type i = 0; i < text.size(); ++i)
        if (is_c0_or_del(static_cast<unsigned char>(text[i])) || is_c1_at(text, i))
            return true;
    return false;
}

std::string escape_control_characters(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    char hex[8];
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A backslash is handled first, so an escape already in the input comes out doubled and
        // cannot be mistaken for one made here.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (is_c0_or_del(c)) {
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        } else if (is_c1_at(text, i)) {
            std::snprintf(hex, sizeof(hex), "\\u%04x", static_cast<unsigned char>(text[i + 1]));
            out += hex;
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace KRV
