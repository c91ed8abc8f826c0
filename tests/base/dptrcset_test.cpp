// Trace settings, log lines, the logging-option parser, number texts and
// the hex dump with its masking of secrets.
#include <gtest/gtest.h>

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <set>

#include "trace_fixture.h"

namespace {

using tracetest::TraceFile;

// Drives the trace functions through a fixture that opens a trace file at a given level, then
// compares the text read back by Body() with the expected lines. Body() keeps the output of
// earlier steps, so later checks in a test use a saved copy, a search or a pattern tied to the
// end. The table, option and number checks need no file. Dump lines start with the address of
// their first byte, so expected texts are built at run time from the real buffer.
std::string Addr(const void *p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

const std::string kFrame(72, '-');

TEST_F(TraceFile, DumpMasksTheValueAfterAKeywordAcrossLines) {
    Open(2);
    const char data[] = "abcdef&password=xyz&"; // 20 bytes
    // The keyword ends at offset 14, so masking starts with the '=' at offset 15, the last byte of
    // the first dump line. It has to carry over to the second line, where offsets 16 to 19 are
    // masked, including the closing '&'. The length 20 leaves out the literal's terminator.
    PrBinAll(tf, "login", data, 20, DP_CONV_NONE);
    EXPECT_EQ(Body(), "Address   Offset  login\n" + kFrame + "\n" + Addr(data) +
                          "  000000  61626364 65662670 61737377 6f7264xx |abcdef&password.|\n" + Addr(data + 16) +
                          "  000016  xxxxxxxx" + std::string(28, ' ') + "|....            |\n" + kFrame + "\n");
}

TEST_F(TraceFile, DumpLayoutOfAShortLastLineAndEbcdicCharacters) {
    Open(2);
    unsigned char data[17];
    for (int i = 0; i < 17; ++i) {
        data[i] = static_cast<unsigned char>(0xC1 + (i % 9)); // EBCDIC A..I
    }
    // Byte 16 is 0xC1 + 16 % 9 = 0xC8, an H, and stands alone on the second line. Its hex column
    // is padded to full width so that the text column stays aligned.
    DpPrintBin(tf, "t", data, 17, DP_CONV_EBCDIC, 1, 0);
    EXPECT_EQ(Body(), "Address   Offset  t\n" + kFrame + "\n" + Addr(data) +
                          "  000000  c1c2c3c4 c5c6c7c8 c9c1c2c3 c4c5c6c7 |ABCDEFGHIABCDEFG|\n" + Addr(data + 16) +
                          "  000016  c8                                  |H               |\n" + kFrame + "\n");
    std::string before = Body();
    DpPrintBin(tf, "t", data, 17, 7, 1, 0); // unknown conversion
    DpPrintBin(tf, "t", data, 0, DP_CONV_NONE, 1, 0);
    DpPrintBin(tf, "t", data, 17, DP_CONV_NONE, 0, 0); // without frame: nothing written
    EXPECT_EQ(Body(), before);
}

// The EBCDIC tables against the C library's converter for code page 273,
// outside the positions deliberately mapped to blanks and the four fixes.
TEST(TraceEbcdic, TablesAgreeWithIconv) {
    iconv_t cd = iconv_open("ISO-8859-1", "IBM273");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        GTEST_SKIP() << "no converter for code page 273";
    }
    const std::set<int> exceptions = {0x8E, 0xAE, 0x9D, 0xCA, 0xBC};
    for (int e = 0x40; e < 0xFF; ++e) {
        // iconv advances the pointers and counts down the lengths, so they are set up afresh for
        // each code.
        char in = static_cast<char>(e), out = 0;
        char *pin = &in, *pout = &out;
        std::size_t nin = 1, nout = 1;
        if (exceptions.count(e) != 0 || iconv(cd, &pin, &nin, &pout, &nout) == static_cast<std::size_t>(-1)) {
            continue;
        }
        unsigned char latin = static_cast<unsigned char>(out);
        // Codes that iconv turns into 0x80 to 0x9F are control characters and are expected as a
        // blank.
        EXPECT_EQ(PrToAscii(e), latin >= 0x80 && latin < 0xA0 ? 0x20 : latin) << std::hex << e;
        // The way back is checked for printable characters only. Several codes become a blank, but
        // a blank can return to just one of them, 0x40.
        if (latin >= 0x20 && (latin < 0x7F || latin >= 0xA0) && latin != 0xAD && latin != 0xB8) {
            EXPECT_EQ(PrToEbcdic(latin), e) << std::hex << int{latin};
        }
    }
    iconv_close(cd);
    const struct {
        int e, a;
    } fixes[] = {{0x05, 0x09}, {0x25, 0x0A}, {0x00, 0x20}, {0x8E, 0xDE}, {0xAE, 0xFE}, {0xBC, 0xAF}, {0xFF, 0x20}};
    for (const auto &f : fixes) {
        EXPECT_EQ(PrToAscii(f.e), f.a) << std::hex << f.e;
    }
    EXPECT_EQ(PrToEbcdic(0x09), 0x05);
    // Newline does not round-trip: 0x25 becomes 0x0A above, but 0x0A goes back to 0x40, the EBCDIC
    // blank.
    EXPECT_EQ(PrToEbcdic(0x0A), 0x40);
    EXPECT_EQ(PrToEbcdic(0xAF), 0xBC);
}

TEST(TraceSettings, LoggingOptionTexts) {
    // Case does not matter and commas may be left out. K and M count in powers of 1024, so 10 m is
    // 10 * 1048576 = 10485760.
    const struct {
        const char *text;
        int rc;
        CTRC_LOGGING_INFO info;
    } cases[] = {
        {"on, 10 m, global=on", 0, {1, 10485760, 1}},
        {"ON,512K", 0, {1, 524288, 0}},
        {"ON 5M GLOBAL=OFF", 0, {1, 5242880, 0}},
        {"OFF", 0, {0, 0, 0}},
        {"ON, 5", -1, {}},   // no unit
        {"ON, 5 G", -1, {}}, // unknown unit
        {"ON, M", -1, {}},   // no number
        {"maybe", -1, {}},
        {"", -1, {}},
        {"ON 99999999999999999999M", -1, {}}, // does not fit
    };
    for (const auto &c : cases) {
        // The nines differ from every expected value, so a field the parser leaves unset on
        // success is noticed.
        CTRC_LOGGING_INFO info{9, 9, 9};
        EXPECT_EQ(CTrcGetLoggingInfo(c.text, &info), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(info.on, c.info.on) << c.text;
            EXPECT_EQ(info.size, c.info.size) << c.text;
            EXPECT_EQ(info.global, c.info.global) << c.text;
        }
    }
    EXPECT_EQ(CTrcGetLoggingInfo("on 1k", nullptr), 0) << "checked only";
}

TEST(TraceSettings, NumbersWithGroupSeparators) {
    // The size includes the terminator: size 4 leaves room for three characters, and 12345 keeps
    // its low end, 345. INT64_MIN has no positive counterpart in 64 bits, so plain negation would
    // overflow.
    const struct {
        long long value;
        int size;
        const char *text;
    } cases[] = {
        {-1234567, 32, "-1.234.567"},
        {1234567, 32, "1.234.567"},
        {-12345, 32, "-12.345"},
        {0, 32, "0"},
        {999, 32, "999"},
        {12345, 4, "345"}, // the highest digits do not fit
        {INT64_MIN, 32, "-9.223.372.036.854.775.808"},
    };
    for (const auto &c : cases) {
        char buf[32];
        EXPECT_STREQ(DpTrcLtoA(c.value, buf, c.size), c.text) << c.value;
    }
}

TEST_F(TraceFile, TagsIndentsAndParameters) {
    Open(2);
    CTRC_HDL x;
    ASSERT_EQ(CTrcNewComp('x', &x, nullptr), 0);
    static_cast<CTRC_COMP *>(x)->level = 2;
    CTrcSetTag("[t1] ");
    DpTrc(x, "tagged\n");
    // A tag of 32 characters is not cut. The next line carries no tag at all, not even the earlier
    // "[t1] ".
    CTrcSetTag(std::string(32, 'z').c_str());
    DpTrc(x, "no tag: too long\n");
    CTrcSetHdlIndent(x, 2);
    // 2 - 5 stops at zero instead of going negative: the line below is still indented by the
    // global setting, which a sum of -3 + 1 would have cancelled.
    CTrcChangeHdlIndent(x, -5);
    CTrcSetGlobalIndent(1);
    DpTrc(x, "indented\n");
    EXPECT_EQ(Body(), "X  [t1] tagged\nX  no tag: too long\nX    indented\n");

    int level = 0;
    EXPECT_EQ(CTrcGetParam(x, CTP_TRACELEVEL, &level), 0);
    EXPECT_EQ(level, 2);
    FILE *fp = nullptr;
    EXPECT_EQ(CTrcGetParam(x, CTP_FILEPOINTER, &fp), 0);
    EXPECT_EQ(fp, ctrc_fp);
    // Static, because a lambda that captures a local variable cannot be converted to a plain
    // function pointer.
    static int hookLevel;
    hookLevel = -1;
    CTRC_LEVEL_HOOK hook = [](int l) { hookLevel = l; };
    EXPECT_EQ(CTrcSetParam(x, CTP_HOOKFUNC, reinterpret_cast<void *>(hook)), 0);
    // Installing the hook calls it at once with the level in force.
    EXPECT_EQ(hookLevel, 2);
    int three = 3;
    EXPECT_EQ(CTrcSetParam(tf, CTP_TRACELEVEL, &three), 0);
    EXPECT_EQ(ct_level, 3);
    // The hook sees the smaller of the component's level 2 and the main level 3.
    EXPECT_EQ(hookLevel, 2) << "the component's own level is the smaller";
    EXPECT_EQ(CTrcSetParam(tf, CTP_FILEPOINTER, fp), -1);
    EXPECT_EQ(CTrcSetParam(stdout, CTP_TRACELEVEL, &three), -1) << "neither a component nor the main file";
    EXPECT_NE(Body().find("*\n* SWITCH TRC-LEVEL to 3\n*\n"), std::string::npos);
    // A hook belongs to components only: the error lines keep the newline of
    // their text, so the location stands on a line of its own.
    EXPECT_EQ(CTrcSetParam(tf, CTP_HOOKFUNC, nullptr), -1);
    CTRC_LEVEL_HOOK none = nullptr;
    EXPECT_EQ(CTrcGetParam(tf, CTP_HOOKFUNC, &none), -1);
    // The source line is matched as digits, so edits to ctrcset.cpp do not break the test, and the
    // final $ demands that nothing follows the two errors.
    EXPECT_TRUE(std::regex_search(Body(), std::regex("\\*\\*\\* ERROR => CTrcSetParam: Wrong handle\n"
                                                     " \\[ctrcset\\.cpp +\\d+\\]\n"
                                                     "\\*\\*\\* ERROR => CTrcGetParam: Wrong handle for CTP_HOOKFUNC\n"
                                                     " \\[ctrcset\\.cpp +\\d+\\]\n$")))
        << Body();
}

TEST_F(TraceFile, LogLinesCollapseBlanksAndCarryTheLocation) {
    Open(2);
    CTrcSaveLocation("dir/log.c", 42);
    DpELog("Q0I", "a    b");
    DpELogFun("Q0I", "open", "read", "x  y");
    DpELogErr(tf, "Q0IX", "kept    blanks");
    // One saved location serves all three calls, without its directory. The message key is cut to
    // three characters, so Q0IX prints as Q0I.
    EXPECT_EQ(Body(), "***LOG Q0I=> a b [log.c        42]\n"
                      "***LOG Q0I=> open, read (x y) [log.c        42]\n"
                      "***LOG Q0I=> kept    blanks [log.c        42]\n");
    RstrTrc(tf, "never %d", 1);
    errno = 33;
    DpSLog("ABC", "no hooks installed");
    // Logging must not disturb the errno that a caller may still want to read.
    EXPECT_EQ(errno, 33);
    EXPECT_EQ(Body().find("never"), std::string::npos);
}

} // namespace
