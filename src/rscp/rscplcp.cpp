// rscplcp.cpp - the process code page.
#include "rscp/rscplcp.h"

#include <cstdio>
#include <cstring>

#include "text/ebcdic.h"

namespace {

// Keeps one four-character code page for the whole process, with two flags that record which
// source has set it. A profile value is stored whenever it comes, an environment value only while
// no profile value has been taken, so the result does not depend on which comes first. The getters
// hand out that shared array or a copy, while rscpUnderstandCodePageNumber works on its argument
// alone.
constexpr int kCodePage = 4;

QOR_UC theProcessCodePage[kCodePage] = {'1', '1', '0', '0'};
unsigned char h_SetFromProfile = 0;
unsigned char h_SetFromEnv = 0;

void Mismatch(const char *what) {
    std::fprintf(stderr, "qorlcp2: %s\n       :%s\n", "Mismatching value of environment QOR_CODEPAGE", what);
}

bool Differs(const QOR_UC codePage[4]) { return std::memcmp(codePage, theProcessCodePage, kCodePage) != 0; }

bool AsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool EbcdicDigit(unsigned char c) { return c >= 0xF0 && c <= 0xF9; }

// 16-bit digits: the digit at every second byte from digitAt, zero bytes
// between.  Byte by byte, so that nothing is read past the first mismatch.
bool SixteenBitDigits(const unsigned char *b, int digitAt) {
    for (int i = 0; i < 2 * kCodePage; ++i) {
        const bool digit = (i % 2) == digitAt;
        if (digit ? !AsciiDigit(b[i]) : b[i] != 0)
            return false;
    }
    return true;
}

// "1100" gives 0x30303131 on any host. The casts come before the shifts so that a high byte of
// 0x80 or more does not overflow a signed int.
uint32_t Pack(unsigned char c0, unsigned char c1, unsigned char c2, unsigned char c3) {
    return c0 | static_cast<uint32_t>(c1) << 8 | static_cast<uint32_t>(c2) << 16 | static_cast<uint32_t>(c3) << 24;
}

} // namespace

int SetProcessCodePageFromProfile(const QOR_UC codePage[4]) {
    // Compared before the copy below, which would hide the difference.
    if (h_SetFromEnv && Differs(codePage))
        Mismatch("overwriten with value from QOR profile.");
    std::memcpy(theProcessCodePage, codePage, kCodePage);
    h_SetFromProfile = 1;
    return 0;
}

int SetProcessCodePageFromEnv(const QOR_UC codePage[4]) {
    if (h_SetFromProfile) {
        if (Differs(codePage))
            Mismatch("ignored because of QOR profile.");
        // Also returned when both values agree; only the message depends on a difference.
        return 1;
    }
    std::memcpy(theProcessCodePage, codePage, kCodePage);
    h_SetFromEnv = 1;
    return 0;
}

void GetProcessCodePage(QOR_UC codePage[4]) { std::memcpy(codePage, theProcessCodePage, kCodePage); }

QOR_UC GetProcessCodePageR(QOR_UC codePage[4]) {
    GetProcessCodePage(codePage);
    return codePage[kCodePage - 1];
}

// Points at the live array: a later set shows through it, and no terminator follows the four
// characters.
const QOR_UC *GetProcessCodePageU() { return theProcessCodePage; }

uint32_t rscpUnderstandCodePageNumber(const void *bytes) {
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    if (AsciiDigit(b[0]) && AsciiDigit(b[1]) && AsciiDigit(b[2]) && AsciiDigit(b[3]))
        return Pack(b[0], b[1], b[2], b[3]);
    // The bytes F1 F1 F0 F0 give the same result as ASCII "1100".
    if (EbcdicDigit(b[0]) && EbcdicDigit(b[1]) && EbcdicDigit(b[2]) && EbcdicDigit(b[3]))
        return Pack(static_cast<unsigned char>(E8ToUc(b[0])), static_cast<unsigned char>(E8ToUc(b[1])),
                    static_cast<unsigned char>(E8ToUc(b[2])), static_cast<unsigned char>(E8ToUc(b[3])));
    if (SixteenBitDigits(b, 0))
        return Pack(b[0], b[2], b[4], b[6]);
    if (SixteenBitDigits(b, 1))
        return Pack(b[1], b[3], b[5], b[7]);
    return Pack(b[0], b[1], b[2], b[3]);
}
