// Japanese texts between Shift-JIS, EUC-JP, JIS with shift sequences and
// the printer forms: hand-made cases, and random texts against iconv's
// SHIFT_JIS, EUC-JP and ISO-2022-JP, converted in one call and in pieces.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iconv.h>
#include <random>
#include <string>
#include <vector>

#include "rscp/rscpjis.h"
#include "rscp/rscpjstr.h"
#include "hexbytes.h"
#include "iconv_oracle.h"

namespace {

using rscptest::Iconv;

using Bytes = std::vector<unsigned char>;
using StrFn = int (*)(unsigned char *, int32_t *, const unsigned char *, int32_t *);

// The count parameters go in as limits and come back as results, so consumed is what the call left
// in its length argument. The return code is kept apart, because a call can stop early and still
// have converted part of the text.
struct Outcome {
    Bytes output;
    int result;
    int32_t consumed;
};

// One call with the given room; the output buffer is larger, so a write
// past the room shows as extra bytes.
Outcome Call(StrFn f, const Bytes &input, int32_t room) {
    // A negative room is sized as 0, and 16 guard bytes follow the room. With room 8 the buffer
    // holds 24 bytes of 0xEE.
    Bytes output(static_cast<std::size_t>(room > 0 ? room : 0) + 16, 0xEE);
    int32_t capacity = room;
    int32_t length = static_cast<int32_t>(input.size());
    // Both counts are passed by address: capacity holds the room before the call and the bytes
    // written after it, length the bytes offered and then the bytes consumed.
    const int result = f(output.data(), &capacity, input.data(), &length);
    EXPECT_GE(capacity, 0);
    EXPECT_LE(capacity, room > 0 ? room : 0);
    // The scan starts at the reported count and not at the room, so stray bytes inside the room
    // are caught too. With room 9 and 8 bytes reported, indexes 8 to 24 must still hold 0xEE.
    for (std::size_t i = static_cast<std::size_t>(capacity); i < output.size(); i++)
        EXPECT_EQ(output[i], 0xEE) << "written beyond the reported count";
    output.resize(static_cast<std::size_t>(capacity));
    return {output, result, length};
}

// Each row is one call. Result 0 goes with the whole input consumed, 32 with output that had no
// room for the next character, and 2048 with a stop at the first thing that is not a pair. In the
// row with room 9, opening sequence, pair and closing sequence take 3 + 2 + 3 = 8 bytes; a second
// pair would need 10, so the call closes the run and reports 2 bytes consumed.
TEST(JapaneseText, Cases) {
    struct Case {
        StrFn f;
        const char *input;
        // Rows one byte short of a complete run expect nothing written. One pair needs 3 + 2 + 3 =
        // 8 bytes in JIS, 2 + 2 + 2 = 6 in ESC/P and 7 + 2 + 7 = 16 in the macro form, so rooms of
        // 7, 5 and 15 give 32.
        int32_t room;
        // The pair 88 9F becomes 30 21: (0x88 - 0x81) * 2 + 0x21 = 0x2F, plus one because the
        // trail byte is at least 0x9F, and 0x9F - 0x7E = 0x21. EUC adds 0x80 to both bytes, giving
        // B0 A1. In the level-1 rows, row 0x5F gives (0x5F - 0x21) / 2 + 0x81 = 0xA0, without the
        // jump to 0xE0 that full Shift-JIS makes.
        const char *output;
        int result;
        // Less than the input length when the result is 32 or 2048; a caller resumes from this
        // offset.
        int32_t consumed;
        const char *why;
    } const cases[] = {
        {nls_str_sjis_jis, "41 88 9F", 64, "1B 28 4A 41 1B 24 42 30 21 1B 28 4A", 0, 3, "shift in and out"},
        {nls_str_sjis_jis, "41 42", 64, "1B 28 4A 41 42", 0, 2, "single bytes announced at the start"},
        {nls_str_sjis_jis, "88 9F", 8, "1B 24 42 30 21 1B 28 4A", 0, 2, "exact room with the closing sequence"},
        {nls_str_sjis_jis, "88 9F 88 9F", 9, "1B 24 42 30 21 1B 28 4A", 32, 2, "room kept to close the run"},
        {nls_str_sjis_jis, "88 9F", 7, "", 32, 0, "a pair that cannot be closed is not begun"},
        {nls_str_sjis_jis, "41", 0, "", 32, 0, "no room"},
        {nls_str_sjis_jis, "B1 88", 64, "1B 28 4A B1 88", 0, 2, "katakana and a lead byte at the end are bytes"},
        {nls_str_sjis_jis, "E0 40", 64, "1B 24 42 5F 21 1B 28 4A", 0, 2, "second lead-byte range"},
        {nls_str_sjisl1_jis, "E0 40", 64, "1B 28 4A E0 40", 0, 2, "no level-1 lead byte"},
        {nls_str_euc_jis, "8E B1", 64, "1B 28 4A B1", 0, 2, "EUC katakana as an 8-bit byte"},
        {nls_str_euc_jis, "B0 A1 41", 64, "1B 24 42 30 21 1B 28 4A 41", 0, 3, "pair, then a byte"},
        {nls_str_sjis_escp, "41 42", 64, "41 42", 0, 2, "starts in single-byte mode"},
        {nls_str_sjis_escp, "88 9F 41", 64, "1C 26 30 21 1C 2E 41", 0, 3, "kanji on and off"},
        {nls_str_sjis_escp, "88 9F", 5, "", 32, 0, "room for FS . is kept"},
        {nls_str_sjisl1_escp, "88 9F E0 40", 64, "1C 26 30 21 1C 2E E0 40", 0, 4, "level 1"},
        {nls_str_sjis_escp_macro, "88 9F", 64, "1D 31 3B 31 73 6D 4D 30 21 1D 30 3B 31 73 6D 4D", 0, 2, "macro"},
        {nls_str_sjisl1_escp_macro, "88 9F", 15, "", 32, 0, "macro commands need 7 bytes each"},
        {nls_str_jis_sjis, "1B 24 42 30 21 1B 28 42 41", 64, "88 9F 41", 0, 9, "ESC ( B also ends a run"},
        {nls_str_jis_sjis, "1B 41 42", 64, "1B 41 42", 0, 3, "an ESC of no sequence is a byte"},
        {nls_str_jis_sjis, "1B 24 42 30 21 0A 30", 64, "88 9F 0A 30", 0, 7, "control bytes and a cut pair"},
        {nls_str_jis_sjis, "1B 24", 64, "1B 24", 0, 2, "a cut sequence is bytes"},
        {nls_str_jis_sjis, "1B 24 42 30 21 30 21", 3, "88 9F", 32, 5, "full at a pair"},
        {nls_str_jis_sjis, "41", 0, "", 32, 0, "no room"},
        {nls_str_jis_sjisl1, "1B 24 42 5F 21", 64, "A0 40", 0, 5, "level-1 formula for a high row"},
        {nls_str_jis_euc, "B1", 64, "8E B1", 0, 1, "single-byte katakana"},
        {nls_str_jis_euc, "1B 24 42 30 21 1B 28 4A 41", 64, "B0 A1 41", 0, 9, "pair and byte"},
        {nls_str_jis_euc, "B1", 1, "", 32, 0, "katakana needs two bytes"},
        {nls_str_sjis_euc, "88 9F B1 41", 64, "B0 A1 8E B1 41", 0, 4, "pair, katakana, byte"},
        {nls_str_sjis_euc, "88 20 88", 64, "88 20 88", 0, 3, "lead bytes without a trail byte are copied"},
        {nls_str_sjis_euc, "88 9F 88 9F", 3, "B0 A1", 32, 2, "full between pairs"},
        {nls_str_sjis_euc, "B1", 1, "", 32, 0, "katakana needs two bytes"},
        {nls_str_sjis_euc, "", 4, "", 0, 0, "empty input"},
        {nls_str_o_sjisl1_euc, "88 9F 81 40 41", 64, "B0 A1 A1 A1", 2048, 4, "stops at the first non-pair"},
        {nls_str_o_sjisl1_euc, "E0 40", 64, "", 2048, 0, "no level-1 pair at all"},
        {nls_str_o_sjisl1_euc, "88 9F 88 9F", 2, "B0 A1", 32, 2, "full after a pair with input left"},
        {nls_str_euc_sjis, "B0 A1 8E B1 8F B0 A1 41", 64, "88 9F B1 8F 88 9F 41", 0, 8, "single shift 3 is a byte"},
        {nls_str_euc_sjis, "B0 41", 64, "B0 41", 0, 2, "no pair"},
        {nls_str_euc_sjis, "41 42", 1, "41", 32, 1, "full with input left"},
        {nls_str_euc_sjisl1, "8E B1 DF A1", 64, "23 A0 40", 0, 4, "no katakana in level 1; high row"},
        {nls_str_sjis_NEC, "41 B1", 64, "00 41 00 B1", 0, 2, "single bytes"},
        {nls_str_sjis_NEC, "88 9F F0 20 88", 64, "30 21 7F 01 00 88", 0, 5, "any lead, no trail test, last byte"},
        {nls_str_sjis_NEC, "41 42", 3, "00 41", 32, 1, "whole characters only"},
        {nls_str_sjisl1_NEC, "88 9F E0 40", 64, "30 21 00 E0 00 40", 0, 4, "level-1 pairs only"},
    };
    // The checks are EXPECT and carry the row's reason, so one failing row does not hide the rows
    // behind it.
    for (const Case &c : cases) {
        const Outcome o = Call(c.f, HexBytes(c.input), c.room);
        EXPECT_EQ(HexText(o.output), c.output) << c.why;
        EXPECT_EQ(o.result, c.result) << c.why;
        EXPECT_EQ(o.consumed, c.consumed) << c.why;
    }
}

// The JIS-like form by output code page, over the leading run of pairs.
TEST(JapaneseText, FormByOutputCodePage) {
    using SomeFn = int (*)(unsigned char *, int32_t *, const unsigned char *, int32_t *, const char *);
    // The output code page picks the form: 8200 gives JIS, 8210 ESC/P and 8211 the macro form,
    // while the other values tried here give bare two-byte codes. The functions take the leading
    // run of pairs and leave the rest to the caller.
    struct Case {
        SomeFn f;
        // Passed as text, so a value with a letter such as 82A0 is possible and has to end in the
        // bare form instead of an error.
        const char *codePage;
        const char *input;
        const char *output;
        // Zero when the text does not begin with a pair. For F0 40 88 9F 88 it is 4: the lone lead
        // byte at the end is not part of the run, while F0 40 is, although it comes out as single
        // bytes.
        int32_t consumed;
        const char *why;
    } const cases[] = {
        {nls_str_sjis_some_jis, "8200", "88 9F 41", "1B 24 42 30 21 1B 28 4A", 2, "JIS; the byte behind the run stays"},
        {nls_str_sjis_some_jis, "8210", "88 9F", "1C 26 30 21 1C 2E", 2, "ESC/P"},
        {nls_str_sjis_some_jis, "8211", "88 9F", "1D 31 3B 31 73 6D 4D 30 21 1D 30 3B 31 73 6D 4D", 2, "macro"},
        {nls_str_sjis_some_jis, "8201", "88 9F", "30 21", 2, "any other page: NEC"},
        {nls_str_sjis_some_jis, "82A0", "88 9F", "30 21", 2, "not a number: NEC"},
        {nls_str_sjis_some_jis, "8200", "41 88 9F", "", 0, "no pair first"},
        {nls_str_sjis_some_jis, "8200", "88", "", 0, "one byte"},
        {nls_str_sjis_some_jis, "8200", "F0 40 88 9F 88", "1B 28 4A F0 40 1B 24 42 30 21 1B 28 4A", 4,
         "user-defined lead bytes count in the run"},
        {nls_str_sjisl1_some_jis, "8200", "88 9F E0 40", "1B 24 42 30 21 1B 28 4A", 2, "level-1 run"},
        {nls_str_sjisl1_some_jis, "8200", "88 FD", "", 0, "level-1 trail ends at 0xFC"},
    };
    for (const Case &c : cases) {
        const Bytes input = HexBytes(c.input);
        // The longest expected output is the macro form with 16 bytes, so a room of 64 never
        // limits a row and the consumed count depends on the run alone.
        Bytes output(64);
        int32_t capacity = 64;
        int32_t length = static_cast<int32_t>(input.size());
        // An empty run is no error: the result is still 0, with nothing written and nothing
        // consumed, so the caller has to look at the counts.
        EXPECT_EQ(c.f(output.data(), &capacity, input.data(), &length, c.codePage), 0) << c.why;
        output.resize(static_cast<std::size_t>(capacity));
        EXPECT_EQ(HexText(output), c.output) << c.why;
        EXPECT_EQ(length, c.consumed) << c.why;
    }
}

// Source and target are the same buffer while the text grows: after the first katakana the output
// is one byte ahead of the input. The expected bytes can come out only if input is read before it
// is overwritten. Result 0 comes here with 44 of the 300 bytes left over, so it does not prove
// that the text is finished.
TEST(JapaneseText, InPlaceTakesAtMost256Bytes) {
    // Twice the 300 input bytes, the most that katakana growing from one byte to two could need,
    // so the room is not what stops the call.
    Bytes buffer(600, 0);
    // The pattern is 41 41 B1. Katakana stand at indexes 2, 5 and so on up to 254, which makes 85
    // of them before the limit of 256.
    for (int i = 0; i < 300; i++)
        buffer[static_cast<std::size_t>(i)] = (i % 3 == 2) ? 0xB1 : 0x41;
    int32_t capacity = 600;
    int32_t length = 300;
    EXPECT_EQ(nls_str_sjis_euc(buffer.data(), &capacity, buffer.data(), &length), 0);
    EXPECT_EQ(length, 256);
    // 85 katakana among the first 256 bytes grow by one byte each.
    EXPECT_EQ(capacity, 256 + 85);
    EXPECT_EQ(HexText(Bytes(buffer.begin(), buffer.begin() + 6)), "41 41 8E B1 41 41");
}

// A random EUC-JP text of JIS X 0208 characters and printable ASCII (without
// the two bytes that JIS X 0201 Roman reads differently), with half-width
// katakana when asked.
std::string RandomEuc(std::mt19937 &random, bool katakana) {
    // Built by the first call and shared by later ones. Of the 94 * 94 = 8836 possible codes,
    // those that iconv can decode are kept, so unassigned cells never get into a text.
    static const std::vector<std::string> kanji = [] {
        std::vector<std::string> all;
        iconv_t cd = iconv_open("UTF-8", "EUC-JP");
        for (int j1 = 0xA1; j1 <= 0xFE; j1++)
            for (int j2 = 0xA1; j2 <= 0xFE; j2++) {
                char in[2] = {static_cast<char>(j1), static_cast<char>(j2)}, out[8];
                char *src = in, *dst = out;
                std::size_t srcLeft = 2, dstLeft = sizeof out;
                // Only success or failure matters here; the converted UTF-8 is thrown away and the
                // EUC bytes themselves are stored.
                if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1))
                    all.emplace_back(in, 2);
            }
        iconv_close(cd);
        return all;
    }();
    std::string text;
    // Counts characters, not bytes: 0 to 199 of them, so a text has at most 398 bytes and may be
    // empty.
    const int length = static_cast<int>(random() % 200);
    for (int i = 0; i < length; i++) {
        // Kinds 0 and 1 give kanji, about half of the text. Kind 2 gives katakana when asked and
        // otherwise joins kind 3 in giving ASCII.
        const unsigned kind = random() % 4;
        if (kind < 2) {
            text += kanji[random() % kanji.size()];
        } else if (kind == 2 && katakana) {
            // Half-width katakana in EUC-JP is 0x8E and one byte; 0xA1 + 0 to 62 covers 0xA1 to
            // 0xDF.
            text += '\x8E';
            text += static_cast<char>(0xA1 + random() % 63);
        } else {
            char c = static_cast<char>(0x20 + random() % 95);
            // JIS X 0201 has the yen sign at 0x5C and the overline at 0x7E, so these bytes could
            // not be compared one to one after a trip through SHIFT_JIS.
            if (c == '\\' || c == '~' || c == 0x7F)
                c = 'x';
            text += c;
        }
    }
    return text;
}

