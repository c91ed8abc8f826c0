// The archive tool under conditions a careful user meets: appends to files
// that are not archives, two writers at once, signals, a full file system,
// another user racing the extraction, long names, -j over a damaged entry,
// files that change size, bad list files, a code-page database that is no
// regular file, links and FIFOs in place of the files the program writes by
// its own names or raced in under them, links in the archive's place and
// under its default name, a lease on the archive, a directory renamed under
// a create, few descriptors, signals the parent blocked, and hostile names
// on a terminal.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kabfmt/oldfixture.h"
#include "support/acl.h"
#include "support/kabfmt.h"
#include "support/needs.h"
#include "support/run.h"
#include "support/sanitized.h"
#include "support/scratch.h"
#include "support/treepath.h"

namespace {

using testsupport::RunQorkab;
using testsupport::RunQorkabAsUser;
using testsupport::RunQorkabUnder;
using testsupport::ScratchDir;
using testsupport::StartQorkab;

// Bytes that hardly compress, so the program's work grows with their size.
std::string RobustNoise(std::size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (char &c : bytes) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

int64_t SizeOf(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

mode_t ModeOf(const std::string &path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// A run's arguments as one line, for a row's trace.
std::string RobustArgsLine(const std::vector<std::string> &args) {
    std::string line;
    for (const std::string &arg : args)
        line += arg + " ";
    return line;
}

bool ParsesWith(const std::string &bytes, const std::vector<std::string> &names) {
    const auto parsed = kabfmt::ParseArchive(bytes);
    if (!parsed.ok() || parsed.archive.entries.size() != names.size())
        return false;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (parsed.archive.entries[i].name != names[i])
            return false;
    return true;
}

TEST(AppendTarget, MissingEmptyForeignAndTornFiles) {
    ScratchDir dir;
    dir.Write("f", "content of f\n");
    // Missing and empty targets become new archives.
    for (const bool exists : {false, true}) {
        SCOPED_TRACE(exists ? "empty file" : "missing file");
        if (exists)
            dir.Write("new.kab", "");
        const auto run = RunQorkab(dir.path(), {"-af", "new.kab", "f"});
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_TRUE(ParsesWith(dir.Read("new.kab"), {"f"}));
        EXPECT_EQ(RunQorkab(dir.path(), {"-df", "new.kab"}).status, 0);
        unlink((dir / "new.kab").c_str());
    }
    // A file that is not an archive, and an archive that ends inside an
    // entry: refused and left byte for byte.
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "whole.kab", "f"}).status, 0);
    const std::string whole = dir.Read("whole.kab");
    struct Case {
        const char *why;
        std::string bytes;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"text file", "just some text\n", 12, "QORKAB: invalid archive t.kab\n"},
        {"older version", "KAB 2.00", 12, "QORKAB: invalid archive t.kab\n"},
        {"torn entry", whole.substr(0, whole.size() - 3), 5, "QORKAB: error reading from t.kab (error 5). \n"},
        {"torn header", whole + "RG", 5, "QORKAB: error reading from t.kab (error 5). \n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        dir.Write("t.kab", c.bytes);
        const auto run = RunQorkab(dir.path(), {"-af", "t.kab", "f"});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.message);
        EXPECT_EQ(dir.Read("t.kab"), c.bytes);
    }
}

TEST(AppendTarget, TwoConcurrentAppendsBothLand) {
    ScratchDir dir;
    dir.Write("f", "first\n");
    dir.Write("big1", RobustNoise(4 << 20, 1));
    dir.Write("big2", RobustNoise(4 << 20, 2));
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "a.kab", "f"}).status, 0);
    auto first = StartQorkab(dir.path(), {"-af", "a.kab", "big1"});
    auto second = StartQorkab(dir.path(), {"-af", "a.kab", "big2"});
    const auto one = testsupport::Finish(first);
    const auto two = testsupport::Finish(second);
    EXPECT_EQ(one.status, 0) << one.out;
    EXPECT_EQ(two.status, 0) << two.out;
    const auto parsed = kabfmt::ParseArchive(dir.Read("a.kab"));
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    ASSERT_EQ(parsed.archive.entries.size(), 3u);
    EXPECT_EQ(RunQorkab(dir.path(), {"-df", "a.kab"}).status, 0);
}

// True when the child has stopped, false when it has ended (left for Finish
// to collect).
bool StopChild(pid_t pid) {
    kill(pid, SIGSTOP);
    siginfo_t info{};
    while (waitid(P_PID, pid, &info, WSTOPPED | WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    if (info.si_code != CLD_STOPPED)
        return false;
    while (waitid(P_PID, pid, &info, WSTOPPED) < 0 && errno == EINTR) {
    }
    return true;
}

// True when the child has ended (left for Finish to collect).
bool Ended(pid_t pid) {
    siginfo_t info{};
    while (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == EINTR) {
    }
    return info.si_pid == pid;
}

// Where a run stands for a signal: not yet far enough, at the point the
// test means, or already past it.
enum class Moment { Early, Now, Late };

// Sends `signal` when `when` says Now and returns the run's status, or -1
// when the run went past that point or ended first: on a loaded machine a
// run can get there between two looks.  The run goes on unhindered until a
// look finds it at its point; then it is stopped and looked at again, so
// that it is exactly where `when` saw it when the signal arrives.  Stopped
// at every look instead, it would hardly move on a busy machine.
int Interrupt(testsupport::Child child, int signal, const std::function<Moment()> &when) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool sent = false;
    for (;;) {
        // A run still short of the point after a minute hangs: the signal
        // must end it all the same.
        const bool overdue = std::chrono::steady_clock::now() >= deadline;
        const Moment glance = when();
        if (glance == Moment::Late || (glance == Moment::Early && !overdue && Ended(child.pid)))
            break;
        if (glance == Moment::Early && !overdue) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (!StopChild(child.pid))
            break;
        const Moment moment = when();
        sent = moment == Moment::Now || (moment == Moment::Early && overdue);
        if (sent)
            kill(child.pid, signal);
        kill(child.pid, SIGCONT);
        if (sent || moment == Moment::Late)
            break;
    }
    const int status = testsupport::Finish(child).status;
    return sent ? status : -1;
}

// Starts the run again until one is signalled at its point; `undo` removes
// what a run that went past left behind.
int InterruptOneRun(const std::function<testsupport::Child()> &start, int signal, const std::function<Moment()> &when,
                    const std::function<void()> &undo) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int status = Interrupt(start(), signal, when);
        if (status >= 0)
            return status;
        undo();
    }
    ADD_FAILURE() << "no run was met at its point";
    return -1;
}

// A file of 32 MiB stands in for a large one: signalled while the first
// half of it is written, the run is still busy for many more blocks.  The
// sanitizers slow the program down enough for a quarter of that.
constexpr std::size_t kLargeSize = testsupport::kSlowProgram ? 8 << 20 : 32 << 20;

// Now while between a quarter and a half of the large file is written.
// Past that the run may be in its last steps, where a signal no longer
// undoes what it did: after a complete archive it changes nothing, after
// the last extracted file it only sets the status.
Moment WhileLargeIsWritten(int64_t written) {
    if (written <= static_cast<int64_t>(kLargeSize / 4))
        return Moment::Early;
    return written < static_cast<int64_t>(kLargeSize / 2) ? Moment::Now : Moment::Late;
}

TEST(Interrupted, CreateAppendAndExtractEndAsFailedRuns) {
    ScratchDir dir;
    dir.Write("src/d/big", RobustNoise(kLargeSize, 3));
    dir.Write("src/small", "small\n");
    ASSERT_EQ(RunQorkab(dir / "src", {"-cf", "../full.kab", "d"}).status, 0);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        // Create: no archive stays.
        int status = InterruptOneRun(
            [&] {
                return StartQorkab(dir / "src", {"-cf", "../c.kab", "d"});
            },
            signal, [&] { return WhileLargeIsWritten(SizeOf(dir / "c.kab")); },
            [&] { unlink((dir / "c.kab").c_str()); });
        EXPECT_EQ(status, 128 + signal);
        EXPECT_FALSE(dir.Exists("c.kab"));

        // Append: the former archive, byte for byte.
        ASSERT_EQ(RunQorkab(dir / "src", {"-cf", "../a.kab", "small"}).status, 0);
        const std::string former = dir.Read("a.kab");
        status = InterruptOneRun(
            [&] {
                return StartQorkab(dir / "src", {"-af", "../a.kab", "d"});
            },
            signal, [&] { return WhileLargeIsWritten(SizeOf(dir / "a.kab") - static_cast<int64_t>(former.size())); },
            [&] { dir.Write("a.kab", former); });
        EXPECT_EQ(status, 128 + signal);
        // Compared whole, not printed: a difference would print megabytes.
        EXPECT_TRUE(dir.Read("a.kab") == former) << "the former archive changed";

        // Extract into an existing directory: no temporary file, and the
        // directory gets its mode back.
        const auto makeTarget = [&] {
            testsupport::RunShell(dir.path(), "rm -rf out");
            ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
            ASSERT_EQ(mkdir((dir / "out/d").c_str(), 0751), 0);
        };
        makeTarget();
        const auto temporary = [&] {
            if (dir.Exists("out/d/big"))
                return Moment::Late;
            DIR *d = opendir((dir / "out/d").c_str());
            int64_t size = 0;
            while (dirent *e = d ? readdir(d) : nullptr)
                if (e->d_name[0] != '.')
                    size = std::max(size, SizeOf(dir / "out/d/" + e->d_name));
            if (d)
                closedir(d);
            return WhileLargeIsWritten(size);
        };
        status = InterruptOneRun(
            [&] {
                return StartQorkab(dir.path(), {"-xf", "full.kab", "-R", "out"});
            },
            signal, temporary, makeTarget);
        EXPECT_EQ(status, 128 + signal);
        EXPECT_EQ(testsupport::RunShell(dir.path(), "ls -A out/d").out, "");
        EXPECT_EQ(ModeOf(dir / "out/d"), 0751u);
        testsupport::RunShell(dir.path(), "rm -rf out c.kab a.kab");
    }
}

// Many small files, written on several threads: the interrupted run ends
// as a failed one, and every file it leaves is whole under its own name.
TEST(Interrupted, ExtractOfManySmallFilesLeavesOnlyWholeFiles) {
    ScratchDir dir;
    for (int i = 0; i < 3000; ++i)
        dir.Write("src/m/d" + std::to_string(i / 100) + "/f" + std::to_string(i),
                  RobustNoise(static_cast<std::size_t>(i % 4000), static_cast<unsigned>(i)));
    ASSERT_EQ(RunQorkab(dir / "src", {"-cf", "../m.kab", "m"}).status, 0);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const int status = InterruptOneRun(
            [&] {
                return StartQorkab(dir.path(), {"-xf", "m.kab", "-R", "out"});
            },
            signal, [&] { return dir.Exists("out/m/d3") ? Moment::Now : Moment::Early; },
            [&] { testsupport::RunShell(dir.path(), "rm -rf out"); });
        EXPECT_EQ(status, 128 + signal);
        EXPECT_EQ(testsupport::RunShell(dir.path(), "(cd out && find . -type f | xargs -r md5sum) > sums && "
                                                    "cd src && md5sum --quiet -c ../sums && echo whole")
                      .out,
                  "whole\n");
        testsupport::RunShell(dir.path(), "rm -rf out sums");
    }
}

// A full file system: the last buffered bytes fail only when the archive
// or the extracted file is closed.  Needs root for the mount.
TEST(FullFileSystem, FailureAtCloseIsAWriteError) {
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "fs").c_str(), 0755), 0);
    const testsupport::SmallFileSystem fs(dir / "fs", "64k");
    if (!fs.Mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    // Fills what is left, so that the next page of any file fails.
    const auto fill = [&] { testsupport::RunShell(dir.path(), "cat /dev/zero > fs/filler 2>/dev/null"); };
    const auto unfill = [&] { unlink((dir / "fs/filler").c_str()); };
    dir.Write("small", RobustNoise(500, 4));
    ASSERT_EQ(mkdir((dir / "fs/out").c_str(), 0755), 0);

    // Create: status 4 and no archive.
    fill();
    auto run = RunQorkab(dir.path(), {"-cf", "fs/c.kab", "small"});
    EXPECT_EQ(run.status, 4) << run.out;
    EXPECT_FALSE(dir.Exists("fs/c.kab"));
    unfill();

    // Append: an archive that ends 100 bytes before a page boundary gets
    // an entry of more than 500 bytes, so the write at close fails half-way;
    // the archive is cut back to its former bytes.
    kabfmt::ArchiveWriter writer;
    kabfmt::FileOptions stored;
    stored.storage = kabfmt::Storage::Stored;
    writer.AddFile("pad", std::string(4096 - 100 - 8 - 34 - 4 - 6 - 4, 'p'), stored);
    const std::string former = writer.Serialize();
    ASSERT_EQ(former.size(), 4096u - 100u);
    dir.Write("fs/a.kab", former);
    fill();
    run = RunQorkab(dir.path(), {"-af", "fs/a.kab", "small"});
    EXPECT_EQ(run.status, 4) << run.out;
    EXPECT_EQ(dir.Read("fs/a.kab"), former);

    // Extract: a file that cannot be completed leaves no temporary file.
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "x.kab", "small"}).status, 0);
    run = RunQorkab(dir.path(), {"-xf", "x.kab", "-R", "fs/out"});
    EXPECT_EQ(run.status, 4) << run.out;
    EXPECT_EQ(testsupport::RunShell(dir.path(), "ls -A fs/out").out, "");
}

// A write past the file-size limit (ulimit -f, a service's limit), with
// SIGXFSZ at its default as a user's shell leaves it, is a failed write:
// 4 with the system's reason, an archive a few blocks below the limit as it
// was (create over it: removed, as on any failure), the file being
// extracted (the archive's first) gone with no temporary file beside it,
// nothing else left.
TEST(FileSizeLimit, AWritePastItIsAFailedWrite) {
    ScratchDir dir;
    dir.Write("small", "small\n");
    dir.Write("mid", RobustNoise(100000, 8));
    dir.Write("big", RobustNoise(300000, 9));
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "full.kab", "small", "big"}).status, 0);
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "former.kab", "mid"}).status, 0);
    const std::string former = dir.Read("former.kab");
    const long limit = static_cast<long>(former.size() / 512) + 4;
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    const std::string tooLarge = " (error 4). File too large\n";
    const struct {
        const char *why;
        const char *cwd;
        std::vector<std::string> args;
        std::string out;
        const char *left; // in cwd, by name
    } rows[] = {
        {"append",
         ".",
         {"-af", "a.kab", "big"},
         "QORKAB: error writing to a.kab" + tooLarge,
         "a.kab big former.kab full.kab mid out small"},
        {"create over an archive",
         ".",
         {"-cf", "a.kab", "mid", "big"},
         "QORKAB: error writing to a.kab" + tooLarge,
         "big former.kab full.kab mid out small"},
        {"extract",
         "out",
         {"-xf", "../full.kab"},
         "QORKAB: processing archive ../full.kab (version 2.01)\nQORKAB: error writing to big" + tooLarge,
         ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        dir.Write("a.kab", former);
        const testsupport::RunResult run = testsupport::RunQorkabWithFileSizeLimit(dir / row.cwd, row.args, limit);
        EXPECT_EQ(run.status, 4) << run.out;
        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(testsupport::RunShell(dir / row.cwd, "echo $(ls -A)").out, std::string(row.left) + "\n");
        EXPECT_TRUE(!dir.Exists("a.kab") || dir.Read("a.kab") == former) << "the archive changed";
        unlink((dir / "a.kab").c_str());
    }
}

