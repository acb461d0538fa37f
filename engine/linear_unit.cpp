#include "linear_unit_private.h"

#include <charconv>
#include <cmath>
#include <locale>
#include <sstream>
#include <stdexcept>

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

namespace {

// The shortest text that reads back as the number: two scales of one name differ in it.
std::string exact(double number)
{
    char text[32];
    const std::to_chars_result end = std::to_chars(text, text + sizeof(text), number);
    return std::string(text, end.ptr);
}

} // namespace

DisplayUnitPtr configured_linear_unit(const std::string& name, double scale, double offset)
{
    DisplayUnitPtr unit = DisplayUnitManager::Get(name);
    if (!unit) {
        DisplayUnitLinear::Make(name, DisplayUnitKind::Unknown, scale, offset);
        // Looked up again: a unit of the name made meanwhile by another thread is the one that converts.
        unit = DisplayUnitManager::Get(name);
    }
    // The name keeps six significant digits of each number: another unit of the name would convert this
    // variable with its own scale and offset.
    const auto* linear = dynamic_cast<const DisplayUnitLinear*>(unit.get());
    if (linear == nullptr || linear->scale() != scale || linear->offset() != offset)
        throw std::runtime_error(
            "has a linear unit of scale " + exact(scale) + " and offset " + exact(offset) + ", named '" + name +
            "' as " +
            (linear == nullptr ? std::string("a unit that is not linear")
                               : "the unit of scale " + exact(linear->scale()) + " and offset " + exact(linear->offset())) +
            " (unit names keep 6 significant digits of the scale and the offset)");
    return unit;
}

} // namespace KRV
