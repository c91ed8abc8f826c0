// 7-bit ASCII, plain-byte and 16-bit unit conversions.
#include "text/sbconv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Checks conversions between 8-bit text, 7-bit text and 16-bit units. Bytes above 0x7F become '#'
// or a chosen substitute, or end a checked copy with result 1. The replacement count outlives a
// single call, so this test resets it before counting. Buffers are prefilled with a marker where a
// test must show whether a terminator or a further unit was written.
TEST(SevenBit, OnlyUcToA7CountsReplacements) {
    UcsToA7s_ErrReset();
    EXPECT_EQ(UcToA7(0xE9), '#');
    EXPECT_EQ(UcToA7('A'), 'A');
    EXPECT_EQ(B8ToA7(static_cast<char>(0x80)), '#');
    EXPECT_EQ(UcsToA7s_ErrCnt(), 2u);

    EXPECT_STREQ(UcsToA7sVola("\xE9"), "#");
    char dst[8];
    UcnToA7n(dst, "a\xE9", 2);
    UcsToA7sSubst(dst, "\xE9", '?');
    EXPECT_EQ(UcsToA7s_ErrCnt(), 2u) << "the copies do not count";
    UcsToA7s_ErrReset();
    EXPECT_EQ(UcsToA7s_ErrCnt(), 0u);
}

TEST(SevenBit, CheckStopsBeforeTheFirstHighByte) {
    char dst[8];
    std::memset(dst, 'x', sizeof dst);
    EXPECT_EQ(UcsToA7sCheck(dst, "ab\xC4z"), 1);
    EXPECT_STREQ(dst, "ab");
    EXPECT_EQ(UcsToA7sCheck(dst, "abc"), 0);
    EXPECT_STREQ(dst, "abc");

    std::memset(dst, 'x', sizeof dst);
    EXPECT_EQ(UcnToA7nCheck(dst, "ab\xC4z", 4), 1);
    // The counted form stops at 0xC4 after two bytes and adds no terminator, so the 'x' fill is
    // still in third place.
    EXPECT_EQ(std::string(dst, 3), "abx");
    EXPECT_EQ(UcnToA7nCheck(dst, "\xC4", 0), 0);
}

TEST(SevenBit, SubstituteMustItselfBeSevenBit) {
    // 0xC4 is not 7-bit, so '#' stands in for it. 0x140 counts by its low byte 0x40, which is '@'.
    struct Case {
        int subst;
        const char *expect;
    } cases[] = {{0xC4, "a#b#"}, {'?', "a?b?"}, {'@', "a@b@"}, {0x140, "a@b@"}};
    for (const Case &c : cases) {
        char s[8];
        // The literal is split because a hex escape would take the following 'b' as another digit.
        UcsToA7sSubst(s,
                      "a\xE9"
                      "b\xFF",
                      c.subst);
        EXPECT_STREQ(s, c.expect) << c.subst;
        char n[4];
        UcnToA7nSubst(n,
                      "a\xE9"
                      "b\xFF",
                      4, c.subst);
        EXPECT_EQ(std::string(n, 4), c.expect) << c.subst;
    }
}

TEST(SevenBit, ScratchCopies) {
    const char *empty = A7sToUcsVola("");
    EXPECT_EQ(empty[0], '\0');
    EXPECT_STREQ(A7sToUcsVola("name"), "name");
    EXPECT_EQ(std::string(A7nToUcnVola("abcdef", 3), 3), "abc");
    EXPECT_EQ(std::string(UcnToA7nVola("a\xE9"
                                       "c",
                                       3),
                          3),
              "a#c");
    EXPECT_STREQ(UcsToB7sVola("PIN 1234"), "PIN 1234");

    const char *source = "kept";
    char *copy = UcsToB7sVola(source);
    EXPECT_NE(copy, source) << "a copy, not the source itself";
}

TEST(PlainBytes, CopiesAndWidening) {
    char b7[8] = "xxxxxxx";
    UcnToB7n(b7, "abc", 2);
    EXPECT_STREQ(b7, "abxxxxx") << "no terminator written";
    UcsToB7s(b7, "\xE9z");
    EXPECT_STREQ(b7, "\xE9z");

    // Filled with 1 so that the 0 found in u[2] must be the terminator the call wrote.
    QOR_UTF16 u[4] = {1, 1, 1, 1};
    UcsToU2s(u, "a\xE9");
    EXPECT_EQ(u[0], u'a');
    EXPECT_EQ(u[1], 0x00E9) << "zero-extended, not sign-extended";
    EXPECT_EQ(u[2], 0);
    QOR_UTF16 n[2] = {7, 7};
    UcnToU2n(n, "\xFF", 1);
    EXPECT_EQ(n[0], 0x00FF);
    EXPECT_EQ(n[1], 7);
}

TEST(PlainBytes, MultibyteCopyStopsAtTheShorterArea) {
    const char src[] = "abcdef";
    char dst[4];
    const char *s = src;
    char *d = dst;
    // Four of the six bytes fit: both pointers advance by 4, and the result is 32 while "ef"
    // remains.
    EXPECT_EQ(UcnToUcmbn(&d, dst + 4, &s, src + 6), 32);
    EXPECT_EQ(d - dst, 4);
    EXPECT_EQ(s - src, 4);
    d = dst;
    // Only d is set back; s still points at "ef", so this call finishes the source and returns 0.
    EXPECT_EQ(UcmbnToUcn(&d, dst + 4, &s, src + 6), 0);
    EXPECT_EQ(std::string(dst, 2), "ef");
    EXPECT_EQ(s, src + 6);

    char same[] = "same";
    NeutralUcnToUcn(same, same, 4);
    UcnToNeutralUcn(dst, same, 4);
    EXPECT_EQ(std::string(dst, 4), "same");
}

} // namespace
