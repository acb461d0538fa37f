#ifndef KRV_WIDGETS_OPERATORENTRY_H
#define KRV_WIDGETS_OPERATORENTRY_H

// An operator's entry on its way into the store, and the text that the audit line gives of what was written.

#include <optional>
#include <string>

#include "engine.h"

namespace KRV {
namespace Widgets {

// The operator's entry as the store's text write (setValueFromRepr) is to read it, or nothing when it is no
// number for the variable. An operator types decimal: an integer without implied decimals is read in base 10
// (012 is twelve, 08 eight, 0x20 no number) and handed on as its plain decimal text, so the write's reading of
// files and tools (a leading 0 octal, 0x hexadecimal) cannot take it for another number. Integers with
// decimals and floats are decimal in any case; booleans and strings take any text.
std::optional<std::string> operator_entry(const VariableDescr& vd, const std::string& text);
// The same; an entry that is no number gets the line "ERROR: variable '<name>': entry '<text>' is not a number,
// not written" on standard error: a typing slip must not reach the PLC as 0.
std::optional<std::string> checked_operator_entry(const VariableDescr& vd, const std::string& text);

// The audit text of a value written: shown, the field's text of it, when that names the value; a float that
// the field's decimals cut (190.56 at 1 decimal shows 190.5) is given by its shortest text that reads back
// as the same float. written is in the unit that shown is in.
std::string written_text(const VariableValue& written, const std::string& shown);

} // namespace Widgets
} // namespace KRV

#endif
