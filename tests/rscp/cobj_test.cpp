// Converter objects: the template and setters, the key, internal
// character numbers, value names and the object dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cache_fixture.h"
#include "rscp/rscpc.h"
#include "rscp/rscpcdmp.h"
#include "rscp/rscpcnam.h"

namespace {

using namespace rscptest;

// Tests converter objects without converting text: rscpCInit() fills an object, setters or direct
// writes change it, and its fields, its key or its dump lines are then checked. The field method
// decides what the getters show: it is 0 after rscpCInit() and 1 after rscpCFinish(), and a test
// writes 4 to make an object count as activated. The fixture starts the cache first, while the
// value names are tested without it. Dump lines are appended to h_lines, which has to be cleared
// before each dump.
const rscpCodePage_t k1100 = {'1', '1', '0', '0'};
const rscpCodePage_t k4110 = {'4', '1', '1', '0'};

class Objects : public CacheTest {
  protected:
    void SetUp() override {
        CacheTest::SetUp();
        Init();
    }
};

TEST_F(Objects, TemplateSettersAndGetters) {
    rscpCObj_t o;
    // Fills the object with a pattern first, so that a field rscpCInit() fails to set does not
    // pass as 0 by luck.
    std::memset(&o, 0x5A, sizeof o);
    // Miss style 5 lies outside the styles 0 to 3 tried below and gives the same flags as 0:
    // neither substitute nor copy.
    ASSERT_EQ(rscpCInit(&o, &k1100, &k4110, 5, 2, 3), 0u);
    EXPECT_EQ(o.use_c_subst, 0);
    EXPECT_EQ(o.use_1_subst, 0);
    EXPECT_EQ(o.use_1_copy, 0);
    EXPECT_EQ(o.subst_code, 35);
    EXPECT_EQ(o.subst_code_U4, 35u);
    EXPECT_EQ(o.on_drop, 1u);
    EXPECT_EQ(o.ownCh, 1u);
    EXPECT_EQ(o.enforce_f1, 1u);
    EXPECT_EQ(o.ctrlcodes, 0u);
    EXPECT_EQ(o.broken, 2u);
    EXPECT_EQ(o.fill_rest, 3u);
    EXPECT_EQ(o.method, 0u);
    EXPECT_EQ(o.timestamp, 0u);
    EXPECT_EQ(std::string(o.ccci_3rdCP, 4), "0000");
    EXPECT_EQ(std::string(o.used_outcode, 4), "0000");

    struct Miss {
        int style;
        uint8_t subst, copy;
    } const misses[] = {{0, 0, 0}, {1, 1, 0}, {2, 1, 1}, {3, 0, 1}};
    for (const Miss &m : misses) {
        // Set before each switch to show that rscpCSwitchSubst() resets it whatever the style.
        o.use_1_subst = 1;
        rscpCSwitchSubst(&o, m.style, 1);
        EXPECT_EQ(o.use_c_subst, m.subst) << m.style;
        EXPECT_EQ(o.use_1_copy, m.copy) << m.style;
        EXPECT_EQ(o.use_1_subst, 0) << m.style;
    }

    // Fresh, then finished: no code pages and the blank marker.
    for (int finished = 0; finished < 2; ++finished) {
        // The first pass sees method 0, the second method 1. In both, the getters answer 0000 and
        // a blank of length 0, although the object still holds its code pages, as
        // rscpCGetInCpUnsafe() shows afterwards.
        if (finished)
            rscpCFinish(&o);
        EXPECT_EQ(std::string(rscpCGetInCp(&o).codePage, 4), "0000");
        EXPECT_EQ(std::string(rscpCGetOutCp(&o).codePage, 4), "0000");
        const rscpSpace_t space = rscpCGetInSpace(&o);
        EXPECT_EQ(space.length, 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(space.bytes), 4), "\xDE\xAD\x0B\xAD");
    }
    EXPECT_EQ(o.method, 1u);
    EXPECT_EQ(std::string(rscpCGetInCpUnsafe(&o).codePage, 4), "1100");

    // An activated object's blank is looked up once.
    o.method = 4;
    // Writing method 4 is enough for the getter to look up the blank of 4110. The result is kept
    // in out_space.
    const rscpSpace_t blank = rscpCGetOutSpace(&o);
    EXPECT_EQ(blank.length, 1);
    EXPECT_EQ(blank.bytes[0], 0x20);
    EXPECT_EQ(o.out_space.length, 1);

    // The language switch keeps the timestamp for the same key.
    o.timestamp = 7;
    // Written directly so that the switch to E changes nothing: the timestamp 7 stays, yet the
    // language now counts as explicit. The switch to D changes the key and resets the timestamp to
    // 0.
    o.ccci_langu = 'E';
    rscpCSwitchLangu(&o, "E");
    EXPECT_EQ(o.timestamp, 7u);
    EXPECT_EQ(o.ccci_explicit_langu, 1);
    rscpCSwitchLangu(&o, "D");
    EXPECT_EQ(o.timestamp, 0u);
    EXPECT_EQ(o.ccci_langu, 'D');

