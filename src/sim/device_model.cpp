/*
 * Simulates the timing device as a pure state machine. Receive gathers bytes into lines,
 * HandleLine checks CR LF framing, CheckCommand judges the command, and HandleCommand records it
 * and replies through SendLine and QueueBytes into the Output queue that TakeOutput hands over.
 * Everything delayed (automatic jumps, "TOUT", the planned hang-up, real-time jump lines) waits in
 * the Timers multimap keyed by due time, which the caller polls with NextTimer and RunDueTimers.
 * Each PREP or STAR bumps ArmGeneration, so a timer stamped with an older generation is dropped
 * when it comes due. The clock start, jump times and garbage lines all draw on one generator
 * seeded from SimOptions::Seed, so the same calls at the same moments repeat a run.
 */
#include "sim/device_model.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kivalo::sim {

namespace {

// snprintf truncates to 63 characters; the "PUTD,%3d,%3d," prefix it is used for stays far below
// that.
std::string Format(const char* fmt, int a, int b) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

// A field written with "%3d": three characters, right-aligned with blanks.
bool ParseField3(std::string_view field, int* value) {
    // Only exactly three characters pass: "  5" is accepted, while "5" and "0005" are not.
    if (field.size() != 3) {
        return false;
    }
    std::string text(field);
    char* end = nullptr;
    // strtol skips leading blanks, so "  5" parses to 5 with `end` on the terminator.
    long v = std::strtol(text.c_str(), &end, 10);
    // Rejects a field with no number at all and one with trailing text, such as "5x " (strtol
    // stops at 'x').
    if (end == text.c_str() || *end != '\0') {
        return false;
    }
    char buf[16];
    // Formatting the value again with %3ld must give back the field exactly, which rejects forms
    // strtol accepts but %3d never writes: "+12" comes back as " 12", "005" as "  5" and " -0" as
    // "  0".
    std::snprintf(buf, sizeof buf, "%3ld", v);
    if (text != buf) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

// Accepts both letter cases; -1 marks any other character.
int HexDigit(char h) {
    if (h >= '0' && h <= '9')
        return h - '0';
    if (h >= 'a' && h <= 'f')
        return h - 'a' + 10;
    if (h >= 'A' && h <= 'F')
        return h - 'A' + 10;
    return -1;
}

} // namespace

// Output passed through UnescapeBytes gives the input back, because a backslash is doubled and
// every other byte is either printable or written as \xHH.
std::string EscapeBytes(std::string_view bytes) {
    std::string out;
    // The bytes are read as unsigned char, so bytes of 0x80 and above compare as large values and
    // reach the \xHH branch.
    for (unsigned char c : bytes) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            // Two upper-case hex digits, for example byte 0x1B becomes "\x1B".
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

bool UnescapeBytes(std::string_view text, std::string* bytes) {
    // The output is cleared first. On a false return it holds whatever was decoded before the bad
    // escape.
    bytes->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            *bytes += c;
            continue;
        }
        // A lone backslash at the end of the text is a bad escape.
        if (++i >= text.size()) {
            return false;
        }
        switch (text[i]) {
        case 'r':
            *bytes += '\r';
            break;
        case 'n':
            *bytes += '\n';
            break;
        case 't':
            *bytes += '\t';
            break;
        case '\\':
            *bytes += '\\';
            break;
        case 'x': {
            // Two characters must follow the 'x'. For "\x4", i is 1 and the size is 3, so 1 + 2 >=
            // 3 fails.
            if (i + 2 >= text.size()) {
                return false;
            }
            int hi = HexDigit(text[i + 1]);
            int lo = HexDigit(text[i + 2]);
            if (hi < 0 || lo < 0) {
                return false;
            }
            *bytes += static_cast<char>(hi * 16 + lo);
            // Skips the two hex digits; the loop's ++i then moves past the second one.
            i += 2;
            break;
        }
        // Any other escape letter, such as "\a", is rejected.
        default:
            return false;
        }
    }
    return true;
}

