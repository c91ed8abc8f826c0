// The T1 shortcut: the pair's record and chains, the rewritten entries
// against iconv, the copies of linked tables, the rewriting rules on a
// small hand-made table, and the area full while copying.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "cache_fixture.h"
#include "conv_fixture.h"
#include "iconv_oracle.h"
#include "rscp/rscpc.h"
#include "rscp/rscpcact.h"
#include "rscp/rscpcoc.h"
#include "rscp/rscpml.h"
#include "rscp/rscpt1sc.h"

namespace {

using namespace rscptest;

constexpr uint32_t kLengthBits = 0x1F000000;

class T1Shortcut : public CacheTest {
  protected:
    // A converter with control codes and without own characters: the
    // settings under which a "tab" pair takes the shortcut.
    static rscpCObj_t Activated(const char *in, const char *out) {
        rscpCObj_t o = ConverterObject(in, out, 1, 0);
        EXPECT_EQ(rscpCActivate(&o), 0u) << in << "->" << out;
        EXPECT_EQ(o.method, 4u);
        return o;
    }
    static rscpCPInfo *Record(const char *codePage) { return const_cast<rscpCPInfo *>(Lookup(codePage)); }
    static const rscpT1Shortcut_t *InputChainHead(const char *codePage) {
        return rscpIT1ShortcutAt(Record(codePage)->shortcutIn);
    }
    static std::string Pair(const rscpT1Shortcut_t &r) { return Text(r.incode, 4) + "->" + Text(r.outcode, 4); }
    // The entry that carries the bytes iconv gives for the input code.
    static uint32_t Expected(uint32_t original, const std::string &out) {
        const uint32_t length = original & kLengthBits;
        const auto byte = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(out[i])); };
        if (out.size() == 1)
            return RSCP_T1_ONE_OUT | length | byte(0);
        return RSCP_T1_TWO_OUT | length | byte(0) << 8 | byte(1);
    }
};

TEST_F(T1Shortcut, SingleBytePairsCarryTheirOutputBytes) {
    Init();
    struct Case {
        const char *out, *iconvOut;
    } const cases[] = {
        {"4103", "UTF-16LE"}, // T3 entries and whole blocks of the UCS-2 rule 14
        {"4102", "UTF-16BE"}, // rule 10
        {"0120", "IBM500"},   // one-byte codes of T3 blocks
    };
    const rscpCPInfo *latin = Record("1100");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        const rscpCObj_t o = Activated("1100", c.out);
        ASSERT_NE(latin->designations & 0x400, 0);
        ASSERT_NE(Record(c.out)->designations & 0x400, 0);
        const rscpT1Shortcut_t *r = InputChainHead("1100");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(Pair(*r), std::string("1100->") + c.out);
        EXPECT_EQ(rscpIT1ShortcutAt(Record(c.out)->shortcutOut), r);
        EXPECT_EQ(Record(c.out)->shortcutOutCount, 1);
        EXPECT_EQ(o.in_no, r->t1);
        EXPECT_NE(o.in_no, latin->in[1].t1);
        EXPECT_EQ(r->copied, 1);
        EXPECT_EQ(r->chars, latin->in[1].chars);
        EXPECT_EQ(r->longest, latin->in[1].longest);
        const uint32_t *original = rscpT1(latin->in[1].t1);
        const uint32_t *shortcut = rscpT1(o.in_no);
        for (int b = 0; b < 256; ++b) {
            ASSERT_EQ(original[b] & RSCP_T1_KIND, RSCP_T1_CHAR) << b; // the input's own table stays
            const std::string out = IconvText(c.iconvOut, "ISO-8859-1", std::string(1, static_cast<char>(b)));
            EXPECT_EQ(shortcut[b], Expected(original[b], out)) << b;
        }
        EXPECT_EQ(shortcut[256], original[256]);
        EXPECT_EQ(shortcut[257], original[257]);
    }
    EXPECT_EQ(latin->shortcutInCount, 3);
    // The chain holds the pairs newest first.
    const rscpT1Shortcut_t *r = InputChainHead("1100");
    for (const char *out : {"0120", "4102", "4103"}) {
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(Text(r->outcode, 4), out);
        r = rscpIT1ShortcutAt(r->nextIn);
    }
}

TEST_F(T1Shortcut, SecondActivationFindsTheRecord) {
    profile["rscp/CActivate/cache/size"] = "0";
    Init();
    const rscpCObj_t first = Activated("1100", "4103");
    Activated("1100", "4102");
    const uint32_t t7 = rscpmp->first_t7;
    const uint32_t t1 = rscpmp->end_t1;
    // Found behind the head of the chain.
    const rscpCObj_t second = Activated("1100", "4103");
    EXPECT_EQ(second.in_no, first.in_no);
    EXPECT_EQ(rscpmp->first_t7, t7);
    EXPECT_EQ(rscpmp->end_t1, t1);
    EXPECT_EQ(Record("1100")->shortcutInCount, 2);
    EXPECT_EQ(Record("4103")->shortcutOutCount, 1);
    EXPECT_EQ(hLastObjectCnt, 0);
}

