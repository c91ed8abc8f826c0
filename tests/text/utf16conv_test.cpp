// UTF-8 and UTF-16 buffer converters and their error hook.
#include "text/utf16conv.h"

#include <gtest/gtest.h>

#include <random>

#include "text/convhook.h"
#include "text/utfconv_support.h"

namespace {

using namespace utftest;

// Drives the UTF-8 to UTF-16 decoders and the encoders back, mostly through Convert, which
// supplies a source range, a bounded destination and two cursors, then compares result code,
// output and cursor position. Two tables run the Base functions over modes and edge cases; later
// tests cover the fixed-policy members, empty input, agreement with glibc's iconv, and streaming
// in pieces. Failures arrive through a process-wide hook: the fixture installs RecordingHook,
// which overwrites the global g_report, so a test has to read or clear that report before the next
// failing call.
class Utf16Conv : public ::testing::Test {
  protected:
    // g_report outlives a test, so it is emptied first. A g_hookResult of 0 makes RecordingHook
    // hand back the code it was given, so the tests see the converters' own codes, such as 2048 or
    // 512.
    void SetUp() override {
        g_report = {};
        g_hookResult = 0;
        rscpSetHook_rscpe__error(RecordingHook);
    }
    // A null pointer puts the default hook back, as ConverterHook checks below. Without this the
    // recorder would stay installed for tests outside the fixture.
    void TearDown() override { rscpSetHook_rscpe__error(nullptr); }
};

constexpr uint32_t kFFFD = 0xFFFD;

// Rows are filled by position, so field order is part of the table: inputs up to room,
// expectations from out on. In the rows, mode 0 lets an overlong form through, mode 1 refuses it,
// mode 2 refuses control codes as well, and mode 3 replaces bad input even without a replacement
// pointer.
struct DecodeCase {
    const char *why;
    Bytes in;
    int mode;
    bool strict;
    bool replace;     // pass U+FFFD as the replacement
    std::size_t room; // destination units
    Units16 out;
    rscpReturnCode_t rc;
    // After a failure this is usually the start of the offending character. The checked row beyond
    // U+10FFFF expects 3 instead, because there the cursor stops on the fourth byte.
    std::size_t consumed; // source bytes before the cursor
    uint32_t substitutes;
    int number; // message number reported, 0 for none
    const char *text;
};

TEST_F(Utf16Conv, DecodesEveryModeAndReportsAtItsSite) {
    const Bytes mixed = {0x41, 0xC3, 0xA4, 0x62};
    // Eight bytes keep the bad byte away from the source end, which selects another message
    // number. In mode 0 the code changes too: 0x80 before seven letters gives 2048, before a
    // single one 512.
    const Bytes farAway = {0x80, 'a', 'b', 'c', 'd', 'e', 'f', 'g'};
    // F0 9F 98 80 is U+1F600: less 0x10000 leaves 0xF600, whose upper ten bits 0x3D give 0xD83D
    // and lower ten 0x200 give 0xDE00. F4 90 80 80 is 0x110000: less 0x10000 leaves 0x100000, and
    // 0xD800 + 0x400 runs into 0xDC00, hence 0xDC00 twice in the unchecked row.
    const DecodeCase cases[] = {
        {"plain text, mode 0", mixed, 0, false, false, 8, {0x41, 0xE4, 0x62}, 0, 4, 0, 0, ""},
        {"plain text, mode 1", mixed, 1, false, false, 8, {0x41, 0xE4, 0x62}, 0, 4, 0, 0, ""},
        {"plain text, mode 2", mixed, 2, false, false, 8, {0x41, 0xE4, 0x62}, 0, 4, 0, 0, ""},
        {"plain text, mode 3", mixed, 3, false, false, 8, {0x41, 0xE4, 0x62}, 0, 4, 0, 0, ""},
        {"overlong NUL unchecked", {0xC0, 0x80}, 0, false, false, 8, {0x0000}, 0, 2, 0, 0, ""},
        {"overlong NUL", {0xC0, 0x80}, 1, false, false, 8, {}, 2048, 0, 0, 59, "overlong UTF-8 sequence"},
        {"overlong NUL, NoCC", {0xC0, 0x80}, 2, false, false, 8, {}, 2048, 0, 0, 59, "overlong UTF-8 sequence"},
        {"overlong NUL replaced", {0xC0, 0x80, 'x'}, 1, false, true, 8, {kFFFD, 'x'}, 0, 3, 1, 0, ""},
        {"surrogate code point passes", {0xED, 0xA0, 0x80}, 1, false, false, 8, {0xD800}, 0, 3, 0, 0, ""},
        {"surrogate code point, strict", {0xED, 0xA0, 0x80}, 1, true, false, 8, {}, 2048, 0, 0, 60, "surrogate area"},
        {"pair", {0xF0, 0x9F, 0x98, 0x80}, 1, false, false, 8, {0xD83D, 0xDE00}, 0, 4, 0, 0, ""},
        {"pair with one unit free",
         {0xF0, 0x9F, 0x98, 0x80},
         1,
         false,
         false,
         1,
         {},
         32,
         0,
         0,
         62,
         "dest buffer overflow"},
        {"no unit free", {'a', 'b'}, 1, false, false, 1, {'a'}, 32, 1, 0, 51, "dest buffer overflow"},
        {"beyond U+10FFFF, cursor on the last byte",
         {0xF4, 0x90, 0x80, 0x80},
         1,
         false,
         false,
         8,
         {},
         2048,
         3,
         0,
         61,
         "UTF-8 beyond UTF-32"},
        {"beyond U+10FFFF unchecked: a pair of low bits",
         {0xF4, 0x90, 0x80, 0x80},
         0,
         false,
         false,
         8,
         {0xDC00, 0xDC00},
         0,
         4,
         0,
         0,
         ""},
        {"cut sequence, mode 0",
         {'a', 0xE4},
         0,
         false,
         false,
         8,
         {'a'},
         512,
         1,
         0,
         54,
         "source exhausted within a char"},
        {"cut sequence, mode 1", {0xE4}, 1, false, true, 8, {}, 512, 0, 0, 54, "source exhausted within a char"},
        {"cut sequence, mode 2", {0xE4, 0xB8}, 2, false, false, 8, {}, 512, 0, 0, 54, "source exhausted within a char"},
        {"cut sequence, mode 3", {0xE4}, 3, false, false, 8, {kFFFD}, 0, 1, 1, 0, ""},
        // A cut sequence is one bad character: what follows it is kept.
        {"cut sequence then text, mode 3", {0xE4, 0x41}, 3, false, false, 8, {kFFFD, 0x41}, 0, 2, 1, 0, ""},
        {"cut sequence with its follow byte, mode 3", {0xE4, 0xB8}, 3, false, false, 8, {kFFFD}, 0, 2, 1, 0, ""},
        {"NoCC refuses LF", {'a', 0x0A}, 2, false, false, 8, {'a'}, 2048, 1, 0, 52, "control codes not allowed here"},
        {"NoCC refuses LF far from the end",
         {0x0A, 'a', 'b', 'c', 'd', 'e', 'f', 'g'},
         2,
         false,
         false,
         8,
         {},
         2048,
         0,
         0,
         55,
         "control codes not allowed here"},
        {"NoCC refuses C2 85", {0xC2, 0x85}, 2, false, false, 8, {}, 2048, 0, 0, 57, "control codes not allowed here"},
        {"NoCC passes C2 80", {0xC2, 0x80}, 2, false, false, 8, {0x80}, 0, 2, 0, 0, ""},
        {"NoCC replaces DEL and C2 9F", {0x7F, 0xC2, 0x9F}, 2, false, true, 8, {kFFFD, kFFFD}, 0, 3, 2, 0, ""},
        {"lone follow byte near the end", {0x80}, 1, false, false, 8, {}, 2048, 0, 0, 53, "illegal start byte"},
        {"lone follow byte", farAway, 1, false, false, 8, {}, 2048, 0, 0, 56, "illegal start byte"},
        {"lone follow byte unchecked", farAway, 0, false, false, 8, {}, 2048, 0, 0, 56, "illegal start byte"},
        {"lone follow byte unchecked near the end",
         {0x80, 'a'},
         0,
         false,
         false,
         8,
         {},
         512,
         0,
         0,
         54,
         "source exhausted within a char"},
        {"bad follow byte", {0xE4, 0x41, 0x80}, 1, false, false, 8, {}, 2048, 0, 0, 58, "illegal follow-up byte"},
        // Only the lead byte is replaced; the others are read again.
        {"bad follow byte replaced", {0xE4, 0x80, 0x41}, 1, false, true, 8, {kFFFD, kFFFD, 0x41}, 0, 3, 2, 0, ""},
        {"FE and FF", {0xFE, 0xFF}, 3, false, false, 8, {kFFFD, kFFFD}, 0, 2, 2, 0, ""},
        {"six-byte form", {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, 1, false, true, 8, {kFFFD}, 0, 6, 1, 0, ""},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.why);
        // RecordingHook counts on from the previous report, so without this reset the calls check
        // would fail from the second reporting row on.
        g_report = {};
        uint32_t count = 0;
        const auto r = Convert<QOR_UTF16>(c.in, c.room, [&](auto... a) {
            return Utf8nToUtf16nBase(a..., c.replace ? &kFFFD : nullptr, &count, c.mode, c.strict);
        });
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.consumed, c.consumed);
        // Counts replacements, not bytes: 7F C2 9F is three bytes but two substitutes.
        EXPECT_EQ(count, c.substitutes);
        EXPECT_EQ(g_report.calls, c.number != 0 ? 1 : 0);
        if (c.number != 0) {
            EXPECT_EQ(g_report.number, c.number);
            EXPECT_EQ(g_report.text, c.text);
        }
    }
}

