/*
 * Checks the mapping between serial device paths and port numbers. ttyS0 to ttyS15 are fixed at 1
 * to 16, ttyUSB0 to ttyUSB31 at 17 to 48, and ttyACM0 to ttyACM31 at 49 to 80. Any other path is
 * registered into 81 to 96 in order of first use. The tests cover both lookup directions, paths
 * just outside a family, running out of numbers, concurrent registration and the process-wide
 * shorthand functions.
 */
#include "platform/port_registry.h"

#include <gtest/gtest.h>

#include <thread>

namespace kivalo {
namespace {

TEST(PortRegistry, FixedPathsMapBothWays) {
    struct Case {
        const char* path;
        uint32_t number;
    };
    const Case cases[] = {
        {"/dev/ttyS0", 1},    {"/dev/ttyS15", 16},   {"/dev/ttyUSB0", 17}, {"/dev/ttyUSB31", 48},
        {"/dev/ttyACM0", 49}, {"/dev/ttyACM31", 80}, {"/dev/ttyUSB5", 22},
    };
    PortRegistry registry;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(registry.PortNumberOfPath(c.path), c.number);
        // Each fixed number maps back to its path, for example 22 back to ttyUSB5 (17 + 5).
        EXPECT_EQ(registry.PathOfPortNumber(c.number), std::string(c.path));
        // Registering a fixed path gives its fixed number and takes no slot.
        EXPECT_EQ(registry.RegisterPort(c.path), c.number);
    }
    // No registered slot was used, since every path passed in was a fixed one.
    EXPECT_TRUE(registry.RegisteredPaths().empty());
}

TEST(PortRegistry, PathsOutsideTheFixedFamiliesHaveNoFixedNumber) {
    // Leading zeros, missing or non-digit suffixes, indexes past 15 or 31, and relative paths all
    // fall outside the fixed families.
    const char* paths[] = {"/dev/ttyS16",
                           "/dev/ttyUSB32",
                           "/dev/ttyACM32",
                           "/dev/ttyS01",
                           "/dev/ttyS",
                           "/dev/ttyUSBx",
                           "/dev/ttyS-1",
                           "ttyUSB0",
                           "/dev/pts/3",
                           "/dev/ttyS1000",
                           ""};
    PortRegistry registry;
    for (const char* p : paths) {
        SCOPED_TRACE(p);
        EXPECT_EQ(FixedPortNumberOfPath(p), std::nullopt);
        EXPECT_EQ(registry.PortNumberOfPath(p), std::nullopt);
    }
    // 0, and 97 and above, lie outside every range; 81 and 96 have no path until something is
    // registered.
    for (uint32_t n : {0u, 81u, 96u, 97u, 512u}) {
        EXPECT_EQ(registry.PathOfPortNumber(n), std::nullopt) << n;
    }
}

TEST(PortRegistry, ExplicitPathsTakeCom81To96InOrderAndKeepTheirNumber) {
    PortRegistry registry;
    EXPECT_EQ(registry.RegisterPort("/dev/pts/7"), 81u);
    EXPECT_EQ(registry.RegisterPort("/dev/serial/by-id/usb-x"), 82u);
    EXPECT_EQ(registry.RegisterPort("/dev/pts/7"), 81u);
    EXPECT_EQ(registry.PathOfPortNumber(82), "/dev/serial/by-id/usb-x");
    EXPECT_EQ(registry.PortNumberOfPath("/dev/pts/7"), 81u);
    EXPECT_EQ(registry.RegisterPort(""), std::nullopt);
    // i from 2 to 15 fills 83 to 96, so all sixteen registered numbers are used.
    for (int i = 2; i < 16; ++i) {
        EXPECT_EQ(registry.RegisterPort("/tmp/p" + std::to_string(i)), 81u + i);
    }
    // All 16 numbers taken: a new path gets none, a known one still has its number.
    EXPECT_EQ(registry.RegisterPort("/tmp/one-too-many"), std::nullopt);
    EXPECT_EQ(registry.RegisterPort("/tmp/p15"), 96u);
    EXPECT_EQ(registry.RegisteredPaths().size(), 16u);
}

TEST(PortRegistry, ConcurrentRegistrationGivesEachPathOneNumber) {
    PortRegistry registry;
    std::vector<std::thread> threads;
    std::vector<std::optional<uint32_t>> got(8);
    for (int t = 0; t < 8; ++t) {
        // Eight threads register four paths, two threads per path, racing for the same entries.
        threads.emplace_back(
            [&, t] { got[t] = registry.RegisterPort("/tmp/shared" + std::to_string(t % 4)); });
    }
    for (auto& th : threads) {
        th.join();
    }
    for (int t = 0; t < 8; ++t) {
        ASSERT_TRUE(got[t].has_value());
        // Both threads for a path got the same number, and a lookup by that number returns the
        // path.
        EXPECT_EQ(got[t], got[t % 4]);
        EXPECT_EQ(registry.PathOfPortNumber(*got[t]), "/tmp/shared" + std::to_string(t % 4));
    }
    // Four distinct paths took exactly four numbers.
    EXPECT_EQ(registry.RegisteredPaths().size(), 4u);
}

TEST(PortRegistry, GlobalShorthandsUseOneRegistry) {
    // The shorthands share one registry for the whole process, so earlier registrations may have
    // taken 81; only consistency is checked.
    auto n = RegisterPortPath("/tmp/global-port-registry-test");
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(PortPathFromNumber(*n), "/tmp/global-port-registry-test");
    EXPECT_EQ(PortNumberFromPath("/tmp/global-port-registry-test"), n);
}

} // namespace
} // namespace kivalo
