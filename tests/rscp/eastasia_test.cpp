// The East Asian code pages of the built-in data through the engine, both
// ways, against iconv: every character of the Basic Multilingual Plane
// that a page writes is iconv's code and reads back as itself, and the
// characters iconv writes that a page has not are the listed vendor rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "conv_fixture.h"
#include "hexbytes.h"
#include "iconv_oracle.h"

namespace {

using namespace rscptest;

std::set<uint32_t> Range(uint32_t first, uint32_t last) {
    std::set<uint32_t> s;
    for (uint32_t c = first; c <= last; ++c)
        s.insert(c);
    return s;
}

std::set<uint32_t> Join(std::set<uint32_t> a, const std::set<uint32_t> &b) {
    a.insert(b.begin(), b.end());
    return a;
}

struct Page {
    const char *codePage, *iconvName;
    std::set<uint32_t> missing; // iconv writes them, the page has no code
    std::set<uint32_t> edition; // the page writes another code than iconv
    std::set<uint32_t> oneWay;  // written, not read back
};

class EastAsianPages : public ConvTest {};

TEST_F(EastAsianPages, EveryCharacterBothWaysAsIconv) {
    // The GB18030 pages leave the library's own characters out, and the
    // noncharacters, which the tables of UTF-8, UTF-16 and UTF-32 lack.
    const std::set<uint32_t> gbEdition;
    const std::set<uint32_t> gbMissing = Join(Range(0xF8FC, 0xF8FF), Join(Range(0xFDD0, 0xFDEF), {0xFFFE, 0xFFFF}));
    const Page pages[] = {
        // Codes that read as another character (5C as the yen sign, 8191 as
        // U+00A2) are written for these as iconv writes them.
        {"8000", "SHIFT_JIS", {}, {}, {0x5C, 0x7E, 0xFFE0, 0xFFE1, 0xFFE2}},
        {"8004", "CP932", {}, {}, {0xA2, 0xA3, 0xA5, 0xAC, 0x2014, 0x2016, 0x203E, 0x2212, 0x301C}},
        {"8300", "BIG5", {}, {}, {}},
        {"8304", "CP950", {}, {}, {}},
        {"8340", "BIG5-HKSCS", {}, {}, {}},
        {"8341", "BIG5-HKSCS", {}, {}, {}},
        {"8400", "GBK", {}, {}, {}},
        {"8404", "CP936", {}, {}, {}},
        {"8401", "GB18030", gbMissing, gbEdition, {}},
        {"8402", "GB18030", gbMissing, gbEdition, {}},
        {"8450", "EUC-CN", {}, {}, {}},
        {"8500", "EUC-KR", {}, {}, {0x20A9}},
        {"8504", "CP949", {}, {}, {}},
    };
    IconvConverter utf8("UTF-8", "UTF-32LE");
    for (const Page &p : pages) {
        SCOPED_TRACE(p.codePage);
        rscpCObj_t to = Object("4110", p.codePage, 0, 0, 0);
        rscpCObj_t from = Object(p.codePage, "4110", 0, 0, 0);
        IconvConverter code(p.iconvName, "UTF-8");
        std::set<uint32_t> missing;
        std::size_t written = 0;
        for (uint32_t c = 0x20; c <= 0xFFFF; ++c) {
            if ((c >= 0xD800 && c <= 0xDFFF) || p.edition.count(c) != 0)
                continue;
            const std::string text = utf8(Utf32(c));
            const std::string expected = code(text);
            const Converted r = Convert(to, text, 16);
            if (r.rc != 0) {
                if (!expected.empty())
                    missing.insert(c);
                continue;
            }
            ++written;
            ASSERT_EQ(HexText(r.out), HexText(expected)) << std::hex << "U+" << c;
            if (p.oneWay.count(c) != 0)
                continue;
            const Converted back = Convert(from, r.out, 16);
            ASSERT_EQ(back.rc, 0u) << std::hex << "U+" << c;
            ASSERT_EQ(HexText(back.out), HexText(text)) << std::hex << "U+" << c;
        }
        EXPECT_EQ(missing, p.missing);
        EXPECT_GT(written, 7000u);
    }
}

TEST_F(EastAsianPages, Gb18030FourByteRanges) {
    struct Case {
        uint32_t c;
        const char *code;
    } const cases[] = {
        {0x0452, "81 30 D3 30"}, {0x200F, "81 36 A5 31"}, {0x10000, "90 30 81 30"}, {0x10FFFF, "E3 32 9A 35"}};
    IconvConverter utf8("UTF-8", "UTF-32LE");
    rscpCObj_t to = Object("4110", "8401", 0, 0, 0);
    rscpCObj_t from = Object("8401", "4110", 0, 0, 0);
    for (const Case &c : cases) {
        const Converted r = Convert(to, utf8(Utf32(c.c)), 8);
        EXPECT_EQ(HexText(r.out), c.code) << std::hex << c.c;
        const Converted back = Convert(from, ByteString(c.code), 8);
        EXPECT_EQ(back.out, utf8(Utf32(c.c))) << std::hex << c.c;
    }
    // The planes above the first, in steps, against iconv.
    IconvConverter gb("GB18030", "UTF-32LE");
    for (uint32_t c = 0x10000; c <= 0x10FFFF; c += 4099) {
        const Converted r = Convert(to, utf8(Utf32(c)), 8);
        ASSERT_EQ(r.rc, 0u) << std::hex << c;
        ASSERT_EQ(HexText(r.out), HexText(gb(Utf32(c)))) << std::hex << c;
        const Converted back = Convert(from, r.out, 8);
        ASSERT_EQ(back.out, utf8(Utf32(c))) << std::hex << c;
    }
}

// The characters above the first plane between GB18030 and every Unicode
// form that holds them, both ways and between other characters, as iconv
// converts them: a UTF-16 surrogate pair reads and writes alike in either
// byte order.
TEST_F(EastAsianPages, Gb18030AboveFirstPlaneFromEveryUnicodeForm) {
    const struct Form {
        const char *codePage, *peer;
    } forms[] = {
        {"4110", "UTF-8"}, {"4102", "UTF-16BE"}, {"4103", "UTF-16LE"}, {"4104", "UTF-32BE"}, {"4105", "UTF-32LE"}};
    IconvConverter gb("GB18030", "UTF-32LE");
    for (const char *page : {"8401", "8402"})
        for (const Form &f : forms) {
            IconvConverter unicode(f.peer, "UTF-32LE");
            rscpCObj_t to = Object(f.codePage, page, 0, 0, 0);
            rscpCObj_t from = Object(page, f.codePage, 0, 0, 0);
            for (uint32_t c : {0x10000u, 0x1F600u, 0x20000u, 0x10FFFDu}) {
                char what[40];
                std::snprintf(what, sizeof what, "%s from and to %s, U+%04X", page, f.codePage, c);
                SCOPED_TRACE(what);
                const std::string chars = Utf32('A') + Utf32(c) + Utf32('B');
                const std::string text = unicode(chars), code = gb(chars);
                ASSERT_EQ(code.size(), 6u);
                const Converted w = Convert(to, text, 32), r = Convert(from, code, 32);
                EXPECT_EQ(w.rc, 0u);
                EXPECT_EQ(HexText(w.out), HexText(code));
                EXPECT_EQ(w.consumed, static_cast<long>(text.size()));
                EXPECT_EQ(r.rc, 0u);
                EXPECT_EQ(HexText(r.out), HexText(text));
                EXPECT_EQ(r.consumed, 6);
            }
        }
}

// A surrogate that begins no pair, or a pair cut off at the end, goes to
// GB18030 from UTF-16LE as from UTF-16BE, with every miss and broken style.
TEST_F(EastAsianPages, Gb18030BrokenPairsAlikeInBothByteOrders) {
    for (const char *big : {"00 41 D8 3D 00 42", "00 41 D8 3D", "00 41 DE 00 00 42", "00 41 D8 3D D8 3D DE 00"})
        for (int miss : {0, 1})
            for (uint32_t broken : {0u, 1u}) {
                SCOPED_TRACE(std::string(big) + " miss " + std::to_string(miss) + " broken " + std::to_string(broken));
                std::string little = ByteString(big);
                for (std::size_t i = 0; i + 1 < little.size(); i += 2)
                    std::swap(little[i], little[i + 1]);
                rscpCObj_t fromBig = Object("4102", "8401", miss, broken, 0);
                rscpCObj_t fromLittle = Object("4103", "8401", miss, broken, 0);
                const Converted b = Convert(fromBig, ByteString(big), 32), l = Convert(fromLittle, little, 32);
                EXPECT_EQ(l.rc, b.rc);
                EXPECT_EQ(HexText(l.out), HexText(b.out));
                EXPECT_EQ(l.consumed, b.consumed);
            }
}

// The noncharacters of the first plane go neither way between GB18030 and
// the Unicode forms, as between the Unicode forms and every other page:
// refused, or one substitute each; their neighbours go both ways as iconv
// converts them.
TEST_F(EastAsianPages, Gb18030NoncharactersAlikeBothWays) {
    const struct Form {
        const char *codePage, *peer;
    } forms[] = {{"4110", "UTF-8"}, {"4102", "UTF-16BE"}, {"4103", "UTF-16LE"}};
    IconvConverter gb("GB18030", "UTF-32LE");
    for (const char *page : {"8401", "8402"})
        for (const Form &f : forms) {
            IconvConverter unicode(f.peer, "UTF-32LE");
            for (uint32_t c : {0xFDCFu, 0xFDD0u, 0xFDEFu, 0xFDF0u, 0xFFFDu, 0xFFFEu, 0xFFFFu}) {
                char what[40];
                std::snprintf(what, sizeof what, "%s from and to %s, U+%04X", page, f.codePage, c);
                SCOPED_TRACE(what);
                const bool non = c >= 0xFDD0 && c != 0xFDF0 && c != 0xFFFD;
                const std::string text = unicode(Utf32(c)), code = gb(Utf32(c));
                ASSERT_FALSE(code.empty());
                for (int miss : {0, 1}) {
                    rscpCObj_t to = Object(f.codePage, page, miss, 0, 0);
                    rscpCObj_t from = Object(page, f.codePage, miss, 0, 0);
                    const Converted w = Convert(to, text, 16), r = Convert(from, code, 16);
                    const std::string subst = unicode(Utf32('#'));
                    EXPECT_EQ(w.rc, non && miss == 0 ? RSCPENOCONV : 0u) << miss;
                    EXPECT_EQ(r.rc, non && miss == 0 ? RSCPENOCONV : 0u) << miss;
                    EXPECT_EQ(HexText(w.out), non ? (miss ? "23" : "") : HexText(code)) << miss;
                    EXPECT_EQ(HexText(r.out), HexText(non ? (miss ? subst : "") : text)) << miss;
                }
            }
        }
}

// The HKSCS codes that the public table reads as a letter and a combining
// mark read as no one character here: refused, or substituted by one
// substitute, or copied, the whole code at a time, with own characters on
// and off, into UTF-8 and UTF-16; the text around them converts as ever.
TEST_F(EastAsianPages, HkscsLetterAndMarkCodesGoWhole) {
    const struct Case {
        int miss;
        rscpReturnCode_t rc;
        const char *utf8, *utf16; // "C" for the code itself
    } cases[] = {
        {0, RSCPENOCONV, "41", "00 41"},
        {1, 0, "41 23 42", "00 41 00 23 00 42"},
        {3, 0, "41 C 42", "00 41 C 00 42"},
    };
    for (const char *page : {"8340", "8341"})
        for (const char *code : {"88 62", "88 64", "88 A3", "88 A5"})
            for (const Case &c : cases)
                for (uint32_t ownCh : {0u, 1u})
                    for (const char *out : {"4110", "4102"}) {
                        SCOPED_TRACE(std::string(page) + " " + code + " to " + out + " miss " + std::to_string(c.miss) +
                                     " own characters " + std::to_string(ownCh));
                        rscpCObj_t o = Object(page, out, c.miss, 0, 0, 1, ownCh);
                        const std::string input = "A" + ByteString(code) + "B";
                        const Converted r = Convert(o, input, 32);
                        std::string expected = std::string(out) == "4110" ? c.utf8 : c.utf16;
                        if (const std::size_t at = expected.find('C'); at != std::string::npos)
                            expected.replace(at, 1, code);
                        EXPECT_EQ(r.rc, c.rc);
                        EXPECT_EQ(HexText(r.out), expected);
                        EXPECT_EQ(r.consumed, c.rc == 0 ? 4 : 1);
                    }
}

// One long text of all kinds of GB18030 characters -- ASCII, two-byte
// codes, four-byte codes of the first plane and of the planes above it --
// converts in one call as iconv converts it; a four-byte code cut off at
// the end is broken behind everything before it.
TEST_F(EastAsianPages, Gb18030LongText) {
    IconvConverter utf8("UTF-8", "UTF-32LE");
    IconvConverter gb("GB18030", "UTF-32LE");
    rscpCObj_t from = Object("8401", "4110", 0, 0, 0);
    std::string text;
    for (uint32_t c = 0x20; c <= 0x10FFFF; c += c < 0x10000 ? 7 : 997) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        // Only the characters the page reads as iconv does.
        const std::string code = gb(Utf32(c));
        if (!code.empty() && Convert(from, code, 8).out == utf8(Utf32(c)))
            text += code;
    }
    ASSERT_GT(text.size(), 30000u);
    const Converted r = Convert(from, text, 2 * text.size());
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(HexText(r.out), HexText(IconvConverter("UTF-8", "GB18030")(text)));
    for (const char *cut : {"81", "81 30", "81 30 81", "95 32 82"}) {
        const Converted broken = Convert(from, text + ByteString(cut), 2 * text.size());
        EXPECT_EQ(broken.rc, RSCPEUNIQ) << cut;
        EXPECT_EQ(broken.consumed, static_cast<long>(text.size())) << cut;
        EXPECT_EQ(broken.out, r.out) << cut;
    }
}

} // namespace