    testing::internal::CaptureStderr();
    EXPECT_EQ(rscpCDecodeU4(&o), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Not implemented: \"rscpCDecodeU4\"\n");
    EXPECT_EQ(LastId(), "F4C");
    EXPECT_EQ(rscpCGetUseF1(nullptr), 0u);
}

TEST_F(Objects, KeyKeepsOnlyWhatTheConversionDependsOn) {
    rscpCObj_t a;
    rscpCInit(&a, &k1100, &k4110, 1, 0, 0);
    unsigned char key[RSCP_COBJ_KEY];
    const uint32_t generation = 0x01020304;
    // The code pages are packed two digits to a byte with the first digit in the low half: 4110
    // becomes 14 01. The generation fills bytes 12 to 15 with its lowest byte first.
    rscpGetCObjKey(key, &a, &generation);
    EXPECT_EQ(key[0], 0x11);
    EXPECT_EQ(key[1], 0x00);
    EXPECT_EQ(key[2], 0x14);
    EXPECT_EQ(key[3], 0x01);
    EXPECT_EQ(key[4], 0x01);                   // use_c_subst
    EXPECT_EQ(key[5], 0x02 | 0x10 | 0x80);     // enforce_f1 1, on_drop 1, ownCh 1
    // 35 << 11 is 0x11800, and its second lowest byte is 0x18.
    EXPECT_EQ(key[9], (35 << 11) >> 8 & 0xFF); // the substitute from bit 11
    EXPECT_EQ(key[12], 0x04);
    EXPECT_EQ(key[15], 0x01);

    // Changes one field in a copy of the object and compares the whole key, so each line below
    // tells whether that field takes part in it.
    const auto same = [&](void (*change)(rscpCObj_t &)) {
        rscpCObj_t b = a;
        change(b);
        unsigned char other[RSCP_COBJ_KEY];
        rscpGetCObjKey(other, &b, &generation);
        return std::memcmp(key, other, RSCP_COBJ_KEY) == 0;
    };
    EXPECT_TRUE(same([](rscpCObj_t &b) { b.allow_columns = 1; }));
    EXPECT_TRUE(same([](rscpCObj_t &b) { b.use_n_subst = 1; }));
    EXPECT_TRUE(same([](rscpCObj_t &b) { b.use_1_subst = 1; }));
    // The substitute enters the key through subst_code_U4, as the line with 0x3F shows; its
    // internal number alone makes no difference.
    EXPECT_TRUE(same([](rscpCObj_t &b) { b.subst_code = 99; }));
    EXPECT_TRUE(same([](rscpCObj_t &b) { b.method = 4; }));
    // 4 has neither of the two low bits set, so the key still holds the 0 of the original object.
    EXPECT_TRUE(same([](rscpCObj_t &b) { b.broken = 4; })); // above the two bits kept
    EXPECT_FALSE(same([](rscpCObj_t &b) { b.allow_bytes = 1; }));
    EXPECT_FALSE(same([](rscpCObj_t &b) { b.fill_rest = 2; }));
    EXPECT_FALSE(same([](rscpCObj_t &b) { b.subst_code_U4 = 0x3F; }));
    EXPECT_FALSE(same([](rscpCObj_t &b) { b.ctrlcodes = 1; }));
}

TEST_F(Objects, InternalCharacterNumbers) {
    uint16_t number = 0;
    // The scalar 0 has the internal number 2404, so a 0 from U4_to_QOR() can stand for a character
    // that is not in the map. rscpIdToQorFromU4() reports the same miss with 2048.
    EXPECT_EQ(rscpIdToQorFromU4(&number, 0), 0u);
    EXPECT_EQ(number, 2404);
    uint32_t scalar = 9;
    EXPECT_EQ(rscpIdToU4FromQor(&scalar, 2404), 0u);
    EXPECT_EQ(scalar, 0u);
    // Number 7 is U+2440 in the built-in table, and back.
    EXPECT_EQ(QOR_to_U4(7), 0x2440u);
    EXPECT_EQ(U4_to_QOR(0x2440), 7);
    EXPECT_EQ(U4_to_QOR(0x10FFFD), 0); // not in the map
    EXPECT_EQ(rscpIdToQorFromU4(&number, 0x10FFFD), 2048u);
    EXPECT_EQ(LastText(), "charid without matching QOR-charno");
    EXPECT_EQ(QOR_to_U4(65000), 0u);
    EXPECT_EQ(LastText(), "character number out of range");
    EXPECT_EQ(LastId(), "F40");

    rscpCObj_t o;
    rscpCInit(&o, &k1100, &k4110, 0, 0, 0);
    // Each setter keeps both forms of the substitute in step and works out the other one. The
    // object was made with miss style 0, so this call also switches use_c_subst on.
    rscpCSetSubstU4(&o, 0x2440);
    EXPECT_EQ(o.use_c_subst, 1);
    EXPECT_EQ(o.subst_code, 7);
    rscpCSetSubstQOR(&o, 1);
    // 0x110000 is one above the last Unicode code point, so it cannot be mistaken for a character.
    EXPECT_EQ(o.subst_code_U4, 0x110000u);

    char country[3];
    EXPECT_EQ(rscpldc_lookup_default_country(country, ~0u), 0u);
    EXPECT_EQ(std::string(country, 3), std::string(rscpmp->def_country, 3));
    EXPECT_EQ(rscpldc_lookup_default_country(nullptr, ~0u), 2048u);
    EXPECT_EQ(LastText(), "missing parameter");
}

