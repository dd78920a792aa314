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
#include "device/device_message_sink.h"
#include "device/port_discovery.h"
#include "device/tallux_lib.h"
#include "device/thread_vk.h"
#include "errors/error_number.h"
#include "kivalo_version.h"
#include "measure/measurement_settings.h"
#include "platform/port_list.h"
#include "platform/serial_port.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivalo {
namespace {

constexpr int kExitNotFound = 1;
constexpr int kExitUsage = 2;
constexpr int kExitLinkFailure = 3;
constexpr int kExitOpenFailed = 4;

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

std::string ErrorMessage(ErrorNumber n) {
    std::string text;
    if (!DeviceLinkErrorText(n, text)) {
        return FormatErrorMessage(n, "?");
    }
    std::string message = FormatErrorMessage(n, text);
    if (n > 0 && n <= 200000) {
        message += " (" + std::string(std::strerror(n)) + ")";
    }
    return message;
}

void PrintLine(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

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
    DCB dcb;
    dcb.BaudRate = kDeviceBaudRate;
    const int error = port.SetState(dcb);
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

// Message sink of the event thread: queues the message and wakes the main loop.
class Sink : public IDeviceMessageSink {
public:
    explicit Sink(int wakeFd) : WakeFd(wakeFd) {}
    void PostDeviceMessage(uint32_t message) override {
        {
            std::lock_guard lock(Mutex);
            Messages.push_back(message);
        }
        uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(WakeFd, &one, sizeof one);
    }
    bool Take(uint32_t* message) {
        std::lock_guard lock(Mutex);
        if (Messages.empty()) {
            return false;
        }
        *message = Messages.front();
        Messages.pop_front();
        return true;
    }

private:
    int WakeFd;
    std::mutex Mutex;
    std::deque<uint32_t> Messages;
};

std::atomic<int> gSignalWakeFd{-1};
std::atomic<bool> gStopRequested{false};

extern "C" void OnSignal(int) {
    gStopRequested.store(true);
    int fd = gSignalWakeFd.load();
    if (fd >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(fd, &one, sizeof one);
    }
}

class Monitor {
public:
    using Clock = std::chrono::steady_clock;

    Monitor(CTalluxLib& device, const MeasurementSettings& settings, bool arm, int wakeFd)
        : Device(device), Settings(settings), AutoArm(arm), WakeFd(wakeFd), Replies(wakeFd) {}

    int Run();

private:
    void Report(ErrorNumber n) {
        if (n != 0) {
            PrintLine(ErrorMessage(n));
        }
    }
    void Send(const std::string& command) {
        ErrorNumber error = 0;
        if (!Device.SetSendData(command, error)) {
            Report(error);
        }
    }
    void Arm() {
        State = 3;
        Report(Device.SendPrep());
        InContact = false;
        if (Captures.size() % 3 != 0) {
            Captures.resize(Captures.size() - Captures.size() % 3); // drop an unfinished jump
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        State = 1;
        Report(Device.SendStart());
    }
    void Handle(const DeviceReply& r);
    std::optional<int> Loop(std::optional<Clock::time_point> deadline);
    std::optional<int> Pause(int ms);
    void Shutdown() {
        StopVkEventThread();
        Device.Close();
    }

    CTalluxLib& Device;
    MeasurementSettings Settings;
    bool AutoArm;
    int State = 3;
    bool InContact = false;
    bool Rearm = false;
    std::vector<uint32_t> Captures;
    int WakeFd;
    Sink Replies;
    bool StdinOpen = true;
    bool LinkFailed = false;
};

void Monitor::Handle(const DeviceReply& r) {
    const int kind = static_cast<int>(r.Kind);
    char line[160];
    switch (r.Kind) {
    case ReplyKind::Ack:
        std::snprintf(line, sizeof line, "Reply[%d], %s", kind, r.Ok ? "OK" : "NG");
        break;
    case ReplyKind::CaptureNotice:
        std::snprintf(line, sizeof line, "Reply[%d], User[%d], Capture[%d]", kind, r.User,
                      r.Capture);
        break;
    case ReplyKind::CaptureData:
        std::snprintf(line, sizeof line, "Reply[%d], User[%d], Capture[%d], Time[%lu]", kind,
                      r.User, r.Capture, static_cast<unsigned long>(r.Time));
        break;
    case ReplyKind::Overflow:
        std::snprintf(line, sizeof line, "Reply[%d], OverFlow", kind);
        break;
    case ReplyKind::Timeout:
        std::snprintf(line, sizeof line, "Reply[%d], Timeout", kind);
        break;
    case ReplyKind::CaptureTimeout:
        std::snprintf(line, sizeof line, "Reply[%d], Timeout[%d]", kind, r.User);
        break;
    default:
        std::snprintf(line, sizeof line, "Reply[%d]", kind);
        break;
    }
    PrintLine(line);

    if (r.Kind == ReplyKind::Timeout ||
        (r.Kind == ReplyKind::CaptureTimeout && r.User + 1 <= Settings.CaptureCount)) {
        PrintLine("タイムアウトが発生しました。");
        State = 3;
        Report(Device.SendPrep());
        InContact = false;
        return;
    }
    if (r.Kind != ReplyKind::CaptureData || State == 3) {
        return;
    }
    if (r.User == 1 && !InContact) {
        InContact = true;
        State = 2;
        Captures.push_back(r.Time);
        if (Captures.size() % 3 == 0) {
            size_t n = Captures.size();
            uint32_t contact = Captures[n - 2] - Captures[n - 3];
            uint32_t flight = Captures[n - 1] - Captures[n - 2];
            char summary[128];
            std::snprintf(summary, sizeof summary, "Jump[%zu], Contact[%lu us], Flight[%lu us]",
                          n / 3, static_cast<unsigned long>(contact),
                          static_cast<unsigned long>(flight));
            PrintLine(summary);
            State = 3;
            Report(Device.SendPrep());
            InContact = false;
            Rearm = AutoArm;
        }
    } else if (r.User == 2 && InContact) {
        InContact = false;
        State = 2;
        Captures.push_back(r.Time);
    }
}

// Runs the message loop until `deadline` (configuration pauses: replies are taken while
// waiting, so that they never pile up beyond the reply limit) or, without a deadline, until
// the monitor ends. Returns an exit status when the monitor must end.
std::optional<int> Monitor::Loop(std::optional<Clock::time_point> deadline) {
    for (;;) {
        int timeoutMs = -1;
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            timeoutMs = static_cast<int>(left.count());
        }
        const bool readStdin = !deadline && StdinOpen;
        pollfd fds[2] = {{WakeFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, readStdin ? 2 : 1, timeoutMs) < 0 && errno != EINTR) {
            return 0;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t value = 0;
            [[maybe_unused]] ssize_t r = ::read(WakeFd, &value, sizeof value);
        }
        if (readStdin && (fds[1].revents & (POLLIN | POLLHUP))) {
            char buf[256];
            ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                StdinOpen = false;
                if (!AutoArm) {
                    return 0; // end of input ends the monitor
                }
            } else {
                for (ssize_t i = 0; i < n; ++i) {
                    if (buf[i] == '\n') {
                        Arm();
                    }
                }
            }
        }
        uint32_t message = 0;
        while (Replies.Take(&message)) {
            if (message == kDeviceReadyMessage) {
                Device.TakeReplies([this](const DeviceReply& r) { Handle(r); },
                                   [](const std::string& status) { PrintLine(status); });
                SetVkWakeEvent();
                if (Rearm) {
                    Rearm = false;
                    Arm();
                }
            } else if (message == kDeviceFailureMessage) {
                StopVkEventThread();
                std::string failure = Device.TakeLinkFailureText();
                if (!failure.empty()) {
                    PrintLine(failure);
                }
                Device.Close();
                PrintLine("通信障害 発生!");
                LinkFailed = true;
                return kExitLinkFailure;
            }
        }
        if (gStopRequested.load()) {
            return 0; // interrupted: end cleanly
        }
    }
}

std::optional<int> Monitor::Pause(int ms) {
    return Loop(Clock::now() + std::chrono::milliseconds(ms));
}

int Monitor::Run() {
    gSignalWakeFd.store(WakeFd);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    ErrorNumber opened = Device.OpenWithDcb(Settings.PortNumber, Settings.BaudRate, Settings.Parity,
                                            Settings.DataBits, Settings.StopBits);
    if (opened != 0) {
        PrintLine(ErrorMessage(opened));
        return kExitOpenFailed;
    }
    ResetVkEventThread();
    Device.ResetReceiveState();
    if (!StartVkEventThread(&Replies, &Device)) {
        PrintLine("StartVkEventThread()に失敗しました。");
    }
    auto finish = [&](int status) {
        if (!LinkFailed) {
            Shutdown();
        }
        return status;
    };
    for (int c = 1; c <= Settings.CaptureCount && c <= MeasurementSettings::kMaxCaptures; ++c) {
        char command[32];
        std::snprintf(command, sizeof command, "EDGE,%3d,%3d", c, Settings.EdgeMode[c - 1]);
        Send(command);
        if (auto status = Pause(50)) {
            return finish(*status);
        }
    }
    Send("MEAS,  2");
    if (auto status = Pause(1)) {
        return finish(*status);
    }
    Report(Device.SendPrep());
    InContact = false;
    if (AutoArm) {
        Arm();
    } else {
        PrintLine("Press Enter to arm the device for a jump (Ctrl-D or Ctrl-C ends).");
    }
    return finish(Loop(std::nullopt).value_or(0));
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
    int status = Monitor(device, settings, options.Arm, wakeFd).Run();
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
