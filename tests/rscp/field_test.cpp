// Fixed-length fields and the plain search and translation helpers.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "rscp/rscpstrf.h"

namespace {

// Runs one filler on eight asterisks, so that any byte written past n shows up in the result.
std::string Filled(void (*fill)(QOR_UC *, const QOR_UC *, int), const char *src, int n) {
    std::string field(8, '*');
    fill(field.data(), src, n);
    return field;
}

TEST(Fields, Filling) {
    // Short input is padded with blanks, long input is cut without a terminator, and null counts
    // as empty. With n = 0 nothing is written.
    EXPECT_EQ(Filled(strfcpy, "AB", 4), "AB  ****");
    EXPECT_EQ(Filled(strfcpy, "ABCDEF", 4), "ABCD****");
    EXPECT_EQ(Filled(strfcpy, nullptr, 4), "    ****");
    EXPECT_EQ(Filled(strfcpy, "AB", 0), "********");

    // m is the source's length, so the source needs no terminator: m = 2 takes only AB out of
    // ABCDEF.
    struct Case {
        const char *src;
        int m;
        const char *field;
    } counted[] = {
        {"ABCDEF", 6, "ABCD****"}, {"ABCDEF", 2, "AB  ****"}, {nullptr, 3, "    ****"},
        {nullptr, 0, "********"},  {"AB", 0, "    ****"},
    };
    for (const Case &c : counted) {
        std::string field(8, '*');
        strffcpy(field.data(), 4, c.src, c.m);
        EXPECT_EQ(field, c.field) << (c.src ? c.src : "null") << " " << c.m;
    }

    char text[16];
    // Unlike the fillers, this copy drops the trailing blanks and adds a terminator.
    EXPECT_STREQ(strzcpy(text, "AB  ", 4), "AB");
    EXPECT_STREQ(strzcpy(text, "    ", 4), "");
    EXPECT_STREQ(strzcpy(text, "AB", 0), "");

    // Copying ends at the first blank, and the length is returned. The terminator comes on top of
    // n, even for n = 0, so the target needs n + 1 bytes.
    EXPECT_EQ(strz2cpy(text, "AB CD", 10), 2);
    EXPECT_STREQ(text, "AB");
    EXPECT_EQ(strz2cpyR(text, "AB CD", 1), 1);
    EXPECT_STREQ(text, "A");
    EXPECT_EQ(strz2cpy(text, "AB", 0), 0);
    EXPECT_STREQ(text, "");
}

TEST(Fields, TerminatedCopies) {
    struct Case {
        // size includes the terminator, and trailing blanks of the source do not count. ABCDE
        // therefore fits completely into 6, while 5 holds ABCD and reports 0.
        int size;
        const char *result;
        int complete;
    } cases[] = {{4, "ABC", 0}, {6, "ABCDE", 1}, {5, "ABCD", 0}, {1, "", 0}};
    for (const Case &c : cases) {
        char dst[8] = "zzzzzzz";
        int complete = -1;
        strz3cpy(dst, c.size, "ABCDE  ", 7, &complete);
        EXPECT_STREQ(dst, c.result) << c.size;
        EXPECT_EQ(complete, c.complete) << c.size;
    }
    // There is no room even for a terminator, so the target stays as it is, but complete is still
    // set.
    char untouched[4] = "zzz";
    int complete = -1;
    strz3cpy(untouched, 0, "AB", 2, &complete);
    EXPECT_STREQ(untouched, "zzz");
    EXPECT_EQ(complete, 0);

    // The size covers the whole target: after xy, four bytes leave room for one character and the
    // NUL.
    char dst[8] = "xy\0QQQQ";
    strcatTruncating(dst, 4, "abc");
    EXPECT_EQ(std::string(dst, 4), std::string("xya\0", 4));
    char roomy[8] = "xy\0QQQQ";
    strcatTruncating(roomy, 8, "a");
    EXPECT_EQ(std::string(roomy, 8), std::string("xya\0\0\0\0\0", 8)) << "rest filled with NULs";
    // No terminator lies within the size, so there is no end to append to; the last byte becomes
    // NUL and "e" is dropped.
    char full[4] = {'a', 'b', 'c', 'd'};
    strcatTruncating(full, 4, "e");
    EXPECT_EQ(std::string(full, 4), std::string("abc\0", 4)) << "only cut";
}

TEST(Fields, MeasuringAndTesting) {
    EXPECT_EQ(strflen("AB  ", 4), 2);
    EXPECT_EQ(strflen("    ", 4), 0);
    EXPECT_EQ(strflen(nullptr, 4), 0);
    // A blank inside the field counts, only trailing ones are left out.
    EXPECT_EQ(strflen("A B ", 4), 3);
    EXPECT_EQ(strfempty("    ", 4), 1);
    EXPECT_EQ(strfempty("  x ", 4), 0);
    EXPECT_EQ(strfempty("x", 0), 1);
    EXPECT_EQ(strfall("0000", '0', 4), 1);
    EXPECT_EQ(strfallR("0001", '0', 4), 0);
    const char field[] = "AB-CD-";
    EXPECT_EQ(strfchr(field, '-', 6), field + 2);
    // The dash at offset 2 lies just outside a length of 2.
    EXPECT_EQ(strfchr(field, '-', 2), nullptr);
}

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(Fields, Comparing) {
    // Where one side has run out, the result is the other side's character itself, negative if it
    // comes from the string: 'C', not 'C' minus a blank. With n = 0 the field is empty, hence -'Y'
    // in the last row.
    struct Case {
        const char *field;
        const char *string;
        int n;
        int expected; // exact value, or its sign when marked below
        bool signOnly;
    } cases[] = {
        {"AB  ", "AB", 4, 0, false},    {"ABC ", "AB", 4, 'C', false},   {"AB  ", "ABC", 4, -'C', false},
        {"AA  ", "AB", 4, -1, true},    {nullptr, nullptr, 4, 0, false}, {"X   ", nullptr, 4, 'X', false},
        {nullptr, "Y", 4, -'Y', false}, {"X", "Y", 0, -'Y', false},
    };
    for (const Case &c : cases) {
        const int rc = strfcmp(c.field, c.string, c.n);
        EXPECT_EQ(c.signOnly ? Sign(rc) : rc, c.expected)
            << (c.field ? c.field : "null") << "|" << (c.string ? c.string : "null");
    }

    // Both sides have a length here, and trailing blanks are ignored on either one.
    EXPECT_EQ(strffcmp("AB  ", 4, "AB", 2), 0);
    EXPECT_EQ(strffcmp("ABC ", 4, "AB  ", 4), 'C');
    EXPECT_EQ(strffcmp("AB", 2, "ABC ", 4), -'C');
    EXPECT_EQ(strffcmp("X", 1, nullptr, 0), 'X');
    EXPECT_EQ(strffcmp(nullptr, 0, "Y", 1), -'Y');
    EXPECT_EQ(strffcmp(nullptr, 0, "Y", 0), 0);

    EXPECT_EQ(strfeql("AB  ", "AB", 4), 1);
    // The string's own trailing blank counts as text, whereas strffeql below ignores trailing
    // blanks on both sides.
    EXPECT_EQ(strfeql("AB  ", "AB ", 4), 0);
    EXPECT_EQ(strfeql(nullptr, nullptr, 4), 1);
    EXPECT_EQ(strfeql("AB", nullptr, 2), 0);
    EXPECT_EQ(strffeql("AB", 2, "AB  ", 4), 1);
    EXPECT_EQ(strffeql("AB", 2, "ABC ", 4), 0);
    EXPECT_EQ(strffeql("AB  ", 4, "AB", 2), 1);
    EXPECT_EQ(strffeql("AB ", 3, "AB!", 3), 0);
    EXPECT_EQ(strffeql(nullptr, 2, "AB", 2), 0);
}

TEST(Fields, UnderscoresAndTranslation) {
    // Both functions change the text in place, so the inputs are arrays. strct_ turns trailing
    // underscores into blanks, strca_ turns all of them.
    char a[] = "A_B__";
    EXPECT_STREQ(strct_(a), "A_B  ");
    char b[] = "A_B__";
    EXPECT_STREQ(strca_(b), "A B  ");
    char c[] = "___";
    EXPECT_STREQ(strct_(c), "   ");
    char empty[] = "";
    EXPECT_STREQ(strct_(empty), "");

    // Flipping the lowest bit of high bytes makes it visible whether one was translated: E9
    // becomes E8, C3 becomes C2.
    unsigned char upper[256];
    for (int i = 0; i < 256; ++i)
        upper[i] = static_cast<unsigned char>(i >= 'a' && i <= 'z' ? i - 32 : i ^ (i >= 0x80 ? 1 : 0));
    char out[8] = {};
    memctr(out, "ab\xe9z", 4, upper);
    EXPECT_EQ(std::string(out, 4), "AB\xe8Z");

    char single[] = "ab\xc3\xa9z";
    memtr(single, 5, upper);
    EXPECT_EQ(std::string(single), "AB\xc2\xa8Z") << "C locale: every byte translated";

    const char *before = std::setlocale(LC_CTYPE, nullptr);
    // A later setlocale may overwrite the returned string, so the name is copied first.
    const std::string saved = before != nullptr ? before : "C";
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
        GTEST_SKIP() << "no C.UTF-8 locale";
    // C3 A9 is one character in UTF-8 and must stay. The last C3 has no byte after it within the
    // length, so it is translated to C2.
    char multi[] = "ab\xc3\xa9z\xc3";
    memtr(multi, 6, upper);
    // The locale belongs to the whole process and is put back before the check.
    std::setlocale(LC_CTYPE, saved.c_str());
    EXPECT_EQ(std::string(multi), "AB\xc3\xa9Z\xc2")
        << "a two-byte character stays; a lead byte at the end does not start one";
}

TEST(Fields, Searching) {
    const char hay[] = "xabyab";
    // Offsets into hay. An empty needle is found at 0 going forward and at 6, the end, going
    // backward; a needle longer than hay is not found.
    struct Case {
        const char *needle;
        long first; // -1: none
        long last;
    } cases[] = {{"ab", 1, 4}, {"x", 0, 0}, {"b", 2, 5}, {"zz", -1, -1}, {"", 0, 6}, {"xabyabx", -1, -1}};
    for (const Case &c : cases) {
        const size_t n = std::strlen(c.needle);
        const void *first = MemFindMem(hay, 6, c.needle, n);
        const void *last = MemFindRevMem(hay, 6, c.needle, n);
        EXPECT_EQ(first ? static_cast<const char *>(first) - hay : -1, c.first) << c.needle;
        EXPECT_EQ(last ? static_cast<const char *>(last) - hay : -1, c.last) << c.needle;
        // The search on terminated strings must agree with the backward search on counted bytes.
        const QOR_UC *rev = UcsFindRevUcs(hay, c.needle);
        EXPECT_EQ(rev ? rev - hay : -1, c.last) << c.needle;
    }
    // The match ends exactly at the end of hay, so the last possible start is tried as well.
    EXPECT_EQ(UcaFindUca(hay, 6, "yab", 3), hay + 3);
}

} // namespace
