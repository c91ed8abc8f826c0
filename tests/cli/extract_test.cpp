// Extract (-x) and test (-d) run as a user runs them: round trips of the
// program's own archives, selection, damaged archives, hostile entry names
// and links, "2.00" streams, several archives in one command.
#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cli/dirmodes.h"
#include "kabfmt/oldfixture.h"
#include "support/kabfmt.h"
#include "support/run.h"
#include "support/runoutput.h"
#include "support/scratch.h"

namespace {

using kabfmt::ArchiveWriter;
using kabfmt::Compressible;
using kabfmt::FileOptions;
using kabfmt::Storage;
using testsupport::RunQorkab;
using testsupport::ScratchDir;

constexpr char kVictimText[] = "unmodified";

struct stat StatOf(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Every name below dir, recursively, as "a", "a/b", ...
std::vector<std::string> NamesBelow(const std::string &dir, const std::string &prefix = "") {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        names.push_back(prefix + name);
        if (e->d_type == DT_DIR)
            for (const std::string &sub : NamesBelow(dir + "/" + name, prefix + name + "/"))
                names.push_back(sub);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

void SetTime(const std::string &path, time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

FileOptions Stored() {
    FileOptions options;
    options.storage = Storage::Stored;
    return options;
}

// A tree of two directories and two files with distinct modes and times,
// archived as src: 4 entries.
void MakeSourceTree(const ScratchDir &dir) {
    dir.Write("src/a.txt", "alpha\n");
    dir.Write("src/sub/b.txt", Compressible(200000));
    chmod((dir / "src/a.txt").c_str(), 0640);
    chmod((dir / "src/sub").c_str(), 0750);
    SetTime(dir / "src/a.txt", 1000000000);
    SetTime(dir / "src/sub/b.txt", 1100000000);
    SetTime(dir / "src/sub", 1200000000);
    SetTime(dir / "src", 1300000000);
}

TEST(ExtractTest, RoundTripReproducesTreeModesAndTimes) {
    ScratchDir dir;
    MakeSourceTree(dir);
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "r.kab", "src"}).status, 0);
    auto r = RunQorkab(dir.path(), {"-xf", "r.kab", "-R", "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "QORKAB: processing archive r.kab (version 2.01)\nQORKAB: 4 file(s) extracted\n");
    EXPECT_EQ(NamesBelow(dir / "out"), (std::vector<std::string>{"src", "src/a.txt", "src/sub", "src/sub/b.txt"}));
    for (const char *name : {"src", "src/a.txt", "src/sub", "src/sub/b.txt"}) {
        SCOPED_TRACE(name);
        const struct stat in = StatOf(dir / name);
        const struct stat out = StatOf(dir / (std::string("out/") + name));
        EXPECT_EQ(out.st_mode, in.st_mode);
        EXPECT_EQ(out.st_mtime, in.st_mtime) << "directory dates come after their members";
        if (S_ISREG(in.st_mode)) {
            EXPECT_EQ(dir.Read(std::string("out/") + name), dir.Read(name));
        }
    }
}

TEST(ExtractTest, TestModeReadsEveryEntryAndCreatesNothing) {
    ScratchDir dir;
    MakeSourceTree(dir);
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "r.kab", "src"}).status, 0);
    const auto before = NamesBelow(dir.path());
    auto r = RunQorkab(dir.path(), {"-dvf", "r.kab"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "QORKAB: processing archive r.kab (version 2.01)\n"
                     "d src\nd src/sub\nd src/sub/b.txt\nd src/a.txt\n"
                     "QORKAB: 4 file(s) tested\n");
    EXPECT_EQ(NamesBelow(dir.path()), before);
}

TEST(ExtractTest, SelectionByExactNameAndDirectorySubtree) {
    ArchiveWriter w;
    w.AddDirectory("d");
    w.AddFile("d/a", "1");
    w.AddDirectory("dx");
    w.AddFile("dx/a", "2");
    w.AddFile("D/b", "3");
    struct Row {
        std::vector<std::string> names;
        std::vector<std::string> tree;
        int status;
        std::string tail;
        const char *why;
    };
    const Row rows[] = {
        {{"d"}, {"d", "d/a"}, 0, "QORKAB: 2 file(s) extracted\n", "d selects d/a, not dx/a"},
        {{"d/a", "D/b"}, {"D", "D/b", "d", "d/a"}, 0, "QORKAB: 2 file(s) extracted\n", "exact names"},
        {{"nothing"}, {}, 40, "QORKAB: not all files could be extracted\nQORKAB: 0 file(s) extracted\n", "no match"},
        {{"d/*"}, {}, 40, "QORKAB: not all files could be extracted\nQORKAB: 0 file(s) extracted\n", "no wildcards"},
        {{"D/B", "d/a"},
         {"d", "d/a"},
         40,
         "QORKAB: not all files could be extracted\nQORKAB: 1 file(s) extracted\n",
         "case counts"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        ScratchDir dir;
        dir.Write("a.kab", w.Serialize());
        std::vector<std::string> args = {"-xf", "a.kab", "-R", "out"};
        args.insert(args.end(), row.names.begin(), row.names.end());
        auto r = RunQorkab(dir.path(), args);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.out, "QORKAB: processing archive a.kab (version 2.01)\n" + row.tail);
        EXPECT_EQ(NamesBelow(dir / "out"), row.tree);
    }
}

TEST(ExtractTest, DamagedBlocksFailAndLeaveNoFile) {
    const std::string data = Compressible(100000);
    struct Row {
        Storage storage;
        std::size_t flip; // offset into the first block's payload
        const char *why;
    };
    const Row rows[] = {
        {Storage::Stored, 1000, "stored data: only the CRC can tell"},
        {Storage::Compressed, 40, "inside a compressed stream"},
        {Storage::Compressed, 3000, "late in a compressed stream"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        ArchiveWriter w;
        w.AddFile("ok.txt", "fine");
        FileOptions options;
        options.storage = row.storage;
        kabfmt::Entry &bad = w.AddFile("bad.bin", data, options);
        bad.blocks[0].payload[row.flip] ^= 0x20;
        for (const bool extract : {false, true}) {
            SCOPED_TRACE(extract ? "extract" : "test");
            ScratchDir dir;
            dir.Write("a.kab", w.Serialize());
            const auto r = extract ? RunQorkab(dir.path(), {"-xf", "a.kab", "-R", "out"})
                                   : RunQorkab(dir.path(), {"-df", "a.kab"});
            if (row.storage == Storage::Stored) {
                EXPECT_EQ(r.status, 12);
                EXPECT_NE(r.out.find("QORKAB: checksum error in "), std::string::npos) << r.out;
            } else {
                EXPECT_TRUE(r.status == 11 || r.status == 12) << r.status << r.out;
            }
            const std::vector<std::string> left = NamesBelow(dir / "out");
            EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"ok.txt"}) << "no partial or temporary file";
        }
    }
}

