// Create, append, test and extract on all CPUs against the same commands on
// one CPU (the program then runs on one thread): archives byte for byte,
// output and status the same, also with inaccessible files, a file that
// shrinks, damaged blocks in the middle of a large file, thousands of small
// files on 1, 2, 4 and 8 CPUs (their archive read as a file, through a pipe
// and through a FIFO), few descriptors, selections that skip past the
// reading window, a file system that fills up mid-archive or runs out of
// inodes, descriptors that run out, files changed at their open, and files
// whose reads fail among files read ahead by the workers.  The
// suite's name puts it under the thread sanitizer (make tsan-test).
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <regex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/kabfmt.h"
#include "support/run.h"
#include "support/sanitized.h"
#include "support/scratch.h"
#include "support/treepath.h"

namespace {

using testsupport::RunQorkab;
using testsupport::RunResult;
using testsupport::ScratchDir;

// A file whose size the kernel gives as 4096 and which delivers less.
constexpr const char *kShrinkingFile = "/sys/kernel/mm/transparent_hugepage/enabled";

// Runs `run` with this process bound to its first `cpus` allowed CPUs (the
// programs it starts inherit the binding; all of them when there are
// fewer), or unbound for 0.
template <typename Run> RunResult BoundTo(int cpus, Run run) {
    cpu_set_t all;
    CPU_ZERO(&all);
    EXPECT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (cpus <= 0)
        return run();
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&some) < cpus; ++cpu)
        if (CPU_ISSET(cpu, &all))
            CPU_SET(cpu, &some);
    EXPECT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    RunResult result = run();
    EXPECT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    return result;
}

// Runs the program as on `cpus` CPUs: it takes the count from the
// environment, so that the rows of four and eight are real on a machine of
// two.
RunResult RunOnCpus(int cpus, const std::string &cwd, const std::vector<std::string> &args) {
    return RunQorkab(cwd, args, {"QOR_CPU_COUNT=" + std::to_string(cpus)});
}

// Runs a shell command whose programs run as on `cpus` CPUs.
RunResult ShellOnCpus(int cpus, const std::string &cwd, const std::string &command) {
    return testsupport::RunShell(cwd, "export QOR_CPU_COUNT=" + std::to_string(cpus) + "; " + command);
}

// How a reading command gets the archive: named as a file, as /dev/stdin
// fed by a pipe, or as a FIFO fed by a writer of its own.
enum class Feed { File, Pipe, Fifo };

// Runs `command` ("-dvf") on `archive`, fed as `feed` says, with `rest`
// behind it, on `cpus` CPUs.  The output names the archive as the file run
// names it, so that every feed can be compared with that.
RunResult ReadOnCpus(int cpus, Feed feed, const std::string &cwd, const std::string &command,
                     const std::string &archive, const std::string &rest) {
    const std::string shown = feed == Feed::Pipe ? "/dev/stdin" : feed == Feed::Fifo ? "fifo" : archive;
    std::string line = std::string(testsupport::QorkabPath()) + " " + command + " " + shown + " " + rest;
    if (feed == Feed::Pipe)
        line = "cat " + archive + " | " + line;
    // The writer goes once the reader is done; it is gone by then unless
    // the reader stopped early.
    if (feed == Feed::Fifo)
        line = "rm -f fifo; mkfifo fifo || exit 99; cat " + archive + " > fifo & " + line +
               "; s=$?; kill $! 2>/dev/null; wait; rm -f fifo; exit $s";
    RunResult result = ShellOnCpus(cpus, cwd, line);
    for (std::size_t at = result.out.find(shown); feed != Feed::File && at != std::string::npos;
         at = result.out.find(shown, at + archive.size()))
        result.out.replace(at, shown.size(), archive);
    return result;
}

// Runs the program bound to one CPU, or unbound.
RunResult RunOn(bool oneCpu, const std::string &cwd, const std::vector<std::string> &args) {
    return BoundTo(oneCpu ? 1 : 0, [&] { return RunQorkab(cwd, args); });
}

// Runs on one CPU and on all; both must end alike.  The result on all CPUs.
RunResult RunBoth(const std::string &cwd, const std::vector<std::string> &args) {
    const RunResult one = RunOn(true, cwd, args);
    const RunResult all = RunOn(false, cwd, args);
    EXPECT_EQ(one.status, all.status) << all.out;
    EXPECT_EQ(one.out, all.out);
    return all;
}

// Text, random bytes and runs in turn, so that blocks come out compressed
// and stored, long and short.
std::string MixedBytes(std::size_t count, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes;
    const std::string words = "archive block entry stream header piece worker ";
    while (bytes.size() < count) {
        switch (bytes.size() / 50000 % 3) {
        case 0:
            for (int i = 0; i < 1000; ++i)
                bytes += words.substr(gen() % 40, 1 + gen() % 8);
            break;
        case 1:
            for (int i = 0; i < 20000; ++i)
                bytes += static_cast<char>(gen());
            break;
        default:
            bytes.append(30000, static_cast<char>(gen() % 4));
        }
    }
    bytes.resize(count);
    return bytes;
}

// Small files, a large one, an empty one, a link to a file.
void MakeTree(const ScratchDir &dir) {
    for (int i = 0; i < 40; ++i)
        dir.Write("tree/d" + std::to_string(i % 4) + "/f" + std::to_string(i),
                  MixedBytes(static_cast<std::size_t>(100 + i * 997), static_cast<unsigned>(i)));
    dir.Write("big", MixedBytes(1700000, 99));
    dir.Write("empty", "");
    ASSERT_EQ(symlink("../big", (dir / "tree/tobig").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
}

// Makes each archive twice and compares: a second run of create or append
// starts from the same bytes.
void CompareArchives(const ScratchDir &dir, const std::string &start, const std::vector<std::string> &args) {
    std::string written[2];
    for (const bool oneCpu : {true, false}) {
        if (start.empty())
            unlink((dir / "p.kab").c_str());
        else
            dir.Write("p.kab", start);
        RunOn(oneCpu, dir.path(), args);
        written[oneCpu ? 0 : 1] = dir.Exists("p.kab") ? dir.Read("p.kab") : "(none)";
    }
    EXPECT_EQ(written[0].size(), written[1].size());
    EXPECT_TRUE(written[0] == written[1]);
}

TEST(ParallelThreads, CreateAndAppendWriteWhatOneThreadWrites) {
    ScratchDir dir;
    MakeTree(dir);
    std::vector<std::string> names = {"tree", "big", "empty", "missing", "dangling"};
    if (access(kShrinkingFile, R_OK) == 0)
        names.push_back(kShrinkingFile);

    std::vector<std::string> args = {"-cvif", "p.kab"};
    args.insert(args.end(), names.begin(), names.end());
    const RunResult kept = RunBoth(dir.path(), args);
    EXPECT_EQ(kept.status, 44) << kept.out;
    EXPECT_NE(kept.out.find("QORKAB: file 'missing' is inaccessible\n"), std::string::npos) << kept.out;
    CompareArchives(dir, "", args);
    ASSERT_TRUE(kabfmt::ParseArchive(dir.Read("p.kab")).ok());

    // Without -i the rest of the run only scans and the archive goes.
    args[0] = "-cvf";
    const RunResult scanned = RunBoth(dir.path(), args);
    EXPECT_EQ(scanned.status, 44);
    EXPECT_NE(scanned.out.find("t tree/d0/f0\n"), std::string::npos) << scanned.out;
    EXPECT_FALSE(dir.Exists("p.kab"));

    // Append behind an archive written before.
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "p.kab", "empty"}).status, 0);
    const std::string former = dir.Read("p.kab");
    CompareArchives(dir, former, {"-avf", "p.kab", "big", "tree"});
    EXPECT_EQ(RunBoth(dir.path(), {"-dvf", "p.kab"}).status, 0);
}

