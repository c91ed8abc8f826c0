// The merge command, run as a user runs it: the target grows by the
// source's entries byte for byte, and every refusal leaves both archives as
// they were.  Signed archives are made by the test support's own writer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/kabfmt.h"
#include "support/run.h"
#include "support/scratch.h"

namespace {

using testsupport::RunQorkab;
using testsupport::ScratchDir;

// One -f value that holds both names: the first is the source, the second the target that grows.
const char kMergeArgs[] = "a.kab b.kab";

// A fixed seed gives the same bytes on each call, so a test can build the expected content again
// instead of keeping it. Noise hardly compresses, which keeps the archived data large.
std::string MergeNoise(std::size_t count, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(count, '\0');
    for (char &c : bytes)
        c = static_cast<char>(gen());
    return bytes;
}

// The source: a directory, a file of several blocks, a link.
kabfmt::ArchiveWriter Source() {
    kabfmt::ArchiveWriter writer;
    writer.AddDirectory("s");
    // 220000 bytes: a part that hardly compresses, then one that compresses very well, so the
    // merge is tried on both.
    writer.AddFile("s/big", MergeNoise(150000, 1) + std::string(70000, 'z'));
    writer.AddLink("s/l", "big");
    return writer;
}

kabfmt::ArchiveWriter Target() {
    kabfmt::ArchiveWriter writer;
    writer.AddFile("t", "target's own file");
    return writer;
}

// Reads the archive with the test support's parser, not the program's. EXPECT reports a failed
// parse and still returns the names found, since ASSERT cannot be used in a function that returns
// a value. A link comes back as name and target, "s/l|big".
std::vector<std::string> ArchiveNames(const std::string &bytes) {
    const kabfmt::ParseResult parsed = kabfmt::ParseArchive(bytes);
    EXPECT_TRUE(parsed.ok()) << parsed.error;
    std::vector<std::string> names;
    for (const kabfmt::Entry &entry : parsed.archive.entries)
        names.push_back(entry.name);
    return names;
}

TEST(MergeCommand, AppendsTheSourceEntriesBehindTheTargetsOwn) {
    ScratchDir dir;
    const std::string source = Source().Serialize();
    const std::string target = Target().Serialize();
    dir.Write("a.kab", source);
    dir.Write("b.kab", target);

    const auto run = RunQorkab(dir.path(), {"-mvf", kMergeArgs});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "") << "nothing is printed, not even with -v";
    EXPECT_EQ(dir.Read("a.kab"), source);
    const std::string merged = dir.Read("b.kab");
    // substr(8) leaves out the source's 8-byte header "KAB 2.01": a second header in the middle of
    // the target would be read as an entry. All other bytes must arrive unaltered.
    EXPECT_EQ(merged, target + source.substr(8));
    EXPECT_EQ(ArchiveNames(merged), (std::vector<std::string>{"t", "s", "s/big", "s/l|big"}));

    // Extraction shows that the program itself can read what it merged, past the seam between the
    // two archives.
    const auto extract = RunQorkab(dir.path(), {"-xf", "b.kab", "-R", "out"});
    ASSERT_EQ(extract.status, 0) << extract.out;
    EXPECT_EQ(dir.Read("out/t"), "target's own file");
    EXPECT_EQ(dir.Read("out/s/big"), MergeNoise(150000, 1) + std::string(70000, 'z'));
}

TEST(MergeCommand, ASourceWithoutEntriesAppendsNothing) {
    ScratchDir dir;
    const std::string target = Target().Serialize();
    // A header alone, so there is nothing behind its eight bytes to append.
    dir.Write("a.kab", "KAB 2.01");
    dir.Write("b.kab", target);
    const auto run = RunQorkab(dir.path(), {"-mf", kMergeArgs});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(dir.Read("b.kab"), target);
}

// A row starts from a good source and a good target; prepare then spoils one of them, or does
// nothing when the names alone cause the refusal.
struct Refusal {
    const char *why;
    std::function<void(const ScratchDir &)> prepare; // changes a.kab (source) or b.kab (target)
    std::string names;                               // the -f value
    int status;
    std::string out;
};

