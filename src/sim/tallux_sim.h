// Tallux timing-device simulator.
//
// TalluxSim opens a pseudo-terminal pair and plays the timing device on the master side; the
// program under test opens the slave side (PortPath()) as if it were the device's serial port.
// The simulator runs on its own thread, paces its output as a 256000-baud line would, checks
// every command it receives and keeps a list of protocol violations. What the device answers
// and when is decided by DeviceModel (device_model.h); this class is the pseudo-terminal loop
// around it: it feeds the model what the program writes, runs its timers and writes its
// output at the pace of the line.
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

#include "sim/device_model.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kivalo::sim {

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
    friend class ScriptStatements; // the script statements (sim_script.cpp)
    using Clock = std::chrono::steady_clock;

    // What one round of writing left to wait for.
    struct WriteWait {
        bool WantWrite = false; // the pty is full: wait until it takes more
        Clock::time_point WakeAt = Clock::time_point::max();
    };

    void ThreadMain();
    WriteWait WriteDueOutputLocked(std::unique_lock<std::mutex>& lock, Clock::time_point now);
    size_t PacedByteCountLocked(const OutputChunk& chunk, size_t remaining, Clock::time_point now);
    Clock::duration ByteTimeLocked() const;
    void RecordWrittenLocked(const OutputChunk& chunk, size_t count, Clock::time_point writeStart);
    void FinishChunkLocked();
    void WaitAndReadLocked(std::unique_lock<std::mutex>& lock, const WriteWait& wait);
    void ReadInputLocked();
    void TakeModelOutputLocked();
    template <class Action> void ControlModel(Action action);
    void LogLocked(std::string text);
    void Wake();
    bool DoHangup(std::unique_lock<std::mutex>& lock);
    void CloseFds();

    DeviceModel Model;
    mutable std::mutex Mutex;
    std::condition_variable Changed;
    std::thread Thread;
    bool Started = false;
    bool StopRequested = false;
    bool HungUp = false;
    bool HangupQueued = false;
    int MasterFd = -1;
    int SlaveFd = -1; // kept open: the sim can see what is unread and the master never sees EIO
    int WakeFd = -1;
    std::string SlavePath;

    std::deque<OutputChunk> Out;
    size_t HeadPos = 0; // bytes of Out.front() already written
    bool LineIdle = true;
    Clock::time_point LineFreeAt{}; // pacing: when the line has sent the bytes written so far

    size_t ExpectCursor = 0;
    std::vector<std::string> SentLog;
    std::string SentPartial;
    uint64_t WrittenBytes = 0; // handed to the master
    uint64_t QueuedBytes = 0;  // ever queued
    std::function<void(std::string_view)> Logger;
    std::function<void(std::chrono::steady_clock::time_point, std::string_view)> WriteObserver;
    uint32_t ExpectTimeoutMs = 5000;
};

} // namespace kivalo::sim
