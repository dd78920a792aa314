/*
 * Plays a serial device on the master side of a pseudo-terminal pair, with one device thread doing
 * all pty reading and writing. Control calls from other threads take Mutex, change DeviceModel,
 * move its output chunks into the Out queue and poke the eventfd so the thread's ppoll returns.
 * Each round the thread runs due model timers, writes due chunks (one byte time per byte when
 * pacing), then sleeps in ppoll until the next due moment, a wake-up, input or pty room; input
 * goes back to the model. Waiters (Drain, ExpectCommand, Hangup) sleep on Changed, which the
 * thread signals after writes, input and hang-up.
 */
#include "sim/tallux_sim.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace kivalo::sim {

namespace {

// Puts the terminal in raw mode so bytes pass unchanged (no echo, line editing or CR/LF
// translation); VMIN 1 and VTIME 0 make a blocking read return as soon as one byte is there. False
// when either termios call fails.
bool SetRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        return false;
    }
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

} // namespace

TalluxSim::TalluxSim(SimOptions options) : Model(std::move(options)) {}

TalluxSim::~TalluxSim() {
    Stop();
}

bool TalluxSim::Start(std::string* error) {
    // Records the failing call with its errno text and closes whatever was opened so far, so a
    // failed Start leaves every descriptor at -1.
    auto fail = [&](const char* what) {
        if (error) {
            *error = std::string(what) + ": " + std::strerror(errno);
        }
        CloseFds();
        return false;
    };
    std::lock_guard lock(Mutex);
    if (Started) {
        if (error) {
            *error = "already started";
        }
        return false;
    }
    // O_NOCTTY keeps the pty from becoming this process's controlling terminal; O_CLOEXEC keeps it
    // out of child processes.
    MasterFd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (MasterFd < 0) {
        return fail("posix_openpt");
    }
    if (grantpt(MasterFd) != 0 || unlockpt(MasterFd) != 0) {
        return fail("grantpt/unlockpt");
    }
    char name[256];
    if (ptsname_r(MasterFd, name, sizeof name) != 0) {
        return fail("ptsname_r");
    }
    SlavePath = name;
    // FIONREAD on this descriptor is how Drain and DoHangup learn how much the program has not
    // read yet.
    SlaveFd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (SlaveFd < 0) {
        return fail("open slave");
    }
    // Both ends raw: a CR LF written to the master reaches the reader as CR LF.
    if (!SetRaw(MasterFd) || !SetRaw(SlaveFd)) {
        return fail("tcsetattr");
    }
    // Master writes must not block the device thread while it holds Mutex: a full pty gives
    // EAGAIN, which WriteDueOutputLocked turns into a POLLOUT wait.
    int flags = fcntl(MasterFd, F_GETFL);
    if (flags < 0 || fcntl(MasterFd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return fail("fcntl");
    }
    WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (WakeFd < 0) {
        return fail("eventfd");
    }
    // Model timers count from this moment; Started is set before the thread exists so Stop and the
    // waiters see a running sim.
    Model.Start(Clock::now());
    Started = true;
    Thread = std::thread([this] { ThreadMain(); });
    return true;
}

// StopRequested is set and the thread woken under the lock, but the join happens outside it
// because the thread needs Mutex to leave its loop; descriptors close only after the join, so the
// thread never polls a closed one. The early return makes a second Stop, such as the destructor's,
// do nothing.
void TalluxSim::Stop() {
    {
        std::lock_guard lock(Mutex);
        if (!Started) {
            return;
        }
        StopRequested = true;
        Wake();
    }
    if (Thread.joinable()) {
        Thread.join();
    }
    std::lock_guard lock(Mutex);
    CloseFds();
    Started = false;
    Changed.notify_all();
}

// Each closed descriptor is set to -1, so a later call, or one after DoHangup closed the pty ends,
// closes nothing twice.
void TalluxSim::CloseFds() {
    if (MasterFd >= 0) {
        ::close(MasterFd);
        MasterFd = -1;
    }
    if (SlaveFd >= 0) {
        ::close(SlaveFd);
        SlaveFd = -1;
    }
    if (WakeFd >= 0) {
        ::close(WakeFd);
        WakeFd = -1;
    }
}

std::string TalluxSim::PortPath() const {
    std::lock_guard lock(Mutex);
    return SlavePath;
}

// Adds 1 to the eventfd counter; several calls before the thread reads it merge into one wake-up.
// Does nothing while WakeFd is -1, before Start or after Stop.
void TalluxSim::Wake() {
    if (WakeFd >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(WakeFd, &one, sizeof one);
    }
}

void TalluxSim::SetLogger(std::function<void(std::string_view)> logger) {
    std::lock_guard lock(Mutex);
    // Kept here for the simulator's own lines and handed to the model for its violation and
    // traffic lines.
    Logger = logger;
    Model.SetLogger(std::move(logger));
}

void TalluxSim::SetWriteObserver(
    std::function<void(std::chrono::steady_clock::time_point, std::string_view)> observer) {
    std::lock_guard lock(Mutex);
    WriteObserver = std::move(observer);
}

// Called with Mutex held, so the logger must not call back into any method of this object that
// locks it.
void TalluxSim::LogLocked(std::string text) {
    if (Logger) {
        Logger(text);
    }
}

// --- control: each call changes the model, then hands its output to the writing loop ---

template <class Action> void TalluxSim::ControlModel(Action action) {
    // The model change and the hand-over of its output happen under one lock hold, so the device
    // thread cannot run between them.
    std::lock_guard lock(Mutex);
    action(Clock::now());
    TakeModelOutputLocked();
}

// Moves what the model wants to send into the write queue. Nothing is queued once a hang-up
// is on its way.
void TalluxSim::TakeModelOutputLocked() {
    // TakeOutput empties the model's list. Chunks after a queued hang-up are dropped and the
    // hang-up chunk is queued once, so it stays last in Out. Only byte chunks add to QueuedBytes,
    // which Drain compares with WrittenBytes.
    for (OutputChunk& chunk : Model.TakeOutput()) {
        if (HungUp || HangupQueued) {
            continue;
        }
        if (chunk.Type == OutputChunk::Kind::Hangup) {
            HangupQueued = true;
        } else {
            QueuedBytes += chunk.Bytes.size();
        }
        Out.push_back(std::move(chunk));
        Wake();
    }
}

void TalluxSim::SendLine(std::string_view body) {
    // The lambda may take body by reference because ControlModel calls it before SendLine returns.
    ControlModel([&](Clock::time_point) { Model.SendLine(body); });
}

void TalluxSim::SendRaw(std::string_view bytes) {
    ControlModel([&](Clock::time_point) { Model.SendRaw(bytes); });
}

void TalluxSim::SendSplit(std::string_view body, size_t pos, uint32_t gapMs) {
    ControlModel([&](Clock::time_point) { Model.SendSplit(body, pos, gapMs); });
}

void TalluxSim::SendBurst(std::string_view body, int count) {
    ControlModel([&](Clock::time_point) { Model.SendBurst(body, count); });
}

void TalluxSim::SendGarbage(int count) {
    ControlModel([&](Clock::time_point) { Model.SendGarbage(count); });
}

void TalluxSim::Jump() {
    ControlModel([&](Clock::time_point now) {
        Model.Jump(now);
        Wake(); // the jump's later lines are timers: the loop waits for them
    });
}

void TalluxSim::Jump(uint32_t contactUs, uint32_t flightUs) {
    ControlModel([&](Clock::time_point now) {
        Model.Jump(contactUs, flightUs, now);
        Wake();
    });
}

void TalluxSim::SetClock(uint32_t value) {
    ControlModel([&](Clock::time_point now) { Model.SetClock(value, now); });
}

uint32_t TalluxSim::ClockNow() const {
    std::lock_guard lock(Mutex);
    return Model.ClockAt(Clock::now());
}

// The option setters queue no output; the device thread reads the changed options on its next
// round.
void TalluxSim::SetSilence(bool on) {
    std::lock_guard lock(Mutex);
    Model.Options().Silent = on;
}

void TalluxSim::SetAck(AckMode mode) {
    std::lock_guard lock(Mutex);
    Model.Options().Ack = mode;
}

void TalluxSim::SetAutoJump(bool on, std::optional<uint32_t> delayMs) {
    std::lock_guard lock(Mutex);
    Model.Options().AutoJump = on;
    // Without delayMs the previous AutoDelayMs stays.
    if (delayMs) {
        Model.Options().AutoDelayMs = *delayMs;
    }
}

void TalluxSim::SetRealtimeJumps(bool on) {
    std::lock_guard lock(Mutex);
    Model.Options().RealtimeJumps = on;
}

void TalluxSim::SetPacing(bool on) {
    std::lock_guard lock(Mutex);
    Model.Options().Pacing = on;
}

// --- what happened ---

bool TalluxSim::IsArmed() const {
    std::lock_guard lock(Mutex);
    return Model.IsArmed();
}

int TalluxSim::JumpsReported() const {
    std::lock_guard lock(Mutex);
    return Model.JumpsReported();
}

bool TalluxSim::IsHungUp() const {
    std::lock_guard lock(Mutex);
    return HungUp;
}

std::vector<ReceivedCommand> TalluxSim::Commands() const {
    std::lock_guard lock(Mutex);
    return Model.Commands();
}

std::vector<std::string> TalluxSim::Violations() const {
    std::lock_guard lock(Mutex);
    return Model.Violations();
}

std::vector<std::string> TalluxSim::SentLines() const {
    std::lock_guard lock(Mutex);
    return SentLog;
}

// Searches from ExpectCursor on and moves it past a match, so each received command satisfies at
// most one expect. Example: with STAR, PREP, STAR received, two expects of STAR match positions 0
// and 2.
bool TalluxSim::ExpectCommand(std::string_view text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(Mutex);
    auto deadline = Clock::now() + timeout;
    for (;;) {
        for (size_t i = ExpectCursor; i < Model.Commands().size(); ++i) {
            if (Model.Commands()[i].Text == text) {
                ExpectCursor = i + 1;
                return true;
            }
        }
        // Once hung up or stopping no further command can arrive, so there is nothing to wait for.
        if (HungUp || !Started || StopRequested) {
            return false;
        }
        // Changed is notified on input, hang-up and stop; a wake-up that is not a timeout searches
        // again, and a timeout gets one last look in case a command came in just before the
        // deadline.
        if (Changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            for (size_t i = ExpectCursor; i < Model.Commands().size(); ++i) {
                if (Model.Commands()[i].Text == text) {
                    ExpectCursor = i + 1;
                    return true;
                }
            }
            return false;
        }
    }
}

// Succeeds once every byte queued before the call has reached the master (WrittenBytes at least
// target) and FIONREAD on the slave has shown nothing unread for 10 ms.
bool TalluxSim::Drain(std::chrono::milliseconds timeout) {
    std::unique_lock lock(Mutex);
    auto deadline = Clock::now() + timeout;
    uint64_t target = QueuedBytes;
    // Output already handed to the pty may still sit in the kernel's flip buffer for a moment,
    // so "nothing unread" must hold for a short while before it counts.
    auto quietSince = Clock::time_point::max();
    for (;;) {
        // After a hang-up nothing is left unread, so that counts as drained; a stopped sim counts
        // as not drained.
        if (HungUp || !Started || StopRequested || SlaveFd < 0) {
            return HungUp;
        }
        auto now = Clock::now();
        int unread = 0;
        // Example: 100 bytes queued and written, the reader has taken 60: unread is 40, so
        // quietSince is reset and the wait goes on.
        if (WrittenBytes >= target && ioctl(SlaveFd, FIONREAD, &unread) == 0 && unread == 0) {
            if (quietSince == Clock::time_point::max()) {
                quietSince = now;
            } else if (now - quietSince >= std::chrono::milliseconds(10)) {
                return true;
            }
        } else {
            quietSince = Clock::time_point::max();
        }
        if (now >= deadline) {
            return false;
        }
        // Polls every millisecond: the reader taking bytes from the slave notifies nothing here,
        // so Changed alone cannot tell when the pty empties.
        Changed.wait_for(lock, std::chrono::milliseconds(1));
    }
}

// The hang-up chunk goes behind everything already queued, so earlier output is written first; the
// call blocks until the device thread has hung up or Stop was requested. A second call while one
// is queued only waits.
void TalluxSim::Hangup() {
    std::unique_lock lock(Mutex);
    if (!Started || HungUp) {
        return;
    }
    if (!HangupQueued) {
        HangupQueued = true;
        Out.push_back(OutputChunk{OutputChunk::Kind::Hangup, {}, {}, {}});
        Wake();
    }
    Changed.wait(lock, [&] { return HungUp || StopRequested; });
}

// Runs on the device thread with Mutex held, releasing it for each 1 ms sleep so control calls and
// waiters can go on meanwhile.
bool TalluxSim::DoHangup(std::unique_lock<std::mutex>& lock) {
    // A closing pty discards what the other side has not read yet: wait until it has read
    // everything (bounded, so a reader that never reads cannot hold the hang-up forever).
    auto deadline = Clock::now() + std::chrono::seconds(3);
    auto quietSince = Clock::time_point::max();
    while (!StopRequested) {
        auto now = Clock::now();
        int unread = 0;
        // If FIONREAD fails, the wait is given up and the hang-up goes ahead.
        if (ioctl(SlaveFd, FIONREAD, &unread) != 0) {
            break;
        }
        if (unread == 0) {
            if (quietSince == Clock::time_point::max()) {
                quietSince = now;
            } else if (now - quietSince >= std::chrono::milliseconds(10)) {
                break;
            }
        } else {
            quietSince = Clock::time_point::max();
        }
        if (now >= deadline) {
            LogLocked("hang-up: " + std::to_string(unread) + " unread bytes discarded");
            break;
        }
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.lock();
    }
    // Queued output is dropped and HungUp ends ThreadMain's loop; WakeFd stays open until Stop,
    // whose CloseFds then finds the pty ends already at -1.
    Model.HungUp();
    ::close(MasterFd);
    MasterFd = -1;
    ::close(SlaveFd);
    SlaveFd = -1;
    Out.clear();
    HungUp = true;
    LogLocked("hang-up");
    Changed.notify_all();
    return true;
}

// --- the device thread ---

void TalluxSim::ThreadMain() {
    // The thread holds Mutex except in ppoll and DoHangup's sleeps. Timers run first so their
    // output is written in the same round.
    std::unique_lock lock(Mutex);
    while (!StopRequested && !HungUp) {
        auto now = Clock::now();
        Model.RunDueTimers(now);
        TakeModelOutputLocked();
        WriteWait wait = WriteDueOutputLocked(lock, now);
        if (HungUp || StopRequested) {
            break;
        }
        // An empty queue means the line has gone quiet: the next paced write restarts line time
        // from its own moment, so a pause is not counted as time the line could have spent
        // sending.
        if (Out.empty()) {
            LineIdle = true;
        }
        WaitAndReadLocked(lock, wait);
    }
    Changed.notify_all();
}

// Example: at 256000 baud one byte takes 10'000'000'000 / 256000 = 39062 ns after integer
// division; a baud rate of 0 is treated as 1.
TalluxSim::Clock::duration TalluxSim::ByteTimeLocked() const {
    // Ten bits a byte: start bit, eight data bits, stop bit.
    return std::chrono::nanoseconds(10'000'000'000LL /
                                    std::max<uint32_t>(Model.Options().BaudRate, 1));
}

// Writes the queued output that is due: as much as the line could have sent by now when
// pacing, everything otherwise. Says what to wait for next.
TalluxSim::WriteWait TalluxSim::WriteDueOutputLocked(std::unique_lock<std::mutex>& lock,
                                                     Clock::time_point now) {
    // Stops at the first chunk that cannot be written now and returns what to wait for: its
    // NotBefore, the next byte time on a paced line, or pty room after EAGAIN. A hang-up chunk is
    // reached only after everything before it is written.
    WriteWait wait;
    const bool pacing = Model.Options().Pacing;
    while (!Out.empty()) {
        OutputChunk& chunk = Out.front();
        if (chunk.Type == OutputChunk::Kind::Hangup) {
            DoHangup(lock);
            break;
        }
        if (chunk.NotBefore > now) {
            wait.WakeAt = std::min(wait.WakeAt, chunk.NotBefore);
            break;
        }
        size_t remaining = chunk.Bytes.size() - HeadPos;
        size_t count = pacing ? PacedByteCountLocked(chunk, remaining, now) : remaining;
        // With pacing, zero means less than one byte time has passed since LineFreeAt, so the
        // thread sleeps until the next byte is due.
        if (count == 0) {
            wait.WakeAt = std::min(wait.WakeAt, LineFreeAt + ByteTimeLocked());
            break;
        }
        // Taken just before the write so the observer's time is when the bytes left the simulator.
        const auto writeStart = Clock::now();
        ssize_t n = ::write(MasterFd, chunk.Bytes.data() + HeadPos, count);
        // EINTR only ends this round; any other error drops the rest of the chunk so it does not
        // stall the queue.
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                wait.WantWrite = true;
            } else if (errno != EINTR) {
                LogLocked(std::string("write failed: ") + std::strerror(errno));
                Out.pop_front();
                HeadPos = 0;
                continue;
            }
            break;
        }
        // Example: 5 bytes were due, so LineFreeAt moved 5 byte times, and the pty took 3:
        // LineFreeAt moves back 2 byte times, making those 2 due again at once.
        if (pacing && static_cast<size_t>(n) < count) {
            // The bytes the pty did not take have not gone over the line either.
            LineFreeAt -= ByteTimeLocked() * static_cast<int64_t>(count - static_cast<size_t>(n));
        }
        RecordWrittenLocked(chunk, static_cast<size_t>(n), writeStart);
        if (HeadPos < chunk.Bytes.size()) {
            // With pacing the loop asks again how many bytes are due; refused bytes are due at
            // once, and a pty that still refuses ends the round with EAGAIN.
            if (!pacing) {
                wait.WantWrite = true; // the pty is full: wait until it takes more
                break;
            }
            continue;
        }
        FinishChunkLocked();
    }
    return wait;
}