TEST(ExtractTest, TruncatedArchiveLeavesNoTemporaryFile) {
    ArchiveWriter w;
    w.AddFile("big", Compressible(300000), Stored());
    std::string bytes = w.Serialize();
    bytes.resize(bytes.size() - 5000);
    ScratchDir dir;
    dir.Write("a.kab", bytes);
    auto r = RunQorkab(dir.path(), {"-xf", "a.kab", "-R", "out"});
    EXPECT_EQ(r.status, 5) << r.out;
    EXPECT_EQ(NamesBelow(dir / "out"), std::vector<std::string>{});
}

TEST(ExtractTest, HostileNamesStayInsideTheTargetDirectory) {
    const char *names[] = {"../evil", "/abs/x", "a/../../b", "./c/./d", "//e"};
    const std::vector<std::string> expected = {"abs", "abs/x", "b", "c", "c/d", "e", "evil"};
    ArchiveWriter w;
    for (const char *name : names)
        w.AddFile(name, "payload");
    ScratchDir dir;
    dir.Write("work/a.kab", w.Serialize());
    auto r = RunQorkab(dir / "work", {"-xf", "a.kab", "-R", "out"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(NamesBelow(dir / "work/out"), expected);
    EXPECT_EQ(NamesBelow(dir.path()),
              (std::vector<std::string>{"work", "work/a.kab", "work/out", "work/out/abs", "work/out/abs/x",
                                        "work/out/b", "work/out/c", "work/out/c/d", "work/out/e", "work/out/evil"}));
}

// The link attacks: an entry that would be created, chmod'ed or timed
// through a link that an earlier entry made is refused; the victim outside
// the target directory is unchanged and the other entries are extracted.
TEST(ExtractTest, LinkInPathIsRefusedAndVictimUnchanged) {
    struct Row {
        const char *attack;
        const char *refused; // the directory the message names
    };
    const Row rows[] = {
        {"RG", "out/lnk"},    // lnk/passwd written through the link
        {"DR", "out/lnk"},    // lnk itself taken as an existing directory
        {"DRsub", "out/lnk"}, // lnk/sub created through the link
        {"LKsub", "out/lnk"}, // lnk/l2 created through the link
    };
    for (const Row &row : rows) {
        const std::string attack = row.attack;
        SCOPED_TRACE(attack);
        ScratchDir dir;
        dir.Write("victim/passwd", kVictimText);
        chmod((dir / "victim").c_str(), 0755);
        SetTime(dir / "victim", 1234567890);
        SetTime(dir / "victim/passwd", 1234567890);
        ArchiveWriter w;
        w.AddLink("lnk", dir / "victim");
        if (attack == "RG")
            w.AddFile("lnk/passwd", "owned");
        else if (attack == "DR")
            w.AddDirectory("lnk");
        else if (attack == "DRsub")
            w.AddDirectory("lnk/sub");
        else
            w.AddLink("lnk/l2", "x");
        w.AddFile("after.txt", "still extracted");
        dir.Write("work/a.kab", w.Serialize());
        auto r = RunQorkab(dir / "work", {"-xf", "a.kab", "-R", "out"});
        EXPECT_EQ(r.status, 3);
        EXPECT_NE(r.out.find(std::string("QORKAB: can not create directory ") + row.refused +
                             " (error 3). Too many levels of symbolic links\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("QORKAB: 2 file(s) extracted\n"), std::string::npos) << r.out;
        EXPECT_EQ(dir.Read("work/out/after.txt"), "still extracted");
        EXPECT_EQ(NamesBelow(dir / "victim"), std::vector<std::string>{"passwd"});
        EXPECT_EQ(dir.Read("victim/passwd"), kVictimText);
        const struct stat victim = StatOf(dir / "victim");
        EXPECT_EQ(victim.st_mode & 07777, 0755u);
        EXPECT_EQ(victim.st_mtime, 1234567890);
    }
}

// A compressed stream shorter than its 8-byte header makes the compression
// library write its trace file "cstrace.trc" into the working directory.
// Whatever stands under that name, a link an archive extracted there or
// anyone planted, or a FIFO, the trace is written through none of it and
// waits on none of it; where nothing stands, the trace is a file of its
// owner's alone.
TEST(ExtractTest, CompressionTraceFileOpensNothingItFinds) {
    enum Planted { kNothing, kLink, kFifo };
    struct Row {
        const char *what;
        bool oldFormat;
        bool linkEntry; // the archive's first entry: cstrace.trc -> the victim
        Planted planted;
        const char *command;
    };
    const Row rows[] = {
        {"link entry, extracted without -R", false, true, kNothing, "-xf"},
        {"planted link", false, false, kLink, "-df"},
        {"planted link, old format", true, false, kLink, "-df"},
        {"planted FIFO", false, false, kFifo, "-df"},
        {"planted FIFO, old format", true, false, kFifo, "-xf"},
        {"nothing planted", false, false, kNothing, "-df"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ScratchDir dir;
        dir.Write("victim", kVictimText);
        std::string archive;
        if (row.oldFormat) {
            // The old reader hands the header over alone: a stream with
            // block CRCs (algorithm byte 0x1A) whose data end at once gets
            // the library's "expect input" trace line.
            oldfixture::Entry shortStream = oldfixture::File("short.bin", "long enough data");
            shortStream.stored = std::string("\x10\0\0\0\x1a\x1f\x9d\x02\xff", 9);
            archive = oldfixture::Build({shortStream});
        } else {
            ArchiveWriter w;
            if (row.linkEntry)
                w.AddLink("cstrace.trc", dir / "victim");
            w.AddFile("short.bin", Compressible(1000)).blocks = {{"ED", "abc"}};
            archive = w.Serialize();
        }
        dir.Write("work/a.kab", archive);
        if (row.planted == kLink) {
            ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "work/cstrace.trc").c_str()), 0);
        } else if (row.planted == kFifo) {
            ASSERT_EQ(mkfifo((dir / "work/cstrace.trc").c_str(), 0600), 0);
        }
        // Killed after a while, should the trace wait on the FIFO.
        const auto run =
            testsupport::RunShell(dir / "work", std::string("timeout -s KILL 30 ") + testsupport::QorkabPath() + " " +
                                                    row.command + " a.kab");
        EXPECT_NE(run.status, 128 + SIGKILL) << run.out;
        EXPECT_NE(run.status, 0) << run.out;
        EXPECT_EQ(dir.Read("victim"), kVictimText);
        const bool refused = row.linkEntry || row.planted != kNothing;
        EXPECT_EQ(run.out.find("Error:trace file could not be opened") != std::string::npos, refused) << run.out;
        if (!refused) {
            EXPECT_NE(dir.Read("work/cstrace.trc").find("ERROR: CsRDecompress(init): inlen = 3"), std::string::npos);
            EXPECT_EQ(StatOf(dir / "work/cstrace.trc").st_mode & 0777, 0600u);
        }
    }
}

TEST(ExtractTest, NoPathValidationFollowsLinksAsAsked) {
    ScratchDir dir;
    dir.Write("victim/keep", "x");
    ArchiveWriter w;
    w.AddLink("lnk", dir / "victim");
    w.AddFile("lnk/new", "through the link");
    dir.Write("work/a.kab", w.Serialize());
    auto r = RunQorkab(dir / "work", {"-xf", "a.kab", "-xnopvalid"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dir.Read("victim/new"), "through the link");
}

TEST(ExtractTest, ExistingDirectoryKeepsItsModeWhenTheCommandFails) {
    ArchiveWriter w;
    w.AddDirectory("d");
    kabfmt::Entry &bad = w.AddFile("d/bad", Compressible(5000), Stored());
    bad.blocks[0].payload[10] ^= 1;
    ScratchDir dir;
    dir.Write("a.kab", w.Serialize());
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "out/d").c_str(), 0751), 0);
    auto r = RunQorkab(dir.path(), {"-xf", "a.kab", "-R", "out"});
    EXPECT_EQ(r.status, 12) << r.out;
    EXPECT_EQ(StatOf(dir / "out/d").st_mode & 07777, 0751u);
    EXPECT_EQ(NamesBelow(dir / "out"), std::vector<std::string>{"d"});
}

