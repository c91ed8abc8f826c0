// Archives that come through a pipe or a FIFO, which the program reads in
// order: list, test and extract read them as they read the file (entries
// left out of a selection are read past, a cut archive fails alike), what
// must read the archive twice (verification, the old-format reader) fails
// at once, the writers (append, create, merge) refuse a FIFO before they
// write a byte, the readers refuse one at the default name, and a read
// that waits for a FIFO's writer ends on SIGTERM.
// Every run is bounded in time: one that waits for ever fails instead of
// holding the test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/kabfmt.h"
#include "support/run.h"
#include "support/scratch.h"

namespace {

using testsupport::RunResult;
using testsupport::RunShell;
using testsupport::ScratchDir;

// Runs the program with `args`, in which "@" stands for the archive: named
// as `archive`, or fed through a pipe as /dev/stdin; the output then names
// it as `archive` too.
RunResult RunFedArchive(const std::string &cwd, const std::string &args, const std::string &archive, bool piped) {
    const std::string shown = piped ? "/dev/stdin" : archive;
    std::string line = args;
    line.replace(line.find('@'), 1, shown);
    line = "timeout -s KILL 60 " + std::string(testsupport::QorkabPath()) + " " + line;
    if (piped)
        line = "cat " + archive + " | " + line;
    RunResult result = RunShell(cwd, line);
    for (std::size_t at = result.out.find(shown); piped && at != std::string::npos;
         at = result.out.find(shown, at + archive.size()))
        result.out.replace(at, shown.size(), archive);
    return result;
}

// A directory, a file of several compressed blocks, an empty file, a stored
// file and a link; the same cut inside the first file's data, and with 40
// zero bytes behind it; and the first two entries followed by an entry with
// a block of no known kind, or with a name longer than any reader takes.
void WritePipeTestArchives(const ScratchDir &dir) {
    kabfmt::ArchiveWriter w;
    w.AddDirectory("d");
    w.AddFile("d/a.txt", kabfmt::Compressible(300000));
    w.AddFile("d/empty", "");
    kabfmt::FileOptions stored;
    stored.storage = kabfmt::Storage::Stored;
    w.AddFile("b.bin", std::string(5000, 'b'), stored);
    w.AddLink("l", "d/a.txt");
    const std::string bytes = w.Serialize();
    dir.Write("good.kab", bytes);
    dir.Write("cut.kab", bytes.substr(0, bytes.find("d/empty") / 2));
    dir.Write("zeros.kab", bytes + std::string(40, '\0'));
    const auto damaged = [](const std::function<void(kabfmt::ArchiveWriter &)> &damage) {
        kabfmt::ArchiveWriter writer;
        writer.AddDirectory("d");
        writer.AddFile("d/a.txt", kabfmt::Compressible(300000));
        damage(writer);
        return writer.Serialize();
    };
    dir.Write("block.kab", damaged([](kabfmt::ArchiveWriter &writer) {
                  writer.AddFile("bad", "data").blocks = {{"XX", "abc"}};
              }));
    dir.Write("name.kab",
              damaged([](kabfmt::ArchiveWriter &writer) { writer.AddFile("bad", "data").nameLength = 0xffff; }));
}

TEST(PipeTest, ReadsThroughAsFromTheFile) {
    ScratchDir dir;
    WritePipeTestArchives(dir);
    const struct {
        const char *args;
        const char *archive;
        int status;
    } rows[] = {
        {"-tvf @", "good.kab", 0},                // reads past every entry's data
        {"-dvf @", "good.kab", 0},                // decodes every block in order
        {"-xvf @ -R out", "good.kab", 0},         // writes every entry
        {"-xvf @ -R out b.bin l", "good.kab", 0}, // reads past the data of d/a.txt
        {"-tvf @", "cut.kab", 5},                 // ends inside data it reads past
        {"-dvf @", "cut.kab", 5},                 // ends inside data it decodes
        {"-xvf @ -R out", "cut.kab", 5},          // leaves no part of the cut file
        // Format errors: no system call failed, so no system text follows.
        {"-tvf @", "zeros.kab", 100},
        {"-dvf @", "zeros.kab", 100},
        {"-xvf @ -R out", "zeros.kab", 100},
        {"-tvf @", "block.kab", 5}, // reads past the block, up to the end
        {"-dvf @", "block.kab", 100},
        {"-xvf @ -R out", "block.kab", 100},
        {"-tvf @", "name.kab", 100},
        {"-xvf @ -R out", "name.kab", 100},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.args) + " " + row.archive);
        const RunResult file = RunFedArchive(dir.path(), row.args, row.archive, false);
        RunShell(dir.path(), "mv out file 2>/dev/null");
        const RunResult piped = RunFedArchive(dir.path(), row.args, row.archive, true);
        RunShell(dir.path(), "mv out piped 2>/dev/null");
        EXPECT_EQ(file.status, row.status) << file.out;
        EXPECT_TRUE(row.status != 100 || file.out.ends_with("(error 100). \n")) << file.out;
        EXPECT_EQ(piped.status, file.status);
        EXPECT_EQ(piped.out, file.out);
        EXPECT_EQ(RunShell(dir.path(), "mkdir -p file piped && diff -r --no-dereference file piped 2>&1 && echo same; "
                                       "rm -rf file piped")
                      .out,
                  "same\n");
    }
}

