// Usage rules (first broken rule wins) and the usage text.
#include "kab/usage.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kab/cmdline.h"
#include "kab/except.h"
#include "support/scratch.h"

namespace {

using Args = std::vector<std::string>;

// A parsed command line that keeps the argument strings alive.
struct ParsedCmdLine {
    explicit ParsedCmdLine(Args a) : args(std::move(a))
    {
        std::vector<char *> argv{const_cast<char *>("qorkab")};
        for (std::string &arg : args)
            argv.push_back(arg.data());
        cmd.SetOptions(static_cast<int>(argv.size()), argv.data());
    }
    Args args;
    CCmdLine cmd;
};

struct RuleCase {
    Args args;
    std::string message; // empty: the command line passes
    int code;
};

TEST(UsageChecker, FirstBrokenRuleWins)
{
    testsupport::ScratchDir dir;
    const std::string noMatch = dir / "none*.zul";
    const RuleCase cases[] = {
        {{"-c"}, "QORKAB: no files given for archiving (error 29). ", 29},
        {{"-c", "-C", "d", "-P"}, "QORKAB: no files given for archiving (error 29). ", 29},
        {{"-c", "-A", "a.lst"}, "", 0},
        {{"-x", "-f", noMatch}, "QORKAB: no archives specified for extracting (error 29). ", 29},
        {{"-x", "-s", "-f", noMatch}, "QORKAB: no archives specified for extracting (error 29). ", 29},
        {{"-S", "-f", noMatch, "x"}, "QORKAB: no archives specified for extracting (error 29). ", 29},
        {{"-a"}, "QORKAB: no files specified for appending (error 29). ", 29},
        {{"-a", "-T", "t.lst"}, "QORKAB: no files specified for appending (error 29). ", 29},
        {{"-l"}, "QORKAB: no files specified for scanning (error 29). ", 29},
        {{"-S", "x"}, "QORKAB: additionally files are not allowed for signing an archive (error 20). ", 20},
        {{"-S", "-A", "a.lst"}, "QORKAB: additionally files are not allowed for signing an archive (error 20). ", 20},
        {{"-M", "-f", noMatch}, "QORKAB: no manifest specified (error 20). ", 20},
        {{"-M", "-f", noMatch, "-manifest", "m"}, "", 0},
        {{"-mV"}, "QORKAB: no signatures supported for merging (error 53). ", 53},
        {{"-m", "-f", "a b", "-S"}, "QORKAB: no signatures supported for merging (error 53). ", 53},
        {{"-mn", "-f", "a b"}, "", 0},
        {{"-v", "a", "b"}, "QORKAB: please specify a command (one of -c, -x, -t, -d, -a, -m, -l, -S, -M) (error 21). ", 21},
        {{"-C", "d", "-R", "r"}, "QORKAB: please specify a command (one of -c, -x, -t, -d, -a, -m, -l, -S, -M) (error 21). ", 21},
        {{"-c", "-C", "d", "-P", "x"}, "QORKAB: don't use both P-option and C-option (error 22). ", 22},
        {{"-x", "-C", "d", "-R", "r"}, "QORKAB: use C-option only with create (-c) (error 23). ", 23},
        {{"-t", "-T", "t.lst", "-X", "x.lst"}, "QORKAB: use T-option only with create (-c) or append (-a) (error 24). ", 24},
        {{"-x", "-X", "x.lst"}, "QORKAB: use X-option only with create (-c), append (-a) or scan (-l) (error 25). ", 25},
        {{"-l", "-X", "x.lst", "a"}, "", 0},
        {{"-d", "-R", "r"}, "QORKAB: use R-option only with extract (-x) or list content (-t) (error 26). ", 26},
        {{"-c", "-R", "r", "-s", "x"}, "QORKAB: use R-option only with extract (-x) or list content (-t) (error 26). ", 26},
        {{"-xs"}, "QORKAB: use s-option only with list content (-t) (error 31). ", 31},
        {{"-ts", "-R", "r"}, "", 0},
        {{"-t", "-lower"}, "QORKAB: use -lower only with extract (-x) (error 46). ", 46},
        {{"-x", "-lower", "-R", "r"}, "", 0},
        {{"-a", "-T", "t.lst", "-X", "x.lst", "a"}, "", 0},
        {{"-dvVngjhirf", "a", "-p", "7", "-flat", "-xnopvalid", "-H", "h", "-key", "k"}, "", 0},
    };
    for (const RuleCase &tc : cases) {
        ParsedCmdLine parsed(tc.args);
        errno = ENOENT; // must not show in the messages
        try {
            CUsageChecker().Check(parsed.cmd);
            EXPECT_EQ(tc.message, "") << tc.args[0] << " passed";
        } catch (const CExcept &e) {
            EXPECT_EQ(e.GetMsg(), tc.message) << tc.args[0];
            EXPECT_EQ(e.GetCode(), tc.code) << tc.args[0];
        }
    }
}

TEST(UsageChecker, CreateTakesItsNamesFromTheRenameFile)
{
    testsupport::ScratchDir dir;
    dir.Write("t.lst", "b|new b\na new a\n");
    ParsedCmdLine parsed({"-c", "-T", dir / "t.lst"});
    parsed.cmd.ProcessRenameList();
    CUsageChecker().Check(parsed.cmd);
    EXPECT_EQ(parsed.cmd.m_lFiles, (std::list<std::string>{"a", "b"}));
}

TEST(UsageChecker, RenameNamesAreNotAddedWithAnIncludeFile)
{
    testsupport::ScratchDir dir;
    dir.Write("t.lst", "b|new b\n");
    ParsedCmdLine parsed({"-c", "-T", dir / "t.lst", "-A", "a.lst"});
    parsed.cmd.ProcessRenameList();
    CUsageChecker().Check(parsed.cmd);
    EXPECT_TRUE(parsed.cmd.m_lFiles.empty());
}

std::string ReadFixture(const char *name)
{
    const auto path = std::filesystem::path(__FILE__).parent_path() / "fixtures" / name;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(Usage, TextIsTheWholeFixture)
{
    const std::string text = CUsage().GetInfoText();
    EXPECT_EQ(text.size(), 8489u);
    EXPECT_EQ(text, ReadFixture("usage.txt"));
}

} // namespace
