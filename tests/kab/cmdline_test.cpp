// Command line: options, -f lists and wildcards, list files, name clean-up.
#include "kab/cmdline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "kabfmt/except.h"
#include "support/scratch.h"

namespace {

using Args = std::vector<std::string>;

// Parses `args` (without the program name) into `cmd`; the strings must
// outlive `cmd`, whose option values point into them.
void Parse(CCmdLine &cmd, Args &args) {
    // The first slot stands for the program name, as in the argv of main, so the options begin at
    // index 1 and the count includes it. The vector needs a char pointer, hence the cast on the
    // literal.
    std::vector<char *> argv{const_cast<char *>("qorkab")};
    // Taken by reference, because data() of a loop copy would dangle after its turn while cmd goes
    // on pointing at it.
    for (std::string &a : args)
        argv.push_back(a.data());
    // The array has no closing null pointer as main's argv has, so the count is the sole end mark.
    // The array dies on return; the strings it points to belong to the caller.
    cmd.SetOptions(static_cast<int>(argv.size()), argv.data());
}

// The exception that `action` raises; fails the test when none.
CExcept ErrorOf(const std::function<void()> &action) {
    // Catches CExcept alone. Another exception type passes through to the test framework, which
    // fails the test with it.
    try {
        action();
    } catch (const CExcept &e) {
        return e;
    }
    ADD_FAILURE() << "no error raised";
    return CExcept("none", 0, false);
}

// The arguments come by value, so the strings live in this frame as long as cmd does. The
// exception leaves as a copy and outlasts both.
CExcept ParseError(Args args) {
    CCmdLine cmd;
    return ErrorOf([&] { Parse(cmd, args); });
}

// Copies the names in the order the command line keeps them, so a comparison with an Args literal
// checks the order as well as the contents.
std::vector<std::string> Files(const CCmdLine &cmd) { return {cmd.m_lFiles.begin(), cmd.m_lFiles.end()}; }

// One row of a table: the words as typed, a predicate run on the parsed command line, and the text
// shown when the predicate is false.
struct OptionCase {
    Args args;
    std::function<bool(const CCmdLine &)> holds;
    const char *why;
};

// Several rows differ just in where a letter stands, because position changes its meaning. S alone
// is the signing command, in -cS it adds signing to create with signature processing on, and in
// -Sc that processing stays off. With a reading command S leads to verification whether it comes
// before or after.
TEST(CmdLineOptions, SetWhatTheyName) {
    const OptionCase cases[] = {
        {{"-cvf", "a.zul", "x"},
         [](const CCmdLine &c) {
             // In -cvf the letter f takes the following word, so a.zul becomes the archive value
             // and x is left as the one file. Wrapping the char pointer in std::string compares
             // the text, not the address.
             return c.m_iCommand == kCmdCreate && c.m_bVerbose && std::string(c.m_pArchives) == "a.zul" &&
                    Files(c) == Args{"x"};
         },
         "f takes the next argument"},
        {{"-cvfx", "a.zul", "x"},
         [](const CCmdLine &c) { return c.m_iCommand == kCmdCreate && Files(c) == Args{"x"}; },
         "letters after f are ignored"},
        {{"-tx"}, [](const CCmdLine &c) { return c.m_iCommand == kCmdExtract; }, "last command letter wins"},
        {{"-cS"},
         [](const CCmdLine &c) { return c.m_iCommand == kCmdCreate && c.m_bSign && c.m_bSignatureProcessing; },
         "S after c signs while creating"},
        {{"-Sc"},
         [](const CCmdLine &c) { return c.m_iCommand == kCmdCreate && c.m_bSign && !c.m_bSignatureProcessing; },
         "S before c leaves signature processing off"},
        {{"-S"},
         [](const CCmdLine &c) { return c.m_iCommand == kCmdSign && !c.m_bSignatureProcessing; },
         "S alone signs an existing archive"},
        {{"-V", "-S"},
         [](const CCmdLine &c) { return c.m_iCommand == kCmdSign && !c.m_bSignatureProcessing; },
         "S alone clears an earlier -V"},
        {{"-tS"},
         [](const CCmdLine &c) { return c.m_iCommand == kCmdList && c.m_bSign && c.m_bSignatureProcessing; },
         "S after t verifies"},
        {{"-dS"},
         [](const CCmdLine &c) { return c.m_iCommand == kCmdTest && c.m_bSignatureProcessing; },
         "S after d verifies"},
        {{"-Sd"},
         [](const CCmdLine &c) { return c.m_iCommand == kCmdTest && c.m_bSignatureProcessing; },
         "S before a reading command verifies too"},
        {{"-S", "-x"},
         [](const CCmdLine &c) { return c.m_iCommand == kCmdExtract && c.m_bSignatureProcessing; },
         "S in an earlier word before x verifies"},
        {{"-xS"},
         [](const CCmdLine &c) { return c.m_iCommand == kCmdExtract && c.m_bSignatureProcessing; },
         "S after x verifies"},
        {{"-M"},
         [](const CCmdLine &c) { return c.m_iCommand == kCmdVerifyManifest && c.m_bSignatureProcessing; },
         "M alone verifies a manifest"},
        {{"-tM"},
         [](const CCmdLine &c) { return c.m_iCommand == kCmdList && c.m_bSignatureProcessing; },
         "M after a command only verifies"},
        {{"-sinrgv"},
         [](const CCmdLine &c) {
             // Not all of these are switched on by a letter. m_bResolveLinks must be off, and
             // m_bSetDirPerms must still be on because neither h nor j is in the word.
             return c.m_bSpaceCheck && c.m_bIgnoreInaccessible && c.m_bStatistics && !c.m_bResolveLinks &&
                    c.m_bIgnoreCase && c.m_bVerbose && c.m_bSetDirPerms;
         },
         "flag letters"},
        {{"-xj"}, [](const CCmdLine &c) { return c.m_bForce && !c.m_bSetDirPerms; }, "j includes h"},
        {{"-h"}, [](const CCmdLine &c) { return !c.m_bForce && !c.m_bSetDirPerms; }, "word -h"},
        {{"-lower", "-flat", "-xnopvalid", "-V", "-e", "-g", "-n", "-P", "-v"},
         [](const CCmdLine &c) {
             // The kCmdNone check shows that the longer words are matched whole: -xnopvalid starts
             // with x and -flat contains t, yet neither selects a command.
             return c.m_bLower && c.m_bFlat && c.m_bNoPathValidation && c.m_bSignatureProcessing && c.m_bRedirect &&
                    c.m_bIgnoreCase && c.m_bStatistics && c.m_bAbsolutePaths && c.m_bVerbose &&
                    c.m_iCommand == kCmdNone;
         },
         "word flags"},
        {{"-X",   "x", "-T", "t", "-C",        "c", "-A",   "a",  "-R", "r", "-H",      "h", "-key",   "k", "-L", "l",
          "-pwd", "p", "-y", "y", "-manifest", "m", "-crl", "cr", "-F", "f", "-tsaurl", "u", "-proxy", "px"},
         [](const CCmdLine &c) {
             // Position i here belongs to position i of the expected list and to the i-th option
             // of the row. The values all differ, so one stored in the wrong field is noticed. A
             // new value option needs an entry in all three places.
             const char *values[] = {c.m_pXFile,    c.m_pTFile,   c.m_pCDir,      c.m_pAFile,  c.m_pRDir,
                                     c.m_pHashAlg,  c.m_pKeyFile, c.m_pCryptoLib, c.m_pPin,    c.m_pSigHash,
                                     c.m_pManifest, c.m_pCrl,     c.m_pSigFormat, c.m_pTsaUrl, c.m_pProxy};
             const Args expected{"x", "t", "c", "a", "r", "h", "k", "l", "p", "y", "m", "cr", "f", "u", "px"};
             // The null test comes first because comparing a std::string with a null char pointer
             // is undefined. The empty file list then shows that no value was also taken for a
             // file name.
             return std::equal(std::begin(values), std::end(values), expected.begin(),
                               [](const char *v, const std::string &e) { return v && e == v; }) &&
                    c.m_lFiles.empty();
         },
         "every value option takes its value"},
        {{"-p", "755"}, [](const CCmdLine &c) { return c.m_iPermMode == 0755; }, "octal mode"},
        {{"-p", " +17x"}, [](const CCmdLine &c) { return c.m_iPermMode == 017; }, "blank, sign, trailing text"},
        {{"-p", "7777"}, [](const CCmdLine &c) { return c.m_iPermMode == 07777; }, "largest mode"},
        {{"-p", "-0"}, [](const CCmdLine &c) { return c.m_iPermMode == 0; }, "minus zero is zero"},
        {{"-c", "-p"}, [](const CCmdLine &c) { return c.m_iPermMode == 0 && !c.m_pPText; }, "-p last takes nothing"},
        {{"-", "a", "-backup"},
         [](const CCmdLine &c) { return Files(c) == Args{"a"} && !c.m_bBackup; },
         "lone dash and -backup change nothing"},
    };
    for (const OptionCase &tc : cases) {
        // The row is const, but the parser needs writable characters, so it works on a copy.
        // Declared before cmd, the copy is destroyed after it.
        Args args = tc.args;
        // A new object for each row, since flags would carry over and a repeated value option is
        // an error.
        CCmdLine cmd;
        Parse(cmd, args);
        EXPECT_TRUE(tc.holds(cmd)) << tc.why;
    }
}

// The code is given twice, as a number and inside the message, so that the text and GetCode() are
// checked separately.
struct ErrorCase {
    Args args;
    std::string message;
    int code;
};

// Four refusals are covered: 18 for a repeated option, 19 for a missing value, 20 for an unknown
// letter and 27 for a bad mode. A repeat is noticed before a missing value, so the second -key
// gives 18, not 19. A value option does not take a word such as -P, but -p does take -7 and then
// refuses it as a number. Modes end at 7777: 10000 is refused, as is a run of sevens too long for
// 64 bits.
TEST(CmdLineOptions, RefuseMalformedOptions) {
    const ErrorCase cases[] = {
        {{"-cq9", "x"}, "QORKAB: unknown command option q9 (error 20). ", 20},
        {{"-cP"}, "QORKAB: unknown command option P (error 20). ", 20},
        {{"-c", "-f", "a.kab", "-f", "b.kab", "x"}, "QORKAB: f: use option only once (error 18). ", 18},
        {{"-cf", "a.kab", "-f", "b.kab"}, "QORKAB: f: use option only once (error 18). ", 18},
        {{"-key", "a", "-key"}, "QORKAB: key: use option only once (error 18). ", 18},
        {{"-x", "-f"}, "QORKAB: f-option specified without filename (error 19). ", 19},
        {{"-xvf"}, "QORKAB: f-option specified without filename (error 19). ", 19},
        {{"-c", "-C", "-P"}, "QORKAB: C-option specified without filename (error 19). ", 19},
        {{"-manifest"}, "QORKAB: manifest-option specified without filename (error 19). ", 19},
        {{"-c", "-p", "8", "x"}, "QORKAB: no octal value specified for p-option (error 27). ", 27},
        {{"-c", "-p", "-7", "x"}, "QORKAB: no octal value specified for p-option (error 27). ", 27},
        {{"-p", "10000"}, "QORKAB: no octal value specified for p-option (error 27). ", 27},
        {{"-p", "77777777777777777777777"}, "QORKAB: no octal value specified for p-option (error 27). ", 27},
        {{"-p", ""}, "QORKAB: no octal value specified for p-option (error 27). ", 27},
        {{"-p", "1", "-p", "2"}, "QORKAB: use p-option only once (error 18). ", 18},
    };
    for (const ErrorCase &tc : cases) {
        // An unrelated earlier failure must not show in the message.
        errno = ENOENT;
        const CExcept e = ParseError(tc.args);
        // The rows have no explanation field, so the first word of the command line labels a
        // failure.
        EXPECT_EQ(e.GetMsg(), tc.message) << tc.args[0];
        EXPECT_EQ(e.GetCode(), tc.code) << tc.args[0];
    }
}

// The archive list of a -f value.
std::vector<std::string> Archives(Args args) {
    // The names are copied out, so the result stays valid after cmd is gone. The list files are
    // not read here, as the archive list depends on the options alone.
    CCmdLine cmd;
    Parse(cmd, args);
    std::vector<std::string> names;
    for (const CCmdLine::ArchiveOfRun &archive : cmd.GetArchsToProcess())
        names.push_back(archive.name);
    return names;
}

// A value with a comma is split at commas alone, so "a b,c" gives "a b" and "c"; without a comma,
// blanks split it. A blank after a comma is dropped but one before it stays: "a ,b" gives "a " and
// "b". A blank at either end leaves an empty name, while a final comma adds none. The last row
// shows that a wildcard in the directory part is not expanded.
TEST(CmdLineArchives, SplitAtCommasOrBlanks) {
    const struct {
        const char *value;
        Args archives;
    } cases[] = {
        {"a b", {"a", "b"}},   {"a  b", {"a", "b"}}, {"a b,c", {"a b", "c"}}, {"a, b", {"a", "b"}},
        {"a ,b", {"a ", "b"}}, {"a,,b", {"a", "b"}}, {"a,", {"a"}},           {"a, ", {"a", ""}},
        {",a", {"", "a"}},     {" a", {"", "a"}},    {"a ", {"a", ""}},       {"x*/a.zul", {"x*/a.zul"}},
    };
    for (const auto &tc : cases)
        EXPECT_EQ(Archives({"-t", "-f", tc.value}), tc.archives) << '"' << tc.value << '"';
    // Without -f the list is not empty but holds the one default name.
    EXPECT_EQ(Archives({"-t"}), Args{"DEFAULT.ZUL"});
}

// The names are chosen to tell near misses apart. K.zul fits K*.zul but not K?.zul, k2.ZUL fits
// when case is ignored, and K1.zul.bak would fit if a pattern did not have to cover the whole
// name.
class CmdLineWildcards : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char *name : {"K1.zul", "K.zul", "k2.ZUL", "K1.zul.bak", "other"})
            dir.Write(name, "");
    }
    // A directory yields its names in no fixed order, so they are sorted before comparing. The
    // sort goes by bytes, which puts K.zul before K1.zul and capitals before small letters.
    std::vector<std::string> Sorted(Args args) {
        std::vector<std::string> names = Archives(std::move(args));
        std::sort(names.begin(), names.end());
        return names;
    }
    testsupport::ScratchDir dir;
};

