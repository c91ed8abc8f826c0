// The output stream of the 16-bit formatted output, and UTF-8 writers.
#include "text/u16ostream.h"

#include <cstdint>
#include <cstring>

#include "text/u16str.h"
#include "text/streamlock_internal.h"
#include "text/u16utf8_internal.h"

namespace {

// Writes 16-bit text either as UTF-8 to a C stream or as plain units into a buffer; in an
// OutputStream a non-null stream pointer selects the first path. The buffer path keeps written at
// or below size, and the room calculations rely on that because the subtraction is unsigned.
// Stream output ends in putc_unlockedU16 or fwrite_unlockedU16, and the locking writers take the
// lock before calling them. A buffer gets its terminator from a separate last call,
// OutputStream_writeNullTermination.
inline bool Bounded(const OutputStream *os) { return os->size != SIZE_MAX; }

// Clears only the first unit; written keeps its value, so after a failed strict write it still
// counts the units stored before.
void Empty(OutputStream *os) {
    if (os->size != 0)
        os->buffer[0] = 0;
}

// Units written to the stream by a strict write of the whole string: the
// bytes, or -1.
long WriteStrict(const QOR_UTF16 *units, std::size_t n, std::FILE *stream) {
    std::size_t bytes = 0;
    return fwrite_unlockedU16(units, 1, n, stream, &bytes, 1) < 0 ? -1 : static_cast<long>(bytes);
}

} // namespace

void OutputStreamCtor(OutputStream *os, std::FILE *stream, QOR_UTF16 *buffer, std::size_t size) {
    *os = {stream, buffer, 0, size};
}

void OutputStreamXtor(OutputStream *) {}

int OutputStream_isFileOutputStream(const OutputStream *os) { return os->stream != nullptr; }

std::size_t OutputStream_getWrittenChars(const OutputStream *os) { return os->written; }

int OutputStream_writeSingleChar(OutputStream *os, QOR_UTF16 unit, int strict) {
    if (os->stream == nullptr)
        return OutputStream_writeSingleCharToString(os, unit, strict);
    if (fwrite_unlockedU16(&unit, 1, 1, os->stream, nullptr, 0) != 1)
        return -1;
    ++os->written;
    return 1;
}

int OutputStream_writeSingleCharToString(OutputStream *os, QOR_UTF16 unit, int strict) {
    // Strict mode needs room for the unit and a terminator. With size 4 and written 3, a strict
    // write empties the buffer and fails, while a loose one stores at index 3 and raises written
    // to 4; the next loose write then fails.
    if (Bounded(os) && os->size - os->written < 2) {
        if (strict) {
            Empty(os);
            return -1;
        }
        if (os->size == os->written)
            return -1;
    }
    os->buffer[os->written++] = unit;
    return 1;
}

int OutputStream_writeMultipleChar(OutputStream *os, QOR_UTF16 unit, int count, int strict) {
    int done = 0;
    while (done < count && OutputStream_writeSingleChar(os, unit, strict) == 1)
        ++done;
    return done;
}

long OutputStream_writeString(OutputStream *os, const QOR_UTF16 *units, std::size_t n, int strict) {
    const bool lonelyNul = n == 1 && units[0] == 0;
    if (os->stream != nullptr) {
        if (lonelyNul)
            return 0;
        if (u16_fwriteU16(units, 1, n, os->stream, nullptr) != n)
            return -1;
        os->written += n;
        return static_cast<long>(n);
    }
    std::size_t take = n;
    if (Bounded(os)) {
        const std::size_t room = os->size - os->written;
        // A piece that fills the room exactly is accepted even in strict mode, unlike a single
        // unit: four units into an empty buffer of size 4 give written 4, and the strict
        // terminator later replaces the last one and lowers written to 3.
        if (strict && n > room) {
            Empty(os);
            return -1;
        }
        take = n < room ? n : room;
    }
    if (take > 0) // the buffer of a count-only call (size 0) may be null
        std::memcpy(os->buffer + os->written, units, take * sizeof(QOR_UTF16));
    // A lone terminator is stored but not counted.
    if (lonelyNul && take == 1)
        take = 0;
    os->written += take;
    return static_cast<long>(take);
}

