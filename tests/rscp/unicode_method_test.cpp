// The engine's methods without tables: UTF-8 to and from the fixed-unit
// Unicode forms against iconv, the swaps, 7-bit ASCII to UTF-16, and the
// brute widening and narrowing.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "conv_fixture.h"
#include "hexbytes.h"
#include "iconv_oracle.h"

namespace {

using namespace rscptest;

// Valid UTF-8 text of random characters; bmp: without supplementary ones.
std::string RandomText(bool bmp) {
    // The fixed seed gives the same text in each run, so a failure can be repeated.
    std::mt19937 random(27);
    std::string utf32;
    for (int i = 0; i < 400; ++i) {
        uint32_t c;
        // About one character in four is printable ASCII, 0x20 to 0x7E; the others are spread over
        // the range. The loop draws again for control codes, surrogates, the private use area and
        // planes 15 and 16. With bmp set the highest value is U+FFFD.
        do
            c = random() % 4 == 0 ? 0x20 + random() % 0x5F : random() % (bmp ? 0xFFFE : 0x10FFFF);
        while (c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0xD800 && c <= 0xDFFF) || (c >= 0xE000 && c <= 0xF8FF) ||
               (c >= 0xF0000));
        // The four bytes go in as they lie in memory, which matches the name UTF-32LE only on a
        // little-endian machine.
        utf32.append(reinterpret_cast<const char *>(&c), 4);
    }
    return Iconv("UTF-8", "UTF-32LE", utf32);
}

class UnicodeMethods : public ConvTest {
  protected:
    // An object of a pair whose method is then set by hand; its output code
    // page is the one the substitute is written in.
    static rscpCObj_t WithMethod(uint32_t method, int miss = 1, uint32_t broken = 1) {
        // These methods write UTF-8, so their object is built with 4110 as its output; the others
        // get 4103. Otherwise the substitute '#' would come out in the wrong form, as 23 instead
        // of 23 00 or the reverse.
        const bool toUtf8 =
            method == 13 || method == 14 || method == 17 || method == 18 || method == 21 || method == 22;
        rscpCObj_t o = toUtf8 ? Object("4101", "4110", miss, broken) : Object("4110", "4103", miss, broken);
        // Only the method number is replaced. The input code page of the object may therefore
        // differ from what the method reads, as with the 7-bit methods 48 and 49.
        o.method = method;
        return o;
    }
};

TEST_F(UnicodeMethods, PagesAgainstIconv) {
    struct Page {
        const char *codePage, *name;
        bool bmp;
    } const pages[] = {{"4100", "UCS-2BE", true},   {"4101", "UCS-2LE", true},   {"4102", "UTF-16BE", false},
                       {"4103", "UTF-16LE", false}, {"4104", "UTF-32BE", false}, {"4105", "UTF-32LE", false}};
    for (const Page &p : pages) {
        const std::string utf8 = RandomText(p.bmp);
        const std::string wide = Iconv(p.name, "UTF-8", utf8);
        rscpCObj_t to = Object("4110", p.codePage, 1, 1, 0, 0, 1);
        rscpCObj_t from = Object(p.codePage, "4110", 1, 1, 0, 0, 1);
        // Makes sure that the engine chose one of the methods under test for this pair; a route
        // through tables could give the same bytes unnoticed.
        EXPECT_TRUE((to.method >= 15 && to.method <= 24) && to.method != 17 && to.method != 18) << p.name;
        Converted r = Convert(to, utf8, wide.size() + 8);
        EXPECT_EQ(r.rc, 0u) << p.name;
        EXPECT_EQ(r.out, wide) << p.name;
        r = Convert(from, wide, utf8.size() + 8);
        EXPECT_EQ(r.rc, 0u) << p.name;
        EXPECT_EQ(r.out, utf8) << p.name;
    }
}

