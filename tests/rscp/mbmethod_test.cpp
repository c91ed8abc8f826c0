// The multi-byte table methods (mbconv_tab, mbget_tab) and the ISO-2022
// methods (2022_tab, mbconv_2022tab) of the engine.  The built-in data have
// no GOF page with tables: the families are set on objects of the
// Shift-JIS and JIS pages by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "conv_fixture.h"
#include "hexbytes.h"
#include "iconv_oracle.h"
#include "rscp/rscpceu.h"

namespace {

using namespace rscptest;

constexpr uint32_t kMbconv = 6;
constexpr uint32_t kMbget = 8;

class MultiByteMethods : public ConvTest {};

TEST_F(MultiByteMethods, DoubleByteCharactersByFamily) {
    struct Case {
        uint32_t inMajor, outMajor, languDep;
        const char *input, *output;
    } const cases[] = {
        {3, 1, 3, "82 A0", "A4 A2"},                               // Shift-JIS to EUC by arithmetic
        {3, 3, 3, "82 A0", "82 A0"},                               // copied in the family
        {3, 2, 3, "88 9F", "1B 24 42 30 21 1B 28 4A"},             // to JIS
        {3, 2, 3, "88 9F 88 9F", "1B 24 42 30 21 30 21 1B 28 4A"}, // one run, one pair of shifts
        {3, 20, 3, "82 A0", "5E 4A 38 32 41 30"},                  // "^J82A0"
        {3, 21, 3, "82 A0", "5F D1 F8 F2 C1 F0"},                  // the same in EBCDIC
        {1, 3, 1, "A4 A2", "82 A0"},                               // EUC to Shift-JIS
        {1, 20, 1, "8F B0 A1", "5E 65 38 46 42 30 41 31"},         // "^e8FB0A1": three bytes
        {1, 1, 1, "8F B0 A1", "8F B0 A1"},
        {1, 30, 1, "B0 A1", "88 9F"},                                      // EUC to level-1 Shift-JIS
        {39, 20, 6, "B0 A1 88 9F", "5E 4B 42 30 41 31 5E 4A 38 38 39 46"}, // "^KB0A1^J889F"
        {36, 36, 36, "B0 A1 88 9F", "B0 A1 88 9F"},
    };
    for (const Case &c : cases) {
        rscpCObj_t o = Object("8000", "8200");
        ASSERT_EQ(o.method, kMbconv);
        o.in_major = c.inMajor;
        o.out_major = c.outMajor;
        o.langu_dep_in_major = c.languDep;
        const Converted r = Convert(o, ByteString(c.input), 32);
        EXPECT_EQ(r.rc, 0u) << c.input << " " << c.outMajor;
        EXPECT_EQ(HexText(r.out), c.output) << c.input << " " << c.outMajor;
        EXPECT_EQ(r.consumed, static_cast<long>(HexBytes(c.input).size())) << c.input;
    }
}

TEST_F(MultiByteMethods, EscapeThatDoesNotFitLeavesByTheFullOutput) {
    rscpCObj_t o = Object("8000", "8200");
    o.out_major = 20;
    const Converted r = Convert(o, ByteString("82 A0"), 5);
    EXPECT_EQ(r.rc, RSCPETOOLONG);
    EXPECT_EQ(LastId(), "F39");
    EXPECT_EQ(r.consumed, 0);
    EXPECT_EQ(r.written, 0);
}

TEST_F(MultiByteMethods, LeadByteAtTheEndIsBrokenOff) {
    rscpCObj_t o = Object("8000", "8200");
    Converted r = Convert(o, ByteString("88"), 16);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.consumed, 1);
    EXPECT_EQ(o.noof_subst, 1u);
    rscpCObj_t stop = Object("8000", "8200", 1, 0);
    r = Convert(stop, ByteString("88"), 16);
    EXPECT_EQ(r.rc, RSCPEUNIQ);
    EXPECT_EQ(LastText(), "input character broken");
    EXPECT_EQ(r.consumed, 0);
}

