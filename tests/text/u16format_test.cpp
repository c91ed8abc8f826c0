// 16-bit output stream and UTF-8 writers, the formatted-output engine, and
// the stream input and printf front ends.
#include "text/u16format.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "text/u16ostream.h"
#include "text/u16stdio.h"
#include "text/u16trace.h"

namespace {

using U16 = std::u16string;
using FileBytes = std::string;

// Moves 16-bit text between literals, bounded buffers and C streams, and compares units, UTF-8
// bytes and return values. Units and S convert between the test literals and QOR_UTF16, Written
// and Reading use temporary files for captured output and prepared input, and Format runs the
// formatting engine. The trace level, trace function and error limits are global, so tests that
// change them set them again before they end.
const QOR_UTF16 *Units(const char16_t *s) { return reinterpret_cast<const QOR_UTF16 *>(s); }
U16 S(const QOR_UTF16 *s) { return U16(reinterpret_cast<const char16_t *>(s)); }

// What a writer puts on a C stream.
template <typename Write> FileBytes Written(Write write) {
    std::FILE *f = std::tmpfile();
    write(f);
    std::fflush(f);
    // After the flush the stream position equals the number of bytes written, which gives the size
    // to read back.
    FileBytes out(static_cast<std::size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    out.resize(std::fread(out.data(), 1, out.size(), f));
    std::fclose(f);
    return out;
}

// A C stream that reads the given bytes.
std::FILE *Reading(const FileBytes &bytes) {
    std::FILE *f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Goes back to the start, and also makes the switch from writing to reading legal on this
    // stream.
    std::rewind(f);
    return f;
}

TEST(U16OutputStream, Utf8Writers) {
    EXPECT_EQ(Written([](std::FILE *f) { EXPECT_EQ(fputcU16(0xE9, f), 0xE9); }), "\xC3\xA9");
    EXPECT_EQ(Written([](std::FILE *f) { fputcU16(0x20AC, f); }), "\xE2\x82\xAC");
    EXPECT_EQ(Written([](std::FILE *f) {
                  // Each surrogate is encoded on its own as three bytes, 0xD83D as ED A0 BD, so
                  // the pair gives six bytes and not one four-byte sequence.
                  const QOR_UTF16 pair[] = {0xD83D, 0xDE00};
                  EXPECT_EQ(fwriteU16(pair, 1, 2, f), 2u);
              }),
              "\xED\xA0\xBD\xED\xB8\x80");
    EXPECT_EQ(Written([](std::FILE *f) {
                  const QOR_UTF16 units[] = {'a', 'b', 'c'};
                  std::size_t bytes = 9;
                  // One element of two units: the result counts elements, bytes counts output
                  // bytes, and 'c' is not written.
                  EXPECT_EQ(u16_fwriteU16(units, 2, 1, f, &bytes), 1u);
                  EXPECT_EQ(bytes, 2u);
                  // The result counts UTF-8 bytes: one for 'x' and two for U+00E9.
                  EXPECT_EQ(fputsU16(Units(u"x\u00E9"), f), 3);
              }),
              "abx\xC3\xA9");
    EXPECT_EQ(fputsU(nullptr, nullptr), 0);

    // A stream that takes no byte.
    char none[1];
    std::FILE *full = fmemopen(none, 1, "w");
    // Without a buffer the refused byte fails inside the call and not at a later flush.
    setvbuf(full, nullptr, _IONBF, 0);
    std::size_t bytes = 9;
    const QOR_UTF16 text[] = {0x20AC};
    // The last argument selects how failure is reported: -1 with 1, a count of 0 with 0.
    EXPECT_EQ(fwrite_unlockedU16(text, 1, 1, full, &bytes, 1), -1);
    EXPECT_EQ(fwrite_unlockedU16(text, 1, 1, full, &bytes, 0), 0);
    std::fclose(full);
}

TEST(U16OutputStream, PutsAddsALineFeed) {
    // Pushes out earlier text so that it does not land in the capture.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    EXPECT_EQ(putsU16(Units(u"ab")), 3);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ab\n");
}

TEST(U16OutputStream, BoundedBuffers) {
    QOR_UTF16 buf[4];
    OutputStream os;
    OutputStreamCtor(&os, nullptr, buf, 4);
    // All four places take text; the terminator then overwrites the 'd', yet the written count
    // stays 4.
    EXPECT_EQ(OutputStream_writeString(&os, Units(u"abcdef"), 6, 0), 4);
    OutputStream_writeNullTermination(&os, 0);
    EXPECT_EQ(S(buf), u"abc");
    EXPECT_EQ(OutputStream_getWrittenChars(&os), 4u);

    OutputStreamCtor(&os, nullptr, buf, 4);
    EXPECT_EQ(OutputStream_writeString(&os, Units(u"abcdef"), 6, 1), -1);
    EXPECT_EQ(buf[0], 0) << "strict empties the buffer";

    OutputStreamCtor(&os, nullptr, buf, 4);
    EXPECT_EQ(OutputStream_writeMultipleChar(&os, 'z', -3, 0), 0);
    EXPECT_EQ(OutputStream_writeMultipleChar(&os, 'z', 9, 0), 4) << "the last in the terminator's place";
    EXPECT_EQ(OutputStream_writeSingleChar(&os, 'z', 0), -1);
    OutputStreamCtor(&os, nullptr, buf, 4);
    EXPECT_EQ(OutputStream_writeMultipleChar(&os, 'z', 9, 1), 3) << "strict keeps room for it";
    EXPECT_EQ(buf[0], 0);

    QOR_UTF16 big[8];
    // With SIZE_MAX the stream has no useful bound, so the text itself must fit the eight units.
    OutputStreamCtor(&os, nullptr, big, SIZE_MAX);
    EXPECT_EQ(OutputStream_writeString(&os, Units(u"ab"), 2, 1), 2);
    const QOR_UTF16 nul = 0;
    EXPECT_EQ(OutputStream_writeString(&os, &nul, 1, 1), 0) << "a lone 0 unit counts as empty";
    EXPECT_EQ(OutputStream_getWrittenChars(&os), 2u);
    EXPECT_FALSE(OutputStream_isFileOutputStream(&os));
}

// The engine through snprintfU16 into a roomy buffer.
U16 Format(const char16_t *format, ...) {
    QOR_UTF16 buf[256];
    va_list args;
    va_start(args, format);
    const long r = vsnprintfU16(buf, 256, Units(format), args);
    va_end(args);
    EXPECT_GE(r, 0) << "format error";
    // The result must equal the text length without terminator, so a text cut at 256 units would
    // fail here.
    EXPECT_EQ(static_cast<std::size_t>(r), S(buf).size());
    return S(buf);
}

TEST(U16Format, Integers) {
    EXPECT_EQ(Format(u"%5d|%-5d|%05d", 42, 42, -42), u"   42|42   |-0042");
    EXPECT_EQ(Format(u"%+d % d %+u", 7, 7, 7u), u"+7  7 7");
    // The plus flag works on unsigned conversions too: 8 is 10 in octal, giving "+10".
    EXPECT_EQ(Format(u"%+o", 8), u"+10");
    EXPECT_EQ(Format(u"%#x %#X %#o %#x", 255, 255, 8, 0), u"0xff 0XFF 010 0");
    // Value 0 with precision 0 prints no digits. In the last case precision already supplies a
    // leading zero, so '#' adds none.
    EXPECT_EQ(Format(u"[%.0d][%.3d][%.5o][%#.5o]", 0, 7, 8, 8), u"[][007][10][00010]");
    // The value needs 33 bits, so reading only 32 would lose the leading digit's top bit.
    EXPECT_EQ(Format(u"%lo", 0x123456789ull), u"44321263611");
    // Written as a subtraction because 9223372036854775808 does not fit a long long literal.
    EXPECT_EQ(Format(u"%lld %ld", -9223372036854775807LL - 1, 5L), u"-9223372036854775808 5");
    // The h modifier does not narrow the value; a cut to 16 bits would print 1.
    EXPECT_EQ(Format(u"%hd", 65537), u"65537");
    // A star width of -5 gives no padding at all, while 4 with the '-' flag pads "1" to four
    // places.
    EXPECT_EQ(Format(u"%*d|%-*d|%*d", -5, 42, 4, 1, 3, 9), u"42|1   |  9");
    EXPECT_EQ(Format(u"%08.3d|%8.3d", 5, 5), u"     005|     005") << "precision below width: blanks";
    EXPECT_EQ(Format(u"%#8x|%-#8o|", 255, 8), u"    0xff|010     |");
    EXPECT_EQ(Format(u"%u %x", 4294967295u, 3735928559u), u"4294967295 deadbeef");
    EXPECT_EQ(Format(u"%i%%%c", 3, 0x20AC), u"3%\u20AC");
    EXPECT_EQ(Format(u"%p %p", nullptr, reinterpret_cast<void *>(0xabc)), u"(nil) abc");
}

TEST(U16Format, TextsAndFloats) {
    EXPECT_EQ(Format(u"%5.2s|%s|%-4s|", Units(u"abc"), nullptr, Units(u"\u00E9")), u"   ab|(null)|\u00E9   |");
    // 2.5 is an exact tie and goes to the even 2; 3.25 becomes 3.2 below in the same way.
    EXPECT_EQ(Format(u"%f %.2e %g %.0f", 1.5, 12345.678, 0.0001, 2.5), u"1.500000 1.23e+04 0.0001 2");
    EXPECT_EQ(Format(u"%+.1f|%08.2f|%08f|%-8.1E|", 3.25, -1.5, -1.5, 100.0), u"+3.2|   -1.50|-1.500000|1.0E+02 |")
        << "zero padding only without a precision below the width";
    EXPECT_EQ(Format(u"%Lf", 1.25L), u"1.250000");
    EXPECT_EQ(Format(u"%.1f", -0.0), u"-0.0");
    // Texts longer than the inner buffer get storage of their own.
    std::vector<QOR_UTF16> buf(4000);
    // 1502 is the digit 1, the point and 1500 decimals.
    EXPECT_EQ(snprintfU16(buf.data(), buf.size(), Units(u"%.1500f"), 1.0), 1502);
    EXPECT_EQ(snprintfU16(buf.data(), buf.size(), Units(u"%.2000d"), 7), 2000);
    const U16 longText(3000, u'q');
    EXPECT_EQ(snprintfU16(buf.data(), buf.size(), Units(u"<%s>"), Units(longText.c_str())), 3002);
}

TEST(U16Format, ErrorsAndBounds) {
    QOR_UTF16 buf[16];
    const int level = u16_trace_level;
    // Silences tracing while the bad formats run; the saved level is put back after the loop.
    u16_trace_level = kU16TraceNone;
    for (const char16_t *bad : {u"ab%y", u"ab%", u"ab%n", u"ab%5"}) {
        buf[0] = 'x';
        EXPECT_EQ(snprintfU16(buf, 16, Units(bad)), -1);
        EXPECT_EQ(S(buf), u"ab") << "the text before it, terminated";
    }
    u16_trace_level = level;

    // A cut text returns the buffer size 4, not the 6 units the full text would need.
    EXPECT_EQ(snprintfU16(buf, 4, Units(u"abcdef")), 4);
    EXPECT_EQ(S(buf), u"abc");
    EXPECT_EQ(snprintfU16(buf, 4, Units(u"%d"), 123456), 4);
    EXPECT_EQ(S(buf), u"123");
    EXPECT_EQ(snprintf_sU16(buf, 0, Units(u"abc")), 0);
    EXPECT_EQ(sprintf_sU16(buf, 0, Units(u"abc")), -1);
    EXPECT_EQ(sprintf_sU16(buf, 4, Units(u"abc")), 3);
    // "abc" needs four units with its terminator: sprintf_sU16 fails at size 3, whereas
    // snprintf_sU16 cuts to "ab" and returns 3.
    EXPECT_EQ(sprintf_sU16(buf, 3, Units(u"abc")), -1);
    EXPECT_EQ(snprintf_sU16(buf, 3, Units(u"abc")), 3);
    EXPECT_EQ(S(buf), u"ab");
    EXPECT_EQ(sprintfU16(buf, Units(u"%s-%d"), Units(u"x"), 1), 3);
    EXPECT_EQ(S(buf), u"x-1");

    errno = 0;
    EXPECT_EQ(checkArgs(nullptr, nullptr, Units(u"x"), 3), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(checkArgs(nullptr, buf, nullptr, 3), -1);
    EXPECT_EQ(errno, EINVAL);
    // With a last argument of 0 the missing format is accepted.
    EXPECT_EQ(checkArgs(nullptr, buf, nullptr, 0), 0);
    errno = 0;
    EXPECT_EQ(fprintfU16(nullptr, Units(u"x")), -1) << "no stream to write to";
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(snprintfU16(nullptr, 0, Units(u"abc")), 0) << "no buffer and no room: nothing written";

    // The result counts the four units, although U+00E9 makes five bytes in the file.
    EXPECT_EQ(Written([](std::FILE *f) { EXPECT_EQ(fprintfU16(f, Units(u"%s=%d\u00E9"), Units(u"k"), 5), 4); }),
              "k=5\xC3\xA9");
}

TEST(U16Input, CharactersAndLines) {
    const int level = u16_trace_level;
    u16_trace_level = kU16TraceNone;
    // C3 announces a two-byte character but 41 cannot continue it, so both bytes become one '#'.
    // F0 9F 98 80 is a four-byte character, and the last C3 has nothing behind it.
    std::FILE *f = Reading("\xC3\x41"
                           "z\xF0\x9F\x98\x80\xE2\x82\xAC\xC3");
    U16DecodeError error{0, {}};
    int code = 0;
    EXPECT_EQ(getc_unlockedU16_errno(f, &error, &code), '#');
    EXPECT_EQ(code, EILSEQ);
    EXPECT_EQ(error.count, 2) << "the offending byte is consumed with the lead";
    EXPECT_EQ(getc_unlockedU16(f, &error), 'z');
    EXPECT_EQ(fgetcU16(f), 0xFFFD) << "beyond U+FFFF";
    EXPECT_EQ(fgetcU16(f), 0x20AC);
    EXPECT_EQ(getc_unlockedU16_errno(f, &error, &code), '#') << "cut by the end of input";
    EXPECT_EQ(error.count, 1);
    EXPECT_EQ(fgetcU16(f), -1);
    std::fclose(f);

    QOR_UTF16 buf[8];
    const FileBytes grinLine = "\xF0\x9F\x98\x80\nnext";
    f = Reading(grinLine);
    // Size 3 holds both surrogates and the terminator, so the line feed waits for the next call.
    EXPECT_EQ(fgetsU16(buf, 3, f), buf);
    EXPECT_EQ(S(buf), u"\xD83D\xDE00");
    EXPECT_EQ(fgetsU16(buf, 8, f), buf);
    EXPECT_EQ(S(buf), u"\n");
    EXPECT_EQ(fgetsU16(buf, 8, f), buf);
    EXPECT_EQ(S(buf), u"next");
    buf[0] = 'u';
    EXPECT_EQ(fgetsU16(buf, 8, f), nullptr);
    EXPECT_EQ(buf[0], 'u') << "untouched at the end of input";
    std::fclose(f);
    f = Reading(grinLine);
    EXPECT_EQ(fgetsU16(buf, 2, f), buf);
    EXPECT_EQ(S(buf), u"\xD83D") << "only the high unit fits";
    std::fclose(f);

    f = Reading("ab\xC3\xA9\xE2\x82");
    // Three elements of two units are asked for. The input gives four units, with the cut E2 82 as
    // '#', hence two whole elements.
    EXPECT_EQ(freadU16(buf, 2, 3, f), 2u);
    EXPECT_EQ(U16(reinterpret_cast<const char16_t *>(buf), 4), u"ab\u00E9#");
    std::fclose(f);
    u16_trace_level = level;
}

TEST(U16Input, InvalidInputReportsAreLimited) {
    std::vector<std::string> lines;
    // Static, because a lambda passed as a plain function pointer cannot capture a local variable.
    static std::vector<std::string> *sink;
    sink = &lines;
    u16_set_trace_func([](const char *t, std::size_t n) { sink->emplace_back(t, n); });
    const int level = u16_trace_level;
    u16_trace_level = kU16TraceLow;
    // The count is global and has to start at 0 for the hundredth error to fall where the test
    // expects it.
    no_fgetcU_errors = 0;
    u16_set_fgetcU_error_parameters(100, -1);
    EXPECT_EQ(fgetcU_errors_interval, 3600);

    // 0x80 cannot start a character, so each byte is one error; 150 bytes cover the 110 reads
    // below.
    std::FILE *f = Reading(FileBytes(150, '\x80'));
    for (int i = 0; i < 99; ++i)
        fgetcU16(f);
    EXPECT_NE(lines.at(0).find("Invalid UTF-8 encountered by fgetcU16 (fileno 0x"), std::string::npos);
    lines.clear();
    // Error 100 reaches the limit: it gives one closing line, and the ten reads after it report
    // nothing.
    fgetcU16(f);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Too many invalid UTF-8 in fgetcU16, no more error message will be "
                            "written for 3600 seconds"),
              std::string::npos);
    lines.clear();
    for (int i = 0; i < 10; ++i)
        fgetcU16(f);
    EXPECT_TRUE(lines.empty());
    u16_set_fgetcU_error_parameters(-1, 0);
    no_fgetcU_errors = 0;
    std::fclose(f);

    f = Reading("ok\xC3\x41\n");
    QOR_UTF16 buf[8];
    lines.clear();
    // Size 4 leaves room for three units, so the read gets past "ok" to the invalid pair.
    fgetsU16(buf, 4, f);
    EXPECT_NE(lines.at(0).find("Invalid UTF-8 encountered by fgetsU16"), std::string::npos);
    std::fclose(f);

    u16_trace_level = level;
    u16_set_fgetcU_error_parameters(100, 3600);
    // Replaces the lambda before lines goes out of scope, since the lambda writes into it.
    u16_set_trace_func(u16_trace_to_stderr);
}

} // namespace