// Another user who can write into the extraction directory swaps links to
// a victim outside it under every name he sees, while entries with mode
// 04777 are extracted: the victim's mode never changes.
TEST(ExtractRace, ModesNeverReachAFileOutsideTheTarget) {
    ScratchDir dir;
    dir.Write("victim", "unmodified");
    ASSERT_EQ(chmod((dir / "victim").c_str(), 0600), 0);
    kabfmt::ArchiveWriter writer;
    for (int i = 0; i < 300; ++i) {
        writer.AddDirectory("d" + std::to_string(i)).mode = 042777;
        writer.AddFile("f" + std::to_string(i), "x").mode = 0104777;
    }
    dir.Write("a.kab", writer.Serialize());
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0777), 0);
    std::atomic<bool> done{false};
    std::thread attacker([&] {
        const std::string out = dir / "out";
        for (unsigned round = 0; !done; ++round) {
            DIR *d = opendir(out.c_str());
            if (d == nullptr)
                continue;
            while (dirent *e = readdir(d)) {
                const std::string name = e->d_name;
                if (name[0] == '.' || name.find("moved") != std::string::npos)
                    continue;
                const std::string path = out + "/" + name;
                const std::string link = out + "/.link" + std::to_string(round);
                symlink((dir / "victim").c_str(), link.c_str());
                if (rename(link.c_str(), path.c_str()) != 0) {
                    // A directory: move it aside and put the link in its place.
                    rename(path.c_str(), (path + "moved" + std::to_string(round)).c_str());
                    rename(link.c_str(), path.c_str());
                }
                unlink(link.c_str());
            }
            closedir(d);
        }
    });
    for (int run = 0; run < 3; ++run)
        RunQorkab(dir.path(), {"-xf", "a.kab", "-R", "out"});
    done = true;
    attacker.join();
    EXPECT_EQ(ModeOf(dir / "victim"), 0600u);
    EXPECT_EQ(dir.Read("victim"), "unmodified");
}

