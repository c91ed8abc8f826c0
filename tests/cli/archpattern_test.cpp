// Archives named by a -f pattern, run as a user runs them in a directory of
// archives: every match is read in the order of its bytes, whatever order
// the directory reads in; the "." and ".." that a wildcard matches are
// passed over, and so is a match that opens no regular file, reported; a
// name given as "." or ".." is read as it stands; a pattern that names no
// archive is refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/kabfmt.h"
#include "support/needs.h"
#include "support/run.h"
#include "support/scratch.h"
#include "support/treepath.h"

namespace {

using testsupport::RunQorkab;
using testsupport::ScratchDir;

// Each archive of these tests holds one file, named after the archive.
std::string FileOf(const std::string &archive) { return archive.substr(archive.rfind('/') + 1) + ".txt"; }

void WriteArchives(const ScratchDir &dir, const std::vector<std::string> &names) {
    for (const std::string &name : names) {
        kabfmt::ArchiveWriter writer;
        writer.AddFile(FileOf(name), "abc").mtime = kabfmt::kDefaultMtime;
        dir.Write(name, writer.Serialize());
    }
}

const std::vector<std::string> kPatternArchives{"one.kab", "two.kab", ".dot.kab"};

// The summary line of -d or -x after `files` files, nothing for -t.
std::string SummaryLine(char command, int files) {
    if (command == 't')
        return "";
    return "QORKAB: " + std::to_string(files) + (command == 'd' ? " file(s) tested\n" : " file(s) extracted\n");
}

// What `command` (-t, -d, -x, verbose) prints for one archive, the count of
// files over the run so far in `files`.
std::string ArchiveOutput(char command, const std::string &prefix, const std::string &name, int &files) {
    std::string out = "QORKAB: processing archive " + prefix + name + " (version 2.01)\n";
    ++files;
    if (command == 't')
        return out + "-rw-r--r--           3    08 Dec 2025 14:05 " + FileOf(name) + "\n";
    return out + std::string(1, command) + " " + FileOf(name) + "\n" + SummaryLine(command, files);
}

// The bytes of an archive's header: a file of fewer holds no archive.
constexpr std::size_t kHeaderSize = 8;

// What `command` prints for the archives in `names`, in the order of their
// bytes, each name behind `prefix`.
std::string PatternRunOutput(char command, const std::string &prefix, std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    std::string out;
    int files = 0;
    for (const std::string &name : names)
        out += ArchiveOutput(command, prefix, name, files);
    return out;
}

struct PatternRow {
    const char *why;
    std::vector<std::string> args;
    std::string prefix;             // before each name the program prints
    std::vector<std::string> names; // the archives read
};

TEST(ArchivePatterns, EveryMatchButTheDotNamesIsRead) {
    const std::vector<std::string> dotted{".dot.kab"};
    const PatternRow rows[] = {
        {"* matches names with a leading dot", {"-tvf", "*"}, "", kPatternArchives},
        {"?* as well", {"-tvf", "?*"}, "", kPatternArchives},
        {"each archive tested", {"-dvf", "?*"}, "", kPatternArchives},
        {"each archive extracted", {"-xvf", "*"}, "", kPatternArchives},
        {".* matches the dot names", {"-tvf", ".*"}, "", dotted},
        {"a directory part is kept", {"-tvf", "./*"}, "./", kPatternArchives},
        {"-g the same", {"-tvgf", "*"}, "", kPatternArchives},
        {"-g with .*", {"-tvgf", ".*"}, "", dotted},
    };
    for (const PatternRow &row : rows) {
        SCOPED_TRACE(row.why);
        ScratchDir dir;
        WriteArchives(dir, kPatternArchives);
        const auto run = RunQorkab(dir.path(), row.args);
        EXPECT_EQ(run.out, PatternRunOutput(row.args[0][1], row.prefix, row.names));
        EXPECT_EQ(run.status, 0);
        if (row.args[0] == "-xvf") {
            for (const std::string &archive : kPatternArchives)
                EXPECT_EQ(dir.Read(FileOf(archive)), "abc") << archive;
        }
    }
}

// Names whose bytes order them otherwise than the directory reads them (a
// capital before a small letter, "_" between them), made until the
// directory's order is not theirs: file systems read in the order names
// were made, the other way round, or by hash.
std::vector<std::string> WriteArchivesOutOfByteOrder(const ScratchDir &dir) {
    std::vector<std::string> names{"B.kab", "_b.kab", "a.kab", "b.kab"};
    WriteArchives(dir, names);
    for (int i = 0; dir.NamesInReadOrder(".") == dir.Names("."); ++i) {
        if (i == 64)
            return {};
        names.push_back("c" + std::to_string(i) + ".kab");
        WriteArchives(dir, {names.back()});
    }
    return names;
}

TEST(ArchivePatterns, MatchesAreTakenInTheOrderOfTheirBytes) {
    const PatternRow rows[] = {
        {"listed", {"-tvf", "*"}, "", {}},
        {"tested", {"-dvf", "*.kab"}, "", {}},
        {"extracted", {"-xvf", "*"}, "", {}},
        {"-g", {"-tvgf", "*.KAB"}, "", {}},
        {"in a directory named", {"-tvf", "./?*.kab"}, "./", {}},
    };
    for (const PatternRow &row : rows) {
        SCOPED_TRACE(row.why);
        ScratchDir dir;
        const std::vector<std::string> names = WriteArchivesOutOfByteOrder(dir);
        ASSERT_FALSE(names.empty()) << "the directory reads every set of names in the order of their bytes";
        const auto run = RunQorkab(dir.path(), row.args);
        EXPECT_EQ(run.out, PatternRunOutput(row.args[0][1], row.prefix, names));
        EXPECT_EQ(run.status, 0);
    }
}

TEST(ArchivePatterns, ADotNameGivenAsItIsIsRead) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-tvf", "."}, {"-tvgf", "."}, {"-tvf", ".."}, {"-xvf", "./."}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        ScratchDir dir;
        WriteArchives(dir, kPatternArchives);
        const auto run = RunQorkab(dir.path(), args);
        EXPECT_EQ(run.out, "QORKAB: error reading from " + args[1] + " (error 5). Is a directory\n");
        EXPECT_EQ(run.status, 5);
    }
}

