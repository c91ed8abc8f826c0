// Records of the old-format reader: the state of one run over one archive
// (AppData), an entry or a selected name (FileInfo), and the free-space
// bookkeeping (LocationInfo); the reader's error codes and their messages.
//
// The reader is plain procedural code: records are malloc'ed, every text
// field is a separately allocated copy owned by its record, and every
// operation returns 1 for success or 0 for failure, reporting a failure as
// a code and a malloc'ed text through the caller's two out-parameters.
#pragma once
#include <cstdint>

#include "kabfmt/old/oldkab.h"

// Error codes of the reader (SetErrorMessage composes their texts).
enum OldError : int {
    kOldOk = 0,
    kOldMkdir = 1,
    kOldSystem = 4, // the system text itself
    kOldNoMemory = 5,
    kOldNullParameter = 6,
    kOldIncludeFormat = 9,
    kOldHeaderFormat = 12,
    kOldDecompress = 13,
    kOldChecksum = 14,
    kOldFileMode = 15,
    kOldFileDate = 16,
    kOldDirMode = 17,
    kOldDirDate = 18,
    kOldOptionTwice = 20,
    kOldOptionNoValue = 21,
    kOldNoCommand = 23,
    kOldCWithP = 24,
    kOldCNotCreate = 25,
    kOldTNotCreate = 26,
    kOldXNotCreate = 27,
    kOldPermission = 28,
    kOldOpenWrite = 29,
    kOldNoNames = 30,
    kOldRNotExtract = 33,
    kOldSpaceMissing = 34,
    kOldSNotExtract = 35,
    kOldTooLarge = 36,
    kOldTruncated = 37,
};

// One entry of the archive's list, or one name that selects entries.
struct FileInfo {
    FileInfo *next;
    char *name;       // normalised
    char *outputPath; // the name joined to the base directory; may be null
    char *spare1;
    char *spare2;
    char origin; // 'A' for a name of the -A file
    uint32_t mode;
    int64_t time;
    uint64_t size;
    uint64_t storedSize;
    uint64_t crc; // 0: absent, no comparison
    char *locationPath;
    int32_t locationIndex;
};

struct LocationEntry {
    char *path;
    uint64_t kib;
    uint64_t rest; // bytes below 1 KiB
};

struct LocationInfo {
    LocationEntry *entries;
    int32_t count;
    int32_t capacity;
};

// The state of one run over one archive.  Switches hold their option
// letter when on and 0 when off.
struct AppData {
    char command; // 'c', 'x', 't', 'd' or 0
    char *includeFile;
    char *changeDir;
    char *archive;
    char *permission;
    char permissionFlag;
    char *renameFile;
    char verbose;
    char checksum; // 'V' from the start
    char *excludeFile;
    char *protection; // -K: the stored bytes are complemented
    char *targetDir;
    char caseSwitch;
    char space;
    char *workingDir;
    FileInfo *include; // empty: every entry
    int64_t dataStart;
    FileInfo *entries;
    KABextractCallback callback;
    void *callbackArg;
    char noPathValidation; // -xnopvalid: names taken as stored, links followed
    char defaultArchive;   // no -f: the archive bears a default name
    char matchedArchive;   // the archive's name is one an -f pattern matched
};

// Stores value through code and a new message (or null) through text;
// either pointer may be null.  A code 4 message is errno's text, others
// their base text; detail follows after a blank, and errno's text on a line
// of its own for the codes that carry it.
void SetErrorMessage(int *code, char **text, int value, const char *detail);
// SetErrorMessage, then 0: the result of a failed operation.
int Failure(int *code, char **text, int value, const char *detail);
// 1 while no signal asked the run to end (kabfmt/interrupt.h); then the
// failure that stops the reader between entries and pieces of data, with
// the signal's exit status as its code and no text, so that the program
// ends the run as interrupted.
int GoOnUnlessInterrupted(int *code, char **text);

AppData *InitAppData();
void FreeAppData(AppData *app);
void FreeFileInfo(FileInfo *info);
// Releases every record of a list.
void FreeFileInfoList(FileInfo *list);
// Appends a record at the end of the list that `at` (a list or the next
// field of one of its records) leads to; returns the new record's next
// field, from which further appends start without walking the list again.
FileInfo **AppendFileInfo(FileInfo **at, FileInfo *info);
// The base that entries and selecting names are joined to: the target
// directory when given, else the working directory (may be null).
const char *EntryBase(const AppData *app);
