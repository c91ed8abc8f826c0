// Create and append, run as a user runs them; every archive written is
// checked byte for byte by the independent reader of the test support.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/kabfmt.h"
#include "support/needs.h"
#include "support/run.h"
#include "support/sanitized.h"
#include "support/scratch.h"
#include "support/treepath.h"

namespace {

using testsupport::RunQorkab;
using testsupport::ScratchDir;

void SetMtime(const ScratchDir &dir, const std::string &name, int64_t mtime = kabfmt::kDefaultMtime) {
    const utimbuf times{static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
    ASSERT_EQ(utime((dir / name).c_str(), &times), 0);
}

// Parses an archive written by the program; a fault fails the test.
kabfmt::Archive Parsed(const ScratchDir &dir, const std::string &name) {
    const kabfmt::ParseResult result = kabfmt::ParseArchive(dir.Read(name));
    EXPECT_TRUE(result.ok()) << result.error;
    return result.archive;
}

std::vector<std::string> EntryNames(const kabfmt::Archive &archive) {
    std::vector<std::string> names;
    for (const kabfmt::Entry &entry : archive.entries)
        names.push_back(entry.name);
    return names;
}

std::string RandomBytes(std::size_t count) {
    std::mt19937 gen(7);
    std::string bytes(count, '\0');
    for (char &c : bytes)
        c = static_cast<char>(gen());
    return bytes;
}

TEST(CreateCommand, SmallFileIsWrittenByteForByte) {
    ScratchDir dir;
    dir.Write("f", "abc");
    SetMtime(dir, "f");
    const auto run = RunQorkab(dir.path(), {"-cf", "a.kab", "f"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "");

    const std::string bytes = dir.Read("a.kab");
    // Magic, version, tag, mode 0x81A4, size 3, high word 0.
    const std::string head("KAB 2.01"
                           "RG\xA4\x81\0\0\3\0\0\0\0\0\0\0\0\0\0\0",
                           26);
    ASSERT_GE(bytes.size(), 8 + 34 + 2 + 6 + 4u);
    EXPECT_EQ(bytes.substr(0, 26), head);
    const auto archive = Parsed(dir, "a.kab");
    ASSERT_EQ(archive.entries.size(), 1u);
    const kabfmt::Entry &entry = archive.entries[0];
    EXPECT_EQ(entry.mtime, kabfmt::kDefaultMtime);
    EXPECT_EQ(entry.reserved, 0u);
    EXPECT_EQ(entry.access, "");
    EXPECT_EQ(bytes.substr(8 + 30, 6), std::string("\0\0\2\0f\0", 6));
    ASSERT_EQ(entry.blocks.size(), 1u);
    EXPECT_TRUE(entry.blocks[0].tag == "ED" || entry.blocks[0].tag == "UE");
    EXPECT_EQ(entry.data, "abc");
    EXPECT_EQ(bytes.substr(bytes.size() - 4), "\xD0\x98\x65\xCA");
}

TEST(CreateCommand, DirectoryAndEmptyFileCarryNoData) {
    ScratchDir dir;
    dir.Write("d/e", "");
    const auto run = RunQorkab(dir.path(), {"-cf", "b.kab", "d"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(dir.Read("b.kab").size(), 82u);
    const auto archive = Parsed(dir, "b.kab");
    ASSERT_EQ(EntryNames(archive), (std::vector<std::string>{"d", "d/e"}));
    EXPECT_EQ(archive.entries[0].tag, "DR");
    EXPECT_EQ(archive.entries[0].mode, 040755u);
    EXPECT_EQ(archive.entries[1].tag, "RG");
    EXPECT_TRUE(archive.entries[1].blocks.empty());
    EXPECT_FALSE(archive.entries[1].crc.has_value());
}

TEST(CreateCommand, LinksFollowedOrStoredAsLinks) {
    ScratchDir dir;
    dir.Write("f", "abc");
    ASSERT_EQ(symlink("f", (dir / "l").c_str()), 0);
    ASSERT_EQ(symlink("nothere", (dir / "dl").c_str()), 0);

    ASSERT_EQ(RunQorkab(dir.path(), {"-crf", "c.kab", "l"}).status, 0);
    auto archive = Parsed(dir, "c.kab");
    ASSERT_EQ(archive.entries.size(), 1u);
    EXPECT_EQ(archive.entries[0].tag, "LK");
    EXPECT_EQ(archive.entries[0].size, 0);
    EXPECT_EQ(archive.entries[0].name, "l|f");
    EXPECT_EQ(archive.entries[0].mode & 0xF000, 0xA000u);

    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "c2.kab", "l"}).status, 0);
    archive = Parsed(dir, "c2.kab");
    ASSERT_EQ(archive.entries.size(), 1u);
    EXPECT_EQ(archive.entries[0].tag, "RG");
    EXPECT_EQ(archive.entries[0].name, "l");
    EXPECT_EQ(archive.entries[0].data, "abc");

    const auto broken = RunQorkab(dir.path(), {"-cf", "c3.kab", "dl"});
    EXPECT_EQ(broken.status, 44);
    EXPECT_EQ(broken.out, "QORKAB: file 'dl' is inaccessible (broken link)\n");
    EXPECT_FALSE(dir.Exists("c3.kab"));

    // With -r the dangling link itself is stored.
    ASSERT_EQ(RunQorkab(dir.path(), {"-crf", "c4.kab", "dl"}).status, 0);
    EXPECT_EQ(EntryNames(Parsed(dir, "c4.kab")), std::vector<std::string>{"dl|nothere"});
}

TEST(CreateCommand, InaccessibleFilesDeleteOrKeepTheArchive) {
    ScratchDir dir;
    dir.Write("f", "abc");
    auto run = RunQorkab(dir.path(), {"-cf", "d.kab", "f", "missing"});
    EXPECT_EQ(run.status, 44);
    EXPECT_EQ(run.out, "QORKAB: file 'missing' is inaccessible\n");
    EXPECT_FALSE(dir.Exists("d.kab"));

    run = RunQorkab(dir.path(), {"-cif", "d.kab", "f", "missing"});
    EXPECT_EQ(run.status, 44);
    EXPECT_EQ(EntryNames(Parsed(dir, "d.kab")), std::vector<std::string>{"f"});

    run = RunQorkab(dir.path(), {"-c", "-e", "-f", "e.kab", "f", "missing"});
    EXPECT_EQ(run.status, 44);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(dir.Read("qorkab_output"), "QORKAB: some files could not be accessed (see QORKAB.log for details)\n");
    EXPECT_EQ(dir.Read("qorkab.log"), "# List of inaccessible files\n# ==========================\nmissing\n");
    EXPECT_FALSE(dir.Exists("e.kab"));
}

TEST(CreateCommand, PiecesBecomeCompressedOrStoredBlocks) {
    ScratchDir dir;
    dir.Write("z", std::string(65537, 'a'));
    dir.Write("r", RandomBytes(65536));
    dir.Write("z64", std::string(65536, '\0'));
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "a.kab", "z", "r", "z64"}).status, 0);
    const auto archive = Parsed(dir, "a.kab");
    ASSERT_EQ(EntryNames(archive), (std::vector<std::string>{"r", "z", "z64"}));

    const kabfmt::Entry &random = archive.entries[0];
    ASSERT_EQ(random.blocks.size(), 1u);
    EXPECT_EQ(random.blocks[0].tag, "UE");
    EXPECT_EQ(random.blocks[0].payload, dir.Read("r"));

    const kabfmt::Entry &zeros = archive.entries[1];
    ASSERT_EQ(zeros.blocks.size(), 2u);
    EXPECT_EQ(zeros.blocks[0].tag, "DA");
    EXPECT_EQ(zeros.blocks[1].tag, "ED");
    EXPECT_EQ(zeros.data, dir.Read("z"));

    ASSERT_EQ(archive.entries[2].blocks.size(), 1u);
    EXPECT_EQ(archive.entries[2].blocks[0].tag, "ED");
}