// Runs qorkab with args in a scratch directory of one.kab, open/one.kab
// and locked/one.kab, where locked lets nobody in; a row that meets the
// lock (`locked`) runs as an ordinary user: as uid 65534 when root, which
// reads a directory whatever its mode.  False, the row skipped with the
// reason, where that user cannot reach the scratch directory.
bool RunBesideALockedDirectory(const char *why, const std::vector<std::string> &args, bool locked,
                               testsupport::RunResult &run) {
    if (locked && geteuid() == 0 && testsupport::SkippedUnlessOthersReachScratch(why))
        return false;
    ScratchDir dir;
    WriteArchives(dir, {"one.kab", "open/one.kab", "locked/one.kab"});
    EXPECT_EQ(chmod(dir.path().c_str(), 0755), 0);
    EXPECT_EQ(chmod((dir / "locked").c_str(), 0), 0);
    std::string words;
    for (const std::string &arg : args)
        words += " '" + arg + "'";
    run = locked ? testsupport::RunQorkabAsUser(dir.path(), words, "022") : RunQorkab(dir.path(), args);
    EXPECT_EQ(chmod((dir / "locked").c_str(), 0700), 0);
    return true;
}

// Every reading command refuses a -f value that names no archive, and says
// why where a pattern's directory could not be read; a value that names
// archives is read as before.
TEST(ArchivePatterns, NoArchiveIsNoSuccess) {
    const std::string one = PatternRunOutput('t', "", {"one.kab"});
    const struct {
        const char *why;
        std::vector<std::string> args;
        std::string out; // behind "QORKAB: no archives specified for extracting" where refused
        int status;
        bool unreadable = false; // the row meets the locked directory
    } rows[] = {
        {"nothing matches", {"-tvf", "none*.kab"}, " (error 29). ", 29},
        {"nothing matches a test", {"-dVf", "none*"}, " (error 29). ", 29},
        {"a typo under -g", {"-tvgf", "ONE.KA"}, " (error 29). ", 29},
        {"no directory", {"-dvf", "missing/*.kab"}, ": missing/*.kab (error 29). No such file or directory", 29},
        {"no directory, extract", {"-xvf", "missing/*"}, ": missing/* (error 29). No such file or directory", 29},
        {"no directory, -g", {"-tvgf", "missing/a"}, ": missing/a (error 29). No such file or directory", 29},
        {"a file as directory", {"-tvf", "one.kab/*"}, ": one.kab/* (error 29). Not a directory", 29},
        {"unreadable", {"-tvf", "locked/*.kab"}, ": locked/*.kab (error 29). Permission denied", 29, true},
        // Rows that must still pass.
        {"a pattern that matches", {"-tvf", "o*.kab"}, one, 0},
        {"-g that matches", {"-tvgf", "ONE.KAB"}, one, 0},
        {"a pattern and a name", {"-tvf", "none*.kab one.kab"}, one, 0},
        {"a directory that can be read", {"-tvf", "open/*.kab"}, PatternRunOutput('t', "open/", {"one.kab"}), 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        testsupport::RunResult run;
        if (!RunBesideALockedDirectory(row.why, row.args, row.unreadable, run))
            continue;
        EXPECT_EQ(run.out, row.status == 0 ? row.out : "QORKAB: no archives specified for extracting" + row.out + "\n");
        EXPECT_EQ(run.status, row.status);
    }
}

// A pattern whose directory cannot be read, given beside names that find
// archives, is reported at its place among them with the system's reason,
// as the list that names no archive is refused; the rest are read, and the
// run ends with the status of its last failure.  A pattern that matches
// nothing in a directory that can be read adds nothing, as before.
TEST(ArchivePatterns, APatternWhoseDirectoryCannotBeReadIsReportedAndTheRestRead) {
    const auto unread = [](const std::string &pattern, const char *reason) {
        return "QORKAB: no archives specified for extracting: " + pattern + " (error 29). " + reason + "\n";
    };
    int files = 0;
    const std::string tested = ArchiveOutput('d', "open/", "one.kab", files);
    const std::string testedAgain = ArchiveOutput('d', "", "one.kab", files);
    files = 0;
    const std::string listed = ArchiveOutput('t', "open/", "one.kab", files);
    const struct {
        const char *why;
        std::vector<std::string> args;
        std::string out;
        int status;
        bool unreadable = false; // the row meets the locked directory
    } rows[] = {
        {"unreadable after",
         {"-dvf", "open/*.kab locked/*.kab"},
         tested + unread("locked/*.kab", "Permission denied"),
         29,
         true},
        {"unreadable between",
         {"-dvf", "open/*.kab locked/*.kab one.kab"},
         tested + unread("locked/*.kab", "Permission denied") + testedAgain,
         29,
         true},
        {"a later failure's status",
         {"-tvf", "locked/*.kab none.kab open/*.kab"},
         unread("locked/*.kab", "Permission denied") +
             "QORKAB: error opening none.kab (error 6). No such file or directory\n" + listed,
         6,
         true},
        {"no directory",
         {"-tvf", "missing/*.kab open/*.kab"},
         unread("missing/*.kab", "No such file or directory") + listed,
         29},
        {"a file as directory", {"-tvf", "open/*.kab one.kab/*"}, listed + unread("one.kab/*", "Not a directory"), 29},
        {"-g, no directory",
         {"-tvgf", "MISSING/ONE.KAB open/ONE.KAB"},
         unread("MISSING/ONE.KAB", "No such file or directory") + listed,
         29},
        // Rows that must still pass.
        {"a pattern that matches nothing", {"-tvf", "open/none*.kab open/*.kab"}, listed, 0},
        {"patterns that find archives", {"-dvf", "open/*.kab o*.kab"}, tested + testedAgain, 0},
        {"typed names", {"-dvf", "open/one.kab one.kab"}, tested + testedAgain, 0},
        {"an unreadable directory's typed name",
         {"-dvf", "open/o*.kab locked/one.kab"},
         tested + "QORKAB: error opening locked/one.kab (error 6). Permission denied\n" + SummaryLine('d', 1),
         6,
         true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        testsupport::RunResult run;
        if (!RunBesideALockedDirectory(row.why, row.args, row.unreadable, run))
            continue;
        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(run.status, row.status);
    }
}
// A pattern whose directory can be read but not searched (as after chmod
// -R 644, for a user other than root) gives names that cannot be looked at:
// it is reported at its place, as a pattern whose directory cannot be read
// is, with the system's reason, and the archives of the other patterns are
// read, before it or after it, by -t, -x and -dV; the run ends with the
// status of its last failure.  The same directory open to search is read.
TEST(ArchivePatterns, APatternWhoseMatchesCannotBeLookedAtIsReportedAndTheRestRead) {
    if (geteuid() == 0 && testsupport::SkippedUnlessOthersReachScratch("a directory closed to search"))
        return;
    const std::string blocked =
        "QORKAB: no archives specified for extracting: shut/*.kab (error 29). Permission denied\n";
    int files = 0;
    const std::string listed = ArchiveOutput('t', "", "one.kab", files);
    files = 0;
    const std::string extracted = ArchiveOutput('x', "", "one.kab", files);
    const std::string verified = "QORKAB: processing archive one.kab (version 2.01)\n"
                                 "QORKAB: one.kab is not digitally signed (error 59). \n"
                                 "QORKAB: 0 file(s) tested\n";
    files = 0;
    const std::string listedShut = ArchiveOutput('t', "shut/", "m.kab", files);
    const struct {
        const char *args;
        mode_t mode; // of shut
        std::string out;
        int status;
    } rows[] = {
        {"-tvf 'shut/*.kab one.kab'", 0644, blocked + listed, 29},
        {"-tvf 'one.kab shut/*.kab'", 0644, listed + blocked, 29},
        {"-xvf 'shut/*.kab one.kab'", 0644, blocked + extracted, 29},
        {"-xvf 'one.kab shut/*.kab'", 0644, extracted + blocked, 29},
        {"-dVf 'shut/*.kab one.kab'", 0644, blocked + verified, 59},
        {"-dVf 'one.kab shut/*.kab'", 0644, verified + blocked, 29},
        {"-tvgf 'one.kab shut/*.KAB'", 0644,
         listed + "QORKAB: no archives specified for extracting: shut/*.KAB (error 29). Permission denied\n", 29},
        // Rows that must still pass.
        {"-tvf 'shut/*.kab one.kab'", 0755, listedShut + listed, 0},
        {"-tvf 'one.kab shut/m.kab'", 0644, listed + "QORKAB: error opening shut/m.kab (error 6). Permission denied\n",
         6},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.args) + " " + std::to_string(row.mode));
        ScratchDir dir;
        WriteArchives(dir, {"one.kab", "shut/m.kab"});
        // Open to the user, who extracts into it.
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        ASSERT_EQ(chmod((dir / "shut").c_str(), row.mode), 0);
        const auto run = testsupport::RunQorkabAsUser(dir.path(), row.args, "022");
        EXPECT_EQ(chmod((dir / "shut").c_str(), 0755), 0);
        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(run.status, row.status);
        EXPECT_TRUE(row.args[1] != 'x' || (dir.Exists("one.kab.txt") && dir.Read("one.kab.txt") == "abc"));
    }
}

