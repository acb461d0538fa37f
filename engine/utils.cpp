#include "utils.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <ios>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

bool parse_int64(int64_t& value, const std::string& text, int base)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    static_assert(sizeof(long long) == sizeof(int64_t), "strtoll reads 64 bits");
    value = std::strtoll(begin, &end, base);
    return end == begin + text.size() && *end == '\0';
}

bool parse_int(int32_t& value, const std::string& text, int base)
{
    // The 64-bit reading and a clamp give the saturation of strtol on a 32-bit long.
    int64_t v = 0;
    const bool whole = parse_int64(v, text, base);
    if (v > INT32_MAX)
        value = INT32_MAX;
    else if (v < INT32_MIN)
        value = INT32_MIN;
    else
        value = static_cast<int32_t>(v);
    return whole;
}

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

bool parse_float(double& value, const std::string& text)
{
    // from_chars reads the "C" form whatever locale the process has set (a stream follows the global
    // locale: under de_DE "1.5" is 15 with a grouping error). Leading blanks and a plus sign are
    // accepted as a stream accepts them; the number must be decimal digits with an optional point
    // and exponent (no inf, nan or hexadecimal) and take the whole rest of the text.
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end && is_blank(*p))
        ++p;
    const bool plus = p < end && *p == '+';
    if (plus)
        ++p;
    const char* const digits = !plus && p < end && *p == '-' ? p + 1 : p;
    if (digits == end || !(is_digit(*digits) || *digits == '.'))
        return false;
    double parsed = 0.0;
    const std::from_chars_result r = std::from_chars(p, end, parsed, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != end)
        return false;
    value = parsed;
    return true;
}

bool has_suffix(const std::string& str, const std::string& suffix)
{
    return str.size() >= suffix.size() &&
           str.compare(str.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string replace_ext(const std::string& pathname, const std::string& new_ext)
{
    const std::string::size_type dot = pathname.rfind('.');
    if (dot == std::string::npos)
        return pathname;
    return pathname.substr(0, dot) + new_ext;
}

bool file_exists(const std::string& name)
{
    struct stat st;
    return ::stat(name.c_str(), &st) == 0;
}

bool file_accessible(const std::string& name)
{
    return ::access(name.c_str(), F_OK) == 0;
}

std::vector<std::string>& split(const std::string& text, char delim, std::vector<std::string>& elems)
{
    std::istringstream is(text);
    std::string item;
    while (std::getline(is, item, delim))
        elems.push_back(item);
    return elems;
}

std::vector<std::string> split(const std::string& text, char delim)
{
    std::vector<std::string> elems;
    split(text, delim, elems);
    return elems;
}

std::string slurp(std::istream& in)
{
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string slurp(const std::string& pathname)
{
    std::ifstream in(pathname, std::ios::in | std::ios::binary);
    if (!in.is_open())
        return std::string();
    return slurp(in);
}

namespace KRV {

int32_t pow10(int n)
{
    static const int32_t table[10] = {
        1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000,
    };
    if (n < 0)
        return 1;
    if (n <= 9)
        return table[n];
    // 10^n = 2^n * 5^n is a multiple of 2^32 from n = 32 on.
    if (n >= 32)
        return 0;
    uint32_t r = 1;
    for (int i = 0; i < n / 2; ++i)
        r *= 100u;
    if (n % 2)
        r *= 10u;
    return static_cast<int32_t>(r);
}

void hexdump(std::ostream& os, const void* start, unsigned len)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(start);
    // Saved field by field: copyfmt into a stream without a buffer throws when os reports
    // errors by exception. The flags are set whole, so that a caller's left adjustment,
    // showbase or uppercase cannot change the fixed columns.
    const std::ios_base::fmtflags savedFlags = os.flags();
    const char savedFill = os.fill();
    const std::streamsize savedWidth = os.width();
    os.flags(std::ios_base::hex | std::ios_base::right);
    os.fill('0');

    unsigned offset = 0;
    while (offset < len) {
        const unsigned taken = len - offset < 16 ? len - offset : 16;
        os << std::setw(8) << offset;
        for (unsigned pos = 0; pos < 16; ++pos) {
            if (pos == 0 || pos == 8)
                os << ' ';
            if (pos < taken)
                os << ' ' << std::setw(2) << static_cast<unsigned>(bytes[offset + pos]);
            else
                os << "   ";
        }
        os << "  ";
        for (unsigned pos = 0; pos < taken; ++pos) {
            const signed char c = static_cast<signed char>(bytes[offset + pos]);
            os << (c >= 32 ? static_cast<char>(c) : '.');
        }
        os << '\n';
        offset += taken;
    }

    os.flags(savedFlags);
    os.fill(savedFill);
    os.width(savedWidth);
}

const char* null_to_empty(const char* s)
{
    return s ? s : "";
}

} // namespace KRV