// Here consumed counts 16-bit units and room counts bytes. The replacement is passed by value, and
// only the mode 3 rows expect to see it in the output.
struct EncodeCase {
    const char *why;
    Units16 in;
    int mode;
    uint32_t replacement;
    std::size_t room;
    Bytes out;
    rscpReturnCode_t rc;
    std::size_t consumed;
    int number;
    int line;
    const char *text;
};

TEST_F(Utf16Conv, EncodesEveryModeAndReportsAtItsSite) {
    // A high half before 0x41 can no longer become a pair, so it is bad data, code 2048. The same
    // unit at the source end might be completed by the next piece, hence code 512 there, in mode 1
    // too.
    const Units16 halfInMiddle = {0xD800, 0x41};
    // A character that does not fit is not written in part: 'a' leaves three of four bytes free
    // and the pair needs four, so only 'a' is expected, with code 32 and the cursor on 0xD83D. The
    // six-byte form holds 31 bits, one in the lead byte and six in each of five followers, so
    // 0x7FFFFFFF is the largest replacement it can carry.
    const EncodeCase cases[] = {
        {"half in middle, mode 0", halfInMiddle, 0, kFFFD, 8, {}, 2048, 0, 14, 196, "Half surrogate in middle"},
        {"half in middle, mode 2", halfInMiddle, 2, kFFFD, 8, {}, 2048, 0, 14, 196, "Half surrogate in middle"},
        {"half in middle passes, mode 1", halfInMiddle, 1, kFFFD, 8, {0xED, 0xA0, 0x80, 0x41}, 0, 2, 0, 0, ""},
        {"half in middle replaced, mode 3", halfInMiddle, 3, kFFFD, 8, {0xEF, 0xBF, 0xBD, 0x41}, 0, 2, 0, 0, ""},
        {"half at end", {'a', 0xD800}, 0, kFFFD, 8, {'a'}, 512, 1, 12, 204, "Half surrogate at end"},
        {"half at end, mode 1", {0xD800}, 1, kFFFD, 8, {}, 512, 0, 12, 204, "Half surrogate at end"},
        {"half at end replaced", {0xD800}, 3, '?', 8, {'?'}, 0, 1, 0, 0, ""},
        {"low half", {0xDC00}, 0, kFFFD, 8, {}, 2048, 0, 15, 212, "Half low surrogate in middle"},
        {"low half passes", {0xDC00}, 1, kFFFD, 8, {0xED, 0xB0, 0x80}, 0, 1, 0, 0, ""},
        {"TAB refused by NoCC", {'a', 0x09}, 2, kFFFD, 8, {'a'}, 2048, 1, 16, 219, "control code not allowed"},
        {"U+0085 refused by NoCC", {0x85}, 2, kFFFD, 8, {}, 2048, 0, 16, 219, "control code not allowed"},
        {"U+00A0 passes NoCC", {0xA0}, 2, kFFFD, 8, {0xC2, 0xA0}, 0, 1, 0, 0, ""},
        {"two-byte form with one byte free", {0xE4}, 0, kFFFD, 1, {}, 32, 0, 13, 238, "dest buffer overflow"},
        {"private use", {0xF8FD}, 0, kFFFD, 8, {0xEF, 0xA3, 0xBD}, 0, 1, 0, 0, ""},
        {"pair", {0xD83D, 0xDE00}, 0, kFFFD, 8, {0xF0, 0x9F, 0x98, 0x80}, 0, 2, 0, 0, ""},
        {"pair with three bytes free",
         {'a', 0xD83D, 0xDE00},
         2,
         kFFFD,
         4,
         {'a'},
         32,
         1,
         13,
         238,
         "dest buffer overflow"},
        {"31-bit replacement", {0xDC00}, 3, 0x7FFFFFFF, 8, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, 0, 1, 0, 0, ""},
        {"replacement beyond 31 bits becomes U+FFFD", {0xDC00}, 3, 0x80000000, 8, {0xEF, 0xBF, 0xBD}, 0, 1, 0, 0, ""},
    };
    for (const EncodeCase &c : cases) {
        SCOPED_TRACE(c.why);
        g_report = {};
        const auto r = Convert<unsigned char>(
            c.in, c.room, [&](auto... a) { return Utf16nToUtf8nBase(a..., c.replacement, c.mode); });
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.consumed, c.consumed);
        EXPECT_EQ(g_report.calls, c.number != 0 ? 1 : 0);
        if (c.number != 0) {
            EXPECT_EQ(g_report.number, c.number);
            EXPECT_EQ(g_report.line, c.line);
            EXPECT_EQ(g_report.text, c.text);
            EXPECT_EQ(g_report.errClass, 'O');
            EXPECT_EQ(g_report.mask, 0xFFFFFFFFu);
            EXPECT_NE(g_report.ident.find("rscpu86r"), std::string::npos);
        }
    }
}

