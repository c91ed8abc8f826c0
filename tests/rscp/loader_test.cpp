// Loading code pages into the cache: the slots and their variants, the
// tables read back and checked against iconv, the rule walk against the
// walk character by character, and the loader's errors.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cache_fixture.h"
#include "iconv_oracle.h"
#include "rscp/rscpdl_internal.h"
#include "rscp/rscplc.h"
#include "rscp/rscpml.h"

namespace {

using namespace rscptest;

// One past U+10FFFF, the last Unicode code point. Values from here on are the library's own
// characters, which iconv cannot confirm, so the comparisons with iconv below leave them out.
constexpr uint32_t kOwn = 0x110000;

// The codes of an input slot: byte paths that end at a character of their
// own length (spread fallbacks left out), and the rule entries.
struct InCodes {
    // The key is the raw byte sequence of the code, which may contain zero bytes, and the value is
    // its character.
    std::map<std::string, uint32_t> chars;
    // The whole table word is kept, flag and length bits included, so that a test can compare it
    // in one step.
    std::map<std::string, uint32_t> rules;
};

// Follows the table tree depth first: path holds the bytes that led to table t, and each of the
// 256 entries extends it by one byte. Results go through out because ASSERT needs a function that
// returns void.
void WalkT1(uint32_t t, const std::string &path, InCodes &out, int depth) {
    const uint32_t *t1 = rscpT1(t);
    for (int b = 0; b < 256; ++b) {
        const uint32_t e = t1[b];
        const std::string p = path + static_cast<char>(b);
        // Bits 24 to 28 hold the length of the code that the entry belongs to.
        const uint32_t length = e >> 24 & 0x1F;
        switch (e & RSCP_T1_KIND) {
        case RSCP_T1_CHAR:
            // An entry that states another length than its path repeats the character of a code of
            // that other length. A stated length of 2 at the end of a three-byte path would
            // otherwise be counted as a three-byte code.
            if (length == 0 || length == p.size())
                out.chars[p] = e & RSCP_T1_VALUE;
            break;
        case RSCP_T1_LINK: {
            // A code that longer codes extend is the fallback at the end of
            // its path.
            const uint32_t end = rscpT1(e & RSCP_T1_VALUE)[256];
            // Index 256 lies behind the 256 byte entries and holds the character for the case that
            // no longer code matches. It counts as a code here only if its length is that of the
            // path leading to the link.
            if ((end & RSCP_T1_KIND) == RSCP_T1_CHAR && (end >> 24 & 0x1F) == p.size())
                out.chars[p] = end & RSCP_T1_VALUE;
            // A table that links back to itself would recurse without end. The failed assertion
            // returns from this level and so ends the descent.
            ASSERT_LT(depth, 16) << "a T1 loop";
            WalkT1(e & RSCP_T1_VALUE, p, out, depth + 1);
            break;
        }
        case RSCP_T1_RULE:
            out.rules[p] = e;
            break;
        default:
            break;
        }
    }
}

InCodes In(const rscpCPInfo *r, int slot) {
    InCodes codes;
    // Table number 0 marks a slot that has not been built; its maps stay empty.
    if (r->in[slot].t1 != 0)
        WalkT1(r->in[slot].t1, "", codes, 0);
    return codes;
}

// The codes of an output slot: explicit codes by character, rule entries
// by character, folded blocks by their first character.
struct OutCodes {
    std::map<uint32_t, std::string> codes;
    std::map<uint32_t, uint32_t> rules;
    // The value is the raw T2 entry, 0x4000 plus the number of the rule that serves all 128
    // characters of the block.
    std::map<uint32_t, uint16_t> folded;
};

// Reads the two output levels back into maps: T2 has one entry for each block of 128 characters,
// and an entry from 0x8000 names a T3 table with one word for each character.
OutCodes Out(const rscpCPInfo *r, int slot) {
    OutCodes out;
    const uint32_t t2 = r->out[slot].t2;
    if (t2 == 0)
        return out;
    // The size is in bytes and the entries have 16 bits, hence the division by two.
    for (uint32_t block = 0; block < rscpT2Size() / 2; ++block) {
        const uint16_t e = rscpT2(t2)[block];
        if (e >= 0x4000 && e < 0x6000)
            out.folded[block << 7] = e;
        // Entries below 0x8000 name no T3 table, so there are no single characters to read.
        if (e < 0x8000)
            continue;
        const uint32_t *t3 = rscpT3(e & 0x7FFF);
        for (uint32_t i = 0; i < 128; ++i) {
            const uint32_t w = t3[i];
            // Block and index rebuild the character: U+00E9 is index 0x69 of block 1, and 1 << 7 |
            // 0x69 = 0xE9.
            const uint32_t c = block << 7 | i;
            if (w == 0)
                continue;
            if (w & RSCP_T3_RULE) {
                out.rules[c] = w;
                continue;
            }
            const uint32_t length = w >> 24;
            std::string code;
            // Codes of up to three bytes sit in the word itself, first byte highest: 0x02889F00
            // has length 2 and yields 88, then 9F. Longer codes lie in the area, and the low bits
            // say where.
            if (length <= 3)
                for (uint32_t k = 0; k < length; ++k)
                    code += static_cast<char>(w >> (16 - 8 * k));
            else
                code.assign(rscpAreaAt(rscpmp, w & RSCP_T1_VALUE), length);
            out.codes[c] = code;
        }
    }
    return out;
}

// 32 codes below 0x20 and 33 from 0x7F to 0x9F make 65 control codes, which leaves 191 of 256 for
// a plain single-byte slot.
bool Control(uint32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Gives each test an initialised cache; the base class has to be set up before Init runs.
class Loader : public CacheTest {
  protected:
    void SetUp() override {
        CacheTest::SetUp();
        Init();
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion, so the slow walk cannot stay switched on
        // for the next test.
        h_rscp_walk_each_character = false;
        CacheTest::TearDown();
    }
    static rscpCPInfo *Record(const char *codePage) { return LookupRecord(codePage); }
    static std::string LastId() { return Text(rscple_last_error()->entry[0].messageId, 3); }
};

// Kinds 5, 6 and 9 fill input slots 0, 1 and 2, and kinds 21, 22 and 25 the output slots of the
// same numbers. The plain slot is read first and serves as the base for judging what each variant
// adds.
TEST_F(Loader, VariantsOf1100AddOnlyTheirMembers) {
    rscpCPInfo *r = Record("1100");
    ASSERT_EQ(rscplc__load_codepage(5, r), 0u);
    const InCodes plain = In(r, 0);
    EXPECT_TRUE(plain.rules.empty());
    for (int b = 0; b < 256; ++b) {
        const auto it = plain.chars.find(std::string(1, static_cast<char>(b)));
        if (Control(static_cast<uint32_t>(b)))
            EXPECT_TRUE(it == plain.chars.end()) << b;
        else
            EXPECT_TRUE(it != plain.chars.end() && it->second == FromPage("ISO-8859-1", std::string(1, char(b)))) << b;
    }
    // The loop above looks at single bytes only; the total also rules out longer codes.
    EXPECT_EQ(plain.chars.size(), 191u);
    EXPECT_EQ(r->in[0].chars, 191u);
    EXPECT_EQ(r->in[0].longest, 1u);
    EXPECT_EQ(r->in[0].tables, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r->blank), r->blankLength), " ");

