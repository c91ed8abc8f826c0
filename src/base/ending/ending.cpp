// The note that the program is ending on a signal, and the signals it
// handles.
#include "base/ending/ending.h"

#include <pthread.h>
#include <signal.h>

#include "base/ending/signals.h"

namespace {

volatile sig_atomic_t g_endingSignal = 0;

bool Ignored(int signal) noexcept {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

} // namespace

void QorNoteEnding(int signal) noexcept {
    if (g_endingSignal == 0)
        g_endingSignal = signal;
}

int QorEndingSignal() noexcept { return g_endingSignal; }

void QorHandleEndingSignals(void (*handler)(int)) noexcept {
    sigset_t handled;
    sigemptyset(&handled);
    QorForEachEndingSignal([&](int signal) noexcept {
        if (Ignored(signal))
            return;
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        // Reads and writes go on; waits that must notice the signal poll.
        action.sa_flags = SA_RESTART;
        if (sigaction(signal, &action, nullptr) == 0)
            sigaddset(&handled, signal);
    });
    // After the handler is in place: a signal sent while blocked, still
    // pending, reaches the handler, not the default action.
    pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
    // Inherited ignored or not: a write past the limit then fails with EFBIG
    // and the run cleans up; one raised while blocked is dropped here.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
}
