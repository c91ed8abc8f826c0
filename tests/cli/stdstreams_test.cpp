// Standard input, output and error as a caller may leave them: closed at
// the start (cron, a daemon, a script's ">&-"), or an output that fails
// (/dev/full, a reader that went away while SIGPIPE is ignored).  A closed
// one never lends its number to a file the run opens, the archive least of
// all; a standard output that fails takes nothing more, its failure is
// reported once on standard error with the system's reason, and the run
// ends 4.  Every line is out as soon as it is complete, into a pipe or a
// file as at a terminal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "kabfmt/oldfixture.h"
#include "support/kabfmt.h"
#include "support/run.h"
#include "support/runoutput.h"
#include "support/scratch.h"

namespace {

using testsupport::RunResult;
using testsupport::ScratchDir;

// Runs the shell command `before` and then qorkab with `args` and the shell
// redirections `redirect` behind it, in the scratch directory.
RunResult RunRedirected(const ScratchDir &dir, const std::string &before, const std::string &args,
                        const std::string &redirect) {
    return testsupport::RunShell(dir.path(),
                                 before + " exec " + testsupport::QorkabPath() + " " + args + " " + redirect);
}

// The archive "x.kab" of the tree "t", the tree "u" to append, and the
// older-format archive "old.kab".
void MakeFixture(const ScratchDir &dir) {
    for (const char *name : {"t/a.txt", "t/b.txt", "t/c/d.txt", "u/e.txt"})
        dir.Write(name, std::string(name) + "\n");
    ASSERT_EQ(testsupport::RunQorkab(dir.path(), {"-cf", "x.kab", "t"}).status, 0);
    dir.Write("old.kab", oldfixture::Build({oldfixture::File("a.txt", "a\n"), oldfixture::File("b.txt", "b\n")}));
}

void ExpectIntact(const ScratchDir &dir, const std::string &archive) {
    const RunResult test = testsupport::RunQorkab(dir.path(), {"-df", archive});
    EXPECT_EQ(test.status, 0) << test.out;
}

std::string WriteFailureLine(const std::string &reason) {
    return "QORKAB: error writing to standard output (error 4). " + reason + "\n";
}

// Each write of the run takes the place it was meant for: the listing
// goes nowhere, the archive stays whole.
TEST(StandardStreams, ClosedAtTheStartNeverBecomesAFileOfTheRun) {
    const struct {
        const char *args;
        const char *redirect;
        const char *archive;
    } rows[] = {
        {"-cvf n.kab t", ">&-", "n.kab"},
        {"-avf x.kab u", ">&-", "x.kab"},
        {"-cvf n.kab t", "<&- >&- 2>&-", "n.kab"},
        {"-cvf n.kab t -e", ">&-", "n.kab"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.args) + " " + row.redirect);
        ScratchDir dir;
        MakeFixture(dir);
        const RunResult run = RunRedirected(dir, "", row.args, row.redirect);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out, "");
        ExpectIntact(dir, row.archive);
    }
}