TEST_F(T1Shortcut, QualifyingPairsOnly) {
    Init();
    struct Case {
        const char *in, *out;
        uint32_t ctrlcodes, ownCh, enforceF1;
    } const cases[] = {
        {"1100", "4110", 1, 0, 0}, // UTF-8 carries no flag
        {"1100", "4103", 1, 1, 0}, // own characters
        {"1100", "4103", 0, 0, 0}, // no control codes
        {"1100", "4103", 1, 0, 3}, // F1 tables enforced
    };
    for (const Case &c : cases) {
        rscpCObj_t o = ConverterObject(c.in, c.out, c.ctrlcodes, c.ownCh);
        o.enforce_f1 = c.enforceF1;
        ASSERT_EQ(rscpCActivate(&o), 0u);
        EXPECT_EQ(Record(c.in)->shortcutInCount, 0) << c.out << c.ctrlcodes << c.ownCh << c.enforceF1;
    }
}

TEST_F(T1Shortcut, LinkedTablesAreCopiedBeforeTheyChange) {
    Init();
    const rscpCObj_t o = Activated("8000", "4103");
    const rscpCPInfo *sjis = Record("8000");
    const rscpT1Shortcut_t *r = InputChainHead("8000");
    ASSERT_NE(r, nullptr);
    const uint32_t *original = rscpT1(sjis->in[1].t1);
    const uint32_t *shortcut = rscpT1(o.in_no);
    int leads = 0;
    for (int lead = 0; lead < 256; ++lead) {
        if ((original[lead] & RSCP_T1_KIND) != RSCP_T1_LINK) {
            const std::string out = IconvText("UTF-16LE", "SHIFT_JIS", std::string(1, static_cast<char>(lead)));
            if ((original[lead] & RSCP_T1_KIND) == RSCP_T1_CHAR && out.size() == 2) {
                EXPECT_EQ(shortcut[lead], Expected(original[lead], out)) << lead;
            }
            continue;
        }
        ++leads;
        const uint32_t *from = rscpT1(original[lead] & RSCP_T1_VALUE);
        ASSERT_EQ(shortcut[lead] & RSCP_T1_KIND, RSCP_T1_LINK);
        ASSERT_NE(shortcut[lead], original[lead]) << lead;
        const uint32_t *to = rscpT1(shortcut[lead] & RSCP_T1_VALUE);
        for (int trail = 0; trail < 256; ++trail) {
            if ((from[trail] & RSCP_T1_KIND) != RSCP_T1_CHAR || (from[trail] & RSCP_T1_VALUE) > 0xFFFF)
                continue;
            const std::string code{static_cast<char>(lead), static_cast<char>(trail)};
            const std::string out = IconvText("UTF-16LE", "SHIFT_JIS", code);
            if (out.size() == 2) {
                EXPECT_EQ(to[trail], Expected(from[trail], out)) << lead << " " << trail;
            }
        }
    }
    EXPECT_GT(leads, 30);
    EXPECT_EQ(r->copied, 1 + leads);
}

// One row of the hand-made tables: a T1 entry, what the output T2 holds
// for its character's block (and the T3 entry when that is a block), and
// the entry after the rewriting.
struct Row {
    int index;
    uint32_t entry;
    uint16_t t2;
    uint32_t t3;
    uint32_t rewritten;
};

