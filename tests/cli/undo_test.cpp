// Runs that fail at the edges of writing an archive: while the archive is
// opened, when a signal comes after the last entry, and when giving the
// archive back fails itself.  The failures are injected into the program's
// system calls on the archive by strace (-P the archive, -e inject=...), so
// the program runs unchanged.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/kabfmt.h"
#include "support/needs.h"
#include "support/run.h"
#include "support/sanitized.h"
#include "support/scratch.h"

namespace {

using testsupport::RunQorkab;
using testsupport::RunResult;
using testsupport::ScratchDir;

using testsupport::CallsOn;
using testsupport::HaveStrace;
using testsupport::RealPath;
using testsupport::RunTraced;

// A sanitized program under strace costs a second a run: it is signalled
// at the first two and the last four calls on the archive, around the
// moment that divides the two outcomes, instead of at every call.
constexpr bool kSignalEveryCall = !testsupport::kSlowProgram;

class FailedRunUndo : public ::testing::Test {
  protected:
    void SetUp() override {
        QOR_TEST_NEEDS_COMMAND("strace", "strace");
        if (!HaveStrace())
            GTEST_SKIP() << "strace cannot trace here";
        dir.Write("f", "content of f\n");
        dir.Write("g", "content of g\n");
    }
    ScratchDir dir;
};

// Create fails right after it made its file (the stream over the descriptor,
// the emptying): no file of that name stays.  A file that was there before
// keeps its bytes, and append to a missing file makes none either.  A file
// that another process moved to another name while the emptying waited is
// no longer the run's to remove: it stays under its new name.
TEST_F(FailedRunUndo, AFailedOpenLeavesNoFileBehind) {
    struct Case {
        const char *why;
        const char *command;
        const char *injection;
        bool existed;
        bool moved; // to moved.kab once the run made it
    };
    const Case cases[] = {
        {"create, stream", "-cf", "fcntl:error=EIO:when=1", false, false},
        {"create, emptying", "-cf", "ftruncate:error=EIO", false, false},
        {"create over a file, emptying", "-cf", "ftruncate:error=EIO", true, false},
        {"append to a missing file, stream", "-af", "fcntl:error=EIO:when=1", false, false},
        {"create, moved meanwhile, emptying", "-cf", "ftruncate:error=EIO:delay_enter=2000000", false, true},
    };
    // Moves a.kab away as soon as it is there (up to 20 s).
    const std::string mover = "(for i in $(seq 2000); do [ -e a.kab ] && exec mv a.kab moved.kab; sleep 0.01; done) & ";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        if (c.existed)
            dir.Write("a.kab", "former bytes");
        const std::string archive = RealPath(dir.path()) + "/a.kab";
        const std::string moved = RealPath(dir.path()) + "/moved.kab";
        const auto run = RunTraced(dir.path(), "-P " + archive + " -P " + moved + " -e inject=" + c.injection,
                                   std::string(c.command) + " a.kab f", c.moved ? mover : "");
        EXPECT_EQ(run.status, 6);
        EXPECT_EQ(run.out, "QORKAB: error opening a.kab (error 6). Input/output error\n");
        EXPECT_EQ(dir.Exists("a.kab") ? dir.Read("a.kab") : "(none)", c.existed ? "former bytes" : "(none)");
        EXPECT_EQ(dir.Exists("moved.kab"), c.moved);
        unlink((dir / "a.kab").c_str());
        unlink((dir / "moved.kab").c_str());
    }
}

