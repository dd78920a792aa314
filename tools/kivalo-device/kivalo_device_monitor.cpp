// kivalo-device monitor: the device's replies, one line each, with arming on Enter.
#include "kivalo_device_monitor.h"

#include "device/device_message_sink.h"
#include "device/thread_vk.h"

#include <atomic>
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

#include <poll.h>
#include <unistd.h>

namespace kivalo::device_tool {

// A number without known text gives the "?" form; for a known one, numbers from 1 to 200000 also
// get strerror's text, which reads them as operating-system errno values.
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
    // Flushed after each line so output shows at once even when stdout is a pipe.
    std::fflush(stdout);
}

namespace {

// Message sink of the event thread: queues the message and wakes the main loop.
class Sink : public IDeviceMessageSink {
public:
    explicit Sink(int wakeFd) : WakeFd(wakeFd) {}
    // Runs on the event thread: the message is queued under the lock, then the eventfd counter is
    // raised so the main loop's poll wakes. Several posts before one read collapse into one wake,
    // which is why Loop drains the queue with Take until it is empty.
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

// Shared with the signal handler, hence atomics; the handler only sets the flag and writes the
// eventfd, and Loop checks the flag after each wake.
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
    // Arming sends PREP, waits 1 ms, then sends STAR. Captures holds three times per jump, so a
    // partial jump left by an earlier attempt is trimmed first: with 7 entries one is dropped,
    // leaving two complete jumps.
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
        Thread.RequestStop();
        Device.Close();
    }

    CTalluxLib& Device;
    MeasurementSettings Settings;
    bool AutoArm;
    // 3 after PREP, 1 after STAR, 2 once a capture was taken; Handle ignores capture data only in
    // state 3.
    int State = 3;
    // True from a user-1 capture until the next user-2 capture, and reset whenever PREP is sent.
    bool InContact = false;
    // Set after a completed jump when AutoArm is on; Loop arms again only after TakeReplies has
    // handed over the whole batch.
    bool Rearm = false;
    std::vector<uint32_t> Captures;
    int WakeFd;
    Sink Replies;
    EventThread Thread; // reads for Device, which outlives the monitor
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

    // An overall Timeout, or a capture timeout whose User plus one is within CaptureCount, cancels
    // arming with PREP; with CaptureCount 2, Timeout[1] qualifies and Timeout[2] does not.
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
    // A jump is three captures in the order user 1, user 2, user 1; a capture out of that order is
    // ignored.
    if (r.User == 1 && !InContact) {
        InContact = true;
        State = 2;
        Captures.push_back(r.Time);
        if (Captures.size() % 3 == 0) {
            size_t n = Captures.size();
            // With captures 1000, 1250 and 1650, contact is 250 us (second minus first) and flight
            // is 400 us (third minus second).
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
            // The device is left prepared; with AutoArm, re-arming happens in Loop after
            // TakeReplies returns, not inside this callback.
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
            // Rounded up, so 0.3 ms left waits 1 ms instead of ending early at 0; a pause
            // therefore lasts at least until its deadline.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            timeoutMs = static_cast<int>(left.count());
        }
        // Standard input is watched only in the open-ended run, so an Enter pressed during a
        // configuration pause stays unread until then.
        const bool readStdin = !deadline && StdinOpen;
        pollfd fds[2] = {{WakeFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // A poll error other than EINTR ends the monitor with status 0; EINTR, as from a signal,
        // goes on to the stop check below.
        if (::poll(fds, readStdin ? 2 : 1, timeoutMs) < 0 && errno != EINTR) {
            return 0;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t value = 0;
            // Reading resets the eventfd counter; its value is not needed because the queue is
            // drained below.
            [[maybe_unused]] ssize_t r = ::read(WakeFd, &value, sizeof value);
        }
        if (readStdin && (fds[1].revents & (POLLIN | POLLHUP))) {
            char buf[256];
            ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            // End of input or a read error stops watching stdin; with AutoArm the monitor keeps
            // running until a signal or a link failure.
            if (n <= 0) {
                StdinOpen = false;
                if (!AutoArm) {
                    return 0; // end of input ends the monitor
                }
            } else {
                // Each newline arms once, so two Enters in one read arm twice.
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
                Thread.SetWakeEvent();
                if (Rearm) {
                    Rearm = false;
                    Arm();
                }
            } else if (message == kDeviceFailureMessage) {
                // The thread is stopped and the device closed here; LinkFailed tells Run's finish
                // not to shut them down a second time.
                Thread.RequestStop();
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
    // The wake fd is stored before the handlers are installed, so a signal right after
    // installation can already wake poll.
    gSignalWakeFd.store(WakeFd);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    ErrorNumber opened = Device.OpenWithDcb(Settings.PortNumber, Settings.BaudRate, Settings.Parity,
                                            Settings.DataBits, Settings.StopBits);
    if (opened != 0) {
        PrintLine(ErrorMessage(opened));
        return kExitOpenFailed;
    }
    Thread.Reset();
    Device.ResetReceiveState();
    // A failed start is only reported; configuration and the loop go on.
    if (!Thread.Start(&Replies, &Device)) {
        PrintLine("StartVkEventThread()に失敗しました。");
    }
    auto finish = [&](int status) {
        if (!LinkFailed) {
            Shutdown();
        }
        return status;
    };
    // Capped by both CaptureCount and kMaxCaptures, so EdgeMode[c - 1] stays in range; c = 1 with
    // mode 0 sends "EDGE,  1,  0". Each pause keeps handling replies.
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
    // Loop without a deadline never returns an empty optional, so value_or only satisfies the
    // type.
    return finish(Loop(std::nullopt).value_or(0));
}

} // namespace

// The Monitor lives only for this call; the device stays with the caller and must outlive it.
int RunMonitor(CTalluxLib& device, const MeasurementSettings& settings, bool arm, int wakeFd) {
    return Monitor(device, settings, arm, wakeFd).Run();
}

} // namespace kivalo::device_tool
