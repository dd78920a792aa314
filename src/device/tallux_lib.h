// CTalluxLib: the protocol of the Tallux timing device on top of the serial port. Frames
// and sends the commands ("PREP", "STAR", "MEAS,%3d", "EDGE,%3d,%3d", "VKID", each followed
// by CR LF); on the event thread (WaitEvent) cuts the device's byte stream into reply lines
// and keeps them, in arrival order, in the reply list until the user-interface thread takes
// them; on the user-interface thread parses each line into a DeviceReply.
//
// Hand-over: the event thread appends lines and raises PendingReplyCount, returns
// kWaitEventReady and sleeps on the wake-up event; the user-interface thread, on message
// kDeviceReadyMessage, walks the list (TakeReplies, or LinkedListReply_First/Next), frees it,
// clears the count (TakePendingReplyCount) and sets the wake-up event (the event thread's
// SetWakeEvent). At most PendingReplyLimit (5) lines may wait.
#pragma once

#include "device/comm_vk.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivalo {

enum class ReplyKind : uint8_t {
    Other = 0,          // a body of 0, 1 or 3 bytes
    Ack = 1,            // "OK" (Ok 1) or "NG" (Ok 0)
    CaptureNotice = 2,  // "PUTN,uuu,ccc"
    CaptureData = 3,    // "PUTD,uuu,ccc,time"
    Overflow = 4,       // "OFLW"
    Timeout = 5,        // "TOUT"
    CaptureTimeout = 6, // "TOUT,n" (n in User)
    Status = 7,         // "STAT,n" (n in User)
};

struct DeviceReply {
    ReplyKind Kind = ReplyKind::Other;
    uint8_t Ok = 0;
    uint8_t User = 0;
    uint8_t Capture = 0;
    uint32_t Time = 0; // microseconds of the device clock
};

// One waiting reply line, CR LF included.
struct ReplyNode {
    int32_t Length = 0;
    std::vector<uint8_t> Data;
};

// The waiting reply lines in arrival order, with the walking position of
// LinkedListReply_First / LinkedListReply_Next.
class ReplyList {
public:
    bool Append(std::span<const uint8_t> line); // false when memory ran out
    const ReplyNode* First();
    const ReplyNode* Next();
    void Free();
    size_t Size() const { return nodes_.size(); }
    bool Empty() const { return nodes_.empty(); }

private:
    std::list<ReplyNode> nodes_;
    std::list<ReplyNode>::iterator current_ = nodes_.end();
};

// Cuts a byte stream into reply lines in a 64-byte line buffer. A line is complete when it
// ends in CR LF with at least one byte before them. A line that fills the buffer without
// CR LF is dropped, up to and including the CR LF that ends it, and counted; the buffer is
// never overrun.
class ReplyLineAssembler {
public:
    static constexpr int32_t kLineBufferSize = 64;

    bool HasCompleteLine() const;
    void Push(uint8_t byte);
    std::span<const uint8_t> Line() const { return {buffer_.data(), static_cast<size_t>(length_)}; }
    int32_t Length() const { return length_; }
    // Drops the line being assembled (a complete line has been handed over).
    void Clear() { length_ = 0; }
    // Drops the line being assembled and ends the skipping of an overlong line: the start
    // of a new session on the port.
    void Reset() {
        length_ = 0;
        discarding_ = false;
        lastDiscarded_ = 0;
    }
    uint32_t DroppedLines() const { return dropped_; }

private:
    std::array<uint8_t, kLineBufferSize> buffer_{};
    int32_t length_ = 0;
    bool discarding_ = false; // inside an overlong line, waiting for its CR LF
    uint8_t lastDiscarded_ = 0;
    uint32_t dropped_ = 0;
};

class CTalluxLib : public CCommVk {
public:
    static constexpr int32_t kSendBufferSize = 1024;
    static constexpr size_t kLongestCommand = 1021; // text + CR + LF + zero byte
    static constexpr int32_t kDefaultPendingReplyLimit = 5;
    static constexpr std::string_view kIdentifyCommand = "VKID";
    static constexpr std::string_view kIdentifyAnswer = "TalluxVk";

    CTalluxLib() = default;
    ~CTalluxLib() override;

    // The receive step of the event thread: kWaitEventReady when replies wait,
    // kWaitEventFailed when the link failed (its message in TakeLinkFailureText),
    // kWaitEventIdle when there is nothing to report.
    uint32_t WaitEvent() override;