    // Control codes: a copy of slot 0 with CTSC and CTSA, every byte as
    // iconv reads it.
    ASSERT_EQ(rscplc__load_codepage(6, r), 0u);
    const InCodes controls = In(r, 1);
    // The variant needs a table of its own, since control codes entered into a shared one would
    // show up in slot 0.
    EXPECT_NE(r->in[1].t1, r->in[0].t1);
    ASSERT_EQ(controls.chars.size(), 256u);
    for (const auto &[code, c] : controls.chars)
        EXPECT_EQ(c, FromPage("ISO-8859-1", code)) << int(static_cast<unsigned char>(code[0]));
    EXPECT_EQ(In(r, 0).chars, plain.chars); // the plain slot is untouched

    // Own characters: only characters from 0x110000 are added.
    ASSERT_EQ(rscplc__load_codepage(9, r), 0u);
    const InCodes own = In(r, 2);
    std::size_t added = 0;
    for (const auto &[code, c] : own.chars) {
        const auto it = plain.chars.find(code);
        // A code that reads as in the plain slot is not an addition. New codes and codes with
        // another character go on to the range check, so a control character that slipped in would
        // fail there.
        if (it != plain.chars.end() && it->second == c)
            continue;
        EXPECT_GE(c, kOwn) << code.size();
        ++added;
    }
    // 3844 icons (1B 2C c0 c1), 55 DI and 17 frame characters, and 1C.
    EXPECT_EQ(added, 3844u + 55 + 17 + 1);
    // The literal is split because a hex escape takes in all hex digits that follow, and 0a would
    // become part of \x2C. The icon's offset is 2232 = 36 * 62, within the 62 * 62 = 3844 icons.
    EXPECT_EQ(own.chars.at("\x1B\x2C"
                           "0a"),
              0x110100u + 2232);
    EXPECT_EQ(own.chars.at("\x1C"), kOwn);