// Runs outside the fixture so that the first decode meets the default hook, which relies on
// earlier tests having restored it.
TEST(ConverterHook, DefaultReturnsTheCodeAnInstalledHookDecides) {
    const Bytes lone = {0x80};
    auto decode = [&] {
        return Convert<QOR_UTF16>(lone, 4, [](auto... a) { return Utf8nToUtf16nSubst(a..., nullptr, nullptr); });
    };
    EXPECT_EQ(decode().rc, 2048u);

    g_report = {};
    // The hook's return value becomes the converter's result, so 0 makes a failure look like
    // success. The lambda must stay without captures to convert to a plain function pointer.
    rscpSetHook_rscpe__error([](uint32_t, char, uint32_t, const char *, int32_t, int32_t, const char *, const char *,
                                const char *, int32_t, const char *, int32_t) -> rscpReturnCode_t { return 0; });
    const auto r = decode();
    EXPECT_EQ(r.rc, 0u);
    // With code 0, a cursor short of the source end is what tells the caller that input was left
    // over.
    EXPECT_EQ(r.consumed, 0u) << "the cursor stays on the failing byte";
    EXPECT_TRUE(r.out.empty());

    // EXPECT runs on after a mismatch, so this restore is reached. An ASSERT above it could leave
    // the test's hook installed for later tests.
    rscpSetHook_rscpe__error(nullptr);
    EXPECT_EQ(rscpHook_rscpe__error, &rscph_rscpe__error);
    EXPECT_EQ(decode().rc, 2048u);
}

