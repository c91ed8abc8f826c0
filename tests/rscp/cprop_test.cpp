// Code page properties from the lookup records and the output of range,
// ISO-2022 and icon rules (ranges checked against iconv).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cache_fixture.h"
#include "iconv_oracle.h"
#include "rscp/rscpc.h"
#include "rscp/rscpcp.h"
#include "rscp/rscpcrul.h"
#include "rscp/rscpdbcp.h"
#include "rscp/rscplc.h"

namespace {

using namespace rscptest;

// Checks code page properties, the record cache and the output rules by calling the library's
// functions directly, on a cache that the fixture initialises anew for each test. The first two
// tests read lookup records, by way of the property functions or GetCPInfo. The later ones take a
// rule number or a rule record and compare the bytes written with iconv's or with literal
// sequences. They share the cache behind rscpmp: the range rules are there only after
// rscplc__load_codepage, and a designation must be registered with add2022 before a character is
// written with it.
class Properties : public CacheTest {
  protected:
    void SetUp() override {
        CacheTest::SetUp();
        Init();
        h_rscpscmck_known = 0;
    }
    void TearDown() override {
        // Cleared again on the way out, so that a shortcut option set by a test is not still
        // remembered by the next one.
        h_rscpscmck_known = 0;
        CacheTest::TearDown();
    }
};

TEST_F(Properties, KindsFamiliesAndBlanks) {
    struct Case {
        const char *codePage;
        int kind;
        char dbKind;
        int length;
        // The high word is the blank's length in bytes, the low word its bytes with the first one
        // lowest. For 4102 the blank is 00 20, so the low word is 0x2000; for 4103 it is 20 00,
        // which gives 0x20.
        uint64_t space;
    } const cases[] = {
        {"1100", 3, 'A', 1, 0x1'00000020}, {"0120", 2, 'E', 1, 0x1'00000040},
        {"4110", 4, 'U', 1, 0x1'00000020}, {"4102", 5, 'U', 2, 0x2'00002000},
        {"4103", 6, 'U', 2, 0x2'00000020}, {"8000", 3, 'A', 1, 0}, // its blank is known once its tables are loaded
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.codePage);
        EXPECT_EQ(rscpKindiOfCP(c.codePage), c.kind);
        EXPECT_EQ(rscpDBKindOfCP(c.codePage), c.dbKind);
        EXPECT_EQ(rscpLengthOfBasicChar(c.codePage), c.length);
        EXPECT_EQ(getSpaceOfCP(c.codePage), c.space);
        EXPECT_EQ(rscpcpe_code_page_exists(c.codePage), 0u);
    }
    EXPECT_EQ(rscpGetCPFamily("4110"), 12u);
    EXPECT_EQ(rscpIsStacking("4110"), 1);
    // Unknown pages: the look-up's report, then 0; the database kind by
    // the first digit.
    EXPECT_EQ(rscpLengthOfBasicChar("9999"), 0);
    EXPECT_EQ(LastId(), "F43");
    EXPECT_EQ(rscpKindiOfCP("9999"), 0);
    EXPECT_EQ(rscpDBKindOfCP("0999"), 'E');
    EXPECT_EQ(rscpDBKindOfCP("4299"), 'U');
    // A leading 4 is not enough: 4299 gives 'U', but 4999 gives 0.
    EXPECT_EQ(rscpDBKindOfCP("4999"), 0);
    rscpCPInfo record{};
    record.blankLength = 2;
    record.blank[1] = 0x20;
    record.nlsMajor = 19;
    EXPECT_EQ(rscpCtrlCodeKindOfLookup(&record), 1);
    record.nlsMajor = 13;
    EXPECT_EQ(rscpCtrlCodeKindOfLookup(&record), 7);

    // With the shortcut option no look-up is needed.
    profile["rscp/shortcut_many_converters"] = "1";
    // The option was set after earlier calls, so what they remembered has to be dropped before it
    // can take effect.
    h_rscpscmck_known = 0;
    EXPECT_EQ(rscpLengthOfBasicChar("4105"), 4);
    EXPECT_EQ(getSpaceOfCP("4105"), 0x4'00000020u);
    EXPECT_EQ(getSpaceOfCP("4104"), 0x4'20000000u);
}

TEST_F(Properties, TwoSlotCacheOfRecords) {
    rscpCPInfo r;
    // Only differences from the starting count are compared, so searches made before this point do
    // not matter.
    const auto searches = [] { return h_rscp_thr_data.pending.lookups; };
    const uint32_t start = searches();
    ASSERT_EQ(GetCPInfo("1100", &r), 0u);
    ASSERT_EQ(GetCPInfo("4110", &r), 0u);
    EXPECT_EQ(searches(), start + 2);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(GetCPInfo("1100", &r), 0u);
        ASSERT_EQ(GetCPInfo("4110", &r), 0u);
    }
    EXPECT_EQ(searches(), start + 2);
    EXPECT_EQ(std::string(r.codePage, 4), "4110");
    // A third replaces the slot not used last (1100's).
    ASSERT_EQ(GetCPInfo("8000", &r), 0u);
    ASSERT_EQ(GetCPInfo("4110", &r), 0u);
    EXPECT_EQ(searches(), start + 3);
    // 4110 was used last, so 1100 now displaces 8000 and costs the fourth search.
    ASSERT_EQ(GetCPInfo("1100", &r), 0u);
    EXPECT_EQ(searches(), start + 4);
    // A new generation searches again.
    ++rscpmp->reorg_version;
    h_last_reorg_version_seen = rscpmp->reorg_version;
    // 1100 was fetched just before and would be a hit, had the generation not changed.
    ASSERT_EQ(GetCPInfo("1100", &r), 0u);
    EXPECT_EQ(searches(), start + 5);
}

TEST_F(Properties, RangeRulesAgreeWithIconv) {
    rscpCPInfo *r = const_cast<rscpCPInfo *>(Lookup("8401"));
    ASSERT_EQ(rscplc__load_codepage(21, r), 0u);
    ASSERT_EQ(rscpmp->ruleInfo_count, 13u);
    unsigned char code[4];
    int count = 0;
    ASSERT_EQ(XMLRuleOut(&rscpmp->rules[0], 0x452, code, &count, 4), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(code), 4), "\x81\x30\xD3\x30");
    // The failures are told apart: 1 when the code does not fit the room given, 2 for a character
    // below the rule's range, 3 for one above it.
    EXPECT_EQ(XMLRuleOut(&rscpmp->rules[0], 0x452, code, &count, 3), 1);
    EXPECT_EQ(XMLRuleOut(&rscpmp->rules[0], 0x100, code, &count, 4), 2);
    EXPECT_EQ(XMLRuleOut(&rscpmp->rules[0], 0x2010, code, &count, 4), 3);

    IconvConverter gb("GB18030", "UTF-32LE");
    std::size_t checked = 0;
    for (uint32_t i = 0; i < rscpmp->ruleInfo_count; ++i) {
        const rscpRuleInfo_t &rule = rscpmp->rules[i];
        for (uint32_t c = rule.lowest; c <= rule.highest; ++c) {
            const std::string want = gb(Utf32(c));
            ASSERT_FALSE(want.empty()) << std::hex << c;
            // iconv follows the 2005 edition, which moved a few characters
            // of these ranges to two-byte codes.
            if (want.size() != 4)
                continue;
            ASSERT_EQ(XMLRuleOut(&rule, c, code, &count, 4), 0) << std::hex << c;
            ASSERT_EQ(std::string(reinterpret_cast<char *>(code), 4), want) << std::hex << c;
            uint32_t back = 0;
            // No length is passed, so the size check above must come first: the input has to hold
            // a full four-byte code.
            ASSERT_EQ(XMLRuleIn(&rule, &back, reinterpret_cast<const unsigned char *>(want.data())), 0);
            ASSERT_EQ(back, c);
            ++checked;
        }
    }
    // Leaves room for at most 202 characters skipped because iconv gives them a shorter code.
    EXPECT_GT(checked, 1081000u); // of 1081203 in the thirteen ranges
    ASSERT_EQ(XMLRuleOut(&rscpmp->rules[12], 0x10FFFF, code, &count, 4), 0);
    // Counted from 90 30 81 30, which is U+10000: 83 * 12600 + 2 * 1260 + 25 * 10 + 5 = 1048575,
    // or 0xFFFFF, which leads to U+10FFFF.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(code), 4), "\xE3\x32\x9A\x35");
    // The last byte of a four-byte code runs from 30 to 39, so 3A is malformed, whereas the next
    // case is well formed but lies before the rule's first code, 81 30 D3 30.
    const unsigned char outside[4] = {0x81, 0x30, 0x81, 0x3A};
    uint32_t c = 0;
    EXPECT_EQ(XMLRuleIn(&rscpmp->rules[0], &c, outside), 1);
    const unsigned char below[4] = {0x81, 0x30, 0x81, 0x30};
    EXPECT_EQ(XMLRuleIn(&rscpmp->rules[0], &c, below), 3);
}

TEST_F(Properties, DesignatedCodesShareTheirDesignation) {
    const unsigned char strt[3] = {0x1B, 0x24, 0x42};
    const unsigned char back[3] = {0x1B, 0x28, 0x4A};
    const unsigned char ascii[3] = {0x1B, 0x28, 0x42};
    ASSERT_EQ(add2022(3, strt, 3, back), 0u);
    ASSERT_EQ(add2022(3, ascii, 3, back), 0u);
    // Carries the last designation from call to call, so one object must serve the whole output.
    rscpCObj_t o{};
    unsigned char out[32];
    unsigned char *at = out;
    ASSERT_EQ(JIS__to__l_out(&o, out, &at, out + sizeof out, 58, 0x3021), 0u);
    // The second character goes over the closing ESC ( J, which is then written again behind it: 8
    // bytes grow to 10, not 16.
    ASSERT_EQ(JIS__to__l_out(&o, out, &at, out + sizeof out, 58, 0x3022), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), at - out), "\x1B$B0!0\"\x1B(J");
    // Another designation after it ends the first one's group.
    ASSERT_EQ(S1B__to__l_out(&o, out, &at, out + sizeof out, 74, 'A'), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), at - out), "\x1B$B0!0\"\x1B(B"
                                                                    "A\x1B(J");
    // Designations are numbered from 1 in the order they were added, so 2 is the ASCII one.
    EXPECT_EQ(rscpCOutLast2022(&o), 2u);
    // No room: nothing written.
    unsigned char *before = at;
    // Going back to the first designation replaces the 3 closing bytes with 8, a net 5, one more
    // than the room left.
    EXPECT_EQ(JIS__to__l_out(&o, out, &at, at + 4, 58, 0x3023), 32u);
    EXPECT_EQ(at, before);
    EXPECT_EQ(FromPage("ISO-2022-JP", std::string("\x1B$B0!\x1B(J")), 0x4E9Cu);
}