// A text function that stops at a full output hands back what it took: the
// call ends there with "F42", and the next call goes on from that place.
TEST_F(MultiByteMethods, FullOutputInsideARunResumesBehindWhatWasTaken) {
    rscpCObj_t o = Object("8000", "8200");
    const std::string input = ByteString("88 9F 88 9F 88 9F");
    Converted r = Convert(o, input, 10);
    EXPECT_EQ(r.rc, RSCPETOOLONG);
    EXPECT_EQ(LastId(), "F42");
    EXPECT_EQ(LastText(), "char code too long");
    EXPECT_EQ(HexText(r.out), "1B 24 42 30 21 30 21 1B 28 4A");
    EXPECT_EQ(r.consumed, 4);
    r = Convert(o, input.substr(4), 10);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(HexText(r.out), "1B 24 42 30 21 1B 28 4A");
}

// A JIS reader starts every call with single bytes: a call that stops
// inside a double-byte run ends before the run's shift sequence.
TEST_F(MultiByteMethods, JisInputStopsBeforeTheOpenRun) {
    rscpCObj_t o = Object("8200", "8000");
    ASSERT_EQ(o.method, 42u);
    const std::string input = ByteString("41 1B 24 42 30 21 30 21 1B 28 42 42");
    Converted r = Convert(o, input, 3);
    EXPECT_EQ(r.rc, RSCPETOOLONG);
    EXPECT_EQ(r.out, "A");
    EXPECT_EQ(r.consumed, 1);
    r = Convert(o, input.substr(1), 5);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(HexText(r.out), "88 9F 88 9F 42");
}

// Every JIS X 0208 character, between ASCII letters, from Shift-JIS to JIS
// and back equals iconv's Shift-JIS and ISO-2022-JP.
TEST_F(MultiByteMethods, ShiftJisAndJisAsIconv) {
    IconvConverter fromSjis("UTF-8", "SHIFT_JIS");
    std::string sjis;
    for (unsigned lead = 0x81; lead <= 0xEF; ++lead) {
        if (lead >= 0xA0 && lead < 0xE0)
            continue;
        sjis += "ab";
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            const std::string pair = {static_cast<char>(lead), static_cast<char>(trail)};
            if (trail != 0x7F && !fromSjis(pair).empty())
                sjis += pair;
        }
    }
    ASSERT_GT(sjis.size(), 13000u);
    rscpCObj_t toJis = Object("8000", "8200", 0, 0);
    const Converted jis = Convert(toJis, sjis, sjis.size() * 4);
    ASSERT_EQ(jis.rc, 0u);
    IconvConverter fromJis("UTF-8", "ISO-2022-JP");
    EXPECT_TRUE(fromJis(jis.out) == fromSjis(sjis));

    IconvConverter toIsoJp("ISO-2022-JP", "UTF-8");
    rscpCObj_t fromIsoJp = Object("8200", "8000", 0, 0);
    const Converted back = Convert(fromIsoJp, toIsoJp(fromSjis(sjis)), sjis.size() * 2);
    ASSERT_EQ(back.rc, 0u);
    EXPECT_TRUE(back.out == sjis);
}

class MultiByteGet : public ConvTest {
  protected:
    // A reader of the family over the tables of 1100 to 4110.
    static rscpCObj_t Reader(uint32_t family, int miss = 1, uint32_t broken = 1) {
        rscpCObj_t o = Object("1100", "4110", miss, broken);
        o.method = kMbget;
        o.in_major = o.langu_dep_in_major = family;
        return o;
    }
};

