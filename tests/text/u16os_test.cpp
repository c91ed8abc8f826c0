// Reports of the 16-bit runtime and its operating-system wrappers.
#include "text/u16os.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/scratch.h"
#include "text/u16str.h"
#include "text/u16trace.h"

namespace {

using U16 = std::u16string;

// Every call of the report hook adds one entry, so the entry count tells how many pieces a report
// was delivered in. The vector is shared by the whole program; SetUp empties it, and tests clear
// it again between steps.
std::vector<std::string> g_lines;
// The text is copied with its explicit length, so the entry stays valid after the caller reuses
// its buffer.
void Capture(const char *text, std::size_t length) { g_lines.emplace_back(text, length); }

// Captures the reports at a given level and restores the defaults after.
class U16Reports : public ::testing::Test {
  protected:
    // The level is assigned directly because u16_set_trace can itself emit a report, which would
    // land in g_lines before the test starts.
    void SetUp() override {
        g_lines.clear();
        u16_set_trace_func(Capture);
        u16_trace_level = kU16TraceLow;
    }
    // Level and hook are process-wide. Tests outside this fixture run in the same process, so
    // medium level and stderr output must be back in place before they start.
    void TearDown() override {
        u16_trace_level = kU16TraceMedium;
        u16_set_trace_func(u16_trace_to_stderr);
    }
    // Joins the captured pieces with a newline after each one, so that one search can span several
    // hook calls, as the dump test does across a row and the heading after it.
    static std::string All() {
        std::string all;
        for (const auto &l : g_lines)
            all += l + "\n";
        return all;
    }
};

// An array rather than a pointer, so that sizeof minus one gives the length of the closing line at
// compile time.
const char kEnd[] = "--- Unicode interface ------ End of message ------";

TEST_F(U16Reports, BlocksHeadersAndLevels) {
    u16_array_short("MAX_PATH_LN", "removeU16", "cpath", "some/file.cpp", 42);
    ASSERT_EQ(g_lines.size(), 1u);
    const std::string &block = g_lines[0];
    // rfind with position 0 can match at the very start alone, which makes it a prefix test. The
    // expected text stops at the pid because that number changes from run to run.
    EXPECT_EQ(block.rfind("--- Unicode interface [some/file.cpp line 42] pid = ", 0), 0u);
    EXPECT_NE(block.find("Function removeU16 :\nArray cpath length MAX_PATH_LN is too small.\n"), std::string::npos);
    // Compares exactly as many final characters as kEnd has, so nothing, not even a newline, may
    // follow the closing line.
    EXPECT_EQ(block.substr(block.size() - (sizeof kEnd - 1)), kEnd);

    g_lines.clear();
    // 43 letters, a slash and 56 letters make 100 characters, long enough to be shortened.
    const std::string longName = std::string(43, 'd') + "/" + std::string(56, 'f');
    u16_internalErrorMsg(longName.c_str(), 7);
    // The last 57 characters are kept, from index 43: the slash and the 56 letters. The bracket
    // still opens at offset 22, right after the 22 characters of "--- Unicode interface ".
    EXPECT_EQ(g_lines.at(0).find("[..." + longName.substr(100 - 57) + " line 7]"), 22u);

    g_lines.clear();
    u16_trace_level = kU16TraceNone;
    // Cleared first, so the ENOMEM seen next must come from u16_malloc_error. Level none silences
    // the report but not the errno it sets.
    errno = 0;
    u16_malloc_error("subject", "f.cpp", 1);
    EXPECT_EQ(errno, ENOMEM);
    u16_internalErrorMsg("f.cpp", 1);
    EXPECT_TRUE(g_lines.empty());

    u16_trace_level = kU16TraceMedium;
    u16_set_trace(nullptr, kU16TraceNone);
    EXPECT_TRUE(g_lines.empty()) << "from medium to none says nothing";
    // Reporting depends on both the old and the new level: none to high and high to none give one
    // block each, while medium to none gave nothing.
    u16_set_trace(nullptr, kU16TraceHigh);
    u16_set_trace(nullptr, kU16TraceNone);
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_NE(g_lines[0].find("U16 trace level set to high\n"), std::string::npos);
    EXPECT_NE(g_lines[1].find("U16 trace level set to none\n"), std::string::npos);
    // A level without a name is printed as its number.
    u16_set_trace(nullptr, 7);
    EXPECT_NE(g_lines.back().find("set to level 7\n"), std::string::npos);

    // Format errors only above level 3.
    g_lines.clear();
    u16_trace_level = 3;
    u16_unknownFormatStr(u"%y", 'y', "f.cpp", 1);
    EXPECT_TRUE(g_lines.empty());
    u16_trace_level = 4;
    u16_unknownFormatStr(u"ab%y", 'y', "f.cpp", 1);
    EXPECT_NE(All().find("Error in format string at or near 'y':\nab%y\n"), std::string::npos);
}

TEST_F(U16Reports, FirstBlockCarriesTheCommandLine) {
    // In this style the child starts the test program again instead of continuing a fork of it.
    // Whether a first block has been written is process state, and a plain fork would inherit it
    // from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process: its first block is this one.
    EXPECT_EXIT(
        {
            u16_set_cmdline("prog -x");
            u16_internalErrorMsg("f.cpp", 1);
            u16_internalErrorMsg("f.cpp", 2);
            const bool ok = g_lines.size() == 2 &&
                            g_lines[0].find("\nCmdline : prog -x\nInternal error") != std::string::npos &&
                            g_lines[1].find("Cmdline") == std::string::npos;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(U16Reports, Dumps) {
    // Twenty bytes fill one row of 16 and leave 4 for a second. The values sit around the limits
    // of the text column: 7E is shown as itself, while the space, 7F, 00 and FF become dots.
    const unsigned char bytes[20] = {'A', 'b', ' ', 0x7E, 0x7F, 0x00, 0xFF, '1', '2', '3',
                                     '4', '5', '6', '7',  '8',  '9',  'x',  'y', 'z', 0x80};
    u16_rawDump(bytes, sizeof bytes);
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0], " 41 62 20 7e 7f 00 ff 31 32 33 34 35 36 37 38 39 |Ab.~...123456789|");
    // The 12 missing bytes are padded with three columns each, 36 spaces, so the text column stays
    // aligned. The text itself is padded to 16 characters.
    EXPECT_EQ(g_lines[1], " 78 79 7a 80" + std::string(36, ' ') + " |xyz.            |");

    g_lines.clear();
    // The literal is split because \x takes in all hex digits that follow, and b, c and d are hex
    // digits. The result has nine units.
    const U16 units = u"a\u00E9 \x7F\xD83D\xDE00"
                      u"bcd";
    u16_charDump(reinterpret_cast<const QOR_UTF16 *>(units.c_str()), units.size());
    ASSERT_EQ(g_lines.size(), 2u);
    // Eight units make a row here. Unlike the byte dump, this one shows the space and 7F as
    // themselves; the accented letter and both surrogate halves become dots.
    EXPECT_EQ(g_lines[0], " 0061 00e9 0020 007f d83d de00 0062 0063  |a. \x7F..bc|");
    // Seven missing units of five columns each give the 35 spaces.
    EXPECT_EQ(g_lines[1], " 0064" + std::string(35, ' ') + "  |d       |");

    g_lines.clear();
    QOR_UTF16 dst[8];
    // C3 opens a two-byte sequence, but 41 cannot continue it, so the error lies at offset 2,
    // after "ok".
    const unsigned char bad[] = {'o', 'k', 0xC3, 0x41, 0};
    u16_utf8conv_error(dst, bad, 8, "f.cpp", 3, "getcwdU16");
    const std::string all = All();
    EXPECT_NE(all.find("getcwdU16 encountered invalid UTF-8\n"), std::string::npos);
    EXPECT_EQ(all.find("(but where?)"), std::string::npos);
    // The dump starts at the faulty byte, not at the start of the input. Fourteen absent bytes
    // account for the 42 spaces, and the two units before the error follow under their own
    // heading.
    EXPECT_NE(all.find(" c3 41" + std::string(42, ' ') +
                       " |.A              |\n"
                       "Characters previously read:\n 006f 006b"),
              std::string::npos);
    EXPECT_NE(all.find("All bytes to process\n 6f 6b c3 41"), std::string::npos);
    // This report arrives in several hook calls, with the closing line as a piece of its own,
    // unlike the single block of the internal errors.
    EXPECT_EQ(g_lines.back(), kEnd);
}

TEST(U16Os, PathsAreConvertedAndRefusedWhole) {
    testsupport::ScratchDir dir;
    const std::string utf8Name = dir / "d\xC3\xA9j\xC3\xA0";
    U16 name;
    // Iterating over a literal also visits its terminating 0, which must not get into the middle
    // of the path.
    for (char16_t c : u"d\u00E9j\u00E0")
        if (c != 0)
            name += c;
    // Bytes of the scratch path are widened one to one, which is right for ASCII paths alone.
    const U16 path = U16(dir.path().begin(), dir.path().end()) + u"/" + name;
    const auto *p = reinterpret_cast<const QOR_UTF16 *>(path.c_str());

    EXPECT_EQ(mkdirU16(p, 0700), 0);
    struct stat st;
    // The plain stat call with hand-written UTF-8 checks the converted name by a route that does
    // not use the wrappers.
    EXPECT_EQ(stat(utf8Name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(accessU16(p, F_OK), 0);
    const U16 file = path + u"/\u20AC";
    const int fd = openU16(reinterpret_cast<const QOR_UTF16 *>(file.c_str()), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(dir.Exists("d\xC3\xA9j\xC3\xA0/\xE2\x82\xAC"));
    const U16 renamed = path + u"/x";
    EXPECT_EQ(renameU16(reinterpret_cast<const QOR_UTF16 *>(file.c_str()),
                        reinterpret_cast<const QOR_UTF16 *>(renamed.c_str())),
              0);
    std::FILE *f = fopenU16(reinterpret_cast<const QOR_UTF16 *>(renamed.c_str()), u"r");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(removeU16(reinterpret_cast<const QOR_UTF16 *>(renamed.c_str())), 0);

    // A path whose last character does not fit the conversion buffer is
    // refused whole: its shorter prefix names another file, left alone.
    const int saved = open(".", O_RDONLY);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    dir.Write("victim", "unmodified");
    U16 cut;
    // 2044 times two bytes is 4088, and "victim" makes 4094. The "./" parts leave the target
    // unchanged, so a path cut before the last character would name the existing file.
    for (int i = 0; i < 2044; ++i)
        cut += u"./";
    cut += u"victim\u20AC"; // 4094 bytes, then three: 4097 without terminator
    u16_trace_level = kU16TraceNone;
    errno = 0;
    EXPECT_EQ(removeU16(reinterpret_cast<const QOR_UTF16 *>(cut.c_str())), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(chmodU16(reinterpret_cast<const QOR_UTF16 *>(cut.c_str()), 0), -1);
    EXPECT_EQ(openU16(reinterpret_cast<const QOR_UTF16 *>(cut.c_str()), O_RDONLY), -1);
    u16_trace_level = kU16TraceMedium;
    // A truncating remove would have deleted the file, so its intact content shows that the
    // refusal came before any system call on the prefix.
    EXPECT_EQ(dir.Read("victim"), "unmodified");
    EXPECT_EQ(fchdir(saved), 0);
    close(saved);
}

TEST(U16Os, CurrentDirectoryTimeAndErrorTexts) {
    char cwd[4097];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::size_t len = std::strlen(cwd); // the test runs in an ASCII directory
    // len + 1 units is the smallest buffer that holds the path and its terminator; one unit less
    // gives null and ERANGE below.
    std::vector<QOR_UTF16> buf(len + 1);
    EXPECT_EQ(getcwdU16(buf.data(), len + 1), buf.data());
    EXPECT_EQ(strlenU16(buf.data()), len);
    errno = 0;
    EXPECT_EQ(getcwdU16(buf.data(), len), nullptr);
    EXPECT_EQ(errno, ERANGE);
    // With a null buffer the function allocates the result, and the caller releases it with free.
    QOR_UTF16 *own = getcwdU16(nullptr, len + 1);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(strlenU16(own), len);
    std::free(own);

    struct tm tm {};
    // Years count from 1900 and months from 0, so 126 and 11 mean December 2026.
    tm.tm_year = 126;
    tm.tm_mon = 11;
    tm.tm_mday = 12;
    QOR_UTF16 out[16];
    EXPECT_EQ(strftimeU16(out, 16, u"%Y-%m-%d", &tm), 10u);
    EXPECT_EQ(U16(reinterpret_cast<const char16_t *>(out)), u"2026-12-12");
    // The date needs 10 units and a terminator. A size of 10 is therefore one short and gives 0,
    // while the successful call returns 10 without counting the terminator.
    EXPECT_EQ(strftimeU16(out, 10, u"%Y-%m-%d", &tm), 0u);
    EXPECT_EQ(strftimeU16(nullptr, 10, u"%Y", &tm), 0u);

    QOR_UTF16 text[64];
    EXPECT_EQ(strerror_rU16(ENOENT, text, 64), 0);
    EXPECT_EQ(U16(reinterpret_cast<const char16_t *>(text)), u"No such file or directory");
    EXPECT_EQ(strerror_rU16(ENOENT, text, 1), 34);
    EXPECT_EQ(text[0], 0);
    // A short buffer receives what fits: "No " takes three units and the terminator the fourth.
    // The result is still 34, so callers must not take the text as complete.
    EXPECT_EQ(strerror_rU16(ENOENT, text, 4), 34);
    EXPECT_EQ(U16(reinterpret_cast<const char16_t *>(text)), u"No ");
    EXPECT_EQ(strerror_rU16(ENOENT, nullptr, 4), 34);
}

TEST_F(U16Reports, EnvironmentValuesLiveUntilTheTableIsFull) {
    setenv("QOR_U16_EMPTY", "", 1);
    setenv("QOR_U16_VALUE", "caf\xC3\xA9", 1);
    EXPECT_EQ(U16(reinterpret_cast<const char16_t *>(getenvU16(u"QOR_U16_VALUE"))), u"caf\u00E9");
    // A variable that is set but empty gives a pointer to a 0 unit, whereas an unset one gives
    // null.
    const QOR_UTF16 *empty = getenvU16(u"QOR_U16_EMPTY");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], 0);
    EXPECT_EQ(getenvU16(u"QOR_U16_UNSET_NAME"), nullptr);
    EXPECT_EQ(getenvU16(nullptr), nullptr);

    u16_trace_level = kU16TraceHigh;
    // Reading the captured reports also clears them, so each call answers for the time since the
    // previous one.
    auto emptied = [] {
        const bool seen = All().find("Allocated table lines = 128") != std::string::npos;
        g_lines.clear();
        return seen;
    };
    // Run to the next emptying: the table then holds one value.
    int calls = 0;
    // How full the table is at this point depends on earlier calls in the process. With 128 lines,
    // 200 calls are more than enough, and the bound ends the loop should the report not appear.
    while (!emptied() && calls++ < 200)
        getenvU16(u"QOR_U16_VALUE");
    ASSERT_LT(calls, 200);
    // The one value held plus 127 more fills the 128 lines exactly. If the empty values took lines
    // too, the table would overflow about halfway through.
    for (int i = 0; i < 127; ++i) {
        getenvU16(u"QOR_U16_VALUE");
        getenvU16(u"QOR_U16_EMPTY"); // empty values are not recorded
    }
    EXPECT_FALSE(emptied());
    getenvU16(u"QOR_U16_VALUE");
    EXPECT_TRUE(emptied()) << "the 129th value empties the table";

    EXPECT_EQ(putenvU16(u"QOR_U16_PUT=\u00FC"), 0);
    EXPECT_STREQ(std::getenv("QOR_U16_PUT"), "\xC3\xBC");
    EXPECT_EQ(putenvU16(nullptr), -1);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(putenvU16(u"QOR_U16_PUT=again"), 0); // replaced strings are let go
    EXPECT_STREQ(std::getenv("QOR_U16_PUT"), "again");
}

TEST(U16Os, ArgumentVectorAndEnvironment) {
    char good[] = "A=\xC3\xA9";
    char bad[] = "B=\xC3";
    char other[] = "C=x";
    char *env[] = {good, bad, other, nullptr};
    // Silences the report about the malformed entry, which would otherwise go to stderr.
    u16_trace_level = kU16TraceNone;
    QOR_UTF16 **converted = nlsui_alloc_env(env);
    u16_trace_level = kU16TraceMedium;
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(U16(reinterpret_cast<const char16_t *>(converted[0])), u"A=\u00E9");
    // The entry ending in a lone lead byte is left out and the next one moves up, so the indexes
    // of the result may differ from those of the input.
    EXPECT_EQ(U16(reinterpret_cast<const char16_t *>(converted[1])), u"C=x");
    EXPECT_EQ(converted[2], nullptr);
    EXPECT_EQ(nlsui_freeenvironU(converted), 1);
    EXPECT_EQ(nlsui_alloc_env(nullptr), nullptr);
    EXPECT_EQ(nlsui_freeenvironU(nullptr), 1);

    char *argv[] = {good, other};
    QOR_UTF16 **args = nlsui_alloc_wcsar(2, argv);
    EXPECT_EQ(U16(reinterpret_cast<const char16_t *>(args[1])), u"C=x");
    // The argument count is passed in and the input has no null at its end; the result gets one,
    // which lets the same function free it.
    EXPECT_EQ(args[2], nullptr);
    nlsui_freeenvironU(args);
    char *badArgv[] = {bad};
    // A malformed argument ends the process with status 255 instead of being left out as in the
    // environment: dropping it would shift the arguments after it.
    EXPECT_EXIT(nlsui_alloc_wcsar(1, badArgv), ::testing::ExitedWithCode(255), "");
}

TEST(U16Os, OddPointersAbortUnlessTheCheckIsOff) {
    // Forced to an even address, so that raw + 1 is certain to be odd.
    alignas(2) char raw[8] = {};
    EXPECT_EQ(nlsui_cast_raw2uc(raw, u"f.cpp", 1), reinterpret_cast<QOR_UTF16 *>(raw));
    // The variable may be inherited from the calling shell, and the abort is expected only with
    // the check in its default state.
    unsetenv("QORCASTRAW2UCCHK");
    EXPECT_DEATH(nlsui_cast_raw2uc(raw + 1, u"f.cpp", 9),
                 "ERROR: Casting an odd adress to QOR_UTF16\\* in file f.cpp, line 9");
    // With the value 0 the message is still written, but the odd pointer is returned instead of
    // the process aborting.
    setenv("QORCASTRAW2UCCHK", "0", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(nlsui_cast_raw2uc(raw + 1, u"f.cpp", 9), reinterpret_cast<QOR_UTF16 *>(raw + 1));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("odd adress"), std::string::npos);
    unsetenv("QORCASTRAW2UCCHK");
}

} // namespace
