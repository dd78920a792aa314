#include "device/tallux_lib.h"
#include "device/thread_vk.h"
#include "message_sink.h"
#include "platform/port_registry.h"
#include "support/pty_pair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kivalo {
namespace {

using namespace std::chrono_literals;
using test::PtyPair;
using test::RecordingSink;

// Plays WaitEvent results. With nothing scripted it waits, as a read of a silent device
// does, until a result is scripted, the wait is woken, or `idleWait` passes.
class ScriptedTarget : public CThreadVk_Interface {
public:
    uint32_t WaitEvent() override {
        std::unique_lock lock(mutex_);
        ++calls_;
        cv_.notify_all();
        cv_.wait_for(lock, idleWait, [&] { return !script_.empty() || woken_; });
        if (woken_) {
            woken_ = false;
            return resultWhenWoken;
        }
        if (script_.empty()) {
            return kWaitEventIdle;
        }
        uint32_t r = script_.front();
        script_.pop_front();
        return r;
    }
    void WakeWaitEvent() override {
        std::lock_guard lock(mutex_);
        woken_ = true;
        ++wakes_;
        cv_.notify_all();
    }
    void Script(uint32_t result) {
        std::lock_guard lock(mutex_);
        script_.push_back(result);
        cv_.notify_all();
    }
    int Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int Wakes() {
        std::lock_guard lock(mutex_);
        return wakes_;
    }
    // Waits until WaitEvent has been entered at least `n` times.
    bool WaitForCalls(int n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 5s, [&] { return calls_ >= n; });
    }

    std::chrono::milliseconds idleWait{20};
    uint32_t resultWhenWoken = kWaitEventIdle;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<uint32_t> script_;
    bool woken_ = false;
    int calls_ = 0;
    int wakes_ = 0;
};

TEST(EventThread, StartRefusesMissingWindowOrTarget) {
    EventThread thread;
    RecordingSink sink;
    ScriptedTarget target;
    EXPECT_FALSE(thread.Start(nullptr, &target));
    EXPECT_FALSE(thread.Start(&sink, nullptr));
    EXPECT_FALSE(thread.HasWakeEvent());
    EXPECT_FALSE(thread.IsRunning());
}

TEST(EventThread, OneReadyMessagePerBatchAndNoCallUntilTheEventIsSet) {
    EventThread thread;
    RecordingSink sink;
    ScriptedTarget target;
    target.Script(kWaitEventReady);
    ASSERT_TRUE(thread.Start(&sink, &target));
    EXPECT_EQ(thread.SharedBlock().ReadyMessage, 1057u);
    EXPECT_EQ(thread.SharedBlock().FailureMessage, 1058u);
    EXPECT_EQ(sink.Next(), kDeviceReadyMessage);
    // The thread now sleeps on the event: WaitEvent is not called again until it is set.
    const int calls = target.Calls();
    EXPECT_EQ(sink.Next(100), std::nullopt);
    EXPECT_EQ(target.Calls(), calls);
    EXPECT_TRUE(thread.SetWakeEvent());
    EXPECT_TRUE(target.WaitForCalls(calls + 1));
    // A second batch gives a second message.
    target.Script(0x101); // any result whose low byte is 1
    EXPECT_EQ(sink.Next(), kDeviceReadyMessage);
    thread.RequestStop();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.HasWakeEvent());
    EXPECT_EQ(sink.All(), (std::vector<uint32_t>{1057, 1057}));
}

TEST(EventThread, StartWhileAnEventExistsFailsWithoutStartingAThread) {
    EventThread thread;
    RecordingSink sink;
    ScriptedTarget first, second;
    ASSERT_TRUE(thread.Start(&sink, &first));
    EXPECT_FALSE(thread.Start(&sink, &second));
    EXPECT_TRUE(first.WaitForCalls(1));
    thread.RequestStop();
    EXPECT_EQ(second.Calls(), 0);
}

TEST(EventThread, StopWhileAsleepWakesItAndNothingMoreIsPosted) {
    EventThread thread;
    RecordingSink sink;
    ScriptedTarget target;
    target.Script(kWaitEventReady);
    ASSERT_TRUE(thread.Start(&sink, &target));
    ASSERT_EQ(sink.Next(), kDeviceReadyMessage);
    const int calls = target.Calls();
    target.Script(kWaitEventReady); // what the last call will report: not posted
    thread.RequestStop();
    EXPECT_EQ(target.Calls(), calls + 1); // called once more, then ended
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.HasWakeEvent());
    EXPECT_FALSE(thread.SetWakeEvent());
    EXPECT_EQ(sink.All(), std::vector<uint32_t>{1057});
}

TEST(EventThread, StopWakesAWaitForTheDeviceAndJoins) {
    EventThread thread;
    RecordingSink sink;
    ScriptedTarget target;
    target.idleWait = 60s;                     // a device that stays silent for a minute
    target.resultWhenWoken = kWaitEventFailed; // the wait reports a failure as it is woken
    ASSERT_TRUE(thread.Start(&sink, &target));
    ASSERT_TRUE(target.WaitForCalls(1));
    thread.RequestStop(); // returns when the thread has ended
    EXPECT_EQ(target.Wakes(), 1);
    EXPECT_FALSE(thread.IsRunning());
    // Once KeepRunning is clear nothing is posted, whatever WaitEvent returned.
    EXPECT_TRUE(sink.All().empty());
}

