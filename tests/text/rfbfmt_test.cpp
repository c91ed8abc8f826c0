// Bounded formatting and the XSI error texts.
#include "text/rfbfmt.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

TEST(BoundedFormatting, CutIsReportedPerFamily) {
    // On a cut, sprintf_sRFB returns -1 and snprintf_sRFB returns the size. The last row tells
    // that size from the length needed: "abc" needs 3, but the result is 1.
    struct Case {
        std::size_t size;
        const char *arg;
        int sprintfResult;
        int snprintfResult;
        const char *expect;
    } cases[] = {
        {6, "abcde", 5, 5, "abcde"},   // exactly size - 1 bytes fit
        {6, "abcdef", -1, 6, "abcde"}, // one byte more is cut
        {1, "abc", -1, 1, ""},         // only the terminator fits
    };
    for (const Case &c : cases) {
        char a[8];
        char b[8];
        EXPECT_EQ(sprintf_sRFB(a, c.size, "%s", c.arg), c.sprintfResult) << c.arg;
        EXPECT_STREQ(a, c.expect);
        EXPECT_EQ(snprintf_sRFB(b, c.size, "%s", c.arg), c.snprintfResult) << c.arg;
        EXPECT_STREQ(b, c.expect);
    }
}

TEST(BoundedFormatting, SizeZeroWritesNothing) {
    char buf[4] = "xyz";
    EXPECT_EQ(sprintf_sRFB(buf, 0, "%d", 12), -1);
    // The same rule as for a cut: the result is the size, here 0.
    EXPECT_EQ(snprintf_sRFB(buf, 0, "%d", 12), 0);
    EXPECT_STREQ(buf, "xyz");
}

TEST(BoundedFormatting, ResultCountsEmbeddedNul) {
    char buf[8];
    // %c with 0 puts a NUL in the middle, which strlen would stop at; comparing four bytes below
    // covers the terminator too.
    EXPECT_EQ(sprintf_sRFB(buf, sizeof buf, "a%cb", 0), 3);
    EXPECT_EQ(std::memcmp(buf, "a\0b", 4), 0);
}

TEST(StrerrorRR, FollowsTheXsiForm) {
    char buf[128];
    EXPECT_EQ(strerror_rR(ENOENT, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, std::strerror(ENOENT));
    // Three bytes cannot hold the text; the error comes back as the result, not as -1.
    EXPECT_EQ(strerror_rR(ENOENT, buf, 3), ERANGE);
    EXPECT_EQ(strerror_rR(-12345, buf, sizeof buf), EINVAL);
}

} // namespace