TEST(ExtractTarget, LongNamesAndForceKeepingTheOldFile) {
    ScratchDir dir;
    const std::string longName(255, 'n');
    dir.Write("src/" + longName, "long\n");
    ASSERT_EQ(RunQorkab(dir / "src", {"-cf", "../l.kab", longName}).status, 0);
    auto run = RunQorkab(dir.path(), {"-xf", "l.kab", "-R", "out"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(dir.Read("out/" + longName), "long\n");

    // -j over an existing file with a damaged entry: the old file stays.
    kabfmt::ArchiveWriter writer;
    writer.AddFile("keep", "new content").crc = 1;
    dir.Write("bad.kab", writer.Serialize());
    dir.Write("out/keep", "old content");
    run = RunQorkab(dir.path(), {"-xjf", "bad.kab", "-R", "out"});
    EXPECT_EQ(run.status, 12) << run.out;
    EXPECT_EQ(dir.Read("out/keep"), "old content");
}

TEST(CreateSource, FileThatDeliversFewerBytesThanItsSize) {
    const char *kSysFile = "/sys/kernel/mm/transparent_hugepage/enabled";
    if (access(kSysFile, R_OK) != 0)
        GTEST_SKIP() << kSysFile << " is not there";
    ScratchDir dir;
    const auto run = RunQorkab(dir.path(), {"-cf", "s.kab", kSysFile});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.rfind(std::string("QORKAB: file '") + kSysFile + "' changed size while archiving (", 0), 0u)
        << run.out;
    EXPECT_TRUE(dir.Exists("s.kab"));
    EXPECT_EQ(RunQorkab(dir.path(), {"-df", "s.kab"}).status, 0);
}

TEST(CreateSource, BadDirectoryListsAndSpecialFiles) {
    ScratchDir dir;
    dir.Write("f", "f\n");
    dir.Write("a.kab", "precious");
    // -C is checked before the archive is opened.
    auto run = RunQorkab(dir.path(), {"-cf", "a.kab", "-C", "/nonexistent", "f"});
    EXPECT_EQ(run.status, 102) << run.out;
    EXPECT_EQ(dir.Read("a.kab"), "precious");

    // A NUL byte in a list line is refused, naming the list file.
    dir.Write("list", std::string(".\0x\n", 4));
    run = RunQorkab(dir.path(), {"-cf", "n.kab", "-A", "list"});
    EXPECT_EQ(run.status, 43);
    EXPECT_EQ(run.out, "QORKAB: wrong format in file list (a line holds a NUL byte) (error 43). \n");

    // Links to a FIFO and a device inside a walked directory are passed over
    // like the objects themselves.
    dir.Write("w/file", "w\n");
    ASSERT_EQ(mkfifo((dir / "w/fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("fifo", (dir / "w/tofifo").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", (dir / "w/todev").c_str()), 0);
    run = RunQorkab(dir.path(), {"-cf", "w.kab", "w"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(ParsesWith(dir.Read("w.kab"), {"w", "w/file"}));
}

// The code-page database "TCPDB.DAT" of the working directory is read at
// start-up, before the signal handlers are in place: a FIFO or a directory
// of that name is passed over as no file, never waited on.
TEST(StartUp, CodePageDatabaseThatIsNoRegularFileIsPassedOver) {
    ScratchDir dir;
    dir.Write("f", "f\n");
    for (const bool fifo : {true, false}) {
        const std::string path = dir / "TCPDB.DAT";
        rmdir(path.c_str());
        unlink(path.c_str());
        ASSERT_EQ(fifo ? mkfifo(path.c_str(), 0644) : mkdir(path.c_str(), 0755), 0);
        for (const std::vector<std::string> &args :
             std::vector<std::vector<std::string>>{{"-cf", "s.kab", "f"}, {"-tf", "s.kab"}, {"-df", "s.kab"}}) {
            const testsupport::BoundedRun run = testsupport::RunQorkabBounded(dir.path(), args, {}, {0, 20});
            EXPECT_FALSE(run.killed) << fifo << " " << args[0];
            EXPECT_EQ(run.result.status, 0) << fifo << " " << args[0] << "\n" << run.result.out;
        }
    }
}

// "qorkab_output", "qorkab.log" and "files.log" are written in the working
// directory, where an extracted archive can leave a link or a FIFO of that
// name: each is refused, the file a link names keeps its bytes, and the run
// ends by itself with the message and status of an open that failed.
TEST(NamedOutputFiles, LinksAndFifosInTheirPlaceAreRefused) {
    enum Planted { kSymlink, kHardLink, kFifo };
    const struct {
        Planted planted;
        const char *reason;
    } kinds[] = {
        {kSymlink, "Too many levels of symbolic links"},
        {kHardLink, "a file with other names (a hard link)"},
        {kFifo, "No such device or address"},
    };
    // Where the message goes: the redirection's own to the terminal, or the
    // open failure's to the terminal or (with -e) to qorkab_output.
    enum Says { kNotRedirected, kFailureShown, kFailureRedirected };
    const struct {
        const char *name;
        std::vector<std::string> args;
        int status;
        Says says;
        bool archive; // u.kab stays
    } files[] = {
        {"qorkab_output", {"-cf", "u.kab", "a.txt", "-e"}, 0, kNotRedirected, true},
        {"qorkab.log", {"-cf", "u.kab", "a.txt", "missing", "-e"}, 6, kFailureRedirected, false},
        {"files.log", {"-l", "a.txt", "missing"}, 6, kFailureShown, false},
    };
    const std::string victimText = "not to be written\n";
    for (const auto &kind : kinds) {
        for (const auto &file : files) {
            SCOPED_TRACE(std::string(file.name) + " " + kind.reason);
            ScratchDir dir;
            dir.Write("victim", victimText);
            dir.Write("work/a.txt", "a\n");
            const std::string planted = dir / ("work/" + std::string(file.name));
            if (kind.planted == kSymlink) {
                ASSERT_EQ(symlink("../victim", planted.c_str()), 0);
            } else if (kind.planted == kHardLink) {
                ASSERT_EQ(link((dir / "victim").c_str(), planted.c_str()), 0);
            } else {
                ASSERT_EQ(mkfifo(planted.c_str(), 0644), 0);
            }
            const testsupport::BoundedRun run = testsupport::RunQorkabBounded(dir / "work", file.args, {}, {0, 20});
            EXPECT_FALSE(run.killed);
            EXPECT_EQ(run.result.status, file.status) << run.result.out;
            const std::string failure =
                "QORKAB: error opening " + std::string(file.name) + " (error 6). " + kind.reason + "\n";
            EXPECT_EQ(run.result.out, file.says == kNotRedirected
                                          ? "QORKAB: could not redirect stdout to file qorkab_output\n"
                                      : file.says == kFailureShown ? failure
                                                                   : "");
            if (file.says == kFailureRedirected) {
                EXPECT_EQ(dir.Read("work/qorkab_output"), failure);
            }
            EXPECT_EQ(dir.Exists("work/u.kab"), file.archive);
            EXPECT_EQ(dir.Read("victim"), victimText);
        }
    }
}

// Runs of each command under a racing link: the sanitized program costs
// seconds a run, so it takes a sample.
constexpr int kRacedRuns = testsupport::kSlowProgram ? 3 : 15;

// A user who may change the working directory links a file of his in under
// the name of a file the program writes there and unlinks it again, as fast
// as he can, during runs that write that file: his file never changes.  As
// root the runs meet uid 65534 in a directory open to all and in a sticky
// one; the same user racing in a directory open to all stands for him
// where no other user can be taken on.
TEST(NamedOutputFiles, AVictimRacedInUnderTheNameIsNeverWritten) {
    constexpr uid_t kOther = 65534;
    kabfmt::ArchiveWriter damaged;
    // A compressed stream shorter than its header: the compression library
    // writes its trace.
    damaged.AddFile("short.bin", kabfmt::Compressible(1000)).blocks = {{"ED", "abc"}};
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::vector<std::string> env;
    } files[] = {
        {"qorkab_output", {"-cvf", "u.kab", "a.txt", "missing", "-e"}, {}},
        {"qorkab.log", {"-cvf", "u.kab", "a.txt", "missing", "-e"}, {}},
        {"files.log", {"-l", "a.txt", "missing"}, {}},
        {"dev_ruvidezever.trc", {"-cSf", "s.kab", "a.txt"}, {"RUVIDEZEVER_TRACELEVEL=1"}},
        {"cstrace.trc", {"-df", "short.kab"}, {}},
    };
    const struct {
        mode_t mode;
        uid_t racer;
    } places[] = {
        {0777, testsupport::LinkRacer::kSameUser},
        {0777, kOther},
        {01777, kOther},
    };
    const std::string victimText = "not to be written\n";
    for (const auto &place : places) {
        if (place.racer == kOther && geteuid() != 0) {
            testsupport::SkipRow("needs root to race as another user");
            continue;
        }
        const std::string racer =
            testsupport::Octal(place.mode) + (place.racer == kOther ? " another user" : " the same user");
        if (place.racer == kOther && testsupport::SkippedUnlessOthersReachScratch(racer))
            continue;
        for (const auto &file : files) {
            SCOPED_TRACE(std::string(file.name) + " " + racer);
            ScratchDir dir;
            dir.Write("racer/victim", victimText);
            dir.Write("work/a.txt", "a\n");
            dir.Write("work/short.kab", damaged.Serialize());
            ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
            ASSERT_EQ(chmod((dir / "work").c_str(), place.mode), 0);
            if (place.racer == kOther) {
                ASSERT_EQ(chown((dir / "racer").c_str(), kOther, kOther), 0);
                ASSERT_EQ(chown((dir / "racer/victim").c_str(), kOther, kOther), 0);
            }
            const testsupport::LinkRacer racer(dir / "racer/victim", dir / ("work/" + std::string(file.name)),
                                               place.racer);
            ASSERT_TRUE(racer.Started());
            for (int run = 0; run < kRacedRuns; ++run) {
                const testsupport::BoundedRun bounded =
                    testsupport::RunQorkabBounded(dir / "work", file.args, file.env, {0, 20});
                EXPECT_FALSE(bounded.killed);
            }
            EXPECT_EQ(dir.Read("racer/victim"), victimText);
        }
    }
}

// True, the row skipped with a reason that names it, where the row needs
// root for `what` and the test runs without it.
bool SkippedWithoutRoot(bool needsRoot, const char *what, const std::string &why) {
    if (!needsRoot || geteuid() == 0)
        return false;
    testsupport::SkipRow("needs root " + std::string(what) + ": " + why);
    return true;
}

// Sets the list `list` of `kind` of the file at path for the row `why`
// (none where it is empty).  False where it is not set: the row skipped
// with a reason that names it where the file system keeps no lists, and as
// a failure of the test for any other reason.
bool RowListSet(const std::string &path, const std::string &list, const std::string &why,
                testsupport::AclKind kind = testsupport::AclKind::kAccess) {
    std::string reason;
    const testsupport::AclSet set = testsupport::SetAccessLists({{path, list, kind}}, &reason);
    if (set == testsupport::AclSet::kNotKept)
        testsupport::SkipRow(reason + ": " + why);
    else if (set != testsupport::AclSet::kSet)
        ADD_FAILURE() << reason;
    return set == testsupport::AclSet::kSet;
}

// Fills a scratch tree other users may enter: work/a.txt to archive, and
// an empty file at `other`.
void FillWorkTree(const ScratchDir &dir, const char *other) {
    dir.Write("work/a.txt", "a\n");
    dir.Write(other, "");
    EXPECT_EQ(chmod(dir.path().c_str(), 0755), 0);
}

// Gives the paths under dir to the user RunQorkabAsUser runs as.
void GiveToUser(const ScratchDir &dir, const std::vector<std::string> &names) {
    if (geteuid() != 0)
        return;
    for (const std::string &name : names)
        ASSERT_EQ(chown((dir / name).c_str(), 65534, 65534), 0);
}

// The files the program writes by names of its own are written where they
// stand wherever only their user can change the name, mode and file kept;
// elsewhere they are made anew with their former mode, also under umask 0:
// never readable by more users than before.  A directory that the user may
// not write, even one of another user or another group that others may
// write, does not keep the user's own writable files there from being
// written where they stand.  The user is an ordinary one (uid 65534 under
// root, which may remove any name); another user's directory (uid 65533's)
// needs root.
TEST(NamedOutputFiles, TheUsersOwnFilesKeepTheirModeAndPlace) {
    const std::string kLog = "# List of inaccessible files\n# ==========================\nmissing\n";
    const std::string kScanned = "# QORKAB: list of missing files\n# ==========================\nmissing\n";
    const struct {
        const char *why;
        mode_t dirMode;
        const char *umaskText;
        bool inPlace;
        bool anotherUsers = false; // the directory is uid 65533's
    } rows[] = {
        {"the user's directory", 0755, "022", true},
        {"a directory the user may not write", 0555, "022", true},
        {"a sticky directory open to all", 01777, "0", true},
        {"a directory open to all", 0777, "0", false},
        {"another user's directory", 0755, "022", true, true},
        {"another group's shared directory", 02775, "022", true, true},
    };
    const char *const names[] = {"qorkab_output", "qorkab.log", "files.log"};
    for (const auto &row : rows) {
        if (SkippedWithoutRoot(row.anotherUsers, "for another user's directory", row.why) ||
            (geteuid() == 0 && testsupport::SkippedUnlessOthersReachScratch(row.why)))
            continue;
        SCOPED_TRACE(row.why);
        ScratchDir dir;
        FillWorkTree(dir, "out/keep");
        int former[3];
        for (int i = 0; i < 3; ++i) {
            dir.Write(std::string("work/") + names[i], "older, longer bytes that must not stay\n");
            ASSERT_EQ(chmod((dir / ("work/" + std::string(names[i]))).c_str(), 0600), 0);
            GiveToUser(dir, {"work/" + std::string(names[i])});
            former[i] = open((dir / ("work/" + std::string(names[i]))).c_str(), O_RDONLY | O_CLOEXEC);
        }
        GiveToUser(dir, {"work/a.txt", "out"});
        if (!row.anotherUsers)
            GiveToUser(dir, {"work"});
        else
            ASSERT_EQ(chown((dir / "work").c_str(), 65533, 65533), 0);
        ASSERT_EQ(chmod((dir / "work").c_str(), row.dirMode), 0);
        const testsupport::RunResult scan = RunQorkabAsUser(dir / "work", "-l a.txt missing", row.umaskText);
        EXPECT_EQ(scan.status, 0) << scan.out;
        EXPECT_EQ(scan.out, "QORKAB: some files are missing. See files.log\n");
        const testsupport::RunResult create =
            RunQorkabAsUser(dir / "work", "-cvf ../out/u.kab a.txt missing -e", row.umaskText);
        EXPECT_EQ(create.status, 44) << create.out;
        EXPECT_EQ(create.out, "");
        const std::string written[] = {
            "a a.txt\nQORKAB: some files could not be accessed (see QORKAB.log for details)\n", kLog, kScanned};
        for (int i = 0; i < 3; ++i) {
            const std::string name = std::string("work/") + names[i];
            EXPECT_EQ(dir.Read(name), written[i]) << names[i];
            EXPECT_EQ(ModeOf(dir / name), 0600u) << names[i];
            char held[8] = {};
            EXPECT_EQ(pread(former[i], held, sizeof held - 1, 0) > 0 && written[i].rfind(held, 0) == 0, row.inPlace)
                << names[i] << ": " << held;
            close(former[i]);
        }
    }
}

// A group's file in the group's shared directory (set-group-ID, group
// writable) stays the group's: made anew, it keeps mode 0664 under the
// usual umask 022.
TEST(NamedOutputFiles, AGroupFileInASharedDirectoryKeepsItsMode) {
    ScratchDir dir;
    dir.Write("shared/a.txt", "a\n");
    dir.Write("shared/files.log", "older\n");
    ASSERT_EQ(chmod((dir / "shared").c_str(), 02775), 0);
    ASSERT_EQ(chmod((dir / "shared/files.log").c_str(), 0664), 0);
    const testsupport::RunResult run = RunQorkab(dir / "shared", {"-l", "a.txt", "missing"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(dir.Read("shared/files.log"), "# QORKAB: list of missing files\n# ==========================\nmissing\n");
    struct stat st {};
    ASSERT_EQ(stat((dir / "shared/files.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(st.st_gid, getegid());
}

// A directory's default list: the files made there would give its named
// user read and write, its named group read, write and run.
const char kDefaultList[] = "u::rwx,u:65533:rw-,g::r-x,g:65529:rwx,m::rwx,o::r-x";
// A list of the user's own file: a named user kept below others.
const char kNamedBelowOthers[] = "u::rw-,u:65533:---,g::r--,m::r--,o::rw-";

// Fills dir with work/a.txt to archive and the files `names` in work of
// `mode` and the access list `list` (none where empty); work is a
// directory a named user may change, so that they are made anew, with the
// default list `dirDefault` (none where empty).  How setting the lists
// went.
testsupport::AclSet FillSharedWork(const ScratchDir &dir, const std::vector<std::string> &names, mode_t mode,
                                   const std::string &list, const std::string &dirDefault, std::string *why) {
    dir.Write("work/a.txt", "a\n");
    std::vector<testsupport::AclToSet> lists = {{dir / "work", "u::rwx,u:65533:rwx,g::r-x,m::rwx,o::r-x"},
                                                {dir / "work", dirDefault, testsupport::AclKind::kDefault}};
    for (const std::string &name : names) {
        dir.Write("work/" + name, "older\n");
        EXPECT_EQ(chmod((dir / ("work/" + name)).c_str(), mode), 0);
        lists.push_back({dir / ("work/" + name), list});
    }
    return testsupport::SetAccessLists(lists, why);
}

// A file's access: its access list, every byte shown, and its mode.
struct FileAccess {
    std::string list;
    mode_t mode;
};

FileAccess AccessOf(const std::string &path) { return {testsupport::AccessListText(path), ModeOf(path)}; }

// The files the program writes by names of its own, made anew in a
// directory that others may change, have exactly the access of the files
// they replace: no list where they had none, though the directory's
// default list would give its named user and group access; a named user
// kept below others (who would otherwise gain access) or above the owning
// group (who would otherwise lose it).  Nothing else is left there.
TEST(NamedOutputFiles, FilesMadeAnewHaveTheAccessOfTheFilesTheyReplace) {
    QOR_TEST_NEEDS_GETFACL();
    const struct {
        const char *why;
        mode_t mode;
        std::string list;
        std::string dirDefault;
    } rows[] = {
        {"no list, a default list in the directory", 0640, "", kDefaultList},
        {"a named user below others", 0, kNamedBelowOthers, ""},
        {"a named user above the group, a default list in the directory", 0, "u::rw-,u:65533:rw-,g::---,m::rw-,o::---",
         kDefaultList},
    };
    const std::vector<std::string> names = {"files.log", "qorkab.log", "qorkab_output"};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        ScratchDir dir;
        std::string why;
        const testsupport::AclSet set = FillSharedWork(dir, names, row.mode, row.list, row.dirDefault, &why);
        if (set == testsupport::AclSet::kNotKept)
            GTEST_SKIP() << why;
        ASSERT_EQ(set, testsupport::AclSet::kSet) << why;
        std::map<std::string, FileAccess> before;
        for (const std::string &name : names)
            before[name] = AccessOf(dir / ("work/" + name));
        const testsupport::RunResult scan = RunQorkab(dir / "work", {"-l", "a.txt", "missing"});
        EXPECT_EQ(scan.status, 0) << scan.out;
        const testsupport::RunResult create = RunQorkab(dir / "work", {"-cvf", "../u.kab", "a.txt", "missing", "-e"});
        EXPECT_EQ(create.status, 44) << create.out;
        for (const std::string &name : names) {
            const std::string path = dir / ("work/" + name);
            EXPECT_NE(dir.Read("work/" + name), "older\n") << name;
            EXPECT_EQ(AccessOf(path).list, before[name].list) << name;
            EXPECT_EQ(AccessOf(path).mode, before[name].mode) << name;
        }
        EXPECT_EQ(dir.Names("work"), (std::vector<std::string>{"a.txt", "files.log", "qorkab.log", "qorkab_output"}));
    }
}

// A file made anew in place of files.log whose access does not take (its
// list, the removal of the list it took from the directory, its mode, or
// its rename over the name fail) is not written: the run fails as an open
// of files.log that failed, and the former file stays as it was, bytes and
// access, with nothing else left in the directory.
TEST(NamedOutputFiles, AFileMadeAnewWithoutItsAccessLeavesTheFormerOne) {
    QOR_TEST_NEEDS_GETFACL();
    QOR_TEST_NEEDS_COMMAND("strace", "strace");
    if (!testsupport::HaveStrace())
        GTEST_SKIP() << "strace cannot trace here";
    const struct {
        const char *failing;
        mode_t mode;
        std::string list;
    } rows[] = {
        {"fsetxattr", 0, kNamedBelowOthers},
        {"fremovexattr", 0640, ""},
        {"fchmod", 0640, ""},
        {"rename,renameat,renameat2", 0, kNamedBelowOthers},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.failing);
        ScratchDir dir;
        std::string why;
        const testsupport::AclSet set = FillSharedWork(dir, {"files.log"}, row.mode, row.list, kDefaultList, &why);
        if (set == testsupport::AclSet::kNotKept)
            GTEST_SKIP() << why;
        ASSERT_EQ(set, testsupport::AclSet::kSet) << why;
        const FileAccess before = AccessOf(dir / "work/files.log");
        const testsupport::RunResult run = testsupport::RunTraced(
            dir / "work", std::string("-e inject=") + row.failing + ":error=EIO", "-l a.txt missing");
        EXPECT_EQ(run.status, 6);
        EXPECT_EQ(run.out, "QORKAB: error opening files.log (error 6). Input/output error\n");
        EXPECT_EQ(dir.Read("work/files.log"), "older\n");
        EXPECT_EQ(AccessOf(dir / "work/files.log").list, before.list);
        EXPECT_EQ(AccessOf(dir / "work/files.log").mode, before.mode);
        EXPECT_EQ(dir.Names("work"), (std::vector<std::string>{"a.txt", "files.log"}));
    }
}

// A file made anew keeps its group, given before anything is written, so
// that the group's members keep what they had and gain nothing as others:
// root's files.log of group root, 0604 and 0664, in a team's
// set-group-ID directory (group 65532) whose group a new file there would
// take, and the file of a team member (uid 65533) of another of his
// groups (65531).  Group, mode and list afterwards are those before.
TEST(NamedOutputFiles, AFileMadeAnewKeepsItsGroup) {
    QOR_TEST_NEEDS_GETFACL();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files other groups and to run as another user";
    const struct {
        const char *why;
        std::string setpriv; // empty: root
        uid_t owner;
        gid_t group;
        mode_t mode;
    } rows[] = {
        {"root's 0604 file of group root", "", 0, 0, 0604},
        {"root's 0664 file of group root", "", 0, 0, 0664},
        {"a member's 0664 file of another of his groups", "--reuid=65533 --regid=65533 --groups=65531,65532", 65533,
         65531, 0664},
    };
    for (const auto &row : rows) {
        if (!row.setpriv.empty() && testsupport::SkippedUnlessOthersReachScratch(row.why))
            continue;
        SCOPED_TRACE(row.why);
        ScratchDir dir;
        FillWorkTree(dir, "work/files.log");
        dir.Write("work/files.log", "older\n");
        const std::string log = dir / "work/files.log";
        ASSERT_EQ(chown(log.c_str(), row.owner, row.group), 0);
        ASSERT_EQ(chmod(log.c_str(), row.mode), 0);
        ASSERT_EQ(chmod((dir / "work/a.txt").c_str(), 0644), 0);
        ASSERT_EQ(chown((dir / "work").c_str(), 0, 65532), 0);
        ASSERT_EQ(chmod((dir / "work").c_str(), 02775), 0);
        struct stat before {};
        ASSERT_EQ(stat(log.c_str(), &before), 0);
        const std::string listBefore = testsupport::AccessListText(log);
        const testsupport::RunResult scan = RunQorkabUnder(dir / "work", "-l a.txt missing", "022", row.setpriv);
        EXPECT_EQ(scan.status, 0) << scan.out;
        EXPECT_EQ(dir.Read("work/files.log"),
                  "# QORKAB: list of missing files\n# ==========================\nmissing\n");
        struct stat after {};
        ASSERT_EQ(stat(log.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "made anew";
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
        EXPECT_EQ(testsupport::AccessListText(log), listBefore);
    }
}

// On a file system without a free inode the files the program writes by
// names of its own, root's own in a directory others may change, are
// still written: emptied where they stand, with their access (group, mode
// and list).  Nothing else is left there.
TEST(NamedOutputFiles, WrittenWhereNoInodeIsFree) {
    QOR_TEST_NEEDS_GETFACL();
    const struct {
        const char *why;
        mode_t mode;
        std::string list; // set after the mode; empty: none
    } rows[] = {
        {"no list", 0640, ""},
        {"a named user's read", 0, "u::rw-,u:65533:r--,g::r--,m::r--,o::---"},
    };
    const std::vector<std::string> names = {"files.log", "qorkab.log", "qorkab_output"};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        ScratchDir dir;
        ASSERT_EQ(mkdir((dir / "fs").c_str(), 0755), 0);
        const testsupport::SmallFileSystem fs(dir / "fs", "1m", 16);
        if (!fs.Mounted())
            GTEST_SKIP() << "mounting a tmpfs needs root";
        ASSERT_EQ(chmod((dir / "fs").c_str(), 0777), 0);
        dir.Write("fs/a.txt", "a\n");
        std::map<std::string, FileAccess> before;
        std::map<std::string, gid_t> groups;
        for (const std::string &name : names) {
            const std::string path = dir / ("fs/" + name);
            dir.Write("fs/" + name, "older\n");
            ASSERT_EQ(chown(path.c_str(), 0, 65532), 0);
            ASSERT_EQ(chmod(path.c_str(), row.mode), 0);
            if (!RowListSet(path, row.list, row.why))
                GTEST_SKIP() << "no access lists on a tmpfs here";
            before[name] = AccessOf(path);
        }
        // Every inode left taken by an empty file.
        int filler = 0;
        for (;; ++filler) {
            const int fd = open((dir / ("fs/fill" + std::to_string(filler))).c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0)
                break;
            close(fd);
        }
        ASSERT_EQ(errno, ENOSPC);
        const testsupport::RunResult scan = RunQorkab(dir / "fs", {"-l", "a.txt", "missing"});
        EXPECT_EQ(scan.status, 0) << scan.out;
        EXPECT_EQ(scan.out, "QORKAB: some files are missing. See files.log\n");
        const testsupport::RunResult create = RunQorkab(dir / "fs", {"-cvf", "../u.kab", "a.txt", "missing", "-e"});
        EXPECT_EQ(create.status, 44) << create.out;
        EXPECT_EQ(dir.Read("fs/files.log"), "# QORKAB: list of missing files\n# ==========================\nmissing\n");
        EXPECT_EQ(dir.Read("fs/qorkab.log"), "# List of inaccessible files\n# ==========================\nmissing\n");
        EXPECT_EQ(dir.Read("fs/qorkab_output"),
                  "a a.txt\nQORKAB: some files could not be accessed (see QORKAB.log for details)\n");
        for (const std::string &name : names) {
            const std::string path = dir / ("fs/" + name);
            struct stat st {};
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_gid, 65532u) << name;
            EXPECT_EQ(AccessOf(path).list, before[name].list) << name;
            EXPECT_EQ(AccessOf(path).mode, before[name].mode) << name;
        }
        EXPECT_EQ(dir.Names("fs").size(), 4u + filler) << "nothing else is left";
    }
}

// Runs the shell script `script` in dir, as the file "ns.sh" there, in a
// mount namespace of its own made by `unshare` (MountNamespace), with the
// program's path in $Q; its output and status.
testsupport::RunResult RunInMountNamespace(const ScratchDir &dir, const std::string &unshare,
                                           const std::string &script) {
    dir.Write("ns.sh", "Q=" + std::string(testsupport::QorkabPath()) + "\n" + script);
    return testsupport::RunShell(dir.path(), unshare + " sh ns.sh 2>&1");
}

// Where a file system has neither a free inode nor a free block, the
// files the program writes by names of its own are written only where
// they are the user's own, in a directory others may change: emptied
// where they stand, the same files with their mode, access list, owner
// and group.  Another user's files that all may write, in a sticky
// directory open to all, are kept as they were, and the run fails with
// the system's reason, as root and as an ordinary user.  The tmpfs is
// mounted in a mount namespace of its own (an ordinary user's in a user
// namespace, where he is its root), and each file's inode, access, owner,
// group and list is noted there before and after the runs.
TEST(NamedOutputFiles, WhereNoRoomIsLeftOnlyTheUsersOwnFilesAreWritten) {
    QOR_TEST_NEEDS_GETFACL();
    const ScratchDir probe;
    const std::string unshare = testsupport::MountNamespace(probe.path(), "mount -t tmpfs qortest .");
    if (unshare.empty())
        GTEST_SKIP() << "no mount namespace for a tmpfs of its own can be made here";
    const std::string another = "chown 65533:65533 files.log qorkab.log qorkab_output && chmod 666 ";
    const struct {
        const char *why;
        mode_t dirMode;
        std::string give; // shell commands on the files; empty: the user's own
        std::string as;   // setpriv's options for the runs; empty: the user
        bool written;
    } rows[] = {
        {"the user's own files with a list", 0777, "chmod 640 ", "", true},
        {"another user's files all may write", 01777, another, "", false},
        {"another user's files all may write, to an ordinary user", 01777, another,
         "--reuid=65534 --regid=65534 --clear-groups", false},
    };
    const std::string names = "files.log qorkab.log qorkab_output";
    const std::string note = "for n in " + names + "; do stat -c '%n %i %a %u %g' $n; getfacl -cpn $n; done";
    for (const auto &row : rows) {
        if (!row.written && geteuid() != 0) {
            testsupport::SkipRow(std::string("needs root to give files away: ") + row.why);
            continue;
        }
        if (!row.as.empty() && testsupport::SkippedUnlessOthersReachScratch(row.why))
            continue;
        SCOPED_TRACE(row.why);
        ScratchDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir / "fs").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir / "out").c_str(), 0777), 0);
        ASSERT_EQ(chmod((dir / "out").c_str(), 0777), 0);
        const std::string user = row.as.empty() ? "" : "setpriv " + row.as + " ";
        const testsupport::RunResult ns = RunInMountNamespace(
            dir, unshare,
            "set -e\nmount -t tmpfs -o size=64k,nr_inodes=32 qortest fs\nchmod " + testsupport::Octal(row.dirMode) +
                " fs\ncd fs\nprintf 'a\\n' > a.txt\nfor n in " + names + "; do printf 'older\\n' > $n; done\n" +
                row.give + names + "\nsetfacl -m g:0:r-- files.log\n" + note + " > ../before\n" +
                // Every block taken by one file, every inode by empty ones.
                ": > .blocks\ni=0\nwhile (: > .inode$i) 2>/dev/null; do i=$((i+1)); done\n"
                "cat /dev/zero > .blocks 2>/dev/null || true\n"
                "if (: > .probe) 2>/dev/null || (printf x >> .blocks) 2>/dev/null; then exit 99; fi\n"
                "set +e\n" +
                user + "$Q -l a.txt missing > ../scan 2>&1; echo $? >> ../scan\n" + user +
                "$Q -cvf ../out/u.kab a.txt missing -e > ../create 2>&1; echo $? >> ../create\n" + note +
                " > ../after\nfor n in " + names + "; do cp $n ../$n; done\n");
        ASSERT_EQ(ns.status, 0) << ns.out;
        EXPECT_EQ(dir.Read("after"), dir.Read("before")) << "the same files, their access, owner and group kept";
        if (row.written) {
            EXPECT_EQ(dir.Read("scan"), "QORKAB: some files are missing. See files.log\n0\n");
            EXPECT_TRUE(dir.Read("create").ends_with("44\n")) << dir.Read("create");
            EXPECT_EQ(dir.Read("files.log"),
                      "# QORKAB: list of missing files\n# ==========================\nmissing\n");
            EXPECT_EQ(dir.Read("qorkab.log"), "# List of inaccessible files\n# ==========================\nmissing\n");
            EXPECT_EQ(dir.Read("qorkab_output"),
                      "a a.txt\nQORKAB: some files could not be accessed (see QORKAB.log for details)\n");
            continue;
        }
        EXPECT_EQ(dir.Read("scan"), "QORKAB: error opening files.log (error 6). No space left on device\n6\n");
        const std::string create = dir.Read("create");
        EXPECT_NE(create.find("QORKAB: error opening qorkab.log (error 6). No space left on device\n"),
                  std::string::npos)
            << create;
        EXPECT_TRUE(create.ends_with("\n6\n")) << create;
        for (const char *name : {"files.log", "qorkab.log", "qorkab_output"})
            EXPECT_EQ(dir.Read(name), "older\n") << name;
    }
}

// An input of the run that is one of the files the run writes by names of
// its own (any name for it: a path, a link, a file not yet made) is refused
// before anything is written: the input stays as it was and no output file
// is made.  The inputs are the archive, the -A, -X and -T lists (read by
// every command, scan too, also where the command then refuses them, and
// scan's own files.log among its outputs), and
// the -manifest and -crl files and the -key key store (by the name's file
// here or in SECUDIR, or with ".pse") where the run reads them.  Without -e
// the same archive is no output of the run; a -manifest that extract
// writes, or one, a -crl or a -key that the run does not read, or a key
// store of that name in SECUDIR, is none of its inputs.
TEST(NamedOutputFiles, AnInputThatIsTheRunsOwnOutputIsRefused) {
    kabfmt::ArchiveWriter damaged;
    damaged.AddFile("short.bin", kabfmt::Compressible(1000)).blocks = {{"ED", "abc"}};
    const struct {
        const char *made; // made first, unless it holds '>'
        std::vector<std::string> args;
        const char *given;  // the name refused
        const char *output; // empty: not refused
        int status;
        std::vector<std::string> env{}; // beyond the test's own
    } rows[] = {
        {"qorkab.log", {"-cvif", "qorkab.log", "a.txt", "missing", "-e"}, "qorkab.log", "qorkab.log", 6},
        {"qorkab.log", {"-avf", "qorkab.log", "a.txt", "missing", "-e"}, "qorkab.log", "qorkab.log", 6},
        {"qorkab_output", {"-tvf", "qorkab_output", "-e"}, "qorkab_output", "qorkab_output", 6},
        {">", {"-cf", "./qorkab_output", "a.txt", "-e"}, "./qorkab_output", "qorkab_output", 6},
        {">link.kab", {"-cf", "link.kab", "a.txt", "-e"}, "link.kab", "qorkab_output", 6},
        {"qorkab_output", {"-cf", "a.kab", "-A", "qorkab_output", "-e"}, "qorkab_output", "qorkab_output", 6},
        {"qorkab.log", {"-cif", "a.kab", "missing", "-A", "qorkab.log", "-e"}, "qorkab.log", "qorkab.log", 6},
        {">link.kab", {"-xf", "a.kab", "-A", "link.kab", "-e"}, "link.kab", "qorkab_output", 6},
        {"files.log", {"-l", "-A", "files.log", "missing1"}, "files.log", "files.log", 6},
        {"files.log", {"-l", "a.txt", "-X", "files.log", "missing2"}, "files.log", "files.log", 6},
        {"qorkab_output", {"-M", "-manifest", "qorkab_output", "-e"}, "qorkab_output", "qorkab_output", 6},
        {"qorkab_output", {"-dVf", "a.kab", "-manifest", "qorkab_output", "-e"}, "qorkab_output", "qorkab_output", 6},
        {"qorkab_output",
         {"-cSf", "a.kab", "a.txt", "-manifest", "qorkab_output", "-e"},
         "qorkab_output",
         "qorkab_output",
         6},
        {"qorkab_output", {"-Mf", "m.smf", "-crl", "qorkab_output", "-e"}, "qorkab_output", "qorkab_output", 6},
        {"qorkab_output", {"-tVf", "a.kab", "-crl", "qorkab_output", "-e"}, "qorkab_output", "qorkab_output", 6},
        {"qorkab_output",
         {"-aSf", "a.kab", "a.txt", "-crl", "qorkab_output", "-e"},
         "qorkab_output",
         "qorkab_output",
         6},
        {"qorkab_output", {"-cf", "a.kab", "a.txt", "-X", "qorkab_output", "-e"}, "qorkab_output", "qorkab_output", 6},
        {"qorkab_output", {"-l", "a.txt", "-X", "qorkab_output", "-e"}, "qorkab_output", "qorkab_output", 6},
        {"qorkab_output", {"-tf", "a.kab", "-X", "qorkab_output", "-e"}, "qorkab_output", "qorkab_output", 6},
        {"qorkab.log", {"-cf", "a.kab", "-T", "qorkab.log", "-e"}, "qorkab.log", "qorkab.log", 6},
        {"qorkab_output", {"-xf", "a.kab", "-T", "qorkab_output", "-e"}, "qorkab_output", "qorkab_output", 6},
        {"qorkab_output",
         {"-Sf", "a.kab", "-key", "qorkab_output", "-e"},
         "qorkab_output",
         "qorkab_output",
         6,
         {"SECUDIR="}},
        {"qorkab_output",
         {"-dVf", "a.kab", "-key", "qorkab_output", "-e"},
         "qorkab_output",
         "qorkab_output",
         6,
         {"SECUDIR="}},
        {"qorkab_output",
         {"-M", "-manifest", "m.smf", "-key", "qorkab_output", "-e"},
         "./qorkab_output",
         "qorkab_output",
         6,
         {"SECUDIR=."}},
        {">k.pse", {"-cSf", "a.kab", "a.txt", "-key", "k", "-e"}, "k.pse", "qorkab_output", 6, {"SECUDIR="}},
        {"qorkab_output", {"-cf", "qorkab_output", "a.txt"}, "", "", 0},
        {"qorkab_output", {"-xf", "a.kab", "-manifest", "qorkab_output", "-e"}, "", "", 6},
        {"qorkab_output", {"-Mf", "m.smf", "-manifest", "qorkab_output", "-e"}, "", "", 55},
        {"qorkab_output", {"-Sf", "a.kab", "-crl", "qorkab_output", "-e"}, "", "", 6},
        {"qorkab_output", {"-xf", "a.kab", "-key", "qorkab_output", "-e"}, "", "", 6, {"SECUDIR="}},
        {"keys/qorkab_output", {"-Sf", "a.kab", "-key", "qorkab_output", "-e"}, "", "", 6, {"SECUDIR=keys"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(RobustArgsLine(row.args));
        ScratchDir dir;
        dir.Write("a.txt", "a\n");
        std::string former;
        if (row.made[0] == '>' && row.made[1] != '\0') {
            ASSERT_EQ(symlink(row.output, (dir / (row.made + 1)).c_str()), 0);
        } else if (row.made[0] != '>') {
            // An archive whose reading writes the trace, or a list of a name.
            dir.Write(row.made, row.args[1] == row.made ? damaged.Serialize() : "a.txt\n");
            former = dir.Read(row.made);
        }
        const testsupport::RunResult run = RunQorkab(dir.path(), row.args, row.env);
        EXPECT_EQ(run.status, row.status) << run.out;
        if (*row.output == '\0') {
            // Whatever it says goes to qorkab_output.
            EXPECT_EQ(run.out, "");
            continue;
        }
        EXPECT_EQ(run.out, "QORKAB: error opening " + std::string(row.given) +
                               " (error 6). the file this run writes as " + row.output + "\n");
        EXPECT_EQ(dir.Exists(row.output), !former.empty());
        if (!former.empty()) {
            EXPECT_TRUE(dir.Read(row.made) == former);
        }
        EXPECT_FALSE(dir.Exists("qorkab_output") && std::string(row.output) != "qorkab_output");
        EXPECT_FALSE(dir.Exists("cstrace.trc"));
    }
}

// An archive that the run reads under the name of its -e output, by
// whatever name it reads it (a pattern of the last name, -g's names of any
// case, a name of merge's list, a link a pattern finds), is refused before
// anything is written, by the name the run would open: the archive stays
// whole, also where the command (none here) opens no archive.  A pattern
// of other files, a create's name (which no pattern expands) and a run
// without -e are not refused as the output; a pattern that matches nothing
// before the run names no archive, and is refused as such, reading no
// output of its own.
TEST(NamedOutputFiles, AnArchiveByAnyNameIsJudgedAsTheRunOpensIt) {
    const struct {
        std::vector<std::string> args;
        const char *given; // the name refused; empty: not refused, status 0
    } rows[] = {
        {{"-tf", "qorkab_outp*", "-e"}, "qorkab_output"},
        {{"-tf", "qorkab_outpu?", "-e"}, "qorkab_output"},
        {{"-xf", "qorkab_outp*", "-e", "-R", "out"}, "qorkab_output"},
        {{"-mf", "g.kab qorkab_outp*", "-e"}, "qorkab_output"},
        {{"-g", "-tf", "QORKAB_OUTPUT", "-e"}, "qorkab_output"},
        {{"-gdf", "./QORKAB_OUTPU?", "-e"}, "./qorkab_output"},
        {{"-gtf", "g.kab,Qorkab_Output", "-e"}, "qorkab_output"},
        {{"-df", "lin*", "-e"}, "link.kab"},
        {{"-f", "qorkab_output", "-e"}, "qorkab_output"},
        {{"-tf", "g.k*", "-e"}, ""},
        {{"-gtf", "G.KAB", "-e"}, ""},
        {{"-cf", "qorkab_outp*", "a.txt", "-e"}, ""},
        {{"-tf", "qorkab_outp*"}, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(RobustArgsLine(row.args));
        ScratchDir dir;
        dir.Write("a.txt", "a\n");
        ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "qorkab_output", "a.txt"}).status, 0);
        ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "g.kab", "a.txt"}).status, 0);
        ASSERT_EQ(symlink("qorkab_output", (dir / "link.kab").c_str()), 0);
        const std::string former = dir.Read("qorkab_output");
        const testsupport::RunResult run = RunQorkab(dir.path(), row.args);
        if (*row.given == '\0') {
            EXPECT_EQ(run.status, 0) << run.out;
            EXPECT_TRUE(row.args.back() == "-e" || dir.Read("qorkab_output") == former);
            continue;
        }
        EXPECT_EQ(run.status, 6) << run.out;
        EXPECT_EQ(run.out, "QORKAB: error opening " + std::string(row.given) +
                               " (error 6). the file this run writes as qorkab_output\n");
        EXPECT_TRUE(dir.Read("qorkab_output") == former);
        EXPECT_FALSE(dir.Exists("out"));
    }
    ScratchDir dir;
    dir.Write("a.txt", "a\n");
    const testsupport::RunResult run = RunQorkab(dir.path(), {"-tf", "qorkab_outp*", "-e"});
    EXPECT_EQ(run.status, 29) << run.out;
    EXPECT_EQ(dir.Read("qorkab_output"), "QORKAB: no archives specified for extracting (error 29). \n");
}

