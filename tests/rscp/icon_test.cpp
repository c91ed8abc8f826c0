// Icons, symbols and the code point range iterators, the Unicode and
// GB18030 ones checked against iconv.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "iconv_oracle.h"
#include "rscp/rscpicon.h"

namespace {

using rscptest::Iconv;
using rscptest::IconvConverter;
using rscptest::Utf32;

// Checks the tables and iterators that map icons, symbols and code point ranges to characters and
// bytes. An icon has a two-character name and a number counted from hIconBaseI, and the tests go
// from name to character to bytes and back. The iterators share one pattern: a Start call sets up
// the state, then Next fills the outputs and returns 0 at the end. Their output is gathered and
// compared with iconv where iconv knows the encoding.
TEST(Icons, NamesNumbersAndForms) {
    // Names whose second character is a digit or capital come first, 62 * 36 = 2232 of them, so zZ
    // is 61 * 36 + 35 = 2231 and 0a is 2232. The lower-case ones follow: zz is 2232 + 61 * 26 + 25
    // = 3843. A name with any other character gives 0.
    struct Case {
        char c0, c1;
        uint32_t character;
    } const cases[] = {{'0', '0', 0x110100},
                       {'z', 'Z', 0x110100 + 2231},
                       {'0', 'a', 0x110100 + 2232},
                       {'z', 'z', 0x110100 + 3843},
                       {'0', '-', 0},
                       {'#', '0', 0}};
    for (const Case &c : cases)
        EXPECT_EQ(rscp__GetIcon_AA_i(c.c0, c.c1), c.character) << c.c0 << c.c1;
    EXPECT_STREQ(rscp__GetIcon('1', '0'), "110024");
    // For an unknown name the text form gives the base number, not an empty or null result.
    EXPECT_STREQ(rscp__GetIcon('#', '0'), "110100");
    const rscpIconBytes_t *form = rscp__GetIcon_i_bbbbbb(0x110100 + 36);
    EXPECT_EQ(form->length, 6);
    // The literal is split after each \0 because a digit right behind it would be read as part of
    // the octal escape. The length 6 is given since the bytes contain zeros.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(form->bytes), 6), std::string("\xF8\xFD\0"
                                                                                       "1\0"
                                                                                       "0",
                                                                                       6));
    // Number 3844 is one past the last icon, and it gets the name bytes of icon 00.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(rscp__GetIcon_i_bbbbbb(0x110100 + 3844)->bytes) + 2, 4),
              std::string("\0"
                          "0\0"
                          "0",
                          4));
    // Every name comes back from its character.
    for (uint32_t n = 0; n < RSCP_ICONS; ++n) {
        // The form holds big-endian 16-bit units, so the two name characters are the low bytes at
        // 3 and 5.
        const unsigned char *b = rscp__GetIcon_i_bbbbbb(hIconBaseI + n)->bytes;
        ASSERT_EQ(rscp__GetIcon_AA_i(static_cast<char>(b[3]), static_cast<char>(b[5])), hIconBaseI + n);
    }
}

TEST(Icons, Symbols) {
    ASSERT_NE(rscp__GetSymb('C'), nullptr);
    EXPECT_EQ(std::string(rscp__GetSymb('C')->code, 6), "10FF10");
    EXPECT_EQ(std::string(rscp__GetSymb(' ')->code, 6), "10FF03");
    EXPECT_EQ(rscp__GetSymb('E'), nullptr);
    // DBFF DF02 is the surrogate pair of U+10FF02, the intro character checked below, and the
    // letter follows as a 16-bit unit.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(rscp__GetSymbAsUtf16('W')), 6),
              std::string("\xDB\xFF\xDF\x02\0W", 6));
    EXPECT_STREQ(rscp__GetIconBase(), "110100");
    EXPECT_STREQ(rscp__GetSymbIntro(), "10FF02");
}

