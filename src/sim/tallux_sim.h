// Tallux timing-device simulator.
//
// TalluxSim opens a pseudo-terminal pair and plays the timing device on the master side; the
// program under test opens the slave side (PortPath()) as if it were the device's serial port.
// The simulator runs on its own thread, paces its output as a 256000-baud line would, checks
// every command it receives and keeps a list of protocol violations.
//
// What the device does:
//   "VKID"            -> "TalluxVk"
//   "EDGE,%3d,%3d"    -> "OK" (capture 1..12, edge mode 1..3)
//   "MEAS,%3d"        -> "OK"
//   "PREP"            -> "OK", disarms (pending capture reports of a jump are dropped)
//   "STAR"            -> "OK", arms for one jump
// every reply line ends in CR LF. A jump is reported as three lines
//   PUTD,  1,  1,<landing us>     edge kind 1 (landing)
//   PUTD,  2,  2,<take-off us>    edge kind 2 (take-off)
//   PUTD,  1,  3,<re-landing us>  edge kind 1 (re-landing)
// (edge kind and capture ordinal in three-character fields, the time of the device's
// free-running 32-bit microsecond clock in decimal). The clock wraps modulo 2^32.
//
// Script language (one statement per line; '#' starts a comment line; blank lines ignored;
// the text after the keyword and ONE blank is taken verbatim, so blanks inside commands count):
//   send <text>                send text followed by CR LF
//   write <bytes>              send bytes exactly; escapes \r \n \t \\ \xHH
//   split <pos> <gap_ms> <text> send text + CR LF in two writes: pos bytes, gap, the rest
//   burst <n> <text>           n copies of text + CR LF in a single write
//   garbage [n]                n (default 1) lines of garbage
//   jump [<contact_us> <flight_us>]  report a jump now (profile values without arguments)
//   tout                       send "TOUT"
//   wait <ms>                  sleep
//   expect <command>           wait for the next received command equal to <command>
//   timeout <ms>               time limit of later expects (default 5000)
//   silence on|off             ignore every command (no answers, no arming)
//   ack ok|ng|none             how EDGE/MEAS/PREP/STAR are acknowledged
//   auto on [<delay_ms>]|off   jump by itself <delay_ms> after every STAR
//   realtime on|off            report a jump's lines at the moments they happen, or at once
//   clock <value>              set the device clock (microseconds, 0..4294967295)
//   pacing on|off              pace output as a 256000-baud line, or write at once
//   drain                      wait until the other side has read everything sent so far
//   echo <text>                write text and a newline to the script's output stream
//   hangup                     drain, then hang up the line (ends the script)
// A failed expect, a bad statement or a hang-up that happened already ends the script with an
// error text.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kivalo::sim {

// How "EDGE", "MEAS", "PREP" and "STAR" are acknowledged.
enum class AckMode { Ok, Ng, None };

// Contact and flight times of simulated jumps.
struct JumpProfile {
    bool Fixed = false;          // always ContactUs / FlightUs
    uint32_t ContactUs = 220000; // fixed values
    uint32_t FlightUs = 480000;
    uint32_t ContactMinUs = 150000; // random ranges, both ends included
    uint32_t ContactMaxUs = 350000;
    uint32_t FlightMinUs = 350000;
    uint32_t FlightMaxUs = 650000;
};

struct SimOptions {
    uint64_t Seed = 1;
    bool Pacing = true; // pace output as a serial line of BaudRate
    uint32_t BaudRate = 256000;
    bool AutoJump = false; // jump by itself AutoDelayMs after every STAR
    uint32_t AutoDelayMs = 1500;
    bool RealtimeJumps = true; // send the take-off and re-landing when they happen
    JumpProfile Profile;
    std::optional<uint32_t> ClockStart; // device clock at start; random from Seed when unset
    uint32_t TimeoutMs = 0;             // "TOUT" this long after STAR without a jump; 0 = never
    AckMode Ack = AckMode::Ok;
    std::string Identity = "TalluxVk";
    // Faults.
    bool Silent = false;            // ignore every command
    bool GarbageBeforeJump = false; // one garbage line before each jump
    bool SplitLines = false;        // every reply line in two writes with a gap
    uint32_t SplitGapMs = 5;
    bool BurstJumps = false;    // the three lines of a jump in one write
    uint32_t HangupAfterMs = 0; // hang up this long after start; 0 = never
};

// One received command line.
struct ReceivedCommand {
    std::string Text; // without CR LF
    bool Valid = true;
};

class TalluxSim {
public:
    explicit TalluxSim(SimOptions options = {});
    ~TalluxSim();
    TalluxSim(const TalluxSim&) = delete;
    TalluxSim& operator=(const TalluxSim&) = delete;

    // Opens the pseudo-terminal and starts the device thread. False (with a reason) on failure.
    bool Start(std::string* error = nullptr);
    // Stops the thread and closes the pseudo-terminal; unsent output is dropped. Idempotent.
    void Stop();
    // Path of the slave side, the "serial port" the program opens.
    std::string PortPath() const;