// Rng is built from Setup.Seed after Setup has taken the options, which relies on Setup being
// declared before Rng. An unset ClockStart uses the generator's first draw, cut to 32 bits, so
// setting or unsetting ClockStart shifts every later random value.
DeviceModel::DeviceModel(SimOptions options) : Setup(std::move(options)), Rng(Setup.Seed) {
    ClockBase = Setup.ClockStart ? *Setup.ClockStart : static_cast<uint32_t>(Rng());
}

void DeviceModel::Start(Clock::time_point now) {
    // Sets the time base that ClockAt counts from.
    ClockBaseTime = now;
    if (Setup.HangupAfterMs > 0) {
        // The hang-up timer carries generation 0, so no PREP or STAR can cancel it.
        Timers.emplace(now + std::chrono::milliseconds(Setup.HangupAfterMs),
                       Timer{TimerKind::Hangup, {}, 0});
    }
}

void DeviceModel::SetLogger(std::function<void(std::string_view)> logger) {
    Logger = std::move(logger);
}

void DeviceModel::Log(std::string text) {
    if (Logger) {
        Logger(text);
    }
}

void DeviceModel::AddViolation(std::string text) {
    // The logger gets the "violation: " prefix; the stored text does not.
    Log("violation: " + text);
    ViolationLog.push_back(std::move(text));
}

uint32_t DeviceModel::ClockAt(Clock::time_point t) const {
    // Counts microseconds since the last Start or SetClock.
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(t - ClockBaseTime).count();
    // Going through uint64_t makes a moment before the base wrap too, so the sum runs modulo 2^32.
    // For example, a base of 4294967000 and 500 µs give 4294967500 - 4294967296 = 204.
    return ClockBase + static_cast<uint32_t>(static_cast<uint64_t>(us));
}

void DeviceModel::SetClock(uint32_t value, Clock::time_point now) {
    // Rebases the clock so that ClockAt(now) equals `value` and counts on from there.
    ClockBase = value;
    ClockBaseTime = now;
}

std::vector<OutputChunk> DeviceModel::TakeOutput() {
    std::vector<OutputChunk> taken;
    // The swap leaves Output empty, so each chunk is handed out only once.
    taken.swap(Output);
    return taken;
}

std::optional<DeviceModel::Clock::time_point> DeviceModel::NextTimer() const {
    if (Timers.empty()) {
        return std::nullopt;
    }
    // The multimap is ordered by due time, so begin() is the earliest timer; timers due at the
    // same moment keep their insertion order.
    return Timers.begin()->first;
}

// --- receiving ---

void DeviceModel::Receive(std::string_view bytes, Clock::time_point now) {
    for (char c : bytes) {
        // A line feed ends a line whether or not a CR came before it; HandleLine judges the
        // framing.
        if (c == '\n') {
            HandleLine(now);
            continue;
        }
        InBuffer += c;
        // A line is dropped once 1101 bytes have come without a line feed. Its remainder starts a
        // fresh buffer, so a 2300-byte line gives two violations (at 1101 and 2202 bytes) and its
        // last 98 bytes are handled as a line when the LF comes.
        if (InBuffer.size() > 1100) {
            AddViolation("line of more than 1100 bytes without a line end: \"" +
                         EscapeBytes(InBuffer.substr(0, 40)) + "...\"");
            InBuffer.clear();
        }
    }
}

// A line feed came: the line in InBuffer is a command when it is framed by CR LF.
void DeviceModel::HandleLine(Clock::time_point now) {
    std::string line;
    bool framed = true;
    // Only one trailing CR is removed.
    if (!InBuffer.empty() && InBuffer.back() == '\r') {
        line = InBuffer.substr(0, InBuffer.size() - 1);
    } else {
        line = InBuffer;
        // A line ended by a bare LF is recorded but never run.
        AddViolation("line ended by LF without CR: \"" + EscapeBytes(InBuffer + "\n") + "\"");
        framed = false;
    }
    InBuffer.clear();
    // A CR anywhere else, as in "PREP\rSTAR" from "PREP\rSTAR\r\n", makes the line unframed.
    if (line.find('\r') != std::string::npos) {
        AddViolation("CR inside a command line: \"" + EscapeBytes(line) + "\"");
        framed = false;
    }
    if (!framed) {
        // Unframed lines are recorded as invalid commands and get no reply.
        CommandLog.push_back({line, false});
        return;
    }
    HandleCommand(line, now);
}

