// The simulator seen from the program's side of the pseudo-terminal.
#include "sim/tallux_sim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace kivalo::sim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The slave side of the pty, opened the way a serial port is: raw, non-blocking reads.
class PtyClient {
public:
    explicit PtyClient(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) {
            termios tio{};
            tcgetattr(fd_, &tio);
            cfmakeraw(&tio);
            tcsetattr(fd_, TCSANOW, &tio);
        }
    }
    ~PtyClient() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool ok() const { return fd_ >= 0; }
    // ASSERT_EQ inside a void member returns from Send alone on a short or failed write: the
    // failure is recorded, but the calling test keeps running.
    void Send(const std::string& bytes) {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads until `lines` CR LF-terminated lines came or the time is up; returns the bytes.
    std::string ReadLines(int lines, std::chrono::milliseconds timeout = 3000ms) {
        // CountLines sees the whole buffer since the last Clear(), not only what arrived in this
        // call. After earlier reads, `lines` is a running total.
        auto deadline = Clock::now() + timeout;
        while (CountLines() < lines && Clock::now() < deadline) {
            ReadSome(10ms);
        }
        return buffer_;
    }
    // Reads whatever comes within the time.
    std::string ReadFor(std::chrono::milliseconds time) {
        // Always waits the full time, even when the data has stopped, so it can show that nothing
        // more came. It returns the whole buffer since the last Clear().
        auto deadline = Clock::now() + time;
        while (Clock::now() < deadline) {
            ReadSome(5ms);
        }
        return buffer_;
    }
    // Reads until end of file or an error; true when the line ended that way in time.
    bool ReadToEnd(std::chrono::milliseconds timeout) {
        // Only a -1 from ReadSome ends the wait early. Quiet 10 ms polls (0) keep looping until
        // the deadline.
        auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (ReadSome(10ms) < 0) {
                return true;
            }
        }
        return false;
    }
    // -1: end of file or error; 0: nothing; else bytes read.
    int ReadSome(std::chrono::milliseconds wait) {
        // A poll that times out or fails counts as "nothing". After poll reports readiness, a read
        // of 0 bytes (end of file) or an error other than EAGAIN gives -1. EAGAIN can occur
        // because the descriptor was opened non-blocking.
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(wait.count()));
        if (r <= 0) {
            return 0;
        }
        char buf[512];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            buffer_.append(buf, static_cast<size_t>(n));
            return static_cast<int>(n);
        }
        if (n < 0 && errno == EAGAIN) {
            return 0;
        }
        return -1;
    }
    const std::string& buffer() const { return buffer_; }
    void Clear() { buffer_.clear(); }

private:
    // Each search restarts two bytes past the last CR LF, so "\r\n\r\n" counts as 2. A lone CR or
    // LF is not counted.
    int CountLines() const {
        int n = 0;
        for (size_t p = buffer_.find("\r\n"); p != std::string::npos;
             p = buffer_.find("\r\n", p + 2)) {
            ++n;
        }
        return n;
    }
    // fd_ stays -1 when open failed; the destructor closes it only when it is valid.
    int fd_ = -1;
    std::string buffer_;
};

// Keeps only CR LF-terminated pieces, without their terminators. Bytes after the last CR LF are
// dropped: "OK\r\nTa" gives {"OK"}, and "\r\n" alone gives {""}.
std::vector<std::string> SplitLines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t p = bytes.find("\r\n"); p != std::string::npos; p = bytes.find("\r\n", start)) {
        lines.push_back(bytes.substr(start, p - start));
        start = p + 2;
    }
    return lines;
}

// %3d right-aligns the edge and capture in three columns with no CR LF, so Putd(2, 2, 5) is "PUTD,
// 2,  2,5". For values 0..999 the time always starts at offset 13, which the substr(13) calls
// below rely on.
std::string Putd(int edge, int capture, uint32_t time) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "PUTD,%3d,%3d,%u", edge, capture, time);
    return buf;
}

// Tests that check content only use these options. The pacing and realtime tests below build their
// own SimOptions.
SimOptions Fast() {
    SimOptions o;
    o.Pacing = false;
    o.RealtimeJumps = false;
    return o;
}

