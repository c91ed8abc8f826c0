// rscpjis.cpp - Japanese double-byte characters by arithmetic.
#include "rscp/rscpjis.h"

namespace {

constexpr unsigned char kEucOffset = 0x80;

// Shift-JIS packs two JIS rows into one lead byte: the trail byte's half
// (below 0x9F: odd row, from 0x9F: even row) picks the row.
void SjisToJis(unsigned char *first, unsigned char *second, bool levelOne) {
    const unsigned char s1 = *first;
    const unsigned char s2 = *second;
    unsigned char j1 = (levelOne || s1 < 0xA0) ? static_cast<unsigned char>(2 * (s1 - 0x70))
                                               : static_cast<unsigned char>(2 * (s1 - 0xB0));
    unsigned char j2;
    if (s2 < 0x9F)
        j1--;
    if (s2 < 0x80)
        j2 = static_cast<unsigned char>(s2 - 0x1F);
    else if (s2 < 0x9F)
        j2 = static_cast<unsigned char>(s2 - 0x20);
    else
        j2 = static_cast<unsigned char>(s2 - 0x7E);
    *first = j1;
    *second = j2;
}

void JisToSjis(unsigned char *first, unsigned char *second, bool levelOne) {
    const unsigned char j1 = *first;
    const unsigned char j2 = *second;
    const unsigned char half = static_cast<unsigned char>(j1 + 1) / 2;
    const unsigned char s1 =
        (levelOne || j1 < 0x5F) ? static_cast<unsigned char>(half + 0x70) : static_cast<unsigned char>(half + 0xB0);
    unsigned char s2;
    if ((j1 & 1) == 0)
        s2 = static_cast<unsigned char>(j2 + 0x7E);
    else if (j2 < 0x60)
        s2 = static_cast<unsigned char>(j2 + 0x1F);
    else
        s2 = static_cast<unsigned char>(j2 + 0x20);
    *first = s1;
    *second = s2;
}

void ShiftBoth(unsigned char *first, unsigned char *second, unsigned char delta) {
    *first = static_cast<unsigned char>(*first + delta);
    *second = static_cast<unsigned char>(*second + delta);
}

// EUC is JIS with the high bit set on both bytes.
void SjisToEuc(unsigned char *first, unsigned char *second, bool levelOne) {
    SjisToJis(first, second, levelOne);
    ShiftBoth(first, second, kEucOffset);
}

void EucToSjis(unsigned char *first, unsigned char *second, bool levelOne) {
    ShiftBoth(first, second, kEucOffset);
    JisToSjis(first, second, levelOne);
}

} // namespace

void nls_sjis_jis(unsigned char *first, unsigned char *second) { SjisToJis(first, second, false); }

void nls_sjisl1_jis(unsigned char *first, unsigned char *second) { SjisToJis(first, second, true); }

void nls_sjis_euc(unsigned char *first, unsigned char *second) { SjisToEuc(first, second, false); }

void nls_sjisl1_euc(unsigned char *first, unsigned char *second) { SjisToEuc(first, second, true); }

void nls_jis_sjis(unsigned char *first, unsigned char *second) { JisToSjis(first, second, false); }

void nls_jis_sjisl1(unsigned char *first, unsigned char *second) { JisToSjis(first, second, true); }

void nls_euc_sjis(unsigned char *first, unsigned char *second) { EucToSjis(first, second, false); }

void nls_euc_sjisl1(unsigned char *first, unsigned char *second) { EucToSjis(first, second, true); }

void nls_jis_euc(unsigned char *first, unsigned char *second) { ShiftBoth(first, second, kEucOffset); }

void nls_euc_jis(unsigned char *first, unsigned char *second) { ShiftBoth(first, second, kEucOffset); }

int32_t nls_euc_lg(const unsigned char *bytes, int32_t length) {
    if (length < 1)
        return 0;
    if (bytes[0] != 0x8E && bytes[0] < 0xA1)
        return 1;
    if (length < 2)
        return 0;
    return (bytes[1] >= 0xA1 && bytes[1] <= 0xFE) ? 2 : 1;
}

namespace {

bool IsJisControl(unsigned char b) { return b <= 0x1F; }

// The end of a double-byte run that starts behind its ESC $ B at pos: after
// the ( J that closes it, or where the last step ends when the bytes run
// out first.  A control byte whose following bytes are missing needs at
// least the three bytes of a closing sequence.
int32_t JisRunEnd(const unsigned char *bytes, int32_t length, int32_t pos) {
    while (pos < length) {
        if (!IsJisControl(bytes[pos])) {
            pos += 2;
            continue;
        }
        if (pos + 1 >= length)
            return pos + 3;
        const unsigned char next = bytes[pos + 1];
        if (next != 0x24 && next != 0x28) {
            pos += 2;
            continue;
        }
        if (pos + 2 >= length)
            return pos + 3;
        if (next == 0x28 && bytes[pos + 2] == 0x4A)
            return pos + 3;
        pos += 3;
    }
    return pos;
}

} // namespace

int32_t nls_jis_lg(const unsigned char *bytes, int32_t length) {
    if (length < 1)
        return 0;
    if (!IsJisControl(bytes[0]))
        return 1;
    if (length < 3)
        return (length == 2 && bytes[1] != 0x24 && bytes[1] != 0x28) ? 0 : 3;
    if (bytes[1] == 0x28 && bytes[2] == 0x4A)
        return 3;
    if (bytes[1] != 0x24 || bytes[2] != 0x42)
        return 0;
    return JisRunEnd(bytes, length, 3);
}