void DeviceModel::HungUp() {
    if (!InBuffer.empty()) {
        AddViolation("incomplete command line at hang-up: \"" + EscapeBytes(InBuffer) + "\"");
        InBuffer.clear();
    }
    // Drops every timer, pending real-time jump lines included; output already queued is kept.
    Timers.clear();
}

// Which command the line is, and whether it is written as the device expects.
DeviceModel::Command DeviceModel::CheckCommand(const std::string& line, bool* valid) {
    // Each violation marks the line invalid, but CheckCommand still returns the command's kind, so
    // a malformed MEAS or EDGE is still acknowledged (with "NG").
    auto violation = [&](const std::string& what) {
        AddViolation(what + ": \"" + EscapeBytes(line) + "\"");
        *valid = false;
    };
    if (line.empty()) {
        violation("empty command line");
        return Command::Unknown;
    }
    if (line.size() > 1021) {
        violation("command longer than 1021 bytes");
        return Command::Unknown;
    }
    // Exact match only: "vkid" or "VKID " counts as an unknown command.
    if (line == "VKID") {
        return Command::Vkid;
    }
    if (line == "PREP") {
        return Command::Prep;
    }
    if (line == "STAR") {
        return Command::Star;
    }
    // rfind(..., 0) == 0 tests for the prefix.
    if (line.rfind("MEAS,", 0) == 0) {
        int v = 0;
        // Only the layout of the field is checked, not the value: "MEAS,  7" is valid and "MEAS,7"
        // is not.
        if (!ParseField3(std::string_view(line).substr(5), &v)) {
            violation("MEAS field not written as %3d");
        }
        return Command::Meas;
    }
    if (line.rfind("EDGE,", 0) == 0) {
        int capture = 0;
        int mode = 0;
        std::string_view rest = std::string_view(line).substr(5);
        // The rest must be exactly "ddd,ddd", for example "EDGE,  1,  2".
        if (rest.size() != 7 || rest[3] != ',' || !ParseField3(rest.substr(0, 3), &capture) ||
            !ParseField3(rest.substr(4, 3), &mode)) {
            violation("EDGE fields not written as %3d,%3d");
        } else if (capture < 1 || capture > 12 || mode < 1 || mode > 3) {
            violation("EDGE capture outside 1..12 or mode outside 1..3");
        }
        return Command::Edge;
    }
    violation("unknown command");
    return Command::Unknown;
}

void DeviceModel::HandleCommand(const std::string& line, Clock::time_point now) {
    // Every framed line is logged and recorded before the Silent check, so a silenced device still
    // keeps its command log.
    Log("<- " + EscapeBytes(line));
    bool valid = true;
    Command command = CheckCommand(line, &valid);
    CommandLog.push_back({line, valid});
    if (Setup.Silent) {
        return;
    }
    switch (command) {
    case Command::Vkid:
        // VKID is answered with the identity whatever the Ack mode.
        SendLine(Setup.Identity);
        break;
    case Command::Prep:
        Armed = false;
        // The new generation makes the timers of the previous arming stale: its automatic jump,
        // its time-out and its pending jump lines.
        ++ArmGeneration;
        Acknowledge(valid);
        break;
    case Command::Star:
        Armed = true;
        // A second STAR while armed also bumps the generation, so only the newest arming's timers
        // fire.
        ++ArmGeneration;
        Acknowledge(valid);
        // Arm runs after Acknowledge, so the acknowledgement is queued ahead of anything the
        // arming sends.
        Arm(now);
        break;
    case Command::Meas:
    case Command::Edge:
    // An unknown command is acknowledged too; since it is invalid, the reply is "NG".
    case Command::Unknown:
        Acknowledge(valid);
        break;
    }
}

void DeviceModel::Acknowledge(bool valid) {
    if (Setup.Ack == AckMode::None) {
        return;
    }
    // In Ok mode, valid commands get "OK" and invalid ones "NG". Ng mode answers "NG" to every
    // command.
    SendLine(valid && Setup.Ack == AckMode::Ok ? "OK" : "NG");
}