// The members that fix a policy, including the older and the swapped ones.
TEST_F(Utf16Conv, MembersKeepTheirPolicyAndWording) {
    const Bytes beyond = {0xF4, 0x90, 0x80, 0x80};
    using Decoder = rscpReturnCode_t (*)(const unsigned char **, const unsigned char *, QOR_UTF16 **, const QOR_UTF16 *,
                                         const uint32_t *, uint32_t *);
    // Both spellings of the message are expected text. The comparison is exact, so making them
    // uniform here would fail the last four rows.
    const struct {
        Decoder f;
        const char *text;
    } wording[] = {
        {Utf8nToUtf16nSubst, "UTF-8 beyond UTF-32"},        {Utf8nToUtf16nNoCCSubst, "UTF-8 beyond UTF-32"},
        {Utf8nToUtf16nSubstStrict, "UTF-8 beyond UTF-32"},  {Utf8nToUtf16nSubstOld, "UTF-8 bejond UTF-32"},
        {Utf8nToUtf16nNoCCSubstOld, "UTF-8 bejond UTF-32"}, {Utf8nToUtf16nSwSubst, "UTF-8 bejond UTF-32"},
        {Utf8nToUtf16nSwNoCCSubst, "UTF-8 bejond UTF-32"},
    };
    for (const auto &w : wording) {
        const auto r = Convert<QOR_UTF16>(beyond, 4, [&](auto... a) { return w.f(a..., nullptr, nullptr); });
        EXPECT_EQ(r.rc, 2048u);
        EXPECT_EQ(r.consumed, 3u);
        EXPECT_EQ(g_report.text, w.text);
    }
    // SubstAll members replace without a replacement pointer; strict refuses
    // surrogate code points.
    const Bytes surrogate = {0xED, 0xA0, 0x80};
    // The four bytes of one bad character give a single U+FFFD, not one for each byte.
    for (Decoder f : {Utf8nToUtf16nSubstAll, Utf8nToUtf16nSubstAllOld}) {
        EXPECT_EQ(Convert<QOR_UTF16>(beyond, 4, [&](auto... a) { return f(a..., nullptr, nullptr); }).out,
                  Units16{0xFFFD});
    }
    // ED A0 80 is a well-formed sequence for 0xD800: 0xD on top, 0x20 in the middle six bits, 0
    // below. Only a surrogate check can refuse it.
    EXPECT_EQ(
        Convert<QOR_UTF16>(surrogate, 4, [](auto... a) { return Utf8nToUtf16nSubstStrict(a..., nullptr, nullptr); }).rc,
        2048u);

    // The swapped decoders write every unit, a replacement too, byte-swapped.
    const uint32_t question = '?';
    uint32_t count = 0;
    // 'A' is 0x41 and is stored as 0x4100, the stray 0x80 becomes '?' or 0x3F00, and C3 A4 is
    // 0xE4, stored as 0xE400. Only the stray byte counts as a substitute.
    const auto sw = Convert<QOR_UTF16>(Bytes{'A', 0x80, 0xC3, 0xA4}, 8,
                                       [&](auto... a) { return Utf8nToUtf16nSwSubst(a..., &question, &count); });
    EXPECT_EQ(sw.out, (Units16{0x4100, 0x3F00, 0xE400}));
    EXPECT_EQ(count, 1u);

    // The non-validating decoders pass a stray byte through and word a cut
    // sequence "source exhausted".
    const Bytes stray = {0x80, 'a', 'b', 'c', 'd', 'e', 'f'};
    EXPECT_EQ(Convert<QOR_UTF16>(stray, 8, [](auto... a) { return Utf8nToUtf16nGDOld(a...); }).out,
              (Units16{0x80, 'a', 'b', 'c', 'd', 'e', 'f'}));
    EXPECT_EQ(Convert<QOR_UTF16>(stray, 8, [](auto... a) { return Utf8nToUtf16nSwGD(a...); }).out,
              (Units16{0x8000, 0x6100, 0x6200, 0x6300, 0x6400, 0x6500, 0x6600}));
    // 0xF0 announces four bytes and two are there, so 'a' is converted and the cursor stays on
    // 0xF0 for a call with more input.
    const auto cut = Convert<QOR_UTF16>(Bytes{'a', 0xF0, 0x9F}, 8, [](auto... a) { return Utf8nToUtf16nGDOld(a...); });
    EXPECT_EQ(cut.rc, 512u);
    EXPECT_EQ(cut.consumed, 1u);
    EXPECT_EQ(g_report.text, "source exhausted");

    // Encoders: fixed modes, swapped source.
    const Units16 half = {0xD800, 0x41};
    // The same half meets four policies in turn: refused, passed through, replaced by the caller's
    // character, and replaced by U+FFFD with no replacement argument.
    EXPECT_EQ(Convert<unsigned char>(half, 8, [](auto... a) { return Utf16nToUtf8n(a...); }).rc, 2048u);
    EXPECT_EQ(Convert<unsigned char>(half, 8, [](auto... a) { return Utf16nToUtf8nGDOld(a...); }).out,
              (Bytes{0xED, 0xA0, 0x80, 0x41}));
    EXPECT_EQ(Convert<unsigned char>(half, 8, [](auto... a) { return Utf16nToUtf8nSubst(a..., '#'); }).out,
              (Bytes{'#', 0x41}));
    EXPECT_EQ(Convert<unsigned char>(half, 8, [](auto... a) { return Utf16nToUtf8nSubstAllOld(a...); }).out,
              (Bytes{0xEF, 0xBF, 0xBD, 0x41}));
    EXPECT_EQ(
        Convert<unsigned char>(Units16{0x4100, 0xE400}, 8, [](auto... a) { return Utf16nSwToUtf8nNoCC(a...); }).out,
        (Bytes{0x41, 0xC3, 0xA4}));
    // 0x0900 swapped back is TAB, 0x09, so the refusal shows that the control code check sees the
    // value after swapping.
    EXPECT_EQ(Convert<unsigned char>(Units16{0x0900}, 8, [](auto... a) { return Utf16nSwToUtf8nNoCC(a...); }).rc,
              2048u);
    EXPECT_NE(g_report.ident.find("rscpu86w"), std::string::npos);
}

