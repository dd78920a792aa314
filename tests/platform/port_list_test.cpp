// The sysfs port list and its friendly names, on a fake sysfs tree.
#include "platform/port_list.h"

#include "support/fake_sysfs.h"

#include <gtest/gtest.h>

namespace kivalo {
namespace {

using testing::FakeSysfs;

// Reduces each port to its device path and its shown name, so a whole listing can be compared in
// one expectation.
std::vector<std::pair<std::string, std::string>>
PathsAndNames(const std::vector<SerialPortInfo>& ports) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& p : ports) {
        out.emplace_back(p.Path, p.FriendlyName);
    }
    return out;
}

TEST(PortList, NamesEachKindOfPortAsTheDeviceManagerDoes) {
    FakeSysfs sysfs;
    // The virtual entries, and ttyS1 with no UART behind it, do not appear in the expected list.
    sysfs.AddVirtual("tty0");
    sysfs.AddVirtual("ptmx");
    sysfs.AddPlatformSerial("ttyS0", "4");
    sysfs.AddPlatformSerial("ttyS1", "0"); // no UART behind it
    sysfs.AddUsbSerial("ttyUSB0", "ftdi_sio", "Varnook USB UART");
    // An empty product name falls back to the generic USB serial name.
    sysfs.AddUsbSerial("ttyUSB3", "pl2303", "");
    sysfs.AddAcm("ttyACM0", "Some Board CDC"); // cdc_acm hides the product
    PortRegistry registry;
    PortList list(sysfs.Root(), &registry);
    // Numbers follow the registry's fixed families: ttyS0 is 1, ttyUSB0 is 17, ttyUSB3 is 20 and
    // ttyACM0 is 49.
    auto ports = list.List();
    EXPECT_EQ(PathsAndNames(ports), (std::vector<std::pair<std::string, std::string>>{
                                        {"/dev/ttyS0", "Communications Port (COM1)"},
                                        {"/dev/ttyUSB0", "Varnook USB UART (COM17)"},
                                        {"/dev/ttyUSB3", "USB Serial Port (COM20)"},
                                        {"/dev/ttyACM0", "USB Serial Device (COM49)"},
                                    }));
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports[0].PortNumber, 1u);
    EXPECT_EQ(ports[1].PortNumber, 17u);
    EXPECT_EQ(ports[1].Driver, "ftdi_sio");
    EXPECT_EQ(ports[3].PortNumber, 49u);
    EXPECT_EQ(ports[3].Driver, "cdc_acm");
    // Ports found in sysfs are never marked Explicit.
    for (const auto& p : ports) {
        EXPECT_FALSE(p.Explicit);
    }
}

TEST(PortList, PortsWithoutAFixedNumberAreRegistered) {
    FakeSysfs sysfs;
    // ttyXRUSB is outside the fixed families, so it receives the first registered number, 81.
    sysfs.AddUsbSerial("ttyXRUSB0", "xr_serial", "XR21V1410");
    PortRegistry registry;
    PortList list(sysfs.Root(), &registry);
    auto ports = list.List();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].PortNumber, 81u);
    EXPECT_EQ(ports[0].FriendlyName, "XR21V1410 (COM81)");
    EXPECT_EQ(list.List()[0].PortNumber, 81u); // stable on the next listing
}

TEST(PortList, ExplicitAndSimulatedPortsFollowTheSysfsPorts) {
    FakeSysfs sysfs;
    sysfs.AddUsbSerial("ttyUSB1", "ftdi_sio", "FT232R USB UART");
    sysfs.AddUsbSerial("ttyUSB2", "ftdi_sio", "FT232R USB UART");
    PortRegistry registry;
    PortList list(sysfs.Root(), &registry);
    // Explicit and simulated paths outside the fixed families take numbers from 81 upward in order
    // of adding; ttyUSB2 keeps its fixed number 19.
    EXPECT_EQ(list.AddExplicitPort("/dev/pts/9"), 81u);
    EXPECT_EQ(list.AddSimulatedDevicePort("/dev/pts/4"), 82u);
    EXPECT_EQ(list.AddExplicitPort("/dev/ttyUSB2"), 19u); // replaces the sysfs entry
    EXPECT_EQ(list.AddExplicitPort("/dev/pts/9"), 81u);   // twice: same number, one entry
    // An empty path gets no number.
    EXPECT_FALSE(list.AddExplicitPort(""));
    auto ports = list.List();
    // Sysfs ports come first, then explicit and simulated ones in order of adding; ttyUSB2 has
    // moved to the end as an explicit entry whose name shows its path.
    EXPECT_EQ(PathsAndNames(ports), (std::vector<std::pair<std::string, std::string>>{
                                        {"/dev/ttyUSB1", "FT232R USB UART (COM18)"},
                                        {"/dev/pts/9", "USB Serial Device (/dev/pts/9)"},
                                        {"/dev/pts/4", "Varnook USB UART (simulated)"},
                                        {"/dev/ttyUSB2", "USB Serial Device (/dev/ttyUSB2)"},
                                    }));
    EXPECT_TRUE(ports[1].Explicit);
    // Removing the simulated entry leaves three ports.
    list.RemoveExplicitPort("/dev/pts/4");
    EXPECT_EQ(list.List().size(), 3u);
}

TEST(PortList, MissingSysfsGivesOnlyExplicitPorts) {
    PortRegistry registry;
    // A missing sysfs root yields an empty list rather than an error.
    PortList list("/nonexistent-sysfs-root", &registry);
    EXPECT_TRUE(list.List().empty());
    list.AddSimulatedDevicePort("/dev/pts/77");
    ASSERT_EQ(list.List().size(), 1u);
    EXPECT_EQ(list.List()[0].PortNumber, 81u);
}

} // namespace
} // namespace kivalo
