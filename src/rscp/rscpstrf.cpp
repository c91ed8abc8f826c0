// rscpstrf.cpp - fixed-length fields and plain search and translation helpers.
#include "rscp/rscpstrf.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace {

constexpr QOR_UC kBlank = ' ';

int Byte(QOR_UC c) { return static_cast<unsigned char>(c); }

// Two values of known length: memcmp over the common part, else the next
// character of the longer one, positive for the first, negative for the
// second.
int CompareValues(const QOR_UC *a, int aLength, const QOR_UC *b, int bLength) {
    const int common = aLength < bLength ? aLength : bLength;
    const int rc = std::memcmp(a, b, static_cast<std::size_t>(common));
    if (rc != 0)
        return rc;
    if (aLength > bLength)
        return Byte(a[common]);
    if (bLength > aLength)
        return -Byte(b[common]);
    return 0;
}

bool AllEqual(const QOR_UC *p, int c, int n) {
    for (int i = 0; i < n; ++i)
        if (Byte(p[i]) != (c & 0xFF))
            return false;
    return true;
}

} // namespace

void strfcpy(QOR_UC *field, const QOR_UC *src, int n) {
    if (field == nullptr || n < 1)
        return;
    const std::size_t length = src != nullptr ? strnlen(src, static_cast<std::size_t>(n)) : 0;
    std::memcpy(field, src != nullptr ? src : "", length);
    std::memset(field + length, kBlank, static_cast<std::size_t>(n) - length);
}

void strffcpy(QOR_UC *field, int n, const QOR_UC *src, int m) {
    if (field == nullptr || n < 1 || (src == nullptr && m == 0))
        return;
    const int taken = src == nullptr || m < 1 ? 0 : (m < n ? m : n);
    std::memcpy(field, src != nullptr ? src : "", static_cast<std::size_t>(taken));
    std::memset(field + taken, kBlank, static_cast<std::size_t>(n - taken));
}

QOR_UC *strzcpy(QOR_UC *dst, const QOR_UC *field, int n) {
    const int length = strflen(field, n);
    std::memcpy(dst, field != nullptr ? field : "", static_cast<std::size_t>(length));
    dst[length] = '\0';
    return dst;
}

