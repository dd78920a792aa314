// A serial port on a Linux terminal device: open for exclusive use, a plain record of line
// settings (rate, data bits, parity, stop bits, flow control, modem lines, what becomes of
// bytes received with errors), queue sizes, discarding what waits, a watch for line events
// (a break, a byte with an error), reads that wait a given number of milliseconds and writes
// that never block their caller. The settings found at open are put back at close.
//
// Results are 0 for success or a positive errno value.
//
// Threads: one thread may Read while another Writes; Close must come only after the reading
// thread has left Read (the event thread is joined first). EventWaitPending and WakeReader
// may be called from any thread.
#pragma once

#include "platform/sys_calls.h"
#include "platform/unique_fd.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kivalo {

enum class LineParity : uint8_t { None, Odd, Even, Mark, Space };
enum class LineStopBits : uint8_t { One, OneAndHalf, Two };

struct LineFlowControl {
    bool RtsCts = false;        // hardware handshake on RTS and CTS
    bool XonXoffOutput = false; // sending pauses on XOFF from the other end
    bool XonXoffInput = false;  // XOFF is sent when the input fills up
    char XonChar = 0x11;
    char XoffChar = 0x13;
};

// The line settings of a port.
struct LineSettings {
    uint32_t BaudRate = 9600;
    uint8_t DataBits = 8; // 5..8
    LineParity Parity = LineParity::None;
    LineStopBits StopBits = LineStopBits::One; // one and a half only with 5 data bits
    LineFlowControl Flow;
    // Received bytes: with parity checking (and a parity), a byte that came with a parity
    // or framing error is delivered as ErrorByte when that is set; zero bytes may be dropped.
    bool CheckParity = false;
    std::optional<char> ErrorByte;
    bool DiscardNulls = false;
    // The modem lines to drive; unset: left as they are.
    std::optional<bool> Rts;
    std::optional<bool> Dtr;
};

// Line events found in the received stream.
inline constexpr uint32_t kLineBreak = 0x1; // a break on the line
inline constexpr uint32_t kLineError = 0x2; // a byte with a parity or framing error

// Several USB serial adapters set the line rate nearest to the one asked for that they can
// make, and their drivers report that rate back. A UART link tolerates a few percent of
// difference between its two ends, so a read-back within this many percent of the rate
// asked for is taken; one further off is refused.
inline constexpr uint32_t kBaudRateTolerancePercent = 2;
// True when `actual` lies within kBaudRateTolerancePercent of `wanted` (both ends included).
bool BaudRateWithinTolerance(uint32_t wanted, uint32_t actual);

// Undoes the PARMRK marking of the terminal driver: 0xFF 0xFF is a real 0xFF byte,
// 0xFF 0x00 0x00 a break, 0xFF 0x00 X a byte X received with a parity or framing error. Its
// state carries over from one read to the next, so a mark split across reads is understood.
class LineMarkDecoder {
public:
    struct Options {
        bool replaceErrorBytes = false; // deliver `errorChar` for a byte with an error
        char errorChar = '?';
        bool discardNulls = false; // drop received zero bytes
    };
    struct Result {
        size_t length = 0;   // bytes delivered into the output
        uint32_t events = 0; // kLineBreak, kLineError seen
    };

    void SetOptions(const Options& options) { options_ = options; }
    void Clear() { state_ = State::Plain; }
    // Decodes `size` raw bytes into `out` (room for at least `size` bytes).
    Result Decode(const uint8_t* raw, size_t size, uint8_t* out);

private:
    enum class State { Plain, AfterFF, AfterFF00 };
    State state_ = State::Plain;
    Options options_;
};

class SerialPort {
public:
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens `path` for exclusive use: read and write, no controlling terminal, not
    // blocking. A port that another opener holds is refused with EBUSY (TIOCEXCL, and an
    // flock lock that holds against root too). A path that is not a terminal is refused
    // (ENOTTY). On success `port` holds the open port.
    static int Open(const std::string& path, std::unique_ptr<SerialPort>& port,
                    SysCalls& sys = DefaultSysCalls());

    const std::string& Path() const { return path_; }

