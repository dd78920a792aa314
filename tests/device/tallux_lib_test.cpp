/*
 * Tests CTalluxLib, the link to the Tallux device. The reply grammar is checked through ParseReply
 * and ParseReplyLine, the command framing through the command builders, and the byte-by-byte line
 * assembly through ReplyLineAssembler. The TalluxOnPty fixture opens the library on a
 * pseudo-terminal whose reads come from a ScriptedSysCalls queue. Each WaitEvent then performs one
 * scripted read, cuts the bytes into CR LF lines and queues them for the user-interface thread.
 * WaitEvent answers 1 when lines wait, 260 when no complete line is ready, and 2 when the link has
 * failed; the failure text is then taken once through TakeLinkFailureText. Writes and identify
 * reads go straight through the pseudo-terminal, and the tests check them from its other end.
 */
#include "device/tallux_lib.h"
#include "platform/port_registry.h"
#include "support/pty_pair.h"
#include "support/scripted_sys_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivalo {
namespace {

using test::PtyPair;
using test::ScriptedSysCalls;

// A view of the string's bytes; the string must outlive the span.
std::span<const uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// ---- The reply grammar ----------------------------------------------------------------

TEST(ParseReply, EveryFormAndItsFormatErrors) {
    struct Case {
        std::string line;
        ErrorNumber result;
        ReplyKind kind;
        // ok, user and capture are checked only for accepted lines.
        uint8_t ok, user, capture;
        uint32_t time;
    };
    // The format error number; at 720 it is reported as "Wrong reply format."
    constexpr ErrorNumber F = 200001;
    using K = ReplyKind;
    // Every line must end in CR LF. Number fields are blanks and then digits that fit their type:
    // the time must fit in 32 bits and the other fields in 8 bits. For example, 4294967295 is
    // accepted and 4294967296 is refused.
    const Case cases[] = {
        // acknowledgements, two-byte bodies
        {"OK\r\n", 0, K::Ack, 1, 0, 0, 0},
        {"NG\r\n", 0, K::Ack, 0, 0, 0, 0},
        {"OX\r\n", F, K::Other, 0, 0, 0, 0},
        // four-byte bodies
        {"OFLW\r\n", 0, K::Overflow, 0, 0, 0, 0},
        {"TOUT\r\n", 0, K::Timeout, 0, 0, 0, 0},
        {"STAT\r\n", F, K::Other, 0, 0, 0, 0},
        // bodies of 0, 1 or 3 bytes
        {"\r\n", 0, K::Other, 0, 0, 0, 0},
        {"A\r\n", 0, K::Other, 0, 0, 0, 0},
        {"XYZ\r\n", 0, K::Other, 0, 0, 0, 0},
        // capture reports with three-character fields
        {"PUTD,  1,  2,123456789\r\n", 0, K::CaptureData, 0, 1, 2, 123456789},
        {"PUTD,  1,  2,4294967295\r\n", 0, K::CaptureData, 0, 1, 2, 4294967295u},
        {"PUTD,  1,  2,0\r\n", 0, K::CaptureData, 0, 1, 2, 0},
        {"PUTD,  1,  2,  42\r\n", 0, K::CaptureData, 0, 1, 2, 42}, // a right-aligned time
        {"PUTD,001,255,00007\r\n", 0, K::CaptureData, 0, 1, 255, 7},
        {"PUTN,  1,  3\r\n", 0, K::CaptureNotice, 0, 1, 3, 0},
        // number fields that are not blanks and then digits, or do not fit their type
        {"PUTD,  1,  1,abc\r\n", F, K::CaptureData, 0, 0, 0, 0},
        {"PUTD,  1,  1,123OK\r\n", F, K::CaptureData, 0, 0, 0, 0},
        {"PUTD,  1,  1,12 34\r\n", F, K::CaptureData, 0, 0, 0, 0},
        {"PUTD,  1,  1,1234 \r\n", F, K::CaptureData, 0, 0, 0, 0},
        {"PUTD,  1,  1,\x31\xB2\x33\r\n", F, K::CaptureData, 0, 0, 0, 0}, // a hit bit
        {"PUTD,  1,  2,\r\n", F, K::CaptureData, 0, 0, 0, 0},
        {"PUTD,  1,  2,   \r\n", F, K::CaptureData, 0, 0, 0, 0},
        {"PUTD,  1,  1,-1\r\n", F, K::CaptureData, 0, 0, 0, 0},
        {"PUTD,  1,  1,+1\r\n", F, K::CaptureData, 0, 0, 0, 0},
        {"PUTD,  2,  3,4294967296\r\n", F, K::CaptureData, 0, 0, 0, 0},
        {"PUTD,  1,  2,99999999999999999999999\r\n", F, K::CaptureData, 0, 0, 0, 0},
        {"PUTD,257,  1,  42\r\n", F, K::CaptureData, 0, 0, 0, 0},
        {"PUTD,  1, -1,  42\r\n", F, K::CaptureData, 0, 0, 0, 0},
        {"PUTD,   ,  1,5\r\n", F, K::CaptureData, 0, 0, 0, 0},
        {"PUTD, 1 ,  1,5\r\n", F, K::CaptureData, 0, 0, 0, 0},
        {"PUTD,\t 1,  1,5\r\n", F, K::CaptureData, 0, 0, 0, 0},
        {"PUTD,  x,  1,5\r\n", F, K::CaptureData, 0, 0, 0, 0},
        {"PUTN,  1,  3x\r\n", F, K::CaptureNotice, 0, 0, 0, 0},
        {"PUTN,  1,\r\n", F, K::CaptureNotice, 0, 0, 0, 0},
        {"PUTN,  1,256\r\n", F, K::CaptureNotice, 0, 0, 0, 0},
        {"PUTN,1x1,  3\r\n", F, K::CaptureNotice, 0, 0, 0, 0},
        // capture reports not in three-character fields, wrong heads, missing commas
        {"PUTD,1,2,123\r\n", F, K::CaptureData, 0, 0, 0, 0},
        {"PUTD,  1,  2;5\r\n", F, K::CaptureData, 0, 0, 0, 0},
        {"PUTD   1,  2,5\r\n", F, K::CaptureData, 0, 0, 0, 0},
        {"PUTN   1,  3\r\n", F, K::CaptureNotice, 0, 0, 0, 0},
        {"PUTN,  1;  3\r\n", F, K::CaptureNotice, 0, 1, 0, 0},
        {"PUTN,\r\n", F, K::CaptureNotice, 0, 0, 0, 0},
        {"PUTX,  1,  3\r\n", F, K::Other, 0, 0, 0, 0},
        {"PXTD,  1,  2,5\r\n", F, K::Other, 0, 0, 0, 0},
        // capture time-out and status
        {"TOUT,  2\r\n", 0, K::CaptureTimeout, 0, 2, 0, 0},
        {"TOUT,0\r\n", 0, K::CaptureTimeout, 0, 0, 0, 0},
        {"TOUT,\r\n", F, K::CaptureTimeout, 0, 0, 0, 0},
        {"TOUT,  2x\r\n", F, K::CaptureTimeout, 0, 0, 0, 0},
        {"TOUT,300\r\n", F, K::CaptureTimeout, 0, 0, 0, 0},
        {"TOUT2\r\n", F, K::CaptureTimeout, 0, 0, 0, 0},
        {"TIME,1\r\n", F, K::Other, 0, 0, 0, 0},
        {"STAT,  7\r\n", 0, K::Status, 0, 7, 0, 0},
        {"STAT,255\r\n", 0, K::Status, 0, 255, 0, 0},
        {"STAT,  ?\r\n", F, K::Status, 0, 0, 0, 0},
        {"STAT,  -7\r\n", F, K::Status, 0, 0, 0, 0},
        {"STAT;7\r\n", F, K::Status, 0, 0, 0, 0},
        {"STAX,7\r\n", F, K::Other, 0, 0, 0, 0},
        {"XXXXX\r\n", F, K::Other, 0, 0, 0, 0},
        // not a line
        {"OK\n", F, K::Other, 0, 0, 0, 0},
        {"OK\r", F, K::Other, 0, 0, 0, 0},
        {"O", F, K::Other, 0, 0, 0, 0},
        {"", F, K::Other, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        CTalluxLib lib;
        DeviceReply reply;
        // The member form takes a length and a pointer, and it also records the last line, as the
        // next test shows.
        EXPECT_EQ(lib.ParseReply(static_cast<int32_t>(c.line.size()),
                                 reinterpret_cast<const uint8_t*>(c.line.data()), reply),
                  c.result);
        // A refused line may leave its kind set; callers ignore the fields then.
        EXPECT_EQ(reply.Kind, c.kind);
        if (c.result == 0) {
            EXPECT_EQ(reply.Ok, c.ok);
            EXPECT_EQ(reply.User, c.user);
            EXPECT_EQ(reply.Capture, c.capture);
            EXPECT_EQ(reply.Time, c.time);
        }
        DeviceReply alone;
        // The static span form must give the same accept-or-refuse verdict as the member form.
        EXPECT_EQ(CTalluxLib::ParseReplyLine(Bytes(c.line), alone) == 0, c.result == 0);
    }
}

TEST(ParseReply, KeepsTheLastLineEndingInCrLf) {
    CTalluxLib lib;
    DeviceReply reply;
    const std::string line = "XXXXX\r\n";
    // A refused line is still kept as the last reply, because it ends in CR LF.
    EXPECT_EQ(lib.ParseReply(7, reinterpret_cast<const uint8_t*>(line.data()), reply), 200001);
    EXPECT_EQ(lib.LastReplyLength, 7);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(lib.LastReply.data()), 7), line);
    EXPECT_EQ(lib.LastErrorNo, 200001);
    const std::string broken = "OK\n";
    lib.ParseReply(3, reinterpret_cast<const uint8_t*>(broken.data()), reply);
    // The earlier 7-byte line stays as the last reply.
    EXPECT_EQ(lib.LastReplyLength, 7); // a line without CR LF is not kept
}