    // Sends `command` followed by CR LF. Empty or longer than 1021 bytes: 200002 and
    // nothing is written. A failed write: its error, SendLength 0.
    bool SetSendData(std::string_view command, ErrorNumber& error);
    ErrorNumber SendPrep();
    ErrorNumber SendStart();
    // "MEAS,%3d" and "EDGE,%3d,%3d" ("%3d": right-aligned in three characters).
    static std::string MeasCommand(int32_t mode);
    static std::string EdgeCommand(int32_t capture, int32_t edgeMode);
    // One read of at most 128 bytes; the bytes with every CR and LF removed. 200001 when
    // the read fails or brings nothing.
    bool GetReceiveData(std::string& text, ErrorNumber& error);

    // The reply grammar; records the accepted line in LastReply. 0 or 200001. Decided by the
    // body length and fixed byte positions; every number field (User and Capture at bytes 5
    // and 9 in three characters, the time after byte 12, the count of "TOUT," and "STAT,")
    // is the blanks of its right alignment and then decimal digits up to its end, of a value
    // its field holds (8 bits, the time 32 bits). Anything else is 200001, never a number.
    ErrorNumber ParseReply(int32_t length, const uint8_t* line, DeviceReply& reply);
    // The same without touching the object (for callers that only parse).
    static ErrorNumber ParseReplyLine(std::span<const uint8_t> line, DeviceReply& reply);
    // 200000 + index for index 1 or 2 (recorded in LastErrorNo); -1 otherwise.
    ErrorNumber SetErrorNo(int32_t index);

    // The reply list (event thread: Append; user-interface thread: the rest, between
    // kDeviceReadyMessage and setting the wake-up event).
    bool LinkedListReply_Append();
    const ReplyNode* LinkedListReply_First() { return receive_.Replies.First(); }
    const ReplyNode* LinkedListReply_Next() { return receive_.Replies.Next(); }
    void LinkedListReply_Free() { receive_.Replies.Free(); }

    // The user-interface side of one batch (kDeviceReadyMessage): walks the waiting lines in
    // arrival order and hands each parsed reply to `handle`. An empty list shows
    // "LinkedListReply_First() error" through `status`; a line that does not parse shows
    // its error message ("Error No. [200001] : Wrong reply format.") and ends the batch, the
    // rest being discarded. Then frees the list and clears the pending count. The caller
    // sets the wake-up event afterwards (the event thread's SetWakeEvent).
    void TakeReplies(const std::function<void(const DeviceReply&)>& handle,
                     const std::function<void(const std::string&)>& status);

    int32_t PendingReplyCount() const {
        return receive_.PendingReplyCount.load(std::memory_order_acquire);
    }
    // Clears the count (atomic exchange) and returns what it was.
    int32_t TakePendingReplyCount() {
        return receive_.PendingReplyCount.exchange(0, std::memory_order_acq_rel);
    }
    int32_t PendingReplyLimit() const { return receive_.PendingReplyLimit; }
    // A fresh receive state: empty list and line buffer, count 0, the given limit (the main
    // view's creation). Only while no event thread runs.
    void ResetReceiveState(int32_t limit = kDefaultPendingReplyLimit);
    // Empties the receive state and keeps the limit: the half line a device left when it was
    // unplugged, the skipping of an overlong line, and the replies waiting or handed over
    // and not taken (after "NG(2-2)" they would fill the count for ever). Every opening of
    // the port does this, so a new session never sees bytes of an old one. Only while no
    // event thread runs.
    void ClearReceiveState();
    // Reply lines dropped because they did not fit the line buffer.
    uint32_t DroppedLineCount() const { return receive_.Line.DroppedLines(); }

    // What the event thread would have shown in a message box when the link failed
    // ("NG(1)", "NG(2-1)", "NG(2-2)", "NG(3-1)", "NG(3-2)"); empty when nothing. Taking it
    // clears it. The user-interface thread shows it (OK button) when it handles
    // kDeviceFailureMessage.
    std::string TakeLinkFailureText();

    int32_t SendLength = 0;
    std::array<uint8_t, kSendBufferSize> SendBuffer{};
    int32_t LastReplyLength = 0;
    std::array<uint8_t, kSendBufferSize> LastReply{};
    ErrorNumber LastErrorNo = 0;

private:
    // The receive state: written by the event thread while it holds the reply list, read
    // by the user-interface thread while it holds it.
    struct ReceiveState {
        ReplyLineAssembler Line;
        std::atomic<int32_t> PendingReplyCount{0};
        int32_t PendingReplyLimit = kDefaultPendingReplyLimit;
        ReplyList Replies;
    };

    // Appends the line in the buffer and counts it; false with the message on failure.
    bool HandOverLine(const char* appendFailure, const char* limitFailure, const char* traceOp);
    uint32_t Fail(const char* message);
    void BeginSession() override { ClearReceiveState(); }

    ReceiveState receive_;
    std::mutex failureMutex_;
    std::string failureText_;
};

} // namespace kivalo
