// Release information: the version report, version requests, release texts
// and the release utilities.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/rel/qorrel.h"
#include "base/rel/rel_internal.h"

namespace {

// Gathers the pieces in which the report is handed out, so the tests see it as one text.
std::string Report(int loadDb, int kind) {
    std::string text;
    RelPrint2NoExit(loadDb, kind, [&text](const char *piece) { text += piece; });
    return text;
}

// Values start at column 30, so the continuation lines of a list begin with this many blanks.
const std::string kBlanks30(30, ' ');

std::string ExpectedHead(const char *name) {
    return std::string("\n--------------------\n") + name +
           " information\n--------------------\n"
           "\nkernel release                793\n"
           "\nkernel make variant           793_REL\n";
}

std::string ExpectedBuild() {
    return std::string("\ncompiled on                   Linux x86_64 Debian 12 g++  for linuxx86_64\n"
                       "\ncompiled for                  64 BIT\n"
                       "\ncompilation mode              Non-Unicode\n"
                       "\ncompile time                  ") +
           rel_compile_time + "\n";
}

std::string ExpectedEnvironment() {
    // One line per supported release; the list closes with a line of blanks alone before the next
    // heading.
    return "\n\n---------------------\nsupported environment\n---------------------\n"
           "\ndatabase (QOR, table QRELS)   789\n" +
           kBlanks30 + "790\n" + kBlanks30 + "791\n" + kBlanks30 + "792\n" + kBlanks30 + "793\n" + kBlanks30 +
           "\noperating system\nLinux\n";
}

TEST(RelPrint2NoExit, FullReportOfTheArchiveTool) {
    // The source id joins update level 0 and patch number 100 to 0.100. Patch rows come newest
    // first.
    std::string expected = ExpectedHead("QORKAB") + "\nDBMS client library           \n" + ExpectedBuild() +
                           "\nupdate level                  0\n"
                           "\npatch number                  100\n"
                           "\nsource id                     0.100\n"
                           "\nMZT compatibility level       1\n"
                           "\nPA_TOK compatibility level    1200\n" +
                           ExpectedEnvironment() +
                           "\n\n---------------------------\nQORKAB patch information\n"
                           "---------------------------\n"
                           "( 0.100) QORKAB: invalid UTF-8 sequences in entry names never convert to '/' "
                           "(note 1006)\n"
                           "( 0.040) Database layer: empty descriptions for the in-memory store "
                           "(note 1005)\n"
                           "( 0.030) QORKAB: -p refuses modes outside 0 to 07777 (note 1004)\n"
                           "( 0.020) Trace and error information: location of error lines (note 1003)\n"
                           "( 0.010) QORKAB: archives of format version 2.01 with signed manifests "
                           "(note 1002)\n"
                           "( 0.000) First delivery of release 793 (note 1001)\n";
    EXPECT_EQ(Report(1, REL_KIND_QORKAB), expected);
}

TEST(RelPrint2NoExit, WithoutDatabaseDetails) {
    // Without database details the client library line and the patch section both go, so the
    // supported environment ends the report.
    std::string report = Report(0, REL_KIND_QORKAB);
    EXPECT_EQ(report.find("DBMS client library"), std::string::npos);
    EXPECT_EQ(report.find("patch information"), std::string::npos);
    EXPECT_TRUE(report.ends_with(ExpectedEnvironment())) << report;
}

TEST(RelPrint2NoExit, UnknownKindIsAnExecutable) {
    std::string report = Report(1, REL_EXE_KINDS);
    EXPECT_TRUE(report.starts_with(ExpectedHead("executable"))) << report;
}

TEST(RelPrint2NoExit, ValuesStandInColumn30) {
    std::string report = Report(1, REL_KIND_QORKAB);
    const std::vector<std::string> labels = {"kernel release", "compiled for", "update level", "source id",
                                             "PA_TOK compatibility level"};
    for (const std::string &label : labels) {
        // The leading line break ties the label to the start of a line; otherwise it could match
        // in the middle of one.
        size_t at = report.find("\n" + label);
        ASSERT_NE(at, std::string::npos) << label;
        std::string line = report.substr(at + 1, report.find('\n', at + 1) - at - 1);
        ASSERT_GT(line.size(), 30u) << line;
        // The search starts right after the label, so the first non-blank it finds is the column
        // of the value.
        EXPECT_EQ(line.find_first_not_of(' ', label.size()), 30u) << line;
    }
}

TEST(RelPrint2, EndsTheProcessWithStatusZero) {
    // These calls end the process, so EXPECT_EXIT runs them in a child. An argument count of 1
    // counts as a version request, which is why RelPrintNew exits too.
    EXPECT_EXIT(RelPrint2(1, REL_KIND_QORKAB), testing::ExitedWithCode(0), "");
    const char *argv[] = {"qorkab"};
    EXPECT_EXIT(RelPrintNew(1, argv, REL_KIND_QORKAB), testing::ExitedWithCode(0), "");
}

TEST(RelPrintNewNoExit, PrintsOnlyWhenAsked) {
    std::string text;
    RelOutput collect = [&text](const char *piece) { text += piece; };
    const char *asked[] = {"prog", "-version"};
    const char *notAsked[] = {"prog", "-x", "y"};
    EXPECT_EQ(RelPrintNewNoExit(3, notAsked, REL_KIND_QORKAB, collect), 0);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(RelPrintNewNoExit(2, asked, REL_KIND_QORKAB, collect), 1);
    // -version asks for the version without database details.
    EXPECT_EQ(text, Report(0, REL_KIND_QORKAB));
}

TEST(RelPrintNewNoExit, ProgramNameDecidesKindThree) {
    // The name is what follows the last '/' or '\', without ".exe" and in capitals, so the second
    // row becomes "ZORVCHECK". A name that is too long or not known falls back to the plain one
    // for kind 3.
    struct Case {
        const char *argv0;
        const char *name;
    } const cases[] = {
        {"/usr/bin/zorvcheck", "ZORVCHECK"},
        {"C:\\bin/x\\zorvcheck.exe", "ZORVCHECK"},
        {"/opt/zorvcheck_and_more_than_15", "QORPRG03"}, // too long: no name at all
        {"other", "QORPRG03"},
    };
    for (const Case &c : cases) {
        std::string text;
        const char *argv[] = {c.argv0};
        RelPrintNewNoExit(1, argv, REL_KIND_FROM_NAME, [&text](const char *p) { text += p; });
        EXPECT_TRUE(text.starts_with(ExpectedHead(c.name))) << c.argv0;
    }
}

TEST(VersionRequests, ArgumentTable) {
    // An argument count of 0 or 1 is a version request; with 2 the option must match in full,
    // ignoring case; with 3 even "-v" does not count. Database details are dropped for "-version"
    // alone, and are reported as wanted even where no version was asked for, as with "-x".
    struct Case {
        int argc;
        const char *arg;
        int version;
        int loadDb;
    } const cases[] = {
        {0, nullptr, 1, 1},    {1, nullptr, 1, 1},     {2, "-v", 1, 1}, {2, "-V", 1, 1}, {2, "-version", 0 + 1, 0},
        {2, "-VeRsIoN", 1, 0}, {2, "-versionx", 0, 1}, {2, "-x", 0, 1}, {2, "", 0, 1},   {3, "-v", 0, 1},
    };
    for (const Case &c : cases) {
        // The array holds three entries in all cases; argc alone says how of them many count.
        const char *argv[] = {"prog", c.arg, "more"};
        EXPECT_EQ(IsVersionRequested(c.argc, argv), c.version) << c.argc << " " << (c.arg ? c.arg : "");
        EXPECT_EQ(IsLoadDbRequested(c.argc, argv, REL_KIND_QORKAB), c.loadDb) << (c.arg ? c.arg : "");
        EXPECT_EQ(IsLoadDbRequested(c.argc, argv, REL_KIND_NO_DB), 0);
    }
}

TEST(VersionRequests, CompatibilityLevel) {
    const char *argv[] = {"prog", "-COMPATIBILITY_level"};
    EXPECT_EQ(IsCompatibilitylevelRequested(2, argv), 1);
    EXPECT_EQ(IsCompatibilitylevelRequested(1, argv), 0);
    EXPECT_EQ(GetCompatibilitylevel(), 1);
}

TEST(Qorrelease2int, ReleaseTexts) {
    // In the 40 series A counts 10, and J and S repeat the number of the letter before, so Z gives
    // 4240, not 4260. In the 27 and 30 series the count starts one lower: D adds 30 and J adds 90.
    // Case does not matter, and unreadable, empty or null text gives -1.
    struct Case {
        const char *text;
        int number;
    } const cases[] = {
        {"812", 8120}, {"45B", 4520}, {"51K", 5200}, {"27D", 2730}, {"310", 3040}, {"72L", 7250},
        {"793", 7930}, {"40A", 4010}, {"40I", 4090}, {"40J", 4090}, {"40R", 4170}, {"40S", 4170},
        {"40Z", 4240}, {"455", 4505}, {"30i", 3080}, {"30J", 3090}, {"45b", 4520}, {"81A", -1}, // a letter above 7000
        {"301", -1},                                                                            // a digit below 4000
        {"8X2", -1},   {"X12", -1},   {"81-", -1},   {"8", -1},     {"", -1},      {nullptr, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qorrelease2int(c.text), c.number) << (c.text ? c.text : "(null)");
}

TEST(RelCompare, ListsAndTheSkipSwitch) {
    // Cleared first, since a value inherited from the environment would change the results.
    unsetenv("QOR_SKIP_VERSIONCHECK");
    EXPECT_EQ(RelCompare(REL_LIST_DB_RELEASES, "7901", 3), 1); // "790" in 3 characters
    EXPECT_EQ(RelCompare(REL_LIST_DB_RELEASES, "7501", 3), 0);
    EXPECT_EQ(RelCompare(REL_LIST_OPSYS, "Linux", 5), 1);
    // The given length limits the comparison, so "Lin" in 3 characters passes for "Linux".
    EXPECT_EQ(RelCompare(REL_LIST_OPSYS, "Lin", 3), 1);
    EXPECT_EQ(RelCompare(2, "793", 3), 0);
    // The switch needs "YES" in capitals. Once on, it answers 1 even for list 2, which gave 0
    // before.
    setenv("QOR_SKIP_VERSIONCHECK", "yes", 1);
    EXPECT_EQ(RelCompare(REL_LIST_DB_RELEASES, "7501", 3), 0);
    setenv("QOR_SKIP_VERSIONCHECK", "YES", 1);
    EXPECT_EQ(RelCompare(2, "anything", 8), 1);
    unsetenv("QOR_SKIP_VERSIONCHECK");
}

TEST(RunningCompatibly, DatabaseReleaseAgainstTheSequence) {
    // In these rows 0 means that the database is level with the release or ahead of it, 1 that it
    // is older but supported, and 2 that its release is empty. 8 comes from the release 999, with
    // a database that is otherwise accepted. "800" lies above our own release and gets 16, like
    // unreadable text.
    struct Case {
        const char *db;
        const char *release;
        int result;
    } const cases[] = {
        {"", nullptr, 2},     {"789", "793", 1},   {"793", "793", 0},
        {"793", "789", 0},    {"791", nullptr, 1}, // own release 793
        {"791", "999", 8},    {"780", nullptr, 4}, // known number below our own
        {"800", nullptr, 16}, {"x", nullptr, 16},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RelIRunningCompatibly(c.db, c.release), c.result) << c.db;
    EXPECT_EQ(RunningCompatibly(nullptr), 2); // this program has no database layer
    EXPECT_EQ(get_qorreleaseno(), -1);
}

TEST(Patches, RelevanceLevelAndLines) {
    int update = -1;
    int patch = -1;
    GetPatchLevel(REL_KIND_QORKAB, &update, &patch);
    EXPECT_EQ(update, 0);
    EXPECT_EQ(patch, 100);
    GetPatchLevel(0, &update, &patch);
    EXPECT_EQ(patch, 40); // rows of other programs do not count

    int count = -1;
    const char *const *lines = GetPatchTextsAndNumber(REL_KIND_ALL, &count);
    EXPECT_EQ(count, static_cast<int>(patch_info_count));
    EXPECT_EQ(lines[count], nullptr);
    for (int i = 0; i < count; ++i) {
        EXPECT_LE(std::string(lines[i]).size(), 99u);
        // Newest row first; the report cuts a title after 70 characters,
        // so each title must fit and stand whole in its line.
        const PatchInfoRow &row = patch_info[patch_info_count - 1 - i];
        EXPECT_LE(std::string(row.title).size(), 70u) << row.note;
        EXPECT_NE(std::string(lines[i]).find(std::string(row.title) + " (note " + std::to_string(row.note) + ")"),
                  std::string::npos)
            << lines[i];
    }
    GetPatchTextsAndNumber(0, &count);
    // The three general rows remain: 0.040, 0.020 and 0.000 in the full report above.
    EXPECT_EQ(count, 3);
}

TEST(Patches, DatabaseTypeFiltersRows) {
    // The type is fixed once per process: look at it in a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("dbms_type", "kvs", 1); // the short form of KEYVALUE
            int count = 0;
            GetPatchTextsAndNumber(REL_KIND_QORKAB, &count);
            std::exit(count == 5 ? 0 : 1); // the MEMORY row drops out, ALL rows stay
        },
        testing::ExitedWithCode(0), "");
}

