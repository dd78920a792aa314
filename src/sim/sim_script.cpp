// The simulator's script statements (the language is described in tallux_sim.h).
#include "sim/tallux_sim.h"

#include <charconv>
#include <istream>
#include <mutex>
#include <ostream>
#include <thread>

namespace kivalo::sim {

namespace {

// from_chars takes digits only: "+5", " 5" and "5 " fail, and so do values above 4294967295.
bool ParseU32(std::string_view text, uint32_t* value) {
    if (text.empty()) {
        return false;
    }
    // The whole text must be used up, so "12ab" is rejected.
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// Splits off the first blank-separated word; the rest starts after exactly one blank.
std::string_view TakeWord(std::string_view* text) {
    // Only a blank separates words, not a tab. With no blank, the word is the whole text and the
    // rest is empty. "a  b" gives "a" with rest " b", keeping the second blank.
    size_t blank = text->find(' ');
    std::string_view word = text->substr(0, blank);
    *text = blank == std::string_view::npos ? std::string_view() : text->substr(blank + 1);
    return word;
}

bool ParseOnOff(std::string_view text, bool* on) {
    // Exact lower-case words only.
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

// One statement being run: its text after the keyword and what it reports back.
struct ScriptStatement {
    // A string_view into the caller's line, valid only while the statement runs.
    std::string_view Rest; // the text after the keyword and one blank
    std::string_view Line; // the whole statement, for messages
    std::string* Error;    // may be null
    std::ostream* Out;     // may be null
    bool* Finished;        // may be null

    // Returns false, so a handler can end with `return s.Fail(...)`.
    bool Fail(std::string text) const {
        if (Error) {
            *Error = std::move(text);
        }
        return false;
    }
    // Fails with "<usage>: "<statement>"".
    bool Usage(std::string_view usage) const {
        std::string text(usage);
        text += ": \"";
        text.append(Line);
        text += '"';
        return Fail(std::move(text));
    }
};

// The handlers of the statements, one each; the table below maps the keywords to them.
class ScriptStatements {
public:
    using Handler = bool (*)(TalluxSim& sim, ScriptStatement& s);
    struct Entry {
        std::string_view Keyword;
        Handler Run;
    };

    static bool Send(TalluxSim& sim, ScriptStatement& s) {
        // The rest goes out verbatim as a line body, even when empty.
        sim.SendLine(s.Rest);
        return true;
    }
    static bool Write(TalluxSim& sim, ScriptStatement& s) {
        std::string bytes;
        // The decoded bytes are sent with no CR LF added.
        if (!UnescapeBytes(s.Rest, &bytes)) {
            return s.Fail("bad escape in \"" + std::string(s.Line) + "\"");
        }
        sim.SendRaw(bytes);
        return true;
    }
    static bool Split(TalluxSim& sim, ScriptStatement& s) {
        uint32_t pos = 0;
        uint32_t gap = 0;
        // The position comes first, then the gap; what remains, possibly empty, is the text.
        if (!ParseU32(TakeWord(&s.Rest), &pos) || !ParseU32(TakeWord(&s.Rest), &gap)) {
            return s.Usage("usage: split <pos> <gap_ms> <text>");
        }
        sim.SendSplit(s.Rest, pos, gap);
        return true;
    }
    static bool Burst(TalluxSim& sim, ScriptStatement& s) {
        uint32_t count = 0;
        // The count must be 1 to 10000.
        if (!ParseU32(TakeWord(&s.Rest), &count) || count == 0 || count > 10000) {
            return s.Usage("usage: burst <n> <text>");
        }
        sim.SendBurst(s.Rest, static_cast<int>(count));
        return true;
    }
    static bool Garbage(TalluxSim& sim, ScriptStatement& s) {
        uint32_t count = 1;
        // With no argument, one line is sent; "garbage 0" is accepted and sends nothing.
        if (!s.Rest.empty() && (!ParseU32(s.Rest, &count) || count > 10000)) {
            return s.Usage("usage: garbage [n]");
        }
        sim.SendGarbage(static_cast<int>(count));
        return true;
    }
    static bool Jump(TalluxSim& sim, ScriptStatement& s) {
        if (s.Rest.empty()) {
            sim.Jump();
            return true;
        }
        uint32_t contact = 0;
        uint32_t flight = 0;
        // With arguments there must be exactly two numbers: "jump 5" fails because the empty rest
        // does not parse as a flight time.
        if (!ParseU32(TakeWord(&s.Rest), &contact) || !ParseU32(s.Rest, &flight)) {
            return s.Usage("usage: jump [<contact_us> <flight_us>]");
        }
        sim.Jump(contact, flight);
        return true;
    }
    static bool Tout(TalluxSim& sim, ScriptStatement&) {
        // Sends "TOUT" whether or not the device is armed.
        sim.SendLine("TOUT");
        return true;
    }
    static bool Wait(TalluxSim&, ScriptStatement& s) {
        uint32_t ms = 0;
        if (!ParseU32(s.Rest, &ms)) {
            return s.Usage("usage: wait <ms>");
        }
        // Blocks the thread running the script for the whole wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    }
    static bool Expect(TalluxSim& sim, ScriptStatement& s) {
        if (s.Rest.empty()) {
            return s.Usage("usage: expect <command>");
        }
        uint32_t timeoutMs = 0;
        {
            // The time-out is copied under sim.Mutex, the lock the timeout statement writes it
            // under, and the lock is released before ExpectCommand is called.
            std::lock_guard lock(sim.Mutex);
            timeoutMs = sim.ExpectTimeoutMs;
        }
        if (!sim.ExpectCommand(s.Rest, std::chrono::milliseconds(timeoutMs))) {
            // The expected text is escaped, so control bytes in it show up readably.
            return s.Fail("expected command \"" + EscapeBytes(s.Rest) + "\" did not come within " +
                          std::to_string(timeoutMs) + " ms");
        }
        return true;
    }
    static bool Timeout(TalluxSim& sim, ScriptStatement& s) {
        uint32_t ms = 0;
        if (!ParseU32(s.Rest, &ms)) {
            return s.Usage("usage: timeout <ms>");
        }
        std::lock_guard lock(sim.Mutex);
        // Applies to later expect statements only.
        sim.ExpectTimeoutMs = ms;
        return true;
    }
    static bool Silence(TalluxSim& sim, ScriptStatement& s) {
        bool on = false;
        if (!ParseOnOff(s.Rest, &on)) {
            return s.Usage("usage: silence on|off");
        }
        sim.SetSilence(on);
        return true;
    }
    static bool Ack(TalluxSim& sim, ScriptStatement& s) {
        // Exact lower-case words only.
        if (s.Rest == "ok") {
            sim.SetAck(AckMode::Ok);
        } else if (s.Rest == "ng") {
            sim.SetAck(AckMode::Ng);
        } else if (s.Rest == "none") {
            sim.SetAck(AckMode::None);
        } else {
            return s.Usage("usage: ack ok|ng|none");
        }
        return true;
    }
    static bool Auto(TalluxSim& sim, ScriptStatement& s) {
        // A delay is allowed only with "on", so "auto off 100" is a usage error; without a delay,
        // SetAutoJump receives an empty optional.
        std::string_view mode = TakeWord(&s.Rest);
        bool on = false;
        if (!ParseOnOff(mode, &on)) {
            return s.Usage("usage: auto on [<delay_ms>] | auto off");
        }
        std::optional<uint32_t> delay;
        if (!s.Rest.empty()) {
            uint32_t ms = 0;
            if (!on || !ParseU32(s.Rest, &ms)) {
                return s.Usage("usage: auto on [<delay_ms>] | auto off");
            }
            delay = ms;
        }
        sim.SetAutoJump(on, delay);
        return true;
    }
    static bool Realtime(TalluxSim& sim, ScriptStatement& s) {
        bool on = false;
        if (!ParseOnOff(s.Rest, &on)) {
            return s.Usage("usage: realtime on|off");
        }
        sim.SetRealtimeJumps(on);
        return true;
    }
    static bool Pacing(TalluxSim& sim, ScriptStatement& s) {
        bool on = false;
        if (!ParseOnOff(s.Rest, &on)) {
            return s.Usage("usage: pacing on|off");
        }
        sim.SetPacing(on);
        return true;
    }
    static bool ClockValue(TalluxSim& sim, ScriptStatement& s) {
        uint32_t value = 0;
        if (!ParseU32(s.Rest, &value)) {
            return s.Usage("usage: clock <0..4294967295>");
        }
        sim.SetClock(value);
        return true;
    }
    static bool Drain(TalluxSim& sim, ScriptStatement& s) {
        // The limit is fixed at 10 s.
        if (!sim.Drain(std::chrono::seconds(10))) {
            return s.Fail("the other side did not read what was sent within 10 s");
        }
        return true;
    }
    static bool Echo(TalluxSim&, ScriptStatement& s) {
        // std::endl also flushes the stream.
        if (s.Out) {
            *s.Out << s.Rest << std::endl;
        }
        return true;
    }
    static bool Hangup(TalluxSim& sim, ScriptStatement& s) {
        sim.Hangup();
        if (s.Finished) {
            *s.Finished = true;
        }
        return true;
    }

    // A linear, case-sensitive search. The table is static, so the returned pointer stays valid
    // for the whole program.
    static const Entry* Find(std::string_view keyword) {
        static const Entry kTable[] = {
            {"send", Send},        {"write", Write},       {"split", Split},
            {"burst", Burst},      {"garbage", Garbage},   {"jump", Jump},
            {"tout", Tout},        {"wait", Wait},         {"expect", Expect},
            {"timeout", Timeout},  {"silence", Silence},   {"ack", Ack},
            {"auto", Auto},        {"realtime", Realtime}, {"pacing", Pacing},
            {"clock", ClockValue}, {"drain", Drain},       {"echo", Echo},
            {"hangup", Hangup},
        };
        for (const Entry& entry : kTable) {
            if (entry.Keyword == keyword) {
                return &entry;
            }
        }
        return nullptr;
    }
};

bool TalluxSim::RunStatement(std::string_view line, std::string* error, std::ostream* out,
                             bool* finished) {
    // Cleared first, so only a hangup statement leaves it true.
    if (finished) {
        *finished = false;
    }
    // Only one CR is removed.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1); // scripts written with CR LF line ends
    }
    size_t first = line.find_first_not_of(" \t");
    // Blank lines and lines starting with '#' do nothing and succeed. Leading tabs are skipped,
    // but only blanks separate words.
    if (first == std::string_view::npos || line[first] == '#') {
        return true;
    }
    line.remove_prefix(first);
    // Rest and Line both start as the whole statement; TakeWord then moves Rest past the keyword.
    ScriptStatement statement{line, line, error, out, finished};
    std::string_view keyword = TakeWord(&statement.Rest);
    const ScriptStatements::Entry* entry = ScriptStatements::Find(keyword);
    if (!entry) {
        return statement.Fail("unknown statement \"" + std::string(line) + "\"");
    }
    return entry->Run(*this, statement);
}

bool TalluxSim::RunScript(std::istream& in, std::string* error, std::ostream* out) {
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Line numbers start at 1 and count every line, blank and comment lines included.
        ++number;
        // Checked before each line, so a hang-up from any source fails the script at the next line
        // with that line's number.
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
            // After hangup the script succeeds and the remaining lines are not read.
            return true;
        }
    }
    return true;
}

} // namespace kivalo::sim
