// Trace library: trace files, component handles, the process-wide level and
// the line writers every library traces through.
//
// A CTRC_HDL is one of three things, told apart by its value: null (standard
// error), a component record handed out by CTrcNewComp, or the stream itself
// (tf, the process-wide handle, is the stream CTrcInit returned).  Callers
// test ct_level before a call; a plain line of level N is written when the
// level allows (EntLev = N around it), error lines at level 1 and above,
// after CTrcSaveLocation (they end with the source file and line).  With no
// trace file, tf is null and ct_level 0.
//
// Each line is written whole: the writers serialise on one process-wide
// lock, so lines of several threads never mix inside a line; the DpLock
// bracket holds that lock across the lines and settings it encloses.
#ifndef BASE_DPTRC_DPTRC_H
#define BASE_DPTRC_DPTRC_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>

using CTRC_HDL = void *;

using CTRC_LEVEL_HOOK = void (*)(int level);
using CTRC_OUTPUT_FUNC = void (*)(const char *text, int length, void *info);
using CTRC_CONTEXT_HOOK = int (*)(int kind, char *buffer, int *size);
using CTRC_FILE_SIZE_HOOK = void (*)(CTRC_HDL hdl, long position);
using CTRC_PATTERN_HOOK = void (*)(CTRC_HDL hdl, const char *pattern);

constexpr int CTRC_MAX_COMPS = 2000; // records 1..1999 are handed out
constexpr int CTRC_LINE_SIZE = 8192;
constexpr int CTRC_MAX_PATTERNS = 32;
constexpr int CTRC_TAG_SIZE = 32;
constexpr int CTRC_DEFAULT_LINES_BETWEEN_STAMPS = 40;
constexpr int CTRC_THR_LEVEL_ALL = 2147483647;

// Output block of a component: its own stream (null: the main trace file),
// its level for CTrcThr calls and its own time-stamp reference (-1: the
// process-wide one).
struct CTRC_THR_ADM {
    FILE *fp;
    int level;
    long sec;
    long usec;
};

// A record of the component table.
struct CTRC_COMP {
    char letter; // upper case; 0 for a handle of CTrcThrOpen
    int level;   // 0..3
    int indent;  // two blanks per step
    int unused;
    CTRC_LEVEL_HOOK hook;
    CTRC_THR_ADM *thr;
};

struct CTRC_STATE {
    char letter;
    int level;
    int indent;
};

// Process-wide trace state.
extern CTRC_HDL tf;     // the process-wide handle
extern CTRC_HDL vkl_tf; // handle of the crypto library's wrapper
extern int ct_level;    // 0 off, 1 errors, 2 normal, 3 full
extern int EntLev;      // level of the plain line being written
extern FILE *ctrc_fp;   // the main trace file
extern unsigned char init_done;
extern int next_free_comp;
extern unsigned char ct_no_new_comps;
extern int max_lines_between_timestamps;
extern int ct_time_res;         // <=0 no stamps, 1 seconds, n>1 n steps a second
extern long ctrc_max_file_size; // below 1: no size check
extern int dpTrcFileNotSwitchable;
extern unsigned char thr_spec_trace;
extern int ct_log_level;
extern CTRC_COMP ctrcadm[CTRC_MAX_COMPS];

// ---- Files and handles ----

// Opens (mode 1 "w", else "a") the file and writes its header; the first
// stream becomes the main trace file and its level ct_level.  Standard
// error when the file cannot be opened, or is a link or a file of several
// names (never followed nor written).  Null, with nothing written and the
// level unchanged, where the program's ending (base/ending) cut short an
// open that waited past a lease: a program that ends traces nothing more.
FILE *CTrcInit(const char *name, int mode, int level);
// Opens a trace file by mode ("w", "a") and writes its header, as CTrcInit
// does, without making it the main trace file.
FILE *CTrcOpen(const char *name, const char *mode);
FILE *CTrcSetFp(FILE *fp, int level);
int CTrcInitLib();
int CTrcFileClose(CTRC_HDL hdl);
int CTrcFileTrunc(CTRC_HDL hdl);
// Keeps count old files: name.old, name.old.1 .. name.old.<count-1>.
int CTrcBackupFiles(const char *name, unsigned count);
int CTrcRenameFile(const char *from, const char *to); // 0, 1 not writable, 2 failed
// Mode 1 add, 2 remove, 3 set exactly; a negative mode takes the level
// given for upper-case letters.  Lower-case letters mean level 1.
int CTrcSwitch(const char *letters, int mode, int level, char **active, int *oldLevel);
int CTrcPrintAct();