    // Output: the same three slots.
    ASSERT_EQ(rscplc__load_codepage(21, r), 0u);
    const OutCodes out0 = Out(r, 0);
    EXPECT_EQ(out0.codes.size(), 191u);
    for (const auto &[c, code] : out0.codes)
        EXPECT_EQ(code, ToPage("ISO-8859-1", c)) << c;
    ASSERT_EQ(rscplc__load_codepage(22, r), 0u);
    const OutCodes out1 = Out(r, 1);
    EXPECT_EQ(out1.codes.size(), 256u);
    for (const auto &[c, code] : out1.codes)
        EXPECT_EQ(code, ToPage("ISO-8859-1", c)) << c;
    ASSERT_EQ(rscplc__load_codepage(25, r), 0u);
    // Characters below the own range must have the code of the plain slot; at() throws if that
    // slot lacks the character, which fails the test as well.
    for (const auto &[c, code] : Out(r, 2).codes)
        EXPECT_TRUE(c >= kOwn || out0.codes.at(c) == code) << c;
    EXPECT_EQ(Out(r, 2).codes.at(0x110100 + 2232), "\x1B\x2C"
                                                   "0a");
}

// Kinds 26 and 10 build three slots in one call and leave slot 1, the one with control codes
// alone, empty.
TEST_F(Loader, KindTenBuildsSlotsZeroTwoAndThree) {
    rscpCPInfo *r = Record("1401");
    ASSERT_EQ(rscplc__load_codepage(26, r), 0u);
    EXPECT_NE(r->out[0].t2, 0u);
    EXPECT_EQ(r->out[1].t2, 0u);
    EXPECT_NE(r->out[2].t2, 0u);
    EXPECT_NE(r->out[3].t2, 0u);
    ASSERT_EQ(rscplc__load_codepage(10, r), 0u);
    EXPECT_NE(r->in[0].t1, 0);
    EXPECT_EQ(r->in[1].t1, 0);
    EXPECT_NE(r->in[2].t1, 0);
    EXPECT_NE(r->in[3].t1, 0);
    // Slot 3 is slot 2 with the control codes, every byte as iconv reads it.
    const InCodes both = In(r, 3);
    for (int b = 0; b < 256; ++b) {
        const std::string code(1, static_cast<char>(b));
        // At 0x1C a control code and an own character compete for the same byte, and the own
        // character is expected to win.
        const uint32_t expected = b == 0x1C ? kOwn : FromPage("ISO-8859-2", code);
        ASSERT_TRUE(both.chars.count(code)) << b;
        EXPECT_EQ(both.chars.at(code), expected) << b;
    }
    for (const auto &[c, code] : Out(r, 3).codes) {
        if (c < kOwn) {
            EXPECT_EQ(code, ToPage("ISO-8859-2", c)) << c;
        }
    }
}

TEST_F(Loader, Utf8OutputFoldsWholeBlocks) {
    rscpCPInfo *r = Record("4110");
    ASSERT_EQ(rscplc__load_codepage(21, r), 0u);
    const OutCodes out = Out(r, 0);
    // Starts at U+0800, where UTF-8 codes become three bytes long. From there a block has one rule
    // throughout unless some of its characters have no code.
    for (uint32_t block = 0x800; block < 0x10000; block += 128) {
        const uint16_t e = rscpT2(r->out[0].t2)[block >> 7];
        // The block at 0xFD80 contains U+FDD0 to U+FDEF and the one at 0xFF80 contains U+FFFE and
        // U+FFFF, so these two need a table by character.
        if (block >= 0xD800 && block < 0xE000)
            EXPECT_EQ(e, 0) << std::hex << block; // surrogates have no code
        else if (block == 0xFD80 || block == 0xFF80)
            EXPECT_GE(e, 0x8000) << std::hex << block; // noncharacters leave gaps
        else
            EXPECT_EQ(e, 0x4000 + 51) << std::hex << block;
    }
    // In the higher planes folding goes on without gaps, even for blocks with noncharacters such
    // as U+1FFFE.
    for (uint32_t block = 0x10000; block < 0x110000; block += 128)
        ASSERT_EQ(rscpT2(r->out[0].t2)[block >> 7], 0x4000 + 52) << std::hex << block;
    EXPECT_EQ(out.rules.at(0x41), RSCP_T3_RULE | 12u);
    EXPECT_EQ(out.rules.at(0xE9), RSCP_T3_RULE | 50u);
    EXPECT_EQ(out.rules.at(0xFFFD), RSCP_T3_RULE | 51u);
    EXPECT_EQ(out.rules.count(0xFFFE), 0u);
    EXPECT_EQ(r->out[0].longest, 127u);

    // Input: one rule per lead byte.
    ASSERT_EQ(rscplc__load_codepage(5, r), 0u);
    const InCodes in = In(r, 0);
    EXPECT_TRUE(in.chars.empty());
    for (int b = 0; b < 256; ++b) {
        const auto it = in.rules.find(std::string(1, static_cast<char>(b)));
        // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF start no valid UTF-8 character, and control codes
        // are not in the plain slot, so these have no rule.
        const uint32_t rule = b >= 0x20 && b <= 0x7E   ? 12
                              : b >= 0xC2 && b <= 0xDF ? 50
                              : b >= 0xE0 && b <= 0xEF ? 51
                              : b >= 0xF0 && b <= 0xF4 ? 52
                                                       : 0;
        // The entry also carries the length of the code: rules 50, 51 and 52 give 2, 3 and 4 by
        // subtracting 48, and rule 12 stands for one byte.
        if (rule == 0)
            EXPECT_TRUE(it == in.rules.end()) << b;
        else
            EXPECT_EQ(it->second, RSCP_T1_RULE | static_cast<uint32_t>(rule == 12 ? 1 : rule - 48) << 24 | rule) << b;
    }
}