int strz2cpy(QOR_UC *dst, const QOR_UC *src, int maximum) {
    if (maximum < 1 || src == nullptr) {
        dst[0] = '\0';
        return 0;
    }
    int n = 0;
    while (n < maximum && src[n] != '\0' && src[n] != kBlank) {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = '\0';
    return n;
}

int strz2cpyR(char *dst, const char *src, int maximum) { return strz2cpy(dst, src, maximum); }

void strz3cpy(QOR_UC *dst, int size, const QOR_UC *field, int n, int *complete) {
    int whole = 0;
    if (size >= 1) {
        const int length = strflen(field, n);
        whole = length < size;
        const int copied = whole ? length : size - 1;
        std::memcpy(dst, field != nullptr ? field : "", static_cast<std::size_t>(copied));
        dst[copied] = '\0';
    }
    if (complete != nullptr)
        *complete = whole;
}

QOR_UC *strcatTruncating(QOR_UC *dst, std::size_t size, const QOR_UC *src) {
    if (dst == nullptr || size == 0)
        return dst;
    const std::size_t used = strnlen(dst, size);
    if (used < size) {
        const std::size_t room = size - 1 - used;
        const std::size_t taken = src != nullptr ? strnlen(src, room) : 0;
        std::memcpy(dst + used, src != nullptr ? src : "", taken);
        std::memset(dst + used + taken, '\0', size - used - taken);
    }
    dst[size - 1] = '\0';
    return dst;
}

int strflen(const QOR_UC *field, int n) {
    if (field == nullptr)
        return 0;
    while (n > 0 && field[n - 1] == kBlank)
        --n;
    return n > 0 ? n : 0;
}

int strfempty(const QOR_UC *field, int n) { return strfall(field, kBlank, n); }

int strfall(const QOR_UC *field, int c, int n) { return n < 1 || (field != nullptr && AllEqual(field, c, n)); }

int strfallR(const char *field, int c, int n) { return strfall(field, c, n); }

const QOR_UC *strfchr(const QOR_UC *field, int c, int n) {
    if (field == nullptr || n < 1)
        return nullptr;
    return static_cast<const QOR_UC *>(std::memchr(field, c & 0xFF, static_cast<std::size_t>(n)));
}

int strfcmp(const QOR_UC *field, const QOR_UC *string, int n) {
    const bool noField = field == nullptr || n < 1;
    if (string == nullptr)
        return noField ? 0 : Byte(field[0]);
    if (noField)
        return -Byte(string[0]);
    return CompareValues(field, strflen(field, n), string, static_cast<int>(std::strlen(string)));
}

int strffcmp(const QOR_UC *a, int n, const QOR_UC *b, int m) {
    const bool noA = a == nullptr || n < 1;
    const bool noB = b == nullptr || m < 1;
    if (noA)
        return b == nullptr || m == 0 ? 0 : -Byte(b[0]);
    if (noB)
        return Byte(a[0]);
    return CompareValues(a, strflen(a, n), b, strflen(b, m));
}

unsigned char strfeql(const QOR_UC *field, const QOR_UC *string, int n) {
    if (field == nullptr || string == nullptr)
        return field == nullptr && string == nullptr;
    const int length = strflen(field, n);
    return std::strlen(string) == static_cast<std::size_t>(length) &&
           std::memcmp(field, string, static_cast<std::size_t>(length)) == 0;
}

unsigned char strffeql(const QOR_UC *a, int n, const QOR_UC *b, int m) {
    if (a == nullptr || b == nullptr)
        return a == nullptr && b == nullptr;
    n = n > 0 ? n : 0;
    m = m > 0 ? m : 0;
    const int common = n < m ? n : m;
    if (std::memcmp(a, b, static_cast<std::size_t>(common)) != 0)
        return 0;
    const QOR_UC *rest = n > m ? a + common : b + common;
    return AllEqual(rest, kBlank, (n > m ? n : m) - common);
}

QOR_UC *strca_(QOR_UC *string) {
    for (QOR_UC *p = string; *p != '\0'; ++p)
        if (*p == '_')
            *p = kBlank;
    return string;
}

QOR_UC *strct_(QOR_UC *string) {
    for (std::size_t i = std::strlen(string); i > 0 && string[i - 1] == '_'; --i)
        string[i - 1] = kBlank;
    return string;
}

void memtr(void *buffer, std::size_t length, const unsigned char *table) {
    unsigned char *p = static_cast<unsigned char *>(buffer);
    const bool multibyte = MB_CUR_MAX >= 2;
    if (multibyte)
        std::mblen(nullptr, 0);
    for (std::size_t i = 0; i < length; ++i) {
        // A two-byte character of the locale keeps both of its bytes.
        if (multibyte && p[i] >= 0x80 && i + 1 < length && std::mblen(reinterpret_cast<const char *>(p + i), 2) == 2) {
            ++i;
            continue;
        }
        p[i] = table[p[i]];
    }
}

void memctr(void *dst, const void *src, std::size_t length, const unsigned char *table) {
    unsigned char *out = static_cast<unsigned char *>(dst);
    const unsigned char *in = static_cast<const unsigned char *>(src);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = table[in[i]];
}

const void *MemFindMem(const void *haystack, std::size_t length, const void *needle, std::size_t needleLength) {
    if (needleLength > length)
        return nullptr;
    if (needleLength == 0)
        return haystack;
    return memmem(haystack, length, needle, needleLength);
}

const void *MemFindRevMem(const void *haystack, std::size_t length, const void *needle, std::size_t needleLength) {
    if (needleLength > length)
        return nullptr;
    const unsigned char *h = static_cast<const unsigned char *>(haystack);
    for (std::size_t at = length - needleLength + 1; at-- > 0;)
        if (std::memcmp(h + at, needle, needleLength) == 0)
            return h + at;
    return nullptr;
}

const QOR_UC *UcaFindUca(const QOR_UC *haystack, std::size_t length, const QOR_UC *needle, std::size_t needleLength) {
    return static_cast<const QOR_UC *>(MemFindMem(haystack, length, needle, needleLength));
}

const QOR_UC *UcsFindRevUcs(const QOR_UC *haystack, const QOR_UC *needle) {
    const std::size_t length = std::strlen(haystack);
    return static_cast<const QOR_UC *>(MemFindRevMem(haystack, length, needle, std::strlen(needle)));
}
