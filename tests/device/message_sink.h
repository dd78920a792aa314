// A message sink for the event-thread tests: queues what the event thread posts and lets
// the test wait for it, as the window's message queue would.
#pragma once

#include "device/device_message_sink.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace kivalo::test {

class RecordingSink : public IDeviceMessageSink {
public:
    void PostDeviceMessage(uint32_t message) override {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(message);
            all_.push_back(message);
        }
        cv_.notify_all();
    }
    // The next message not yet taken, waiting at most `timeoutMs`.
    std::optional<uint32_t> Next(int timeoutMs = 5000) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&] { return !queue_.empty(); })) {
            return std::nullopt;
        }
        uint32_t m = queue_.front();
        queue_.pop_front();
        return m;
    }
    std::vector<uint32_t> All() const {
        std::lock_guard lock(mutex_);
        return all_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<uint32_t> queue_;
    std::vector<uint32_t> all_;
};

} // namespace kivalo::test
