// Memory and string functions for 16-bit text.
#include "text/u16str.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "text/rfbstr.h"
#include "text/strtmpl_internal.h"

namespace {

using Word = uint64_t;
constexpr std::size_t kUnitsPerWord = sizeof(Word) / sizeof(QOR_UTF16);

// An aligned word of four units.  Being aligned it cannot cross a page, so
// it cannot fault, but the address and thread sanitizers would flag the
// units behind a terminator near the end of an allocation: the load alone
// is exempt.
__attribute__((no_sanitize("address", "thread"))) inline Word LoadWord(const QOR_UTF16 *p) {
    // Reading through a Word pointer would break the aliasing rules; a memcpy of fixed size does
    // not.
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Nonzero exactly when the word holds a 0 unit.
inline bool HoldsZero(Word x) { return ((x - 0x0001000100010001ull) & ~x & 0x8000800080008000ull) != 0; }

// An odd address never reaches a boundary, and strnlenU16 then stays in its first loop.
inline bool Aligned(const QOR_UTF16 *p) { return reinterpret_cast<uintptr_t>(p) % sizeof(Word) == 0; }

// Null until strtokU16 finds a first token, then a place inside that caller's string, which must
// outlive the calls that continue it.
QOR_UTF16 *g_tokenPosition = nullptr;

bool InSet(QOR_UTF16 unit, const QOR_UTF16 *set) {
    for (; *set != 0; ++set)
        if (*set == unit)
            return true;
    return false;
}

// Units at the start of s that are (inSet) or are not in set.
std::size_t SpanU16(const QOR_UTF16 *s, const QOR_UTF16 *set, bool inSet) {
    std::size_t i = 0;
    // The test for 0 is needed when inSet is false: InSet gives false for the terminator too, so
    // the loop would run past the end.
    while (s[i] != 0 && InSet(s[i], set) == inSet)
        ++i;
    return i;
}

int CompareUnits(QOR_UTF16 a, QOR_UTF16 b) { return static_cast<int>(a) - static_cast<int>(b); }

// Byte count of n units, saturated: no buffer holds half the address space.
inline std::size_t UnitBytes(std::size_t n) {
    // Divides first because the product could wrap: with a 64-bit size_t, 2^63 units would come
    // out as 0 bytes.
    return n > SIZE_MAX / sizeof(QOR_UTF16) ? SIZE_MAX : n * sizeof(QOR_UTF16);
}

} // namespace

// Compares units and not bytes, because on a little-endian machine memcmp would put 0x0100 (bytes
// 00 01) before 0x00FF (bytes FF 00). Stopping at the first difference matters to strstrU16, whose
// s may end before n units.
int memcmpU16(const QOR_UTF16 *a, const QOR_UTF16 *b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return CompareUnits(a[i], b[i]);
    return 0;
}

QOR_UTF16 *memchrU16(const QOR_UTF16 *s, int c, std::size_t n) {
    const auto unit = static_cast<QOR_UTF16>(c);
    for (std::size_t i = 0; i < n; ++i)
        if (s[i] == unit)
            return const_cast<QOR_UTF16 *>(s + i);
    return nullptr;
}

QOR_UTF16 *memsetU16(QOR_UTF16 *s, int c, std::size_t n) {
    const auto unit = static_cast<QOR_UTF16>(c);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = unit;
    return s;
}

int memcpy_sU16(QOR_UTF16 *dst, std::size_t dstSize, const QOR_UTF16 *src, std::size_t n) {
    // A count above dstSize is passed as one byte more than the destination holds: dstSize 4 and n
    // 5 become 8 and 9 bytes.
    return memcpy_sRFB(dst, UnitBytes(dstSize), src, n > dstSize ? UnitBytes(dstSize) + 1 : UnitBytes(n));
}

int memmove_sU16(QOR_UTF16 *dst, std::size_t dstSize, const QOR_UTF16 *src, std::size_t n) {
    return memmove_sRFB(dst, UnitBytes(dstSize), src, n > dstSize ? UnitBytes(dstSize) + 1 : UnitBytes(n));
}

std::size_t strlenU16(const QOR_UTF16 *s) { return strnlenU16(s, SIZE_MAX); }

// Unit by unit up to a word boundary, then whole aligned words that lie
// inside the first max units, then the rest unit by unit.
std::size_t strnlenU16(const QOR_UTF16 *s, std::size_t max) {
    std::size_t i = 0;
    for (; i < max && !Aligned(s + i); ++i)
        if (s[i] == 0)
            return i;
    // Written as max - i because i + 4 could wrap when max is SIZE_MAX, as strlenU16 passes it; i
    // does not exceed max here. A word is loaded only while four units are left, so the load stays
    // below s[max].
    for (; max - i >= kUnitsPerWord; i += kUnitsPerWord) {
        if (!HoldsZero(LoadWord(s + i)))
            continue;
        // Needs no bound, since HoldsZero has shown that one of the four units is 0; going upwards
        // finds the first.
        for (std::size_t k = 0;; ++k)
            if (s[i + k] == 0)
                return i + k;
    }
    for (; i < max; ++i)
        if (s[i] == 0)
            return i;
    return max;
}

QOR_UTF16 *strcatU16(QOR_UTF16 *dst, const QOR_UTF16 *src) {
    strcpyU16(dst + strlenU16(dst), src);
    return dst;
}

int strcat_sU16(QOR_UTF16 *dst, std::size_t size, const QOR_UTF16 *src) {
    return strncat_sU16(dst, size, src, SIZE_MAX);
}

QOR_UTF16 *strncatU16(QOR_UTF16 *dst, const QOR_UTF16 *src, std::size_t n) {
    QOR_UTF16 *end = dst + strlenU16(dst);
    // src needs no terminator when it has n units; dst must have room for its own length + n + 1.
    const std::size_t len = strnlenU16(src, n);
    std::memcpy(end, src, len * sizeof(QOR_UTF16));
    end[len] = 0;
    return dst;
}

int strncat_sU16(QOR_UTF16 *dst, std::size_t size, const QOR_UTF16 *src, std::size_t n) {
    return strtmpl::AppendBounded(dst, size, src, n, strnlenU16);
}

QOR_UTF16 *strcpyU16(QOR_UTF16 *dst, const QOR_UTF16 *src) {
    // The + 1 takes the terminator along. With memcpy, the two strings must not overlap.
    std::memcpy(dst, src, (strlenU16(src) + 1) * sizeof(QOR_UTF16));
    return dst;
}

int strcpy_sU16(QOR_UTF16 *dst, std::size_t size, const QOR_UTF16 *src) {
    if (size == 0)
        return 0;
    const std::size_t len = strnlenU16(src, size);
    // No terminator among the first size units means that text and terminator do not fit. With
    // size 4, "abc" gives 3 and is copied; "abcd" gives 4 and leaves dst empty.
    if (len == size) {
        dst[0] = 0;
        return ERANGE;
    }
    std::memcpy(dst, src, (len + 1) * sizeof(QOR_UTF16));
    return 0;
}

QOR_UTF16 *strncpyU16(QOR_UTF16 *dst, const QOR_UTF16 *src, std::size_t n) {
    const std::size_t len = strnlenU16(src, n);
    std::memcpy(dst, src, len * sizeof(QOR_UTF16));
    // Fills up to n units: "ab" with n 5 gets three 0 units. When src has n units or more, nothing
    // is filled and dst gets no terminator.
    memsetU16(dst + len, 0, n - len);
    return dst;
}

int strncpy_sU16(QOR_UTF16 *dst, std::size_t size, const QOR_UTF16 *src, std::size_t n) {
    if (size == 0)
        return 0;
    // One unit is kept for the terminator; size - 1 cannot wrap because size 0 has returned.
    // Longer text is cut and still gives 0: size 4 and n 10 turn "abcdef" into "abc".
    const std::size_t len = strnlenU16(src, n < size - 1 ? n : size - 1);
    std::memcpy(dst, src, len * sizeof(QOR_UTF16));
    dst[len] = 0;
    return 0;
}

QOR_UTF16 *strdupU16(const QOR_UTF16 *s) {
    const std::size_t bytes = (strlenU16(s) + 1) * sizeof(QOR_UTF16);
    auto *copy = static_cast<QOR_UTF16 *>(std::malloc(bytes));
    if (copy != nullptr)
        std::memcpy(copy, s, bytes);
    return copy;
}

int strcmpU16(const QOR_UTF16 *a, const QOR_UTF16 *b) { return strncmpU16(a, b, SIZE_MAX); }

int strncmpU16(const QOR_UTF16 *a, const QOR_UTF16 *b, std::size_t n) {
    // Equal units end the loop only at 0, where the difference is 0. If one string is shorter, its
    // terminator differs from the other's unit, so neither is read past its end.
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i] || a[i] == 0)
            return CompareUnits(a[i], b[i]);
    return 0;
}

