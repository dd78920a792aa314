// The system calls of the serial port, behind one seam so that tests can make any of them
// fail (EIO, EINTR, a break on the line) without real hardware. Each call has the shape and
// result convention of the system call it stands for (-1 and errno on failure). Callers
// retry on EINTR through RetryOnEintr; close() is never retried.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>

namespace kivalo {

class SysCalls {
public:
    virtual ~SysCalls() = default;
    virtual int Open(const char* path, int flags);
    virtual int Close(int fd);
    virtual ssize_t Read(int fd, void* buffer, size_t size);
    virtual ssize_t Write(int fd, const void* data, size_t size);
    virtual int Poll(pollfd* fds, nfds_t count, int timeoutMs);
    // ioctl with one argument: a pointer passed as an integer, or a plain value.
    virtual int Ioctl(int fd, unsigned long request, uintptr_t argument);
    virtual int Flock(int fd, int operation);
};

// The real calls.
SysCalls& DefaultSysCalls();

// Calls `call` again while it fails with EINTR.
template <class Call> auto RetryOnEintr(Call&& call) -> decltype(call()) {
    for (;;) {
        auto result = call();
        if (result == -1 && errno == EINTR) {
            continue;
        }
        return result;
    }
}

} // namespace kivalo
