// The output stream of the 16-bit formatted output, and UTF-8 writers of
// 16-bit text to C streams.
//
// An OutputStream writes either to a C stream, as UTF-8, or to a caller's
// buffer of 16-bit units bounded by its size (SIZE_MAX: unbounded).  With
// the strict flag a bounded buffer that cannot take a whole piece is emptied
// (its first unit set to 0) and the write fails; without it the piece is cut
// to the room left.  Writes return the units written, or a negative value.
//
// UTF-8 form of a unit: one byte below 0x80, two below 0x800, else three;
// surrogate halves are encoded each by itself (a pair becomes six bytes).
// The "unlocked" writers expect the caller to hold the stream's lock; the
// others take it for the whole call.
#ifndef TEXT_U16OSTREAM_H
#define TEXT_U16OSTREAM_H

#include <cstddef>
#include <cstdio>

#include "text/qortypes.h"

struct OutputStream {
    std::FILE *stream; // null for a buffer
    QOR_UTF16 *buffer;
    std::size_t written; // units written so far
    std::size_t size;    // the buffer's size in units
};

void OutputStreamCtor(OutputStream *os, std::FILE *stream, QOR_UTF16 *buffer, std::size_t size);
void OutputStreamXtor(OutputStream *os);
int OutputStream_isFileOutputStream(const OutputStream *os);
std::size_t OutputStream_getWrittenChars(const OutputStream *os);
// One unit: 1, or -1.  A bounded buffer with one unit of room takes it in
// the place of the terminator (not in strict mode, which empties it).
int OutputStream_writeSingleChar(OutputStream *os, QOR_UTF16 unit, int strict);
int OutputStream_writeSingleCharToString(OutputStream *os, QOR_UTF16 unit, int strict);
// count times the unit, stopping at the first failure: the number written.
int OutputStream_writeMultipleChar(OutputStream *os, QOR_UTF16 unit, int count, int strict);
// n units; a piece of one 0 unit counts as empty.
long OutputStream_writeString(OutputStream *os, const QOR_UTF16 *units, std::size_t n, int strict);
// A buffer's terminator at the written position, or in its last unit when
// it is full (strict: that unit is then no longer counted as written).
void OutputStream_writeNullTermination(OutputStream *os, int strict);

// The unit, or -1 (EOF) when a byte cannot be written.
int putc_unlockedU16(int unit, std::FILE *stream);
int fputcU16(int unit, std::FILE *stream);
// size x count units.  A byte that cannot be written ends the write (strict:
// result -1).  *bytes (when given) receives the bytes written; the result is
// the whole units written divided by size.
long fwrite_unlockedU16(const QOR_UTF16 *units, std::size_t size, std::size_t count, std::FILE *stream,
                        std::size_t *bytes, int strict);
// Strict; the bytes written, or -1.  putsU16 adds a line feed.
int fputsU16(const QOR_UTF16 *s, std::FILE *stream);
int putsU16(const QOR_UTF16 *s);
// Not strict.
std::size_t fwriteU16_impl(const QOR_UTF16 *units, std::size_t size, std::size_t count, std::FILE *stream,
                           std::size_t *bytes);
std::size_t fwriteU16(const QOR_UTF16 *units, std::size_t size, std::size_t count, std::FILE *stream);
std::size_t u16_fwriteU16(const QOR_UTF16 *units, std::size_t size, std::size_t count, std::FILE *stream,
                          std::size_t *bytes);
std::size_t u16_fwriteU(const QOR_UTF16 *units, std::size_t size, std::size_t count, std::FILE *stream,
                        std::size_t *bytes);

// The build's own character type is 8-bit: these do nothing and return 0.
int fputcU(int c, std::FILE *stream);
int fputsU(const QOR_UC *s, std::FILE *stream);
int putsU(const QOR_UC *s);

#endif
