// The conversion engine: its frame and exits, the table method on the
// process code page and UTF-8, the methods that read 16-bit units, and the
// single-character encoders.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "conv_fixture.h"
#include "hexbytes.h"
#include "iconv_oracle.h"
#include "rscp/rscpceu.h"
#include "rscp/rscpcnam.h"
#include "rscp/rscpml.h"

namespace {

using namespace rscptest;

class Engine : public ConvTest {};

TEST_F(Engine, EmptyInputMovesNothingUnlessTheRestIsFilled) {
    rscpCObj_t o = Object("1100", "4110");
    std::string whole;
    Converted r = Convert(o, "", 4, 'x', &whole);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.written, 0);
    EXPECT_EQ(whole, "xxxx");
    rscpCSwitchFill(&o, 1);
    r = Convert(o, "", 4, 'x', &whole);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.written, 4);
    EXPECT_EQ(whole, std::string(4, '\0'));
}

TEST_F(Engine, InPlaceUpTo512Bytes) {
    rscpCObj_t o = Object("1100", "4110");
    std::string buffer(600, 'a');
    for (const long length : {512L, 513L}) {
        unsigned char *start = reinterpret_cast<unsigned char *>(buffer.data());
        unsigned char *out = start;
        const unsigned char *in = start;
        const rscpReturnCode_t rc = rscpCConvert(&o, &out, start + 600, &in, start + length);
        if (length == 512) {
            EXPECT_EQ(rc, 0u);
            EXPECT_EQ(out - start, 512);
            EXPECT_EQ(in - start, 512);
        } else {
            EXPECT_EQ(rc, RSCPEINVAL);
            EXPECT_EQ(LastId(), "CP9");
            EXPECT_EQ(LastText(), "overlapping buffers");
            EXPECT_EQ(out, start);
            EXPECT_EQ(in, start);
        }
    }
}

// Output that starts inside the input, or input that starts inside the
// output, is converted from a copy instead of reading what was written.
TEST_F(Engine, PartlyOverlappingBuffersConvertFromACopy) {
    rscpCObj_t o = Object("1100", "4110");
    std::string buffer = std::string(" AB\xE9\xE9") + std::string(8, '.');
    unsigned char *start = reinterpret_cast<unsigned char *>(buffer.data());
    unsigned char *out = start;
    const unsigned char *in = start + 1;
    ASSERT_EQ(rscpCConvert(&o, &out, start + buffer.size(), &in, start + 5), 0u);
    EXPECT_EQ(HexText(buffer.substr(0, static_cast<std::size_t>(out - start))), "41 42 C3 A9 C3 A9");
    EXPECT_EQ(in, start + 5);
}

TEST_F(Engine, LengthsBeyondSigned32BitAreRefused) {
    rscpCObj_t o = Object("1100", "4110");
    unsigned char out[4];
    const unsigned char input[4] = {'a', 'b', 'c', 'd'};
    unsigned char *position = out;
    const unsigned char *in = input;
    // Only the ends are compared; nothing is read or written.
    const unsigned char *farEnd =
        reinterpret_cast<const unsigned char *>(reinterpret_cast<uintptr_t>(out) + 0x80000000u);
    EXPECT_EQ(rscpCConvert(&o, &position, farEnd, &in, input + 4), RSCPEINVAL);
    EXPECT_EQ(position, out);
    EXPECT_EQ(in, input);
    const unsigned char *farIn =
        reinterpret_cast<const unsigned char *>(reinterpret_cast<uintptr_t>(input) + 0x80000000u);
    EXPECT_EQ(rscpCConvert(&o, &position, out + 4, &in, farIn), RSCPEINVAL);
    EXPECT_EQ(in, input);
}

TEST_F(Engine, FullOutputStopsBeforeTheCharacter) {
    rscpCObj_t o = Object("1100", "4110");
    const Converted r = Convert(o, "ab\xE9z", 3);
    EXPECT_EQ(r.rc, RSCPETOOLONG);
    EXPECT_EQ(LastId(), "F39");
    EXPECT_EQ(LastText(), "convert output buffer overflow");
    EXPECT_EQ(LastP3(), "inlen&4&outlen&3&");
    EXPECT_EQ(r.out, "ab");
    EXPECT_EQ(r.consumed, 2);
}