TEST(CreateCommand, SameInputGivesTheSameBytes) {
    ScratchDir dir;
    dir.Write("t", std::string(200000, 'q') + RandomBytes(70000));
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "1.kab", "t"}).status, 0);
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "2.kab", "t"}).status, 0);
    EXPECT_EQ(dir.Read("1.kab"), dir.Read("2.kab"));
    EXPECT_EQ(Parsed(dir, "1.kab").entries.at(0).data, dir.Read("t"));
}

struct OptionCase {
    const char *why;
    std::vector<std::string> args;
    std::vector<std::string> names; // the entries, in archive order
};

TEST(CreateCommand, PerNameOptions) {
    const OptionCase cases[] = {
        {"-X excludes a name and a named directory's members",
         {"-c", "-X", "ex.lst", "-f", "s.kab", "f", "g", "d"},
         {"g"}},
        {"-T renames", {"-c", "-T", "t.lst", "-f", "s.kab", "f"}, {"new"}},
        {"-C takes names from the directory", {"-c", "-C", "d", "-f", "s.kab", "e"}, {"e"}},
        {"'.' stores plain names, no entry for '.', never the archive",
         {"-cvf", "s.kab", "."},
         {"d", "d/e", "ex.lst", "f", "g", "t.lst"}},
        {"a trailing slash is the directory", {"-cf", "s.kab", "d/"}, {"d", "d/e"}},
        {"a pattern stores the matching objects only", {"-cf", "s.kab", "d/*"}, {"d/e"}},
    };
    for (const OptionCase &c : cases) {
        ScratchDir dir;
        dir.Write("f", "1");
        dir.Write("g", "2");
        dir.Write("d/e", "3");
        dir.Write("ex.lst", "f\nd\n");
        dir.Write("t.lst", "f|new\n");
        const auto run = RunQorkab(dir.path(), c.args);
        ASSERT_EQ(run.status, 0) << c.why << "\n" << run.out;
        auto names = EntryNames(Parsed(dir, "s.kab"));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names) << c.why;
    }
}

