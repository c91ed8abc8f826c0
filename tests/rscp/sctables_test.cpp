// Shortcut tables against iconv: single and double byte code pages to
// UTF-16 and UTF-16 back to them, and the converters refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conv_fixture.h"
#include "iconv_oracle.h"
#include "rscp/rscpcsct.h"

namespace {

using namespace rscptest;

class ShortcutTables : public ConvTest {
  protected:
    // A converter under the options the tables need.
    static rscpCObj_t Shortcut(const char *in, const char *out) { return Object(in, out, 1, 1, 0, 1, 0); }
    // The explicit length of 1 keeps byte 0 as a real character; built from a C string it would be
    // empty.
    static std::string Byte(int b) { return std::string(1, static_cast<char>(b)); }
    // High byte first on every platform: 0x65E5 becomes 65 E5, which is what iconv calls UTF-16BE.
    static std::string Unit(uint32_t u) { return {static_cast<char>(u >> 8), static_cast<char>(u)}; }
    // Takes the two bytes as they are stored and swaps nothing. From a 4103 table the letter A
    // therefore comes out as 41 00.
    static std::string HighFirst(const unsigned char *at) {
        return {static_cast<char>(at[0]), static_cast<char>(at[1])};
    }
};

TEST_F(ShortcutTables, SingleByteToUtf16) {
    struct Case {
        const char *out, *iconvOut;
    } const cases[] = {{"4102", "UTF-16BE"}, {"4103", "UTF-16LE"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        rscpCObj_t o = Shortcut("1100", c.out);
        unsigned char table[2 * RSCP_SC_BYTES];
        ASSERT_EQ(rscpCGetSingleByte2UnicodeTab(&o, table), 0u) << LastP3();
        // iconv is asked for the byte order of the converter's own target page, so the table bytes
        // compare directly.
        for (int b = 0; b < RSCP_SC_BYTES; ++b)
            EXPECT_EQ(HighFirst(table + 2 * b), IconvText(c.iconvOut, "ISO-8859-1", Byte(b))) << b;
    }
}

TEST_F(ShortcutTables, Utf16ToSingleByte) {
    rscpCObj_t o = Shortcut("4103", "1100");
    std::vector<unsigned char> table(RSCP_SC_UNITS);
    uint32_t end = 0;
    ASSERT_EQ(rscpCGetUnicode2SingleByteTab(&o, table.data(), &end), 0u) << LastP3();
    // One past the last unit with a code of its own: ISO-8859-1 covers U+0000 to U+00FF.
    EXPECT_EQ(end, 256u);
    for (uint32_t u = 0; u < RSCP_SC_UNITS; ++u) {
        // A surrogate alone is no character, so iconv is not asked. Like a unit iconv cannot
        // convert, it must hold the substitute #.
        const std::string expected = u >= 0xD800 && u < 0xE000 ? "" : IconvText("ISO-8859-1", "UTF-16BE", Unit(u));
        ASSERT_EQ(table[u], expected.empty() ? '#' : static_cast<unsigned char>(expected[0])) << u;
    }
}

TEST_F(ShortcutTables, DoubleByteToUtf16) {
    rscpCObj_t o = Shortcut("8000", "4102");
    // The meaning of starts depends on the mark in leads: for a single byte it is the UTF-16
    // character itself, for a lead byte the offset of its row in rows.
    std::vector<unsigned char> leads(RSCP_SC_BYTES), starts(2 * RSCP_SC_BYTES), singles(2 * RSCP_SC_BYTES);
    std::vector<uint32_t> rows(RSCP_SC_ROWS * RSCP_SC_BYTES);
    int32_t rowCount = -1;
    ASSERT_EQ(rscpCGetDoubleByte2UnicodeTab(&o, leads.data(), starts.data(), rows.data(), &rowCount, singles.data()),
              0u)
        << LastP3() << " " << Text(Last().p4, Last().p4Length);
    int leadBytes = 0;
    for (int lead = 0; lead < RSCP_SC_BYTES; ++lead) {
        const std::string alone = IconvText("UTF-16BE", "SHIFT_JIS", Byte(lead));
        if (leads[lead] == RSCP_SC_SINGLE) {
            EXPECT_EQ(HighFirst(&starts[2 * lead]), alone) << lead;
            continue;
        }
        // A byte that is neither single nor lead must be one iconv cannot convert either.
        if (leads[lead] != RSCP_SC_LEAD) {
            EXPECT_EQ(alone, "") << lead;
            continue;
        }
        ++leadBytes;
        // Stored high byte first: 02 00 gives 512, and trail byte 0x40 is then found at rows[576].
        const uint32_t start = static_cast<uint32_t>(starts[2 * lead]) << 8 | starts[2 * lead + 1];
        // Stops the test before an offset outside the filled rows is used as an index.
        ASSERT_LT(start, static_cast<uint32_t>(rowCount) * RSCP_SC_BYTES);
        for (int trail = 0; trail < RSCP_SC_BYTES; ++trail) {
            const uint32_t value = rows[start + trail];
            const std::string pair = IconvText("UTF-16BE", "SHIFT_JIS", Byte(lead) + Byte(trail));
            // This mark says that the pair is not taken together. The lead byte's own entry in
            // singles applies instead and is compared with iconv's result for that byte alone.
            if (value == RSCP_SC_LEAD_ALONE) {
                EXPECT_EQ(HighFirst(&singles[2 * lead]), alone) << lead;
                continue;
            }
            if (pair.empty())
                continue; // no character of iconv's: whatever the table holds
            EXPECT_EQ(Unit(value), pair) << lead << " " << trail;
        }
    }
    // Each lead byte has a row of its own; none are shared.
    EXPECT_EQ(rowCount, leadBytes);
    // Without this the test could pass with no byte marked as lead, since the pairs would never be
    // compared.
    EXPECT_GT(leadBytes, 30);
}

// The page's own table differs from iconv's at a few codes (0x5C, 0x7E), so
// the engine's conversion of each unit is the oracle here.
TEST_F(ShortcutTables, Utf16ToDoubleByteEqualsTheConversion) {
    rscpCObj_t o = Shortcut("4102", "8000");
    std::vector<uint16_t> table(RSCP_SC_UNITS), second(RSCP_SC_GROUPS * RSCP_SC_GROUP);
    int32_t count = -1;
    ASSERT_EQ(rscpCGetUnicode2DoubleByteTab(&o, table.data(), second.data(), &count), 0u)
        << LastP3() << " " << Text(Last().p4, Last().p4Length);
    int kanji = 0;
    for (uint32_t u = 0; u < RSCP_SC_UNITS; ++u) {
        // Half of a surrogate pair cannot be converted alone. The high halves are checked
        // separately below.
        if (u >= 0xD800 && u < 0xE000)
            continue;
        const Converted c = Convert(o, Unit(u), 4);
        ASSERT_EQ(c.rc, 0u) << u;
        // A code of one byte is stored as it is, one of two bytes with the first byte high: 93 FA
        // becomes 0x93FA.
        const uint32_t expected = c.out.size() == 1 ? static_cast<unsigned char>(c.out[0])
                                                    : static_cast<uint32_t>(static_cast<unsigned char>(c.out[0])) << 8 |
                                                          static_cast<unsigned char>(c.out[1]);
        ASSERT_EQ(table[u], expected) << u;
        // Counts the units in this range that got a real code, so a table and a conversion that
        // both gave only # would still fail.
        kanji += u >= 0x4E00 && u < 0xA000 && expected != '#';
    }
    EXPECT_GT(kanji, 6000);
    // The loop compares the engine with itself; this one value ties the table to an outside
    // source.
    EXPECT_EQ(table[0x65E5], 0x93FA) << "U+65E5 in iconv's SHIFT_JIS";
    // Nothing above U+FFFF has a code: every group shares the row of
    // substitutes, and no row holds a code.
    EXPECT_EQ(count, 0);
    // The entry of a high surrogate is the number of its group's row, and row 0 is the shared one.
    for (uint32_t h = 0xD800; h < 0xDC00; ++h)
        ASSERT_EQ(table[h], 0) << h;
    EXPECT_EQ(second[0], '#');
    EXPECT_EQ(second[RSCP_SC_GROUP - 1], '#');
}

TEST_F(ShortcutTables, ConvertersThatDoNotFitAreRefused) {
    struct Case {
        const char *in, *out;
        // Last argument of Object: 0 shows up as i=ignore in the cause and 1 as t=try. The first
        // case fails by this alone, as the same pages with 0 make a valid converter below.
        uint32_t ownCh;
        int table; // 1 single byte to UTF-16, 3 UTF-16 to single byte
        rscpReturnCode_t rc;
        const char *cause; // the start of p3 for options, of p4 for contents
    } const cases[] = {
        {"1100", "4103", 1, 1, RSCPEINVAL, "(1100->4103): ctrl:t=try, own:t=try, meth:tab, drop:m=like_miss"},
        {"4103", "1100", 0, 1, RSCPEINVAL, "(4103->1100): ctrl:t=try, own:i=ignore, meth:nu16le_get_tab"},
        {"4103", "1100", 1, 3, RSCPEINVAL, "(4103->1100): ctrl: t=try, own: t=try, meth: su16get_tab, drop: "},
        {"4110", "1100", 0, 1, RSCPENOCONV, "(4110->1100): kind of T1 entry 1"}, // UTF-8 reads by tables too
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cause);
        rscpCObj_t o = Object(c.in, c.out, 1, 1, 0, 1, c.ownCh);
        // One buffer serves both functions, so it has the size the UTF-16 direction needs.
        std::vector<unsigned char> table(RSCP_SC_UNITS);
        uint32_t end = 0;
        const rscpReturnCode_t rc = c.table == 1 ? rscpCGetSingleByte2UnicodeTab(&o, table.data())
                                                 : rscpCGetUnicode2SingleByteTab(&o, table.data(), &end);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(LastId(), "CP9");
        EXPECT_EQ(LastText(), "no shortcut conversion table");
        // Refused options are explained in p3, unsuitable table contents in p4.
        const std::string cause = c.rc == RSCPEINVAL ? LastP3() : Text(Last().p4, Last().p4Length);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix and ignores the rest.
        EXPECT_EQ(cause.rfind(c.cause, 0), 0u) << cause;
    }
    rscpCObj_t o = Shortcut("1100", "4103");
    // The converter was made while the cache existed and would be accepted. Ending the cache
    // leaves its absence as the cause, with a return code of its own.
    rscpf_finish(~0u);
    unsigned char table[2 * RSCP_SC_BYTES];
    EXPECT_EQ(rscpCGetSingleByte2UnicodeTab(&o, table), RSCPEINTERN);
    EXPECT_EQ(LastText(), "CCC not initialized");
}

} // namespace
