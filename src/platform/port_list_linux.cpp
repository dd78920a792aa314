/*
 * Builds the list of serial ports by scanning class/tty under a settable sysfs root, then merges
 * in the ports the program added itself. For each tty that has a device link, ListSysfsSerialPorts
 * takes a number from the path or from a PortRegistry, finds the driver and any USB device above
 * it, and picks a friendly name. PortList keeps the root path and the explicit ports under one
 * mutex. List reads sysfs again on every call, so each result reflects the devices present at that
 * moment.
 */
#include "platform/port_list.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kivalo {
namespace {

namespace fs = std::filesystem;

// The first line of a sysfs attribute file, without its line end; nullopt when unreadable.
std::optional<std::string> ReadAttribute(const fs::path& file) {
    std::ifstream in(file);
    if (!in) {
        return std::nullopt;
    }
    std::string line;
    std::getline(in, line);
    // getline already drops the newline, so this mainly strips a trailing carriage return.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

// Name of the driver bound to a device directory ("" when none).
std::string DriverOf(const fs::path& device) {
    std::error_code ec;
    // The driver entry is a symbolic link to the driver's directory, so the last component of the
    // resolved path is the driver name. A missing link sets ec, which yields the empty string.
    fs::path target = fs::canonical(device / "driver", ec);
    return ec ? std::string() : target.filename().string();
}

struct UsbFacts {
    bool isUsb = false;
    std::string product;
    std::string interfaceDriver; // driver of the USB interface above the tty
};

// Walks up from the tty's device to the USB device (the first directory with idVendor).
UsbFacts FindUsbFacts(const fs::path& device, const fs::path& sysfsRoot) {
    UsbFacts facts;
    fs::path dir = device;
    for (int depth = 0; depth < 6 && !dir.empty() && dir != dir.root_path(); ++depth) {
        std::error_code ec;
        // Only the first interface directory met on the way up is recorded, which is the one
        // nearest the tty.
        if (fs::exists(dir / "bInterfaceNumber", ec) && facts.interfaceDriver.empty()) {
            facts.interfaceDriver = DriverOf(dir);
        }
        if (fs::exists(dir / "idVendor", ec)) {
            facts.isUsb = true;
            facts.product = ReadAttribute(dir / "product").value_or("");
            break;
        }
        if (dir == sysfsRoot) {
            break;
        }
        dir = dir.parent_path();
    }
    return facts;
}

std::string WithPortNumber(const std::string& name, uint32_t number, const std::string& path) {
    if (number == 0) {
        return name + " (" + path + ")";
    }
    return name + " (COM" + std::to_string(number) + ")";
}

} // namespace

std::vector<SerialPortInfo> ListSysfsSerialPorts(const std::string& sysfsRoot,
                                                 PortRegistry& registry) {
    std::vector<SerialPortInfo> ports;
    std::error_code ec;
    // Canonicalising the root lets the comparison in FindUsbFacts match the canonical device
    // paths. An unreadable root gives an empty list.
    fs::path root = fs::canonical(fs::path(sysfsRoot), ec);
    if (ec) {
        return ports;
    }
    fs::path classTty = root / "class" / "tty";
    std::vector<std::string> names;
    // If the directory cannot be iterated, ec is set and the loop does nothing.
    for (const auto& entry : fs::directory_iterator(classTty, ec)) {
        names.push_back(entry.path().filename().string());
    }
    // Sorting by name fixes the order in which unnumbered paths are registered, and that order
    // decides their numbers 81 and up.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        fs::path tty = classTty / name;
        std::error_code linkError;
        fs::path device = fs::canonical(tty / "device", linkError);
        if (linkError) {
            continue; // a virtual terminal, a pseudo-terminal, a console
        }
        if (name.rfind("ttyS", 0) == 0) {
            auto type = ReadAttribute(tty / "type");
            if (type && *type == "0") {
                continue; // a ttyS line with no UART behind it
            }
        }
        SerialPortInfo info;
        info.Path = "/dev/" + name;
        // Fixed paths such as /dev/ttyUSB3 map straight to their number (20). Any other name takes
        // a registry slot, and 0 means no slot was free.
        if (auto fixed = FixedPortNumberOfPath(info.Path)) {
            info.PortNumber = *fixed;
        } else {
            info.PortNumber = registry.RegisterPort(info.Path).value_or(0);
        }
        std::string portDriver = DriverOf(device);
        UsbFacts usb = FindUsbFacts(device, root);
        // The port's own driver takes precedence, and the USB interface driver is used only when
        // the port has none.
        info.Driver = !portDriver.empty() ? portDriver : usb.interfaceDriver;
        std::string base;
        // CDC-ACM is checked first, so such a port is named generically even when its USB device
        // has a product string.
        if (info.Driver == "cdc_acm" || usb.interfaceDriver == "cdc_acm") {
            base = kCdcAcmFriendlyName;
        } else if (usb.isUsb) {
            base = usb.product.empty() ? std::string(kUsbNoProductFriendlyName) : usb.product;
        } else {
            base = kPlainPortFriendlyName;
        }
        info.FriendlyName = WithPortNumber(base, info.PortNumber, info.Path);
        ports.push_back(std::move(info));
    }
    // Unnumbered ports go last. For example, numbers 17, 0, 1 come out as 1, 17, 0, and the stable
    // sort keeps the name order among ports that share a key.
    std::stable_sort(ports.begin(), ports.end(), [](const auto& a, const auto& b) {
        // Ports without a number go last.
        uint32_t x = a.PortNumber == 0 ? UINT32_MAX : a.PortNumber;
        uint32_t y = b.PortNumber == 0 ? UINT32_MAX : b.PortNumber;
        return x < y;
    });
    return ports;
}

