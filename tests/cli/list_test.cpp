// The list command over archives written by the independent writer of the
// test support, good and hostile: each run's exact output and status.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/kabfmt.h"
#include "support/run.h"
#include "support/scratch.h"

namespace {

using testsupport::RunQorkab;
using testsupport::ScratchDir;

const std::string kProcessing = "QORKAB: processing archive a.kab (version 2.01)\n";
// The listing's form of kabfmt::kDefaultMtime: an entry compared through Line must carry that
// mtime, or its date differs.
const std::string kDate = "    08 Dec 2025 14:05 ";

// The size is right-aligned in 12 columns: "70000" gets seven spaces before it, "4096" eight. It
// must not be longer than 12 characters, as the unsigned subtraction would wrap.
std::string Line(const std::string &mode, const std::string &size, const std::string &name) {
    return mode + std::string(12 - size.size(), ' ') + size + kDate + name + "\n";
}

// Entries are listed in the order added here. "dx" starts like the directory "d" but lies outside
// it, so selecting "d" tells a match on whole path parts from one on a bare prefix.
kabfmt::ArchiveWriter SampleArchive() {
    kabfmt::FileOptions stored;
    stored.storage = kabfmt::Storage::Stored;
    kabfmt::ArchiveWriter writer;
    // The Add calls return a reference to the new entry; a field set through it before Serialize
    // changes what is written.
    writer.AddDirectory("d").mtime = kabfmt::kDefaultMtime;
    writer.AddFile("d/e", std::string(70000, 'x')).mtime = kabfmt::kDefaultMtime;
    writer.AddLink("d/l", "e").mtime = kabfmt::kDefaultMtime;
    writer.AddFile("dx", "abc", stored).mtime = kabfmt::kDefaultMtime;
    return writer;
}

TEST(ListCommand, ListsTheProgramsOwnArchive) {
    ScratchDir dir;
    dir.Write("f", "abc");
    ASSERT_EQ(RunQorkab(dir.path(), {"-cf", "a.kab", "f"}).status, 0);
    const auto run = RunQorkab(dir.path(), {"-tf", "a.kab"});
    EXPECT_EQ(run.status, 0);
    // The file was written just now, so the pattern fixes only the form of its date. regex_match
    // has to cover the whole output, so an extra line fails too.
    const std::regex expected("QORKAB: processing archive a\\.kab \\(version 2\\.01\\)\n"
                              "-rw-r--r-- +3 +[0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2} f\n");
    EXPECT_TRUE(std::regex_match(run.out, expected)) << run.out;
}

struct ListCase {
    const char *why;
    std::vector<std::string> args;
    std::string out;
};

TEST(ListCommand, SelectionAndOptions) {
    const std::string all = Line("drwxr-xr-x", "4096", "d") + Line("-rw-r--r--", "70000", "d/e") +
                            Line("lrwxrwxrwx", "0", "d/l") + Line("-rw-r--r--", "3", "dx");
    const ListCase cases[] = {
        {"every entry without names", {"-tf", "a.kab"}, kProcessing + all},
        {"-v changes nothing", {"-tvf", "a.kab"}, kProcessing + all},
        {"a named directory brings its members, not dx",
         {"-tf", "a.kab", "d"},
         kProcessing + Line("drwxr-xr-x", "4096", "d") + Line("-rw-r--r--", "70000", "d/e") +
             Line("lrwxrwxrwx", "0", "d/l")},
        {"names are compared exactly", {"-tf", "a.kab", "D", "d/E"}, kProcessing},
        {"-n counts the listed entries", {"-tnf", "a.kab", "dx"}, kProcessing + Line("-rw-r--r--", "3", "dx")},
        {"-R lists as usual", {"-tf", "a.kab", "-R", "out", "dx"}, kProcessing + Line("-rw-r--r--", "3", "dx")},
    };
    for (const ListCase &c : cases) {
        ScratchDir dir;
        dir.Write("a.kab", SampleArchive().Serialize());
        const auto run = RunQorkab(dir.path(), c.args);
        EXPECT_EQ(run.status, 0) << c.why;
        // Only the count is looked for in this row, and c.out is not compared: of four entries one
        // was selected, so "1" shows that the passed-over ones are not counted.
        if (c.args[0] == "-tnf")
            EXPECT_NE(run.out.find("Files processed: 1"), std::string::npos) << run.out;
        else
            EXPECT_EQ(run.out, c.out) << c.why;
    }
}

TEST(ListCommand, SpaceReportComesOnceAfterTheLastArchive) {
    ScratchDir dir;
    dir.Write("a.kab", SampleArchive().Serialize());
    dir.Write("b.kab", SampleArchive().Serialize());
    const auto run = RunQorkab(dir.path(), {"-tsf", "a.kab,b.kab", "dx"});
    EXPECT_EQ(run.status, 0) << run.out;
    const std::size_t second = run.out.find("processing archive b.kab");
    ASSERT_NE(second, std::string::npos) << run.out;
    const std::size_t report = run.out.find(" KB in ");
    EXPECT_NE(report, std::string::npos) << run.out;
    // find gives the first report, so one printed already after the first archive would stand
    // before `second` and fail here. A missing report is npos, the greatest value, and passes this
    // line; the check above it catches that.
    EXPECT_GT(report, second);
    EXPECT_EQ(run.out.find(" KB in ", report + 1), std::string::npos);
}

TEST(ListCommand, OlderVersionAndManyBlocks) {
    ScratchDir dir;
    kabfmt::ArchiveWriter writer;
    writer.version = "2.00";
    kabfmt::FileOptions options;
    // The small chunk spreads the data over many blocks. The reader must get past them all to
    // reach "next", so the second line shows that it kept its place.
    options.chunk = 100;
    writer.AddFile("big", std::string(150000, 'y'), options).mtime = kabfmt::kDefaultMtime;
    writer.AddFile("next", "n").mtime = kabfmt::kDefaultMtime;
    dir.Write("a.kab", writer.Serialize());
    const auto run = RunQorkab(dir.path(), {"-tf", "a.kab"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "QORKAB: processing archive a.kab (version 2.00)\n" + Line("-rw-r--r--", "150000", "big") +
                           Line("-rw-r--r--", "1", "next"));
}

TEST(ListCommand, EmptyArchiveAndUnknownFirstTag) {
    ScratchDir dir;
    // The eight header bytes alone are a valid archive without entries: status 0 and nothing but
    // the heading.
    dir.Write("a.kab", "KAB 2.01");
    auto run = RunQorkab(dir.path(), {"-tf", "a.kab"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kProcessing);

    // Bytes after the header that start no entry are damage, at the first
    // entry as at any other: never an empty archive.
    kabfmt::ArchiveWriter writer;
    writer.AddFile("f", "abc").tag = "XY";
    dir.Write("a.kab", writer.Serialize());
    run = RunQorkab(dir.path(), {"-tf", "a.kab"});
    EXPECT_EQ(run.status, 100);
    EXPECT_EQ(run.out, kProcessing + "QORKAB: unknown entry type encountered (error 100). \n");
}

// Hostile archives: each must end the listing with its own status.
struct HostileCase {
    const char *why;
    std::string bytes;
    int status;
    std::string text; // a part of the output
};

// Puts a good entry before whatever `edit` adds, so the reader meets the damage only after one
// entry read correctly.
std::string WithEntry(const std::function<void(kabfmt::ArchiveWriter &)> &edit) {
    kabfmt::ArchiveWriter writer;
    writer.AddFile("ok", "fine");
    edit(writer);
    return writer.Serialize();
}

TEST(ListCommand, HostileArchivesFailWithTheirStatus) {
    const std::string integrity =
        "QORKAB: violation of data integrity - value of entry-name-length exceeds allocated buffer size!";
    // Rows whose bytes include NULs give std::string a length, since it would otherwise stop at
    // the first NUL. The literal "KAB\0" is broken off before "2.01" because \02 would be read as
    // one octal escape, leaving 7 bytes instead of 8.
    const HostileCase cases[] = {
        {"newer version", "KAB 2.02", 1,
         "archive version 2.02 is not supported by this release; to extract this archive you "
         "need to use a newer QORKAB release"},
        {"header cut short", "KAB 2", 5, "a.kab"},
        {"backup archive of another platform",
         std::string("KAB\0"
                     "2.01",
                     8),
         1,
         "archive is a windows backup archive that can be extracted with a unicode-enabled "
         "QORKAB on windows only"},
        {"name length 4353", WithEntry([](kabfmt::ArchiveWriter &w) { w.AddFile("n", "x").nameLength = 4353; }), 100,
         integrity},
        {"4352-byte name without its NUL", WithEntry([](kabfmt::ArchiveWriter &w) {
             // One byte shorter than the length refused in the row above, but with no NUL to end
             // it: the same integrity error is expected.
             kabfmt::Entry &e = w.AddFile(std::string(4352, 'a'), "");
             e.nameNul = false;
         }),
         100, integrity},
        {"unknown tag after the first entry",
         WithEntry([](kabfmt::ArchiveWriter &w) { w.AddFile("n", "x").tag = "XY"; }), 100,
         "QORKAB: unknown entry type encountered"},
        {"entry header cut after 20 bytes", "KAB 2.01" + std::string("RG\xA4\x81\0\0\3\0\0\0\0\0\0\0\0\0\0\0\0\0", 20),
         5, "a.kab"},
        {"name cut short", WithEntry([](kabfmt::ArchiveWriter &w) { w.AddFile("n", "").nameLength = 40; }), 5, "a.kab"},
    };
    for (const HostileCase &c : cases) {
        ScratchDir dir;
        dir.Write("a.kab", c.bytes);
        const auto run = RunQorkab(dir.path(), {"-tf", "a.kab"});
        EXPECT_EQ(run.status, c.status) << c.why << "\n" << run.out;
        EXPECT_NE(run.out.find(c.text), std::string::npos) << c.why << "\n" << run.out;
    }
}

TEST(ListCommand, MissingAndForeignArchives) {
    ScratchDir dir;
    // Without the KAB header this file goes to the old-format reader, whose own header error is
    // looked for below.
    dir.Write("x.kab", "xyz not an archive");
    dir.Write("a.kab", "KAB 2.01");
    const auto run = RunQorkab(dir.path(), {"-tf", "missing.kab,x.kab,a.kab"});
    EXPECT_NE(run.out.find("missing.kab"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("format error in header"), std::string::npos) << "x.kab, from the old reader: " << run.out;
    // a.kab stands last in the list, so its heading shows that neither failure before it stopped
    // the run.
    EXPECT_NE(run.out.find(kProcessing), std::string::npos) << run.out;
    EXPECT_EQ(RunQorkab(dir.path(), {"-tf", "missing.kab"}).status, 6);
}

TEST(ListCommand, VerificationNeedsTheCryptoLibrary) {
    ScratchDir dir;
    kabfmt::ArchiveWriter signedArchive = SampleArchive();
    signedArchive.AddSignedManifest("manifest and signature");
    dir.Write("a.kab", signedArchive.Serialize());
    EXPECT_EQ(RunQorkab(dir.path(), {"-t", "-V", "-f", "a.kab", "-L", "/no/such/lib.so"}).status, 56);
    // An archive without a signature fails as such before the library is loaded.
    dir.Write("u.kab", SampleArchive().Serialize());
    // The library path is as wrong as above, so status 59 in place of 56 is what shows the order
    // of the two checks.
    const auto run = RunQorkab(dir.path(), {"-t", "-V", "-f", "u.kab", "-L", "/no/such/lib.so"});
    EXPECT_EQ(run.status, 59);
    EXPECT_NE(run.out.find("QORKAB: u.kab is not digitally signed"), std::string::npos) << run.out;
}

} // namespace