TEST_F(MultiByteGet, GofEscapes) {
    rscpCObj_t o = Reader(20);
    unsigned char expected[8];
    int length = sizeof expected;
    rscpec_encode_char(expected, &length, 65, &o);
    Converted r = Convert(o, "#065", 16);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.out, std::string(reinterpret_cast<char *>(expected), static_cast<std::size_t>(length)));
    EXPECT_EQ(r.consumed, 4);

    // A foreign character is one substitute for the whole escape.
    r = Convert(o, "^J82A0z", 16);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.out, "#z");
    EXPECT_EQ(o.noof_subst, 1u);

    // Copied: the escape's first two bytes, the digits as characters.
    rscpCObj_t copy = Reader(20, 3);
    r = Convert(copy, "^J82A0", 16);
    EXPECT_EQ(r.out, "^J82A0");
    EXPECT_EQ(copy.noof_subst, 1u);

    // Of the output's family: its bytes.
    rscpCObj_t sjis = Reader(20);
    sjis.out_major = 3;
    r = Convert(sjis, "^J82A0^J82G0", 16);
    EXPECT_EQ(HexText(r.out), "82 A0 23");
    EXPECT_EQ(r.consumed, 12);

    // A number with a letter among its digits: its "#" has no conversion.
    r = Convert(o, "#0A5", 16);
    EXPECT_EQ(r.out, "#0A5");
    rscpCObj_t stop = Reader(20, 0, 0);
    r = Convert(stop, "x#0A5", 16);
    EXPECT_EQ(r.rc, RSCPENOCONV);
    EXPECT_EQ(r.consumed, 1);

    // An escape cut off by the input end.
    r = Convert(stop, "x^J82", 16);
    EXPECT_EQ(r.rc, RSCPEUNIQ);
    EXPECT_EQ(r.consumed, 1);
}

TEST_F(MultiByteGet, DoubleByteAndUtf16Input) {
    // A pair is the internal number lead x 256 + trail; the encoder's
    // refusal of a number without image ends the call before it.
    rscpCObj_t sjis = Reader(3, 0, 0);
    unsigned char *position = nullptr;
    unsigned char probe[8];
    position = probe;
    const rscpReturnCode_t refused = rscpCEncodeQor(&sjis, &position, probe + sizeof probe, 0x889F);
    ASSERT_NE(refused, 0u);
    Converted r = Convert(sjis, ByteString("41 88 9F"), 16);
    EXPECT_EQ(r.rc, refused);
    EXPECT_EQ(r.out, "A");
    EXPECT_EQ(r.consumed, 1);

    rscpCObj_t utf16 = Reader(13);
    r = Convert(utf16, ByteString("00 41 D8 3D DE 00 00 E9"), 16);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(HexText(r.out), "41 F0 9F 98 80 C3 A9");
    r = Convert(utf16, ByteString("00 41 DC 00 00 41"), 16);
    EXPECT_EQ(r.rc, RSCPEUNIQ);
    EXPECT_EQ(LastText(), "input character broken");
    EXPECT_EQ(r.consumed, 2);

    // Pairs combine up to the high surrogate DB80; one from DB81 on is a
    // unit of its own (substituted, having no image), and the low surrogate
    // behind it is broken.
    r = Convert(utf16, ByteString("DB 80 DC 00"), 16);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(HexText(r.out), "F3 B0 80 80");
    for (const char *high : {"DB 81", "DB C0", "DB FF"}) {
        r = Convert(utf16, ByteString(("00 41 " + std::string(high) + " DC 00").c_str()), 16);
        EXPECT_EQ(r.rc, RSCPEUNIQ) << high;
        EXPECT_EQ(HexText(r.out), "41 23") << high;
        EXPECT_EQ(r.consumed, 4) << high;
    }
}

TEST_F(MultiByteGet, UnknownFamilyAborts) {
    rscpCObj_t o = Reader(20);
    o.langu_dep_in_major = 19;
    EXPECT_DEATH(Convert(o, "#065", 16), "rscpc: multi-byte problem. Line [0-9]+\nrscpc: ccci_langu_dep_in_major = 19");
}

class Iso2022 : public ConvTest {};

