// The serial ports of the system, each with its port number (COMn) and a friendly name.
//
// Ports come from sysfs: every /sys/class/tty/<name> that has a `device` link is a serial
// port /dev/<name> (a ttyS<k> whose `type` is 0 has no UART behind it and is left out). The
// friendly name is built the way the Windows device manager shows such a device:
//
//   bound to the CDC-ACM driver (cdc_acm)    "USB Serial Device (COMn)"
//   a USB device with a product string       "<product> (COMn)"
//   a USB device without one                 "USB Serial Port (COMn)"
//   any other port                           "Communications Port (COMn)"
//
// The product string is read from the USB device above the tty in the device tree (the first
// ancestor directory that holds `idVendor`). Port numbers come from the port registry
// (platform/port_registry.h); a port whose path has no fixed number is registered there.
//
// Explicit ports are added by the program: a port given on the command line (--port PATH)
// is listed as "USB Serial Device (PATH)", so that the generic search pass probes it; the
// simulator's pseudo-terminal of the demo mode is listed as "Varnook USB UART (simulated)",
// like a connected device of the maker. An explicit port replaces a sysfs entry of the same
// path. Sysfs ports come first, in port-number order, then explicit ports in the order they
// were added.
#pragma once

#include "platform/port_registry.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kivalo {

struct SerialPortInfo {
    uint32_t PortNumber = 0;  // COMn; 0 when the registry had no number left for it
    std::string Path;         // /dev/ttyUSB0
    std::string FriendlyName; // UTF-8
    std::string Driver;       // kernel driver of the port or its USB interface; may be empty
    bool Explicit = false;    // added by the program, not found in sysfs
};

class PortList {
public:
    // `sysfsRoot` is the directory read as /sys; `registry` null means the global one.
    explicit PortList(std::string sysfsRoot = "/sys", PortRegistry* registry = nullptr);

    void SetSysfsRoot(std::string sysfsRoot);
    std::string SysfsRoot() const;

    // A port given on the command line: "USB Serial Device (PATH)". Its number, or nullopt
    // when the path is empty or no number is free.
    std::optional<uint32_t> AddExplicitPort(const std::string& path);
    // The simulator's port of the demo mode: "Varnook USB UART (simulated)".
    std::optional<uint32_t> AddSimulatedDevicePort(const std::string& path);
    // Takes an explicit port off the list again (its number stays reserved for it).
    void RemoveExplicitPort(const std::string& path);

    // Every port, sysfs first (by port number), then the explicit ones.
    std::vector<SerialPortInfo> List() const;

private:
    std::optional<uint32_t> AddExplicit(const std::string& path, std::string friendlyName);
    PortRegistry& Registry() const;

    mutable std::mutex Mutex;
    std::string SysfsRootPath;
    PortRegistry* UsedRegistry;
    std::vector<SerialPortInfo> ExplicitPorts;
};

// The program's port list (reads /sys, uses the global port registry).
PortList& GlobalPortList();

// The friendly-name texts.
inline constexpr char kCdcAcmFriendlyName[] = "USB Serial Device";
inline constexpr char kUsbNoProductFriendlyName[] = "USB Serial Port";
inline constexpr char kPlainPortFriendlyName[] = "Communications Port";
inline constexpr char kSimulatedDeviceFriendlyName[] = "Varnook USB UART (simulated)";

// Reads the sysfs ports alone (the part of List() that comes from sysfs).
std::vector<SerialPortInfo> ListSysfsSerialPorts(const std::string& sysfsRoot,
                                                 PortRegistry& registry);

} // namespace kivalo
