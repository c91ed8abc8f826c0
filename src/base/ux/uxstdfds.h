// uxstdfds.h - standard input, output and error held open for a program.
//
// A program started with one of descriptors 0, 1 and 2 closed (by cron, a
// daemon, a script's ">&-") would get that number for the next file it
// opens: an archive opened as descriptor 1 would take the listing, one
// opened as 2 every message for standard error.  The program's entry
// therefore calls QorHoldStandardDescriptors first, before it opens
// anything.  A library that a host embeds never calls it: the host's
// descriptors are the host's.
#ifndef BASE_UX_UXSTDFDS_H
#define BASE_UX_UXSTDFDS_H

// Opens /dev/null in the place of each of descriptors 0, 1 and 2 that is
// closed: 0 for reading, 1 and 2 for writing.  Where /dev/null cannot be
// opened, the root directory, read only, takes the number: a write to it
// fails, and the failure is the program's to report.
void QorHoldStandardDescriptors() noexcept;

#endif
