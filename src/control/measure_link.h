// The device link as the measurement controller drives it: the port with its event
// thread and the protocol's commands and reply walk. TalluxMeasureLink implements it
// over CTalluxLib; the tests may script it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error_number.h"
#include "measure/measurement_settings.h"

namespace kivalo {

class CTalluxLib;
class IDeviceMessageSink;

// One parsed reply line (the fields of the protocol's DeviceReply).
struct LinkReply {
    uint8_t Kind = 0;
    uint8_t Ok = 0;
    uint8_t User = 0;
    uint8_t Capture = 0;
    uint32_t Time = 0;
};

// The replies waiting when kDeviceReadyMessage came, parsed in arrival order.
struct ReplyBatch {
    // The list held no line at all.
    bool Empty = false;
    // The replies that parsed, in order, up to the first line that did not.
    std::vector<LinkReply> Replies;
    // The ready message came for replies that were already taken (the opening sequence
    // takes them during its pauses) while the event thread reads again: nothing to walk,
    // nothing to release.
    bool Stale = false;
    // Non-zero: the line after the last reply in Replies failed to parse with this
    // number; the rest of the batch is discarded.
    ErrorNumber ParseError = 0;
};

class IMeasureLink {
public:
    virtual ~IMeasureLink() = default;

    // Opens the port with the settings' port number, baud rate, parity, stop bits and
    // data bits. 0 or the error number.
    virtual ErrorNumber OpenPort(const MeasurementSettings& settings) = 0;
    // Closes the port. 0 or the error number.
    virtual ErrorNumber ClosePort() = 0;
    // Resets the event thread's shared block and starts the thread, which posts kDeviceReadyMessage
    // and kDeviceFailureMessage to `sink`. False when it did not start.
    virtual bool StartEventThread(IDeviceMessageSink& sink) = 0;
    // Asks a running event thread to stop and returns once it no longer calls the port.
    virtual void StopEventThread() = 0;
    // True while an event thread runs.
    virtual bool EventThreadRunning() const = 0;

    // Sends one command line (the text without CR LF). 0 or the error number.
    virtual ErrorNumber SendData(std::string_view command) = 0;
    virtual ErrorNumber SendPrep() = 0;
    virtual ErrorNumber SendStart() = 0;

    // True when the event thread has handed replies over and waits for them to be
    // released. Links without an event thread say false.
    virtual bool RepliesHandedOver() const { return false; }

    // First half of the reply walk: the waiting lines, parsed.
    virtual ReplyBatch TakeReplies() = 0;
    // Second half: frees the list, clears the pending count and sets the wake-up event.
    virtual void ReleaseReplies() = 0;

    // What the event thread would have shown when the link failed (empty when nothing);
    // taking it clears it.
    virtual std::string TakeLinkFailureText() { return {}; }

    // The protocol object the conditions dialog searches the port with (may be null).
    virtual CTalluxLib* Device() = 0;
};

} // namespace kivalo
