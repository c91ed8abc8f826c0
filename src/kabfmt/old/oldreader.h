// The reader of old-format archives.
//
// Layout: comment lines beginning with "#", then one line per entry
// ("%c %s %5o %10lu %9lu %10ld %10lu": type "D" or "F", name, mode, size,
// stored size, time, CRC-32 or nothing), a line beginning with "#", then the
// stored data of every entry in list order.  An entry's stored data is one
// compressed stream (8-byte stream header, LZC or LZH); archives of the old
// -K option have some of its bytes complemented.
//
// ReadHeader reads the entry list (and lists it or checks the free space);
// ExtractArchiveFiles then tests or extracts the entries.  Extraction keeps
// every entry inside the target directory and creates nothing through a
// symbolic link below it, unless -xnopvalid was given; a file is written
// under a temporary name and takes its own name only when complete.
#pragma once
#include <cstdint>
#include <cstdio>

#include "kabfmt/old/oldrecords.h"

// Files whose data were decompressed completely, over the whole process.
extern int32_t gNumOfFilesProcessed;

// Reads the entry list and the data start of app's archive.  In list mode
// with -v prints a listing line per (selected) entry; with -s accounts and
// checks the free space (missing, when given, receives the locations that
// lack it).  The entries read stay in the list also after a failure.
int ReadHeader(AppData *app, LocationInfo *missing, int *code, char **text);

// Tests or extracts the selected entries of the list in order.
int ExtractArchiveFiles(AppData *app, int *code, char **text);

// Opens app's archive again by its name: only the regular file it was, and
// past another process's lease on it only until the run ends.  Null with
// the failure otherwise: error 4 with the name, or the refusal every reader
// gives a name the user did not type (code 6 and the system's reason): the
// default name whatever made the open fail, one a pattern matched where it
// opens no regular file.
FILE *OpenArchiveAgain(const AppData &app, int *code, char **text);

// Decompresses the entry whose stored data begin at `position` of app's
// archive into output (null: test only; named outputName in messages) and
// returns the CRC-32 of the data through crc (may be null), undoing the -K
// complement.  A stream that ends early, runs past its stored bytes, or
// yields another size than `size` is error 13; a signal that asks the run
// to end stops it between pieces.
int Decompress(const AppData &app, FILE *output, const char *outputName, uint64_t position, uint64_t size,
               uint64_t storedSize, uint64_t *crc, int *code, char **text);

// Folds len bytes into *crc (reflected CRC-32 from 0, no final inversion).
int calccrcb(const unsigned char *buffer, int len, uint64_t *crc);

// Free-space bookkeeping.  A new list holds entry 0, ".", with no space.
LocationInfo *GetNewLocationInfo();
int InitLocationInfo(LocationInfo *info);  // 0, or -1 when memory runs out
int CheckLocationInfo(LocationInfo *info); // room for one more entry: 0 or -1
void FreeLocationInfo(LocationInfo *info); // entries released, the record kept
// Adds bytes to an entry: whole KiB to its size, the rest below 1 KiB kept.
void AddLocationBytes(LocationEntry &entry, uint64_t bytes);

// The report of a list: "The extraction requires the following free
// space:" (missingForm 0) or "The extraction failed due to missing free
// space:", then one line per location; a malloc'ed text, or null for an
// empty list or when memory runs out.
char *PrintFreeSpaceReq(const LocationInfo *info, int missingForm);

// Accounts the space an entry needs at the location of its nearest existing
// directory; 0 on success, else an OldError without text.
int AccountEntrySpace(const AppData *app, FileInfo *entry, FileInfo *entries, LocationInfo *required);
// Compares the requirements with the free space of each location; fills
// missing and fails with error 34 (the missing-space report as text) when a
// location lacks space.  In list mode prints the requirements first.
int CheckFreeSpace(const AppData *app, const LocationInfo *required, LocationInfo *missing, int *code, char **text);