TEST_F(Loader, PlainSlotsReadAndWriteAsIconv) {
    struct Page {
        const char *codePage, *iconvName;
        // The loops check only codes that are present, so an empty table would pass without this
        // lower bound.
        std::size_t minimum; // explicit codes at least
    } const pages[] = {{"1160", "CP1252", 200},     {"0120", "IBM500", 190},    {"1103", "IBM850", 200},
                       {"8000", "SHIFT_JIS", 7000}, {"8300", "BIG5", 13000},    {"8400", "GBK", 21000},
                       {"8500", "EUC-KR", 8000},    {"8401", "GB18030", 28000}, {"1504", "CP1251", 200}};
    for (const Page &p : pages) {
        SCOPED_TRACE(p.codePage);
        rscpCPInfo *r = Record(p.codePage);
        ASSERT_EQ(rscplc__load_codepage(5, r), 0u);
        ASSERT_EQ(rscplc__load_codepage(21, r), 0u);
        std::size_t in = 0;
        for (const auto &[code, c] : In(r, 0).chars) {
            if (c >= kOwn || Control(c))
                continue;
            ASSERT_EQ(c, FromPage(p.iconvName, code)) << std::hex << c;
            ++in;
        }
        std::size_t out = 0;
        for (const auto &[c, code] : Out(r, 0).codes) {
            if (c >= kOwn || Control(c))
                continue;
            ASSERT_EQ(code, ToPage(p.iconvName, c)) << std::hex << c;
            ++out;
        }
        EXPECT_GE(in, p.minimum);
        EXPECT_GE(out, p.minimum);
        // The next page starts with a cache set up anew, which is why the record is looked up
        // again at the top of the loop.
        rscpf_finish(~0u);
        Init();
    }
}

// Loads the main road and 8000 in every slot; the area's tables afterwards.
std::vector<std::string> LoadAndDump() {
    // Both runs load in this same order, since table numbers and positions that depend on it are
    // part of the dump.
    for (const char *cp : {"1100", "4110", "8000"})
        for (int kind : {5, 6, 9, 10, 21, 22, 25, 26})
            EXPECT_EQ(rscplc__load_codepage(kind, LookupRecord(cp)), 0u) << cp << " " << kind;
    const rscpCCC_t &a = *rscpmp;
    // The strings are built with explicit lengths, so zero bytes in the tables do not cut them
    // short. The records and the table counts are compared along with the tables.
    return {
        std::string(rscpAreaAt(rscpmp, a.first_t1), a.end_t1 - a.first_t1),
        std::string(rscpAreaAt(rscpmp, a.first_t2), a.end_t2 - a.first_t2),
        std::string(rscpAreaAt(rscpmp, a.first_t7), a.end_t7 - a.first_t7),
        std::string(reinterpret_cast<const char *>(rscpLookupRecords(rscpmp)), a.noof_char_codes * sizeof(rscpCPInfo)),
        std::to_string(a.noof_t1) + " " + std::to_string(a.noof_t2) + " " + std::to_string(a.noof_t3) + " " +
            std::to_string(a.frag_t3) + " " + std::to_string(a.free_t3)};
}

TEST_F(Loader, RuleWalkBuildsTheTablesOfTheWalkByCharacter) {
    // The time is recorded as a test property and is not checked against a limit.
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> fast = LoadAndDump();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Without a new cache the second run would find the slots already loaded, and the comparison
    // would say nothing about the slow walk.
    rscpf_finish(~0u);
    Init();
    h_rscp_walk_each_character = true;
    const std::vector<std::string> slow = LoadAndDump();
    ASSERT_EQ(fast.size(), slow.size());
    // EXPECT_TRUE on the comparison names the region that differs, where EXPECT_EQ would print
    // whole binary tables.
    for (std::size_t i = 0; i < fast.size(); ++i)
        EXPECT_TRUE(fast[i] == slow[i]) << "region " << i;
    RecordProperty("fast_load_us",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()));
}

} // namespace
