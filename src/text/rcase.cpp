// Case-insensitive comparison and case change in the process code page.
#include "text/rcase.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr unsigned kFirstHigh = 0x80; // bytes from here on follow the locale
constexpr int kDoubleByte = 2;        // length of a double-byte character
constexpr int kAsciiCaseStep = 'a' - 'A';

inline unsigned Byte(QOR_UC c) { return static_cast<unsigned char>(c); }

inline bool MultibyteLocale() { return MB_CUR_MAX > 1; }

// True when the byte at p (0x80 or more) begins a double-byte character.
inline bool StartsDoubleByte(const QOR_UC *p) { return mblen(p, kDoubleByte) == kDoubleByte; }

// Folds the bytes of one string in order; in a multibyte locale the two
// bytes of a double-byte character are taken unchanged.
class Folder {
  public:
    explicit Folder(bool multibyte) : m_bMultibyte(multibyte) {}

    unsigned Fold(const QOR_UC *p) {
        const unsigned b = Byte(*p);
        if (m_bMultibyte) {
            if (m_bSecondByte) {
                m_bSecondByte = false;
                return b;
            }
            if (b >= kFirstHigh && StartsDoubleByte(p)) {
                m_bSecondByte = true;
                return b;
            }
        }
        return static_cast<unsigned char>(std::tolower(static_cast<int>(b)));
    }

  private:
    bool m_bMultibyte;
    bool m_bSecondByte = false;
};

int CompareFolded(const QOR_UC *s1, const QOR_UC *s2, std::size_t n) {
    if (s1 == s2)
        return 0;
    const bool multibyte = MultibyteLocale();
    Folder fold1(multibyte);
    Folder fold2(multibyte);
    for (std::size_t i = 0; i < n; ++i) {
        const int c1 = static_cast<int>(fold1.Fold(s1 + i));
        const int c2 = static_cast<int>(fold2.Fold(s2 + i));
        if (c1 == 0 || c1 != c2)
            return c1 - c2;
    }
    return 0;
}

enum class Case { kUpper, kLower };

// Case of one byte that is not part of a double-byte character: ASCII
// letters by a fixed step whatever the locale, high bytes by the locale.
QOR_UC MapByte(unsigned b, Case to) {
    if (b >= kFirstHigh) {
        const int mapped = to == Case::kUpper ? std::toupper(static_cast<int>(b)) : std::tolower(static_cast<int>(b));
        return static_cast<QOR_UC>(mapped & 0xFF);
    }
    if (to == Case::kUpper && b >= 'a' && b <= 'z')
        return static_cast<QOR_UC>(b - kAsciiCaseStep);
    if (to == Case::kLower && b >= 'A' && b <= 'Z')
        return static_cast<QOR_UC>(b + kAsciiCaseStep);
    return static_cast<QOR_UC>(b);
}

// Writes src case-changed to dst (which may be src itself), at most n bytes,
// stopping after the terminator.
QOR_UC *MapCase(QOR_UC *dst, const QOR_UC *src, std::size_t n, Case to) {
    const bool multibyte = MultibyteLocale();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned b = Byte(src[i]);
        if (b == 0) {
            dst[i] = '\0';
            break;
        }
        const bool pair = multibyte && b >= kFirstHigh && i + 1 < n && src[i + 1] != '\0' && StartsDoubleByte(src + i);
        if (pair) {
            dst[i] = src[i];
            dst[i + 1] = src[i + 1];
            ++i;
        } else {
            dst[i] = MapByte(b, to);
        }
    }
    return dst;
}

} // namespace

int strcasecmpR(const QOR_UC *s1, const QOR_UC *s2) { return CompareFolded(s1, s2, SIZE_MAX); }

int strncasecmpR(const QOR_UC *s1, const QOR_UC *s2, std::size_t n) { return CompareFolded(s1, s2, n); }

QOR_UC *strtoupperR(QOR_UC *s) { return MapCase(s, s, SIZE_MAX, Case::kUpper); }
QOR_UC *strntoupperR(QOR_UC *s, std::size_t n) { return MapCase(s, s, n, Case::kUpper); }
QOR_UC *strcpytoupperR(QOR_UC *dst, const QOR_UC *src) { return MapCase(dst, src, SIZE_MAX, Case::kUpper); }
QOR_UC *strtolowerR(QOR_UC *s) { return MapCase(s, s, SIZE_MAX, Case::kLower); }
QOR_UC *strntolowerR(QOR_UC *s, std::size_t n) { return MapCase(s, s, n, Case::kLower); }
QOR_UC *strcpytolowerR(QOR_UC *dst, const QOR_UC *src) { return MapCase(dst, src, SIZE_MAX, Case::kLower); }
