// kivalo-measure run as a program against the simulator, with its own settings folder.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "files/drop_jump_result_io.h"
#include "sim/tallux_sim.h"

namespace kivalo {
namespace {

namespace fs = std::filesystem;

struct RunResult {
    int Status = -1;
    std::string Output; // standard output and standard error together
};

// Runs a shell command line and collects what it prints.
RunResult RunShell(const std::string& command) {
    RunResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        result.Output.append(buffer.data(), n);
    }
    const int status = ::pclose(pipe);
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class KivaloMeasure : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = fs::temp_directory_path() /
              ("kivalo-measure-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Dir);
        fs::create_directories(Dir / "config");
    }
    void TearDown() override {
        if (Sim) {
            Sim->Stop();
        }
        fs::remove_all(Dir);
    }
    void StartSim(sim::SimOptions options) {
        Sim = std::make_unique<sim::TalluxSim>(options);
        std::string error;
        ASSERT_TRUE(Sim->Start(&error)) << error;
    }
    std::string Command(const std::string& arguments) const {
        // A sysfs-free environment is not available to a program; the explicit port is the
        // simulator's, found by the generic search pass.
        return "XDG_CONFIG_HOME='" + (Dir / "config").string() +
               "' " KIVALO_BIN_DIR "/kivalo-measure --port " + Sim->PortPath() + " " + arguments;
    }