TEST(ParallelThreads, TestAndExtractGiveWhatOneThreadGives) {
    ScratchDir dir;
    MakeTree(dir);
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "p.kab", "tree", "big", "empty"}).status, 0);
    const RunResult tested = RunBoth(dir.path(), {"-dvf", "p.kab"});
    EXPECT_EQ(tested.status, 0) << tested.out;
    for (const bool oneCpu : {true, false}) {
        const std::string out = oneCpu ? "one" : "all";
        const RunResult run = RunOn(oneCpu, dir.path(), {"-xvf", "p.kab", "-R", out});
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(dir.Read(out + "/big"), dir.Read("big"));
        EXPECT_EQ(dir.Read(out + "/tree/d3/f39"), dir.Read("tree/d3/f39"));
        EXPECT_EQ(dir.Read(out + "/tree/tobig"), dir.Read("big"));
    }
    EXPECT_EQ(testsupport::RunShell(dir.path(), "diff -r one all && echo same").out, "same\n");
}

// A block in the middle of the large file damaged in four ways: flipped
// bytes, a payload too short for a stream header (which the compression
// library's trace reports), stored CRC that does not match, and flipped
// bytes in a stored block of its random tail, which the reader checks
// itself while the workers decode ahead.
TEST(ParallelThreads, DamagedBlockInTheMiddleEndsAlike) {
    ScratchDir dir;
    std::string data = MixedBytes(1700000, 7);
    std::mt19937 gen(8);
    for (int i = 0; i < 3 * 65536; ++i)
        data += static_cast<char>(gen());
    dir.Write("big", data);
    dir.Write("small", "small\n");
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "p.kab", "small", "big"}).status, 0);
    const kabfmt::ParseResult parsed = kabfmt::ParseArchive(dir.Read("p.kab"));
    ASSERT_TRUE(parsed.ok()) << parsed.error;

    // A compressed block past the middle of the large file.
    std::size_t big = 0;
    while (big < parsed.archive.entries.size() && parsed.archive.entries[big].name != "big")
        ++big;
    ASSERT_LT(big, parsed.archive.entries.size());
    const std::vector<kabfmt::Block> &blocks = parsed.archive.entries[big].blocks;
    std::size_t middle = blocks.size() / 2;
    while (middle < blocks.size() && blocks[middle].tag != "DA")
        ++middle;
    ASSERT_LT(middle, blocks.size());

    using Damage = void (*)(kabfmt::Entry &, std::size_t);
    const Damage damages[] = {
        [](kabfmt::Entry &e, std::size_t b) {
            std::string &p = e.blocks[b].payload;
            for (std::size_t i = p.size() / 2; i < p.size() / 2 + 8; ++i)
                p[i] = static_cast<char>(p[i] ^ 0x5A);
        },
        [](kabfmt::Entry &e, std::size_t b) { e.blocks[b].payload.resize(5); },
        [](kabfmt::Entry &e, std::size_t) { e.crc = *e.crc ^ 1; },
        [](kabfmt::Entry &e, std::size_t b) {
            while (b < e.blocks.size() && e.blocks[b].tag[0] != 'U')
                ++b;
            ASSERT_LT(b, e.blocks.size());
            std::string &p = e.blocks[b].payload;
            p[p.size() / 2] = static_cast<char>(p[p.size() / 2] ^ 0x5A);
        },
    };
    for (const Damage damage : damages) {
        kabfmt::ArchiveWriter writer;
        writer.entries.assign(parsed.archive.entries.begin(), parsed.archive.entries.end());
        damage(writer.entries[big], middle);
        dir.Write("bad.kab", writer.Serialize());
        const RunResult tested = RunBoth(dir.path(), {"-dvf", "bad.kab"});
        EXPECT_NE(tested.status, 0) << tested.out;
        // Extracted in a directory of its own, where a trace file would be
        // written too.
        std::string listing[2];
        std::string trace[2];
        RunResult extracted[2];
        for (const bool oneCpu : {true, false}) {
            const std::string out = oneCpu ? "one" : "all";
            ASSERT_EQ(mkdir((dir / out).c_str(), 0755), 0);
            extracted[oneCpu] = RunOn(oneCpu, dir / out, {"-xvf", "../bad.kab"});
            listing[oneCpu] = testsupport::RunShell(dir / out, "ls -A | grep -vx cstrace.trc").out;
            trace[oneCpu] = dir.Exists(out + "/cstrace.trc") ? dir.Read(out + "/cstrace.trc") : "(none)";
            testsupport::RunShell(dir.path(), "rm -rf " + out);
        }
        EXPECT_NE(extracted[0].status, 0);
        EXPECT_EQ(extracted[0].status, extracted[1].status);
        EXPECT_EQ(extracted[0].out, extracted[1].out);
        EXPECT_EQ(trace[0], trace[1]);
        // The damaged file is not left behind, under any name; the command
        // ends there.
        EXPECT_EQ(listing[0], "");
        EXPECT_EQ(listing[1], "");
    }
}

// Thousands of small files, so that many blocks share a worker's job: on
// 1, 2, 4 and 8 CPUs create writes the same archive, and test and extract
// give the same output and status, also with a damaged file in the middle,
// read from the file, a pipe and a FIFO.  The sanitized program, many
// times as slow, takes the first three CPU counts (1, 2 and 8), and the
// file and a pipe (a FIFO is read as a pipe is).
constexpr int kAllManyFilesCpus[] = {1, 2, 8, 4};
constexpr std::pair<Feed, const char *> kAllManyFilesFeeds[] = {
    {Feed::File, "file"}, {Feed::Pipe, "pipe"}, {Feed::Fifo, "fifo"}};
constexpr auto kManyFilesCpus = std::span(kAllManyFilesCpus).first(testsupport::kSlowProgram ? 3 : 4);
constexpr auto kManyFilesFeeds = std::span(kAllManyFilesFeeds).first(testsupport::kSlowProgram ? 2 : 3);

