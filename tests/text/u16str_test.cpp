// 16-bit memory and string functions, character classes and case mapping,
// and the 16-bit runtime's UTF-8 conversions.
#include "text/u16str.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "text/u16conv.h"
#include "text/u16ctype.h"

namespace {

using U16 = std::u16string;
using UBytes = std::basic_string<unsigned char>;

// Compiles without a cast, so here QOR_UTF16 is char16_t itself. The pointer is valid only while
// the string lives and is not modified.
const QOR_UTF16 *CStr(const U16 &s) { return s.c_str(); }

TEST(U16Str, BoundedCopiesAndAppends) {
    QOR_UTF16 dst[8];
    U16 buf;
    // strcpy_sU16: size 3 takes 2 units, refuses 3 and empties dst.
    EXPECT_EQ(strcpy_sU16(dst, 3, u"ab"), 0);
    EXPECT_EQ(U16(dst), u"ab");
    EXPECT_EQ(strcpy_sU16(dst, 3, u"abc"), 34);
    EXPECT_EQ(dst[0], 0);
    // Size 0 leaves no room even for a terminator, yet the result is 0 and not 34.
    EXPECT_EQ(strcpy_sU16(dst, 0, u"abc"), 0);

    // The x marks units that a call must not touch.
    std::fill(std::begin(dst), std::end(dst), u'x');
    EXPECT_EQ(strncpyU16(dst, u"ab", 5), dst);
    // The remaining count is filled with zeros up to five units, and the sixth keeps its x. The
    // expected text is built from a list because a plain literal would end at the first 0.
    EXPECT_EQ(U16(dst, 6), (U16{u'a', u'b', 0, 0, 0, u'x'}));
    // The source is cut to the two units that fit beside the terminator and the call still
    // succeeds, where strcpy_sU16 refuses and empties the destination.
    EXPECT_EQ(strncpy_sU16(dst, 3, u"abcdef", 5), 0);
    EXPECT_EQ(U16(dst), u"ab");

    std::fill(std::begin(dst), std::end(dst), u'x');
    // A count above the size copies nothing and zeroes the three units of the stated size; the
    // fourth is outside it and stays. A count equal to the size is accepted, as no terminator is
    // involved.
    EXPECT_EQ(memcpy_sU16(dst, 3, u"abcd", 4), 34);
    EXPECT_EQ(U16(dst, 4), (U16{0, 0, 0, u'x'}));
    EXPECT_EQ(memcpy_sU16(dst, 3, u"abcd", 3), 0);
    EXPECT_EQ(U16(dst, 4), u"abcx");
    // Source and destination overlap by two units. Copying forward unit by unit would repeat the
    // first a instead of giving "aabc".
    EXPECT_EQ(memmove_sU16(dst + 1, 4, dst, 3), 0);
    EXPECT_EQ(U16(dst, 4), u"aabc");

    strcpyU16(dst, u"ab");
    // Two units, two more and the terminator fill the size of 5 exactly. One further unit is
    // refused with 34, and the text already there is lost as well.
    EXPECT_EQ(strcat_sU16(dst, 5, u"cd"), 0);
    EXPECT_EQ(U16(dst), u"abcd");
    EXPECT_EQ(strcat_sU16(dst, 5, u"e"), 34);
    EXPECT_EQ(dst[0], 0);
    strcpyU16(dst, u"ab");
    EXPECT_EQ(strncat_sU16(dst, 8, u"cdef", 2), 0);
    // Both calls return the destination, so they can be nested: x makes "abcdx", and the limit of
    // 1 adds just y.
    EXPECT_EQ(U16(strncatU16(strcatU16(dst, u"x"), u"yz", 1)), u"abcdxy");
}

TEST(U16Str, SearchAndCompare) {
    // The indexes used below: a 0, comma 1, b 2, semicolons 3 and 4, c 5, surrogate halves 6 and
    // 7, terminator 8.
    const U16 s = u"a,b;;c\xD83D\xDE00";
    EXPECT_EQ(strlenU16(CStr(s)), 8u);
    EXPECT_EQ(strrchrU16(CStr(s), 0), CStr(s) + 8) << "the terminator is found";
    EXPECT_EQ(strchrU16(CStr(s), 0), CStr(s) + 8);
    EXPECT_EQ(strchrU16(CStr(s), 0x1003B), CStr(s) + 3) << "only the low 16 bits count";
    EXPECT_EQ(strrchrU16(CStr(s), ';'), CStr(s) + 4);
    // c is present at index 5, but a count of 0 examines nothing.
    EXPECT_EQ(memchrU16(CStr(s), 'c', 0), nullptr);
    EXPECT_EQ(strspnU16(CStr(s), u"a,"), 2u);
    EXPECT_EQ(strcspnU16(CStr(s), u";"), 3u);
    // A single surrogate half is matched like any other unit, so a search can point into the
    // middle of a pair.
    EXPECT_EQ(strpbrkU16(CStr(s), u"\xDE00"), CStr(s) + 7);
    // The semicolon at index 3 is followed by another one, so the search has to resume at index 4
    // to find the match.
    EXPECT_EQ(strstrU16(CStr(s), u";c"), CStr(s) + 4);
    EXPECT_EQ(strstrU16(CStr(s), u""), CStr(s));
    EXPECT_EQ(strstrU16(CStr(s), u"cd"), nullptr);
    // As code points, a D800 lead would stand for something above U+FFFF and sort last; comparing
    // units puts FFFF higher.
    EXPECT_GT(strcmpU16(u"\xFFFF", u"\xD800"), 0) << "unit order, not code point order";
    // The result is the difference of the first unequal units, here the terminator 0 minus c.
    EXPECT_EQ(strcmpU16(u"ab", u"abc"), -'c');
    EXPECT_EQ(strncmpU16(u"abX", u"abY", 2), 0);
    EXPECT_EQ(memcmpU16(u"ab", u"ac", 2), 'b' - 'c');

    QOR_UTF16 *dup = strdupU16(CStr(s));
    EXPECT_EQ(U16(dup), s);
    std::free(dup);
    QOR_UTF16 fill[3];
    // 0x10041 is reduced to its low 16 bits, 0x41.
    EXPECT_EQ(memsetU16(fill, 0x10041, 3)[2], u'A');
}

TEST(U16Str, Tokenisers) {
    // A modifiable string is needed because the tokenisers write terminators into it.
    U16 text = u",a,,bc,";
    QOR_UTF16 *save = nullptr;
    EXPECT_EQ(U16(strtok_rU16(text.data(), u",", &save)), u"a");
    // The double comma yields no empty token, just as the leading one did not.
    EXPECT_EQ(U16(strtok_rU16(nullptr, u",", &save)), u"bc");
    EXPECT_EQ(strtok_rU16(nullptr, u",", &save), nullptr);
    // Running out of tokens sets the saved position to null. Continuing from there is reported as
    // EINVAL, while reaching the end is not.
    EXPECT_EQ(save, nullptr);
    errno = 0;
    EXPECT_EQ(strtok_rU16(nullptr, u",", &save), nullptr);
    EXPECT_EQ(errno, EINVAL);

    U16 other = u"x y";
    // This variant keeps its position inside the library, so one scan shares it with the next.
    // After the end, further calls keep giving null.
    EXPECT_EQ(U16(strtokU16(other.data(), u" ")), u"x");
    EXPECT_EQ(U16(strtokU16(nullptr, u" ")), u"y");
    EXPECT_EQ(strtokU16(nullptr, u" "), nullptr);
    EXPECT_EQ(strtokU16(nullptr, u" "), nullptr);

    // A string of delimiters only gives null and leaves the stored position.
    U16 first = u"p q";
    U16 blanks = u"   ";
    EXPECT_EQ(U16(strtokU16(first.data(), u" ")), u"p");
    EXPECT_EQ(strtokU16(blanks.data(), u" "), nullptr);
    // The blank string in between did not replace the position, so the scan of the first string
    // goes on to its second token.
    EXPECT_EQ(U16(strtokU16(nullptr, u" ")), u"q");
}

// The scanning functions ignore their input and give 0 or null, even for real text. The copy is
// the exception: it does copy, counting in bytes.
TEST(U16Str, EightBitNamesAreEmpty) {
    EXPECT_EQ(strlenU("abc"), 0u);
    EXPECT_EQ(strchrU("abc", 'a'), nullptr);
    EXPECT_EQ(SwapUnicodeBuffer(nullptr, 4), 0);
    char buf[4] = "xyz";
    EXPECT_EQ(memcpyU(buf, "ab", 2), buf);
    EXPECT_EQ(std::string(buf), "abz");
}

// The length scan reads whole words but never the unit at s + max: the
// text ends at an unreadable page, for every even alignment.
TEST(U16Str, StrnlenNeverReadsUnitMax) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void *area = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    // The second page is made unreadable, so touching the unit at the boundary stops the test with
    // a fault instead of passing unnoticed.
    ASSERT_EQ(mprotect(static_cast<char *>(area) + page, page, PROT_NONE), 0);
    auto *end = reinterpret_cast<QOR_UTF16 *>(static_cast<char *>(area) + page);
    for (std::size_t max = 1; max <= 40; ++max) {
        // Each step moves the start back by two bytes, so the lengths pass through all even
        // offsets within a machine word, several times each.
        QOR_UTF16 *s = end - max;
        // No terminator in the text: the limit alone may stop the scan.
        std::fill(s, end, u'q');
        EXPECT_EQ(strnlenU16(s, max), max) << max;
        // Now the terminator ends the scan before the limit, for max 5 at index 2. strlenU16 has
        // no limit and depends on it.
        s[max / 2] = 0;
        EXPECT_EQ(strnlenU16(s, max), max / 2) << max;
        EXPECT_EQ(strlenU16(s), max / 2) << max;
    }
    munmap(area, 2 * page);
}