// A signal at any system call on the archive ends the run in one of two
// ways only: interrupted (128 + the signal, the archive removed or as it
// was), up to the moment the complete archive is closed; or, after it,
// with the run's own status and the complete archive.  Never 128 + the
// signal with the archive written.  SIGTERM finds that moment; the other
// signals whose default would end the program where it stands (Ctrl-\,
// kill -USR1, an alarm, the first and the last real-time signal), each at
// its default as a shell leaves it, end the run at a write of the archive
// as SIGTERM does.
TEST_F(FailedRunUndo, ALateSignalEitherUndoesTheRunOrChangesNothing) {
    kabfmt::ArchiveWriter source;
    source.AddFile("s", "entry of the source\n");
    dir.Write("s.kab", source.Serialize());
    struct Case {
        const char *why;
        const char *args;
        bool extends; // writes behind a former archive (of f alone)
    };
    const Case cases[] = {
        {"create", "-cf a.kab f g", false},
        {"append", "-af a.kab g", true},
        {"merge", "-mf 's.kab a.kab'", true},
    };
    const std::string traced = RealPath(dir.path()) + "/a.kab";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        std::string former;
        if (c.extends) {
            ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "a.kab", "f"}).status, 0);
            former = dir.Read("a.kab");
        }
        const auto reset = [&] {
            if (c.extends)
                dir.Write("a.kab", former);
            else
                unlink((dir / "a.kab").c_str());
        };
        const std::vector<std::string> calls = CallsOn(dir.path(), traced, c.args);
        ASSERT_GT(calls.size(), 2u);
        const std::string complete = dir.Read("a.kab");
        reset();

        const auto signalAt = [&](const std::string &name, int nth, const char *signal) {
            return RunTraced(
                dir.path(),
                "-P " + traced + " -e inject=" + name + ":signal=" + signal + ":when=" + std::to_string(nth), c.args);
        };
        const auto asBefore = [&] { return c.extends ? dir.Read("a.kab") == former : !dir.Exists("a.kab"); };
        std::map<std::string, int> seen;
        std::vector<bool> interrupted;
        std::vector<std::string> signalled;
        int writes = 0;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            // The nth call of its name.
            const std::string &name = calls[i];
            const int nth = ++seen[name];
            SCOPED_TRACE(name + " #" + std::to_string(nth));
            if (name == "write") {
                ++writes;
                for (const int number : {SIGQUIT, SIGUSR1, SIGALRM, SIGRTMIN, SIGRTMAX}) {
                    const std::string signal = std::to_string(number);
                    const auto run = signalAt(name, nth, signal.c_str());
                    EXPECT_EQ(run.status, 128 + number) << "signal " << signal << "\n" << run.out;
                    EXPECT_EQ(run.out, "") << "signal " << signal;
                    EXPECT_TRUE(asBefore()) << "signal " << signal << ": the archive stays written";
                    reset();
                }
            }
            if (!kSignalEveryCall && i >= 2 && i + 4 < calls.size())
                continue;
            signalled.push_back(name + " #" + std::to_string(nth));
            const auto run = signalAt(name, nth, "SIGTERM");
            if (run.status == 128 + SIGTERM) {
                EXPECT_TRUE(asBefore()) << "interrupted, and the archive stays written";
            } else {
                EXPECT_EQ(run.status, 0);
                EXPECT_TRUE(dir.Exists("a.kab") && dir.Read("a.kab") == complete);
            }
            EXPECT_EQ(run.out, "");
            interrupted.push_back(run.status == 128 + SIGTERM);
            reset();
        }
        EXPECT_GT(writes, 0);
        // One moment divides the two: interrupted before it, settled after.
        EXPECT_TRUE(interrupted.front());
        EXPECT_FALSE(interrupted.back());
        for (std::size_t i = 1; i < interrupted.size(); ++i)
            EXPECT_TRUE(interrupted[i - 1] || !interrupted[i])
                << "settled at " << signalled[i - 1] << ", then interrupted at " << signalled[i];
    }
}