    // The line settings now in force, as far as the terminal holds them (rate, data bits,
    // parity, stop bits, flow control, parity checking).
    int GetLineSettings(LineSettings& settings);
    // Raw mode with the given line settings. The baud rate is asked for exactly (any rate,
    // 256000 included) and read back: a driver that reports a rate within 2 % of it
    // (kBaudRateTolerancePercent; an adapter that rounds) is taken, one further off is
    // refused (EINVAL). Data bits 5..8; 1.5 stop bits only with 5 data bits (else EINVAL).
    int SetLineSettings(const LineSettings& settings);
    // The line rate the driver reported back after the last SetLineSettings that came as
    // far as setting it, also when that rate was refused; 0 before.
    uint32_t ActualBaudRate() const { return actualBaudRate_; }
    // The terminal driver's queues have fixed sizes: the sizes are recorded only.
    int SetupQueues(uint32_t inputBytes, uint32_t outputBytes);
    // Drops the bytes not yet sent (also those still queued here).
    int DiscardOutput();
    // Drops the bytes received and not yet read.
    int DiscardInput();
    // The line events (kLineBreak, kLineError) the event wait completes on.
    int WatchLineEvents(uint32_t events);

    // Starts the wait for a line event. True when a watched event has happened since the
    // last wait: `events` gets them and the wait is over. Otherwise the wait stays pending
    // until Read finds a watched event.
    bool StartEventWait(uint32_t& events);
    // True while the event wait is pending; once it has completed, `completedEvents` holds
    // the events that completed it.
    bool EventWaitPending(uint32_t& completedEvents) const;

    // Waits at most `waitMs` for bytes, then reads what has arrived, up to `size` bytes,
    // and returns at once. Never spins: the wait is one poll(). Returns 0 with `count` 0
    // when nothing arrived or WakeReader was called. A hang-up (the device unplugged, the
    // other end of a pseudo-terminal closed) fails with EIO, and so does every later Read
    // and Write.
    int Read(uint8_t* buffer, size_t size, uint32_t& count, uint32_t waitMs);
    // Makes a Read that waits (or the next one) return at once with nothing.
    void WakeReader();

    // Sends `size` bytes without blocking: 0, with `written` = size when all went at once,
    // or `written` < size when the rest is queued and sent in the background, in order after
    // any earlier write still being sent (`written` holds what went at once).
    int Write(const uint8_t* data, size_t size, uint32_t& written);
    // Bytes queued and not yet handed to the driver.
    size_t PendingWriteBytes() const;

    // Drops writes still queued (the caller's own requests are cancelled).
    int Cancel();
    // Stops the background writer, puts back the line settings the port had when it was
    // opened (after the bytes written have gone out), releases the exclusive hold and closes
    // the port. A port that has hung up is closed as it is.
    int Close();

    bool HungUp() const { return hungUp_.load(std::memory_order_acquire); }

private:
    SerialPort(std::string path, UniqueFd fd, UniqueFd wakeFd, SysCalls& sys);

    void MarkHungUp() { hungUp_.store(true, std::memory_order_release); }
    // Reads the rate back after setting it: 0, or EINVAL when it is more than 2 % off.
    int CheckRateReadBack(uint32_t wanted);
    void RaiseEvents(uint32_t events);
    void WriterLoop();
    void StopWriter();

    // The terminal's settings as Open found them (the kernel's record; only the source
    // knows its shape).
    struct FoundSettings;

    std::string path_;
    std::unique_ptr<FoundSettings> found_;
    UniqueFd fd_;
    UniqueFd wakeFd_; // eventfd: WakeReader
    SysCalls& sys_;

    uint32_t inputQueue_ = 0;
    uint32_t outputQueue_ = 0;
    uint32_t actualBaudRate_ = 0;

    // Read side (the reading thread only).
    LineMarkDecoder decoder_;
    std::atomic<bool> hungUp_{false};

    // Line events.
    mutable std::mutex eventMutex_;
    uint32_t watchedEvents_ = 0;
    uint32_t happenedEvents_ = 0; // since the last wait, not yet reported
    bool waitPending_ = false;
    uint32_t completedEvents_ = 0;

    // Write side.
    mutable std::mutex writeMutex_;
    std::condition_variable writeCv_;
    std::deque<uint8_t> writeQueue_;
    bool writerStop_ = false;
    bool writerBusy_ = false;  // the writer holds bytes taken off the queue
    bool cancelChunk_ = false; // drop the rest of the chunk the writer holds
    UniqueFd writerWakeFd_;    // eventfd: wakes the writer's poll
    std::thread writer_;
};

} // namespace kivalo