TEST(ParseReply, ErrorNumbersOfTheProtocol) {
    CTalluxLib lib;
    // Protocol codes 1 and 2 map to 200001 and 200002 and are recorded. Any other code gives −1
    // and leaves LastErrorNo as it was.
    EXPECT_EQ(lib.SetErrorNo(1), 200001);
    EXPECT_EQ(lib.SetErrorNo(2), 200002);
    EXPECT_EQ(lib.LastErrorNo, 200002);
    EXPECT_EQ(lib.SetErrorNo(0), -1);
    EXPECT_EQ(lib.SetErrorNo(3), -1);
    EXPECT_EQ(lib.LastErrorNo, 200002);
}

TEST(Commands, AreFramedInThreeCharacterFields) {
    // Each number is right-aligned in a field of three characters after its comma.
    EXPECT_EQ(CTalluxLib::MeasCommand(2), "MEAS,  2");
    EXPECT_EQ(CTalluxLib::EdgeCommand(1, 1), "EDGE,  1,  1");
    EXPECT_EQ(CTalluxLib::EdgeCommand(12, 3), "EDGE, 12,  3");
}

// ---- The line assembly -------------------------------------------------------------------

TEST(ReplyLineAssembler, NeverOverrunsAndDropsOverlongLines) {
    ReplyLineAssembler line;
    std::vector<std::string> lines;
    auto feed = [&](const std::string& bytes) {
        for (unsigned char b : bytes) {
            // A completed line is collected before the next byte is pushed, so bytes from the next
            // line never land on top of it.
            if (line.HasCompleteLine()) {
                lines.emplace_back(reinterpret_cast<const char*>(line.Line().data()),
                                   line.Line().size());
                line.Clear();
            }
            line.Push(b);
            // The length never passes the buffer size, even while 200 bytes of one line stream in.
            ASSERT_LE(line.Length(), ReplyLineAssembler::kLineBufferSize);
        }
        if (line.HasCompleteLine()) {
            lines.emplace_back(reinterpret_cast<const char*>(line.Line().data()),
                               line.Line().size());
            line.Clear();
        }
    };
    const std::string fits = std::string(62, 'a') + "\r\n"; // exactly 64 bytes
    feed(fits);
    // The 202-byte line is dropped as a whole when its CR LF arrives, and the OK after it is kept.
    feed(std::string(200, 'b') + "\r\nOK\r\n");
    feed(std::string(63, 'c') + "\r");
    feed("\nNG\r\n");
    EXPECT_EQ(lines, (std::vector<std::string>{fits, "OK\r\n", "NG\r\n"}));
    EXPECT_EQ(line.DroppedLines(), 2u);
}

