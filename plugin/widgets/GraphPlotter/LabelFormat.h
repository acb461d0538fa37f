#ifndef KRV_WIDGETS_PLOT_LABELFORMAT_H
#define KRV_WIDGETS_PLOT_LABELFORMAT_H

#include <QString>

namespace KRV {
namespace Widgets {
namespace Plot {

// The plotter's own helpers: its header is not installed, so the library does not export them.
#pragma GCC visibility push(hidden)

// Decimals enough for values spacing apart to read differently: at least one, more for a spacing below 1 or
// one that a decimal falls short of (0.25 takes two).
int labelDecimals(double spacing);
// The value in fixed notation with labelDecimals(spacing) decimals; one that rounds to zero has no minus sign.
QString labelText(double value, double spacing);

#pragma GCC visibility pop

} // namespace Plot
} // namespace Widgets
} // namespace KRV

#endif