TEST(EventThread, AFailureIsPostedOnceAndTheThreadEnds) {
    EventThread thread;
    RecordingSink sink;
    ScriptedTarget target;
    target.Script(kWaitEventFailed);
    ASSERT_TRUE(thread.Start(&sink, &target));
    EXPECT_EQ(sink.Next(), kDeviceFailureMessage);
    thread.RequestStop(); // joins the thread that ended by itself
    EXPECT_EQ(target.Calls(), 1);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.HasWakeEvent());
    EXPECT_EQ(sink.All(), std::vector<uint32_t>{1058});
    // The link can be started again: a new event is made.
    ScriptedTarget again;
    ASSERT_TRUE(thread.Start(&sink, &again));
    EXPECT_TRUE(again.WaitForCalls(1));
    thread.RequestStop();
}

// Each link owns its thread: two run side by side, each posting to its own window, and
// stopping or resetting one leaves the other running.
TEST(EventThread, EachLinkOwnsItsThread) {
    RecordingSink firstSink, secondSink;
    ScriptedTarget firstTarget, secondTarget;
    firstTarget.Script(kWaitEventReady);
    secondTarget.Script(kWaitEventReady);
    EventThread first, second;
    first.Reset();
    ASSERT_TRUE(first.Start(&firstSink, &firstTarget));
    ASSERT_TRUE(second.Start(&secondSink, &secondTarget));
    EXPECT_EQ(firstSink.Next(), kDeviceReadyMessage);
    EXPECT_EQ(secondSink.Next(), kDeviceReadyMessage);
    EXPECT_TRUE(first.SetWakeEvent());
    first.RequestStop();
    EXPECT_FALSE(first.IsRunning());
    EXPECT_FALSE(first.SetWakeEvent());
    first.Reset();
    EXPECT_EQ(first.SharedBlock().Target, nullptr);
    EXPECT_TRUE(second.IsRunning());
    EXPECT_EQ(second.SharedBlock().Target, &secondTarget);
    EXPECT_TRUE(second.SetWakeEvent());
    second.RequestStop();
    EXPECT_FALSE(second.IsRunning());
}

TEST(ManualResetEvent, StaysSetUntilReset) {
    ManualResetEvent event("__Alarm_Vk__");
    EXPECT_EQ(event.Name(), "__Alarm_Vk__");
    EXPECT_FALSE(event.WaitFor(1));
    event.Set();
    EXPECT_TRUE(event.WaitFor(0));
    EXPECT_TRUE(event.WaitFor(0)); // still set: manual reset
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    std::thread setter([&] { event.Set(); });
    event.Wait();
    setter.join();
}

// ---- The whole hand-over with the real protocol object on a pseudo-terminal ---------------

class LinkOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty_.Ok());
        auto number = RegisterPortPath(pty_.SlavePath());
        ASSERT_TRUE(number.has_value());
        ASSERT_EQ(lib_.OpenWithDcb(*number, 256000, 0, 8, 0), 0);
        lib_.ResetReceiveState();
    }
    void TearDown() override {
        Thread.RequestStop();
        if (lib_.IsOpen()) {
            lib_.Close();
        }
    }
    // The user-interface side of kDeviceReadyMessage.
    std::vector<DeviceReply> TakeBatch() {
        std::vector<DeviceReply> replies;
        lib_.TakeReplies([&](const DeviceReply& r) { replies.push_back(r); }, nullptr);
        Thread.SetWakeEvent();
        return replies;
    }

    PtyPair pty_;
    CTalluxLib lib_;
    EventThread Thread;
    RecordingSink sink_;
};

TEST_F(LinkOnPty, RepliesArriveInBatchesAndAHangUpEndsTheLinkOnce) {
    ASSERT_TRUE(Thread.Start(&sink_, &lib_));
    std::vector<uint32_t> times;
    pty_.Send("PUTD,  1,  1,1000\r\n");
    while (times.size() < 3) {
        auto message = sink_.Next();
        ASSERT_EQ(message, kDeviceReadyMessage);
        for (const auto& r : TakeBatch()) {
            ASSERT_EQ(r.Kind, ReplyKind::CaptureData);
            times.push_back(r.Time);
        }
        if (times.size() == 1) {
            pty_.Send("PUTD,  2,  1,2000\r\nPUTD,  1,  1,3000\r\n");
        }
    }
    EXPECT_EQ(times, (std::vector<uint32_t>{1000, 2000, 3000}));

    pty_.CloseMaster(); // the device is unplugged
    EXPECT_EQ(sink_.Next(), kDeviceFailureMessage);
    EXPECT_EQ(lib_.TakeLinkFailureText(), "NG(1)");
    Thread.RequestStop();
    EXPECT_EQ(sink_.Next(200), std::nullopt); // posted once, no more
    EXPECT_EQ(lib_.Close(), 0);
}

TEST_F(LinkOnPty, StopWhileTheThreadReadsThenCloseThePort) {
    ASSERT_TRUE(Thread.Start(&sink_, &lib_));
    std::this_thread::sleep_for(30ms); // let it sit in a read of the silent device
    Thread.RequestStop();
    EXPECT_FALSE(Thread.IsRunning());
    EXPECT_EQ(lib_.Close(), 0);
    EXPECT_TRUE(sink_.All().empty());
}

} // namespace
} // namespace kivalo
