// tallux-sim: plays the Tallux timing device on a pseudo-terminal.
#include "sim/tallux_sim.h"

#include "kivalo_version.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace {

// Printed to standard output by ParseCommandLine on --help or -h, which then ends the program with
// status 0. The parser also accepts -h and -v as short forms of --help and --verbose, though this
// text does not list them.
const char kUsage[] =
    R"(Usage: tallux-sim [options]

Plays the Tallux timing device on a pseudo-terminal. The first line of standard output is
the path of the port to open (for example /dev/pts/7). The simulator answers "VKID" with
"TalluxVk", acknowledges EDGE/MEAS/PREP/STAR with "OK", and after "STAR" reports a jump as
three PUTD lines (landing, take-off, re-landing) on a free-running 32-bit microsecond clock.
It runs until interrupted (Ctrl-C, SIGTERM) or until a script hangs up.

Options:
  --seed N             random seed (default 1)
  --auto [MS]          jump by itself MS ms (default 1500) after every STAR
  --contact-us N       fixed contact time (with --flight-us: fixed jump profile)
  --flight-us N        fixed flight time
  --contact-range A,B  random contact times between A and B us (default 150000,350000)
  --flight-range A,B   random flight times between A and B us (default 350000,650000)
  --fast-jumps         send a jump's three lines at once instead of when they happen
  --clock-start N      device clock at start, 0..4294967295 (default: random from seed)
  --timeout MS         send "TOUT" MS ms after STAR when no jump came
  --ack ok|ng|none     how EDGE/MEAS/PREP/STAR are acknowledged (default ok)
  --identity TEXT      answer to VKID (default TalluxVk)
  --no-pacing          write at once instead of pacing as a 256000-baud line
  --baud N             pace as this line speed (default 256000)
  --silent             fault: ignore every command
  --garbage            fault: a garbage line before every jump
  --split              fault: every reply line in two writes, 5 ms apart
  --burst              fault: the three lines of a jump in a single write
  --hangup-after MS    fault: hang up MS ms after start
  --script FILE        run a script from FILE ("-" for standard input), see below
  --verbose            log traffic on standard error
  --help               this text
  --version            print the version and end

Script statements (one per line, '#' comments; the text after the keyword and one blank
is taken verbatim):
  send <text>  write <bytes with \r \n \t \\ \xHH>  split <pos> <gap_ms> <text>
  burst <n> <text>  garbage [n]  jump [<contact_us> <flight_us>]  tout  wait <ms>
  expect <command>  timeout <ms>  silence on|off  ack ok|ng|none  auto on [ms]|off
  realtime on|off  clock <value>  pacing on|off  drain  echo <text>  hangup
A failed expect or a bad statement ends the program with status 2.

Violations of the protocol by the other side (bad framing, field widths, unknown
commands) are printed on standard error as "tallux-sim: violation: ...".
)";

// Accepts only when the whole text is decimal digits. A sign, blanks, trailing characters or a
// value above 4294967295 all give false. The target may already be written when the result is
// false: "12x" stores 12 and fails.
bool ParseU32(const std::string& text, uint32_t* value) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

// Same rule as ParseU32, but for 64 bits; used only for the seed.
bool ParseU64(const std::string& text, uint64_t* value) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

// Splits at the first comma, and both halves must parse. For example, "150000,350000" gives
// a=150000 and b=350000. "5,3" fails on the order check, and "1,2,3" fails because "2,3" is not a
// number.
bool ParseRange(const std::string& text, uint32_t* a, uint32_t* b) {
    size_t comma = text.find(',');
    return comma != std::string::npos && ParseU32(text.substr(0, comma), a) &&
           ParseU32(text.substr(comma + 1), b) && *a <= *b;
}

// Status 2 is what main returns for every bad command line.
int Usage(const std::string& message) {
    std::fprintf(stderr, "tallux-sim: %s\nTry 'tallux-sim --help'.\n", message.c_str());
    return 2;
}

// What the command line asks for.
struct CommandLine {
    kivalo::sim::SimOptions Options;
    std::string ScriptPath;
    bool HaveScript = false;
    bool Verbose = false;
    // These two flags record which half of the fixed jump profile was given, so ParseCommandLine
    // can demand both or neither.
    bool FixedContact = false;
    bool FixedFlight = false;
};

// Matches only the exact lowercase words; *mode is left as it was when the text fails.
bool ParseAck(const std::string& text, kivalo::sim::AckMode* mode) {
    using kivalo::sim::AckMode;
    if (text == "ok") {
        *mode = AckMode::Ok;
    } else if (text == "ng") {
        *mode = AckMode::Ng;
    } else if (text == "none") {
        *mode = AckMode::None;
    } else {
        return false;
    }
    return true;
}

// An option without a value.
struct FlagOption {
    const char* Name;
    void (*Apply)(CommandLine& line);
};