// A CTalluxLib on a pseudo-terminal whose reads are scripted through the seam.
class TalluxOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty_.Ok());
        // The slave path is registered to get the port number that OpenWithDcb takes.
        auto number = RegisterPortPath(pty_.SlavePath());
        ASSERT_TRUE(number.has_value());
        port_ = *number;
        // The seam is installed before the open, so every later read comes from sys_.
        lib_.SetSysCalls(&sys_);
        ASSERT_EQ(lib_.OpenWithDcb(port_, 256000, 0, 8, 0), 0);
    }
    void TearDown() override {
        // Some tests close the port themselves, so it is closed here only if it is still open.
        if (lib_.IsOpen()) {
            EXPECT_EQ(lib_.Close(), 0);
        }
    }
    // What the user-interface thread does on kDeviceReadyMessage.
    std::vector<std::string> TakeLines() {
        std::vector<std::string> lines;
        for (auto* node = lib_.LinkedListReply_First(); node; node = lib_.LinkedListReply_Next()) {
            lines.emplace_back(reinterpret_cast<const char*>(node->Data.data()), node->Length);
        }
        // Both steps are needed. Without the count reset, WaitEvent keeps reporting 1, and waiting
        // lines add up toward the five-line limit.
        lib_.LinkedListReply_Free();
        lib_.TakePendingReplyCount();
        return lines;
    }

    PtyPair pty_;
    ScriptedSysCalls sys_;
    CTalluxLib lib_;
    uint32_t port_ = 0;
};