// What must read the archive twice fails at once with a read error,
// extracting and testing nothing: verification, which checks the signature
// at the archive's end before the entries, and the old-format reader, which
// opens an archive of another format again by its name.
TEST(PipeTest, WhatReadsTheArchiveTwiceFailsAtOnce) {
    ScratchDir dir;
    WritePipeTestArchives(dir);
    dir.Write("other.arc", "not an archive of this format");
    const struct {
        const char *args;
        const char *archive;
    } rows[] = {
        {"-xVf @ -R out", "good.kab"},
        {"-dVf @", "good.kab"},
        {"-xf @ -R out", "other.arc"},
        {"-tf @", "other.arc"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.args) + " " + row.archive);
        const RunResult run = RunFedArchive(dir.path(), row.args, row.archive, true);
        EXPECT_EQ(run.status, 5) << run.out;
        EXPECT_NE(run.out.find(std::string("QORKAB: error reading from ") + row.archive + " (error 5)."),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("d/a.txt"), std::string::npos) << run.out;
        EXPECT_FALSE(dir.Exists("out"));
    }
}

// Append and create would write into the FIFO, merge behind it: each is
// refused as an archive that cannot be opened, and a reader that holds the
// FIFO open finds no byte in it.  A FIFO or a pipe as the merge source,
// which would be read twice, is refused too, its target unchanged.
TEST(PipeTest, WritersRefuseAFifoBeforeWritingAnything) {
    ScratchDir dir;
    WritePipeTestArchives(dir);
    dir.Write("f", "a file to add");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    const std::string good = dir.Read("good.kab");
    for (const char *args : {"-avf fifo f", "-cvf fifo f", "-mf \"good.kab fifo\""}) {
        SCOPED_TRACE(args);
        const int reader = open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        const RunResult run =
            RunShell(dir.path(), "timeout -s KILL 60 " + std::string(testsupport::QorkabPath()) + " " + args);
        EXPECT_EQ(run.status, 6) << run.out;
        EXPECT_NE(run.out.find("QORKAB: error opening fifo (error 6). Illegal seek\n"), std::string::npos) << run.out;
        char byte = 0;
        EXPECT_LE(read(reader, &byte, 1), 0) << "the FIFO got bytes";
        close(reader);
        EXPECT_EQ(dir.Read("good.kab"), good);
    }
    const RunResult source =
        RunShell(dir.path(), "cat good.kab > fifo & timeout -s KILL 60 " + std::string(testsupport::QorkabPath()) +
                                 " -mf \"fifo good.kab\"; s=$?; kill $! 2>/dev/null; wait; exit $s");
    EXPECT_EQ(source.status, 5) << source.out;
    EXPECT_EQ(source.out, "QORKAB: error reading from fifo (error 5). not a regular file\n");
    EXPECT_EQ(dir.Read("good.kab"), good);
    const RunResult piped = RunFedArchive(dir.path(), "-mf \"@ good.kab\"", "cut.kab", true);
    EXPECT_EQ(piped.status, 5) << piped.out;
    EXPECT_EQ(piped.out, "QORKAB: error reading from cut.kab (error 5). not a regular file\n");
    EXPECT_EQ(dir.Read("good.kab"), good);
}