TEST(ParallelThreads, ManySmallFilesAlikeOnAnyThreadCount) {
    ScratchDir dir;
    std::mt19937 gen(5);
    for (int i = 0; i < 3000; ++i) {
        const std::size_t size = gen() % 4097;
        std::string bytes = MixedBytes(size, static_cast<unsigned>(i));
        // Every seventh file incompressible: its block is stored.
        if (i % 7 == 3)
            for (char &c : bytes)
                c = static_cast<char>(gen());
        dir.Write("many/d" + std::to_string(i % 30) + "/f" + std::to_string(i), bytes);
    }
    std::string archive;
    RunResult created;
    for (const int cpus : kManyFilesCpus) {
        unlink((dir / "p.kab").c_str());
        const RunResult run = RunOnCpus(cpus, dir.path(), {"-cvf", "p.kab", "many"});
        const std::string bytes = dir.Read("p.kab");
        if (cpus == 1) {
            created = run;
            archive = bytes;
            EXPECT_EQ(run.status, 0) << run.out;
            continue;
        }
        EXPECT_EQ(run.status, created.status) << cpus;
        EXPECT_EQ(run.out, created.out) << cpus;
        EXPECT_TRUE(bytes == archive) << cpus << " CPUs wrote another archive";
    }

    // A compressed block of a file in the middle, flipped.
    const kabfmt::ParseResult parsed = kabfmt::ParseArchive(archive);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    kabfmt::ArchiveWriter writer;
    writer.entries.assign(parsed.archive.entries.begin(), parsed.archive.entries.end());
    std::size_t damaged = writer.entries.size() / 2;
    while (damaged < writer.entries.size() &&
           (writer.entries[damaged].blocks.empty() || writer.entries[damaged].blocks[0].tag != "ED"))
        ++damaged;
    ASSERT_LT(damaged, writer.entries.size());
    std::string &payload = writer.entries[damaged].blocks[0].payload;
    for (std::size_t i = payload.size() / 2; i < payload.size(); ++i)
        payload[i] = static_cast<char>(payload[i] ^ 0x5A);
    dir.Write("bad.kab", writer.Serialize());

    // Read as a file, through a pipe and through a FIFO, which the program
    // reads in order: every feed on every CPU count ends as one thread
    // reading the file does.
    for (const std::string &name : {std::string("p.kab"), std::string("bad.kab")}) {
        RunResult first[2];
        for (const auto &[feed, label] : kManyFilesFeeds) {
            for (const int cpus : kManyFilesCpus) {
                SCOPED_TRACE(name + " " + label + " " + std::to_string(cpus));
                const std::string out = std::string("x") + label + std::to_string(cpus);
                const RunResult tested = ReadOnCpus(cpus, feed, dir.path(), "-dvf", name, "");
                // Into the same directory each time: its name is in the messages.
                const RunResult extracted = ReadOnCpus(cpus, feed, dir.path(), "-xvf", name, "-R out");
                testsupport::RunShell(dir.path(), "mv out " + out);
                if (feed == Feed::File && cpus == 1) {
                    first[0] = tested;
                    first[1] = extracted;
                    EXPECT_EQ(tested.status == 0, name == "p.kab") << tested.out;
                    continue;
                }
                EXPECT_EQ(tested.status, first[0].status);
                EXPECT_EQ(tested.out, first[0].out);
                EXPECT_EQ(extracted.status, first[1].status);
                EXPECT_EQ(extracted.out, first[1].out);
                EXPECT_EQ(testsupport::RunShell(dir.path(), "diff -r xfile1 " + out + " && echo same").out, "same\n");
            }
        }
        testsupport::RunShell(dir.path(), "rm -rf xfile* xpipe* xfifo*");
    }
}

// Files changed at the moment the program opens them, as another program
// may change them between the walk's look and the read: a hook preloaded
// into the program changes each file whose name asks for it.  Hundreds of
// small files emptied, cut, grown or removed at their open, among
// unchanged ones and files of several pieces; each emptied file gives back
// the stream prefix drawn for it while the blocks behind it are in flight.
// On 2, 4, 8 and 16 threads create writes one thread's archive byte for
// byte, with its output and status (-i keeps the archive of a run that
// found files removed), and the archive holds each file as it was read.
// The sanitized program takes the first three thread counts (1, 4 and 16).
constexpr int kAllChangedCpus[] = {1, 4, 16, 2, 8};
constexpr auto kChangedCpus = std::span(kAllChangedCpus).first(testsupport::kSlowProgram ? 3 : 5);

// Makes the tree anew (the hook changes it): each name with the size of
// the file the walk finds, and the files' and directories' times fixed,
// since the headers hold them.
std::vector<std::pair<std::string, std::size_t>> MakeFilesToChange(const ScratchDir &dir) {
    testsupport::RunShell(dir.path(), "rm -rf changed");
    std::mt19937 gen(17);
    std::vector<std::pair<std::string, std::size_t>> files;
    for (int i = 0; i < 500; ++i) {
        // Files of two pieces emptied, cut and unchanged, the others of one.
        const bool large = i % 25 == 10 || i % 25 == 11 || i % 25 == 14;
        const std::size_t size = large ? 100000 : 1 + gen() % 4096;
        std::string name = "changed/d" + std::to_string(i % 6) + "/f" + std::to_string(i);
        switch (i % 5) {
        case 0:
            name += "~size-0";
            break;
        case 1:
            name += "~size-" + std::to_string(size / 3);
            break;
        case 2:
            name += "~size-" + std::to_string(size + 1 + i % 100);
            break;
        case 3:
            if (i % 10 == 3)
                name += "~gone";
            break;
        default:
            break;
        }
        std::string bytes = MixedBytes(size, static_cast<unsigned>(i));
        // Every seventh file incompressible: its block is stored.
        if (i % 7 == 3)
            for (char &c : bytes)
                c = static_cast<char>(gen());
        dir.Write(name, bytes);
        files.emplace_back(name, size);
    }
    testsupport::RunShell(dir.path(), "find changed -exec touch -h -d @1700000000 {} +");
    return files;
}