// An authority for -cS that no run reaches: it is asked only once the
// archive is written, and without one signing is refused before the
// archive is opened.
constexpr char kNoAuthority[] = "http://127.0.0.1:1/tsa";

// The manifest library writes its trace only at a level of 1 to 3 and
// only on the runs that start it (signatures, -M): where it writes none, a
// file of the trace's name is read as any other, by every command.  Where
// the trace would be written over a file of the run (an archive signed
// again, a manifest read, also in a create's -C directory), its opener
// refuses the name, and the trace goes to standard error: the file stays
// as it was, and the run ends as it ends without a trace.
TEST(NamedOutputFiles, TheManifestTraceNeverWritesOverTheRunsFiles) {
    const std::string trace = "dev_ruvidezever.trc";
    const struct {
        const char *level;
        std::vector<std::string> args;
        bool isList; // the file of the trace's name: a list, else an archive
        int status;
        bool traceRefused;
    } rows[] = {
        {"1", {"-tf", trace}, false, 0, false},
        {"1", {"-xf", trace, "-R", "out"}, false, 0, false},
        {"1", {"-cf", "x.kab", "-A", trace}, true, 0, false},
        {"0", {"-dVf", trace}, false, 59, false},
        {"9", {"-dVf", trace}, false, 59, false},
        {"0", {"-aSf", trace, "a.txt"}, false, 54, false},
        {"9", {"-aSf", trace, "a.txt"}, false, 54, false},
        {"1", {"-aSf", trace, "a.txt"}, false, 54, true},
        {"1", {"-M", "-manifest", trace}, true, 55, true},
        {"1", {"-cSf", "x.kab", "-C", "sub", "a.txt", "-manifest", trace, "-tsaurl", kNoAuthority}, true, 55, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string("level ") + row.level + ": " + RobustArgsLine(row.args));
        ScratchDir dir;
        dir.Write("a.txt", "a\n");
        dir.Write("sub/a.txt", "a\n");
        const std::string place = row.args.size() > 3 && row.args[3] == "sub" ? "sub/" + trace : trace;
        if (row.isList)
            dir.Write(place, "a.txt\n");
        else
            ASSERT_EQ(RunQorkab(dir.path(), {"-cf", place, "a.txt"}).status, 0);
        const std::string former = dir.Read(place);
        const testsupport::RunResult run =
            RunQorkab(dir.path(), row.args, {std::string("RUVIDEZEVER_TRACELEVEL=") + row.level});
        EXPECT_EQ(run.status, row.status) << run.out;
        EXPECT_EQ(run.out.find("*** ERROR => CTrcOpen: fopen " + trace + "\n") != std::string::npos, row.traceRefused)
            << run.out;
        EXPECT_TRUE(dir.Read(place) == former);
    }
}