TEST_F(TalluxOnPty, ReadsAreCutIntoLines) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        // 260 is the answer for a read that ends inside a line: nothing is handed over yet.
        std::vector<uint32_t> results; // WaitEvent per read
        std::vector<std::vector<std::string>> batches;
    };
    const Case cases[] = {
        {"one line", {"OK\r\n"}, {1}, {{"OK\r\n"}}},
        {"two lines in one read, one batch", {"OK\r\nNG\r\n"}, {1}, {{"OK\r\n", "NG\r\n"}}},
        {"head in one read, rest in the next",
         {"PU", "TD,  1,  2,5\r\n"},
         {260, 1},
         {{"PUTD,  1,  2,5\r\n"}}},
        {"CR and LF in separate reads", {"OK\r", "\n"}, {260, 1}, {{"OK\r\n"}}},
        {"partial line stays for the next read",
         {"OK\r\nN", "G\r\n"},
         {1, 1},
         {{"OK\r\n"}, {"NG\r\n"}}},
        {"a bare CR LF is no line", {"\r\nOK\r\n"}, {1}, {{"\r\nOK\r\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<std::string>> batches;
        for (size_t i = 0; i < c.reads.size(); ++i) {
            // The first field of each pushed entry is the error the read returns; 0 means the read
            // succeeds with the given bytes.
            sys_.Push({0, c.reads[i]});
            EXPECT_EQ(lib_.WaitEvent(), c.results[i]) << i;
            if (c.results[i] == 1) {
                batches.push_back(TakeLines());
            }
        }
        // The last case shows that a leading CR LF is not a line of its own: it is kept with the
        // following OK as one 6-byte line.
        EXPECT_EQ(batches, c.batches);
    }
}

TEST_F(TalluxOnPty, AnOverlongLineIsDroppedAndTheStreamGoesOn) {
    sys_.Push({{0, std::string(100, 'x')}, {0, std::string(20, 'y') + "\r\nOK\r\n"}});
    // The 100 bytes overflow the buffer, but no line has ended yet, so nothing is handed over.
    EXPECT_EQ(lib_.WaitEvent(), 260u);
    // The second read ends the 120-byte line, which is dropped. The OK that follows is handed
    // over.
    EXPECT_EQ(lib_.WaitEvent(), 1u);
    EXPECT_EQ(TakeLines(), std::vector<std::string>{"OK\r\n"});
    EXPECT_EQ(lib_.DroppedLineCount(), 1u);
}

TEST_F(TalluxOnPty, NothingReadReportsWaitingLinesOrIdle) {
    EXPECT_EQ(lib_.WaitEvent(), 260u); // nothing came within the read time-out
    sys_.Push({0, "OK\r\n"});
    EXPECT_EQ(lib_.WaitEvent(), 1u);
    // With no new read, WaitEvent reports 1 again while earlier lines are still waiting.
    EXPECT_EQ(lib_.WaitEvent(), 1u); // not taken yet
    EXPECT_EQ(lib_.PendingReplyCount(), 1);
}

TEST_F(TalluxOnPty, MoreThanFiveWaitingLinesFailTheLink) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::string failure;
    };
    const std::string five = "OK\r\nOK\r\nOK\r\nOK\r\nOK\r\n";
    const Case cases[] = {
        {"six lines in one read", {five + "NG\r\n"}, "NG(3-2)"},
        {"seven lines in one read", {five + "NG\r\nNG\r\n"}, "NG(2-2)"},
        {"a sixth line before the five were taken", {five, "NG\r\n"}, "NG(3-2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty receive state, so the earlier case's failure does not
        // carry over.
        lib_.ResetReceiveState();
        uint32_t last = 0;
        for (const auto& r : c.reads) {
            sys_.Push({0, r});
            last = lib_.WaitEvent();
        }
        EXPECT_EQ(last, 2u);
        // The failure texts differ between the cases, and each case is checked against its own.
        EXPECT_EQ(lib_.TakeLinkFailureText(), c.failure);
        // The limit is five waiting lines. Any line past the fifth fails the link and is not
        // queued.
        EXPECT_EQ(lib_.PendingReplyCount(), 5);
        // Clears the five queued lines before the next case.
        TakeLines();
    }
}

TEST_F(TalluxOnPty, FiveWaitingLinesAreAccepted) {
    sys_.Push({0, "OK\r\nOK\r\nOK\r\nOK\r\nOK\r\n"});
    EXPECT_EQ(lib_.WaitEvent(), 1u);
    EXPECT_EQ(TakeLines().size(), 5u);
    EXPECT_EQ(lib_.TakeLinkFailureText(), "");
}

TEST_F(TalluxOnPty, AFailedReadFailsTheLink) {
    sys_.Push({EIO, ""});
    EXPECT_EQ(lib_.WaitEvent(), 2u);
    // The failure text can be taken only once; a second take gives an empty string.
    EXPECT_EQ(lib_.TakeLinkFailureText(), "NG(1)");
    EXPECT_EQ(lib_.TakeLinkFailureText(), ""); // taken once
}

TEST_F(TalluxOnPty, ABreakFailsTheReadAndEveryLaterReadAndWrite) {
    sys_.Push({0, std::string("OK\r\n\xFF\0\0", 7)});
    uint8_t buffer[128];
    uint32_t count = 0;
    // The bytes before the break are still returned with the error.
    EXPECT_EQ(lib_.Read(buffer, count), -64);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), count), "OK\r\n"); // bytes kept
    // The break sticks: later reads return no bytes, and sends and waits fail too, until Close.
    EXPECT_EQ(lib_.Read(buffer, count), -64);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(lib_.SendPrep(), -64);
    EXPECT_EQ(lib_.WaitEvent(), 2u);
    EXPECT_EQ(lib_.Close(), 0);
    // After Close the port can be opened again and is clean.
    ASSERT_EQ(lib_.OpenWithDcb(port_, 256000, 0, 8, 0), 0);
    EXPECT_EQ(lib_.SendPrep(), 0);
}

