// Table dumps (modes 5-9) of hand-made T1, T2 and T3 tables in the cache, its
// area dump, the object-cache listing and refused parameters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache_fixture.h"
#include "rscp/rscpccc.h"
#include "rscp/rscpls.h"
#include "rscp/rscpml.h"

namespace {

using namespace rscptest;

// The look function's callback takes text and length but no context pointer, so the lines gather
// in this file-wide list. It has to be emptied before each look, or lines of the previous one
// would be compared too.
std::vector<std::string> dumped;
void CollectDumped(const QOR_UC *text, int length) { dumped.emplace_back(text, length); }

// The tests write entries straight into tables of the cache, look at them through one dump mode
// and compare whole lines, so column widths and trailing blanks count as well.
class Inspector : public CacheTest {
  protected:
    void SetUp() override {
        CacheTest::SetUp();
        Init();
        dumped.clear();
    }
    // The parameter is filled with zero bytes up to eight, so callers give only the leading ones
    // that matter. The look must return 0; refused parameters are therefore tested without this
    // helper.
    static std::vector<std::string> Look(int mode, std::vector<unsigned char> parameter = {}) {
        parameter.resize(8);
        dumped.clear();
        EXPECT_EQ(rscpls__look_single(mode, parameter.data(), CollectDumped, ~0u), 0u) << mode;
        return dumped;
    }
    // Writes the low bytes of the value, highest first, as the dump parameters expect numbers:
    // Be(0x2A5, 3) gives 00 02 A5.
    static std::vector<unsigned char> Be(uint32_t value, int bytes) {
        std::vector<unsigned char> out;
        for (int i = bytes - 1; i >= 0; --i)
            out.push_back(static_cast<unsigned char>(value >> (8 * i)));
        return out;
    }
    static std::vector<unsigned char> Join(std::vector<unsigned char> a, const std::vector<unsigned char> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
};

TEST_F(Inspector, T1Entries) {
    const uint32_t t1 = rscpc1__create_t1();
    ASSERT_NE(t1, 0u);
    uint32_t *table = rscpT1(t1);
    // A character entry carries its length from bit 24 up and its value at the bottom, hence
    // "len=1" and 65 = 41 in the expected line.
    table[0x41] = RSCP_T1_CHAR | 1u << 24 | 0x41;
    table[0x82] = RSCP_T1_LINK | 7;
    // A rule entry packs three numbers: length 5 from bit 24, attribute 9 from bit 13 and rule 52
    // in the low bits.
    table[0x90] = RSCP_T1_RULE | 5u << 24 | 9u << 13 | 52;
    // Entry 256 lies behind the 256 byte values and is printed as [tr] instead of a hexadecimal
    // index. Its two bytes 0x4142 show as 16706 in decimal.
    table[256] = RSCP_T1_TWO_OUT | 0x4142;
    const std::string n = std::to_string(t1);
    struct Case {
        int index;
        std::string line;
    } const cases[] = {
        {0x41, "T1[" + n + "][41]= code          65 =      41  len=1                "},
        {0x82, "T1[" + n + "][82]= next tab       7 =       7                       "},
        {0x90, "T1[" + n + "][90]= rule          52            len=5    attr= 9     "},
        {256, "T1[" + n + "][tr]= 2 bytes    16706 =    4142                       "},
        {257, "T1[" + n + "][0x101]= ERROR          0 =       0                       "},
    };
    for (const Case &c : cases) {
        // Mode 1 reads the table number from two bytes and mode 4 from four; the two-byte index
        // follows directly, and both must give the same line.
        EXPECT_EQ(Look(1, Join(Be(t1, 2), Be(c.index, 2))), std::vector<std::string>{c.line});
        EXPECT_EQ(Look(4, Join(Be(t1, 4), Be(c.index, 2))), std::vector<std::string>{c.line});
    }
}

TEST_F(Inspector, T3EntriesAloneAndWhole) {
    const uint32_t t3 = rscpc3__create_t3();
    ASSERT_NE(t3, 0u);
    const unsigned char five[5] = {0xF0, 0x01, 0x02, 0x03, 0x04};
    const unsigned char seven[7] = {1, 2, 3, 4, 5, 6, 7};
    uint32_t fivePosition = 0, sevenPosition = 0;
    // Five or seven bytes do not fit into the 24 bits below the length, so they are stored in the
    // cache and the entry holds their position. The shorter characters of entries 1 and 2 stand in
    // the entry itself, left-aligned: 41 is written as 0x410000.
    ASSERT_EQ(rscpsc7__store_in_cache_7(five, 5, &fivePosition, nullptr), 0u);
    ASSERT_EQ(rscpsc7__store_in_cache_7(seven, 7, &sevenPosition, nullptr), 0u);
    uint32_t *entries = rscpT3(t3);
    entries[1] = 1u << 24 | 0x410000;
    entries[2] = 3u << 24 | 0xE282AC;
    entries[3] = 5u << 24 | fivePosition;
    entries[4] = 7u << 24 | sevenPosition;
    entries[5] = RSCP_T3_RULE | 0x1234u << 8 | 68;
    const std::string n = std::to_string(t3);
    struct Case {
        int character;
        std::string line;
    } const cases[] = {
        {0, "T3[" + n + "][x+  0]=  (!)   00/00 00 00"},
        {1, "T3[" + n + "][x+  1]=           41"},
        {2, "T3[" + n + "][x+  2]=           e2 82 ac"},
        {3, "T3[" + n + "][x+  3]=           f0 01 02 03 04"},
        {4, "T3[" + n + "][x+  4]= (len=  7) 01 02 03 04 05..."},
        {5, "T3[" + n + "][x+  5]=           Rule 68  (0x1234)"},
    };
    // The whole dump has one line for each of the 128 entries, so the character doubles as the
    // index into it.
    const std::vector<std::string> whole = Look(7, Be(t3, 4));
    ASSERT_EQ(whole.size(), 128u);
    for (const Case &c : cases) {
        std::vector<unsigned char> p = Be(t3, 4);
        // Mode 5 finds the character in the seventh byte: four bytes of table number, two zero
        // bytes, then the character.
        p.resize(6);
        p.push_back(static_cast<unsigned char>(c.character));
        EXPECT_EQ(Look(5, p), std::vector<std::string>{c.line});
        EXPECT_EQ(whole[c.character], c.line);
    }
}

TEST_F(Inspector, T2EntriesAndRunsOfEmptyBlocks) {
    const uint32_t t2 = rscpc2__create_t2();
    ASSERT_NE(t2, 0u);
    uint16_t *blocks = rscpT2(t2);
    // One block entry stands for 128 characters, so a character's block is its code divided by
    // 128.
    blocks[0] = RSCP_T2_T3 | 0x12;
    // The attribute sits from bit 7 up, above the rule number: 3 and 10 print as "( 10) a=  3".
    // With attribute 0, as in block 6, the "a=" part is left out.
    blocks[5] = RSCP_T2_RULE | 3u << 7 | 10;
    blocks[6] = RSCP_T2_RULE | 14;
    const std::string n = std::to_string(t2);
    // 0x2A5 is 677, and 677 / 128 gives block 5, which covers 0x280 to 0x2FF.
    EXPECT_EQ(Look(2, Join(Be(t2, 4), Be(0x2A5, 3))),
              std::vector<std::string>{"T2[" + n + "][5]   /* [000280..0002ff] */ = out_rule_U2h   ( 10) a=  3"});
    EXPECT_EQ(Look(2, Join(Be(t2, 4), Be(0x300, 3))),
              std::vector<std::string>{"T2[" + n + "][6]   /* [000300..00037f] */ = out_rule_U2l   ( 14)"});
    EXPECT_EQ(Look(2, Join(Be(t2, 4), Be(0x41, 3))),
              std::vector<std::string>{"T2[" + n + "][0]   /* [000000..00007f] */ = T3 index 0x0012"});
    EXPECT_EQ(Look(2, Join(Be(t2, 4), Be(0x100, 3))),
              std::vector<std::string>{"T2[" + n + "][2]   /* [000100..00017f] */ = *sorry:          (0000)"});

    const std::vector<std::string> all = Look(6, Be(t2, 4));
    // Blocks 1 to 4 are an empty run: its first block, an ellipsis line and its last block are
    // printed. The list ends with block 7, the first empty one behind the rules. An empty block
    // reads (0x0000) here but (0000) in the single look.
    const std::vector<std::string> expected = {
        "T2[" + n + "][  0*128]   /* [000000..00007f] */ = T3 index 0x0012",
        "T2[" + n + "][  1*128]   /* [000080..0000ff] */ = *sorry:          (0x0000)",
        "T2[" + n + "][ ...                                *sorry|",
        "T2[" + n + "][  4*128]   /* [000200..00027f] */ = *sorry' ",
        "T2[" + n + "][  5*128]   /* [000280..0002ff] */ = out_rule_U2h   ( 10) a=  3",
        "T2[" + n + "][  6*128]   /* [000300..00037f] */ = out_rule_U2l   ( 14)",
        "T2[" + n + "][  7*128]   /* [000380..0003ff] */ = *sorry:          (0x0000)",
    };
    EXPECT_EQ(all, expected);
}

TEST_F(Inspector, AreaDumpLimitsAndObjectCache) {
    const std::vector<std::string> limits = Look(3);
    ASSERT_EQ(limits.size(), 2u);
    EXPECT_EQ(limits[0], "max.QOR char.no=" + std::to_string(rscpmp->tcp01_mappings));
    EXPECT_EQ(limits[1], "max.  U char.no=" + std::to_string(rscpmp->max_intern_uchar));

    const std::vector<std::string> dump = Look(8);
    ASSERT_FALSE(dump.empty());
    EXPECT_EQ(dump[0].substr(0, 7), "     0 ");
    std::size_t skipped = 0;
    for (std::size_t i = 0; i < dump.size(); ++i) {
        // A line of three dots stands for a run of left-out lines, so two of them must not follow
        // each other.
        if (dump[i] == "...") {
            ++skipped;
            EXPECT_TRUE(i == 0 || dump[i - 1] != "...");
            continue;
        }
        // Other lines are 72 characters wide, with 16 characters of text between the bars at 54
        // and 71.
        ASSERT_EQ(dump[i].size(), 72u) << dump[i];
        ASSERT_EQ(dump[i][54], '|');
        EXPECT_EQ(dump[i][71], '|');
    }
    EXPECT_GT(skipped, 0u);
    EXPECT_LT(dump.size(), rscpmp->length / 16) << "zero runs stand as one line";
    EXPECT_EQ(dump[0].substr(0, 18), "     0 4D 00 00 00");

    // The listing has to be taken before the first rscpCActivate; afterwards the cache holds the
    // object and a second line appears.
    EXPECT_EQ(Look(9), std::vector<std::string>{"| rscpCActivate's cache is empty."});
    rscpCObj_t o = ConverterObject("1100", "4110");
    ASSERT_EQ(rscpCActivate(&o), 0u);
    const std::vector<std::string> cache = Look(9);
    ASSERT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache[0], "| rscpCActivate's cache:");
    EXPECT_EQ(cache[1].rfind("|  1 cnt=", 0), 0u) << cache[1];
}

TEST_F(Inspector, IllegalParameters) {
    std::vector<unsigned char> far = Be(0xFFFFFFF, 4);
    far.resize(8);
    struct Case {
        int mode;
        std::vector<unsigned char> parameter;
    } const cases[] = {{0, {}}, {10, {}}, {-1, {}}, {1, {0, 0, 0, 0}}, {4, far}, {5, far}, {6, far}, {2, far}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        std::vector<unsigned char> p = c.parameter;
        p.resize(8);
        dumped.clear();
        // Without clearing, errors of the previous case could add to the count, which must be
        // exactly 1.
        rscpce_clear_error();
        EXPECT_EQ(rscpls__look_single(c.mode, p.data(), CollectDumped, ~0u), 1u);
        const rscpErrorInfo_t *e = rscple_last_error();
        ASSERT_EQ(e->count, 1);
        EXPECT_EQ(std::string(e->entry[0].messageId, 3), "F44");
        EXPECT_EQ(std::string(e->entry[0].text, 17), "illegal parameter");
        EXPECT_TRUE(dumped.empty());
    }
}

} // namespace
