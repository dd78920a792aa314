// kivalo-device: diagnostics of the timing-device link for the lab.
//
//   kivalo-device list    [--port PATH]...          the serial ports, which ones the search
//                                                   probes, and why a port cannot be opened
//   kivalo-device find    [--port PATH]...          the device search, as confirming the
//                                                   conditions dialog runs it
//   kivalo-device monitor [--port PATH]... [--arm]  find, open, configure, arm on Enter (or
//                                                   by itself with --arm), print every reply
//
// Exit status: 0 done, 1 no device found, 2 bad arguments, 3 link failure, 4 the port did
// not open.
#include "device/port_discovery.h"
#include "device/tallux_lib.h"
#include "device/thread_vk.h"
#include "errors/error_number.h"
#include "kivalo_device_monitor.h"
#include "kivalo_version.h"
#include "measure/measurement_settings.h"
#include "platform/port_list.h"
#include "platform/serial_port.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivalo {
namespace {

using namespace device_tool;

const char kUsage[] =
    R"USAGE(Usage: kivalo-device list    [--port PATH]...
       kivalo-device find    [--port PATH]...
       kivalo-device monitor [--port PATH]... [--arm]

Diagnostics of the link to the Tallux timing device.

  list      every serial port with its number (COMn), path and friendly name; '*' marks
            the ports the device search probes, a port that cannot be opened is
            reported with the reason, and one that opens with the rate it really runs
            at when set to 256000 baud (a USB adapter may make only a nearby rate; within
            2 % it is used, further off it is refused)
  find      runs the device search (identify handshake "VKID" -> "TalluxVk" on every
            candidate port) and prints the port found, with 256000 baud and the rate the
            port really runs at
  monitor   finds the device, opens the link with the settings of a new settings file,
            sends the edge, measure and prepare commands, arms the device ("PREP", 1 ms,
            "STAR") on every Enter and prints one line per reply

Options:
  --port PATH   also consider this port (listed as "USB Serial Device (PATH)"); repeatable
  --arm         monitor: arm at once and again after every completed jump
  --sysfs DIR   read DIR instead of /sys (for testing)
  --help        this text
  --version     print the version and end

Exit status: 0 done, 1 no device found, 2 bad arguments, 3 link failure ("通信障害 発生!"),
4 the port did not open.
)USAGE";

struct Options {
    std::string Command;
    std::vector<std::string> Ports;
    bool Arm = false;
    std::string Sysfs = "/sys";
};

// Why a port cannot be opened, in words a lab technician can act on.
std::string OpenProblem(const std::string& path, int error) {
    switch (error) {
    case EACCES:
    case EPERM: {
        std::string groupName = "dialout";
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            if (const struct group* g = ::getgrgid(st.st_gid)) {
                groupName = g->gr_name;
            }
        }
        return "permission denied: the user is not in the '" + groupName +
               "' group (sudo usermod -aG " + groupName + " $USER, then log in again)";
    }
    case EBUSY:
        return "busy: another program holds it (close the other program, e.g. KivaloVk, a "
               "terminal program or ModemManager)";
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "not present: the device is gone (unplugged?)";
    case ENOTTY:
        return "not a serial port";
    default:
        return std::strerror(error);
    }
}

// The rate the port really runs at, as its driver reported it when it was set to the
// device's rate: "real rate 256000 baud", with the difference when an adapter rounded it.
std::string RealRateText(uint32_t actual) {
    std::string text = "real rate " + std::to_string(actual) + " baud";
    if (actual != kDeviceBaudRate) {
        char difference[32];
        std::snprintf(difference, sizeof difference, ", %+.2f %%",
                      (static_cast<double>(actual) - kDeviceBaudRate) * 100.0 / kDeviceBaudRate);
        text += difference;
    }
    return text;
}

// What the port does with the device's line settings (256000 baud, 8 data bits, no parity,
// one stop bit): the rate it really runs at, or why it cannot.
std::string DeviceRateProblem(SerialPort& port) {
    LineSettings line;
    line.BaudRate = kDeviceBaudRate;
    const int error = port.SetLineSettings(line);
    const std::string asked = std::to_string(kDeviceBaudRate) + " baud: ";
    if (error == 0) {
        return asked + RealRateText(port.ActualBaudRate());
    }
    if (port.ActualBaudRate() != 0 &&
        !BaudRateWithinTolerance(kDeviceBaudRate, port.ActualBaudRate())) {
        return asked + "not usable, the port runs at " + std::to_string(port.ActualBaudRate()) +
               " baud (more than " + std::to_string(kBaudRateTolerancePercent) + " % off)";
    }
    return asked + "cannot be set: " + std::strerror(error);
}