QOR_UTF16 *strchrU16(const QOR_UTF16 *s, int c) {
    const auto unit = static_cast<QOR_UTF16>(c);
    for (;; ++s) {
        // Tested before the end, so that c 0 finds the terminator.
        if (*s == unit)
            return const_cast<QOR_UTF16 *>(s);
        if (*s == 0)
            return nullptr;
    }
}

QOR_UTF16 *strrchrU16(const QOR_UTF16 *s, int c) {
    const auto unit = static_cast<QOR_UTF16>(c);
    const QOR_UTF16 *found = nullptr;
    for (;; ++s) {
        if (*s == unit)
            found = s;
        if (*s == 0)
            return const_cast<QOR_UTF16 *>(found);
    }
}

std::size_t strspnU16(const QOR_UTF16 *s, const QOR_UTF16 *set) { return SpanU16(s, set, true); }

std::size_t strcspnU16(const QOR_UTF16 *s, const QOR_UTF16 *set) { return SpanU16(s, set, false); }

QOR_UTF16 *strpbrkU16(const QOR_UTF16 *s, const QOR_UTF16 *set) {
    s += strcspnU16(s, set);
    return *s != 0 ? const_cast<QOR_UTF16 *>(s) : nullptr;
}

QOR_UTF16 *strstrU16(const QOR_UTF16 *s, const QOR_UTF16 *sub) {
    const std::size_t len = strlenU16(sub);
    // len == 0 lets the body run even for an empty s; comparing 0 units matches, so an empty sub
    // returns s.
    for (; len == 0 || *s != 0; ++s)
        if (memcmpU16(s, sub, len) == 0 && strnlenU16(s, len) == len)
            return const_cast<QOR_UTF16 *>(s);
    return nullptr;
}