TEST_F(T1Shortcut, RewritingRules) {
    Init();
    uint32_t t1 = 0, t1Linked = 0;
    ASSERT_EQ(rscpaT1__allocate_a_T1(nullptr, &t1), 0u);
    ASSERT_EQ(rscpaT1__allocate_a_T1(nullptr, &t1Linked), 0u);
    const uint32_t t3 = rscpc3__create_t3();
    const uint32_t t2 = rscpc2__create_t2();
    ASSERT_NE(t3, 0u);
    ASSERT_NE(t2, 0u);
    const uint16_t block = static_cast<uint16_t>(RSCP_T2_T3 | t3);
    const uint32_t one = 0x01000000 | 0x5B << 16;
    const uint32_t two = 0x02000000 | 0x81 << 16 | 0x40 << 8;
    const Row rows[] = {
        {1, 0x22000001, block, one, 0x82000000 | 0x5B},                     // one byte
        {2, 0x21000002, block, two, 0xA1000000 | 0x8140},                   // two bytes, first high
        {3, 0x21000003, block, 0x03000000 | 0x818283, 0x21000003},          // three bytes stay
        {4, 0x21000004, block, 0x80000000 | 10, 0xA1000004},                // UCS-2 big-endian rule
        {5, 0x21000005, block, 0x80000000 | 14, 0xA1000500},                // little-endian
        {6, 0x21000006, block, 0x80000000 | 72, 0x21000006},                // other rules stay
        {7, 0x21000007, block, 0, 0x21000007},                              // no output
        {8, 0x21000123, 0x4000 + 10, 0, 0xA1000123},                        // whole block, rule 10
        {9, 0x210001A4, 0x4000 + 3 * 128 + 14, 0, 0xA100A401},              // rule 14 with a parameter
        {10, 0x21000212, 0x4000 + 13, 0, 0x21000212},                       // surrogate rules stay
        {11, 0x21000290, 0x4000 + 16, 0, 0x21000290},                       //
        {12, 0x21000311, 0x4000 + 72, 0, 0x21000311},                       // others stay, with a note
        {13, 0x21000390, 0, 0, 0x21000390},                                 // block without output
        {14, 0x60000005, block, 0, 0x60000005},                             // input rules stay
        {15, RSCP_T1_TWO_OUT | 0x4142, block, 0, RSCP_T1_TWO_OUT | 0x4142}, // already rewritten
    };
    uint32_t *table = rscpT1(t1);
    uint16_t *t2Table = rscpT2(t2);
    uint32_t *t3Table = rscpT3(t3);
    for (const Row &r : rows) {
        table[r.index] = r.entry;
        if ((r.entry & RSCP_T1_KIND) != RSCP_T1_CHAR)
            continue;
        t2Table[(r.entry & RSCP_T1_VALUE) >> 7] = r.t2;
        if (r.t2 == block)
            t3Table[r.entry & 127] = r.t3;
    }
    rscpCObj_t o = ConverterObject("1100", "4103", 1, 0);
    o.out_no = t2;
    rscpT1Shortcut_t record{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(enterShortcutIntoOneT1(&o, t1, 0, &record), 128u);
    EXPECT_EQ(table[1], rows[0].entry); // nothing written
    EXPECT_EQ(enterShortcutIntoOneT1(&o, t1, 1, &record), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              " 12 Rulebased__t1e__to__l_out__and_break RSCPCCT2E_KIND_RULE 72\n");
    for (const Row &r : rows)
        EXPECT_EQ(table[r.index], r.rewritten) << r.index;
    testing::internal::CaptureStderr();                        // the note again on every pass
    EXPECT_EQ(enterShortcutIntoOneT1(&o, t1, 0, &record), 0u); // nothing more to change
    EXPECT_EQ(record.copied, 0);

    // A link: the linked table is copied, never changed, without writing
    // refused.
    rscpT1(t1Linked)[0x30] = 0x22000001;
    table[20] = RSCP_T1_LINK | t1Linked;
    EXPECT_EQ(enterShortcutIntoOneT1(&o, t1, 0, &record), 128u);
    ASSERT_EQ(enterShortcutIntoOneT1(&o, t1, 1, &record), 0u);
    EXPECT_EQ(record.copied, 1);
    EXPECT_EQ(rscpT1(t1Linked)[0x30], 0x22000001u);
    ASSERT_NE(table[20], RSCP_T1_LINK | t1Linked);
    EXPECT_EQ(rscpT1(table[20] & RSCP_T1_VALUE)[0x30], 0x82000000u | 0x5B);
    testing::internal::GetCapturedStderr();
}

class T1ShortcutFull : public T1Shortcut {
  protected:
    // The pair's tables built without the shortcut; then the T1 region
    // filled up, so that no copy fits.
    rscpCObj_t Loaded() {
        rscpCObj_t o = ConverterObject("1100", "4103", 1, 0);
        rscpCPInfo *record = nullptr;
        int mode = 2;
        EXPECT_EQ(lookup_in(&o, o.incode, &record, &mode, ~0u), 0u);
        EXPECT_EQ(lookup_out(&o, o.outcode, &record, &mode, ~0u), 0u);
        o.method = 4;
        while (rscpaT1__allocate_a_T1(nullptr, nullptr) == 0) {
        }
        rscpmp->overflow = 0;
        return o;
    }
};

TEST_F(T1ShortcutFull, NoRoomForTheCopyTakesEverythingBack) {
    const rscpCCC_t &area = Init();
    rscpCObj_t o = Loaded();
    const rscpCCC_t before = area;
    int mode = 2;
    bool overflow = false;
    EXPECT_EQ(rscpIT1Shortcut(&o, Record("1100"), Record("4103"), &mode, ~0u, &overflow), 32u);
    EXPECT_TRUE(overflow);
    EXPECT_EQ(LastId(), "F1A");
    EXPECT_EQ(LastText(), "QORPARAM(rsts/ccc/cachesize) too small");
    EXPECT_EQ(area.end_t1, before.end_t1);
    EXPECT_EQ(area.noof_t1, before.noof_t1);
    EXPECT_EQ(area.first_t7, before.first_t7);
    EXPECT_EQ(std::string(rscpAreaAt(rscpmp, before.first_t7 - 32), 32), std::string(32, '\0'));
    EXPECT_EQ(Record("1100")->shortcutInCount, 0);
    EXPECT_EQ(Record("4103")->shortcutOutCount, 0);
    EXPECT_EQ(o.in_no, Record("1100")->in[1].t1);
}

TEST_F(T1ShortcutFull, ActivationEmptiesTheAreaAndTriesAgain) {
    const rscpCCC_t &area = Init();
    Loaded();
    outlet2.clear();
    const rscpCObj_t o = Activated("1100", "4103");
    // The reason is kept to 36 characters.
    const std::string reorganising = "CCC cache with " + std::to_string(area.length) +
                                     " bytes reorganizing because of Overflow. Enter T1shortcut 1100->410.";
    EXPECT_NE(std::find(outlet2.begin(), outlet2.end(), reorganising), outlet2.end());
    EXPECT_EQ(area.overflow, 0u);
    const rscpT1Shortcut_t *r = InputChainHead("1100");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(o.in_no, r->t1);
}

} // namespace