TEST_F(CmdLineWildcards, ExpandNamesOfTheDirectory) {
    // The path becomes part of -f values, so it must contain no blank, comma or wildcard, or the
    // value would be split or expanded at the wrong place.
    const std::string d = dir.path();
    EXPECT_EQ(Sorted({"-t", "-f", d + "/K*.zul"}), (Args{d + "/K.zul", d + "/K1.zul"}));
    EXPECT_EQ(Sorted({"-t", "-f", d + "/K?.zul other"}), (Args{d + "/K1.zul", "other"}))
        << "only names with wildcards are expanded";
    EXPECT_EQ(Sorted({"-tg", "-f", d + "/k*.ZUL"}), (Args{d + "/K.zul", d + "/K1.zul", d + "/k2.ZUL"}));
    EXPECT_EQ(Sorted({"-t", "-g", "-f", d + "/OTHER"}), (Args{d + "/other"})) << "-g expands plain names too";
    // A pattern that fits nothing gives an empty list; the pattern itself is not kept as a name.
    EXPECT_TRUE(Sorted({"-t", "-f", d + "/Q*"}).empty());
    // With -g a plain name is looked up in its directory too, and a directory that does not exist
    // gives no names rather than an error.
    EXPECT_TRUE(Sorted({"-t", "-g", "-f", d + "/nowhere/x"}).empty());
}

