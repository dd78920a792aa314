// kivalo-measure: one set of drop jumps measured with the timing device from a terminal.
//
// The line settings, the capture count and the edge modes come from the application's
// settings file when there is one (it is never written); the subject, trial, box height
// and number of jumps from the command line. The device is found as the conditions dialog
// finds it, the link is opened and configured by the same measurement controller as in the
// window, and every Enter on standard input arms the device for the next jump (or, with
// --auto-arm, the device is armed again after each jump). "r" and Enter redoes a jump.
// When the set is complete its statistics are printed and the results file is written.
// Measured jumps are never lost: when the link fails they are saved as they are, and when
// the results file cannot be written the set goes to a recovery file whose path is printed.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "archive/archive.h"
#include "control/conditions_dialog_runner.h"
#include "control/conditions_entries.h"
#include "control/measure_display.h"
#include "control/measurement_controller.h"
#include "control/queued_message_sink.h"
#include "control/results_transfer.h"
#include "control/tallux_measure_link.h"
#include "device/port_discovery.h"
#include "files/drop_jump_result_io.h"
#include "files/kivalo_ini_io.h"
#include "kivalo_version.h"
#include "measure/jump_metrics.h"
#include "platform/c_numbers.h"
#include "platform/port_list.h"
#include "platform/prompter.h"
#include "platform/text_cp932.h"
#include "platform/user_folders.h"
#include "terminal_io.h"

namespace kivalo {
namespace {

enum ExitStatus {
    kExitSaved = 0,
    kExitUsage = 1,
    kExitNoDevice = 2,
    kExitLinkFailure = 3,
    kExitSaveFailed = 4,
    kExitInputEnded = 5,
};

constexpr const char* kUsage =
    "Usage: kivalo-measure [--port PATH]... --weight KG [--subject N] [--name NAME]\n"
    "                      [--trial N] [--box CM] [--jumps N] [--auto-arm] -o FILE\n"
    "\n"
    "Measures one set of drop jumps with the Tallux timing device and saves the results\n"
    "file. Enter arms the device for the next jump; \"r\" and Enter redoes the last jump;\n"
    "\"q\" and Enter ends without saving.\n"
    "\n"
    "  --port PATH   also probe the serial port at PATH (may be given more than once)\n"
    "  --weight KG   body weight of the subject, kg (required)\n"
    "  --subject N   subject number (default: the settings file's, else 1)\n"
    "  --name NAME   subject name (default: the settings file's, else \"subject N\")\n"
    "  --trial N     trial number (default: the settings file's, else 1)\n"
    "  --box CM      box height, cm (default: the settings file's, else 10)\n"
    "  --jumps N     jumps in the set, 1 to 10 (default: the settings file's, else 10)\n"
    "  --auto-arm    arm the device at the start and again after every jump\n"
    "  -o FILE       results file to write (\".csv\" is added to a name without a point)\n"
    "  --help        this text\n"
    "  --version     print the version and end\n"
    "\n"
    "The line settings, capture count and edge modes come from the application's settings\n"
    "file ($XDG_CONFIG_HOME or ~/.config, then Varnook/Kivalo/Kivalo.ini), which is only\n"
    "read. Exit status: 0 saved, 1 bad arguments, 2 no device, 3 link failure, 4 the file\n"
    "could not be written, 5 input ended before the set was complete. On a link failure\n"
    "the jumps measured so far are saved to FILE; when FILE cannot be written, the set is\n"
    "saved to a recovery file (in the data folder's \"recovery\" folder) whose path is\n"
    "printed.\n";

struct Options {
    std::vector<std::string> Ports;
    std::optional<std::string> Weight, Subject, Name, Trial, Box, Jumps;
    bool AutoArm = false;
    std::string Output;
};

// --help and --version leave the text to print in `answer`.
std::optional<Options> ParseArguments(int argc, char** argv, std::string& answer) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::optional<std::string>& into) {
            if (i + 1 >= argc) {
                std::cerr << "kivalo-measure: " << arg << " needs a value" << std::endl;
                return false;
            }
            into = argv[++i];
            return true;
        };
        std::optional<std::string> text;
        if (arg == "--help" || arg == "-h") {
            answer = kUsage;
            return o;
        } else if (arg == "--version") {
            answer = VersionLine("kivalo-measure");
            return o;
        } else if (arg == "--port") {
            if (!value(text))
                return std::nullopt;
            o.Ports.push_back(*text);
        } else if (arg == "--weight") {
            if (!value(o.Weight))
                return std::nullopt;
        } else if (arg == "--subject") {
            if (!value(o.Subject))
                return std::nullopt;
        } else if (arg == "--name") {
            if (!value(o.Name))
                return std::nullopt;
        } else if (arg == "--trial") {
            if (!value(o.Trial))
                return std::nullopt;
        } else if (arg == "--box") {
            if (!value(o.Box))
                return std::nullopt;
        } else if (arg == "--jumps") {
            if (!value(o.Jumps))
                return std::nullopt;
        } else if (arg == "--auto-arm") {
            o.AutoArm = true;
        } else if (arg == "-o" || arg == "--output") {
            if (!value(text))
                return std::nullopt;
            o.Output = *text;
        } else {
            std::cerr << "kivalo-measure: unknown argument " << arg << std::endl;
            return std::nullopt;
        }
    }
    if (!o.Weight) {
        std::cerr << "kivalo-measure: --weight is required" << std::endl;
        return std::nullopt;
    }
    if (o.Output.empty()) {
        std::cerr << "kivalo-measure: -o FILE is required" << std::endl;
        return std::nullopt;
    }
    return o;
}

