// The device event thread: calls the protocol's receive step (WaitEvent) over and over at
// the highest priority the system gives, and tells the user-interface thread through an
// IDeviceMessageSink: kDeviceReadyMessage when replies are waiting, kDeviceFailureMessage when the
// link failed. After kDeviceReadyMessage it sleeps on the manual-reset wake-up event "__Alarm_Vk__"
// until the user-interface thread has taken the replies and sets the event (SetWakeEvent); that
// event is the hand-over that gives the reply list to one thread at a time.
//
// The thread belongs to the link that it reads for (TalluxMeasureLink, kivalo-device's
// monitor): one object per link, started with the link's StartVkEventThread step (Start),
// stopped and joined before the link's port closes and before the link goes.
//
// Stopping is safe and quick: the stop request clears the keep-running flag, sets the
// wake-up event, wakes a WaitEvent that is waiting for the device (WakeWaitEvent) and joins
// the thread, so the caller may close the port as soon as it returns.
//
// Message boxes: the event thread never shows one and never waits for the operator. What it
// would have shown is kept as data by the object it drives (CTalluxLib::TakeLinkFailureText)
// and shown by the user-interface thread when it handles kDeviceFailureMessage.
#pragma once

#include "device/device_message_sink.h"
#include "platform/manual_reset_event.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace kivalo {

// Results of WaitEvent as the event thread reads them.
inline constexpr uint32_t kWaitEventIdle = 260; // nothing to report: call again at once
inline constexpr uint32_t kWaitEventReady = 1;  // replies are waiting (low byte 1)
inline constexpr uint32_t kWaitEventFailed = 2; // the link failed
inline constexpr const char* kWakeEventName = "__Alarm_Vk__";

// What the event thread drives.
class CThreadVk_Interface {
public:
    // The receive step: kWaitEventIdle, a result whose low byte is 1, or a failure.
    virtual uint32_t WaitEvent() = 0;
    // Makes a WaitEvent that is waiting for the device return at once (or the next one).
    // Called by the stop request from the user-interface thread.
    virtual void WakeWaitEvent() {}

protected:
    ~CThreadVk_Interface() = default;
};

// The block shared by the event thread and the user-interface thread.
struct EventThreadBlock {
    std::atomic<bool> Running{false};     // started and not yet ended; cleared by the thread
    std::atomic<bool> KeepRunning{false}; // cleared by the user-interface thread to stop it
    uint32_t ReadyMessage = 0;            // kDeviceReadyMessage
    uint32_t FailureMessage = 0;          // kDeviceFailureMessage
    CThreadVk_Interface* Target = nullptr;
    IDeviceMessageSink* Window = nullptr;
};

class EventThread {
public:
    EventThread() = default;
    ~EventThread(); // stops and joins a thread still running
    EventThread(const EventThread&) = delete;
    EventThread& operator=(const EventThread&) = delete;

    // Starts the thread (StartVkEventThread). Fails when `window` or `target` is null, when a
    // wake-up event already exists (a thread started before has not ended), or when a thread still
    // runs (after creating and setting the event).
    bool Start(IDeviceMessageSink* window, CThreadVk_Interface* target);

    // The stop request: if the thread runs, clears KeepRunning, sets the wake-up event and
    // wakes the target; then joins the thread (also one that ended by itself). Never call
    // it on the event thread.
    void RequestStop();

    // Clears the block and forgets the wake-up event, stopping a thread first if one runs
    // (the controller does this before each start).
    void Reset();

    // The user-interface thread has taken the replies: lets the thread go on. False when
    // no wake-up event exists.
    bool SetWakeEvent();

    bool HasWakeEvent() const;
    // The thread has handed its replies over: it reset the wake-up event, posted the
    // ready message and sleeps until SetWakeEvent. Only then may the user-interface
    // thread walk the reply list.
    bool RepliesHandedOver() const;
    // The thread runs with the wake-up event set: it reads and appends to the reply list,
    // which the user-interface thread must not touch (a ready message that arrives now
    // is one whose replies were already taken).
    bool ThreadOwnsReplies() const;
    bool IsRunning() const { return Block.Running.load(std::memory_order_acquire); }
    const EventThreadBlock& SharedBlock() const { return Block; }

private:
    void ThreadProcedure();
    std::shared_ptr<ManualResetEvent> WakeEvent() const;

    EventThreadBlock Block;
    mutable std::mutex HandleMutex;
    std::shared_ptr<ManualResetEvent> WakeEventHandle; // null when no event exists
    std::thread Thread;
};

} // namespace kivalo