// The prefix typed before the pattern must reappear on the names found, and be absent when none
// was typed. This needs relative patterns, so the test works inside the scratch directory for a
// while.
TEST_F(CmdLineWildcards, KeepTheRelativePrefix) {
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const auto plain = Sorted({"-t", "-f", "K?.zul"});
    const auto dotted = Sorted({"-t", "-f", "./K?.zul"});
    // The backslash counts as a directory separator and comes out as a slash, so the result equals
    // that of ./K?.zul.
    const auto backslash = Sorted({"-t", "-f", ".\\K?.zul"});
    // The results are held in locals so that the former directory is back before they are
    // compared.
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(plain, Args{"K1.zul"});
    EXPECT_EQ(dotted, Args{"./K1.zul"});
    EXPECT_EQ(backslash, Args{"./K1.zul"});
}

// Compares addresses: the second call must hand out the same stored list, so a reference from the
// first call still refers to the current one.
TEST(CmdLineArchives, BuiltOnce) {
    Args args{"-t", "-f", "a"};
    CCmdLine cmd;
    Parse(cmd, args);
    const auto *first = &cmd.GetArchsToProcess();
    EXPECT_EQ(&cmd.GetArchsToProcess(), first);
    // Fatal on purpose, because front() on an empty list is undefined.
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ(first->front().name, "a");
}