// A create with -C writes its log of inaccessible files in the -C
// directory, which it enters after it opened the archive and read its
// lists, and reads the signature's files there: an input is refused where
// such an output would be written over it, and only there.
// The archive and an -A list of the log's name in the start directory are
// made and read whole; the log goes below.
TEST(NamedOutputFiles, AnOutputIsJudgedInTheDirectoryItIsWrittenIn) {
    const struct {
        std::vector<std::string> args;
        const char *given; // the name refused; empty: not refused
        const char *output;
    } rows[] = {
        {{"-cvif", "sub/qorkab.log", "-C", "sub", "big.bin", "missing", "a.txt", "-e"}, "sub/qorkab.log", "qorkab.log"},
        {{"-cvf", "x.kab", "-C", "sub", "a.txt", "missing", "-A", "sub/qorkab.log", "-e"},
         "sub/qorkab.log",
         "qorkab.log"},
        {{"-cSf", "x.kab", "-C", "sub", "a.txt", "-manifest", "qorkab.log", "-e"}, "sub/qorkab.log", "qorkab.log"},
        {{"-cvif", "qorkab.log", "-C", "sub", "a.txt", "missing", "-e"}, "", ""},
        {{"-cvif", "x.kab", "-C", "sub", "-A", "qorkab.log", "-e"}, "", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(RobustArgsLine(row.args));
        ScratchDir dir;
        dir.Write("sub/a.txt", "a\n");
        dir.Write("sub/big.bin", RobustNoise(3 << 20, 93));
        // The lists and the manifest, where a row reads them.
        dir.Write("qorkab.log", "a.txt\nmissing\n");
        dir.Write("sub/qorkab.log", "a.txt\nmissing\n");
        const testsupport::RunResult run = RunQorkab(dir.path(), row.args);
        if (*row.given != '\0') {
            EXPECT_EQ(run.status, 6) << run.out;
            EXPECT_EQ(run.out, "QORKAB: error opening " + std::string(row.given) +
                                   " (error 6). the file this run writes as " + row.output + "\n");
            EXPECT_EQ(dir.Read("sub/qorkab.log"), "a.txt\nmissing\n");
            EXPECT_FALSE(dir.Exists("x.kab"));
            continue;
        }
        EXPECT_EQ(run.status, 44) << run.out;
        const std::string archive = row.args[1] == "qorkab.log" ? "qorkab.log" : "x.kab";
        EXPECT_TRUE(ParsesWith(dir.Read(archive), {"a.txt"})) << archive;
        EXPECT_EQ(dir.Read("sub/qorkab.log"), "# List of inaccessible files\n# ==========================\nmissing\n");
    }
}

// A damaged archive under the name of the compression library's trace, by
// whatever name it is read, is never written over: the trace opener
// refuses the name, which holds a file of the run, and the run ends as a
// damaged archive does.  A healthy archive or list of that name is read
// and made as any other.
TEST(NamedOutputFiles, TheCompressionTraceNeverWritesOverTheRunsArchive) {
    kabfmt::ArchiveWriter damaged;
    damaged.AddFile("short.bin", kabfmt::Compressible(1000)).blocks = {{"ED", "abc"}};
    for (const char *name : {"cstrace.trc", "./cstrace.trc", "cstr*.trc", "link.kab"}) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        dir.Write("cstrace.trc", damaged.Serialize());
        ASSERT_EQ(symlink("cstrace.trc", (dir / "link.kab").c_str()), 0);
        const testsupport::RunResult run = RunQorkab(dir.path(), {"-df", name});
        EXPECT_EQ(run.status, 11) << run.out;
        EXPECT_NE(run.out.find("\nError:trace file could not be opened\n"), std::string::npos) << run.out;
        EXPECT_TRUE(dir.Read("cstrace.trc") == damaged.Serialize());
    }
    const std::vector<std::string> healthy[] = {
        {"-tf", "cstrace.trc"}, {"-xf", "cstrace.trc", "-R", "out"}, {"-cf", "cstrace.trc", "a.txt"}};
    for (const std::vector<std::string> &args : healthy) {
        SCOPED_TRACE(args[0]);
        ScratchDir dir;
        dir.Write("a.txt", "a\n");
        ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "cstrace.trc", "a.txt"}).status, 0);
        const testsupport::RunResult run = RunQorkab(dir.path(), args);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_TRUE(ParsesWith(dir.Read("cstrace.trc"), {"a.txt"}));
    }
    ScratchDir dir;
    dir.Write("a.txt", "a\n");
    dir.Write("cstrace.trc", "a.txt\n");
    const testsupport::RunResult listed = RunQorkab(dir.path(), {"-cf", "x.kab", "-A", "cstrace.trc"});
    EXPECT_EQ(listed.status, 0) << listed.out;
    EXPECT_TRUE(ParsesWith(dir.Read("x.kab"), {"a.txt"}));
}

// An -A list from a pipe, or from a FIFO even under the name of the -e
// output (which the run refuses to write into), is read as before.
TEST(NamedOutputFiles, AListFromAPipeOrAFifoIsRead) {
    ScratchDir dir;
    dir.Write("a.txt", "a\n");
    const auto names = [&](const std::string &archive) {
        std::vector<std::string> stored;
        for (const kabfmt::Entry &entry : kabfmt::ParseArchive(dir.Read(archive)).archive.entries)
            stored.push_back(entry.name);
        return stored;
    };
    const testsupport::RunResult piped = testsupport::RunShell(
        dir.path(), std::string("printf 'a.txt\\n' | ") + testsupport::QorkabPath() + " -cf p.kab -A /dev/stdin -e");
    EXPECT_EQ(piped.status, 0) << piped.out;
    EXPECT_EQ(names("p.kab"), std::vector<std::string>{"a.txt"});

    ASSERT_EQ(unlink((dir / "qorkab_output").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "qorkab_output").c_str(), 0600), 0);
    std::thread feed([&] { EXPECT_TRUE(testsupport::FeedFifoWhenRead(dir / "qorkab_output", "a.txt\n")); });
    const testsupport::BoundedRun fromFifo =
        testsupport::RunQorkabBounded(dir.path(), {"-cf", "f.kab", "-A", "qorkab_output", "-e"}, {}, {0, 20});
    feed.join();
    EXPECT_FALSE(fromFifo.killed);
    EXPECT_EQ(fromFifo.result.status, 0);
    EXPECT_EQ(fromFifo.result.out, "QORKAB: could not redirect stdout to file qorkab_output\n");
    EXPECT_EQ(names("f.kab"), std::vector<std::string>{"a.txt"});
}

// A symbolic link to a missing file in the archive's place (an extracted
// archive can leave one, also under the default name): every writer that
// may create the archive refuses it at once with 6 and the reason, and
// makes nothing through it.
TEST(ArchiveName, ALinkToAMissingFileIsRefusedAtOnce) {
    const std::vector<std::vector<std::string>> runs = {{"-cf", "d.kab", "a.txt"},
                                                        {"-af", "d.kab", "a.txt"},
                                                        {"-cSf", "d.kab", "a.txt", "-tsaurl", kNoAuthority},
                                                        {"-c", "a.txt"}};
    for (const auto &args : runs) {
        const std::string name = args.size() == 2 ? "DEFAULT.ZUL" : "d.kab";
        SCOPED_TRACE(args[0] + " " + name);
        ScratchDir dir;
        dir.Write("a.txt", "a\n");
        ASSERT_EQ(symlink("nowhere.kab", (dir / name).c_str()), 0);
        const testsupport::BoundedRun run = testsupport::RunQorkabBounded(dir.path(), args, {}, {0, 20});
        EXPECT_FALSE(run.killed);
        EXPECT_EQ(run.result.status, 6);
        EXPECT_EQ(run.result.out, "QORKAB: error opening " + name + " (error 6). a symbolic link to a missing file\n");
        EXPECT_FALSE(dir.Exists("nowhere.kab"));
        char target[32] = {};
        EXPECT_GT(readlink((dir / name).c_str(), target, sizeof target - 1), 0);
        EXPECT_STREQ(target, "nowhere.kab");
    }
}

// What a symbolic link holds as its target; empty when it is none.
std::string LinkTarget(const std::string &path) {
    char target[256] = {};
    return readlink(path.c_str(), target, sizeof target - 1) > 0 ? target : "";
}

// The default name, which the user never typed, is no writer's way out of
// the directory: a link there (an extracted archive left it) or a file of
// several names is refused with 6 and the reason, the file behind it
// untouched.  A name the user typed is followed as before.
TEST(ArchiveName, TheDefaultNameLeadsNoWriterElsewhere) {
    ScratchDir dir;
    kabfmt::ArchiveWriter evil;
    evil.AddLink("DEFAULT.ZUL", "../victim");
    dir.Write("evil.kab", evil.Serialize());
    const std::string victim = "the victim's own text\n";
    const std::vector<std::vector<std::string>> runs = {
        {"-c", "a.txt"}, {"-a", "a.txt"}, {"-cS", "a.txt", "-tsaurl", kNoAuthority}, {"-S", "-v"}};
    struct Kind {
        const char *why;
        bool extracted; // else a hard link
        const char *reason;
    };
    for (const Kind &kind : {Kind{"an extracted link", true, "a symbolic link, not followed for the default name"},
                             Kind{"a hard link", false, "a file with other names (a hard link)"}}) {
        dir.Write("victim", victim);
        dir.Write("x/a.txt", "a\n");
        unlink((dir / "x/DEFAULT.ZUL").c_str());
        if (kind.extracted) {
            ASSERT_EQ(RunQorkab(dir / "x", {"-xf", "../evil.kab"}).status, 0);
            ASSERT_EQ(LinkTarget(dir / "x/DEFAULT.ZUL"), "../victim");
        } else {
            ASSERT_EQ(link((dir / "victim").c_str(), (dir / "x/DEFAULT.ZUL").c_str()), 0);
        }
        for (const auto &args : runs) {
            SCOPED_TRACE(std::string(kind.why) + ": " + args[0]);
            const testsupport::RunResult run = RunQorkab(dir / "x", args);
            EXPECT_EQ(run.status, 6);
            EXPECT_EQ(run.out, std::string("QORKAB: error opening DEFAULT.ZUL (error 6). ") + kind.reason + "\n");
            EXPECT_EQ(dir.Read("victim"), victim);
        }
        if (kind.extracted) {
            EXPECT_EQ(LinkTarget(dir / "x/DEFAULT.ZUL"), "../victim");
            // Typed, the name is the user's choice and is followed.
            ASSERT_EQ(RunQorkab(dir / "x", {"-cf", "DEFAULT.ZUL", "a.txt"}).status, 0);
            EXPECT_TRUE(ParsesWith(dir.Read("victim"), {"a.txt"}));
        }
    }
}

// In a directory open to all but sticky (as /tmp), the default name is
// written only into a file that no other user may write: a file another
// user left there, even an empty one all may write, and a file of the
// user's own that another may write by its mode or its access list (the
// user's 0666 file linked in from elsewhere and its first name removed)
// are refused with 6 and the reason, and stay as they were; a file of the
// user's own that only the user may write, or whose list lets others only
// read (a named user's write beyond the mask, a mask wider than every
// entry, which the mode's group bits show), receives the archive.
TEST(ArchiveName, TheDefaultNameIsWrittenOnlyIntoAFileNoOtherUserMayWrite) {
    constexpr uid_t kOther = 65534;
    const uid_t another = geteuid() == kOther ? kOther - 1 : kOther;
    const std::string anotherUsers = "a file of another user, in a directory other users may change";
    const std::string othersMayWrite = "a file other users may write, in a directory other users may change";
    const std::string named = "u:" + std::to_string(another);
    const struct {
        std::string why;
        bool anotherUsersFile;
        mode_t mode;
        std::string list;    // an access list set after the mode; empty: none
        std::string refusal; // empty: the archive is written
    } rows[] = {
        {"another user's empty file all may write", true, 0666, "", anotherUsers},
        {"the user's file all may write, linked in", false, 0666, "", othersMayWrite},
        {"the user's file its group may write", false, 0620, "", othersMayWrite},
        {"the user's file others may write", false, 0602, "", othersMayWrite},
        {"the user's file a named user may write", false, 0600, "u::rw-," + named + ":rw-,g::---,m::rw-,o::---",
         othersMayWrite},
        {"the user's file whose list's mask is wider than every entry", false, 0600,
         "u::rw-," + named + ":r--,g::r--,m::rw-,o::---", ""},
        {"the user's file a named user may write beyond the mask", false, 0600,
         "u::rw-," + named + ":rw-,g::r--,m::r--,o::r--", ""},
        {"the user's file others may read", false, 0644, "", ""},
    };
    for (const auto &row : rows) {
        if (SkippedWithoutRoot(row.anotherUsersFile, "to give a file away", row.why))
            continue;
        SCOPED_TRACE(row.why);
        ScratchDir dir;
        FillWorkTree(dir, "elsewhere/DEFAULT.ZUL");
        const std::string left = dir / "work/DEFAULT.ZUL";
        const std::string first = dir / "elsewhere/DEFAULT.ZUL";
        ASSERT_EQ(chmod((dir / "work").c_str(), 01777), 0);
        ASSERT_EQ(chmod(first.c_str(), row.mode), 0);
        if (row.anotherUsersFile) {
            ASSERT_EQ(chown(first.c_str(), another, another), 0);
        }
        if (!RowListSet(first, row.list, row.why))
            continue;
        ASSERT_EQ(link(first.c_str(), left.c_str()), 0);
        ASSERT_EQ(unlink(first.c_str()), 0);
        const mode_t mode = ModeOf(left);
        const testsupport::RunResult run = RunQorkab(dir / "work", {"-c", "a.txt"});
        if (row.refusal.empty()) {
            EXPECT_EQ(run.status, 0) << run.out;
            EXPECT_TRUE(ParsesWith(dir.Read("work/DEFAULT.ZUL"), {"a.txt"}));
        } else {
            EXPECT_EQ(run.status, 6);
            EXPECT_EQ(run.out, "QORKAB: error opening DEFAULT.ZUL (error 6). " + row.refusal + "\n");
            EXPECT_EQ(dir.Read("work/DEFAULT.ZUL"), "");
        }
        EXPECT_EQ(ModeOf(left), mode);
    }
}

