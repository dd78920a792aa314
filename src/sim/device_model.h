// The Tallux timing device without any input or output of its own: commands in, reply bytes
// and timers out. TalluxSim (tallux_sim.h) runs it on a pseudo-terminal; the model itself
// never reads a clock, sleeps or touches a file descriptor, so it can be tested with tables.
//
// Every call takes the moment it happens ("now"). What the device sends comes out as
// chunks of bytes (TakeOutput), each with the earliest moment it may go out; what it will do
// later sits in its timers (NextTimer, RunDueTimers).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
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

// One piece of the device's output: bytes written in one go, or the request to hang up.
struct OutputChunk {
    using Clock = std::chrono::steady_clock;
    enum class Kind { Data, Hangup };
    Kind Type = Kind::Data;
    std::string Bytes;
    Clock::time_point NotBefore{};
    Clock::duration GapAfterPrevious{}; // the previous chunk's write ends this long before
};

class DeviceModel {
public:
    using Clock = std::chrono::steady_clock;

    explicit DeviceModel(SimOptions options);

    // The device is switched on: its clock starts running and a hang-up after
    // HangupAfterMs is planned.
    void Start(Clock::time_point now);

    // --- inputs ---
    // Bytes the program wrote to the device, in the order they came.
    void Receive(std::string_view bytes, Clock::time_point now);
    // Runs every timer due by now (replies of a jump in progress, automatic jumps, "TOUT",
    // the planned hang-up).
    void RunDueTimers(Clock::time_point now);
    // The line was hung up: a command line not yet ended is a violation; timers are dropped.
    void HungUp();

    // Fault injection and control, as the script statements do them.
    void SendLine(std::string_view body, Clock::time_point notBefore = {}); // body + CR LF
    void SendRaw(std::string_view bytes);
    void SendSplit(std::string_view body, size_t pos, uint32_t gapMs);
    void SendBurst(std::string_view body, int count);
    void SendGarbage(int count);
    void Jump(Clock::time_point now); // random from the profile
    void Jump(uint32_t contactUs, uint32_t flightUs, Clock::time_point now);
    void SetClock(uint32_t value, Clock::time_point now);

    // --- outputs ---
    // The chunks queued since the last call, in order.
    std::vector<OutputChunk> TakeOutput();
    // The earliest timer, if any.
    std::optional<Clock::time_point> NextTimer() const;
    // Called for each violation ("violation: ...") and each received line ("<- ...").
    void SetLogger(std::function<void(std::string_view)> logger);

    // --- state ---
    SimOptions& Options() { return Setup; }
    const SimOptions& Options() const { return Setup; }
    const std::vector<ReceivedCommand>& Commands() const { return CommandLog; }
    const std::vector<std::string>& Violations() const { return ViolationLog; }
    bool IsArmed() const { return Armed; }
    int JumpsReported() const { return JumpCount; }
    uint32_t ClockAt(Clock::time_point t) const;

private:
    enum class TimerKind { Line, AutoJump, Timeout, Hangup };
    struct Timer {
        TimerKind Kind = TimerKind::Line;
        std::string Line;           // body, for Line
        uint64_t ArmGeneration = 0; // 0: not tied to an arming
    };
    enum class Command { Unknown, Vkid, Prep, Star, Meas, Edge };

    void HandleLine(Clock::time_point now);
    void HandleCommand(const std::string& line, Clock::time_point now);
    Command CheckCommand(const std::string& line, bool* valid);
    void Acknowledge(bool valid);
    void Arm(Clock::time_point now);
    void RunTimer(const Timer& timer, Clock::time_point now);
    void AddViolation(std::string text);
    void Log(std::string text);
    void QueueBytes(std::string bytes, Clock::time_point notBefore = {},
                    Clock::duration gapAfterPrevious = {});
    void ReportJump(uint32_t contactUs, uint32_t flightUs, uint64_t generation,
                    Clock::time_point now);
    void RandomJump(uint64_t generation, Clock::time_point now);
    std::string GarbageLine();

    SimOptions Setup;
    std::mt19937_64 Rng;
    uint32_t ClockBase = 0;
    Clock::time_point ClockBaseTime{};
    std::multimap<Clock::time_point, Timer> Timers;
    std::vector<OutputChunk> Output;
    std::string InBuffer;
    std::vector<ReceivedCommand> CommandLog;
    std::vector<std::string> ViolationLog;
    bool Armed = false;
    uint64_t ArmGeneration = 0;
    int JumpCount = 0;
    std::function<void(std::string_view)> Logger;
};

// Escapes a byte string for messages: printable ASCII as is, \r \n \t, others \xHH.
std::string EscapeBytes(std::string_view bytes);
// Parses "\r", "\n", "\t", "\\", "\xHH" escapes. False on a bad escape.
bool UnescapeBytes(std::string_view text, std::string* bytes);

} // namespace kivalo::sim