TEST(Icons, IconIterators) {
    rscpIconIter_t state;
    rscp__IterIconStart(&state, 0);
    uint32_t character = 0;
    QOR_UC name[2];
    std::vector<bool> seen(RSCP_ICONS);
    uint32_t count = 0;
    while (rscp__IterIconNext(&state, &character, name)) {
        ASSERT_EQ(character, rscp__GetIcon_AA_i(name[0], name[1]));
        // No character may come twice; with the count of 3844 below, this proves that the iterator
        // gives each icon exactly once.
        ASSERT_FALSE(seen[character - hIconBaseI]) << name[0] << name[1];
        seen[character - hIconBaseI] = true;
        ++count;
    }
    EXPECT_EQ(count, 3844u);
    // A finished iterator must keep answering 0 when it is called again.
    EXPECT_EQ(rscp__IterIconNext(&state, &character, name), 0);

    unsigned char bytes[5];
    rscp__IterIconUtf8Start(&state);
    ASSERT_EQ(rscp__IterIconUtf8Next(&state, &character, bytes), 1);
    // EF A3 BD is U+F8FD in UTF-8, the same lead character as F8 FD in the 16-bit form. The
    // literal is split so that the digits do not extend the hexadecimal escape.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), 5), "\xEF\xA3\xBD"
                                                               "00");

    unsigned char buffer[16];
    int length = 0;
    rscp__IterIconAttrStart(&state, 42, "1B,2C", 5, "", 0);
    // Three bytes are too few: Next returns 0 but still reports the needed length, 2 prefix bytes
    // and 4 for the name. The comma in the prefix text adds no byte.
    EXPECT_EQ(rscp__IterIconAttrNext(&state, &character, buffer, 3, &length), 0);
    EXPECT_EQ(length, 6);
    // The rule selects how the name follows the prefix 1B 2C: 40 as ASCII, 41 as EBCDIC digits, 42
    // as big-endian and 43 as little-endian 16-bit units.
    struct Case {
        int rule;
        std::string bytes;
    } const cases[] = {{40, "\x1B\x2C"
                            "01"},
                       {41, "\x1B\x2C\xF0\xF1"},
                       {42, std::string("\x1B\x2C\0"
                                        "0\0"
                                        "1",
                                        6)},
                       {43, std::string("\x1B\x2C"
                                        "0\0"
                                        "1\0",
                                        6)}};
    for (const Case &c : cases) {
        rscp__IterIconAttrStart(&state, c.rule, "1B2C", 4, nullptr, 0);
        // The first result, icon 00, is passed over because 01 has two different characters and so
        // shows their order.
        rscp__IterIconAttrNext(&state, &character, buffer, sizeof buffer, &length);
        ASSERT_EQ(rscp__IterIconAttrNext(&state, &character, buffer, sizeof buffer, &length), 1);
        EXPECT_EQ(character, hIconBaseI + 1);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), static_cast<std::size_t>(length)), c.bytes) << c.rule;
    }
}

TEST(CodePointIterators, Utf8MatchesIconv) {
    std::string utf32;
    std::string utf8;
    uint32_t count = 0;
    using Next = int (*)(rscpCpIter_t *, uint32_t *, unsigned char *);
    const struct {
        void (*start)(rscpCpIter_t *);
        Next next;
        int length;
    } iterators[] = {{rscp__IterUTF8_1Start, reinterpret_cast<Next>(rscp__IterUTF8_1Next), 1},
                     {rscp__IterUTF8_2Start, reinterpret_cast<Next>(rscp__IterUTF8_2Next), 2},
                     {rscp__IterUTF8_3Start, reinterpret_cast<Next>(rscp__IterUTF8_3Next), 3},
                     {rscp__IterUTF8_4Start, reinterpret_cast<Next>(rscp__IterUTF8_4Next), 4}};
    // The iterators run from the shortest form to the longest, which puts the characters in the
    // order that the UTF-32 iterator must repeat below.
    for (const auto &it : iterators) {
        rscpCpIter_t state;
        it.start(&state);
        uint32_t c = 0;
        unsigned char bytes[4];
        while (it.next(&state, &c, bytes)) {
            // Characters and their bytes are gathered in two long strings, so iconv converts the
            // whole set once instead of a million times.
            utf32 += Utf32(c);
            utf8.append(reinterpret_cast<char *>(bytes), static_cast<std::size_t>(it.length));
            ++count;
        }
    }
    EXPECT_EQ(count, 1111965u);
    EXPECT_EQ(utf8, Iconv("UTF-8", "UTF-32LE", utf32));

    std::string u32b;
    rscpCpIter_t state;
    rscp__IterUTF32bStart(&state);
    uint32_t c = 0;
    while (rscp__IterUTF32bNext(&state, &c))
        u32b += Utf32(c);
    EXPECT_EQ(u32b, utf32); // the same characters in the same order

    std::string pairs;
    std::string supplementary;
    unsigned char bytes[4];
    // The state is used again for another iterator; its Start call must come first to set it up
    // afresh.
    rscp__IterUTF16_4bStart(&state);
    while (rscp__IterUTF16_4bNext(&state, &c, bytes)) {
        supplementary += Utf32(c);
        pairs.append(reinterpret_cast<char *>(bytes), 4);
    }
    EXPECT_EQ(pairs, Iconv("UTF-16BE", "UTF-32LE", supplementary));
    uint32_t ucs2 = 0;
    rscp__IterUCS2Start(&state);
    while (rscp__IterUCS2Next(&state, &c))
        ++ucs2;
    // 95 characters and the unbroken run from 0xA0 to 0xFFFD, 65374 long, make 65469; the
    // surrogate range is not taken off.
    EXPECT_EQ(ucs2, 95u + 0xFFFD - 0xA0 + 1);
}

