/*
 * Switches the global locale for the object's lifetime and restores the previous one only if the
 * switch happened.
 */
#include "global_locale.h"

#include <stdexcept>

namespace krvtest {

GlobalLocale::GlobalLocale(const std::string& name) : m_name(name)
{
    try {
        // An unknown locale name throws here, before the global locale changes.
        m_previous = std::locale::global(std::locale(name));
        m_active = true;
    } catch (const std::runtime_error&) {
        m_active = false;
    }
}

GlobalLocale::~GlobalLocale()
{
    if (m_active)
        std::locale::global(m_previous);
}

std::string GlobalLocale::unavailable() const
{
    return "the locale " + m_name + " is not installed (scripts/install-deps.sh generates it)";
}

} // namespace krvtest
