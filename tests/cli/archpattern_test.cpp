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

// What `command` (-t, -d, -x, verbose) prints for one archive, the count of
// files over the run so far in `files`.
std::string ArchiveOutput(char command, const std::string &prefix, const std::string &name, int &files) {
    std::string out = "QORKAB: processing archive " + prefix + name + " (version 2.01)\n";
    ++files;
    if (command == 't')
        return out + "-rw-r--r--           3    08 Dec 2025 14:05 " + FileOf(name) + "\n";
    return out + std::string(1, command) + " " + FileOf(name) + "\nQORKAB: " + std::to_string(files) +
           (command == 'd' ? " file(s) tested\n" : " file(s) extracted\n");
}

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
        bool unreadable = false; // the archives' directory cannot be read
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
        if (row.unreadable && geteuid() == 0) {
            testsupport::SkipRow("root reads a directory whatever its mode");
            continue;
        }
        ScratchDir dir;
        WriteArchives(dir, {"one.kab", "open/one.kab", "locked/one.kab"});
        ASSERT_EQ(chmod((dir / "locked").c_str(), 0300), 0);
        const auto run = RunQorkab(dir.path(), row.args);
        ASSERT_EQ(chmod((dir / "locked").c_str(), 0700), 0);
        EXPECT_EQ(run.out, row.status == 0 ? row.out : "QORKAB: no archives specified for extracting" + row.out + "\n");
        EXPECT_EQ(run.status, row.status);
    }
}

// What -t, -d or -x prints for a match it reports and passes over: the
// refusal, and for -d and -x the count of files so far.
std::string PassedOverOutput(char command, const std::string &name, const char *reason, int files) {
    const std::string refusal = "QORKAB: error opening " + name + " (error 6). " + reason + "\n";
    if (command == 't')
        return refusal;
    return refusal + "QORKAB: " + std::to_string(files) +
           (command == 'd' ? " file(s) tested\n" : " file(s) extracted\n");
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