// No directory the archive stores is ever wider than stored while it is
// filled, nor after the run ends early (cli/dirmodes.h): the archive comes
// through a FIFO that holds back the second half of the last file's data,
// the modes are looked at while the run waits for it, and the run is then
// ended by the rest of the data, by the rest with the file's CRC damaged,
// by SIGTERM or by SIGKILL.  An existing directory and those only a path
// needs keep today's modes; a set-group-ID parent passes its bit on, under
// a umask that takes the owner's bits too; a stored sticky bit holds from
// the start, so that no other user moves what the run wrote.
TEST(ExtractTest, DirectoriesAreNeverWiderThanStored) {
    using dirmodes::End;
    ArchiveWriter writer;
    for (const dirmodes::Directory &stored : dirmodes::kDirectories) {
        if (stored.origin != dirmodes::Origin::OnTheWay)
            writer.AddDirectory(stored.name).mode = S_IFDIR | stored.stored;
        writer.AddFile(dirmodes::FileOf(stored), dirmodes::TextOf(stored));
    }
    kabfmt::Entry &last = writer.AddFile(dirmodes::kLastFile, Compressible(300000));
    const std::string whole = writer.Serialize();
    last.crc = *last.crc ^ 1;
    const std::string damaged = writer.Serialize();
    const std::size_t held = whole.size() - (whole.size() - whole.find(dirmodes::kLastFile)) / 2;
    // What a FIFO takes before its reader came.
    ASSERT_LT(held, 16384u);
    dirmodes::ForEachRow([&](const dirmodes::Row &row, const ScratchDir &dir) {
        const std::string &bytes = row.end == End::DamagedByte ? damaged : whole;
        ASSERT_EQ(mkfifo((dir / "x.kab").c_str(), 0600), 0);
        // Open for reading too: neither this open nor the run's waits.
        const int feed = open((dir / "x.kab").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(feed, 0);
        ASSERT_EQ(write(feed, bytes.data(), held), static_cast<ssize_t>(held));
        testsupport::RunOutput output(testsupport::RunOutput::Kind::Pipe, dir.path());
        char launch[32];
        std::snprintf(launch, sizeof launch, "umask %03o && ", static_cast<unsigned>(row.umask));
        const auto child =
            testsupport::StartQorkabAfter(dir.path(), launch + output.Launch(), {"-xvf", "x.kab", "-R", "out"});
        const std::string lastLine = std::string("x ") + dirmodes::kLastFile + "\n";
        EXPECT_NE(output.ReadUntil(lastLine).find(lastLine), std::string::npos);
        dirmodes::ExpectHeld(dir, row, dirmodes::Reader::Newer);
        if (row.end == End::Sigterm || row.end == End::Sigkill)
            EXPECT_EQ(kill(child.pid, row.end == End::Sigterm ? SIGTERM : SIGKILL), 0);
        else
            EXPECT_EQ(write(feed, bytes.data() + held, bytes.size() - held), static_cast<ssize_t>(bytes.size() - held));
        close(feed);
        const auto ended = testsupport::FinishBounded(child, {0, 60});
        EXPECT_FALSE(ended.killed);
        const int statuses[] = {0, 12, 128 + SIGTERM, 128 + SIGKILL};
        EXPECT_EQ(ended.result.status, statuses[static_cast<int>(row.end)]) << output.ReadAll();
        dirmodes::ExpectEnded(dir, row, dirmodes::Reader::Newer);
    });
}

TEST(ExtractTest, FailedRenameRemovesTheTemporaryFile) {
    ArchiveWriter w;
    w.AddFile("d", "a file where a full directory stands");
    ScratchDir dir;
    dir.Write("a.kab", w.Serialize());
    dir.Write("out/d/inside", "x");
    auto r = RunQorkab(dir.path(), {"-xf", "a.kab", "-R", "out"});
    EXPECT_EQ(r.status, 28);
    EXPECT_NE(r.out.find("QORKAB: could not rename out/d"), std::string::npos) << r.out;
    EXPECT_EQ(NamesBelow(dir / "out"), (std::vector<std::string>{"d", "d/inside"}));
}

TEST(ExtractTest, Version200StreamSpanningSeveralBlocks) {
    const std::string data = Compressible(300000);
    ArchiveWriter w;
    w.version = kabfmt::kVersion200;
    FileOptions options;
    options.storage = Storage::Compressed;
    options.chunk = 1000;
    kabfmt::Entry &entry = w.AddFile("f", data, options);
    ASSERT_GT(entry.blocks.size(), 3u);
    ScratchDir dir;
    dir.Write("a.kab", w.Serialize());
    auto r = RunQorkab(dir.path(), {"-xf", "a.kab", "-R", "out"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "QORKAB: processing archive a.kab (version 2.00)\nQORKAB: 1 file(s) extracted\n");
    EXPECT_EQ(dir.Read("out/f"), data);
}

// A file that grew while it was archived: its blocks run on past the size
// in its header, with the CRC over all of them.  It reads as the size's
// bytes, and the entries behind it read too; only a CRC that differs or
// blocks that do not end properly are refused.
TEST(ExtractTest, FileThatGrewWhileArchivedReadsAsItsSize) {
    std::string random(65546, '\0');
    unsigned state = 1;
    for (char &c : random)
        c = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
    FileOptions compressed;
    compressed.storage = Storage::Compressed;
    FileOptions chunked = compressed;
    chunked.chunk = 1000;
    struct Row {
        const char *why;
        std::string data;
        int64_t size;
        FileOptions options;
        std::string_view version;
        void (*edit)(kabfmt::Entry &);
        int status;     // of -d and -x
        int listStatus; // of -t, which skips the blocks by their headers
    };
    const auto none = [](kabfmt::Entry &) {};
    const Row rows[] = {
        {"stored UD 65,536 + UE 10", random, 65536, Stored(), kabfmt::kVersion201, none, 0, 0},
        {"LZH DA 65,536 + ED 10", Compressible(65546), 65536, compressed, kabfmt::kVersion201, none, 0, 0},
        {"grew by one byte", Compressible(70000), 69999, compressed, kabfmt::kVersion201, none, 0, 0},
        {"grew by several blocks", Compressible(200000), 65536, FileOptions{}, kabfmt::kVersion201, none, 0, 0},
        {"2.00 stream running past the size", Compressible(70000), 3000, chunked, kabfmt::kVersion200, none, 0, 0},
        {"CRC over the size's bytes only", random, 65536, Stored(), kabfmt::kVersion201,
         [](kabfmt::Entry &e) { e.crc = kabfmt::ArchiveCrc(e.data.substr(0, 65536)); }, 12, 0},
        {"stored CRC 0", random, 65536, Stored(), kabfmt::kVersion201, [](kabfmt::Entry &e) { e.crc = 0; }, 12, 0},
        {"no last block: the CRC and the next entry follow", random, 65536, Stored(), kabfmt::kVersion201,
         [](kabfmt::Entry &e) { e.blocks.back().tag = "UD"; }, 100, 100},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        ArchiveWriter w;
        w.version = row.version;
        kabfmt::Entry &grown = w.AddFile("f", row.data, row.options);
        grown.size = row.size;
        row.edit(grown);
        w.AddFile("g", "after");
        ScratchDir dir;
        dir.Write("a.kab", w.Serialize());
        EXPECT_EQ(RunQorkab(dir.path(), {"-tf", "a.kab"}).status, row.listStatus);
        const auto test = RunQorkab(dir.path(), {"-df", "a.kab"});
        EXPECT_EQ(test.status, row.status) << test.out;
        const auto extract = RunQorkab(dir.path(), {"-xf", "a.kab", "-R", "out"});
        EXPECT_EQ(extract.status, row.status) << extract.out;
        if (row.status == 0) {
            EXPECT_EQ(dir.Read("out/f"), row.data.substr(0, static_cast<std::size_t>(row.size)));
            EXPECT_EQ(dir.Read("out/g"), "after");
        } else {
            EXPECT_EQ(NamesBelow(dir / "out"), std::vector<std::string>{}) << "no partial or temporary file";
        }
    }
}

TEST(ExtractTest, SeveralArchivesWithOneMissing) {
    ArchiveWriter first;
    first.AddFile("a1", "1");
    first.AddFile("a2", "2");
    first.AddFile("a3", "3");
    ArchiveWriter second;
    for (const char *name : {"b1", "b2", "b3", "b4"})
        second.AddFile(name, name);
    ScratchDir dir;
    dir.Write("one.kab", first.Serialize());
    dir.Write("two.kab", second.Serialize());
    auto r = RunQorkab(dir.path(), {"-xf", "one.kab missing.kab two.kab", "-R", "out"});
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.out, "QORKAB: processing archive one.kab (version 2.01)\n"
                     "QORKAB: 3 file(s) extracted\n"
                     "QORKAB: error opening missing.kab (error 6). No such file or directory\n"
                     "QORKAB: 3 file(s) extracted\n"
                     "QORKAB: processing archive two.kab (version 2.01)\n"
                     "QORKAB: 7 file(s) extracted\n");
    EXPECT_EQ(NamesBelow(dir / "out").size(), 7u);
}

// Each archive not of format version 2 goes to the old-format reader, which
// finds no entry line in these.
TEST(ExtractTest, OldFormatArchivesGoToTheOldReader) {
    ScratchDir dir;
    dir.Write("old1", "not an archive of this format");
    dir.Write("old2", "neither is this one");
    auto r = RunQorkab(dir.path(), {"-xf", "old1 old2"});
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.out, "format error in header\nformat error in header\n");
}

