// The one-call conversions between the process code page and UTF-8 or
// UTF-16: results against iconv, the library's own characters, malformed
// input, and the life of the converters they keep.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "conv_fixture.h"
#include "hexbytes.h"
#include "iconv_oracle.h"
#include "rscp/rscp.h"

namespace {

using namespace rscptest;

// The fixture's process code page is Latin-1, and the helpers convert whole strings with the
// zero-terminated calls. They expect return code 0, so they suit input that converts or is
// substituted, not input that must fail.
class Shortcuts : public ConvTest {
  protected:
    static std::string ToUtf8(const std::string &text) {
        // A single byte may become three in UTF-8, as 1C does with EF A3 BF; one more byte is for
        // the terminator.
        std::string out(3 * text.size() + 1, 'x');
        uint32_t n = 0;
        EXPECT_EQ(UcsToUtf8s(out.data(), static_cast<int32_t>(out.size()), &n, text.c_str()), 0u);
        return out.substr(0, n);
    }
    static std::string FromUtf8(const std::string &utf8) {
        // The result is not longer than the UTF-8 it comes from, so the input size and one byte
        // for the terminator suffice.
        std::string out(utf8.size() + 1, 'x');
        uint32_t n = 0;
        EXPECT_EQ(Utf8sToUcs(out.data(), static_cast<int32_t>(out.size()), &n, utf8.c_str()), 0u);
        // The reported length leaves out the terminator, and no zero byte may stand inside the
        // result.
        EXPECT_EQ(std::strlen(out.c_str()), n);
        return out.substr(0, n);
    }
    // The reuse count of shortcut k (0..13), in the process and the cache.
    static uint32_t Reuses(int k) { return h_rscp_thr_data_ptr->pending.clone[3 + k] + rscpmp->clone[3 + k]; }
};

TEST_F(Shortcuts, StringForms) {
    char d[16];
    uint32_t n = 99;
    EXPECT_EQ(UcsToUtf8s(d, 16, &n, "Gr\xFC\xDF"), 0u);
    EXPECT_EQ(HexText(std::string(d, 7)), "47 72 C3 BC C3 9F 00");
    EXPECT_EQ(n, 6u);
    // Two characters need four bytes and the terminator a fifth. With a room of 4 only the first
    // is written, C3 A9 00, and n counts 2: the result ends at a whole character and stays
    // terminated.
    EXPECT_EQ(UcsToUtf8s(d, 4, &n, "\xE9\xE9"), RSCPETOOLONG);
    EXPECT_EQ(HexText(std::string(d, 3)), "C3 A9 00");
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(UcsToUtf8s(d, 16, &n, ""), 0u);
    EXPECT_EQ(d[0], '\0');
    EXPECT_EQ(n, 0u);
    // A room of 1 has place for the terminator only, so the result is an empty string.
    EXPECT_EQ(UcsToUtf8s(d, 1, &n, "a"), RSCPETOOLONG);
    EXPECT_EQ(d[0], '\0');
    EXPECT_EQ(n, 0u);
    d[0] = 'x';
    // With no room at all not even the terminator may be written, so the call is refused and the
    // buffer keeps its x.
    EXPECT_EQ(UcsToUtf8s(d, 0, &n, "a"), RSCPEINVAL);
    EXPECT_EQ(d[0], 'x');
    // A lead byte cut off by the end of the string is substituted, and the call still succeeds.
    EXPECT_EQ(Utf8sToUcs(d, 16, &n, "a\xC3"), 0u);
    EXPECT_STREQ(d, "a#");
}

TEST_F(Shortcuts, InPlaceLeavesNothingOfTheUtf8Behind) {
    char buffer[4352];
    std::memset(buffer, 'z', sizeof buffer);
    std::strcpy(buffer, "\xC3\xA9t\xC3\xA9");
    uint32_t n = 0;
    // The UTF-8 takes 5 bytes and its terminator a sixth; the result takes 3. Bytes 3 to 5 must be
    // zeroed, and byte 6, which was not part of the source, must keep its z.
    EXPECT_EQ(Utf8sToUcsOverlap(buffer, sizeof buffer, &n, buffer), 0u);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(HexText(std::string(buffer, 6)), "E9 74 E9 00 00 00");
    EXPECT_EQ(buffer[6], 'z');
    std::strcpy(buffer, "a\xE9");
    // Here the result grows over its own source: E9 becomes two bytes and the terminator moves one
    // place on.
    EXPECT_EQ(UcsToUtf8sOverlap(buffer, 8, &n, buffer), 0u);
    EXPECT_EQ(HexText(std::string(buffer, 4)), "61 C3 A9 00");
}

TEST_F(Shortcuts, MalformedUtf8NeverBecomesSlashNulOrOwnCharacter) {
    // The list holds overlong forms (E0 80 AF would be a slash, E0 80 80 a NUL), a surrogate,
    // values above U+10FFFF and a five-byte form. Each byte becomes a '#' of its own, so E0 80 AF
    // gives "###".
    for (const char *utf8 : {"\xE0\x80\xAF", "\xF0\x80\x80\xAF", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                             "\xF4\xBF\xBF\xBF", "\xC0\xAF", "\xC1\xBF", "\xF8\x88\x80\x80\x80"}) {
        const std::string got = FromUtf8(utf8);
        EXPECT_EQ(got, std::string(std::strlen(utf8), '#')) << HexText(utf8);
    }
    // The euro sign is well-formed but not in Latin-1, so its three bytes give a single '#'.
    EXPECT_EQ(FromUtf8("\xE2\x82\xAC"), "#");
    // The literal is split because "\xC3A" would be read as one hexadecimal escape. Only the lead
    // byte is replaced; the A behind it survives.
    EXPECT_EQ(FromUtf8("\xC3"
                       "A"),
              "#A");
}

TEST_F(Shortcuts, OwnCharacters) {
    // Some control codes stand for characters of the library itself and go to the private use
    // area: 1C to U+F8FF, and the pair 1B 2C to the single character U+F8FD. Other controls, such
    // as 09 and 80, convert as usual. Each row is tested in both directions.
    struct Case {
        const char *latin1, *utf8;
    } const cases[] = {
        {"1C", "EF A3 BF"},
        {"09 80 7F", "09 C2 80 7F"},
        {"1B 2C 41 42", "EF A3 BD 41 42"},
    };
    for (const Case &c : cases) {
        const std::vector<unsigned char> l = HexBytes(c.latin1);
        const std::string latin1(l.begin(), l.end());
        EXPECT_EQ(HexText(ToUtf8(latin1)), c.utf8);
        const std::vector<unsigned char> u = HexBytes(c.utf8);
        EXPECT_EQ(HexText(FromUtf8(std::string(u.begin(), u.end()))), c.latin1);
    }
}

TEST_F(Shortcuts, AgainstIconv) {
    std::string latin1;
    for (int b = 1; b <= 0xFF; ++b)
        if (b != 0x1B && b != 0x1C)
            latin1 += static_cast<char>(b);
    const std::string utf8 = Iconv("UTF-8", "ISO-8859-1", latin1);
    EXPECT_EQ(ToUtf8(latin1), utf8);
    EXPECT_EQ(FromUtf8(utf8), latin1);
    // Any byte string, escapes included, comes back from UTF-8.
    std::mt19937 random(26);
    for (int i = 0; i < 300; ++i) {
        std::string s(1 + random() % 40, ' ');
        // Bytes run from 1 to 255, as a zero would end the string early for the zero-terminated
        // calls.
        for (char &c : s)
            c = static_cast<char>(1 + random() % 255);
        // Every third string surely gets an escape byte, at any place, even the last, where
        // nothing follows it.
        if (i % 3 == 0)
            s[random() % s.size()] = '\x1B';
        EXPECT_EQ(HexText(FromUtf8(ToUtf8(s))), HexText(s));
    }
}

TEST_F(Shortcuts, ShiftJisToUtf8AgainstIconv) {
    // The text mixes one-byte characters, ASCII and half-width katakana, with two-byte ones, so
    // the character length changes in mid-text.
    const std::string sjis = Iconv("SHIFT_JIS", "UTF-8",
                                   "Namae: \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE"
                                   "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB 123 ｶﾀｶﾅ");
    const rscpCodePage_t sjisCp = {'8', '0', '0', '0'};
    char out[128];
    char *o = out;
    const char *in = sjis.data();
    ASSERT_EQ(UcnToUtf8nCP(&sjisCp, &o, out + sizeof out, &in, sjis.data() + sjis.size()), 0u);
    EXPECT_EQ(HexText(std::string(out, o)), HexText(Iconv("UTF-8", "SHIFT_JIS", sjis)));
}

TEST_F(Shortcuts, ConverterLife) {
    const char text[] = "abc";
    char out[16];
    // Each call starts with fresh pointers because the conversion moves them on. The code page is
    // thus the only thing that differs between the calls.
    const auto call = [&](const rscpCodePage_t *cp) {
        char *o = out;
        const char *in = text;
        return UcnToUtf8nCP(cp, &o, out + sizeof out, &in, text + 3);
    };
    const rscpCodePage_t latin1 = {'1', '1', '0', '0'}, other = {'1', '1', '6', '0'}, unknown = {'9', '9', '9', '9'};
    // Another code page first, so that the next call builds.
    ASSERT_EQ(call(&other), 0u);
    const uint32_t before = Reuses(5);
    EXPECT_EQ(call(nullptr), 0u); // builds
    EXPECT_EQ(Reuses(5), before);
    EXPECT_EQ(call(nullptr), 0u);
    EXPECT_EQ(call(&latin1), 0u); // the same code page as the hook's
    // Two reuses have been counted: the second call with nullptr and the one naming the same code
    // page explicitly.
    EXPECT_EQ(Reuses(5), before + 2);
    EXPECT_EQ(call(&other), 0u); // alternating code pages build each time
    EXPECT_EQ(call(&latin1), 0u);
    // A shortcut keeps one converter, so going to the other code page and back replaces it twice
    // and adds no reuse.
    EXPECT_EQ(Reuses(5), before + 2);
    const uint64_t reports = rscpe_callcnt;
    EXPECT_EQ(call(&unknown), RSCPENOCONV);
    EXPECT_EQ(call(&unknown), RSCPENOCONV); // built again, failing again
    // A failed build is not kept as an answer: both calls report their error anew, and the next
    // call with a known code page works again.
    EXPECT_EQ(rscpe_callcnt, reports + 2);
    EXPECT_EQ(call(nullptr), 0u);
}

TEST_F(Shortcuts, StopForms) {
    const std::string euro = "\xE2\x82\xAC", cut = "a\xC3";
    char out[8];
    char *o = out;
    const char *in = euro.data();
    // This form stops where the plain one writes '#'. The input position stays at the first byte
    // of the character that failed, here the start of the euro sign, and in the cut text at the
    // lead byte behind the a.
    EXPECT_EQ(Utf8nToUcnCP_4(nullptr, &o, out + 8, &in, euro.data() + 3), RSCPENOCONV);
    EXPECT_EQ(LastText(), "character not convertable");
    EXPECT_EQ(in, euro.data());
    o = out;
    in = cut.data();
    EXPECT_EQ(Utf8nToUcnCP_4(nullptr, &o, out + 8, &in, cut.data() + 2), RSCPEUNIQ);
    EXPECT_EQ(in, cut.data() + 1);
    const std::string own = "\x1C";
    const QOR_UC *src = own.data();
    o = out;
    EXPECT_EQ(UcnToUtf8nCP_5(nullptr, &o, out + 8, &src, own.data() + 1), 0u);
    EXPECT_EQ(HexText(std::string(out, o)), "1C"); // the control code, not the own character
}

TEST_F(Shortcuts, Utf16) {
    const std::string latin1 = "A\xE9";
    QOR_UTF16 units[4];
    QOR_UTF16 *o = units;
    const QOR_UC *in = latin1.data();
    ASSERT_EQ(UcnToUtf16nCP(nullptr, &o, units + 4, &in, latin1.data() + 2), 0u);
    EXPECT_EQ(HexText(std::string(reinterpret_cast<char *>(units), reinterpret_cast<char *>(o))), "41 00 E9 00");
    // The second unit, the euro sign, has no place in Latin-1 and is substituted; the return code
    // is still 0.
    const QOR_UTF16 text[] = {u'A', 0x20AC};
    char out[4];
    char *p = out;
    const QOR_UTF16 *t = text;
    ASSERT_EQ(Utf16nToUcnCP(nullptr, &p, out + 4, &t, text + 2), 0u);
    EXPECT_EQ(std::string(out, p), "A#");
    // Both pointers were moved by the call before and must be set back before they are used again.
    p = out;
    t = text;
    ASSERT_EQ(Utf16nToUcnCPGD(nullptr, &p, out + 4, &t, text + 1), 0u);
    EXPECT_EQ(std::string(out, p), "A");
    o = units;
    in = latin1.data();
    ASSERT_EQ(UcnToUtf16nCPGD(nullptr, &o, units + 4, &in, latin1.data() + 1), 0u);
    EXPECT_EQ(o, units + 1);
}

TEST_F(Shortcuts, PreparedPairs) {
    ASSERT_EQ(UcnToUtf8n_2prep(), 0u);
    ASSERT_EQ(UcnToUtf8n_3prep(), 0u);
    ASSERT_EQ(Utf8nToUcn_2prep(), 0u);
    ASSERT_EQ(Utf8nToUcn_3prep(), 0u);
    const uint32_t before = Reuses(6);
    // Preparing a second time finds the converter in place, which counts as one reuse of shortcut
    // 6.
    ASSERT_EQ(UcnToUtf8n_2prep(), 0u);
    EXPECT_EQ(Reuses(6), before + 1);
    const std::string text = "\xE9";
    char out[6];
    char *o = out;
    const QOR_UC *in = text.data();
    // The form with 2 fills the rest of the output with blanks and moves the position to its end:
    // two bytes of text, four blanks. The form with 3 stops behind the text.
    EXPECT_EQ(UcnToUtf8n_2(&o, out + 6, &in, text.data() + 1), 0u);
    EXPECT_EQ(std::string(out, 6), "\xC3\xA9    ");
    EXPECT_EQ(o, out + 6);
    o = out;
    in = text.data();
    EXPECT_EQ(UcnToUtf8n_3(&o, out + 6, &in, text.data() + 1), 0u);
    EXPECT_EQ(o, out + 2);
    // The blanks go in also when the output is full.
    const std::string two = "\xE9\xE9";
    o = out;
    in = two.data();
    // The second character needs two bytes where one is left, so that last byte becomes a blank.
    EXPECT_EQ(UcnToUtf8n_2(&o, out + 3, &in, two.data() + 2), RSCPETOOLONG);
    EXPECT_EQ(std::string(out, 3), "\xC3\xA9 ");
    const std::string utf8 = "a\xC3\xA9  ";
    QOR_UC back[2];
    QOR_UC *b = back;
    const char *u = utf8.data();
    // The two characters fill the output exactly. The blanks behind them would not fit, yet this
    // form succeeds, while the form with 3 reports the output as too short.
    EXPECT_EQ(Utf8nToUcn_2(&b, back + 2, &u, utf8.data() + utf8.size()), 0u); // trailing blanks dropped
    EXPECT_EQ(std::string(back, 2), "a\xE9");
    b = back;
    u = utf8.data();
    EXPECT_EQ(Utf8nToUcn_3(&b, back + 2, &u, utf8.data() + utf8.size()), RSCPETOOLONG);
}

TEST_F(Shortcuts, CountedForms) {
    char out[8];
    uint32_t n = 0;
    // The counted forms take the source length as a number and do not depend on a terminator; out
    // is read back with its 3 bytes alone.
    EXPECT_EQ(UcnToUtf8nOverlap_2(out, 8, &n, "a\xE9", 2), 0u);
    EXPECT_EQ(HexText(std::string(out, n)), "61 C3 A9");
    QOR_UC back[8];
    EXPECT_EQ(Utf8nToUcnOverlap_2(back, 8, &n, out, 3), 0u);
    EXPECT_EQ(std::string(back, n), "a\xE9");
    // The same buffer: the engine converts from its own copy.
    std::memcpy(out, "\xC3\xA9x", 3);
    EXPECT_EQ(Utf8nToUcnOverlap_2(out, 8, &n, out, 3), 0u);
    EXPECT_EQ(std::string(out, n), "\xE9x");
}

// Texts long enough for the word-wise copy of printable ASCII: a byte that
// is no such character at every place around the word boundaries and the
// end converts as iconv does, both ways, and a full output stops exactly
// where the room ends.
TEST_F(Shortcuts, LongTextsAroundWordBoundaries) {
    const std::string plain(1100, 'k');
    std::vector<size_t> places;
    // The first 18 and the last 10 places are tried, 28 in all, each with every special character.
    for (size_t p = 0; p < 18; ++p)
        places.push_back(p);
    for (size_t p = plain.size() - 10; p < plain.size(); ++p)
        places.push_back(p);
    // E9 and 80 become two bytes and shift all that follows; 1F and 7F lie just outside printable
    // ASCII, and the blank is its lowest character.
    for (const char special : {'\xE9', '\x1F', '\x7F', '\x01', '\x80', ' '}) {
        for (size_t p : places) {
            std::string latin1 = plain;
            latin1[p] = special;
            const std::string utf8 = Iconv("UTF-8", "ISO-8859-1", latin1);
            ASSERT_EQ(HexText(ToUtf8(latin1)), HexText(utf8)) << int(special) << " at " << p;
            ASSERT_EQ(HexText(FromUtf8(utf8)), HexText(latin1)) << int(special) << " at " << p;
        }
    }
    // The library's own character among the copied words.
    std::string latin1 = plain;
    // The single byte grows to three, and the text behind it has to go on at the tenth character
    // unharmed.
    latin1[9] = '\x1C';
    EXPECT_EQ(ToUtf8(latin1), plain.substr(0, 9) + "\xEF\xA3\xBF" + plain.substr(10));
    EXPECT_EQ(FromUtf8(ToUtf8(latin1)), latin1);

    // Each room is smaller than the 1100 characters, so the call must fail. Each character is one
    // byte on both sides, so input and output stop at the same count, and twenty consecutive rooms
    // let the end fall at different places within a word.
    for (size_t room = 1014; room < 1034; ++room) {
        std::string out(room, '\0');
        char *o = out.data();
        const char *in = plain.data();
        EXPECT_EQ(UcnToUtf8nCP(nullptr, &o, out.data() + room, &in, plain.data() + plain.size()), RSCPETOOLONG);
        EXPECT_EQ(static_cast<size_t>(o - out.data()), room);
        EXPECT_EQ(static_cast<size_t>(in - plain.data()), room);
        EXPECT_EQ(out, plain.substr(0, room));
    }
}

// Every double-byte character of Shift-JIS that iconv knows, in one text.
TEST_F(Shortcuts, ShiftJisDoubleByteCharactersAgainstIconv) {
    std::string sjis;
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        // Bytes from A0 to DF do not lead a pair in Shift-JIS; the half-width katakana lie there
        // as single bytes.
        if (lead >= 0xA0 && lead <= 0xDF)
            continue;
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
            if (trail != 0x7F && !rscptest::IconvText("UTF-8", "SHIFT_JIS", pair).empty())
                sjis += pair;
        }
    }
    // Guards against an empty or short text, with which the comparison below would prove little.
    ASSERT_GT(sjis.size(), 2 * 6000u);
    const rscpCodePage_t sjisCp = {'8', '0', '0', '0'};
    // A pair becomes at most three bytes of UTF-8 here, so twice the input size, four bytes a
    // pair, is enough.
    std::string out(2 * sjis.size(), '\0');
    char *o = out.data();
    const char *in = sjis.data();
    ASSERT_EQ(UcnToUtf8nCP(&sjisCp, &o, out.data() + out.size(), &in, sjis.data() + sjis.size()), 0u);
    out.resize(static_cast<size_t>(o - out.data()));
    EXPECT_EQ(HexText(out), HexText(Iconv("UTF-8", "SHIFT_JIS", sjis)));
}

} // namespace
