// Trace and error reports of the 16-bit runtime.
//
// Every report is one message block passed to the output function
// u16_trace_func (default: standard error, with a newline): a header naming
// the reporting source file and line, the process id and the time; in the
// process's first block the command line; the text; optionally the end
// line.  Dumps add one call per line.  The trace level chooses what is
// reported: nothing at 0, errors above 0, format-string errors above 3, file
// opens and table maintenance above 15.  Settings are process-wide and
// unlocked.
#ifndef TEXT_U16TRACE_H
#define TEXT_U16TRACE_H

#include <cstddef>
#include <cstdio>

#include "text/qortypes.h"

using u16TraceFunc = void (*)(const char *text, std::size_t length);

// The bytes of an invalid UTF-8 sequence as read (count 1 to 4).
struct U16DecodeError {
    int count;
    unsigned char bytes[4];
};

constexpr int kU16TraceNone = 0;
constexpr int kU16TraceLow = 1;
constexpr int kU16TraceMedium = 4;
constexpr int kU16TraceHigh = 16;

extern int u16_trace_level;         // kU16TraceMedium at start
extern u16TraceFunc u16_trace_func; // u16_trace_to_stderr at start

void u16_trace_to_stderr(const char *text, std::size_t length);

// Sets the level and, when func is not null, the output function, and
// reports the new level (not when it is 0 and the old one was below 5).
void u16_set_trace(u16TraceFunc func, int level);
void u16_set_trace_func(u16TraceFunc func);
// Keeps the first 256 bytes of text for the first block's "Cmdline" line.
void u16_set_cmdline(const char *text);

// One message block, whatever the level.
void u16_traceMsg(const char *text, const char *file, int line, bool withEnd);
void u16_endTraceMsg();

// Reports; nothing at level 0 unless stated.
void u16_internalErrorMsg(const char *file, int line);
// Sets errno to ENOMEM at every level.
void u16_malloc_error(const char *subject, const char *file, int line);
void u16_array_short(const char *limitName, const char *function, const char *arrayName, const char *file, int line);
// Only above level 3.
void u16_unknownFormatStr(const QOR_UTF16 *format, int ch, const char *file, int line);
void u16_traceFopen(const char *name, int fd, const char *function, const char *file, int line);
// Finds the invalid sequence by decoding src again into dst (when not null,
// at most size units) and reports it with dumps.
void u16_utf8conv_error(QOR_UTF16 *dst, const unsigned char *src, std::size_t size, const char *file, int line,
                        const char *function);
// Reports an odd pointer (not from within its own report); returns p.
const void *dbgAlignCheckStringU16(const void *p);

// Dumps, one call of the output function per line.
void u16_rawDump(const unsigned char *bytes, std::size_t count);
void u16_rawStrDump(const char *s);
void u16_charDump(const QOR_UTF16 *units, std::size_t count);
void u16_rawAndCharDump(const U16DecodeError *error, const QOR_UTF16 *start, const QOR_UTF16 *end);
// Only when NLSUI_FILE_TRACE is set, not empty and not "0": reads (and so
// consumes) up to 80 more bytes of the stream and dumps them.
void u16_rawFileDumpOpt(std::FILE *stream);

#endif