TEST_F(Engine, CharacterBrokenOffAtTheEnd) {
    rscpCObj_t o = Object("4110", "1100", 1, 1, 1);
    std::string whole;
    Converted r = Convert(o, "A\xC3", 4, 'x', &whole);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.out, "A#");
    EXPECT_EQ(r.consumed, 2);
    EXPECT_EQ(whole, "A#xx"); // not filled
    EXPECT_EQ(o.noof_subst, 1u);

    rscpCObj_t stop = Object("4110", "1100", 1, 0, 0);
    r = Convert(stop, "A\xC3", 4);
    EXPECT_EQ(r.rc, RSCPEUNIQ);
    EXPECT_EQ(LastId(), "F40");
    EXPECT_EQ(LastText(), "input character broken");
    EXPECT_EQ(r.out, "A");
    EXPECT_EQ(r.consumed, 1);
}

TEST_F(Engine, TrailingBlanksThatDoNotFit) {
    rscpCObj_t o = Object("1100", "4110", 1, 1, 3);
    Converted r = Convert(o, "AB  ", 2);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.out, "AB");
    EXPECT_EQ(r.consumed, 4);
    r = Convert(o, "AB C", 2);
    EXPECT_EQ(r.rc, RSCPETOOLONG);
    EXPECT_EQ(r.consumed, 2);
    // Filled with blanks behind a short text.
    std::string whole;
    r = Convert(o, "A", 3, 'x', &whole);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(whole, "A  ");
    EXPECT_EQ(r.written, 3);
}

TEST_F(Engine, MalformedUtf8IsSkippedByteByByte) {
    rscpCObj_t o = Object("4110", "1100");
    struct Case {
        const char *utf8, *latin1;
    } const cases[] = {
        {"C3 41", "23 41"},                // lead byte alone, the next byte starts anew
        {"E2 82 AC", "23"},                // no image
        {"E0 80 AF", "23 23 23"},          // overlong "/"
        {"F0 80 80 AF", "23 23 23 23"},    // overlong "/"
        {"E0 80 80", "23 23 23"},          // overlong NUL
        {"C0 80", "23 23"},                // overlong NUL
        {"ED A0 80", "23 23 23"},          // surrogate
        {"F4 90 80 80", "23 23 23 23"},    // above U+10FFFF
        {"F4 BF BF BF", "23 23 23 23"},    // above U+10FFFF
        {"F4 8F BF BF", "23"},             // U+10FFFF has no image
        {"EF A3 BF", "1C"},                // the library's own character
        {"EF A3 BD 41 42", "1B 2C 41 42"}, // an icon
    };
    for (const Case &c : cases) {
        const Converted r = Convert(o, ByteString(c.utf8), 16);
        EXPECT_EQ(r.rc, 0u) << c.utf8;
        EXPECT_EQ(HexText(r.out), c.latin1) << c.utf8;
    }
}

TEST_F(Engine, ShortMethods) {
    rscpCObj_t direct = Object("1100", "1100");
    ASSERT_EQ(direct.method, 2u);
    Converted r = Convert(direct, "abcdef", 4);
    EXPECT_EQ(r.rc, RSCPETOOLONG);
    EXPECT_EQ(r.out, "abcd");
    EXPECT_EQ(r.consumed, 4);

    rscpCObj_t f1;
    const rscpCodePage_t a = {'1', '1', '0', '0'}, b = {'0', '1', '2', '0'};
    rscpCInit(&f1, &a, &b, 1, 1, 0);
    f1.enforce_f1 = 3;
    ASSERT_EQ(rscpCActivate(&f1), 0u);
    ASSERT_EQ(f1.method, 12u);
    r = Convert(f1, "A\xE9", 2);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(HexText(r.out), "C1 51");
    r = Convert(f1, "A\xE9Z", 2);
    EXPECT_EQ(r.rc, RSCPEINVAL);
    EXPECT_EQ(LastId(), "CP7");
    EXPECT_EQ(LastText(), "F1 requires equal sizes");
    EXPECT_EQ(r.consumed, 2);
    EXPECT_EQ(r.written, 2);
}

TEST_F(Engine, MethodsWithoutLoopAreRefused) {
    for (const uint32_t method : {0u, 1u, 3u, 43u, 47u, 50u}) {
        rscpCObj_t o = Object("1100", "4110");
        o.method = method;
        const Converted r = Convert(o, "abc", 8);
        EXPECT_EQ(r.rc, RSCPENOCONV) << method;
        EXPECT_EQ(LastId(), "F38") << method;
        EXPECT_EQ(LastText(), "unsupported table/NLS codepages pair") << method;
        EXPECT_EQ(LastP3(), rscpnm__name_method(method)) << method;
        EXPECT_EQ(r.consumed, 0) << method;
        EXPECT_EQ(r.written, 0) << method;
    }
}