// What -t, -d or -x prints for a match it reports and passes over: the
// refusal, and for -d and -x the count of files so far.
std::string PassedOverOutput(char command, const std::string &name, const char *reason, int files) {
    return "QORKAB: error opening " + name + " (error 6). " + reason + "\n" + SummaryLine(command, files);
}

// A match that opens no regular file (a directory, a FIFO that no writer
// will ever open, a link to a directory) is reported and passed over, the
// archives on either side of it are read, and the run ends with the
// failure's status, as for a typed name that cannot be opened; a link to
// an archive is read as the archive.
TEST(ArchivePatterns, AMatchThatIsNoArchiveFileDoesNotStopTheRest) {
    const struct {
        const char *why;
        int (*make)(const std::string &path); // makes b.kab
        const char *reason;                   // null: b.kab is read as a.kab
    } rows[] = {
        {"a directory", [](const std::string &path) { return mkdir(path.c_str(), 0755); }, "Is a directory"},
        {"a FIFO", [](const std::string &path) { return mkfifo(path.c_str(), 0644); }, "Illegal seek"},
        {"a link to a directory", [](const std::string &path) { return symlink(".", path.c_str()); }, "Is a directory"},
        {"a link to an archive", [](const std::string &path) { return symlink("a.kab", path.c_str()); }, nullptr},
    };
    for (const auto &row : rows) {
        for (const char command : {'t', 'd', 'x'}) {
            SCOPED_TRACE(std::string(row.why) + ", -" + command);
            ScratchDir dir;
            WriteArchives(dir, {"a.kab", "c.kab"});
            ASSERT_EQ(row.make(dir / "b.kab"), 0);
            const auto bounded = testsupport::RunQorkabBounded(dir.path(), {std::string("-") + command + "vf", "*"}, {},
                                                               testsupport::RunBounds{});
            if (bounded.killed) {
                ADD_FAILURE() << "waited for a writer of b.kab";
                continue;
            }
            int files = 0;
            std::string expected = ArchiveOutput(command, "", "a.kab", files);
            if (row.reason) {
                expected += PassedOverOutput(command, "b.kab", row.reason, files);
            } else {
                const std::string linked = ArchiveOutput(command, "", "a.kab", files);
                expected += "QORKAB: processing archive b.kab" + linked.substr(linked.find(" (version"));
            }
            expected += ArchiveOutput(command, "", "c.kab", files);
            EXPECT_EQ(bounded.result.out, expected);
            EXPECT_EQ(bounded.result.status, row.reason ? 6 : 0);
        }
    }
}

