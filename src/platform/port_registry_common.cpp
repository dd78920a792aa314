/*
 * Maps serial device paths to port numbers and back. Three path families get fixed numbers from a
 * constant table, and any other path is appended to a per-registry vector whose index i stands for
 * number 81 + i. Fixed lookups take no lock; only the vector is guarded by the registry's mutex.
 * No entry is ever removed here, so a number once given keeps its path.
 */
#include "platform/port_registry.h"

#include <array>

namespace kivalo {
namespace {

struct FixedFamily {
    std::string_view prefix;
    uint32_t firstNumber;
    uint32_t count;
};

// Each family covers numbers firstNumber to firstNumber + count − 1: 1–16, 17–48 and 49–80.
constexpr std::array<FixedFamily, 3> kFamilies = {{
    {"/dev/ttyS", 1, 16},
    {"/dev/ttyUSB", 17, 32},
    {"/dev/ttyACM", 49, 32},
}};

// 96 − 81 + 1 gives 16 registrable numbers.
constexpr uint32_t kRegisteredSlots = kLastPortNumber - kFirstRegisteredPortNumber + 1;

// Decimal digits without a leading zero (except "0" itself), at most 3 of them.
std::optional<uint32_t> ParseIndex(std::string_view digits) {
    // Allowing at most three digits keeps the value far from overflow before the family count
    // check is applied.
    if (digits.empty() || digits.size() > 3) {
        return std::nullopt;
    }
    // A leading zero such as "ttyUSB01" is refused, so each fixed number has exactly one spelling.
    if (digits.size() > 1 && digits.front() == '0') {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value;
}

} // namespace

std::optional<uint32_t> FixedPortNumberOfPath(std::string_view path) {
    for (const auto& family : kFamilies) {
        if (path.size() > family.prefix.size() &&
            path.substr(0, family.prefix.size()) == family.prefix) {
            auto index = ParseIndex(path.substr(family.prefix.size()));
            // For example, "/dev/ttyUSB32" parses to 32, which is not below 32, so it gets
            // nullopt.
            if (index && *index < family.count) {
                return family.firstNumber + *index;
            }
            // A path that matches a prefix but has a bad index does not try the remaining
            // families.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::string> FixedPathOfPortNumber(uint32_t number) {
    for (const auto& family : kFamilies) {
        if (number >= family.firstNumber && number < family.firstNumber + family.count) {
            // For example, number 20 falls in the ttyUSB family (17 + 3), giving "/dev/ttyUSB3".
            return std::string(family.prefix) + std::to_string(number - family.firstNumber);
        }
    }
    return std::nullopt;
}

std::optional<uint32_t> PortRegistry::RegisterPort(const std::string& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    // Fixed paths return before the lock and never take a slot.
    if (auto fixed = FixedPortNumberOfPath(path)) {
        return fixed;
    }
    std::lock_guard lock(Mutex);
    for (size_t i = 0; i < Registered.size(); ++i) {
        // A path registered earlier gets its original number back, so repeated registration is
        // idempotent.
        if (Registered[i] == path) {
            return kFirstRegisteredPortNumber + static_cast<uint32_t>(i);
        }
    }
    // Once all 16 slots are taken, any new path gets nullopt.
    if (Registered.size() >= kRegisteredSlots) {
        return std::nullopt;
    }
    Registered.push_back(path);
    // For example, the first path registered gets 81 + 0 = 81, and the third gets 83.
    return kFirstRegisteredPortNumber + static_cast<uint32_t>(Registered.size() - 1);
}

std::optional<std::string> PortRegistry::PathOfPortNumber(uint32_t number) const {
    if (auto fixed = FixedPathOfPortNumber(number)) {
        return fixed;
    }
    // Numbers outside 81–96 that are not fixed (0, or 97 and up) name no path.
    if (number < kFirstRegisteredPortNumber || number > kLastPortNumber) {
        return std::nullopt;
    }
    std::lock_guard lock(Mutex);
    size_t index = number - kFirstRegisteredPortNumber;
    // A number in range but not yet given out also yields nullopt.
    if (index < Registered.size()) {
        return Registered[index];
    }
    return std::nullopt;
}

std::optional<uint32_t> PortRegistry::PortNumberOfPath(std::string_view path) const {
    if (auto fixed = FixedPortNumberOfPath(path)) {
        return fixed;
    }
    std::lock_guard lock(Mutex);
    // A linear search over at most 16 entries. Unlike RegisterPort, this function never adds a
    // path.
    for (size_t i = 0; i < Registered.size(); ++i) {
        if (Registered[i] == path) {
            return kFirstRegisteredPortNumber + static_cast<uint32_t>(i);
        }
    }
    return std::nullopt;
}

std::vector<std::string> PortRegistry::RegisteredPaths() const {
    std::lock_guard lock(Mutex);
    return Registered;
}

PortRegistry& GlobalPortRegistry() {
    static PortRegistry registry;
    return registry;
}

std::optional<uint32_t> RegisterPortPath(const std::string& path) {
    return GlobalPortRegistry().RegisterPort(path);
}

std::optional<std::string> PortPathFromNumber(uint32_t number) {
    return GlobalPortRegistry().PathOfPortNumber(number);
}

std::optional<uint32_t> PortNumberFromPath(std::string_view path) {
    return GlobalPortRegistry().PortNumberOfPath(path);
}

} // namespace kivalo
