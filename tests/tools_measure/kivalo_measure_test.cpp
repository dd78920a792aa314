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
