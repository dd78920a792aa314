/*
 * The real system calls behind the SysCalls seam: each method hands its arguments unchanged to the
 * POSIX call of the same name and returns its result as is, so a failure stays -1 with errno set,
 * and none of them retries on EINTR itself.
 */
#include "platform/sys_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kivalo {

int SysCalls::Open(const char* path, int flags) {
    return ::open(path, flags);
}
int SysCalls::Close(int fd) {
    return ::close(fd);
}
ssize_t SysCalls::Read(int fd, void* buffer, size_t size) {
    return ::read(fd, buffer, size);
}
ssize_t SysCalls::Write(int fd, const void* data, size_t size) {
    return ::write(fd, data, size);
}
int SysCalls::Poll(pollfd* fds, nfds_t count, int timeoutMs) {
    return ::poll(fds, count, timeoutMs);
}
int SysCalls::Ioctl(int fd, unsigned long request, uintptr_t argument) {
    return ::ioctl(fd, request, argument);
}
int SysCalls::Flock(int fd, int operation) {
    return ::flock(fd, operation);
}

SysCalls& DefaultSysCalls() {
    // A function-local static, built once on the first call; every call returns the same object.
    static SysCalls calls;
    return calls;
}

} // namespace kivalo
