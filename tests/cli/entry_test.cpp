// The program's entry, run as a user runs it: what it prints and its status.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run.h"
#include "support/scratch.h"

namespace {

using testsupport::RunQorkab;
using testsupport::ScratchDir;

// The leading line break is part of the heading, so a run that prints only the report starts with
// an empty line.
const std::string kReportHead = "\n--------------------\nQORKAB information\n--------------------\n";

// Searching backwards from position 0 can match only at the very start; an `s` shorter than
// `prefix` gives npos and so false.
bool StartsWith(const std::string &s, const std::string &prefix) { return s.rfind(prefix, 0) == 0; }

TEST(EntryTest, NoArgumentPrintsUsageThenReleaseReport) {
    ScratchDir dir;
    auto r = RunQorkab(dir.path(), {});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(StartsWith(r.out, "usage:\n\ncreate a new archive:\n")) << r.out.substr(0, 200);
    // The usage text ends with two line breaks and PrintString adds one.
    size_t report = r.out.find("\n\n" + kReportHead);
    ASSERT_NE(report, std::string::npos) << r.out;
    // find() returns the first occurrence in the whole output, so this also fails if a report
    // heading stands before or inside the usage text. The 2 skips the line breaks put before
    // kReportHead in the search.
    EXPECT_EQ(r.out.find("QORKAB information"), report + 2 + kReportHead.find("QORKAB")) << "report comes last";
}

TEST(EntryTest, SingleArgumentPrintsOnlyTheReleaseReport) {
    // Words that look like commands and one that does not must all give the same result: a lone
    // argument is not acted on.
    for (const char *arg : {"-cvf", "-x", "anything", "-version"}) {
        ScratchDir dir;
        auto r = RunQorkab(dir.path(), {arg});
        EXPECT_EQ(r.status, 0) << arg;
        EXPECT_TRUE(StartsWith(r.out, kReportHead)) << arg << ": " << r.out.substr(0, 200);
        // Only the label and its padding are compared, as the release differs between machines;
        // the leading line break ties the label to the start of a line.
        EXPECT_NE(r.out.find("\nkernel release                "), std::string::npos) << arg;
        EXPECT_NE(r.out.find("\ncompiled for                  64 BIT\n"), std::string::npos) << arg;
        EXPECT_NE(r.out.find("\noperating system\nLinux\n"), std::string::npos) << arg;
        EXPECT_EQ(r.out.find("usage:"), std::string::npos) << arg;
        EXPECT_FALSE(dir.Exists("DEFAULT.ZUL")) << arg << ": nothing is archived";
    }
}

// `out` is the complete expected output, compared for equality, so an extra or missing line fails
// the row; `why` only labels a failure.
struct Row {
    std::vector<std::string> args;
    int status;
    std::string out;
    const char *why;
};

TEST(EntryTest, FailuresPrintTheirMessageAndExitWithTheirCode) {
    // In each row the status equals the number in the last message's "(error N)". It is the
    // program's own code, not errno: the missing list file gives 6, though its system text is that
    // of ENOENT.
    const Row rows[] = {
        {{"-cq9", "x"}, 20, "QORKAB: unknown command option q9 (error 20). \n", "option error while parsing"},
        {{"-v", "a", "b"},
         21,
         "QORKAB: please specify a command (one of -c, -x, -t, -d, -a, -m, -l, -S, -M) (error 21). \n",
         "usage rule; no stale system text"},
        {{"-m", "-V", "-f", "a b"},
         53,
         "QORKAB: no signatures supported for merging (error 53). \n",
         "usage rule without system text"},
        {{"-x", "-T", "nosuch.lst", "-f", "a.kab"},
         6,
         "QORKAB: error opening nosuch.lst (error 6). No such file or directory\n",
         "list files are read before the usage rules"},
        {{"-c", "-backup", "-v"},
         29,
         "QORKAB: option -backup not supported on non-Windows platforms (option ignored)\n"
         "QORKAB: no files given for archiving (error 29). \n",
         "a warning while parsing, then the failure"},
    };
    for (const Row &row : rows) {
        ScratchDir dir;
        auto r = RunQorkab(dir.path(), row.args);
        EXPECT_EQ(r.status, row.status) << row.why;
        EXPECT_EQ(r.out, row.out) << row.why;
    }
}

// The arguments after -e are those of the status 21 row above, so the same message must turn up in
// the file and nothing on the normal output.
TEST(EntryTest, RedirectSendsMessagesToQorkabOutput) {
    ScratchDir dir;
    auto r = RunQorkab(dir.path(), {"-e", "-v", "a", "b"});
    EXPECT_EQ(r.status, 21);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.Read("qorkab_output"),
              "QORKAB: please specify a command (one of -c, -x, -t, -d, -a, -m, -l, -S, -M) (error 21). \n");
}

} // namespace
