// Runs archive work that may wait on the network off the user-interface thread, with a
// time-out: the answer comes back on the user-interface thread, or the time-out handler
// runs and a late answer is dropped. The window never waits for the network.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

namespace kivalo {

class ArchiveWorker : public QObject {
    Q_OBJECT

public:
    explicit ArchiveWorker(QObject* parent = nullptr) : QObject(parent) {
        Pool.setMaxThreadCount(2);
    }
    // Waits for running jobs (each is bounded by the archive's connect time-out).
    ~ArchiveWorker() override { Pool.waitForDone(); }

    // Runs `job` on a worker thread. `done` receives its result on this object's thread,
    // unless `timeoutMs` (> 0) passed first: then `timedOut` runs instead and the result is
    // dropped when it comes.
    template <typename Result>
    void Run(std::function<Result()> job, std::function<void(Result)> done, int timeoutMs = 0,
             std::function<void()> timedOut = {}) {
        auto state = std::make_shared<std::atomic<int>>(0); // 0 running, 1 done, 2 timed out
        ++Running;
        Pool.start([this, job = std::move(job), done = std::move(done), state]() mutable {
            auto result = std::make_shared<Result>(job());
            QMetaObject::invokeMethod(
                this,
                [this, done = std::move(done), state, result]() {
                    --Running;
                    int expected = 0;
                    if (state->compare_exchange_strong(expected, 1) && done)
                        done(std::move(*result));
                    emit jobFinished();
                },
                Qt::QueuedConnection);
        });
        if (timeoutMs > 0) {
            QTimer::singleShot(timeoutMs, this, [state, timedOut = std::move(timedOut)] {
                int expected = 0;
                if (state->compare_exchange_strong(expected, 2) && timedOut)
                    timedOut();
            });
        }
    }

    // Jobs whose answer has not come back yet (timed-out ones included).
    int RunningJobs() const { return Running; }
    // Waits for every job (tests, shutdown).
    void WaitForDone() { Pool.waitForDone(); }

signals:
    void jobFinished();

private:
    QThreadPool Pool;
    int Running = 0;
};

} // namespace kivalo