// A list file may be a FIFO: its writer is waited for and the names it
// sends are taken; a writer who never comes holds the run until SIGTERM,
// which ends it at once as a failed run.
TEST(CreateCommand, ListFilesFromFifos) {
    ScratchDir dir;
    dir.Write("f", "1");
    dir.Write("g", "2");
    ASSERT_EQ(mkfifo((dir / "a.fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "t.fifo").c_str(), 0600), 0);
    std::thread names([&] { EXPECT_TRUE(testsupport::FeedFifoWhenRead(dir / "a.fifo", "f\ng\n")); });
    std::thread renames([&] { EXPECT_TRUE(testsupport::FeedFifoWhenRead(dir / "t.fifo", "g|new\n")); });
    const auto run =
        testsupport::RunQorkabBounded(dir.path(), {"-c", "-A", "a.fifo", "-T", "t.fifo", "-f", "s.kab"}, {}, {0, 20});
    names.join();
    renames.join();
    ASSERT_EQ(run.result.status, 0) << run.result.out;
    auto stored = EntryNames(Parsed(dir, "s.kab"));
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{"f", "new"}));

    for (const char *option : {"-A", "-X", "-T"}) {
        const auto ended =
            testsupport::RunQorkabBounded(dir.path(), {"-c", option, "t.fifo", "-f", "n.kab", "f"}, {}, {0.5, 20});
        EXPECT_FALSE(ended.killed) << option;
        EXPECT_EQ(ended.result.status, 128 + SIGTERM) << option << "\n" << ended.result.out;
        EXPECT_LT(ended.seconds, testsupport::kEndAfterSigtermSeconds) << option;
        EXPECT_FALSE(dir.Exists("n.kab")) << option;
    }
}

TEST(CreateCommand, VerboseAbsoluteAndPermissions) {
    ScratchDir dir;
    dir.Write("f", "abc");
    auto run = RunQorkab(dir.path(), {"-cvf", "s.kab", "-P", "f"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "a " + (dir / "f") + "\n");
    EXPECT_EQ(EntryNames(Parsed(dir, "s.kab")), std::vector<std::string>{dir / "f"});

    run = RunQorkab(dir.path(), {"-cf", "p.kab", "-p", "600", "f"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(Parsed(dir, "p.kab").entries.at(0).mode, 0100600u);
}

TEST(CreateCommand, ArchiveIsNeverStoredIntoItself) {
    ScratchDir dir;
    dir.Write("f", "abc");
    dir.Write("sub/g", "x");
    ASSERT_EQ(link((dir / "f").c_str(), (dir / "sub/hard").c_str()), 0);
    ASSERT_EQ(symlink("../a.kab", (dir / "sub/soft").c_str()), 0);
    // The walk meets the archive as "a.kab", through a symbolic link and,
    // after the first run, also the first archive's hard link.
    const auto run = RunQorkab(dir.path(), {"-cf", "./a.kab", "."});
    ASSERT_EQ(run.status, 0) << run.out;
    auto names = EntryNames(Parsed(dir, "a.kab"));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"f", "sub", "sub/g", "sub/hard"}));

    ASSERT_EQ(link((dir / "a.kab").c_str(), (dir / "sub/alias").c_str()), 0);
    ASSERT_EQ(RunQorkab(dir.path(), {"-af", "a.kab", "sub"}).status, 0);
    names = EntryNames(Parsed(dir, "a.kab"));
    EXPECT_EQ(std::count(names.begin(), names.end(), "sub/alias"), 0);
}

TEST(AppendCommand, AddsBehindTheExistingEntries) {
    ScratchDir dir;
    dir.Write("f", "abc");
    dir.Write("g", "defg");
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "a.kab", "f"}).status, 0);
    ASSERT_EQ(RunQorkab(dir.path(), {"-af", "a.kab", "g"}).status, 0);
    EXPECT_EQ(EntryNames(Parsed(dir, "a.kab")), (std::vector<std::string>{"f", "g"}));
}