TEST(U16Ctype, ClassCountsAreThoseOfTheEdition) {
    struct {
        int (*f)(int);
        int count;
        const char *name;
    } classes[] = {{isupperU16, 687, "upper"},
                   {islowerU16, 805, "lower"},
                   {isalphaU16, 45445, "alpha"},
                   {isalnumU16, 45876, "alnum"},
                   {isprintU16, 49172, "print"}};
    for (const auto &c : classes) {
        int n = 0;
        // Adding the results counts members correctly only if the functions return exactly 1 for a
        // member, so the total checks that too.
        for (int u = 0; u <= 0xFFFF; ++u)
            n += c.f(u);
        EXPECT_EQ(n, c.count) << c.name;
        // Negative values, values above 16 bits and surrogates belong to no class here. With
        // results of 0 and 1 the sum is 0 only if all three are.
        EXPECT_EQ(c.f(-1) + c.f(0x10000) + c.f(0xD800), 0) << c.name;
    }
    int lowers = 0, uppers = 0;
    for (int u = 0; u <= 0xFFFF; ++u) {
        // Counts units that the mapping changes. The totals differ from the class counts above:
        // 805 units are lowercase but 707 change to upper case, as some have no single-unit
        // capital.
        lowers += tolowerU16(u) != u;
        uppers += toupperU16(u) != u;
    }
    EXPECT_EQ(lowers, 697);
    EXPECT_EQ(uppers, 707);
}

