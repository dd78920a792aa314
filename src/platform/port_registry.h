// Port numbers (COMn, n in 1..96) and the Linux device paths they stand for.
//
// The rest of the program names a serial port by its number, as the settings file does
// (PortNumber 1 = COM1). On Linux the number is derived from the device path, so that it
// stays the same while the hardware stays the same:
//
//   /dev/ttyS<k>    k  0..15  ->  COM1  .. COM16   (COM(1 + k))
//   /dev/ttyUSB<k>  k  0..31  ->  COM17 .. COM48   (COM(17 + k))
//   /dev/ttyACM<k>  k  0..31  ->  COM49 .. COM80   (COM(49 + k))
//   any other path registered explicitly (a --port PATH option, the simulator's
//   pseudo-terminal) -> COM81 .. COM96, in the order of registration; a path registered
//   twice keeps its first number; once the 16 numbers are taken, further paths get none.
//
// <k> is written in decimal without leading zeros ("ttyUSB0", "ttyUSB12"). Paths are
// compared exactly as given: a symbolic link (/dev/serial/by-id/...) is its own path.
// Registering one of the fixed paths above gives its fixed number and takes no slot.
//
// All operations are thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivalo {

inline constexpr uint32_t kFirstPortNumber = 1;
inline constexpr uint32_t kLastPortNumber = 96;
inline constexpr uint32_t kFirstRegisteredPortNumber = 81;

// The fixed number of a standard serial device path (ttyS, ttyUSB, ttyACM), if it has one.
std::optional<uint32_t> FixedPortNumberOfPath(std::string_view path);
// The standard serial device path of a fixed number (1..80), if it is one.
std::optional<std::string> FixedPathOfPortNumber(uint32_t number);

class PortRegistry {
public:
    // Gives `path` a number: its fixed number, the number it was registered with before,
    // or the next free one of COM81..COM96. nullopt when the path is empty or all 16
    // numbers are taken.
    std::optional<uint32_t> RegisterPort(const std::string& path);

    // The device path of a port number: a fixed path for 1..80, a registered path for
    // 81..96. nullopt when the number names no path.
    std::optional<std::string> PathOfPortNumber(uint32_t number) const;

    // The number of a path: fixed or registered. nullopt when it has none (a path is not
    // registered by asking).
    std::optional<uint32_t> PortNumberOfPath(std::string_view path) const;

    // The explicitly registered paths in order (COM81 first).
    std::vector<std::string> RegisteredPaths() const;

private:
    mutable std::mutex Mutex;
    std::vector<std::string> Registered; // index i -> COM(81 + i)
};

// The one registry of the program.
PortRegistry& GlobalPortRegistry();

// Shorthands for the global registry.
std::optional<uint32_t> RegisterPortPath(const std::string& path);
std::optional<std::string> PortPathFromNumber(uint32_t number);
std::optional<uint32_t> PortNumberFromPath(std::string_view path);

} // namespace kivalo