// When giving the archive back fails too, the run says so after the failure
// that brought it there, and ends with 4 whatever that failure was.  An
// archive that is as it was (an append that wrote nothing) needs no cut
// back, and no failure of one is claimed.
TEST_F(FailedRunUndo, AFailedCutBackOrRemovalIsReported) {
    kabfmt::FileOptions stored;
    stored.storage = kabfmt::Storage::Stored;
    kabfmt::ArchiveWriter source;
    source.AddFile("big", std::string(300000, 'b'), stored);
    struct Case {
        const char *why;
        const char *args;
        std::string tracing;  // besides -P the archive
        bool extends;         // writes behind a former archive
        bool sizeLimit;       // runs under a file-size limit
        std::string expected; // the program's messages
        int status = 4;
    };
    const std::string eio = "Input/output error";
    // The archive is removed by its name from the directory the run started
    // in, held open: strace matches that call by the directory.
    const std::string startDir = "-P " + RealPath(dir.path()) + " ";
    const Case cases[] = {
        {"append of a file and a missing name", "-af a.kab g missing", "-e inject=ftruncate,truncate:error=EIO", true,
         false, "QORKAB: file 'missing' is inaccessible\nQORKAB: could not cut back a.kab (error 4). " + eio + "\n", 4},
        {"append of a missing name alone", "-af a.kab missing", "-e inject=ftruncate,truncate:error=EIO", true, false,
         "QORKAB: file 'missing' is inaccessible\n", 44},
        {"append interrupted", "-af a.kab g",
         "-e inject=write:signal=SIGTERM:when=1 -e inject=ftruncate,truncate:error=EIO", true, false,
         "QORKAB: could not cut back a.kab (error 4). " + eio + "\n"},
        {"merge cut at the file-size limit", "-mf 's.kab a.kab'", "-e inject=ftruncate:error=EIO", true, true,
         "QORKAB: error writing to a.kab (error 4). File too large\nQORKAB: could not cut back a.kab (error 4). " +
             eio + "\n"},
        {"merge interrupted", "-mf 's.kab a.kab'",
         "-e inject=write:signal=SIGTERM:when=1 -e inject=ftruncate:error=EIO", true, false,
         "QORKAB: could not cut back a.kab (error 4). " + eio + "\n"},
        {"create of a missing name", "-cf a.kab f missing", startDir + "-e inject=unlink,unlinkat:error=EACCES", false,
         false,
         "QORKAB: file 'missing' is inaccessible\nQORKAB: could not remove a.kab (error 4). Permission denied\n"},
    };
    dir.Write("s.kab", source.Serialize());
    const std::string traced = RealPath(dir.path()) + "/a.kab";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        if (c.extends) {
            ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "a.kab", "f"}).status, 0);
        }
        // 64 blocks are 32 or 64 KiB, whichever unit the shell counts in:
        // the merge's copy of 300,000 bytes fails half-way.
        const auto run = RunTraced(dir.path(), "-P " + traced + " " + c.tracing, c.args,
                                   c.sizeLimit ? "trap '' XFSZ; ulimit -f 64; " : "");
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.expected);
        unlink((dir / "a.kab").c_str());
    }
}

// A merge whose read of the source fails (here its last, behind pieces
// already written) says so with the system's reason, and cuts the target
// back.
TEST_F(FailedRunUndo, AFailedMergeReadSaysWhy) {
    kabfmt::FileOptions stored;
    stored.storage = kabfmt::Storage::Stored;
    kabfmt::ArchiveWriter source;
    source.AddFile("big", std::string(300000, 's'), stored);
    dir.Write("s.kab", source.Serialize());
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "t.kab", "f"}).status, 0);
    const std::string target = dir.Read("t.kab");
    const std::string args = "-mf 's.kab t.kab'";
    const std::string traced = RealPath(dir.path()) + "/s.kab";
    const std::vector<std::string> calls = CallsOn(dir.path(), traced, args);
    ASSERT_GT(dir.Read("t.kab").size(), target.size()) << "the merge runs";
    dir.Write("t.kab", target);
    const auto reads = std::count(calls.begin(), calls.end(), "read");
    const auto run =
        RunTraced(dir.path(), "-P " + traced + " -e inject=read:error=EIO:when=" + std::to_string(reads), args);
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, "QORKAB: error reading from s.kab (error 5). Input/output error\n");
    EXPECT_TRUE(dir.Read("t.kab") == target) << "the target changed";
}

} // namespace