TEST_F(Properties, IconLayoutsAndHelpers) {
    struct Case {
        uint32_t rule;
        // The literals are split because a hex escape would otherwise take the digit after it as
        // its own.
        const char *bytes;
        // Given explicitly, since the zero bytes inside would end a C string early.
        int length;
    } const cases[] = {{53,
                        "\xF8\xFD\x00"
                        "1\x00"
                        "0",
                        6},
                       {54,
                        "\xFD\xF8"
                        "1\x00"
                        "0\x00",
                        6},
                       {55,
                        "\xEF\xA3\xBD"
                        "10",
                        5},
                       {56,
                        "\x00\x00\xF8\xFD\x00\x00\x00"
                        "1\x00\x00\x00"
                        "0",
                        12},
                       {57,
                        "\xFD\xF8\x00\x00"
                        "1\x00\x00\x00"
                        "0\x00\x00\x00",
                        12}};
    for (const Case &c : cases) {
        unsigned char out[12];
        unsigned char *at = out;
        // Preset to a value no case expects, so that a call that leaves it unset is noticed.
        int status = 9;
        Rulebased__t1e_icon__to__l_out(0x110100 + 36, c.rule, &at, out + sizeof out, &status);
        EXPECT_EQ(status, 0) << c.rule;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), at - out), std::string(c.bytes, c.length)) << c.rule;
        at = out;
        // One byte short of the whole icon: it must be refused entirely, with the position left
        // alone, not written in part.
        Rulebased__t1e_icon__to__l_out(0x110100 + 36, c.rule, &at, out + c.length - 1, &status);
        EXPECT_EQ(status, 1) << c.rule;
        EXPECT_EQ(at, out);
    }
    char text[RSCP_SHOW_BYTES];
    const unsigned char bytes[12] = {0, 1, 2, 0xAB, 4, 5, 6, 7, 8, 9, 10, 11};
    show_bytes(text, bytes, 12);
    // The length shown is the full 12, while the data stops after 10 bytes.
    EXPECT_STREQ(text, "len=12,data=000102ab040506070809");
    EXPECT_STREQ(rscpcId(1), "//src/rscp/rscpcrul.cpp#1 $");
}

} // namespace
