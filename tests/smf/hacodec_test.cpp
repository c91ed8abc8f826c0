// Base64 and Base16 codecs: tables of encoder and decoder cases, round trips
// through every variant, and coreutils, python and xxd as oracles.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "oracle.h"
#include "smf/hacodec.h"
#include "smf/hadigest.h"
#include "support/needs.h"
#include "support/scratch.h"

namespace {

// The pointer borrows the string's storage, so it is valid only while the string lives and keeps
// its size.
const uint8_t *Bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

using EncodeFn = int32_t (*)(const uint8_t *, uint64_t, uint32_t, uint64_t, const char *, char *, uint64_t, uint64_t *);
using DecodeFn = int32_t (*)(const char *, int64_t, uint32_t, uint32_t, uint8_t *, uint64_t, uint64_t *, const char **);

// Relies on the numeric order of the variants: the SB ones come first, so one comparison splits
// them. Callers pass Base64 variants only, since hex text is made by haHexEncodeBlob.
EncodeFn EncoderOf(uint32_t variant) { return variant <= HA_B64URL_UTF8 ? haEncBase64SB : haEncBase64UC; }

// The limits must be tested in rising order. Variants 1 to 4 go to the first decoder, 5 and 6 to
// the second, 7 and 8 to the third, and whatever is above to the last.
DecodeFn DecoderOf(uint32_t variant) {
    return variant <= HA_B64URL_UTF8 ? haDecBase64SB
           : variant <= HA_B64URL_UC ? haDecBase64UC
           : variant <= HA_B16_UTF8  ? haDecBase16SB
                                     : haDecBase16UC;
}

// Encodes into a buffer of exactly dstSize bytes; a '#' behind it shows
// anything written past the end.
struct Encoded {
    int32_t rc;
    std::string text;
    bool clean; // nothing written when the call failed, nothing past dstSize
};

// A failed call has to leave the whole buffer and a zero length behind. The start value 99 makes a
// length that was never stored show up as a failure.
Encoded Encode(uint32_t variant, const std::string &src, uint64_t lineLen, const char *lineEnd, uint64_t dstSize) {
    // The extra byte also keeps the buffer from being empty when dstSize is 0.
    std::string dst(dstSize + 1, '#');
    uint64_t outLen = 99;
    const int32_t rc =
        EncoderOf(variant)(Bytes(src), src.size(), variant, lineLen, lineEnd, dst.data(), dstSize, &outLen);
    // '#' is neither a Base64 character nor part of a line end used here, so a single stored byte
    // makes the comparison fail.
    const bool untouched = dst == std::string(dstSize + 1, '#');
    return {rc, dst.substr(0, outLen), dst.back() == '#' && (rc == 0 || (untouched && outLen == 0))};
}

TEST(Base64Encode, CasesAndExactDestinationSize) {
    // 48 bytes give 64 characters, exactly one full line, plus the line end: 65. One byte more
    // adds a group of four and a second line end: 64 + 1 + 4 + 1 = 70.
    const std::string bytes48 = smftest::RandomBytes(48, 1);
    const std::string bytes49 = smftest::RandomBytes(49, 1);
    struct Case {
        uint32_t variant;
        std::string src;
        uint64_t lineLen;
        const char *lineEnd;
        std::string expected; // empty: only the length is checked
        uint64_t length;
        uint64_t needed; // the size the encoder asks for
    } const cases[] = {
        {HA_B64_B7, "abc", 0, nullptr, "YWJj", 4, 4},
        {HA_B64_B7, "ab", 0, nullptr, "YWI=", 4, 4},
        {HA_B64_UTF8, "a", 0, nullptr, "YQ==", 4, 4},
        {HA_B64_UC, "", 0, nullptr, "", 0, 0},
        {HA_B64_B7, "\xFB\xFF", 0, nullptr, "+/8=", 4, 4},
        {HA_B64URL_B7, "\xFB\xFF", 0, nullptr, "-_8=", 4, 4},
        {HA_B64URL_UTF8, "\xFB\xEF\xBE", 0, nullptr, "----", 4, 4},
        {HA_B64URL_UC, "\xFF\xFF\xFF", 0, nullptr, "____", 4, 4},
        {HA_B64_B7, std::string("\0\1\2\3", 4), 6, "\r\n", "AAECAw==\r\n", 10, 12}, // break after 8, not 6
        {HA_B64_UC, "abc", 4, "\n", "YWJj\n", 5, 5}, // one line end, not a second for the full last line
        {HA_B64_UTF8, "", 64, "\n", "", 0, 0},
        {HA_B64_UTF8, bytes48, 64, "\n", "", 65, 65},
        {HA_B64_UTF8, bytes49, 64, "\n", "", 70, 70},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("variant " + std::to_string(c.variant) + ", " + std::to_string(c.src.size()) + " bytes");
        // The size asked for can be larger than the text. Four bytes with line length 6 and "\r\n"
        // produce 10 characters, yet the encoder wants room for 12.
        const Encoded exact = Encode(c.variant, c.src, c.lineLen, c.lineEnd, c.needed);
        EXPECT_EQ(exact.rc, 0);
        EXPECT_TRUE(exact.clean);
        EXPECT_EQ(exact.text.size(), c.length);
        if (!c.expected.empty()) {
            EXPECT_EQ(exact.text, c.expected);
        }
        // With nothing needed, needed - 1 would wrap around to the largest 64-bit number.
        if (c.needed > 0) {
            const Encoded small = Encode(c.variant, c.src, c.lineLen, c.lineEnd, c.needed - 1);
            EXPECT_EQ(small.rc, HA_B64_ESPACE);
            EXPECT_TRUE(small.clean) << "nothing written, *outLen 0";
        }
    }
    // The line end sits at index 64 and the last group at 65 to 68. 49 bytes leave one over after
    // 16 groups of three, so that group ends in "==" and index 68 is its second pad.
    const Encoded lines49 = Encode(HA_B64_B7, bytes49, 64, "\n", 70);
    EXPECT_EQ(lines49.text.find('\n'), 64u);
    EXPECT_EQ(lines49.text.substr(68), "=\n");
}

TEST(Base64Encode, ArgumentErrors) {
    char dst[16];
    uint64_t outLen = 7;
    const uint8_t *abc = Bytes("abc");
    struct Case {
        // The function is chosen by the row and not by EncoderOf, because several rows pair an
        // encoder with a variant it must refuse.
        EncodeFn fn;
        const uint8_t *src;
        uint64_t len;
        uint32_t variant;
        uint64_t lineLen;
        const char *lineEnd;
        int32_t rc;
    } const cases[] = {
        {haEncBase64SB, nullptr, 0, HA_B64_B7, 0, nullptr, 0},
        {haEncBase64SB, nullptr, 1, HA_B64_B7, 0, nullptr, HA_B64_EINPUT},
        {haEncBase64UC, nullptr, 0, 99, 0, nullptr, 0}, // an empty NULL source is done before the variant
        {haEncBase64SB, abc, 3, HA_B64_UC, 0, nullptr, HA_B64_EVARIANT},
        {haEncBase64SB, abc, 3, 0, 0, nullptr, HA_B64_EVARIANT},
        {haEncBase64UC, abc, 3, HA_B64_B7, 0, nullptr, HA_B64_EVARIANT},
        {haEncBase64UC, abc, 3, HA_B16_UC, 0, nullptr, HA_B64_EVARIANT},
        {haEncBase64UC, abc, 3, HA_B64_UC, 64, nullptr, HA_B64_EINPUT},
        {haEncBase64SB, abc, ~0ull, HA_B64_B7, 64, "\n", HA_B64_ESPACE}, // size beyond 64 bits
    };
    for (const Case &c : cases) {
        // Set again for each row, so the zero expected below was stored by this very call, on
        // success as well as on failure.
        outLen = 7;
        EXPECT_EQ(c.fn(c.src, c.len, c.variant, c.lineLen, c.lineEnd, dst, sizeof dst, &outLen), c.rc)
            << "variant " << c.variant << ", length " << c.len;
        EXPECT_EQ(outLen, 0u);
    }
    EXPECT_EQ(haEncBase64SB(abc, 3, HA_B64_B7, 0, nullptr, dst, sizeof dst, nullptr), HA_B64_EINPUT);
}

// The values are indexes into kDecoders, so both lists must keep the same order.
enum Decoder { SB, UC, B16SB, B16UC };

const DecodeFn kDecoders[] = {haDecBase64SB, haDecBase64UC, haDecBase16SB, haDecBase16UC};

TEST(Decode, CaseTable) {
    struct Case {
        Decoder fn;
        uint32_t variant;
        // In the rows below, 1 lets white space through and 3 foreign characters as well; 5 and 7
        // add to these that the padding may be missing, which only the SB decoder honours.
        uint32_t flags;
        std::string src;
        // The rows use plain numbers: -2 for a variant the decoder does not take, -3 for too
        // little room, -4 for a character that is not allowed, -5 for an incomplete group or
        // missing padding.
        int32_t rc;
        std::string out; // in dst afterwards, also after a failure
        // Offset the decoder reports as its end. With room for 3 bytes, "YWJjYQ==" fails at 4,
        // behind the group that did fit. It can lag behind the output: "YQ=" has written its byte
        // when it fails, but the end stays at 0.
        std::size_t end;
        // Only the rows about missing room set this; the default is ample for the others.
        uint64_t dstSize = 16;
    } const cases[] = {
        {SB, 1, 0, "YW Jj", -4, "", 0}, // white space needs option 1
        {SB, 1, 1, "YW Jj", 0, "abc", 5},
        {SB, 1, 1, "YWJj!", -4, "abc",
         4}, // the group before stays written            // foreign character needs option 3
        {SB, 1, 3, "YWJj!", 0, "abc", 5},
        {UC, 5, 7, "YWI", -5, "", 0}, // the UC decoder never drops the padding
        {SB, 1, 3, "YWI", -5, "", 0},
        {SB, 3, 5, "YWI", 0, "ab", 3},
        {SB, 1, 7, "YWI", 0, "ab", 3},
        {SB, 1, 0, "YQ=", -5, "a", 0}, // two values want "=="
        {UC, 5, 5, "YQ=", -5, "a", 0},
        {SB, 2, 5, "YQ=", 0, "a", 3},
        {SB, 1, 7, "YQ=x", 0, "a", 4}, // without padding rules the next character stands in
        {SB, 1, 0, "YQ=x", -5, "a", 0},
        {SB, 1, 0, "YQ==", 0, "a", 4},
        {UC, 6, 0, "YWI=", 0, "ab", 4},
        {SB, 1, 0, "YWJj=", 0, "abc", 5},  // a pad after a complete group
        {SB, 1, 0, "YWJjZ=", 0, "abc", 6}, // a single value before the pad is dropped
        {SB, 1, 0, "Y=", 0, "", 2},
        {SB, 1, 0, "YWJj==", -4, "abc", 5}, // the second pad is text after the padding
        {SB, 1, 0, "YQ==xyz", -4, "a", 4},
        {SB, 1, 1, "YQ==xyz", 0, "a", 4},
        {SB, 1, 0, "YQ==\n", -4, "a", 4},
        {SB, 1, 0, "-_8", -4, "", 0}, // URL-safe characters in a standard text
        {SB, 2, 0, "-_8", -5, "", 0},
        {UC, 6, 0, "-_8=", 0, "\xFB\xFF", 4},
        {UC, 5, 0, "+/8=", 0, "\xFB\xFF", 4},
        {UC, 6, 0, "+/8=", -4, "", 0},
        {SB, 4, 3, "+-_/8=", 0, "\xFB\xFF", 6},
        {SB, 1, 0, "YWJj", -3, "", 0, 2},        // room for 2 bytes only
        {SB, 1, 0, "YWJjYQ==", -3, "abc", 4, 3}, // the first group stays written
        {SB, 1, 0, "YWI=", -3, "", 0, 1},
        {SB, 1, 0, "YQ==", -3, "", 0, 0},
        {SB, 1, 5, "YWI", -3, "", 0, 1},
        {SB, 1, 0, "YWJjYWI", -5, "abc", 4},
        {SB, 1, 0, "", 0, "", 0},
        {B16SB, 7, 1, "0a FF", 0, "\x0A\xFF", 5},
        {B16SB, 8, 0, "aBcD", 0, "\xAB\xCD", 4},
        {B16UC, 9, 1, "0a FF\n", 0, "\x0A\xFF", 5}, // the end is behind the last pair
        {B16SB, 7, 0, "0aF", -5, "\x0A", 2},
        {B16SB, 7, 0, "0g", -4, "", 0},
        {B16SB, 7, 3, "0g", -5, "", 0},
        {B16SB, 7, 3, "0a=", 0, "\x0A", 2}, // '=' is foreign in hex
        {B16UC, 9, 0, "0a=", -4, "\x0A", 2},
        {B16SB, 7, 5, "0", -5, "", 0}, // no padding option in hex
        {B16SB, 7, 0, "0a0b", -3, "\x0A", 2, 1},
        {SB, 5, 0, "YQ==", -2, "", 0}, // variants of the other operation
        {UC, 1, 0, "YQ==", -2, "", 0},
        {B16SB, 9, 0, "0a", -2, "", 0},
        {B16UC, 7, 0, "0a", -2, "", 0},
        {SB, 7, 0, "0a", -2, "", 0},
        {B16SB, 1, 0, "0a", -2, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("'" + c.src + "' with decoder " + std::to_string(c.fn) + ", variant " + std::to_string(c.variant) +
                     ", flags " + std::to_string(c.flags));
        // One byte more than the decoder is told about, so the check behind the output has a byte
        // to look at even when the output fills dstSize exactly.
        std::vector<uint8_t> dst(c.dstSize + 1, 0xEE);
        uint64_t outLen = 99;
        const char *end = nullptr;
        const int32_t rc = kDecoders[c.fn](c.src.data(), static_cast<int64_t>(c.src.size()), c.variant, c.flags,
                                           dst.data(), c.dstSize, &outLen, &end);
        EXPECT_EQ(rc, c.rc);
        // A failure reports length 0 even where complete groups were already stored, so the bytes
        // in dst are compared separately below.
        EXPECT_EQ(outLen, rc == 0 ? c.out.size() : 0);
        EXPECT_EQ(std::string(dst.begin(), dst.begin() + c.out.size()), c.out);
        EXPECT_EQ(dst[c.out.size()], 0xEE) << "nothing written behind the output";
        EXPECT_EQ(end - c.src.data(), static_cast<std::ptrdiff_t>(c.end));
    }
}

TEST(Decode, MissingArguments) {
    uint8_t dst[4];
    uint64_t outLen = 99;
    // Starts out non-null, so the null expected after the first call must have been stored by it:
    // an empty null source gives a null end.
    const char *end = "x";
    EXPECT_EQ(haDecBase64SB(nullptr, 0, HA_B64_B7, 0, dst, sizeof dst, &outLen, &end), 0);
    EXPECT_EQ(end, nullptr);
    EXPECT_EQ(haDecBase64SB(nullptr, 4, HA_B64_B7, 0, dst, sizeof dst, &outLen, &end), HA_B64_EINPUT);
    // A negative length counts as empty input, so the two digits are not decoded.
    EXPECT_EQ(haDecBase16UC("0a", -1, HA_B16_UC, 0, dst, sizeof dst, &outLen, nullptr), 0);
    EXPECT_EQ(outLen, 0u);
    EXPECT_EQ(haDecBase64UC("YQ==", 4, HA_B64_UC, 0, dst, sizeof dst, nullptr, nullptr), HA_B64_EINPUT);
    // A null destination is reported as missing room, not as a bad argument, although the size
    // given would be enough.
    EXPECT_EQ(haDecBase64UC("YQ==", 4, HA_B64_UC, 0, nullptr, 4, &outLen, nullptr), HA_B64_ESPACE);
}

// Every length up to 300 through every variant, with and without lines.
// A long Base64 text asks the caller's stop() once per slice scanned: true
// gives up behind the last complete group, and a stop() that never says
// true leaves the result as it is without one.
TEST(Decode, LongTextAsksWhetherToStop) {
    // Three slices without any padding. With flags 0 the text has to consist of whole groups of
    // four, or the decoder would refuse its end.
    const std::string text(3 * HA_DEC_STOP_SLICE, 'A');
    const auto size = static_cast<int64_t>(text.size());
    // Four characters decode to three bytes, so buffers as long as the text have room to spare.
    std::vector<uint8_t> plain(text.size()), asked(text.size());
    uint64_t plainLength = 0, askedLength = 1;
    ASSERT_EQ(haDecBase64SB(text.data(), size, HA_B64_B7, 0, plain.data(), plain.size(), &plainLength, nullptr),
              HA_B64_OK);
    // Static, so that the lambdas below can count in it without a capture.
    static int looks;
    looks = 0;
    // This stop() counts its calls and never returns true, as the counter only grows from 0.
    EXPECT_EQ(haDecBase64SBUntil(text.data(), size, HA_B64_B7, 0, asked.data(), asked.size(), &askedLength, nullptr,
                                 [] { return ++looks < 0; }),
              HA_B64_OK);
    // Three slices give two questions, one behind the first slice and one behind the second. After
    // the last slice there is nothing left to give up.
    EXPECT_EQ(looks, 2);
    EXPECT_EQ(askedLength, plainLength);
    EXPECT_EQ(asked, plain);
    looks = 0;
    const char *end = nullptr;
    // Returns true at the second question, which comes when two slices have been scanned.
    EXPECT_EQ(haDecBase64SBUntil(text.data(), size, HA_B64_B7, 0, asked.data(), asked.size(), &askedLength, &end,
                                 [] { return ++looks == 2; }),
              HA_B64_ESTOPPED);
    EXPECT_EQ(looks, 2);
    // Giving up is treated like a failure: the length is 0, and only the end pointer tells how far
    // decoding got.
    EXPECT_EQ(askedLength, 0u);
    EXPECT_EQ(end, text.data() + 2 * HA_DEC_STOP_SLICE);
}

TEST(Codec, RoundTripsThroughEveryVariant) {
    struct Lines {
        uint64_t len;
        const char *end;
    } const lines[] = {{0, nullptr}, {64, "\n"}, {6, "\r\n"}};
    // Consecutive lengths cover every remainder modulo 3, hence each form of padding, and last
    // lines that are full as well as partly filled.
    for (std::size_t n = 0; n <= 300; ++n) {
        const std::string src = smftest::RandomBytes(n, static_cast<uint32_t>(n));
        for (uint32_t variant = HA_B64_B7; variant <= HA_B64URL_UC; ++variant) {
            for (const Lines &l : lines) {
                // The "\r\n" case grows most: a line of 6 is rounded up to 8 characters, which
                // with its line end makes 10 for 6 bytes. Twice the input plus 16 covers that and
                // the empty input.
                std::string text(2 * n + 16, '\0');
                uint64_t textLen = 0;
                ASSERT_EQ(EncoderOf(variant)(Bytes(src), n, variant, l.len, l.end, text.data(), text.size(), &textLen),
                          0);
                // Exactly as long as the data, so a decoder that wanted spare room would fail
                // here.
                std::string back(n, '\0');
                uint64_t backLen = 0;
                // White space is allowed only if line ends were put in; text without them must
                // pass the strict rules.
                ASSERT_EQ(DecoderOf(variant)(text.data(), static_cast<int64_t>(textLen), variant, l.len ? 1 : 0,
                                             reinterpret_cast<uint8_t *>(back.data()), n, &backLen, nullptr),
                          0)
                    << n << " bytes, variant " << variant;
                EXPECT_EQ(back.substr(0, backLen), src) << n << " bytes, variant " << variant;
            }
        }
        // The widest form is two digits and a blank for each byte.
        std::string hex(3 * n, '\0');
        for (uint32_t variant = HA_B16_B7; variant <= HA_B16_UC; ++variant) {
            // The hex variants are 7, 8 and 9, which gives group sizes 1, 2 and 0 in that order.
            const uint32_t group = variant % 3; // no blanks, and blanks after 1 or 2 bytes
            // There is one hex encoder for all variants; it is only the decoders that differ. The
            // returned length includes a trailing blank, which the decoder then has to skip.
            const uint32_t hexLen = haHexEncodeBlob(Bytes(src), static_cast<uint32_t>(n), hex.data(), group);
            std::string back(n, '\0');
            uint64_t backLen = 0;
            ASSERT_EQ(DecoderOf(variant)(hex.data(), hexLen, variant, group ? 1 : 0,
                                         reinterpret_cast<uint8_t *>(back.data()), n, &backLen, nullptr),
                      0);
            EXPECT_EQ(back.substr(0, backLen), src) << n << " bytes, variant " << variant;
        }
    }
}

// For the comparisons with other tools. A failed encode is recorded without ending the test, and
// the text is cut to the reported length.
std::string EncodeAll(uint32_t variant, const std::string &src, uint64_t lineLen, const char *lineEnd) {
    std::string text(2 * src.size() + 16, '\0');
    uint64_t len = 0;
    EXPECT_EQ(EncoderOf(variant)(Bytes(src), src.size(), variant, lineLen, lineEnd, text.data(), text.size(), &len), 0);
    return text.substr(0, len);
}

TEST(Codec, AgreesWithCoreutilsPythonAndXxd) {
    QOR_TEST_NEEDS_COMMAND("xxd", "xxd");
    // 47, 48 and 49 lie just below, at and just above one full line of 64 characters.
    const std::size_t lengths[] = {0, 1, 2, 3, 47, 48, 49, 1000, 100001};
    testsupport::ScratchDir dir;
    std::string files;
    for (std::size_t n : lengths) {
        const std::string src = smftest::RandomBytes(n, static_cast<uint32_t>(n) + 5);
        // The file is named after its length and added to the list in the same order, so python's
        // output lines can later be matched to the lengths by position.
        dir.Write(std::to_string(n), src);
        files += " " + std::to_string(n);
        // With a line width, base64 ends the last line too, just as the encoder does; with width 0
        // it prints no line end at all.
        EXPECT_EQ(EncodeAll(HA_B64_B7, src, 64, "\n"), smftest::Filter("base64 -w 64", src)) << n;
        EXPECT_EQ(EncodeAll(HA_B64_UC, src, 0, nullptr), smftest::Filter("base64 -w 0", src)) << n;

        // The plain output of xxd is broken into lines, so the decoder must be told to skip white
        // space.
        const std::string hex = smftest::Filter("xxd -p", src);
        std::string back(n, '\0');
        uint64_t backLen = 0;
        ASSERT_EQ(haDecBase16SB(hex.data(), static_cast<int64_t>(hex.size()), HA_B16_B7, HA_DEC_SKIP_WS,
                                reinterpret_cast<uint8_t *>(back.data()), n, &backLen, nullptr),
                  0);
        EXPECT_EQ(back.substr(0, backLen), src) << n;
    }
    // One python run for all lengths: one encoding a line.
    std::istringstream urlsafe(
        smftest::Shell("cd '" + dir.path() +
                       "' && python3 -c 'import base64, sys\n"
                       "for f in sys.argv[1:]: print(base64.urlsafe_b64encode(open(f, \"rb\").read()).decode())'" +
                       files));
    // Length 0 uses up a line as well, because python prints an empty one for it.
    for (std::size_t n : lengths) {
        std::string expected;
        std::getline(urlsafe, expected);
        // The same length and seed as above reproduce the bytes that were written to the file.
        EXPECT_EQ(EncodeAll(HA_B64URL_B7, smftest::RandomBytes(n, static_cast<uint32_t>(n) + 5), 0, nullptr), expected)
            << n;
    }
}

} // namespace
