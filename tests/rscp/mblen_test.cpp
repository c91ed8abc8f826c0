// Length of the first character by encoding family: hand-made cases, and
// every character that iconv writes in the multi-byte encodings.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <string>
#include <vector>

#include "rscp/rscpccc.h"
#include "rscp/rscpmblen.h"
#include "hexbytes.h"

namespace {

TEST(FirstCharLength, Cases) {
    struct Case {
        uint32_t major;
        const char *bytes;
        int32_t expected;
        const char *why;
    } const cases[] = {
        {12, "E3", 3, "UTF-8 three-byte lead, whatever the length"},
        {12, "80", 0, "UTF-8 continuation byte"},
        {12, "FC 80", 6, "old six-byte form"},
        {12, "FE", 0, "never in UTF-8"},
        {3, "88", 2, "Shift-JIS lead alone: incomplete"},
        {3, "41", 1, "ASCII"},
        {3, "B1 88", 1, "half-width katakana"},
        {3, "88 20", 1, "lead byte without trail byte"},
        {3, "F0 40", 2, "user-defined lead byte"},
        {30, "E0 40", 1, "level 1 has no lead bytes from 0xE0"},
        {30, "88 FD", 1, "level-1 trail byte ends at 0xFC"},
        {13, "D8 00 DC 00", 4, "surrogate pair"},
        {13, "DC 00", 0, "low surrogate first"},
        {13, "F8 FD 00 41 00 42", 6, "icon"},
        {13, "F8 FD 00 41 00", 6, "icon test reads up to the fifth byte"},
        {13, "F8 FD 00 41", 2, "icon cut off: introducer alone"},
        {13, "F8 FC 25 00", 4, "frame character"},
        {13, "F8 FC 00 25", 2, "frame introducer before another unit"},
        {13, "00", 2, "one byte of a unit: incomplete"},
        {16, "00 D8 00 DC", 4, "little-endian surrogate pair"},
        {16, "FD F8 41 00 42 00", 6, "little-endian icon"},
        {16, "FC F8 00 26", 4, "little-endian frame character"},
        {16, "D8", 2, "the high byte is beyond a length of 1"},
        {29, "81 30", 4, "GB18030 four-byte cut off"},
        {29, "81 30 81 30", 4, "GB18030 four-byte"},
        {29, "81 30 41 30", 1, "digit pair without a second lead"},
        {29, "FF 30", 1, "0xFF starts no four-byte character"},
        {29, "81", 2, "lead alone"},
        {0, "41", 0, "single-byte pages decide themselves"},
        {8, "81 40", 0, "no rule"},
        {40, "41", 0, "no such major"},
        {4, "A4 40", 2, "traditional Chinese"},
        {4, "A4 30", 1, "trail byte below 0x40"},
        {6, "81", 1, "Korean: lead bytes from 0xA0 when alone"},
        {6, "A1", 2, "Korean lead alone"},
        {25, "B0 A1", 2, "GB 2312"},
        {25, "B0 41", 1, "GB 2312 trail from 0xA1"},
        {34, "A4 40", 2, "traditional Chinese part"},
        {34, "88 9F", 2, "level-1 Shift-JIS part"},
        {35, "88", 2, "level-1 lead alone"},
        {35, "A0", 1, "neither family"},
        {35, "88 9F", 2, "level-1 Shift-JIS part"},
        {36, "B0 A1", 2, "Korean part"},
        {20, "23 30 36 35", 4, "GOF numbered character"},
        {20, "5E 4A 38 32 41 30", 6, "GOF double-byte escape"},
        {21, "B5", 5, "GOF EBCDIC four-digit number"},
        {21, "5E", 1, "0x5E is not the EBCDIC escape"},
        {11, "00", 4, "UCS-4"},
        {19, "00", 2, "internal 16-bit form"},
        {2, "1B 24 42 30 21 1B 28 4A", 8, "JIS run"},
        {1, "8E B1", 2, "EUC katakana"},
    };
    for (const Case &c : cases) {
        const std::vector<unsigned char> bytes = HexBytes(c.bytes);
        EXPECT_EQ(rscpFastLengthOf1stChar(bytes.data(), static_cast<int32_t>(bytes.size()), c.major), c.expected)
            << c.major << " " << c.bytes << ": " << c.why;
    }
    const unsigned char a = 'A';
    EXPECT_EQ(rscpFastLengthOf1stChar(&a, 0, 12), 0);
}

TEST(FirstCharLength, IntroducersFollowTheirSettings) {
    const unsigned char icon[] = {0xE0, 0x01, 0x00, 0x41, 0x00, 0x42};
    EXPECT_EQ(rscpFastLengthOf1stChar(icon, 6, 13), 2);
    rscpIcon2IntroB1 = 0xE0;
    rscpIcon2IntroB2 = 0x01;
    EXPECT_EQ(rscpFastLengthOf1stChar(icon, 6, 13), 6);
    rscpIcon2IntroB1 = 0xF8;
    rscpIcon2IntroB2 = 0xFD;
}

TEST(FirstCharLength, MaximumAndIdent) {
    const int32_t expected[40] = {0, 3, 8, 2, 2, 2, 2, 2, 0, 0, 2, 4, 6, 4, 2, 4, 4, 0, 0, 2,
                                  6, 6, 0, 0, 0, 2, 0, 0, 0, 4, 2, 0, 0, 0, 2, 2, 2, 0, 0, 2};
    for (uint32_t major = 0; major < 40; major++)
        EXPECT_EQ(NLS_max_length_of_char(major), expected[major]) << major;
    EXPECT_EQ(NLS_max_length_of_char(40), 0);
    EXPECT_EQ(NLS_max_length_of_char(0xFFFFFFFF), 0);
    EXPECT_EQ(std::strncmp(rscpllowId(0), "@(#) $Id: ", 10), 0);
    EXPECT_STREQ(rscpllowId(1), rscpllowId(0) + 10);
}

// Every character iconv writes in an encoding, followed by one byte of
// another character, and cut short by one byte: the length is the one of
// iconv's bytes, and a cut character answers more than it was given.
TEST(FirstCharLength, EveryCharacterOfIconvEncodings) {
    struct Encoding {
        const char *name;
        uint32_t major;
        unsigned char filler; // a byte that starts a character of its own
        // A lone EUC-JP lead byte answers 0, and the Korean rule takes a
        // lone byte below 0xA0 (a lead byte of CP949's extension) as whole.
        bool cutShowsMore;
    } const encodings[] = {
        {"UTF-8", 12, 'A', true},    {"UTF-16BE", 13, 0x00, true}, {"UTF-16LE", 16, 'A', true},
        {"SHIFT_JIS", 3, 'A', true}, {"CP932", 3, 'A', true},      {"EUC-JP", 1, 'A', false},
        {"BIG5", 4, 'A', true},      {"CP950", 4, 'A', true},      {"GBK", 5, 'A', true},
        {"CP936", 5, 'A', true},     {"EUC-KR", 6, 'A', true},     {"CP949", 6, 'A', false},
        {"EUC-CN", 25, 'A', true},   {"GB18030", 29, 'A', true},
    };
    for (const Encoding &e : encodings) {
        iconv_t cd = iconv_open(e.name, "UTF-32LE");
        ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << e.name;
        int checked = 0;
        for (uint32_t c = 0x20; c <= 0x10FFFF; c += (c < 0x10000 ? 1 : 61)) {
            // C1 controls that some encodings keep as single bytes from
            // 0x80 are no characters of the families' double-byte rules.
            if ((c >= 0x7F && c <= 0x9F) || (c >= 0xD800 && c <= 0xDFFF))
                continue;
            char in[4], out[16];
            std::memcpy(in, &c, 4);
            char *src = in, *dst = out;
            std::size_t srcLeft = 4, dstLeft = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1))
                continue;
            const int32_t n = static_cast<int32_t>(dst - out);
            // EUC-JP's three-byte characters (single shift 3) are outside the
            // family's rule, which counts only two-byte ones.
            // Nothing written: a character iconv drops (language tags).
            if ((e.major == 1 && n == 3) || n == 0)
                continue;
            unsigned char bytes[17];
            std::memcpy(bytes, out, static_cast<std::size_t>(n));
            bytes[n] = e.filler;
            ASSERT_EQ(rscpFastLengthOf1stChar(bytes, n + 1, e.major), n) << e.name << " U+" << std::hex << c;
            if (n > 1 && e.cutShowsMore) {
                ASSERT_GT(rscpFastLengthOf1stChar(bytes, n - 1, e.major), n - 1) << e.name << " U+" << std::hex << c;
            }
            checked++;
        }
        iconv_close(cd);
        EXPECT_GT(checked, 7000) << e.name;
    }
}

} // namespace
