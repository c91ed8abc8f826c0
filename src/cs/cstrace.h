// Trace lines of the compression library (internal).
//
// The library traces through its own function pointer pCsTrc, never through
// the process trace: nothing is written while it is null.  The Ex entry
// points set it to CsTPrintf, which writes "cstrace.trc" in the current
// directory.  g_cs_debug bit 0 adds the drivers' step lines, bit 1 the
// early-decompress check, bit 2 hex dumps of every call's data; the value 16
// alone traces the Ex calls.
#ifndef CS_CSTRACE_H
#define CS_CSTRACE_H

constexpr int CS_DEBUG_STEPS = 1;
constexpr int CS_DEBUG_EARLY_CHECK = 2;
constexpr int CS_DEBUG_DUMP = 4;
constexpr int CS_DEBUG_API = 16;

// A line through pCsTrc when a trace function is set.
void CsTrcLine(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A line through pCsTrc when g_cs_debug bit 0 is also set.
void CsTrcStep(const char *format, ...) __attribute__((format(printf, 1, 2)));

// One side of a driver call for the dump: a format with its length, the
// bytes, and the stream position after them.
struct CsTrcSide {
    const char *label;
    const unsigned char *buf;
    int len;
    int pos;
};
// g_cs_debug bit 2: both sides of the call as hex dumps under their labels;
// else with bit 0 the step line (read and written).
void CsTrcCallData(const CsTrcSide &first, const CsTrcSide &second, const char *stepFormat, int read, int written);

// The Ex entry points: set pCsTrc to CsTPrintf when it is null; with
// g_cs_debug exactly 16, the call's line before the driver runs and its
// result after it.
void CsApiTraceBegin(const char *format, ...) __attribute__((format(printf, 1, 2)));
void CsApiTraceEnd(int rc);

#endif
