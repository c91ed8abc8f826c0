// Damaged archives through the program: every single-bit flip and every
// truncation of a small archive, and hand-made entries whose data disagree
// with their headers.  A damaged archive may fail, but never with status 0
// while a file differs, and never leaving a wrong or temporary file under a
// name of the archive.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/kabfmt.h"
#include "support/run.h"
#include "support/sanitized.h"
#include "support/scratch.h"

namespace {

using testsupport::RunQorkab;
using testsupport::ScratchDir;

// Runs at most this many checks at once: each starts the program twice.
constexpr unsigned kThreads = 4;

// The thread counts of the sweeps' runs (QOR_CPU_COUNT), the same on every
// machine: an extraction on the smallest team of workers, which decompress
// blocks ahead of the writer, and every other run on one thread.  That a
// count gives what one thread gives is the parallel tests' concern; here a
// larger team would only make each of the thousands of runs start more
// threads.
const std::vector<std::string> kTeamOfTwo = {"QOR_CPU_COUNT=2"};
const std::vector<std::string> kOneThread = {"QOR_CPU_COUNT=1"};

// Every case, except under the sanitizers, where one run of the program
// costs seconds: the sweeps then take every n-th case (n prime, so the bit
// positions vary), and the fuzz target covers the reader's memory safety.
constexpr std::size_t kSweepStride = testsupport::kSlowProgram ? 29 : 1;

// What an extraction must reproduce: file contents, link targets, and
// directories (an empty string with the flag).
struct Object {
    std::string content;
    bool directory = false;
    bool link = false;
};
using Tree = std::map<std::string, Object>;

void ReadTree(const std::string &root, const std::string &prefix, Tree &tree) {
    DIR *d = opendir((root + "/" + prefix).c_str());
    if (d == nullptr)
        return;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string rel = prefix.empty() ? name : prefix + "/" + name;
        const std::string path = root + "/" + rel;
        struct stat st {};
        lstat(path.c_str(), &st);
        Object &object = tree[rel];
        if (S_ISDIR(st.st_mode)) {
            object.directory = true;
            ReadTree(root, rel, tree);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = readlink(path.c_str(), target, sizeof target);
            object.link = true;
            object.content.assign(target, n > 0 ? static_cast<std::size_t>(n) : 0);
        } else {
            FILE *f = fopen(path.c_str(), "rb");
            char buf[65536];
            std::size_t n = 0;
            while (f != nullptr && (n = fread(buf, 1, sizeof buf, f)) > 0)
                object.content.append(buf, n);
            if (f != nullptr)
                fclose(f);
        }
    }
    closedir(d);
}

bool Same(const Object &a, const Object &b) {
    return a.directory == b.directory && a.link == b.link && a.content == b.content;
}

// A small archive from the independent writer (the program stores a block
// only where compression does not fit it, which takes 64 KiB): a directory,
// a compressed file, a stored file and a file of two blocks.
struct Sample {
    std::string bytes;
    Tree tree;
    kabfmt::Archive parsed;
};

Sample MakeSample() {
    kabfmt::ArchiveWriter writer;
    kabfmt::FileOptions compressed;
    compressed.storage = kabfmt::Storage::Compressed;
    kabfmt::FileOptions stored;
    stored.storage = kabfmt::Storage::Stored;
    Sample sample;
    writer.AddDirectory("d");
    sample.tree["d"].directory = true;
    const std::pair<const char *, std::string> files[] = {
        {"d/c", "compressed, compressed, compressed"}, {"s", "stored!"}, {"m", std::string(65536 + 8, 'm')}};
    for (const auto &[name, data] : files) {
        writer.AddFile(name, data, name[0] == 's' ? stored : compressed);
        sample.tree[name].content = data;
    }
    sample.bytes = writer.Serialize();
    const auto parsed = kabfmt::ParseArchive(sample.bytes);
    EXPECT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(parsed.archive.entries.at(3).blocks.size(), 2u);
    sample.parsed = parsed.archive;
    return sample;
}

