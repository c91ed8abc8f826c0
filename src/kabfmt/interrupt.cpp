// Recording the signals that end a run.
#include "kabfmt/interrupt.h"

#include <signal.h>

#include <initializer_list>

#include "base/ending/ending.h"

namespace {

volatile sig_atomic_t g_signal = 0;

extern "C" void RecordSignal(int signal) {
    // Only the first counts: the run is already on its way out.
    if (g_signal == 0)
        g_signal = signal;
    // Waits in the libraries below give up instead of repeating.
    QorNoteEnding(signal);
}

} // namespace

void InstallInterruptHandlers() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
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

int InterruptSignal() { return g_signal; }

void CheckInterrupt() {
    if (g_signal != 0)
        throw CInterrupt(g_signal);
}
