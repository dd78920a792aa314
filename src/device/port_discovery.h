// The search for the timing device's port, run when the conditions dialog is confirmed.
//
// EnumerateSerialPorts lists the system's serial ports (platform/port_list.h) as port numbers
// and friendly names; FindDevicePort looks through them in three passes by friendly name
//   1 "Varnook USB UART"   2 "USB シリアル デバイス"   3 "USB Serial Device"
// (each a case-sensitive substring match; a pass runs only when the one before found nothing)
// and asks each candidate with IdentifyDevice whether it is the device: open at 256000 baud,
// wait 200 ms, send "VKID", wait 200 ms, read one answer (CR and LF removed), wait 200 ms,
// close; the answer must be "TalluxVk" exactly. The first port that answers becomes the
// settings' port, with 256000 baud.
#pragma once

#include "measure/measurement_settings.h"
#include "platform/port_list.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivalo {

class CTalluxLib;

inline constexpr int kMaxListedPorts = 256;
inline constexpr size_t kFriendlyNameMaxBytes = 127;
inline constexpr uint32_t kDeviceBaudRate = 256000;
inline constexpr std::array<std::string_view, 3> kDevicePortPatterns = {
    "Varnook USB UART", "USB シリアル デバイス", "USB Serial Device"};

// The port list of one search, in two parallel arrays as the search reads it.
struct SerialPortTable {
    std::vector<uint8_t> PortNumbers;
    std::vector<std::string> FriendlyNames; // at most 127 bytes each (UTF-8)
    std::vector<std::string> Paths;         // the device path of each entry
    int Count = 0;
};

// The port number of a "PortName" such as "COM12": nullopt when it does not begin with
// "COM"; else the digits at positions 3, 4 and 5 (one, two or three of them, by where the
// name ends), not checked to be digits, kept modulo 256: COM300 gives 44, COM1000 gives 100.
std::optional<uint8_t> PortNumberFromPortName(std::string_view portName);

// A friendly name cut to at most 127 bytes. A longer name is cut after 127 bytes, or before
// a character that the cut would split (names are UTF-8).
std::string CutFriendlyName(std::string_view name);

// The passes (1..3) whose pattern the friendly name contains.
std::vector<int> MatchingPasses(std::string_view friendlyName);

// Fills `table` from the port list; ports without a port number are skipped, at most 256
// entries. Returns the count.
int EnumerateSerialPorts(SerialPortTable& table, const PortList& list = GlobalPortList());

// The waits of the handshake (200 ms each; tests may shorten them).
struct DiscoveryTiming {
    std::chrono::milliseconds Wait{200};
};

// True when the device on `portNumber` answered "TalluxVk". Opens at 256000 baud with the
// parity, data bits and stop bits of `settings`; always closes again. False at once when
// `device` is null. `actualBaudRate`, when given, receives the rate the port's driver
// reported back (0 when the port did not open that far; a rate more than 2 % off 256000
// fails the opening and so the probe).
bool IdentifyDevice(CTalluxLib* device, uint8_t portNumber, const MeasurementSettings& settings,
                    const DiscoveryTiming& timing = {}, uint32_t* actualBaudRate = nullptr);

// One probe of a search, for diagnostics.
struct ProbeRecord {
    int Pass = 0;
    uint8_t PortNumber = 0;
    std::string FriendlyName;
    bool Answered = false;
    uint32_t ActualBaudRate = 0; // the rate the driver reported; 0: the port did not open
};

// The three passes. On success `settings` gets PortNumber and BaudRate 256000 and true is
// returned; otherwise `settings` is unchanged. `probes`, when given, receives every probe.
bool FindDevicePort(MeasurementSettings& settings, CTalluxLib* device,
                    const PortList& list = GlobalPortList(), const DiscoveryTiming& timing = {},
                    std::vector<ProbeRecord>* probes = nullptr);

// The message shown when no device answered.
inline constexpr char kDeviceNotConnectedMessage[] =
    "装置が未接続です。装置を接続してからＯＫボタンを押してください";

} // namespace kivalo