// Byte ranges of the archive: where each entry ends, the fields the format
// does not protect by size or CRC (mode, time, the reserved word, and the
// name with its NUL, which also holds a link's target), and where the size
// field of each file with data is: a smaller size reads as a file that grew
// while it was archived, whose data are the size's first bytes.
struct Layout {
    std::vector<std::size_t> boundaries;                         // the header's end and each entry's end
    std::vector<bool> unprotected;                               // per byte
    std::vector<std::pair<std::size_t, std::string>> sizeFields; // offset, entry name
};

Layout LayoutOf(const Sample &sample) {
    Layout layout;
    layout.unprotected.assign(sample.bytes.size(), false);
    std::size_t at = 8;
    layout.boundaries.push_back(at);
    const auto mark = [&](std::size_t from, std::size_t count) {
        for (std::size_t i = from; i < from + count; ++i)
            layout.unprotected[i] = true;
    };
    for (const kabfmt::Entry &entry : sample.parsed.entries) {
        mark(at + 2, 4);  // mode
        mark(at + 18, 8); // modification time
        mark(at + 26, 4); // reserved word
        mark(at + 34, entry.name.size() + 1);
        if (entry.crc)
            layout.sizeFields.emplace_back(at + 6, entry.name);
        at += 34 + entry.name.size() + 1 + entry.access.size();
        for (const kabfmt::Block &block : entry.blocks)
            at += 6 + block.payload.size();
        if (entry.crc)
            at += 4;
        layout.boundaries.push_back(at);
    }
    EXPECT_EQ(at, sample.bytes.size());
    return layout;
}

const Sample &TheSample() {
    static const Sample sample = MakeSample();
    return sample;
}

// Runs check(i) for every kSweepStride-th i in [0, count) on kThreads
// threads; each returns an empty string or what went wrong.  Reports the
// first few failures.
template <typename Check> void Sweep(std::size_t count, Check check) {
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (std::size_t i = kSweepStride * next++; i < count; i = kSweepStride * next++) {
                std::string failure = check(i);
                if (failure.empty())
                    continue;
                std::lock_guard<std::mutex> lock(mutex);
                failures.push_back(std::move(failure));
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    std::sort(failures.begin(), failures.end());
    for (std::size_t i = 0; i < failures.size() && i < 10; ++i)
        ADD_FAILURE() << failures[i];
    EXPECT_EQ(failures.size(), 0u);
}

// The tree an archive with the size field at `offset` changed reads as:
// a size between 0 and the true one keeps the size's first bytes.
Tree ReadAs(const Tree &tree, const std::string &bytes, const Layout &layout) {
    Tree expected = tree;
    for (const auto &[offset, name] : layout.sizeFields) {
        int64_t size = 0;
        for (int i = 7; i >= 0; --i)
            size = static_cast<int64_t>(static_cast<uint64_t>(size) << 8 |
                                        static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]));
        std::string &content = expected[name].content;
        if (size > 0 && static_cast<uint64_t>(size) < content.size())
            content.resize(static_cast<std::size_t>(size));
    }
    return expected;
}

// What -x left in out/ after a run with `status`: with 0 exactly the tree;
// otherwise nothing but objects of the tree, each as it should be.
std::string CheckExtracted(const ScratchDir &dir, int status, const Tree &expected) {
    Tree got;
    ReadTree(dir / "out", "", got);
    if (status == 0 && got.size() != expected.size())
        return "status 0 but " + std::to_string(got.size()) + " objects extracted";
    for (const auto &[name, object] : got) {
        const auto want = expected.find(name);
        if (want == expected.end())
            return "left \"" + name + "\", which is no name of the archive";
        if (!object.directory && !Same(object, want->second))
            return "left a wrong \"" + name + "\" (status " + std::to_string(status) + ")";
    }
    return std::string();
}