TEST_F(Engine, TablesOfAnotherCacheGenerationAreLoadedAgain) {
    rscpCObj_t o = Object("1100", "4110");
    rscpf_finish(~0u);
    Init();
    EXPECT_NE(o.timestamp, rscpmp->reorg_version);
    const Converted r = Convert(o, "\xE9", 4);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(HexText(r.out), "C3 A9");
    EXPECT_EQ(o.timestamp, rscpmp->reorg_version);
}

// The outputs the table method remembers belong to the tables of one cache
// generation: a new cache can hold another code page's tables under the
// same numbers.
TEST_F(Engine, RememberedOutputsEndWithTheirCacheGeneration) {
    rscpCObj_t pc = Object("1103", "4110");
    EXPECT_EQ(HexText(Convert(pc, "\x80\xE9", 8).out), "C3 87 C3 9A");
    const uint32_t in = pc.in_no, out = pc.out_no;
    rscpf_finish(~0u);
    Init();
    rscpCObj_t windows = Object("1160", "4110");
    ASSERT_EQ(windows.in_no, in);
    ASSERT_EQ(windows.out_no, out);
    EXPECT_EQ(HexText(Convert(windows, "\x80\xE9", 8).out), "E2 82 AC C3 A9");
}

// Four-byte Unicode input yields codes far above the characters of the
// cache: they have no conversion and are never looked up.
TEST_F(Engine, WideCodesHaveNoConversion) {
    rscpCObj_t o = Object("4104", "1100");
    ASSERT_EQ(o.method, 4u);
    Converted r = Convert(o, ByteString("00 00 00 41 00 FF 00 41 01 00 00 41 7F FF FF FF 00 00 00 E9"), 16);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(HexText(r.out), "41 23 23 23 E9");
    // Broken bytes are skipped by the four-byte unit, but never past the end.
    r = Convert(o, ByteString("00 00 00 41 A9 2F"), 16);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(HexText(r.out), "41 23");
    EXPECT_EQ(r.consumed, 6);
}

TEST_F(Engine, Utf16Methods) {
    struct Case {
        const char *from;
        uint32_t ctrlcodes, ownCh, method;
        int miss;
        const char *input, *output;
    } const cases[] = {
        {"4102", 1, 0, 33, 1, "D8 3D DE 00", "23"},    // one character without image
        {"4102", 1, 0, 33, 1, "D8 3D 00 41", "23 41"}, // a lone high surrogate, then A
        {"4102", 1, 0, 33, 1, "00 41 00", "41 23"},    // odd length: broken at the end
        {"4102", 1, 0, 33, 1, "D8 3D", "23"},          // high surrogate at the end
        {"4103", 1, 0, 35, 1, "41 00 E9 00 09 00", "41 E9 09"},
        {"4102", 0, 0, 37, 3, "00 09 00 41", "00 09 41"},          // control code copied unchanged
        {"4102", 0, 0, 37, 1, "00 09 00 41", "23 41"},             // or substituted
        {"4102", 1, 1, 39, 1, "00 09 00 41", "09 41"},             // converted with control codes
        {"4103", 1, 1, 39, 1, "FD F8 41 00 42 00", "1B 2C 41 42"}, // an icon
        {"4103", 1, 1, 39, 1, "FF F8", "1C"},                      // own character through its tables
    };
    for (const Case &c : cases) {
        rscpCObj_t o = Object(c.from, "1100", c.miss, 1, 0, c.ctrlcodes, c.ownCh);
        ASSERT_EQ(o.method, c.method) << c.input;
        const Converted r = Convert(o, ByteString(c.input), 16);
        EXPECT_EQ(r.rc, 0u) << c.input;
        EXPECT_EQ(HexText(r.out), c.output) << c.input;
    }
    rscpCObj_t stop = Object("4102", "1100", 0, 0, 0, 0, 0);
    const Converted r = Convert(stop, ByteString("00 41 00 09"), 16);
    EXPECT_EQ(r.rc, RSCPENOCONV);
    EXPECT_EQ(LastText(), "character not convertable");
    EXPECT_EQ(r.consumed, 2);
}