    // --- control, callable from any thread ---
    void SendLine(std::string_view body); // body + CR LF
    void SendRaw(std::string_view bytes); // exactly these bytes, one write
    void SendSplit(std::string_view body, size_t pos, uint32_t gapMs);
    void SendBurst(std::string_view body, int count);
    void SendGarbage(int count = 1);
    // Reports a jump now: random from the profile, or the given times.
    void Jump();
    void Jump(uint32_t contactUs, uint32_t flightUs);
    void SetSilence(bool on);
    void SetAck(AckMode mode);
    void SetAutoJump(bool on, std::optional<uint32_t> delayMs = std::nullopt);
    void SetRealtimeJumps(bool on);
    void SetPacing(bool on);
    void SetClock(uint32_t value);
    uint32_t ClockNow() const;

    // Waits until everything queued so far has been written and read by the other side.
    bool Drain(std::chrono::milliseconds timeout);
    // Drains (bounded), then hangs up: the slave side sees end of file / errors. Blocks until
    // done. Idempotent.
    void Hangup();
    bool IsHungUp() const;

    // Waits for the next received command (after the last one matched) equal to text.
    bool ExpectCommand(std::string_view text, std::chrono::milliseconds timeout);

    // --- what happened ---
    std::vector<ReceivedCommand> Commands() const;
    std::vector<std::string> Violations() const;
    std::vector<std::string> SentLines() const; // every line written, without CR LF
    bool IsArmed() const;
    int JumpsReported() const;

    // Called on the device thread after each write to the pty with the moment the write began
    // and the bytes written (for latency measurements). Set before Start.
    void SetWriteObserver(
        std::function<void(std::chrono::steady_clock::time_point, std::string_view)> observer);

    // Called (on the device thread) for each violation and each traffic line ("<- ..." received,
    // "-> ..." sent). Set before Start.
    void SetLogger(std::function<void(std::string_view)> logger);

    // --- script ---
    // Runs one statement. False with an error text when the statement is bad or fails.
    // Sets *finished when the statement ended the script (hangup).
    bool RunStatement(std::string_view line, std::string* error, std::ostream* out = nullptr,
                      bool* finished = nullptr);
    // Runs statements line by line until the end of the stream, a hang-up or an error.
    bool RunScript(std::istream& in, std::string* error, std::ostream* out = nullptr);

private:
    using Clock = std::chrono::steady_clock;
    enum class ChunkKind { Data, Hangup };
    struct Chunk {
        ChunkKind Kind = ChunkKind::Data;
        std::string Bytes;
        Clock::time_point NotBefore{};
        Clock::duration GapAfterPrevious{}; // the previous chunk's write ends this long before
    };
    enum class TimedKind { Line, AutoJump, Timeout, Hangup };
    struct Timed {
        TimedKind Kind = TimedKind::Line;
        std::string Line;           // body, for Line
        uint64_t ArmGeneration = 0; // 0: not tied to an arming
    };

    void ThreadMain();
    void HandleInput(const char* data, size_t size); // locked inside
    void HandleCommandLocked(const std::string& line);
    void AddViolationLocked(std::string text);
    void LogLocked(std::string text);
    void QueueLineLocked(std::string_view body, Clock::time_point notBefore = {});
    void QueueBytesLocked(std::string bytes, Clock::time_point notBefore = {},
                          Clock::duration gapAfterPrevious = {});
    void JumpLocked(uint32_t contactUs, uint32_t flightUs, uint64_t generation);
    void RandomJumpLocked(uint64_t generation);
    uint32_t ClockAtLocked(Clock::time_point t) const;
    std::string GarbageLineLocked();
    void Wake();
    bool DoHangup(std::unique_lock<std::mutex>& lock);
    void CloseFds();

    SimOptions options_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::thread thread_;
    bool started_ = false;
    bool stopRequested_ = false;
    bool hungUp_ = false;
    bool hangupQueued_ = false;
    int masterFd_ = -1;
    int slaveFd_ = -1; // kept open: the sim can see what is unread and the master never sees EIO
    int wakeFd_ = -1;
    std::string portPath_;

    std::mt19937_64 rng_;
    uint32_t clockBase_ = 0;
    Clock::time_point clockBaseTime_{};
    Clock::time_point startTime_{};

    std::deque<Chunk> out_;
    size_t headPos_ = 0;              // bytes of out_.front() already written
    Clock::time_point nextByteDue_{}; // pacing: when the next byte has gone over the line
    std::multimap<Clock::time_point, Timed> timed_;

    std::string inBuffer_;
    std::vector<ReceivedCommand> commands_;
    size_t expectCursor_ = 0;
    std::vector<std::string> violations_;
    std::vector<std::string> sentLines_;
    std::string sentPartial_;
    bool armed_ = false;
    uint64_t armGeneration_ = 0;
    int jumpsReported_ = 0;
    uint64_t writtenBytes_ = 0; // handed to the master
    uint64_t queuedBytes_ = 0;  // ever queued
    std::function<void(std::string_view)> logger_;
    std::function<void(std::chrono::steady_clock::time_point, std::string_view)> writeObserver_;
    uint32_t expectTimeoutMs_ = 5000;
};

// Escapes a byte string for messages: printable ASCII as is, \r \n \t, others \xHH.
std::string EscapeBytes(std::string_view bytes);
// Parses "\r", "\n", "\t", "\\", "\xHH" escapes. False on a bad escape.
bool UnescapeBytes(std::string_view text, std::string* bytes);

} // namespace kivalo::sim