// ---- Components ----

int CTrcNewComp(char letter, CTRC_HDL *hdl, CTRC_LEVEL_HOOK hook);
int CTrcLastComp(char letter, CTRC_HDL *hdl, CTRC_LEVEL_HOOK hook);
CTRC_HDL CTrcThrOpen(const char *name, int mode, int level);
int CTrcThrClose(CTRC_HDL hdl);
int CTrcThrSetTraceLevel(CTRC_HDL hdl, int level);
int CTrcThrGetTraceLevel(CTRC_HDL hdl);
void CTrcThrResetTrace();
// Calls the level hook of one record, or of every record for null.
void CTrcCallHook(CTRC_COMP *comp);

// ---- Queries ----

FILE *CTrcFp(CTRC_HDL hdl);
int CTrcTransHdl(CTRC_HDL hdl, FILE **fp, char *letter, int *level);
void CTrcTransHdl2(CTRC_HDL hdl, FILE **fp, CTRC_STATE *state, CTRC_THR_ADM **thr);
int CTrcCompLev(CTRC_HDL hdl);
int CTrcGetTraceLevelForHdl(CTRC_HDL hdl);
int CTrcGetTraceLevelFct();
int *CTrcSetTraceLevelFct(int level);
CTRC_HDL CTrcGetFpTf();
CTRC_OUTPUT_FUNC CTrcGetOutputFunc();

// ---- Output function, context hook, location, time ----

int CTrcSetOutputMethod(CTRC_OUTPUT_FUNC func, void *info);
int CTrcSetContextInfoHook(CTRC_CONTEXT_HOOK hook, void *context, int option);
// Stores "%-12.12s%d" of the file's base name and the line for the next
// error line.
int CTrcSaveLocation(const char *file, int line);
void DpTrcTime(CTRC_HDL hdl);
void DpTrcTimeNoThr(CTRC_HDL hdl);
void perrno(CTRC_HDL hdl);
int CTrcPrintPgmHeader(CTRC_HDL hdl, int relno, int patchlevel, int patchno, int intno);
int CTrcPrintPgmHeaderExt(CTRC_HDL hdl, int relno, int patchlevel, int patchno, int intno, const char *sysno,
                          const char *sid);
int CTrcPrintPgmHeaderExt2(CTRC_HDL hdl, int relno, int patchlevel, int patchno, int intno, const char *sysno,
                           const char *sid, const char *profile);

// Formats into buf (size bytes): 0 and the length; -2 when cut (size - 1
// characters kept) or size is 0; -1 on an output error (length 0).
int DpTrcVSprintfU(char *buf, int size, const char *format, va_list args, int *length);
int DpTrcVSprintf(char *buf, int size, const char *format, va_list args, int *length);
void CTrcIPrintfOutputFunc(FILE *fp, const char *format, ...) __attribute__((format(printf, 2, 3)));

// ---- Entry functions ----

// The bracket around the writing of one or more lines: DpLock takes the
// trace lock (recursive: brackets nest, and the writers take it inside
// them) and sets the recursion flag the context hook consults; DpUnlock
// clears the flag and releases the lock once.  A level set in EntLev and a
// location saved inside a bracket therefore reach that thread's lines, and
// the lines of one bracket are not interleaved with other threads' lines.
void DpLock();
void DpUnlock();
int DpTrcGetRecursionCount();

#define CTRC_FMT(n) __attribute__((format(printf, n, n + 1)))
#define CTRC_VFMT(n) __attribute__((format(printf, n, 0)))

