// Text helpers of the SSL layer: heap copies, case-insensitive comparisons,
// hex digit values and bounded appends.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "ssl/ssslxxi.h"

namespace {

// The process character type is 8-bit, so both kinds of source are plain
// texts; the first given one wins.
SSSL_RC CopyText(const char *caller, const char *first, const char *second, size_t len, const char *failFmt, char **out,
                 size_t *outlen) {
    *out = nullptr;
    if (outlen != nullptr)
        *outlen = 0;
    const char *src = first != nullptr ? first : second;
    if (src == nullptr) {
        src = "(Null)";
        len = 0;
    }
    if (len == 0)
        len = std::strlen(src);
    char *copy = static_cast<char *>(std::malloc(len + 1));
    if (copy == nullptr) {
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

int Lower(char c) { return std::tolower(static_cast<unsigned char>(c)); }

} // namespace

SSSL_RC QorISSLCopyString(const char *caller, const char *src8, const char *src7, size_t len, int, char **out,
                          size_t *outlen) {
    return CopyText(caller, src8, src7, len, "mallocU(%lu) failed during %.64s()\n", out, outlen);
}

SSSL_RC QorISSLCopyStringB7(const char *caller, const char *src7, const char *src8, size_t len, int, char **out,
                            size_t *outlen) {
    return CopyText(caller, src7, src8, len, "mallocR(%lu) failed during %.64s()\n", out, outlen);
}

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

int QorISSLstrncasecmp(const char *a, const char *b, size_t n) {
    if (a == b || n == 0)
        return 0;
    int d = 0;
    for (size_t i = 0; i < n; ++i) {
        d = Lower(a[i]) - Lower(b[i]);
        if (d != 0 || a[i] == '\0' || b[i] == '\0')
            break;
    }
    return d;
}

int QorISSLstrncasecmpU(const char *a, const char *b, size_t n) { return QorISSLstrncasecmp(a, b, n); }

int QorISSLstrcasecmp(const char *a, const char *b) { return QorISSLstrncasecmp(a, b, static_cast<size_t>(-1)); }

int QorISSLNibbleValueRAW(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

size_t QorISSLSafeStringAppend(char *buf, size_t size, size_t pos, const char *text, size_t limit) {
    if (buf == nullptr || size < 2)
        return 0;
    if (pos >= size - 1 || text == nullptr)
        return size - 1;
    // A limit counts the terminating NUL.
    size_t room = size - 1 - pos;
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
