// Conversions between the process code page (ISO 8859-1) and UTF-8, checked
// against the system's iconv, and the handling of malformed UTF-8.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

#include "rscp/rscp.h"

namespace {

std::string IconvLatin1ToUtf8(const std::string &latin1) {
    iconv_t cd = iconv_open("UTF-8", "ISO-8859-1");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string in = latin1;
    std::string out(in.size() * 2, '\0');
    char *inp = in.data();
    char *outp = out.data();
    size_t inLeft = in.size();
    size_t outLeft = out.size();
    EXPECT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), static_cast<size_t>(-1));
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

// Every byte but NUL, which ends a string.
std::string AllLatin1() {
    std::string all;
    for (int b = 1; b <= 0xFF; ++b)
        all += static_cast<char>(b);
    return all;
}

std::string ToUtf8(const std::string &latin1) {
    std::string out(6 * latin1.size() + 1, 'x');
    uint32_t n = 0;
    EXPECT_EQ(UcsToUtf8s(out.data(), static_cast<int32_t>(out.size()), &n, latin1.c_str()), 0u);
    EXPECT_EQ(std::strlen(out.c_str()), n);
    return out.substr(0, n);
}

std::string ToLatin1(const std::string &utf8, rscpReturnCode_t expected = 0) {
    std::string out(utf8.size() + 1, 'x');
    uint32_t n = 0;
    EXPECT_EQ(Utf8sToUcs(out.data(), static_cast<int32_t>(out.size()), &n, utf8.c_str()), expected);
    EXPECT_EQ(std::strlen(out.c_str()), n);
    return out.substr(0, n);
}

TEST(Rscpi, InitTwiceSucceeds) {
    EXPECT_EQ(rscpi_init(static_cast<uint32_t>(-1)), 0u);
    EXPECT_EQ(rscpi_init(static_cast<uint32_t>(-1)), 0u);
}

TEST(UcsToUtf8s, MatchesIconvForEveryByte) { EXPECT_EQ(ToUtf8(AllLatin1()), IconvLatin1ToUtf8(AllLatin1())); }

TEST(Utf8sToUcs, RoundTripsEveryByte) { EXPECT_EQ(ToLatin1(IconvLatin1ToUtf8(AllLatin1())), AllLatin1()); }

TEST(Utf8sToUcs, MalformedInput) {
    struct Case {
        const char *utf8;
        const char *latin1;
        const char *why;
    } const cases[] = {
        {"a\xC0\xAF"
         "b",
         "a#b", "overlong '/'"},
        {"\xE0\x80\xAF", "#", "three-byte overlong '/'"},
        {"\xF0\x80\x80\xAF", "#", "four-byte overlong '/'"},
        {"\xC0\x80", "#", "overlong NUL"},
        {"\xC1\xBF", "#", "overlong U+007F"},
        {"\xC4\x80", "#", "U+0100 has no image"},
        {"\xE2\x82\xAC", "#", "euro sign has no image"},
        {"\xED\xA0\x80", "#", "surrogate"},
        {"\xF4\x90\x80\x80", "#", "beyond U+10FFFF"},
        {"\xF8\x88\x80\x80\x80", "#####", "five-byte form: every byte alone"},
        {"\x80"
         "a",
         "#a", "lone continuation byte"},
        {"\xFF\xFE", "##", "bytes that never start a character"},
        {"\xC3"
         "A",
         "#A", "lead without continuation keeps the next character"},
        {"\xE2\x82"
         "A",
         "##A", "short sequence: lead and continuation each alone"},
        {"\xF0\x9F\x98", "#", "sequence cut off by the end"},
        {"a\xC3", "a#", "lead byte at the end"},
        {"\xC3\xA9\xC3\xBF", "\xE9\xFF", "valid two-byte characters"},
    };
    for (const Case &c : cases) {
        std::string got = ToLatin1(c.utf8);
        EXPECT_EQ(got, c.latin1) << c.why;
        EXPECT_EQ(got.find('/'), std::string::npos) << c.why;
    }
}

TEST(UcsToUtf8s, FullDestination) {
    char out[4] = {'x', 'x', 'x', 'x'};
    uint32_t n = 99;
    // "a\xE9" needs 3 bytes and its terminator: with 3 the two-byte
    // character does not fit and nothing of it is written.
    EXPECT_EQ(UcsToUtf8s(out, 3, &n, "a\xE9"), RSCPETOOLONG);
    EXPECT_STREQ(out, "a");
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(UcsToUtf8s(out, 1, &n, "a"), RSCPETOOLONG);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(UcsToUtf8s(out, 1, &n, ""), 0u);
    EXPECT_EQ(UcsToUtf8s(out, 0, &n, "a"), RSCPEINVAL);
}

TEST(Utf8sToUcsOverlap, InPlaceLeavesNothingOfTheUtf8Behind) {
    char buffer[4352];
    std::strcpy(buffer, "d\xC3\xA9j\xC3\xA0/x");
    uint32_t n = 0;
    EXPECT_EQ(Utf8sToUcsOverlap(buffer, sizeof buffer, &n, buffer), 0u);
    EXPECT_STREQ(buffer, "d\xE9j\xE0/x");
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(Utf8sToUcsOverlap(buffer, 0, &n, buffer), RSCPEINVAL);
}

TEST(CodePageShortcuts, OnlyTheProcessCodePageConverts) {
    const char src[] = "abc";
    char out[8];
    char *o = out;
    const char *i = src;
    EXPECT_EQ(UcnToUtf8nCP(&rscp_utf8_cc_s, &o, out + sizeof out, &i, src + 3), RSCPENOCONV);
    EXPECT_EQ(o, out);
    EXPECT_EQ(UcnToUtf8nCP(&rscp_process_cp_s, &o, out + sizeof out, &i, src + 3), 0u);
    EXPECT_EQ(o, out + 3);
    EXPECT_EQ(i, src + 3);
}

TEST(CodePageShortcuts, CountedInputIsNotReadPastItsEnd) {
    // The lead byte's continuation lies beyond the given end.
    const char src[] = "a\xC3\xA9";
    char out[8];
    char *o = out;
    const char *i = src;
    EXPECT_EQ(Utf8nToUcnCP(nullptr, &o, out + sizeof out, &i, src + 2), 0u);
    EXPECT_EQ(std::string(out, o), "a#");
    EXPECT_EQ(i, src + 2);
}

} // namespace
