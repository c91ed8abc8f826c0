// Signals that end a run: SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT and the
// others of base/ending/signals.h.
//
// The handler only records the signal.  The commands look for it between
// blocks and entries (CheckInterrupt) and then leave with CInterrupt, so an
// interrupted run ends the way a failed one does: create removes its
// archive, append and sign cut theirs back, extraction removes its
// temporary file and gives opened directories their modes back.  The exit
// status is then 128 + the signal number.  A signal that was ignored when
// the program started (nohup) stays ignored; one that the parent left
// blocked is unblocked.
//
// A command that writes an archive commits once the archive is complete and
// closed (CommitRun): a signal that came before still ends the run as
// interrupted, one that comes after changes nothing, so that the status
// always tells whether the archive was written.
#pragma once
#include "kabfmt/status.h"

// What an interrupted run throws; not a CExcept, so no handler of a failure
// takes it for one, and nothing is printed for it.
class CInterrupt {
  public:
    explicit CInterrupt(int signal) : m_iSignal(signal) {}
    int ExitStatus() const { return kStatusSignalBase + m_iSignal; }

  private:
    int m_iSignal;
};

// Installs the recording handler for those signals, as
// QorHandleEndingSignals (base/ending/ending.h) chooses them, and ignores
// SIGXFSZ.
void InstallInterruptHandlers();
// The first signal received, 0 while none came.
int InterruptSignal();
// Throws CInterrupt once a signal came.
void CheckInterrupt();
// The run's work is done: throws CInterrupt when a signal came before;
// from then on signals are ignored and the run ends with its own status.
void CommitRun();
// The run's outcome is decided whatever came or comes: its status is no
// longer that of a signal (a run whose clean-up failed reports that).
void SettleRun();