// The noncharacters U+FDD0..U+FDEF, U+FFFE and U+FFFF go where no table
// is asked: the methods without tables carry them, the tables of UTF-8,
// UTF-16 and UTF-32 hold none of them, UCS-2's only U+FDD0..U+FDEF, and
// GB18030 writes no code for any.
TEST_F(UnicodeMethods, NoncharactersPassOnlyWhereNoTableLacksThem) {
    const struct {
        const char *from, *fromName, *to, *toName;
        uint32_t c;
        bool passes;
        const char *why;
    } cases[] = {
        {"4110", "UTF-8", "4103", "UTF-16LE", 0xFDD0, true, "UTF-8 to UTF-16: no table"},
        {"4102", "UTF-16BE", "4110", "UTF-8", 0xFFFE, true, "UTF-16 to UTF-8: no table"},
        {"4100", "UCS-2BE", "4102", "UTF-16BE", 0xFFFF, true, "UCS-2 to UTF-16: no table"},
        {"4102", "UTF-16BE", "4104", "UTF-32BE", 0xFDEF, false, "UTF-16 to UTF-32 through tables"},
        {"4103", "UTF-16LE", "4100", "UCS-2BE", 0xFDD0, true, "UCS-2's table holds U+FDD0"},
        {"4103", "UTF-16LE", "4100", "UCS-2BE", 0xFFFE, false, "but not U+FFFE"},
        {"8401", "GB18030", "4110", "UTF-8", 0xFDD0, false, "UTF-8's table lacks it"},
        {"8401", "GB18030", "4101", "UCS-2LE", 0xFDD0, true, "UCS-2's table holds it"},
        {"4101", "UCS-2LE", "8401", "GB18030", 0xFDD0, false, "GB18030 writes no code for it"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        const std::string utf32(reinterpret_cast<const char *>(&c.c), 4);
        // The expected bytes come from iconv also for the refused cases, but there the output has
        // to stay empty.
        const std::string in = Iconv(c.fromName, "UTF-32LE", utf32), out = Iconv(c.toName, "UTF-32LE", utf32);
        // The two zeros make the object stop instead of substituting, so a character missing from
        // a table shows as RSCPENOCONV and not as '#'.
        rscpCObj_t o = Object(c.from, c.to, 0, 0);
        const Converted r = Convert(o, in, 16);
        EXPECT_EQ(r.rc, c.passes ? 0u : RSCPENOCONV);
        EXPECT_EQ(HexText(r.out), c.passes ? HexText(out) : "");
    }
}

// The odd byte behind whole units is substituted and counted as consumed,
// so that a caller going on from the input position does not meet it again.
TEST_F(UnicodeMethods, OddBytesBehindWholeUnits) {
    rscpCObj_t o = WithMethod(13);
    // Method 13 reads two-byte units, low byte first: 41 00 is A, E9 00 becomes C3 A9, and the
    // lone 42 becomes the substitute 23.
    Converted r = Convert(o, ByteString("41 00 E9 00 42"), 16);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(HexText(r.out), "41 C3 A9 23");
    EXPECT_EQ(r.consumed, 5);
    // With broken set to 0 the same input stops. Only the two whole units, 4 bytes, count as
    // consumed, so the position points at the odd byte.
    rscpCObj_t stop = WithMethod(13, 1, 0);
    r = Convert(stop, ByteString("41 00 E9 00 42"), 16);
    EXPECT_EQ(r.rc, RSCPEUNIQ);
    EXPECT_EQ(LastText(), "input character broken");
    EXPECT_EQ(r.consumed, 4);
}

TEST_F(UnicodeMethods, FullOutputsAndSwaps) {
    rscpCObj_t toU2 = WithMethod(15);
    // Seven bytes hold three units of two bytes. The fourth does not fit and is not written in
    // part, so the seventh byte stays unused and d unconsumed.
    Converted r = Convert(toU2, "abcd", 7);
    EXPECT_EQ(r.rc, RSCPETOOLONG);
    EXPECT_EQ(HexText(r.out), "61 00 62 00 63 00");
    EXPECT_EQ(r.consumed, 3);

    rscpCObj_t swap2 = WithMethod(25);
    r = Convert(swap2, ByteString("01 02 03 04"), 2);
    EXPECT_EQ(r.rc, RSCPETOOLONG);
    EXPECT_EQ(HexText(r.out), "02 01");
    // The swap reports an odd byte even though this object is set to substitute broken input. The
    // whole units before it are still written, and the position stays at the fifth byte.
    r = Convert(swap2, ByteString("01 02 03 04 05"), 6);
    EXPECT_EQ(r.rc, RSCPEUNIQ);
    EXPECT_EQ(LastText(), "Unicode and odd bytes");
    EXPECT_EQ(HexText(r.out), "02 01 04 03");
    EXPECT_EQ(r.consumed, 4);
    rscpCObj_t swap4 = WithMethod(26);
    r = Convert(swap4, ByteString("01 02 03 04"), 4);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(HexText(r.out), "04 03 02 01");
}

TEST_F(UnicodeMethods, MisalignedInputUpTo1024Bytes) {
    rscpCObj_t o = WithMethod(17);
    std::string buffer(1 + 1028, '\0');
    for (std::size_t i = 1; i + 4 <= buffer.size(); i += 4)
        buffer[i] = 'a'; // UCS-4 in the machine's order
    // Starting one byte into the buffer puts the four-byte units off their natural boundary.
    const unsigned char *start = reinterpret_cast<const unsigned char *>(buffer.data()) + 1;
    // 1024 bytes are 256 characters, each one byte in UTF-8, which leaves 44 of the 300 output
    // bytes untouched. One unit more is refused as a whole, with the input position unmoved.
    for (const long length : {1024L, 1028L}) {
        std::string out(300, '\0');
        unsigned char *position = reinterpret_cast<unsigned char *>(out.data());
        const unsigned char *in = start;
        const rscpReturnCode_t rc = rscpCConvert(&o, &position, position + out.size(), &in, start + length);
        if (length == 1024) {
            EXPECT_EQ(rc, 0u);
            EXPECT_EQ(in, start + 1024);
            EXPECT_EQ(out, std::string(256, 'a') + std::string(44, '\0'));
        } else {
            EXPECT_EQ(rc, RSCPEINVAL);
            EXPECT_EQ(LastId(), "CP7");
            EXPECT_EQ(in, start);
        }
    }
}

TEST_F(UnicodeMethods, SevenBitToUtf16) {
    // In the stop form the byte 0xC4, above 0x7F, ends the conversion behind the A; it is named in
    // the message and not consumed.
    rscpCObj_t stop = WithMethod(48, 0, 0);
    Converted r = Convert(stop, "A\xC4", 8);
    EXPECT_EQ(r.rc, RSCPENOCONV);
    EXPECT_EQ(LastText(), "Input is not 7-bit");
    EXPECT_EQ(LastP3(), "0xC4");
    EXPECT_EQ(HexText(r.out), "41 00");
    EXPECT_EQ(r.consumed, 1);
    rscpCObj_t subst = WithMethod(48);
    r = Convert(subst, "A\xC4", 8);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(HexText(r.out), "41 00 23 00");
    EXPECT_EQ(subst.noof_subst, 1u);
    // Method 49 writes the high byte first, where 48 writes the low byte first. A room of 3 takes
    // one unit, and the half place behind it stays empty.
    rscpCObj_t swapped = WithMethod(49);
    r = Convert(swapped, "AB", 3);
    EXPECT_EQ(r.rc, RSCPETOOLONG);
    EXPECT_EQ(HexText(r.out), "00 41");
}

TEST_F(UnicodeMethods, Brute) {
    // Methods 29 and 30 widen each byte with a zero byte before or behind it. Methods 31 and 32
    // narrow by keeping the second or the first byte of each pair without looking at the other: 30
    // 42 gives 42. An odd byte at the end or a full output ends the work with return code 0, so
    // only the consumed count tells a caller that input is left.
    struct Case {
        uint32_t method;
        const char *input;
        std::size_t room;
        const char *output;
        long consumed;
    } const cases[] = {
        {29, "41 E9", 8, "00 41 00 E9", 2},
        {30, "41 E9", 8, "41 00 E9 00", 2},
        {31, "30 42 00 43", 8, "42 43", 4},
        {32, "41 00 42", 8, "41", 2},
        {29, "01 02 03 04 05", 7, "00 01 00 02 00 03", 3},
    };
    for (const Case &c : cases) {
        rscpCObj_t o = WithMethod(c.method);
        const Converted r = Convert(o, ByteString(c.input), c.room);
        EXPECT_EQ(r.rc, 0u) << c.method;
        EXPECT_EQ(HexText(r.out), c.output) << c.method;
        EXPECT_EQ(r.consumed, c.consumed) << c.method;
    }
}

} // namespace