TEST(ParallelThreads, FilesChangedAtTheirOpenAlikeOnAnyThreadCount) {
    ScratchDir dir;
    const std::string hook = "LD_PRELOAD=" + testsupport::TreePath(QOR_OPEN_HOOK);
    std::string archive;
    RunResult first;
    for (const int cpus : kChangedCpus) {
        SCOPED_TRACE(std::to_string(cpus) + " CPUs");
        const auto files = MakeFilesToChange(dir);
        unlink((dir / "p.kab").c_str());
        const RunResult run =
            RunQorkab(dir.path(), {"-cvif", "p.kab", "changed"}, {"QOR_CPU_COUNT=" + std::to_string(cpus), hook});
        if (cpus != 1) {
            EXPECT_EQ(run.status, first.status) << run.out;
            EXPECT_EQ(run.out, first.out);
            EXPECT_TRUE(dir.Read("p.kab") == archive) << "another archive than one thread's";
            continue;
        }
        if (dir.Read(files[0].first).size() == files[0].second)
            GTEST_SKIP() << "the open hook cannot be preloaded into this build of the program";
        first = run;
        archive = dir.Read("p.kab");
        EXPECT_NE(run.out.find("changed size while archiving (0 bytes stored)"), std::string::npos) << run.out;
        // Each file as the hook left it, up to the size the walk found.
        const kabfmt::ParseResult parsed = kabfmt::ParseArchive(archive);
        ASSERT_TRUE(parsed.ok()) << parsed.error;
        std::size_t stored = 0;
        for (const kabfmt::Entry &entry : parsed.archive.entries)
            for (const auto &[name, size] : files)
                if (entry.name == name) {
                    EXPECT_TRUE(entry.data == dir.Read(name).substr(0, size)) << name;
                    ++stored;
                }
        EXPECT_EQ(stored, files.size() - 50) << "all but the files removed";
    }
}

// The data of a piece in flight and its block share one room, of the
// smallest size that holds the piece: files of random bytes that just fill
// each size (their streams come out longer than the room), of text that
// shrinks, and of one piece and one byte more, on 1, 2 and 8 CPUs give the
// archive of one thread, which an independent reader reads back whole.
TEST(ParallelThreads, FilesThatFillTheirRoomAlikeOnAnyThreadCount) {
    ScratchDir dir;
    std::mt19937 gen(11);
    std::vector<std::pair<std::string, std::string>> files;
    const auto add = [&](std::size_t size, bool random) {
        std::string bytes = MixedBytes(size, static_cast<unsigned>(files.size()));
        if (random)
            for (char &c : bytes)
                c = static_cast<char>(gen());
        files.emplace_back("room/f" + std::to_string(files.size()), bytes);
        dir.Write(files.back().first, bytes);
    };
    for (std::size_t room = 1024; room <= 65536; room *= 2)
        for (const std::size_t size : {room - 1, room, room + 56, room + 57, room + 58})
            for (const bool random : {true, false})
                add(std::min<std::size_t>(size, 65537), random);
    std::string archive;
    RunResult created;
    for (const int cpus : {1, 2, 8}) {
        unlink((dir / "p.kab").c_str());
        const RunResult run = RunOnCpus(cpus, dir.path(), {"-cvf", "p.kab", "room"});
        if (cpus == 1) {
            created = run;
            archive = dir.Read("p.kab");
            EXPECT_EQ(run.status, 0) << run.out;
            continue;
        }
        EXPECT_EQ(run.status, created.status) << cpus;
        EXPECT_EQ(run.out, created.out) << cpus;
        EXPECT_TRUE(dir.Read("p.kab") == archive) << cpus << " CPUs wrote another archive";
    }
    const kabfmt::ParseResult parsed = kabfmt::ParseArchive(archive);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    std::size_t found = 0;
    for (const kabfmt::Entry &entry : parsed.archive.entries)
        for (const auto &[name, bytes] : files)
            if (entry.name == name) {
                EXPECT_TRUE(entry.data == bytes) << name;
                ++found;
            }
    EXPECT_EQ(found, files.size());
}

// Small files are read by the workers, each through a descriptor opened by
// the walk: with few descriptors allowed, the files in flight leave enough
// for the walk's own larger files, and no file is found inaccessible for
// want of them.
TEST(ParallelThreads, FewDescriptorsWriteWhatOneThreadWrites) {
    ScratchDir dir;
    for (int i = 0; i < 400; ++i) {
        const std::size_t size = i % 25 == 0 ? 70000 : static_cast<std::size_t>(1 + i * 13);
        dir.Write("few/d" + std::to_string(i % 8) + "/f" + std::to_string(i),
                  MixedBytes(size, static_cast<unsigned>(i)));
    }
    const RunResult one = RunOn(true, dir.path(), {"-cvf", "one.kab", "few"});
    ASSERT_EQ(one.status, 0) << one.out;
    const RunResult few = testsupport::RunShell(dir.path(), std::string("ulimit -n 16 && exec ") +
                                                                testsupport::QorkabPath() + " -cvf few.kab few 2>&1");
    EXPECT_EQ(few.status, 0) << few.out;
    EXPECT_EQ(few.out, one.out);
    EXPECT_TRUE(dir.Read("few.kab") == dir.Read("one.kab"));
}

// The reader and the decoder ahead share one window of the archive: a
// large file of several windows between small ones, read whole and read
// past when only the small files are selected, must give what one thread
// gives.
TEST(ParallelThreads, SelectionSkipsPastTheWindowAlike) {
    ScratchDir dir;
    for (int i = 0; i < 200; ++i)
        dir.Write("a/f" + std::to_string(i),
                  MixedBytes(static_cast<std::size_t>(50 + i * 37), static_cast<unsigned>(i)));
    dir.Write("b/huge", MixedBytes(9000000, 3));
    for (int i = 0; i < 200; ++i)
        dir.Write("c/f" + std::to_string(i),
                  MixedBytes(static_cast<std::size_t>(70 + i * 41), static_cast<unsigned>(i)));
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "p.kab", "a", "b", "c"}).status, 0);
    ASSERT_GT(dir.Read("p.kab").size(), 2u * 2 * 1024 * 1024) << "the large file spans two windows";

    const std::vector<std::vector<std::string>> selections = {{}, {"a/f7", "c"}, {"b/huge", "c/f199"}};
    for (const auto &names : selections) {
        std::vector<std::string> test = {"-dvf", "p.kab"};
        test.insert(test.end(), names.begin(), names.end());
        const RunResult tested = RunBoth(dir.path(), test);
        EXPECT_EQ(tested.status, 0) << tested.out;
        std::vector<std::string> extract = {"-xvf", "p.kab", "-R", "out"};
        extract.insert(extract.end(), names.begin(), names.end());
        RunResult extracted[2];
        for (const bool oneCpu : {true, false}) {
            // Into the same directory each time: its name is in the messages.
            extracted[oneCpu] = RunOn(oneCpu, dir.path(), extract);
            testsupport::RunShell(dir.path(), std::string("mv out ") + (oneCpu ? "one" : "all"));
        }
        EXPECT_EQ(extracted[1].status, 0) << extracted[1].out;
        EXPECT_EQ(extracted[0].status, extracted[1].status);
        EXPECT_EQ(extracted[0].out, extracted[1].out);
        EXPECT_EQ(testsupport::RunShell(dir.path(), "diff -r one all && echo same").out, "same\n");
        if (names.empty() || names[0] == "b/huge") {
            EXPECT_TRUE(dir.Read("all/b/huge") == dir.Read("b/huge"));
        }
        testsupport::RunShell(dir.path(), "rm -rf one all");
    }
}