TEST(ExtractTest, ExistingFileIsReplacedAndLinkOverFileIsReported) {
    ArchiveWriter w;
    w.AddFile("f", "new");
    w.AddLink("l", "f");
    ScratchDir dir;
    dir.Write("a.kab", w.Serialize());
    dir.Write("out/f", "old");
    dir.Write("out/l", "a file");
    auto r = RunQorkab(dir.path(), {"-xf", "a.kab", "-R", "out"});
    EXPECT_EQ(r.status, 36);
    EXPECT_EQ(dir.Read("out/f"), "new");
    EXPECT_NE(r.out.find("QORKAB: could not create symbolic link (error 36). File exists\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(NamesBelow(dir / "out"), (std::vector<std::string>{"f", "l"}));
}

// A file entry takes the place of an empty directory of its name; a
// directory that still holds something stays, and the entry fails.
TEST(ExtractTest, FileReplacesAnEmptyDirectoryButNotAFullOne) {
    ArchiveWriter w;
    w.AddFile("empty", "was a directory");
    w.AddFile("full", "cannot replace");
    ScratchDir dir;
    dir.Write("a.kab", w.Serialize());
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "out/empty").c_str(), 0755), 0);
    dir.Write("out/full/kept", "kept");
    auto r = RunQorkab(dir.path(), {"-xf", "a.kab", "-R", "out"});
    EXPECT_EQ(r.status, 28) << r.out;
    EXPECT_EQ(dir.Read("out/empty"), "was a directory");
    EXPECT_EQ(dir.Read("out/full/kept"), "kept");
    EXPECT_EQ(NamesBelow(dir / "out"), (std::vector<std::string>{"empty", "full", "full/kept"})) << "no temporary file";
}

