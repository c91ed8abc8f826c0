// Log managers: console output and named log files.
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kab/logman.h"
#include "kab/statistics.h"
#include "support/scratch.h"

namespace {

using testsupport::ScratchDir;

// What the body writes to standard output, through a file put in its place.
template <typename Body> std::string CaptureStdout(const ScratchDir &dir, Body body) {
    // Text still buffered from before must go to the real output first, or it would end up in the
    // file.
    std::fflush(stdout);
    // Keeps a second descriptor for the real output, because dup2 below closes descriptor 1 as it
    // replaces it.
    int saved = dup(1);
    int fd = open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    close(fd);
    body();
    // Flushed before descriptor 1 is put back; otherwise buffered text of the body would miss the
    // file and appear on the real output.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return dir.Read("stdout");
}

// The smallest info object: it returns the given text unchanged, so the output shows what
// PrintInfo itself adds.
class Text : public CUserInfo {
  public:
    explicit Text(std::string t) : m_t(std::move(t)) {}
    std::string GetInfoText() const override { return m_t; }

  private:
    std::string m_t;
};

// The failed open between the two good ones uses up no index, so c.log gets 1 and not 2.
TEST(LogManTest, IndicesCountFromZeroAndFailedOpensUseNone) {
    ScratchDir dir;
    CConsoleLogMan log;
    EXPECT_EQ(log.OpenLogFile(dir / "a.log"), 0);
    EXPECT_EQ(log.OpenLogFile(dir / "no/such/dir/b.log"), -1);
    EXPECT_EQ(log.OpenLogFile(dir / "c.log"), 1);
}

TEST(LogManTest, OpenTruncates) {
    ScratchDir dir;
    dir.Write("a.log", "old contents\n");
    CConsoleLogMan log;
    ASSERT_EQ(log.OpenLogFile(dir / "a.log"), 0);
    EXPECT_EQ(dir.Read("a.log"), "");
}

TEST(LogManTest, WriteToLogWritesWholeLinesAtOnce) {
    ScratchDir dir;
    CConsoleLogMan log;
    ASSERT_EQ(log.OpenLogFile(dir / "a.log"), 0);
    EXPECT_TRUE(log.WriteToLog(0, "# header"));
    EXPECT_EQ(dir.Read("a.log"), "# header\n") << "flushed after every line";
    // The length is passed because a plain literal would end at the NUL. The 13 bytes below are 9
    // for the header line and 4 for this one.
    EXPECT_TRUE(log.WriteToLog(0, std::string("a\0b", 3)));
    EXPECT_EQ(dir.Read("a.log"), std::string("# header\na\0b\n", 13)) << "an embedded NUL is written";
}

TEST(LogManTest, BadIndicesWriteAndDeleteNothing) {
    ScratchDir dir;
    CConsoleLogMan log;
    ASSERT_EQ(log.OpenLogFile(dir / "a.log"), 0);
    // With one log open, 0 is the sole valid index, so 1 is the first past the end.
    for (int index : {-1, 1, 100}) {
        EXPECT_FALSE(log.WriteToLog(index, "x")) << index;
        EXPECT_FALSE(log.DeleteLogFile(index)) << index;
    }
    EXPECT_TRUE(dir.Exists("a.log"));
    EXPECT_EQ(dir.Read("a.log"), "");
}

TEST(LogManTest, DeletedLogKeepsItsIndexAndTakesNoMoreText) {
    ScratchDir dir;
    CConsoleLogMan log;
    ASSERT_EQ(log.OpenLogFile(dir / "a.log"), 0);
    EXPECT_TRUE(log.DeleteLogFile(0));
    EXPECT_FALSE(dir.Exists("a.log"));
    // The result is left unchecked; what matters is that writing does not create the file again.
    log.WriteToLog(0, "lost");
    EXPECT_FALSE(dir.Exists("a.log"));
    EXPECT_FALSE(log.DeleteLogFile(0)) << "the file is gone already";
    // The deleted log still occupies index 0, so indices given out earlier keep their meaning.
    EXPECT_EQ(log.OpenLogFile(dir / "b.log"), 1);
}

// The line break is added even to a text that has one, which gives the empty line after the second
// text. A text stops at an embedded NUL on the console, so "here" is lost, unlike in a log file.
TEST(LogManTest, ConsoleEndsEveryTextWithOneLineBreak) {
    ScratchDir dir;
    CConsoleLogMan log;
    std::string out = CaptureStdout(dir, [&] {
        log.PrintString("QORKAB: one");
        log.PrintString("ends with its own\n");
        log.PrintString(std::string("cut\0here", 8));
        log.PrintString("");
    });
    EXPECT_EQ(out, "QORKAB: one\nends with its own\n\ncut\n\n");
}

TEST(LogManTest, ConsolePrintsInfoObjects) {
    ScratchDir dir;
    CConsoleLogMan log;
    CStatistics stats;
    // 725 seconds are 12 minutes and 5 seconds, printed as 00:12:05.
    stats.SetSecondsElapsed(725);
    std::string out = CaptureStdout(dir, [&] {
        log.PrintInfo(Text("usage:\n"));
        log.PrintInfo(stats);
    });
    EXPECT_EQ(out, "usage:\n\nPrinting program statistics for QORKAB...\ntime elapsed: 00:12:05 (hh:mm:ss)\n"
                   "Files processed: 0\n");
}

} // namespace