// Whatever an earlier session left in the receive state, the first line after the port is
// opened again arrives alone and in its own batch.
TEST_F(TalluxOnPty, OpeningAgainStartsWithAnEmptyReceiveState) {
    struct Case {
        const char* name;
        std::vector<std::string> reads; // before the port is closed
        bool linkFailed;
    };
    const std::string five = "OK\r\nOK\r\nOK\r\nOK\r\nOK\r\n";
    const Case cases[] = {
        {"half a line when the device was unplugged", {"PUTD,  1,  1,123"}, false},
        {"inside an overlong line", {std::string(70, 'x')}, false},
        {"more than five lines waiting", {five + "NG\r\n"}, true},
        {"lines handed over and never taken", {"OK\r\nNG\r\n"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t last = 0;
        for (const auto& r : c.reads) {
            sys_.Push({0, r});
            last = lib_.WaitEvent();
        }
        // Only the case with more than five waiting lines fails the link.
        EXPECT_EQ(last == 2u, c.linkFailed);
        ASSERT_EQ(lib_.Close(), 0);
        ASSERT_EQ(lib_.OpenWithDcb(port_, 256000, 0, 8, 0), 0);
        // After reopening, nothing from the earlier session remains: no count, no list and no
        // failure text.
        EXPECT_EQ(lib_.PendingReplyCount(), 0);
        EXPECT_EQ(lib_.LinkedListReply_First(), nullptr);
        EXPECT_EQ(lib_.TakeLinkFailureText(), "");
        sys_.Push({0, "PUTD,  1,  1,220000\r\n"});
        EXPECT_EQ(lib_.WaitEvent(), 1u);
        EXPECT_EQ(TakeLines(), std::vector<std::string>{"PUTD,  1,  1,220000\r\n"});
    }
}

TEST_F(TalluxOnPty, CommandsGoOutWithCrLf) {
    EXPECT_EQ(lib_.SendPrep(), 0);
    EXPECT_EQ(lib_.SendStart(), 0);
    ErrorNumber error = -1;
    // SetSendData adds the CR LF itself and reports success with error 0.
    EXPECT_TRUE(lib_.SetSendData(CTalluxLib::EdgeCommand(1, 1), error));
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(lib_.SetSendData(CTalluxLib::MeasCommand(2), error));
    const std::string expected = "PREP\r\nSTAR\r\nEDGE,  1,  1\r\nMEAS,  2\r\n";
    // PREP and STAR are sent in full, each ending in CR LF.
    EXPECT_EQ(pty_.Receive(expected.size()), expected);
    // SendLength is the last command's length with its CR LF: 8 + 2 = 10.
    EXPECT_EQ(lib_.SendLength, 10);
}

TEST_F(TalluxOnPty, CommandLengthLimits) {
    ErrorNumber error = 0;
    // 1021 bytes plus CR LF make 1023 bytes, the longest command accepted.
    const std::string longest(1021, 'A');
    EXPECT_TRUE(lib_.SetSendData(longest, error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(pty_.Receive(1023), longest + "\r\n");
    // One more byte, or an empty command, is refused with 200002.
    EXPECT_FALSE(lib_.SetSendData(std::string(1022, 'A'), error));
    EXPECT_EQ(error, 200002);
    EXPECT_FALSE(lib_.SetSendData("", error));
    EXPECT_EQ(error, 200002);
    // The short receive comes back empty because neither refused command wrote anything.
    EXPECT_EQ(pty_.Receive(1, 50), ""); // nothing written
}

TEST_F(TalluxOnPty, IdentifyAnswerLosesItsLineBreaks) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // CR LF pairs are removed even from the middle of the answer, so a split word is joined again.
    for (const Case& c : {Case{"TalluxVk\r\n", "TalluxVk"}, Case{"Tallux\r\nVk\r\n", "TalluxVk"}}) {
        pty_.Send(c.bytes);
        std::string text;
        ErrorNumber error = -1;
        EXPECT_TRUE(lib_.GetReceiveData(text, error)) << c.bytes;
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(error, 0);
    }
    std::string text = "kept";
    ErrorNumber error = 0;
    EXPECT_FALSE(lib_.GetReceiveData(text, error)); // nothing came
    // With nothing received, the call fails with 200001.
    EXPECT_EQ(error, 200001);
}

TEST(TalluxClosed, WritesAndReadsOnAClosedPortFail) {
    CTalluxLib lib;
    ErrorNumber error = 0;
    EXPECT_FALSE(lib.SetSendData("PREP", error));
    // On a closed port a send fails with −54, and SendLength stays 0.
    EXPECT_EQ(error, -54);
    EXPECT_EQ(lib.SendLength, 0);
    std::string text;
    EXPECT_FALSE(lib.GetReceiveData(text, error));
    EXPECT_EQ(error, 200001);
    // On a closed port WaitEvent reports a failed link with the same text as a failed read.
    EXPECT_EQ(lib.WaitEvent(), 2u);
    EXPECT_EQ(lib.TakeLinkFailureText(), "NG(1)");
}

TEST(TakeReplies, AnEmptyListIsReportedAndTheBatchStillEnds) {
    CTalluxLib lib;
    std::vector<std::string> status;
    int handled = 0;
    lib.TakeReplies([&](const DeviceReply&) { ++handled; },
                    [&](const std::string& s) { status.push_back(s); });
    // An empty list is reported through the status callback, and the reply handler is never
    // called.
    EXPECT_EQ(status, std::vector<std::string>{"LinkedListReply_First() error"});
    EXPECT_EQ(handled, 0);
}

TEST_F(TalluxOnPty, TakeRepliesStopsTheBatchAtAFormatError) {
    sys_.Push({0, "OK\r\nPUTD,  1,  2,5\r\nXXXXX\r\nNG\r\n"});
    ASSERT_EQ(lib_.WaitEvent(), 1u);
    std::vector<std::string> status;
    std::vector<DeviceReply> replies;
    // Lines are parsed in order, and each accepted one goes to the handler. The first format error
    // is reported and ends the batch, so the NG after it is never handled.
    lib_.TakeReplies([&](const DeviceReply& r) { replies.push_back(r); },
                     [&](const std::string& s) { status.push_back(s); });
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].Kind, ReplyKind::Ack);
    EXPECT_EQ(replies[1].Kind, ReplyKind::CaptureData);
    EXPECT_EQ(replies[1].Time, 5u);
    EXPECT_EQ(status, std::vector<std::string>{"Error No. [200001] : Wrong reply format."});
    // The lines after the error are freed with the batch, and the pending count is reset.
    EXPECT_EQ(lib_.PendingReplyCount(), 0);
    EXPECT_EQ(lib_.LinkedListReply_First(), nullptr);
}

} // namespace
} // namespace kivalo