TEST(TalluxSim, AnswersIdentifyAndAcknowledgesTheConfigurationCommands) {
    TalluxSim sim(Fast());
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    PtyClient client(sim.PortPath());
    ASSERT_TRUE(client.ok());
    // Six commands, six replies: VKID is answered "TalluxVk" and each of the five configuration
    // commands "OK".
    client.Send("VKID\r\nEDGE,  1,  1\r\nEDGE,  2,  2\r\nEDGE, 12,  3\r\nMEAS,  2\r\nPREP\r\n");
    auto lines = SplitLines(client.ReadLines(6));
    EXPECT_EQ(lines, (std::vector<std::string>{"TalluxVk", "OK", "OK", "OK", "OK", "OK"}));
    EXPECT_TRUE(sim.Violations().empty());
    ASSERT_EQ(sim.Commands().size(), 6u);
    // Commands() keeps received lines in order without CR LF, so index 3 is the third EDGE (0 is
    // VKID). Its spacing is kept as sent.
    EXPECT_EQ(sim.Commands()[3].Text, "EDGE, 12,  3");
    EXPECT_FALSE(sim.IsArmed());
    sim.Stop();
}

TEST(TalluxSim, ReportsProtocolViolationsAndRefusesBadCommands) {
    struct Case {
        std::string sent;
        std::string violation; // start of the violation text
        std::string reply;     // "" when nothing is answered
    };
    // The last two cases expect no reply at all, while the others expect NG. In every case the bad
    // line still counts as one command.
    const std::vector<Case> cases = {
        {"MEAS,2\r\n", "MEAS field not written as %3d", "NG"},
        {"MEAS,   2\r\n", "MEAS field not written as %3d", "NG"},
        {"EDGE,1,1\r\n", "EDGE fields not written", "NG"},
        {"EDGE,  0,  1\r\n", "EDGE capture outside", "NG"},
        {"EDGE,  1,  4\r\n", "EDGE capture outside", "NG"},
        {"HELO\r\n", "unknown command", "NG"},
        {"\r\n", "empty command line", "NG"},
        {"PREP\n", "line ended by LF without CR", ""},
        {"ST\rAR\r\n", "CR inside a command line", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        // A fresh simulator per case keeps violations and commands from piling up across cases.
        TalluxSim sim(Fast());
        ASSERT_TRUE(sim.Start());
        PtyClient client(sim.PortPath());
        client.Send(c.sent);
        // A well-formed VKID afterwards shows that the device still answers.
        client.Send("VKID\r\n");
        // Waits only for the lines expected. The exact comparison then also catches a stray extra
        // reply that arrived within the read.
        auto lines = SplitLines(client.ReadLines(c.reply.empty() ? 1 : 2));
        std::vector<std::string> expected;
        if (!c.reply.empty()) {
            expected.push_back(c.reply);
        }
        expected.push_back("TalluxVk");
        EXPECT_EQ(lines, expected);
        auto violations = sim.Violations();
        ASSERT_EQ(violations.size(), 1u);
        // rfind(prefix, 0) can only match at position 0, so this is a starts-with check on the
        // violation text.
        EXPECT_EQ(violations[0].rfind(c.violation, 0), 0u) << violations[0];
        ASSERT_EQ(sim.Commands().size(), 2u);
        EXPECT_FALSE(sim.Commands()[0].Valid);
        EXPECT_TRUE(sim.Commands()[1].Valid);
    }
}

TEST(TalluxSim, ReportsAJumpAfterArmingAcrossTheClockWrap) {
    SimOptions o = Fast();
    o.AutoJump = true;
    o.AutoDelayMs = 20;
    o.Profile.Fixed = true;
    o.Profile.ContactUs = 200000;
    o.Profile.FlightUs = 500000;
    o.ClockStart = 4294967295u - 400000u; // the re-landing lies past the wrap
    TalluxSim sim(o);
    ASSERT_TRUE(sim.Start());
    PtyClient client(sim.PortPath());
    client.Send("PREP\r\nSTAR\r\n");
    auto lines = SplitLines(client.ReadLines(5));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "OK");
    EXPECT_EQ(lines[1], "OK");
    // Landing: edge kind 1, capture 1, and a time a little past the start value.
    ASSERT_EQ(lines[2].substr(0, 13), "PUTD,  1,  1,");
    // The time field starts at offset 13, the fixed width of "PUTD,  1,  1,".
    uint32_t landing = static_cast<uint32_t>(std::stoul(lines[2].substr(13)));
    EXPECT_GE(landing, *o.ClockStart);
    // uint32_t addition wraps the expected value modulo 2^32, just like the device clock.
    EXPECT_EQ(lines[3], Putd(2, 2, landing + 200000u));
    EXPECT_EQ(lines[4], Putd(1, 3, landing + 700000u));
    // With landing at the start value 4294567295, take-off is 4294767295 (no wrap) and re-landing
    // is 4294567295 + 700000 − 4294967296 = 299999. Only a wrapped sum can be smaller than
    // landing.
    EXPECT_LT(landing + 700000u, landing); // it did wrap
    EXPECT_EQ(sim.JumpsReported(), 1);
    EXPECT_FALSE(sim.IsArmed());
    // One jump per arming.
    EXPECT_EQ(SplitLines(client.ReadFor(100ms)).size(), 5u);
}

