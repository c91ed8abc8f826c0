// The segment interpreter: range rule records, ISO-2022 attributes and
// tables (checked against iconv), the errors of segments and of the
// loader, and every code page with built-in segments in every slot.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cache_fixture.h"
#include "iconv_oracle.h"
#include "rscp/rscpdbcp.h"
#include "rscp/rscpdl_internal.h"
#include "rscp/rscplc.h"
#include "rscp/rscpml.h"

namespace {

using namespace rscptest;

std::string Hex(const unsigned char *bytes, int n) {
    std::string s;
    char b[3];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", bytes[i]);
        s += b;
    }
    return s;
}

// Segments of a test: a build segment of 101 members and one of 100.
const F5Build_t *FixtureMembers(int count) {
    static std::vector<F5Build_t> rows;
    rows.assign(static_cast<std::size_t>(count), F5Build_t{{'A', 'S', 'C', 'I', 'I'}, 1, 0, 0});
    rows.push_back(F5Build_t{{' ', ' ', ' ', ' ', ' '}, 0, 0, 0});
    return rows.data();
}
F5Seg_t h_fixture{};
const F5Seg_t *FixtureLookup(const char id[5]) {
    return std::memcmp(id, "TEST ", 5) == 0 ? &h_fixture : rscpf5gsr_get_f5_segment_raw(id);
}

class Segments : public CacheTest {
  protected:
    void SetUp() override {
        CacheTest::SetUp();
        Init();
    }
    void TearDown() override {
        h_rscp_segment_lookup = rscpf5gsr_get_f5_segment_raw;
        CacheTest::TearDown();
    }
};

TEST_F(Segments, RangeRulesFillSharedRecords) {
    ASSERT_EQ(rscplc__load_codepage(21, LookupRecord("8401")), 0u);
    const rscpCCC_t &area = *rscpmp;
    ASSERT_EQ(area.ruleInfo_count, 13u);
    const rscpRuleInfo_t &gb181 = area.rules[0];
    EXPECT_EQ(std::string(gb181.attr1, gb181.attr1Length), "0452,200F,8130D330");
    EXPECT_EQ(gb181.lowest, 0x452u);
    EXPECT_EQ(gb181.highest, 0x200Fu);
    EXPECT_EQ(gb181.seqLg, 4);
    EXPECT_EQ(gb181.uidFirst, 286);
    const int widths[4] = {126, 10, 126, 10};
    const int weights[4] = {12600, 1260, 10, 1};
    const unsigned char byteOf1[4] = {0x81, 0x30, 0xD3, 0x30};
    const unsigned char minV[4] = {0x81, 0x30, 0x81, 0x30};
    const unsigned char maxV[4] = {0xFE, 0x39, 0xFE, 0x39};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(gb181.pos[i].byteOf1, byteOf1[i]) << i;
        EXPECT_EQ(gb181.pos[i].minV, minV[i]) << i;
        EXPECT_EQ(gb181.pos[i].maxV, maxV[i]) << i;
        EXPECT_EQ(gb181.pos[i].byteWidth, widths[i]) << i;
        EXPECT_EQ(gb181.pos[i].weight, weights[i]) << i;
    }
    EXPECT_EQ(area.rules[12].uidFirst, -123464); // below zero: U+10000 lies below the first code's value
    EXPECT_EQ(area.rules[12].lowest, 0x10000u);
    EXPECT_EQ(area.rules[12].highest, 0x10FFFFu);
    // Loading again finds the same records.
    ASSERT_EQ(rscplc__load_codepage(5, LookupRecord("8401")), 0u);
    EXPECT_EQ(area.ruleInfo_count, 13u);
    // A range of more than 100 characters is one rule with the record's
    // number, in T2 and T3.
    const uint32_t t2 = LookupRecord("8401")->out[0].t2;
    EXPECT_EQ(rscpT2(t2)[0x10000 >> 7], 0x4000 + 12 * 128 + 68);
    EXPECT_EQ(rscpT3(rscpT2(t2)[0x452 >> 7] & 0x7FFF)[0x452 & 127], 0x80000000u + 0 * 256 + 68);

    // A full table reuses its last record.
    rscpRange_t range{};
    ASSERT_EQ(rscpgra__getRangeAttr("0020,007E,20", 12, "20,7E", 5, &range), 1);
    for (int i = 13; i < 29; ++i) {
        const std::string name = "R" + std::to_string(i);
        int number = -1;
        prepareXMLRule(name.data(), static_cast<int>(name.size()), "20,7E", 5, range, &number);
        EXPECT_EQ(number, i);
    }
    testing::internal::CaptureStderr();
    int number = -1;
    const rscpRuleInfo_t *last = prepareXMLRule("OVER", 4, "20,7E", 5, range, &number);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "rscpdl.c: prepareXMLRule: ruleInfo_count overfow !\n");
    EXPECT_EQ(number, 28);
    EXPECT_EQ(last, &area.rules[28]);
    EXPECT_EQ(std::string(last->attr1, last->attr1Length), "OVER");
    EXPECT_EQ(area.ruleInfo_count, 29u);
}