void OutputStream_writeNullTermination(OutputStream *os, int strict) {
    if (os->stream != nullptr || os->size == 0)
        return;
    if (!Bounded(os) || os->written < os->size) {
        os->buffer[os->written] = 0;
        return;
    }
    os->buffer[os->size - 1] = 0;
    if (strict)
        --os->written;
}

int putc_unlockedU16(int unit, std::FILE *stream) {
    unsigned char bytes[3];
    const std::size_t n = u16utf8::Encode(bytes, static_cast<uint16_t>(unit));
    for (std::size_t i = 0; i < n; ++i)
        if (putc_unlocked(bytes[i], stream) == EOF)
            return EOF;
    return unit;
}

int fputcU16(int unit, std::FILE *stream) {
    StreamLock lock(stream);
    return putc_unlockedU16(unit, stream);
}

long fwrite_unlockedU16(const QOR_UTF16 *units, std::size_t size, std::size_t count, std::FILE *stream,
                        std::size_t *bytes, int strict) {
    const std::size_t total = size * count;
    std::size_t done = 0;
    std::size_t written = 0;
    // done counts units whose bytes all went out, while written also counts the bytes of a unit
    // broken off. If the third byte of 0x20AC fails after an 'A', done is 1 and written is 3.
    for (; done < total; ++done) {
        unsigned char buf[3];
        const std::size_t n = u16utf8::Encode(buf, units[done]);
        std::size_t k = 0;
        while (k < n && putc_unlocked(buf[k], stream) != EOF)
            ++k;
        written += k;
        if (k < n) {
            if (strict) {
                if (bytes != nullptr)
                    *bytes = written;
                return -1;
            }
            break;
        }
    }
    if (bytes != nullptr)
        *bytes = written;
    // The quotient drops an incomplete last element: with size 2, stopping after 5 units gives 2.
    // The test for size 0 avoids a division by zero.
    return size == 0 ? 0 : static_cast<long>(done / size);
}

int fputsU16(const QOR_UTF16 *s, std::FILE *stream) {
    StreamLock lock(stream);
    return static_cast<int>(WriteStrict(s, strlenU16(s), stream));
}

int putsU16(const QOR_UTF16 *s) {
    // One lock spans both writes, so locked output from another thread cannot come between the
    // text and its line feed.
    StreamLock lock(stdout);
    const QOR_UTF16 lineFeed = '\n';
    const long text = WriteStrict(s, strlenU16(s), stdout);
    if (text < 0)
        return -1;
    const long end = WriteStrict(&lineFeed, 1, stdout);
    return end < 0 ? -1 : static_cast<int>(text + end);
}

std::size_t fwriteU16_impl(const QOR_UTF16 *units, std::size_t size, std::size_t count, std::FILE *stream,
                           std::size_t *bytes) {
    StreamLock lock(stream);
    // With strict 0 the result is never negative, so the cast cannot turn -1 into a huge count.
    return static_cast<std::size_t>(fwrite_unlockedU16(units, size, count, stream, bytes, 0));
}

std::size_t fwriteU16(const QOR_UTF16 *units, std::size_t size, std::size_t count, std::FILE *stream) {
    return fwriteU16_impl(units, size, count, stream, nullptr);
}

std::size_t u16_fwriteU16(const QOR_UTF16 *units, std::size_t size, std::size_t count, std::FILE *stream,
                          std::size_t *bytes) {
    return fwriteU16_impl(units, size, count, stream, bytes);
}

std::size_t u16_fwriteU(const QOR_UTF16 *units, std::size_t size, std::size_t count, std::FILE *stream,
                        std::size_t *bytes) {
    return fwriteU16_impl(units, size, count, stream, bytes);
}

int fputcU(int, std::FILE *) { return 0; }
int fputsU(const QOR_UC *, std::FILE *) { return 0; }
int putsU(const QOR_UC *) { return 0; }