// Start and end are the same null pointer on both sides, so the end check has to come before any
// read or write through a cursor.
TEST_F(Utf16Conv, EmptySourceTouchesNothing) {
    const unsigned char *s = nullptr;
    QOR_UTF16 *d = nullptr;
    EXPECT_EQ(Utf8nToUtf16nBase(&s, s, &d, d, nullptr, nullptr, 1, 0), 0u);
    EXPECT_EQ(Utf8nToUtf16nGDOld(&s, s, &d, d), 0u);
    const QOR_UTF16 *s16 = nullptr;
    unsigned char *d8 = nullptr;
    EXPECT_EQ(Utf16nToUtf8nBase(&s16, s16, &d8, d8, kFFFD, 0), 0u);
    EXPECT_EQ(g_report.calls, 0);
}

// ---- iconv as the oracle ------------------------------------------------------

// Random valid text with characters of every length and plane.
Units32 RandomText(std::mt19937 &rng, std::size_t n) {
    Units32 v;
    // Kinds 3 and 4 both reach the default branch, so about two fifths of the characters need a
    // surrogate pair.
    std::uniform_int_distribution<int> kind(0, 4);
    for (std::size_t i = 0; i < n; ++i) {
        uint32_t c;
        switch (kind(rng)) {
        case 0:
            c = rng() % 0x80;
            break;
        case 1:
            c = 0x80 + rng() % 0x780;
            break;
        case 2:
            c = 0x800 + rng() % 0xF800;
            break;
        default:
            c = 0x10000 + rng() % 0x100000;
            break;
        }
        // Moves surrogates down to 0xC800 to 0xCFFF, valid characters that still take three UTF-8
        // bytes; iconv would refuse the text otherwise.
        if (c >= 0xD800 && c <= 0xDFFF)
            c -= 0x1000;
        v.push_back(c);
    }
    return v;
}

