// The table builder: T1, T2, T3 and T7 allocation in the cache area,
// output and input codes and rules, folding, fallbacks, variants and
// taking back.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cache_fixture.h"
#include "rscp/rscpml.h"

namespace {

using namespace rscptest;

// Each test starts on a freshly initialised cache whose table state is saved, so rscpat__ask_tabs
// and the taking back after an overflow have a point to count from. TearDown ends the copying of
// T1 tables while the area still exists, which also covers a test that stopped in the middle of a
// copying phase.
class Builder : public CacheTest {
  protected:
    void SetUp() override {
        CacheTest::SetUp();
        Init();
        rscpsst__save_state_of_tabs();
    }
    void TearDown() override {
        rscpfct1__finish_copying_of_t1_tables();
        CacheTest::TearDown();
    }
    // Hides the base class's LastText(): this one reads the first entry of the error record, not
    // the last, and takes exactly n characters without trimming blanks.
    static std::string LastText(int n) { return Text(rscple_last_error()->entry[0].text, n); }
    // One T2 entry stands for 128 characters, so 0x800 to 0x87F all read entry 16.
    static uint32_t T2Entry(uint32_t t2, uint32_t character) { return rscpT2(t2)[character >> 7]; }
    // Valid for an entry that points to a T3 table. A folded entry such as 0x41B3 would be taken
    // for a table number here, so tests compare those through T2Entry.
    static uint32_t T3Word(uint32_t t2, uint32_t character) {
        return rscpT3(T2Entry(t2, character) & 0x7FFF)[character & 127];
    }
};

TEST_F(Builder, FullBlockOfOneRuleFoldsIntoTheT2) {
    rscpCCC_t &area = *rscpmp;
    const uint32_t t2 = rscpc2__create_t2();
    ASSERT_NE(t2, 0u);
    // T2 tables are taken from the top of their region downwards, so the first one ends at end_t2.
    EXPECT_EQ(area.first_t2, area.end_t2 - rscpT2Size());
    EXPECT_EQ(rscpT2Size(), 37504u); // 9375 blocks of 4 bytes, rounded up to 8
    // The 128 characters fill T2 entry 16 exactly. The block can fold once the last of them has
    // the same rule and parameter as the others.
    for (uint32_t c = 0x800; c < 0x880; ++c)
        ASSERT_EQ(rscpeor__enter_out_rule(t2, "TCPSRULE", c, 51, 3, 0, 0), 0u) << c;
    // The folded entry holds the rule in the low seven bits and the parameter above them: 0x4000 +
    // 384 + 51 = 0x41B3. The largest parameter, 63, still stays below the 0x4000 mark.
    EXPECT_EQ(T2Entry(t2, 0x800), 0x4000u + 3 * 128 + 51);
    EXPECT_EQ(area.noof_t3, 0);
    const uint32_t freed = area.free_t3;
    ASSERT_NE(freed, 0u);
    // The freed T3 is zero and is handed out next.
    const uint32_t *block = rscpT3(freed);
    EXPECT_TRUE(std::all_of(block, block + RSCP_T3_WORDS, [](uint32_t w) { return w == 0; }));
    // The spare half of the first allocation goes first, then the freed
    // block.
    EXPECT_EQ(rscpeo1__enter_out_1code(t2, "TCPSPTS", 0x41, 0x41, 0, 0), 0u);
    // 0x41 lies in block 0 and 0xC1 in block 1, so each of the two codes needs a T3 of its own,
    // and the order of handing out can be read from the entries.
    EXPECT_EQ(T2Entry(t2, 0x41), 0x8000u | (freed + 1));
    EXPECT_EQ(rscpeo1__enter_out_1code(t2, "TCPSPTS", 0xC1, 0x41, 0, 0), 0u);
    EXPECT_EQ(T2Entry(t2, 0xC1), 0x8000u | freed);
    EXPECT_EQ(area.free_t3, 0u);

    // A folded block takes its rule again, no other; a parameter of 64 or
    // more is never folded.
    for (uint32_t c = 0x880; c < 0x900; ++c)
        rscpeor__enter_out_rule(t2, "TCPSRULE", c, 51, 0, 0, 0);
    EXPECT_EQ(T2Entry(t2, 0x880), 0x4000u + 51);
    EXPECT_EQ(rscpeor__enter_out_rule(t2, "TCPSRULE", 0x8A0, 51, 0, 0, 0), 0u);
    // The return code tells the two cases apart: the rule that is already folded in gives 0, a
    // different one is refused with 512.
    EXPECT_EQ(rscpeor__enter_out_rule(t2, "TCPSRULE", 0x8A0, 52, 0, 0, 0), 512u);
    EXPECT_EQ(rscpeor__enter_out_rule(t2, "TCPSRULE", 0x900, 51, 64, 0, 0), 0u);
    EXPECT_EQ(rscpeor__enter_out_rule(t2, "TCPSRULE", 0x900, 52, 64, 0, 0), 512u);
    // In a T3 word the parameter starts at bit 8, not at bit 7 as in a folded entry: 64 * 256 + 51
    // = 0x4033.
    EXPECT_EQ(T3Word(t2, 0x900), 0x80000000u + 64 * 256 + 51);
}

TEST_F(Builder, OutputCodesAndOverwrite) {
    rscpCCC_t &area = *rscpmp;
    const uint32_t t2 = rscpc2__create_t2();
    EXPECT_EQ(rscpeo4__enter_out_4code(t2, "TCPSPTS", 0xE9, 2, 0xC3, 0xA9, 0xFF, 0xFF, 0, 0), 0u);
    EXPECT_EQ(rscpeo4__enter_out_4code(t2, "TCPSPTS", 0xE9, 1, 0x65, 0, 0, 0, 0, 0), 0u);
    // The top byte is the length, followed by up to three code bytes from the left. The 0xFF
    // arguments lie beyond length 2 and must not reach the word. The second call still returns 0
    // although it changed nothing.
    EXPECT_EQ(T3Word(t2, 0xE9), 0x02C3A900u); // the first kept
    // The 1 before the last argument asks for replacement. 0xAA lies beyond the length of 1 and is
    // dropped like the 0xFF bytes above.
    EXPECT_EQ(rscpeo4__enter_out_4code(t2, "TCPSPTS", 0xE9, 1, 0x65, 0xAA, 0, 0, 1, 0), 0u);
    EXPECT_EQ(T3Word(t2, 0xE9), 0x01650000u); // replaced, only the code's own byte
    EXPECT_EQ(rscpeo4__enter_out_4code(t2, "TCPSPTS", 0x10000, 3, 1, 2, 3, 0, 0, 0), 0u);
    EXPECT_EQ(T3Word(t2, 0x10000), 0x03010203u);

    const uint32_t t7 = area.first_t7;
    // Four bytes no longer fit beside the length, so they go to the T7 region, which grows
    // downwards, and the word keeps the length and the position in the area.
    EXPECT_EQ(rscpeo4__enter_out_4code(t2, "TCPSPTS", 0x1F600, 4, 0xF0, 0x9F, 0x98, 0x80, 0, 0), 0u);
    EXPECT_EQ(area.first_t7, t7 - 4);
    EXPECT_EQ(T3Word(t2, 0x1F600), 0x04000000u | (t7 - 4));
    EXPECT_EQ(std::string(rscpAreaAt(rscpmp, t7 - 4), 4), "\xF0\x9F\x98\x80");
    const unsigned char longCode[6] = {0xF8, 0xFD, 0, 0x31, 0, 0x30};
    EXPECT_EQ(rscpeo6__enter_out_126code(t2, "TCPSPTL", 0x110124, 6, longCode, 0, 0), 0u);
    // The six bytes follow directly below the four of the code before: 4 + 6 = 10, with no
    // rounding in between.
    EXPECT_EQ(T3Word(t2, 0x110124), 0x06000000u | (t7 - 10));

    // The lengths lie just outside the range of each entry point: 0 and 5 for the form with single
    // bytes, 4 and 127 for the form with an array.
    struct Bad {
        int length;
        bool longForm;
        const char *text;
    } const bad[] = {{0, false, "field CPCODELEN ill.value [1..4]"},
                     {5, false, "field CPCODELEN ill.value [1..4]"},
                     {4, true, "field CPCODELEN ill.value [5..126]"},
                     {127, true, "field CPCODELEN ill.value [5..126]"}};
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.length);
        const rscpReturnCode_t rc = b.longForm
                                        ? rscpeo6__enter_out_126code(t2, "TCPSPTL", 0x41, b.length, longCode, 0, 0)
                                        : rscpeo4__enter_out_4code(t2, "TCPSPTS", 0x41, b.length, 1, 2, 3, 4, 0, 0);
        EXPECT_EQ(rc, 1u);
        EXPECT_EQ(LastText(static_cast<int>(std::strlen(b.text))), b.text);
    }
    // Characters beyond the T2 table get no entry.
    EXPECT_EQ(rscpeo1__enter_out_1code(t2, "TCPSPTS", 1200000 + 128, 0x41, 0, 0), 32u);
}