// Looked up by exact name before the value options; each entry only sets a field, so repeating a
// flag has no further effect.
const FlagOption kFlagOptions[] = {
    {"--fast-jumps", [](CommandLine& l) { l.Options.RealtimeJumps = false; }},
    {"--no-pacing", [](CommandLine& l) { l.Options.Pacing = false; }},
    {"--silent", [](CommandLine& l) { l.Options.Silent = true; }},
    {"--garbage", [](CommandLine& l) { l.Options.GarbageBeforeJump = true; }},
    {"--split", [](CommandLine& l) { l.Options.SplitLines = true; }},
    {"--burst", [](CommandLine& l) { l.Options.BurstJumps = true; }},
    {"--verbose", [](CommandLine& l) { l.Verbose = true; }},
    {"-v", [](CommandLine& l) { l.Verbose = true; }},
};

// An option with a value; Apply is false when the value does not fit, and then (as when the
// value is missing) Problem is reported.
struct ValueOption {
    const char* Name;
    const char* Problem;
    bool (*Apply)(const std::string& value, CommandLine& line);
};

// The entry's Apply receives the argument after the option; a later repeat of an option overwrites
// the value of an earlier one.
const ValueOption kValueOptions[] = {
    {"--seed", "--seed needs a number",
     [](const std::string& v, CommandLine& l) { return ParseU64(v, &l.Options.Seed); }},
    {"--contact-us", "--contact-us needs a number",
     [](const std::string& v, CommandLine& l) {
         // The flag is raised before the number is checked; a bad number ends the program with
         // Usage, so only a valid value reaches the pairing check.
         l.FixedContact = true;
         return ParseU32(v, &l.Options.Profile.ContactUs);
     }},
    {"--flight-us", "--flight-us needs a number",
     [](const std::string& v, CommandLine& l) {
         l.FixedFlight = true;
         return ParseU32(v, &l.Options.Profile.FlightUs);
     }},
    {"--contact-range", "--contact-range needs MIN,MAX",
     [](const std::string& v, CommandLine& l) {
         return ParseRange(v, &l.Options.Profile.ContactMinUs, &l.Options.Profile.ContactMaxUs);
     }},
    {"--flight-range", "--flight-range needs MIN,MAX",
     [](const std::string& v, CommandLine& l) {
         return ParseRange(v, &l.Options.Profile.FlightMinUs, &l.Options.Profile.FlightMaxUs);
     }},
    {"--clock-start", "--clock-start needs a number 0..4294967295",
     [](const std::string& v, CommandLine& l) {
         // Parsed into a local so that ClockStart is assigned only when the whole text is a valid
         // 32-bit number.
         uint32_t start = 0;
         if (!ParseU32(v, &start)) {
             return false;
         }
         l.Options.ClockStart = start;
         return true;
     }},
    {"--timeout", "--timeout needs milliseconds",
     [](const std::string& v, CommandLine& l) { return ParseU32(v, &l.Options.TimeoutMs); }},
    {"--ack", "--ack needs ok, ng or none",
     [](const std::string& v, CommandLine& l) { return ParseAck(v, &l.Options.Ack); }},
    {"--identity", "--identity needs a text",
     [](const std::string& v, CommandLine& l) {
         // Any text is taken, the empty one included.
         l.Options.Identity = v;
         return true;
     }},
    {"--baud", "--baud needs a line speed",
     [](const std::string& v, CommandLine& l) {
         // A speed of 0 is refused just like a non-number.
         return ParseU32(v, &l.Options.BaudRate) && l.Options.BaudRate != 0;
     }},
    {"--hangup-after", "--hangup-after needs milliseconds",
     [](const std::string& v, CommandLine& l) { return ParseU32(v, &l.Options.HangupAfterMs); }},
    {"--script", "--script needs a file name or -",
     [](const std::string& v, CommandLine& l) {
         // "-" is stored as given; main then reads the script from standard input instead of
         // opening a file.
         l.ScriptPath = v;
         l.HaveScript = true;
         return true;
     }},
};

