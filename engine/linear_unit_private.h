#ifndef KRV_LINEAR_UNIT_PRIVATE_H
#define KRV_LINEAR_UNIT_PRIVATE_H

// The linear units of a configuration (unit = { kind = "linear"; scale = ...; offset = ...; }): each is named
// "linear_" + scale + "_" + offset, the numbers in the default stream form of the "C" locale (six significant
// digits: scale 0.1 and offset 0 give linear_0.1_0), and is made, of kind Unknown, the first time a process
// meets its name. Both readers make it, the text and the compiled twin, so that a unit works on every start;
// the name is the twin's record of it and is looked up by other processes.

#include <string>

#include "DisplayUnit.h"

namespace KRV {

std::string linear_unit_name(double scale, double offset);

// Whether a descriptor's unit is a configured linear unit: its name is the one its scale and offset give.
// Any other unit (built in, or registered by the application) is kept by its name alone; its scale field is
// -1.0, which no configured unit named "linear_-1_0" can be taken for.
bool is_configured_linear_unit(const std::string& name, double scale, double offset);

// A scale that can be divided by and numbers that are finite: what converts both ways.
bool linear_unit_usable(double scale, double offset);

// The unit registered under the name, else a new linear unit of that name, scale and offset, registered.
// Throws std::runtime_error, worded to follow "variable 'x' ", when the unit of the name has another scale
// or offset (scales 3.280839 and 3.2808399 are both linear_3.28084_0) or is not linear.
DisplayUnitPtr configured_linear_unit(const std::string& name, double scale, double offset);

} // namespace KRV

#endif
