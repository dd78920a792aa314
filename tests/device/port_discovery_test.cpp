// The device search over real pseudo-terminals, each played by the simulator.
#include "device/port_discovery.h"

#include "device/tallux_lib.h"
#include "platform/serial_port.h"
#include "sim/tallux_sim.h"
#include "support/fake_sysfs.h"
#include "support/rounding_sys_calls.h"

#include <gtest/gtest.h>

#include <memory>

namespace kivalo {
namespace {

using namespace std::chrono_literals;
using sim::SimOptions;
using sim::TalluxSim;

// A timing of 20 ms instead of the defaults. It keeps these searches short, and the devices here
// still answer within it, as the test at 226 shows when its case is found.
constexpr DiscoveryTiming kQuick{20ms};

// EXPECT rather than ASSERT, so a simulator that fails to start is still returned and the test
// goes on to fail at its own checks.
std::unique_ptr<TalluxSim> StartSim(SimOptions options = {}) {
    auto s = std::make_unique<TalluxSim>(std::move(options));
    std::string error;
    EXPECT_TRUE(s->Start(&error)) << error;
    return s;
}

// The settings the failed-search tests check against: after a search that finds nothing, port 1 at
// 9600 must still be there.
MeasurementSettings NewFileSettings() {
    MeasurementSettings s;
    s.PortNumber = 1;
    s.BaudRate = 9600;
    s.Parity = 0;
    s.StopBits = 0;
    s.DataBits = 8;
    return s;
}

// The digits after "COM" are read as the number, and numbers past 255 wrap. For example, COM300
// gives 300 − 256 = 44. Names that do not start with "COM" followed by a digit give no number.
TEST(PortDiscovery, PortNamesGiveTheirNumbersModulo256) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"COM1", 1}, {"COM12", 12}, {"COM123", 123}, {"COM300", 44}, {"COM1000", 100}};
    for (const auto& [name, number] : cases) {
        EXPECT_EQ(PortNumberFromPortName(name), std::optional<uint8_t>(number)) << name;
    }
    EXPECT_EQ(PortNumberFromPortName("LPT1"), std::nullopt);
    EXPECT_EQ(PortNumberFromPortName("CO"), std::nullopt);
}

TEST(PortDiscovery, LongFriendlyNamesAreCutAt127Bytes) {
    // 17 bytes of prefix plus 183 fillers make 200 bytes. A cut at 127 keeps the whole prefix, so
    // the cut name still matches pass 1.
    std::string name = "Varnook USB UART " + std::string(183, 'x');
    ASSERT_EQ(name.size(), 200u);
    std::string cut = CutFriendlyName(name);
    EXPECT_EQ(cut, name.substr(0, 127));
    EXPECT_EQ(MatchingPasses(cut), std::vector<int>{1});
    // A cut never splits a character: 126 bytes and a 3-byte character keep 126 bytes.
    std::string japanese = std::string(126, 'a') + "シ";
    // 126 + 3 = 129 bytes is over the limit. A cut at 127 would land inside the character, so it
    // goes back to the character's start at 126.
    EXPECT_EQ(CutFriendlyName(japanese), std::string(126, 'a'));
    // This name is 36 bytes, with its multi-byte characters, so it is under the limit and comes
    // back whole.
    EXPECT_EQ(CutFriendlyName("USB シリアル デバイス (COM3)"), "USB シリアル デバイス (COM3)");
}

// Pass 1 matches the maker's name, pass 2 the Japanese generic name and pass 3 the English one.
// One name can match several passes, and a lower-case spelling matches none.
TEST(PortDiscovery, PassesMatchSubstringsCaseSensitively) {
    EXPECT_EQ(MatchingPasses("Varnook USB UART (COM7)"), std::vector<int>{1});
    EXPECT_EQ(MatchingPasses("USB シリアル デバイス (COM4)"), std::vector<int>{2});
    EXPECT_EQ(MatchingPasses("USB Serial Device (COM3)"), std::vector<int>{3});
    EXPECT_EQ(MatchingPasses("Varnook USB UART on USB Serial Device"), (std::vector<int>{1, 3}));
    EXPECT_TRUE(MatchingPasses("usb serial device (COM3)").empty());
    EXPECT_TRUE(MatchingPasses("Communications Port (COM1)").empty());
}

