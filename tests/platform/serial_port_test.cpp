/*
 * Drives SerialPort over a pseudo-terminal pair: the test holds the master side as the device, and
 * the port opens the slave path. Opening is exclusive, line settings are set and read back, and
 * Close restores what was found. Read waits with one poll, can be woken from another thread and
 * turns a hang-up or I/O error into a lasting EIO. Write never blocks and queues the rest behind
 * earlier writes. SysCalls subclasses inject counted, rounded or scripted results, and
 * LineMarkDecoder is tested on its own for undoing the driver's 0xFF marks across reads.
 */
#include "platform/serial_port.h"
#include "support/pty_pair.h"
#include "support/rounding_sys_calls.h"
#include "support/scripted_sys_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

namespace kivalo {
namespace {

using test::PtyPair;
using test::ScriptedSysCalls;

// The device link's settings: 8 data bits, no parity, one stop bit, parity checked with
// bad bytes delivered as "?", RTS on.
LineSettings LinkLine(uint32_t baud = 256000) {
    // The default of 256000 is the link rate; tests pass other rates to try each one.
    LineSettings line;
    line.BaudRate = baud;
    line.CheckParity = true;
    line.ErrorByte = '?';
    line.Rts = true;
    return line;
}

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pty_.Ok()); }
    // ASSERT cannot be used in a function that returns a value, so failures are recorded with
    // EXPECT and the caller checks for a null port.
    std::unique_ptr<SerialPort> OpenPort(SysCalls& sys = DefaultSysCalls()) {
        std::unique_ptr<SerialPort> port;
        EXPECT_EQ(SerialPort::Open(pty_.SlavePath(), port, sys), 0);
        if (port) {
            EXPECT_EQ(port->SetLineSettings(LinkLine()), 0);
        }
        return port;
    }
    PtyPair pty_;
};

TEST_F(SerialPortTest, OpenIsExclusiveUntilClosed) {
    auto first = OpenPort();
    ASSERT_TRUE(first);
    std::unique_ptr<SerialPort> second;
    // A second open of the same path while the first is held fails with EBUSY and leaves the
    // pointer empty.
    EXPECT_EQ(SerialPort::Open(pty_.SlavePath(), second), EBUSY);
    EXPECT_FALSE(second);
    EXPECT_EQ(first->Close(), 0);
    EXPECT_EQ(SerialPort::Open(pty_.SlavePath(), second), 0);
    EXPECT_TRUE(second);
}

TEST_F(SerialPortTest, OpenRefusesMissingPathsAndNonTerminals) {
    std::unique_ptr<SerialPort> port;
    EXPECT_EQ(SerialPort::Open("/dev/kivalo-no-such-port", port), ENOENT);
    auto file = std::filesystem::temp_directory_path() /
                ("kivalo-serial-not-a-tty-" + std::to_string(::getpid()));
    std::ofstream(file) << "x";
    // A regular file exists but is no terminal, so it gives ENOTTY rather than ENOENT.
    EXPECT_EQ(SerialPort::Open(file.string(), port), ENOTTY);
    EXPECT_FALSE(port);
    std::filesystem::remove(file);
}

TEST_F(SerialPortTest, EveryLinkBaudRateIsSetExactlyAndReadBack) {
    auto port = OpenPort();
    ASSERT_TRUE(port);
    // Rates such as 14400, 56000, 128000 and 256000 have no standard termios constant, yet each
    // must read back exactly.
    for (uint32_t baud :
         {110u, 300u, 9600u, 14400u, 56000u, 128000u, 230400u, 256000u, 500000u, 1000000u}) {
        SCOPED_TRACE(baud);
        ASSERT_EQ(port->SetLineSettings(LinkLine(baud)), 0);
        LineSettings back;
        ASSERT_EQ(port->GetLineSettings(back), 0);
        EXPECT_EQ(back.BaudRate, baud);
        EXPECT_EQ(back.DataBits, 8);
        EXPECT_EQ(back.Parity, LineParity::None);
    }
}

