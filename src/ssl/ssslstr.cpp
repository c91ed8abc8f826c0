// Text helpers of the SSL layer: heap copies, case-insensitive comparisons,
// hex digit values, bounded appends and the time-stamp text.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ssl/ssslsecu.h"
#include "text/hexdigit.h"

namespace {

// The process character type is 8-bit, so both kinds of source are plain
// texts; the first given one wins.
SSSL_RC CopyText(const char *caller, const char *first, const char *second, size_t len, const char *failFmt, char **out,
                 size_t *outlen) {
    *out = nullptr;
    // The length output is optional; when present it is 0 after a failure.
    if (outlen != nullptr)
        *outlen = 0;
    const char *src = first != nullptr ? first : second;
    // Without any source the copy reads "(Null)". The caller's length is dropped because it does
    // not describe this 6-character substitute.
    if (src == nullptr) {
        src = "(Null)";
        len = 0;
    }
    // A length of 0 means up to the NUL. Any other length is copied as it stands, without looking
    // for a NUL, so the source must hold that many bytes.
    if (len == 0)
        len = std::strlen(src);
    char *copy = static_cast<char *>(std::malloc(len + 1));
    if (copy == nullptr) {
        // failFmt must take an unsigned long and then a string, in this order.
        QorISSLTrc(1, failFmt, static_cast<unsigned long>(len + 1), caller != nullptr ? caller : "");
        return SSSLERR_OUT_OF_MEMORY;
    }
    std::memcpy(copy, src, len);
    copy[len] = '\0';
    *out = copy;
    if (outlen != nullptr)
        *outlen = len;
    return QOR_O_K;
}

// The cast keeps characters above 127 from reaching tolower as negative values, for which it is
// undefined.
int Lower(char c) { return std::tolower(static_cast<unsigned char>(c)); }

} // namespace

// Prefers src8 when both sources are given; QorISSLCopyStringB7 prefers src7. The caller frees the
// copy.
SSSL_RC QorISSLCopyString(const char *caller, const char *src8, const char *src7, size_t len, int, char **out,
                          size_t *outlen) {
    return CopyText(caller, src8, src7, len, "mallocU(%lu) failed during %.64s()\n", out, outlen);
}

SSSL_RC QorISSLCopyStringB7(const char *caller, const char *src7, const char *src8, size_t len, int, char **out,
                            size_t *outlen) {
    return CopyText(caller, src7, src8, len, "mallocR(%lu) failed during %.64s()\n", out, outlen);
}

// Unlike CopyText it passes NULL through and writes no trace. For a text that is not NULL, a NULL
// result therefore means that memory ran out, which SrvNameOf and SetCipherSuites rely on. The
// caller frees the copy.
char *QorISSLDupStringB7(const char *text, size_t len) {
    if (text == nullptr)
        return nullptr;
    if (len == 0)
        len = std::strlen(text);
    char *copy = static_cast<char *>(std::malloc(len + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, len);
        copy[len] = '\0';
    }
    return copy;
}

// Returns the difference of the first unequal characters in lower case, or 0: "Host" against
// "hosu" gives -1. Identical pointers are equal, even two NULLs; otherwise neither may be NULL
// unless n is 0.
int QorISSLstrncasecmp(const char *a, const char *b, size_t n) {
    if (a == b || n == 0)
        return 0;
    int d = 0;
    for (size_t i = 0; i < n; ++i) {
        d = Lower(a[i]) - Lower(b[i]);
        // Stopping at either NUL keeps the loop inside the shorter text.
        if (d != 0 || a[i] == '\0' || b[i] == '\0')
            break;
    }
    return d;
}

int QorISSLstrncasecmpU(const char *a, const char *b, size_t n) { return QorISSLstrncasecmp(a, b, n); }

// The largest size_t serves as the limit, so in practice only a difference or a NUL ends the
// comparison.
int QorISSLstrcasecmp(const char *a, const char *b) { return QorISSLstrncasecmp(a, b, static_cast<size_t>(-1)); }

int QorISSLNibbleValueRAW(int c) { return QorHexDigitValue(c); }