TEST(ValueNames, FixedNamesAndFallbacks) {
    EXPECT_STREQ(rscpnm__name_method(4), "tab");
    EXPECT_STREQ(rscpnm__name_method(49), "A7_to_U6sw");
    const char *first = rscpnm__name_method(50);
    EXPECT_STREQ(first, "unknown(50)");
    rscpnm__name_method(51);
    // The pointer returned for an unknown value is valid until the next unknown value: the second
    // call overwrites the text that first points to. Copy the name if it has to last.
    EXPECT_STREQ(first, "unknown(51)"); // one buffer per function
    EXPECT_STREQ(rscpnn__name_nlsmajor(39), "NLS_AsianUni");
    EXPECT_STREQ(rscpnn__name_nlsmajor(9), "unknown(9)");
    EXPECT_STREQ(rscpnir__name_inrule(65546), "in_rule_U2h");
    EXPECT_STREQ(rscpnir__name_inrule(71), "in_rule_2022_SW");
    // Input and output rules have separate sets of names: 71 is known as an input rule but not as
    // an output rule.
    EXPECT_STREQ(rscpnor__name_outrule(71), "unknown_out_rule(71)");
    EXPECT_STREQ(rscpnor__name_outrule(68), "out_rule_URange");
    EXPECT_STREQ(rscpnf1__name_useF1(0), "?illegal_useF1");
    EXPECT_STREQ(rscpnf1__name_useF1(5), "c=customizable");
    EXPECT_STREQ(rscpnd__name_drop(3), "s=space");
    EXPECT_STREQ(rscpnt__name_table(15), "TCPSRULE");
    EXPECT_STREQ(rscpnt__name_table(32), "unknown table");
    EXPECT_STREQ(rscpnccec__name_cctlErrCode(9), "unknown_cctlErrCode(9)");
    const struct {
        char c;
        uint32_t drop;
    } drops[] = {{'.', 0}, {'m', 1}, {'r', 2}, {'R', 2}, {'s', 3}, {'S', 3}, {'x', 1}};
    // Upper and lower case give the same result, and an unknown letter such as x falls back to 1,
    // the value of m.
    for (const auto &d : drops)
        EXPECT_EQ(rscpCParseDrop(d.c), d.drop) << d.c;
}

std::vector<std::string> h_lines;
// The dump takes a plain function without an argument for context, so the lines go to a vector at
// file level.
void CollectDumpLine(const QOR_UC *text, int length) { h_lines.emplace_back(text, static_cast<std::size_t>(length)); }

TEST_F(Objects, Dumps) {
    rscpCObj_t o;
    rscpCInit(&o, &k1100, &k4110, 1, 0, 0);
    h_lines.clear();
    // The last argument selects the form: 0 prints just a notice, 21 a short form with the number
    // beside the name, and 2 the full list of fields.
    rscpCDumpObject(&o, CollectDumpLine, 0);
    EXPECT_EQ(h_lines, (std::vector<std::string>{"---------------------", "| The contents of a rscpCObj_t is privat.",
                                                 "---------------------"}));
    h_lines.clear();
    rscpCDumpObject(&o, CollectDumpLine, 21);
    EXPECT_EQ(h_lines.at(1), "|method         00   unknownMeth");

    h_lines.clear();
    rscpCDumpObject(&o, CollectDumpLine, 2);
    const std::vector<std::string> full = h_lines;
    EXPECT_EQ(full.at(1), "|timestamp           0");
    EXPECT_EQ(full.at(3), "|method              unknownMeth");
    EXPECT_EQ(full.back(), "---------------------");
    EXPECT_NE(std::find(full.begin(), full.end(), "|use_c_subst         TRUE"), full.end());
    EXPECT_NE(std::find(full.begin(), full.end(), "|broken              .=stop_finally"), full.end());

    // Equal objects: the leading separator, the incode line and the
    // separator after the input group.
    rscpCObj_t same = o;
    h_lines.clear();
    rscpCDump2ndObject(&o, CollectDumpLine, 2, &same);
    EXPECT_EQ(h_lines, (std::vector<std::string>{"---------------------", "|incode              1100",
                                                 "---------------------"}));
    // One difference in the options: its line with the separators around.
    same.on_drop = 3;
    h_lines.clear();
    // The line shows the value of the first object: on_drop is 1 there, printed as m=like_miss,
    // while the 3 of the second object does not appear.
    rscpCDump2ndObject(&o, CollectDumpLine, 2, &same);
    EXPECT_EQ(h_lines,
              (std::vector<std::string>{"---------------------", "|incode              1100", "---------------------",
                                        "|on_drop             m=like_miss", "---------------------"}));
}

} // namespace
