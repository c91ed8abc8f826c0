// 16-bit stream input from UTF-8 C streams, and the front ends of the 16-bit
// formatted output.
//
// Input decodes UTF-8 itself, one character at a time, under the stream's
// lock: no overlong or surrogate checks; an invalid sequence (a bad lead or
// follow byte, a value above 0x10FFFF, the end of input inside it) is
// consumed with its offending byte and read as '#', and its bytes are kept
// in the caller's error record.  A character above U+FFFF is one value for
// getc, U+FFFD for fgetcU16, and a surrogate pair for the line and block
// readers (when one unit is left, its high unit is stored last and reading
// stops).  Invalid input is reported while the trace level (u16trace.h) is
// not 0, fgetcU16's reports with a limit per interval.
//
// Output: every front end goes to vvfprintfU16 and the engine of u16format.h
// without the strict flag.  Results: the units written, or negative.
#ifndef TEXT_U16STDIO_H
#define TEXT_U16STDIO_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "text/qortypes.h"
#include "text/u16trace.h"

// One character, or -1 (EOF) at the end of input before its first byte.
// *errorCode is 84 (EILSEQ, also in errno) for an invalid sequence, else 0.
int getc_unlockedU16_errno(std::FILE *stream, U16DecodeError *error, int *errorCode);
int getc_unlockedU16(std::FILE *stream, U16DecodeError *error);
int fgetcU16(std::FILE *stream);

extern int no_fgetcU_errors;       // reports since the last reset
extern int no_fgetcU_errors_max;   // 100 at start
extern int fgetcU_errors_interval; // seconds, 3600 at start
// Sets each value that is not negative.
void u16_set_fgetcU_error_parameters(int max, int interval);

// At most n - 1 units; after a newline (stored) or at the end of input.
// Null when the input ended before any character or the stream has an error.
QOR_UTF16 *fgetsU16(QOR_UTF16 *buf, int n, std::FILE *stream);
// From standard input up to a newline (not stored), without limit.
QOR_UTF16 *getsU16(QOR_UTF16 *buf);
// The same with at most size - 1 units; size 0 reads nothing and gives null.
QOR_UTF16 *gets_sU16(QOR_UTF16 *buf, std::size_t size);
// At most size x count units: the whole elements read.
std::size_t freadU16(QOR_UTF16 *buf, std::size_t size, std::size_t count, std::FILE *stream);

// 1 when the engine may run; else the result to give: 0 (no stream, a
// buffer of size 0), -1 with EBADF (neither stream nor buffer, size not 0)
// or -1 with EINVAL (no format).
int checkArgs(std::FILE *stream, QOR_UTF16 *buffer, const QOR_UTF16 *format, std::size_t size);
// Over the stream, or the buffer of *size units (SIZE_MAX: unbounded).
long vvfprintfU16(std::FILE *stream, QOR_UTF16 *buffer, std::size_t *size, const QOR_UTF16 *format, va_list args);
long vvfprintf_sU16(std::FILE *stream, QOR_UTF16 *buffer, std::size_t *size, const QOR_UTF16 *format,
                    std::size_t ignored, va_list args);

long vfprintfU16(std::FILE *stream, const QOR_UTF16 *format, va_list args);
long fprintfU16(std::FILE *stream, const QOR_UTF16 *format, ...);
long vprintfU16(const QOR_UTF16 *format, va_list args);
long printfU16(const QOR_UTF16 *format, ...);
long vsprintfU16(QOR_UTF16 *buf, const QOR_UTF16 *format, va_list args);
long sprintfU16(QOR_UTF16 *buf, const QOR_UTF16 *format, ...);
long vsnprintfU16(QOR_UTF16 *buf, std::size_t size, const QOR_UTF16 *format, va_list args);
long snprintfU16(QOR_UTF16 *buf, std::size_t size, const QOR_UTF16 *format, ...);
// size 0: -1.  The engine's result when below size, else -1.
long sprintf_sU16(QOR_UTF16 *buf, std::size_t size, const QOR_UTF16 *format, ...);
long vsprintf_sU16(QOR_UTF16 *buf, std::size_t size, const QOR_UTF16 *format, va_list args);
// size 0: 0.  The engine's result; after a cut buf[size - 1] is 0.
long snprintf_sU16(QOR_UTF16 *buf, std::size_t size, const QOR_UTF16 *format, ...);
long vsnprintf_sU16(QOR_UTF16 *buf, std::size_t size, const QOR_UTF16 *format, va_list args);

#endif