// A directory entry of mode 06777 changes no file that holds its name: one
// the archive put there before it, one outside that a link there points to,
// or one that a later entry of the archive put in the directory's place.
// The entry fails as a directory that cannot be made (a link without
// -xnopvalid as every link in the way); the file keeps its mode and data.
TEST(ExtractTest, DirectoryEntryNeverChangesAFile) {
    enum class Holder { FileBefore, FileAfter, Link };
    struct Row {
        const char *label;
        Holder holder;
        bool noValidation;
        int status;
        const char *message;
    };
    const Row rows[] = {
        {"file, then directory", Holder::FileBefore, false, 3,
         "QORKAB: can not create directory out/a.txt (error 3). File exists\n"},
        {"directory, then file", Holder::FileAfter, false, 0, "QORKAB: 2 file(s) extracted\n"},
        {"link to a file", Holder::Link, false, 3,
         "QORKAB: can not create directory out/a.txt (error 3). Too many levels of symbolic links\n"},
        {"link to a file, -xnopvalid", Holder::Link, true, 3,
         "QORKAB: can not create directory out/a.txt (error 3). File exists\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        ScratchDir dir;
        ArchiveWriter w;
        if (row.holder == Holder::FileBefore)
            w.AddFile("a.txt", kVictimText).mode = 0100640;
        w.AddDirectory("a.txt").mode = 046777;
        if (row.holder == Holder::FileAfter)
            w.AddFile("a.txt", kVictimText).mode = 0100640;
        dir.Write("a.kab", w.Serialize());
        const std::string file = row.holder == Holder::Link ? "victim.txt" : "out/a.txt";
        if (row.holder == Holder::Link) {
            dir.Write(file, kVictimText);
            ASSERT_EQ(chmod((dir / file).c_str(), 0640), 0);
            ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
            ASSERT_EQ(symlink("../victim.txt", (dir / "out/a.txt").c_str()), 0);
        }
        std::vector<std::string> args = {"-xvf", "a.kab", "-R", "out"};
        if (row.noValidation)
            args.push_back("-xnopvalid");
        const auto r = RunQorkab(dir.path(), args);
        EXPECT_EQ(r.status, row.status) << r.out;
        EXPECT_NE(r.out.find(row.message), std::string::npos) << r.out;
        EXPECT_EQ(StatOf(dir / file).st_mode, static_cast<mode_t>(S_IFREG | 0640));
        EXPECT_EQ(dir.Read(file), kVictimText);
    }
}

} // namespace
