// A program of its own that loads a configuration the way an application does and reports on it, for the
// tests where what matters is a later process start: the first start reads the text and writes the twin,
// the next one reads the twin in a process that has seen nothing of the first.
//
//     store_probe CONFIG COMMAND...
//
// Commands, run in order after the load, each answered by one line "probe: ..." on standard output:
//     show NAME        the value's decimal text in the internal unit (from the variable's own unit)
//     set NAME TEXT    setValueFromRepr of TEXT given in the internal unit
//     raw NAME         the stored value as an integer
//     unit NAME        the unit's name, "made" or "none" (whether the unit object exists), scale and offset
//     head NAME        the variable's index, its headReference and the name at that index ("-" for none)
//     save PATH        saveConfig(PATH)
// Exit status 0, or 1 with "RUNTIME ERROR: ..." on standard error when something fails.

#include <iostream>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>

#include "engine.h"

using namespace KRV;

namespace {

void answer(const std::string& line)
{
    std::cout << "probe: " << line << std::endl;
}

std::string numbers(double a, double b)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << a << " " << b;
    return text.str();
}

void run(DataStore& ds, int argc, char** argv)
{
    for (int i = 2; i < argc;) {
        const std::string command = argv[i++];
        const int needs = command == "set" ? 2 : 1;
        if (i + needs > argc)
            throw std::runtime_error("command '" + command + "' lacks its arguments");
        const std::string name = argv[i++];
        if (command == "show") {
            answer("show " + name + " " + ds.getValueDecimalRepr(name, DisplayUnitPtr()));
        } else if (command == "set") {
            ds.setValueFromRepr(name, std::string(argv[i++]), DisplayUnitPtr());
            answer("set " + name);
        } else if (command == "raw") {
            answer("raw " + name + " " + ds.getRawValueIntRepr(name));
        } else if (command == "unit") {
            const VariableDescr& vd = ds.getDescription(name);
            answer("unit " + name + " " + vd.unit() + " " + (vd.unitPtr() ? "made " : "none ") +
                   numbers(vd.linearUnitScale(), vd.linearUnitOffset()));
        } else if (command == "head") {
            const VariableDescr& vd = ds.getDescription(name);
            const int head = vd.headReference;
            const bool inside = head >= 0 && static_cast<size_t>(head) < ds.getNVariables();
            answer("head " + name + " " + std::to_string(vd.index) + " " + std::to_string(head) + " " +
                   (inside ? ds.getDescription(head).name : std::string("-")));
        } else if (command == "save") {
            ds.saveConfig(name);
            answer("save " + name);
        } else {
            throw std::runtime_error("unknown command '" + command + "'");
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: store_probe CONFIG COMMAND..." << std::endl;
        return 2;
    }
    try {
        DataStore ds;
        ds.loadConfig(argv[1]);
        run(ds, argc, argv);
    } catch (const std::runtime_error& e) {
        std::cerr << "RUNTIME ERROR: " << e.what() << std::endl;
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "GENERIC EXCEPTION: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
