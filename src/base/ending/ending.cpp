// The note that the program is ending on a signal.
#include "base/ending/ending.h"

#include <signal.h>

namespace {

volatile sig_atomic_t g_endingSignal = 0;

} // namespace

void QorNoteEnding(int signal) noexcept {
    if (g_endingSignal == 0)
        g_endingSignal = signal;
}

int QorEndingSignal() noexcept { return g_endingSignal; }