TEST(Names, ProgramTables) {
    EXPECT_STREQ(GetExecutableName(REL_KIND_QORKAB), "QORKAB");
    EXPECT_STREQ(GetExecutableVersionCommand(REL_KIND_QORKAB), "QORKAB -version");
    EXPECT_STREQ(GetExecutableName(62), "QORPRG62");
    // 63 is the first kind past the named ones and -1 lies below them; both get the general name,
    // and 63 has an empty command.
    EXPECT_STREQ(GetExecutableName(63), "executable");
    EXPECT_STREQ(GetExecutableName(-1), "executable");
    EXPECT_STREQ(GetExecutableVersionCommand(63), "");
    EXPECT_STREQ(GetPatchExecutableName("qorprg01"), "QORPRG01");
    // Names that are not in the table come back unchanged, in both directions.
    EXPECT_STREQ(GetPatchExecutableName("unknown"), "unknown");
    EXPECT_STREQ(GetPatchArchiveName("QORPRG07"), "qorprg07");
    EXPECT_STREQ(GetPatchArchiveName("unknown"), "unknown");
}

TEST(DatabaseLayer, EmptyAndRefusing) {
    unsetenv("dbms_type");
    const DbDescription *db = db_describe();
    EXPECT_STREQ(db->name, "");
    EXPECT_STREQ(db->clientLibrary, "");
    EXPECT_EQ(db->servers[0], nullptr);
    // db_describe takes up a change of the variable between two calls. The name is padded to 32
    // characters: 6 + 26.
    setenv("dbms_type", "MEMORY", 1);
    EXPECT_EQ(std::string(db_describe()->name), "MEMORY" + std::string(26, ' '));
    char name[REL_DB_NAME_LEN + 1] = "";
    EXPECT_EQ(DbSlControl(0, name), 1);
    EXPECT_EQ(std::string(name).size(), REL_DB_NAME_LEN);
    unsetenv("dbms_type");
    EXPECT_EQ(db_dsql2(1), -1);
    EXPECT_EQ(db_rtab0(1), -1);
    EXPECT_EQ(NotifyPatchHistory(REL_KIND_QORKAB), 0);
}

TEST(QorRelSetHostname, CutsToTheBuffer) {
    // A buffer of one byte has room for the terminator alone.
    char one[1] = {'x'};
    QorRelSetHostname(one, 1);
    EXPECT_EQ(one[0], '\0');
    char two[2] = {'x', 'x'};
    QorRelSetHostname(two, 2);
    EXPECT_EQ(two[1], '\0');
    // A null buffer is ignored, and with size 0 not even a terminator is written.
    QorRelSetHostname(nullptr, 10);
    char untouched[4] = "abc";
    QorRelSetHostname(untouched, 0);
    EXPECT_STREQ(untouched, "abc");
}

} // namespace