// A user whose new files his group may write (umask 002, as where each
// user has a group of his own) writes his archive under the default name
// again where other users may change the directory too: the file an
// earlier run made is no more open than the one the run would make in its
// place.  Create, append and create again end 0 each, as the test's user
// (root when root) and as a user with a private group (uid and gid 65533,
// a member of the team's group 65532), in a sticky directory open to all,
// one open to all and the team's set-group-ID directory, whose group a new
// file there takes, under umask 002 and 022; and where the directory has
// a default access list, which a new file takes in place of the umask:
// the team's set-group-ID directory that only the team may enter, and a
// sticky one.  With others' write added to the file, the next append ends
// 6 and the file stays as it was.
TEST(ArchiveName, TheUsersOwnDefaultArchiveIsWrittenAgain) {
    constexpr gid_t kShared = 65532;
    struct User {
        const char *why;
        std::string setpriv; // empty: the test's own user
        gid_t group;
    };
    std::vector<User> users = {{"the test's user", "", getegid()}};
    const char *const privateGroup = "a user with a private group";
    if (geteuid() != 0)
        testsupport::SkipRow(std::string("needs root to run as another user: ") + privateGroup);
    else if (!testsupport::SkippedUnlessOthersReachScratch(privateGroup))
        users.push_back({privateGroup, "--reuid=65533 --regid=65533 --groups=65532", 65533});
    // The team's group: the one the other user is a member of under root,
    // else the test's user's own.
    const std::string team = "g:" + std::to_string(geteuid() == 0 ? kShared : getegid()) + ":rwx";
    const struct {
        const char *why;
        mode_t mode;
        std::string list;       // the directory's access list; empty: none
        std::string dirDefault; // its default list; empty: none
        mode_t made;            // the new file's mode; 0: 0666 less the umask
    } places[] = {
        {"a sticky directory open to all", 01777, "", "", 0},
        {"a directory open to all", 0777, "", "", 0},
        {"a team's set-group-ID directory", 02775, "", "", 0},
        {"a team's set-group-ID directory with a default list", 02770, "u::rwx,g::rwx," + team + ",m::rwx,o::---",
         "u::rwx,g::rwx," + team + ",m::rwx,o::---", 0660},
        {"a sticky directory open to all with a default list", 01777, "", "u::rwx,g::r-x," + team + ",m::rwx,o::r-x",
         0664},
    };
    for (const auto &place : places) {
        for (const char *umaskText : {"002", "022"}) {
            for (const User &user : users) {
                SCOPED_TRACE(std::string(user.why) + ", " + place.why + ", umask " + umaskText);
                ScratchDir dir;
                FillWorkTree(dir, "work/b.txt");
                for (const char *name : {"work/a.txt", "work/b.txt"})
                    ASSERT_EQ(chmod((dir / name).c_str(), 0644), 0);
                if (geteuid() == 0 && (place.mode & S_ISGID) != 0) {
                    ASSERT_EQ(chown((dir / "work").c_str(), 0, kShared), 0);
                }
                ASSERT_EQ(chmod((dir / "work").c_str(), place.mode), 0);
                std::string why;
                const testsupport::AclSet set = testsupport::SetAccessLists(
                    {{dir / "work", place.list}, {dir / "work", place.dirDefault, testsupport::AclKind::kDefault}},
                    &why);
                if (set == testsupport::AclSet::kNotKept)
                    GTEST_SKIP() << why;
                ASSERT_EQ(set, testsupport::AclSet::kSet) << why;
                struct stat work {};
                ASSERT_EQ(stat((dir / "work").c_str(), &work), 0);
                const gid_t group = (place.mode & S_ISGID) != 0 ? work.st_gid : user.group;
                for (const char *args : {"-c a.txt", "-a b.txt", "-c a.txt"}) {
                    const testsupport::RunResult run = RunQorkabUnder(dir / "work", args, umaskText, user.setpriv);
                    EXPECT_EQ(run.status, 0) << args << ": " << run.out;
                }
                const std::string archive = dir.Read("work/DEFAULT.ZUL");
                EXPECT_TRUE(ParsesWith(archive, {"a.txt"}));
                // The file is the one a new file there gets.
                struct stat made {};
                ASSERT_EQ(stat((dir / "work/DEFAULT.ZUL").c_str(), &made), 0);
                EXPECT_EQ(made.st_mode & 0777,
                          place.made != 0 ? place.made : 0666 & ~std::stoul(umaskText, nullptr, 8));
                EXPECT_EQ(made.st_gid, group);
                ASSERT_EQ(chmod((dir / "work/DEFAULT.ZUL").c_str(), (made.st_mode & 0777) | S_IWOTH), 0);
                const testsupport::RunResult opened = RunQorkabUnder(dir / "work", "-a b.txt", umaskText, user.setpriv);
                EXPECT_EQ(opened.status, 6) << opened.out;
                EXPECT_EQ(opened.out, "QORKAB: error opening DEFAULT.ZUL (error 6). a file other users may write, in a "
                                      "directory other users may change\n");
                EXPECT_EQ(dir.Read("work/DEFAULT.ZUL"), archive);
            }
        }
    }
}

// Under umask 002, where other users may change the directory, the user's
// own file under the default name receives the archive only where it is
// no more open than the file the run would make in its place: no others'
// write, the group a new file there gets (a set-group-ID directory's), and
// no access-list entry that grants another user or group more (an entry
// naming the owner is the owner's).  Where the directory has a default
// list, the new file would take that list in place of the umask: its own
// file as that list makes it is written, one whose named user gets more,
// or without the list's named user kept below others, is not.  A file more
// open is refused with 6 and stays as it was.
TEST(ArchiveName, TheUsersOwnDefaultFileIsWrittenWhereNoMoreOpenThanANewOne) {
    constexpr gid_t kShared = 65532;
    const uid_t another = geteuid() == 65534 ? 65533 : 65534;
    const std::string self = std::to_string(geteuid());
    const std::string ownText = "the user's own text\n";
    const std::string teamDefault = "u::rwx,g::rwx,g:" + std::to_string(kShared) + ":rwx,m::rwx,o::---";
    const std::string refused =
        "QORKAB: error opening DEFAULT.ZUL (error 6). a file other users may write, in a directory other users may "
        "change\n";
    const struct {
        std::string why;
        mode_t dirMode;
        mode_t mode;
        bool sharedGroup; // the file's group is 65532 (the directory's in a set-group-ID one); needs root
        std::string list; // an access list set after the mode; empty: none
        bool written;
        std::string dirDefault = ""; // the directory's default list; empty: none
    } rows[] = {
        {"the user's 0660 file of his group", 01777, 0660, false, "", true},
        {"the user's file all may write", 01777, 0666, false, "", false},
        {"the user's 0664 file of another group", 01777, 0664, true, "", false},
        {"the user's 0664 file of the group of a set-group-ID directory", 02775, 0664, true, "", true},
        {"the user's 0664 file of his group in a set-group-ID directory of another", 02775, 0664, false, "", false},
        {"the user's 0664 file whose list names its owner", 01777, 0664, false,
         "u::rw-,u:" + self + ":rwx,g::rw-,m::rwx,o::r--", true},
        {"the user's 0664 file whose list lets a named user write", 01777, 0664, false,
         "u::rw-,u:" + std::to_string(another) + ":rw-,g::rw-,m::rw-,o::r--", false},
        {"the user's 0664 file whose list lets his group write by name", 01777, 0664, false,
         "u::rw-,g::r--,g:" + std::to_string(getegid()) + ":rw-,m::rw-,o::r--", true},
        {"the user's 0664 file whose list lets another group write", 01777, 0664, false,
         "u::rw-,g::rw-,g:" + std::to_string(kShared) + ":rw-,m::rw-,o::r--", false},
        {"the user's file as the directory's default list makes it", 01777, 0, false,
         "u::rw-,g::rwx,g:" + std::to_string(kShared) + ":rwx,m::rw-,o::---", true, teamDefault},
        {"the user's file whose named user gets more than the default list gives", 01777, 0, false,
         "u::rw-,u:" + std::to_string(another) + ":rw-,g::rwx,g:" + std::to_string(kShared) + ":rwx,m::rw-,o::---",
         false, teamDefault},
        {"the user's 0664 file without the default list's named user kept below others", 01777, 0664, false, "", false,
         "u::rwx,u:" + std::to_string(another) + ":---,g::rwx,m::rwx,o::r-x"},
    };
    for (const auto &row : rows) {
        const bool needsRoot = row.sharedGroup || (row.dirMode & S_ISGID) != 0;
        if (SkippedWithoutRoot(needsRoot, "for another group", row.why))
            continue;
        SCOPED_TRACE(row.why);
        ScratchDir dir;
        FillWorkTree(dir, "work/DEFAULT.ZUL");
        const std::string left = dir / "work/DEFAULT.ZUL";
        dir.Write("work/DEFAULT.ZUL", ownText);
        if (row.dirMode & S_ISGID) {
            ASSERT_EQ(chown((dir / "work").c_str(), 0, kShared), 0);
        }
        ASSERT_EQ(chmod((dir / "work").c_str(), row.dirMode), 0);
        ASSERT_EQ(chown(left.c_str(), geteuid(), row.sharedGroup ? kShared : getegid()), 0);
        ASSERT_EQ(chmod(left.c_str(), row.mode), 0);
        if (!RowListSet(left, row.list, row.why) ||
            !RowListSet(dir / "work", row.dirDefault, row.why, testsupport::AclKind::kDefault))
            continue;
        const mode_t mode = ModeOf(left);
        const testsupport::RunResult run = RunQorkabUnder(dir / "work", "-c a.txt", "002", "");
        if (row.written) {
            EXPECT_EQ(run.status, 0) << run.out;
            EXPECT_TRUE(ParsesWith(dir.Read("work/DEFAULT.ZUL"), {"a.txt"}));
        } else {
            EXPECT_EQ(run.status, 6);
            EXPECT_EQ(run.out, refused);
            EXPECT_EQ(dir.Read("work/DEFAULT.ZUL"), ownText);
        }
        EXPECT_EQ(ModeOf(left), mode);
    }
}

// Without /proc (a bare chroot), where other users may change the
// directory, the user's own archive under the default name is written
// again as where /proc is mounted: the directory's default list read from
// the directory opened for reading, and where the user may not read the
// directory, its list counted as none, the umask in its place.  Three
// creates end 0 each: the test's user (root, or an ordinary user as root
// of a namespace of his own) in a sticky directory open to all with a
// default list, under umask 002 and 022, and uid 65534 under umask 002
// (his group may write the file) in a sticky one of root's that others
// may write and enter but not read.
// /proc is hidden under an empty tmpfs in a mount namespace.
TEST(ArchiveName, TheUsersOwnDefaultArchiveIsWrittenAgainWithoutProc) {
    // The runtime reads its options, and at the end the process's threads
    // for its leak check, from /proc: without it a sanitized run fails.
    if (testsupport::kAddressSanitizer)
        GTEST_SKIP() << "the sanitizer runtime needs /proc, which this test hides";
    const ScratchDir probe;
    const std::string unshare = testsupport::MountNamespace(probe.path(), "mount -t tmpfs qortest /proc");
    if (unshare.empty())
        GTEST_SKIP() << "no mount namespace in which to hide /proc can be made here";
    const std::string team = "g:" + std::to_string(geteuid() == 0 ? 65532 : getegid()) + ":rwx";
    const struct {
        const char *why;
        mode_t mode;
        std::string dirDefault; // empty: none
        std::string as;         // setpriv's options; empty: the test's user
        std::vector<const char *> umasks;
    } places[] = {
        {"a sticky directory open to all with a default list",
         01777,
         "u::rwx,g::r-x," + team + ",m::rwx,o::r-x",
         "",
         {"002", "022"}},
        // Under umask 022 no other user may write the file: nothing to judge.
        {"a sticky directory others may write but not read, as uid 65534",
         01733,
         "",
         "--reuid=65534 --regid=65534 --clear-groups",
         {"002"}},
    };
    for (const auto &place : places) {
        if (!place.as.empty() && geteuid() != 0) {
            testsupport::SkipRow(std::string("needs root to run as another user: ") + place.why);
            continue;
        }
        if (!place.as.empty() && testsupport::SkippedUnlessOthersReachScratch(place.why))
            continue;
        for (const char *umaskText : place.umasks) {
            SCOPED_TRACE(std::string(place.why) + ", umask " + umaskText);
            ScratchDir dir;
            ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
            ASSERT_EQ(mkdir((dir / "work").c_str(), place.mode), 0);
            ASSERT_EQ(chmod((dir / "work").c_str(), place.mode), 0);
            // The inputs stand apart: the program reads the directory of
            // its inputs, which the user may not in the second place.
            for (const char *name : {"in/a.txt", "in/b.txt"}) {
                dir.Write(name, name);
                ASSERT_EQ(chmod((dir / name).c_str(), 0644), 0);
            }
            if (!RowListSet(dir / "work", place.dirDefault, place.why, testsupport::AclKind::kDefault))
                continue;
            const std::string user = place.as.empty() ? "" : "setpriv " + place.as + " ";
            std::string runs;
            for (const char *name : {"a.txt", "b.txt", "a.txt"})
                runs += user + "$Q -c -C ../in " + name + "; echo $?\n";
            const testsupport::RunResult run = RunInMountNamespace(dir, unshare,
                                                                   "mount -t tmpfs qortest /proc && cd work && umask " +
                                                                       std::string(umaskText) + "\n" + runs);
            EXPECT_EQ(run.out, "0\n0\n0\n");
            EXPECT_TRUE(ParsesWith(dir.Read("work/DEFAULT.ZUL"), {"a.txt"}));
        }
    }
}