TEST_F(Builder, InputCodesLinksAndFallbacks) {
    rscpCCC_t &area = *rscpmp;
    const uint32_t root = rscpc1__create_t1();
    ASSERT_NE(root, 0u);
    // A T1 number is the table's position divided by its size. Number 0 can therefore mean
    // failure, since the header lies at the start of the area.
    EXPECT_EQ(root * RSCP_T1_SIZE, area.first_t1);
    const unsigned char a[2] = {0x81, 0x40};
    EXPECT_EQ(rscpei6__enter_in_126code(root, "TCPSPTS", 0x3000, 0, 1, a, 0, -1), 0u);
    EXPECT_EQ(rscpT1(root)[0x81], RSCP_T1_CHAR | 0x3000u);
    // The longer code turns entry 0x81 into a link. The character that stood there moves into the
    // new table as the fallback for each second byte but 0x40, marked with its own code length of
    // 1 in bit 24.
    EXPECT_EQ(rscpei6__enter_in_126code(root, "TCPSPTS", 0x4E00, 0, 2, a, 0, -1), 0u);
    const uint32_t link = rscpT1(root)[0x81];
    ASSERT_EQ(link & RSCP_T1_KIND, RSCP_T1_LINK);
    const uint32_t *next = rscpT1(link & RSCP_T1_VALUE);
    // The loop includes index 256, which no byte value reaches but which carries the fallback too.
    for (int i = 0; i <= 256; ++i)
        ASSERT_EQ(next[i], i == 0x40 ? RSCP_T1_CHAR | 0x4E00u : RSCP_T1_CHAR | 1u << 24 | 0x3000u) << i;

    // A short code entered after a longer one with its prefix becomes the
    // fallback of the longer one's table and of its own table.
    const unsigned char b[2] = {0x82, 0x41};
    EXPECT_EQ(rscpei6__enter_in_126code(root, "TCPSPTS", 0x4E01, 0, 2, b, 0, -1), 0u);
    EXPECT_EQ(rscpei6__enter_in_126code(root, "TCPSPTS", 0x3001, 0, 1, b, 0, -1), 0u);
    // Entering the long code first has to give the same kind of table as the other order: the
    // exact match at 0x41 stays, and the free entries take the fallback.
    const uint32_t *second = rscpT1(rscpT1(root)[0x82] & RSCP_T1_VALUE);
    EXPECT_EQ(second[0x41], RSCP_T1_CHAR | 0x4E01u);
    EXPECT_EQ(second[0x42], RSCP_T1_CHAR | 1u << 24 | 0x3001u);
    EXPECT_EQ(second[256], RSCP_T1_CHAR | 1u << 24 | 0x3001u);
    EXPECT_EQ(rscpT1(root)[257], RSCP_T1_CHAR | 1u << 24 | 0x3001u);

    for (int length : {0, 127}) {
        EXPECT_EQ(rscpei6__enter_in_126code(root, "TCPSPTS", 0x41, 0, length, a, 0, -1), 1u);
        EXPECT_EQ(LastText(34), "field CPCODELEN ill.value [1..126]");
    }
    const unsigned char c[1] = {0x43};
    EXPECT_EQ(rscpei6__enter_in_126code(root, "TCPSPTS", 0x43, 0, 1, c, 0, 12), 1u);
    EXPECT_EQ(LastText(25), "prefix ill.value [-1..11]");
    EXPECT_EQ(rscpT1(root)[0x43], RSCP_T1_CHAR | 0x43u); // in the root all the same

    // Group 2 starts below entry 2 of the root.
    EXPECT_EQ(rscpei6__enter_in_126code(root, "ISO-2022", 0x44, 0, 1, c, 0, 2), 0u);
    EXPECT_EQ(rscpT1(rscpT1(root)[2] & RSCP_T1_VALUE)[0x43], RSCP_T1_CHAR | 0x44u);
}

