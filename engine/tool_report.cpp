/*
 * Formats exceptions for the command-line tools' failure reports. report_unhandled_exception
 * flushes standard output, rethrows the escaping exception to sort it by type, and prints its text
 * through exception_text.
 */
#include "tool_report_private.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include <libconfig.h++>

namespace KRV {

std::string exception_text(const std::exception& e)
{
    std::string text = e.what();
    if (const auto* pe = dynamic_cast<const libconfig::ParseException*>(&e)) {
        text += " ('";
        // getFile and getError may give null; each null is replaced by an empty string so the text
        // stays well formed.
        text += pe->getFile() != nullptr ? pe->getFile() : "";
        text += "' line " + std::to_string(pe->getLine()) + ": ";
        text += pe->getError() != nullptr ? pe->getError() : "";
        text += ")";
    }
    return text;
}

void report_unhandled_exception()
{
    std::cout.flush();
    std::fflush(stdout);
    const std::exception_ptr escaping = std::current_exception();
    // std::terminate can run with no exception in flight, and then nothing is printed.
    if (!escaping)
        return;
    try {
        std::rethrow_exception(escaping);
    } catch (const std::runtime_error& e) {
        std::cerr << "UNHANDLED RUNTIME ERROR: " << exception_text(e) << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "UNHANDLED EXCEPTION: " << exception_text(e) << std::endl;
    } catch (...) {
        std::cerr << "UNHANDLED EXCEPTION: (not a standard exception)" << std::endl;
    }
}

} // namespace KRV