// In a directory open to all but sticky (as /tmp), a file of another user
// that he links in under the default name and unlinks again, as fast as he
// can, during root's runs never receives the archive, whichever way each
// run goes: an archive of root's own is made, or the file is refused.  The
// racer's links during the runs show the race was run.
TEST(ArchiveName, TheDefaultNameNeverWritesAnotherUsersFile) {
    constexpr uid_t kOther = 65534;
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to meet another user";
    QOR_TEST_NEEDS_OTHERS_TO_REACH_SCRATCH();
    constexpr int kRuns = testsupport::kSlowProgram ? 10 : 100;
    ScratchDir dir;
    dir.Write("work/a.txt", "a\n");
    dir.Write("racer/own", "");
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir / "work").c_str(), 01777), 0);
    for (const char *name : {"racer", "racer/own"})
        ASSERT_EQ(chown((dir / name).c_str(), kOther, kOther), 0);
    ASSERT_EQ(chmod((dir / "racer/own").c_str(), 0666), 0);
    const std::string refused =
        "QORKAB: error opening DEFAULT.ZUL (error 6). a file of another user, in a directory other users may change\n";

    const testsupport::LinkRacer racer(dir / "racer/own", dir / "work/DEFAULT.ZUL", kOther);
    ASSERT_TRUE(racer.Started());
    const long linksBefore = racer.Links();
    std::map<int, int> statuses;
    for (int run = 0; run < kRuns; ++run) {
        const testsupport::BoundedRun bounded =
            testsupport::RunQorkabBounded(dir / "work", {"-c", "a.txt"}, {}, {0, 20});
        EXPECT_FALSE(bounded.killed);
        ++statuses[bounded.result.status];
        if (bounded.result.status != 0) {
            EXPECT_TRUE(bounded.result.out == refused ||
                        bounded.result.out ==
                            "QORKAB: error opening DEFAULT.ZUL (error 6). a file with other names (a hard link)\n")
                << bounded.result.out;
        }
        EXPECT_EQ(dir.Read("racer/own"), "") << "run " << run;
        // Root's own archive stays until root removes it: the racer may
        // link again.
        struct stat st {};
        if (lstat((dir / "work/DEFAULT.ZUL").c_str(), &st) == 0 && st.st_uid == 0)
            unlink((dir / "work/DEFAULT.ZUL").c_str());
    }
    EXPECT_GT(racer.Links(), linksBefore);
    for (const auto &[status, count] : statuses)
        EXPECT_TRUE(status == 0 || status == 6) << count << " runs ended " << status;
}

// A create through a symbolic link that fails (a file missing) or is ended
// by SIGTERM keeps the link and removes its target, which it had emptied
// and begun to write; an append through one gives the target back as it
// was.  No partial archive stays.
TEST(ArchiveName, AFailedWriteThroughALinkLeavesNoPartialArchive) {
    ScratchDir dir;
    dir.Write("src/a.txt", "a\n");
    dir.Write("src/big", RobustNoise(kLargeSize, 7));
    ASSERT_EQ(RunQorkab(dir / "src", {"-cf", "../former.kab", "a.txt"}).status, 0);
    const std::string former = dir.Read("former.kab");
    struct Row {
        const char *why;
        std::vector<std::string> args;
        int signal; // 0: the run fails with 44
        bool appends;
    };
    const Row rows[] = {
        {"create, a file missing", {"-cf", "../l.kab", "big", "missing"}, 0, false},
        {"append, a file missing", {"-af", "../l.kab", "a.txt", "missing"}, 0, true},
        {"create, SIGTERM", {"-cf", "../l.kab", "big"}, SIGTERM, false},
        {"append, SIGTERM", {"-af", "../l.kab", "big"}, SIGTERM, true},
    };
    const auto setUp = [&] {
        dir.Write("real.kab", former);
        unlink((dir / "l.kab").c_str());
        ASSERT_EQ(symlink("real.kab", (dir / "l.kab").c_str()), 0);
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        setUp();
        int status = 0;
        if (row.signal == 0) {
            status = RunQorkab(dir / "src", row.args).status;
        } else {
            const int64_t base = row.appends ? static_cast<int64_t>(former.size()) : 0;
            status = InterruptOneRun([&] { return StartQorkab(dir / "src", row.args); }, row.signal,
                                     [&] { return WhileLargeIsWritten(SizeOf(dir / "real.kab") - base); }, setUp);
        }
        EXPECT_EQ(status, row.signal ? 128 + row.signal : 44);
        EXPECT_EQ(LinkTarget(dir / "l.kab"), "real.kab");
        if (row.appends) {
            EXPECT_TRUE(dir.Read("real.kab") == former) << "the former archive changed";
        } else {
            EXPECT_FALSE(dir.Exists("real.kab"));
        }
    }
}

// A lease that another process holds on a file (F_SETLEASE) holds a
// blocking open of it until the lease is given up, up to the kernel's
// lease-break time (45 s), past any signal: a read lease holds the
// archive's writers, a write lease every reader too.  Each file the run
// opens, the archive, the inputs the user names and the files it writes by
// names of its own, is met under a lease, on one thread and on several:
// once the run met it (the kernel asks the holder to give it up), SIGTERM
// or SIGINT ends the run at once as an interrupted one, with nothing
// printed and the file untouched; without a signal the run goes on once
// the lease is given up, and ends as it does without a lease.  The old-format reader opens
// its archive again by name: the open hook holds that open until the
// lease is taken.
std::atomic<bool> g_leaseBreakAsked{false};

struct LeaseRow {
    const char *why;
    std::vector<std::string> args;
    std::string leased;
    int lease;          // F_RDLCK: a holder that reads, broken by writers; F_WRLCK: by any open
    bool gated = false; // the lease is taken at the open the hook holds (NAME~gate-N)
    int signal = SIGTERM;
    std::vector<std::string> env{};
};

// The files of every row; f with a fixed time, so that listings compare.
void SetUpLeaseFiles(const ScratchDir &dir, const LeaseRow &row) {
    dir.Write("f", "f\n");
    const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "a.kab", "f"}).status, 0);
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "b.kab", "f"}).status, 0);
    dir.Write("names", "f\n");
    dir.Write("m.smf", "no manifest\n");
    dir.Write("crl", "no revocation list\n");
    dir.Write("old", oldfixture::Build({oldfixture::File("o.txt", "old\n")}));
    // An output of the run's own, there before it.
    if (!dir.Exists(row.leased))
        dir.Write(row.leased, "older\n");
    if (row.gated) {
        dir.Write(row.leased, dir.Read("old"));
        ASSERT_EQ(mkfifo((dir / (row.leased + ".gate")).c_str(), 0600), 0);
    }
}

// The file's bytes, or a mark for none: a failed writer may remove it.
std::string LeasedFileState(const ScratchDir &dir, const std::string &name) {
    return dir.Exists(name) ? dir.Read(name) : "(no file)";
}