// A name removed between the read of its directory and the look at it (the
// open hook removes b.kab~vanishing at that look) is no match: the other
// matches are read, also under -g, which looks at every name of the
// directory, and a pattern left with no match is refused as one that
// matches nothing.
TEST(ArchivePatterns, ANameGoneBeforeItsLookIsNoMatch) {
    const struct {
        const char *why;
        std::vector<std::string> args;
        std::string out;
        int status;
    } rows[] = {
        {"among matches", {"-tvf", "*"}, PatternRunOutput('t', "", {"a.kab", "c.kab"}), 0},
        {"among matches, extract", {"-xvf", "*"}, PatternRunOutput('x', "", {"a.kab", "c.kab"}), 0},
        {"beside the name -g finds", {"-tvgf", "A.KAB"}, PatternRunOutput('t', "", {"a.kab"}), 0},
        {"the only match", {"-tvf", "b*"}, "QORKAB: no archives specified for extracting (error 29). \n", 29},
    };
    const std::string hook = "LD_PRELOAD=" + testsupport::TreePath(QOR_OPEN_HOOK);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        ScratchDir dir;
        WriteArchives(dir, {"a.kab", "b.kab~vanishing", "c.kab"});
        const auto run = RunQorkab(dir.path(), row.args, {hook});
        if (dir.Exists("b.kab~vanishing"))
            GTEST_SKIP() << "the open hook cannot be preloaded into this build of the program";
        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(run.status, row.status);
    }
}