// The default name, which nobody typed, may hold what another user put in
// a directory open to all: a FIFO there would hold list, test and extract
// until a signal ended them.  Each refuses it at once, as the writers do,
// and so a directory and a link to a device, with 6 and the writers'
// reason.  The same FIFO typed with -f is read as every FIFO is.
TEST(PipeTest, ReadersRefuseWhatIsNoRegularFileAtTheDefaultName) {
    ScratchDir dir;
    WritePipeTestArchives(dir);
    const struct {
        const char *planted;
        const char *reason;
    } kinds[] = {
        {"mkfifo DEFAULT.ZUL", "Illegal seek"},
        {"mkdir DEFAULT.ZUL", "Is a directory"},
        {"ln -s /dev/zero DEFAULT.ZUL", "Illegal seek"},
    };
    const struct {
        std::vector<std::string> args;
        const char *summary;
    } readers[] = {
        {{"-t", "-v"}, ""},
        {{"-d", "-v"}, "QORKAB: 0 file(s) tested\n"},
        {{"-x", "-v", "-R", "out"}, "QORKAB: 0 file(s) extracted\n"},
    };
    for (const auto &kind : kinds) {
        ASSERT_EQ(RunShell(dir.path(), std::string("rm -rf DEFAULT.ZUL && ") + kind.planted).status, 0);
        for (const auto &reader : readers) {
            SCOPED_TRACE(std::string(kind.planted) + ": " + reader.args[0]);
            const testsupport::BoundedRun run = testsupport::RunQorkabBounded(dir.path(), reader.args, {}, {0, 20});
            EXPECT_FALSE(run.killed);
            EXPECT_EQ(run.result.status, 6);
            EXPECT_EQ(run.result.out, std::string("QORKAB: error opening DEFAULT.ZUL (error 6). ") + kind.reason +
                                          "\n" + reader.summary);
            EXPECT_FALSE(dir.Exists("out"));
        }
    }
    ASSERT_EQ(RunShell(dir.path(), "rm -f DEFAULT.ZUL && mkfifo DEFAULT.ZUL").status, 0);
    std::thread feed([&] { EXPECT_TRUE(testsupport::FeedFifoWhenRead(dir / "DEFAULT.ZUL", dir.Read("good.kab"))); });
    const testsupport::BoundedRun typed =
        testsupport::RunQorkabBounded(dir.path(), {"-tvf", "DEFAULT.ZUL"}, {}, {0, 20});
    feed.join();
    EXPECT_FALSE(typed.killed);
    EXPECT_EQ(typed.result.status, 0) << typed.result.out;
    EXPECT_NE(typed.result.out.find("QORKAB: processing archive DEFAULT.ZUL (version 2.01)\n"), std::string::npos)
        << typed.result.out;
    EXPECT_NE(typed.result.out.find(" d/a.txt\n"), std::string::npos) << typed.result.out;
}

// A FIFO whose writer has not come, or has stalled after part of the
// archive, holds the read and not the run: SIGTERM ends it as an
// interrupted run, at once, with no read error reported.
TEST(PipeTest, SignalEndsAReadThatWaitsForTheWriter) {
    ScratchDir dir;
    WritePipeTestArchives(dir);
    const std::string bytes = dir.Read("good.kab");
    // The writer stalls inside the first file's data, which -x decodes and
    // -t reads past.
    const int part = static_cast<int>(bytes.find("d/empty") / 2);
    const struct {
        const char *command;
        bool stalled;
    } rows[] = {{"-xvf", false}, {"-xvf", true}, {"-tvf", true}};
    for (const auto &row : rows) {
        const bool stalled = row.stalled;
        SCOPED_TRACE(std::string(row.command) + (stalled ? " stalled writer" : " no writer"));
        ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
        // Opened for reading and writing, the writer's end waits for no
        // reader, and the FIFO holds the archive's first part at once.
        const int writer = stalled ? open((dir / "fifo").c_str(), O_RDWR) : -1;
        if (stalled) {
            ASSERT_EQ(write(writer, bytes.data(), part), part);
        }
        const testsupport::BoundedRun run =
            testsupport::RunQorkabBounded(dir.path(), {row.command, "fifo", "-R", "out"}, {}, {1.0, 20});
        if (writer >= 0)
            close(writer);
        EXPECT_FALSE(run.killed);
        EXPECT_LT(run.seconds, testsupport::kEndAfterSigtermSeconds);
        EXPECT_EQ(run.result.status, 143) << run.result.out;
        EXPECT_EQ(run.result.out.find("error"), std::string::npos) << run.result.out;
        unlink((dir / "fifo").c_str());
    }
}

} // namespace
