// The device model on its own: commands in, reply bytes and timers out, on a made-up clock.
#include "sim/device_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kivalo::sim {
namespace {

using namespace std::chrono_literals;
using Clock = DeviceModel::Clock;

// Every test time is an offset from this fixed moment, 1000 s after the clock's epoch.
const Clock::time_point kT0 = Clock::time_point{} + 1000s;

// Base options for all cases: the device clock starts at 1000 us and jumps do not follow real
// time.
SimOptions Plain() {
    SimOptions o;
    o.ClockStart = 1000;
    o.RealtimeJumps = false;
    return o;
}

// Every data byte the model queued, in order.
std::string Bytes(const std::vector<OutputChunk>& chunks) {
    // Joining the chunks drops their boundaries and timing, so this helper serves only where the
    // content alone is checked.
    std::string bytes;
    for (const OutputChunk& c : chunks) {
        bytes += c.Bytes;
    }
    return bytes;
}

TEST(DeviceModel, AnswersEachCommandAsTheDeviceDoes) {
    // One exchange: options changed by setup, bytes sent in, the exact reply, the expected
    // violations and whether the model is armed afterwards.
    struct Case {
        const char* name;
        void (*setup)(SimOptions&);
        std::string in;
        std::string out;
        std::vector<std::string> violations; // start of each violation text
        bool armed;
    };
    // Leaves the options from Plain unchanged.
    auto none = [](SimOptions&) {};
    // "bytes in pieces" shows that an unfinished line waits silently. "too long" sends 1022 bytes
    // before CR LF, one over the 1021 limit, and still gets NG. Bare LF, a CR inside a line and
    // 1101 bytes with no line end get no reply at all. With AckMode::None a bad command is still
    // recorded as a violation.
    const std::vector<Case> cases = {
        {"identify", none, "VKID\r\n", "TalluxVk\r\n", {}, false},
        {"own identity",
         [](SimOptions& o) { o.Identity = "Other"; },
         "VKID\r\n",
         "Other\r\n",
         {},
         false},
        {"configuration",
         none,
         "EDGE,  1,  1\r\nEDGE, 12,  3\r\nMEAS,  2\r\n",
         "OK\r\nOK\r\nOK\r\n",
         {},
         false},
        {"arm", none, "PREP\r\nSTAR\r\n", "OK\r\nOK\r\n", {}, true},
        {"disarm", none, "STAR\r\nPREP\r\n", "OK\r\nOK\r\n", {}, false},
        {"bytes in pieces", none, "VK", "", {}, false},
        {"MEAS width", none, "MEAS,2\r\n", "NG\r\n", {"MEAS field not written as %3d"}, false},
        {"EDGE width", none, "EDGE,1,1\r\n", "NG\r\n", {"EDGE fields not written"}, false},
        {"EDGE range", none, "EDGE, 13,  1\r\n", "NG\r\n", {"EDGE capture outside"}, false},
        {"unknown", none, "HELO\r\n", "NG\r\n", {"unknown command"}, false},
        {"empty", none, "\r\n", "NG\r\n", {"empty command line"}, false},
        {"bare LF", none, "STAR\n", "", {"line ended by LF without CR"}, false},
        {"CR inside", none, "ST\rAR\r\n", "", {"CR inside a command line"}, false},
        {"too long",
         none,
         std::string(1022, 'A') + "\r\n",
         "NG\r\n",
         {"command longer than 1021 bytes"},
         false},
        {"no line end", none, std::string(1101, 'A'), "", {"line of more than 1100 bytes"}, false},
        {"silent", [](SimOptions& o) { o.Silent = true; }, "VKID\r\nSTAR\r\n", "", {}, false},
        {"ack ng",
         [](SimOptions& o) { o.Ack = AckMode::Ng; },
         "VKID\r\nPREP\r\n",
         "TalluxVk\r\nNG\r\n",
         {},
         false},
        {"ack none",
         [](SimOptions& o) { o.Ack = AckMode::None; },
         "MEAS,  2\r\nSTAR\r\n",
         "",
         {},
         true},
        {"ack none, bad command",
         [](SimOptions& o) { o.Ack = AckMode::None; },
         "HELO\r\n",
         "",
         {"unknown command"},
         false},
    };
    // Each case gets a fresh model, started and fed all its bytes at kT0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimOptions o = Plain();
        c.setup(o);
        DeviceModel model(o);
        model.Start(kT0);
        model.Receive(c.in, kT0);
        EXPECT_EQ(Bytes(model.TakeOutput()), c.out);
        ASSERT_EQ(model.Violations().size(), c.violations.size());
        for (size_t i = 0; i < c.violations.size(); ++i) {
            // rfind at position 0 checks that the violation text starts with the expected prefix,
            // since the full text goes on to quote the line.
            EXPECT_EQ(model.Violations()[i].rfind(c.violations[i], 0), 0u) << model.Violations()[i];
        }
        EXPECT_EQ(model.IsArmed(), c.armed);
        // No case configures an automatic jump, a time-out or a hang-up, so no timer may be
        // pending.
        EXPECT_EQ(model.NextTimer(), std::nullopt);
    }
}