TEST_F(Utf16Conv, ValidTextMatchesIconvBothWays) {
    std::mt19937 rng(20);
    for (int round = 0; round < 20; ++round) {
        const Units32 text = RandomText(rng, 1 + rng() % 400);
        // Naming LE or BE keeps iconv from adding a byte order mark. Read back as native units on
        // a little-endian machine, the LE bytes give the normal units and the BE bytes the swapped
        // ones.
        const auto u8 = Iconv("UTF-32LE", "UTF-8", AsBytes(text));
        const auto le = Iconv("UTF-32LE", "UTF-16LE", AsBytes(text));
        const auto be = Iconv("UTF-32LE", "UTF-16BE", AsBytes(text));
        ASSERT_TRUE(u8 && le && be);
        const Bytes utf8(u8->begin(), u8->end());
        const Units16 units = FromBytes<QOR_UTF16>(*le);
        const Units16 swapped = FromBytes<QOR_UTF16>(*be);

        auto fromUtf8 = [&](auto f) {
            // One unit of room for each source byte is enough: one to three bytes become one unit,
            // four bytes become two.
            const auto r = Convert<QOR_UTF16>(utf8, utf8.size(), [&](auto... a) { return f(a...); });
            EXPECT_EQ(r.rc, 0u);
            return r.out;
        };
        EXPECT_EQ(fromUtf8([](auto... a) { return Utf8nToUtf16nSubst(a..., nullptr, nullptr); }), units);
        EXPECT_EQ(fromUtf8([](auto... a) { return Utf8nToUtf16nSubstStrict(a..., nullptr, nullptr); }), units);
        EXPECT_EQ(fromUtf8([](auto... a) { return Utf8nToUtf16nGD(a...); }), units);
        EXPECT_EQ(fromUtf8([](auto... a) { return Utf8nToUtf16nGDOld(a...); }), units);
        EXPECT_EQ(fromUtf8([](auto... a) { return Utf8nToUtf16nSwSubst(a..., nullptr, nullptr); }), swapped);
        EXPECT_EQ(fromUtf8([](auto... a) { return Utf8nToUtf16nSwGD(a...); }), swapped);

        // The destination is exactly as long as the result, so an encoder that wanted spare room
        // would fail with code 32.
        const auto enc = Convert<unsigned char>(units, utf8.size(), [](auto... a) { return Utf16nToUtf8nGD(a...); });
        EXPECT_EQ(enc.rc, 0u);
        EXPECT_EQ(enc.out, utf8);
        const auto encSw =
            Convert<unsigned char>(swapped, utf8.size(), [](auto... a) { return Utf16nSwToUtf8n(a...); });
        EXPECT_EQ(encSw.rc, 0u);
        EXPECT_EQ(encSw.out, utf8);
    }
}

