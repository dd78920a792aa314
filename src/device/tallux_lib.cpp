#include "device/tallux_lib.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace kivalo {
namespace {

constexpr std::string_view kClass = "CTalluxLib";
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;

bool IsCSpace(uint8_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The C atoi reading of the bytes from `from` to the end of the line: leading blanks, an
// optional sign, decimal digits up to the first other byte; 0 when there is no number.
// Never reads past the line; saturates instead of overflowing.
int64_t ReadNumber(std::span<const uint8_t> line, size_t from) {
    size_t i = from;
    while (i < line.size() && IsCSpace(line[i])) {
        ++i;
    }
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
        negative = line[i] == '-';
        ++i;
    }
    uint64_t value = 0;
    constexpr uint64_t kCap = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        value = value * 10 + (line[i] - '0');
        if (value > kCap) {
            value = kCap;
            // keep consuming digits without growing
            for (++i; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
            }
            break;
        }
    }
    const auto v = static_cast<int64_t>(value);
    return negative ? -v : v;
}

// A 32-bit integer read as atoi does, stored as its low 8 bits.
uint8_t LowByte(int64_t v) {
    return static_cast<uint8_t>(static_cast<uint64_t>(v) & 0xFF);
}

bool ByteIs(std::span<const uint8_t> line, size_t at, char c) {
    return at < line.size() && line[at] == static_cast<uint8_t>(c);
}