namespace {

class T1ShortcutConversion : public ConvTest {};

// The shortcut converts every input exactly as the tables it replaces:
// the same object converting through the input's own T1 is the reference.
TEST_F(T1ShortcutConversion, EqualToTheTablesItReplaces) {
    struct Case {
        const char *in, *out;
        bool twoBytes;
    } const cases[] = {
        {"1100", "4103", false}, {"1100", "4102", false}, {"1100", "0120", false}, {"8000", "4103", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.in) + "->" + c.out);
        rscpCObj_t shortcut = Object(c.in, c.out, 1, 1, 0, 1, 0);
        ASSERT_EQ(shortcut.method, 4u);
        rscpCObj_t tables = shortcut;
        tables.in_no = Lookup(c.in)->in[1].t1;
        ASSERT_NE(tables.in_no, shortcut.in_no);
        std::string all;
        for (int first = 0; first < 256; ++first) {
            all += static_cast<char>(first);
            for (int second = c.twoBytes ? 0 : 256; second <= 256; ++second) {
                std::string input(1, static_cast<char>(first));
                if (second < 256)
                    input += static_cast<char>(second);
                const Converted a = Convert(shortcut, input, 8);
                const Converted b = Convert(tables, input, 8);
                ASSERT_EQ(a.rc, b.rc) << first << " " << second;
                ASSERT_EQ(a.out, b.out) << first << " " << second;
                ASSERT_EQ(a.consumed, b.consumed) << first << " " << second;
            }
        }
        const Converted a = Convert(shortcut, all, 4 * all.size());
        const Converted b = Convert(tables, all, 4 * all.size());
        EXPECT_EQ(a.rc, b.rc);
        EXPECT_EQ(a.out, b.out);
        EXPECT_EQ(a.consumed, b.consumed);
    }
}

// Texts long enough to be translated through a table of the 256 outputs:
// every byte in every place converts as iconv does, and an output without
// room for the whole text ends at the last whole character that fits,
// leaving the rest of the buffer as it was.
TEST_F(T1ShortcutConversion, LongTextsAsIconv) {
    struct Case {
        const char *out, *iconvName;
        long width;
    } const cases[] = {{"4103", "UTF-16LE", 2}, {"4102", "UTF-16BE", 2}, {"0120", "IBM500", 1}};
    std::string text(5000, '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(i * 7 % 256);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        rscpCObj_t o = Object("1100", c.out, 1, 1, 0, 1, 0);
        const Converted whole = Convert(o, text, 2 * text.size());
        EXPECT_EQ(whole.rc, 0u);
        EXPECT_EQ(whole.out, IconvConverter(c.iconvName, "ISO-8859-1")(text));
        for (const long room : {4500 * c.width, 4500 * c.width + c.width - 1}) {
            std::string buffer;
            const Converted cut = Convert(o, text, static_cast<std::size_t>(room), 'x', &buffer);
            EXPECT_EQ(cut.rc, RSCPETOOLONG) << room;
            EXPECT_EQ(cut.consumed, 4500) << room;
            EXPECT_EQ(cut.out, whole.out.substr(0, static_cast<std::size_t>(4500 * c.width))) << room;
            EXPECT_EQ(buffer.substr(cut.out.size()), std::string(static_cast<std::size_t>(room) - cut.out.size(), 'x'));
        }
    }
}

} // namespace