// After the icon introducer two units name an icon only where each holds
// the name's character in its low byte and zeros in the others: every
// Unicode form reads U+F8FD 'A' 'B' as the icon "AB", as UTF-8 does, and
// U+F8FD U+0141 U+0142 as the introducer and two characters that reach the
// output, not as that icon.
TEST_F(Engine, IconNamesAreUnitsOfOneByte) {
    const struct {
        const char *codePage, *peer;
    } forms[] = {{"4102", "UTF-16BE"}, {"4103", "UTF-16LE"}, {"4104", "UTF-32BE"}, {"4105", "UTF-32LE"}};
    const struct { const char *codePage, *peer; } targets[] = {{"4102", "UTF-16BE"}, {"4110", "UTF-8"}};
    const auto utf32 = [](std::initializer_list<uint32_t> chars) {
        std::string text;
        for (uint32_t c : chars)
            text += {static_cast<char>(c >> 24), static_cast<char>(c >> 16), static_cast<char>(c >> 8),
                     static_cast<char>(c)};
        return text;
    };
    const uint32_t names[][2] = {{'A', 'B'}, {0x141, 0x142}, {0x4100, 0x4200}, {0x10041, 0x10042}};
    for (const auto &t : targets)
        for (const auto &name : names) {
            const std::string chars = utf32({0xF8FD, name[0], name[1], 'A'}), tail = utf32({name[0], name[1], 'A'});
            rscpCObj_t fromUtf8 = Object("4110", t.codePage);
            const Converted icon = Convert(fromUtf8, IconvConverter("UTF-8", "UTF-32BE")(chars), 64);
            for (const auto &f : forms) {
                SCOPED_TRACE(std::string(f.codePage) + " to " + t.codePage + ", name " + HexText(tail));
                rscpCObj_t o = Object(f.codePage, t.codePage);
                const Converted r = Convert(o, IconvConverter(f.peer, "UTF-32BE")(chars), 64);
                EXPECT_EQ(r.rc, 0u);
                if (name[0] == 'A') {
                    EXPECT_EQ(HexText(r.out), HexText(icon.out));
                } else {
                    const std::string read = IconvConverter("UTF-32BE", t.peer)(r.out);
                    EXPECT_TRUE(read.size() > tail.size() &&
                                read.compare(read.size() - tail.size(), tail.size(), tail) == 0)
                        << HexText(r.out);
                }
            }
        }
}

// The internal code page is language-dependent, so that its pairs choose
// the l_ twin; the plain method is set by hand.  It reads no tables, and
// any object with output tables serves.
TEST_F(Engine, InternalNumbersToUtf8) {
    rscpCObj_t o = Object("1100", "4110");
    o.method = 27;
    const uint16_t a = U4_to_QOR(0x41), e = U4_to_QOR(0xE9);
    const std::string input = {static_cast<char>(a >> 8), static_cast<char>(a), static_cast<char>(e >> 8),
                               static_cast<char>(e)};
    Converted r = Convert(o, input, 8);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(HexText(r.out), "41 C3 A9");
    r = Convert(o, input, 2);
    EXPECT_EQ(r.rc, RSCPETOOLONG);
    EXPECT_EQ(r.out, "A");
    EXPECT_EQ(r.consumed, 2);
    r = Convert(o, input, 0);
    EXPECT_EQ(r.rc, RSCPETOOLONG);
    EXPECT_EQ(r.consumed, 0);
}

// A Shift-JIS lead byte that the tables of 8000 leave empty.
unsigned char UnmappedLeadByte(const rscpCObj_t &o) {
    const uint32_t *root = reinterpret_cast<const uint32_t *>(rscpAreaAt(rscpmp, o.in_no * RSCP_T1_SIZE));
    for (unsigned b = 0x81; b <= 0xFC; ++b)
        if (root[b] == 0 && (b <= 0x9F || b >= 0xE0))
            return static_cast<unsigned char>(b);
    return 0;
}