TEST(PortDiscovery, EnumerateListsNumberedPortsWithTheirNames) {
    testing::FakeSysfs sysfs;
    sysfs.AddUsbSerial("ttyUSB4", "ftdi_sio", "Varnook USB UART");
    sysfs.AddAcm("ttyACM1", "Board");
    PortList list(sysfs.Root());
    SerialPortTable table;
    ASSERT_EQ(EnumerateSerialPorts(table, list), 2);
    // The numbers are the ones PortList gives these ports, not the digits of their tty names.
    EXPECT_EQ(table.PortNumbers, (std::vector<uint8_t>{21, 50}));
    // The ACM port's own name "Board" is not used. The port is listed under the generic name, and
    // each friendly name ends with its assigned "(COMn)".
    EXPECT_EQ(table.FriendlyNames,
              (std::vector<std::string>{"Varnook USB UART (COM21)", "USB Serial Device (COM50)"}));
    EXPECT_EQ(table.Paths, (std::vector<std::string>{"/dev/ttyUSB4", "/dev/ttyACM1"}));
}

// The maker's port does not answer; the generic one does: the maker's port is probed first
// and fails, pass 2 finds nothing, pass 3 finds the device.
TEST(PortDiscovery, TwoPortsOnlyTheGenericOneAnswers) {
    testing::FakeSysfs sysfs;
    sysfs.AddUsbSerial("ttyUSB9", "ftdi_sio", "FT232R USB UART"); // matches no pattern
    SimOptions silent;
    silent.Silent = true;
    auto maker = StartSim(silent);
    auto generic = StartSim();
    PortList list(sysfs.Root());
    // A simulated device port carries the maker's name, so it is probed in pass 1. The explicit
    // port is only found in pass 3.
    auto makerPort = list.AddSimulatedDevicePort(maker->PortPath());
    auto genericPort = list.AddExplicitPort(generic->PortPath());
    ASSERT_TRUE(makerPort && genericPort);

    CTalluxLib device;
    MeasurementSettings settings = NewFileSettings();
    std::vector<ProbeRecord> probes;
    // Default timing, so the silent port gets the full wait before it counts as not answering.
    ASSERT_TRUE(FindDevicePort(settings, &device, list, DiscoveryTiming{}, &probes));
    EXPECT_EQ(settings.PortNumber, *genericPort);
    // A port that is found has its number and 256000 written into the settings.
    EXPECT_EQ(settings.BaudRate, 256000u);
    ASSERT_EQ(probes.size(), 2u);
    EXPECT_EQ(probes[0].Pass, 1);
    EXPECT_EQ(probes[0].PortNumber, *makerPort);
    EXPECT_FALSE(probes[0].Answered);
    EXPECT_EQ(probes[1].Pass, 3);
    EXPECT_EQ(probes[1].PortNumber, *genericPort);
    EXPECT_TRUE(probes[1].Answered);
    EXPECT_FALSE(device.IsOpen());
    // Both were asked exactly once, with a well-formed command.
    for (auto* s : {maker.get(), generic.get()}) {
        ASSERT_EQ(s->Commands().size(), 1u);
        EXPECT_EQ(s->Commands()[0].Text, "VKID");
        EXPECT_TRUE(s->Violations().empty());
    }
}

TEST(PortDiscovery, OnlyTheExactAnswerIdentifiesTheDevice) {
    struct Case {
        std::string identity; // the answer line(s) the simulator sends
        bool silent;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"TalluxVk", false, true},
        {"Tallux\r\nVk", false, true}, // CR LF in the middle of the word
        {"talluxvk", false, false},
        {"TalluxVk!", false, false},
        {"TalluxVk", true, false}, // no answer at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identity);
        SimOptions o;
        o.Identity = c.identity;
        o.Silent = c.silent;
        auto s = StartSim(o);
        PortList list("/nonexistent-sysfs");
        auto port = list.AddExplicitPort(s->PortPath());
        ASSERT_TRUE(port);
        CTalluxLib device;
        // With the handshake's 200 ms waits the whole answer is there before the one read.
        EXPECT_EQ(IdentifyDevice(&device, *port, NewFileSettings()), c.accepted);
        EXPECT_FALSE(device.IsOpen());
        MeasurementSettings settings = NewFileSettings();
        // Only the one added port is in the list, because the sysfs root does not exist.
        EXPECT_EQ(FindDevicePort(settings, &device, list), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(settings.PortNumber, 1); // unchanged
            EXPECT_EQ(settings.BaudRate, 9600u);
        }
    }
}