// Reads the options into *line. Returns the exit status when the program ends here (--help,
// a bad option), nothing when it goes on.
std::optional<int> ParseCommandLine(int argc, char** argv, CommandLine* line) {
    // Arguments are handled left to right; --help, --version or the first error returns at once,
    // and the rest is not looked at.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::fputs(kivalo::VersionLine("tallux-sim").c_str(), stdout);
            return 0;
        }
        if (arg == "--auto") {
            // The delay is optional: the next argument is one unless it is an option.
            line->Options.AutoJump = true;
            // The next argument is taken as the delay unless it starts with '-'. "--auto 2000"
            // sets 2000 ms, while "--auto --seed 3" keeps the default delay. "--auto x" consumes
            // "x" and fails, and so does an empty argument, whose first character is not '-'.
            if (i + 1 < argc && argv[i + 1][0] != '-' &&
                !ParseU32(argv[++i], &line->Options.AutoDelayMs)) {
                return Usage("--auto takes a delay in milliseconds");
            }
            continue;
        }
        auto flag = std::find_if(std::begin(kFlagOptions), std::end(kFlagOptions),
                                 [&](const FlagOption& o) { return arg == o.Name; });
        if (flag != std::end(kFlagOptions)) {
            flag->Apply(*line);
            continue;
        }
        auto option = std::find_if(std::begin(kValueOptions), std::end(kValueOptions),
                                   [&](const ValueOption& o) { return arg == o.Name; });
        if (option == std::end(kValueOptions)) {
            return Usage("unknown option " + arg);
        }
        // A value option given as the last argument has no value and reports the same Problem text
        // as a bad value; ++i consumes the value so the loop skips it.
        if (i + 1 >= argc || !option->Apply(argv[++i], *line)) {
            return Usage(option->Problem);
        }
    }
    // Only one of --contact-us and --flight-us, e.g. just "--contact-us 200000", is refused.
    if (line->FixedContact != line->FixedFlight) {
        return Usage("--contact-us and --flight-us go together");
    }
    line->Options.Profile.Fixed = line->FixedContact;
    return std::nullopt;
}

// Signals are taken by sigwait on the main thread; every other thread blocks them.
sigset_t BlockSignals() {
    // Must run before any thread is started, because new threads inherit the blocked mask; then
    // only the sigwait in main receives these signals. SIGPIPE is ignored so a write to a closed
    // pipe, such as standard output, fails with an error instead of ending the process.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return signals;
}

// Set by the script thread before it raises SIGUSR1, and read by main after sigwait returns; it
// stays 0 when the script only hung up.
std::atomic<int> gScriptStatus{0};

// Runs the script on its own thread; when it fails or hangs up, SIGUSR1 ends the program.
void StartScript(kivalo::sim::TalluxSim& sim, std::istream& in) {
    // Captures sim and the stream by reference. sim is static, and main leaves only through _Exit
    // after this, so scriptFile in main stays alive as well.
    std::thread([&sim, &in] {
        std::string text;
        bool ok = sim.RunScript(in, &text, &std::cout);
        if (!ok) {
            std::fprintf(stderr, "tallux-sim: script: %s\n", text.c_str());
            gScriptStatus = 2;
        }
        std::cout.flush();
        // A script that ends without a failure or a hang-up leaves the simulator running until a
        // signal arrives.
        if (!ok || sim.IsHungUp()) {
            // Directed at the process; since every thread blocks SIGUSR1, the sigwait in main
            // takes it.
            kill(getpid(), SIGUSR1);
        }
    }).detach();
}

} // namespace

int main(int argc, char** argv) {
    CommandLine line;
    if (std::optional<int> status = ParseCommandLine(argc, argv, &line)) {
        return *status;
    }
    std::ifstream scriptFile;
    // The file is opened before the pseudo-terminal exists, so a bad path ends with status 2 and
    // no port is ever printed.
    if (line.HaveScript && line.ScriptPath != "-") {
        scriptFile.open(line.ScriptPath);
        if (!scriptFile) {
            std::fprintf(stderr, "tallux-sim: cannot open script %s: %s\n", line.ScriptPath.c_str(),
                         std::strerror(errno));
            return 2;
        }
    }
    sigset_t signals = BlockSignals();

    // Static: the detached script thread may still use it while the process exits.
    static kivalo::sim::TalluxSim sim(line.Options);
    sim.SetLogger([verbose = line.Verbose](std::string_view text) {
        // Violation reports are always printed; all other traffic only with --verbose.
        if (verbose || text.rfind("violation: ", 0) == 0) {
            std::fprintf(stderr, "tallux-sim: %.*s\n", static_cast<int>(text.size()), text.data());
        }
    });
    std::string error;
    if (!sim.Start(&error)) {
        std::fprintf(stderr, "tallux-sim: cannot open a pseudo-terminal: %s\n", error.c_str());
        return 1;
    }
    // The port path must be the first line of standard output, and it is flushed at once so a
    // reader on a pipe gets it before anything else.
    std::printf("%s\n", sim.PortPath().c_str());
    std::fflush(stdout);

    if (line.HaveScript) {
        // "-" selects standard input; otherwise the file opened above.
        static std::istream* in = line.ScriptPath == "-" ? &std::cin : &scriptFile;
        StartScript(sim, *in);
    }
    int signal = 0;
    // Blocks until SIGINT, SIGTERM, SIGHUP or SIGUSR1. Only SIGUSR1 makes the exit status come
    // from gScriptStatus (2 after a failed script); the others end with 0.
    sigwait(&signals, &signal);
    sim.Stop();
    // Flushed by hand because _Exit skips stdio flushing and static destructors.
    std::fflush(stdout);
    std::fflush(stderr);
    // The script thread may still be blocked reading its input: leave without joining it.
    std::_Exit(signal == SIGUSR1 ? gScriptStatus.load() : 0);
}