// Pacing: how many bytes of the chunk the line has sent by now, at one byte time each.
size_t TalluxSim::PacedByteCountLocked(const OutputChunk& chunk, size_t remaining,
                                       Clock::time_point now) {
    // Counts whole byte times between LineFreeAt and now, at most remaining. Example: byte time
    // 39062 ns, LineFreeAt 100 µs ago, 10 bytes left: 2 byte times fit, so 2 bytes are due and
    // LineFreeAt advances 78124 ns.
    const auto byteTime = ByteTimeLocked();
    // After idle the first byte of a new run is due one byte time after now.
    if (LineIdle) {
        LineFreeAt = now;
        LineIdle = false;
    }
    // A chunk's bytes never count as sent before its NotBefore.
    LineFreeAt = std::max(LineFreeAt, chunk.NotBefore);
    size_t count = 0;
    while (count < remaining && LineFreeAt + byteTime <= now) {
        LineFreeAt += byteTime;
        ++count;
    }
    return count;
}

// Bytes of the front chunk went to the pty: tell the observer, log each completed line.
void TalluxSim::RecordWrittenLocked(const OutputChunk& chunk, size_t count,
                                    Clock::time_point writeStart) {
    // The observer gets exactly the bytes just written, sliced at HeadPos before it advances.
    if (WriteObserver && count > 0) {
        WriteObserver(writeStart, std::string_view(chunk.Bytes).substr(HeadPos, count));
    }
    // Bytes collect in SentPartial across writes and chunks, and only CR LF ends a line; a lone LF
    // stays in the partial line. Example: a split line written as "PU" then "TD,...\r\n" gives one
    // SentLog entry.
    for (size_t i = 0; i < count; ++i) {
        char c = chunk.Bytes[HeadPos + i];
        SentPartial += c;
        if (c == '\n' && SentPartial.size() >= 2 && SentPartial[SentPartial.size() - 2] == '\r') {
            SentPartial.resize(SentPartial.size() - 2);
            LogLocked("-> " + EscapeBytes(SentPartial));
            SentLog.push_back(std::move(SentPartial));
            SentPartial.clear();
        }
    }
    HeadPos += count;
    WrittenBytes += count;
}