int RunList(const Options& options, PortList& list) {
    auto ports = list.List();
    if (ports.empty()) {
        PrintLine("No serial ports found.");
        return 0;
    }
    for (const SerialPortInfo& port : ports) {
        std::string name = CutFriendlyName(port.FriendlyName);
        auto passes = MatchingPasses(name);
        char head[64];
        if (port.PortNumber != 0) {
            std::snprintf(head, sizeof head, "COM%-3u", port.PortNumber);
        } else {
            std::snprintf(head, sizeof head, "(none)");
        }
        std::string line = std::string(head) + (passes.empty() ? "   " : " * ") + port.Path;
        if (line.size() < 32) {
            line.resize(32, ' ');
        }
        line += "  " + name;
        if (!passes.empty()) {
            line += "  [search pass";
            for (int p : passes) {
                line += ' ';
                line += std::to_string(p);
            }
            line += "]";
        }
        PrintLine(line);
        std::unique_ptr<SerialPort> opened;
        int error = SerialPort::Open(port.Path, opened);
        if (error != 0) {
            PrintLine("        cannot open: " + OpenProblem(port.Path, error));
        } else {
            PrintLine("        " + DeviceRateProblem(*opened));
            opened->Close(); // the settings it had are restored
        }
    }
    (void)options;
    PrintLine("* = probed by the device search (pass 1 \"Varnook USB UART\", pass 2 "
              "\"USB シリアル デバイス\", pass 3 \"USB Serial Device\")");
    return 0;
}

// Why a probe failed: a rate too far off, or no answer.
std::string ProbeProblem(const ProbeRecord& p) {
    if (p.ActualBaudRate != 0 && !BaudRateWithinTolerance(kDeviceBaudRate, p.ActualBaudRate)) {
        return "runs at " + std::to_string(p.ActualBaudRate) + " baud, more than " +
               std::to_string(kBaudRateTolerancePercent) + " % off " +
               std::to_string(kDeviceBaudRate);
    }
    return "did not answer \"TalluxVk\"";
}

// Runs the search; prints the port found (with the rate it really runs at) or the
// not-connected message.
bool Find(PortList& list, CTalluxLib& device, MeasurementSettings& settings, std::string* path) {
    std::vector<ProbeRecord> probes;
    if (!FindDevicePort(settings, &device, list, DiscoveryTiming{}, &probes)) {
        for (const ProbeRecord& p : probes) {
            std::fprintf(stderr, "kivalo-device: pass %d: COM%d (%s) %s\n", p.Pass, p.PortNumber,
                         p.FriendlyName.c_str(), ProbeProblem(p).c_str());
        }
        std::fprintf(stderr, "%s\n", kDeviceNotConnectedMessage);
        return false;
    }
    *path = PortPathFromNumber(settings.PortNumber).value_or("?");
    const uint32_t actual = probes.empty() ? 0 : probes.back().ActualBaudRate;
    PrintLine("COM" + std::to_string(settings.PortNumber) + " " + *path + " " +
              std::to_string(settings.BaudRate) + " baud (" + RealRateText(actual) + ")");
    return true;
}

// Reads the command line into *options. Returns the exit status when the program ends here
// (--help, bad arguments), nothing when it goes on.
std::optional<int> ParseArguments(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::fputs(VersionLine("kivalo-device").c_str(), stdout);
            return 0;
        } else if (arg == "--port") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::fprintf(stderr, "kivalo-device: --port needs a path\n");
                return kExitUsage;
            }
            options->Ports.push_back(argv[++i]);
        } else if (arg == "--sysfs") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kivalo-device: --sysfs needs a folder\n");
                return kExitUsage;
            }
            options->Sysfs = argv[++i];
        } else if (arg == "--arm") {
            options->Arm = true;
        } else if (options->Command.empty() && !arg.empty() && arg[0] != '-') {
            options->Command = arg;
        } else {
            std::fprintf(stderr,
                         "kivalo-device: unknown argument %s\nTry 'kivalo-device --help'.\n",
                         arg.c_str());
            return kExitUsage;
        }
    }
    if (options->Command != "list" && options->Command != "find" && options->Command != "monitor") {
        std::fprintf(stderr,
                     "kivalo-device: give list, find or monitor\nTry 'kivalo-device --help'.\n");
        return kExitUsage;
    }
    if (options->Arm && options->Command != "monitor") {
        std::fprintf(stderr, "kivalo-device: --arm goes with monitor\n");
        return kExitUsage;
    }
    return std::nullopt;
}

// Points the port list at the sysfs folder and adds the ports given with --port. False when
// no port number is left for one of them.
bool SetUpPortList(const Options& options, PortList& list) {
    list.SetSysfsRoot(options.Sysfs);
    for (const std::string& path : options.Ports) {
        if (!list.AddExplicitPort(path)) {
            std::fprintf(stderr, "kivalo-device: no port number left for %s\n", path.c_str());
            return false;
        }
    }
    return true;
}

// find and monitor: search the device, then (monitor) watch its replies.
int RunFindOrMonitor(const Options& options, PortList& list) {
    CTalluxLib device;
    MeasurementSettings settings = NewFileSettings();
    std::string path;
    if (!Find(list, device, settings, &path)) {
        return kExitNotFound;
    }
    if (options.Command == "find") {
        return 0;
    }
    int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        std::perror("kivalo-device: eventfd");
        return kExitLinkFailure;
    }
    int status = RunMonitor(device, settings, options.Arm, wakeFd);
    ::close(wakeFd);
    return status;
}

int Main(int argc, char** argv) {
    Options options;
    if (std::optional<int> status = ParseArguments(argc, argv, &options)) {
        return *status;
    }
    std::signal(SIGPIPE, SIG_IGN);
    PortList& list = GlobalPortList();
    if (!SetUpPortList(options, list)) {
        return kExitUsage;
    }
    if (options.Command == "list") {
        return RunList(options, list);
    }
    return RunFindOrMonitor(options, list);
}

} // namespace
} // namespace kivalo

int main(int argc, char** argv) {
    return kivalo::Main(argc, argv);
}
