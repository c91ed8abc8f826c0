// smfutil.h - support of the time-stamp client: URLs split into their
// parts, a leveled trace that also chains the error messages of a request
// for its caller, hex dumps, an allocator that can track every allocation
// behind a guard byte, dump files of raw data, and the description of a
// failed crypto-library call.
//
// Contract: nothing here stops the process or throws; failures are trace
// error lines, results of SmfUtilSplitURL, and the error flag that
// SmfUtilCheckMemoryState returns.  After the first failed allocation the
// allocator is in a low-memory state: every allocation fails at once and
// trace messages are replaced by one error line, until
// SmfUtilActivateMemoryCheck.  The state is process-wide and unlocked: the
// time-stamp client uses it one request at a time.
#ifndef SMF_SMFUTIL_H
#define SMF_SMFUTIL_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "base/dptrc/dptrc.h"
#include "smf/ssfsup.h"

// Six texts, each NUL-terminated or NULL; the path keeps its leading "/".
struct SmfUtilURLComponents {
    char *scheme;
    char *user;
    char *password;
    char *host;
    char *port;
    char *path;
};

// The chain of error messages of one request, newest first, joined by
// " <-- "; NULL until the first error.
struct SmfUtilMessageType {
    char *text;
    int32_t capacity; // characters, the NUL included
};

enum SmfUtilTraceLevel : int {
    SMFUTIL_TRACE_ERROR = 0, // also joins the message chain
    SMFUTIL_TRACE_1 = 1,
    SMFUTIL_TRACE_2 = 2,
    SMFUTIL_TRACE_3 = 3,
};

enum SmfUtilAllocKind : int {
    SMFUTIL_BYTES = 0,      // guard byte 0xFA behind the bytes
    SMFUTIL_CHARACTERS = 1, // guard character 'X' behind the characters
};

// The source name and line that the next trace line shows; callers set both
// right before each trace call.
extern const char *smfUtilTraceSourceName;
extern int smfUtilTraceLineNumber;

// The trace file of these functions and the time-stamp client; NULL until
// set.
extern CTRC_HDL smftrace;
// The allocator's error flag (a tracking error was found) and its
// low-memory state; SmfUtilActivateMemoryCheck and the time-stamp client's
// request records clear both.
extern bool smfUtilMemoryCheckError;
extern bool smfUtilMemoryCheckLowmem;

// Splits "scheme://[user:password@]host[:port][/path]" into new components
// and a clean URL without user and password: 0; 1 for a URL that cannot be
// split (chained); -1 out of memory.  On failure nothing is handed out.  A
// host that begins with "[" (an IPv6 address) keeps its brackets, and needs
// the "]" before the path.
int SmfUtilSplitURL(SmfUtilMessageType *messages, const char *url, SmfUtilURLComponents **components, char **cleanUrl);
void SmfUtilReleaseURLComponents(SmfUtilURLComponents *components);

// One line "SmfUtil: <message> [<source> <line>]" at the level (0 errors);
// errors also go in front of the holder's chain.
void SmfUtilTrace(int level, SmfUtilMessageType *messages, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// At trace level 3: 16 bytes a line, offset, hex and printable characters.
void SmfUtilHextrace(SmfUtilMessageType *messages, const void *data, uint32_t length);
void SmfUtilSetTracefile(CTRC_HDL trace);

// kind SMFUTIL_CHARACTERS takes characters + 1 bytes, SMFUTIL_BYTES bytes + 1;
// the extra one holds the guard.  NULL on failure.
void *SmfUtilAlloc(int kind, uint32_t bytes, uint32_t characters, int line);
void SmfUtilFree(void *memory, int line);
// The text of format and args, measured first, in a new text of the
// allocator of capacity(needed) characters (needed counts the NUL);
// NULL when the format fails or memory runs out.
char *SmfUtilVFormat(int32_t (*capacity)(size_t needed), const char *format, va_list args)
    __attribute__((format(printf, 2, 0)));
// The error flag when nothing is tracked any more; else every record left
// is reported and dropped (not its memory), and the result is 1.
int32_t SmfUtilCheckMemoryState();
// A new empty tracking list, the error flag and the low-memory state
// cleared; tracking on for a non-zero flag.
void SmfUtilActivateMemoryCheck(uint8_t flag);

// At trace level 3: "dev_smfutil_<seconds>_<counter>_<tag>.b64" (Base64)
// and ".bin" (raw) in the current directory, each created only when no
// file or link of that name exists.
void SmfUtilWriteBinaryToFile(SmfUtilMessageType *messages, const unsigned char *data, uint32_t length, const char *tag,
                              const char *description);
// An error message with the code's name, description and the library's
// last error text.
void SmfUtilTraceSsfError(SmfUtilMessageType *messages, SsfLibType *lib, SSF_RC code);
// An error message of the library's last error text alone, for a failure
// whose text tells the user all there is to act on.
void SmfUtilTraceSsfReason(SmfUtilMessageType *messages, SsfLibType *lib, SSF_RC code);

#endif
