#include "sim/tallux_sim.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace kivalo::sim {

namespace {

std::string Format(const char* fmt, int a, int b) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

// A field written with "%3d": three characters, right-aligned with blanks.
bool ParseField3(std::string_view field, int* value) {
    if (field.size() != 3) {
        return false;
    }
    std::string text(field);
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0') {
        return false;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%3ld", v);
    if (text != buf) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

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

std::string EscapeBytes(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

bool UnescapeBytes(std::string_view text, std::string* bytes) {
    bytes->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            *bytes += c;
            continue;
        }
        if (++i >= text.size()) {
            return false;
        }
        switch (text[i]) {
        case 'r':
            *bytes += '\r';
            break;
        case 'n':
            *bytes += '\n';
            break;
        case 't':
            *bytes += '\t';
            break;
        case '\\':
            *bytes += '\\';
            break;
        case 'x': {
            if (i + 2 >= text.size()) {
                return false;
            }
            auto hex = [](char h) -> int {
                if (h >= '0' && h <= '9')
                    return h - '0';
                if (h >= 'a' && h <= 'f')
                    return h - 'a' + 10;
                if (h >= 'A' && h <= 'F')
                    return h - 'A' + 10;
                return -1;
            };
            int hi = hex(text[i + 1]);
            int lo = hex(text[i + 2]);
            if (hi < 0 || lo < 0) {
                return false;
            }
            *bytes += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

TalluxSim::TalluxSim(SimOptions options) : options_(std::move(options)), rng_(options_.Seed) {
    clockBase_ = options_.ClockStart ? *options_.ClockStart : static_cast<uint32_t>(rng_());
}

TalluxSim::~TalluxSim() {
    Stop();
}

bool TalluxSim::Start(std::string* error) {
    auto fail = [&](const char* what) {
        if (error) {
            *error = std::string(what) + ": " + std::strerror(errno);
        }
        CloseFds();
        return false;
    };
    std::lock_guard lock(mu_);
    if (started_) {
        if (error) {
            *error = "already started";
        }
        return false;
    }
    masterFd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (masterFd_ < 0) {
        return fail("posix_openpt");
    }
    if (grantpt(masterFd_) != 0 || unlockpt(masterFd_) != 0) {
        return fail("grantpt/unlockpt");
    }
    char name[256];
    if (ptsname_r(masterFd_, name, sizeof name) != 0) {
        return fail("ptsname_r");
    }
    portPath_ = name;
    slaveFd_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slaveFd_ < 0) {
        return fail("open slave");
    }
    if (!SetRaw(masterFd_) || !SetRaw(slaveFd_)) {
        return fail("tcsetattr");
    }
    int flags = fcntl(masterFd_, F_GETFL);
    if (flags < 0 || fcntl(masterFd_, F_SETFL, flags | O_NONBLOCK) != 0) {
        return fail("fcntl");
    }
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        return fail("eventfd");
    }
    startTime_ = Clock::now();
    clockBaseTime_ = startTime_;
    if (options_.HangupAfterMs > 0) {
        timed_.emplace(startTime_ + std::chrono::milliseconds(options_.HangupAfterMs),
                       Timed{TimedKind::Hangup, {}, 0});
    }
    started_ = true;
    thread_ = std::thread([this] { ThreadMain(); });
    return true;
}

void TalluxSim::Stop() {
    {
        std::lock_guard lock(mu_);
        if (!started_) {
            return;
        }
        stopRequested_ = true;
        Wake();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard lock(mu_);
    CloseFds();
    started_ = false;
    cv_.notify_all();
}

void TalluxSim::CloseFds() {
    if (masterFd_ >= 0) {
        ::close(masterFd_);
        masterFd_ = -1;
    }
    if (slaveFd_ >= 0) {
        ::close(slaveFd_);
        slaveFd_ = -1;
    }
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
        wakeFd_ = -1;
    }
}

std::string TalluxSim::PortPath() const {
    std::lock_guard lock(mu_);
    return portPath_;
}

void TalluxSim::Wake() {
    if (wakeFd_ >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(wakeFd_, &one, sizeof one);
    }
}

void TalluxSim::SetLogger(std::function<void(std::string_view)> logger) {
    std::lock_guard lock(mu_);
    logger_ = std::move(logger);
}

void TalluxSim::SetWriteObserver(
    std::function<void(std::chrono::steady_clock::time_point, std::string_view)> observer) {
    std::lock_guard lock(mu_);
    writeObserver_ = std::move(observer);
}

void TalluxSim::LogLocked(std::string text) {
    if (logger_) {
        logger_(text);
    }
}

void TalluxSim::AddViolationLocked(std::string text) {
    LogLocked("violation: " + text);
    violations_.push_back(std::move(text));
    cv_.notify_all();
}

uint32_t TalluxSim::ClockAtLocked(Clock::time_point t) const {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(t - clockBaseTime_).count();
    return clockBase_ + static_cast<uint32_t>(static_cast<uint64_t>(us));
}

uint32_t TalluxSim::ClockNow() const {
    std::lock_guard lock(mu_);
    return ClockAtLocked(Clock::now());
}

void TalluxSim::SetClock(uint32_t value) {
    std::lock_guard lock(mu_);
    clockBase_ = value;
    clockBaseTime_ = Clock::now();
}

void TalluxSim::QueueBytesLocked(std::string bytes, Clock::time_point notBefore,
                                 Clock::duration gapAfterPrevious) {
    if (hungUp_ || hangupQueued_ || bytes.empty()) {
        return;
    }
    queuedBytes_ += bytes.size();
    out_.push_back(Chunk{ChunkKind::Data, std::move(bytes), notBefore, gapAfterPrevious});
    Wake();
}

void TalluxSim::QueueLineLocked(std::string_view body, Clock::time_point notBefore) {
    std::string bytes(body);
    bytes += "\r\n";
    if (options_.SplitLines && body.size() >= 2) {
        size_t pos = body.size() / 2;
        QueueBytesLocked(bytes.substr(0, pos), notBefore);
        QueueBytesLocked(bytes.substr(pos), {}, std::chrono::milliseconds(options_.SplitGapMs));
        return;
    }
    QueueBytesLocked(std::move(bytes), notBefore);
}

void TalluxSim::SendLine(std::string_view body) {
    std::lock_guard lock(mu_);
    QueueLineLocked(body);
}

void TalluxSim::SendRaw(std::string_view bytes) {
    std::lock_guard lock(mu_);
    QueueBytesLocked(std::string(bytes));
}

void TalluxSim::SendSplit(std::string_view body, size_t pos, uint32_t gapMs) {
    std::lock_guard lock(mu_);
    std::string bytes(body);
    bytes += "\r\n";
    pos = std::min(pos, bytes.size());
    QueueBytesLocked(bytes.substr(0, pos));
    QueueBytesLocked(bytes.substr(pos), {}, std::chrono::milliseconds(gapMs));
}

void TalluxSim::SendBurst(std::string_view body, int count) {
    std::lock_guard lock(mu_);
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        bytes += body;
        bytes += "\r\n";
    }
    QueueBytesLocked(std::move(bytes));
}

std::string TalluxSim::GarbageLineLocked() {
    std::uniform_int_distribution<int> len(5, 24);
    std::uniform_int_distribution<int> ch(0x21, 0x7E);
    std::string line = "#";
    int n = len(rng_);
    for (int i = 1; i < n; ++i) {
        line += static_cast<char>(ch(rng_));
    }
    return line;
}

void TalluxSim::SendGarbage(int count) {
    std::lock_guard lock(mu_);
    for (int i = 0; i < count; ++i) {
        QueueLineLocked(GarbageLineLocked());
    }
}

void TalluxSim::JumpLocked(uint32_t contactUs, uint32_t flightUs, uint64_t generation) {
    auto now = Clock::now();
    uint32_t landing = ClockAtLocked(now);
    uint32_t takeOff = landing + contactUs;
    uint32_t reLanding = takeOff + flightUs;
    auto line = [](int edge, int capture, uint32_t time) {
        return Format("PUTD,%3d,%3d,", edge, capture) + std::to_string(time);
    };
    std::string l1 = line(1, 1, landing);
    std::string l2 = line(2, 2, takeOff);
    std::string l3 = line(1, 3, reLanding);
    if (options_.GarbageBeforeJump) {
        QueueLineLocked(GarbageLineLocked());
    }
    if (options_.BurstJumps) {
        QueueBytesLocked(l1 + "\r\n" + l2 + "\r\n" + l3 + "\r\n");
    } else if (options_.RealtimeJumps) {
        QueueLineLocked(l1);
        timed_.emplace(now + std::chrono::microseconds(contactUs),
                       Timed{TimedKind::Line, l2, generation});
        timed_.emplace(now + std::chrono::microseconds(uint64_t{contactUs} + flightUs),
                       Timed{TimedKind::Line, l3, generation});
        Wake();
    } else {
        QueueLineLocked(l1);
        QueueLineLocked(l2);
        QueueLineLocked(l3);
    }
    armed_ = false;
    ++jumpsReported_;
}

void TalluxSim::RandomJumpLocked(uint64_t generation) {
    const JumpProfile& p = options_.Profile;
    if (p.Fixed) {
        JumpLocked(p.ContactUs, p.FlightUs, generation);
        return;
    }
    std::uniform_int_distribution<uint32_t> contact(std::min(p.ContactMinUs, p.ContactMaxUs),
                                                    std::max(p.ContactMinUs, p.ContactMaxUs));
    std::uniform_int_distribution<uint32_t> flight(std::min(p.FlightMinUs, p.FlightMaxUs),
                                                   std::max(p.FlightMinUs, p.FlightMaxUs));
    uint32_t c = contact(rng_);
    uint32_t f = flight(rng_);
    JumpLocked(c, f, generation);
}

void TalluxSim::Jump() {
    std::lock_guard lock(mu_);
    RandomJumpLocked(armed_ ? armGeneration_ : 0);
}

void TalluxSim::Jump(uint32_t contactUs, uint32_t flightUs) {
    std::lock_guard lock(mu_);
    JumpLocked(contactUs, flightUs, armed_ ? armGeneration_ : 0);
}

void TalluxSim::SetSilence(bool on) {
    std::lock_guard lock(mu_);
    options_.Silent = on;
}

void TalluxSim::SetAck(AckMode mode) {
    std::lock_guard lock(mu_);
    options_.Ack = mode;
}

void TalluxSim::SetAutoJump(bool on, std::optional<uint32_t> delayMs) {
    std::lock_guard lock(mu_);
    options_.AutoJump = on;
    if (delayMs) {
        options_.AutoDelayMs = *delayMs;
    }
}

void TalluxSim::SetRealtimeJumps(bool on) {
    std::lock_guard lock(mu_);
    options_.RealtimeJumps = on;
}

void TalluxSim::SetPacing(bool on) {
    std::lock_guard lock(mu_);
    options_.Pacing = on;
}

bool TalluxSim::IsArmed() const {
    std::lock_guard lock(mu_);
    return armed_;
}

int TalluxSim::JumpsReported() const {
    std::lock_guard lock(mu_);
    return jumpsReported_;
}

bool TalluxSim::IsHungUp() const {
    std::lock_guard lock(mu_);
    return hungUp_;
}

std::vector<ReceivedCommand> TalluxSim::Commands() const {
    std::lock_guard lock(mu_);
    return commands_;
}

std::vector<std::string> TalluxSim::Violations() const {
    std::lock_guard lock(mu_);
    return violations_;
}

std::vector<std::string> TalluxSim::SentLines() const {
    std::lock_guard lock(mu_);
    return sentLines_;
}

bool TalluxSim::ExpectCommand(std::string_view text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    auto deadline = Clock::now() + timeout;
    for (;;) {
        for (size_t i = expectCursor_; i < commands_.size(); ++i) {
            if (commands_[i].Text == text) {
                expectCursor_ = i + 1;
                return true;
            }
        }
        if (hungUp_ || !started_ || stopRequested_) {
            return false;
        }
        if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
            for (size_t i = expectCursor_; i < commands_.size(); ++i) {
                if (commands_[i].Text == text) {
                    expectCursor_ = i + 1;
                    return true;
                }
            }
            return false;
        }
    }
}

bool TalluxSim::Drain(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    auto deadline = Clock::now() + timeout;
    uint64_t target = queuedBytes_;
    // Output already handed to the pty may still sit in the kernel's flip buffer for a moment,
    // so "nothing unread" must hold for a short while before it counts.
    auto quietSince = Clock::time_point::max();
    for (;;) {
        if (hungUp_ || !started_ || stopRequested_ || slaveFd_ < 0) {
            return hungUp_;
        }
        auto now = Clock::now();
        int unread = 0;
        if (writtenBytes_ >= target && ioctl(slaveFd_, FIONREAD, &unread) == 0 && unread == 0) {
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
        cv_.wait_for(lock, std::chrono::milliseconds(1));
    }
}

void TalluxSim::Hangup() {
    std::unique_lock lock(mu_);
    if (!started_ || hungUp_) {
        return;
    }
    if (!hangupQueued_) {
        hangupQueued_ = true;
        out_.push_back(Chunk{ChunkKind::Hangup, {}, {}});
        Wake();
    }
    cv_.wait(lock, [&] { return hungUp_ || stopRequested_; });
}

bool TalluxSim::DoHangup(std::unique_lock<std::mutex>& lock) {
    // A closing pty discards what the other side has not read yet: wait until it has read
    // everything (bounded, so a reader that never reads cannot hold the hang-up forever).
    auto deadline = Clock::now() + std::chrono::seconds(3);
    auto quietSince = Clock::time_point::max();
    while (!stopRequested_) {
        auto now = Clock::now();
        int unread = 0;
        if (ioctl(slaveFd_, FIONREAD, &unread) != 0) {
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
    if (!inBuffer_.empty()) {
        AddViolationLocked("incomplete command line at hang-up: \"" + EscapeBytes(inBuffer_) +
                           "\"");
        inBuffer_.clear();
    }
    ::close(masterFd_);
    masterFd_ = -1;
    ::close(slaveFd_);
    slaveFd_ = -1;
    out_.clear();
    timed_.clear();
    hungUp_ = true;
    LogLocked("hang-up");
    cv_.notify_all();
    return true;
}

void TalluxSim::HandleInput(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        char c = data[i];
        if (c != '\n') {
            inBuffer_ += c;
            if (inBuffer_.size() > 1100) {
                AddViolationLocked("line of more than 1100 bytes without a line end: \"" +
                                   EscapeBytes(inBuffer_.substr(0, 40)) + "...\"");
                inBuffer_.clear();
            }
            continue;
        }
        std::string line;
        bool framed = true;
        if (!inBuffer_.empty() && inBuffer_.back() == '\r') {
            line = inBuffer_.substr(0, inBuffer_.size() - 1);
        } else {
            line = inBuffer_;
            AddViolationLocked("line ended by LF without CR: \"" + EscapeBytes(inBuffer_ + "\n") +
                               "\"");
            framed = false;
        }
        inBuffer_.clear();
        if (line.find('\r') != std::string::npos) {
            AddViolationLocked("CR inside a command line: \"" + EscapeBytes(line) + "\"");
            framed = false;
        }
        if (!framed) {
            commands_.push_back({line, false});
            cv_.notify_all();
            continue;
        }
        HandleCommandLocked(line);
    }
}

void TalluxSim::HandleCommandLocked(const std::string& line) {
    LogLocked("<- " + EscapeBytes(line));
    bool valid = true;
    enum class Cmd { Unknown, Vkid, Prep, Star, Meas, Edge } cmd = Cmd::Unknown;
    auto violation = [&](const std::string& what) {
        AddViolationLocked(what + ": \"" + EscapeBytes(line) + "\"");
        valid = false;
    };
    if (line.empty()) {
        violation("empty command line");
    } else if (line.size() > 1021) {
        violation("command longer than 1021 bytes");
    } else if (line == "VKID") {
        cmd = Cmd::Vkid;
    } else if (line == "PREP") {
        cmd = Cmd::Prep;
    } else if (line == "STAR") {
        cmd = Cmd::Star;
    } else if (line.rfind("MEAS,", 0) == 0) {
        cmd = Cmd::Meas;
        int v = 0;
        if (!ParseField3(std::string_view(line).substr(5), &v)) {
            violation("MEAS field not written as %3d");
        }
    } else if (line.rfind("EDGE,", 0) == 0) {
        cmd = Cmd::Edge;
        int capture = 0;
        int mode = 0;
        std::string_view rest = std::string_view(line).substr(5);
        if (rest.size() != 7 || rest[3] != ',' || !ParseField3(rest.substr(0, 3), &capture) ||
            !ParseField3(rest.substr(4, 3), &mode)) {
            violation("EDGE fields not written as %3d,%3d");
        } else if (capture < 1 || capture > 12 || mode < 1 || mode > 3) {
            violation("EDGE capture outside 1..12 or mode outside 1..3");
        }
    } else {
        violation("unknown command");
    }
    commands_.push_back({line, valid});
    cv_.notify_all();
    if (options_.Silent) {
        return;
    }
    auto ack = [&] {
        if (options_.Ack == AckMode::None) {
            return;
        }
        QueueLineLocked(valid && options_.Ack == AckMode::Ok ? "OK" : "NG");
    };
    switch (cmd) {
    case Cmd::Vkid:
        QueueLineLocked(options_.Identity);
        break;
    case Cmd::Prep:
        armed_ = false;
        ++armGeneration_;
        ack();
        break;
    case Cmd::Star: {
        armed_ = true;
        ++armGeneration_;
        ack();
        auto now = Clock::now();
        if (options_.AutoJump) {
            timed_.emplace(now + std::chrono::milliseconds(options_.AutoDelayMs),
                           Timed{TimedKind::AutoJump, {}, armGeneration_});
        }
        if (options_.TimeoutMs > 0) {
            timed_.emplace(now + std::chrono::milliseconds(options_.TimeoutMs),
                           Timed{TimedKind::Timeout, {}, armGeneration_});
        }
        break;
    }
    case Cmd::Meas:
    case Cmd::Edge:
    case Cmd::Unknown:
        ack();
        break;
    }
}

void TalluxSim::ThreadMain() {
    char buf[4096];
    std::unique_lock lock(mu_);
    bool lineIdle = true;
    Clock::time_point lineFreeAt{};
    while (!stopRequested_ && !hungUp_) {
        auto now = Clock::now();
        // Timed work that is due.
        while (!timed_.empty() && timed_.begin()->first <= now) {
            auto node = timed_.extract(timed_.begin());
            Timed& t = node.mapped();
            if (t.ArmGeneration != 0 && t.ArmGeneration != armGeneration_) {
                continue; // the arming it belonged to was ended by PREP or STAR
            }
            switch (t.Kind) {
            case TimedKind::Line:
                QueueLineLocked(t.Line);
                break;
            case TimedKind::AutoJump:
                if (armed_ && !options_.Silent) {
                    RandomJumpLocked(armGeneration_);
                }
                break;
            case TimedKind::Timeout:
                if (armed_ && !options_.Silent) {
                    armed_ = false;
                    QueueLineLocked("TOUT");
                }
                break;
            case TimedKind::Hangup:
                if (!hangupQueued_) {
                    hangupQueued_ = true;
                    out_.push_back(Chunk{ChunkKind::Hangup, {}, {}});
                }
                break;
            }
        }
        // Output.
        bool wantWrite = false;
        auto wakeAt = Clock::time_point::max();
        const auto byteTime =
            std::chrono::nanoseconds(10'000'000'000LL / std::max<uint32_t>(options_.BaudRate, 1));
        while (!out_.empty()) {
            Chunk& chunk = out_.front();
            if (chunk.Kind == ChunkKind::Hangup) {
                DoHangup(lock);
                break;
            }
            if (chunk.NotBefore > now) {
                wakeAt = std::min(wakeAt, chunk.NotBefore);
                break;
            }
            size_t remaining = chunk.Bytes.size() - headPos_;
            size_t count = remaining;
            if (options_.Pacing) {
                if (lineIdle) {
                    lineFreeAt = now;
                    lineIdle = false;
                }
                lineFreeAt = std::max(lineFreeAt, chunk.NotBefore);
                count = 0;
                while (count < remaining && lineFreeAt + byteTime <= now) {
                    lineFreeAt += byteTime;
                    ++count;
                }
                if (count == 0) {
                    wakeAt = std::min(wakeAt, lineFreeAt + byteTime);
                    break;
                }
            }
            const auto writeStart = Clock::now();
            ssize_t n = ::write(masterFd_, chunk.Bytes.data() + headPos_, count);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    wantWrite = true;
                } else if (errno != EINTR) {
                    LogLocked(std::string("write failed: ") + std::strerror(errno));
                    out_.pop_front();
                    headPos_ = 0;
                    continue;
                }
                break;
            }
            if (writeObserver_ && n > 0) {
                writeObserver_(
                    writeStart,
                    std::string_view(chunk.Bytes).substr(headPos_, static_cast<size_t>(n)));
            }
            if (options_.Pacing && static_cast<size_t>(n) < count) {
                lineFreeAt -= byteTime * static_cast<int64_t>(count - static_cast<size_t>(n));
            }
            for (ssize_t i = 0; i < n; ++i) {
                char c = chunk.Bytes[headPos_ + static_cast<size_t>(i)];
                sentPartial_ += c;
                if (c == '\n' && sentPartial_.size() >= 2 &&
                    sentPartial_[sentPartial_.size() - 2] == '\r') {
                    sentPartial_.resize(sentPartial_.size() - 2);
                    LogLocked("-> " + EscapeBytes(sentPartial_));
                    sentLines_.push_back(std::move(sentPartial_));
                    sentPartial_.clear();
                }
            }
            headPos_ += static_cast<size_t>(n);
            writtenBytes_ += static_cast<uint64_t>(n);
            if (headPos_ < chunk.Bytes.size()) {
                if (!options_.Pacing) {
                    wantWrite = true; // the pty is full: wait until it takes more
                    break;
                }
                continue;
            }
            out_.pop_front();
            headPos_ = 0;
            if (!out_.empty() && out_.front().GapAfterPrevious > Clock::duration::zero()) {
                // The rest of a split line: its gap counts from the end of this write.
                Chunk& next = out_.front();
                next.NotBefore = std::max(next.NotBefore, Clock::now() + next.GapAfterPrevious);
                next.GapAfterPrevious = {};
            }
            cv_.notify_all();
        }
        if (hungUp_ || stopRequested_) {
            break;
        }
        if (out_.empty()) {
            lineIdle = true;
        }
        if (!timed_.empty()) {
            wakeAt = std::min(wakeAt, timed_.begin()->first);
        }
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {masterFd_, POLLIN, 0}};
        if (wantWrite) {
            fds[1].events |= POLLOUT;
        }
        timespec ts{};
        timespec* tsp = nullptr;
        if (wakeAt != Clock::time_point::max()) {
            auto wait = std::max(wakeAt - Clock::now(), Clock::duration::zero());
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
            ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            tsp = &ts;
        }
        lock.unlock();
        int r = ::ppoll(fds, 2, tsp, nullptr);
        lock.lock();
        if (r <= 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t value = 0;
            [[maybe_unused]] ssize_t k = ::read(wakeFd_, &value, sizeof value);
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::read(masterFd_, buf, sizeof buf);
            if (n > 0) {
                HandleInput(buf, static_cast<size_t>(n));
            } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
                LogLocked(std::string("read failed: ") + std::strerror(errno));
            }
        }
    }
    cv_.notify_all();
}

} // namespace kivalo::sim
