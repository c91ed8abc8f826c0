// signals.h - the signals that end the program: every standard signal whose
// default action ends a process, but those that mean a fault in the program
// itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS), which
// end it where it stands, and SIGXFSZ, which the program ignores
// (base/ending/ending.h) so that a write past the file-size limit fails as
// any other write does.
//
// The program installs its handler for each of them and unblocks it (where
// it does not ignore it: base/ending/ending.h), its worker threads are
// born with them blocked, the manifest code holds them blocked around a
// crypto library call that takes a whole text, and the library gives such a
// call up while one of them is pending.  All of these take the list from
// here.  The header carries no code to link, so that the crypto library,
// which is loaded at run time and links no library of ours, takes the same
// list.
#ifndef BASE_ENDING_SIGNALS_H
#define BASE_ENDING_SIGNALS_H

#include <signal.h>

inline constexpr int kQorEndingSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2,
                                            SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};

// The signals of kQorEndingSignals as a set, for sigprocmask and its kin.
inline sigset_t QorEndingSignalSet() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : kQorEndingSignals)
        sigaddset(&set, number);
    return set;
}

#endif
