// Usage rules (first broken rule wins) and the usage text.
#include "kab/usage.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "kab/cmdline.h"
#include "kabfmt/except.h"
#include "support/scratch.h"

namespace {

using Args = std::vector<std::string>;

// A parsed command line that keeps the argument strings alive.
struct ParsedCmdLine {
    // The strings move into the member first and their addresses are taken afterwards, so the
    // pointers handed to SetOptions refer to buffers this object owns. The pointer array itself is
    // local and ends with the constructor.
    explicit ParsedCmdLine(Args a) : args(std::move(a)) {
        // Entry 0 stands for the program name, as in main, so the count passed on is one more than
        // the number of arguments. No null pointer closes the array; the count alone bounds it.
        std::vector<char *> argv{const_cast<char *>("qorkab")};
        for (std::string &arg : args)
            argv.push_back(arg.data());
        cmd.SetOptions(static_cast<int>(argv.size()), argv.data());
    }
    // Declared before cmd so that the strings are built first and destroyed last.
    Args args;
    CCmdLine cmd;
};

// One command line and the exact outcome expected of it. A passing row has an empty message and
// code 0; should it throw after all, both comparisons in the handler fail.
struct RuleCase {
    Args args;
    std::string message; // empty: the command line passes
    int code;
};

TEST(UsageChecker, FirstBrokenRuleWins) {
    testsupport::ScratchDir dir;
    // A pattern that matches nothing in the scratch directory, so -f is given but yields no
    // archive.
    const std::string noMatch = dir / "none*.zul";
    // -g matches every -f name in its directory.
    dir.Write("a", "");
    // Rows that break several rules at once pin the order of the checks. With -c, -C and -P but no
    // file, the result is 29; adding the name x satisfies that rule and uncovers 22. Likewise -t
    // with both -T and -X gives 24 before 25, and -C with -R but no command gives 21 before either
    // option is judged. Moving a check can therefore change the expected row without changing any
    // rule.
    const RuleCase cases[] = {
        {{"-c"}, "QORKAB: no files given for archiving (error 29). ", 29},
        {{"-c", "-C", "d", "-P"}, "QORKAB: no files given for archiving (error 29). ", 29},
        {{"-c", "-A", "a.lst"}, "", 0},
        {{"-x", "-f", noMatch}, "QORKAB: no archives specified for extracting (error 29). ", 29},
        {{"-x", "-s", "-f", noMatch}, "QORKAB: no archives specified for extracting (error 29). ", 29},
        {{"-t", "-f", noMatch}, "QORKAB: no archives specified for extracting (error 29). ", 29},
        {{"-dg", "-f", dir / "b"}, "QORKAB: no archives specified for extracting (error 29). ", 29},
        {{"-S", "-f", noMatch, "x"}, "QORKAB: no archives specified for extracting (error 29). ", 29},
        {{"-a"}, "QORKAB: no files specified for appending (error 29). ", 29},
        {{"-a", "-T", "t.lst"}, "QORKAB: no files specified for appending (error 29). ", 29},
        {{"-l"}, "QORKAB: no files specified for scanning (error 29). ", 29},
        {{"-S", "x"}, "QORKAB: additionally files are not allowed for signing an archive (error 20). ", 20},
        {{"-S", "-A", "a.lst"}, "QORKAB: additionally files are not allowed for signing an archive (error 20). ", 20},
        {{"-M", "-f", noMatch}, "QORKAB: no manifest specified (error 20). ", 20},
        {{"-M", "-f", noMatch, "-manifest", "m"}, "", 0},
        {{"-mV"}, "QORKAB: no signatures supported for merging (error 53). ", 53},
        {{"-m", "-f", "a b", "-S"}, "QORKAB: no signatures supported for merging (error 53). ", 53},
        {{"-mn", "-f", "a b"}, "", 0},
        {{"-v", "a", "b"},
         "QORKAB: please specify a command (one of -c, -x, -t, -d, -a, -m, -l, -S, -M) (error 21). ",
         21},
        {{"-C", "d", "-R", "r"},
         "QORKAB: please specify a command (one of -c, -x, -t, -d, -a, -m, -l, -S, -M) (error 21). ",
         21},
        {{"-c", "-C", "d", "-P", "x"}, "QORKAB: don't use both P-option and C-option (error 22). ", 22},
        {{"-x", "-C", "d", "-R", "r"}, "QORKAB: use C-option only with create (-c) (error 23). ", 23},
        {{"-t", "-T", "t.lst", "-X", "x.lst"},
         "QORKAB: use T-option only with create (-c) or append (-a) (error 24). ",
         24},
        {{"-x", "-X", "x.lst"},
         "QORKAB: use X-option only with create (-c), append (-a) or scan (-l) (error 25). ",
         25},
        {{"-l", "-X", "x.lst", "a"}, "", 0},
        {{"-d", "-R", "r"}, "QORKAB: use R-option only with extract (-x) or list content (-t) (error 26). ", 26},
        {{"-c", "-R", "r", "-s", "x"},
         "QORKAB: use R-option only with extract (-x) or list content (-t) (error 26). ",
         26},
        {{"-xs"}, "QORKAB: use s-option only with list content (-t) (error 31). ", 31},
        {{"-ts", "-R", "r"}, "", 0},
        {{"-t", "-lower"}, "QORKAB: use -lower only with extract (-x) (error 46). ", 46},
        {{"-x", "-lower", "-R", "r"}, "", 0},
        {{"-a", "-T", "t.lst", "-X", "x.lst", "a"}, "", 0},
        {{"-dvVngjhirf", dir / "a", "-p", "7", "-flat", "-xnopvalid", "-H", "h", "-key", "k"}, "", 0},
    };
    for (const RuleCase &tc : cases) {
        ParsedCmdLine parsed(tc.args);
        // Set after parsing, which may itself change errno, and again for every row.
        errno = ENOENT; // must not show in the messages
        try {
            CUsageChecker().Check(parsed.cmd);
            // Reached only when Check returned normally, so a row that expects an error fails here
            // through its non-empty message.
            EXPECT_EQ(tc.message, "") << tc.args[0] << " passed";
        } catch (const CExcept &e) {
            // The whole text is compared, including the space after the closing bracket.
            EXPECT_EQ(e.GetMsg(), tc.message) << tc.args[0];
            EXPECT_EQ(e.GetCode(), tc.code) << tc.args[0];
        }
    }
}

TEST(UsageChecker, CreateTakesItsNamesFromTheRenameFile) {
    testsupport::ScratchDir dir;
    // The two lines use different separators, a bar and a space. In both, the part before the
    // first separator is the name expected in the file list.
    dir.Write("t.lst", "b|new b\na new a\n");
    ParsedCmdLine parsed({"-c", "-T", dir / "t.lst"});
    // The rename list has to be processed before the check: the command line itself names no file,
    // and -c without any source of names is error 29. An exception from Check would fail the test.
    parsed.cmd.ProcessRenameList();
    CUsageChecker().Check(parsed.cmd);
    // The names come out as a, b although the file lists b first, so the expected order is sorted
    // and not that of the file.
    EXPECT_EQ(parsed.cmd.m_lFiles, (std::list<std::string>{"a", "b"}));
}

TEST(UsageChecker, RenameNamesAreNotAddedWithAnIncludeFile) {
    testsupport::ScratchDir dir;
    dir.Write("t.lst", "b|new b\n");
    // The test never creates a.lst; the -A option alone is enough for Check to accept -c without
    // names.
    ParsedCmdLine parsed({"-c", "-T", dir / "t.lst", "-A", "a.lst"});
    parsed.cmd.ProcessRenameList();
    CUsageChecker().Check(parsed.cmd);
    // With -A present the list stays empty, where the same -T without it would have supplied b.
    EXPECT_TRUE(parsed.cmd.m_lFiles.empty());
}

// The usage text has one source, the program; its tests check what users
// and the usage rules rely on rather than a second copy of it.
std::vector<std::string> Lines(const std::string &text) {
    // Splits at newlines and drops them. A final newline adds no extra element, while an empty
    // line does: "x\n\n" gives "x" and "".
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(Usage, TextKeepsItsSizeSectionsAndOptionLines) {
    const std::string text = CUsage().GetInfoText();
    // Size and line count are exact, so any edit that adds or removes characters in the usage text
    // needs new numbers here.
    EXPECT_EQ(text.size(), 8489u);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n") << "ends with an empty line";
    const std::vector<std::string> lines = Lines(text);
    // The text ends with a newline, so this equals the number of newlines in it.
    EXPECT_EQ(lines.size(), 186u);

    // Section headings, in this order.
    std::vector<std::string> sections;
    // A heading starts in column one with a lower-case letter and ends with a colon, which leaves
    // out indented text and the option lines. The test for an empty line must come first, since
    // line[0] and back() need a character. The cast is there because islower is undefined for
    // negative char values.
    for (const std::string &line : lines)
        if (!line.empty() && std::islower(static_cast<unsigned char>(line[0])) && line.back() == ':')
            sections.push_back(line);
    // Comparing whole vectors pins the order and the absence of extras, so a new heading must be
    // entered here at its place.
    EXPECT_EQ(sections, (std::vector<std::string>{"usage:",
                                                  "create a new archive:",
                                                  "list the contents of an archive:",
                                                  "extract files from an archive:",
                                                  "verify an archive:",
                                                  "append files to an archive:",
                                                  "merge two archives:",
                                                  "check availability of files to be processed:",
                                                  "sign archive:",
                                                  "verify the content of signed manifest:",
                                                  "options:",
                                                  "examples:",
                                                  "files whose names begin with a point (point files):",
                                                  "the point files:",
                                                  "while listing its contents:",
                                                  "into the current directory:",
                                                  "extracting/verifying files:",
                                                  "using absolute pathnames:",
                                                  "specifying a list of archives for extracting/verifying/listing:",
                                                  "specifying a single archive path containing whitespace:",
                                                  "using wildcards in archive names:",
                                                  "using A, T and X option:",
                                                  "using -C option:",
                                                  "using -S / -V option:"}));

    // One line per option, in this order, each naming the option first.
    std::vector<std::string> options;
    // An option line starts with a dash and has ": " at offsets 14 and 15, with at least one
    // character after it. The length test also keeps compare within the string. The name is cut at
    // the first space, so "-a" padded to 14 columns gives "-a".
    for (const std::string &line : lines)
        if (line.size() > 16 && line[0] == '-' && line.compare(14, 2, ": ") == 0)
            options.push_back(line.substr(0, line.find(' ')));
    // Case matters: -a and -A are separate options with a line each.
    EXPECT_EQ(options, (std::vector<std::string>{
                           "-a", "-A",        "-backup", "-c", "-C", "-crl",       "-d", "-e", "-f",     "-flat",
                           "-g", "-h",        "-H",      "-i", "-j", "-key",       "-l", "-L", "-lower", "-m",
                           "-M", "-manifest", "-n",      "-p", "-P", "-pwd",       "-r", "-R", "-S",     "-s",
                           "-t", "-T",        "-v",      "-V", "-x", "-xnopvalid", "-X", "-y"}));

    // The paragraph on absolute names says where they are extracted.
    EXPECT_NE(text.find("   Files that were archived with absolute pathnames (-P) are extracted below\n"
                        "   the current directory or the -R directory: the leading slash of such a\n"
                        "   name is removed. Only with -xnopvalid are they extracted to these\n"
                        "   absolute pathnames, so check the contents of an archive with -t first.\n"),
              std::string::npos);
    // Length is counted in bytes without the newline. The check does not stop at a failure, so
    // each line that is too long gets printed.
    for (const std::string &line : lines)
        EXPECT_LE(line.size(), 90u) << line;
}

} // namespace