    fs::path Dir;
    std::unique_ptr<sim::TalluxSim> Sim;
};

TEST_F(KivaloMeasure, AutoArmedSetIsMeasuredAndSaved) {
    sim::SimOptions options;
    options.AutoJump = true;
    options.AutoDelayMs = 50;
    options.Profile.Fixed = true;
    options.Profile.ContactUs = 200000;
    options.Profile.FlightUs = 500000;
    StartSim(options);
    const fs::path out = Dir / "set1";
    RunResult r = RunShell(
        "true | " + Command("--auto-arm --jumps 2 --weight 60 --name 山田 -o " + out.string()));
    ASSERT_EQ(r.Status, 0) << r.Output;
    EXPECT_NE(r.Output.find("Jump 1: contact 0.200 s, flight 0.500 s"), std::string::npos)
        << r.Output;
    EXPECT_NE(r.Output.find("Jump 2:"), std::string::npos);
    EXPECT_NE(r.Output.find("Reply[3], User[1], Capture[3], Time["), std::string::npos);
    EXPECT_NE(r.Output.find("Statistics"), std::string::npos);

    CDropJumpResultIo record;
    ErrorNumber error = 0;
    ASSERT_TRUE(record.Open((Dir / "set1.csv").string(), true, error)) << r.Output;
    ASSERT_TRUE(record.ReadHeader(error)) << error;
    ASSERT_TRUE(record.Read(error)) << error;
    EXPECT_EQ(record.JumpCount(), 2u);
    EXPECT_FLOAT_EQ(record.SubjectWeightKg, 60.0f);
    EXPECT_EQ(record.SubjectName, "\x8e\x52\x93\x63");
    // The settings file is never written.
    EXPECT_FALSE(fs::exists(Dir / "config" / "Varnook" / "Kivalo" / "Kivalo.ini"));
    // The saved set is in the station's archive.
    RunResult history = RunShell("XDG_CONFIG_HOME='" + (Dir / "config").string() +
                                 "' " KIVALO_BIN_DIR "/kivalo-archive history 1 --format csv");
    ASSERT_EQ(history.Status, 0) << history.Output;
    EXPECT_NE(history.Output.find(",2,1.5328125,"), std::string::npos) << history.Output;
}

TEST_F(KivaloMeasure, EnterArmsAndRedoReplacesAJump) {
    sim::SimOptions options;
    options.AutoJump = true;
    options.AutoDelayMs = 50;
    StartSim(options);
    // Enter, (jump), r (redo that jump: armed again, the device jumps again), Enter.
    const std::string script = "(echo; sleep 1.5; echo r; sleep 1.5; echo; sleep 3)";
    RunResult r = RunShell(script + " | " +
                           Command("--jumps 2 --weight 55.5 -o " + (Dir / "set2.csv").string()));
    ASSERT_EQ(r.Status, 0) << r.Output;
    CDropJumpResultIo record;
    ErrorNumber error = 0;
    ASSERT_TRUE(record.Open((Dir / "set2.csv").string(), true, error)) << r.Output;
    ASSERT_TRUE(record.ReadHeader(error) && record.Read(error)) << error;
    EXPECT_EQ(record.JumpCount(), 2u);
}

// Twenty Enter lines read at once (pasted, or from a script) arm the device twenty times
// against a device that acknowledges every command: forty "OK" lines. The replies that are
// ready are taken between the armings, so no more than five ever wait and the link stays.
TEST_F(KivaloMeasure, TwentyQueuedEntersKeepTheLink) {
    sim::SimOptions options;
    options.AutoJump = true; // the athlete jumps after the last arming
    options.AutoDelayMs = 50;
    options.Profile.Fixed = true;
    options.Profile.ContactUs = 210000;
    options.Profile.FlightUs = 490000;
    StartSim(options);
    const fs::path out = Dir / "queued.csv";
    // The input stays open until the program has ended by itself (the set saved, or the
    // link lost), so that a slow machine cannot end it early; a minute at most.
    const std::string log = (Dir / "queued.log").string();
    const std::string ended = (Dir / "queued.ended").string();
    const std::string feed = "(printf '\\n%.0s' $(seq 20); i=0; while [ ! -e '" + ended +
                             "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done)";
    RunResult r =
        RunShell(feed + " | (" + Command("--jumps 1 --weight 60 -o " + out.string()) + " >'" + log +
                 "' 2>&1; s=$?; touch '" + ended + "'; cat '" + log + "'; exit $s)");
    EXPECT_EQ(r.Status, 0) << r.Output;
    EXPECT_EQ(r.Output.find("NG("), std::string::npos) << r.Output;
    EXPECT_EQ(r.Output.find("通信障害 発生!"), std::string::npos) << r.Output;
    // The ready messages of the replies taken between the armings are ignored.
    EXPECT_EQ(r.Output.find("LinkedListReply_First() error"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("Jump 1: contact 0.210 s, flight 0.490 s"), std::string::npos)
        << r.Output;
    EXPECT_TRUE(fs::exists(out));
    size_t armings = 0;
    for (const auto& command : Sim->Commands()) {
        armings += command.Text == "STAR" ? 1 : 0;
    }
    EXPECT_EQ(armings, 20u);
}

TEST_F(KivaloMeasure, ErrorsAndTheirExitStatuses) {
    sim::SimOptions options;
    options.HangupAfterMs = 1500;
    StartSim(options);
    // The link fails while the set is measured.
    RunResult failed =
        RunShell("sleep 5 | " + Command("--weight 60 -o " + (Dir / "x.csv").string()));
    EXPECT_EQ(failed.Status, 3) << failed.Output;
    EXPECT_NE(failed.Output.find("通信障害 発生!"), std::string::npos) << failed.Output;
    EXPECT_FALSE(fs::exists(Dir / "x.csv"));

    // Bad arguments.
    EXPECT_EQ(RunShell(KIVALO_BIN_DIR "/kivalo-measure -o x").Status, 1);
    RunResult weight = RunShell(KIVALO_BIN_DIR "/kivalo-measure --weight abc -o x");
    EXPECT_EQ(weight.Status, 1);
    EXPECT_NE(weight.Output.find("被験者体重(kg)が正しくありません。"), std::string::npos);
    EXPECT_EQ(RunShell(KIVALO_BIN_DIR "/kivalo-measure --weight 60 --jumps 11 -o x").Status, 1);
    RunResult help = RunShell(KIVALO_BIN_DIR "/kivalo-measure --help");
    EXPECT_EQ(help.Status, 0);
    EXPECT_NE(help.Output.find("--auto-arm"), std::string::npos);
}

// The jumps of a results file, or -1 when it cannot be read.
int JumpsIn(const fs::path& file) {
    CDropJumpResultIo record;
    ErrorNumber error = 0;
    if (!record.Open(file.string(), true, error) || !record.ReadHeader(error) ||
        !record.Read(error)) {
        return -1;
    }
    return static_cast<int>(record.JumpCount());
}

int CountOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++n;
    return n;
}

// The path after "was saved to " in the output.
fs::path SavedToPath(const std::string& output) {
    const std::string marker = "was saved to ";
    const size_t pos = output.find(marker);
    if (pos == std::string::npos)
        return {};
    const size_t start = pos + marker.size();
    return output.substr(start, output.find('\n', start) - start);
}

// A link failure in the middle of a set: the jumps measured so far are saved (to -o, or
// when -o cannot be written to a recovery file), and the exit status stays 3.
TEST_F(KivaloMeasure, LinkFailureSavesTheMeasuredJumps) {
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "-o writable" : "-o not writable");
        // The athlete lands a while after the arming, and the take-off and re-landing come
        // when they happen, as with a real device: the program takes the arming's
        // acknowledgements first (a burst of them and all captures at once could pass the
        // link's limit of waiting replies on a loaded machine and fail the link early).
        sim::SimOptions options;
        options.AutoJump = true;
        options.AutoDelayMs = 300;
        options.RealtimeJumps = true;
        StartSim(options);
        // The device is unplugged once the program took two jumps: --auto-arm arms again
        // ("STAR") only after it completed a jump, so the third arming shows the second jump
        // was read. Unplugging as soon as the lines were written could lose them unread in
        // the pty, as a real unplug would.
        std::thread unplug([this] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::chrono::steady_clock::now() < deadline) {
                int armings = 0;
                for (const sim::ReceivedCommand& command : Sim->Commands())
                    armings += command.Text == "STAR" ? 1 : 0;
                if (armings >= 3)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            Sim->Hangup();
        });
        const fs::path out = writable ? Dir / "partial.csv" : Dir / "missing" / "partial.csv";
        RunResult r =
            RunShell("true | " + Command("--auto-arm --jumps 10 --weight 60 -o " + out.string()));
        unplug.join();
        Sim->Stop();
        Sim.reset();
        EXPECT_EQ(r.Status, 3) << r.Output;
        EXPECT_NE(r.Output.find("通信障害 発生!"), std::string::npos) << r.Output;
        const int printed = CountOf(r.Output, "\nJump ");
        EXPECT_GE(printed, 2) << r.Output;
        if (writable) {
            EXPECT_EQ(JumpsIn(out), printed) << r.Output;
        } else {
            const fs::path saved = SavedToPath(r.Output);
            EXPECT_EQ(saved.parent_path(), Dir / "config" / "Varnook" / "Kivalo" / "recovery")
                << r.Output;
            EXPECT_EQ(JumpsIn(saved), printed) << r.Output;
        }
    }
}

