/*
 * Tests the two serial layers against their error numbers and trace lines. CCommBasis is checked
 * for its DCB defaults and setters, the order of its checks, refused handles and tracing. CCommVk
 * is checked for its open sequence on a pseudo-terminal registered as a numbered port, for holding
 * that port against a second opener, and for the tolerance on an adapter's rate. System calls are
 * swapped through SetSysCalls for scripted or rounding versions. A last group checks the mapping
 * from a DCB onto the platform's line settings and the event masks.
 */
#include "device/comm_basis.h"
#include "device/comm_vk.h"
#include "platform/port_registry.h"
#include "support/pty_pair.h"
#include "support/rounding_sys_calls.h"
#include "support/scripted_sys_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace kivalo {
namespace {

using test::PtyPair;
using test::ScriptedSysCalls;

// The serial layers do not implement the event thread's step; these do, trivially.
struct Basis : CCommBasis {
    using CCommBasis::WaitEvent;
    // The using-declaration keeps the base's WaitEvent(handle, mask) visible, since the override
    // would otherwise hide it, and the refused-handle test calls that overload.
    uint32_t WaitEvent() override { return kWaitEventIdle; }
};
struct Vk : CCommVk {
    uint32_t WaitEvent() override { return kWaitEventIdle; }
};

// Appends each trace line under a mutex, so writes from more than one thread cannot corrupt the
// vector.
class RecordingTrace : public TraceSink {
public:
    void WriteTraceLine(std::string_view line) override {
        std::lock_guard lock(mutex_);
        lines.emplace_back(line);
    }
    std::vector<std::string> lines;

private:
    std::mutex mutex_;
};

TEST(CCommBasis, StartsWithTheLinkDefaults) {
    Basis b;
    EXPECT_EQ(b.BaudRate, 9600u);
    EXPECT_EQ(b.ByteSize, 8);
    EXPECT_EQ(b.Parity, 0);
    EXPECT_EQ(b.StopBits, 0);
    EXPECT_EQ(b.fBinary, 1);
    EXPECT_EQ(b.fParity, 1);
    EXPECT_EQ(b.fErrorChar, 1);
    EXPECT_EQ(b.fNull, 1);
    EXPECT_EQ(b.fRtsControl, 0);
    EXPECT_EQ(b.fDtrControl, 0);
    EXPECT_EQ(b.fOutxCtsFlow + b.fOutxDsrFlow + b.fOutX + b.fInX, 0);
    EXPECT_EQ(b.ErrorChar, '?');
    EXPECT_EQ(b.EofChar, '!');
    EXPECT_EQ(b.EvtChar, '#');
    // From the DCB bit layout: fBinary and fParity are bits 0 and 1 (0x0003), and fErrorChar and
    // fNull are bits 10 and 11 (0x0C00).
    EXPECT_EQ(b.DcbFlagWord(), 0x0C03u); // fBinary, fParity, fErrorChar, fNull
}

TEST(CCommBasis, SetDcbBaseChecksInOrderAndRefusalsChangeNothing) {
    struct Case {
        uint32_t baud;
        uint8_t parity, dataBits, stopBits;
        ErrorNumber result;
    };
    // The checks run in the order baud rate (-1), parity (-2), data bits (-3), stop bits (-4), and
    // the first failure decides the result: {9600, 5, 8, 0} fails on parity. A success stores all
    // four values and sets fParity to 1. A refusal leaves the defaults and the cleared fParity as
    // they were.
    const Case cases[] = {
        {256000, 0, 8, 0, 0},  {110, 4, 4, 2, 0},    {1000000, 1, 8, 1, 0},
        {230400, 0, 8, 0, -1}, {12345, 7, 8, 0, -1}, {9600, 5, 8, 0, -2},
        {9600, 0, 3, 0, -3},   {9600, 0, 9, 0, -3},  {9600, 0, 8, 3, -4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        Basis b;
        b.fParity = 0;
        EXPECT_EQ(b.SetDcbBase(c.baud, c.parity, c.dataBits, c.stopBits), c.result);
        if (c.result == 0) {
            EXPECT_EQ(b.BaudRate, c.baud);
            EXPECT_EQ(b.Parity, c.parity);
            EXPECT_EQ(b.ByteSize, c.dataBits);
            EXPECT_EQ(b.StopBits, c.stopBits);
            EXPECT_EQ(b.fParity, 1);
        } else {
            EXPECT_EQ(b.BaudRate, 9600u);
            EXPECT_EQ(b.ByteSize, 8);
            EXPECT_EQ(b.Parity, 0);
            EXPECT_EQ(b.fParity, 0);
        }
    }
}

TEST(CCommBasis, SetDcbFlowAndExchange) {
    Basis b;
    // The RTS mode must be below 4 (-5) and the DTR mode below 3 (-6). A refusal leaves
    // fRtsControl unchanged.
    EXPECT_EQ(b.SetDcbFlow(4, 0, 0, 0, 0), -5);
    EXPECT_EQ(b.SetDcbFlow(1, 3, 0, 0, 0), -6);
    EXPECT_EQ(b.fRtsControl, 0);
    EXPECT_EQ(b.SetDcbFlow(3, 2, 1, 1, 3), 0);
    EXPECT_EQ(b.fRtsControl, 3);
    EXPECT_EQ(b.fDtrControl, 2);
    EXPECT_EQ(b.fDsrSensitivity, 3); // stored as given, cut to one bit in the flag word
    EXPECT_EQ((b.DcbFlagWord() >> 6) & 1, 1u);
    EXPECT_EQ(b.SetDcbExchange(), 0);
    EXPECT_EQ(b.fNull, 0);
}

TEST(CCommBasis, OpenChecksThePortNumber) {
    Basis b;
    // Port numbers outside 1 to 512 give -7 before anything is opened. 512 passes the check and
    // fails in the open itself with ENOENT, and the handle stays null.
    for (uint32_t port : {0u, 513u}) {
        SerialPortPtr handle;
        EXPECT_EQ(b.Open(port, handle), -7) << port;
    }
    SerialPortPtr handle;
    // 512 passes the check; no device path has that number.
    EXPECT_EQ(b.Open(512, handle), ENOENT);
    EXPECT_EQ(handle, nullptr);
}

TEST(CCommBasis, EveryHandleOperationWithoutAPortIsRefused) {
    Basis b;
    SerialPortPtr none;
    uint8_t buffer[128];
    uint32_t count = 0, mask = 0;
    EXPECT_EQ(b.Close(none), -8);
    EXPECT_EQ(b.SetupBuffer(nullptr), -8);
    EXPECT_EQ(b.PurgeBuffer(nullptr), -8);
    EXPECT_EQ(b.SetTimeout(nullptr), -8);
    EXPECT_EQ(b.SetEventMask(nullptr), -8);
    EXPECT_EQ(b.WaitEvent(nullptr, mask), -8);
    EXPECT_EQ(b.Read(nullptr, buffer, count, 1), -8);
    EXPECT_EQ(b.Write(nullptr, 4, buffer, count), -8);
}

// Without a sink Trace returns false. With one, each traced call writes "Class[Method]：" followed
// by the success word or the error text. Trace adds its own "\n" even after text that already ends
// in CRLF.
TEST(CCommBasis, TraceLinesOnlyWithASink) {
    Basis b;
    EXPECT_FALSE(b.Trace("CCommBasis", "Open", "成功"));
    RecordingTrace trace;
    b.SetTraceSink(&trace);
    b.SetDcbBase(256000, 0, 8, 0);
    b.SetDcbBase(230400, 0, 8, 0);
    SerialPortPtr none;
    b.Close(none);
    EXPECT_TRUE(b.Trace("CTalluxLib", "Sending", "PREP\r\n"));
    EXPECT_EQ(
        trace.lines,
        (std::vector<std::string>{
            "CCommBasis[SetDcbBase]：成功\n",
            "CCommBasis[SetDcbBase]：Error No. [-1] : ボーレートの設定値が正しくありません。\n",
            "CCommBasis[Close]：Error No. [-8] : ハンドルの値が正しくありません。\n",
            "CTalluxLib[Sending]：PREP\r\n\n"}));
}

class CommOnPty : public ::testing::Test {
protected:
    // Registers the pseudo-terminal's slave path and keeps the port number it is given, which the
    // tests pass to Open.
    void SetUp() override {
        ASSERT_TRUE(pty_.Ok());
        auto number = RegisterPortPath(pty_.SlavePath());
        ASSERT_TRUE(number.has_value());
        port_ = *number;
    }
    PtyPair pty_;
    uint32_t port_ = 0;
};

// The scripted read returns four bytes. The request size is 128 even though the caller's buffer
// holds 4096, and Close clears the handle.
TEST_F(CommOnPty, ReadAlwaysAsksForOneHundredTwentyEightBytes) {
    Basis b;
    ScriptedSysCalls sys;
    b.SetSysCalls(&sys);
    SerialPortPtr handle;
    ASSERT_EQ(b.Open(port_, handle), 0);
    sys.Push({0, "OK\r\n"});
    uint8_t big[4096];
    uint32_t count = 0;
    EXPECT_EQ(b.Read(handle.get(), big, count, 100), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(sys.lastReadSize, 128u);
    EXPECT_EQ(b.Close(handle), 0);
    EXPECT_EQ(handle, nullptr);
}

// Before opening, an out-of-range port gives -51 and closing gives -54. OpenWithDcb leaves the
// read timeout, RTS mode and fNull from the exchange settings. A second Open on an open link gives
// -52.
TEST_F(CommOnPty, OpenSequenceAndItsRefusals) {
    Vk vk;
    EXPECT_EQ(vk.Open(0), -51);
    EXPECT_EQ(vk.Open(513), -51);
    EXPECT_EQ(vk.Close(), -54);
    ASSERT_EQ(vk.OpenWithDcb(port_, 256000, 0, 8, 0), 0);
    EXPECT_EQ(vk.ReadTimeoutMs, 100u);
    EXPECT_EQ(vk.fRtsControl, 1);
    EXPECT_EQ(vk.fNull, 0);
    uint32_t mask = 99;
    EXPECT_TRUE(vk.CheckError(mask)); // the event wait is pending
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(vk.Open(port_), -52);

    // The port is held: a second link cannot open it.
    Vk other;
    EXPECT_EQ(other.Open(port_), EBUSY);
    EXPECT_FALSE(other.IsOpen());

    EXPECT_EQ(vk.Close(), 0);
    EXPECT_EQ(vk.Close(), -54);
    EXPECT_EQ(other.Open(port_), 0);
    EXPECT_EQ(other.Close(), 0);
}

// Refusals from SetDcbBase come back unchanged and nothing is opened. Four data bits pass
// SetDcbBase but fail later with EINVAL.
TEST_F(CommOnPty, RefusedSettingsStopTheOpeningBeforeAnythingIsOpened) {
    Vk vk;
    EXPECT_EQ(vk.OpenWithDcb(port_, 230400, 0, 8, 0), -1);
    EXPECT_EQ(vk.OpenWithDcb(port_, 9600, 9, 8, 0), -2);
    EXPECT_FALSE(vk.IsOpen());
    // Settings the terminal cannot carry fail at the platform's SetCommState.
    EXPECT_EQ(vk.OpenWithDcb(port_, 9600, 0, 4, 0), EINVAL);
    EXPECT_FALSE(vk.IsOpen());
}

// A USB adapter that makes a rate near 256000: within 2 % the link opens (and says what
// rate it runs at); further off the opening fails as a refused line setting, with the
// operating system's code and the SetCommState trace, and nothing stays open.
TEST_F(CommOnPty, AnAdapterThatRoundsTheRateOpensWithin2Percent) {
    // 2 % of 256000 is 5120, so 250880 and 261120 are the edges that still open, while 250000 and
    // 262000, each 6000 away, fail. ActualBaudRate reports the adapter's rate whether or not the
    // open succeeded.
    struct Case {
        uint32_t adapter;
        ErrorNumber result;
        const char* trace; // the Open line of CCommBasis
    };
    const Case cases[] = {
        {256000, 0, "CCommBasis[Open]：成功\n"},
        {250880, 0, "CCommBasis[Open]：成功\n"},
        {261120, 0, "CCommBasis[Open]：成功\n"},
        {250000, EINVAL, "CCommBasis[Open]：SetCommState error(22)\n"},
        {262000, EINVAL, "CCommBasis[Open]：SetCommState error(22)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.adapter);
        test::RoundingSysCalls adapter;
        adapter.MakeAlways(c.adapter);
        RecordingTrace trace;
        Vk vk;
        vk.SetSysCalls(&adapter);
        vk.SetTraceSink(&trace);
        EXPECT_EQ(vk.OpenWithDcb(port_, 256000, 0, 8, 0), c.result);
        EXPECT_EQ(vk.IsOpen(), c.result == 0);
        EXPECT_EQ(vk.ActualBaudRate(), c.adapter);
        EXPECT_NE(std::find(trace.lines.begin(), trace.lines.end(), c.trace), trace.lines.end());
        if (vk.IsOpen()) {
            EXPECT_EQ(vk.Close(), 0);
        }
        // The port is free again for the next opener.
        Vk other;
        EXPECT_EQ(other.Open(port_), 0);
        EXPECT_EQ(other.Close(), 0);
    }
}

// The one mapping from the link's DCB onto the platform's line settings.
TEST(CommShapes, ADcbBecomesThePlatformsLineSettings) {
    struct Vk2 : CCommVk {
        uint32_t WaitEvent() override { return kWaitEventIdle; }
    } vk;
    ASSERT_EQ(vk.SetDcbBase(256000, 2, 7, 2), 0);
    ASSERT_EQ(vk.SetDcbFlow(1, 0, 0, 0, 0), 0);
    vk.SetDcbExchange();
    // DCB parity 2 maps to Even and stop bits 2 to Two. RTS mode 1 sets RTS on and DTR mode 0 sets
    // DTR off, with no flow control.
    auto line = LineSettingsFromDcb(vk.BuildDcb());
    ASSERT_TRUE(line);
    EXPECT_EQ(line->BaudRate, 256000u);
    EXPECT_EQ(line->DataBits, 7);
    EXPECT_EQ(line->Parity, LineParity::Even);
    EXPECT_EQ(line->StopBits, LineStopBits::Two);
    EXPECT_TRUE(line->CheckParity);
    EXPECT_EQ(line->ErrorByte, std::optional<char>('?'));
    EXPECT_FALSE(line->DiscardNulls);
    EXPECT_EQ(line->Rts, std::optional<bool>(true));
    EXPECT_EQ(line->Dtr, std::optional<bool>(false));
    EXPECT_FALSE(line->Flow.RtsCts || line->Flow.XonXoffOutput || line->Flow.XonXoffInput);

    struct Case {
        const char* name;
        DCB dcb;
        bool rtsCts;
        std::optional<bool> rts, dtr;
    };
    auto dcb = [](uint32_t cts, uint32_t rts, uint32_t dtr) {
        DCB d;
        d.fOutxCtsFlow = cts;
        d.fRtsControl = rts;
        d.fDtrControl = dtr;
        return d;
    };
    // A handshake mode (RTS 2, or the CTS output flag) turns on RTS/CTS flow. RTS 2 or 3 and DTR 2
    // leave the line level unset (nullopt). Default DCBs have fErrorChar 0, so no error byte is
    // set.
    const Case cases[] = {
        {"lines off", dcb(0, 0, 0), false, false, false},
        {"lines on", dcb(0, 1, 1), false, true, true},
        {"RTS handshake", dcb(0, 2, 0), true, std::nullopt, false},
        {"CTS output flow", dcb(1, 1, 0), true, true, false},
        {"RTS toggle, DTR handshake", dcb(0, 3, 2), false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto l = LineSettingsFromDcb(c.dcb);
        ASSERT_TRUE(l);
        EXPECT_EQ(l->Flow.RtsCts, c.rtsCts);
        EXPECT_EQ(l->Rts, c.rts);
        EXPECT_EQ(l->Dtr, c.dtr);
        EXPECT_FALSE(l->ErrorByte); // fErrorChar 0
        EXPECT_FALSE(l->DiscardNulls);
    }
    DCB bad;
    bad.Parity = 5;
    EXPECT_FALSE(LineSettingsFromDcb(bad));
    bad.Parity = 0;
    bad.StopBits = 3;
    EXPECT_FALSE(LineSettingsFromDcb(bad));

    // Only break and error cross between the two masks: EV_RXCHAR and EV_CTS have no line event.
    EXPECT_EQ(LineEventsFromEvMask(EV_BREAK | EV_ERR | EV_RXCHAR), kLineBreak | kLineError);
    EXPECT_EQ(LineEventsFromEvMask(EV_CTS), 0u);
    EXPECT_EQ(EvMaskFromLineEvents(kLineBreak), EV_BREAK);
    EXPECT_EQ(EvMaskFromLineEvents(kLineError), EV_ERR);
}

TEST(CCommVk, APortNumberWithoutADeviceFailsLikeAMissingFile) {
    Vk vk;
    // COM80 is /dev/ttyACM31, which no test machine has.
    EXPECT_EQ(vk.Open(80), ENOENT);
    EXPECT_FALSE(vk.IsOpen());
    std::string text;
    // An operating-system code is shown as its number with "GetLastError" as the text.
    ASSERT_TRUE(CCommVk::GetErrorText(ENOENT, text));
    EXPECT_EQ(text, "Error No. [2] : GetLastError");
}

TEST(CCommVk, ReadAndWriteOnAClosedPort) {
    Vk vk;
    uint8_t buffer[128];
    uint32_t count = 0;
    EXPECT_EQ(vk.Read(buffer, count), -54);
    EXPECT_EQ(vk.Write(4, buffer, count), -54);
}

// One number per event bit, and the bit with the highest priority wins. 0x0044 holds EV_TXEMPTY,
// so it gives -72 and not the -64 of bit 0x40. 0x01C0 holds EV_RING, so it gives -68. A mask with
// no known bit, 0 or 0x8000, gives 0.
TEST(CCommVk, EventBitsInPriorityOrder) {
    struct Case {
        uint32_t mask;
        ErrorNumber number;
    };
    const Case cases[] = {
        {0x0044, -72},    {0x0040, -64},  {0, 0},         {EV_TXEMPTY, -72}, {EV_RXFLAG, -71},
        {EV_RXCHAR, -70}, {EV_RLSD, -69}, {EV_RING, -68}, {EV_ERR, -67},     {EV_DSR, -66},
        {EV_CTS, -65},    {0x01C0, -68},  {0x8000, 0},
    };
    Vk vk;
    for (const auto& c : cases) {
        EXPECT_EQ(vk.GetEvErrorNo(c.mask), c.number) << std::hex << c.mask;
    }
}

TEST_F(CommOnPty, WritesReturnAtOnceWhetherCompleteOrStillSending) {
    Vk vk;
    ASSERT_EQ(vk.OpenWithDcb(port_, 256000, 0, 8, 0), 0);
    uint32_t written = 0;
    EXPECT_EQ(vk.Write(6, reinterpret_cast<const uint8_t*>("PREP\r\n"), written), 0);
    EXPECT_EQ(pty_.Receive(6), "PREP\r\n");
    // 300000 bytes is more than the pseudo-terminal takes at once, and Write still returns 0 while
    // the rest is being sent.
    std::vector<uint8_t> big(300000, 'z');
    EXPECT_EQ(vk.Write(static_cast<uint32_t>(big.size()), big.data(), written), 0);
    EXPECT_EQ(vk.Close(), 0);
}

TEST_F(CommOnPty, ATraceOfTheOpenSequence) {
    Vk vk;
    RecordingTrace trace;
    vk.SetTraceSink(&trace);
    ASSERT_EQ(vk.OpenWithDcb(port_, 256000, 0, 8, 0), 0);
    ASSERT_EQ(vk.Close(), 0);
    // The pending event wait is traced as WaitCommEvent error(997), yet the open still succeeds.
    // Close traces the basis layer before CCommVk.
    const std::vector<std::string> expected = {"CCommBasis[SetDcbBase]：成功\n",
                                               "CCommBasis[SetDcbFlow]：成功\n",
                                               "CCommBasis[SetDcbExchange]：成功\n",
                                               "CCommBasis[Open]：成功\n",
                                               "CCommBasis[SetupBuffer]：成功\n",
                                               "CCommBasis[PurgeBuffer]：成功\n",
                                               "CCommBasis[SetTimeout]：成功\n",
                                               "CCommBasis[SetEventMask]：成功\n",
                                               "CCommBasis[WaitEvent]：WaitCommEvent error(997)\n",
                                               "CCommVk[Open]：成功\n",
                                               "CCommBasis[Close]：成功\n",
                                               "CCommVk[Close]：成功\n"};
    EXPECT_EQ(trace.lines, expected);
}

} // namespace
} // namespace kivalo
