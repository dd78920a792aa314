// Raising the calling thread to the highest priority the system lets this process take.
#pragma once

namespace kivalo {

enum class ThreadPriorityLevel {
    Unchanged, // nothing could be raised
    Nice,      // the lowest nice value the process may take (RLIMIT_NICE / privileges)
    RealTime,  // SCHED_FIFO or SCHED_RR at its highest priority
};

// Tries SCHED_FIFO, then SCHED_RR, at their maximum priority; falls back quietly to the
// lowest nice value allowed for the thread, or leaves the priority alone. Never fails.
ThreadPriorityLevel RaiseCurrentThreadPriority();

} // namespace kivalo
