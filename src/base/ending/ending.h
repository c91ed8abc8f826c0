// ending.h - the note that the program is ending on a signal.
//
// The program's signal handler calls QorNoteEnding; it only stores the
// number, so it is safe there.  Code that blocks in a wait (poll, a socket
// read) checks QorEndingSignal before it waits and whenever a signal
// interrupted the wait (EINTR), and gives the wait up instead of repeating
// it: a blocking call then returns promptly and the program ends the way it
// chose.  While no signal is noted, nothing changes.
//
// A signal can come between the check and the start of the wait, and then
// interrupts nothing: a wait without an end, or a long one, is therefore
// taken in slices of at most kQorEndingSliceMs, with the check before each.
//
// QorHandleEndingSignals decides which of the signals that end the program
// (base/ending/signals.h) it handles: each that the process does not ignore.
// An ignored one (nohup) stays ignored, its mask as the parent left it:
// ignored, it ends nothing, blocked or not.  It ignores SIGXFSZ, whose
// default would end the program where it stands at a write past the
// file-size limit: the write fails with EFBIG instead, and the run cleans up
// as after any failed write.  The program starts no other program, which
// would inherit that ignore.
#ifndef BASE_ENDING_ENDING_H
#define BASE_ENDING_ENDING_H

constexpr int kQorEndingSliceMs = 200;

// Notes the signal that ends the program; the first one noted stays.
void QorNoteEnding(int signal) noexcept;
// The signal noted, 0 while the program is not ending.
int QorEndingSignal() noexcept;

// Installs `handler` (restarting the calls it interrupts) for each signal
// that ends the program (base/ending/signals.h) and that the process does
// not ignore, and unblocks those on the calling thread: a parent may start
// the program with them blocked, and a blocked signal never reaches the
// handler.  Ignores SIGXFSZ.  Called at
// start-up, before any thread is made or any mask saved to be restored, so
// that no later thread and no restored mask holds them blocked for good.
void QorHandleEndingSignals(void (*handler)(int)) noexcept;

#endif
