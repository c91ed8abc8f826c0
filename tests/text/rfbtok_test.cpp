// The reentrant tokeniser and the bounded line reader.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/scratch.h"
#include "text/rfbgets.h"
#include "text/rfbtok.h"

namespace {

// Runs a tokeniser that keeps its position in the caller's save pointer, and a line reader that
// works on standard input with a given buffer size. The first tokeniser call passes the text and
// the later ones pass nullptr, so the calls depend on their order and on sharing one save. The
// line tests feed standard input from a scratch file, and successive reads continue where the one
// before stopped.
TEST(StrtokRRFB, EmptyFieldsAreSkippedAndTheEndReportsEinval) {
    char text[] = "a,,b";
    char *save = nullptr;
    EXPECT_STREQ(strtok_rRFB(text, ",", &save), "a");
    EXPECT_STREQ(strtok_rRFB(nullptr, ",", &save), "b");
    EXPECT_EQ(save, nullptr);
    errno = 0;
    EXPECT_EQ(strtok_rRFB(nullptr, ",", &save), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST(StrtokRRFB, TrailingDelimiterGivesNullOnceWithoutError) {
    char text[] = ";;x;y;";
    char *save = nullptr;
    EXPECT_STREQ(strtok_rRFB(text, ";", &save), "x");
    EXPECT_STREQ(strtok_rRFB(nullptr, ";", &save), "y");
    // The ';' behind "y" keeps save non-null, so one more call is legal: it returns null, leaves
    // errno alone and clears save.
    ASSERT_NE(save, nullptr);
    errno = 0;
    EXPECT_EQ(strtok_rRFB(nullptr, ";", &save), nullptr);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(save, nullptr);
}

// Points standard input at a file holding the given text.
class StdinText : public ::testing::Test {
  protected:
    void Feed(const std::string &text) {
        std::FILE *f = std::fopen(m_path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
        // The file was closed first, which flushes the text before standard input is reopened on
        // it.
        ASSERT_NE(std::freopen(m_path.c_str(), "r", stdin), nullptr);
    }
    testsupport::ScratchDir m_dir;
    // Built from m_dir, which therefore has to be declared before it.
    std::string m_path = m_dir / "stdin";
};

TEST_F(StdinText, LongLineLeavesItsRestInTheStream) {
    Feed("abcdef\nz");
    char buf[4];
    EXPECT_EQ(gets_sRFB(buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "abc");
    char rest[16];
    EXPECT_EQ(gets_sRFB(rest, sizeof rest), rest);
    EXPECT_STREQ(rest, "def");
    EXPECT_EQ(gets_sRFB(rest, sizeof rest), rest) << "last line without newline";
    EXPECT_STREQ(rest, "z");
    EXPECT_EQ(gets_sRFB(rest, sizeof rest), nullptr) << "end of input";
    EXPECT_STREQ(rest, "");
}

TEST_F(StdinText, SmallSizesReadNothing) {
    Feed("ab\n\n");
    char buf[4] = "xyz";
    EXPECT_EQ(gets_sRFB(buf, 0), nullptr);
    EXPECT_STREQ(buf, "xyz");
    // Size 1 has room for the terminator alone and consumes no input: "ab" is still there for the
    // next read.
    EXPECT_EQ(gets_sRFB(buf, 1), buf);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(gets_sRFB(buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(gets_sRFB(buf, sizeof buf), buf) << "an empty line is not the end";
    EXPECT_STREQ(buf, "");
}

} // namespace
