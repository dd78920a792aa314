// A move-only owner of a file descriptor; closes it (once, never retried) when it goes.
#pragma once

#include <unistd.h>

#include <utility>

namespace kivalo {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }

    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    explicit operator bool() const { return Valid(); }

    // Gives up ownership without closing.
    int Release() { return std::exchange(fd_, -1); }

    // Closes the descriptor held (if any) and takes `fd`. close() is not retried on
    // EINTR: on Linux the descriptor is gone whatever close() returned.
    void Reset(int fd = -1) {
        int old = std::exchange(fd_, fd);
        if (old >= 0) {
            ::close(old);
        }
    }

private:
    int fd_ = -1;
};

} // namespace kivalo
