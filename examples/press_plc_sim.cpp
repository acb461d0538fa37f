// The PLC of the example press line (plant.tsv), simulated by a stock libmodbus server on 127.0.0.1: its
// coils and holding registers hold a line running in automatic mode.
//
//     press_plc_sim [--lifetime SECONDS]
//
// Prints "press PLC on 127.0.0.1:PORT" (a free port) and serves until SIGINT or SIGTERM, or until it has run
// for its lifetime (default 600 s), so that a forgotten simulation does not stay behind. Time spent stopped
// (SIGSTOP, Ctrl-Z, a debugger) does not count.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <system_error>

#include <time.h>

#include "plc_server.h"

namespace {

// 32-bit values as the panel reads them: low word first.
void set32(krvtest::PlcServer& plc, int address, uint32_t value)
{
    plc.setRegisters(address, {static_cast<uint16_t>(value & 0xFFFF), static_cast<uint16_t>(value >> 16)});
}

void setFloat(krvtest::PlcServer& plc, int address, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    set32(plc, address, bits);
}

// The line's state; addresses as in plant.tsv, values in the variables' PLC units (decimals included).
void presetPressLine(krvtest::PlcServer& plc)
{
    plc.setBit(10, true);                     // machine_running
    plc.setBit(11, true);                     // door_closed
    plc.setBit(12, true);                     // estop_ok
    plc.setRegister(100, 2);                  // mode_select: automatic
    plc.setRegister(101, 7);                  // step_no
    plc.setRegister(102, 0x15);               // status_bits
    plc.setRegister(104, 0x0004);             // warning_word
    plc.setRegister(110, 118);                // line_speed 11.8 m/min
    plc.setRegister(111, static_cast<uint16_t>(-3));  // speed_offset -0.3 %
    setFloat(plc, 112, 13.27f);               // belt_tension kN
    plc.setRegister(114, 4180);               // belt_length mm
    plc.setRegister(120, 4470);               // press_force 447.0 kN
    plc.setRegister(121, 852);                // press_stroke 85.2 mm
    plc.setRegister(122, 350);                // press_dwell ms
    set32(plc, 124, 0x00A1B2C3);              // tool_id
    setFloat(plc, 130, 185.5f);               // oven_setpoint °C
    setFloat(plc, 132, 183.4f);               // oven_temp °C
    plc.setRegister(134, 45);                 // cool_time s
    plc.setRegister(135, 1480);               // oven_fan rpm
    set32(plc, 140, 12345);                   // pieces_total
    set32(plc, 142, 80000);                   // pieces_target
    set32(plc, 144, 8130);                    // run_seconds
}

// The signal of stop that came, or 0 once the process has run for lifetimeMs. The wait goes in short slices,
// each counted for no more than its own length: a slice during which the process was stopped counts as one
// slice, however long the stop (a stopped and continued wait also ends early, with EINTR).
int wait_for_stop(const sigset_t& stop, long long lifetimeMs)
{
    const long long SLICE_MS = 100;
    while (lifetimeMs > 0) {
        const long long sliceMs = std::min(SLICE_MS, lifetimeMs);
        const timespec timeout{static_cast<time_t>(sliceMs / 1000), static_cast<long>(sliceMs % 1000) * 1000000};
        const auto start = std::chrono::steady_clock::now();
        const int sig = sigtimedwait(&stop, nullptr, &timeout);
        if (sig > 0)
            return sig;
        if (errno != EAGAIN && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "sigtimedwait");
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const long long elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        lifetimeMs -= std::min(sliceMs, elapsedMs);
    }
    return 0;
}

int usage()
{
    std::cerr << "Usage: press_plc_sim [--lifetime SECONDS]" << std::endl;
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    long lifetime = 600;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--lifetime" && i + 1 < argc) {
            char* end = nullptr;
            lifetime = std::strtol(argv[++i], &end, 10);
            // Bounded (a year), so that its count of milliseconds cannot overflow.
            if (*end != '\0' || lifetime <= 0 || lifetime > 366L * 24 * 3600)
                return usage();
        } else {
            return usage();
        }
    }

    // Wait for the stop signals synchronously: blocked before the server's thread exists, so it inherits the mask.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    try {
        krvtest::PlcServer plc(200, 200, 200, 200);
        presetPressLine(plc);
        std::cout << "press PLC on " << plc.host() << ":" << plc.port() << std::endl;

        const int sig = wait_for_stop(stop, 1000LL * lifetime);
        plc.stop();
        std::cout << "press PLC stopped after " << plc.requestCount() << " requests"
                  << (sig == 0 ? " (lifetime over)" : "") << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "press_plc_sim: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
