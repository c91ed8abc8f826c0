// Recording the signals that end a run.
#include "kabfmt/interrupt.h"

#include <signal.h>

#include <atomic>

#include "base/ending/ending.h"
#include "base/ending/signals.h"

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

void InstallInterruptHandlers() {
    for (const int signal : kQorEndingSignals) {
        struct sigaction old {};
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = RecordSignal;
        sigemptyset(&action.sa_mask);
        // Reads and writes go on; waits that must notice the signal poll.
        action.sa_flags = SA_RESTART;
        sigaction(signal, &action, nullptr);
    }
}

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
