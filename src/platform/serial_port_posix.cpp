// Serial port on a Linux terminal device: opening for exclusive use, reads, writes, line
// events, closing (with the settings found at open put back, as the kernel's termios2
// record). The line settings themselves are in serial_port_settings_posix.cpp. The kernel's
// <asm/termbits.h> clashes with <termios.h> and <sys/ioctl.h>, so this file includes
// neither and reaches ioctl through the SysCalls seam.
#include "platform/serial_port.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

namespace kivalo {
namespace {

int ErrnoOr(int fallback) {
    return errno != 0 ? errno : fallback;
}

void DrainEventFd(int fd) {
    uint64_t value = 0;
    while (::read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
    }
}

void SignalEventFd(int fd) {
    uint64_t one = 1;
    // A full counter (never in practice) still leaves the descriptor readable.
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

bool IsHangUpErrno(int e) {
    return e == EIO || e == ENXIO || e == ENODEV;
}

} // namespace

// ---- LineMarkDecoder ------------------------------------------------------------------

LineMarkDecoder::Result LineMarkDecoder::Decode(const uint8_t* raw, size_t size, uint8_t* out) {
    Result result;
    auto deliver = [&](uint8_t byte) {
        if (byte == 0 && options_.discardNulls) {
            return;
        }
        out[result.length++] = byte;
    };
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = raw[i];
        switch (state_) {
        case State::Plain:
            if (byte == 0xFF) {
                state_ = State::AfterFF;
            } else {
                deliver(byte);
            }
            break;
        case State::AfterFF:
            if (byte == 0x00) {
                state_ = State::AfterFF00;
            } else {
                // 0xFF 0xFF is a real 0xFF; anything else cannot come from the driver,
                // so both bytes are passed on as they are.
                deliver(0xFF);
                if (byte != 0xFF) {
                    deliver(byte);
                }
                state_ = State::Plain;
            }
            break;
        case State::AfterFF00:
            if (byte == 0x00) {
                result.events |= kLineBreak;
            } else {
                result.events |= kLineError;
                deliver(options_.replaceErrorBytes ? static_cast<uint8_t>(options_.errorChar)
                                                   : byte);
            }
            state_ = State::Plain;
            break;
        }
    }
    return result;
}

// ---- SerialPort -------------------------------------------------------------------------

struct SerialPort::FoundSettings {
    termios2 Line{};
};

SerialPort::SerialPort(std::string path, UniqueFd fd, UniqueFd wakeFd, SysCalls& sys)
    : path_(std::move(path)), fd_(std::move(fd)), wakeFd_(std::move(wakeFd)), sys_(sys) {}

SerialPort::~SerialPort() {
    Close();
}

int SerialPort::Open(const std::string& path, std::unique_ptr<SerialPort>& port, SysCalls& sys) {
    errno = 0;
    int raw = RetryOnEintr(
        [&] { return sys.Open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (raw < 0) {
        return ErrnoOr(ENOENT);
    }
    UniqueFd fd(raw);
    // The lock holds against every opener that asks for it, root included.
    if (RetryOnEintr([&] { return sys.Flock(fd.Get(), LOCK_EX | LOCK_NB); }) != 0) {
        return errno == EWOULDBLOCK ? EBUSY : ErrnoOr(EBUSY);
    }
    // Refuses later opens by other processes (except root's), and anything that is not
    // a terminal.
    if (sys.Ioctl(fd.Get(), TIOCEXCL, 0) != 0) {
        return ErrnoOr(ENOTTY);
    }
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    UniqueFd writerWake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake || !writerWake) {
        int e = ErrnoOr(EMFILE);
        sys.Ioctl(fd.Get(), TIOCNXCL, 0);
        return e;
    }
    // The settings found here are put back at Close.
    auto found = std::make_unique<FoundSettings>();
    if (sys.Ioctl(fd.Get(), TCGETS2, reinterpret_cast<uintptr_t>(&found->Line)) != 0) {
        found.reset();
    }
    port.reset(new SerialPort(path, std::move(fd), std::move(wake), sys));
    port->found_ = std::move(found);
    port->writerWakeFd_ = std::move(writerWake);
    return 0;
}

int SerialPort::SetupQueues(uint32_t inputBytes, uint32_t outputBytes) {
    inputQueue_ = inputBytes;
    outputQueue_ = outputBytes;
    return 0;
}

int SerialPort::DiscardOutput() {
    Cancel();
    if (RetryOnEintr([&] { return sys_.Ioctl(fd_.Get(), TCFLSH, TCOFLUSH); }) != 0) {
        return ErrnoOr(EIO);
    }
    return 0;
}

int SerialPort::DiscardInput() {
    if (RetryOnEintr([&] { return sys_.Ioctl(fd_.Get(), TCFLSH, TCIFLUSH); }) != 0) {
        return ErrnoOr(EIO);
    }
    decoder_.Clear();
    return 0;
}

int SerialPort::WatchLineEvents(uint32_t events) {
    std::lock_guard lock(eventMutex_);
    watchedEvents_ = events;
    happenedEvents_ &= events;
    return 0;
}

bool SerialPort::StartEventWait(uint32_t& events) {
    std::lock_guard lock(eventMutex_);
    events = 0;
    if (happenedEvents_ != 0) {
        events = std::exchange(happenedEvents_, 0);
        return true;
    }
    waitPending_ = true;
    completedEvents_ = 0;
    return false;
}

bool SerialPort::EventWaitPending(uint32_t& completedEvents) const {
    std::lock_guard lock(eventMutex_);
    completedEvents = completedEvents_;
    return waitPending_;
}

void SerialPort::RaiseEvents(uint32_t events) {
    std::lock_guard lock(eventMutex_);
    const uint32_t wanted = events & watchedEvents_;
    if (wanted == 0) {
        return;
    }
    if (waitPending_) {
        waitPending_ = false;
        completedEvents_ = wanted;
    } else {
        happenedEvents_ |= wanted;
    }
}

int SerialPort::Read(uint8_t* buffer, size_t size, uint32_t& count, uint32_t waitMs) {
    count = 0;
    if (HungUp()) {
        return EIO;
    }
    if (!fd_) {
        return EBADF;
    }
    if (size == 0) {
        return 0; // read(2) of nothing would look like a hang-up
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    std::array<pollfd, 2> fds{};
    for (;;) {
        fds[0] = pollfd{fd_.Get(), POLLIN, 0};
        fds[1] = pollfd{wakeFd_.Get(), POLLIN, 0};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const int timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
        int ready = sys_.Poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno == EINTR) {
            continue; // again, with the time that is left
        }
        if (ready < 0) {
            return ErrnoOr(EIO);
        }
        break;
    }
    if (fds[1].revents & POLLIN) {
        DrainEventFd(wakeFd_.Get());
        return 0;
    }
    const short revents = fds[0].revents;
    if (revents & POLLNVAL) {
        return EBADF;
    }
    if (revents & POLLIN) {
        std::array<uint8_t, 4096> raw{};
        const size_t want = std::min(size, raw.size());
        ssize_t n = RetryOnEintr([&] { return sys_.Read(fd_.Get(), raw.data(), want); });
        if (n > 0) {
            auto decoded = decoder_.Decode(raw.data(), static_cast<size_t>(n), buffer);
            count = static_cast<uint32_t>(decoded.length);
            if (decoded.events != 0) {
                RaiseEvents(decoded.events);
            }
            return 0;
        }
        if (n == 0) {
            // Readable with nothing to read: the other end has gone.
            MarkHungUp();
            return EIO;
        }
        if (errno == EAGAIN) {
            return 0;
        }
        if (IsHangUpErrno(errno)) {
            MarkHungUp();
            return EIO;
        }
        return ErrnoOr(EIO);
    }
    if (revents & (POLLHUP | POLLERR)) {
        MarkHungUp();
        return EIO;
    }
    return 0; // the wait ended without bytes
}

void SerialPort::WakeReader() {
    if (wakeFd_) {
        SignalEventFd(wakeFd_.Get());
    }
}

int SerialPort::Write(const uint8_t* data, size_t size, uint32_t& written) {
    written = 0;
    if (HungUp()) {
        return EIO;
    }
    if (!fd_) {
        return EBADF;
    }
    std::unique_lock lock(writeMutex_);
    size_t done = 0;
    if (writeQueue_.empty() && !writerBusy_) {
        // Nothing in front of us: try to hand it all to the driver at once.
        while (done < size) {
            ssize_t n =
                RetryOnEintr([&] { return sys_.Write(fd_.Get(), data + done, size - done); });
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                break;
            }
            const int e = n < 0 ? ErrnoOr(EIO) : EIO;
            if (IsHangUpErrno(e)) {
                MarkHungUp();
                return EIO;
            }
            return e;
        }
        written = static_cast<uint32_t>(done);
        if (done == size) {
            return 0;
        }
    }
    // Queue the rest behind any write still being sent; the writer sends it in order.
    writeQueue_.insert(writeQueue_.end(), data + done, data + size);
    written = static_cast<uint32_t>(done);
    if (!writer_.joinable()) {
        writerStop_ = false;
        writer_ = std::thread([this] { WriterLoop(); });
    }
    lock.unlock();
    writeCv_.notify_all();
    return 0;
}

size_t SerialPort::PendingWriteBytes() const {
    std::lock_guard lock(writeMutex_);
    return writeQueue_.size();
}

void SerialPort::WriterLoop() {
    std::vector<uint8_t> chunk;
    for (;;) {
        {
            std::unique_lock lock(writeMutex_);
            writerBusy_ = false;
            writeCv_.wait(lock, [this] { return writerStop_ || !writeQueue_.empty(); });
            if (writerStop_) {
                return;
            }
            const size_t take = std::min<size_t>(writeQueue_.size(), 4096);
            chunk.assign(writeQueue_.begin(), writeQueue_.begin() + static_cast<ptrdiff_t>(take));
            writeQueue_.erase(writeQueue_.begin(),
                              writeQueue_.begin() + static_cast<ptrdiff_t>(take));
            writerBusy_ = true;
            cancelChunk_ = false; // a cancel meant for an earlier chunk
        }
        size_t offset = 0;
        while (offset < chunk.size()) {
            ssize_t n = RetryOnEintr([&] {
                return sys_.Write(fd_.Get(), chunk.data() + offset, chunk.size() - offset);
            });
            if (n > 0) {
                offset += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                std::array<pollfd, 2> fds{pollfd{fd_.Get(), POLLOUT, 0},
                                          pollfd{writerWakeFd_.Get(), POLLIN, 0}};
                int ready = RetryOnEintr([&] { return sys_.Poll(fds.data(), fds.size(), -1); });
                if (fds[1].revents & POLLIN) {
                    DrainEventFd(writerWakeFd_.Get());
                    std::lock_guard lock(writeMutex_);
                    if (writerStop_ || cancelChunk_) {
                        cancelChunk_ = false;
                        break; // cancelled: the rest of this chunk is dropped
                    }
                }
                if (ready < 0 || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
                    MarkHungUp();
                    break;
                }
                continue;
            }
            // The device failed: nothing more can be sent.
            if (n == 0 || IsHangUpErrno(errno)) {
                MarkHungUp();
            }
            std::lock_guard lock(writeMutex_);
            writeQueue_.clear();
            break;
        }
    }
}

int SerialPort::Cancel() {
    {
        std::lock_guard lock(writeMutex_);
        writeQueue_.clear();
        if (writerBusy_) {
            cancelChunk_ = true;
        }
    }
    if (writerWakeFd_) {
        SignalEventFd(writerWakeFd_.Get());
    }
    return 0;
}

void SerialPort::StopWriter() {
    {
        std::lock_guard lock(writeMutex_);
        writerStop_ = true;
        writeQueue_.clear();
    }
    writeCv_.notify_all();
    if (writerWakeFd_) {
        SignalEventFd(writerWakeFd_.Get());
    }
    if (writer_.joinable()) {
        writer_.join();
    }
}

int SerialPort::Close() {
    if (!fd_) {
        return 0;
    }
    StopWriter();
    if (found_ != nullptr && !HungUp()) {
        // Best effort: a port that cannot take its old settings back is closed all the same.
        RetryOnEintr([&] {
            return sys_.Ioctl(fd_.Get(), TCSETSW2, reinterpret_cast<uintptr_t>(&found_->Line));
        });
    }
    found_.reset();
    // Exclusive use belongs to the terminal, not to this descriptor: give it back, or the
    // next opener of a terminal that outlives us (a pseudo-terminal) would be refused.
    sys_.Ioctl(fd_.Get(), TIOCNXCL, 0);
    const int fd = fd_.Release();
    if (sys_.Close(fd) != 0) {
        return ErrnoOr(EIO);
    }
    return 0;
}

} // namespace kivalo