PortList::PortList(std::string sysfsRoot, PortRegistry* registry)
    : SysfsRootPath(std::move(sysfsRoot)), UsedRegistry(registry) {}

PortRegistry& PortList::Registry() const {
    return UsedRegistry != nullptr ? *UsedRegistry : GlobalPortRegistry();
}

void PortList::SetSysfsRoot(std::string sysfsRoot) {
    std::lock_guard lock(Mutex);
    SysfsRootPath = std::move(sysfsRoot);
}

std::string PortList::SysfsRoot() const {
    std::lock_guard lock(Mutex);
    return SysfsRootPath;
}

std::optional<uint32_t> PortList::AddExplicit(const std::string& path, std::string friendlyName) {
    // Registration runs before the lock is taken because the registry has its own mutex. A path
    // that was registered stays reserved even if it is later removed from this list.
    auto number = Registry().RegisterPort(path);
    if (!number) {
        return std::nullopt;
    }
    std::lock_guard lock(Mutex);
    auto same = std::find_if(ExplicitPorts.begin(), ExplicitPorts.end(),
                             [&](const SerialPortInfo& p) { return p.Path == path; });
    SerialPortInfo info;
    info.PortNumber = *number;
    info.Path = path;
    info.FriendlyName = std::move(friendlyName);
    info.Explicit = true;
    // Adding a path twice replaces its entry in place, so it keeps its position in the list.
    if (same != ExplicitPorts.end()) {
        *same = std::move(info);
    } else {
        ExplicitPorts.push_back(std::move(info));
    }
    return number;
}

std::optional<uint32_t> PortList::AddExplicitPort(const std::string& path) {
    return AddExplicit(path, std::string(kCdcAcmFriendlyName) + " (" + path + ")");
}

std::optional<uint32_t> PortList::AddSimulatedDevicePort(const std::string& path) {
    return AddExplicit(path, kSimulatedDeviceFriendlyName);
}

void PortList::RemoveExplicitPort(const std::string& path) {
    std::lock_guard lock(Mutex);
    std::erase_if(ExplicitPorts, [&](const SerialPortInfo& p) { return p.Path == path; });
}

std::vector<SerialPortInfo> PortList::List() const {
    std::string root;
    std::vector<SerialPortInfo> explicitPorts;
    {
        std::lock_guard lock(Mutex);
        root = SysfsRootPath;
        // A copy is taken so that the slow sysfs scan runs without holding the mutex.
        explicitPorts = ExplicitPorts;
    }
    std::vector<SerialPortInfo> ports = ListSysfsSerialPorts(root, Registry());
    for (SerialPortInfo& p : explicitPorts) {
        // An explicit port hides any sysfs entry with exactly the same path string.
        std::erase_if(ports, [&](const SerialPortInfo& s) { return s.Path == p.Path; });
    }
    for (SerialPortInfo& p : explicitPorts) {
        ports.push_back(std::move(p));
    }
    return ports;
}

PortList& GlobalPortList() {
    // A function-local static, created on first use, reads /sys and uses the global registry.
    static PortList list;
    return list;
}

} // namespace kivalo