// Every character of the Basic Multilingual Plane is written as iconv
// writes it, or refused where iconv refuses it: what Shift_JIS alone
// writes (U+FFE0 as 8191) has no JIS code (the library's own characters
// aside).
TEST_F(Iso2022, EveryCharacterWrittenAsIconv) {
    IconvConverter jis("ISO-2022-JP", "UTF-32BE");
    IconvConverter utf8("UTF-8", "UTF-32BE");
    int wrong = 0;
    for (uint32_t c = 0x20; c <= 0xFFFF; ++c) {
        if ((c >= 0xD800 && c <= 0xDFFF) || (c >= 0xF8FC && c <= 0xF8FF))
            continue;
        const std::string c4{0, 0, static_cast<char>(c >> 8), static_cast<char>(c)};
        const std::string expected = jis(c4); // "" where iconv refuses
        rscpCObj_t o = Object("4110", "8200", 0, 0);
        const Converted r = Convert(o, utf8(c4), 32);
        if ((expected.empty() ? r.rc == 0 : r.rc != 0 || r.out != expected) && ++wrong <= 3)
            ADD_FAILURE() << "U+" << std::hex << c << ": " << HexText(r.out) << " rc " << std::dec << r.rc << ", iconv "
                          << HexText(expected);
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(Iso2022, DesignatedTextBothWaysAsIconv) {
    const std::string text = "Ab \xE4\xBA\x9C\xE6\x97\xA5\xE6\x9C\xAC\xE3\x81\x82 cd \xE8\xAA\x9E.";
    rscpCObj_t out = Object("4110", "8200", 0, 0);
    const Converted jis = Convert(out, text, 128);
    ASSERT_EQ(jis.rc, 0u);
    IconvConverter fromIsoJp("UTF-8", "ISO-2022-JP");
    EXPECT_EQ(fromIsoJp(jis.out), text);

    rscpCObj_t in = Object("8200", "4110", 0, 0);
    ASSERT_EQ(in.method, 41u);
    Converted r = Convert(in, jis.out, 128);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.out, text);
    const std::string iso = "\x1B(BAb \x1B$B0!F|K\\$\"\x1B(B cd \x1B$B8l\x1B(B.";
    r = Convert(in, iso, 128);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.out, fromIsoJp(iso));
}

// ISO-2022-JP text starts in ASCII, and the library's JIS writers return
// to single bytes with ESC ( J: both read without a designation of ASCII.
TEST_F(Iso2022, SingleBytesOutsideADesignation) {
    IconvConverter toIsoJp("ISO-2022-JP", "UTF-8");
    const std::string text = "Ab \xE4\xBA\x9C\xE6\x97\xA5 cd";
    rscpCObj_t in = Object("8200", "4110", 0, 0);
    Converted r = Convert(in, toIsoJp(text), 64);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.out, text);
    r = Convert(in, ByteString("1B 28 4A 41 1B 24 42 30 21 1B 28 4A 42"), 64);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.out, "A\xE4\xBA\x9C"
                     "B");
}

