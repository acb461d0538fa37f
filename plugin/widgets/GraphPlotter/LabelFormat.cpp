#include "LabelFormat.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace KRV {
namespace Widgets {
namespace Plot {

namespace {

// Beyond what a double tells apart.
constexpr int MAX_DECIMALS = 15;
// A spacing that no short decimal holds (1/3) gets this many beyond the first that separates its multiples.
constexpr int MAX_EXTRA_DECIMALS = 2;

} // namespace

int labelDecimals(double spacing)
{
    spacing = std::fabs(spacing);
    if (!std::isfinite(spacing) || !(spacing > 0.0))
        return 1;
    // 10^-d <= spacing: neighbours differ in the last decimal shown.
    const int least = std::clamp(static_cast<int>(std::ceil(-std::log10(spacing) - 1e-9)), 1, MAX_DECIMALS);
    int d = least;
    for (; d < std::min(least + MAX_EXTRA_DECIMALS, MAX_DECIMALS); ++d) {
        const double scaled = spacing * std::pow(10.0, d);
        if (std::fabs(scaled - std::round(scaled)) <= 1e-6 * scaled)
            break;
    }
    return d;
}

QString labelText(double value, double spacing)
{
    QString text = QString::asprintf("%.*f", labelDecimals(spacing), value);
    // A rounding error just below zero would read "-0.0": zero has no sign.
    if (text.startsWith(QLatin1Char('-')) && !text.contains(QRegularExpression(QStringLiteral("[1-9]"))))
        text.remove(0, 1);
    return text;
}

} // namespace Plot
} // namespace Widgets
} // namespace KRV