// A match that is no archive of either format, a file cut short of an
// archive's header as much as a longer one, is reported in the words of the
// old-format reader, which the longer one goes to, and passed over: the
// archives on either side of it are read, and the run ends with the
// reader's header error.  A typed name of a short file keeps its read
// error, which ends the run.
TEST(ArchivePatterns, AMatchOfNoArchiveFormatIsReportedAndPassedOver) {
    const std::string archive = [] {
        kabfmt::ArchiveWriter writer;
        writer.AddFile("x.txt", "abc");
        return writer.Serialize();
    }();
    const struct {
        const char *why;
        std::string bytes; // of b.kab
    } rows[] = {
        {"an empty file", ""},
        {"5 bytes of a header", archive.substr(0, 5)},
        {"7 bytes of a header", archive.substr(0, 7)},
        // A row that must still pass: the old-format reader's report.
        {"a longer file", "no archive of any format\n"},
    };
    for (const auto &row : rows) {
        for (const char command : {'t', 'd', 'x'}) {
            SCOPED_TRACE(std::string(row.why) + ", -" + command);
            ScratchDir dir;
            WriteArchives(dir, {"a.kab", "c.kab"});
            dir.Write("b.kab", row.bytes);
            const auto run = RunQorkab(dir.path(), {std::string("-") + command + "vf", "*.kab"});
            int files = 0;
            std::string expected = ArchiveOutput(command, "", "a.kab", files);
            if (row.bytes.size() < kHeaderSize) {
                expected += "format error in header\n" + SummaryLine(command, files);
                expected += ArchiveOutput(command, "", "c.kab", files);
            } else {
                // The old-format reader announces what it extracts, and
                // the counts of files end with its run.
                const std::string c = ArchiveOutput(command, "", "c.kab", files);
                expected += (command == 'x' ? "processing archive b.kab...\n" : "") +
                            std::string("format error in header\n") +
                            c.substr(0, c.size() - SummaryLine(command, files).size());
            }
            EXPECT_EQ(run.out, expected);
            EXPECT_EQ(run.status, 12);
            for (const char *extracted : {"a.kab", "c.kab"})
                EXPECT_TRUE(command != 'x' || (dir.Exists(FileOf(extracted)) && dir.Read(FileOf(extracted)) == "abc"))
                    << extracted;
        }
    }
    // A typed name is read as it stands.
    ScratchDir dir;
    WriteArchives(dir, {"a.kab", "c.kab"});
    dir.Write("b.kab", archive.substr(0, 7));
    const auto typed = RunQorkab(dir.path(), {"-dvf", "a.kab b.kab c.kab"});
    int files = 0;
    EXPECT_EQ(typed.out, ArchiveOutput('d', "", "a.kab", files) + "QORKAB: error reading from b.kab (error 5). \n");
    EXPECT_EQ(typed.status, 5);
}

