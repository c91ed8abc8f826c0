// The files a run writes by names of its own ("files.log", "qorkab.log",
// "qorkab_output") where the file system cannot take them whole: a full
// tmpfs, and a write or close that strace makes fail (-P the file, -e
// inject=...).  Each such file is reported as a failed write that names it
// and says why, and the run does not end 0: it ends 4, or with the status
// it has already (44 for files that could not be archived).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kabfmt/oldfixture.h"
#include "support/kabfmt.h"
#include "support/needs.h"
#include "support/run.h"
#include "support/scratch.h"

namespace {

using testsupport::RunResult;
using testsupport::ScratchDir;

// Enough names, each a line of its output, for more than a tmpfs of
// kFullTmpfsSize holds.
constexpr int kOutputLines = 400;
constexpr const char kFullTmpfsSize[] = "16k";

std::string NumberedName(const std::string &stem, int i) {
    std::string number = std::to_string(i);
    number.insert(0, 4 - number.size(), '0');
    return stem + number;
}

// A run whose output `file` lies in the directory "fs" of the scratch
// directory, started in `start` ("." or "fs"), with the report of the
// file's failure on the console ("") or in a file of the start directory.
struct UnwrittenRow {
    const char *file;
    const char *start;
    std::string args;
    int plainStatus; // without a failure
    int failedStatus;
    const char *reportedIn;
};

// Names of missing files, as arguments: more than a full tmpfs lists.
std::string MissingNames() {
    std::string missing;
    for (int i = 0; i < kOutputLines; ++i)
        missing += " " + NumberedName("missing-file-with-a-rather-long-name-number-", i);
    return missing;
}

std::vector<UnwrittenRow> UnwrittenRows() {
    const std::string missing = MissingNames();
    return {
        {"files.log", "fs", "-l" + missing, 0, 4, ""},
        // Standard output goes to qorkab_output beside the start, the list
        // of inaccessible files into the -C directory.
        {"qorkab.log", ".", "-c -e -f a.kab -C fs" + missing, 44, 44, "qorkab_output"},
        {"qorkab_output", "fs", "-e -tf ../big.kab", 0, 4, ""},
        {"qorkab_output", "fs", "-e -tvf ../old.kab", 0, 4, ""},
    };
}

// The scratch directory with the directory "fs" and the archives the
// listings read, of the current and of the older format.
void MakeOutputFixture(const ScratchDir &dir) {
    ASSERT_EQ(mkdir((dir / "fs").c_str(), 0755), 0);
    kabfmt::ArchiveWriter big;
    std::vector<oldfixture::Entry> old;
    for (int i = 0; i < kOutputLines; ++i) {
        big.AddFile(NumberedName("entry-with-a-rather-long-name-number-", i), "x\n");
        old.push_back(oldfixture::File(NumberedName("entry-with-a-rather-long-name-number-", i), "x\n"));
    }
    dir.Write("big.kab", big.Serialize());
    dir.Write("old.kab", oldfixture::Build(old));
}

// The lines of `text` that are messages of the run, not of a listing.
std::string MessageLines(const std::string &text) {
    std::string messages;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
        if (text.compare(at, 8, "QORKAB: ") == 0)
            messages += text.substr(at, end - at);
        at = end;
    }
    return messages;
}

std::string WriteFailureLine(const std::string &file, const std::string &reason) {
    return "QORKAB: error writing to " + file + " (error 4). " + reason + "\n";
}

// Runs qorkab with `args` in the directory `start` of the scratch directory
// ("." or "fs"), with a tmpfs of kFullTmpfsSize on "fs" in the mount
// namespace `unshare` makes.
RunResult RunWithFullTmpfs(const ScratchDir &dir, const std::string &unshare, const std::string &start,
                           const std::string &args) {
    return testsupport::RunShell(dir.path(), unshare + " sh -c 'mount -t tmpfs -o size=" + kFullTmpfsSize +
                                                 " qortest fs && cd " + start + " && exec " +
                                                 testsupport::QorkabPath() + " " + args + "' 2>&1");
}

// The run's report, where the row says it lands.
std::string ReportOfRow(const ScratchDir &dir, const UnwrittenRow &row, const RunResult &run) {
    const std::string in = std::string(row.reportedIn);
    return in.empty() ? run.out : dir.Exists(in) ? dir.Read(in) : "";
}

void ExpectUnwrittenReported(const ScratchDir &dir, const UnwrittenRow &row, const RunResult &run,
                             const std::string &reason) {
    EXPECT_EQ(run.status, row.failedStatus) << run.out;
    const std::string report = ReportOfRow(dir, row, run);
    EXPECT_TRUE(report.ends_with(WriteFailureLine(row.file, reason))) << report;
}

// Each output on a tmpfs of 16 KiB, which its lines overfill.  A tmpfs
// needs a mount namespace: root's, or an ordinary user's in a user
// namespace of his own where the kernel allows one.
TEST(UnwrittenOutputs, AFullFileSystemIsReported) {
    const ScratchDir probe;
    const std::string unshare = testsupport::MountNamespace(probe.path(), "mount -t tmpfs qortest .");
    if (unshare.empty())
        GTEST_SKIP() << "no mount namespace for a tmpfs of its own can be made here";
    for (const UnwrittenRow &row : UnwrittenRows()) {
        SCOPED_TRACE(row.file);
        ScratchDir dir;
        MakeOutputFixture(dir);
        const RunResult run = RunWithFullTmpfs(dir, unshare, row.start, row.args);
        ExpectUnwrittenReported(dir, row, run, "No space left on device");
        // The rest of the listing does not follow the report.
        if (std::string(row.file) == "qorkab_output") {
            EXPECT_EQ(run.out, WriteFailureLine(row.file, "No space left on device"));
        }
    }
}

