// EBCDIC tables, checked against the C library's own code page 500 converter.
#include "text/ebcdic.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <array>
#include <set>

namespace {

constexpr int kCodes = 256;

// The ISO 8859-1 image of every EBCDIC code as the system converter gives it.
bool SystemImages(std::array<unsigned char, kCodes> &images) {
    // iconv_open takes the target first: this converts from EBCDIC to Latin-1.
    iconv_t cd = iconv_open("ISO-8859-1", "IBM500");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::array<char, kCodes> in;
    for (int i = 0; i < kCodes; ++i)
        in[i] = static_cast<char>(i);
    char *inPtr = in.data();
    char *outPtr = reinterpret_cast<char *>(images.data());
    std::size_t inLeft = kCodes;
    std::size_t outLeft = kCodes;
    const bool done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    // Both sets use one byte a character, so a full conversion uses up both counts exactly;
    // anything less makes the caller skip its test.
    return done && inLeft == 0 && outLeft == 0;
}

// Images that must be shown as a blank: C1 controls, 0x1D-0x1F, soft hyphen.
bool Invisible(unsigned char latin1) {
    return (latin1 >= 0x80 && latin1 <= 0x9F) || (latin1 >= 0x1D && latin1 <= 0x1F) || latin1 == 0xAD;
}

TEST(EbcdicTables, MatchTheSystemConverterExceptInvisibleImages) {
    std::array<unsigned char, kCodes> images;
    if (!SystemImages(images))
        GTEST_SKIP() << "no IBM500 converter on this system";
    int blanked = 0;
    for (int e = 0; e < kCodes; ++e) {
        const unsigned char expect = Invisible(images[e]) ? 0x20 : images[e];
        blanked += Invisible(images[e]);
        EXPECT_EQ(rscpuc2_E2U[e], expect) << "EBCDIC 0x" << std::hex << e;
        // The inverse is checked only for visible images: many codes share the blank 0x20, which
        // can lead back to just one of them.
        if (!Invisible(images[e])) {
            EXPECT_EQ(rscpuc2_U2E[images[e]], e) << "inverse of 0x" << std::hex << e;
        }
    }
    // 32 codes for 0x80-0x9F, 3 for 0x1D-0x1F and 1 for 0xAD make 36.
    EXPECT_EQ(blanked, 36);
}

TEST(EbcdicTables, BytesWithoutImageGiveTheEbcdicBlank) {
    std::set<int> noImage = {0x1D, 0x1E, 0x1F, 0xAD};
    for (int b = 0x80; b <= 0x9F; ++b)
        noImage.insert(b);
    // Goes the other way, from Latin-1: 220 bytes must survive the round trip, and the 36 others
    // give the blank 0x40.
    for (int b = 0; b < kCodes; ++b) {
        if (noImage.count(b)) {
            EXPECT_EQ(rscpuc2_U2E[b], 0x40) << std::hex << b;
        } else {
            EXPECT_EQ(rscpuc2_E2U[rscpuc2_U2E[b]], b) << "round trip of 0x" << std::hex << b;
        }
    }
}

TEST(EbcdicChars, SingleCharacterForms) {
    // 0x15 and 0xCA stand for the invisible 0x85 and 0xAD, hence 0x20. B8ToE8 gets 0x1C1 to show
    // that only the low eight bits count: 0xC1 gives 0x65. The A7 forms put '#' for what ASCII
    // lacks, such as 0xE9.
    struct Case {
        int (*fn)(int);
        int in;
        int out;
    } cases[] = {
        {E8ToUc, 0xC1, 'A'},  {E8ToUc, 0x40, 0x20}, {E8ToUc, 0x15, 0x20}, {E8ToUc, 0xCA, 0x20}, {E8ToUc, 0x25, 0x0A},
        {E8ToB8, 0x81, 'a'},  {UcToE8, 0x85, 0x40}, {UcToE8, 0xAD, 0x40}, {UcToE8, 'a', 0x81},  {B8ToE8, 0x1C1, 0x65},
        {A7ToE8, 0xE9, 0x7B}, {A7ToE8, '#', 0x7B},  {A7ToE8, 'A', 0xC1},  {E8ToA7, 0x51, '#'},  {E8ToA7, 0xC1, 'A'},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.fn(c.in), c.out) << std::hex << c.in;
}

TEST(EbcdicStrings, ConvertEveryByteAndTerminate) {
    const unsigned char ebcdic[] = {0xC8, 0x85, 0x93, 0x93, 0x96, 0x25, 0};
    char text[8];
    E8sToUcs(text, ebcdic);
    EXPECT_STREQ(text, "Hello\n");
    char counted[3] = {'x', 'x', 'x'};
    // The counted form writes two bytes and no terminator, so the third keeps its 'x'.
    E8nToUcn(counted, ebcdic, 2);
    EXPECT_EQ(counted[1], 'e');
    EXPECT_EQ(counted[2], 'x');

    unsigned char back[8];
    // The seven bytes and the terminator fill `back` exactly.
    EXPECT_EQ(UcsToE8sCheck(back, "Hello\n\xAD"), 0);
    EXPECT_EQ(back[5], 0x25);
    EXPECT_EQ(back[6], 0x40) << "no image: EBCDIC blank, not a stop";
    EXPECT_EQ(back[7], 0);

    unsigned char buf[3] = {'A', 0xE9, '#'};
    // 0xE9 and '#' both become 0x7B, so the way back yields '#' for both and 0xE9 is lost.
    A7nToE8nInPlace(buf, 3);
    EXPECT_EQ(buf[0], 0xC1);
    EXPECT_EQ(buf[1], 0x7B);
    E8nToA7nInPlace(buf, 3);
    EXPECT_EQ(buf[0], 'A');
    EXPECT_EQ(buf[1], '#');
    // The 0xAD converted above must not count as an error.
    EXPECT_EQ(UcsToE8s_ErrCnt(), 0u);
}

} // namespace