// After "STAR": the automatic jump and the time-out of this arming.
void DeviceModel::Arm(Clock::time_point now) {
    if (Setup.AutoJump) {
        // An AutoDelayMs of 0 makes the timer due at `now`, so it runs on the next RunDueTimers.
        Timers.emplace(now + std::chrono::milliseconds(Setup.AutoDelayMs),
                       Timer{TimerKind::AutoJump, {}, ArmGeneration});
    }
    if (Setup.TimeoutMs > 0) {
        Timers.emplace(now + std::chrono::milliseconds(Setup.TimeoutMs),
                       Timer{TimerKind::Timeout, {}, ArmGeneration});
    }
}

// --- timers ---

void DeviceModel::RunDueTimers(Clock::time_point now) {
    // The earliest timer is looked up again on each pass, so timers added while running that are
    // already due by `now` also run in this call.
    while (!Timers.empty() && Timers.begin()->first <= now) {
        // The node is removed before it runs, so RunTimer can add timers freely while `timer`
        // stays valid, owned by the node.
        auto node = Timers.extract(Timers.begin());
        const Timer& timer = node.mapped();
        // Timers with generation 0 (the hang-up, and the lines of jumps made while unarmed) are
        // never dropped.
        if (timer.ArmGeneration != 0 && timer.ArmGeneration != ArmGeneration) {
            continue; // the arming it belonged to was ended by PREP or STAR
        }
        RunTimer(timer, now);
    }
}

void DeviceModel::RunTimer(const Timer& timer, Clock::time_point now) {
    switch (timer.Kind) {
    case TimerKind::Line:
        SendLine(timer.Line);
        break;
    case TimerKind::AutoJump:
        // Jumps only if the device is still armed and not silenced; the current generation ties
        // the new jump's line timers to this arming.
        if (Armed && !Setup.Silent) {
            RandomJump(ArmGeneration, now);
        }
        break;
    case TimerKind::Timeout:
        // A jump clears Armed, so a jump before the time-out suppresses "TOUT".
        if (Armed && !Setup.Silent) {
            Armed = false;
            SendLine("TOUT");
        }
        break;
    case TimerKind::Hangup:
        // A Hangup chunk carries no bytes.
        Output.push_back(OutputChunk{OutputChunk::Kind::Hangup, {}, {}, {}});
        break;
    }
}

// --- sending ---

void DeviceModel::QueueBytes(std::string bytes, Clock::time_point notBefore,
                             Clock::duration gapAfterPrevious) {
    // Empty chunks are never queued, for example the empty second part of a split at the line's
    // end.
    if (bytes.empty()) {
        return;
    }
    Output.push_back(
        OutputChunk{OutputChunk::Kind::Data, std::move(bytes), notBefore, gapAfterPrevious});
}

void DeviceModel::SendLine(std::string_view body, Clock::time_point notBefore) {
    std::string bytes(body);
    bytes += "\r\n";
    // Splits at half the body, so "OK" goes out as "O" and then "K\r\n" after SplitGapMs. A body
    // shorter than 2 bytes goes out whole. Only the first part carries notBefore.
    if (Setup.SplitLines && body.size() >= 2) {
        size_t pos = body.size() / 2;
        QueueBytes(bytes.substr(0, pos), notBefore);
        QueueBytes(bytes.substr(pos), {}, std::chrono::milliseconds(Setup.SplitGapMs));
        return;
    }
    QueueBytes(std::move(bytes), notBefore);
}

void DeviceModel::SendRaw(std::string_view bytes) {
    QueueBytes(std::string(bytes));
}

void DeviceModel::SendSplit(std::string_view body, size_t pos, uint32_t gapMs) {
    std::string bytes(body);
    bytes += "\r\n";
    // `pos` is clamped to the line including CR LF: "OK" with pos 10 becomes pos 4, so the whole
    // line is one chunk and the empty second part is dropped. With pos 0 the first part is the
    // empty one, and the line goes out as one chunk with the gap.
    pos = std::min(pos, bytes.size());
    QueueBytes(bytes.substr(0, pos));
    QueueBytes(bytes.substr(pos), {}, std::chrono::milliseconds(gapMs));
}

