// Create, append, test and extract on all CPUs against the same commands on
// one CPU (the program then runs on one thread): archives byte for byte,
// output and status the same, also with inaccessible files, a file that
// shrinks, damaged blocks in the middle of a large file and a file system
// that fills up mid-archive.  The suite's name puts it under the thread
// sanitizer (make tsan-test).
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/kabfmt.h"
#include "support/run.h"
#include "support/scratch.h"

namespace {

using testsupport::RunQorkab;
using testsupport::RunResult;
using testsupport::ScratchDir;

// A file whose size the kernel gives as 4096 and which delivers less.
constexpr const char *kShrinkingFile = "/sys/kernel/mm/transparent_hugepage/enabled";

// Runs the program with this process bound to its first allowed CPU (the
// child inherits the binding), or unbound.
RunResult RunOn(bool oneCpu, const std::string &cwd, const std::vector<std::string> &args) {
    cpu_set_t all;
    CPU_ZERO(&all);
    EXPECT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (!oneCpu)
        return RunQorkab(cwd, args);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    RunResult result = RunQorkab(cwd, args);
    EXPECT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    return result;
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

// A block in the middle of the large file damaged in three ways: flipped
// bytes, a payload too short for a stream header (which the compression
// library's trace reports), and stored CRC that does not match.
TEST(ParallelThreads, DamagedBlockInTheMiddleEndsAlike) {
    ScratchDir dir;
    dir.Write("big", MixedBytes(1700000, 7));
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

// A file system that fills up while a large archive is written: the same
// failure, the same output, no archive.  Needs root for the mount.
TEST(ParallelThreads, FullFileSystemMidArchiveFailsAlike) {
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "fs").c_str(), 0755), 0);
    if (geteuid() != 0 || mount("qortest", (dir / "fs").c_str(), "tmpfs", 0, "size=512k") != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{dir / "fs"};
    MakeTree(dir);
    const RunResult run = RunBoth(dir.path(), {"-cvf", "fs/p.kab", "tree", "big", "empty"});
    EXPECT_EQ(run.status, 4) << run.out;
    EXPECT_FALSE(dir.Exists("fs/p.kab"));
}

} // namespace
