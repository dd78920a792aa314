// Device link figures over a real pseudo-terminal played by the simulator (pacing off, so
// that the figures are the link's own overhead):
//
//   latency   from the simulator's write of a "PUTD" line to the reply being parsed on the
//             user-interface side (CTalluxLib with the event thread, kDeviceReadyMessage, the
//             reply walk), over 10,000 lines: median and 99th percentile
//             (targets: median < 0.5 ms, p99 < 2 ms)
//   idle CPU  CPU time of the whole process while the link is open and the device silent
//             for 10 s (target < 0.5 % of one core), beside a naive loop that polls the
//             port every 1 ms
//
// Usage: bench_device_link [--lines N] [--seconds S]
#include "device/device_message_sink.h"
#include "device/tallux_lib.h"
#include "device/thread_vk.h"
#include "platform/port_registry.h"
#include "sim/tallux_sim.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Collects the messages the event thread posts, in arrival order. A mutex-guarded queue and a
// condition variable let the benchmark thread block until one arrives.
class Sink : public kivalo::IDeviceMessageSink {
public:
    void PostDeviceMessage(uint32_t message) override {
        {
            std::lock_guard lock(mutex_);
            messages_.push_back(message);
        }
        // Notified after the lock is released, so the woken waiter can take the mutex at once.
        cv_.notify_one();
    }
    // Waits for the next message; 0 on time-out.
    uint32_t Wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // The predicate form survives spurious wake-ups and also sees a message posted before the
        // wait began. The 0 returned on time-out is not kDeviceReadyMessage, so Latency treats it
        // as a missing reply.
        if (!cv_.wait_for(lock, timeout, [&] { return !messages_.empty(); })) {
            return 0;
        }
        uint32_t m = messages_.front();
        messages_.erase(messages_.begin());
        return m;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<uint32_t> messages_;
};

// User plus system time of the whole process, every thread included, in seconds. The difference of
// two calls is the CPU spent in between.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return sec(usage.ru_utime) + sec(usage.ru_stime);
}

// Prints the reason and returns false if the simulator's pseudo-terminal path gets no port number
// or the open returns a non-zero error.
bool OpenLink(kivalo::sim::TalluxSim& sim, kivalo::CTalluxLib& device) {
    auto number = kivalo::RegisterPortPath(sim.PortPath());
    if (!number) {
        std::fprintf(stderr, "no port number for %s\n", sim.PortPath().c_str());
        return false;
    }
    kivalo::ErrorNumber e = device.OpenWithDcb(*number, 256000, 0, 8, 0);
    if (e != 0) {
        std::fprintf(stderr, "open failed: %d\n", e);
        return false;
    }
    return true;
}

