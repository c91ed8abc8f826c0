// smfwait_internal.h - the time limit of the time-stamp request in progress.
//
// Every wait of the request (connect, write, read; plain or over TLS) takes
// at most the time left before the request's deadline.  Plain waits are cut
// into slices, so that a signal that ends the program (QorEndingSignal) is
// seen within a slice even where the network layer repeats an interrupted
// wait.  One request runs at a time in the process (smftsa.cpp's lock), so
// the deadline is process-wide.
#pragma once
#include <cstdint>

// The limit when the caller sets none, in milliseconds.
constexpr int32_t kSmfWaitDefaultLimit = 60000;

// Starts the request's clock: the deadline is limit milliseconds from now
// (kSmfWaitDefaultLimit for 0 or less).
void SmfWaitStart(int32_t limit);
// Ends the request's clock.
void SmfWaitEnd();
// Milliseconds left, 0 once the deadline passed or the program is ending,
// -1 (no limit) outside a request.
int32_t SmfWaitLeft();
// The timeout of one plain wait: the time left, at most one slice.
int32_t SmfWaitSlice();
// The deadline passed or the program is ending: a timed-out wait must not
// be repeated.
bool SmfWaitOver();
