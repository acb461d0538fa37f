// A program of its own that loads a configuration the way an application does and reports on it, for the
// tests where what matters is a later process start: the first start reads the text and writes the twin,
// the next one reads the twin in a process that has seen nothing of the first. It can also run the store's
// threads the way an application does, for the tests that kill it.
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
//     text NAME        the string's bytes, two hex digits each ("-" for the empty string)
//     settext NAME HEX setValue of the string with the bytes given in hex
//     cleartext NAME   the string's record takes a value that holds no id, as an observer's change to such a value
//                      stores it (no cycle may run)
//     observers MS     the observers cycle, every MS ms, on a thread of its own
//     remotes MS       the remote-update cycle (blocks), every MS ms, on a thread of its own
//     pause            pauseRemoteUpdate(true)
//     server PORT      the store's Modbus server on 127.0.0.1:PORT (0: a port the kernel chooses), on a thread of
//                      its own, once it listens; answered with the port it listens on
//     copy HEAD NAME   an observer of each element of the C-string run at HEAD that sets the string NAME to the
//                      run's text (up to the first NUL) when the element changes (an observers cycle calls it)
//     waittext NAME HEX  waits until the string holds the bytes given in hex (at most 30 s, else fails)
//     sleep MS         waits MS ms
//     hold             answers, then waits until the process is ended (the tests kill it)
// The threads are stopped and joined before the store goes. Exit status 0, or 1 with "RUNTIME ERROR: ..." on
// standard error when something fails.

#include <chrono>
#include <iostream>
#include <locale>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "engine.h"
#include "hex_bytes.h"
#include "server_thread.h"

using namespace KRV;
using krvtest::bytes_of;
using krvtest::hex_of;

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

// The threads the commands started, stopped and joined when the commands are done.
struct Threads {
    DataStore& ds;
    std::vector<std::thread> cycles;
    std::unique_ptr<krvtest::ServerThread> server;

    ~Threads()
    {
        ds.pauseRemoteUpdate(false);
        ds.stopUpdateObserver();
        ds.stopRemoteUpdate();
        for (std::thread& t : cycles)
            t.join();
        if (server)
            server->stop();
    }
};

const std::map<std::string, int> ARGUMENTS = {
    {"show", 1},      {"set", 2},       {"raw", 1},     {"unit", 1},   {"head", 1},   {"save", 1},
    {"text", 1},      {"settext", 2},   {"cleartext", 1}, {"observers", 1}, {"remotes", 1}, {"pause", 0},
    {"server", 1},    {"copy", 2},      {"sleep", 1},   {"waittext", 2}, {"hold", 0}};

void run(DataStore& ds, int argc, char** argv)
{
    Threads threads{ds, {}, nullptr};
    for (int i = 2; i < argc;) {
        const std::string command = argv[i++];
        const auto arguments = ARGUMENTS.find(command);
        if (arguments == ARGUMENTS.end())
            throw std::runtime_error("unknown command '" + command + "'");
        if (i + arguments->second > argc)
            throw std::runtime_error("command '" + command + "' lacks its arguments");
        const std::string name = arguments->second > 0 ? argv[i++] : "";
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
        } else if (command == "text") {
            answer("text " + name + " " + hex_of(ds.getRawValueAsString(name)));
        } else if (command == "settext") {
            ds.setValue(name, bytes_of(argv[i++]));
            answer("settext " + name);
        } else if (command == "cleartext") {
            ds.getRawValue(name) = VariableValue(PLC_STRING);
            ds._stringsChanged();
            answer("cleartext " + name);
        } else if (command == "observers" || command == "remotes") {
            const long ms = std::stol(name);
            if (command == "observers")
                threads.cycles.emplace_back([&ds, ms] { ds.updateObservers(ms); });
            else
                threads.cycles.emplace_back([&ds, ms] { ds.updateRemotesBlocks(ms); });
            answer(command + " " + name);
        } else if (command == "pause") {
            ds.pauseRemoteUpdate(true);
            answer("pause");
        } else if (command == "server") {
            threads.server.reset(new krvtest::ServerThread(ds, std::stoi(name)));
            if (!threads.server->waitListening())
                throw std::runtime_error("the Modbus server does not listen on port " + name);
            answer("server " + std::to_string(threads.server->port()));
        } else if (command == "copy") {
            const std::string to = argv[i++];
            // Every element: a write of the run (a client's register write, a block read) stores its elements
            // one by one, and a pass may come between them.
            const VariableDescr& head = ds.getDescription(name);
            for (int k = 0; k < head.CZStringNVars(); ++k)
                ds.addVariableObserver(head.index + k, [&head, to](DataStore& store, VariableDescr&, VariableValue&,
                                                                   VariableValue&) {
                    const std::string run = store.getCString(head);
                    store.setValue(to, run.substr(0, run.find('\0')));
                    return true;
                });
            answer("copy " + name + " " + to);
        } else if (command == "waittext") {
            const std::string bytes = bytes_of(argv[i++]);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (ds.getRawValueAsString(name) != bytes)
                if (std::chrono::steady_clock::now() > end)
                    throw std::runtime_error("string '" + name + "' never held " + hex_of(bytes));
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            answer("waittext " + name);
        } else if (command == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(name)));
            answer("sleep " + name);
        } else if (command == "hold") {
            answer("hold");
            for (;;)
                pause();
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
