/*
 * Implements the device's line protocol over the port's Read and Write. Commands go out as text
 * with CR LF appended. On the event thread, WaitEvent feeds incoming bytes to a
 * ReplyLineAssembler, queues each complete CR LF line in a ReplyList, and counts it in
 * PendingReplyCount up to PendingReplyLimit. TakeReplies later parses each queued line into a
 * DeviceReply, stopping at the first malformed one, then empties the queue and resets the count. A
 * link failure's text is kept under failureMutex_ until TakeLinkFailureText takes it.
 */
#include "device/tallux_lib.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

namespace kivalo {
namespace {

constexpr std::string_view kClass = "CTalluxLib";
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;

// A position past the end is simply no match, so checks on short bodies fail instead of reading
// beyond them.
bool ByteIs(std::span<const uint8_t> line, size_t at, char c) {
    return at < line.size() && line[at] == static_cast<uint8_t>(c);
}

bool BytesAre(std::span<const uint8_t> line, size_t at, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (!ByteIs(line, at + i, text[i])) {
            return false;
        }
    }
    return true;
}

// One number field of a reply, from byte `from` up to (not including) byte `to` of the
// body: the blanks of its right alignment, then one or more decimal digits and nothing
// else, of a value no greater than `largest`. A field that is not written so (a letter, a
// sign, a blank between digits, no digit at all, line noise) or does not fit is no number.
std::optional<uint64_t> ReadField(std::span<const uint8_t> body, size_t from, size_t to,
                                  uint64_t largest) {
    // A range outside the body is no number.
    if (from > to || to > body.size()) {
        return std::nullopt;
    }
    size_t i = from;
    // Right-alignment blanks come first. " 12" gives 12, "1 2" stops at the blank, and "   " has
    // no digit and is no number.
    while (i < to && body[i] == ' ') {
        ++i;
    }
    if (i == to) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (; i < to; ++i) {
        if (body[i] < '0' || body[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (body[i] - '0'); // largest < 2^32: never overflows
        // Checked after each digit, e.g. "256" against 255 fails on its last digit.
        if (value > largest) {
            return std::nullopt;
        }
    }
    return value;
}

// User, Capture and the counts of the time-out and status replies are 8-bit fields.
std::optional<uint8_t> ReadByteField(std::span<const uint8_t> body, size_t from, size_t to) {
    const auto value = ReadField(body, from, to, std::numeric_limits<uint8_t>::max());
    if (!value) {
        return std::nullopt;
    }
    return static_cast<uint8_t>(*value);
}

std::string_view AsText(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

constexpr ErrorNumber kFormat = err::kWrongReplyFormat;

// A body of two bytes: "OK" or "NG".
ErrorNumber ParseTwoByteBody(std::span<const uint8_t> body, DeviceReply& reply) {
    if (BytesAre(body, 0, "OK") || BytesAre(body, 0, "NG")) {
        reply.Kind = ReplyKind::Ack;
        // Ok is 1 for "OK" and 0 for "NG".
        reply.Ok = body[0] == 'O' ? 1 : 0;
        return err::kSuccess;
    }
    return kFormat;
}

// A body of four bytes: "OFLW" or "TOUT".
ErrorNumber ParseFourByteBody(std::span<const uint8_t> body, DeviceReply& reply) {
    const std::string_view text = AsText(body);
    if (text == "OFLW") {
        reply.Kind = ReplyKind::Overflow;
        return err::kSuccess;
    }
    if (text == "TOUT") {
        reply.Kind = ReplyKind::Timeout;
        return err::kSuccess;
    }
    return kFormat;
}

// A body of 0, 1 or 3 bytes: no reply of the device has it; it is taken as it is.
ErrorNumber ParseShortBody(DeviceReply& reply) {
    // Kind Other with every field left at 0.
    reply.Kind = ReplyKind::Other;
    return err::kSuccess;
}

// "PUTN,uuu,c…" and "PUTD,uuu,ccc,time…", with commas at bytes 4, 8 (and 12).
ErrorNumber ParseCaptureReport(std::span<const uint8_t> body, DeviceReply& reply) {
    // For example, in "PUTD,  1,  2,12345" the user field is bytes 5..7, capture 9..11 and time 13
    // to the end.
    if (!ByteIs(body, 1, 'U')) {
        return kFormat;
    }
    if (BytesAre(body, 2, "TN")) {
        // Kind is set before the comma checks, so a malformed notice returns kFormat with Kind
        // already CaptureNotice.
        reply.Kind = ReplyKind::CaptureNotice;
        if (!ByteIs(body, 4, ',') || !ByteIs(body, 8, ',')) {
            return kFormat;
        }
        const auto user = ReadByteField(body, 5, 8);
        // In a notice the capture field runs to the end of the body.
        const auto capture = ReadByteField(body, 9, body.size());
        if (!user || !capture) {
            return kFormat;
        }
        reply.User = *user;
        reply.Capture = *capture;
        return err::kSuccess;
    }
    if (!BytesAre(body, 2, "TD")) {
        return kFormat;
    }
    reply.Kind = ReplyKind::CaptureData;
    if (!ByteIs(body, 4, ',') || !ByteIs(body, 8, ',') || !ByteIs(body, 12, ',')) {
        return kFormat;
    }
    const auto user = ReadByteField(body, 5, 8);
    const auto capture = ReadByteField(body, 9, 12);
    const auto time = ReadField(body, 13, body.size(), std::numeric_limits<uint32_t>::max());
    if (!user || !capture || !time) {
        return kFormat;
    }
    reply.User = *user;
    reply.Capture = *capture;
    reply.Time = static_cast<uint32_t>(*time);
    return err::kSuccess;
}

// "TOUT,n" (a capture time-out) or "STAT,n" (a status): `rest` follows the first byte,
// the number from byte 5 goes into User.
ErrorNumber ParseCountReport(std::span<const uint8_t> body, std::string_view rest, ReplyKind kind,
                             DeviceReply& reply) {
    // The first byte was matched by the caller, so "OUT" completes "TOUT"; "TOUT,3" gives User 3.
    if (!BytesAre(body, 1, rest)) {
        return kFormat;
    }
    reply.Kind = kind;
    if (!ByteIs(body, 4, ',')) {
        return kFormat;
    }
    const auto count = ReadByteField(body, 5, body.size());
    if (!count) {
        return kFormat;
    }
    reply.User = *count;
    return err::kSuccess;
}

// A body of five bytes or more, by its first byte. A known head without its comma at byte
// 4 is a wrong reply format too.
ErrorNumber ParseLongBody(std::span<const uint8_t> body, DeviceReply& reply) {
    // Only called for bodies of five bytes or more, so byte 0 always exists.
    switch (body[0]) {
    case 'P':
        return ParseCaptureReport(body, reply);
    case 'T':
        return ParseCountReport(body, "OUT", ReplyKind::CaptureTimeout, reply);
    case 'S':
        return ParseCountReport(body, "TAT", ReplyKind::Status, reply);
    default:
        return kFormat;
    }
}

} // namespace

// ---- ReplyList ----------------------------------------------------------------------------

bool ReplyList::Append(std::span<const uint8_t> line) {
    try {
        ReplyNode node;
        // The length is kept alongside the bytes, because TakeReplies passes it to ParseReply.
        node.Length = static_cast<int32_t>(line.size());
        node.Data.assign(line.begin(), line.end());
        nodes_.push_back(std::move(node));
    } catch (const std::bad_alloc&) {
        // A failed allocation is reported as false rather than thrown to the event thread.
        return false;
    }
    return true;
}

const ReplyNode* ReplyList::First() {
    // Restarts the walk; Next then moves on from this position.
    current_ = nodes_.begin();
    return current_ == nodes_.end() ? nullptr : &*current_;
}

const ReplyNode* ReplyList::Next() {
    // Once at the end, Next keeps returning null.
    if (current_ == nodes_.end()) {
        return nullptr;
    }
    ++current_;
    return current_ == nodes_.end() ? nullptr : &*current_;
}

void ReplyList::Free() {
    nodes_.clear();
    // clear invalidates the iterator, so it is set again to the new end.
    current_ = nodes_.end();
}

// ---- ReplyLineAssembler -----------------------------------------------------------------

bool ReplyLineAssembler::HasCompleteLine() const {
    // At least one byte must come before CR LF; a lone CR LF stays in the buffer.
    return length_ > 2 && buffer_[length_ - 2] == kCr && buffer_[length_ - 1] == kLf;
}

void ReplyLineAssembler::Push(uint8_t byte) {
    if (discarding_) {
        // Skip the rest of an overlong line, up to and including its CR LF.
        if (lastDiscarded_ == kCr && byte == kLf) {
            // Discarding ends after the CR LF, so the next byte starts a fresh line.
            discarding_ = false;
            lastDiscarded_ = 0;
        } else {
            lastDiscarded_ = byte;
        }
        return;
    }
    // WaitEvent hands over a complete line before pushing, so a full buffer here holds no complete
    // line.
    if (length_ >= kLineBufferSize) {
        // The buffer is full and holds no complete line: drop it.
        ++dropped_;
        discarding_ = true;
        // Seeded with the last buffered byte, so a CR at the buffer's end followed by this LF ends
        // discarding at once.
        lastDiscarded_ = buffer_[kLineBufferSize - 1];
        length_ = 0;
        // The recursive call takes the byte in discarding mode.
        Push(byte);
        return;
    }
    buffer_[length_++] = byte;
}

// ---- CTalluxLib ---------------------------------------------------------------------------

CTalluxLib::~CTalluxLib() = default;

ErrorNumber CTalluxLib::SetErrorNo(int32_t index) {
    // Only indexes 1 and 2 set LastErrorNo, to kProtocolBase plus the index; any other index
    // returns -1 and leaves it as it was.
    if (index == 1 || index == 2) {
        LastErrorNo = err::kProtocolBase + index;
        return LastErrorNo;
    }
    return -1;
}

bool CTalluxLib::SetSendData(std::string_view command, ErrorNumber& error) {
    error = err::kSuccess;
    // The length bound keeps room for CR, LF and the 0 after the command in SendBuffer.
    if (command.empty() || command.size() > kLongestCommand) {
        error = SetErrorNo(2);
        TraceOutcome(traceSink_, kClass, "SetSendData", [] { return std::string("なし"); });
        return false;
    }
    std::memcpy(SendBuffer.data(), command.data(), command.size());
    SendBuffer[command.size()] = kCr;
    SendBuffer[command.size() + 1] = kLf;
    SendBuffer[command.size() + 2] = 0;
    // The count covers the CR LF but not the terminating 0.
    SendLength = static_cast<int32_t>(command.size() + 2);
    TraceOutcome(traceSink_, kClass, "Sending", [&] {
        return std::string(reinterpret_cast<const char*>(SendBuffer.data()), SendLength);
    });
    uint32_t written = 0;
    error = Write(static_cast<uint32_t>(SendLength), SendBuffer.data(), written);
    if (error != err::kSuccess) {
        // Cleared on failure so no half-sent command stays recorded.
        SendLength = 0;
        return false;
    }
    return true;
}

ErrorNumber CTalluxLib::SendPrep() {
    ErrorNumber error = 0;
    // Only the error number is returned; the bool result is not needed.
    SetSendData("PREP", error);
    return error;
}

ErrorNumber CTalluxLib::SendStart() {
    ErrorNumber error = 0;
    SetSendData("STAR", error);
    return error;
}

std::string CTalluxLib::MeasCommand(int32_t mode) {
    char text[32];
    // %3d right-aligns in three columns, e.g. mode 5 gives "MEAS,  5".
    std::snprintf(text, sizeof text, "MEAS,%3d", static_cast<int>(mode));
    return text;
}

std::string CTalluxLib::EdgeCommand(int32_t capture, int32_t edgeMode) {
    char text[48];
    // Capture 1 with mode 12 gives "EDGE,  1, 12".
    std::snprintf(text, sizeof text, "EDGE,%3d,%3d", static_cast<int>(capture),
                  static_cast<int>(edgeMode));
    return text;
}

bool CTalluxLib::GetReceiveData(std::string& text, ErrorNumber& error) {
    uint8_t buffer[kReadRequestBytes] = {};
    uint32_t count = 0;
    const ErrorNumber result = Read(buffer, count);
    // A read with no bytes counts as a failure, kProtocolBase + 1.
    if (result != err::kSuccess || count == 0) {
        error = SetErrorNo(1);
        return false;
    }
    text.clear();
    for (uint32_t i = 0; i < count; ++i) {
        // Every CR and LF is removed, wherever it occurs in the read.
        if (buffer[i] != kCr && buffer[i] != kLf) {
            text.push_back(static_cast<char>(buffer[i]));
        }
    }
    error = err::kSuccess;
    return true;
}

ErrorNumber CTalluxLib::ParseReplyLine(std::span<const uint8_t> line, DeviceReply& reply) {
    reply = DeviceReply{}; // fields a reply does not carry are 0
    const size_t n = line.size();
    // "OK\r\n" passes with the body "OK"; anything without the final CR LF is a wrong format.
    if (n < 2 || line[n - 2] != kCr || line[n - 1] != kLf) {
        return kFormat;
    }
    const std::span<const uint8_t> body = line.first(n - 2);
    // Bodies are dispatched by length first, then by first byte in ParseLongBody.
    switch (body.size()) {
    case 0:
    case 1:
    case 3:
        return ParseShortBody(reply);
    case 2:
        return ParseTwoByteBody(body, reply);
    case 4:
        return ParseFourByteBody(body, reply);
    default:
        return ParseLongBody(body, reply);
    }
}

ErrorNumber CTalluxLib::ParseReply(int32_t length, const uint8_t* line, DeviceReply& reply) {
    reply = DeviceReply{};
    if (length < 2 || line == nullptr) {
        return SetErrorNo(1);
    }
    const std::span<const uint8_t> bytes(line, static_cast<size_t>(length));
    if (bytes[bytes.size() - 2] != kCr || bytes[bytes.size() - 1] != kLf) {
        return SetErrorNo(1);
    }
    // Copied before parsing, so a failing reply is kept too, cut to LastReply's size.
    const size_t keep = std::min(bytes.size(), LastReply.size());
    std::memcpy(LastReply.data(), bytes.data(), keep);
    LastReplyLength = static_cast<int32_t>(keep);
    const ErrorNumber result = ParseReplyLine(bytes, reply);
    // Every parse failure becomes the single error kProtocolBase + 1.
    return result == err::kSuccess ? result : SetErrorNo(1);
}

bool CTalluxLib::LinkedListReply_Append() {
    return receive_.Replies.Append(receive_.Line.Line());
}

uint32_t CTalluxLib::Fail(const char* message) {
    {
        std::lock_guard lock(failureMutex_);
        // A later failure replaces the text of an earlier one.
        failureText_ = message;
    }
    return kWaitEventFailed;
}

std::string CTalluxLib::TakeLinkFailureText() {
    std::lock_guard lock(failureMutex_);
    // Leaves the text empty, so each failure text is taken only once.
    return std::exchange(failureText_, std::string());
}

bool CTalluxLib::HandOverLine(const char* appendFailure, const char* limitFailure,
                              const char* traceOp) {
    if (!LinkedListReply_Append()) {
        Fail(appendFailure);
        return false;
    }
    TraceOutcome(traceSink_, kClass, traceOp,
                 [&] { return std::string(AsText(receive_.Line.Line())); });
    // The count is raised first and then checked; over the limit, the increment is undone and the
    // link fails.
    const int32_t count = receive_.PendingReplyCount.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (count < 1 || count > receive_.PendingReplyLimit) {
        receive_.PendingReplyCount.fetch_sub(1, std::memory_order_acq_rel);
        Fail(limitFailure);
        return false;
    }
    // The line buffer is cleared only after a successful handover.
    receive_.Line.Clear();
    return true;
}

uint32_t CTalluxLib::WaitEvent() {
    uint8_t buffer[kReadRequestBytes] = {};
    uint32_t count = 0;
    if (Read(buffer, count) != err::kSuccess) {
        // Any read error, line events included, ends the link with "NG(1)".
        return Fail("NG(1)");
    }
    if (count == 0) {
        // A read time-out with no bytes still reports Ready while earlier replies are waiting.
        const int32_t pending = PendingReplyCount();
        if (pending > 0) {
            TraceOutcome(traceSink_, kClass, "WaitEvent",
                         [&] { return "Pending->OK[" + std::to_string(pending) + "]"; });
            return kWaitEventReady;
        }
        return kWaitEventIdle;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Checked before each byte, so a line finished by the previous byte is queued first; two
        // lines in one read are both queued.
        if (receive_.Line.HasCompleteLine() &&
            !HandOverLine("NG(2-1)", "NG(2-2)", "WaitEvent[Read1]")) {
            return kWaitEventFailed;
        }
        const uint32_t droppedBefore = receive_.Line.DroppedLines();
        receive_.Line.Push(buffer[i]);
        if (receive_.Line.DroppedLines() != droppedBefore) {
            TraceOutcome(traceSink_, kClass, "WaitEvent", [&] {
                return "Drop[" + std::to_string(receive_.Line.DroppedLines()) + "]";
            });
        }
    }
    // The last byte of the read may have completed a line.
    if (receive_.Line.HasCompleteLine() &&
        !HandOverLine("NG(3-1)", "NG(3-2)", "WaitEvent[Read2]")) {
        return kWaitEventFailed;
    }
    const int32_t pending = PendingReplyCount();
    if (pending > 0) {
        return kWaitEventReady;
    }
    TraceOutcome(traceSink_, kClass, "WaitEvent",
                 [&] { return "Pending2[" + std::to_string(pending) + "]"; });
    return kWaitEventIdle;
}

void CTalluxLib::TakeReplies(const std::function<void(const DeviceReply&)>& handle,
                             const std::function<void(const std::string&)>& status) {
    const ReplyNode* node = LinkedListReply_First();
    if (node == nullptr) {
        // An empty list is only reported; the list is still freed and the count reset below.
        if (status) {
            status("LinkedListReply_First() error");
        }
    }
    for (; node != nullptr; node = LinkedListReply_Next()) {
        DeviceReply reply;
        const ErrorNumber result = ParseReply(node->Length, node->Data.data(), reply);
        if (result != err::kSuccess) {
            std::string text;
            if (!DeviceLinkErrorText(result, text)) {
                text = FormatErrorMessage(result, "");
            }
            if (status) {
                status(text);
            }
            // Replies after a malformed one are never handled, but they are freed below all the
            // same.
            break; // the rest of the batch is discarded
        }
        if (handle) {
            handle(reply);
        }
    }
    LinkedListReply_Free();
    // Reset after freeing, so the next WaitEvent starts the count again from zero.
    TakePendingReplyCount();
}

void CTalluxLib::ResetReceiveState(int32_t limit) {
    ClearReceiveState();
    // The limit is set after clearing, so HandOverLine checks new lines against it.
    receive_.PendingReplyLimit = limit;
}

void CTalluxLib::ClearReceiveState() {
    receive_.Replies.Free();
    receive_.Line.Reset();
    receive_.PendingReplyCount.store(0, std::memory_order_release);
    // The failure text is cleared under the mutex because TakeLinkFailureText reads it from
    // another thread.
    std::lock_guard lock(failureMutex_);
    failureText_.clear();
}

} // namespace kivalo