// A USB adapter that sets the nearest rate it can make: a read-back within 2 % of the rate
// asked for is taken, one further off is refused; the rate read back is kept either way.
TEST_F(SerialPortTest, AnAdapterThatRoundsTheRateIsTakenWithin2Percent) {
    struct Case {
        uint32_t adapter;
        int result;
    };
    const Case cases[] = {
        {256000, 0},      {255999, 0},      {251000, 0},      {250880, 0}, // 2 % below, exactly
        {261120, 0},                                                       // 2 % above, exactly
        {250879, EINVAL}, {261121, EINVAL}, {250000, EINVAL}, {230400, EINVAL}, {9600, EINVAL},
    };
    test::RoundingSysCalls adapter;
    std::unique_ptr<SerialPort> port;
    ASSERT_EQ(SerialPort::Open(pty_.SlavePath(), port, adapter), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.adapter);
        // The fake adapter sets this rate whatever is asked for; 2 % of 256000 is 5120, so 250880
        // to 261120 are accepted and 250879 already is not.
        adapter.MakeAlways(c.adapter);
        EXPECT_EQ(port->SetLineSettings(LinkLine(256000)), c.result);
        // Even a refused setting records the rate the adapter actually set.
        EXPECT_EQ(port->ActualBaudRate(), c.adapter);
        LineSettings back;
        ASSERT_EQ(port->GetLineSettings(back), 0);
        EXPECT_EQ(back.BaudRate, c.adapter);
    }
    // 100 against 102 is exactly 2 % and passes, while 103 does not; at the uint32 extremes, the
    // maximum matches itself and is far off from 0.
    EXPECT_TRUE(BaudRateWithinTolerance(100, 102));
    EXPECT_FALSE(BaudRateWithinTolerance(100, 103));
    EXPECT_TRUE(BaudRateWithinTolerance(4294967295u, 4294967295u));
    EXPECT_FALSE(BaudRateWithinTolerance(4294967295u, 0));
}

// Closing puts back the line settings the port had when it was opened, so a port that was
// only looked at (or probed for the device) is left as it was found.
TEST_F(SerialPortTest, CloseRestoresTheSettingsFoundAtOpen) {
    std::unique_ptr<SerialPort> port;
    ASSERT_EQ(SerialPort::Open(pty_.SlavePath(), port), 0);
    LineSettings found;
    ASSERT_EQ(port->GetLineSettings(found), 0);
    // The opening rate must differ from the link rate, or restoring it could not be told from
    // keeping the new one.
    ASSERT_NE(found.BaudRate, 256000u);
    LineSettings dcb = LinkLine(256000);
    dcb.StopBits = LineStopBits::Two;
    ASSERT_EQ(port->SetLineSettings(dcb), 0);
    ASSERT_EQ(port->Close(), 0);
    // Reopening reads the settings that Close left on the terminal.
    ASSERT_EQ(SerialPort::Open(pty_.SlavePath(), port), 0);
    LineSettings after;
    ASSERT_EQ(port->GetLineSettings(after), 0);
    EXPECT_EQ(after.BaudRate, found.BaudRate);
    EXPECT_EQ(after.StopBits, found.StopBits);
    EXPECT_EQ(after.DataBits, found.DataBits);
}

TEST_F(SerialPortTest, LineSettingsRoundTripAndImpossibleOnesAreRefused) {
    auto port = OpenPort();
    ASSERT_TRUE(port);
    // A pseudo-terminal always carries 8 data bits without parity; the stop bits stay.
    LineSettings dcb = LinkLine();
    dcb.StopBits = LineStopBits::Two;
    ASSERT_EQ(port->SetLineSettings(dcb), 0);
    LineSettings back;
    ASSERT_EQ(port->GetLineSettings(back), 0);
    EXPECT_EQ(back.StopBits, LineStopBits::Two);
    EXPECT_EQ(back.BaudRate, 256000u);

    struct Bad {
        uint8_t dataBits;
        LineStopBits stopBits;
        uint32_t baud;
    };
    // 4 or 9 data bits, one and a half stop bits and a zero rate are each refused with EINVAL.
    for (Bad bad : {Bad{4, LineStopBits::One, 9600}, Bad{9, LineStopBits::One, 9600},
                    Bad{8, LineStopBits::OneAndHalf, 9600}, Bad{8, LineStopBits::One, 0}}) {
        LineSettings d = LinkLine(bad.baud);
        d.DataBits = bad.dataBits;
        d.StopBits = bad.stopBits;
        EXPECT_EQ(port->SetLineSettings(d), EINVAL)
            << int(bad.dataBits) << " " << int(bad.stopBits) << " " << bad.baud;
    }
}

// Counts the waits so a test can tell one poll() from a spin.
class CountingSysCalls : public SysCalls {
public:
    // Counts each call, then passes it on to the real poll.
    int Poll(pollfd* fds, nfds_t count, int timeoutMs) override {
        ++polls;
        return SysCalls::Poll(fds, count, timeoutMs);
    }
    std::atomic<int> polls{0};
};