TEST_F(Builder, InputRules) {
    const uint32_t root = rscpc1__create_t1();
    const unsigned char utf8[4] = {0xE4, 0xB8, 0x80};
    // Short mode: the rule at the lead byte, the engine decodes the rest.
    EXPECT_EQ(rscpeir__enter_in_rule(root, "TCPSRULE", 0, 51, 0, 3, utf8, 0, 1, -1), 0u);
    // The length 3 is kept beside the rule, so one root entry is enough for the whole three-byte
    // sequence.
    EXPECT_EQ(rscpT1(root)[0xE4], RSCP_T1_RULE | 3u << 24 | 51u);
    // The full path: links down to the last byte.
    const unsigned char seq[3] = {0x1B, 0x24, 0x42};
    EXPECT_EQ(rscpeir__enter_in_rule(root, "ISO-2022", 0, 71, 1, 3, seq, 0, 0, -1), 0u);
    // t2 and t3 are numbers of T1 tables here, for the second and third byte of the sequence, not
    // T2 or T3 tables.
    const uint32_t t2 = rscpT1(root)[0x1B] & RSCP_T1_VALUE;
    const uint32_t t3 = rscpT1(t2)[0x24] & RSCP_T1_VALUE;
    // In an input entry the parameter starts at bit 13, so parameter 1 and rule 71 give 0x2047
    // below the length.
    EXPECT_EQ(rscpT1(t3)[0x42], RSCP_T1_RULE | 3u << 24 | 1u << 13 | 71u);
    // A character on the path wins.
    const unsigned char one[1] = {0x41};
    rscpei6__enter_in_126code(root, "TCPSPTS", 0x41, 0, 1, one, 0, -1);
    EXPECT_EQ(rscpeir__enter_in_rule(root, "TCPSRULE", 0, 12, 0, 1, one, 1, 1, -1), 0u);
    EXPECT_EQ(rscpT1(root)[0x41], RSCP_T1_CHAR | 0x41u);
    // Parameter 64 is out of range and gives 1, while an empty sequence has its own code, 16.
    EXPECT_EQ(rscpeir__enter_in_rule(root, "TCPSRULE", 0, 12, 64, 1, one, 1, 1, -1), 1u);
    EXPECT_EQ(rscpeir__enter_in_rule(root, "TCPSRULE", 0, 12, 0, 0, one, 1, 1, -1), 16u);
}

