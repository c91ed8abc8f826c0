// Recording the signals that end a run.
#include "kabfmt/interrupt.h"

#include <atomic>

#include "base/ending/ending.h"

namespace {

// 0 while no signal came, the first signal's number once one came, or
// kSettled once the run's outcome no longer changes.
constexpr int kSettled = -1;
std::atomic<int> g_state{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free state");

extern "C" void RecordSignal(int signal) {
    // Only the first counts: the run is already on its way out.  A settled
    // run ends as it would have ended without the signal.
    int none = 0;
    if (!g_state.compare_exchange_strong(none, signal))
        return;
    // Waits in the libraries below give up instead of repeating.
    QorNoteEnding(signal);
}

} // namespace

void InstallInterruptHandlers() { QorHandleEndingSignals(RecordSignal); }

int InterruptSignal() {
    const int state = g_state.load();
    return state > 0 ? state : 0;
}

void CheckInterrupt() {
    if (const int signal = InterruptSignal())
        throw CInterrupt(signal);
}

void CommitRun() {
    int none = 0;
    if (g_state.compare_exchange_strong(none, kSettled) || none == kSettled)
        return;
    throw CInterrupt(none);
}

void SettleRun() { g_state.store(kSettled); }