TEST_F(SerialPortTest, ReadWaitsOnceForTheTimeOutWhenNothingComes) {
    CountingSysCalls sys;
    auto port = OpenPort(sys);
    ASSERT_TRUE(port);
    uint8_t buffer[128];
    // Starts non-zero to show that Read sets the count to 0 when nothing arrives.
    uint32_t count = 99;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port->Read(buffer, sizeof buffer, count, 100), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(count, 0u);
    // A single poll for the whole 100 ms shows that Read waits on the descriptor rather than
    // looping in short steps.
    EXPECT_EQ(sys.polls.load(), 1);
    // The 90 ms bound allows for timer slack while still proving the time-out was waited out.
    EXPECT_GE(waited, std::chrono::milliseconds(90));
}

TEST_F(SerialPortTest, ReadReturnsBytesAsSoonAsTheyArrive) {
    auto port = OpenPort();
    ASSERT_TRUE(port);
    std::thread device([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pty_.Send(std::string("OK\r\n\xFF", 5));
    });
    uint8_t buffer[128];
    uint32_t count = 0;
    std::string got;
    const auto start = std::chrono::steady_clock::now();
    // Loops because the bytes may arrive over several reads; the 5 s limit ends the loop if
    // nothing comes.
    while (got.size() < 5 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        // Each read may wait 10 s, so a quick finish proves Read hands data back as soon as any
        // arrives.
        ASSERT_EQ(port->Read(buffer, sizeof buffer, count, 10000), 0);
        got.append(reinterpret_cast<char*>(buffer), count);
    }
    device.join();
    // A real 0xFF byte comes through unchanged, not taken for a line mark.
    EXPECT_EQ(got, std::string("OK\r\n\xFF", 5));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(SerialPortTest, WakeReaderEndsAWaitingReadAtOnce) {
    auto port = OpenPort();
    ASSERT_TRUE(port);
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Called from another thread while Read is blocked in its wait.
        port->WakeReader();
    });
    uint8_t buffer[128];
    uint32_t count = 7;
    const auto start = std::chrono::steady_clock::now();
    // Without the wake this read would wait 30 s; it returns 0 with nothing read.
    EXPECT_EQ(port->Read(buffer, sizeof buffer, count, 30000), 0);
    waker.join();
    EXPECT_EQ(count, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(SerialPortTest, HangUpFailsEveryLaterReadAndWrite) {
    auto port = OpenPort();
    ASSERT_TRUE(port);
    pty_.Send("PU");
    uint8_t buffer[128];
    uint32_t count = 0;
    ASSERT_EQ(port->Read(buffer, sizeof buffer, count, 1000), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), count), "PU");
    pty_.CloseMaster(); // the device is unplugged
    // The terminal now reports a hang-up on every poll and reads nothing: that must end in
    // a failure, not in an endless run of empty reads.
    EXPECT_EQ(port->Read(buffer, sizeof buffer, count, 1000), EIO);
    // The hang-up is remembered, so the next read fails at once and a write fails too.
    EXPECT_TRUE(port->HungUp());
    EXPECT_EQ(port->Read(buffer, sizeof buffer, count, 1000), EIO);
    uint32_t written = 0;
    EXPECT_EQ(port->Write(reinterpret_cast<const uint8_t*>("PREP\r\n"), 6, written), EIO);
}

TEST_F(SerialPortTest, PurgeDropsUnreadInput) {
    auto port = OpenPort();
    ASSERT_TRUE(port);
    pty_.Send("stale\r\n");
    // The pause lets the bytes reach the slave's input queue before the purge.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(port->DiscardOutput(), 0);
    EXPECT_EQ(port->DiscardInput(), 0);
    uint8_t buffer[128];
    uint32_t count = 0;
    // 50 ms pass without data, so the stale line was dropped rather than delayed.
    EXPECT_EQ(port->Read(buffer, sizeof buffer, count, 50), 0);
    EXPECT_EQ(count, 0u);
}

TEST_F(SerialPortTest, WriteNeverBlocksAndKeepsTheOrderOfQueuedWrites) {
    auto port = OpenPort();
    ASSERT_TRUE(port);
    // Far more than the terminal can buffer while nobody reads the other end.
    std::string first(300000, 'a');
    // A repeating a to z pattern makes any reordering or loss show in the comparison.
    for (size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<char>('a' + i % 26);
    }
    const std::string second = "PREP\r\n";
    uint32_t written = 0;
    EXPECT_EQ(port->Write(reinterpret_cast<const uint8_t*>(first.data()), first.size(), written),
              0);
    // written counts only what went straight to the terminal; the port keeps the rest.
    EXPECT_LT(written, first.size()); // the rest is queued
    EXPECT_EQ(port->Write(reinterpret_cast<const uint8_t*>(second.data()), second.size(), written),
              0);
    // Nothing of the second write goes out directly while the first is still queued, so its bytes
    // can only follow the first's.
    EXPECT_EQ(written, 0u); // queued behind the first, never interleaved
    // Reading the master side drains the terminal so the queued bytes can go out.
    const std::string got = pty_.Receive(first.size() + second.size(), 20000);
    EXPECT_EQ(got.size(), first.size() + second.size());
    // EXPECT_TRUE on == keeps a failure from printing 300000 characters.
    EXPECT_TRUE(got == first + second);
}