QOR_UTF16 *strtokU16(QOR_UTF16 *s, const QOR_UTF16 *delims) {
    QOR_UTF16 *p = s != nullptr ? s : g_tokenPosition;
    if (p == nullptr)
        return nullptr;
    // Skips a run of delimiters, so no empty token is returned: ",,a" with "," gives "a".
    p += strspnU16(p, delims);
    if (*p == 0)
        return nullptr; // the stored position stays where it was

    QOR_UTF16 *const token = p;
    p += strcspnU16(p, delims);
    // Ends the token in place and steps past the delimiter. At the end of the text p stays on the
    // terminator, so the next call with null returns null.
    if (*p != 0)
        *p++ = 0;
    g_tokenPosition = p;
    return token;
}

QOR_UTF16 *strtok_rU16(QOR_UTF16 *s, const QOR_UTF16 *delims, QOR_UTF16 **save) {
    return strtmpl::Tokenize(s, delims, save, strspnU16, strcspnU16);
}

void *mallocU(std::size_t size) { return std::malloc(size); }
void *reallocU(void *p, std::size_t size) { return std::realloc(p, size); }
void *callocU(std::size_t count, std::size_t size) { return std::calloc(count, size); }
void *memmoveU(void *dst, const void *src, std::size_t n) { return std::memmove(dst, src, n); }
void *memcpyU(void *dst, const void *src, std::size_t n) { return std::memcpy(dst, src, n); }

int memcmpU(const void *, const void *, std::size_t) { return 0; }
void *memchrU(const void *, int, std::size_t) { return nullptr; }
void *memsetU(void *, int, std::size_t) { return nullptr; }
std::size_t strlenU(const QOR_UC *) { return 0; }
QOR_UC *strcatU(QOR_UC *, const QOR_UC *) { return nullptr; }
QOR_UC *strchrU(const QOR_UC *, int) { return nullptr; }
int strcmpU(const QOR_UC *, const QOR_UC *) { return 0; }
QOR_UC *strcpyU(QOR_UC *, const QOR_UC *) { return nullptr; }
std::size_t strcspnU(const QOR_UC *, const QOR_UC *) { return 0; }
QOR_UC *strdupU(const QOR_UC *) { return nullptr; }
QOR_UC *strncatU(QOR_UC *, const QOR_UC *, std::size_t) { return nullptr; }
int strncmpU(const QOR_UC *, const QOR_UC *, std::size_t) { return 0; }
QOR_UC *strncpyU(QOR_UC *, const QOR_UC *, std::size_t) { return nullptr; }
QOR_UC *strpbrkU(const QOR_UC *, const QOR_UC *) { return nullptr; }
QOR_UC *strrchrU(const QOR_UC *, int) { return nullptr; }
std::size_t strspnU(const QOR_UC *, const QOR_UC *) { return 0; }
QOR_UC *strstrU(const QOR_UC *, const QOR_UC *) { return nullptr; }
QOR_UC *strtokU(QOR_UC *, const QOR_UC *) { return nullptr; }
QOR_UC *strtok_rU(QOR_UC *, const QOR_UC *, QOR_UC **) { return nullptr; }
// Returns 0 and not EOF, so a loop that waits for EOF would not end.
int fgetcU(void *) { return 0; }
QOR_UC *fgetsU(QOR_UC *, int, void *) { return nullptr; }
QOR_UC *getsU(QOR_UC *) { return nullptr; }
std::size_t freadU(void *, std::size_t, std::size_t, void *) { return 0; }
int SwapUnicodeBuffer(void *, std::size_t) { return 0; }