TEST(TalluxSim, RandomJumpsStayInTheProfileAndRepeatWithTheSeed) {
    // EXPECT rather than ASSERT inside this lambda, because ASSERT's bare return does not compile
    // in a lambda that returns a value.
    auto run = [](uint64_t seed) {
        SimOptions o = Fast();
        o.Seed = seed;
        TalluxSim sim(o);
        EXPECT_TRUE(sim.Start());
        PtyClient client(sim.PortPath());
        std::vector<std::pair<uint32_t, uint32_t>> jumps;
        for (int i = 0; i < 5; ++i) {
            // Each Jump() yields three PUTD lines (landing, take-off, re-landing), so five jumps
            // give the 15 lines awaited below.
            sim.Jump();
        }
        auto lines = SplitLines(client.ReadLines(15));
        EXPECT_EQ(lines.size(), 15u);
        // The `i + 2 < size` bound keeps a short read from indexing past the end. Unsigned
        // differences stay correct across a clock wrap.
        for (size_t i = 0; i + 2 < lines.size(); i += 3) {
            auto t = [&](size_t k) {
                return static_cast<uint32_t>(std::stoul(lines[k].substr(13)));
            };
            jumps.emplace_back(t(i + 1) - t(i), t(i + 2) - t(i + 1));
        }
        return jumps;
    };
    auto a = run(7);
    auto b = run(7);
    auto c = run(8);
    EXPECT_EQ(a, b);
    // The same seed must replay the same contacts and flights. Another seed must give a different
    // sequence.
    EXPECT_NE(a, c);
    // Microseconds: contact must lie in 150–350 ms and flight in 350–650 ms.
    for (auto [contact, flight] : a) {
        EXPECT_GE(contact, 150000u);
        EXPECT_LE(contact, 350000u);
        EXPECT_GE(flight, 350000u);
        EXPECT_LE(flight, 650000u);
    }
}

TEST(TalluxSim, PrepareDropsTheRestOfARealtimeJump) {
    SimOptions o;
    o.Pacing = false;
    o.RealtimeJumps = true;
    o.Profile.Fixed = true;
    o.Profile.ContactUs = 400000;
    o.Profile.FlightUs = 400000;
    o.AutoJump = true;
    o.AutoDelayMs = 1;
    TalluxSim sim(o);
    ASSERT_TRUE(sim.Start());
    PtyClient client(sim.PortPath());
    client.Send("STAR\r\n");
    auto lines = SplitLines(client.ReadLines(2)); // OK and the landing
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(0, 13), "PUTD,  1,  1,");
    client.Send("PREP\r\n");
    // No Clear() was made, so the buffer still holds OK and the landing. 900 ms covers the 800 ms
    // of contact and flight that a take-off and re-landing would need.
    lines = SplitLines(client.ReadFor(900ms));
    EXPECT_EQ(lines.size(), 3u); // OK, landing, OK: no take-off, no re-landing
    EXPECT_EQ(lines.back(), "OK");
}

TEST(TalluxSim, SendsTimeoutWhenNoJumpFollowsTheArming) {
    SimOptions o = Fast();
    // The timeout runs from STAR; 50 ms with no jump gives the TOUT line.
    o.TimeoutMs = 50;
    TalluxSim sim(o);
    ASSERT_TRUE(sim.Start());
    PtyClient client(sim.PortPath());
    client.Send("PREP\r\nSTAR\r\n");
    auto lines = SplitLines(client.ReadLines(3));
    EXPECT_EQ(lines, (std::vector<std::string>{"OK", "OK", "TOUT"}));
    // PREP before the time is up cancels it.
    client.Clear();
    client.Send("STAR\r\nPREP\r\n");
    // Waiting three times the timeout shows that PREP cancelled the pending TOUT.
    EXPECT_EQ(SplitLines(client.ReadFor(150ms)), (std::vector<std::string>{"OK", "OK"}));
}

