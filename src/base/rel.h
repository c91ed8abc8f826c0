// Release information and the version report.
#pragma once

// Prints the version report for the program kind and ends the process with
// status 0, when the command line asks for the version (argc at most 1, or a
// single -V / -VERSION); returns otherwise.
void RelPrintNew(int argc, char **argv, int kind);
// Prints the version report (with database details when dbFlag is set) and
// ends the process with status 0.
[[noreturn]] void RelPrint2(int dbFlag, int kind);
// The same, returning.
void RelPrint2NoExit(int dbFlag, int kind);
