// A move-only owner of a file descriptor; closes it (once, never retried) when it goes.
#pragma once

#include <unistd.h>

#include <utility>

namespace kivalo {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : Fd(fd) {}
    ~UniqueFd() { Reset(); }

    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : Fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }

    int Get() const { return Fd; }
    bool Valid() const { return Fd >= 0; }
    explicit operator bool() const { return Valid(); }

    // Gives up ownership without closing.
    int Release() { return std::exchange(Fd, -1); }

    // Closes the descriptor held (if any) and takes `fd`. close() is not retried on
    // EINTR: on Linux the descriptor is gone whatever close() returned.
    void Reset(int fd = -1) {
        int old = std::exchange(Fd, fd);
        if (old >= 0) {
            ::close(old);
        }
    }

private:
    int Fd = -1;
};

} // namespace kivalo