TEST(DamagedArchive, NoSingleBitFlipPassesWithWrongData) {
    const Sample &sample = TheSample();
    const Layout layout = LayoutOf(sample);
    Sweep(sample.bytes.size() * 8, [&](std::size_t bit) -> std::string {
        const std::size_t byte = bit / 8;
        if (layout.unprotected[byte])
            return std::string();
        std::string bytes = sample.bytes;
        bytes[byte] = static_cast<char>(bytes[byte] ^ (1 << (bit % 8)));
        ScratchDir dir;
        dir.Write("a.kab", bytes);
        const auto extract = RunQorkab(dir.path(), {"-xf", "a.kab", "-R", "out"}, kTeamOfTwo);
        const auto test = RunQorkab(dir.path(), {"-df", "a.kab"}, kOneThread);
        const std::string where = "byte " + std::to_string(byte) + " bit " + std::to_string(bit % 8) + ": ";
        if (extract.status >= 128 || test.status >= 128)
            return where + "killed by a signal\n" + extract.out + test.out;
        std::string wrong = CheckExtracted(dir, extract.status, ReadAs(sample.tree, bytes, layout));
        if (!wrong.empty())
            return where + wrong + "\n" + extract.out;
        if (test.status == 0 && extract.status != 0)
            return where + "-d passes what -x refuses\n" + extract.out;
        return std::string();
    });
}

TEST(DamagedArchive, CutArchivePassesExactlyAtEntryBoundaries) {
    const Sample &sample = TheSample();
    const Layout layout = LayoutOf(sample);
    Sweep(sample.bytes.size(), [&](std::size_t cut) -> std::string {
        const bool boundary =
            std::find(layout.boundaries.begin(), layout.boundaries.end(), cut) != layout.boundaries.end();
        ScratchDir dir;
        dir.Write("a.kab", sample.bytes.substr(0, cut));
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"-tf", "a.kab"}, std::vector<std::string>{"-df", "a.kab"},
              std::vector<std::string>{"-xf", "a.kab", "-R", "out"}}) {
            const auto run = RunQorkab(dir.path(), args, args[0] == "-xf" ? kTeamOfTwo : kOneThread);
            if ((run.status == 0) != boundary)
                return "cut at " + std::to_string(cut) + ": " + args[0] + " gave status " + std::to_string(run.status) +
                       "\n" + run.out;
        }
        Tree got;
        ReadTree(dir / "out", "", got);
        for (const auto &[name, object] : got)
            if (sample.tree.count(name) == 0)
                return "cut at " + std::to_string(cut) + ": left \"" + name + "\"";
        return std::string();
    });
}

// Entries whose blocks disagree with their headers: each must fail as a
// damaged entry, and no file of its name may stay.
TEST(DamagedArchive, DataThatDisagreeWithTheSizeAreRefused) {
    using kabfmt::ArchiveWriter;
    const std::string data(70000, 'q'); // two compressed blocks
    struct Case {
        const char *why;
        void (*edit)(ArchiveWriter &);
        int status;
    };
    const Case cases[] = {
        {"size one larger", [](ArchiveWriter &w) { w.entries[0].size += 1; }, 100},
        {"negative size", [](ArchiveWriter &w) { w.entries[0].size = -70000; }, 100},
        {"size 0 with blocks behind", [](ArchiveWriter &w) { w.entries[0].size = 0; }, 100},
        {"high size word set", [](ArchiveWriter &w) { w.entries[0].high = 1; }, 100},
        {"version 2.00 over blocks of 2.01", [](ArchiveWriter &w) { w.version = "2.00"; }, 100},
        {"last block tagged as a middle one", [](ArchiveWriter &w) { w.entries[0].blocks[1].tag = "DA"; }, 100},
        {"middle block tagged as the last", [](ArchiveWriter &w) { w.entries[0].blocks[0].tag = "ED"; }, 100},
        {"CRC 0 where it is not", [](ArchiveWriter &w) { w.entries[0].crc = 0; }, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        ArchiveWriter writer;
        kabfmt::FileOptions compressed;
        compressed.storage = kabfmt::Storage::Compressed;
        writer.AddFile("f", data, compressed);
        writer.AddFile("g", "after");
        c.edit(writer);
        ScratchDir dir;
        dir.Write("a.kab", writer.Serialize());
        const auto extract = RunQorkab(dir.path(), {"-xf", "a.kab", "-R", "out"});
        EXPECT_EQ(extract.status, c.status) << extract.out;
        EXPECT_FALSE(dir.Exists("out/f"));
        Tree got;
        ReadTree(dir / "out", "", got);
        EXPECT_TRUE(got.empty()) << "no temporary file stays";
        EXPECT_EQ(RunQorkab(dir.path(), {"-df", "a.kab"}).status, c.status);
    }
}

} // namespace
