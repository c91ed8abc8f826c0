// Archives of the older text-header format through the program: list,
// test and extract hand them to the old-format reader, which parses the
// command line again with the old rules.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cli/dirmodes.h"
#include "kabfmt/oldfixture.h"
#include "support/run.h"
#include "support/runoutput.h"
#include "support/sanitized.h"
#include "support/scratch.h"
#include "support/treepath.h"

namespace {

using oldfixture::Dir;
using oldfixture::File;
using testsupport::RunQorkab;
using testsupport::ScratchDir;

std::string Text(const std::string &word, std::size_t lines) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i)
        text += word + " " + std::to_string(i) + "\n";
    return text;
}

struct stat StatOfTarget(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

TEST(OldFormat, ExtractsWithModesAndTimes) {
    ScratchDir dir;
    dir.Write("old.kab", oldfixture::Build({Dir("d", 0700), File("a.txt", Text("a", 50), 0640),
                                            File("d/b.txt", Text("b", 80), 0755)}));
    const auto run = RunQorkab(dir.path(), {"-xvf", "old.kab"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "processing archive old.kab...\nx d\nx a.txt\nx d/b.txt\n");
    EXPECT_EQ(dir.Read("a.txt"), Text("a", 50));
    EXPECT_EQ(dir.Read("d/b.txt"), Text("b", 80));
    EXPECT_EQ(StatOfTarget(dir / "a.txt").st_mode & 07777, 0640u);
    EXPECT_EQ(StatOfTarget(dir / "d/b.txt").st_mode & 07777, 0755u);
    EXPECT_EQ(StatOfTarget(dir / "d").st_mode & 07777, 0700u);
    EXPECT_EQ(StatOfTarget(dir / "a.txt").st_mtime, oldfixture::kTime);
    EXPECT_EQ(StatOfTarget(dir / "d").st_mtime, oldfixture::kTime);

    // Test announces no archive: the old tool did so only for extraction.
    const auto test = RunQorkab(dir.path(), {"-dvf", "old.kab"});
    EXPECT_EQ(test.status, 0) << test.out;
    EXPECT_EQ(test.out, "d d\nd a.txt\nd d/b.txt\n");
}

// Each old archive of the list is listed once, in list order.
TEST(OldFormat, ListsEachArchiveOnce) {
    ScratchDir dir;
    dir.Write("old1.kab", oldfixture::Build({File("a.txt", Text("a", 10))}));
    dir.Write("old2.kab", oldfixture::Build({File("b.txt", Text("b", 1000))}));
    const auto run = RunQorkab(dir.path(), {"-tvf", "old1.kab old2.kab"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "-rw-r--r--         40  Dec 08 14:05   a.txt\n"
                       "-rw-r--r--       5890  Dec 08 14:05   b.txt\n");
    EXPECT_EQ(RunQorkab(dir.path(), {"-tf", "old1.kab"}).out, "") << "no listing without -v";
    // The report of the space an extraction needs follows the listing.
    EXPECT_EQ(RunQorkab(dir.path(), {"-tvsf", "old2.kab"}).out,
              "-rw-r--r--       5890  Dec 08 14:05   b.txt\n"
              "The extraction requires the following free space:\n    5 KBytes on .\n");
}

TEST(OldFormat, FailuresSetTheReadersStatus) {
    const std::string text = Text("line", 500);
    oldfixture::Entry lies = File("a.txt", text);
    lies.size = 10;
    lies.stored = "";
    oldfixture::Entry badCrc = File("a.txt", text);
    badCrc.crc = 7;
    const std::string whole = oldfixture::Build({File("a.txt", text)});
    const struct {
        std::string archive;
        std::string command;
        int status;
        std::string out;
    } cases[] = {
        {oldfixture::Build({lies}), "-df", 12, "format error in header\n"},
        {whole.substr(0, whole.size() - 10), "-df", 37,
         "Archive seems to be corrupt (more bytes requested for decompress than are left in the archive); "
         "archive is old.kab\n"},
        {oldfixture::Build({badCrc}), "-df", 14, "checksum error a.txt\n"},
        {oldfixture::Build({badCrc}), "-xf", 14, "checksum error a.txt\n"},
    };
    for (const auto &c : cases) {
        ScratchDir dir;
        dir.Write("old.kab", c.archive);
        const auto run = RunQorkab(dir.path(), {c.command, "old.kab"});
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_EQ(run.out, c.out);
        EXPECT_FALSE(dir.Exists("a.txt")) << "no partial file";
    }
}

// An -A list that is a FIFO or a pipe gives its lines once, to the command
// line: the old reader takes them from there, so only the listed file is
// extracted; when no writer comes, SIGTERM ends the run at once.
TEST(OldFormat, IncludeListFromAFifoOrAPipeIsReadOnce) {
    ScratchDir dir;
    dir.Write("old.kab", oldfixture::Build({File("a.txt", "a\n"), File("b.txt", "b\n")}));
    ASSERT_EQ(mkfifo((dir / "l.fifo").c_str(), 0600), 0);
    std::thread writer([&] { EXPECT_TRUE(testsupport::FeedFifoWhenRead(dir / "l.fifo", "a.txt\n")); });
    const auto run =
        testsupport::RunQorkabBounded(dir.path(), {"-xf", "old.kab", "-A", "l.fifo", "-R", "out"}, {}, {0, 10});
    writer.join();
    EXPECT_FALSE(run.killed);
    EXPECT_EQ(run.result.status, 0) << run.result.out;
    EXPECT_EQ(dir.Read("out/a.txt"), "a\n");
    EXPECT_FALSE(dir.Exists("out/b.txt"));

    const auto piped = testsupport::RunShell(dir.path(), "printf 'b.txt\\n' | timeout -s KILL 10 " +
                                                             std::string(testsupport::QorkabPath()) +
                                                             " -xf old.kab -A /dev/stdin -R piped");
    EXPECT_EQ(piped.status, 0) << piped.out;
    EXPECT_EQ(dir.Read("piped/b.txt"), "b\n");
    EXPECT_FALSE(dir.Exists("piped/a.txt"));

    const auto ended =
        testsupport::RunQorkabBounded(dir.path(), {"-xf", "old.kab", "-A", "l.fifo", "-R", "two"}, {}, {1.5, 20});
    EXPECT_FALSE(ended.killed);
    EXPECT_EQ(ended.result.status, 128 + SIGTERM) << ended.result.out;
    EXPECT_LT(ended.seconds, testsupport::kEndAfterSigtermSeconds);
    EXPECT_FALSE(dir.Exists("two"));
}

// The pattern is expanded by the old reader: both archives in one run, each
// announced with -v.
TEST(OldFormat, PatternExtractsEveryMatchingArchive) {
    ScratchDir dir;
    dir.Write("old1.kab", oldfixture::Build({File("one.txt", "1\n")}));
    dir.Write("old2.kab", oldfixture::Build({File("two.txt", "2\n")}));
    const auto run = RunQorkab(dir.path(), {"-xf", "old*.kab", "-R", "out"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(dir.Read("out/one.txt"), "1\n");
    EXPECT_EQ(dir.Read("out/two.txt"), "2\n");
}

// A list that mixes both formats: each archive is read by its own reader,
// once.
TEST(OldFormat, MixedListReadsEachArchiveOnce) {
    ScratchDir dir;
    dir.Write("new.txt", "new\n");
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "new.kab", "new.txt"}).status, 0);
    dir.Write("old.kab", oldfixture::Build({File("old.txt", "old\n")}));
    const auto run = RunQorkab(dir.path(), {"-xvf", "new.kab old.kab", "-R", "out"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "QORKAB: processing archive new.kab (version 2.01)\nx new.txt\n"
                       "QORKAB: 1 file(s) extracted\nprocessing archive old.kab...\nx old.txt\n");
    EXPECT_EQ(dir.Read("out/new.txt"), "new\n");
    EXPECT_EQ(dir.Read("out/old.txt"), "old\n");
}

// Names given with -R select the entries below it.
TEST(OldFormat, NamesSelectWithTargetDirectory) {
    ScratchDir dir;
    dir.Write("old.kab", oldfixture::Build({File("a.txt", "a\n"), File("b.txt", "b\n")}));
    const auto run = RunQorkab(dir.path(), {"-xf", "old.kab", "-R", "out", "b.txt"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(dir.Exists("out/b.txt"));
    EXPECT_FALSE(dir.Exists("out/a.txt"));
}

// "/abs" and "../x" land inside the target; an entry through a link that
// the target holds is refused; the victim outside stays unmodified.
TEST(OldFormat, HostileArchiveStaysInsideTheTarget) {
    ScratchDir dir;
    dir.Write("victim/file", "unmodified");
    dir.Write("out/keep", "");
    ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "out/lnk").c_str()), 0);
    dir.Write("old.kab", oldfixture::Build({File("/abs", "abs\n"), File("../x", "up\n"), File("lnk/file", "evil\n")}));
    const auto run = RunQorkab(dir.path(), {"-xf", "old.kab", "-R", "out"});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(dir.Read("out/abs"), "abs\n");
    EXPECT_EQ(dir.Read("out/x"), "up\n");
    EXPECT_FALSE(dir.Exists("abs"));
    EXPECT_FALSE(dir.Exists("x"));
    EXPECT_EQ(dir.Read("victim/file"), "unmodified");
    EXPECT_EQ(run.out, "can't create directory out/lnk\nToo many levels of symbolic links\n");
}

// No old-format archive carries a signature: asked to verify, in any
// spelling, the program refuses it as unsigned and reads none of it, so an
// unsigned old archive cannot pass for a signed one.
TEST(OldFormat, VerificationRefusesTheUnsignedFormat) {
    ScratchDir dir;
    dir.Write("old.kab", oldfixture::Build({Dir("d"), File("d/a.txt", Text("a", 10))}));
    const std::vector<std::vector<std::string>> commands = {
        {"-xVf", "old.kab"}, {"-tVf", "old.kab"},  {"-dVf", "old.kab"}, {"-x", "-V", "-f", "old.kab"},
        {"-xSf", "old.kab"}, {"-tSvf", "old.kab"}, {"-dSf", "old.kab"}, {"-Sxf", "old.kab"},
    };
    for (const auto &args : commands) {
        const auto run = RunQorkab(dir.path(), args);
        EXPECT_EQ(run.status, 59) << args[0] << " " << args[1] << "\n" << run.out;
        EXPECT_NE(run.out.find("QORKAB: old.kab is not digitally signed"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("a.txt"), std::string::npos) << run.out;
        EXPECT_FALSE(dir.Exists("d")) << args[0];
    }
}

// An archive "NAME~gate-N" whose Nth open the open hook holds until the
// gate FIFO "NAME~gate-N.gate" had a writer: the program's own open is the
// first, the old reader's open of the header the second, and each entry's
// data is opened again, the first entry's the third.  The run is started
// with the hook and held there (Hold), until Release.
class GatedRun {
  public:
    GatedRun(const ScratchDir &dir, const std::string &archive, const std::string &launch,
             const std::vector<std::string> &args)
        : m_sGate(dir / (archive + ".gate")) {
        EXPECT_EQ(mkfifo(m_sGate.c_str(), 0600), 0);
        m_oChild = testsupport::StartQorkabAfter(dir.path(), launch, args,
                                                 {"LD_PRELOAD=" + testsupport::TreePath(QOR_OPEN_HOOK)});
    }
    ~GatedRun() { Release(); }
    GatedRun(const GatedRun &) = delete;
    GatedRun &operator=(const GatedRun &) = delete;

    // True once the run waits at the gate; false when it ended before (the
    // hook cannot be preloaded into a sanitized build).
    bool Hold() {
        // A FIFO's writer opens only once its reader has (ENXIO before).
        for (int wait = 0; wait < 60000 && m_iWriter < 0; ++wait) {
            m_iWriter = open(m_sGate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (m_iWriter < 0 && testsupport::EndedUncollected(m_oChild))
                return false;
            if (m_iWriter < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return m_iWriter >= 0;
    }
    void Release() {
        if (m_iWriter >= 0)
            close(m_iWriter);
        m_iWriter = -1;
    }
    pid_t Pid() const { return m_oChild.pid; }
    testsupport::RunResult Finish() {
        Release();
        return testsupport::Finish(m_oChild);
    }

  private:
    std::string m_sGate;
    testsupport::Child m_oChild;
    int m_iWriter = -1;
};

// An old archive that a pattern matched and that the program's first open
// found, swapped for a directory or a socket before the old reader opens it
// again, is refused as the newer readers refuse a match that opens no
// regular file: error 6 with the system's reason.  A typed name keeps the
// old reader's own report.
TEST(OldFormat, AMatchSwappedBetweenItsTwoOpensIsRefusedAsTheNewerReadersRefuseIt) {
    const std::string archive = "old.kab~gate-2";
    const auto directory = [](const std::string &name) { return mkdir(name.c_str(), 0700); };
    const auto socketAt = [](const std::string &name) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", name.c_str());
        const int bound = bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        close(fd);
        return bound;
    };
    const struct {
        const char *why;
        int (*make)(const std::string &name); // what takes the archive's place
        const char *value;                    // of -f
        std::string out;
        int status;
    } rows[] = {
        {"a directory", directory, "*~gate-2", "QORKAB: error opening " + archive + " (error 6). Is a directory\n", 6},
        {"a socket", socketAt, "*~gate-2",
         "QORKAB: error opening " + archive + " (error 6). No such device or address\n", 6},
        // Rows that must still pass.
        {"a directory, typed", directory, "old.kab~gate-2", "Is a directory " + archive + "\n", 4},
        {"a socket, typed", socketAt, "old.kab~gate-2", "No such device or address " + archive + "\n", 4},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        ScratchDir dir;
        dir.Write(archive, oldfixture::Build({File("a.txt", Text("a", 50))}));
        GatedRun run(dir, archive, "exec", {"-tf", row.value});
        if (!run.Hold()) {
            const auto ended = run.Finish();
            if (testsupport::kSanitized)
                GTEST_SKIP() << "the open hook cannot be preloaded into this build of the program";
            FAIL() << "the run never came to the hook's gate: " << ended.out;
        }
        {
            const testsupport::WorkingDirectory inside(dir.path());
            ASSERT_EQ(std::rename(archive.c_str(), "moved.kab"), 0);
            ASSERT_EQ(row.make(archive), 0);
        }
        const auto ended = run.Finish();
        EXPECT_EQ(ended.out, row.out);
        EXPECT_EQ(ended.status, row.status);
    }
}

// Each line of -xv is there before its entry is written, at a terminal,
// into a pipe and into a file: the run is held at the open of the second
// entry's data, and the line that names it is out already, the file not
// yet.  A listing of several buffers' worth of lines is whole at a terminal
// and into a pipe, each line as the fixture's entry gives it.
TEST(OldFormat, LinesReachTheirReaderAsTheyHappen) {
    using Kind = testsupport::RunOutput::Kind;
    for (const Kind kind : {Kind::Terminal, Kind::Pipe, Kind::File}) {
        SCOPED_TRACE(testsupport::KindName(kind));
        ScratchDir dir;
        const std::string archive = "old.kab~gate-4";
        dir.Write(archive, oldfixture::Build({File("a.txt", Text("a", 50)), File("b.txt", Text("b", 50)),
                                              File("c.txt", Text("c", 50))}));
        testsupport::RunOutput output(kind, dir.path());
        GatedRun run(dir, archive, output.Launch(), {"-xvf", archive, "-R", "out"});
        if (!run.Hold()) {
            const auto ended = run.Finish();
            if (testsupport::kSanitized)
                GTEST_SKIP() << "the open hook cannot be preloaded into this build of the program";
            FAIL() << "the run never came to the hook's gate: " << ended.out;
        }
        EXPECT_EQ(output.ReadUntil("x b.txt\n"), "processing archive " + archive + "...\nx a.txt\nx b.txt\n");
        EXPECT_TRUE(dir.Exists("out/a.txt"));
        EXPECT_FALSE(dir.Exists("out/b.txt"));
        const auto ended = run.Finish();
        EXPECT_EQ(ended.status, 0) << ended.out;
        EXPECT_EQ(output.ReadAll(), "processing archive " + archive + "...\nx a.txt\nx b.txt\nx c.txt\n");
    }

    ScratchDir dir;
    std::vector<oldfixture::Entry> entries;
    std::string listing;
    for (std::size_t i = 0; i < 300; ++i) {
        const std::string name = "entry-" + std::string(i % 37, 'n') + "-" + std::to_string(i);
        entries.push_back(File(name, Text("e", i % 5 + 1), i % 2 ? 0640 : 0755));
        char line[512];
        std::snprintf(line, sizeof line, "%s  %9zu  Dec 08 14:05   %s\n", i % 2 ? "-rw-r-----" : "-rwxr-xr-x",
                      Text("e", i % 5 + 1).size(), name.c_str());
        listing += line;
    }
    ASSERT_GT(listing.size(), 3 * 4096u);
    dir.Write("big.kab", oldfixture::Build(entries));
    const auto piped = RunQorkab(dir.path(), {"-tvf", "big.kab"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, listing);
    testsupport::RunOutput terminal(testsupport::RunOutput::Kind::Terminal, dir.path());
    const auto child = testsupport::StartQorkabAfter(dir.path(), terminal.Launch(), {"-tvf", "big.kab"});
    EXPECT_EQ(terminal.ReadAll(), listing);
    const auto shown = testsupport::Finish(child);
    EXPECT_EQ(shown.status, 0) << shown.out;
}

// SIGINT or SIGTERM while an old archive is extracted ends the run before
// the next piece of data: the entry being written is removed, none after
// it is begun, and the run ends with 128 + the signal.
TEST(OldFormat, ASignalEndsTheExtractionBetweenEntries) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        ScratchDir dir;
        const std::string archive = "old.kab~gate-4";
        dir.Write(archive, oldfixture::Build({File("a.txt", Text("a", 50)), File("b.txt", Text("b", 50)),
                                              File("c.txt", Text("c", 50))}));
        GatedRun run(dir, archive, "exec", {"-xvf", archive, "-R", "out"});
        if (!run.Hold()) {
            const auto ended = run.Finish();
            if (testsupport::kSanitized)
                GTEST_SKIP() << "the open hook cannot be preloaded into this build of the program";
            FAIL() << "the run never came to the hook's gate: " << ended.out;
        }
        ASSERT_EQ(kill(run.Pid(), signal), 0);
        const auto ended = run.Finish();
        EXPECT_EQ(ended.status, 128 + signal) << ended.out;
        EXPECT_EQ(ended.out, "processing archive " + archive + "...\nx a.txt\nx b.txt\n");
        EXPECT_EQ(dir.Read("out/a.txt"), Text("a", 50));
        EXPECT_EQ(testsupport::RunShell(dir / "out", "ls -A").out, "a.txt\n") << "nothing begun after a.txt stays";
    }
}

// No directory the archive stores is ever wider than stored while it is
// filled, nor after the run ends early (cli/dirmodes.h), as in the newer
// format: the run is held at the open of the last file's data, the modes
// are looked at there, and the run is then let go on to its end, to a
// checksum error in that file, or ended by SIGTERM or SIGKILL.  A stored
// sticky bit holds while the directory is filled here too.
TEST(OldFormat, DirectoriesAreNeverWiderThanStored) {
    using dirmodes::End;
    std::vector<oldfixture::Entry> entries;
    // The archive's own open, the header's, then one per file's data.
    int opens = 2;
    for (const dirmodes::Directory &stored : dirmodes::kDirectories) {
        if (stored.origin != dirmodes::Origin::OnTheWay)
            entries.push_back(Dir(stored.name, stored.stored));
        entries.push_back(File(dirmodes::FileOf(stored), dirmodes::TextOf(stored)));
        ++opens;
    }
    const std::string archive = "old.kab~gate-" + std::to_string(opens + 1);
    entries.push_back(File(dirmodes::kLastFile, Text("z", 50)));
    const std::string whole = oldfixture::Build(entries);
    entries.back().crc = 7;
    const std::string damaged = oldfixture::Build(entries);
    dirmodes::ForEachRow([&](const dirmodes::Row &row, const ScratchDir &dir) {
        dir.Write(archive, row.end == End::DamagedByte ? damaged : whole);
        char launch[32];
        std::snprintf(launch, sizeof launch, "umask %03o && exec", static_cast<unsigned>(row.umask));
        GatedRun run(dir, archive, launch, {"-xf", archive, "-R", "out"});
        if (!run.Hold()) {
            const auto ended = run.Finish();
            if (testsupport::kSanitized)
                GTEST_SKIP() << "the open hook cannot be preloaded into this build of the program";
            FAIL() << "the run never came to the hook's gate: " << ended.out;
        }
        dirmodes::ExpectHeld(dir, row, dirmodes::Reader::Older);
        if (row.end == End::Sigterm || row.end == End::Sigkill) {
            ASSERT_EQ(kill(run.Pid(), row.end == End::Sigterm ? SIGTERM : SIGKILL), 0);
        }
        const auto ended = run.Finish();
        const int statuses[] = {0, 14, 128 + SIGTERM, 128 + SIGKILL};
        EXPECT_EQ(ended.status, statuses[static_cast<int>(row.end)]) << ended.out;
        dirmodes::ExpectEnded(dir, row, dirmodes::Reader::Older);
    });
}

// The compression library's notice that its trace file cannot be opened
// (a directory holds the name) takes its place among the lines of the
// run, and goes to standard error once standard output failed.
TEST(OldFormat, TheCompressionLibrarysNoticeIsALineOfTheRun) {
    ScratchDir dir;
    // A stream with block CRCs (algorithm byte 0x1A) whose data end at once
    // gets the library's "expect input" trace line.
    oldfixture::Entry shortStream = File("b.txt", "long enough data");
    shortStream.stored = std::string("\x10\0\0\0\x1a\x1f\x9d\x02\xff", 9);
    dir.Write("old.kab", oldfixture::Build({File("a.txt", "a\n"), shortStream}));
    ASSERT_EQ(mkdir((dir / "cstrace.trc").c_str(), 0755), 0);
    const std::string notice = "\nError:trace file could not be opened\n";
    const auto run = RunQorkab(dir.path(), {"-xvf", "old.kab", "-R", "out"});
    EXPECT_EQ(run.status, 13);
    EXPECT_EQ(run.out, "processing archive old.kab...\nx a.txt\nx b.txt\n" + notice + "can't decompress old.kab\n");
    const auto full =
        testsupport::RunShell(dir.path(), std::string(testsupport::QorkabPath()) + " -dvf old.kab 2>&1 >/dev/full");
    EXPECT_EQ(full.status, 13);
    EXPECT_EQ(full.out, notice + "can't decompress old.kab\n"
                                 "QORKAB: error writing to standard output (error 4). No space left on device\n");
}

} // namespace