// The settings as the application would start with them: the settings file when it can
// be read, the values of a new file otherwise.
MeasurementSettings StartSettings() {
    MeasurementSettings file = NewFileSettings();
    const std::string appData = UserAppDataFolder();
    if (appData.empty()) {
        return file;
    }
    const std::string path = appData + "/Varnook/Kivalo/./Kivalo.ini";
    CKivaloIniIo ini;
    ErrorNumber error = 0;
    if (!ini.CTextFileVk::Open(path, CTextFileVk::kModeRead, error)) {
        return file;
    }
    MeasurementSettings loaded = KeyAbsentSettings();
    const bool read = ini.Read(error);
    ini.Close();
    if (!read) {
        std::string text;
        CKivaloIniIo::GetErrorText(error, text);
        std::cerr << "kivalo-measure: settings file " << path << " not read (" << text
                  << "); the values of a new file are used" << std::endl;
        return file;
    }
    ini.LoadSettings(loaded);
    return loaded;
}

// After an arming from standard input: the pause in which the device's acknowledgements
// are taken, before the next line is read.
constexpr int kPauseAfterArmingMs = 20;

// Waits `ms` milliseconds, taking the replies that the event thread hands over meanwhile,
// as the window does during the pauses of its opening sequence. Lines read at once (20
// pasted newlines, a script) would otherwise arm the device again and again while its
// "OK" answers pile up unread, until more than five wait and the link fails ("NG(2-2)").
// The ready messages of replies taken here find nothing left when the loop reaches them.
void TakeRepliesWhilePausing(CMeasurementController& controller, IMeasureLink& link, int ms) {
    for (int waited = 0; waited <= ms; ++waited) {
        if (link.RepliesHandedOver()) {
            controller.OnDeviceReply();
        }
        if (waited < ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

std::string Fixed(double value, int decimals = 3) {
    return FormatFixed(value, decimals);
}

void PrintJump(const CDropJumpResultIo& record, uint32_t jump) {
    JumpTimes times;
    if (!GetJumpTimes(record.CaptureTimes, jump, times)) {
        return;
    }
    const JumpMetrics m = ComputeJumpMetrics(times, record.SubjectWeightKg);
    std::cout << "Jump " << jump << ": contact " << Fixed(m.ContactTime) << " s, flight "
              << Fixed(m.FlightTime) << " s, ratio " << Fixed(m.ContactFlightRatio * 100)
              << " %, height " << Fixed(m.JumpHeight * 100) << " cm, DJ index " << Fixed(m.DjIndex)
              << ", power " << Fixed(m.Power) << " W" << std::endl;
}

void PrintStatistics(const std::array<MetricStats, kMetricCount>& stats) {
    static const char* kNames[kMetricCount] = {"contact (s)", "flight (s)", "ratio (%)",
                                               "height (cm)", "DJ index",   "power (W)"};
    std::cout << "Statistics: metric, mean, standard deviation, maximum (jump), minimum (jump)"
              << std::endl;
    for (int i = 0; i < kMetricCount; ++i) {
        // Percent and centimetres for the mean, maximum and minimum, as the table shows them.
        const double scale = (i == kContactFlightRatio || i == kJumpHeight) ? 100.0 : 1.0;
        const MetricStats& s = stats[i];
        std::cout << "  " << kNames[i] << ", " << Fixed(s.Mean * scale) << ", "
                  << Fixed(s.StandardDeviation) << ", " << Fixed(s.Maximum * scale) << " ("
                  << static_cast<int>(s.MaximumPosition) << "), " << Fixed(s.Minimum * scale)
                  << " (" << static_cast<int>(s.MinimumPosition) << ")" << std::endl;
    }
}

// Where a set goes when its results file cannot be written: the data folder's recovery
// folder, else the temporary folder.
std::string RecoveryFileName(const CDropJumpResultIo& record) {
    char name[96];
    const auto& t = record.StartTime;
    std::snprintf(name, sizeof name, "kivalo-measure-%02u%02u%02u-%02u%02u%02u-%ld.csv", t[0], t[1],
                  t[2], t[3], t[4], t[5], static_cast<long>(::getpid()));
    return name;
}

std::vector<std::string> RecoveryFilePaths(const std::string& name) {
    std::vector<std::string> paths;
    const std::string appData = UserAppDataFolder();
    if (!appData.empty()) {
        const std::string folder = appData + "/Varnook/Kivalo/recovery/";
        if (MakeSureDirectoryPathExists(folder)) {
            paths.push_back(folder + name);
        }
    }
    const char* tmp = std::getenv("TMPDIR");
    paths.push_back(std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/" + name);
    return paths;
}

// Saves the jumps measured (complete ones; none: nothing is written) to the results file,
// or when that fails to a recovery file. True when the results file was written.
bool SaveMeasured(CMeasurementController& controller, IPrompter& prompter,
                  const std::string& output) {
    const uint32_t jumps = controller.CompleteJumps();
    if (jumps == 0) {
        std::cerr << "kivalo-measure: no jump was complete; nothing was saved" << std::endl;
        return false;
    }
    ResultsCommands commands(controller, prompter);
    const std::string path = ApplyResultsPathRule(output);
    const std::string name = RecoveryFileName(controller.Document().Results);
    // Every saved file goes into the station's archive; a failure there is told, never fatal.
    auto archive = [&commands] {
        RecordReport archived =
            ArchiveRecorder(ArchiveDataFolder())
                .RecordSavedAndPush(commands.SavedPath(), commands.SavedCaptureTimes());
        if (!archived.Message.empty()) {
            std::cerr << "kivalo-measure: " << archived.Message << std::endl;
        }
    };
    if (commands.SaveToPath(output)) {
        std::cout << "Saved " << path << std::endl;
        archive();
        return true;
    }
    for (const std::string& fallback : RecoveryFilePaths(name)) {
        if (commands.SaveToPath(fallback)) {
            archive();
            std::cerr << "kivalo-measure: " << path << " could not be written; the set (" << jumps
                      << (jumps == 1 ? " jump" : " jumps") << ") was saved to " << fallback
                      << std::endl;
            return false;
        }
    }
    std::cerr << "kivalo-measure: the set could not be saved anywhere" << std::endl;
    return false;
}

// The settings the set is measured with: the settings file's line settings, capture count and
// edge modes, with the subject fields from the command line (or the settings file) passed
// through the conditions dialog's own checks. False, after the message, when one is refused.
bool SettingsForSet(const Options& options, MeasurementSettings& settings) {
    settings = StartSettings();
    if (settings.CaptureCount < 2 || settings.CaptureCount > MeasurementSettings::kMaxCaptures) {
        settings.CaptureCount = NewFileSettings().CaptureCount;
    }
    const MeasurementSettings fresh = NewFileSettings();
    ConditionsEntries entries = EntriesFromSettings(fresh);
    auto fromFile = [](uint32_t value, uint32_t fallback) {
        return std::to_string(value >= 1 && value != kAbsentU32 ? value : fallback);
    };
    entries.SubjectNumber = options.Subject.value_or(fromFile(settings.SubjectNumber, 1));
    entries.TrialNumber = options.Trial.value_or(fromFile(settings.TrialNumber, 1));
    entries.BoxHeight = options.Box.value_or(
        std::to_string(settings.BoxHeightCm != kAbsentU32 ? settings.BoxHeightCm : 10));
    entries.JumpCount = options.Jumps.value_or(fromFile(
        settings.JumpCount >= 1 && settings.JumpCount <= 10 ? settings.JumpCount : 10, 10));
    entries.SubjectWeight = *options.Weight;
    if (options.Name) {
        entries.SubjectName = *options.Name;
    } else if (!settings.SubjectName.empty()) {
        entries.SubjectName = Cp932ToUtf8(settings.SubjectName);
    } else {
        entries.SubjectName = "subject " + entries.SubjectNumber;
    }
    MeasurementSettings checked = fresh;
    if (std::optional<std::string> message = ValidateEntries(entries, checked)) {
        std::cerr << "kivalo-measure: " << *message << std::endl;
        return false;
    }
    settings.SubjectNumber = checked.SubjectNumber;
    settings.SubjectName = checked.SubjectName;
    settings.SubjectWeightKg = checked.SubjectWeightKg;
    settings.TrialNumber = checked.TrialNumber;
    settings.JumpCount = checked.JumpCount;
    settings.BoxHeightCm = checked.BoxHeightCm;
    // Auto-scaled graphs: the tool draws none, but the controller keeps their ranges.
    settings.GraphCount = fresh.GraphCount;
    settings.GraphRangeType = fresh.GraphRangeType;
    return true;
}

// The ports named with --port join the port list. False, after the message, when one finds
// no port number left.
bool AddNamedPorts(const Options& options) {
    for (const std::string& port : options.Ports) {
        if (!GlobalPortList().AddExplicitPort(port)) {
            std::cerr << "kivalo-measure: no port number left for " << port << std::endl;
            return false;
        }
    }
    return true;
}

// The measuring loop: device messages and lines of standard input until the set is complete.
struct MeasureLoop {
    const Options& Opts;
    CMeasurementController& Controller;
    IMeasureLink& Link;
    QueuedMessageSink& Sink;
    InputLines& Input;
    TerminalPrompter& Prompter;
    bool& JumpCompleted; // set by the controller's OnJumpCompleted

    // The set holds its planned jumps and is not saved yet.
    bool SetComplete() {
        MeasureDocumentRefs& doc = Controller.Document();
        return !doc.ResultsSaved && Controller.CompleteJumps() >= doc.Settings.JumpCount;
    }

    // Runs until the set is complete (nullopt) or the program ends with the status returned.
    std::optional<int> Run() {
        while (!SetComplete()) {
            std::optional<uint32_t> message = Sink.Wait(std::chrono::milliseconds(500));
            if (!message) {
                continue;
            }
            if (*message == kMsgDeviceReply) {
                Controller.OnDeviceReply();
            } else if (*message == kMsgDeviceFailure) {
                Controller.OnDeviceFailure();
                SaveMeasured(Controller, Prompter, Opts.Output);
                return kExitLinkFailure;
            } else if (*message == kMsgInputLine) {
                std::optional<int> status;
                if (!TakeInputLine(status)) {
                    continue;
                }
                if (status) {
                    return status;
                }
            }
            KeepSetAfterTimeout();
            ArmAfterJump();
        }
        return std::nullopt;
    }

    // One line of standard input: Enter arms, "r" redoes, "q" or the input's end stops the
    // program (`status` then holds its exit status). False when no line was waiting.
    bool TakeInputLine(std::optional<int>& status) {
        std::optional<std::string> line;
        if (!Input.TryTake(line)) {
            return false;
        }
        if (!line) {
            if (Opts.AutoArm) {
                return false; // the device goes on by itself
            }
            std::cerr << "kivalo-measure: input ended before the set was complete; nothing "
                         "was saved"
                      << std::endl;
            status = kExitInputEnded;
            return true;
        }
        if (*line == "q") {
            std::cerr << "kivalo-measure: ended; nothing was saved" << std::endl;
            status = kExitInputEnded;
            return true;
        }
        Controller.OnMeasureCommand(*line == "r" ? kCmdRedo : kCmdNextMeasure);
        TakeRepliesWhilePausing(Controller, Link, kPauseAfterArmingMs);
        return true;
    }

    // A device time-out marks the set unsaved, so that the window asks before a new set
    // overwrites it. Here the set is saved when it is complete, so it simply goes on: the
    // next arming drops the unfinished jump and keeps the others.
    void KeepSetAfterTimeout() {
        if (!Prompter.TimeoutShown) {
            return;
        }
        Prompter.TimeoutShown = false;
        if (!SetComplete()) {
            Controller.Document().ResultsSaved = true;
            std::cerr << "The set is kept; "
                      << (Opts.AutoArm ? "the device is armed again."
                                       : "press Enter to arm the device again.")
                      << std::endl;
            JumpCompleted = Opts.AutoArm;
        }
    }

    // With --auto-arm the device is armed again after every completed jump.
    void ArmAfterJump() {
        if (JumpCompleted) {
            JumpCompleted = false;
            if (Opts.AutoArm && !SetComplete()) {
                Controller.OnMeasureCommand(kCmdNextMeasure);
            }
        }
    }
};

int Run(int argc, char** argv) {
    std::string answer;
    std::optional<Options> options = ParseArguments(argc, argv, answer);
    if (!answer.empty()) {
        std::cout << answer;
        return kExitSaved;
    }
    if (!options) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    MeasurementSettings settings;
    if (!SettingsForSet(*options, settings) || !AddNamedPorts(*options)) {
        return kExitUsage;
    }

    TalluxMeasureLink link;
    std::cerr << "Searching the device..." << std::endl;
    if (!FindDevicePort(settings, link.Device())) {
        std::cerr << kDeviceNotConnectedMessage << std::endl;
        return kExitNoDevice;
    }

    CDropJumpResultIo results;
    uint32_t graphJumpCount = 0;
    bool resultsSaved = true;
    TerminalDisplay display;
    TerminalPrompter prompter;
    // The sink and the input outlive everything: the input thread may still wait for a
    // line when the program ends.
    QueuedMessageSink& sink = *new QueuedMessageSink;
    PreparedConditions conditions(settings);
    MeasurementSettings documentSettings = settings;
    CMeasurementController controller({documentSettings, results, graphJumpCount, resultsSaved},
                                      link, display, prompter, sink, &conditions);
    bool jumpCompleted = false;
    controller.OnJumpCompleted = [&](uint32_t jump) {
        PrintJump(results, jump);
        jumpCompleted = true;
    };
    controller.OnConditionDialog();
    if (!controller.PortOpen()) {
        return kExitLinkFailure;
    }

    InputLines& input = *new InputLines(sink);
    prompter.Input = &input;
    std::cerr << "Device on COM" << static_cast<int>(documentSettings.PortNumber) << ". "
              << (options->AutoArm ? "Armed automatically after every jump."
                                   : "Press Enter to arm the device for each jump.")
              << std::endl;
    if (options->AutoArm) {
        controller.OnMeasureCommand(kCmdNextMeasure);
    }
    MeasureLoop loop{*options, controller, link, sink, input, prompter, jumpCompleted};
    if (std::optional<int> status = loop.Run()) {
        return *status;
    }

    PrintStatistics(controller.SetStatistics());
    return SaveMeasured(controller, prompter, options->Output) ? kExitSaved : kExitSaveFailed;
}

} // namespace
} // namespace kivalo

int main(int argc, char** argv) {
    // Without the code page 932 converter no file could be read or written right.
    if (!kivalo::RequireCp932("kivalo-measure"))
        return kivalo::kExitSaveFailed;
    // Standard input is read on a thread that may still wait when the set is done: leave
    // without running destructors of objects it could touch.
    const int status = kivalo::Run(argc, argv);
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(status);
}
