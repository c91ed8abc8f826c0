// rscptrace.h - the library's trace outlets and message switches.
//
// The library writes its own lines (error boxes, default system-log entries,
// waiting messages, notes) through replaceable outlets: functions taking a
// line without newline and its length.  Outlet 1 carries errors and warnings
// (default: stderr), outlet 2 progress notes and outlet 3 nothing the library
// writes itself (both default: nowhere).  The switches are process-wide
// bytes, 0 until initialisation reads the environment and profile.
#ifndef RSCP_RSCPTRACE_H
#define RSCP_RSCPTRACE_H

#include <cstdio>

#include "text/qortypes.h"

using rscpTraceFunction_t = void(const QOR_UC *text, int length);
using rscpStackTrace_t = void(FILE *stream);
using rscpZorvlLog_t = void(int kind, int level, int flags, const QOR_UC *text, int length);

// The default outlets: "%*.*s\n" to stderr, nothing, and "%*.*s" to stderr
// (the database load log, whose fourth and fifth arguments are the text).
void rscpwes__write_err_stderr(const QOR_UC *text, int length);
void rscpwen__write_err_nowhere(const QOR_UC *text, int length);
void rscpZorvl__stderr(int kind, int level, int flags, const QOR_UC *text, int length);

extern rscpTraceFunction_t *rscptf1__trace_function;
extern rscpTraceFunction_t *rscptf2__trace_function;
extern rscpTraceFunction_t *rscptf3__trace_function;
extern FILE *rscptf4__trace_file;
extern rscpStackTrace_t *rscptf5__stack_trace;
extern rscpZorvlLog_t *rscptf__Zorvload_log;

// Verbosity (level 1: some, level 2: some and verbose) and error tracing
// (level 1: each error's box through outlet 1, level 2: also the stack-trace
// function with the trace file), and the raw box of every error to stderr.
extern unsigned char h_rscp_some_stderr;
extern unsigned char h_rscp_verbose_stderr;
extern unsigned char h_rscp_each_err_stderr;
extern unsigned char h_rscp_each_err_trace;
extern unsigned char h_rstr_to_stderr;

// Outlet 1 or 2 for those numbers, outlet 3 for any other; the setter
// returns the function that was installed there before.
rscpTraceFunction_t *rscpst_set_trace(rscpTraceFunction_t *function, int outlet);
rscpTraceFunction_t *rscpgt_get_trace(int outlet);
rscpStackTrace_t *rscpsst_set_stack_trace(rscpStackTrace_t *function);
// Returns the previous trace file, or stderr when there was none.
FILE *rscpstf_set_trace_file(FILE *stream);
FILE *rscpgtf_get_trace_file();

// Level below 1: both switches off; 1: the first only; 2 or more: both.
// Each returns the level before the call.
int rscpsv__set_verbose(int level);
int rscpsv__set_err_trace(int level);
void rscpsrts_rstr_to_stderr(unsigned char value);
unsigned char rscpgrts_rstr_to_stderr();

// A line formatted into a buffer of 400 bytes (cut there) through outlet
// 1, 2 or 3.
void rscpITracef(int outlet, const char *format, ...) __attribute__((format(printf, 2, 3)));

#endif