// Text as iconv writes it: several lines, tabs, kanji, the yen sign and
// the overline of the Roman set, read byte for byte as iconv reads it; and
// written as iconv writes it, without a designation of ASCII at the start.
TEST_F(Iso2022, LinesAndRomanSetBothWaysAsIconv) {
    const std::string kanji = "\xE4\xBA\x9C\xE6\x97\xA5";
    const std::string lines[] = {
        "ab\n" + kanji + "\n\t" + kanji + "\r\n",
        kanji + "\t" + kanji + "\n" + kanji + "\n\nx\n",
        "\xC2\xA5"
        "100 \xE2\x80\xBE\n",
    };
    IconvConverter toIsoJp("ISO-2022-JP", "UTF-8");
    IconvConverter fromIsoJp("UTF-8", "ISO-2022-JP");
    rscpCObj_t in = Object("8200", "4110", 0, 0);
    rscpCObj_t out = Object("4110", "8200", 0, 0);
    std::string all;
    for (const std::string &text : lines) {
        all += text;
        const std::string iso = toIsoJp(text);
        ASSERT_FALSE(iso.empty());
        const Converted r = Convert(in, iso, 128);
        EXPECT_EQ(r.rc, 0u);
        EXPECT_EQ(HexText(r.out), HexText(fromIsoJp(iso)));
        const Converted w = Convert(out, text, 128);
        EXPECT_EQ(w.rc, 0u);
        EXPECT_EQ(fromIsoJp(w.out), text) << HexText(w.out);
        EXPECT_NE(w.out.substr(0, 3), "\x1B(B");
    }
    // Inside ESC $ B a line end keeps the set, as iconv reads it.
    const std::string inside = "\x1B$B0!\n0!\x1B(B\n";
    const Converted r = Convert(in, inside, 64);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(HexText(r.out), HexText(fromIsoJp(inside)));
    const Converted whole = Convert(in, toIsoJp(all), 256);
    EXPECT_EQ(HexText(whole.out), HexText(all));
}

TEST_F(Iso2022, ShiftStateAcrossCalls) {
    // Only an escape sequence: nothing written, all consumed, the state
    // kept for the next call only when the object stops restartable.
    rscpCObj_t keep = Object("8200", "4110", 0, 2);
    Converted r = Convert(keep, "\x1B$B", 16);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.written, 0);
    EXPECT_EQ(r.consumed, 3);
    EXPECT_NE(rscpCInLast2022(&keep), 0u);
    r = Convert(keep, "0!", 16);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.out, "\xE4\xBA\x9C");

    rscpCObj_t once = Object("8200", "4110", 0, 1);
    r = Convert(once, "\x1B$B", 16);
    EXPECT_EQ(r.consumed, 3);
    EXPECT_EQ(rscpCInLast2022(&once), 0u);

    // Ending inside an escape sequence.
    rscpCObj_t stop = Object("8200", "4110", 0, 0);
    r = Convert(stop, "\x1B(BA\x1B$", 16);
    EXPECT_EQ(r.rc, RSCPEUNIQ);
    EXPECT_EQ(r.out, "A");
    EXPECT_EQ(r.consumed, 4);
    r = Convert(once, "\x1B(BA\x1B$", 16);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.consumed, 6);
    EXPECT_EQ(HexText(r.out), "41 1B 24") << "ESC ( B returns to the plain codes, where ESC is a control code";
}

TEST_F(Iso2022, StatesWithoutStartTable) {
    rscpCObj_t o = Object("8200", "4110", 0, 2);
    rscpCSet2022(&o, false, rscpCIn2022Set(&o), 5);
    Converted r = Convert(o, "\x1B(BA", 16);
    EXPECT_EQ(r.rc, RSCPEINTERN);
    EXPECT_EQ(LastId(), "CQR");
    EXPECT_EQ(LastText(), "T1 not prepared for ISO-2022 status");
    EXPECT_EQ(Last().location, 250);
    EXPECT_EQ(r.consumed, 0);

    // The state that ESC $ B switches to loses its start table: the call
    // fails behind the characters before the switch.
    rscpCObj_t p = Object("8200", "4110", 0, 0);
    uint32_t *root = reinterpret_cast<uint32_t *>(rscpAreaAt(rscpmp, p.in_no * RSCP_T1_SIZE));
    Converted first = Convert(p, "\x1B$B", 16);
    ASSERT_EQ(first.rc, 0u);
    rscpCObj_t probe = Object("8200", "4110", 0, 2);
    Convert(probe, "\x1B$B", 16);
    root[rscpCInLast2022(&probe)] = 0;
    r = Convert(p, "\x1B(BA\x1B$B0!", 16);
    EXPECT_EQ(r.rc, RSCPEINTERN);
    EXPECT_EQ(Last().location, 251);
    EXPECT_EQ(r.out, "A");
    EXPECT_EQ(r.consumed, 4);
}

} // namespace