// The writer is taken by value, so `change` works on this call's own copy, and the file written
// before under that name is replaced.
void WriteWith(const ScratchDir &dir, const std::string &name, kabfmt::ArchiveWriter writer,
               const std::function<void(kabfmt::ArchiveWriter &)> &change) {
    change(writer);
    dir.Write(name, writer.Serialize());
}

const std::string kSigned = "QORKAB: signed archives must not be merged (error 53). \n";
const std::string kNotTwo = "QORKAB: merging only supported for exactly two archives (error 100). \n";

TEST(MergeCommand, RefusalsLeaveBothArchivesUnchanged) {
    // Two rows capture this by reference, so it must be declared before them and outlive the loop.
    const auto sign = [](kabfmt::ArchiveWriter &w) { w.AddSignedManifest("manifest and signature"); };
    const Refusal refusals[] = {
        {"one archive", [](const ScratchDir &) {}, "b.kab", 100, kNotTwo},
        {"three archives", [](const ScratchDir &) {}, "a.kab b.kab a.kab", 100, kNotTwo},
        {"signed target, unsigned source", [&](const ScratchDir &d) { WriteWith(d, "b.kab", Target(), sign); },
         kMergeArgs, 53, kSigned},
        {"signed source", [&](const ScratchDir &d) { WriteWith(d, "a.kab", Source(), sign); }, kMergeArgs, 53, kSigned},
        {"an \"SM\" entry is the signed manifest whatever its name",
         [](const ScratchDir &d) {
             WriteWith(d, "a.kab", Source(), [](kabfmt::ArchiveWriter &w) { w.AddFile("any", "m").tag = "SM"; });
         },
         kMergeArgs, 53, kSigned},
        {"signature in the middle of the source",
         [](const ScratchDir &d) {
             // The signature comes first here and an ordinary entry behind it, so a check of the
             // last entry alone would miss it.
             kabfmt::ArchiveWriter w;
             w.AddSignedManifest("m");
             w.AddFile("after", "x");
             d.Write("a.kab", w.Serialize());
         },
         kMergeArgs, 53, kSigned},
        {"source is not an archive", [](const ScratchDir &d) { d.Write("a.kab", "plain text, long enough"); },
         kMergeArgs, 100, "QORKAB: invalid archive a.kab (error 100). \n"},
        {"target is not an archive", [](const ScratchDir &d) { d.Write("b.kab", "plain text, long enough"); },
         kMergeArgs, 100, "QORKAB: invalid archive b.kab (error 100). \n"},
        {"target shorter than a header", [](const ScratchDir &d) { d.Write("b.kab", "KAB"); }, kMergeArgs, 5,
         "QORKAB: error reading from b.kab (error 5). \n"},
        {"empty target", [](const ScratchDir &d) { d.Write("b.kab", ""); }, kMergeArgs, 5,
         "QORKAB: error reading from b.kab (error 5). \n"},
        {"source of 7 bytes", [](const ScratchDir &d) { d.Write("a.kab", "KAB 2.0"); }, kMergeArgs, 5,
         "QORKAB: error reading from a.kab (error 5). \n"},
        {"source of version 2.00: its blocks would be misread in the target",
         [](const ScratchDir &d) {
             kabfmt::ArchiveWriter w;
             w.version = std::string(kabfmt::kVersion200);
             w.AddFile("old", "data of the old layout");
             d.Write("a.kab", w.Serialize());
         },
         kMergeArgs, 100, "QORKAB: invalid archive a.kab (error 100). \n"},
        {"target of version 2.00",
         [](const ScratchDir &d) { WriteWith(d, "b.kab", Target(), [](auto &w) { w.version = "2.00"; }); }, kMergeArgs,
         100, "QORKAB: invalid archive b.kab (error 100). \n"},
        {"source that ends inside an entry",
         [](const ScratchDir &d) {
             const std::string whole = Source().Serialize();
             // The cut falls in the last entry, the link, with whole entries before it. Those must
             // not stay in the target either.
             d.Write("a.kab", whole.substr(0, whole.size() - 3));
         },
         kMergeArgs, 5, "QORKAB: error reading from a.kab (error 5). \n"},
        {"target that ends inside an entry",
         [](const ScratchDir &d) {
             const std::string whole = Target().Serialize();
             // The header and nearly all of the only entry are intact; appending behind it would
             // make the source's first bytes part of the torn entry.
             d.Write("b.kab", whole.substr(0, whole.size() - 1));
         },
         kMergeArgs, 5, "QORKAB: error reading from b.kab (error 5). \n"},
        {"missing source", [](const ScratchDir &d) { unlink((d / "a.kab").c_str()); }, kMergeArgs, 6,
         "QORKAB: error opening a.kab (error 6). No such file or directory\n"},
        // Read twice and measured first, a source must be a regular file.
        {"source is a directory", [](const ScratchDir &d) { d.Write("dir/inner", "x"); }, "dir b.kab", 5,
         "QORKAB: error reading from dir (error 5). Is a directory\n"},
        {"source is a device", [](const ScratchDir &) {}, "/dev/null b.kab", 5,
         "QORKAB: error reading from /dev/null (error 5). not a regular file\n"},
    };
    for (const Refusal &r : refusals) {
        ScratchDir dir;
        dir.Write("a.kab", Source().Serialize());
        dir.Write("b.kab", Target().Serialize());
        // prepare runs before the bytes are read for comparison, so the run is checked against the
        // spoiled archives, not the good ones written above.
        r.prepare(dir);
        // One row removes a.kab, and a file that is not there must not be read; an empty string
        // takes its place on both sides of the comparison.
        const bool sourceExists = dir.Exists("a.kab");
        const std::string source = sourceExists ? dir.Read("a.kab") : "";
        const std::string target = dir.Read("b.kab");
        const auto run = RunQorkab(dir.path(), {"-mf", r.names});
        EXPECT_EQ(run.status, r.status) << r.why;
        EXPECT_EQ(run.out, r.out) << r.why;
        EXPECT_EQ(dir.Read("b.kab"), target) << r.why;
        EXPECT_EQ(sourceExists ? dir.Read("a.kab") : "", source) << r.why;
    }
}

