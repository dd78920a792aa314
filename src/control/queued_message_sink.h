// The device message sink for programs without a window: the event thread posts kDeviceReadyMessage
// and kDeviceFailureMessage into a queue, and the program's one loop takes them out and hands them
// to the measurement controller.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "device/device_message_sink.h"

namespace kivalo {

class CMeasurementController;

class QueuedMessageSink : public IDeviceMessageSink {
public:
    // Any thread; never blocks for long.
    void PostDeviceMessage(uint32_t message) override;
    // Waits at most `timeout` for the next message.
    std::optional<uint32_t> Wait(std::chrono::milliseconds timeout);
    // Number of messages waiting.
    size_t Pending() const;
    // Takes one message (waiting at most `timeout`) and hands it to the controller:
    // kDeviceReadyMessage -> OnDeviceReply, kDeviceFailureMessage -> OnDeviceFailure. Returns the
    // message handled.
    std::optional<uint32_t> DispatchOne(CMeasurementController& controller,
                                        std::chrono::milliseconds timeout);

private:
    mutable std::mutex Mutex;
    std::condition_variable Ready;
    std::deque<uint32_t> Messages;
};

} // namespace kivalo