TEST(AppendCommand, FailureRestoresTheArchive) {
    ScratchDir dir;
    dir.Write("f", "abc");
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "a.kab", "f"}).status, 0);
    const std::string before = dir.Read("a.kab");
    // "f" is written before "missing" is met: the archive had grown.
    const auto run = RunQorkab(dir.path(), {"-af", "a.kab", "f", "missing"});
    EXPECT_EQ(run.status, 44);
    EXPECT_EQ(dir.Read("a.kab"), before);

    // Appending to an archive that did not exist leaves nothing behind.
    EXPECT_EQ(RunQorkab(dir.path(), {"-af", "new.kab", "missing"}).status, 44);
    EXPECT_FALSE(dir.Exists("new.kab"));
}

// Directories nested below `root` until their path is longer than
// PATH_MAX, made through descriptors since no single path reaches them.
void MakeTreeDeeperThanPathMax(const std::string &root) {
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string component(200, 'd');
    for (std::size_t length = 0; fd >= 0 && length <= PATH_MAX; length += component.size() + 1) {
        ASSERT_EQ(mkdirat(fd, component.c_str(), 0755), 0);
        const int below = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = below;
    }
    ASSERT_GE(fd, 0);
    close(fd);
}

// A failure that is no failed write (here a path the walk cannot examine)
// still removes what create wrote and cuts an appended archive back.
TEST(CreateCommand, EveryFailureLeavesNoPartialArchive) {
    ScratchDir dir;
    dir.Write("big", RandomBytes(300000));
    MakeTreeDeeperThanPathMax(dir / "deep");
    const auto create = RunQorkab(dir.path(), {"-cf", "a.kab", "big", "deep"});
    EXPECT_NE(create.status, 0);
    EXPECT_NE(create.out.find("File name too long"), std::string::npos) << create.out.substr(0, 200);
    EXPECT_FALSE(dir.Exists("a.kab"));

    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "a.kab", "big"}).status, 0);
    const std::string before = dir.Read("a.kab");
    const auto append = RunQorkab(dir.path(), {"-af", "a.kab", "big", "deep"});
    EXPECT_NE(append.status, 0);
    EXPECT_EQ(dir.Read("a.kab"), before);
    // The tree is too deep for a removal by paths.
    EXPECT_EQ(testsupport::RunShell(dir.path(), "rm -rf deep").status, 0);
}

