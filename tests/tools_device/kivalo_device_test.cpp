// kivalo-device and tallux-sim, the built programs, end to end over real pseudo-terminals.
#include "child_process.h"
#include "platform/serial_port.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace kivalo {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

// KIVALO_BIN_DIR is a compile-time string naming the folder of the built programs.
const std::string kBin = KIVALO_BIN_DIR;
const std::string kNoSysfs = "/nonexistent-sysfs"; // keep the machine's own ports out
const std::string kNotConnected = "装置が未接続です。装置を接続してからＯＫボタンを押してください";

// A running tallux-sim program and the path of its port.
struct Sim {
    // The simulator's first line of output is its port path. If none comes within 5 s, path stays
    // empty, and the tests that need a port assert against that.
    explicit Sim(std::vector<std::string> args) {
        args.insert(args.begin(), kBin + "/tallux-sim");
        process = std::make_unique<ChildProcess>(args);
        path = process->FirstLine(5000ms).value_or("");
    }
    std::unique_ptr<ChildProcess> process;
    std::string path;
};

// The returned process is already running; callers use Wait, Out and Err for its status and
// output.
std::unique_ptr<ChildProcess> Device(std::vector<std::string> args) {
    args.insert(args.begin(), kBin + "/kivalo-device");
    return std::make_unique<ChildProcess>(args);
}

TEST(KivaloDevice, FindPrintsThePortOfTheDevice) {
    Sim sim({});
    ASSERT_FALSE(sim.path.empty());
    auto find = Device({"find", "--port", sim.path, "--sysfs", kNoSysfs});
    // The standard error text is printed only when the status is not 0, to show why the search
    // failed.
    EXPECT_EQ(find->Wait(20s), 0) << find->Err();
    // The rate the port really runs at, as its driver reports it, follows the designed one.
    EXPECT_EQ(find->Out(), "COM81 " + sim.path + " 256000 baud (real rate 256000 baud)\n");
}

TEST(KivaloDevice, FindWithoutAnAnsweringDeviceSaysItIsNotConnected) {
    Sim silent({"--silent"});
    Sim other({"--identity", "SomethingElse"});
    // Both cases must end with status 1, the not-connected text on standard error and nothing on
    // standard output. The first gives no port at all; the second gives one simulator that never
    // answers and one that reports a different identity.
    const std::vector<std::vector<std::string>> cases = {
        {"find", "--sysfs", kNoSysfs},
        {"find", "--port", silent.path, "--port", other.path, "--sysfs", kNoSysfs},
    };
    for (const auto& args : cases) {
        // The two cases have 3 and 7 arguments, so the count names the failing one.
        SCOPED_TRACE(args.size());
        auto find = Device(args);
        EXPECT_EQ(find->Wait(20s), 1);
        EXPECT_NE(find->Err().find(kNotConnected), std::string::npos) << find->Err();
        EXPECT_EQ(find->Out(), "");
    }
}

TEST(KivaloDevice, ListMarksTheProbedPortsAndSaysWhyOneCannotBeOpened) {
    Sim free({});
    Sim held({});
    std::unique_ptr<SerialPort> holder;
    // Holding the second simulator's port open in this process makes kivalo-device find it busy.
    // holder stays open until the end of the test, so the list runs while the port is held.
    ASSERT_EQ(SerialPort::Open(held.path, holder), 0);
    auto list = Device({"list", "--port", free.path, "--port", held.path, "--sysfs", kNoSysfs});
    EXPECT_EQ(list->Wait(20s), 0) << list->Err();
    const std::string& out = list->Out();
    // The expected names follow the order of the --port options here: the free port first as
    // COM81, the held one as COM82.
    EXPECT_NE(out.find("COM81  * " + free.path), std::string::npos) << out;
    EXPECT_NE(out.find("USB Serial Device (" + free.path + ")  [search pass 3]"), std::string::npos)
        << out;
    EXPECT_NE(out.find("COM82  * " + held.path), std::string::npos) << out;
    EXPECT_NE(out.find("cannot open: busy: another program holds it"), std::string::npos) << out;
    // Only the held port has a problem.
    EXPECT_EQ(out.find("cannot open"), out.rfind("cannot open"));
    // The port that opens says what rate it really runs at with the device's settings.
    const size_t rate = out.find("\n        256000 baud: real rate 256000 baud\n");
    // find and rfind agree only when the rate line is printed exactly once, and it must follow the
    // free port's entry. The held port, which cannot be opened, has no rate line.
    EXPECT_NE(rate, std::string::npos) << out;
    EXPECT_EQ(rate, out.rfind("\n        256000 baud: real rate")) << out;
    EXPECT_LT(out.find(free.path), rate);
    holder->Close();
}

