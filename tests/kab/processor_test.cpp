// The command processor: dispatch, exit status, inaccessible files, archive
// removal; and the entry function's failure reports.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "kab/cmdline.h"
#include "kabfmt/direntry.h"
#include "kab/entry.h"
#include "kabfmt/except.h"
#include "kab/logman.h"
#include "kab/processor.h"
#include "kabfmt/fileplace.h"
#include "support/scratch.h"

namespace {

using testsupport::ScratchDir;

// Keeps every printed text.
class CollectingLogMan : public CLogMan {
  public:
    // The text is kept without an added line break, so tests compare exactly what the processor
    // passed on.
    void PrintString(const std::string &text) override { lines.push_back(text); }
    void PrintInfo(const CUserInfo &info) override { lines.push_back(info.GetInfoText()); }
    std::vector<std::string> lines;
};

// A fresh processor and command line for every test, with a collecting log
// manager, run inside a scratch directory.
class ProcessorTest : public ::testing::Test {
  protected:
    // The commands use relative names such as a.kab and qorkab.log, so the test has to run inside
    // its scratch directory. The former directory is remembered for TearDown.
    void SetUp() override {
        Reset();
        char buf[PATH_MAX];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        oldDir = buf;
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    // A fresh processor again: later tests must not print into this log.
    void TearDown() override {
        delete CProcessor::GetTheProcessor();
        // CDirEntry has its own static pointer to the processor, which is set to the new one so
        // that it cannot be left at the deleted object.
        CDirEntry::m_pTheProcessor = CProcessor::GetTheProcessor();
        ASSERT_EQ(chdir(oldDir.c_str()), 0);
    }

    // A new processor, command line and log manager.
    void Reset() {
        // The processor is a single shared object. Deleting it makes the next GetTheProcessor()
        // build a new one, which drops the status, options and log of the test or table row
        // before. Pointers taken from the old one are invalid from here on.
        delete CProcessor::GetTheProcessor();
        proc = CProcessor::GetTheProcessor();
        // Handed to the processor in the next line and not deleted by the fixture. The plain
        // pointer is kept to read the collected lines.
        log = new CollectingLogMan;
        proc->SetLogMan(log);
        cl = proc->GetCmdLine();
        // A static flag that does not go away with the processor. FileNotAvail sets it, so without
        // this line it would leak into the next test.
        CDirEntry::m_bScanOnly = false;
    }

    // Runs as the entry function does: failures reported, status returned.
    int RunReported() {
        // An exception from Run() ends here as a printed message and a status, so tests read the
        // status instead of catching. The text given is the one printed when memory runs out.
        RunAndReport(*proc, "QORKAB: can not allocate new memory", [this] { proc->Run(); });
        return proc->GetErrorCode();
    }

    ScratchDir dir;
    std::string oldDir;
    CProcessor *proc = nullptr;
    CollectingLogMan *log = nullptr;
    CCmdLine *cl = nullptr;
};

// Writable arrays, because the option fields are plain char pointers that do not accept literals.
// Being static, they outlive any command line that points to them.
char kArchive[] = "a.kab";
char kManifest[] = "m.mf";

// One command with the status and the single line it must produce. That line differs from row to
// row, so it shows which object handled the command.
struct CommandRow {
    int command;
    bool files; // names to archive or scan on the command line
    int status;
    const char *line; // the one line printed
    const char *why;
};

// Each command reaches its own object.
const CommandRow kCommandRows[] = {
    {kCmdMerge, false, 100, "QORKAB: merging only supported for exactly two archives (error 100). ", "merge"},
    {kCmdScan, true, 0, "QORKAB: some files are missing. See files.log", "scan"},
    {kCmdVerifyManifest, false, 55, "QORKAB: Manifest file was not found ", "verify a manifest"},
};

// The options are set directly in the command line, without parsing. Merge fails because it gets
// one archive name instead of two, and the manifest check fails because m.mf does not exist.
TEST_F(ProcessorTest, CommandsAreDispatchedToTheirObjects) {
    for (const CommandRow &row : kCommandRows) {
        // Inside the loop, since the status and the collected lines would otherwise add up over
        // the rows.
        Reset();
        cl->m_iCommand = row.command;
        cl->m_pArchives = kArchive;
        cl->m_pManifest = row.command == kCmdVerifyManifest ? kManifest : nullptr;
        if (row.files)
            cl->m_lFiles.push_back("x");
        EXPECT_EQ(RunReported(), row.status) << row.why;
        EXPECT_EQ(proc->GetCommand(), row.command) << row.why;
        ASSERT_EQ(log->lines.size(), 1u) << row.why;
        EXPECT_EQ(log->lines[0], row.line) << row.why;
    }
}

TEST_F(ProcessorTest, ArchiveNameIsTheWholeFValueOrTheDefault) {
    cl->m_iCommand = kCmdList;
    // The status is ignored: no such archive exists, and the name is filled in even so.
    RunReported();
    EXPECT_EQ(proc->GetArchiveName(), "DEFAULT.ZUL");

    Reset();
    // Longer than the limit, so the cut shows: 5000 characters go in and the first 4351 remain.
    std::string longName(5000, 'n');
    cl->m_iCommand = kCmdList;
    cl->m_pArchives = longName.data();
    RunReported();
    EXPECT_EQ(proc->GetArchiveName(), std::string(4351, 'n')) << "cut to 4351 characters";
}

// File names without a command break a usage rule. The stored command stays kCmdNone, which shows
// that the check comes before the dispatch.
TEST_F(ProcessorTest, UsageRuleFailureStopsBeforeDispatch) {
    cl->m_iCommand = kCmdNone;
    cl->m_lFiles.push_back("x");
    EXPECT_EQ(RunReported(), 21);
    EXPECT_EQ(proc->GetCommand(), kCmdNone) << "nothing was dispatched";
    ASSERT_EQ(log->lines.size(), 1u);
    // rfind with position 0 tests for a prefix, so the list of commands later in the message is
    // left out here.
    EXPECT_EQ(log->lines[0].rfind("QORKAB: please specify a command", 0), 0u) << log->lines[0];
}

TEST_F(ProcessorTest, ListFilesAreReadBeforeTheUsageRules) {
    char missing[] = "nosuch.lst";
    cl->m_iCommand = kCmdExtract;
    cl->m_pTFile = missing; // -T is not allowed with extract, but the file is read first
    cl->m_pArchives = kArchive;
    // Status 6 is the failed open of the list file. Had the usage rules come first, the forbidden
    // -T would have been reported instead.
    EXPECT_EQ(RunReported(), 6);
    ASSERT_EQ(log->lines.size(), 1u);
    EXPECT_EQ(log->lines[0], "QORKAB: error opening nosuch.lst (error 6). No such file or directory");
}

// Without redirection each file gives one printed line, with the reason in brackets if there is
// one. The first such file also turns on scan-only mode, and no qorkab.log is created.
TEST_F(ProcessorTest, FileNotAvailPrintsOneLinePerFileAndSwitchesToScanning) {
    proc->FileNotAvail("gone.txt");
    proc->FileNotAvail("dangling", "broken link");
    EXPECT_TRUE(proc->FilesInaccessible());
    EXPECT_TRUE(CDirEntry::m_bScanOnly);
    ASSERT_EQ(log->lines.size(), 2u);
    EXPECT_EQ(log->lines[0], "QORKAB: file 'gone.txt' is inaccessible");
    EXPECT_EQ(log->lines[1], "QORKAB: file 'dangling' is inaccessible (broken link)");
    EXPECT_FALSE(dir.Exists("qorkab.log"));
}

TEST_F(ProcessorTest, FileNotAvailWithRedirectListsFilesInQorkabLog) {
    cl->m_bRedirect = true;
    proc->FileNotAvail("gone.txt");
    // Turned off between the calls to show that the choice made on the first call holds: the
    // second file still goes to the log. The two header lines are written once, and the reason
    // "broken link" is not part of the list.
    cl->m_bRedirect = false; // read once, on the first call
    proc->FileNotAvail("dangling", "broken link");
    EXPECT_TRUE(log->lines.empty());
    EXPECT_EQ(dir.Read("qorkab.log"),
              "# List of inaccessible files\n# ==========================\ngone.txt\ndangling\n");
    EXPECT_TRUE(CDirEntry::m_bScanOnly);
}

TEST_F(ProcessorTest, FileNotAvailFailsWhenQorkabLogCannotBeOpened) {
    ASSERT_EQ(mkdir("qorkab.log", 0755), 0); // a directory cannot be opened for writing
    cl->m_bRedirect = true;
    EXPECT_THROW(proc->FileNotAvail("gone.txt"), COpenRefusedExcept);
    // The status is already 6 although the exception was caught by the test and not by
    // RunAndReport, so it is set on the way to the catch.
    EXPECT_EQ(proc->GetErrorCode(), 6);
}

// The file still counts as inaccessible, but with the ignore option the run does not change to
// scan-only mode.
TEST_F(ProcessorTest, FileNotAvailWithIgnoreKeepsWriting) {
    cl->m_bIgnoreInaccessible = true;
    proc->FileNotAvail("gone.txt");
    EXPECT_TRUE(proc->FilesInaccessible());
    EXPECT_FALSE(CDirEntry::m_bScanOnly);
}

// A stand-in for the run's messages, as the writing pipeline installs one:
// keeps texts and log-file lines, and opens no file.
class CStandIn : public CLogSink {
  public:
    void PrintString(const std::string &text) override { lines.push_back(text); }
    void PrintInfo(const CUserInfo &info) override { lines.push_back(info.GetInfoText()); }
    // Records the request and returns index 0 without touching the disk. The lines written
    // afterwards therefore carry the prefix "0: ".
    int OpenLogFile(const std::string &name) override {
        lines.push_back("open " + name);
        return 0;
    }
    bool WriteToLog(int index, const std::string &text) override {
        lines.push_back(std::to_string(index) + ": " + text);
        return true;
    }
    bool DeleteLogFile(int) override { return false; }
    std::vector<std::string> lines;
};

TEST_F(ProcessorTest, DivertedMessagesReachTheStandInUntilTheLogIsGivenBack) {
    CStandIn standIn;
    IKabRun &run = *proc;
    run.DivertLog(&standIn);
    run.Log()->PrintString("through the run");
    proc->GetLogMan()->PrintString("the program's own");
    cl->m_bRedirect = true;
    cl->m_bIgnoreInaccessible = true;
    proc->FileNotAvail("gone.txt");
    // A null pointer ends the diversion. It has to happen before standIn goes out of scope, as the
    // processor lives until TearDown and would keep a pointer to a dead object.
    run.DivertLog(nullptr);
    run.Log()->PrintString("after");
    EXPECT_EQ(standIn.lines, (std::vector<std::string>{"through the run", "the program's own", "open qorkab.log",
                                                       "0: # List of inaccessible files",
                                                       "0: # ==========================", "0: gone.txt"}));
    EXPECT_EQ(log->lines, std::vector<std::string>{"after"});
    EXPECT_EQ(proc->GetLogMan(), log) << "the former log manager itself comes back";
    EXPECT_FALSE(dir.Exists("qorkab.log"));
}

// A match needs the full name: the directory "dir" is not excluded because of "dir/a", and a
// trailing blank makes "b " a different name.
TEST_F(ProcessorTest, ExcludeThisComparesWholeNames) {
    cl->m_lExclude = {"dir/a", "b"};
    EXPECT_TRUE(proc->ExcludeThis("dir/a"));
    EXPECT_TRUE(proc->ExcludeThis("b"));
    EXPECT_FALSE(proc->ExcludeThis("dir"));
    EXPECT_FALSE(proc->ExcludeThis("b "));
    EXPECT_FALSE(proc->ExcludeThis(""));
}

// What became of a created archive between its open, in the directory
// "start", and the removal after a failed run.  Each row has a directory
// of its own, which the actions get; paths are relative to it.
using RowAction = std::function<void(const std::string &base)>;
// The two actions run at different moments: before creates the name prior to the opening, and
// after changes things between the opening and the removal.
struct PlaceRow {
    const char *why;
    const char *name;               // as typed, from start
    bool held;                      // a descriptor of the archive is held
    RowAction before;               // makes the name (null: a plain file)
    RowAction after;                // what happens to the archive then, if anything
    std::vector<const char *> gone; // names that must be gone
    std::vector<const char *> kept; // names that must stay
    const char *message;            // "" when the removal succeeds
};

// Uses lstat so that a link counts by itself. In the symbolic link row the target is deleted and
// l.kab left dangling; stat would report it as missing.
bool NameExists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Returns void because ASSERT_EQ leaves the function by a plain return.
void Move(const std::string &from, const std::string &to) { ASSERT_EQ(rename(from.c_str(), to.c_str()), 0); }

// The archive is removed where it was opened, whatever the current
// directory is and wherever its directory went; never a file that took its
// name, nor the archive moved elsewhere, and through a symbolic link the
// target, while the link stays.
TEST_F(ProcessorTest, DeleteArchiveRemovesTheArchiveFromWhereItWasOpened) {
    // Shared by the two rows where the directory is still in place under its old name but the
    // archive has left it.
    const char *noFile = "QORKAB: could not remove a.kab (error 4). No such file or directory";
    // The rows vary what happens to the name, the file and its directory. Renaming a directory
    // does not stop the removal, but moving the archive away or putting another file in its place
    // does, and then both files stay. An archive that someone else has already removed counts as
    // success, with no message.
    const PlaceRow rows[] = {
        {"-C into a directory with a file of its name",
         "a.kab",
         true,
         nullptr,
         [](const std::string &b) { ASSERT_EQ(chdir((b + "/start/sub").c_str()), 0); },
         {"start/a.kab"},
         {"start/sub/a.kab"},
         ""},
        {"the same without a descriptor held",
         "a.kab",
         false,
         nullptr,
         [](const std::string &b) { ASSERT_EQ(chdir((b + "/start/sub").c_str()), 0); },
         {"start/a.kab"},
         {"start/sub/a.kab"},
         ""},
        {"start directory renamed",
         "a.kab",
         true,
         nullptr,
         [](const std::string &b) { Move(b + "/start", b + "/moved"); },
         {"moved/a.kab"},
         {"moved/sub/a.kab"},
         ""},
        {"a directory in the name renamed",
         "sub/a.kab",
         true,
         nullptr,
         [](const std::string &b) { Move(b + "/start/sub", b + "/start/renamed"); },
         {"start/renamed/a.kab"},
         {"start/a.kab"},
         ""},
        {"a symbolic link",
         "l.kab",
         true,
         [](const std::string &b) { ASSERT_EQ(symlink("sub/a.kab", (b + "/start/l.kab").c_str()), 0); },
         nullptr,
         {"start/sub/a.kab"},
         {"start/l.kab", "start/a.kab"},
         ""},
        {"moved to another name",
         "a.kab",
         true,
         nullptr,
         [](const std::string &b) { Move(b + "/start/a.kab", b + "/start/b.kab"); },
         {"start/a.kab"},
         {"start/b.kab"},
         noFile},
        {"moved to another directory under its name",
         "a.kab",
         true,
         nullptr,
         [](const std::string &b) { Move(b + "/start/a.kab", b + "/a.kab"); },
         {"start/a.kab"},
         {"a.kab"},
         noFile},
        {"moved to another directory, its own renamed",
         "a.kab",
         true,
         nullptr,
         [](const std::string &b) {
             // The archive leaves first, while the path through start still works; then the
             // directory is renamed. The message differs from that of the row above, where the
             // directory kept its name.
             Move(b + "/start/a.kab", b + "/a.kab");
             Move(b + "/start", b + "/moved");
         },
         {},
         {"a.kab"},
         "QORKAB: could not remove a.kab (error 4). moved away from its name"},
        {"another file under its name",
         "a.kab",
         true,
         nullptr,
         [](const std::string &b) {
             // The order matters: the archive must give up its name first, since a rename onto an
             // existing file would replace it and delete the archive.
             Move(b + "/start/a.kab", b + "/start/b.kab");
             Move(b + "/start/sub/a.kab", b + "/start/a.kab");
         },
         {},
         {"start/a.kab", "start/b.kab"},
         "QORKAB: could not remove a.kab (error 4). another file has taken its name"},
        {"removed by another",
         "a.kab",
         true,
         nullptr,
         [](const std::string &b) { ASSERT_EQ(unlink((b + "/start/a.kab").c_str()), 0); },
         {"start/a.kab"},
         {},
         ""},
    };
    int index = 0;
    for (const PlaceRow &row : rows) {
        SCOPED_TRACE(row.why);
        Reset();
        // The rows rename and empty directories, so each gets a tree of its own: r0, r1 and so on.
        const std::string relative = "r" + std::to_string(index++);
        // Must be an absolute path, because the actions and checks use it after the current
        // directory has changed.
        const std::string base = dir / relative;
        dir.Write(relative + "/start/a.kab", "archive");
        // A file with the archive's name in another directory, to catch a removal that goes by the
        // name from the wrong place.
        dir.Write(relative + "/start/sub/a.kab", "unrelated");
        if (row.before)
            row.before(base);
        ASSERT_EQ(chdir((base + "/start").c_str()), 0);
        // A writable copy of the name, needed because m_pArchives is a plain char pointer.
        char name[64];
        std::snprintf(name, sizeof name, "%s", row.name);
        cl->m_iCommand = kCmdList;
        cl->m_pArchives = name;
        RunReported(); // fills the archive name
        // Opening follows a symbolic link, so for l.kab the descriptor belongs to sub/a.kab, the
        // file that must disappear.
        const int fd = open(row.name, O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The place is taken while the descriptor is open and the current directory is still
        // start, because the name is relative. The row's later action must not run before this.
        CFilePlace place = FilePlaceOf(fd, row.name);
        if (!row.held)
            close(fd);
        // A held descriptor is passed on open and not closed here; -1 means that none is held. In
        // that case the removal has just the place to go by.
        proc->HoldArchive(row.held ? fd : -1, -1, std::move(place));
        if (row.after)
            row.after(base);
        // Stays empty when nothing is thrown, which is how the rows express success.
        std::string message;
        try {
            proc->deleteArchive();
        } catch (const CExcept &e) {
            message = e.GetMsg();
        }
        EXPECT_EQ(message, row.message);
        for (const char *path : row.gone)
            EXPECT_FALSE(NameExists(base + "/" + path)) << path;
        for (const char *path : row.kept)
            EXPECT_TRUE(NameExists(base + "/" + path)) << path;
        // The array name ends with this turn of the loop, so the command line must not keep
        // pointing to it.
        cl->m_pArchives = nullptr;
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
}

// Statistics would be a second line in the log. The single line is the error itself.
TEST_F(ProcessorTest, StatisticsAreNotPrintedWhenTheCommandFails) {
    cl->m_iCommand = kCmdMerge;
    cl->m_pArchives = kArchive;
    cl->m_bStatistics = true;
    EXPECT_EQ(RunReported(), 100) << "merge of one archive fails";
    EXPECT_EQ(log->lines.size(), 1u);
}

TEST_F(ProcessorTest, ErrnoLeftOverFromEarlierCallsIsNotQuoted) {
    cl->m_iCommand = kCmdNone;
    // A stale error number. The expected message ends right after the code, whereas a real open
    // failure is followed by the system's text.
    errno = ENOENT;
    EXPECT_EQ(RunReported(), 21);
    ASSERT_EQ(log->lines.size(), 1u);
    EXPECT_EQ(log->lines[0],
              "QORKAB: please specify a command (one of -c, -x, -t, -d, -a, -m, -l, -S, -M) (error 21). ");
}

// A body that throws, with the status and the one line RunAndReport must make of it.
struct ReportRow {
    std::function<void()> body;
    int status;
    std::string printed;
    const char *why;
};

// The two string errors have codes of their own, 33 and 34. A std::runtime_error gets none and
// ends up with status 32, like a thrown int. The memory text is the one the caller passes in, so
// it matches the argument below.
TEST_F(ProcessorTest, EntryReportsEveryKindOfFailure) {
    const ReportRow rows[] = {
        {[] { throw CReadExcept("r"); }, 5, "QORKAB: error reading from r (error 5). ", "CExcept keeps its code"},
        {[] { throw std::out_of_range("x"); }, 33, "string: out_of_range-exception", "out of range"},
        {[] { throw std::length_error("x"); }, 34, "string: length_error", "length error"},
        {[] { throw std::bad_alloc(); }, 2, "QORKAB: can not allocate new memory", "memory"},
        {[] { throw 7; }, 32, "QORKAB: unexpected exception thrown", "anything else"},
        {[] { throw std::runtime_error("x"); }, 32, "QORKAB: unexpected exception thrown", "other std exception"},
    };
    for (const ReportRow &row : rows) {
        log->lines.clear();
        // One processor serves all rows, so the status is cleared; a value left by the row before
        // could hide a missing one.
        proc->SetErrorCode(0);
        RunAndReport(*proc, "QORKAB: can not allocate new memory", row.body);
        EXPECT_EQ(proc->GetErrorCode(), row.status) << row.why;
        ASSERT_EQ(log->lines.size(), 1u) << row.why;
        EXPECT_EQ(log->lines[0], row.printed) << row.why;
    }
}

// The body swallows the exception and returns normally, yet the status is 6. Creating or throwing
// a COpenExcept is thus enough to set it, and a command that reports an error and carries on still
// ends with a failure status.
TEST_F(ProcessorTest, ExceptionCaughtInsideTheRunStillDecidesTheStatus) {
    RunAndReport(*proc, "", [] {
        try {
            throw COpenExcept("list.lst");
        } catch (const CExcept &) {
            // a command that reports and goes on
        }
    });
    EXPECT_EQ(proc->GetErrorCode(), 6);
}

} // namespace