// Merge takes its source and its target by their names: a pattern that
// matches more than one archive would let the order the directory reads
// in choose which is appended to which, and is refused as a list of
// another length is; patterns that each match one archive merge.
TEST(ArchivePatterns, MergeTakesEachArchiveByAPatternOfItsOwn) {
    const struct {
        const char *why;
        std::string value;
        bool merged;
    } rows[] = {
        {"* matches both", "*", false},
        {"*.kab matches both", "*.kab", false},
        {"one pattern of two matches both", "*.kab new.kab", false},
        {"-g: both", "-g *", false},
        {"one pattern each", "n*.kab o*.kab", true},
        {"names", "new.kab old.kab", true},
        {"-g: one name each", "-g NEW.KAB OLD.KAB", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        ScratchDir dir;
        WriteArchives(dir, {"new.kab", "old.kab"});
        const std::string newBefore = dir.Read("new.kab");
        const std::string oldBefore = dir.Read("old.kab");
        const bool ignoreCase = row.value.starts_with("-g ");
        const std::string value = ignoreCase ? row.value.substr(3) : row.value;
        const auto run = RunQorkab(dir.path(), {ignoreCase ? "-mgf" : "-mf", value});
        EXPECT_EQ(dir.Read("new.kab"), newBefore);
        if (row.merged) {
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(dir.Read("old.kab"), oldBefore + newBefore.substr(8));
        } else {
            EXPECT_EQ(run.out, "QORKAB: merging only supported for exactly two archives: a pattern matched more than "
                               "one (error 100). \n");
            EXPECT_EQ(run.status, 100);
            EXPECT_EQ(dir.Read("old.kab"), oldBefore);
        }
    }
}

} // namespace
