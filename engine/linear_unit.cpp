#include "linear_unit_private.h"

#include <cmath>
#include <locale>
#include <sstream>

namespace KRV {

std::string linear_unit_name(double scale, double offset)
{
    // Whatever the global locale: the name is stored in the twin and looked up by other processes.
    std::ostringstream name;
    name.imbue(std::locale::classic());
    name << "linear_" << scale << "_" << offset;
    return name.str();
}

bool is_configured_linear_unit(const std::string& name, double scale, double offset)
{
    return name.compare(0, 7, "linear_") == 0 && name == linear_unit_name(scale, offset);
}

bool linear_unit_usable(double scale, double offset)
{
    return scale != 0.0 && std::isfinite(scale) && std::isfinite(offset);
}

DisplayUnitPtr configured_linear_unit(const std::string& name, double scale, double offset)
{
    if (DisplayUnitPtr unit = DisplayUnitManager::Get(name))
        return unit;
    return DisplayUnitLinear::Make(name, DisplayUnitKind::Unknown, scale, offset);
}

} // namespace KRV
