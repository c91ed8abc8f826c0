// Fast UTF-8 paths of the 8-bit build.
#include "text/utf8fast.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "text/sbconv.h"

namespace {

// Checks the fast text converters, which copy plain letters and write one '#' for each byte of
// 0x80 or above, in both directions. The string forms keep one byte for the terminator, while the
// counted forms move the caller's cursors or report a length. Code 32 means that the destination
// was too small; the part that fits is still written.
const unsigned char *U8(const char *s) { return reinterpret_cast<const unsigned char *>(s); }
std::string Str(const unsigned char *s) { return reinterpret_cast<const char *>(s); }

TEST(Utf8Fast, StringFormsCutTerminateAndReport) {
    struct Case {
        std::size_t size;
        const char *src;
        int rc;
        std::size_t len;
        const char *expect;
    } cases[] = {
        {4, "abcdef", 32, 3, "abc"},     // cut at size - 1
        {7, "abcdef", 0, 6, "abcdef"},   // exactly fits
        {1, "abc", 32, 0, ""},           // only the terminator
        {8, "a\xC3\xA9z", 0, 4, "a##z"}, // one '#' per byte
    };
    for (const Case &c : cases) {
        unsigned char out[8];
        // A wrong starting value, so that a call leaving the length unset is noticed.
        std::size_t len = 99;
        EXPECT_EQ(UcsToUtf8sFast(out, c.size, &len, c.src), c.rc) << c.src;
        EXPECT_EQ(len, c.len);
        EXPECT_EQ(Str(out), c.expect);
        char back[8];
        EXPECT_EQ(Utf8sToUcsFast(back, c.size, nullptr, U8(c.src)), c.rc) << c.src;
        EXPECT_STREQ(back, c.expect);
    }
}

TEST(Utf8Fast, OnlyTheTextToUtf8DirectionCounts) {
    // The error count carries over between calls, so it has to be cleared before two 0xE9 bytes
    // can be expected to give 2.
    UcsToA7s_ErrReset();
    unsigned char out[8];
    UcsToUtf8sFast(out, sizeof out, nullptr, "\xE9\xE9");
    EXPECT_EQ(UcsToA7s_ErrCnt(), 2u);
    char back[8];
    Utf8sToUcsFast(back, sizeof back, nullptr, U8("\xE9\xE9"));
    EXPECT_EQ(UcsToA7s_ErrCnt(), 2u);
}

TEST(Utf8Fast, CountedPathsLeavePositionsBehindTheLastByte) {
    const char src[] = "abc\xE9";
    const char *s = src;
    unsigned char out[2];
    unsigned char *d = out;
    EXPECT_EQ(UcnToUtf8nCPFast(nullptr, &d, out + 2, &s, src + 4), 32);
    EXPECT_EQ(d, out + 2);
    EXPECT_EQ(s, src + 2);

    const unsigned char *u = U8("x\xFF");
    char text[4];
    char *t = text;
    EXPECT_EQ(Utf8nToUcnCPFast(nullptr, &t, text + 4, &u, u + 2), 0);
    EXPECT_EQ(std::string(text, 2), "x#");
}

TEST(Utf8Fast, OverlapFormsConvertInPlace) {
    char buf[16] = "na\xEFve";
    std::size_t len = 0;
    EXPECT_EQ(UcsToUtf8sFastOverlap(reinterpret_cast<unsigned char *>(buf), sizeof buf, &len, buf), 0);
    EXPECT_STREQ(buf, "na#ve");
    EXPECT_EQ(len, 5u);

    char shifted[16] = "abcdef"; // destination one byte behind the source
    // A plain forward copy would write 'a' over the 'b' it has yet to read and repeat it. Size 4
    // holds three letters and the terminator.
    EXPECT_EQ(Utf8sToUcsFastOverlap(shifted + 1, 4, &len, U8(shifted)), 32);
    EXPECT_STREQ(shifted + 1, "abc");
    EXPECT_EQ(len, 3u);

    char area[] = "r\xC3\xA9sum";
    EXPECT_EQ(Utf8nToUcnFastOverlap_2(area, 6, &len, U8(area), 6), 0);
    EXPECT_EQ(std::string(area, 6), "r##sum");
    EXPECT_EQ(UcnToUtf8nFastOverlap_2(reinterpret_cast<unsigned char *>(area), 3, &len, area, 6), 32);
    EXPECT_EQ(len, 3u);
}

} // namespace
