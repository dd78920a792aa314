#include "device/thread_vk.h"

#include "platform/thread_priority.h"

#include <system_error>

namespace kivalo {

CVkEventThread::~CVkEventThread() {
    RequestStop();
}

std::shared_ptr<ManualResetEvent> CVkEventThread::WakeEvent() const {
    std::lock_guard lock(handleMutex_);
    return wakeEvent_;
}

bool CVkEventThread::HasWakeEvent() const {
    return WakeEvent() != nullptr;
}

bool CVkEventThread::RepliesHandedOver() const {
    const auto event = WakeEvent();
    return event != nullptr && IsRunning() && !event->IsSet();
}

bool CVkEventThread::ThreadOwnsReplies() const {
    const auto event = WakeEvent();
    return event != nullptr && IsRunning() && event->IsSet();
}

bool CVkEventThread::Start(IDeviceMessageSink* window, CThreadVk_Interface* target) {
    if (window == nullptr || target == nullptr) {
        return false;
    }
    std::shared_ptr<ManualResetEvent> event;
    {
        std::lock_guard lock(handleMutex_);
        if (wakeEvent_ != nullptr) {
            return false; // an event already exists
        }
        wakeEvent_ = std::make_shared<ManualResetEvent>(kWakeEventName, false);
        event = wakeEvent_;
    }
    // Set, so that the thread's first wait passes at once.
    event->Set();
    if (block_.Running.load(std::memory_order_acquire)) {
        return false;
    }
    if (thread_.joinable()) {
        thread_.join(); // a thread that ended by itself
    }
    block_.Window = window;
    block_.ReadyMessage = kDeviceReadyMessage;
    block_.FailureMessage = kDeviceFailureMessage;
    block_.Target = target;
    block_.Running.store(true, std::memory_order_release);
    block_.KeepRunning.store(true, std::memory_order_release);
    try {
        thread_ = std::thread([this] { ThreadProcedure(); });
    } catch (const std::system_error&) {
        block_.Running.store(false, std::memory_order_release);
        block_.KeepRunning.store(false, std::memory_order_release);
        std::lock_guard lock(handleMutex_);
        wakeEvent_.reset();
        return false;
    }
    return true;
}

void CVkEventThread::ThreadProcedure() {
    RaiseCurrentThreadPriority();
    uint32_t previous = 0;
    while (block_.KeepRunning.load(std::memory_order_acquire)) {
        if (previous != kWaitEventIdle) {
            auto event = WakeEvent();
            if (event == nullptr) {
                break;
            }
            event->Wait();
        }
        previous = block_.Target->WaitEvent();
        if (previous == kWaitEventIdle) {
            continue;
        }
        if ((previous & 0xFF) == kWaitEventReady) {
            // Reset before posting, so the user-interface thread's set is never undone.
            auto event = WakeEvent();
            if (event != nullptr) {
                event->Reset();
            }
            if (block_.Window != nullptr && block_.KeepRunning.load(std::memory_order_acquire)) {
                block_.Window->PostDeviceMessage(block_.ReadyMessage);
            }
            if (event == nullptr) {
                break;
            }
            continue;
        }
        if (block_.Window != nullptr && block_.KeepRunning.load(std::memory_order_acquire)) {
            block_.Window->PostDeviceMessage(block_.FailureMessage);
        }
        break;
    }
    // Forget the event first: a new start may follow as soon as Running is clear.
    {
        std::lock_guard lock(handleMutex_);
        wakeEvent_.reset();
    }
    block_.Running.store(false, std::memory_order_release);
}

void CVkEventThread::RequestStop() {
    if (block_.Running.load(std::memory_order_acquire)) {
        block_.KeepRunning.store(false, std::memory_order_release);
        if (auto event = WakeEvent()) {
            event->Set();
        }
        if (block_.Target != nullptr) {
            block_.Target->WakeWaitEvent();
        }
    }
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

void CVkEventThread::Reset() {
    RequestStop();
    block_.KeepRunning.store(false, std::memory_order_release);
    block_.Running.store(false, std::memory_order_release);
    block_.ReadyMessage = 0;
    block_.FailureMessage = 0;
    block_.Target = nullptr;
    block_.Window = nullptr;
    std::lock_guard lock(handleMutex_);
    wakeEvent_.reset();
}

bool CVkEventThread::SetWakeEvent() {
    auto event = WakeEvent();
    if (event == nullptr) {
        return false;
    }
    event->Set();
    return true;
}

} // namespace kivalo