TEST(U16Ctype, SingleValues) {
    // Mappings and class tests share one signature and thus one table. The expected value is the
    // mapped unit for the former and exactly 0 or 1 for the latter.
    struct {
        int (*f)(int);
        int in;
        int out;
        const char *why;
    } cases[] = {
        {toupperU16, 0x3F2, 0x3A3, "lunate sigma of this edition"},
        {toupperU16, 0xDF, 0xDF, "no simple uppercase"},
        {toupperU16, 0x1E9E, 0x1E9E, "later edition"},
        {toupperU16, 0xB5, 0x39C, "micro sign"},
        {toupperU16, 0x1C5, 0x1C4, "title case"},
        {toupperU16, 'q', 'Q', "ASCII"},
        {tolowerU16, 0x130, 0x69, "dotted I"},
        {tolowerU16, 0x1C5, 0x1C6, "title case"},
        {tolowerU16, 0x10A0, 0x10A0, "Georgian capital without lowercase here"},
        {tolowerU16, 0xD800, 0xD800, "surrogate"},
        {tolowerU16, -1, -1, "negative"},
        {tolowerU16, 0x212A, 0x6B, "Kelvin sign"},
        {tolowerU16, 0xFF21, 0xFF41, "fullwidth"},
        {isalphaU16, 0x220, 0, "not in this edition"},
        {isalphaU16, 0x1700, 0, "not in this edition"},
        {isalphaU16, 0x17DC, 0, "a letter only later"},
        {iscntrlU16, 0xFEFF, 1, "format character"},
        {iscntrlU16, 0xAD, 0, "soft hyphen"},
        {isgraphU16, 0xA0, 1, "no-break space"},
        {isgraphU16, ' ', 0, "space"},
        {ispunctU16, 0xA0, 1, "no-break space"},
        {ispunctU16, 'a', 0, "letter"},
        {isspaceU16, 0x200B, 1, "zero width space"},
        {isspaceU16, 0x1C, 1, "file separator"},
        {isspaceU16, 0x205F, 0, "later edition"},
        {isxdigitU16, 'f', 1, "hex"},
        {isxdigitU16, 'G', 0, "not hex"},
        {isxdigitU16, 'F' + 0x100, 0, "bit 5 only"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.f(c.in), c.out) << c.why;
}

TEST(U16Ctype, CaselessStrings) {
    // The sharp s has no one-unit capital and stays as it is in the upper-case copy, so the copy
    // has the same length as the source.
    U16 mixed = u"Stra\u00DFe \u0391\u03B2\u03B3 \u0410\u0431\u0432 \u00C0\u00E9";
    QOR_UTF16 upper[32];
    strcpytoupperU16(upper, CStr(mixed));
    EXPECT_EQ(U16(upper), u"STRA\u00DFE \u0391\u0392\u0393 \u0410\u0411\u0412 \u00C0\u00C9");
    EXPECT_EQ(strcasecmpU16(upper, CStr(mixed)), 0);
    // The difference is taken after folding to lower case: c minus d.
    EXPECT_EQ(strcasecmpU16(u"abc", u"ABD"), 'c' - 'd');
    // The shorter string has its terminator where the other has C0, which folds to E0, giving 0
    // minus E0.
    EXPECT_EQ(strcasecmpU16(u"ab", u"AB\u00C0"), -0xE0);
    EXPECT_EQ(strncasecmpU16(u"abX", u"ABy", 2), 0);
    // Changes the first four units in place and returns the same buffer, so the next call starts
    // from this half-lowered text.
    EXPECT_EQ(U16(strntolowerU16(upper, 4)), u"stra\u00DFE \u0391\u0392\u0393 \u0410\u0411\u0412 \u00C0\u00C9");
    EXPECT_EQ(U16(strtolowerU16(upper)), u"stra\u00DFe \u03B1\u03B2\u03B3 \u0430\u0431\u0432 \u00E0\u00E9");
}

TEST(U16Conv, Utf8ToUnits) {
    const unsigned char grin[] = {0xF0, 0x9F, 0x98, 0x80, 0};
    // The x values show whether a terminator was written after the result.
    QOR_UTF16 out[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(Utf8sToU2s(out, grin, 3), 2u);
    EXPECT_EQ(U16(out, 3), (U16{0xD83D, 0xDE00, 0}));
    std::fill(std::begin(out), std::end(out), u'x');
    // The pair fills the buffer, so no terminator is written and the caller must rely on the
    // returned count.
    EXPECT_EQ(Utf8sToU2s(out, grin, 2), 2u);
    EXPECT_EQ(U16(out, 3), (U16{0xD83D, 0xDE00, u'x'}));
    std::fill(std::begin(out), std::end(out), u'x');
    // With room for one unit the pair is split: its first half is stored and counted.
    EXPECT_EQ(Utf8sToU2s(out, grin, 1), 1u);
    EXPECT_EQ(U16(out, 2), (U16{0xD83D, u'x'}));
    // A null destination just measures, without counting the terminator.
    EXPECT_EQ(Utf8sToU2s(nullptr, grin, 0), 2u);

    // The refused inputs are a three-byte lead followed by a letter, a value of 0x110000, and a
    // lone continuation byte. C0 80 is different: it ends the text like a terminator, giving the
    // one unit before it and no error.
    struct {
        UBytes in;
        std::size_t rc;
        int err;
    } bad[] = {{{0xE9, 0x41}, static_cast<std::size_t>(-1), EILSEQ},
               {{0xF4, 0x90, 0x80, 0x80}, static_cast<std::size_t>(-1), EILSEQ},
               {{0x80}, static_cast<std::size_t>(-1), EILSEQ},
               {{'a', 0xC0, 0x80, 'b'}, 1, 0}};
    for (const auto &b : bad) {
        errno = 0;
        EXPECT_EQ(Utf8sToU2s(out, b.in.c_str(), 4), b.rc);
        EXPECT_EQ(errno, b.err);
    }

    // Starts at 9 so that the check fails if the counter is added to rather than set.
    std::size_t errors = 9;
    const unsigned char broken[] = {0x41, 0xC3, 0x41};
    // C3 alone is replaced; the 41 after it is read again as a letter of its own, giving three
    // units and one error.
    EXPECT_EQ(Utf8snToU2n(out, 4, broken, 3, &errors, 0xFFFD), 3u);
    EXPECT_EQ(U16(out, 3), (U16{0x41, 0xFFFD, 0x41}));
    EXPECT_EQ(errors, 1u);
    errno = 0;
    // Without a replacement the call fails, but the A converted so far stays and a 0 follows it,
    // over the FFFD of the previous call.
    EXPECT_EQ(Utf8snToU2n(out, 4, broken, 3, nullptr, 0), 0u);
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(U16(out, 2), (U16{0x41, 0}));
    errno = 0;
    // Too little room is an error in this function and gives 0 with ERANGE, where Utf8sToU2s
    // returns a partial count.
    EXPECT_EQ(Utf8snToU2n(out, 1, grin, 4, nullptr, 0), 0u);
    EXPECT_EQ(errno, ERANGE);
    // SIZE_MAX means up to the terminator, which is then converted and counted as well: two units
    // for the pair and one for the 0.
    EXPECT_EQ(Utf8snToU2n(nullptr, 0, grin, SIZE_MAX, nullptr, 0), 3u) << "the 0 unit counts";
    EXPECT_EQ(Utf8snToU2n(out, 4, grin, SIZE_MAX, nullptr, 0), 3u);
    EXPECT_EQ(U16(out, 3), (U16{0xD83D, 0xDE00, 0}));
}

TEST(U16Conv, UnitsToUtf8) {
    const U16 euro = u"A\u20AC";
    unsigned char out[8];
    // The text needs one byte for A and three for the euro sign. Size 3 does not split the sign
    // but ends after A with a terminator; size 4 holds the text without a terminator; size 5 holds
    // both.
    struct {
        std::size_t size;
        std::size_t rc;
        UBytes expect;
    } cases[] = {{3, 1, {'A', 0}}, {4, 4, {'A', 0xE2, 0x82, 0xAC}}, {5, 4, {'A', 0xE2, 0x82, 0xAC, 0}}, {1, 1, {'A'}}};
    for (const auto &c : cases) {
        EXPECT_EQ(U2sToUtf8s(out, CStr(euro), c.size), c.rc) << c.size;
        EXPECT_EQ(UBytes(out, c.expect.size()), c.expect) << c.size;
    }
    EXPECT_EQ(U2sToUtf8s(nullptr, CStr(euro), 0), 4u);
    const U16 pair = u"\xD83D\xDE00";
    // Each half is encoded on its own as three bytes, so a pair takes six bytes instead of the
    // four of real UTF-8.
    EXPECT_EQ(U2nToUtf8(out, CStr(pair), 2), 6u);
    EXPECT_EQ(UBytes(out, 6), (UBytes{0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}));
    // This function has no measuring mode: a null destination is an error.
    EXPECT_EQ(U2nToUtf8(nullptr, CStr(pair), 2), static_cast<std::size_t>(-1));
    EXPECT_EQ(U2snToUtf8n(nullptr, 0, CStr(euro), SIZE_MAX), 5u);
    EXPECT_EQ(U2snToUtf8n(out, 8, CStr(euro), SIZE_MAX), 5u);
    EXPECT_EQ(UBytes(out, 5), (UBytes{'A', 0xE2, 0x82, 0xAC, 0}));
    errno = 0;
    EXPECT_EQ(U2snToUtf8n(out, 3, CStr(euro), 2), 0u);
    EXPECT_EQ(errno, ERANGE);

    QOR_UTF16 wide[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(ascii7bitToU16(wide, "ab", 4), 2u);
    EXPECT_EQ(U16(wide, 3), (U16{u'a', u'b', 0}));
    // The limit is also the count returned, and the rest of the input is dropped without an error.
    EXPECT_EQ(ascii7bitToU16(wide, "abcdef", 2), 2u);
}

TEST(U16Conv, Ecvt) {
    // The digits are read as a fraction times ten to the power decpt: "1235" with 3 is 123.5.
    // Rounding can lengthen the number: 9.6 to one digit becomes 10, so "1" with 2.
    struct {
        int ndigit;
        double value;
        const char *digits;
        int decpt;
        int sign;
    } cases[] = {{4, 123.456, "1235", 3, 0}, {2, -0.5, "50", 0, 1}, {3, 0.0, "000", 0, 0},
                 {1, 9.6, "1", 2, 0},        {0, 5.0, "", 0, 0},    {5, 1e-5, "10000", -4, 0}};
    for (const auto &c : cases) {
        // Values that no row expects, so both outputs must really be written.
        int decpt = 99, sign = 99;
        EXPECT_STREQ(nlsui_ecvt(c.ndigit, &decpt, &sign, c.value), c.digits) << c.value;
        EXPECT_EQ(decpt, c.decpt) << c.value;
        EXPECT_EQ(sign, c.sign) << c.value;
    }
    int decpt = 0, sign = 0;
    // The request for 900 digits is cut to 502.
    EXPECT_EQ(std::string(nlsui_ecvt(900, &decpt, &sign, 1.0 / 3)).size(), 502u);
}

} // namespace