// A failed create in a directory deeper than PATH_MAX, of which the kernel
// gives no path: without -C the archive is removed by its name; with -C,
// where its name no longer leads to it, it stays and the run says why.
TEST(CreateCommand, FailureDeeperThanPathMaxRemovesOrSaysWhy) {
    const struct {
        const char *args;
        int status;
        const char *said; // behind the inaccessible file's line
        bool kept;
    } rows[] = {
        {"-cf x.kab a.txt missing", 44, "", false},
        {"-cf x.kab -C sub a.txt missing", 4, "QORKAB: could not remove x.kab (error 4). File name too long\n", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.args);
        ScratchDir dir;
        MakeTreeDeeperThanPathMax(dir / "deep");
        // Into the deepest directory one name at a time: no path reaches it.
        const std::string enter =
            "cd deep && while cd -P d*/ 2>/dev/null; do :; done && mkdir sub && echo a >sub/a.txt && "
            "cp sub/a.txt . && ";
        const auto run = testsupport::RunShell(dir.path(), enter + testsupport::QorkabPath() + " " + row.args +
                                                               "; echo status $?; ls");
        EXPECT_EQ(run.out, std::string("QORKAB: file 'missing' is inaccessible\n") + row.said + "status " +
                               std::to_string(row.status) + "\na.txt\nsub\n" + (row.kept ? "x.kab\n" : ""));
        EXPECT_EQ(testsupport::RunShell(dir.path(), "rm -rf deep").status, 0);
    }
}

TEST(CreateCommand, FailureWithChangedDirectoryDeletesOnlyTheArchive) {
    ScratchDir dir;
    dir.Write("sub/a.kab", "not ours");
    const auto run = RunQorkab(dir.path(), {"-c", "-C", "sub", "-f", "a.kab", "missing"});
    EXPECT_EQ(run.status, 44);
    EXPECT_FALSE(dir.Exists("a.kab"));
    EXPECT_EQ(dir.Read("sub/a.kab"), "not ours");
}

TEST(CreateCommand, NameTooLongForReadersIsInaccessible) {
    ScratchDir dir;
    // 9 components of 250 Latin-1 letters: a legal path of 2,259 bytes whose
    // UTF-8 form needs 4,509.
    std::string path = "deep";
    for (int i = 0; i < 9; ++i)
        path += "/" + std::string(250, '\xE9');
    dir.Write(path + "/x", "");
    const auto run = RunQorkab(dir.path(), {"-cif", "n.kab", "deep"});
    EXPECT_EQ(run.status, 44);
    EXPECT_NE(run.out.find("' is inaccessible (name too long)\n"), std::string::npos) << run.out;
    const auto archive = Parsed(dir, "n.kab");
    for (const kabfmt::Entry &entry : archive.entries)
        EXPECT_LT(entry.name.size() + 1, kabfmt::kMaxNameLength);
    EXPECT_EQ(archive.entries.size(), 9u);
}