// Standard error closed at the start: the lines that a full
// "qorkab_output" does not take, and its report, go nowhere, never into
// the archive the run made.
TEST(UnwrittenOutputs, AClosedStandardErrorNeverBecomesTheArchive) {
    const ScratchDir probe;
    const std::string unshare = testsupport::MountNamespace(probe.path(), "mount -t tmpfs qortest .");
    if (unshare.empty())
        GTEST_SKIP() << "no mount namespace for a tmpfs of its own can be made here";
    ScratchDir dir;
    MakeOutputFixture(dir);
    for (int i = 0; i < kOutputLines; ++i)
        dir.Write(NumberedName("files/file-with-a-rather-long-name-number-", i), "x\n");
    const RunResult run = RunWithFullTmpfs(dir, unshare, "fs", "-cv -e -f ../a.kab ../files 2>&-");
    EXPECT_EQ(run.status, 4) << run.out;
    EXPECT_EQ(run.out, "");
    const RunResult test = testsupport::RunQorkab(dir.path(), {"-df", "a.kab"});
    EXPECT_EQ(test.status, 0) << test.out;
}

// With -e, a log file and standard output's file on one full tmpfs: the
// reports that standard output's file cannot take, the run's own message
// and the log's failure, are on standard error, before the file's own.
TEST(UnwrittenOutputs, ReportsStandardOutputsFileCannotTakeAreOnStandardError) {
    const ScratchDir probe;
    const std::string unshare = testsupport::MountNamespace(probe.path(), "mount -t tmpfs qortest .");
    if (unshare.empty())
        GTEST_SKIP() << "no mount namespace for a tmpfs of its own can be made here";
    const std::string missing = MissingNames();
    const std::string full = "No space left on device";
    const struct {
        std::string args;
        int status;
        std::string errors;
    } rows[] = {
        {"-e -l" + missing, 4,
         "QORKAB: some files are missing. See files.log\n" + WriteFailureLine("files.log", full) +
             WriteFailureLine("qorkab_output", full)},
        {"-c -e -f ../a.kab" + missing, 44,
         "QORKAB: some files could not be accessed (see QORKAB.log for details)\n" +
             WriteFailureLine("qorkab.log", full) + WriteFailureLine("qorkab_output", full)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.args.substr(0, 20));
        ScratchDir dir;
        ASSERT_EQ(mkdir((dir / "fs").c_str(), 0755), 0);
        const RunResult run = RunWithFullTmpfs(dir, unshare, "fs", row.args);
        EXPECT_EQ(run.status, row.status) << run.out;
        EXPECT_EQ(run.out, row.errors);
    }
}

// The first, a middle and the last write of each output fail, and its
// last close: each is reported with its reason.  The file keeps the lines
// before the failed write and nothing behind it, so that no gap in the
// list hides; the messages that standard output's file did not take from
// there on are on standard error, before the report, so that none is
// lost, but not the rest of the listing.
TEST(UnwrittenOutputs, AFailedWriteOrCloseIsReported) {
    QOR_TEST_NEEDS_COMMAND("strace", "strace");
    if (!testsupport::HaveStrace())
        GTEST_SKIP() << "strace cannot trace here";
    for (const UnwrittenRow &row : UnwrittenRows()) {
        SCOPED_TRACE(row.file);
        ScratchDir dir;
        MakeOutputFixture(dir);
        const std::string start = dir / row.start;
        const std::string traced = testsupport::RealPath(dir / "fs") + "/" + row.file;
        const std::vector<std::string> calls = testsupport::CallsOn(start, traced, row.args);
        const long writes = std::count(calls.begin(), calls.end(), "write");
        const long closes = std::count(calls.begin(), calls.end(), "close");
        ASSERT_GT(writes, 1);
        ASSERT_GT(closes, 0);
        const std::string whole = dir.Read(std::string("fs/") + row.file);
        const RunResult plain = testsupport::RunTraced(start, "-P " + traced, row.args);
        EXPECT_EQ(plain.status, row.plainStatus) << plain.out;
        EXPECT_EQ(ReportOfRow(dir, row, plain).find("error writing"), std::string::npos);
        const struct {
            const char *call;
            long when;
        } failures[] = {{"write", 1}, {"write", writes / 2}, {"write", writes}, {"close", closes}};
        for (const auto &failure : failures) {
            SCOPED_TRACE(std::string(failure.call) + " " + std::to_string(failure.when));
            const RunResult run = testsupport::RunTraced(start,
                                                         "-P " + traced + " -e inject=" + failure.call +
                                                             ":error=EIO:when=" + std::to_string(failure.when),
                                                         row.args);
            ExpectUnwrittenReported(dir, row, run, "Input/output error");
            const std::string kept = dir.Read(std::string("fs/") + row.file);
            EXPECT_TRUE(whole.starts_with(kept)) << kept;
            if (std::string(row.file) == "qorkab_output") {
                EXPECT_EQ(run.out,
                          MessageLines(whole.substr(kept.size())) + WriteFailureLine(row.file, "Input/output error"));
            }
        }
    }
}

} // namespace
