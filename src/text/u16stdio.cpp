// 16-bit stream input and the front ends of the 16-bit formatted output.
#include "text/u16stdio.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "text/rfbfmt.h"
#include "text/u16format.h"
#include "text/streamlock_internal.h"
#include "text/u16utf8_internal.h"

// Reads UTF-8 from C streams as 16-bit text and routes the formatted output calls to one engine.
// The readers share the decoder getc_unlockedU16_errno, which expects the stream's lock to be
// held: fgetcU16 locks for one character, while ReadUnits locks for a whole line or block and its
// callers report after the lock is released. The printf family differs in the stream, buffer and
// size it passes to vvfprintfU16 and in how it treats the result. The variables here and
// last_fgetcU_error limit the reports of fgetcU16.
int no_fgetcU_errors = 0;
int no_fgetcU_errors_max = 100;
int fgetcU_errors_interval = 3600;

namespace {

constexpr int kInvalidImage = '#';
constexpr int kEof = -1;
time_t last_fgetcU_error = 0;

// The number of bytes due after lead: 1 for 0xC0 to 0xDF, 2 for 0xE0 to 0xEF, 3 for 0xF0 to 0xF7.
// A stray follow byte or a lead from 0xF8 up gives -1, so the caller's loop reads nothing more and
// the lone byte fails to decode.
int FollowBytes(int lead) {
    return (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
}

// What a line or block reader has read.
struct Read {
    std::size_t units = 0;
    bool endFirst = false; // the input ended before any character
    int lastError = 0;     // error code of the last character read
    U16DecodeError error{0, {}};
};

// Reads up to max units into buf; a newline ends the read when stopAtNewline
// (stored when storeNewline).
Read ReadUnits(std::FILE *stream, QOR_UTF16 *buf, std::size_t max, bool stopAtNewline, bool storeNewline) {
    Read r;
    StreamLock lock(stream);
    bool any = false;
    while (r.units < max) {
        U16DecodeError error{0, {}};
        int code = 0;
        const int c = getc_unlockedU16_errno(stream, &error, &code);
        r.lastError = code;
        if (code != 0)
            r.error = error;
        if (c == kEof) {
            r.endFirst = !any;
            break;
        }
        any = true;
        if (c == '\n' && stopAtNewline) {
            if (storeNewline)
                buf[r.units++] = '\n';
            break;
        }
        if (c < 0x10000) {
            buf[r.units++] = static_cast<QOR_UTF16>(c);
            continue;
        }
        // Splits a character above U+FFFF: 0x1F600 less 0x10000 is 0xF600, whose upper part 0x3D
        // gives 0xD83D, and the low ten bits 0x200 give 0xDE00. The low half can come straight
        // from c because 0x10000 has no bits there.
        buf[r.units++] = static_cast<QOR_UTF16>(0xD800 + ((c - 0x10000) >> 10));
        if (r.units == max)
            break;
        buf[r.units++] = static_cast<QOR_UTF16>(0xDC00 + (c & 0x3FF));
    }
    return r;
}

void ReportRead(const Read &r, const char *what, std::FILE *stream, const QOR_UTF16 *buf) {
    if (u16_trace_level == kU16TraceNone || r.lastError != EILSEQ)
        return;
    char text[96];
    if (stream != nullptr)
        snprintf_sRFB(text, sizeof text, "Invalid UTF-8 encountered by %s (fileno 0x%x)", what,
                      static_cast<unsigned>(fileno(stream)));
    else
        snprintf_sRFB(text, sizeof text, "Invalid UTF-8 encountered by %s", what);
    u16_traceMsg(text, __FILE__, __LINE__, false);
    u16_rawAndCharDump(&r.error, buf, buf + r.units);
    u16_endTraceMsg();
}

} // namespace

int getc_unlockedU16_errno(std::FILE *stream, U16DecodeError *error, int *errorCode) {
    *errorCode = 0;
    const int lead = getc_unlocked(stream);
    if (lead == EOF)
        return kEof;
    if (lead < 0x80)
        return lead;
    unsigned char bytes[4] = {static_cast<unsigned char>(lead)};
    int got = 1;
    const int follow = FollowBytes(lead);
    // A byte that is no follow byte is kept for the report and not pushed back: 0xC3 0x41 is read
    // as one '#', and the 'A' is gone. At most three turns keep got within the four bytes.
    for (int k = 0; k < follow; ++k) {
        const int b = getc_unlocked(stream);
        if (b == EOF)
            break;
        bytes[got++] = static_cast<unsigned char>(b);
        if ((b & 0xC0) != 0x80)
            break;
    }
    uint32_t value = 0;
    if (u16utf8::Decode(bytes, static_cast<std::size_t>(got), &value) != u16utf8::kInvalid)
        return static_cast<int>(value);
    error->count = got;
    std::memcpy(error->bytes, bytes, static_cast<std::size_t>(got));
    errno = EILSEQ;
    *errorCode = EILSEQ;
    return kInvalidImage;
}

int getc_unlockedU16(std::FILE *stream, U16DecodeError *error) {
    int code = 0;
    return getc_unlockedU16_errno(stream, error, &code);
}

int fgetcU16(std::FILE *stream) {
    U16DecodeError error{0, {}};
    int code = 0;
    int c;
    {
        StreamLock lock(stream);
        c = getc_unlockedU16_errno(stream, &error, &code);
    }
    // A character above U+FFFF does not fit one unit, so it is replaced. It is reported like an
    // invalid sequence although code is 0, with no bytes in error to dump.
    const bool wide = c > 0xFFFF;
    if (wide)
        c = 0xFFFD;
    if (u16_trace_level == kU16TraceNone || (code != EILSEQ && !wide))
        return c;
    ++no_fgetcU_errors;
    char text[128];
    // With the starting limit of 100, errors 1 to 99 get a full report, and the 100th announces
    // the silence and starts the clock. Later ones are only counted until one arrives more than
    // the interval after that; it resets the counter without a dump of its own.
    if (no_fgetcU_errors < no_fgetcU_errors_max) {
        snprintf_sRFB(text, sizeof text, "Invalid UTF-8 encountered by fgetcU16 (fileno 0x%x)",
                      static_cast<unsigned>(fileno(stream)));
        u16_traceMsg(text, __FILE__, __LINE__, false);
        u16_rawDump(error.bytes, static_cast<std::size_t>(error.count));
        u16_rawFileDumpOpt(stream);
        u16_endTraceMsg();
    } else if (no_fgetcU_errors == no_fgetcU_errors_max) {
        snprintf_sRFB(text, sizeof text,
                      "Too many invalid UTF-8 in fgetcU16, no more error message will be written for %d seconds",
                      fgetcU_errors_interval);
        u16_traceMsg(text, __FILE__, __LINE__, true);
        last_fgetcU_error = std::time(nullptr);
    } else if (std::time(nullptr) - last_fgetcU_error > fgetcU_errors_interval) {
        u16_traceMsg("fgetcU16 error counter reset", __FILE__, __LINE__, true);
        no_fgetcU_errors = 0;
    }
    return c;
}

void u16_set_fgetcU_error_parameters(int max, int interval) {
    if (max >= 0)
        no_fgetcU_errors_max = max;
    if (interval >= 0)
        fgetcU_errors_interval = interval;
}

QOR_UTF16 *fgetsU16(QOR_UTF16 *buf, int n, std::FILE *stream) {
    if (n <= 0)
        return nullptr;
    // n - 1 leaves a unit for the terminator. With n = 1 the read has a maximum of 0, so the
    // result is an empty text and no input is consumed.
    const Read r = ReadUnits(stream, buf, static_cast<std::size_t>(n - 1), true, true);
    ReportRead(r, "fgetsU16", stream, buf);
    // The error flag of a stream stays set until it is cleared, so an error from an earlier call
    // also gives null. buf may then hold units but gets no terminator.
    if (r.endFirst || ferror(stream))
        return nullptr;
    buf[r.units] = 0;
    return buf;
}

QOR_UTF16 *getsU16(QOR_UTF16 *buf) {
    const Read r = ReadUnits(stdin, buf, SIZE_MAX, true, false);
    ReportRead(r, "getsU16", nullptr, buf);
    if (r.endFirst || ferror(stdin))
        return nullptr;
    buf[r.units] = 0;
    return buf;
}

QOR_UTF16 *gets_sU16(QOR_UTF16 *buf, std::size_t size) {
    if (size == 0)
        return nullptr;
    const Read r = ReadUnits(stdin, buf, size - 1, true, false);
    ReportRead(r, "getsU16", nullptr, buf);
    if (r.endFirst || ferror(stdin)) {
        // Unlike fgetsU16 and getsU16, a failed read leaves an empty text here.
        buf[0] = 0;
        return nullptr;
    }
    buf[r.units] = 0;
    return buf;
}

std::size_t freadU16(QOR_UTF16 *buf, std::size_t size, std::size_t count, std::FILE *stream) {
    if (size == 0)
        return 0;
    const Read r = ReadUnits(stream, buf, size * count, false, false);
    ReportRead(r, "freadU16", stream, buf);
    // An incomplete last element is stored but not counted: 5 units with size 2 give 2.
    return r.units / size;
}

int checkArgs(std::FILE *stream, QOR_UTF16 *buffer, const QOR_UTF16 *format, std::size_t size) {
    // The order matters: a buffer of size 0 gives 0 even when format is null. A null stream and
    // null buffer with size 0 pass both this test and the next, which allows a count-only call.
    if (stream == nullptr && buffer != nullptr && size == 0)
        return 0;
    if (stream == nullptr && buffer == nullptr && size != 0) {
        errno = EBADF;
        return -1;
    }
    if (format == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return 1;
}

long vvfprintfU16(std::FILE *stream, QOR_UTF16 *buffer, std::size_t *size, const QOR_UTF16 *format, va_list args) {
    const std::size_t units = size != nullptr ? *size : 0;
    const int check = checkArgs(stream, buffer, format, units);
    if (check != 1)
        return check;
    FormattedOutput fo;
    // When both a stream and a buffer are given, the stream wins and the buffer is not passed on.
    FormattedOutputCtor(&fo, stream, stream != nullptr ? nullptr : buffer, units, format, 0, args);
    const long result = FormattedOutput_parse(&fo);
    FormattedOutputXtor(&fo);
    return result;
}

long vvfprintf_sU16(std::FILE *stream, QOR_UTF16 *buffer, std::size_t *size, const QOR_UTF16 *format, std::size_t,
                    va_list args) {
    return vvfprintfU16(stream, buffer, size, format, args);
}

long vfprintfU16(std::FILE *stream, const QOR_UTF16 *format, va_list args) {
    // Tested here because checkArgs would let a null stream and buffer with size 0 through as a
    // count-only call.
    if (stream == nullptr) { // no stream and no buffer: nowhere to write
        errno = EBADF;
        return -1;
    }
    std::size_t none = 0;
    return vvfprintfU16(stream, nullptr, &none, format, args);
}

long vprintfU16(const QOR_UTF16 *format, va_list args) { return vfprintfU16(stdout, format, args); }

long vsprintfU16(QOR_UTF16 *buf, const QOR_UTF16 *format, va_list args) {
    std::size_t unbounded = SIZE_MAX;
    return vvfprintfU16(nullptr, buf, &unbounded, format, args);
}

long vsnprintfU16(QOR_UTF16 *buf, std::size_t size, const QOR_UTF16 *format, va_list args) {
    return vvfprintfU16(nullptr, buf, &size, format, args);
}

long vsprintf_sU16(QOR_UTF16 *buf, std::size_t size, const QOR_UTF16 *format, va_list args) {
    if (size == 0)
        return -1;
    const long r = vvfprintfU16(nullptr, buf, &size, format, args);
    // Equality fails too, since no unit would be left for the terminator: size 4 accepts results
    // up to 3. The sign is tested first because the cast would turn a negative r into a huge
    // value.
    return r >= 0 && static_cast<std::size_t>(r) < size ? r : -1;
}

long vsnprintf_sU16(QOR_UTF16 *buf, std::size_t size, const QOR_UTF16 *format, va_list args) {
    if (size == 0)
        return 0;
    const long r = vvfprintfU16(nullptr, buf, &size, format, args);
    // With size 4, a result of 6 puts 0 in buf[3] and is still returned as 6.
    if (r < 0 || static_cast<std::size_t>(r) >= size)
        buf[size - 1] = 0;
    return r;
}

// va_start names format, so the list given as params must end with format and the ellipsis. The
// arguments after params go to vname in their order, followed by args, and the result is held
// until va_end has run.
#define QOR_VARIADIC(name, vname, params, ...)                                                                         \
    long name params {                                                                                                 \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        const long r = vname(__VA_ARGS__, args);                                                                       \
        va_end(args);                                                                                                  \
        return r;                                                                                                      \
    }

QOR_VARIADIC(fprintfU16, vfprintfU16, (std::FILE * stream, const QOR_UTF16 *format, ...), stream, format)
QOR_VARIADIC(printfU16, vprintfU16, (const QOR_UTF16 *format, ...), format)
QOR_VARIADIC(sprintfU16, vsprintfU16, (QOR_UTF16 * buf, const QOR_UTF16 *format, ...), buf, format)
QOR_VARIADIC(snprintfU16, vsnprintfU16, (QOR_UTF16 * buf, std::size_t size, const QOR_UTF16 *format, ...), buf, size,
             format)
QOR_VARIADIC(sprintf_sU16, vsprintf_sU16, (QOR_UTF16 * buf, std::size_t size, const QOR_UTF16 *format, ...), buf, size,
             format)
QOR_VARIADIC(snprintf_sU16, vsnprintf_sU16, (QOR_UTF16 * buf, std::size_t size, const QOR_UTF16 *format, ...), buf,
             size, format)
#undef QOR_VARIADIC