// The model is never started here; receiving and logging work without Start.
TEST(DeviceModel, KeepsEveryCommandWithItsValidity) {
    DeviceModel model(Plain());
    std::vector<std::string> log;
    model.SetLogger([&](std::string_view text) { log.emplace_back(text); });
    // The last line ends with a bare LF. It is still kept as a command, without the LF, but marked
    // invalid, and the log quotes it with the LF escaped.
    model.Receive("VKID\r\nMEAS,2\r\nPREP\n", kT0);
    ASSERT_EQ(model.Commands().size(), 3u);
    EXPECT_EQ(model.Commands()[0].Text, "VKID");
    EXPECT_TRUE(model.Commands()[0].Valid);
    EXPECT_EQ(model.Commands()[1].Text, "MEAS,2");
    EXPECT_FALSE(model.Commands()[1].Valid);
    EXPECT_EQ(model.Commands()[2].Text, "PREP");
    EXPECT_FALSE(model.Commands()[2].Valid);
    // Each received line is logged with "<- " before its violation, and an invalid line is still
    // logged.
    EXPECT_EQ(log,
              (std::vector<std::string>{"<- VKID", "<- MEAS,2",
                                        "violation: MEAS field not written as %3d: \"MEAS,2\"",
                                        "violation: line ended by LF without CR: \"PREP\\n\""}));
}

// One step of a timed run: at `at` after the start, either bytes come in or the timers due
// by then run; then the model has sent `out` and waits for its next timer `next`.
struct Step {
    // Offset from kT0 at which the step happens.
    Clock::duration at;
    std::string in; // empty: run the timers
    std::string out;
    // Offset of the pending timer after the step; nullopt means no timer is left.
    std::optional<Clock::duration> next;
};

// The moment passed to each step is kT0 plus its offset, so steps must be listed in time order.
// Output is taken after every step, so each step checks only what that step produced.
void Play(DeviceModel& model, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "at " << s.at.count() << " \"" << s.in << "\"");
        if (s.in.empty()) {
            model.RunDueTimers(kT0 + s.at);
        } else {
            model.Receive(s.in, kT0 + s.at);
        }
        EXPECT_EQ(Bytes(model.TakeOutput()), s.out);
        std::optional<Clock::time_point> next;
        if (s.next) {
            next = kT0 + *s.next;
        }
        EXPECT_EQ(model.NextTimer(), next);
    }
}

// A fixed jump profile: landing 20 ms after STAR, 200 ms of contact, then 500 ms of flight, all
// sent as real time passes.
SimOptions AutoJumps() {
    SimOptions o = Plain();
    o.AutoJump = true;
    o.AutoDelayMs = 20;
    o.RealtimeJumps = true;
    o.Profile.Fixed = true;
    o.Profile.ContactUs = 200000;
    o.Profile.FlightUs = 500000;
    return o;
}

// Landing timer at 20 ms gives clock 1000 + 20000 = 21000. The take-off comes 200 ms later at 220
// ms with clock 221000, and the second landing 500 ms after that at 720 ms with clock 721000.
// After the third line no timer remains and the model is disarmed.
TEST(DeviceModel, ReportsTheLinesOfAJumpWhenTheyHappen) {
    DeviceModel model(AutoJumps());
    model.Start(kT0);
    // The device clock starts at 1000 us; the landing comes 20 ms after STAR.
    Play(model, {
                    {0ms, "PREP\r\nSTAR\r\n", "OK\r\nOK\r\n", 20ms},
                    {19ms, "", "", 20ms},
                    {20ms, "", "PUTD,  1,  1,21000\r\n", 220ms},
                    {220ms, "", "PUTD,  2,  2,221000\r\n", 720ms},
                    {720ms, "", "PUTD,  1,  3,721000\r\n", std::nullopt},
                });
    EXPECT_EQ(model.JumpsReported(), 1);
    EXPECT_FALSE(model.IsArmed());
}

