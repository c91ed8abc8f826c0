// UCS-2 and UCS-4 buffer converters.
#include "text/ucsconv.h"

#include <gtest/gtest.h>

#include <random>

#include "text/utfconv_support.h"

namespace {

using namespace utftest;

class UcsConv : public ::testing::Test {
  protected:
    // The hook is process-wide. It is installed after the old report is cleared, so what a test
    // reads there stems from its own conversions.
    void SetUp() override {
        g_report = {};
        rscpSetHook_rscpe__error(RecordingHook);
    }
    // A null hook removes the recorder, so later tests do not write into this report.
    void TearDown() override { rscpSetHook_rscpe__error(nullptr); }
};

const Bytes kGrin = {0xF0, 0x9F, 0x98, 0x80}; // U+1F600

TEST_F(UcsConv, Ucs2KeepsSurrogatesApartAndRefusesWiderValues) {
    // The two halves form a valid pair, yet they are written as two three-byte sequences and not
    // joined into the four bytes of U+1F600.
    EXPECT_EQ(Convert<unsigned char>(Units16{0xD83D, 0xDE00}, 8, [](auto... a) { return U2nToUtf8n(a...); }).out,
              (Bytes{0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}));

    // U+1F600 does not fit into one 16-bit unit. With no replacement given, the conversion stops
    // with 2048.
    const auto refused =
        Convert<QOR_UTF16>(kGrin, 4, [](auto... a) { return Utf8nToU2nSubst(a..., nullptr, nullptr); });
    EXPECT_EQ(refused.rc, 2048u);
    EXPECT_EQ(refused.consumed, 3u) << "the cursor on the sequence's last byte";
    EXPECT_EQ(g_report.text, "UTF-8 bejond UCS-2");
    EXPECT_NE(g_report.ident.find("rscpu82r"), std::string::npos);

    const uint32_t question = '?';
    uint32_t count = 0;
    // The replacement stands for the character, not for its bytes: four bytes give one question
    // mark and a count of 1.
    EXPECT_EQ(Convert<QOR_UTF16>(kGrin, 4, [&](auto... a) { return Utf8nToU2nSubst(a..., &question, &count); }).out,
              Units16{'?'});
    EXPECT_EQ(count, 1u);
    // This form takes no replacement argument and writes U+FFFD by itself.
    EXPECT_EQ(Convert<QOR_UTF16>(kGrin, 4, [](auto... a) { return Utf8nToU2nGD(a...); }).out, Units16{0xFFFD});
    // No surrogate check: the three-byte form of a surrogate is one unit.
    EXPECT_EQ(Convert<QOR_UTF16>(Bytes{0xED, 0xA0, 0x80}, 4,
                                 [](auto... a) { return Utf8nToU2nSubst(a..., nullptr, nullptr); })
                  .out,
              Units16{0xD800});

    // Swapped forms: the unit stored as the bytes 00 41 is U+0041.
    const Units16 swappedA = {0x4100};
    // 0x4100 is 0x0041 with its bytes exchanged, so the result is the single byte for A.
    EXPECT_EQ(Convert<unsigned char>(swappedA, 4, [](auto... a) { return U2nSwToUtf8n(a...); }).out, Bytes{0x41});
    EXPECT_EQ(Convert<QOR_UTF16>(Bytes{'A', 0xC3, 0xA4}, 4,
                                 [](auto... a) { return Utf8nToU2nSwSubst(a..., nullptr, nullptr); })
                  .out,
              (Units16{0x4100, 0xE400}));
    // The replacement is swapped as well: FFFD is stored as FDFF.
    EXPECT_EQ(Convert<QOR_UTF16>(kGrin, 4, [](auto... a) { return Utf8nToU2nSwGD(a...); }).out, Units16{0xFDFF});

    // Control codes.
    for (auto f : {U2nToUtf8nNoCC, U2nSwToUtf8nNoCC}) {
        // One input serves both byte orders: 0x000A is the line feed for the native converter, and
        // 0x0A00 is the line feed for the swapped one.
        const auto r = Convert<unsigned char>(Units16{'a', 0x0A00, 0x000A}, 8, [&](auto... a) { return f(a...); });
        EXPECT_EQ(r.rc, 2048u);
        EXPECT_EQ(g_report.text, "control code not allowed");
    }
    const auto noCC = Convert<QOR_UTF16>(Bytes{'a', 0xC2, 0x85}, 4,
                                         [](auto... a) { return Utf8nToU2nNoCCSubst(a..., nullptr, nullptr); });
    EXPECT_EQ(noCC.rc, 2048u);
    // C2 85 is U+0085, a control code of two bytes. Here the cursor stays at the start of the
    // sequence, unlike the refusal above, which left it on the last byte.
    EXPECT_EQ(noCC.consumed, 1u);
}

TEST_F(UcsConv, Ucs4EncodesThirtyOneBits) {
    // Each row gives the return code, the output written before the stop and the number of values
    // consumed; the refused value itself is not counted. Code 2048 marks a refused value and 32 a
    // full destination. In the last row a takes one of four bytes, and the three left are too few
    // for the four that U+10000 needs.
    struct Case {
        const char *why;
        // All converters share this shape, a moving cursor and a fixed end for source and
        // destination, so one table can hold them.
        rscpReturnCode_t (*f)(const uint32_t **, const uint32_t *, unsigned char **, const unsigned char *);
        Units32 in;
        std::size_t room;
        Bytes out;
        rscpReturnCode_t rc;
        std::size_t consumed;
        const char *text;
    } cases[] = {
        {"top bit refused", U4nToUtf8n, {'a', 0x80000000}, 8, {'a'}, 2048, 1, "UCS-4 has only 31 bits."},
        {"top bit refused, NoCC", U4nToUtf8nNoCC, {0x80000000}, 8, {}, 2048, 0, "UCS-4 has only 31 bits."},
        {"top bit refused, swapped", U4nSwToUtf8n, {0x00000080}, 8, {}, 2048, 0, "UCS-4 has only 31 bits."},
        {"top bit replaced", U4nToUtf8nGD, {0x80000000, 'b'}, 8, {0xEF, 0xBF, 0xBD, 'b'}, 0, 2, ""},
        {"top bit replaced, swapped", U4nSwToUtf8nGD, {0x00000080}, 8, {0xEF, 0xBF, 0xBD}, 0, 1, ""},
        {"top bit replaced, swapped NoCC", U4nSwToUtf8nNoCC, {0x00000080}, 8, {0xEF, 0xBF, 0xBD}, 0, 1, ""},
        {"largest value", U4nToUtf8n, {0x7FFFFFFF}, 8, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, 0, 1, ""},
        {"surrogate and beyond U+10FFFF pass",
         U4nToUtf8n,
         {0xD800, 0x110000},
         8,
         {0xED, 0xA0, 0x80, 0xF4, 0x90, 0x80, 0x80},
         0,
         2,
         ""},
        {"control refused", U4nToUtf8nNoCC, {0x9F}, 8, {}, 2048, 0, "control code not allowed"},
        {"control refused, swapped", U4nSwToUtf8nNoCC, {0x7F000000}, 8, {}, 2048, 0, "control code not allowed"},
        {"no room", U4nToUtf8n, {'a', 0x10000}, 4, {'a'}, 32, 1, "dest buffer overflow"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // The rows share one test, so a message left by a refused row would otherwise show up in
        // the next one.
        g_report = {};
        const auto r = Convert<unsigned char>(c.in, c.room, [&](auto... a) { return c.f(a...); });
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.consumed, c.consumed);
        EXPECT_EQ(g_report.text, c.text);
    }
}

TEST_F(UcsConv, Ucs4DecodersAndUtf16) {
    // Validated UTF-8 never reaches the top bit: values beyond U+10FFFF and
    // surrogate code points are written unchanged.
    const Bytes wide = {0xF4, 0x90, 0x80, 0x80, 0xED, 0xA0, 0x80, 0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF};
    EXPECT_EQ(Convert<uint32_t>(wide, 8, [](auto... a) { return Utf8nToU4nSubst(a..., nullptr, nullptr); }).out,
              (Units32{0x110000, 0xD800, 0x7FFFFFFF}));
    // The unchecked decoder can add up to the top bit: U+FFFD then.
    const Bytes topBit = {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(Convert<uint32_t>(topBit, 8, [](auto... a) { return Utf8nToU4nGD(a...); }).out, Units32{0xFFFD});
    // 0x0001F600 with its four bytes reversed is 0x00F60100.
    EXPECT_EQ(Convert<uint32_t>(kGrin, 8, [](auto... a) { return Utf8nToU4nSwGD(a...); }).out, Units32{0x00F60100});
    // Wider than 16 bits on purpose, so that a replacement cut to one unit would show. It is used
    // because C0 80 is not well-formed UTF-8.
    const uint32_t wideReplacement = 0x12345;
    EXPECT_EQ(Convert<uint32_t>(Bytes{0xC0, 0x80}, 8,
                                [&](auto... a) { return Utf8nToU4nSwSubst(a..., &wideReplacement, nullptr); })
                  .out,
              Units32{0x45230100})
        << "the whole replacement, swapped";
    EXPECT_EQ(
        Convert<uint32_t>(Bytes{0x01}, 8, [&](auto... a) { return Utf8nToU4nSwNoCCSubst(a..., nullptr, nullptr); }).rc,
        2048u);

    // A value above U+10FFFF has no surrogate pair and becomes FFFD, U+10000 becomes the first
    // pair, and a lone surrogate value passes unchanged.
    EXPECT_EQ(
        Convert<QOR_UTF16>(Units32{0x110000, 0x10000, 0xDC00}, 8, [](auto... a) { return U4nToUtf16n(a...); }).out,
        (Units16{0xFFFD, 0xD800, 0xDC00, 0xDC00}));
    // After a one unit is left, but the pair needs two. The pair is not split, and the cursor
    // stays before it.
    const auto full = Convert<QOR_UTF16>(Units32{'a', 0x10000}, 2, [](auto... a) { return U4nToUtf16n(a...); });
    EXPECT_EQ(full.rc, 32u);
    EXPECT_EQ(full.consumed, 1u);
    EXPECT_NE(g_report.ident.find("rscpu46r"), std::string::npos);

    // A half without its partner passes as a value of its own, while D83D DE00 joins to 0x10000 +
    // 0xF400 + 0x200 = 0x1F600.
    EXPECT_EQ(
        Convert<uint32_t>(Units16{0xD800, 0x41, 0xDC00, 0xD83D, 0xDE00}, 8, [](auto... a) { return Utf16nToU4n(a...); })
            .out,
        (Units32{0xD800, 0x41, 0xDC00, 0x1F600}));
    // A high half as the last unit is a case of its own: its partner may still follow, so it is
    // left unread and reported with 512.
    const auto atEnd = Convert<uint32_t>(Units16{'a', 0xD800}, 8, [](auto... a) { return Utf16nToU4n(a...); });
    EXPECT_EQ(atEnd.rc, 512u);
    EXPECT_EQ(atEnd.consumed, 1u);
    EXPECT_EQ(g_report.text, "half surrogate at end");
}

// Random valid text of every plane against glibc's iconv, both byte orders.
TEST_F(UcsConv, ValidTextMatchesIconv) {
    // The fixed seed makes each run produce the same texts, so a failure can be repeated.
    std::mt19937 rng(84);
    for (int round = 0; round < 20; ++round) {
        Units32 text;
        for (std::size_t n = 1 + rng() % 300; n > 0; --n) {
            // The remainder is taken first, then shifted right by 0 to 16 bits. Without the shift,
            // nearly all values would need four UTF-8 bytes and the shorter forms would hardly
            // occur.
            uint32_t c = rng() % 0x110000 >> (rng() % 17);
            // iconv refuses surrogates, so they are moved down by 0x800 into D000 to D7FF.
            text.push_back(c >= 0xD800 && c <= 0xDFFF ? c - 0x800 : c);
        }
        // The byte order is named so that iconv adds no byte order mark. Reading the native words
        // as little-endian requires a little-endian host.
        const auto u8 = Iconv("UTF-32LE", "UTF-8", AsBytes(text));
        const auto be = Iconv("UTF-32LE", "UTF-32BE", AsBytes(text));
        const auto u16 = Iconv("UTF-32LE", "UTF-16LE", AsBytes(text));
        // An empty result means that iconv failed; it must be caught before the values are used.
        ASSERT_TRUE(u8 && be && u16);
        const Bytes utf8(u8->begin(), u8->end());
        // Big-endian bytes read back as native words are the byte-swapped values that the Sw
        // converters take and give.
        const Units32 swapped = FromBytes<uint32_t>(*be);
        // Exactly the space the encoders need, so they must fill the destination to its last byte.
        // It also suffices for the decoders, as a character takes at least one UTF-8 byte.
        const std::size_t room = utf8.size();

        auto decode = [&](auto f) {
            const auto r = Convert<uint32_t>(utf8, room, [&](auto... a) { return f(a...); });
            EXPECT_EQ(r.rc, 0u);
            return r.out;
        };
        EXPECT_EQ(decode([](auto... a) { return Utf8nToU4nSubst(a..., nullptr, nullptr); }), text);
        EXPECT_EQ(decode([](auto... a) { return Utf8nToU4nGD(a...); }), text);
        EXPECT_EQ(decode([](auto... a) { return Utf8nToU4nSwSubst(a..., nullptr, nullptr); }), swapped);
        EXPECT_EQ(Convert<unsigned char>(text, room, [](auto... a) { return U4nToUtf8n(a...); }).out, utf8);
        EXPECT_EQ(Convert<unsigned char>(swapped, room, [](auto... a) { return U4nSwToUtf8n(a...); }).out, utf8);
        const Units16 units = FromBytes<QOR_UTF16>(*u16);
        // The room is exact in both directions, so a converter that asked for spare space would
        // fail here.
        EXPECT_EQ(Convert<QOR_UTF16>(text, units.size(), [](auto... a) { return U4nToUtf16n(a...); }).out, units);
        EXPECT_EQ(Convert<uint32_t>(units, text.size(), [](auto... a) { return Utf16nToU4n(a...); }).out, text);
    }
}

} // namespace
