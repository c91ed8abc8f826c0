// signals.h - the signals that end the program: every signal whose default
// action ends a process, but those that mean a fault in the program itself
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS), which end it
// where it stands, and SIGXFSZ, which the program ignores
// (base/ending/ending.h) so that a write past the file-size limit fails as
// any other write does.  They are the standard signals of
// kQorStandardEndingSignals and the real-time signals SIGRTMIN..SIGRTMAX,
// whose numbers the C library sets only at run time (it keeps those below
// SIGRTMIN for itself); neither the program nor the crypto library uses a
// real-time signal for anything else.
//
// The program installs its handler for each of them and unblocks it (where
// it does not ignore it: base/ending/ending.h), its worker threads are
// born with them blocked, the manifest code holds them blocked around a
// crypto library call that takes a whole text, and the library gives such a
// call up while one of them is pending.  All of these take the signals from
// QorForEachEndingSignal or QorEndingSignalSet here.  The header carries no
// code to link, so that the crypto library, which is loaded at run time and
// links no library of ours, takes the same signals.
#ifndef BASE_ENDING_SIGNALS_H
#define BASE_ENDING_SIGNALS_H

#include <signal.h>

inline constexpr int kQorStandardEndingSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2,
                                                    SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};

// Calls visit(number) for each signal that ends the program, the standard
// ones first, then the real-time ones.
template <class Visit> void QorForEachEndingSignal(Visit visit) noexcept(noexcept(visit(0))) {
    for (const int number : kQorStandardEndingSignals)
        visit(number);
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
        visit(number);
}

// The signals that end the program as a set, for sigprocmask and its kin.
inline sigset_t QorEndingSignalSet() noexcept {
    sigset_t set;
    sigemptyset(&set);
    QorForEachEndingSignal([&set](int number) noexcept { sigaddset(&set, number); });
    return set;
}

#endif
