/*
 * Carries device messages from the event thread to the one thread that runs the controller:
 * posters append them under a mutex and signal, and the loop waits, takes them first in, first
 * out, and hands each to the matching controller handler.
 */
#include "control/queued_message_sink.h"

#include "control/measurement_controller.h"

namespace kivalo {

void QueuedMessageSink::PostDeviceMessage(uint32_t message) {
    {
        std::lock_guard lock(Mutex);
        Messages.push_back(message);
    }
    // Signalled after the lock is released, so the woken waiter can take the lock at once.
    Ready.notify_one();
}

std::optional<uint32_t> QueuedMessageSink::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(Mutex);
    if (!Ready.wait_for(lock, timeout, [this] { return !Messages.empty(); })) {
        return std::nullopt;
    }
    const uint32_t message = Messages.front();
    Messages.pop_front();
    return message;
}

size_t QueuedMessageSink::Pending() const {
    std::lock_guard lock(Mutex);
    return Messages.size();
}

std::optional<uint32_t> QueuedMessageSink::DispatchOne(CMeasurementController& controller,
                                                       std::chrono::milliseconds timeout) {
    std::optional<uint32_t> message = Wait(timeout);
    // An empty optional after a time-out equals neither message, so nothing runs; any other number
    // is returned without being handled.
    if (message == kMsgDeviceReply) {
        controller.OnDeviceReply();
    } else if (message == kMsgDeviceFailure) {
        controller.OnDeviceFailure();
    }
    return message;
}

} // namespace kivalo
