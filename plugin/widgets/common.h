#ifndef KRV_WIDGETS_COMMON_H
#define KRV_WIDGETS_COMMON_H

// Text crossing between the engine (UTF-8 std::string) and Qt (QString). Both conversions stop at the
// first zero character, as the engine's C strings do.

#include <string>

#include <QString>

// Everything declared below is the widget library's public API: exported from the shared library.
#pragma GCC visibility push(default)

std::string qs_to_string(const QString& qs);
QString string_to_qs(const std::string& s);

#pragma GCC visibility pop

#endif
