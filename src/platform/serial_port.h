// A serial port on a POSIX terminal device, with the operations the serial link classes
// (CCommBasis, CCommVk) rely on: open for exclusive use, the line settings (DCB), queue
// sizes, purge, time-outs, an event mask with a wait for line events, reads that wait a
// bounded time and writes that never block their caller.
//
// Results are 0 for success or a positive errno value (which the link passes on as an
// operating-system error code), except kIoPending, which means "started, completes later".
//
// Threads: one thread may Read while another Writes; Close must come only after the reading
// thread has left Read (the event thread is joined first). CheckEvent and WakeReader may be
// called from any thread.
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
#include <string>
#include <thread>

namespace kivalo {

// "Started, completes later" (the number the link's overlapped requests report).
inline constexpr int kIoPending = 997;

// Communication event bits.
inline constexpr uint32_t EV_RXCHAR = 0x0001;
inline constexpr uint32_t EV_RXFLAG = 0x0002;
inline constexpr uint32_t EV_TXEMPTY = 0x0004;
inline constexpr uint32_t EV_CTS = 0x0008;
inline constexpr uint32_t EV_DSR = 0x0010;
inline constexpr uint32_t EV_RLSD = 0x0020;
inline constexpr uint32_t EV_BREAK = 0x0040;
inline constexpr uint32_t EV_ERR = 0x0080;
inline constexpr uint32_t EV_RING = 0x0100;

// Purge flags.
inline constexpr uint32_t PURGE_TXABORT = 0x0001;
inline constexpr uint32_t PURGE_RXABORT = 0x0002;
inline constexpr uint32_t PURGE_TXCLEAR = 0x0004;
inline constexpr uint32_t PURGE_RXCLEAR = 0x0008;

// The line settings of a port (the fields of the device control block).
struct DCB {
    uint32_t DCBlength = sizeof(DCB);
    uint32_t BaudRate = 9600;
    uint32_t fBinary = 1;
    uint32_t fParity = 0;
    uint32_t fOutxCtsFlow = 0;
    uint32_t fOutxDsrFlow = 0;
    uint32_t fDtrControl = 0; // 0 off, 1 on, 2 handshake
    uint32_t fDsrSensitivity = 0;
    uint32_t fTXContinueOnXoff = 0;
    uint32_t fOutX = 0;
    uint32_t fInX = 0;
    uint32_t fErrorChar = 0;
    uint32_t fNull = 0;
    uint32_t fRtsControl = 0; // 0 off, 1 on, 2 handshake, 3 toggle
    uint32_t fAbortOnError = 0;
    uint32_t fDummy2 = 0;
    uint16_t wReserved = 0;
    uint16_t XonLim = 0;
    uint16_t XoffLim = 0;
    uint8_t ByteSize = 8;
    uint8_t Parity = 0;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t StopBits = 0; // 0 one, 1 one and a half, 2 two
    char XonChar = 0x11;
    char XoffChar = 0x13;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
    uint16_t wReserved1 = 0;
};

struct COMMTIMEOUTS {
    uint32_t ReadIntervalTimeout = 0;
    uint32_t ReadTotalTimeoutMultiplier = 0;
    uint32_t ReadTotalTimeoutConstant = 0;
    uint32_t WriteTotalTimeoutMultiplier = 0;
    uint32_t WriteTotalTimeoutConstant = 0;
};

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
        uint32_t events = 0; // EV_BREAK, EV_ERR seen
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

    // The line settings now in force, as far as the terminal holds them.
    int GetState(DCB& dcb);
    // Raw mode with the given line settings. The baud rate is asked for exactly (any rate,
    // 256000 included) and read back: a driver that reports a rate within 2 % of it
    // (kBaudRateTolerancePercent; an adapter that rounds) is taken, one further off is
    // refused (EINVAL). Data bits 5..8; 1.5 stop bits only with 5 data bits (else EINVAL).
    int SetState(const DCB& dcb);
    // The line rate the driver reported back after the last SetState that came as far as
    // setting it, also when that rate was refused; 0 before.
    uint32_t ActualBaudRate() const { return actualBaudRate_; }
    // The terminal driver's queues have fixed sizes: the sizes are recorded only.
    int SetupQueues(uint32_t inputBytes, uint32_t outputBytes);
    // TXABORT/TXCLEAR drop the bytes not yet sent (also those still queued here);
    // RXABORT/RXCLEAR drop the bytes received and not yet read.
    int Purge(uint32_t flags);
    // Recorded; Read is given its wait explicitly (see Read).
    int SetTimeouts(const COMMTIMEOUTS& timeouts);
    const COMMTIMEOUTS& Timeouts() const { return timeouts_; }
    // The line events the event wait completes on (EV_BREAK and EV_ERR can be detected).
    int SetEventMask(uint32_t mask);

    // Starts the wait for a line event. If an event of the mask has happened since the last
    // wait, completes at once: `mask` gets its bits and the result is 0. Otherwise the wait
    // stays pending (kIoPending) until Read detects an event of the mask.
    int StartEventWait(uint32_t& mask);
    // True while the event wait is pending; once it has completed, `completedMask` holds
    // the events that completed it.
    bool EventWaitPending(uint32_t& completedMask) const;

    // Waits at most `waitMs` for bytes, then reads what has arrived, up to `size` bytes,
    // and returns at once. Never spins: the wait is one poll(). Returns 0 with `count` 0
    // when nothing arrived or WakeReader was called. A hang-up (the device unplugged, the
    // other end of a pseudo-terminal closed) fails with EIO, and so does every later Read
    // and Write.
    int Read(uint8_t* buffer, size_t size, uint32_t& count, uint32_t waitMs);
    // Makes a Read that waits (or the next one) return at once with nothing.
    void WakeReader();

    // Sends `size` bytes without blocking. 0 with `written` = size when all went at once;
    // kIoPending when the rest is queued and sent in the background, in order after any
    // earlier write still being sent (`written` holds what went at once).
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

    COMMTIMEOUTS timeouts_{};
    uint32_t inputQueue_ = 0;
    uint32_t outputQueue_ = 0;
    uint32_t actualBaudRate_ = 0;

    // Read side (the reading thread only).
    LineMarkDecoder decoder_;
    std::atomic<bool> hungUp_{false};

    // Line events.
    mutable std::mutex eventMutex_;
    uint32_t eventMask_ = 0;
    uint32_t happenedEvents_ = 0; // since the last wait, not yet reported
    bool waitPending_ = false;
    uint32_t completedMask_ = 0;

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