TEST(KivaloDevice, ListExplainsAPermissionProblem) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root opens every port";
    }
    Sim sim({});
    // With every permission bit cleared, a non-root user cannot open the pty. The listing still
    // succeeds with status 0 and explains the failure.
    ASSERT_EQ(::chmod(sim.path.c_str(), 0), 0);
    auto list = Device({"list", "--port", sim.path, "--sysfs", kNoSysfs});
    EXPECT_EQ(list->Wait(20s), 0);
    EXPECT_NE(list->Out().find("cannot open: permission denied: the user is not in the"),
              std::string::npos)
        << list->Out();
}

TEST(KivaloDevice, MonitorConfiguresTheDeviceAndLogsEveryReply) {
    // The simulator checks the exact command sequence of opening and arming.
    std::string script = (std::filesystem::temp_directory_path() /
                          ("kivalo-monitor-" + std::to_string(::getpid()) + ".txt"))
                             .string();
    // The expect lines are the commands the simulator must receive, in order; the other lines
    // steer it. 4294967000 is 296 below 2^32, so the landing is timed just under the wrap and the
    // later captures after it.
    std::ofstream(script) << "expect EDGE,  1,  1\n"
                             "expect EDGE,  2,  1\n"
                             "expect EDGE,  3,  1\n"
                             "expect MEAS,  2\n"
                             "expect PREP\n"
                             "expect PREP\n"
                             "expect STAR\n"
                             "clock 4294967000\n"
                             "jump 200000 500000\n"
                             "wait 50\n" // at most 5 lines may wait for the reader
                             "send PUTN,  1,  1\n"
                             "send STAT,  7\n"
                             "send OFLW\n"
                             "expect PREP\n"
                             "expect PREP\n"
                             "expect STAR\n"
                             "echo rearmed\n";
    // Any command that breaks the script's expectations is reported on the simulator's standard
    // error, which is checked for violations at the end.
    Sim sim({"--fast-jumps", "--script", script});
    ASSERT_FALSE(sim.path.empty());
    auto monitor = Device({"monitor", "--arm", "--port", sim.path, "--sysfs", kNoSysfs});
    // The simulator echoes rearmed only after the second PREP, PREP, STAR sequence, so by then the
    // monitor has taken the three sent lines.
    EXPECT_TRUE(sim.process->WaitForOutput("rearmed", 20s)) << sim.process->Err();
    EXPECT_TRUE(monitor->WaitForOutput("Reply[4], OverFlow\n", 5s)) << monitor->Out();
    // SIGINT is expected to end the monitor normally, with status 0.
    monitor->Signal(SIGINT);
    EXPECT_EQ(monitor->Wait(10s), 0);
    const std::string& out = monitor->Out();
    // rfind starting at position 0 can match only at the start, so this checks that the output
    // begins with the port line.
    EXPECT_EQ(out.rfind("COM81 " + sim.path + " 256000 baud (real rate 256000 baud)\n", 0), 0u)
        << out;
    EXPECT_NE(out.find("Reply[1], OK\n"), std::string::npos);
    // The landing comes just before the wrap; take-off and re-landing after it.
    size_t landing = out.find("Reply[3], User[1], Capture[1], Time[4294967");
    // The first capture is pinned to a time just below the wrap. The other two are only looked for
    // anywhere in the output: capture 2 with User 2, then capture 3 with User 1 again.
    ASSERT_NE(landing, std::string::npos) << out;
    EXPECT_NE(out.find("Reply[3], User[2], Capture[2], Time["), std::string::npos);
    EXPECT_NE(out.find("Reply[3], User[1], Capture[3], Time["), std::string::npos);
    EXPECT_NE(out.find("Jump[1], Contact[200000 us], Flight[500000 us]\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Reply[2], User[1], Capture[1]\n"), std::string::npos);
    EXPECT_NE(out.find("Reply[7]\n"), std::string::npos);
    // The simulator reports any command that broke its rules with this word on its standard error.
    EXPECT_EQ(sim.process->Err().find("violation"), std::string::npos) << sim.process->Err();
    std::filesystem::remove(script);
}