// What a verbose walk of `walked` prints where the walk finds `names` in
// that order (behind `prefix`) and the file `gone` among them is missing
// when it is looked at or opened: each name as it is met, the missing one
// reported as inaccessible right behind it; without -i (`keeps` false) the
// names after it are only checked.
std::string GoneWalkOutput(const std::string &walked, const std::string &prefix, const std::vector<std::string> &names,
                           const std::string &gone, bool keeps) {
    std::string out = walked == "." ? "" : "a " + walked + "\n";
    std::string verb = "a ";
    for (const std::string &name : names) {
        out += verb + prefix + name + "\n";
        if (name != gone)
            continue;
        out += "QORKAB: file '" + prefix + name + "' is inaccessible\n";
        if (!keeps)
            verb = "t ";
    }
    return out;
}

// A file of create's or append's walk removed between the read of its
// directory and the look at it (the open hook removes NAME~vanishing at
// that look) is reported where, and as, one removed at its open
// (NAME~gone): inaccessible, 44, the walk going on.  -i keeps the archive,
// which holds every other file; without -i create removes it and append
// gives it back as it was.  The name is the walk's, with the directory
// walked, without one for ".", and a name given on the command line is
// reported by that name; one that never was there is reported as before.
TEST(CreateCommand, ANameGoneBeforeItsLookIsInaccessibleAsOneGoneAtItsOpen) {
    const std::string hook = "LD_PRELOAD=" + testsupport::TreePath(QOR_OPEN_HOOK);
    const struct {
        const char *letters;
        bool append;
        bool keeps; // -i
    } commands[] = {{"-cvf", false, false}, {"-civf", false, true}, {"-avf", true, false}, {"-aivf", true, true}};
    // Removed at the look, and (rows that must still pass) at the open.
    for (const std::string mark : {"~vanishing", "~gone"}) {
        const std::string gone = "b" + mark;
        for (const auto &command : commands) {
            for (const std::string walked : {"w", "."}) {
                SCOPED_TRACE(std::string(command.letters) + " " + walked + ", " + gone);
                ScratchDir dir;
                dir.Write("f", "before\n");
                for (const std::string &name : {std::string("a.txt"), gone, std::string("c.txt")})
                    dir.Write("w/" + name, name + "\n");
                const std::vector<std::string> names = dir.NamesInReadOrder("w");
                if (command.append) {
                    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "x.kab", "f"}).status, 0);
                }
                const std::string before = command.append ? dir.Read("x.kab") : "";
                // "." is walked inside w.
                const bool inside = walked == ".";
                const auto run = RunQorkab(inside ? dir / "w" : dir.path(),
                                           {command.letters, inside ? "../x.kab" : "x.kab", walked}, {hook});
                if (dir.Exists("w/" + gone))
                    GTEST_SKIP() << "the open hook cannot be preloaded into this build of the program";
                const std::string prefix = inside ? "" : "w/";
                EXPECT_EQ(run.out, GoneWalkOutput(walked, prefix, names, gone, command.keeps));
                EXPECT_EQ(run.status, 44);
                if (!command.keeps) {
                    EXPECT_EQ(dir.Exists("x.kab") ? dir.Read("x.kab") : "", before);
                    continue;
                }
                std::vector<std::string> stored;
                if (command.append)
                    stored.emplace_back("f");
                if (!inside)
                    stored.emplace_back("w");
                for (const std::string &name : names)
                    if (name != gone)
                        stored.push_back(prefix + name);
                // A missing archive holds nothing.
                EXPECT_EQ(dir.Exists("x.kab") ? EntryNames(Parsed(dir, "x.kab")) : std::vector<std::string>{}, stored);
            }
        }
        // A name given as it is.
        SCOPED_TRACE("named, " + gone);
        ScratchDir dir;
        dir.Write("w/a.txt", "a\n");
        dir.Write("w/" + gone, "b\n");
        const auto run = RunQorkab(dir.path(), {"-civf", "x.kab", "w/a.txt", "w/" + gone, "w/never"}, {hook});
        EXPECT_EQ(run.out, "a w/a.txt\na w/" + gone + "\nQORKAB: file 'w/" + gone +
                               "' is inaccessible\nQORKAB: file 'w/never' is inaccessible\n");
        EXPECT_EQ(run.status, 44);
        EXPECT_EQ(dir.Exists("x.kab") ? EntryNames(Parsed(dir, "x.kab")) : std::vector<std::string>{},
                  std::vector<std::string>{"w/a.txt"});
    }
}

