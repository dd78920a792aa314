// A manual-reset event: once set it stays set, releasing every waiter, until it is reset.
// The name is kept for the record only; the event is an object of this process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace kivalo {

class ManualResetEvent {
public:
    explicit ManualResetEvent(std::string name = {}, bool initiallySet = false);

    const std::string& Name() const { return EventName; }

    void Set();
    void Reset();
    bool IsSet() const;

    // Waits until the event is set. Returns at once when it already is.
    void Wait();
    // Waits at most `timeoutMs`; true when the event was set.
    bool WaitFor(uint32_t timeoutMs);

private:
    std::string EventName;
    mutable std::mutex Mutex;
    std::condition_variable Changed;
    bool Signalled;
};

} // namespace kivalo
