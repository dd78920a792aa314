// A system-call seam for the serial tests: plays scripted results for polls and reads of
// the port; everything else goes to the real calls. Safe to feed from one thread while the
// port reads on another.
#pragma once

#include "platform/sys_calls.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace kivalo::test {

class ScriptedSysCalls : public SysCalls {
public:
    struct ReadStep {
        int error = 0;     // fail with this errno
        std::string bytes; // else return these bytes
    };

    void Push(ReadStep step) {
        std::lock_guard lock(mutex_);
        reads.push_back(std::move(step));
    }
    void Push(std::initializer_list<ReadStep> steps) {
        std::lock_guard lock(mutex_);
        reads.insert(reads.end(), steps.begin(), steps.end());
    }
    size_t Left() {
        std::lock_guard lock(mutex_);
        return reads.size();
    }

    int Poll(pollfd* fds, nfds_t count, int timeoutMs) override {
        {
            std::lock_guard lock(mutex_);
            if (pollEintr > 0) {
                --pollEintr;
                errno = EINTR;
                return -1;
            }
            if (!reads.empty() && (fds[0].events & POLLIN)) {
                fds[0].revents = POLLIN;
                for (nfds_t i = 1; i < count; ++i) {
                    fds[i].revents = 0;
                }
                return 1;
            }
        }
        return SysCalls::Poll(fds, count, timeoutMs);
    }

    ssize_t Read(int fd, void* buffer, size_t size) override {
        ReadStep step;
        {
            std::lock_guard lock(mutex_);
            lastReadSize = size;
            if (reads.empty()) {
                return SysCalls::Read(fd, buffer, size);
            }
            step = reads.front();
            reads.pop_front();
            ++readCalls;
        }
        if (step.error != 0) {
            errno = step.error;
            return -1;
        }
        size_t n = std::min(size, step.bytes.size());
        std::memcpy(buffer, step.bytes.data(), n);
        return static_cast<ssize_t>(n);
    }

    std::deque<ReadStep> reads;
    int pollEintr = 0;
    int readCalls = 0;
    size_t lastReadSize = 0;

private:
    std::mutex mutex_;
};

} // namespace kivalo::test