TEST_F(Builder, VariantsCopyBeforeTheyChange) {
    const uint32_t root = rscpc1__create_t1();
    const unsigned char a[2] = {0x81, 0x40};
    rscpei6__enter_in_126code(root, "TCPSPTS", 0x4E00, 0, 2, a, 0, -1);
    const uint32_t shared = rscpT1(root)[0x81] & RSCP_T1_VALUE;
    std::vector<uint32_t> before(rscpT1(shared), rscpT1(shared) + RSCP_T1_WORDS);

    // Saved again after the root and its second table exist, so that the counts below show the
    // copies alone.
    rscpsst__save_state_of_tabs();
    // T1 tables grow up towards first_t2, so this number is an upper bound for the T1 numbers that
    // can occur while copying.
    rscpsct1__start_copying_of_t1_tables(rscpmp->first_t2 / RSCP_T1_SIZE);
    const uint32_t variant = rscpd1__duplicate_t1(root);
    // The duplicated root still links to the shared second table. Reporting it as copied keeps the
    // next entry from copying the root a second time.
    rscpct1__copied_t1_table(variant);
    const unsigned char b[2] = {0x81, 0x41};
    EXPECT_EQ(rscpei6__enter_in_126code(variant, "TCPSPTS", 0x4E01, 1, 2, b, 0, -1), 0u);
    rscpfct1__finish_copying_of_t1_tables();
    // The 9s show that rscpat__ask_tabs really writes its results, zeros included.
    uint32_t t1 = 9, t2 = 9, t3 = 9;
    rscpat__ask_tabs(&t1, &t2, &t3);
    EXPECT_EQ(t1, 2u); // the root and the shared table, each copied once
    EXPECT_EQ(t2, 0u);
    EXPECT_EQ(t3, 0u);
    EXPECT_EQ(std::vector<uint32_t>(rscpT1(shared), rscpT1(shared) + RSCP_T1_WORDS), before);
    const uint32_t copy = rscpT1(variant)[0x81] & RSCP_T1_VALUE;
    EXPECT_NE(copy, shared);
    EXPECT_EQ(rscpT1(copy)[0x40], RSCP_T1_CHAR | 0x4E00u);
    EXPECT_EQ(rscpT1(copy)[0x41], RSCP_T1_CHAR | 0x4E01u);
}