TEST_F(SerialPortTest, ShortWriteCompletesAtOnce) {
    auto port = OpenPort();
    ASSERT_TRUE(port);
    uint32_t written = 0;
    EXPECT_EQ(port->Write(reinterpret_cast<const uint8_t*>("VKID\r\n"), 6, written), 0);
    // Six bytes fit into the terminal at once, so all are written and nothing is queued.
    EXPECT_EQ(written, 6u);
    EXPECT_EQ(pty_.Receive(6), "VKID\r\n");
}

TEST_F(SerialPortTest, PurgeDropsQueuedWritesAndLaterWritesStillGoOut) {
    auto port = OpenPort();
    ASSERT_TRUE(port);
    const std::string big(300000, 'q');
    uint32_t written = 0;
    ASSERT_EQ(port->Write(reinterpret_cast<const uint8_t*>(big.data()), big.size(), written), 0);
    ASSERT_LT(written, big.size());
    EXPECT_EQ(port->DiscardOutput(), 0);
    // After the purge nothing remains in the port's own queue.
    EXPECT_EQ(port->PendingWriteBytes(), 0u);
    const std::string prep = "PREP\r\n";
    EXPECT_EQ(port->Write(reinterpret_cast<const uint8_t*>(prep.data()), prep.size(), written), 0);
    std::string got;
    // Part of big may already have reached the terminal before the purge, so reading goes on in
    // rounds, at most 50, until PREP shows up.
    for (int i = 0; i < 50 && got.find(prep) == std::string::npos; ++i) {
        got += pty_.Receive(1 << 20, 100);
    }
    ASSERT_GE(got.size(), prep.size());
    EXPECT_EQ(got.substr(got.size() - prep.size()), prep);
    // Fewer bytes arrived than big and PREP together, so part of big was dropped and PREP came
    // last.
    EXPECT_LT(got.size(), big.size() + prep.size()); // the queued rest never went out
}

TEST_F(SerialPortTest, CloseDropsAWriteStillQueued) {
    auto port = OpenPort();
    ASSERT_TRUE(port);
    std::string big(300000, 'x');
    uint32_t written = 0;
    EXPECT_EQ(port->Write(reinterpret_cast<const uint8_t*>(big.data()), big.size(), written), 0);
    EXPECT_LT(written, big.size());
    EXPECT_EQ(port->Close(), 0); // returns although nobody reads the other end
}

// ---- Faults injected through the system-call seam --------------------------------------

TEST_F(SerialPortTest, InterruptedCallsAreRetried) {
    ScriptedSysCalls sys;
    auto port = OpenPort(sys);
    ASSERT_TRUE(port);
    // The scripted poll fails with EINTR twice, as do the first two reads; Read must retry until
    // the third read returns data.
    sys.pollEintr = 2;
    sys.reads = {{EINTR, ""}, {EINTR, ""}, {0, "OK\r\n"}};
    uint8_t buffer[128];
    uint32_t count = 0;
    EXPECT_EQ(port->Read(buffer, sizeof buffer, count, 1000), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), count), "OK\r\n");
    // Three read calls in all: two interrupted and one successful.
    EXPECT_EQ(sys.readCalls, 3);
}

TEST_F(SerialPortTest, AnIoErrorOnTheLineIsAHangUp) {
    ScriptedSysCalls sys;
    auto port = OpenPort(sys);
    ASSERT_TRUE(port);
    // A single scripted EIO from read marks the line as hung up.
    sys.reads = {{EIO, ""}};
    uint8_t buffer[128];
    uint32_t count = 0;
    EXPECT_EQ(port->Read(buffer, sizeof buffer, count, 1000), EIO);
    EXPECT_TRUE(port->HungUp());
    EXPECT_EQ(port->Read(buffer, sizeof buffer, count, 1000), EIO);
    EXPECT_EQ(sys.readCalls, 1); // later reads do not touch the device
}

