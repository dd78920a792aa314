// tallux-sim: plays the Tallux timing device on a pseudo-terminal.
#include "sim/tallux_sim.h"

#include "kivalo_version.h"

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include <pthread.h>
#include <unistd.h>

namespace {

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

bool ParseU32(const std::string& text, uint32_t* value) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

bool ParseU64(const std::string& text, uint64_t* value) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

bool ParseRange(const std::string& text, uint32_t* a, uint32_t* b) {
    size_t comma = text.find(',');
    return comma != std::string::npos && ParseU32(text.substr(0, comma), a) &&
           ParseU32(text.substr(comma + 1), b) && *a <= *b;
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "tallux-sim: %s\nTry 'tallux-sim --help'.\n", message.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    using kivalo::sim::AckMode;
    kivalo::sim::SimOptions options;
    std::string scriptPath;
    bool haveScript = false;
    bool verbose = false;
    bool fixedContact = false;
    bool fixedFlight = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&](std::string* value) {
            if (i + 1 >= argc) {
                return false;
            }
            *value = argv[++i];
            return true;
        };
        std::string value;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::fputs(kivalo::VersionLine("tallux-sim").c_str(), stdout);
            return 0;
        } else if (arg == "--seed") {
            if (!next(&value) || !ParseU64(value, &options.Seed)) {
                return Usage("--seed needs a number");
            }
        } else if (arg == "--auto") {
            options.AutoJump = true;
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                if (!ParseU32(argv[++i], &options.AutoDelayMs)) {
                    return Usage("--auto takes a delay in milliseconds");
                }
            }
        } else if (arg == "--contact-us") {
            if (!next(&value) || !ParseU32(value, &options.Profile.ContactUs)) {
                return Usage("--contact-us needs a number");
            }
            fixedContact = true;
        } else if (arg == "--flight-us") {
            if (!next(&value) || !ParseU32(value, &options.Profile.FlightUs)) {
                return Usage("--flight-us needs a number");
            }
            fixedFlight = true;
        } else if (arg == "--contact-range") {
            if (!next(&value) ||
                !ParseRange(value, &options.Profile.ContactMinUs, &options.Profile.ContactMaxUs)) {
                return Usage("--contact-range needs MIN,MAX");
            }
        } else if (arg == "--flight-range") {
            if (!next(&value) ||
                !ParseRange(value, &options.Profile.FlightMinUs, &options.Profile.FlightMaxUs)) {
                return Usage("--flight-range needs MIN,MAX");
            }
        } else if (arg == "--fast-jumps") {
            options.RealtimeJumps = false;
        } else if (arg == "--clock-start") {
            uint32_t v = 0;
            if (!next(&value) || !ParseU32(value, &v)) {
                return Usage("--clock-start needs a number 0..4294967295");
            }
            options.ClockStart = v;
        } else if (arg == "--timeout") {
            if (!next(&value) || !ParseU32(value, &options.TimeoutMs)) {
                return Usage("--timeout needs milliseconds");
            }
        } else if (arg == "--ack") {
            if (!next(&value)) {
                return Usage("--ack needs ok, ng or none");
            }
            if (value == "ok") {
                options.Ack = AckMode::Ok;
            } else if (value == "ng") {
                options.Ack = AckMode::Ng;
            } else if (value == "none") {
                options.Ack = AckMode::None;
            } else {
                return Usage("--ack needs ok, ng or none");
            }
        } else if (arg == "--identity") {
            if (!next(&options.Identity)) {
                return Usage("--identity needs a text");
            }
        } else if (arg == "--no-pacing") {
            options.Pacing = false;
        } else if (arg == "--baud") {
            if (!next(&value) || !ParseU32(value, &options.BaudRate) || options.BaudRate == 0) {
                return Usage("--baud needs a line speed");
            }
        } else if (arg == "--silent") {
            options.Silent = true;
        } else if (arg == "--garbage") {
            options.GarbageBeforeJump = true;
        } else if (arg == "--split") {
            options.SplitLines = true;
        } else if (arg == "--burst") {
            options.BurstJumps = true;
        } else if (arg == "--hangup-after") {
            if (!next(&value) || !ParseU32(value, &options.HangupAfterMs)) {
                return Usage("--hangup-after needs milliseconds");
            }
        } else if (arg == "--script") {
            if (!next(&scriptPath)) {
                return Usage("--script needs a file name or -");
            }
            haveScript = true;
        } else if (arg == "--verbose" || arg == "-v") {
            verbose = true;
        } else {
            return Usage("unknown option " + arg);
        }
    }
    if (fixedContact != fixedFlight) {
        return Usage("--contact-us and --flight-us go together");
    }
    options.Profile.Fixed = fixedContact;

    std::ifstream scriptFile;
    if (haveScript && scriptPath != "-") {
        scriptFile.open(scriptPath);
        if (!scriptFile) {
            std::fprintf(stderr, "tallux-sim: cannot open script %s: %s\n", scriptPath.c_str(),
                         std::strerror(errno));
            return 2;
        }
    }

    // Signals are taken by sigwait on the main thread; every other thread blocks them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    static kivalo::sim::TalluxSim sim(options);
    sim.SetLogger([verbose](std::string_view text) {
        if (verbose || text.rfind("violation: ", 0) == 0) {
            std::fprintf(stderr, "tallux-sim: %.*s\n", static_cast<int>(text.size()), text.data());
        }
    });
    std::string error;
    if (!sim.Start(&error)) {
        std::fprintf(stderr, "tallux-sim: cannot open a pseudo-terminal: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", sim.PortPath().c_str());
    std::fflush(stdout);

    static std::atomic<int> scriptStatus{0};
    if (haveScript) {
        static std::istream* in = scriptPath == "-" ? &std::cin : &scriptFile;
        std::thread([] {
            std::string text;
            bool ok = sim.RunScript(*in, &text, &std::cout);
            if (!ok) {
                std::fprintf(stderr, "tallux-sim: script: %s\n", text.c_str());
                scriptStatus = 2;
            }
            std::cout.flush();
            if (!ok || sim.IsHungUp()) {
                kill(getpid(), SIGUSR1);
            }
        }).detach();
    }
    int signal = 0;
    sigwait(&signals, &signal);
    sim.Stop();
    std::fflush(stdout);
    std::fflush(stderr);
    // The script thread may still be blocked reading its input: leave without joining it.
    std::_Exit(signal == SIGUSR1 ? scriptStatus.load() : 0);
}
