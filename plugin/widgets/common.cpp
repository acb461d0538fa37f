/*
 * Converts between QString and UTF-8 std::string; both directions end the text at its first zero
 * character.
 */
#include "common.h"

#include <QByteArray>

std::string qs_to_string(const QString& qs)
{
    const QByteArray utf8 = qs.toUtf8();
    return std::string(utf8.constData());
}

QString string_to_qs(const std::string& s)
{
    return QString::fromUtf8(s.c_str(), -1);
}
