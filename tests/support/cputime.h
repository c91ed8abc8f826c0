// The processor time of the calling thread, which a test that bounds a cost
// compares: a busy machine stretches wall time, not this.
#pragma once
#include <time.h>

namespace testsupport {

// The processor time this thread has spent, in seconds.
inline double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace testsupport