TEST_F(Builder, TakingBackAfterAnOverflow) {
    rscpCCC_t &area = *rscpmp;
    rscpc1__create_t1();
    rscpc2__create_t2();
    rscpc3__create_t3();
    rscpsst__save_state_of_tabs();
    const uint32_t end1 = area.end_t1;
    const uint32_t first2 = area.first_t2;
    const uint16_t counts[3] = {area.noof_t1, area.noof_t2, area.noof_t3};
    const uint32_t t7 = area.first_t7;

    // These allocations come after the save: a T2, a T3 for the character's block and four bytes
    // of T7. The taking back has to undo the tables as well as the T1s of the loop.
    const uint32_t t2 = rscpc2__create_t2();
    rscpeo4__enter_out_4code(t2, "TCPSPTS", 0x1F600, 4, 1, 2, 3, 4, 0, 0);
    while (rscpc1__create_t1() != 0) {
    }
    // The failed creation took everything back already.
    EXPECT_EQ(area.overflow, 1u);
    EXPECT_EQ(area.end_t1, end1);
    EXPECT_EQ(area.first_t2, first2);
    EXPECT_EQ(area.noof_t1, counts[0]);
    EXPECT_EQ(area.noof_t2, counts[1]);
    EXPECT_EQ(area.noof_t3, counts[2]);
    EXPECT_EQ(area.frag_t3, 0u);
    EXPECT_EQ(area.first_t7, t7 - 4); // the T7 region is not taken back
    // The range covers all that was allocated after the save, from the T1s at its lower end to the
    // T2 just below first2.
    const char *freed = rscpAreaAt(rscpmp, end1);
    EXPECT_TRUE(std::all_of(freed, freed + (first2 - end1), [](char b) { return b == 0; }));
    EXPECT_EQ(Text(rscple_last_error()->entry[0].messageId, 3), "F1A");
}

TEST_F(Builder, NoT2WhenTheT1RegionHasPassedIt) {
    rscpCCC_t &area = *rscpmp;
    area.end_t1 = area.first_t2 + RSCP_T1_SIZE; // a damaged boundary
    uint32_t position = 7;
    // With end_t1 above first_t2 an unsigned difference would wrap round to a huge free room, so
    // the allocation has to compare the boundaries. The 7 shows that the position is set to 0 on
    // failure.
    EXPECT_EQ(rscpaT2__allocate_a_T2(nullptr, &position), 32u);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(area.overflow, 1u);
    EXPECT_EQ(LastText(38), "QORPARAM(rsts/ccc/cachesize) too small");
    // Put back before TearDown works on the area again.
    area.end_t1 = area.first_t1;
}

} // namespace