TEST_F(Segments, Iso2022Attributes) {
    struct Case {
        const char *first, *second;
        const char *segment; // NULL: error
        int unshift;
        const char *strt, *back, *error;
    } const cases[] = {
        {"SJ1,unsj,", "1B2442,1B284A", "SJ1  ", RSCP_UNSHIFT_SJIS, "1B2442", "1B284A", nullptr},
        {"ASCII", "1B2842,1B284A", "ASCII", RSCP_UNSHIFT_NONE, "1B2842", "1B284A", nullptr},
        {"KSC,UNEUC", "1B242843,0F", "KSC  ", RSCP_UNSHIFT_EUC, "1B242843", "0F", nullptr},
        {"SJ1,unsj,", "1B2442,1B284A,1B", nullptr, 0, nullptr, nullptr, "STRT-BACK-rule: too many words"},
        {"SJ1,unsj,uneuc", "1B2442,1B284A", nullptr, 0, nullptr, nullptr, "STRT-BACK-rule: Don't un-shift twice"},
        // 20 characters: the second attribute continues the last word.
        {"SJ1,1B24424242424242", "424242,1B284A", nullptr, 0, nullptr, nullptr, "STRT-BACK-rule: sequence too long"},
        {"SJIS12,unsj,", "1B2442,1B284A", nullptr, 0, nullptr, nullptr, "STRT-BACK-rule: segment name too long"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        rscpIso2022Attr_t attr;
        const int n1 = static_cast<int>(std::strlen(c.first));
        const int n2 = static_cast<int>(std::strlen(c.second));
        const rscpReturnCode_t rc = rscppia__parse_iso2022_attr(LookupRecord("8200"), c.first, n1, c.second, n2, &attr);
        if (c.segment == nullptr) {
            EXPECT_EQ(rc, 2048u);
            EXPECT_EQ(LastText(), c.error);
            EXPECT_EQ(Text(Last().messageId, 3), "F5L");
            EXPECT_EQ(LastP3(), "TCPSRULE&ATTR1/2&" + std::to_string(n1) + "/" + std::to_string(n2) + "&" + c.first +
                                    "," + c.second + "&");
            continue;
        }
        ASSERT_EQ(rc, 0u);
        EXPECT_EQ(std::string(attr.segment, 5), c.segment);
        EXPECT_EQ(attr.unshift, c.unshift);
        EXPECT_EQ(Hex(attr.strt, attr.strtLength), c.strt);
        EXPECT_EQ(Hex(attr.back, attr.backLength), c.back);
    }
}

TEST_F(Segments, Iso2022InputIsAGroupDirectory) {
    rscpCPInfo *r = LookupRecord("8200");
    ASSERT_EQ(rscplc__load_codepage(5, r), 0u);
    // JISAS registers the Roman set, ESC ( J / ESC ( B, NJ1 ESC $ B /
    // ESC ( B: ESC ( B returns to the plain ASCII of group 0.
    const unsigned char roman[3] = {0x1B, 0x28, 0x4A};
    const unsigned char kanji[3] = {0x1B, 0x24, 0x42};
    const unsigned char back[3] = {0x1B, 0x28, 0x42};
    const int a = get2022IxBy2022(3, roman, 3, back);
    const int k = get2022IxBy2022(3, kanji, 3, back);
    ASSERT_GE(a, 0);
    ASSERT_GE(k, 0);
    EXPECT_EQ(r->designations & 0x3FF, (1 << a) | (1 << k));
    const uint32_t *root = rscpT1(r->in[0].t1);
    for (int g = 0; g < 12; ++g) {
        const bool used = g == 0 || g == a + 1 || g == k + 1;
        EXPECT_EQ((root[g] & RSCP_T1_KIND) == RSCP_T1_LINK, used) << g;
    }
    for (int i = 12; i <= 257; ++i)
        EXPECT_EQ(root[i], 0u) << i;
    // Every group switches by the registered sequences: STRT to its group,
    // BACK to group 0.
    const auto at = [](uint32_t t, const unsigned char *bytes) {
        for (int i = 0; i < 2; ++i)
            t = rscpT1(t)[bytes[i]] & RSCP_T1_VALUE;
        return rscpT1(t)[bytes[2]];
    };
    for (int g : {0, a + 1, k + 1}) {
        const uint32_t group = root[g] & RSCP_T1_VALUE;
        EXPECT_EQ(at(group, roman), RSCP_T1_RULE | 3u << 24 | static_cast<uint32_t>(a + 1) << 13 | 71u) << g;
        EXPECT_EQ(at(group, kanji), RSCP_T1_RULE | 3u << 24 | static_cast<uint32_t>(k + 1) << 13 | 71u) << g;
        EXPECT_EQ(at(group, back), RSCP_T1_RULE | 3u << 24 | 71u) << g;
    }
    // The Roman group holds ASCII with the yen sign and the overline on 5C
    // and 7E, the kanji group JIS codes as iconv reads them after ESC $ B;
    // the control codes come with slot 1, in every group.
    EXPECT_EQ(rscpT1(root[a + 1] & RSCP_T1_VALUE)[0x41], RSCP_T1_CHAR | 0x41u);
    EXPECT_EQ(rscpT1(root[a + 1] & RSCP_T1_VALUE)[0x5C], RSCP_T1_CHAR | 0xA5u);
    EXPECT_EQ(rscpT1(root[a + 1] & RSCP_T1_VALUE)[0x7E], RSCP_T1_CHAR | 0x203Eu);
    const uint32_t *lead = rscpT1(root[k + 1] & RSCP_T1_VALUE);
    int checked = 0;
    for (int b0 = 0x21; b0 <= 0x7E; ++b0) {
        if ((lead[b0] & RSCP_T1_KIND) != RSCP_T1_LINK)
            continue;
        const uint32_t *trail = rscpT1(lead[b0] & RSCP_T1_VALUE);
        for (int b1 = 0x21; b1 <= 0x7E; ++b1) {
            if ((trail[b1] & RSCP_T1_KIND) != RSCP_T1_CHAR)
                continue;
            const std::string text = std::string("\x1B$B") + char(b0) + char(b1) + "\x1B(B";
            ASSERT_EQ(trail[b1] & RSCP_T1_VALUE, FromPage("ISO-2022-JP", text)) << std::hex << b0 << " " << b1;
            ++checked;
        }
    }
    EXPECT_GT(checked, 6800); // JIS X 0208
    ASSERT_EQ(rscplc__load_codepage(6, r), 0u);
    for (int g : {0, a + 1, k + 1}) {
        EXPECT_EQ(rscpT1(rscpT1(r->in[1].t1)[g] & RSCP_T1_VALUE)[0x0A], RSCP_T1_CHAR | 0x0Au) << g;
        EXPECT_EQ(rscpT1(root[g] & RSCP_T1_VALUE)[0x0A], 0u) << g;
    }

    // Output: ASCII as plain codes, the yen sign by rule 73 + a, kanji by
    // rule 58 + k with the JIS code.
    ASSERT_EQ(rscplc__load_codepage(21, r), 0u);
    const auto out = [&](uint32_t c) { return rscpT3(rscpT2(r->out[0].t2)[c >> 7] & 0x7FFF)[c & 127]; };
    EXPECT_EQ(out(0x41), 0x01410000u);
    EXPECT_EQ(out(0xA5), 0x80000000u + 0x5C * 256 + static_cast<uint32_t>(73 + a));
    EXPECT_EQ(out(0x4E9C), 0x80000000u + 0x3021 * 256 + static_cast<uint32_t>(58 + k));
}

TEST_F(Segments, SegmentErrorsTakeEverythingBack) {
    h_rscp_segment_lookup = FixtureLookup;
    rscpCPInfo record = *LookupRecord("1100");
    rscpsst__save_state_of_tabs();
    const uint32_t end = rscpmp->end_t1;
    const uint32_t root = rscpc1__create_t1();

    h_fixture = F5Seg_t{{'T', 'E', 'S', 'T', ' '}, 3, {0, 0}, FixtureMembers(101)};
    EXPECT_EQ(rscplus5__load_unicode_seg_F5(5, &record, "TEST ", root, 0, 5, 0, 0, 0, 9, 0), 1u);
    EXPECT_EQ(LastText(), "Too many rows in TCPSBUILD");
    EXPECT_EQ(Text(Last().messageId, 3), "CPN");
    EXPECT_EQ(rscpmp->end_t1, end);

    // 100 members are fine: the first enters ASCII, the others find it.
    const uint32_t again = rscpc1__create_t1();
    h_fixture.content = FixtureMembers(100);
    EXPECT_EQ(rscplus5__load_unicode_seg_F5(5, &record, "TEST ", again, 0, 5, 0, 0, 0, 9, 0), 0u);
    EXPECT_EQ(rscpT1(again)[0x41], RSCP_T1_CHAR | 0x41u);

    h_fixture.kind = 0;
    EXPECT_EQ(rscplus5__load_unicode_seg_F5(5, &record, "TEST ", again, 0, 5, 0, 0, 0, 9, 0), 1u);
    EXPECT_EQ(LastText(), "Illegal TCPSEG-KIND in F5");
    EXPECT_EQ(rscplus5__load_unicode_seg_F5(5, &record, "NONE ", again, 0, 5, 0, 0, 0, 9, 0), 2048u);
    EXPECT_EQ(LastText(), "in segment \"NONE \"not in F5 memory");
    EXPECT_EQ(LastP3(), "NONE &2014/09/30&");
}

TEST_F(Segments, LoaderErrors) {
    // A database-only code page ends with the message of an empty one; its
    // slots stay empty and the area as it was.
    rscpCPInfo *r = LookupRecord("0110");
    const uint32_t end = rscpmp->end_t1;
    EXPECT_EQ(rscplc__load_codepage(5, r), 1u);
    EXPECT_EQ(LastText(), "code page is empty");
    EXPECT_EQ(Text(Last().messageId, 3), "CPQ");
    EXPECT_EQ(LastP3(), "0110&no segid&");
    EXPECT_EQ(r->in[0].t1, 0);
    EXPECT_EQ(rscpmp->end_t1, end);
    EXPECT_EQ(rscplc__load_codepage(26, r), 1u);
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(r->out[s].t2, 0u) << s;

    // The flat file is only looked for.
    profile["rscp/file/codepage"] = "F+++.CPA";
    EXPECT_EQ(rscplucf__load_unicode_cp_file("1100"), 1u);
    EXPECT_EQ(LastText(), "profile \"rscp/file/codepage\" miss \"++++\"");
    EXPECT_EQ(Text(Last().messageId, 3), "CPF");
    profile.erase("rscp/file/codepage");
    EXPECT_EQ(rscplucf__load_unicode_cp_file("1100"), 8u);
    EXPECT_EQ(LastText(), "Cannot read flat file with database table");
    EXPECT_EQ(LastP3(), "1100&2&");
    std::FILE *file = std::fopen("S1100.CPA", "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_EQ(rscplucf__load_unicode_cp_file("1100"), 0u);
}

TEST_F(Segments, EveryCodePageWithSegmentsLoadsInEverySlot) {
    int expected = 0;
    for (const char *row = F5_TCP00contents; *row != ' '; row += F5_TCP00_ROW)
        expected += rscpf5gir_get_f5_codepage_raw(row) != nullptr;
    int pages = 0;
    for (uint16_t i = 0; i < rscpmp->noof_char_codes; ++i) {
        // A fresh cache for each code page, which must fit it whole.
        rscpf_finish(~0u);
        Init();
        rscpCPInfo *r = rscpLookupRecords(rscpmp) + i;
        if (r->segment[0] == ' ')
            continue;
        const std::string cp(r->codePage, 4);
        for (int kind : {5, 6, 9, 10, 21, 22, 25, 26})
            ASSERT_EQ(rscplc__load_codepage(kind, r), 0u) << cp << " kind " << kind;
        for (int s = 0; s < 4; ++s) {
            EXPECT_NE(r->in[s].t1, 0) << cp << " " << s;
            EXPECT_NE(r->out[s].t2, 0u) << cp << " " << s;
        }
        EXPECT_GT(r->in[0].chars, 0u) << cp;
        EXPECT_GT(r->out[0].chars, 0u) << cp;
        ++pages;
    }
    EXPECT_EQ(pages, expected);
}

} // namespace
