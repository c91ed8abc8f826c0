// Japanese double-byte characters by arithmetic, checked over every
// JIS X 0208 character against iconv's SHIFT_JIS and EUC-JP.
#include <gtest/gtest.h>

#include <cstdio>
#include <iconv.h>
#include <string>

#include "rscp/rscpjis.h"

namespace {

using CharFunction = void (*)(unsigned char *, unsigned char *);

// Checks the formulas that convert a two-byte Japanese character between Shift-JIS, JIS and EUC.
// Pair runs one formula on its own copies of the two bytes, which the formula changes in place,
// and gives the result as text such as 30 21. IconvChar gives iconv's answer in the same text
// form, so the two compare directly. One test takes chosen cases with known results, the other
// walks the whole 94 by 94 table.
std::string Pair(CharFunction f, unsigned char first, unsigned char second) {
    f(&first, &second);
    char text[8];
    std::snprintf(text, sizeof text, "%02X %02X", first, second);
    return text;
}

// One character through iconv; an empty string when iconv refuses it.
std::string IconvChar(iconv_t cd, unsigned char first, unsigned char second) {
    char in[2] = {static_cast<char>(first), static_cast<char>(second)};
    char out[8];
    char *src = in;
    char *dst = out;
    std::size_t srcLeft = 2, dstLeft = sizeof out;
    // Puts the shared descriptor back in its initial state, so that nothing from an earlier
    // character affects this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // A result that is not exactly two bytes counts as refused too, because the formulas deal with
    // byte pairs.
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1) || dst - out != 2)
        return "";
    char text[8];
    std::snprintf(text, sizeof text, "%02X %02X", static_cast<unsigned char>(out[0]),
                  static_cast<unsigned char>(out[1]));
    return text;
}

TEST(JapaneseChars, Formulas) {
    // Two rows share a lead byte. For 88 9F, (0x88 - 0x81) * 2 + 0x21 is 0x2F; the trail byte is
    // at least 0x9F, so the row becomes 0x30 and the cell 0x9F - 0x7E = 0x21. Lead bytes from 0xE0
    // subtract 0xC1 instead, so E0 gives 0x5F, while the level 1 form stays with 0x81 and gives
    // 0xDF.
    struct Case {
        CharFunction f;
        unsigned char first, second;
        const char *expected;
        const char *why;
    } const cases[] = {
        {nls_sjis_jis, 0x88, 0x9F, "30 21", "trail from 0x9F: even row"},
        {nls_sjis_jis, 0x81, 0x40, "21 21", "first character of the set"},
        {nls_sjis_jis, 0x81, 0x80, "21 60", "trail above the gap at 0x7F"},
        {nls_sjis_jis, 0xEF, 0xFC, "7E 7E", "last character of the set"},
        {nls_sjis_jis, 0xE0, 0x40, "5F 21", "second lead-byte range"},
        {nls_sjisl1_jis, 0xE0, 0x40, "DF 21", "level 1 has only the first lead-byte formula"},
        {nls_sjisl1_jis, 0x88, 0x9F, "30 21", "level 1 agrees below 0xA0"},
        {nls_jis_sjis, 0x30, 0x21, "88 9F", "even row"},
        {nls_jis_sjis, 0x21, 0x60, "81 80", "odd row, cell from 0x60 skips 0x7F"},
        {nls_jis_sjis, 0x7E, 0x7E, "EF FC", "last character of the set"},
        {nls_jis_sjisl1, 0x5F, 0x21, "A0 40", "level 1 keeps the first formula for high rows"},
        {nls_sjis_euc, 0x88, 0x9F, "B0 A1", "formula S and 0x80"},
        {nls_euc_sjis, 0xB0, 0xA1, "88 9F", "0x80 off and formula J"},
        {nls_sjisl1_euc, 0xE0, 0x40, "5F A1", "modulo 256"},
        {nls_euc_sjisl1, 0xDF, 0xA1, "A0 40", "level 1 of a high row"},
        {nls_jis_euc, 0x30, 0x21, "B0 A1", "0x80 added"},
        {nls_jis_euc, 0xB0, 0xA1, "30 21", "the same operation back"},
        {nls_euc_jis, 0xB0, 0xA1, "30 21", "0x80 off"},
        {nls_sjis_jis, 0x00, 0x00, "1F E1", "no range check: any bytes give bytes"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Pair(c.f, c.first, c.second), c.expected) << c.why;
}

// Every pair that iconv reads as a JIS X 0208 character in EUC-JP: the
// formulas must give iconv's Shift-JIS bytes both ways, and the level-1
// forms must agree with the full ones wherever level 1 reaches.
TEST(JapaneseChars, AllOfJisX0208AgreeWithIconv) {
    iconv_t toSjis = iconv_open("SHIFT_JIS", "EUC-JP");
    ASSERT_NE(toSjis, reinterpret_cast<iconv_t>(-1));
    int characters = 0;
    // Row and cell both run over 94 values, which makes 8836 pairs. Adding 0x80 gives the EUC-JP
    // bytes, at most 0xFE, so the sum fits a byte.
    for (int j1 = 0x21; j1 <= 0x7E; j1++) {
        for (int j2 = 0x21; j2 <= 0x7E; j2++) {
            const auto e1 = static_cast<unsigned char>(j1 + 0x80), e2 = static_cast<unsigned char>(j2 + 0x80);
            const std::string sjis = IconvChar(toSjis, e1, e2);
            // Unassigned places in the table have no reference value and are left out of the
            // count.
            if (sjis.empty())
                continue;
            characters++;
            const auto r1 = static_cast<unsigned char>(j1), r2 = static_cast<unsigned char>(j2);
            char jis[8], euc[8];
            std::snprintf(jis, sizeof jis, "%02X %02X", j1, j2);
            std::snprintf(euc, sizeof euc, "%02X %02X", e1, e2);
            ASSERT_EQ(Pair(nls_jis_sjis, r1, r2), sjis) << jis;
            ASSERT_EQ(Pair(nls_euc_sjis, e1, e2), sjis) << jis;
            // Reads the two bytes back from the text: the first pair starts at 0 and the second at
            // 3, behind the blank.
            const unsigned s1 = std::stoul(sjis.substr(0, 2), nullptr, 16),
                           s2 = std::stoul(sjis.substr(3), nullptr, 16);
            const auto b1 = static_cast<unsigned char>(s1), b2 = static_cast<unsigned char>(s2);
            ASSERT_EQ(Pair(nls_sjis_jis, b1, b2), jis) << sjis;
            ASSERT_EQ(Pair(nls_sjis_euc, b1, b2), euc) << sjis;
            ASSERT_EQ(Pair(nls_euc_jis, e1, e2), jis);
            // Lead bytes up to 0x9F cover the rows up to 0x5E, since (0x9F - 0x81) * 2 + 0x22 =
            // 0x5E. Above that the level 1 forms give other bytes on purpose, as the cases E0 40
            // and 5F 21 show.
            if (s1 <= 0x9F) {
                ASSERT_EQ(Pair(nls_sjisl1_jis, b1, b2), jis) << sjis;
                ASSERT_EQ(Pair(nls_sjisl1_euc, b1, b2), euc) << sjis;
                ASSERT_EQ(Pair(nls_jis_sjisl1, r1, r2), sjis) << jis;
                ASSERT_EQ(Pair(nls_euc_sjisl1, e1, e2), sjis) << jis;
            }
        }
    }
    iconv_close(toSjis);
    // JIS X 0208 has 6879 characters. Without this count the loop would also pass if iconv refused
    // the pairs and nothing was compared.
    EXPECT_EQ(characters, 6879);
}

} // namespace
