// The scan command: which of the names to be archived are missing, as
// "files.log" lists them and the one message says.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/run.h"
#include "support/scratch.h"

namespace {

using testsupport::RunQorkab;
using testsupport::ScratchDir;

// The log is compared as a whole, so a row with an empty `log` still expects these two lines in
// the file.
const std::string kLogHead = "# QORKAB: list of missing files\n# ==========================\n";
const std::string kMissing = "QORKAB: some files are missing. See files.log\n";

struct ScanCase {
    const char *why;
    std::vector<std::string> args;
    std::string out;
    std::string log; // behind the two header lines
};

TEST(ScanCommand, ReportsMissingNamesInListOrder) {
    const ScanCase cases[] = {
        {"a missing file", {"-l", "f", "missing"}, kMissing, "missing\n"},
        {"file, directory and link to a file are present", {"-l", "f", "d", "good"}, "", ""},
        {"a dangling link is missing", {"-l", "dangling", "f"}, kMissing, "dangling\n"},
        {"sorted, duplicates once", {"-l", "zz", "f", "aa", "zz"}, kMissing, "aa\nzz\n"},
        {"'.' arrives as '*' and no file has that name", {"-l", "."}, kMissing, "*\n"},
        {"no wildcard expansion", {"-l", "f*"}, kMissing, "f*\n"},
        {"names of the -A file, less those of the -X file",
         {"-l", "-A", "a.lst", "-X", "x.lst", "f"},
         kMissing,
         "nowhere/x\n"},
        {"-f is ignored", {"-lf", "none.kab", "f"}, "", ""},
    };
    for (const ScanCase &c : cases) {
        // A fresh directory for each row keeps one run's log from reaching the next.
        ScratchDir dir;
        dir.Write("f", "x");
        dir.Write("d/inner", "x");
        ASSERT_EQ(symlink("f", (dir / "good").c_str()), 0);
        // Nothing named "gone" is ever made, so the link itself exists but its target does not.
        ASSERT_EQ(symlink("gone", (dir / "dangling").c_str()), 0);
        // Only "nowhere/x" is to be logged from these lines: the comment and the empty line give
        // no name, the blanks around a name are dropped, "skipped" is taken out by x.lst, and "d"
        // exists.
        dir.Write("a.lst", "# comment\n  nowhere/x \nskipped\n\nd\n");
        dir.Write("x.lst", "skipped\n");
        // A run that appended to this text, or left it alone because nothing was missing, would
        // fail the comparison below.
        dir.Write("files.log", "an older, longer log that must not survive\n");
        const auto run = RunQorkab(dir.path(), c.args);
        // Missing names are a finding, not a failure: the status stays 0 in those rows too.
        EXPECT_EQ(run.status, 0) << c.why;
        EXPECT_EQ(run.out, c.out) << c.why;
        EXPECT_EQ(dir.Read("files.log"), kLogHead + c.log) << c.why;
        EXPECT_FALSE(dir.Exists("none.kab")) << c.why;
    }
}

TEST(ScanCommand, AFileNamedStarCountsAsPresent) {
    ScratchDir dir;
    // Now the "*" that "." arrives as names a real file, so the message stays away.
    dir.Write("*", "x");
    const auto run = RunQorkab(dir.path(), {"-l", "."});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
}

TEST(ScanCommand, ALogThatCannotBeCreatedIsAnOpenError) {
    ScratchDir dir;
    // A directory in the log's place cannot be opened for writing, even by root, whom permission
    // bits would not stop.
    ASSERT_EQ(mkdir((dir / "files.log").c_str(), 0755), 0);
    const auto run = RunQorkab(dir.path(), {"-l", "missing"});
    EXPECT_EQ(run.status, 6);
    // `rfind` with position 0 matches only at the start; the text after the prefix is left open.
    EXPECT_EQ(run.out.rfind("QORKAB: error opening files.log (error 6). ", 0), 0u) << run.out;
}

} // namespace