// Returns the position for the next append, so calls can be chained without checks in between. The
// result size - 1 stands for a full buffer, and later appends at that position write nothing. With
// size 8 and pos 5, "abc" is cut to "ab" and 7 is returned.
size_t QorISSLSafeStringAppend(char *buf, size_t size, size_t pos, const char *text, size_t limit) {
    if (buf == nullptr || size < 2)
        return 0;
    if (pos >= size - 1 || text == nullptr)
        return size - 1;
    // A limit counts the terminating NUL.
    size_t room = size - 1 - pos;
    // Testing for 0 first keeps limit - 1 from wrapping around; a limit of 0 sets no bound beyond
    // the buffer.
    if (limit != 0 && limit - 1 < room)
        room = limit - 1;
    size_t n = 0;
    while (n < room && text[n] != '\0') {
        buf[pos + n] = text[n];
        ++n;
    }
    buf[pos + n] = '\0';
    return pos + n;
}

// Adds the data and a line feed completely or, returning 0, not at all. With pos 0 and 3 bytes of
// data a size of 5 is just enough: data, line feed and NUL.
int zuvirar_AddStringToBuffer(char *buf, size_t size, const char *data, size_t len, size_t *pos) {
    if (*pos + len + 1 >= size)
        return 0;
    std::memcpy(buf + *pos, data, len);
    *pos += len;
    // The position moves past the line feed but not past the NUL, which the next append
    // overwrites.
    buf[(*pos)++] = '\n';
    buf[*pos] = '\0';
    return 1;
}

// A non-empty text wins over data. Returns 0 with buffer and position unchanged when the whole
// piece does not fit; having nothing to add counts as success.
int zuvirar_AddStringToBufferEx(char *buf, unsigned flags, size_t size, const char *text, const char *data,
                                size_t datalen, size_t max, size_t *pos) {
    const char *src = text;
    size_t len = text != nullptr ? std::strlen(text) : 0;
    if (len == 0) {
        src = data;
        len = data == nullptr ? 0 : datalen != 0 ? datalen : std::strlen(data);
    }
    if (len == 0)
        return 1;
    // max bounds the content alone; the dots and marks come on top. "abcdef" with max 3, quotes
    // and a line feed becomes "abc..." in quotes, 9 bytes in all.
    bool cut = max != 0 && len > max;
    if (cut)
        len = max;
    // Angle brackets outside the quotes when both are asked for.
    static const char *const opens[] = {"", "\"", "<", "<\""}, *const closes[] = {"", "\"", ">", "\">"};
    // The two flags form an index from 0 to 3 into both tables, so opening and closing marks
    // match.
    unsigned marks = (flags & ZUVIRAR_ADD_ANGLES ? 2 : 0) | (flags & ZUVIRAR_ADD_QUOTES ? 1 : 0);
    const char *open = opens[marks], *close = closes[marks];
    const char *tail = cut ? "..." : "";
    const char *lf = flags & ZUVIRAR_ADD_LF ? "\n" : "";
    size_t need = std::strlen(open) + len + std::strlen(tail) + std::strlen(close) + std::strlen(lf);
    // An equal size is refused too, because the NUL needs one byte more.
    if (*pos + need >= size)
        return 0;
    char *p = buf + *pos;
    p += std::sprintf(p, "%s", open);
    // Copied by length because data need not end in a NUL; this overwrites the NUL left by the
    // first sprintf, and the last one sets the final NUL.
    std::memcpy(p, src, len);
    std::sprintf(p + len, "%s%s%s", tail, close, lf);
    *pos += need;
    return 1;
}

// Local time in a fixed layout of 24 characters, such as "Thu Jan  1 00:00:00 1970", so 25 bytes
// hold it whole and a smaller buffer gets it cut. A time of 0 stands for now.
char *QorISSLTimeStampStringU(char *dst, size_t size, time_t t) {
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (dst == nullptr || size == 0)
        return dst;
    if (t == 0)
        t = std::time(nullptr);
    struct tm tm {};
    localtime_r(&t, &tm);
    unsigned year = static_cast<unsigned>(tm.tm_year);
    // tm_year counts from 1900, so 124 becomes 2024; a value of 1901 or more is taken as a full
    // year already.
    if (year < 1901)
        year += 1900;
    std::snprintf(
        dst, size, "%3.3s %3.3s %2u %02u:%02u:%02u %04u", tm.tm_wday >= 0 && tm.tm_wday < 7 ? days[tm.tm_wday] : "???",
        tm.tm_mon >= 0 && tm.tm_mon < 12 ? months[tm.tm_mon] : "???", static_cast<unsigned>(tm.tm_mday),
        static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec), year);
    return dst;
}
