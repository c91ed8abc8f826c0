// Character classes and case mapping of 16-bit units.
#include "text/u16ctype.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "text/u16ctype_internal.h"

namespace {

// Answers class questions and maps case for single 16-bit units, and builds string comparison and
// case change on the two mappings. Five classes read one bit through InTable, two more combine
// such bits, and hex digits, spaces and controls are fixed ranges. tolowerU16 and toupperU16 treat
// ASCII by arithmetic and search sorted pairs above it; ChangeCase and CopyChangingCase take
// either one as a parameter. The tables are constant, so calls share no changing state.
constexpr int kMaxUnit = 0xFFFF;

inline int InTable(const uint32_t *table, int c) {
    // Checked before the shift, because other values would index outside the 2048 words.
    if (c < 0 || c > kMaxUnit)
        return 0;
    // Each word holds 32 units: 'A' (65) is bit 1 of word 2.
    return static_cast<int>((table[c >> 5] >> (c & 31)) & 1u);
}

inline bool Between(int c, int lo, int hi) { return c >= lo && c <= hi; }

// The mapping of c among the sorted pairs, or c itself.
template <std::size_t N> int Mapped(const CaseMapping (&map)[N], int c) {
    const auto *it =
        std::lower_bound(std::begin(map), std::end(map), c, [](const CaseMapping &m, int v) { return m.from < v; });
    // The search stops at the first from not below c, which may be a larger unit or the end, so
    // equality is tested separately.
    return it != std::end(map) && it->from == c ? it->to : c;
}

template <typename Map> QOR_UTF16 *ChangeCase(QOR_UTF16 *s, std::size_t n, Map map) {
    // n is tested first, so s[n] is not read.
    for (std::size_t i = 0; i < n && s[i] != 0; ++i)
        s[i] = static_cast<QOR_UTF16>(map(s[i]));
    return s;
}

template <typename Map> QOR_UTF16 *CopyChangingCase(QOR_UTF16 *dst, const QOR_UTF16 *src, Map map) {
    std::size_t i = 0;
    for (; src[i] != 0; ++i)
        dst[i] = static_cast<QOR_UTF16>(map(src[i]));
    dst[i] = 0;
    return dst;
}

} // namespace

int isupperU16(int c) { return InTable(upperTab, c); }
int islowerU16(int c) { return InTable(lowerTab, c); }
int isalphaU16(int c) { return InTable(alphaTab, c); }
int isalnumU16(int c) { return InTable(alnumTab, c); }
int isprintU16(int c) { return InTable(printTab, c); }
int isgraphU16(int c) { return c != ' ' && InTable(printTab, c); }
int ispunctU16(int c) { return c != ' ' && InTable(printTab, c) && !InTable(alnumTab, c); }

// Clearing bit 0x20 folds 'a' to 'f' onto 'A' to 'F' (0x61 becomes 0x41).
int isxdigitU16(int c) { return Between(c, '0', '9') || Between(c & ~0x20, 'A', 'F'); }

// The classes overlap: U+0085 and U+2028, for instance, are control units as well.
int isspaceU16(int c) {
    return Between(c, 0x09, 0x0D) || Between(c, 0x1C, 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           Between(c, 0x2000, 0x200B) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x3000;
}

int iscntrlU16(int c) {
    return Between(c, 0x00, 0x1F) || Between(c, 0x7F, 0x9F) || c == 0x070F || Between(c, 0x180B, 0x180E) ||
           Between(c, 0x200C, 0x200F) || Between(c, 0x2028, 0x202E) || Between(c, 0x206A, 0x206F) || c == 0xFEFF ||
           Between(c, 0xFFF9, 0xFFFB);
}

int tolowerU16(int c) {
    if (Between(c, 'A', 'Z'))
        return c + 32;
    return Between(c, 0x80, kMaxUnit) ? Mapped(kToLower, c) : c;
}

int toupperU16(int c) {
    if (Between(c, 'a', 'z'))
        return c - 32;
    return Between(c, 0x80, kMaxUnit) ? Mapped(kToUpper, c) : c;
}

int strcasecmpU16(const QOR_UTF16 *a, const QOR_UTF16 *b) { return strncasecmpU16(a, b, SIZE_MAX); }

int strncasecmpU16(const QOR_UTF16 *a, const QOR_UTF16 *b, std::size_t n) {
    if (a == b)
        return 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int diff = tolowerU16(a[i]) - tolowerU16(b[i]);
        // With diff 0, a 0 in a means a 0 in b, so one test ends both strings.
        if (diff != 0 || a[i] == 0)
            return diff;
    }
    return 0;
}

QOR_UTF16 *strtoupperU16(QOR_UTF16 *s) { return ChangeCase(s, SIZE_MAX, toupperU16); }
QOR_UTF16 *strntoupperU16(QOR_UTF16 *s, std::size_t n) { return ChangeCase(s, n, toupperU16); }
QOR_UTF16 *strcpytoupperU16(QOR_UTF16 *dst, const QOR_UTF16 *src) { return CopyChangingCase(dst, src, toupperU16); }
QOR_UTF16 *strtolowerU16(QOR_UTF16 *s) { return ChangeCase(s, SIZE_MAX, tolowerU16); }
QOR_UTF16 *strntolowerU16(QOR_UTF16 *s, std::size_t n) { return ChangeCase(s, n, tolowerU16); }
QOR_UTF16 *strcpytolowerU16(QOR_UTF16 *dst, const QOR_UTF16 *src) { return CopyChangingCase(dst, src, tolowerU16); }
