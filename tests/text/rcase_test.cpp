// Case-insensitive comparison and case change.
#include "text/rcase.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

TEST(StrcasecmpR, ReturnsTheDifferenceOfFoldedBytes) {
    // The end of a string takes part as 0: "ab" against "abc" gives 0 - 'c', and the reverse gives
    // 'c'.
    struct Case {
        const char *a;
        const char *b;
        int expect;
    } cases[] = {
        {"ABC", "abd", 'c' - 'd'}, {"abc", "ABC", 0}, {"ab", "abc", -'c'}, {"abc", "ab", 'c'}, {"", "", 0},
        {"a[", "A{", '[' - '{'}, // only letters fold: '[' and '{' differ by 32 too
    };
    for (const Case &c : cases)
        EXPECT_EQ(strcasecmpR(c.a, c.b), c.expect) << c.a << " vs " << c.b;
}

TEST(StrncasecmpR, StopsAfterNPositions) {
    // "Content-Length:" is 15 characters long, so the " 5" behind it is not compared.
    EXPECT_EQ(strncasecmpR("Content-Length: 5", "content-length:", 15), 0);
    EXPECT_EQ(strncasecmpR("abX", "ABY", 2), 0);
    EXPECT_EQ(strncasecmpR("abX", "ABY", 3), 'x' - 'y');
    EXPECT_EQ(strncasecmpR("a", "b", 0), 0);
}

TEST(CaseChange, AsciiLettersOnlyAndBoundedForms) {
    char s[] = "abc-XYZ_09";
    EXPECT_EQ(strtoupperR(s), s);
    EXPECT_STREQ(s, "ABC-XYZ_09");
    EXPECT_STREQ(strtolowerR(s), "abc-xyz_09");

    // The calls work in place on each other's results: three letters go up, the first two come
    // down again, and a count of 0 changes nothing.
    char n[] = "abcdef";
    EXPECT_STREQ(strntoupperR(n, 3), "ABCdef");
    EXPECT_STREQ(strntolowerR(n, 2), "abCdef");
    EXPECT_STREQ(strntoupperR(n, 0), "abCdef");

    char dst[16];
    EXPECT_EQ(strcpytoupperR(dst, "Mixed 1"), dst);
    EXPECT_STREQ(dst, "MIXED 1");
    EXPECT_STREQ(strcpytolowerR(dst, "Mixed 1"), "mixed 1");
}

// In a multibyte locale a double-byte character passes unchanged, while a
// lone high byte does not swallow the letter after it.
class MultibyteLocale : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
            GTEST_SKIP() << "no C.UTF-8 locale";
    }
    // The locale belongs to the whole process; without this, later tests would run in UTF-8.
    void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

TEST_F(MultibyteLocale, PairsStayLoneHighBytesDoNotHideLetters) {
    char pair[] = "a\xC3\xA9z";
    EXPECT_STREQ(strtoupperR(pair), "A\xC3\xA9Z");
    // 0xC3 opens a two-byte character, but 'z' cannot complete it and must still be changed. A
    // letter from a to f could not stand here, since the hex escape would take it in.
    char lone[] = "\xC3z";
    EXPECT_STREQ(strtoupperR(lone), "\xC3Z");
    char dst[8];
    EXPECT_STREQ(strcpytolowerR(dst, "\xC3\x89X"), "\xC3\x89x");
    EXPECT_EQ(strcasecmpR("\xC3\xA9X", "\xC3\xA9x"), 0);
}

} // namespace