TEST(TalluxSim, SilenceAndAckModes) {
    TalluxSim sim(Fast());
    ASSERT_TRUE(sim.Start());
    PtyClient client(sim.PortPath());
    // When silent, nothing is answered and STAR does not arm the device either.
    sim.SetSilence(true);
    client.Send("VKID\r\nSTAR\r\n");
    EXPECT_EQ(client.ReadFor(100ms), "");
    EXPECT_FALSE(sim.IsArmed());
    sim.SetSilence(false);
    sim.SetAck(AckMode::Ng);
    client.Send("PREP\r\n");
    EXPECT_EQ(SplitLines(client.ReadLines(1)), (std::vector<std::string>{"NG"}));
    client.Clear();
    sim.SetAck(AckMode::None);
    // With AckMode::None, MEAS gets no reply, so the first line read is VKID's answer.
    client.Send("MEAS,  2\r\nVKID\r\n");
    EXPECT_EQ(SplitLines(client.ReadLines(1)), (std::vector<std::string>{"TalluxVk"}));
}

TEST(TalluxSim, PacesOutputAsA256000BaudLine) {
    // 100 lines of 25 bytes: 2500 bytes take 97.7 ms on the line.
    std::string line(23, 'x');
    SimOptions paced;
    TalluxSim sim(paced);
    ASSERT_TRUE(sim.Start());
    PtyClient client(sim.PortPath());
    auto start = Clock::now();
    // Each burst line is 23 bytes plus CR LF, 25 bytes in all. At 256000 baud with 10 bits per
    // byte, 2500 bytes need 2500 × 10 / 256000 = 97.66 ms.
    sim.SendBurst(line, 100);
    client.ReadLines(100, 5000ms);
    auto elapsed = Clock::now() - start;
    EXPECT_EQ(client.buffer().size(), 2500u);
    // 95 ms leaves some slack below the 97.7 ms line time.
    EXPECT_GE(elapsed, 95ms);
}

TEST(TalluxSim, SplitLineArrivesInTwoParts) {
    TalluxSim sim(Fast());
    ASSERT_TRUE(sim.Start());
    PtyClient client(sim.PortPath());
    // Sends "Ta" first and the rest of the line, with CR LF, later.
    sim.SendSplit("TalluxVk", 2, 300);
    // First waits up to one second for any byte. Then 100 ms more shows that only the first two
    // bytes had arrived.
    for (int i = 0; i < 100 && client.buffer().empty(); ++i) {
        client.ReadSome(10ms);
    }
    client.ReadFor(100ms);
    EXPECT_EQ(client.buffer(), "Ta");
    client.ReadLines(1);
    EXPECT_EQ(client.buffer(), "TalluxVk\r\n");
}

TEST(TalluxSim, HangupWaitsUntilEverythingSentHasBeenRead) {
    SimOptions o = Fast();
    TalluxSim sim(o);
    ASSERT_TRUE(sim.Start());
    PtyClient client(sim.PortPath());
    sim.SendBurst("OK", 40);
    // Hangup runs on its own thread because it waits until the client has read everything sent.
    // Calling it here would block the test before the client reads.
    std::thread hangup([&] { sim.Hangup(); });
    std::this_thread::sleep_for(200ms); // the reader is slow
    // After 200 ms with 40 lines still unread, the hang-up must not have happened yet.
    EXPECT_FALSE(sim.IsHungUp());
    EXPECT_TRUE(client.ReadToEnd(10000ms));
    hangup.join();
    EXPECT_EQ(SplitLines(client.buffer()).size(), 40u);
    EXPECT_TRUE(sim.IsHungUp());
    // After the hang-up, output is dropped and no command can be expected any more.
    sim.SendLine("OK"); // ignored after the hang-up
    EXPECT_FALSE(sim.ExpectCommand("VKID", 10ms));
}