TEST(CodePointIterators, Gb18030RangesMatchIconv) {
    // The range rules: first and last character and the first code.
    const struct {
        uint32_t lowest, highest;
        unsigned char first[4];
    } ranges[] = {
        {0x0452, 0x200F, {0x81, 0x30, 0xD3, 0x30}},    {0x2643, 0x2E80, {0x81, 0x37, 0xA8, 0x39}},
        {0x361B, 0x3917, {0x82, 0x30, 0xA6, 0x33}},    {0x3CE1, 0x4055, {0x82, 0x31, 0xD4, 0x38}},
        {0x4160, 0x4336, {0x82, 0x32, 0xC9, 0x37}},    {0x44D7, 0x464B, {0x82, 0x33, 0xA3, 0x39}},
        {0x478E, 0x4946, {0x82, 0x33, 0xE8, 0x38}},    {0x49B8, 0x4C76, {0x82, 0x34, 0xA1, 0x31}},
        {0x9FA6, 0xD7FF, {0x82, 0x35, 0x8F, 0x33}},    {0xE865, 0xF92B, {0x83, 0x36, 0xD0, 0x30}},
        {0xFA2A, 0xFE2F, {0x84, 0x30, 0x9C, 0x38}},    {0xFFE6, 0xFFFF, {0x84, 0x31, 0xA2, 0x34}},
        {0x10000, 0x10FFFF, {0x90, 0x30, 0x81, 0x30}},
    };
    // Lowest and highest value of each byte. Codes count up from the last byte and carry to the
    // left: U+0452 is 81 30 D3 30, and ten characters later U+045C is 81 30 D4 30.
    const unsigned char minV[4] = {0x81, 0x30, 0x81, 0x30};
    const unsigned char maxV[4] = {0xFE, 0x39, 0xFE, 0x39};
    // One descriptor serves the whole test, since the converter resets its state before each text.
    // Utf32 copies the bytes as they lie in memory, so the name UTF-32LE fits a little-endian
    // machine.
    IconvConverter gb("GB18030", "UTF-32LE");
    uint32_t compared = 0;
    for (const auto &r : ranges) {
        SCOPED_TRACE(r.lowest);
        rscpRangeIter_t state;
        rscp__IterXMLRangeStart(&state, r.lowest, r.highest, 4, r.first, minV, maxV);
        uint32_t c = 0;
        unsigned char bytes[4];
        while (rscp__IterXMLRangeNext(&state, &c, bytes)) {
            const std::string out = gb(Utf32(c));
            ASSERT_FALSE(out.empty()) << std::hex << c;
            // The 2005 edition of the table, which iconv follows, moved a
            // few characters of these ranges to two-byte codes.
            if (out.size() != 4)
                continue;
            ASSERT_EQ(std::string(reinterpret_cast<char *>(bytes), 4), out) << std::hex << c;
            ++compared;
        }
        // The last Next call returns 0 and must leave the character alone, so a range that stops
        // early or runs on is noticed here.
        EXPECT_EQ(c, r.highest);
    }
    // The ranges hold 1081203 characters, so at most 1202 may be passed over as two-byte codes.
    EXPECT_GT(compared, 1080000u); // all but the few two-byte ones
}

} // namespace
