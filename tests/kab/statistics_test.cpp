// The -n statistics text and the free-space report of the list command.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kab/cmdline.h"
#include "kab/processor.h"
#include "kab/statistics.h"
#include "support/scratch.h"

using testsupport::ScratchDir;

namespace {

// Builds the two report texts from known input and compares them with whole expected strings.
// Elapsed-time cases run through a fresh CStatistics each. The free-space cases share a fixture
// that points the global command line at a scratch directory, pass sizes to AddInfo and then read
// GetInfoText. The command line and the processor's error code are singletons that outlive a test,
// so the fixture sets them before each test and resets them after.
struct StatisticsCase {
    time_t seconds;
    int entries;
    const char *timeLine;
};

TEST(Statistics, ThreeLinesOfElapsedTimeAndCount) {
    // 725 is 12 * 60 + 5, hence 00:12:05. 100 * 3600 + 61 is 100 hours, 1 minute and 1 second: the
    // hours grow to three digits and do not roll over into days.
    const StatisticsCase cases[] = {
        {725, 0, "time elapsed: 00:12:05 (hh:mm:ss)"},
        {0, 3, "time elapsed: 00:00:00 (hh:mm:ss)"},
        {100 * 3600 + 61, 1, "time elapsed: 100:01:01 (hh:mm:ss)"},
    };
    for (const StatisticsCase &c : cases) {
        CStatistics statistics;
        for (int i = 0; i < c.entries; ++i)
            statistics.AddEntry();
        statistics.SetSecondsElapsed(c.seconds);
        EXPECT_EQ(statistics.GetInfoText(), std::string("Printing program statistics for QORKAB...\n") + c.timeLine +
                                                "\nFiles processed: " + std::to_string(c.entries));
    }
}

// The report's line for one group needing `kilobytes`, as the tab-separated
// field of 15 places the report writes.
std::string GroupField(const std::string &kilobytes, const std::string &path) {
    // The value is right-aligned, so "11" gets 13 spaces before it. It must not exceed 15
    // characters, because the subtraction is unsigned and would wrap to a huge count.
    return "\t" + std::string(15 - kilobytes.size(), ' ') + kilobytes + " KB in " + path;
}

// Places the entries below a scratch directory given as -R, and keeps the
// exit status apart from other tests.
class SpaceInfo : public ::testing::Test {
  protected:
    void SetUp() override {
        // m_pRDir is a bare pointer into this string, so the copy is a member that lasts for the
        // whole test, and TearDown clears the pointer before the string is destroyed.
        m_rdir = m_dir.path();
        CCmdLine::GetTheCmdLine()->m_pRDir = m_rdir.data();
        CProcessor::GetTheProcessor()->SetErrorCode(0);
    }
    void TearDown() override {
        CCmdLine::GetTheCmdLine()->m_pRDir = nullptr;
        CProcessor::GetTheProcessor()->SetErrorCode(0);
    }
    // A failed ASSERT leaves only this helper; the calling test goes on.
    void MakeDir(const std::string &name) { ASSERT_EQ(mkdir((m_dir / name).c_str(), 0755), 0); }
    int ExitStatus() const { return CProcessor::GetTheProcessor()->GetErrorCode(); }