// A small file is made under its own name only where nothing holds the
// name: a link there (to a file outside the target, or to nowhere outside
// it), a pipe and a read-only file are replaced as one thread replaces
// them, and nothing outside the target is written or made.
TEST(ParallelThreads, SmallFilesReplaceWhatHoldsTheirNamesAlike) {
    ScratchDir dir;
    for (int i = 0; i < 400; ++i)
        dir.Write("s/f" + std::to_string(i), MixedBytes(static_cast<std::size_t>(i * 13), static_cast<unsigned>(i)));
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "p.kab", "s"}).status, 0);
    dir.Write("outside", "outside\n");
    for (const bool oneCpu : {true, false}) {
        SCOPED_TRACE(oneCpu ? "one CPU" : "all CPUs");
        testsupport::RunShell(dir.path(), "rm -rf out nowhere && mkdir -p out/s && ln -s ../../outside out/s/f3 && "
                                          "ln -s ../../nowhere out/s/f200 && mkfifo out/s/f399 && "
                                          "echo old > out/s/f7 && chmod 444 out/s/f7");
        const RunResult run = RunOn(oneCpu, dir.path(), {"-xf", "p.kab", "-R", "out"});
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(testsupport::RunShell(dir.path(), "diff -r s out/s && find out -type f | wc -l").out, "400\n");
        EXPECT_EQ(dir.Read("outside"), "outside\n");
        EXPECT_FALSE(dir.Exists("nowhere"));
    }
}

// A file system that fills up while a large archive is written: the same
// failure, the same output, no archive.  Needs root for the mount.
TEST(ParallelThreads, FullFileSystemMidArchiveFailsAlike) {
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "fs").c_str(), 0755), 0);
    const testsupport::SmallFileSystem fs(dir / "fs", "512k");
    if (!fs.Mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    MakeTree(dir);
    const RunResult run = RunBoth(dir.path(), {"-cvf", "fs/p.kab", "tree", "big", "empty"});
    EXPECT_EQ(run.status, 4) << run.out;
    EXPECT_FALSE(dir.Exists("fs/p.kab"));
}

// Names met more than once while files are in flight: an archive whose
// files each come twice in a row, with other contents the second time,
// extracted into an empty directory and over an older tree in which a
// file's name is an empty directory and another's a link.  The later entry
// wins, the older files and the link are replaced, the directory too, as on
// one thread.
TEST(ParallelThreads, RepeatedAndExistingNamesEndAlike) {
    ScratchDir dir;
    const auto tree = [&](const std::string &top, unsigned seed) {
        for (int i = 0; i < 300; ++i)
            dir.Write(top + "/r/d" + std::to_string(i % 5) + "/f" + std::to_string(i),
                      MixedBytes(static_cast<std::size_t>(i * 7), seed + static_cast<unsigned>(i)));
    };
    tree("v1", 1);
    tree("v2", 2);
    ASSERT_EQ(RunQorkab(dir / "v1", {"-cf", "../v1.kab", "r"}).status, 0);
    ASSERT_EQ(RunQorkab(dir / "v2", {"-cf", "../v2.kab", "r"}).status, 0);
    const kabfmt::ParseResult first = kabfmt::ParseArchive(dir.Read("v1.kab"));
    const kabfmt::ParseResult second = kabfmt::ParseArchive(dir.Read("v2.kab"));
    ASSERT_TRUE(first.ok() && second.ok());
    // The first tree, each file followed by the second tree's of its name.
    kabfmt::ArchiveWriter writer;
    for (const kabfmt::Entry &entry : first.archive.entries) {
        writer.entries.push_back(entry);
        for (const kabfmt::Entry &again : second.archive.entries)
            if (again.name == entry.name && entry.tag == "RG")
                writer.entries.push_back(again);
    }
    dir.Write("both.kab", writer.Serialize());

    const std::string older = "mkdir -p out && cp -r v1/r out/ && rm out/r/d1/f6 out/r/d2/f7 && "
                              "mkdir out/r/d1/f6 && ln -s ../d0/f0 out/r/d2/f7";
    for (const std::string &start : {std::string("mkdir out"), older}) {
        SCOPED_TRACE(start);
        RunResult alone;
        std::string sums;
        for (const int cpus : {1, 2, 4, 8}) {
            testsupport::RunShell(dir.path(), start);
            const RunResult run = RunOnCpus(cpus, dir.path(), {"-xvf", "both.kab", "-R", "out"});
            EXPECT_EQ(testsupport::RunShell(dir.path(), "diff -r v2/r out/r && echo same").out, "same\n") << cpus;
            const std::string now = testsupport::RunShell(dir.path(), "cd out && find . | sort").out;
            testsupport::RunShell(dir.path(), "rm -rf out");
            if (cpus == 1) {
                alone = run;
                sums = now;
                EXPECT_EQ(run.status, 0) << run.out;
                continue;
            }
            EXPECT_EQ(run.status, alone.status) << cpus;
            EXPECT_TRUE(run.out == alone.out) << cpus;
            EXPECT_EQ(now, sums) << cpus;
        }
    }
}

// A name that two files in a row take, the first at the end of one batch
// of files and the second at the start of the next: different workers
// write them, and the second is often written first.  The later entry wins
// all the same.
TEST(ParallelThreads, RepeatedNameAcrossBatchesLaterEntryWins) {
    ScratchDir dir;
    kabfmt::ArchiveWriter writer;
    writer.AddDirectory("out");
    writer.AddDirectory("out/fill");
    writer.AddDirectory("out/twice");
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        // The first file of a name waits behind a batch of larger ones.
        for (int i = 0; i < 31; ++i)
            writer.AddFile("out/fill/" + std::to_string(round) + "-" + std::to_string(i),
                           MixedBytes(6000, static_cast<unsigned>(round * 31 + i)));
        const std::string name = "out/twice/" + std::to_string(round);
        writer.AddFile(name, "first " + std::to_string(round) + "\n");
        writer.AddFile(name, "second " + std::to_string(round) + "\n");
    }
    dir.Write("twice.kab", writer.Serialize());
    for (const int cpus : {4, 8}) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            ASSERT_EQ(RunOnCpus(cpus, dir.path(), {"-xf", "twice.kab"}).status, 0);
            int first = 0;
            for (int round = 0; round < kRounds; ++round)
                first += dir.Read("out/twice/" + std::to_string(round)).rfind("first", 0) == 0;
            EXPECT_EQ(first, 0) << "files of the first entry left, on " << cpus << " CPUs";
            testsupport::RunShell(dir.path(), "rm -rf out");
        }
    }
}