// Returns 0 when both targets are met, 1 on a setup failure or a missing reply, and 2 when the
// measured figures miss a target.
int Latency(int lines) {
    kivalo::sim::SimOptions options;
    // With pacing off, the figures show the link's own overhead and not the simulator's delays.
    options.Pacing = false;
    kivalo::sim::TalluxSim sim(options);
    std::mutex mutex;
    std::vector<Clock::time_point> written(static_cast<size_t>(lines));
    // Runs on the simulator side. It recovers the line index from the written bytes and stores the
    // write time under that index; the shared mutex guards the vector.
    sim.SetWriteObserver([&](Clock::time_point t, std::string_view bytes) {
        // "PUTD,  1,  1,<index>\r\n", one line per write.
        if (bytes.size() > 13 && bytes.substr(0, 5) == "PUTD,") {
            // The prefix "PUTD,  1,  1," is 13 characters, so the digits start at offset 13. For
            // "PUTD,  1,  1,42\r\n", strtoul stops at the carriage return and yields 42.
            size_t index = std::strtoul(std::string(bytes.substr(13)).c_str(), nullptr, 10);
            std::lock_guard lock(mutex);
            // An index outside the vector is dropped, so a stray line cannot write out of bounds.
            if (index < written.size()) {
                written[index] = t;
            }
        }
    });
    std::string error;
    if (!sim.Start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    kivalo::CTalluxLib device;
    if (!OpenLink(sim, device)) {
        return 1;
    }
    Sink sink;
    kivalo::EventThread thread;
    // The receive state is reset before the event thread starts reading the port.
    device.ResetReceiveState();
    if (!thread.Start(&sink, &device)) {
        std::fprintf(stderr, "event thread did not start\n");
        return 1;
    }
    // The observer runs after the write returns, possibly after the line was parsed: the
    // differences are taken at the end.
    std::vector<Clock::time_point> parsedAt(static_cast<size_t>(lines));
    char line[64];
    for (int i = 0; i < lines; ++i) {
        std::snprintf(line, sizeof line, "PUTD,  1,  1,%d", i);
        sim.SendLine(line);
        bool parsed = false;
        // One ready message may carry other replies or none for this line, so the loop keeps
        // waiting until the reply whose Time equals the index is seen.
        while (!parsed) {
            uint32_t m = sink.Wait(2s);
            // A time-out (0) or any other message ends the run with status 1, after stopping the
            // thread and closing the device.
            if (m != kivalo::kDeviceReadyMessage) {
                std::fprintf(stderr, "line %d: no reply (message %u)\n", i, m);
                thread.RequestStop();
                device.Close();
                return 1;
            }
            device.TakeReplies(
                [&](const kivalo::DeviceReply& r) {
                    auto now = Clock::now();
                    if (r.Kind == kivalo::ReplyKind::CaptureData &&
                        r.Time == static_cast<uint32_t>(i)) {
                        parsedAt[static_cast<size_t>(i)] = now;
                        parsed = true;
                    }
                },
                [](const std::string& status) { std::fprintf(stderr, "%s\n", status.c_str()); });
            // Signalled after every batch of replies is taken, before waiting for the next
            // message.
            thread.SetWakeEvent();
        }
    }
    thread.RequestStop();
    device.Close();
    sim.Stop();
    std::vector<double> latencies;
    for (size_t k = 0; k < parsedAt.size(); ++k) {
        // A line whose write the observer never saw keeps the default time point and is left out,
        // so no bogus difference is computed.
        if (written[k] != Clock::time_point{}) {
            latencies.push_back(
                std::chrono::duration<double, std::milli>(parsedAt[k] - written[k]).count());
        }
    }
    if (latencies.empty()) {
        std::fprintf(stderr, "no line was seen written\n");
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    // The quantile index is clamped to the last element. With 10,000 latencies, q = 0.5 picks
    // index 5000 and q = 0.99 picks index 9900.
    auto at = [&](double q) {
        return latencies[std::min(latencies.size() - 1,
                                  static_cast<size_t>(q * static_cast<double>(latencies.size())))];
    };
    std::printf("PUTD write -> parsed reply, %zu lines (pacing off):\n", latencies.size());
    std::printf("  median %.3f ms (target < 0.5 ms)  p99 %.3f ms (target < 2 ms)  max %.3f ms\n",
                at(0.5), at(0.99), latencies.back());
    return at(0.5) < 0.5 && at(0.99) < 2.0 ? 0 : 2;
}

// Returns the percentage of one core used while the link sits idle, or -1 on any setup failure.
double IdleLinkCpu(int seconds) {
    kivalo::sim::TalluxSim sim;
    if (!sim.Start()) {
        return -1;
    }
    kivalo::CTalluxLib device;
    if (!OpenLink(sim, device)) {
        return -1;
    }
    Sink sink;
    kivalo::EventThread thread;
    device.ResetReceiveState();
    if (!thread.Start(&sink, &device)) {
        return -1;
    }
    // The 200 ms settle keeps start-up work out of the measured interval.
    std::this_thread::sleep_for(200ms); // settle
    double before = CpuSeconds();
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double cpu = CpuSeconds() - before;
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    thread.RequestStop();
    device.Close();
    // For example, 0.02 s of CPU over 10 s of wall time gives 0.2 %.
    return 100.0 * cpu / wall;
}

// Baseline: the same pseudo-terminal read directly every 1 ms. Because of O_NONBLOCK, each read
// returns at once while the device is silent.
double NaivePollingCpu(int seconds) {
    kivalo::sim::TalluxSim sim;
    if (!sim.Start()) {
        return -1;
    }
    int fd = ::open(sim.PortPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    std::atomic<bool> stop{false};
    // The interval starts before the poller thread is created, so its creation is counted too.
    double before = CpuSeconds();
    auto start = Clock::now();
    std::thread poller([&] {
        char buf[128];
        while (!stop.load()) {
            [[maybe_unused]] ssize_t n = ::read(fd, buf, sizeof buf);
            std::this_thread::sleep_for(1ms);
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop.store(true);
    poller.join();
    double cpu = CpuSeconds() - before;
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    return 100.0 * cpu / wall;
}

} // namespace

int main(int argc, char** argv) {
    int lines = 10000;
    int seconds = 10;
    // Arguments are read in flag/value pairs, and unknown flags are skipped. A trailing flag
    // without a value is ignored. Zero, negative or non-numeric values become 1.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--lines") == 0) {
            lines = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    int status = Latency(lines);
    double idle = IdleLinkCpu(seconds);
    double naive = NaivePollingCpu(seconds);
    std::printf("CPU while the link is open and the device silent, %d s:\n", seconds);
    std::printf("  event thread %.3f %% of one core (target < 0.5 %%)\n", idle);
    std::printf("  naive 1 ms polling loop %.3f %% of one core\n", naive);
    // An idle figure of -1 (failure) or of 0.5 % or more gives status 2, unless Latency already
    // failed with its own code. The naive figure never affects the status.
    if (idle < 0 || idle >= 0.5) {
        status = status == 0 ? 2 : status;
    }
    return status;
}
