// The elements of the string side file (the format is described in strings_file_private.h).
//
// Texts are byte strings: an operator's text is UTF-8, but a PLC's or a Modbus client's bytes may be anything
// (Latin-1 from an older panel). The JSON writer escapes a text as if it were UTF-8, so a stray byte would be
// read back as another character, swallowing the bytes after it. "value" is therefore always valid UTF-8, and
// a text that is not carries its exact bytes beside it.

#include <cstddef>
#include <set>
#include <string>
#include <utility>

#include <json/json.h>

#include "file_replace.h"
#include "log_private.h"
#include "strings_file_private.h"

namespace KRV {

namespace {

bool continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence at p (n bytes left), or 0: no overlong form, no surrogate, nothing
// beyond U+10FFFF.
size_t utf8_sequence(const unsigned char* p, size_t n)
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (n < length || p[1] < low || p[1] > high)
        return 0;
    for (size_t k = 2; k < length; ++k)
        if (!continuation(p[k]))
            return 0;
    return length;
}

// The text with every byte that belongs to no well-formed sequence replaced by U+FFFD; valid tells whether
// there was none.
std::string utf8_cleaned(const std::string& text, bool& valid)
{
    valid = true;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    std::string cleaned;
    for (size_t i = 0; i < n;) {
        const size_t length = utf8_sequence(p + i, n - i);
        if (length == 0) {
            if (valid) {
                valid = false;
                cleaned.reserve(n + 2);
                cleaned.assign(text, 0, i);
            }
            cleaned += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (!valid)
            cleaned.append(text, i, length);
        i += length;
    }
    return valid ? text : cleaned;
}

const char HEX_DIGITS[] = "0123456789abcdef";

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const char REPLACEMENT[] = "\xEF\xBF\xBD";

bool holds_replacement(const std::string& text)
{
    return text.find(REPLACEMENT) != std::string::npos;
}

// The text under member as valid UTF-8 and, when it is no UTF-8 (or, with alsoReplacement, holds U+FFFD), its
// exact bytes under bytesMember.
void put_bytes(Json::Value& element, const char* member, const char* bytesMember, const std::string& text,
               bool alsoReplacement)
{
    bool valid;
    element[member] = utf8_cleaned(text, valid);
    if (!valid || (alsoReplacement && holds_replacement(text)))
        element[bytesMember] = hex_of(text);
}

std::string element_text(Json::ArrayIndex k, const std::string& path)
{
    return "element " + std::to_string(k) + " of strings file '" + path + "'";
}

// text (member as read) replaced by the exact bytes under bytesMember where the element k has them and they
// come to it cleaned; true when they were taken.
bool take_bytes(const Json::Value& element, const char* member, const char* bytesMember, std::string& text,
                Json::ArrayIndex k, const std::string& path)
{
    const Json::Value& bytes = element[bytesMember];
    if (bytes.isNull())
        return false;
    std::string exact;
    if (!bytes.isString() || !bytes_of(bytes.asString(), exact)) {
        log_err("WARNING [STRINGS]: " + element_text(k, path) + " has \"" + bytesMember +
                "\" that are no hex digits, its \"" + member + "\" taken instead");
        return false;
    }
    bool valid;
    if (utf8_cleaned(exact, valid) != text) {
        log_err("WARNING [STRINGS]: " + element_text(k, path) + " has \"" + bytesMember + "\" that are not its \"" +
                member + "\", its \"" + member + "\" taken instead");
        return false;
    }
    text.swap(exact);
    return true;
}

} // namespace

std::string hex_of(const std::string& bytes)
{
    std::string hex;
    hex.reserve(2 * bytes.size());
    for (const char c : bytes) {
        const unsigned char b = static_cast<unsigned char>(c);
        hex += HEX_DIGITS[b >> 4];
        hex += HEX_DIGITS[b & 0x0F];
    }
    return hex;
}

bool bytes_of(const std::string& hex, std::string& bytes)
{
    if (hex.size() % 2 != 0)
        return false;
    bytes.clear();
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_digit(hex[i]);
        const int lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

std::string strings_file_name(const std::string& name)
{
    bool valid;
    return utf8_cleaned(name, valid);
}

void write_strings_file(const std::string& path, const strings_entries_t& entries)
{
    Json::Value root(Json::arrayValue);
    for (const StringsFileEntry& entry : entries) {
        Json::Value element(Json::objectValue);
        element["id"] = Json::Int(entry.id);
        put_bytes(element, "value", "bytes", entry.text, false);
        // A name holding U+FFFD without bytes would be read as one the earlier release cleaned.
        if (!entry.variable.empty())
            put_bytes(element, "variable", "variable_bytes", entry.variable, true);
        root.append(element);
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "   ";
    const std::string text = Json::writeString(writer, root) + "\n";
    std::string error;
    if (!replace_file_contents(path, text.data(), text.size(), error, 0600))
        throw BackingStoreException("can't write strings file '" + path + "': " + error);
}

strings_elements_t strings_file_entries(const Json::Value& root, const std::string& path)
{
    strings_elements_t elements;
    std::set<str_id_t> ids;
    for (Json::ArrayIndex k = 0; k < root.size(); ++k) {
        const Json::Value& element = root[k];
        const bool usable = element.isObject() && element["id"].isInt() && element["id"].asInt() >= 1 &&
                            element["value"].isString();
        if (!usable) {
            log_err("WARNING [STRINGS]: skipping " + element_text(k, path) + " (no id of 1 or above with a text)");
            continue;
        }
        strings_file_element_t read{{element["id"].asInt(), element["value"].asString(), std::string()}, false};
        StringsFileEntry& entry = read.entry;
        if (!ids.insert(entry.id).second) {
            log_err("WARNING [STRINGS]: skipping " + element_text(k, path) + " (id " + std::to_string(entry.id) +
                    " given twice)");
            continue;
        }
        take_bytes(element, "value", "bytes", entry.text, k, path);
        const Json::Value& variable = element["variable"];
        if (variable.isString()) {
            entry.variable = variable.asString();
            const bool exact = take_bytes(element, "variable", "variable_bytes", entry.variable, k, path);
            read.cleanedName = !exact && holds_replacement(entry.variable);
        } else if (!variable.isNull()) {
            log_err("WARNING [STRINGS]: " + element_text(k, path) +
                    " names no variable by text, taken by its id alone");
        } else if (!element["variable_bytes"].isNull()) {
            log_err("WARNING [STRINGS]: " + element_text(k, path) +
                    " has \"variable_bytes\" without \"variable\", ignored: taken by its id alone");
        }
        elements.push_back(std::move(read));
    }
    return elements;
}

} // namespace KRV
