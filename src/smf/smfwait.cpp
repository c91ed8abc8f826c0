// smfwait.cpp - the time limit of the time-stamp request in progress.
#include "smf/smfwait_internal.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/ending/ending.h"

namespace {

using Clock = std::chrono::steady_clock;

// None outside a request: waits are then as long as their callers ask.
std::optional<Clock::time_point> deadline;

} // namespace

void SmfWaitStart(int32_t limit) {
    deadline = Clock::now() + std::chrono::milliseconds(limit > 0 ? limit : kSmfWaitDefaultLimit);
}

void SmfWaitEnd() { deadline.reset(); }

int32_t SmfWaitLeft() {
    if (QorEndingSignal() != 0)
        return 0;
    if (!deadline)
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left > 0 ? static_cast<int32_t>(left) : 0;
}

int32_t SmfWaitSlice() {
    const int32_t left = SmfWaitLeft();
    return left < 0 ? kQorEndingSliceMs : std::min(left, kQorEndingSliceMs);
}

bool SmfWaitOver() { return SmfWaitLeft() == 0; }