TEST_F(Engine, MultiByteCopyAndTunnel) {
    rscpCObj_t copy = Object("8000", "1100");
    copy.method = 11;
    const unsigned char lead = UnmappedLeadByte(copy);
    ASSERT_NE(lead, 0);
    const std::string character = {static_cast<char>(lead), '\x41'};
    Converted r = Convert(copy, "a" + character + "b", 8);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.out, "a" + character + "b");
    EXPECT_EQ(copy.noof_subst, 0u);
    // A kanji without image in the output is copied too.
    r = Convert(copy, "\x88\x9F", 8);
    EXPECT_EQ(HexText(r.out), "88 9F");
    r = Convert(copy, std::string("a") + static_cast<char>(lead), 8);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.out, "a#");
    EXPECT_EQ(r.consumed, 2);
    rscpCObj_t stop = Object("8000", "1100", 1, 0);
    stop.method = 11;
    r = Convert(stop, std::string("a") + static_cast<char>(lead), 8);
    EXPECT_EQ(r.rc, RSCPEUNIQ);
    EXPECT_EQ(r.consumed, 1);

    rscpCObj_t tunnel = Object("8000", "1100");
    tunnel.method = 10;
    r = Convert(tunnel, character, 1);
    EXPECT_EQ(r.rc, RSCPETOOLONG);
    EXPECT_EQ(r.out, "#");
    EXPECT_EQ(r.consumed, 1);
    r = Convert(tunnel, character + "b", 8);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.out, character + "b");
}

// The tunnel, copy and internal-number methods through the pairs that
// choose them: EUC-JP and the Asian unification into a single-byte page
// tunnel the double-byte characters they cannot read and substitute those
// the output lacks; double-byte pages into the internal code write each
// character's number and copy the characters without one; the internal
// code into UTF-8 writes each number's character.
TEST_F(Engine, MethodsOfRealPairs) {
    struct Case {
        const char *in, *out;
        uint32_t method;
        const char *input, *output;
    } const cases[] = {
        // x; row 9 of JIS X 0208 is empty; hiragana a; a JIS X 0212 kanji
        {"8100", "1100", 10, "41 A1 DF A9 A1 A4 A2 8F B0 A1 42", "41 D7 A9 A1 23 23 42"},
        // x in level-1 Shift_JIS; a Big5 ideograph; a kanji
        {"6200", "1100", 10, "41 81 7E A4 40 88 EA 42", "41 D7 A4 40 23 42"},
        // U+4E00 is number 1111, U+4E02 1113; U+9F8D has none
        {"8000", "4000", 11, "41 88 EA 97 B4 42", "00 41 04 57 97 B4 00 42"},
        {"8100", "4000", 11, "41 B0 EC CE B6 8F B0 A1 42", "00 41 04 57 CE B6 04 59 00 42"},
        {"6200", "4000", 11, "88 EA A4 40", "04 57 A4 40"},
        {"4000", "4110", 28, "00 41 00 E9 04 57 09 64", "41 C3 A9 E4 B8 80 00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.in) + "->" + c.out);
        rscpCObj_t o = Object(c.in, c.out);
        EXPECT_EQ(o.method, c.method);
        const Converted r = Convert(o, ByteString(c.input), 32);
        EXPECT_EQ(r.rc, 0u);
        EXPECT_EQ(HexText(r.out), c.output);
        EXPECT_EQ(r.consumed, static_cast<long>(HexBytes(c.input).size()));
    }
}

class Encoders : public ConvTest {};

TEST_F(Encoders, SubstituteWithoutImageIsNotPossible) {
    rscpCObj_t o = Object("4110", "1100");
    rscpCSetSubstU4(&o, 0x20AC);
    unsigned char out[8];
    unsigned char *position = out;
    EXPECT_EQ(rscpeu__EncodeU4(&o, &position, out + 8, 0x20AC), RSCPENOCONV);
    EXPECT_EQ(LastId(), "CPP");
    EXPECT_EQ(LastText(), "character not possible");
    EXPECT_EQ(LastP3(), "1100");
    EXPECT_EQ(position, out);
    // Another character without image falls back to that substitute.
    EXPECT_EQ(rscpeu__EncodeU4(&o, &position, out + 8, 0x0100), RSCPENOCONV);
    EXPECT_EQ(o.noof_subst, 1u);
}

TEST_F(Encoders, CodesAboveTheHighestCharacter) {
    rscpCObj_t o = Object("4110", "1100");
    unsigned char out[8];
    unsigned char *position = out;
    const uint32_t code = rscpmp->max_intern_uchar + 1;
    EXPECT_EQ(rscpeu__EncodeU4(&o, &position, out + 8, code), RSCPENOCONV);
    EXPECT_EQ(LastId(), "F40");
    char p3[64];
    std::snprintf(p3, sizeof p3, "UChar %08lx > %08lx (uchar_max)", static_cast<unsigned long>(code),
                  static_cast<unsigned long>(rscpmp->max_intern_uchar));
    EXPECT_EQ(LastP3(), p3);
}

TEST_F(Encoders, OneSubstitutePerByteOfAMultiByteCharacter) {
    rscpCObj_t o = Object("4110", "1100");
    rscpmp->mbc_copy = 3;
    const Converted r = Convert(o,
                                "\xE2\x82\xAC"
                                "a",
                                8);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.out, "###a");
    EXPECT_EQ(o.noof_subst, 1u);
}

