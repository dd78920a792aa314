// Where the device event thread reports to the user-interface thread: "replies are
// waiting" (kDeviceReadyMessage) and "the link failed" (kDeviceFailureMessage). The Qt view posts a
// queued event; the tests and the command-line tools queue the numbers themselves.
#pragma once

#include <cstdint>

namespace kivalo {

// WM_USER + 33: replies are waiting in the reply list.
inline constexpr uint32_t kDeviceReadyMessage = 1057;
// WM_USER + 34: the link failed; the event thread has ended.
inline constexpr uint32_t kDeviceFailureMessage = 1058;

class IDeviceMessageSink {
public:
    virtual ~IDeviceMessageSink() = default;
    // Called on the event thread. Must be thread-safe, must not block and must not call
    // back into the event thread (no stop request from inside): queue and return.
    virtual void PostDeviceMessage(uint32_t message) = 0;
};

} // namespace kivalo
