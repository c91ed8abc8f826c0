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

} // namespace

void nls_sjis_jis(unsigned char *first, unsigned char *second) { SjisToJis(first, second, false); }

void nls_sjisl1_jis(unsigned char *first, unsigned char *second) { SjisToJis(first, second, true); }

void nls_sjis_euc(unsigned char *first, unsigned char *second) {
    SjisToJis(first, second, false);
    ShiftBoth(first, second, kEucOffset);
}

void nls_sjisl1_euc(unsigned char *first, unsigned char *second) {
    SjisToJis(first, second, true);
    ShiftBoth(first, second, kEucOffset);
}

void nls_jis_sjis(unsigned char *first, unsigned char *second) { JisToSjis(first, second, false); }

void nls_jis_sjisl1(unsigned char *first, unsigned char *second) { JisToSjis(first, second, true); }

void nls_euc_sjis(unsigned char *first, unsigned char *second) {
    ShiftBoth(first, second, kEucOffset);
    JisToSjis(first, second, false);
}

void nls_euc_sjisl1(unsigned char *first, unsigned char *second) {
    ShiftBoth(first, second, kEucOffset);
    JisToSjis(first, second, true);
}

void nls_jis_euc(unsigned char *first, unsigned char *second) { ShiftBoth(first, second, kEucOffset); }

void nls_euc_jis(unsigned char *first, unsigned char *second) { ShiftBoth(first, second, kEucOffset); }
