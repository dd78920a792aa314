// The simulator's script statements (the language is described in tallux_sim.h).
#include "sim/tallux_sim.h"

#include <charconv>
#include <istream>
#include <ostream>

namespace kivalo::sim {

namespace {

bool ParseU32(std::string_view text, uint32_t* value) {
    if (text.empty()) {
        return false;
    }
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// Splits off the first blank-separated word; the rest starts after exactly one blank.
std::string_view TakeWord(std::string_view* text) {
    size_t blank = text->find(' ');
    std::string_view word = text->substr(0, blank);
    *text = blank == std::string_view::npos ? std::string_view() : text->substr(blank + 1);
    return word;
}

bool ParseOnOff(std::string_view text, bool* on) {
    if (text == "on") {
        *on = true;
        return true;
    }
    if (text == "off") {
        *on = false;
        return true;
    }
    return false;
}

} // namespace

bool TalluxSim::RunStatement(std::string_view line, std::string* error, std::ostream* out,
                             bool* finished) {
    auto fail = [&](std::string text) {
        if (error) {
            *error = std::move(text);
        }
        return false;
    };
    if (finished) {
        *finished = false;
    }
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1); // scripts written with CR LF line ends
    }
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') {
        return true;
    }
    line.remove_prefix(first);
    std::string_view rest = line;
    std::string_view keyword = TakeWord(&rest);
    std::string quoted;
    quoted.reserve(line.size() + 2);
    quoted.push_back('"');
    quoted.append(line);
    quoted.push_back('"');

    if (keyword == "send") {
        SendLine(rest);
    } else if (keyword == "write") {
        std::string bytes;
        if (!UnescapeBytes(rest, &bytes)) {
            return fail("bad escape in " + quoted);
        }
        SendRaw(bytes);
    } else if (keyword == "split") {
        uint32_t pos = 0;
        uint32_t gap = 0;
        if (!ParseU32(TakeWord(&rest), &pos) || !ParseU32(TakeWord(&rest), &gap)) {
            return fail("usage: split <pos> <gap_ms> <text>: " + quoted);
        }
        SendSplit(rest, pos, gap);
    } else if (keyword == "burst") {
        uint32_t count = 0;
        if (!ParseU32(TakeWord(&rest), &count) || count == 0 || count > 10000) {
            return fail("usage: burst <n> <text>: " + quoted);
        }
        SendBurst(rest, static_cast<int>(count));
    } else if (keyword == "garbage") {
        uint32_t count = 1;
        if (!rest.empty() && (!ParseU32(rest, &count) || count > 10000)) {
            return fail("usage: garbage [n]: " + quoted);
        }
        SendGarbage(static_cast<int>(count));
    } else if (keyword == "jump") {
        if (rest.empty()) {
            Jump();
        } else {
            uint32_t contact = 0;
            uint32_t flight = 0;
            if (!ParseU32(TakeWord(&rest), &contact) || !ParseU32(rest, &flight)) {
                return fail("usage: jump [<contact_us> <flight_us>]: " + quoted);
            }
            Jump(contact, flight);
        }
    } else if (keyword == "tout") {
        SendLine("TOUT");
    } else if (keyword == "wait") {
        uint32_t ms = 0;
        if (!ParseU32(rest, &ms)) {
            return fail("usage: wait <ms>: " + quoted);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    } else if (keyword == "expect") {
        if (rest.empty()) {
            return fail("usage: expect <command>: " + quoted);
        }
        uint32_t timeoutMs = 0;
        {
            std::lock_guard lock(mu_);
            timeoutMs = expectTimeoutMs_;
        }
        if (!ExpectCommand(rest, std::chrono::milliseconds(timeoutMs))) {
            return fail("expected command \"" + EscapeBytes(rest) + "\" did not come within " +
                        std::to_string(timeoutMs) + " ms");
        }
    } else if (keyword == "timeout") {
        uint32_t ms = 0;
        if (!ParseU32(rest, &ms)) {
            return fail("usage: timeout <ms>: " + quoted);
        }
        std::lock_guard lock(mu_);
        expectTimeoutMs_ = ms;
    } else if (keyword == "silence") {
        bool on = false;
        if (!ParseOnOff(rest, &on)) {
            return fail("usage: silence on|off: " + quoted);
        }
        SetSilence(on);
    } else if (keyword == "ack") {
        if (rest == "ok") {
            SetAck(AckMode::Ok);
        } else if (rest == "ng") {
            SetAck(AckMode::Ng);
        } else if (rest == "none") {
            SetAck(AckMode::None);
        } else {
            return fail("usage: ack ok|ng|none: " + quoted);
        }
    } else if (keyword == "auto") {
        std::string_view mode = TakeWord(&rest);
        bool on = false;
        if (!ParseOnOff(mode, &on)) {
            return fail("usage: auto on [<delay_ms>] | auto off: " + quoted);
        }
        std::optional<uint32_t> delay;
        if (!rest.empty()) {
            uint32_t ms = 0;
            if (!on || !ParseU32(rest, &ms)) {
                return fail("usage: auto on [<delay_ms>] | auto off: " + quoted);
            }
            delay = ms;
        }
        SetAutoJump(on, delay);
    } else if (keyword == "realtime") {
        bool on = false;
        if (!ParseOnOff(rest, &on)) {
            return fail("usage: realtime on|off: " + quoted);
        }
        SetRealtimeJumps(on);
    } else if (keyword == "pacing") {
        bool on = false;
        if (!ParseOnOff(rest, &on)) {
            return fail("usage: pacing on|off: " + quoted);
        }
        SetPacing(on);
    } else if (keyword == "clock") {
        uint32_t value = 0;
        if (!ParseU32(rest, &value)) {
            return fail("usage: clock <0..4294967295>: " + quoted);
        }
        SetClock(value);
    } else if (keyword == "drain") {
        if (!Drain(std::chrono::seconds(10))) {
            return fail("the other side did not read what was sent within 10 s");
        }
    } else if (keyword == "echo") {
        if (out) {
            *out << rest << std::endl;
        }
    } else if (keyword == "hangup") {
        Hangup();
        if (finished) {
            *finished = true;
        }
    } else {
        return fail("unknown statement " + quoted);
    }
    return true;
}

bool TalluxSim::RunScript(std::istream& in, std::string* error, std::ostream* out) {
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (IsHungUp()) {
            if (error) {
                *error = "line " + std::to_string(number) + ": the line has been hung up";
            }
            return false;
        }
        bool finished = false;
        std::string text;
        if (!RunStatement(line, &text, out, &finished)) {
            if (error) {
                *error = "line " + std::to_string(number) + ": " + text;
            }
            return false;
        }
        if (finished) {
            return true;
        }
    }
    return true;
}

} // namespace kivalo::sim