// A listing, a test, an extraction, a create, an older-format listing and
// extraction, the usage text and the release report into a full device,
// and a listing whose reader went away: what the run
// has to say besides the listing, and the report, are on standard error.
// With SIGPIPE at its default the signal ends the run, as the reader
// expects, and says it all.
TEST(StandardStreams, AFailingStandardOutputIsReported) {
    const std::string full = WriteFailureLine("No space left on device");
    const std::string processing = "QORKAB: processing archive x.kab (version 2.01)\n";
    // A FIFO open for writing whose one reader is gone.
    const std::string noReader = "mkfifo p && exec 3<>p 1>p 3<&- &&";
    const struct {
        const char *before;
        const char *args;
        const char *redirect;
        int status;
        std::string errors;
    } rows[] = {
        {"", "-tvf x.kab", ">/dev/full", 4, processing + full},
        {"", "-dvf x.kab", ">/dev/full", 4, processing + "QORKAB: 5 file(s) tested\n" + full},
        {"", "-xvf x.kab -R out", ">/dev/full", 4, processing + "QORKAB: 5 file(s) extracted\n" + full},
        {"", "-cvf n.kab t", ">/dev/full", 4, full},
        {"", "-tvf old.kab", ">/dev/full", 4, full},
        {"", "-xvf old.kab -R out", ">/dev/full", 4, full},
        {"", "-tvsf old.kab", ">/dev/full", 4,
         "The extraction requires the following free space:\n    0 KBytes on .\n" + full},
        {"", "", ">/dev/full", 4, full},
        {"", "-V", ">/dev/full", 4, full},
        {"trap '' PIPE &&", "-tvf x.kab", "", 4, processing + WriteFailureLine("Broken pipe")},
        {"trap '' PIPE &&", "-tvf old.kab", "", 4, WriteFailureLine("Broken pipe")},
        {"trap - PIPE &&", "-tvf x.kab", "", 128 + SIGPIPE, ""},
        // Met at the first line, while the archive is written: the run
        // ends as interrupted, the archive removed or cut back.
        {"trap - PIPE &&", "-cvf n.kab t", "", 128 + SIGPIPE, ""},
        {"trap - PIPE &&", "-avf x.kab u", "", 128 + SIGPIPE, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.before) + " " + row.args + " " + row.redirect);
        ScratchDir dir;
        MakeFixture(dir);
        const std::string archive = dir.Read("x.kab");
        const bool pipe = std::string(row.redirect).empty();
        const RunResult run =
            RunRedirected(dir, std::string(row.before) + (pipe ? " " + noReader : ""), row.args, row.redirect);
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(run.out, row.errors);
        const std::string args = row.args;
        const bool interrupted = row.status == 128 + SIGPIPE;
        if (args.starts_with("-cv")) {
            if (interrupted)
                EXPECT_FALSE(dir.Exists("n.kab"));
            else
                ExpectIntact(dir, "n.kab");
        } else if (args.starts_with("-av")) {
            EXPECT_EQ(dir.Read("x.kab"), archive);
        } else if (args.starts_with("-xvf x.kab")) {
            EXPECT_EQ(dir.Read("out/t/c/d.txt"), "t/c/d.txt\n");
        } else if (args.starts_with("-xvf old.kab")) {
            EXPECT_EQ(dir.Read("out/b.txt"), "b\n");
        }
    }
}

// Each line of -xv is out before the run goes on, into a pipe and into a
// file: the archive comes through a FIFO that holds back the second half
// of the last entry's data, and the lines of all three entries are out
// while the run waits for it, the last one's file not yet.
TEST(StandardStreams, EachLineIsOutBeforeTheRunGoesOn) {
    kabfmt::ArchiveWriter writer;
    writer.AddFile("a.txt", "a\n");
    writer.AddFile("b.txt", "b\n");
    writer.AddFile("c.txt", kabfmt::Compressible(300000));
    const std::string bytes = writer.Serialize();
    const std::size_t held = bytes.size() - (bytes.size() - bytes.find("c.txt")) / 2;
    // What a FIFO takes before its reader came.
    ASSERT_LT(held, 16384u);
    const std::string processing = "QORKAB: processing archive x.kab (version 2.01)\n";
    using Kind = testsupport::RunOutput::Kind;
    for (const Kind kind : {Kind::Pipe, Kind::File}) {
        SCOPED_TRACE(testsupport::KindName(kind));
        ScratchDir dir;
        ASSERT_EQ(mkfifo((dir / "x.kab").c_str(), 0600), 0);
        // Open for reading too: neither this open nor the run's waits.
        const int feed = open((dir / "x.kab").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(feed, 0);
        ASSERT_EQ(write(feed, bytes.data(), held), static_cast<ssize_t>(held));
        testsupport::RunOutput output(kind, dir.path());
        const auto child = testsupport::StartQorkabAfter(dir.path(), output.Launch(), {"-xvf", "x.kab", "-R", "out"});
        EXPECT_EQ(output.ReadUntil("x c.txt\n"), processing + "x a.txt\nx b.txt\nx c.txt\n");
        EXPECT_FALSE(dir.Exists("out/c.txt"));
        EXPECT_EQ(write(feed, bytes.data() + held, bytes.size() - held), static_cast<ssize_t>(bytes.size() - held));
        close(feed);
        const RunResult ended = testsupport::Finish(child);
        EXPECT_EQ(ended.status, 0) << ended.out;
        EXPECT_EQ(output.ReadAll(), processing + "x a.txt\nx b.txt\nx c.txt\nQORKAB: 3 file(s) extracted\n");
        EXPECT_EQ(dir.Read("out/c.txt"), kabfmt::Compressible(300000));
    }
}

} // namespace
