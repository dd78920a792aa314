#include "platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace kivalo {
namespace {

bool TryRealTime(int policy) {
    int top = sched_get_priority_max(policy);
    if (top < 0) {
        return false;
    }
    sched_param param{};
    param.sched_priority = top;
    return pthread_setschedparam(pthread_self(), policy, &param) == 0;
}

bool TryNice() {
    // setpriority with PRIO_PROCESS and a thread id affects only that thread on Linux.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    int current = getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0) {
        return false;
    }
    // The lowest nice value an unprivileged thread may take is 20 - RLIMIT_NICE; a
    // privileged one may go to -20. Try from the top down.
    for (int nice = -20; nice < current; ++nice) {
        if (setpriority(PRIO_PROCESS, tid, nice) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

ThreadPriorityLevel RaiseCurrentThreadPriority() {
    if (TryRealTime(SCHED_FIFO) || TryRealTime(SCHED_RR)) {
        return ThreadPriorityLevel::RealTime;
    }
    if (TryNice()) {
        return ThreadPriorityLevel::Nice;
    }
    return ThreadPriorityLevel::Unchanged;
}

} // namespace kivalo
