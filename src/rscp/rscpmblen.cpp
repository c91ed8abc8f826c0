// rscpmblen.cpp - length of the first character by encoding family.
#include "rscp/rscpmblen.h"

#include "rscp/rscpccc.h"
#include "rscp/rscpjis.h"

namespace {

constexpr uint32_t kLastMajor = 39;

constexpr char kIdent[] = "@(#) $Id: //qor/rscp/rscpmblen.cpp#1 $ 2026/12/12";
constexpr int kIdentMarker = 10;

// Index: the major 0..39.
constexpr int32_t kMaxLength[kLastMajor + 1] = {
    0, 3, 8, 2, 2, 2, 2, 2, 0, 0, // 0..9
    2, 4, 6, 4, 2, 4, 4, 0, 0, 2, // 10..19
    6, 6, 0, 0, 0, 2, 0, 0, 0, 4, // 20..29
    2, 0, 0, 0, 2, 2, 2, 0, 0, 2, // 30..39
};

bool InRange(unsigned char b, unsigned char low, unsigned char high) { return b >= low && b <= high; }
bool IsDigit(unsigned char b) { return InRange(b, 0x30, 0x39); }

// A lone lead byte answers 2: the character goes on beyond the bytes.
int32_t ShiftJis(const unsigned char *b, int32_t length) {
    if (length == 1)
        return (InRange(b[0], 0x81, 0x9F) || b[0] > 0xDF) ? 2 : 1;
    if (!InRange(b[0], 0x81, 0x9F) && b[0] < 0xE0)
        return 1;
    return (b[1] >= 0x80 || InRange(b[1], 0x40, 0x7E)) ? 2 : 1;
}

int32_t ShiftJisLevelOne(const unsigned char *b, int32_t length) {
    if (!InRange(b[0], 0x81, 0x9F))
        return 1;
    if (length == 1)
        return 2;
    return (InRange(b[1], 0x80, 0xFC) || InRange(b[1], 0x40, 0x7E)) ? 2 : 1;
}

// The Chinese and Korean double-byte families: a lead byte above 0x80 (the
// first single-byte test may differ) and a trail byte from 0x40.
int32_t DoubleByte(const unsigned char *b, int32_t length, unsigned char firstLead) {
    if (length == 1)
        return b[0] < firstLead ? 1 : 2;
    return (b[0] > 0x80 && b[1] >= 0x40) ? 2 : 1;
}

int32_t Gb2312(const unsigned char *b, int32_t length) {
    if (length == 1)
        return b[0] < 0xA1 ? 1 : 2;
    return (b[0] > 0xA0 && b[1] >= 0xA1) ? 2 : 1;
}

// Four-byte characters are lead, digit, lead, digit.
int32_t Gb18030(const unsigned char *b, int32_t length) {
    if (b[0] < 0x81)
        return 1;
    if (length == 1)
        return 2;
    if (b[0] != 0xFF && IsDigit(b[1])) {
        if (length < 4)
            return 4;
        return (InRange(b[2], 0x81, 0xFE) && IsDigit(b[3])) ? 4 : 1;
    }
    return b[1] >= 0x40 ? 2 : 1;
}

int32_t Utf8(unsigned char b0) {
    if (b0 < 0x80)
        return 1;
    if (b0 < 0xC0)
        return 0;
    if (b0 < 0xE0)
        return 2;
    if (b0 < 0xF0)
        return 3;
    if (b0 < 0xF8)
        return 4;
    if (b0 < 0xFC)
        return 5;
    return b0 < 0xFE ? 6 : 0;
}

// UTF-16 with the byte of each unit's high (hi) and low (lo) half at those
// offsets: surrogates, an icon (introducer and two units below 0x100) and a
// frame character (introducer and a unit from U+2500 to U+26FF).
int32_t Utf16(const unsigned char *b, int32_t length, int hi, int lo) {
    if (length > hi && InRange(b[hi], 0xD8, 0xDB))
        return 4;
    if (length > hi && InRange(b[hi], 0xDC, 0xDF))
        return 0;
    if (length < 2)
        return 2;
    if (b[hi] == rscpIcon2IntroB1 && b[lo] == rscpIcon2IntroB2 && length > 4 + hi && b[2 + hi] == 0 && b[4 + hi] == 0)
        return 6;
    if (b[hi] == rscpFrame1IntroB1 && b[lo] == rscpFrame1IntroB2 && length > 2 + hi &&
        (b[2 + hi] == 0x25 || b[2 + hi] == 0x26))
        return 4;
    return 2;
}

// The escapes of the GOF code pages: numbered characters ("#" and three
// digits, "@" and four) and a foreign double-byte character ("^", a family
// letter and four hexadecimal digits).
int32_t Gof(unsigned char b0, unsigned char hash, unsigned char at, unsigned char caret) {
    if (b0 == hash)
        return 4;
    if (b0 == at)
        return 5;
    return b0 == caret ? 6 : 1;
}

} // namespace

int32_t rscpFastLengthOf1stChar(const unsigned char *bytes, int32_t length, uint32_t major) {
    if (length < 1 || major > kLastMajor)
        return 0;
    const unsigned char b0 = bytes[0];
    switch (major) {
    case 1:
        return nls_euc_lg(bytes, length);
    case 2:
        return nls_jis_lg(bytes, length);
    case 3:
        return ShiftJis(bytes, length);
    case 4:
    case 5:
    case 7:
    case 39:
        return DoubleByte(bytes, length, 0x81);
    case 6:
        return DoubleByte(bytes, length, 0xA0);
    case 10:
    case 14:
    case 19:
        return 2;
    case 11:
    case 15:
        return 4;
    case 12:
        return Utf8(b0);
    case 13:
        return Utf16(bytes, length, 0, 1);
    case 16:
        return Utf16(bytes, length, 1, 0);
    case 20:
        return Gof(b0, 0x23, 0x40, 0x5E);
    case 21:
        return Gof(b0, 0x7B, 0xB5, 0x5F);
    case 25:
        return Gb2312(bytes, length);
    case 29:
        return Gb18030(bytes, length);
    case 30:
        return ShiftJisLevelOne(bytes, length);
    case 34:
        if (length == 1)
            return b0 < 0x81 ? 1 : 2;
        return (b0 > 0x9F && bytes[1] > 0x3F) ? 2 : ShiftJisLevelOne(bytes, length);
    case 35:
        if (length == 1)
            return b0 < 0xA1 ? ShiftJisLevelOne(bytes, length) : 2;
        return (b0 > 0xA0 && bytes[1] > 0xA0) ? 2 : ShiftJisLevelOne(bytes, length);
    case 36:
        if (length == 1)
            return b0 < 0x81 ? 1 : 2;
        return (b0 > 0x80 && bytes[1] > 0x3F) ? 2 : ShiftJisLevelOne(bytes, length);
    default:
        return 0;
    }
}

int32_t NLS_max_length_of_char(uint32_t major) { return (major >= 1 && major <= kLastMajor) ? kMaxLength[major] : 0; }

const char *rscpllowId(int which) { return which == 1 ? kIdent + kIdentMarker : kIdent; }