int TakeLease(const std::string &path, int lease) {
    const int fd = open(path.c_str(), (lease == F_WRLCK ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd >= 0 && fcntl(fd, F_SETLEASE, lease) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

constexpr int kNoLease = -1;
constexpr int kNoHook = -2;

// Passes the run held at the hook's gate once the lease is taken: the
// lease's descriptor, kNoLease, or kNoHook when the run ended without
// reaching the gate (the hook cannot be preloaded into a sanitized build).
int LeaseAtGate(const ScratchDir &dir, const LeaseRow &row, const testsupport::Child &child) {
    const std::string gate = dir / (row.leased + ".gate");
    int writer = -1;
    // A FIFO's writer opens only once its reader has (ENXIO before).
    for (int wait = 0; wait < 20000 && writer < 0; ++wait) {
        writer = open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0 && EndedUncollected(child))
            return kNoHook;
        if (writer < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (writer < 0)
        return kNoHook;
    const int held = TakeLease(dir / row.leased, row.lease);
    close(writer);
    return held < 0 ? kNoLease : held;
}

// Starts the row's run under its lease: the lease's descriptor once the
// run met it, or kNoLease or kNoHook.
int StartUnderLease(const ScratchDir &dir, const LeaseRow &row, testsupport::Child &child) {
    g_leaseBreakAsked = false;
    int held = kNoLease;
    if (row.gated) {
        child = StartQorkab(dir.path(), row.args, {"LD_PRELOAD=" + testsupport::TreePath(QOR_OPEN_HOOK)});
        held = LeaseAtGate(dir, row, child);
    } else {
        held = TakeLease(dir / row.leased, row.lease);
        if (held >= 0)
            child = StartQorkab(dir.path(), row.args, row.env);
    }
    if (held < 0)
        return held;
    for (int wait = 0; wait < 20000 && !g_leaseBreakAsked; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(g_leaseBreakAsked) << "the run never met the lease";
    return held;
}

// Runs the row over its files in `dir` under its lease, which is given up
// once the run met it: the run's result.
testsupport::RunResult RunPastGivenUpLease(const ScratchDir &dir, const LeaseRow &row) {
    SetUpLeaseFiles(dir, row);
    testsupport::Child child;
    const int held = StartUnderLease(dir, row, child);
    if (held < 0) {
        ADD_FAILURE() << "no lease held the run";
        return child.pid < 0 ? testsupport::RunResult{} : testsupport::Finish(child);
    }
    EXPECT_EQ(fcntl(held, F_SETLEASE, F_UNLCK), 0);
    close(held);
    return testsupport::Finish(child);
}

// The kernel asks a lease's holder with SIGIO, whose default ends a
// process: noted for the test's while.
struct SigioNoted {
    struct sigaction before = {};
    SigioNoted() {
        struct sigaction asked = {};
        asked.sa_handler = [](int) { g_leaseBreakAsked = true; };
        sigaction(SIGIO, &asked, &before);
    }
    ~SigioNoted() { sigaction(SIGIO, &before, nullptr); }
    SigioNoted(const SigioNoted &) = delete;
    SigioNoted &operator=(const SigioNoted &) = delete;
};

TEST(Leases, AFileTheRunOpensHoldsItOnlyUntilSigtermOrTheLeasesEnd) {
    const std::vector<LeaseRow> rows = {
        {"create", {"-cf", "a.kab", "f"}, "a.kab", F_RDLCK},
        {"append", {"-af", "a.kab", "f"}, "a.kab", F_RDLCK},
        {"create and sign", {"-cSf", "a.kab", "f", "-tsaurl", kNoAuthority}, "a.kab", F_RDLCK},
        {"merge target", {"-mf", "b.kab a.kab"}, "a.kab", F_RDLCK},
        {"list", {"-tf", "a.kab"}, "a.kab", F_WRLCK},
        {"test", {"-df", "a.kab"}, "a.kab", F_WRLCK},
        {"extract", {"-xf", "a.kab", "-R", "out"}, "a.kab", F_WRLCK},
        {"extract with -V", {"-xVf", "a.kab", "-R", "out"}, "a.kab", F_WRLCK},
        {"merge source", {"-mf", "a.kab b.kab"}, "a.kab", F_WRLCK},
        {"-A list", {"-xf", "a.kab", "-R", "out", "-A", "names"}, "names", F_WRLCK},
        {"a file to archive", {"-cf", "c.kab", "f"}, "f", F_WRLCK},
        {"create on four threads", {"-cf", "a.kab", "f"}, "a.kab", F_RDLCK, false, SIGTERM, {"QOR_CPU_COUNT=4"}},
        {"a file to archive on four threads", {"-cf", "c.kab", "f"}, "f", F_WRLCK, false, SIGTERM, {"QOR_CPU_COUNT=4"}},
        {"files.log", {"-l", "f", "missing"}, "files.log", F_RDLCK},
        {"files.log, SIGINT", {"-l", "f", "missing"}, "files.log", F_RDLCK, false, SIGINT},
        {"qorkab_output", {"-cf", "c.kab", "f", "missing", "-e"}, "qorkab_output", F_RDLCK},
        {"qorkab.log on four threads",
         {"-cf", "c.kab", "f", "missing", "-e"},
         "qorkab.log",
         F_RDLCK,
         false,
         SIGINT,
         {"QOR_CPU_COUNT=4"}},
        {"-M", {"-Mf", "m.smf"}, "m.smf", F_WRLCK},
        {"-M -manifest", {"-M", "-manifest", "m.smf"}, "m.smf", F_WRLCK},
        {"-crl", {"-Mf", "m.smf", "-crl", "crl"}, "crl", F_WRLCK},
        {"-manifest of a signed create",
         {"-cSf", "s.kab", "-manifest", "m.smf", "f", "-tsaurl", kNoAuthority},
         "m.smf",
         F_WRLCK},
        {"old format", {"-tf", "old"}, "old", F_WRLCK},
        // The open hook's rows last: where it cannot be preloaded, the rest
        // has run.
        {"old reader's open of the header", {"-tf", "old~gate-2"}, "old~gate-2", F_WRLCK, true},
        {"old reader's open of an entry", {"-xf", "old~gate-3", "-R", "out"}, "old~gate-3", F_WRLCK, true},
    };
    const SigioNoted noted;
    for (const LeaseRow &row : rows) {
        SCOPED_TRACE(row.why);
        ScratchDir unleasedDir;
        SetUpLeaseFiles(unleasedDir, row);
        const testsupport::RunResult unleased = RunQorkab(unleasedDir.path(), row.args, row.env);
        {
            ScratchDir dir;
            SetUpLeaseFiles(dir, row);
            const std::string former = LeasedFileState(dir, row.leased);
            testsupport::Child child;
            const int held = StartUnderLease(dir, row, child);
            if (held == kNoHook) {
                const testsupport::RunResult ended = testsupport::Finish(child);
                if (testsupport::kSanitized)
                    GTEST_SKIP() << "the open hook cannot be preloaded into this build of the program";
                FAIL() << "the run never came to the hook's gate: " << ended.out;
            }
            if (held == kNoLease && child.pid < 0)
                GTEST_SKIP() << "no lease can be taken here";
            ASSERT_GE(held, 0);
            kill(child.pid, row.signal);
            const auto signalled = std::chrono::steady_clock::now();
            const testsupport::RunResult run = testsupport::Finish(child);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - signalled;
            EXPECT_LT(took.count(), testsupport::kEndAfterSigtermSeconds);
            EXPECT_EQ(run.status, 128 + row.signal) << run.out;
            EXPECT_EQ(run.out, "");
            close(held);
            EXPECT_TRUE(LeasedFileState(dir, row.leased) == former);
        }
        ScratchDir dir;
        const testsupport::RunResult run = RunPastGivenUpLease(dir, row);
        EXPECT_EQ(run.status, unleased.status) << run.out;
        EXPECT_EQ(run.out, unleased.out);
        EXPECT_TRUE(LeasedFileState(dir, row.leased) == LeasedFileState(unleasedDir, row.leased))
            << "the file differs from an unleased run's";
    }
}

// A holder that gives its lease on a file to archive up and takes it again
// at every break holds the run's open of it no longer than the kernel's
// lease-break time and a second from the first break, on one thread as on
// several: the file is given up once, never opened again with a wait of
// its own, and the run ends as it does on one thread, its line saying why.  The run reads a
// lease-break time of three seconds, a file mounted over the kernel's in a
// mount namespace of its own: its opens break the lease for four seconds
// from the first break, where a second wait for the file would break it
// for four more.  What is timed is the span of the breaks, not the run's
// end: the rest of the run takes what a loaded machine gives it.
TEST(Leases, AFileLeasedAgainAtEveryBreakIsGivenUpOnceOnEveryThreadCount) {
    constexpr int kBreakSeconds = 3;
    // Below the least span of two waits (the second begins a wait's four
    // seconds after the first break and lasts as long): three seconds for
    // the late turns of the run and the holder on a loaded machine.
    constexpr double kBoundSeconds = 2 * kBreakSeconds + 1;
    constexpr const char kBreakTime[] = "/proc/sys/fs/lease-break-time";
    ScratchDir fixture;
    fixture.Write("lease-break-time", std::to_string(kBreakSeconds) + "\n");
    const std::string mount = "mount --bind " + (fixture / "lease-break-time") + " " + kBreakTime;
    const std::string unshare = testsupport::MountNamespace(fixture.path(), mount);
    if (unshare.empty())
        GTEST_SKIP() << "no mount namespace in which to mount over " << kBreakTime << " can be made here";
    const std::string launch = "exec " + unshare + " sh -c '" + mount + " && exec \"$0\" \"$@\"'";
    const SigioNoted noted;
    std::string alone;
    for (const int threads : {1, 2, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        ScratchDir dir;
        dir.Write("f", "f\n");
        const int held = TakeLease(dir / "f", F_WRLCK);
        if (held < 0)
            GTEST_SKIP() << "no lease can be taken here";
        g_leaseBreakAsked = false;
        testsupport::Child child = testsupport::StartQorkabAfter(dir.path(), launch, {"-cf", "c.kab", "f"},
                                                                 {"QOR_CPU_COUNT=" + std::to_string(threads)});
        // Takes the lease again at every break until the run has ended.
        std::optional<std::chrono::steady_clock::time_point> firstBreak, lastBreak;
        while (!EndedUncollected(child)) {
            if (g_leaseBreakAsked.exchange(false)) {
                lastBreak = std::chrono::steady_clock::now();
                if (!firstBreak)
                    firstBreak = lastBreak;
                fcntl(held, F_SETLEASE, F_UNLCK);
                fcntl(held, F_SETLEASE, F_WRLCK);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto ended = std::chrono::steady_clock::now();
        close(held);
        const testsupport::RunResult run = testsupport::Finish(child);
        ASSERT_TRUE(firstBreak) << "the run never met the lease: " << run.out;
        const std::chrono::duration<double> breaking = *lastBreak - *firstBreak;
        const std::chrono::duration<double> took = ended - *firstBreak;
        EXPECT_LT(breaking.count(), kBoundSeconds) << "broke the lease again past the lease-break time";
        EXPECT_GE(took.count(), kBreakSeconds) << "gave up before the lease-break time";
        const std::string result = "status " + std::to_string(run.status) + "\n" + run.out;
        if (threads == 1)
            alone = result;
        EXPECT_EQ(result, alone);
    }
    EXPECT_EQ(alone, "status 44\nQORKAB: file 'f' is inaccessible (Resource temporarily unavailable)\n");
}

// The lines of a run's output that the dynamic linker's report
// (LD_DEBUG) did not write: its lines begin with the process number.
std::string WithoutLinkerReport(const std::string &out) {
    std::istringstream lines(out);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t digits = line.find_first_not_of(' ');
        const std::size_t colon = line.find(":\t");
        const bool report = digits != std::string::npos && colon != std::string::npos && colon > digits &&
                            line.find_first_not_of("0123456789", digits) == colon;
        if (!report)
            kept += line + "\n";
    }
    return kept;
}

// The manifest library's trace, opened by a run that signs or checks a
// signature, met under another process's lease: SIGTERM or SIGINT ends
// the run at once as an interrupted one, with nothing printed (no trace
// turned to standard error) and no crypto library loaded, the file
// untouched and no archive made; once the lease is given up the trace is
// written.
TEST(Leases, TheManifestTraceHoldsARunOnlyUntilSigtermOrSigint) {
    const std::vector<std::string> runs[] = {{"-cSf", "s.kab", "f"}, {"-aSf", "a.kab", "f"}, {"-Mf", "m.smf"}};
    const SigioNoted noted;
    for (const std::vector<std::string> &args : runs) {
        for (const int signal : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(RobustArgsLine(args) + (signal == SIGTERM ? "SIGTERM" : "SIGINT"));
            const LeaseRow row{"",
                               args,
                               "dev_ruvidezever.trc",
                               F_RDLCK,
                               false,
                               signal,
                               {"RUVIDEZEVER_TRACELEVEL=1", "LD_DEBUG=files"}};
            ScratchDir dir;
            SetUpLeaseFiles(dir, row);
            const std::string archive = dir.Read("a.kab");
            testsupport::Child child;
            const int held = StartUnderLease(dir, row, child);
            if (held == kNoLease && child.pid < 0)
                GTEST_SKIP() << "no lease can be taken here";
            ASSERT_GE(held, 0);
            kill(child.pid, signal);
            const testsupport::RunResult run = testsupport::Finish(child);
            EXPECT_EQ(run.status, 128 + signal) << run.out;
            EXPECT_EQ(WithoutLinkerReport(run.out), "");
            EXPECT_EQ(run.out.find("file=viziruriduri"), std::string::npos) << "the crypto library was loaded";
            close(held);
            EXPECT_EQ(dir.Read(row.leased), "older\n");
            EXPECT_FALSE(dir.Exists("s.kab"));
            EXPECT_TRUE(dir.Read("a.kab") == archive);
        }
        ScratchDir dir;
        const LeaseRow row{"", args, "dev_ruvidezever.trc", F_RDLCK, false, SIGTERM, {"RUVIDEZEVER_TRACELEVEL=1"}};
        RunPastGivenUpLease(dir, row);
        EXPECT_NE(dir.Read(row.leased).find("trc file: \"dev_ruvidezever.trc\", trc level: 1"), std::string::npos);
    }
}

// A tree of five levels, a file over 64 KiB and a tiny one in each, on one
// thread under a descriptor limit.  With as many descriptors as the earlier
// releases needed (twelve to create, four to list, eleven to extract), each
// run succeeds: the same archive, listing and tree as without a limit.
// With fewer a create fails as before, naming the same files, and removes
// its archive.
TEST(Descriptors, AsManyAsBeforeSuffice) {
    // The sanitizer runtime opens descriptors of its own beside the limit.
    if (testsupport::kAddressSanitizer)
        GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own beside the limit";
    ScratchDir dir;
    std::vector<std::string> levels;
    for (std::string level = "m"; levels.size() < 5;
         level += "/" + std::string(1, static_cast<char>('a' + levels.size()))) {
        levels.push_back(level);
        dir.Write(level + "/big", RobustNoise(100000, static_cast<uint32_t>(levels.size())));
        dir.Write(level + "/small", "x\n");
    }
    const std::vector<std::string> oneCpu = {"QOR_CPU_COUNT=1"};
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "full.kab", "m"}, oneCpu).status, 0);
    const std::string full = dir.Read("full.kab");
    // What the earlier release gives at each limit: each descriptor fewer
    // than twelve leaves one more level of the tree unread.  The names in
    // the order a listing of the directory gives them, which is the file
    // system's: sorted here.
    const auto sortedLines = [](const std::string &text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line + "\n");
        std::sort(lines.begin(), lines.end());
        std::string out;
        for (const std::string &line : lines)
            out += line;
        return out;
    };
    const auto inaccessible = [&](std::initializer_list<const char *> names) {
        std::string out;
        for (const char *name : names)
            out += "QORKAB: file '" + std::string(name) + "' is inaccessible\n";
        return sortedLines(out);
    };
    const struct {
        int descriptors;
        int status;
        std::string out; // its lines sorted
    } creates[] = {
        {5, 44, inaccessible({"m"})},
        {6, 44, inaccessible({"m/*"})},
        {7, 44, inaccessible({"m/small", "m/b/*", "m/big"})},
        {8, 44, inaccessible({"m/b/small", "m/b/c/*", "m/b/big"})},
        {9, 44, inaccessible({"m/b/c/small", "m/b/c/d/*", "m/b/c/big"})},
        {10, 44, inaccessible({"m/b/c/d/small", "m/b/c/d/e/*", "m/b/c/d/big"})},
        {11, 44, inaccessible({"m/b/c/d/e/small", "m/b/c/d/e/big"})},
        {12, 0, ""},
    };
    for (const auto &c : creates) {
        SCOPED_TRACE(std::to_string(c.descriptors) + " descriptors");
        unlink((dir / "x.kab").c_str());
        const auto run =
            testsupport::RunQorkabWithDescriptors(dir.path(), {"-cf", "x.kab", "m"}, oneCpu, c.descriptors);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_EQ(sortedLines(run.out), c.out);
        if (c.status == 0) {
            EXPECT_TRUE(dir.Read("x.kab") == full);
        } else {
            EXPECT_FALSE(dir.Exists("x.kab"));
        }
    }
    const std::string listing = RunQorkab(dir.path(), {"-tf", "full.kab"}, oneCpu).out;
    const auto list = testsupport::RunQorkabWithDescriptors(dir.path(), {"-tf", "full.kab"}, oneCpu, 4);
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, listing);
    dir.Write("out/.keep", "");
    const auto extract = testsupport::RunQorkabWithDescriptors(dir / "out", {"-xf", "../full.kab"}, oneCpu, 11);
    EXPECT_EQ(extract.status, 0) << extract.out;
    for (const std::string &level : levels) {
        EXPECT_TRUE(dir.Read("out/" + level + "/big") == dir.Read(level + "/big")) << level;
        EXPECT_EQ(dir.Read("out/" + level + "/small"), "x\n") << level;
    }
}

// A writer that waits for the lock another writer holds on the archive
// ends on a signal as an interrupted run, the archive untouched.  So it
// does where the parent started the program with the signals that end a
// run blocked (some supervisors do, and shells in some states), also after
// the worker threads held them and gave the mask back.
TEST(ArchiveName, AWaitForTheLockEndsOnASignal) {
    ScratchDir dir;
    dir.Write("f", "f\n");
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "a.kab", "f"}).status, 0);
    const std::string former = dir.Read("a.kab");
    const int held = open((dir / "a.kab").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const std::vector<int> ending = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    const struct {
        const char *command;
        int signal;
        bool blocked;
    } rows[] = {{"-cf", SIGTERM, false}, {"-af", SIGTERM, false}, {"-cf", SIGINT, true},
                {"-af", SIGTERM, true},  {"-cf", SIGHUP, true},   {"-af", SIGPIPE, true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.command) + " " + strsignal(row.signal) + (row.blocked ? " blocked" : ""));
        const testsupport::Child child =
            testsupport::StartQorkabBlocking(dir.path(), row.blocked ? ending : std::vector<int>{}, "exec",
                                             {row.command, "a.kab", "f"}, {"QOR_CPU_COUNT=4"});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kill(child.pid, row.signal);
        const testsupport::BoundedRun run =
            testsupport::FinishBounded(child, {0, testsupport::kEndAfterSigtermSeconds});
        EXPECT_FALSE(run.killed);
        EXPECT_EQ(run.result.status, 128 + row.signal) << run.result.out;
        EXPECT_EQ(run.result.out, "");
        EXPECT_TRUE(dir.Read("a.kab") == former);
    }
    close(held);
}

// A write to standard output whose reader went away raises SIGPIPE, which
// ends a listing as an interrupted run, also where the parent started the
// program with SIGPIPE blocked (blocked, the run took the write's error
// alone, went on and ended 0 with its listing cut short).
TEST(Interrupted, AListingWhoseReaderWentAwayEndsOnSigpipeBlockedOrNot) {
    ScratchDir dir;
    for (int i = 0; i < 3000; ++i)
        dir.Write("m/f" + std::to_string(i), "x\n");
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "m.kab", "m"}).status, 0);
    for (const std::vector<int> &blocked : {std::vector<int>{}, std::vector<int>{SIGPIPE}}) {
        SCOPED_TRACE(blocked.empty() ? "unblocked" : "blocked");
        testsupport::Child child = testsupport::StartQorkabBlocking(dir.path(), blocked, "exec", {"-tvf", "m.kab"});
        // The listing is more than the pipe holds: it writes after the
        // reader went away.
        close(child.output);
        child.output = open("/dev/null", O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(testsupport::FinishBounded(child, {0, 20}).result.status, 128 + SIGPIPE);
    }
}

// A create ended by a signal or failing after its working directory was
// renamed leaves no archive: it is found from the directory the run began
// in, wherever that went.  An archive moved away meanwhile stays, and the
// run says so; so does a file put under its name, and the run says that.
TEST(Interrupted, CreateInARenamedDirectoryLeavesNoArchive) {
    ScratchDir dir;
    dir.Write("src/big", RobustNoise(kLargeSize, 5));
    const std::string start = dir / "src";
    const std::string renamed = dir / "moved";
    enum class Then { Nothing, ArchiveMoved, NameTaken };
    for (const Then then : {Then::Nothing, Then::ArchiveMoved, Then::NameTaken}) {
        const bool moveArchive = then != Then::Nothing;
        SCOPED_TRACE(static_cast<int>(then));
        // Stopped once the archive was begun, before the big file is done;
        // a run that got to its end first is started again.
        testsupport::Child child;
        for (int attempt = 0; attempt < 5 && child.pid < 0; ++attempt) {
            unlink((start + "/c.kab").c_str());
            child = StartQorkab(start, {"-cf", "c.kab", "big", "missing"});
            while (SizeOf(start + "/c.kab") <= 0 && !Ended(child.pid))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!StopChild(child.pid)) {
                testsupport::Finish(child);
                child = {};
            }
        }
        ASSERT_GE(child.pid, 0) << "no run was stopped while it wrote";
        ASSERT_EQ(rename(start.c_str(), renamed.c_str()), 0);
        // Moved out of the renamed directory, or within it, where another
        // file takes its name.
        if (then == Then::ArchiveMoved) {
            ASSERT_EQ(rename((renamed + "/c.kab").c_str(), (dir / "away.kab").c_str()), 0);
        } else if (then == Then::NameTaken) {
            ASSERT_EQ(rename((renamed + "/c.kab").c_str(), (renamed + "/away.kab").c_str()), 0);
            dir.Write("moved/c.kab", "another");
        }
        kill(child.pid, SIGTERM);
        kill(child.pid, SIGCONT);
        const testsupport::RunResult run = testsupport::Finish(child);
        if (moveArchive) {
            EXPECT_EQ(run.status, 4);
            EXPECT_EQ(run.out,
                      std::string("QORKAB: could not remove c.kab (error 4). ") +
                          (then == Then::NameTaken ? "another file has taken its name" : "moved away from its name") +
                          "\n");
            if (then == Then::NameTaken) {
                EXPECT_EQ(dir.Read("moved/c.kab"), "another");
                unlink((dir / "moved/c.kab").c_str());
            }
            const std::string away = then == Then::NameTaken ? "moved/away.kab" : "away.kab";
            EXPECT_TRUE(dir.Exists(away));
            unlink((dir / away).c_str());
        } else {
            EXPECT_EQ(run.status, 128 + SIGTERM) << run.out;
            EXPECT_EQ(run.out, "");
        }
        EXPECT_FALSE(dir.Exists("moved/c.kab"));
        ASSERT_EQ(rename(renamed.c_str(), start.c_str()), 0);
    }
}

TEST(Terminal, ControlBytesInNamesAreShownEscaped) {
    ScratchDir dir;
    kabfmt::ArchiveWriter writer;
    writer.AddFile("clear\x1b[2J\x7f.txt", "x").mtime = 0;
    dir.Write("e.kab", writer.Serialize());
    auto run = RunQorkab(dir.path(), {"-tf", "e.kab"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find(" clear\\033[2J\\177.txt\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    run = RunQorkab(dir.path(), {"-xvf", "e.kab", "-R", "out"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("x clear\\033[2J\\177.txt\n"), std::string::npos) << run.out;
    EXPECT_EQ(dir.Read("out/clear\x1b[2J\x7f.txt"), "x") << "the file keeps its real name";
}

} // namespace