// Parses the arguments, then reads the list files as a run does.
void ReadLists(CCmdLine &cmd, Args &args) {
    // Parsing opens no list file; it merely keeps the names given with -A, -X and -T. The two
    // calls after it do the reading, so they must follow it.
    Parse(cmd, args);
    cmd.MergeFileLists();
    cmd.ProcessRenameList();
}

// The command line is a member here, so tests can look at it after Read has returned. The argument
// strings must therefore be kept as well.
class CmdLineListFiles : public ::testing::Test {
  protected:
    void Read(Args args) {
        // Moved into the member before parsing, because cmd goes on pointing into these strings
        // after this function ends.
        m_args = std::move(args);
        ReadLists(cmd, m_args);
    }
    std::string Path(const std::string &name) const { return dir / name; }
    // Uses a command line of its own, so one test can provoke several errors without an option
    // counting as repeated.
    CExcept ReadError(Args args) {
        CCmdLine fresh;
        return ErrorOf([&] { ReadLists(fresh, args); });
    }

    testsupport::ScratchDir dir;
    CCmdLine cmd;
    Args m_args;
};

// A # starts a comment in the first column alone: "#c" is dropped, while "  #d" becomes the name
// "#d". Blanks and the carriage return around a name go, backslashes become slashes, and the line
// of blanks shows up as an empty name. The last line counts without a line break. With -A the name
// from the command line is cleaned in the same way, and the merged list comes out sorted, without
// b and y.
TEST_F(CmdLineListFiles, IncludeAndExclude) {
    dir.Write("in.lst", "b\n#c\n\n  #d\n a\\x \r\n   \nz\ny");
    dir.Write("ex.lst", "# comment\n y \nb\n");
    Read({"-c", "-A", Path("in.lst"), "-X", Path("ex.lst"), " q\\r/ "});
    EXPECT_EQ(Files(cmd), (Args{"", "#d", "a/x", "q/r/", "z"}));
    EXPECT_EQ(cmd.m_lExclude, (std::list<std::string>{"b", "y"}));
}

