// Options and usage rules, run as a user runs them: each row gives the
// arguments, the exact output and the exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run.h"
#include "support/scratch.h"

namespace {

using testsupport::RunQorkab;
using testsupport::ScratchDir;

struct OptionRow {
    std::vector<std::string> args;
    int status;
    std::string out;
};

const std::string kNoCommand =
    "QORKAB: please specify a command (one of -c, -x, -t, -d, -a, -m, -l, -S, -M) (error 21). \n";

std::string Joined(const std::vector<std::string> &args) {
    std::string text;
    for (const std::string &arg : args)
        text += arg + ' ';
    return text;
}

// Every row runs in a directory holding the list files "a.lst", "x.lst"
// (names) and "t.lst" (renames), "bad.lst" (a rename line without a new
// name) and the archives "K1.kab" and "K2.kab".
void WriteListFiles(const ScratchDir &dir) {
    dir.Write("a.lst", "one\n");
    dir.Write("x.lst", "two\n");
    dir.Write("t.lst", "old|new\n");
    dir.Write("bad.lst", "ok ok\na|\n");
    dir.Write("K1.kab", "");
    dir.Write("K2.kab", "");
}

TEST(Options, MessagesAndStatus) {
    const OptionRow rows[] = {
        // Parsing.
        {{"-cq9", "x"}, 20, "QORKAB: unknown command option q9 (error 20). \n"},
        {{"-c", "-f", "a.kab", "-f", "b.kab", "x"}, 18, "QORKAB: f: use option only once (error 18). \n"},
        {{"-x", "-f"}, 19, "QORKAB: f-option specified without filename (error 19). \n"},
        {{"-c", "-A", "-X", "x.lst"}, 19, "QORKAB: A-option specified without filename (error 19). \n"},
        {{"-c", "-p", "8", "x"}, 27, "QORKAB: no octal value specified for p-option (error 27). \n"},
        {{"-c", "-p", "-7", "x"}, 27, "QORKAB: no octal value specified for p-option (error 27). \n"},
        {{"-c", "-p", "10000", "x"}, 27, "QORKAB: no octal value specified for p-option (error 27). \n"},
        {{"-c", "-p", "7", "-p", "7", "x"}, 18, "QORKAB: use p-option only once (error 18). \n"},
        {{"-c", "-backup", "-v"},
         29,
         "QORKAB: option -backup not supported on non-Windows platforms (option ignored)\n"
         "QORKAB: no files given for archiving (error 29). \n"},
        // List files are read before any rule applies.
        {{"-x", "-T", "nosuch.lst", "-f", "a.kab"},
         6,
         "QORKAB: error opening nosuch.lst (error 6). No such file or directory\n"},
        {{"-t", "-A", "nosuch.lst"}, 6, "QORKAB: error opening nosuch.lst (error 6). No such file or directory\n"},
        {{"-c", "-T", "bad.lst", "-f", "a.kab"}, 43, "QORKAB: wrong format in file bad.lst (error 43). \n"},
        {{"-v", "-T", "bad.lst"}, 43, "QORKAB: wrong format in file bad.lst (error 43). \n"},
        // Command rules.
        {{"-c", "-v"}, 29, "QORKAB: no files given for archiving (error 29). \n"},
        {{"-x", "-f", "Q*.kab"}, 29, "QORKAB: no archives specified for extracting (error 29). \n"},
        {{"-a", "-f", "a.kab"}, 29, "QORKAB: no files specified for appending (error 29). \n"},
        {{"-l", "-v"}, 29, "QORKAB: no files specified for scanning (error 29). \n"},
        {{"-S", "-f", "a.kab", "x"},
         20,
         "QORKAB: additionally files are not allowed for signing an archive (error 20). \n"},
        {{"-M", "-f", "Q*.kab"}, 20, "QORKAB: no manifest specified (error 20). \n"},
        {{"-m", "-V", "-f", "a b"}, 53, "QORKAB: no signatures supported for merging (error 53). \n"},
        {{"-v", "a", "b"}, 21, kNoCommand},
        // General rules.
        {{"-c", "-C", "d", "-P", "x"}, 22, "QORKAB: don't use both P-option and C-option (error 22). \n"},
        {{"-x", "-C", "d"}, 23, "QORKAB: use C-option only with create (-c) (error 23). \n"},
        {{"-x", "-T", "t.lst"}, 24, "QORKAB: use T-option only with create (-c) or append (-a) (error 24). \n"},
        {{"-tv", "-X", "x.lst"},
         25,
         "QORKAB: use X-option only with create (-c), append (-a) or scan (-l) (error 25). \n"},
        {{"-d", "-R", "r"}, 26, "QORKAB: use R-option only with extract (-x) or list content (-t) (error 26). \n"},
        {{"-xs", "-f", "K*.kab"}, 31, "QORKAB: use s-option only with list content (-t) (error 31). \n"},
        {{"-t", "-lower"}, 46, "QORKAB: use -lower only with extract (-x) (error 46). \n"},
    };
    for (const OptionRow &row : rows) {
        ScratchDir dir;
        WriteListFiles(dir);
        const auto result = RunQorkab(dir.path(), row.args);
        EXPECT_EQ(result.out, row.out) << Joined(row.args);
        EXPECT_EQ(result.status, row.status) << Joined(row.args);
    }
}

TEST(Options, RedirectedMessagesLeaveTheTerminalQuiet) {
    ScratchDir dir;
    const auto result = RunQorkab(dir.path(), {"-e", "-v", "a", "b"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 21);
    EXPECT_EQ(dir.Read("qorkab_output"), kNoCommand);
}

TEST(Options, ParseErrorsReachTheTerminalDespiteRedirection) {
    ScratchDir dir;
    const auto result = RunQorkab(dir.path(), {"-e", "-cq9", "x"});
    EXPECT_EQ(result.out, "QORKAB: unknown command option q9 (error 20). \n");
    EXPECT_EQ(result.status, 20);
    EXPECT_FALSE(dir.Exists("qorkab_output"));
}

} // namespace
