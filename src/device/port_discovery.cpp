/*
 * Finds the device's serial port. EnumerateSerialPorts copies the port list into a
 * SerialPortTable. FindDevicePort scans that table once per friendly-name pattern, in pattern
 * order. IdentifyDevice runs the open, send, read, close handshake on each candidate through the
 * CTalluxLib it is given. The other helpers parse port names, cut friendly names and list the
 * patterns a name matches.
 */
#include "device/port_discovery.h"

#include "device/tallux_lib.h"

#include <thread>

namespace kivalo {

std::optional<uint8_t> PortNumberFromPortName(std::string_view portName) {
    if (portName.size() < 3 || portName.substr(0, 3) != "COM") {
        return std::nullopt;
    }
    // The bytes after "COM" as the zero-terminated value holds them.
    auto at = [&](size_t i) -> int {
        return i < portName.size() ? static_cast<unsigned char>(portName[i]) : 0;
    };
    int d1 = at(3) - '0';
    int d2 = at(4) - '0';
    int d3 = at(5) - '0';
    int number;
    // "COM7" has no byte at 4, giving 7; "COM12" has none at 5, giving 12; "COM123" gives 123.
    if (at(4) == 0) {
        number = d1;
    } else if (at(5) == 0) {
        number = d1 * 10 + d2;
    } else {
        number = (d1 * 10 + d2) * 10 + d3;
    }
    // Only the low 8 bits are kept, e.g. 300 becomes 44.
    return static_cast<uint8_t>(static_cast<unsigned>(number) & 0xFFu);
}

std::string CutFriendlyName(std::string_view name) {
    if (name.size() <= kFriendlyNameMaxBytes) {
        return std::string(name);
    }
    size_t cut = kFriendlyNameMaxBytes;
    // Do not split a UTF-8 sequence: back off over continuation bytes to the lead byte.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0u) == 0x80u) {
        --cut;
    }
    return std::string(name.substr(0, cut));
}

std::vector<int> MatchingPasses(std::string_view friendlyName) {
    std::vector<int> passes;
    for (size_t i = 0; i < kDevicePortPatterns.size(); ++i) {
        if (friendlyName.find(kDevicePortPatterns[i]) != std::string_view::npos) {
            // Pass numbers start at 1, and one name can match several patterns.
            passes.push_back(static_cast<int>(i) + 1);
        }
    }
    return passes;
}

int EnumerateSerialPorts(SerialPortTable& table, const PortList& list) {
    // Reset first, so an empty list leaves an empty table with Count 0.
    table = SerialPortTable{};
    for (const SerialPortInfo& port : list.List()) {
        if (table.Count >= kMaxListedPorts) {
            break;
        }
        if (port.PortNumber == 0) {
            continue; // no "COMn" name
        }
        // The name is rebuilt from the number, so it always begins with "COM".
        auto number = PortNumberFromPortName("COM" + std::to_string(port.PortNumber));
        if (!number) {
            continue;
        }
        table.PortNumbers.push_back(*number);
        table.FriendlyNames.push_back(CutFriendlyName(port.FriendlyName));
        table.Paths.push_back(port.Path);
        ++table.Count;
    }
    return table.Count;
}

bool IdentifyDevice(CTalluxLib* device, uint8_t portNumber, const MeasurementSettings& settings,
                    const DiscoveryTiming& timing, uint32_t* actualBaudRate) {
    if (actualBaudRate != nullptr) {
        *actualBaudRate = 0;
    }
    if (device == nullptr) {
        return false;
    }
    const ErrorNumber opened = device->OpenWithDcb(portNumber, kDeviceBaudRate, settings.Parity,
                                                   settings.DataBits, settings.StopBits);
    if (actualBaudRate != nullptr) {
        *actualBaudRate = device->ActualBaudRate();
    }
    if (opened != 0) {
        return false;
    }
    std::this_thread::sleep_for(timing.Wait);
    ErrorNumber error = 0;
    if (!device->SetSendData(CTalluxLib::kIdentifyCommand, error)) {
        // Every failure after a successful open closes the port before returning false.
        device->Close();
        return false;
    }
    std::this_thread::sleep_for(timing.Wait);
    std::string answer;
    if (!device->GetReceiveData(answer, error)) {
        device->Close();
        return false;
    }
    std::this_thread::sleep_for(timing.Wait);
    device->Close();
    // Compared exactly; GetReceiveData has already removed every CR and LF.
    return answer == CTalluxLib::kIdentifyAnswer;
}

bool FindDevicePort(MeasurementSettings& settings, CTalluxLib* device, const PortList& list,
                    const DiscoveryTiming& timing, std::vector<ProbeRecord>* probes) {
    if (device == nullptr) {
        return false;
    }
    SerialPortTable table;
    EnumerateSerialPorts(table, list);
    // Pass is the outer loop, so every pattern-1 port is probed before any pattern-2 port.
    for (size_t pass = 0; pass < kDevicePortPatterns.size(); ++pass) {
        for (int i = 0; i < table.Count; ++i) {
            const std::string& name = table.FriendlyNames[static_cast<size_t>(i)];
            if (name.find(kDevicePortPatterns[pass]) == std::string::npos) {
                continue;
            }
            uint8_t port = table.PortNumbers[static_cast<size_t>(i)];
            uint32_t actualBaudRate = 0;
            bool answered = IdentifyDevice(device, port, settings, timing, &actualBaudRate);
            if (probes != nullptr) {
                probes->push_back(
                    {static_cast<int>(pass) + 1, port, name, answered, actualBaudRate});
            }
            // The first port that answers ends the search; `settings` is written only here.
            if (answered) {
                settings.PortNumber = port;
                settings.BaudRate = kDeviceBaudRate;
                return true;
            }
        }
    }
    return false;
}

} // namespace kivalo