// Without -A the names from the command line are not cleaned, so b\c keeps its backslash, but the
// exclusion of a still applies.
TEST_F(CmdLineListFiles, ExcludeWithoutIncludeKeepsNamesAsGiven) {
    dir.Write("ex.lst", "a\n");
    Read({"-c", "-X", Path("ex.lst"), "b\\c", "a"});
    EXPECT_EQ(Files(cmd), Args{"b\\c"});
}

// Without a bar, the first blank separates the names, so "e f g" renames e to "f g". The later of
// two lines for one name wins, giving a the new name b2. Unlike in an include list, a # after
// blanks still starts a comment here. Either side may end up empty, as "|n" and the line with w
// show.
TEST_F(CmdLineListFiles, Renames) {
    dir.Write("t.lst", "a|b\n"
                       "c d\n"
                       "e f g\n"
                       "  # comment\n"
                       "\n"
                       "   \n"
                       "|n\n"
                       " h\\i | j\\k \n"
                       "a|b2\n"
                       "w\t \n"
                       "r|s\r\n");
    Read({"-c", "-T", Path("t.lst")});
    const std::map<std::string, std::string> expected{{"a", "b2"},    {"c", "d"}, {"e", "f g"}, {"", "n"},
                                                      {"h/i", "j/k"}, {"w", ""},  {"r", "s"}};
    EXPECT_EQ(cmd.m_mRename, expected);
    std::string name = "keep";
    cmd.FindNewName("h/i", name);
    EXPECT_EQ(name, "j/k");
    cmd.FindNewName("x", name);
    EXPECT_EQ(name, "j/k") << "unknown names leave the new name alone";
}