TEST(MergeCommand, EmptyOrLongerSignatureNamesAreOrdinaryEntries) {
    ScratchDir dir;
    kabfmt::ArchiveWriter source = Source();
    // Neither of these may trigger the refusal of signed archives: the first has no content, the
    // second gets another name.
    source.AddSignedManifest("");
    source.AddSignedManifest("not the manifest").name = "SIGNATURE.SMFX";
    dir.Write("a.kab", source.Serialize());
    dir.Write("b.kab", Target().Serialize());
    const auto run = RunQorkab(dir.path(), {"-mf", kMergeArgs});
    EXPECT_EQ(run.status, 0) << run.out;
    // The target's one entry, the three of Source() and the two added here: 1 + 3 + 2 = 6.
    EXPECT_EQ(ArchiveNames(dir.Read("b.kab")).size(), 6u);
}

// A write that fails half-way (here at the file-size limit) must not leave
// a torn entry: the target is cut back to its former bytes.
TEST(MergeCommand, AFailedWriteCutsTheTargetBack) {
    ScratchDir dir;
    kabfmt::FileOptions stored;
    stored.storage = kabfmt::Storage::Stored;
    kabfmt::ArchiveWriter source;
    // Stored noise keeps its full 300000 bytes, far over the limit set below, so the append cannot
    // finish.
    source.AddFile("big", MergeNoise(300000, 2), stored);
    dir.Write("a.kab", source.Serialize());
    const std::string target = Target().Serialize();
    dir.Write("b.kab", target);
    // 64 blocks are 32 or 64 KiB, whichever unit the shell counts in.
    const auto run = testsupport::RunShell(dir.path(), std::string("trap '' XFSZ; ulimit -f 64; exec ") +
                                                           testsupport::QorkabPath() + " -mf 'a.kab b.kab' 2>&1");
    // The ignored XFSZ stays ignored across exec, so passing the limit makes the write fail with
    // "File too large" rather than kill the program, which then gets the chance to cut the target
    // back.
    EXPECT_EQ(run.status, 4) << run.out;
    EXPECT_EQ(run.out, "QORKAB: error writing to b.kab (error 4). File too large\n");
    EXPECT_EQ(dir.Read("b.kab"), target);
}

} // namespace