TEST(TalluxSim, ScriptPlaysAnExactSequence) {
    TalluxSim sim(Fast());
    ASSERT_TRUE(sim.Start());
    PtyClient client(sim.PortPath());
    // The comment line ends in CR LF. In C++ source, "\\r\\n" makes the script itself contain the
    // escapes that write turns into CR LF. The final send comes after hangup and never reaches the
    // client.
    std::istringstream script("# identify, then one jump and a burst\r\n"
                              "expect VKID\n"
                              "clock 1000\n"
                              "jump 200000 500000\n"
                              "write PUTN,  1,  1\\r\\n\n"
                              "burst 2 STAT,  7\n"
                              "echo done\n"
                              "expect MEAS,  2\n"
                              "hangup\n"
                              "send never\n");
    std::ostringstream out;
    std::string error;
    bool ok = false;
    // RunScript blocks on each expect until the client sends, so it runs on a thread. ok is read
    // only after join.
    std::thread runner([&] { ok = sim.RunScript(script, &error, &out); });
    client.Send("VKID\r\n");
    // Seven lines come before the script's second expect: TalluxVk, three PUTD lines, PUTN and two
    // STAT lines.
    client.ReadLines(7);
    client.Send("MEAS,  2\r\n");
    EXPECT_TRUE(client.ReadToEnd(3000ms));
    runner.join();
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(out.str(), "done\n");
    auto lines = SplitLines(client.buffer());
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "TalluxVk");
    uint32_t landing = static_cast<uint32_t>(std::stoul(lines[1].substr(13)));
    // The clock statement sets the device clock to 1000, and the landing must fall within two
    // seconds of it.
    EXPECT_GE(landing, 1000u);
    EXPECT_LT(landing, 1000u + 2000000u);
    EXPECT_EQ(lines[2], Putd(2, 2, landing + 200000));
    EXPECT_EQ(lines[3], Putd(1, 3, landing + 700000));
    EXPECT_EQ(lines[4], "PUTN,  1,  1");
    EXPECT_EQ(lines[5], "STAT,  7");
    // lines[7] is the device's OK to MEAS, which comes before the script's hang-up.
    EXPECT_EQ(lines[7], "OK");
}

TEST(TalluxSim, ScriptErrorsNameTheLine) {
    struct Case {
        std::string script;
        std::string error;
    };
    // Line numbers count from 1. 4294967296 is 2^32, one past the largest uint32_t.
    const std::vector<Case> cases = {
        {"send OK\nfrobnicate\n", "line 2: unknown statement \"frobnicate\""},
        {"wait soon\n", "line 1: usage: wait <ms>"},
        {"write \\q\n", "line 1: bad escape"},
        {"timeout 20\nexpect STAR\n",
         "line 2: expected command \"STAR\" did not come within 20 ms"},
        {"clock 4294967296\n", "line 1: usage: clock"},
        {"silence maybe\n", "line 1: usage: silence on|off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        TalluxSim sim(Fast());
        ASSERT_TRUE(sim.Start());
        std::istringstream script(c.script);
        std::string error;
        EXPECT_FALSE(sim.RunScript(script, &error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

TEST(TalluxSim, EscapesRoundTrip) {
    std::string bytes;
    // The hex digits "fF" are read case-insensitively, and \x00 yields a NUL byte.
    ASSERT_TRUE(UnescapeBytes("A\\r\\n\\t\\\\\\x00\\xfF", &bytes));
    // The explicit length of 7 is needed because the embedded NUL would end a C-string
    // construction.
    EXPECT_EQ(bytes, std::string("A\r\n\t\\\0\xff", 7));
    // EscapeBytes writes hex in upper case, so the round trip gives \xFF rather than \xfF.
    EXPECT_EQ(EscapeBytes(bytes), "A\\r\\n\\t\\\\\\x00\\xFF");
    // \x needs exactly two hex digits, and a trailing lone backslash is refused too.
    EXPECT_FALSE(UnescapeBytes("\\x4", &bytes));
    EXPECT_FALSE(UnescapeBytes("\\", &bytes));
}

TEST(TalluxSim, StopsCleanlyWhileBusy) {
    // Default options, so output is paced while the 200-line burst and the auto jump are still
    // pending when Stop is called.
    SimOptions o;
    o.AutoJump = true;
    o.AutoDelayMs = 1;
    TalluxSim sim(o);
    ASSERT_TRUE(sim.Start());
    PtyClient client(sim.PortPath());
    client.Send("STAR\r\n");
    sim.SendBurst("PUTN,  1,  1", 200);
    ASSERT_TRUE(sim.ExpectCommand("STAR", 3000ms));
    sim.Stop();
    // A second Stop must be harmless.
    sim.Stop();
    // The recorded STAR survives Stop, and no further command can be awaited afterwards.
    EXPECT_EQ(sim.Commands().size(), 1u);
    EXPECT_FALSE(sim.ExpectCommand("PREP", 1ms));
}

} // namespace
} // namespace kivalo::sim
