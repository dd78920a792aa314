/*
 * A manual-reset event built from a flag, a mutex and a condition variable: Set raises the flag
 * and wakes every waiter, Reset lowers it, and Wait or WaitFor return once the flag is raised or
 * the timeout runs out.
 */
#include "platform/manual_reset_event.h"

namespace kivalo {

ManualResetEvent::ManualResetEvent(std::string name, bool initiallySet)
    : EventName(std::move(name)), Signalled(initiallySet) {}

void ManualResetEvent::Set() {
    {
        std::lock_guard lock(Mutex);
        Signalled = true;
    }
    // Notifying after the lock is released means woken waiters do not block again straight away on
    // the mutex.
    Changed.notify_all();
}

void ManualResetEvent::Reset() {
    std::lock_guard lock(Mutex);
    Signalled = false;
}

bool ManualResetEvent::IsSet() const {
    std::lock_guard lock(Mutex);
    return Signalled;
}

void ManualResetEvent::Wait() {
    std::unique_lock lock(Mutex);
    Changed.wait(lock, [this] { return Signalled; });
}

bool ManualResetEvent::WaitFor(uint32_t timeoutMs) {
    std::unique_lock lock(Mutex);
    return Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this] { return Signalled; });
}

} // namespace kivalo