// The first line is valid, so the error must come from the second. A new name is missing in each
// form, with or without a bar, a blank or a line break; the carriage return of "a\r\n" does not
// count as a separator.
TEST_F(CmdLineListFiles, BadRenameLines) {
    for (const char *line : {"a|\n", "a\n", "a \n", "a|", "a\r\n"}) {
        dir.Write("t.lst", std::string("ok ok\n") + line);
        const CExcept e = ReadError({"-c", "-T", Path("t.lst")});
        EXPECT_EQ(e.GetMsg(), "QORKAB: wrong format in file " + Path("t.lst") + " (error 43). ") << line;
        EXPECT_EQ(e.GetCode(), 43);
    }
}

// Here the system's reason follows the code in the message, since a system call has really failed.
// All three options must give the same error, whichever of the two reading steps opens the file.
TEST_F(CmdLineListFiles, MissingFilesAreOpenErrors) {
    for (const char *option : {"-A", "-X", "-T"}) {
        const CExcept e = ReadError({"-c", option, Path("nosuch.lst")});
        EXPECT_EQ(e.GetMsg(), "QORKAB: error opening " + Path("nosuch.lst") + " (error 6). No such file or directory")
            << option;
        EXPECT_EQ(e.GetCode(), 6);
    }
}

// One trailing slash is removed, so "x//" becomes "x/" and "/" becomes empty. Duplicates are
// dropped after that, which is why "dir/" and "dir" leave one name. A lone dot turns into a single
// "*" that goes to the end, although it would sort before the letters.
TEST(CmdLineFormat, NormaliseTheFileList) {
    const struct {
        Args files;
        Args formatted;
    } cases[] = {
        {{"dir/", "dir"}, {"dir"}},
        {{"x//", "a\\b\\", "/"}, {"", "a/b", "x/"}},
        {{"b", ".", "a", "."}, {"a", "b", "*"}},
        {{"*", "."}, {"*"}},
        {{".hidden"}, {".hidden"}},
    };
    for (const auto &tc : cases) {
        Args args = tc.files;
        args.insert(args.begin(), "-c");
        CCmdLine cmd;
        Parse(cmd, args);
        cmd.FormatFilenames();
        EXPECT_EQ(Files(cmd), tc.formatted) << tc.files[0];
    }
}

} // namespace