TEST_F(Encoders, DropRules) {
    rscpCObj_t o = Object("4110", "1100");
    unsigned char out[4];
    struct Case {
        uint32_t onDrop;
        int status;
        long moved;
    } const cases[] = {{0, 1, 0}, {1, 0, 1}, {2, 0, 0}, {3, 0, 1}, {7, 2, 0}};
    for (const Case &c : cases) {
        rscpCSetDrop(&o, c.onDrop);
        unsigned char *position = out;
        int status = -1;
        EXPECT_EQ(Rulebased__t1e_drop__to__l_out(&o, &position, out + 4, &status), 0u) << c.onDrop;
        EXPECT_EQ(status, c.status) << c.onDrop;
        EXPECT_EQ(position - out, c.moved) << c.onDrop;
    }
    rscpCSetDrop(&o, 3);
    unsigned char *position = out;
    int status = -1;
    Rulebased__t1e_drop__to__l_out(&o, &position, out, &status);
    EXPECT_EQ(status, 2); // no room for the blank
}

// ESC also begins the own characters' escape sequences: at the end of the
// input it is the control code when broken characters are substituted
// (the end entry of its table), and a character broken off otherwise.
TEST_F(Encoders, LoneEscAtTheEnd) {
    rscpCObj_t substituted = Object("1100", "4110", 1, 1);
    Converted r = Convert(substituted, "a\x1B", 8);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(HexText(r.out), "61 1B");
    EXPECT_EQ(substituted.noof_subst, 0u);
    rscpCObj_t strict = Object("1100", "4110", 0, 0);
    r = Convert(strict, "a\x1B", 8);
    EXPECT_EQ(r.rc, RSCPEUNIQ);
    EXPECT_EQ(r.out, "a");
    EXPECT_EQ(r.consumed, 1);
}

// The drop rule over a whole block is for the output of a conversion; the
// encoder of a single character finds no image there.
TEST_F(Encoders, WholeBlockDropRuleHasNoImageForOneCharacter) {
    rscpCObj_t o = Object("4110", "1100", 0, 0);
    rscpCSetDrop(&o, 1);
    rscpT2(o.out_no)[0xE000 >> 7] = 0x4000 | 72;
    unsigned char out[4];
    unsigned char *position = out;
    EXPECT_EQ(rscpCEncodeU4(&o, &position, out + sizeof out, 0xE001), RSCPENOCONV);
    EXPECT_EQ(position, out);
}

TEST_F(Encoders, InternalNumbersAndCodes) {
    rscpCObj_t o = Object("4110", "4110", 1, 1, 0);
    rscpCSetFilter(&o, 1);
    ASSERT_EQ(rscpCActivate(&o), 0u);
    unsigned char out[8];
    int length = 8;
    rscpec_encode_char(out, &length, U4_to_QOR(0xE9), &o);
    EXPECT_EQ(HexText(std::string(reinterpret_cast<char *>(out), static_cast<std::size_t>(length))), "C3 A9");
    length = 1;
    rscpec_encode_char(out, &length, U4_to_QOR(0xE9), &o);
    EXPECT_EQ(length, 0);
    // The number of U+0000 writes it; a number without a character, whose
    // map entry is 0 too, writes nothing.
    length = 8;
    rscpec_encode_char(out, &length, RSCP_QOR_U0000, &o);
    EXPECT_EQ(HexText(std::string(reinterpret_cast<char *>(out), static_cast<std::size_t>(length))), "00");
    length = 8;
    rscpec_encode_char(out, &length, 2405, &o);
    EXPECT_EQ(length, 0);
    unsigned char *position = out;
    EXPECT_EQ(rscpCEncodeU4(&o, &position, out + 8, 0x1F600), 0u);
    EXPECT_EQ(HexText(std::string(reinterpret_cast<char *>(out), static_cast<std::size_t>(position - out))),
              "F0 9F 98 80");
    EXPECT_EQ(rscpCEncodeU4(nullptr, &position, out + 8, 0x41), RSCPEINVAL);
}

} // namespace
