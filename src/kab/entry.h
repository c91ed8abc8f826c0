// The program's entry: start-up, usage or release report, the run, and the
// exit status.
#pragma once

// Returns the exit status; with no argument or a single argument it prints
// and ends the process with status 0 itself.
int nlsui_main(int argc, char **argv);