TEST_F(SerialPortTest, ABreakCompletesTheEventWait) {
    ScriptedSysCalls sys;
    auto port = OpenPort(sys);
    ASSERT_TRUE(port);
    // Only breaks are watched, so other line events must not complete the wait.
    ASSERT_EQ(port->WatchLineEvents(kLineBreak), 0);
    uint32_t mask = 0;
    // StartEventWait returns false while nothing has happened yet, leaving the wait pending.
    ASSERT_FALSE(port->StartEventWait(mask)); // pending
    uint32_t completed = 0;
    EXPECT_TRUE(port->EventWaitPending(completed));

    // The driver marks a break as 0xFF 0x00 0x00; here the mark is split across reads.
    sys.reads = {{0, std::string("A\xFF", 2)}, {0, std::string("\0\0B", 3)}};
    uint8_t buffer[128];
    uint32_t count = 0;
    std::string got;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(port->Read(buffer, sizeof buffer, count, 1000), 0);
        got.append(reinterpret_cast<char*>(buffer), count);
    }
    // The break mark is removed from the data, leaving only A and B.
    EXPECT_EQ(got, "AB");
    EXPECT_FALSE(port->EventWaitPending(completed));
    // The wait is now complete and reports the break in completed.
    EXPECT_EQ(completed, kLineBreak);
}

TEST_F(SerialPortTest, AnEventOutsideTheMaskIsNotReported) {
    ScriptedSysCalls sys;
    auto port = OpenPort(sys);
    ASSERT_TRUE(port);
    ASSERT_EQ(port->WatchLineEvents(kLineBreak), 0);
    uint32_t mask = 0;
    ASSERT_FALSE(port->StartEventWait(mask));     // pending
    sys.reads = {{0, std::string("\xFF\0Z", 3)}}; // a byte with a framing error
    uint8_t buffer[128];
    uint32_t count = 0;
    ASSERT_EQ(port->Read(buffer, sizeof buffer, count, 1000), 0);
    // The 0xFF 0x00 pair marks Z as received with an error; the mark is stripped and Z is kept.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), count), "Z");
    uint32_t completed = 0;
    // Still pending, since kLineError was not in the watched mask.
    EXPECT_TRUE(port->EventWaitPending(completed));
}

TEST(LineMarkDecoder, UndoesTheDriversMarksAcrossChunks) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        LineMarkDecoder::Options options;
        std::string out;
        uint32_t events;
    };
    using S = std::string;
    // Going by the cases below, the fields are: replace errored bytes, the replacement byte, and
    // drop zero bytes.
    const LineMarkDecoder::Options plain{};
    const LineMarkDecoder::Options replace{true, '?', false};
    const LineMarkDecoder::Options noNulls{false, '?', true};
    // 0xFF 0xFF gives one real 0xFF, 0xFF 0 0 is a break, 0xFF 0 then a byte is that byte with an
    // error, and 0xFF followed by anything else passes through unchanged.
    const Case cases[] = {
        {"plain bytes", {"PUTD,  1"}, plain, "PUTD,  1", 0},
        {"real 0xFF", {S("\xFF\xFF", 2)}, plain, "\xFF", 0},
        {"real 0xFF split",
         {S("a\xFF", 2), S("\xFF"
                           "b",
                           2)},
         plain,
         "a\xFF"
         "b",
         0},
        {"break", {S("x\xFF\0\0y", 5)}, plain, "xy", kLineBreak},
        {"break split in three", {S("\xFF", 1), S("\0", 1), S("\0", 1)}, plain, "", kLineBreak},
        {"error byte kept", {S("\xFF\0Q", 3)}, plain, "Q", kLineError},
        {"error byte replaced", {S("\xFF\0Q", 3)}, replace, "?", kLineError},
        {"zero bytes kept", {S("a\0b", 3)}, plain, S("a\0b", 3), 0},
        {"zero bytes dropped", {S("a\0b", 3)}, noNulls, "ab", 0},
        {"stray mark passed on",
         {S("\xFF"
            "A",
            2)},
         plain,
         "\xFF"
         "A",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineMarkDecoder decoder;
        decoder.SetOptions(c.options);
        std::string out;
        uint32_t events = 0;
        for (const auto& chunk : c.chunks) {
            // One byte more than the chunk leaves room for a 0xFF held back from the previous
            // chunk and emitted along with this one.
            std::vector<uint8_t> buffer(chunk.size() + 1);
            auto r = decoder.Decode(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(),
                                    buffer.data());
            out.append(reinterpret_cast<char*>(buffer.data()), r.length);
            // Events are OR-ed across chunks, so a mark split over several chunks counts wherever
            // it completes.
            events |= r.events;
        }
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(events, c.events);
    }
}

} // namespace
} // namespace kivalo