// A complete set whose results file cannot be written goes to a recovery file; exit 4.
TEST_F(KivaloMeasure, UnwritableResultsFileGoesToARecoveryFile) {
    sim::SimOptions options;
    options.AutoJump = true;
    options.AutoDelayMs = 50;
    options.RealtimeJumps = false;
    StartSim(options);
    const fs::path out = Dir / "missing" / "set.csv";
    RunResult r =
        RunShell("true | " + Command("--auto-arm --jumps 2 --weight 60 -o " + out.string()));
    EXPECT_EQ(r.Status, 4) << r.Output;
    EXPECT_NE(r.Output.find("がオープンできません。"), std::string::npos) << r.Output;
    const fs::path saved = SavedToPath(r.Output);
    ASSERT_FALSE(saved.empty()) << r.Output;
    EXPECT_EQ(JumpsIn(saved), 2) << r.Output;
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(KivaloMeasure, TimeoutIsReportedAndTheSetGoesOn) {
    sim::SimOptions options;
    options.TimeoutMs = 300; // "TOUT" when no jump came
    StartSim(options);
    // Once the device has timed out, the athlete jumps after every arming.
    std::thread athlete([this] {
        for (int i = 0; i < 500; ++i) {
            for (const std::string& line : Sim->SentLines()) {
                if (line == "TOUT") {
                    Sim->SetAutoJump(true, 50);
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    RunResult r = RunShell(
        "true | " + Command("--auto-arm --jumps 1 --weight 60 -o " + (Dir / "t.csv").string()));
    athlete.join();
    EXPECT_EQ(r.Status, 0) << r.Output;
    EXPECT_NE(r.Output.find("タイムアウトが発生しました。"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("Reply[5], Timeout"), std::string::npos);
    EXPECT_TRUE(fs::exists(Dir / "t.csv"));
}

TEST_F(KivaloMeasure, NoDeviceAnswering) {
    sim::SimOptions options;
    options.Silent = true;
    StartSim(options);
    RunResult r = RunShell("true | " + Command("--weight 60 -o " + (Dir / "x.csv").string()));
    EXPECT_EQ(r.Status, 2) << r.Output;
    EXPECT_NE(r.Output.find("装置が未接続です。"), std::string::npos);
}

} // namespace
} // namespace kivalo
