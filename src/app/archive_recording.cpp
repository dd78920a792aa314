/*
 * Records saved results files into the station's archive on one background thread, so a save never
 * waits on the archive or the network. Each public function queues a job on a single shared worker
 * that runs jobs one at a time in the order they were posted. Each job reports back through
 * PostStatus, which hands the text to the user-interface thread. The worker's thread starts with
 * the first job. It stops when the status frame is destroyed, but only after the jobs already
 * queued have run.
 */
#include "app/archive_recording.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "app/main_frame.h"
#include "archive/archive.h"

namespace kivalo {
namespace {

// A function-local static, built on first use and shared by every thread that posts a status.
QPointer<CMainFrame>& StatusFrame() {
    static QPointer<CMainFrame> frame;
    return frame;
}

// Shows a message in the status pane, from any thread.
void PostStatus(const std::string& message) {
    // An empty report leaves the status pane as it is.
    if (message.empty()) {
        return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application there is no event loop to deliver the message, so it is dropped.
    if (app == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [message] {
            // The QPointer becomes null once the frame is destroyed, so a message that arrives
            // late is dropped.
            if (CMainFrame* frame = StatusFrame().data()) {
                frame->SetStatusPaneText(message);
            }
        },
        Qt::QueuedConnection);
}

class ArchiveWorker {
public:
    ~ArchiveWorker() { Stop(); }

    void Post(std::function<void()> job) {
        std::lock_guard lock(Mutex);
        Jobs.push_back(std::move(job));
        // The thread starts on the first post and again after Stop has joined it. Stopping is
        // reset so that the new thread does not end as soon as its queue is empty.
        if (!Thread.joinable()) {
            Stopping = false;
            Thread = std::thread([this] { Run(); });
        }
        Changed.notify_all();
    }

    void WaitIdle() {
        std::unique_lock lock(Mutex);
        // Busy is checked as well as the queue, because a job has already been taken off the queue
        // while it runs.
        Changed.wait(lock, [this] { return Jobs.empty() && !Busy; });
    }

    // Finishes the jobs handed in, then ends the thread.
    void Stop() {
        {
            std::lock_guard lock(Mutex);
            Stopping = true;
            Changed.notify_all();
        }
        if (Thread.joinable()) {
            Thread.join();
        }
    }

private:
    void Run() {
        std::unique_lock lock(Mutex);
        for (;;) {
            Changed.wait(lock, [this] { return Stopping || !Jobs.empty(); });
            // When stopping, queued jobs still run; the loop only returns once the queue is empty.
            if (Jobs.empty()) {
                return; // stopping, nothing left
            }
            std::function<void()> job = std::move(Jobs.front());
            Jobs.pop_front();
            Busy = true;
            // The lock is released while a job runs, so Post and WaitIdle are not blocked by slow
            // archive or network work.
            lock.unlock();
            job();
            lock.lock();
            Busy = false;
            Changed.notify_all();
        }
    }

    std::mutex Mutex;
    std::condition_variable Changed;
    std::deque<std::function<void()>> Jobs;
    bool Busy = false;
    bool Stopping = false;
    std::thread Thread;
};

ArchiveWorker& Worker() {
    static ArchiveWorker worker;
    return worker;
}

} // namespace

void SetArchiveStatusFrame(CMainFrame* frame) {
    StatusFrame() = frame;
    if (frame != nullptr) {
        // Stop joins the thread, so destroying the frame waits on this thread until the queued
        // jobs are done.
        QObject::connect(frame, &QObject::destroyed, [] { Worker().Stop(); });
    }
}

void RecordSavedResults(const std::string& path, std::vector<uint32_t> deviceTimes) {
    Worker().Post([path, times = std::move(deviceTimes)] {
        std::string folder = ArchiveDataFolder();
        if (folder.empty()) {
            PostStatus("archive: no data folder; the set was not recorded");
            return;
        }
        PostStatus(ArchiveRecorder(folder).RecordSavedAndPush(path, times).Message);
    });
}

void RecordPendingResultsAtStart() {
    Worker().Post([] {
        std::string folder = ArchiveDataFolder();
        if (folder.empty()) {
            return;
        }
        ArchiveRecorder recorder(folder);
        RecordReport report = recorder.RecordQueued();
        std::string message = report.Message;
        // Queued sets are only pushed when a server is configured. The two messages are joined
        // with "; ": "a" and "b" give "a; b", and an empty first message gives just "b".
        if (report.ServerConfigured) {
            RecordReport pushed = recorder.PushToServer();
            if (!pushed.Message.empty()) {
                message += (message.empty() ? "" : "; ") + pushed.Message;
            }
        }
        PostStatus(message);
    });
}

void WaitForArchiveRecording() {
    Worker().WaitIdle();
}

} // namespace kivalo