    ScratchDir m_dir;
    std::string m_rdir;
};

TEST_F(SpaceInfo, NothingNeededWhenEveryFileExistsAtLeastAsLarge) {
    m_dir.Write("big", std::string(100, 'x'));
    CSpaceInfo info;
    EXPECT_EQ(info.AddInfo("big", 100, true), 1);
    EXPECT_EQ(info.AddInfo("big", 50, true), 1);
    // No file "empty" exists, but a size of zero needs no space either way.
    EXPECT_EQ(info.AddInfo("empty", 0, true), 1);
    EXPECT_EQ(info.GetInfoText(), "\nThe extraction does not require free disk space (maybe\n"
                                  "the extraction will only overwrite existing files of\n"
                                  "greater or equal size or the uncompressed size of each\n"
                                  "file in the archive is zero).");
    EXPECT_EQ(ExitStatus(), 0);
}

TEST_F(SpaceInfo, RequirementOfOneDirectory) {
    m_dir.Write("grow", std::string(240, 'x'));
    CSpaceInfo info;
    info.AddInfo("new", 10000, true);
    info.AddInfo("grow", 240 + 1024, true); // only the growth counts
    // 10000 bytes for the new file plus 1024 of growth make 11024, about 10.77 KB. The report
    // shows 11, so the fraction is not simply cut off.
    EXPECT_EQ(info.GetInfoText(), "\nThe extraction requires approximately...\n" + GroupField("11", m_dir.path()));
    EXPECT_EQ(ExitStatus(), 0);
}

TEST_F(SpaceInfo, CurrentDirectoryIsSpeltOut) {
    // Undoes the -R from SetUp, so the relative name falls under the working directory, which the
    // report gives as a full path.
    CCmdLine::GetTheCmdLine()->m_pRDir = nullptr;
    char cwd[4352];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    CSpaceInfo info;
    info.AddInfo("qorkab-space-test-no-such-file", 10000, true);
    EXPECT_EQ(info.GetInfoText(), "\nThe extraction requires approximately...\n" + GroupField("10", cwd));
}

TEST_F(SpaceInfo, SeparateDirectoriesGiveGroupsOnOneLine) {
    MakeDir("a");
    MakeDir("a/sub");
    MakeDir("b");
    CSpaceInfo info;
    info.AddInfo("a/x", 2048, true);
    info.AddInfo("b/y", 1024, true);
    info.AddInfo("a/sub/z", 1024, true); // inside a: same group
    // Group a holds 2048 + 1024 = 3072 bytes, or 3 KB, and b holds 1 KB. The fields follow each
    // other without a line break.
    EXPECT_EQ(info.GetInfoText(), "\nThe extraction requires approximately...\n" + GroupField("3", m_dir / "a") +
                                      GroupField("1", m_dir / "b"));
}

TEST_F(SpaceInfo, MissingSpaceListsOnlyTheShortGroupsAndSetsStatus30) {
    MakeDir("a");
    MakeDir("b");
    // About an exabyte, chosen to exceed the free space of the disk, while the 1 KB for a should
    // fit.
    const double huge = 1e18;
    CSpaceInfo info;
    info.AddInfo("a/x", 1024, true);
    info.AddInfo("b/y", huge, true);
    const std::string text = info.GetInfoText();
    EXPECT_EQ(ExitStatus(), 30);

    // The head includes the tab that opens the first field, so another tab found after it would
    // mean a second group.
    const std::string head = "\nThere is free space missing... \n\t";
    ASSERT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.find(m_dir / "a"), std::string::npos);
    EXPECT_NE(text.find(" KB in " + m_dir / "b"), std::string::npos);
    EXPECT_EQ(text.find('\t', head.size()), std::string::npos) << "one group only";

    // Asking again must not turn the shortfall into a success.
    EXPECT_EQ(info.GetInfoText(), text);
}

struct AccessibleCase {
    std::string path;
    std::string expected;
    const char *why;
};

TEST_F(SpaceInfo, AccessiblePathIsTheLongestExistingDirectoryAbove) {
    MakeDir("a");
    const AccessibleCase cases[] = {
        {m_dir / "a/b/c", m_dir / "a", "walks up to an existing directory"},
        {m_dir / "a", m_dir.path(), "the path itself is never tested"},
        {"/qorkab-no-such-dir/x", "/", "the root for an absolute path"},
        {"qorkab-no-such-dir/x", ".", "the current directory for a relative path"},
    };
    for (const AccessibleCase &c : cases) {
        // A marker value, which shows whether the call wrote its output argument.
        std::string result = "unchanged";
        EXPECT_EQ(CSpaceInfo::GetAccessiblePath(c.path, result), 1) << c.why;
        EXPECT_EQ(result, c.expected) << c.why;
    }
    std::string result = "unchanged";
    EXPECT_EQ(CSpaceInfo::GetAccessiblePath("", result), 0);
    EXPECT_EQ(result, "unchanged");
}

} // namespace