Bytes AsBytes(const std::string &s) { return Bytes(s.begin(), s.end()); }
std::string AsString(const Bytes &b) { return std::string(b.begin(), b.end()); }

// Calls resumed at the reported counts with a random small room each time,
// until the input is consumed; room of 8 always lets a call make progress.
Bytes InPieces(StrFn f, const Bytes &input, std::mt19937 &random) {
    Bytes all;
    std::size_t at = 0;
    while (at < input.size()) {
        // The largest room drawn below is 8 + 7 = 15, so 16 bytes hold any piece.
        Bytes out(16);
        // Eight bytes are just enough for one JIS pair with its opening and closing sequences. The
        // macro form needs 16 and could not make progress here.
        int32_t capacity = static_cast<int32_t>(8 + random() % 8);
        // The whole remainder is offered each time, so a piece ends because of the output room and
        // not because the input was cut inside a character.
        int32_t length = static_cast<int32_t>(input.size() - at);
        const int32_t asked = length;
        const int result = f(out.data(), &capacity, input.data() + at, &length);
        EXPECT_TRUE(result == 0 || result == 32);
        // Result 0 and a fully consumed remainder must go together, in both directions. This fits
        // separate buffers; the in-place call above returns 0 after 256 of 300 bytes.
        EXPECT_EQ(result == 0, length == asked);
        EXPECT_GT(length, 0);
        // EXPECT does not leave the function, so without this exit a call that consumes nothing
        // would repeat forever.
        if (length <= 0)
            break;
        all.insert(all.end(), out.begin(), out.begin() + capacity);
        at += static_cast<std::size_t>(length);
    }
    return all;
}