void DpTrc(CTRC_HDL hdl, const char *fmt, ...) CTRC_FMT(2);
void DpTrcNoThr(CTRC_HDL hdl, const char *fmt, ...) CTRC_FMT(2);
void DpTrcVar(CTRC_HDL hdl, const char *fmt, va_list args) CTRC_VFMT(2);
void DpTrcNoThrVar(CTRC_HDL hdl, const char *fmt, va_list args) CTRC_VFMT(2);
void DpTrcA7(CTRC_HDL hdl, const char *fmt, ...) CTRC_FMT(2);
void DpTrcNoThrA7(CTRC_HDL hdl, const char *fmt, ...) CTRC_FMT(2);
void DpTrcVarA7(CTRC_HDL hdl, const char *fmt, va_list args) CTRC_VFMT(2);
void DpTrcA7Fmt(CTRC_HDL hdl, const char *fmt, va_list args) CTRC_VFMT(2);
void DpTrcNoThrVarA7(CTRC_HDL hdl, const char *fmt, va_list args) CTRC_VFMT(2);
void DpTrcNoTi(CTRC_HDL hdl, const char *fmt, ...) CTRC_FMT(2);
void DpTrcNoTiNoThr(CTRC_HDL hdl, const char *fmt, ...) CTRC_FMT(2);
void DpTrcNoTiVar(CTRC_HDL hdl, const char *fmt, va_list args) CTRC_VFMT(2);
void DpTrcNoTiNoThrVar(CTRC_HDL hdl, const char *fmt, va_list args) CTRC_VFMT(2);
void DpTrcNoTiA7(CTRC_HDL hdl, const char *fmt, ...) CTRC_FMT(2);
void DpTrcNoTiNoThrA7(CTRC_HDL hdl, const char *fmt, ...) CTRC_FMT(2);
void DpTrcNoTiVarA7(CTRC_HDL hdl, const char *fmt, va_list args) CTRC_VFMT(2);
void DpTrcNoTiNoThrVarA7(CTRC_HDL hdl, const char *fmt, va_list args) CTRC_VFMT(2);
void DpTrcErr(CTRC_HDL hdl, const char *fmt, ...) CTRC_FMT(2);
void DpTrcErrVar(CTRC_HDL hdl, const char *fmt, va_list args) CTRC_VFMT(2);
void DpTrcErrNoThr(CTRC_HDL hdl, const char *fmt, ...) CTRC_FMT(2);
void DpTrcErrA7(CTRC_HDL hdl, const char *fmt, ...) CTRC_FMT(2);
void DpTrcErrNoThrA7(CTRC_HDL hdl, const char *fmt, ...) CTRC_FMT(2);
void DpTrcErrVarA7(CTRC_HDL hdl, const char *fmt, va_list args) CTRC_VFMT(2);
void DpTrcWarn(CTRC_HDL hdl, const char *fmt, ...) CTRC_FMT(2);
void DpTrcWarnNoThr(CTRC_HDL hdl, const char *fmt, ...) CTRC_FMT(2);
void DpTrcWarnVar(CTRC_HDL hdl, const char *fmt, va_list args) CTRC_VFMT(2);
void DpTrcWarnNoThrVar(CTRC_HDL hdl, const char *fmt, va_list args) CTRC_VFMT(2);
void DpTrcWarnA7(CTRC_HDL hdl, const char *fmt, ...) CTRC_FMT(2);
void DpTrcWarnNoThrA7(CTRC_HDL hdl, const char *fmt, ...) CTRC_FMT(2);
void DpTrcWarnVarA7(CTRC_HDL hdl, const char *fmt, va_list args) CTRC_VFMT(2);
void DpSysErr(CTRC_HDL hdl, const char *fmt, ...) CTRC_FMT(2);
void DpSysErrNoThr(CTRC_HDL hdl, const char *fmt, ...) CTRC_FMT(2);
void DpSysErrA7(CTRC_HDL hdl, const char *fmt, ...) CTRC_FMT(2);
void DpSysErrNoThrA7(CTRC_HDL hdl, const char *fmt, ...) CTRC_FMT(2);

// Format into a local buffer and write nothing.
void RstrTrc(CTRC_HDL hdl, const char *fmt, ...) CTRC_FMT(2);
void RstrTrcA7(CTRC_HDL hdl, const char *fmt, ...) CTRC_FMT(2);

// "***LOG" lines in the trace.
void DpELog(const char *id, const char *fmt, ...) CTRC_FMT(2);
void DpELogFun(const char *id, const char *text1, const char *text2, const char *fmt, ...) CTRC_FMT(4);
void DpELogErr(CTRC_HDL hdl, const char *id, const char *fmt, ...) CTRC_FMT(3);

// Records for an outside system log, through hooks an embedding system
// installs; without them these do nothing.
using CTRC_RSLG_W1PARAM = int (*)(const char *format, va_list args);
using CTRC_RSLG_WRITER = void (*)(int code, const char *id, const char *record);
using CTRC_FIELD_COPY = void (*)(char *dest, const char *text, int width);
void CTrcHookRslg(CTRC_RSLG_W1PARAM w1param, CTRC_RSLG_WRITER writer, CTRC_FIELD_COPY fieldCopy);
int CTrcRslgw1param(const char *format, ...); // 0 without the hook
void DpSLog(const char *id, const char *fmt, ...) CTRC_FMT(2);
void DpSLogFun(const char *id, const char *text1, const char *text2, const char *fmt, ...) CTRC_FMT(4);
void DpSLogErr(CTRC_HDL hdl, const char *id, const char *fmt, ...) CTRC_FMT(3);

#endif
