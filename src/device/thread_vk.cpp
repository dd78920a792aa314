/*
 * Runs the device event thread and passes the reply list between it and the user-interface thread
 * through a shared manual-reset wake-up event guarded by HandleMutex. Start creates and sets the
 * event, fills the shared block and launches ThreadProcedure. The thread waits on the event and
 * calls the target's WaitEvent. When replies wait, it resets the event and posts the ready
 * message; on a failure it posts the failure message and ends. SetWakeEvent lets it go on.
 * RequestStop wakes and joins the thread, which drops the event and clears Running as it leaves.
 */
#include "device/thread_vk.h"

#include "platform/thread_priority.h"

#include <system_error>

namespace kivalo {

EventThread::~EventThread() {
    RequestStop();
}

// Hands out a copy of the shared pointer taken under the lock, so a caller keeps the event alive
// even if the thread drops the handle meanwhile.
std::shared_ptr<ManualResetEvent> EventThread::WakeEvent() const {
    std::lock_guard lock(HandleMutex);
    return WakeEventHandle;
}

bool EventThread::HasWakeEvent() const {
    return WakeEvent() != nullptr;
}

// A reset event while the thread runs means the thread has posted its replies and is waiting, or
// about to wait, for SetWakeEvent.
bool EventThread::RepliesHandedOver() const {
    const auto event = WakeEvent();
    return event != nullptr && IsRunning() && !event->IsSet();
}

bool EventThread::ThreadOwnsReplies() const {
    const auto event = WakeEvent();
    return event != nullptr && IsRunning() && event->IsSet();
}

bool EventThread::Start(IDeviceMessageSink* window, CThreadVk_Interface* target) {
    if (window == nullptr || target == nullptr) {
        return false;
    }
    std::shared_ptr<ManualResetEvent> event;
    {
        std::lock_guard lock(HandleMutex);
        if (WakeEventHandle != nullptr) {
            return false; // an event already exists
        }
        WakeEventHandle = std::make_shared<ManualResetEvent>(kWakeEventName, false);
        event = WakeEventHandle;
    }
    // Set, so that the thread's first wait passes at once.
    event->Set();
    if (Block.Running.load(std::memory_order_acquire)) {
        return false;
    }
    if (Thread.joinable()) {
        Thread.join(); // a thread that ended by itself
    }
    Block.Window = window;
    Block.ReadyMessage = kDeviceReadyMessage;
    Block.FailureMessage = kDeviceFailureMessage;
    Block.Target = target;
    Block.Running.store(true, std::memory_order_release);
    Block.KeepRunning.store(true, std::memory_order_release);
    try {
        // std::thread throws system_error when no thread can be started; the flags and the event
        // are undone so that a later Start can succeed.
        Thread = std::thread([this] { ThreadProcedure(); });
    } catch (const std::system_error&) {
        Block.Running.store(false, std::memory_order_release);
        Block.KeepRunning.store(false, std::memory_order_release);
        std::lock_guard lock(HandleMutex);
        WakeEventHandle.reset();
        return false;
    }
    return true;
}

void EventThread::ThreadProcedure() {
    RaiseCurrentThreadPriority();
    uint32_t previous = 0;
    while (Block.KeepRunning.load(std::memory_order_acquire)) {
        // previous starts at 0, so the first pass waits and passes at once on the event Start set.
        // After an idle result the wait is skipped and WaitEvent is called again straight away.
        if (previous != kWaitEventIdle) {
            auto event = WakeEvent();
            if (event == nullptr) {
                break;
            }
            event->Wait();
        }
        previous = Block.Target->WaitEvent();
        if (previous == kWaitEventIdle) {
            continue;
        }
        // Only the low byte counts, so 0x101 is also ready. Any other non-idle value, such as
        // kWaitEventFailed (2), takes the failure path below.
        if ((previous & 0xFF) == kWaitEventReady) {
            // Reset before posting, so the user-interface thread's set is never undone.
            auto event = WakeEvent();
            if (event != nullptr) {
                event->Reset();
            }
            // No message is posted once a stop is requested.
            if (Block.Window != nullptr && Block.KeepRunning.load(std::memory_order_acquire)) {
                Block.Window->PostDeviceMessage(Block.ReadyMessage);
            }
            if (event == nullptr) {
                break;
            }
            continue;
        }
        if (Block.Window != nullptr && Block.KeepRunning.load(std::memory_order_acquire)) {
            Block.Window->PostDeviceMessage(Block.FailureMessage);
        }
        break;
    }
    // Forget the event first: a new start may follow as soon as Running is clear.
    {
        std::lock_guard lock(HandleMutex);
        WakeEventHandle.reset();
    }
    Block.Running.store(false, std::memory_order_release);
}

void EventThread::RequestStop() {
    if (Block.Running.load(std::memory_order_acquire)) {
        Block.KeepRunning.store(false, std::memory_order_release);
        // Setting the event frees a thread sleeping after a hand-over, and WakeWaitEvent frees one
        // blocked inside WaitEvent; the thread may be in either place.
        if (auto event = WakeEvent()) {
            event->Set();
        }
        if (Block.Target != nullptr) {
            Block.Target->WakeWaitEvent();
        }
    }
    // Joining from the event thread itself would throw, so that case only skips the join.
    if (Thread.joinable() && Thread.get_id() != std::this_thread::get_id()) {
        Thread.join();
    }
}

void EventThread::Reset() {
    RequestStop();
    Block.KeepRunning.store(false, std::memory_order_release);
    Block.Running.store(false, std::memory_order_release);
    Block.ReadyMessage = 0;
    Block.FailureMessage = 0;
    Block.Target = nullptr;
    Block.Window = nullptr;
    std::lock_guard lock(HandleMutex);
    WakeEventHandle.reset();
}

bool EventThread::SetWakeEvent() {
    auto event = WakeEvent();
    if (event == nullptr) {
        return false;
    }
    event->Set();
    return true;
}

} // namespace kivalo