// A walk that cannot look at what a directory holds (one that can be read
// but not searched, as after chmod -R 644, for a user other than root)
// still ends at the first name it reads (".", say) with the system's error,
// as before, -i or not, and leaves no archive; a directory that can be
// searched is walked.
TEST(CreateCommand, ANameThatCannotBeLookedAtStillEndsTheWalk) {
    if (geteuid() == 0 && testsupport::SkippedUnlessOthersReachScratch("a directory closed to search"))
        return;
    const struct {
        const char *args;
        mode_t mode; // of w/s
        int status;
    } rows[] = {
        {"-cf x.kab w", 0644, 113},
        {"-cif x.kab w", 0644, 113},
        // A row that must still pass.
        {"-cif x.kab w", 0755, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.args) + " " + std::to_string(row.mode));
        ScratchDir dir;
        dir.Write("w/s/m.txt", "m\n");
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        ASSERT_EQ(chmod((dir / "w/s").c_str(), row.mode), 0);
        const auto run = testsupport::RunQorkabAsUser(dir.path(), row.args, "022");
        EXPECT_EQ(chmod((dir / "w/s").c_str(), 0755), 0);
        if (row.status == 0) {
            EXPECT_EQ(run.out, "");
        } else {
            EXPECT_EQ(run.out.rfind("QORKAB: stat() failed for w/s/", 0), 0u) << run.out;
            EXPECT_TRUE(run.out.ends_with(" (error 113). Permission denied\n")) << run.out;
        }
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(dir.Exists("x.kab"), row.status == 0);
    }
}

// Names in the process code page go into the archive as UTF-8 and come
// back unchanged; the control character 0x1C is one of the converter's own
// characters and has its own UTF-8 form.
TEST(CreateCommand, NamesTravelAsUtf8AndBack) {
    struct Case {
        std::string name, stored;
    } const cases[] = {
        {"caf\xE9", "caf\xC3\xA9"},
        {"a\x1C"
         "b",
         "a\xEF\xA3\xBF"
         "b"},
        {"del\x7F", "del\x7F"},
    };
    ScratchDir dir;
    std::vector<std::string> args = {"-cf", "a.kab"};
    for (const Case &c : cases) {
        dir.Write(c.name, "data of " + c.name);
        args.push_back(c.name);
    }
    ASSERT_EQ(RunQorkab(dir.path(), args).status, 0);
    std::vector<std::string> names = EntryNames(Parsed(dir, "a.kab"));
    std::vector<std::string> stored;
    for (const Case &c : cases)
        stored.push_back(c.stored);
    std::sort(names.begin(), names.end());
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(names, stored);
    ASSERT_EQ(RunQorkab(dir.path(), {"-xf", "a.kab", "-R", "out"}).status, 0);
    for (const Case &c : cases)
        EXPECT_EQ(dir.Read("out/" + c.name), "data of " + c.name);
}

TEST(CreateCommand, SignatureNeedsTheCryptoLibrary) {
    ScratchDir dir;
    dir.Write("f", "abc");
    EXPECT_EQ(RunQorkab(dir.path(), {"-cSf", "a.kab", "-L", "/no/such/lib.so", "f"}).status, 56);
    EXPECT_EQ(RunQorkab(dir.path(), {"-c", "-V", "-f", "a.kab", "-L", "/no/such/lib.so", "f"}).status, 56);
}

} // namespace