TEST(KivaloDevice, MonitorArmsOnEnter) {
    // Contact and flight times are fixed on the command line, so the Jump line can be matched
    // exactly.
    Sim sim({"--auto", "20", "--fast-jumps", "--contact-us", "180000", "--flight-us", "450000"});
    auto monitor = Device({"monitor", "--port", sim.path, "--sysfs", kNoSysfs});
    ASSERT_TRUE(monitor->WaitForOutput("Press Enter", 20s)) << monitor->Out();
    EXPECT_FALSE(monitor->WaitForOutput("Reply[3]", 300ms)); // not armed yet
    monitor->Write("\n");
    EXPECT_TRUE(monitor->WaitForOutput("Jump[1], Contact[180000 us], Flight[450000 us]", 5s))
        << monitor->Out();
    // A second Enter arms again, giving the second jump.
    monitor->Write("\n");
    EXPECT_TRUE(monitor->WaitForOutput("Jump[2]", 5s)) << monitor->Out();
    monitor->CloseStdin(); // end of input ends the monitor
    EXPECT_EQ(monitor->Wait(10s), 0);
}

TEST(KivaloDevice, HangupIsALinkFailure) {
    // --script - makes the simulator read its script from standard input, which is written below
    // after the monitor has started.
    Sim sim({"--no-pacing", "--script", "-"});
    auto monitor = Device({"monitor", "--arm", "--port", sim.path, "--sysfs", kNoSysfs});
    // The malformed line answers the arming, and the hangup after 100 ms drops the link.
    sim.process->Write("expect STAR\nwrite #garbage\\r\\n\nwait 100\nhangup\n");
    // The link failure is expected to end the monitor with status 3, after it has reported the
    // malformed reply as error 200001.
    EXPECT_EQ(monitor->Wait(20s), 3) << monitor->Out();
    EXPECT_NE(monitor->Out().find("Error No. [200001] : Wrong reply format.\n"), std::string::npos)
        << monitor->Out();
    EXPECT_NE(monitor->Out().find("通信障害 発生!\n"), std::string::npos) << monitor->Out();
    // The simulator itself ends with status 0 after its hangup.
    EXPECT_EQ(sim.process->Wait(10s), 0);
}

TEST(KivaloDevice, BadArgumentsGiveStatus2) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"frob"}, {"find", "--port"}, {"list", "--arm"}, {"list", "--bogus"}}) {
        auto p = Device(args);
        // Each of the five argument sets must be rejected with status 2 and some text on standard
        // error.
        EXPECT_EQ(p->Wait(10s), 2);
        EXPECT_FALSE(p->Err().empty());
    }
    auto help = Device({"--help"});
    EXPECT_EQ(help->Wait(10s), 0);
    EXPECT_NE(help->Out().find("Usage: kivalo-device list"), std::string::npos);
}

TEST(TalluxSimProgram, HelpOptionsAndViolationsOnStandardError) {
    auto help =
        std::make_unique<ChildProcess>(std::vector<std::string>{kBin + "/tallux-sim", "--help"});
    EXPECT_EQ(help->Wait(10s), 0);
    EXPECT_NE(help->Out().find("Script statements"), std::string::npos);
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"--bogus"},
                                               {"--seed"},
                                               {"--ack", "maybe"},
                                               {"--contact-us", "1000"},
                                               {"--script", "/nonexistent/script"}}) {
        // tallux-sim is started directly, not through Sim, because these runs end before any port
        // path is printed.
        std::vector<std::string> args = bad;
        args.insert(args.begin(), kBin + "/tallux-sim");
        ChildProcess p(args);
        // args[1] is the bad option, so it names the failing case.
        EXPECT_EQ(p.Wait(10s), 2) << args[1];
    }
    // A command with a field of the wrong width is reported, and answered with NG.
    Sim sim({"--no-pacing"});
    std::unique_ptr<SerialPort> port;
    ASSERT_EQ(SerialPort::Open(sim.path, port), 0);
    uint32_t written = 0;
    // The field is written without the %3d padding that the simulator checks (compare "MEAS,  2"
    // in the monitor script), so the command breaks the rule.
    const std::string bad = "MEAS,2\r\n";
    port->Write(reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), written);
    uint8_t buf[16];
    uint32_t count = 0;
    std::string got;
    // Reads in 100 ms slices, up to 20 times, until the four bytes of the reply have arrived.
    for (int i = 0; i < 20 && got.size() < 4; ++i) {
        port->Read(buf, sizeof buf, count, 100);
        got.append(reinterpret_cast<char*>(buf), count);
    }
    EXPECT_EQ(got, "NG\r\n");
    // SIGTERM ends the simulator with status 0; only after that is its standard error complete
    // enough to check for the report.
    sim.process->Signal(SIGTERM);
    EXPECT_EQ(sim.process->Wait(10s), 0);
    EXPECT_NE(sim.process->Err().find("tallux-sim: violation: MEAS field not written as %3d: "
                                      "\"MEAS,2\""),
              std::string::npos)
        << sim.process->Err();
    port->Close();
}

} // namespace
} // namespace kivalo