// What a run left in `out`: every object with its kind, a file's sum, a
// link's target.
std::string TreeOf(const std::string &cwd, const std::string &out) {
    return testsupport::RunShell(cwd, "cd " + out +
                                          " && export LC_ALL=C && find . \\( -type l -printf '%y %p -> %l\\n' \\) "
                                          "-o -printf '%y %p\\n' | sort && echo -- && "
                                          "find . -type f | sort | xargs -r md5sum")
        .out;
}

// The output with the random part of temporary names taken out.
std::string WithoutTemporaryNames(std::string out) {
    static const std::regex temporary("([^ /]+)[A-Za-z0-9]{6} to ([^ ]*/)?\\1\\b");
    return std::regex_replace(out, temporary, "$1XXXXXX to $2$1");
}

// A small file fails while the main thread goes on: its name is a non-empty
// directory.  Behind it in the archive come a directory with small files
// and one of its own, a file over 64 KiB and a link, which the main thread
// makes, and small files, one of whose names and the large file's hold
// older files.  On every CPU count the run ends at the failing file with
// the messages and status of one thread, and leaves nothing of what comes
// after: no directory, no link, the older files as they were.
TEST(ParallelThreads, FailedExtractLeavesWhatOneThreadLeaves) {
    ScratchDir dir;
    kabfmt::ArchiveWriter writer;
    writer.AddDirectory("m");
    const auto small = [&](const std::string &name) { writer.AddFile(name, "file " + name + "\n"); };
    for (int i = 0; i <= 20; ++i)
        small("m/a" + std::to_string(i));
    writer.AddDirectory("m/c_dir");
    writer.AddDirectory("m/c_dir/sub");
    for (int i = 0; i < 10; ++i)
        small("m/c_dir/sub/f" + std::to_string(i));
    writer.AddFile("m/b_big", MixedBytes(100000, 3));
    writer.AddLink("m/d_link", "a0");
    for (int i = 0; i < 20; ++i)
        small("m/e" + std::to_string(i));
    writer.AddDirectory("m/g_dir");
    small("m/g_dir/h");
    dir.Write("w.kab", writer.Serialize());

    struct Case {
        const char *start;
        int status;
        const char *left;
    };
    const Case cases[] = {
        {"mkdir out", 0, nullptr},
        {"mkdir -p out/m/a10 && echo keep > out/m/a10/keep && echo precious > out/m/b_big && "
         "echo precious > out/m/e5",
         28,
         "d .\nd ./m\nd ./m/a10\nf ./m/a0\nf ./m/a1\nf ./m/a10/keep\nf ./m/a2\nf ./m/a3\nf ./m/a4\n"
         "f ./m/a5\nf ./m/a6\nf ./m/a7\nf ./m/a8\nf ./m/a9\nf ./m/b_big\nf ./m/e5\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        RunResult alone;
        std::string left;
        for (const int cpus : {1, 2, 4, 8}) {
            for (int attempt = 0; attempt < (cpus == 1 ? 1 : 3); ++attempt) {
                testsupport::RunShell(dir.path(), std::string(c.start));
                RunResult run = RunOnCpus(cpus, dir.path(), {"-xvf", "w.kab", "-R", "out"});
                run.out = WithoutTemporaryNames(run.out);
                const std::string now = TreeOf(dir.path(), "out");
                if (c.left) {
                    EXPECT_TRUE(dir.Read("out/m/b_big") == "precious\n") << cpus << ": the large file replaced";
                    EXPECT_TRUE(dir.Read("out/m/e5") == "precious\n") << cpus << ": a later file replaced";
                }
                testsupport::RunShell(dir.path(), "rm -rf out");
                if (cpus == 1) {
                    alone = run;
                    left = now;
                    EXPECT_EQ(run.status, c.status) << run.out;
                    if (c.left) {
                        EXPECT_EQ(now.substr(0, now.find("--\n")), c.left);
                        EXPECT_NE(run.out.find("could not rename out/m/a10XXXXXX to out/m/a10 (error 28)"),
                                  std::string::npos)
                            << run.out;
                    }
                    continue;
                }
                EXPECT_EQ(run.status, alone.status) << cpus;
                EXPECT_EQ(run.out, alone.out) << cpus;
                EXPECT_EQ(now, left) << cpus;
            }
        }
    }
}

// Runs `command` on 1, 2, 4 and 8 CPUs, `attempts` times on each count but
// one, and expects the same output (status and tree included, as the
// command prints them) every time; the output of the run on one CPU.
std::string SameOnEveryCpuCount(const std::string &cwd, const std::string &command, int attempts) {
    std::string alone;
    for (const int cpus : {1, 2, 4, 8}) {
        for (int attempt = 0; attempt < (cpus == 1 ? 1 : attempts); ++attempt) {
            const std::string out = WithoutTemporaryNames(ShellOnCpus(cpus, cwd, command).out);
            if (cpus == 1)
                alone = out;
            else
                EXPECT_EQ(out, alone) << cpus << " CPUs";
        }
    }
    return alone;
}

// How a command may mount a tmpfs of its own on the directory `at`
// (testsupport::MountNamespace).
std::string TmpfsNamespace(const std::string &at) {
    return testsupport::MountNamespace(at, "mount -t tmpfs qortest .");
}

// Twelve small files, then a directory of three, extracted onto a tmpfs
// with room for 8 to 19 inodes: a directory made while the files before it
// are in flight takes the inode that one of them needs.  On every CPU
// count the run fails at the entry one thread fails at, with its output and
// status, and leaves its tree.
TEST(ParallelThreads, FileSystemOutOfInodesFailsAlike) {
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "fs").c_str(), 0755), 0);
    const std::string unshare = TmpfsNamespace(dir / "fs");
    if (unshare.empty())
        GTEST_SKIP() << "no mount namespace for a tmpfs of its own can be made here";
    kabfmt::ArchiveWriter writer;
    writer.AddDirectory("s");
    for (int i = 0; i < 12; ++i)
        writer.AddFile("s/f" + std::to_string(i), "small file " + std::to_string(i) + "\n");
    writer.AddDirectory("s/z");
    for (const char *name : {"a", "b", "c"})
        writer.AddFile(std::string("s/z/") + name, std::string("in z ") + name + "\n");
    dir.Write("w.kab", writer.Serialize());
    for (int inodes = 8; inodes <= 19; ++inodes) {
        SCOPED_TRACE(std::to_string(inodes) + " inodes");
        const std::string out =
            SameOnEveryCpuCount(dir.path(),
                                unshare + " sh -c 'mount -t tmpfs -o size=1m,nr_inodes=" + std::to_string(inodes) +
                                    " qortest fs && cd fs && " + testsupport::QorkabPath() +
                                    " -xvf ../w.kab -R out 2>&1; echo status $? && cd out && find . | LC_ALL=C sort'",
                                2);
        EXPECT_EQ(out.find("status 0\n") != std::string::npos, inodes == 19) << out;
    }
}