// Arbitrary bytes: the strict validating decoder accepts exactly what iconv
// accepts, with the same result.
TEST_F(Utf16Conv, StrictDecodingAcceptsWhatIconvAccepts) {
    std::mt19937 rng(7);
    // The values sit on the edges of the UTF-8 rules: after 0xED, 0x9F is valid and 0xA0 starts
    // the surrogates; after 0xF4, 0x8F is valid and 0x90 passes U+10FFFF; after 0xE0, 0x9F is
    // overlong and 0xA0 is not.
    const unsigned char alphabet[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                      0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xF8, 0xFC, 0xFE, 0xFF};
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes in(1 + rng() % 6);
        for (auto &b : in)
            b = alphabet[rng() % sizeof alphabet];
        const auto r = Convert<QOR_UTF16>(in, in.size(),
                                          [](auto... a) { return Utf8nToUtf16nSubstStrict(a..., nullptr, nullptr); });
        const auto oracle = Iconv("UTF-8", "UTF-16LE", std::string(in.begin(), in.end()));
        ASSERT_EQ(r.rc == 0, oracle.has_value()) << ::testing::PrintToString(in);
        if (oracle) {
            ++accepted;
            EXPECT_EQ(r.out, FromBytes<QOR_UTF16>(*oracle));
        }
    }
    // Guards against an empty proof, where both sides agree only because nearly every input is
    // refused.
    EXPECT_GT(accepted, 100);
}