// The EUC text is the reference. iconv derives the Shift-JIS and JIS texts from it, and each
// converter has to reproduce the matching text both in one call and in pieces.
TEST(JapaneseText, RandomTextsAgreeWithIconv) {
    // A fixed seed makes a failing round repeatable.
    std::mt19937 random(2718);
    for (int round = 0; round < 200; round++) {
        // ISO-2022-JP has no half-width katakana, so the even rounds test katakana and skip the
        // JIS part, and the odd rounds run through to the end.
        const bool katakana = round % 2 == 0;
        const std::string euc = RandomEuc(random, katakana);
        const std::string sjis = Iconv("SHIFT_JIS", "EUC-JP", euc);
        // Even a shift sequence before each of 199 characters stays near 1000 bytes, so 4096 never
        // fills up and the whole text is converted in one call.
        Bytes whole = Call(nls_str_sjis_euc, AsBytes(sjis), 4096).output;
        ASSERT_EQ(AsString(whole), euc);
        ASSERT_EQ(AsString(InPieces(nls_str_sjis_euc, AsBytes(sjis), random)), euc);
        ASSERT_EQ(AsString(Call(nls_str_euc_sjis, AsBytes(euc), 4096).output), sjis);
        ASSERT_EQ(AsString(InPieces(nls_str_euc_sjis, AsBytes(euc), random)), sjis);
        // iconv has no counterpart for this form, so the converter is compared with itself:
        // cutting the output into pieces must not change the bytes.
        ASSERT_EQ(AsString(InPieces(nls_str_sjis_NEC, AsBytes(sjis), random)),
                  AsString(Call(nls_str_sjis_NEC, AsBytes(sjis), 4096).output));
        if (katakana)
            continue;
        // JIS: iconv's shift sequences read by us, ours read by iconv.
        const std::string jis = Iconv("ISO-2022-JP", "EUC-JP", euc);
        ASSERT_EQ(AsString(Call(nls_str_jis_sjis, AsBytes(jis), 4096).output), sjis);
        ASSERT_EQ(AsString(Call(nls_str_jis_euc, AsBytes(jis), 4096).output), euc);
        // Compared after decoding, because different shift sequences can stand for the same text:
        // our output announces single bytes with ESC ( J even at the start.
        ASSERT_EQ(Iconv("EUC-JP", "ISO-2022-JP", AsString(Call(nls_str_sjis_jis, AsBytes(sjis), 4096).output)), euc);
        ASSERT_EQ(Iconv("EUC-JP", "ISO-2022-JP", AsString(Call(nls_str_euc_jis, AsBytes(euc), 4096).output)), euc);
        // Each piece opens and closes its own runs, so the joined pieces hold more sequences than
        // one call writes. They are still valid JIS and must decode to the same text.
        ASSERT_EQ(Iconv("EUC-JP", "ISO-2022-JP", AsString(InPieces(nls_str_sjis_jis, AsBytes(sjis), random))), euc);
        ASSERT_EQ(Iconv("EUC-JP", "ISO-2022-JP", AsString(InPieces(nls_str_euc_jis, AsBytes(euc), random))), euc);
    }
}

