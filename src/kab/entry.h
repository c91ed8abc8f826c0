// The program's entry: start-up, usage or release report, the run, and the
// exit status.
#pragma once
#include <functional>
#include <string>

class CProcessor;

// Returns the exit status; with no argument or a single argument it prints
// the usage text and the release report, or the report, and returns 0, or
// 4 where standard output did not take them.  It first opens /dev/null in
// the place of a standard descriptor the process was started without
// (base/ux/uxstdfds.h); the embedding interface leaves the host's alone.
int nlsui_main(int argc, char **argv);

// Starts the code-page library of the process, once, before anything
// converts a name: a conversion that found it not started would start it
// itself and say so on standard error.  Safe to call from any thread.
void StartCodePages();

// Runs body; a failure that leaves it is printed through the processor's log
// manager and sets the exit status: a CExcept keeps the code it stored,
// std::out_of_range gives 33, std::length_error 34, std::bad_alloc 2 (with
// the prepared outOfMemory text), a CInterrupt 128 + its signal (printing
// nothing) and anything else 32.
void RunAndReport(CProcessor &proc, const std::string &outOfMemory, const std::function<void()> &body);

// The text printed when memory runs out, made before any run needs it.
extern const std::string kOutOfMemoryText;

// Called while a failure is being handled: runs undo (which gives the
// archive back as it was) and returns.  When undo fails too, the failure
// being handled is reported here and undo's CExcept leaves in its place, so
// both are printed in the order they came and the exit status is undo's,
// also after a signal.
void UndoAfterFailure(CProcessor &proc, const std::function<void()> &undo);