// With TimeoutMs at 50, a STAR with no jump ends in a TOUT line after 50 ms.
TEST(DeviceModel, ArmingEndsWithPrepareOrTimeout) {
    SimOptions timeout = Plain();
    timeout.TimeoutMs = 50;
    // In the second case the old 20 ms timer still fires but sends nothing; the landing follows
    // the later STAR at 30 ms, clock 31000. In the fourth case the 50 ms timer stays set after
    // PREP but fires with no output.
    const struct {
        const char* name;
        SimOptions options;
        std::vector<Step> steps;
    } cases[] = {
        {"PREP drops the rest of a jump",
         AutoJumps(),
         {
             {0ms, "STAR\r\n", "OK\r\n", 20ms},
             {20ms, "", "PUTD,  1,  1,21000\r\n", 220ms},
             {100ms, "PREP\r\n", "OK\r\n", 220ms},
             {720ms, "", "", std::nullopt},
         }},
        {"a new STAR drops the earlier automatic jump",
         AutoJumps(),
         {
             {0ms, "STAR\r\n", "OK\r\n", 20ms},
             {10ms, "STAR\r\n", "OK\r\n", 20ms},
             {20ms, "", "", 30ms},
             {30ms, "", "PUTD,  1,  1,31000\r\n", 230ms},
         }},
        {"time-out",
         timeout,
         {
             {0ms, "STAR\r\n", "OK\r\n", 50ms},
             {50ms, "", "TOUT\r\n", std::nullopt},
         }},
        {"PREP before the time-out",
         timeout,
         {
             {0ms, "STAR\r\n", "OK\r\n", 50ms},
             {10ms, "PREP\r\n", "OK\r\n", 50ms},
             {50ms, "", "", std::nullopt},
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceModel model(c.options);
        model.Start(kT0);
        Play(model, c.steps);
    }
}

// Each case checks every chunk's kind, bytes, earliest send moment and the gap that must pass
// after the chunk before it.
TEST(DeviceModel, OutputShapesOfTheFaults) {
    struct Case {
        const char* name;
        void (*setup)(SimOptions&);
        void (*act)(DeviceModel&);
        // Each chunk: bytes, earliest moment after the start, gap after the previous one.
        std::vector<std::tuple<std::string, Clock::duration, Clock::duration>> chunks;
    };
    auto none = [](SimOptions&) {};
    // Split replies break "TalluxVk" after four bytes with a 5 ms gap, while a one-byte line stays
    // whole. SendSplit cuts at the given byte with the given gap in ms, and sends the line whole
    // when the cut lies past its end. Burst jumps put all three lines into one chunk with clocks
    // 1000, 201000 and 701000. Without real-time jumps, a jump at kT0 + 1 s gives three separate
    // chunks with clocks 1001000, 1001001 and 1001003.
    const std::vector<Case> cases = {
        {"split reply lines",
         [](SimOptions& o) { o.SplitLines = true; },
         [](DeviceModel& m) { m.Receive("VKID\r\n", kT0); },
         {{"Tall", {}, {}}, {"uxVk\r\n", {}, 5ms}}},
        {"a short line stays whole",
         [](SimOptions& o) { o.SplitLines = true; },
         [](DeviceModel& m) { m.SendLine("X"); },
         {{"X\r\n", {}, {}}}},
        {"split statement",
         none,
         [](DeviceModel& m) { m.SendSplit("OK", 1, 300); },
         {{"O", {}, {}}, {"K\r\n", {}, 300ms}}},
        {"split past the end",
         none,
         [](DeviceModel& m) { m.SendSplit("OK", 9, 300); },
         {{"OK\r\n", {}, {}}}},
        {"burst",
         none,
         [](DeviceModel& m) { m.SendBurst("OK", 3); },
         {{"OK\r\nOK\r\nOK\r\n", {}, {}}}},
        {"raw", none, [](DeviceModel& m) { m.SendRaw("A\nB"); }, {{"A\nB", {}, {}}}},
        {"burst jump",
         [](SimOptions& o) { o.BurstJumps = true; },
         [](DeviceModel& m) { m.Jump(200000, 500000, kT0); },
         {{"PUTD,  1,  1,1000\r\nPUTD,  2,  2,201000\r\nPUTD,  1,  3,701000\r\n", {}, {}}}},
        {"jump at once",
         none,
         [](DeviceModel& m) { m.Jump(1, 2, kT0 + 1s); },
         {{"PUTD,  1,  1,1001000\r\n", {}, {}},
          {"PUTD,  2,  2,1001001\r\n", {}, {}},
          {"PUTD,  1,  3,1001003\r\n", {}, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimOptions o = Plain();
        c.setup(o);
        DeviceModel model(o);
        model.Start(kT0);
        c.act(model);
        std::vector<OutputChunk> out = model.TakeOutput();
        ASSERT_EQ(out.size(), c.chunks.size());
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].Type, OutputChunk::Kind::Data);
            EXPECT_EQ(out[i].Bytes, std::get<0>(c.chunks[i]));
            Clock::time_point notBefore{};
            // A zero offset in the table stands for the default time_point, meaning no earliest
            // moment.
            if (std::get<1>(c.chunks[i]) != Clock::duration{}) {
                notBefore = kT0 + std::get<1>(c.chunks[i]);
            }
            EXPECT_EQ(out[i].NotBefore, notBefore);
            EXPECT_EQ(out[i].GapAfterPrevious, std::get<2>(c.chunks[i]));
        }
    }
}

// The model is never started; garbage output needs only the seed.
TEST(DeviceModel, GarbageLinesStartWithAHashAndRepeatWithTheSeed) {
    auto garbage = [](uint64_t seed) {
        SimOptions o = Plain();
        o.Seed = seed;
        DeviceModel model(o);
        model.SendGarbage(3);
        return model.TakeOutput();
    };
    std::vector<OutputChunk> a = garbage(5);
    ASSERT_EQ(a.size(), 3u);
    for (const OutputChunk& c : a) {
        // Lines run from 7 to 26 bytes and begin with '#' and end with CR LF.
        ASSERT_GE(c.Bytes.size(), 7u); // "#", at least four characters, CR LF
        EXPECT_LE(c.Bytes.size(), 26u);
        EXPECT_EQ(c.Bytes[0], '#');
        EXPECT_EQ(c.Bytes.substr(c.Bytes.size() - 2), "\r\n");
    }
    // The same seed must give the same bytes, and seeds 5 and 6 must differ.
    EXPECT_EQ(Bytes(a), Bytes(garbage(5)));
    EXPECT_NE(Bytes(a), Bytes(garbage(6)));
}

// The device clock is 32 bits wide: 4294967195 + 101 us is 2^32, which wraps to 0.
TEST(DeviceModel, ClockWrapsAndCanBeSet) {
    SimOptions o = Plain();
    o.ClockStart = 4294967295u - 100u;
    DeviceModel model(o);
    model.Start(kT0);
    EXPECT_EQ(model.ClockAt(kT0), 4294967195u);
    EXPECT_EQ(model.ClockAt(kT0 + 101us), 0u);
    // At +10 us the clock reads 4294967205, then adds 50 for take-off and 100 more for the second
    // landing: 4294967355 wraps to 59.
    model.Jump(50, 100, kT0 + 10us);
    EXPECT_EQ(Bytes(model.TakeOutput()), "PUTD,  1,  1,4294967205\r\n"
                                         "PUTD,  2,  2,4294967255\r\n"
                                         "PUTD,  1,  3,59\r\n");
    // After SetClock to 7 at kT0 + 1 s, 3 ms later reads 7 + 3000 = 3007.
    model.SetClock(7, kT0 + 1s);
    EXPECT_EQ(model.ClockAt(kT0 + 1s + 3ms), 3007u);
}

TEST(DeviceModel, PlannedHangupAndIncompleteLineAtHangup) {
    SimOptions o = Plain();
    o.HangupAfterMs = 30;
    o.AutoJump = true;
    DeviceModel model(o);
    model.Start(kT0);
    // Before any STAR the planned hang-up is the only timer.
    EXPECT_EQ(model.NextTimer(), kT0 + 30ms);
    model.RunDueTimers(kT0 + 30ms);
    std::vector<OutputChunk> out = model.TakeOutput();
    ASSERT_EQ(out.size(), 1u);
    // The hang-up comes out as one chunk of kind Hangup and carries no data.
    EXPECT_EQ(out[0].Type, OutputChunk::Kind::Hangup);
    model.Receive("STAR\r\nVK", kT0 + 31ms);
    // HungUp clears the pending jump timer and reports the unfinished "VK" as the one violation.
    model.HungUp();
    EXPECT_EQ(model.NextTimer(), std::nullopt); // the automatic jump is dropped
    ASSERT_EQ(model.Violations().size(), 1u);
    EXPECT_EQ(model.Violations()[0], "incomplete command line at hang-up: \"VK\"");
}

} // namespace
} // namespace kivalo::sim