// Streaming: any split of the source and any destination size give the
// whole result when the caller goes on from the cursors.
TEST_F(Utf16Conv, PiecesAndSmallDestinationsGiveTheWholeResult) {
    std::mt19937 rng(3);
    const Units32 text = RandomText(rng, 300);
    const auto u8 = Iconv("UTF-32LE", "UTF-8", AsBytes(text));
    const auto le = Iconv("UTF-32LE", "UTF-16LE", AsBytes(text));
    ASSERT_TRUE(u8 && le);
    const Bytes utf8(u8->begin(), u8->end());
    const Units16 units = FromBytes<QOR_UTF16>(*le);

    for (std::size_t piece : {1u, 2u, 3u, 5u, 64u}) {
        Units16 out(units.size());
        const unsigned char *s = utf8.data();
        QOR_UTF16 *d = out.data();
        const unsigned char *avail = s;
        while (s < utf8.data() + utf8.size()) {
            // The visible end grows each round even if nothing was consumed. With piece 1, a
            // four-byte character gives code 512 three times with the cursor unmoved, then
            // converts in the fourth round.
            avail = std::min(avail + piece, utf8.data() + utf8.size());
            // The extra unit makes the window at least two units, room for a pair. With one unit,
            // piece 1 would get code 32 on a pair again and again and never end.
            QOR_UTF16 *room = std::min(d + piece + 1, out.data() + out.size());
            const rscpReturnCode_t rc = Utf8nToUtf16nSubst(&s, avail, &d, room, nullptr, nullptr);
            // Any other code means refused input, on which the cursor would not move on; ASSERT
            // leaves the test instead of looping forever.
            ASSERT_TRUE(rc == 0 || rc == 32 || rc == 512) << rc;
        }
        EXPECT_EQ(out, units) << "piece " << piece;

        Bytes back(utf8.size());
        const QOR_UTF16 *s16 = units.data();
        unsigned char *d8 = back.data();
        const QOR_UTF16 *avail16 = s16;
        while (s16 < units.data() + units.size()) {
            avail16 = std::min(avail16 + piece, units.data() + units.size());
            // At least four bytes, the longest form a surrogate pair needs, for the same reason as
            // the extra unit above.
            unsigned char *room = std::min(d8 + piece + 3, back.data() + back.size());
            const rscpReturnCode_t rc = Utf16nToUtf8n(&s16, avail16, &d8, room);
            ASSERT_TRUE(rc == 0 || rc == 32 || rc == 512) << rc;
        }
        EXPECT_EQ(back, utf8) << "piece " << piece;
    }
}

} // namespace