std::string_view AsText(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace

// ---- ReplyList ----------------------------------------------------------------------------

bool ReplyList::Append(std::span<const uint8_t> line) {
    try {
        ReplyNode node;
        node.Length = static_cast<int32_t>(line.size());
        node.Data.assign(line.begin(), line.end());
        nodes_.push_back(std::move(node));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

const ReplyNode* ReplyList::First() {
    current_ = nodes_.begin();
    return current_ == nodes_.end() ? nullptr : &*current_;
}

const ReplyNode* ReplyList::Next() {
    if (current_ == nodes_.end()) {
        return nullptr;
    }
    ++current_;
    return current_ == nodes_.end() ? nullptr : &*current_;
}

void ReplyList::Free() {
    nodes_.clear();
    current_ = nodes_.end();
}

// ---- ReplyLineAssembler -----------------------------------------------------------------

bool ReplyLineAssembler::HasCompleteLine() const {
    return length_ > 2 && buffer_[length_ - 2] == kCr && buffer_[length_ - 1] == kLf;
}

void ReplyLineAssembler::Push(uint8_t byte) {
    if (discarding_) {
        // Skip the rest of an overlong line, up to and including its CR LF.
        if (lastDiscarded_ == kCr && byte == kLf) {
            discarding_ = false;
            lastDiscarded_ = 0;
        } else {
            lastDiscarded_ = byte;
        }
        return;
    }
    if (length_ >= kLineBufferSize) {
        // The buffer is full and holds no complete line: drop it.
        ++dropped_;
        discarding_ = true;
        lastDiscarded_ = buffer_[kLineBufferSize - 1];
        length_ = 0;
        Push(byte);
        return;
    }
    buffer_[length_++] = byte;
}

// ---- CTalluxLib ---------------------------------------------------------------------------

CTalluxLib::~CTalluxLib() = default;

ErrorNumber CTalluxLib::SetErrorNo(int32_t index) {
    if (index == 1 || index == 2) {
        LastErrorNo = err::kProtocolBase + index;
        return LastErrorNo;
    }
    return -1;
}

bool CTalluxLib::SetSendData(std::string_view command, ErrorNumber& error) {
    error = err::kSuccess;
    if (command.empty() || command.size() > kLongestCommand) {
        error = SetErrorNo(2);
        TraceOutcome(traceSink_, kClass, "SetSendData", [] { return std::string("なし"); });
        return false;
    }
    std::memcpy(SendBuffer.data(), command.data(), command.size());
    SendBuffer[command.size()] = kCr;
    SendBuffer[command.size() + 1] = kLf;
    SendBuffer[command.size() + 2] = 0;
    SendLength = static_cast<int32_t>(command.size() + 2);
    TraceOutcome(traceSink_, kClass, "Sending", [&] {
        return std::string(reinterpret_cast<const char*>(SendBuffer.data()), SendLength);
    });
    uint32_t written = 0;
    error = Write(static_cast<uint32_t>(SendLength), SendBuffer.data(), written);
    if (error != err::kSuccess) {
        SendLength = 0;
        return false;
    }
    return true;
}

ErrorNumber CTalluxLib::SendPrep() {
    ErrorNumber error = 0;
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
    std::snprintf(text, sizeof text, "MEAS,%3d", static_cast<int>(mode));
    return text;
}

std::string CTalluxLib::EdgeCommand(int32_t capture, int32_t edgeMode) {
    char text[48];
    std::snprintf(text, sizeof text, "EDGE,%3d,%3d", static_cast<int>(capture),
                  static_cast<int>(edgeMode));
    return text;
}

bool CTalluxLib::GetReceiveData(std::string& text, ErrorNumber& error) {
    uint8_t buffer[kReadRequestBytes] = {};
    uint32_t count = 0;
    const ErrorNumber result = Read(buffer, count);
    if (result != err::kSuccess || count == 0) {
        error = SetErrorNo(1);
        return false;
    }
    text.clear();
    for (uint32_t i = 0; i < count; ++i) {
        if (buffer[i] != kCr && buffer[i] != kLf) {
            text.push_back(static_cast<char>(buffer[i]));
        }
    }
    error = err::kSuccess;
    return true;
}

ErrorNumber CTalluxLib::ParseReplyLine(std::span<const uint8_t> line, DeviceReply& reply) {
    constexpr ErrorNumber kFormat = err::kWrongReplyFormat;
    reply = DeviceReply{}; // fields a reply does not carry are 0
    const size_t n = line.size();
    if (n < 2 || line[n - 2] != kCr || line[n - 1] != kLf) {
        return kFormat;
    }
    const size_t body = n - 2;
    auto at = [&](size_t i, char c) { return ByteIs(line, i, c); };
    switch (body) {
    case 2:
        if (at(0, 'O') && at(1, 'K')) {
            reply.Kind = ReplyKind::Ack;
            reply.Ok = 1;
            return 0;
        }
        if (at(0, 'N') && at(1, 'G')) {
            reply.Kind = ReplyKind::Ack;
            reply.Ok = 0;
            return 0;
        }
        return kFormat;
    case 4: {
        const std::string_view text = AsText(line.first(4));
        if (text == "OFLW") {
            reply.Kind = ReplyKind::Overflow;
            return 0;
        }
        if (text == "TOUT") {
            reply.Kind = ReplyKind::Timeout;
            return 0;
        }
        return kFormat;
    }
    case 0:
    case 1:
    case 3:
        reply.Kind = ReplyKind::Other;
        return 0;
    default:
        break;
    }
    // Five bytes of body or more, by the first byte. A known head without its comma at
    // byte 4 is a wrong reply format too.
    switch (line[0]) {
    case 'P':
        if (!at(1, 'U')) {
            return kFormat;
        }
        if (at(2, 'T') && at(3, 'N')) {
            reply.Kind = ReplyKind::CaptureNotice;
            if (!at(4, ',')) {
                return kFormat;
            }
            reply.User = LowByte(ReadNumber(line, 5));
            if (!at(8, ',')) {
                return kFormat;
            }
            reply.Capture = LowByte(ReadNumber(line, 9));
            return 0;
        }
        if (!(at(2, 'T') && at(3, 'D'))) {
            return kFormat;
        }
        reply.Kind = ReplyKind::CaptureData;
        if (!at(4, ',') || !at(8, ',') || !at(12, ',')) {
            return kFormat;
        }
        reply.User = LowByte(ReadNumber(line, 5));
        reply.Capture = LowByte(ReadNumber(line, 9));
        reply.Time = static_cast<uint32_t>(static_cast<uint64_t>(ReadNumber(line, 13)));
        return 0;
    case 'T':
        if (!(at(1, 'O') && at(2, 'U') && at(3, 'T'))) {
            return kFormat;
        }
        reply.Kind = ReplyKind::CaptureTimeout;
        if (!at(4, ',')) {
            return kFormat;
        }
        reply.User = LowByte(ReadNumber(line, 5));
        return 0;
    case 'S':
        if (!(at(1, 'T') && at(2, 'A') && at(3, 'T'))) {
            return kFormat;
        }
        reply.Kind = ReplyKind::Status;
        if (!at(4, ',')) {
            return kFormat;
        }
        reply.User = LowByte(ReadNumber(line, 5));
        return 0;
    default:
        return kFormat;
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
    const size_t keep = std::min(bytes.size(), LastReply.size());
    std::memcpy(LastReply.data(), bytes.data(), keep);
    LastReplyLength = static_cast<int32_t>(keep);
    const ErrorNumber result = ParseReplyLine(bytes, reply);
    return result == err::kSuccess ? result : SetErrorNo(1);
}

bool CTalluxLib::LinkedListReply_Append() {
    return receive_.Replies.Append(receive_.Line.Line());
}

uint32_t CTalluxLib::Fail(const char* message) {
    {
        std::lock_guard lock(failureMutex_);
        failureText_ = message;
    }
    return kWaitEventFailed;
}

std::string CTalluxLib::TakeLinkFailureText() {
    std::lock_guard lock(failureMutex_);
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
    const int32_t count = receive_.PendingReplyCount.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (count < 1 || count > receive_.PendingReplyLimit) {
        receive_.PendingReplyCount.fetch_sub(1, std::memory_order_acq_rel);
        Fail(limitFailure);
        return false;
    }
    receive_.Line.Clear();
    return true;
}

uint32_t CTalluxLib::WaitEvent() {
    uint8_t buffer[kReadRequestBytes] = {};
    uint32_t count = 0;
    if (Read(buffer, count) != err::kSuccess) {
        return Fail("NG(1)");
    }
    if (count == 0) {
        const int32_t pending = PendingReplyCount();
        if (pending > 0) {
            TraceOutcome(traceSink_, kClass, "WaitEvent",
                         [&] { return "Pending->OK[" + std::to_string(pending) + "]"; });
            return kWaitEventReady;
        }
        return kWaitEventIdle;
    }
    for (uint32_t i = 0; i < count; ++i) {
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
            break; // the rest of the batch is discarded
        }
        if (handle) {
            handle(reply);
        }
    }
    LinkedListReply_Free();
    TakePendingReplyCount();
}

void CTalluxLib::ResetReceiveState(int32_t limit) {
    ClearReceiveState();
    receive_.PendingReplyLimit = limit;
}

void CTalluxLib::ClearReceiveState() {
    receive_.Replies.Free();
    receive_.Line.Reset();
    receive_.PendingReplyCount.store(0, std::memory_order_release);
    std::lock_guard lock(failureMutex_);
    failureText_.clear();
}

} // namespace kivalo
