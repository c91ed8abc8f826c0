// Trace library internals shared by its modules.
#ifndef BASE_DPTRC_DPTRC_INTERNAL_H
#define BASE_DPTRC_DPTRC_INTERNAL_H

#include <cstdarg>
#include <cstddef>
#include <ctime>

#include "base/dptrc/dptrc.h"

// The one lock of the trace library.  Recursive: hooks called while a line
// is written (file size, patterns) may write lines themselves.
class CtrcLock {
  public:
    CtrcLock();
    ~CtrcLock();
    CtrcLock(const CtrcLock &) = delete;
    CtrcLock &operator=(const CtrcLock &) = delete;
};
// The same lock taken and released apart, for the DpLock/DpUnlock bracket.
void CtrcLockAcquire();
void CtrcLockRelease();

constexpr char CTRC_ERROR_PREFIX[] = "*** ERROR => ";
constexpr char CTRC_WARNING_PREFIX[] = "*** WARNING => ";
constexpr int CTRC_SAVLOC_SIZE = 32;
constexpr int CTRC_MAX_PLAIN_INDENT = 31;

struct CtrcPattern {
    char *text;
    CTRC_PATTERN_HOOK hook;
};

extern CTRC_OUTPUT_FUNC output_func;
extern void *output_info;
extern FILE *output_stream;
extern CTRC_CONTEXT_HOOK contextinfo_hook_func;
extern void *contextinfo_hook_ctx;
extern char savloc[CTRC_SAVLOC_SIZE];
extern char dpTrcTag[CTRC_TAG_SIZE];
extern int dpTrcTagLen;
extern CtrcPattern ctrc_pattern[CTRC_MAX_PATTERNS];
extern CTRC_FILE_SIZE_HOOK ctrc_file_size_hook;
extern CTRC_THR_ADM ctrc_thr_adm;
extern int dptrc_recursion_count;

// What a handle stands for: the stream its lines go to, and for a
// component its record and output block.
struct CtrcTarget {
    FILE *fp;
    CTRC_COMP *comp;
    CTRC_THR_ADM *thr;
};
CtrcTarget CtrcResolve(CTRC_HDL hdl);
bool CtrcIsComp(CTRC_HDL hdl);
// Empties the component table (when the main file closes), releasing each
// component's own level block, so that the next components start afresh.
void CtrcDropComps();
// The effective level of a component: the smaller of its own and ct_level.
int CtrcEffectiveLevel(const CTRC_COMP *comp);

// Raw output to a stream, or to the output function when one is installed.
void CtrcWrite(FILE *fp, const char *text, std::size_t length);
void CtrcPuts(FILE *fp, const char *text);
void CtrcFlush(FILE *fp);
void CtrcPrintf(FILE *fp, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The three line writers and the time stamp.  Flags: bit 0 time stamp,
// bit 1 line state for non-component handles, bit 2 warning.  Encoding 1
// is a 7-bit ASCII format, 2 the native one.
constexpr int CTRC_ENC_A7 = 1;
constexpr int CTRC_ENC_NATIVE = 2;
constexpr int CTRC_FLAG_TIME = 1;
constexpr int CTRC_FLAG_LINE_STATE = 2;
constexpr int CTRC_FLAG_WARNING = 4;
void DpITrc(CTRC_HDL hdl, int encoding, int flags, const char *format, va_list args);
void DpITrcErr(CTRC_HDL hdl, int encoding, int flags, const char *format, va_list args);
void DpISysErr(CTRC_HDL hdl, int encoding, int flags, const char *format, va_list args);
void DpITrcTime(CTRC_HDL hdl);
// Forgets the last time stamp, so that the next line gets one.
void CtrcResetTimeStamp();
// A new file starts with no line left open: the next line of a component
// is not taken for the continuation of one in the file before.
void CtrcResetLineState();

// Writes the component prefix (letter and two blanks) and `indent` blanks
// into buf; returns the length.
int CtrcPrefix(char *buf, int room, const CTRC_COMP *comp, int indent);

// Local time of the time stamps: continuous across daylight-saving switches.
void CtrcLocalTime(time_t t, tm *result);

#endif