// The front chunk is written completely.
void TalluxSim::FinishChunkLocked() {
    Out.pop_front();
    HeadPos = 0;
    if (!Out.empty() && Out.front().GapAfterPrevious > Clock::duration::zero()) {
        // The rest of a split line: its gap counts from the end of this write.
        OutputChunk& next = Out.front();
        // Example: a 20 ms gap after a first part that finished at t makes the rest due at t + 20
        // ms, unless its NotBefore is later; the gap is then cleared so it applies once.
        next.NotBefore = std::max(next.NotBefore, Clock::now() + next.GapAfterPrevious);
        next.GapAfterPrevious = {};
    }
    // Drain and other waiters re-check after each finished chunk.
    Changed.notify_all();
}

// Sleeps until the next due output or timer, a wake-up, input, or room in the pty.
void TalluxSim::WaitAndReadLocked(std::unique_lock<std::mutex>& lock, const WriteWait& wait) {
    // The sleep ends at the earlier of the write wake time and the model's next timer; with
    // neither, ppoll waits with no timeout for a wake-up, input or pty room.
    auto wakeAt = wait.WakeAt;
    if (std::optional<Clock::time_point> timer = Model.NextTimer()) {
        wakeAt = std::min(wakeAt, *timer);
    }
    pollfd fds[2] = {{WakeFd, POLLIN, 0}, {MasterFd, POLLIN, 0}};
    if (wait.WantWrite) {
        fds[1].events |= POLLOUT;
    }
    timespec ts{};
    timespec* tsp = nullptr;
    if (wakeAt != Clock::time_point::max()) {
        // A moment already past gives a zero timeout, so ppoll only checks readiness.
        auto left = std::max(wakeAt - Clock::now(), Clock::duration::zero());
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        tsp = &ts;
    }
    // Released so control calls can queue output and Wake the thread while it sleeps.
    lock.unlock();
    int r = ::ppoll(fds, 2, tsp, nullptr);
    lock.lock();
    // On timeout or error nothing is read; the next round runs timers and writes.
    if (r <= 0) {
        return;
    }
    if (fds[0].revents & POLLIN) {
        uint64_t value = 0;
        // Reading the eventfd resets its counter to zero, so the next ppoll can sleep again.
        [[maybe_unused]] ssize_t k = ::read(WakeFd, &value, sizeof value);
    }
    // Hang-up and error conditions also lead to a read, where EIO and EAGAIN pass without a log
    // line.
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        ReadInputLocked();
    }
}

// What the program wrote goes to the model; its answers go to the write queue.
void TalluxSim::ReadInputLocked() {
    char buf[4096];
    // At most 4096 bytes a round; further input keeps the master readable, so the next ppoll
    // returns at once.
    ssize_t n = ::read(MasterFd, buf, sizeof buf);
    if (n > 0) {
        Model.Receive(std::string_view(buf, static_cast<size_t>(n)), Clock::now());
        TakeModelOutputLocked();
        Changed.notify_all();
    } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
        LogLocked(std::string("read failed: ") + std::strerror(errno));
    }
}

} // namespace kivalo::sim