// A tree of three levels, with files over 64 KiB among small ones, created
// and extracted, and one of four levels with such files at each level,
// created, with 6 to 13 descriptors allowed: the files in flight give
// theirs back before the walk (a file's open or a directory's) or a retried
// file would go without.  On every CPU count each run succeeds or fails as
// on one thread: the same output, status, archive and tree.
TEST(ParallelThreads, FewDescriptorsFailAlike) {
    // The address and undefined-behaviour runtimes open descriptors of their
    // own (a pipe to test whether memory can be read), so that with six to
    // thirteen allowed they report faults that are not there.
    if (testsupport::kAddressSanitizer)
        GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own beside the limit";
    ScratchDir dir;
    for (int i = 0; i < 36; ++i) {
        const std::size_t size = i % 12 == 0 ? 70000 : static_cast<std::size_t>(100 + i * 97);
        dir.Write("t/d" + std::to_string(i % 3) + "/e" + std::to_string(i / 3 % 3) + "/f" + std::to_string(i),
                  MixedBytes(size, static_cast<unsigned>(i)));
    }
    std::string level = "m";
    for (int depth = 0; depth < 4; ++depth, level += "/p" + std::to_string(depth)) {
        for (int i = 0; i < 6; ++i) {
            const std::size_t size = i % 3 == 0 ? 70000 + 9000 * static_cast<std::size_t>(i) : 500 * (i + 1);
            dir.Write(level + "/f" + std::to_string(i), MixedBytes(size, static_cast<unsigned>(depth * 10 + i)));
        }
    }
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "t.kab", "t"}).status, 0);
    // Each command with what it leaves: the archive's sum, or the tree's.
    const std::string program = testsupport::QorkabPath();
    const std::pair<std::string, std::string> commands[] = {
        {"rm -f p.kab; ", " -cvif p.kab t) 2>&1; echo status $?; test -f p.kab && md5sum p.kab"},
        {"rm -rf out; ", " -xvf t.kab -R out) 2>&1; echo status $?; "
                         "cd out && find . -type f | LC_ALL=C sort | xargs -r md5sum"},
        {"rm -f m.kab; ", " -cvf m.kab m) 2>&1; echo status $?; test -f m.kab && md5sum m.kab"},
    };
    for (int descriptors = 6; descriptors <= 13; ++descriptors) {
        for (const auto &[before, command] : commands) {
            SCOPED_TRACE(std::to_string(descriptors) + " descriptors:" + command);
            const std::string out = SameOnEveryCpuCount(
                dir.path(), before + "(ulimit -n " + std::to_string(descriptors) + " && exec " + program + command, 1);
            // Thirteen are enough for each (the deep tree takes a directory per level).
            if (descriptors == 13) {
                EXPECT_NE(out.find("status 0\n"), std::string::npos) << out;
            }
        }
    }
}

// Extraction into a file system that fills up among many small files,
// with larger files, directories and links between them, which the main
// thread makes: the files the workers write in flight take space that one
// thread would not have taken yet, and the main thread runs ahead of them,
// yet the run fails at the same file, with the same output and status, and
// leaves the same tree, each file whole, and no temporary one, run after
// run.  Needs root for the mount.
TEST(ParallelThreads, FullFileSystemMidExtractFailsAlike) {
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "fs").c_str(), 0755), 0);
    const testsupport::SmallFileSystem fs(dir / "fs", "1m");
    if (!fs.Mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    std::mt19937 gen(11);
    for (int i = 0; i < 600; ++i) {
        const std::string d = "many/d" + std::to_string(i / 40);
        const std::size_t size = i % 37 == 5 ? 70000 : gen() % 4097;
        dir.Write(d + "/f" + std::to_string(i), MixedBytes(size, static_cast<unsigned>(i)));
        if (i % 40 == 20) {
            dir.Write(d + "/sub/g" + std::to_string(i), MixedBytes(size, static_cast<unsigned>(i + 1)));
            ASSERT_EQ(symlink(("f" + std::to_string(i)).c_str(), (dir / (d + "/link")).c_str()), 0);
        }
    }
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "p.kab", "many"}).status, 0);

    RunResult first;
    std::string tree;
    for (const int cpus : {1, 2, 4, 8}) {
        for (int attempt = 0; attempt < (cpus == 1 ? 1 : 5); ++attempt) {
            SCOPED_TRACE(cpus);
            const RunResult run = RunOnCpus(cpus, dir.path(), {"-xvf", "p.kab", "-R", "fs/out"});
            // Every file left is one of the tree's, whole: their sums hold
            // for the tree's files.
            EXPECT_EQ(testsupport::RunShell(dir.path(),
                                            "(cd fs/out && find . -type f | sort | xargs -r md5sum) > left && "
                                            "md5sum --quiet -c left && echo whole")
                          .out,
                      "whole\n");
            const std::string left = TreeOf(dir.path(), "fs/out");
            testsupport::RunShell(dir.path(), "rm -rf fs/out");
            if (cpus == 1) {
                first = run;
                tree = left;
                EXPECT_EQ(run.status, 4) << run.out;
                continue;
            }
            // Compared whole, shown by their last lines: the failure's.
            const auto tail = [](const std::string &text) {
                return text.substr(text.rfind('\n', text.size() - 2) + 1);
            };
            EXPECT_EQ(run.status, first.status);
            EXPECT_TRUE(run.out == first.out) << tail(run.out) << " instead of " << tail(first.out);
            EXPECT_TRUE(left == tree) << "another tree left";
        }
    }
}

// Files whose reads fail (the open hook makes them fail) among many small
// ones, so that workers read files ahead while the walk goes on: a small
// one that a worker reads, a large one that the walk reads itself, and
// another small one behind them, with files removed at their open
// (inaccessible) before or behind them.  On 2, 4, 8 and 16 threads, run
// after run, the run ends where one thread ends it: its messages (none of
// a later file), its status, no log file made that it never made, and the
// archive it leaves (none after create, the former one after append).  The
// sanitized program takes the first three thread counts (1, 4 and 16) and
// fewer runs.
// count small files of text, r/FOLDER/f0 and on, in dir.
void WriteSmallFiles(ScratchDir &dir, const std::string &folder, int count) {
    for (int i = 0; i < count; ++i)
        dir.Write("r/" + folder + "/f" + std::to_string(i),
                  MixedBytes(static_cast<std::size_t>(500 + i * 61), static_cast<unsigned>(i)));
}

constexpr int kAllReadErrorCpus[] = {1, 4, 16, 2, 8};
constexpr auto kReadErrorCpus = std::span(kAllReadErrorCpus).first(testsupport::kSlowProgram ? 3 : 5);
constexpr int kReadErrorRuns = testsupport::kSlowProgram ? 2 : 5;