// The walk looks at a name, then opens it: a name swapped in between for a
// link to another file is never read through the link, and without -r no
// file is read in place of the one examined.  Each name flips between a
// regular file of its own and a link to a file of other bytes, run after
// run, on one thread and on several, for a small file that the workers read
// and a large one that the walk reads: a regular file's entry holds its own
// bytes, the other file's whole (a link followed without -r), or nothing (a
// file changed while archived), never the other file's bytes in its place.
// Runs of the race below; the sanitized program costs many times as much a
// run, and takes a fifth of them, still of every kind.
constexpr int kSwapRuns = testsupport::kSlowProgram ? 40 : 200;

TEST(CreateCommand, NameSwappedForALinkIsNeverReadThroughIt) {
    ScratchDir dir;
    const std::string other(100000, 'S');
    dir.Write("other", other);
    ASSERT_EQ(chmod((dir / "other").c_str(), 0600), 0);
    const std::vector<std::pair<std::string, std::string>> files = {{"t/small", std::string(1000, 'a')},
                                                                    {"t/large", std::string(70000, 'b')}};
    for (const auto &[name, bytes] : files)
        dir.Write(name, bytes);
    const testsupport::NameSwapper swapper(dir, files, "../other");
    for (int run = 0; run < kSwapRuns; ++run) {
        const bool links = run % 2 == 0;
        const std::string cpus = run / 2 % 2 == 0 ? "1" : "4";
        SCOPED_TRACE(std::string(links ? "-crf" : "-cf") + " on " + cpus + " CPUs, run " + std::to_string(run));
        unlink((dir / "s.kab").c_str());
        const auto created = RunQorkab(dir.path(), {links ? "-crf" : "-cf", "s.kab", "t"}, {"QOR_CPU_COUNT=" + cpus});
        // A link swapped for a file before -r reads it fails the run.
        if (created.status == 35 && created.out.find("can not read link") != std::string::npos)
            continue;
        ASSERT_EQ(created.status, 0) << created.out;
        for (const kabfmt::Entry &entry : Parsed(dir, "s.kab").entries) {
            if (entry.tag != "RG")
                continue;
            const auto own =
                std::find_if(files.begin(), files.end(), [&](const auto &f) { return f.first == entry.name; });
            ASSERT_NE(own, files.end()) << entry.name;
            const bool whole = entry.data == own->second || (!links && entry.data == other);
            EXPECT_TRUE(whole || entry.data.empty()) << entry.name << " holds " << entry.data.substr(0, 10) << "...";
        }
    }
}

// Each file of a create is opened once and asked its status once through
// its descriptor, to tell that the name still holds the file examined:
// the read that follows asks no more, on one thread and on workers, small
// and of several pieces.  Per file of a tree of many small ones, a second
// query costs a measurable share of the run.
TEST(CreateCommand, EachFileIsAskedItsStatusOnceAfterItsOpen) {
    QOR_TEST_NEEDS_COMMAND("strace", "strace");
    if (!testsupport::HaveStrace())
        GTEST_SKIP() << "strace cannot trace here";
    ScratchDir dir;
    dir.Write("small", std::string(3000, 's'));
    dir.Write("large", RandomBytes(200000));
    for (const char *name : {"small", "large"})
        for (const char *cpus : {"1", "4"}) {
            SCOPED_TRACE(std::string(name) + " on " + cpus + " CPUs");
            unlink((dir / "a.kab").c_str());
            const std::string traced = testsupport::RealPath(dir.path()) + "/" + name;
            const std::vector<std::string> calls = testsupport::CallsOn(
                dir.path(), traced, std::string("-cf a.kab ") + name, std::string("QOR_CPU_COUNT=") + cpus);
            EXPECT_GT(std::count(calls.begin(), calls.end(), "read"), 0) << "the trace sees the file";
            EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                                    [](const std::string &call) { return call.find("stat") != std::string::npos; }),
                      1);
            EXPECT_EQ(Parsed(dir, "a.kab").entries.at(0).data, dir.Read(name));
        }
}
