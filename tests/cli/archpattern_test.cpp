// Archives named by a -f pattern, run as a user runs them in a directory of
// archives: every match is read in the order of the directory, and the "."
// and ".." that a wildcard matches are passed over; a name given as "." or
// ".." is read as it stands.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/kabfmt.h"
#include "support/run.h"
#include "support/scratch.h"

namespace {

using testsupport::RunQorkab;
using testsupport::ScratchDir;

struct PatternArchive {
    std::string name;
    std::string file; // the one file it holds
};
const PatternArchive kPatternArchives[] = {{"one.kab", "one.txt"}, {"two.kab", "two.txt"}, {".dot.kab", "dot.txt"}};

void WritePatternArchives(const ScratchDir &dir) {
    for (const PatternArchive &archive : kPatternArchives) {
        kabfmt::ArchiveWriter writer;
        writer.AddFile(archive.file, "abc").mtime = kabfmt::kDefaultMtime;
        dir.Write(archive.name, writer.Serialize());
    }
}

// What `command` (-t, -d, -x, verbose) prints for the archives in `names`,
// in the order the directory is read, each name behind `prefix`.
std::string PatternRunOutput(const ScratchDir &dir, char command, const std::string &prefix,
                             const std::vector<std::string> &names) {
    std::string out;
    int files = 0;
    for (const std::string &name : dir.NamesInReadOrder(".")) {
        if (std::find(names.begin(), names.end(), name) == names.end())
            continue;
        const auto archive = std::find_if(std::begin(kPatternArchives), std::end(kPatternArchives),
                                          [&name](const PatternArchive &a) { return a.name == name; });
        out += "QORKAB: processing archive " + prefix + name + " (version 2.01)\n";
        ++files;
        if (command == 't')
            out += "-rw-r--r--           3    08 Dec 2025 14:05 " + archive->file + "\n";
        else
            out += std::string(1, command) + " " + archive->file + "\nQORKAB: " + std::to_string(files) +
                   (command == 'd' ? " file(s) tested\n" : " file(s) extracted\n");
    }
    return out;
}

struct PatternRow {
    const char *why;
    std::vector<std::string> args;
    std::string prefix;             // before each name the program prints
    std::vector<std::string> names; // the archives read
};

TEST(ArchivePatterns, EveryMatchButTheDotNamesIsRead) {
    const std::vector<std::string> all{"one.kab", "two.kab", ".dot.kab"};
    const std::vector<std::string> dotted{".dot.kab"};
    const PatternRow rows[] = {
        {"* matches names with a leading dot", {"-tvf", "*"}, "", all},
        {"?* as well", {"-tvf", "?*"}, "", all},
        {"each archive tested", {"-dvf", "?*"}, "", all},
        {"each archive extracted", {"-xvf", "*"}, "", all},
        {".* matches the dot names", {"-tvf", ".*"}, "", dotted},
        {"a directory part is kept", {"-tvf", "./*"}, "./", all},
        {"-g the same", {"-tvgf", "*"}, "", all},
        {"-g with .*", {"-tvgf", ".*"}, "", dotted},
    };
    for (const PatternRow &row : rows) {
        SCOPED_TRACE(row.why);
        ScratchDir dir;
        WritePatternArchives(dir);
        const std::string expected = PatternRunOutput(dir, row.args[0][1], row.prefix, row.names);
        const auto run = RunQorkab(dir.path(), row.args);
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.status, 0);
        if (row.args[0] == "-xvf") {
            for (const PatternArchive &archive : kPatternArchives)
                EXPECT_EQ(dir.Read(archive.file), "abc") << archive.file;
        }
    }
}

TEST(ArchivePatterns, ADotNameGivenAsItIsIsRead) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-tvf", "."}, {"-tvgf", "."}, {"-tvf", ".."}, {"-xvf", "./."}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        ScratchDir dir;
        WritePatternArchives(dir);
        const auto run = RunQorkab(dir.path(), args);
        EXPECT_EQ(run.out, "QORKAB: error reading from " + args[1] + " (error 5). Is a directory\n");
        EXPECT_EQ(run.status, 5);
    }
}

} // namespace
