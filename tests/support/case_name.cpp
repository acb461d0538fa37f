/*
 * Turns printed test parameters into names: ASCII letters and digits are kept, and anything else
 * only marks a gap before the next kept piece.
 */
#include "case_name.h"

namespace krvtest {

namespace {

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::string case_name(const std::string& text)
{
    std::string name;
    bool gap = false;
    auto append = [&](const std::string& piece) {
        // An underscore goes only between pieces: a leading gap meets an empty name and a trailing
        // gap is never flushed, so " -5, x!" gives minus_5_x.
        if (gap && !name.empty())
            name += '_';
        gap = false;
        name += piece;
    };
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A minus sign would vanish with the other punctuation and make -5 read as 5.
        const bool sign =
            c == '-' && i + 1 < text.size() && is_digit(text[i + 1]) && (i == 0 || !is_alnum(text[i - 1]));
        if (sign) {
            append("minus");
            gap = true;
        } else if (is_alnum(c)) {
            append(std::string(1, c));
        } else {
            gap = true;
        }
    }
    return name;
}

} // namespace krvtest