// An answer larger than the length given means that the character is cut. For 1B 24 42 30 21 1B
// six bytes are given, and the answer is 8: five up to the pair and a full three-byte sequence.
TEST(JapaneseText, LengthOfTheFirstCharacter) {
    struct Case {
        int32_t (*f)(const unsigned char *, int32_t);
        const char *input;
        // Zero stands for no character found. The two functions differ on cut input: the JIS one
        // answers more than it was given, the EUC one answers 0 for a lone lead byte.
        int32_t expected;
        const char *why;
    } const cases[] = {
        {nls_jis_lg, "1B 28 4A", 3, "shift to single bytes"},
        {nls_jis_lg, "1B 24 42 30 21 1B 28 4A", 8, "a run with its end"},
        {nls_jis_lg, "1B 24 42 1B 24 42 30 21 0A 41 1B 28 4A 41", 13, "steps over sequences and controls"},
        {nls_jis_lg, "1B 24 42 30", 5, "a cut pair: more than given"},
        {nls_jis_lg, "1B 24 42 30 21 1B", 8, "a cut sequence: more than given"},
        {nls_jis_lg, "1B 24 42 30 21", 5, "an open run up to the end"},
        {nls_jis_lg, "1B 24 42", 3, "three bytes given"},
        {nls_jis_lg, "1B", 3, "an ESC alone: more than given"},
        {nls_jis_lg, "1B 24", 3, "a cut sequence"},
        {nls_jis_lg, "1B 24 40", 0, "no sequence of this family"},
        {nls_jis_lg, "41", 1, "a single byte"},
        {nls_jis_lg, "0A 41", 0, "a control byte"},
        {nls_jis_lg, "", 0, "no bytes"},
        {nls_euc_lg, "B0 A1", 2, "a pair"},
        {nls_euc_lg, "8E B1", 2, "half-width katakana"},
        {nls_euc_lg, "B0 41", 1, "a lead byte without a pair"},
        {nls_euc_lg, "B0", 0, "a lead byte alone"},
        {nls_euc_lg, "8F A1 A1", 1, "single shift 3 is not recognised"},
        {nls_euc_lg, "41", 1, "a single byte"},
        {nls_euc_lg, "", 0, "no bytes"},
    };
    for (const Case &c : cases) {
        const Bytes input = HexBytes(c.input);
        // For the empty rows data() may be null, so the answer 0 has to come from the length
        // without reading a byte.
        EXPECT_EQ(c.f(input.data(), static_cast<int32_t>(input.size())), c.expected) << c.input << ": " << c.why;
    }
}

} // namespace