void DeviceModel::SendBurst(std::string_view body, int count) {
    std::string bytes;
    // A count of 0 or less builds nothing, so nothing is queued.
    for (int i = 0; i < count; ++i) {
        bytes += body;
        bytes += "\r\n";
    }
    QueueBytes(std::move(bytes));
}

std::string DeviceModel::GarbageLine() {
    // The line is 5 to 24 characters including the leading '#', with every other character
    // printable and not a blank.
    std::uniform_int_distribution<int> len(5, 24);
    std::uniform_int_distribution<int> ch(0x21, 0x7E);
    std::string line = "#";
    int n = len(Rng);
    for (int i = 1; i < n; ++i) {
        line += static_cast<char>(ch(Rng));
    }
    return line;
}

void DeviceModel::SendGarbage(int count) {
    for (int i = 0; i < count; ++i) {
        SendLine(GarbageLine());
    }
}

// --- jumps ---

void DeviceModel::ReportJump(uint32_t contactUs, uint32_t flightUs, uint64_t generation,
                             Clock::time_point now) {
    // Times on the device clock: landing at `now`, take-off contactUs later, re-landing flightUs
    // after that, each wrapping modulo 2^32.
    uint32_t landing = ClockAt(now);
    uint32_t takeOff = landing + contactUs;
    uint32_t reLanding = takeOff + flightUs;
    auto line = [](int edge, int capture, uint32_t time) {
        // For example, line(2, 2, 5000) gives "PUTD,  2,  2,5000".
        return Format("PUTD,%3d,%3d,", edge, capture) + std::to_string(time);
    };
    std::string l1 = line(1, 1, landing);
    std::string l2 = line(2, 2, takeOff);
    std::string l3 = line(1, 3, reLanding);
    if (Setup.GarbageBeforeJump) {
        SendLine(GarbageLine());
    }
    // Burst mode wins over real-time mode when both are set.
    if (Setup.BurstJumps) {
        QueueBytes(l1 + "\r\n" + l2 + "\r\n" + l3 + "\r\n");
    } else if (Setup.RealtimeJumps) {
        SendLine(l1);
        // The take-off and re-landing lines are sent at the moments they happen, carrying the
        // generation, so a PREP or STAR in between cancels them.
        Timers.emplace(now + std::chrono::microseconds(contactUs),
                       Timer{TimerKind::Line, l2, generation});
        // The sum is taken in 64 bits, so contact plus flight cannot overflow 32 bits here.
        Timers.emplace(now + std::chrono::microseconds(uint64_t{contactUs} + flightUs),
                       Timer{TimerKind::Line, l3, generation});
    } else {
        SendLine(l1);
        SendLine(l2);
        SendLine(l3);
    }
    // Disarms at once, even while lines are still pending; JumpCount counts reported jumps, not
    // lines sent.
    Armed = false;
    ++JumpCount;
}

void DeviceModel::RandomJump(uint64_t generation, Clock::time_point now) {
    const JumpProfile& p = Setup.Profile;
    if (p.Fixed) {
        ReportJump(p.ContactUs, p.FlightUs, generation, now);
        return;
    }
    // min and max turn reversed bounds into a valid range; both ends are included.
    std::uniform_int_distribution<uint32_t> contact(std::min(p.ContactMinUs, p.ContactMaxUs),
                                                    std::max(p.ContactMinUs, p.ContactMaxUs));
    std::uniform_int_distribution<uint32_t> flight(std::min(p.FlightMinUs, p.FlightMaxUs),
                                                   std::max(p.FlightMinUs, p.FlightMaxUs));
    // Contact is drawn before flight, keeping the generator's sequence the same from run to run.
    uint32_t c = contact(Rng);
    uint32_t f = flight(Rng);
    ReportJump(c, f, generation, now);
}

void DeviceModel::Jump(Clock::time_point now) {
    // An unarmed jump gets generation 0, so its pending lines survive a later PREP or STAR.
    RandomJump(Armed ? ArmGeneration : 0, now);
}

void DeviceModel::Jump(uint32_t contactUs, uint32_t flightUs, Clock::time_point now) {
    ReportJump(contactUs, flightUs, Armed ? ArmGeneration : 0, now);
}

} // namespace kivalo::sim
