// signals.h - the signals that end the program: SIGINT, SIGTERM, SIGHUP and
// SIGPIPE.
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

inline constexpr int kQorEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The signals of kQorEndingSignals as a set, for sigprocmask and its kin.
inline sigset_t QorEndingSignalSet() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : kQorEndingSignals)
        sigaddset(&set, number);
    return set;
}

#endif