TEST(ParallelThreads, ReadErrorsEndAsOneThreadOnAnyThreadCount) {
    ScratchDir dir;
    // The walk takes the names given in their sorted order, each folder
    // whole; those with a file removed at its open are made at each run.
    const std::string gone[] = {"r/b/g~gone", "r/g/g~gone"};
    WriteSmallFiles(dir, "a", 40);
    dir.Write("r/c/u~unreadable", MixedBytes(3000, 1));
    WriteSmallFiles(dir, "d", 50);
    dir.Write("r/e/big~unreadable", MixedBytes(150000, 2));
    WriteSmallFiles(dir, "h", 50);
    dir.Write("r/i/v~unreadable", MixedBytes(2000, 3));
    WriteSmallFiles(dir, "j", 30);
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "former.kab", "r/a"}).status, 0);
    const std::string hook = "LD_PRELOAD=" + testsupport::TreePath(QOR_OPEN_HOOK);
    if (RunQorkab(dir.path(), {"-cf", "probe.kab", "r/c"}, {"QOR_CPU_COUNT=1", hook}).status == 0)
        GTEST_SKIP() << "the open hook cannot be preloaded into this build of the program";

    struct Case {
        std::vector<std::string> args;
        int status;
        const char *failed; // the file the error names, or null
    };
    const Case cases[] = {
        {{"-cvf", "p.kab", "r/a", "r/c", "r/d", "r/g", "r/h", "r/i", "r/j"}, 5, "r/c/u~unreadable"},
        {{"-cvf", "p.kab", "r/a", "r/d", "r/e", "r/h", "r/i", "r/j"}, 5, "r/e/big~unreadable"},
        {{"-cvf", "p.kab", "r/a", "r/c", "r/d", "r/e", "r/j"}, 5, "r/c/u~unreadable"},
        // Without -i the rest only scans: nothing is read.
        {{"-cvf", "p.kab", "r/a", "r/b", "r/c", "r/d", "r/i"}, 44, nullptr},
        {{"-cvif", "p.kab", "r/a", "r/b", "r/d", "r/i", "r/j"}, 5, "r/i/v~unreadable"},
        // qorkab.log would be made at the inaccessible file behind the failure.
        {{"-cvf", "p.kab", "-e", "r/a", "r/c", "r/d", "r/g", "r/i"}, 5, "r/c/u~unreadable"},
        {{"-avf", "p.kab", "r/a", "r/c", "r/d", "r/g", "r/i", "r/j"}, 5, "r/c/u~unreadable"},
    };
    // What a run left: its output, status, archive and log files.
    const auto left = [&](const RunResult &run) {
        std::string what = run.out + "status " + std::to_string(run.status) + "\n";
        for (const char *name : {"p.kab", "qorkab.log", "qorkab_output"})
            what += std::string(name) + ": " + (dir.Exists(name) ? dir.Read(name) : "(none)") + "\n";
        return what;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const bool append = c.args[0] == "-avf";
        std::string alone;
        for (const int cpus : kReadErrorCpus) {
            for (int attempt = 0; attempt < (cpus == 1 ? 1 : kReadErrorRuns); ++attempt) {
                unlink((dir / "p.kab").c_str());
                unlink((dir / "qorkab_output").c_str());
                if (append)
                    dir.Write("p.kab", dir.Read("former.kab"));
                dir.Write("qorkab.log", "older log\n");
                for (const std::string &name : gone)
                    dir.Write(name, "removed at its open\n");
                const RunResult run = RunQorkab(dir.path(), c.args, {"QOR_CPU_COUNT=" + std::to_string(cpus), hook});
                const std::string now = left(run);
                if (cpus != 1) {
                    EXPECT_EQ(now, alone) << cpus << " threads, run " << attempt;
                    if (now != alone)
                        break;
                    continue;
                }
                alone = now;
                EXPECT_EQ(run.status, c.status) << now;
                // Its only error, if any, is its last line.
                const std::string output = dir.Exists("qorkab_output") ? dir.Read("qorkab_output") : run.out;
                const std::string error = c.failed ? std::string("QORKAB: error reading from ") + c.failed +
                                                         " (error 5). " + std::strerror(EIO) + "\n"
                                                   : "";
                EXPECT_EQ(output.find("QORKAB: error reading"),
                          c.failed ? output.size() - error.size() : std::string::npos)
                    << output;
                EXPECT_TRUE(output.ends_with(error)) << output;
                EXPECT_EQ(dir.Read("qorkab.log"), "older log\n");
                EXPECT_EQ(dir.Exists("p.kab") ? dir.Read("p.kab") : "(none)",
                          append ? dir.Read("former.kab") : "(none)");
            }
        }
    }
}

// A create whose archive fills its file system (a tmpfs of 128 KiB) while
// many small files and a large one are written, with -e and a file behind
// them that is removed at its open (inaccessible, a name qorkab.log would
// take): on 2, 4 and 8 threads, run after run, the run fails at the write
// one thread fails at, with its messages and status, leaves no archive and
// never makes the log file, which one thread never reached.
TEST(ParallelThreads, ArchiveWriteFailureWithALogNameBehindEndsAsOneThread) {
    ScratchDir dir;
    WriteSmallFiles(dir, "a", 40);
    dir.Write("r/e/big", MixedBytes(400000, 2));
    ASSERT_EQ(mkdir((dir / "fs").c_str(), 0755), 0);
    const std::string unshare = TmpfsNamespace(dir / "fs");
    if (unshare.empty())
        GTEST_SKIP() << "no mount namespace for a tmpfs of its own can be made here";
    const std::string hook = "LD_PRELOAD=" + testsupport::TreePath(QOR_OPEN_HOOK);
    dir.Write("r/g/g~gone", "removed at its open\n");
    if (RunQorkab(dir.path(), {"-cf", "probe.kab", "r/g"}, {hook}).status == 0)
        GTEST_SKIP() << "the open hook cannot be preloaded into this build of the program";
    const std::string out = SameOnEveryCpuCount(
        dir.path(),
        "echo removed at its open > r/g/g~gone; rm -f qorkab_output; echo older log > qorkab.log; " + unshare +
            " sh -c 'mount -t tmpfs -o size=128k qortest fs && " + hook + " " + testsupport::QorkabPath() +
            " -cvf fs/p.kab -e r/a r/e r/g 2>&1; echo status $?; test -f fs/p.kab && echo archive left'; "
            "echo qorkab.log:; cat qorkab.log; echo qorkab_output:; cat qorkab_output",
        kReadErrorRuns);
    // No archive left, the log file as it was, and the failure last.
    EXPECT_TRUE(out.starts_with("status 4\nqorkab.log:\nolder log\nqorkab_output:\n")) << out;
    EXPECT_TRUE(out.ends_with("QORKAB: error writing to fs/p.kab (error 4). No space left on device\n")) << out;
}
} // namespace