// Behind a USB adapter that rounds the rate the device is found while the rate stays
// within 2 % of 256000; each probe tells the rate the port really ran at.
TEST(PortDiscovery, AnAdapterThatRoundsTheRateIsUsedWithin2Percent) {
    struct Case {
        uint32_t adapter;
        bool found;
    };
    // 98 % of 256000 is 250880. So 252000 (1.6 % low) is used, and 250000 (2.3 % low) is refused.
    for (const Case c : {Case{256000, true}, Case{252000, true}, Case{250000, false}}) {
        SCOPED_TRACE(c.adapter);
        auto s = StartSim();
        PortList list("/nonexistent-sysfs");
        auto port = list.AddSimulatedDevicePort(s->PortPath());
        ASSERT_TRUE(port);
        test::RoundingSysCalls adapter;
        adapter.MakeAlways(c.adapter);
        CTalluxLib device;
        device.SetSysCalls(&adapter);
        MeasurementSettings settings = NewFileSettings();
        std::vector<ProbeRecord> probes;
        EXPECT_EQ(FindDevicePort(settings, &device, list, kQuick, &probes), c.found);
        ASSERT_EQ(probes.size(), 1u);
        // The probe records the rate the adapter gave, not the one asked for.
        EXPECT_EQ(probes[0].ActualBaudRate, c.adapter);
        EXPECT_EQ(settings.BaudRate, c.found ? 256000u : 9600u); // the designed rate is kept
        EXPECT_FALSE(device.IsOpen());
        // A port whose rate is refused is never spoken to.
        EXPECT_EQ(s->Commands().empty(), !c.found);
    }
}

TEST(PortDiscovery, WithoutADeviceObjectNoPortIsOpened) {
    auto s = StartSim();
    PortList list("/nonexistent-sysfs");
    auto port = list.AddSimulatedDevicePort(s->PortPath());
    ASSERT_TRUE(port);
    MeasurementSettings settings = NewFileSettings();
    EXPECT_FALSE(IdentifyDevice(nullptr, *port, settings, kQuick));
    EXPECT_FALSE(FindDevicePort(settings, nullptr, list, kQuick));
    EXPECT_EQ(settings.PortNumber, 1);
    // The pause gives the simulator time to log any command that reached it before the test checks
    // that none did.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(s->Commands().empty());
}

TEST(PortDiscovery, APortHeldByAnotherProgramIsSkipped) {
    auto held = StartSim();
    auto free = StartSim();
    PortList list("/nonexistent-sysfs");
    auto heldPort = list.AddSimulatedDevicePort(held->PortPath());
    auto freePort = list.AddExplicitPort(free->PortPath());
    ASSERT_TRUE(heldPort && freePort);
    std::unique_ptr<SerialPort> other;
    // The port is opened first by a separate SerialPort, so discovery cannot open it. It is still
    // listed as a probe, unanswered, and nothing is sent to it.
    ASSERT_EQ(SerialPort::Open(held->PortPath(), other), 0);
    CTalluxLib device;
    MeasurementSettings settings = NewFileSettings();
    std::vector<ProbeRecord> probes;
    EXPECT_TRUE(FindDevicePort(settings, &device, list, DiscoveryTiming{}, &probes));
    EXPECT_EQ(settings.PortNumber, *freePort);
    ASSERT_EQ(probes.size(), 2u);
    EXPECT_FALSE(probes[0].Answered);
    EXPECT_TRUE(held->Commands().empty());
    // The blocking handle is closed here, after the checks.
    other->Close();
}

TEST(PortDiscovery, NoCandidateMeansNotFound) {
    testing::FakeSysfs sysfs;
    // A platform serial port matches no pass, so it is never probed and the settings stay as they
    // were.
    sysfs.AddPlatformSerial("ttyS0", "4");
    PortList list(sysfs.Root());
    CTalluxLib device;
    MeasurementSettings settings = NewFileSettings();
    std::vector<ProbeRecord> probes;
    EXPECT_FALSE(FindDevicePort(settings, &device, list, kQuick, &probes));
    EXPECT_TRUE(probes.empty());
    EXPECT_EQ(settings.PortNumber, 1);
}

} // namespace
} // namespace kivalo
