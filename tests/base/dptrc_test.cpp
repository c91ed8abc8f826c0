// Trace writer: file headers, line formats, components and their levels,
// continuation of lines, time stamps, backups, switching, patterns, the
// file-size hook, and whole lines from many threads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <regex>
#include <set>
#include <thread>

#include "base/ux/uxrunfiles.h"
#include "trace_fixture.h"

namespace {

using tracetest::Header;
using tracetest::ResetTrace;
using tracetest::TraceFile;

TEST_F(TraceFile, HeaderTruncatesInModeOneAndAppendsInModeTwo) {
    Open(2);
    EXPECT_EQ(ct_level, 2);
    DpTrc(tf, "one line\n");
    EXPECT_EQ(Content(), Header("t.trc", 2) + "one line\n");
    CTrcFileClose(tf);
    Open(2, 1);
    EXPECT_EQ(Content(), Header("t.trc", 2)) << "mode 1 truncates";
    CTrcFileClose(tf);
    Open(2, 2);
    EXPECT_EQ(Content(), Header("t.trc", 2) + Header("t.trc", 2)) << "mode 2 appends a header";
}

// A trace file name that someone else prepared is never followed: a link
// or a second name of a victim file leaves the victim as it was, and the
// trace goes to standard error.  A new file gets no wider mode than the
// process's umask allows.
TEST_F(TraceFile, PlantedLinksAreNotFollowed) {
    const std::string victim = dir / "victim";
    const struct {
        const char *name;
        int (*plant)(const char *, const char *);
    } cases[] = {{"symbolic.trc", symlink}, {"hard.trc", link}};
    for (const auto &k : cases) {
        for (int mode : {1, 2}) {
            ResetTrace();
            dir.Write("victim", "unmodified");
            const std::string planted = dir / k.name;
            std::remove(planted.c_str());
            ASSERT_EQ(k.plant(victim.c_str(), planted.c_str()), 0);
            testing::internal::CaptureStderr();
            EXPECT_EQ(CTrcInit(planted.c_str(), mode, 2), stderr) << k.name << " mode " << mode;
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(dir.Read("victim"), "unmodified") << k.name << " mode " << mode;
        }
    }
    ResetTrace();
    const mode_t old = umask(077);
    Open(2);
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A name that holds one of the run's files (an archive the run reads, of
// the trace's name) is never taken for the trace: the trace goes to
// standard error.  Once the run's files are forgotten it is.
TEST_F(TraceFile, TheRunsOwnFilesAreNotTakenForTheTrace) {
    dir.Write("archive", "run's input");
    struct stat st {};
    ASSERT_EQ(stat((dir / "archive").c_str(), &st), 0);
    QorRunFilesAdd(st.st_dev, st.st_ino);
    testing::internal::CaptureStderr();
    EXPECT_EQ(CTrcInit((dir / "archive").c_str(), 1, 2), stderr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(dir.Read("archive"), "run's input");
    QorRunFilesReset();
    ResetTrace();
    EXPECT_NE(CTrcInit((dir / "archive").c_str(), 1, 2), stderr);
}

// A name the run will read (a file it looks for that is not there yet) is
// not taken for the trace either, by any path to its place, and nothing is
// made there; a name beside it is taken.
TEST_F(TraceFile, ANameTheRunReadsIsNotTakenForTheTraceBeforeItExists) {
    dir.Write("sub/a", "");
    QorRunFilesAddName((dir / "sub/missing").c_str());
    for (const std::string &name : {dir / "sub/missing", dir / "sub/../sub/missing", dir / "sub//missing"}) {
        ResetTrace();
        testing::internal::CaptureStderr();
        EXPECT_EQ(CTrcInit(name.c_str(), 1, 2), stderr) << name;
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(dir.Exists("sub/missing")) << name;
    }
    ResetTrace();
    EXPECT_NE(CTrcInit((dir / "sub/other").c_str(), 1, 2), stderr);
    QorRunFilesReset();
}

// A file the run archives is not taken for the trace, nor one below a
// directory it archives, by any path to it; a new name there is, and so is
// a file beside.  What the run archives is asked for once, when a trace
// is opened, and forgotten with the run.
TEST_F(TraceFile, AFileTheRunArchivesIsNotTakenForTheTrace) {
    dir.Write("tree/sub/kept", "archived");
    dir.Write("single", "archived");
    dir.Write("beside", "");
    ASSERT_EQ(symlink("tree/sub", (dir / "link").c_str()), 0);
    int asked = 0;
    QorRunFilesArchivedBy([&] {
        ++asked;
        for (const char *archived : {"tree", "single"}) {
            struct stat st {};
            ASSERT_EQ(stat((dir / archived).c_str(), &st), 0);
            QorRunFilesAddArchived(st.st_dev, st.st_ino);
        }
    });
    EXPECT_EQ(asked, 0);
    for (const char *name : {"tree/sub/kept", "link/kept", "tree/../tree/sub/kept", "single"}) {
        ResetTrace();
        testing::internal::CaptureStderr();
        EXPECT_EQ(CTrcInit((dir / name).c_str(), 1, 2), stderr) << name;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(dir.Read(name), "archived") << name;
    }
    for (const char *name : {"tree/sub/new", "beside"}) {
        ResetTrace();
        EXPECT_NE(CTrcInit((dir / name).c_str(), 1, 2), stderr) << name;
    }
    EXPECT_EQ(asked, 1);
    QorRunFilesReset();
    ResetTrace();
    EXPECT_NE(CTrcInit((dir / "single").c_str(), 1, 2), stderr);
    EXPECT_EQ(asked, 1);
}

TEST_F(TraceFile, AFileThatCannotBeOpenedGoesToStandardError) {
    std::string missing = dir / "no/such/dir/x.trc";
    testing::internal::CaptureStderr();
    FILE *fp = CTrcInit(missing.c_str(), 1, 3);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fp, stderr);
    EXPECT_EQ(ct_level, 3);
    EXPECT_EQ(err, "*** ERROR => CTrcOpen: fopen " + missing + "\n" + Header("x.trc", 3));
}

TEST_F(TraceFile, ErrorWarningAndSystemErrorLinesEndWithTheLocation) {
    Open(2);
    CTrcSaveLocation("src/x.c", 7);
    DpTrcErr(tf, "plain error\n");
    DpTrcWarn(tf, "%s: bad value\n", "f");
    errno = ENOENT;
    DpSysErr(tf, "open %s", "a.txt");
    EXPECT_EQ(errno, ENOENT);
    DpTrcErrA7(tf, "seven-bit %d", 7);
    EXPECT_EQ(Body(), "*** ERROR => plain error [x.c          7]\n"
                      "*** WARNING => f: bad value [x.c          7]\n"
                      "*** ERROR => open a.txt (2: No such file or directory) [x.c          7]\n"
                      "*** ERROR => seven-bit 7 [x.c          7]\n");
}

TEST_F(TraceFile, ComponentsPrefixDropAndContinueTheirLines) {
    Open(3);
    CTRC_HDL a, m, x;
    ASSERT_EQ(CTrcNewComp('a', &a, nullptr), 0);
    ASSERT_EQ(CTrcNewComp('m', &m, nullptr), 0);
    ASSERT_EQ(CTrcNewComp('X', &x, nullptr), 0);
    static_cast<CTRC_COMP *>(x)->level = 3;
    CTRC_STATE state;
    CTrcTransHdl2(a, nullptr, &state, nullptr);
    EXPECT_EQ(state.letter, 'A');
    EXPECT_EQ(state.level, 1);
    CTrcTransHdl2(m, nullptr, &state, nullptr);
    EXPECT_EQ(state.letter, 'M');
    EXPECT_EQ(state.level, 3);

    DpTrc(a, "dropped: level 1 below EntLev 2\n");
    CTrcSaveLocation("a.c", 1);
    DpTrcErr(a, "written");
    DpTrc(m, "first ");
    DpTrc(m, "continued\n");
    DpTrc(m, "open");
    DpTrc(x, "other\n"); // closes M's open line first
    DpTrc(m, "open again");
    DpTrcNoThr(tf, "stream line\n"); // leaves the line state alone
    DpTrc(m, " still the same line\n");
    CTrcSetHdlIndent(x, 1);
    DpTrc(x, "a\nb\n");
    CTrcChangeHdlIndent(x, -5);
    DpTrc(x, "c\n");
    EXPECT_EQ(Body(), "A  *** ERROR => written [a.c          1]\n"
                      "M  first continued\n"
                      "M  open\n"
                      "X  other\n"
                      "M  open againstream line\n"
                      " still the same line\n"
                      "X    a\n"
                      "X    b\n"
                      "X  c\n");
}

// Closing the main file empties the component table: components made
// after the next open take the same slots, and what the earlier ones held
// is released (the leak checker of a sanitized build sees it otherwise).
TEST_F(TraceFile, ComponentsOfAClosedMainFileAreReleased) {
    CTRC_HDL first = nullptr;
    for (int round = 0; round < 2; ++round) {
        Open(2);
        CTRC_HDL a = nullptr;
        ASSERT_EQ(CTrcNewComp('a', &a, nullptr), 0);
        CTRC_HDL b = nullptr;
        ASSERT_EQ(CTrcNewComp('b', &b, nullptr), 0);
        if (round == 0) {
            first = a;
        }
        EXPECT_EQ(a, first);
        CTrcFileClose(ctrc_fp);
    }
}

TEST_F(TraceFile, TimeStampsComeWithANewSecondAndEvery40Lines) {
    ct_time_res = 1;
    std::vector<std::string> lines;
    for (int attempt = 0; attempt < 5; ++attempt) {
        Open(2);
        time_t start = time(nullptr);
        for (int i = 1; i <= 100; ++i) {
            DpTrc(tf, "line %d\n", i);
        }
        if (time(nullptr) == start) {
            lines = Lines();
            break;
        }
        CTrcFileClose(tf); // crossed a second: try again
    }
    ASSERT_FALSE(lines.empty());
    std::vector<int> stampedBefore;
    std::regex stamp("^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}$");
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (std::regex_match(lines[i], stamp)) {
            stampedBefore.push_back(std::stoi(lines[i + 1].substr(5)));
        }
    }
    EXPECT_EQ(stampedBefore, (std::vector<int>{1, 41, 81}));
    EXPECT_EQ(lines.size(), 103u);
}

TEST_F(TraceFile, StampLinesOfLevelOneAndOfComponents) {
    Open(1);
    ct_time_res = 1;
    CTRC_HDL x;
    ASSERT_EQ(CTrcNewComp('x', &x, nullptr), 0);
    CTrcSwitch("X", 3, 1, nullptr, nullptr);
    std::string before = Content();
    DpTrcNoTi(x, "no stamp\n");
    DpTrc(x, "stamped\n");
    std::string added = Content().substr(before.size());
    std::regex expected(
        "X  no stamp\nX  \nX [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\nX  stamped\n");
    EXPECT_TRUE(std::regex_match(added, expected)) << added;
}

// A line a component left open in one trace file is not continued in the
// next: that file's first line of the component starts with its prefix.
TEST_F(TraceFile, NewFileStartsWithNoLineOpen) {
    for (const char *left : {"open", "open\n"}) {
        SCOPED_TRACE(left);
        Open(2);
        CTRC_HDL x;
        ASSERT_EQ(CTrcNewComp('x', &x, nullptr), 0);
        CTrcSwitch("X", 3, 1, nullptr, nullptr);
        DpTrc(x, "%s", left);
        ResetTrace();
        Open(2);
        ASSERT_EQ(CTrcNewComp('x', &x, nullptr), 0);
        CTrcSwitch("X", 3, 1, nullptr, nullptr);
        const std::string before = Content();
        DpTrc(x, "next\n");
        EXPECT_EQ(Content().substr(before.size()), "X  next\n");
        ResetTrace();
    }
}

TEST_F(TraceFile, ComponentTableLimitsAndFilesOfTheirOwn) {
    CTRC_HDL h = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(CTrcNewComp('q', &h, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "*** ERROR => CTrcNewComp: not initialized\n");
    EXPECT_EQ(h, stderr);

    Open(2);
    std::string own = dir / "own.trc";
    CTRC_HDL file = CTrcThrOpen(own.c_str(), 1, 2);
    ASSERT_NE(file, nullptr);
    DpTrcNoTi(file, "to its own file\n");
    EXPECT_EQ(CTrcThrGetTraceLevel(file), CTRC_THR_LEVEL_ALL);
    EXPECT_EQ(CTrcThrSetTraceLevel(file, 1), 0);
    DpTrcNoTi(file, "dropped: its block's level is below EntLev\n");
    CTrcThrResetTrace();
    EXPECT_EQ(CTrcThrClose(file), 0);
    EXPECT_EQ(CTrcThrClose(file), -1) << "no stream any more";
    EXPECT_EQ(CTrcThrClose(stdout), -1);
    EXPECT_EQ(dir.Read("own.trc"), Header("own.trc", 2) + "to its own file\n") << "no letter, no prefix";

    CTRC_HDL last;
    ASSERT_EQ(CTrcLastComp('z', &last, nullptr), 0);
    CTrcSaveLocation("c.c", 3);
    EXPECT_EQ(CTrcNewComp('y', &h, nullptr), -1);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(Body().rfind("CTrcThrClose: illegal handle\n"
                           "CTrcThrClose: wrong handle\n"
                           "*** ERROR => CTrcNewComp called after CTrcLastComp [ctrccomp.cpp ",
                           0),
              0u);
}

TEST_F(TraceFile, BackupFilesRotate) {
    dir.Write("t.trc", "current");
    dir.Write("t.trc.old", "old");
    dir.Write("t.trc.old.1", "older");
    EXPECT_EQ(CTrcBackupFiles(path.c_str(), 3), 0);
    EXPECT_FALSE(dir.Exists("t.trc"));
    EXPECT_EQ(dir.Read("t.trc.old"), "current");
    EXPECT_EQ(dir.Read("t.trc.old.1"), "old");
    EXPECT_EQ(dir.Read("t.trc.old.2"), "older");
    EXPECT_EQ(CTrcBackupFiles((dir / "t.trc.old").c_str(), 0), 0);
    EXPECT_FALSE(dir.Exists("t.trc.old"));
}

TEST_F(TraceFile, SwitchSetsComponentLevelsAndReportsTheActiveOnes) {
    EXPECT_EQ(CTrcSwitch("A", 1, 2, nullptr, nullptr), -1) << "no trace file";
    Open(1);
    CTRC_HDL a, b, c;
    ASSERT_EQ(CTrcNewComp('A', &a, nullptr), 0);
    ASSERT_EQ(CTrcNewComp('B', &b, nullptr), 0);
    ASSERT_EQ(CTrcNewComp('C', &c, nullptr), 0);
    char *active = nullptr;
    int old = -1;
    ASSERT_EQ(CTrcSwitch("Ab", 3, 2, &active, &old), 0);
    EXPECT_STREQ(active, "all") << "the state before: every component at level 1";
    EXPECT_EQ(old, 1);
    EXPECT_EQ(CTrcCompLev(a), 3);
    EXPECT_EQ(CTrcCompLev(b), 1);
    EXPECT_EQ(CTrcCompLev(c), 0);
    EXPECT_EQ(ct_level, 2);
    ASSERT_EQ(CTrcSwitch(nullptr, 1, -1, &active, nullptr), 0);
    EXPECT_STREQ(active, "Ab");

    const struct {
        const char *letters;
        int mode, level;
        const char *active;
    } cases[] = {
        {"All", 3, 2, "All"},     {"all", 3, 2, "all"},
        {"Allb", 3, 2, "All, b"},                    // fewer at 1 than above: the exceptions in lower case
        {"Abc", 3, 2, "all, A"},  {"a", 2, 2, "bc"}, // mode 2 removes A
        {"All", 1, 2, nullptr},                      // "All" needs mode 3
    };
    for (const auto &k : cases) {
        int rc = CTrcSwitch(k.letters, k.mode, k.level, nullptr, nullptr);
        if (k.active == nullptr) {
            EXPECT_EQ(rc, -1) << k.letters;
            continue;
        }
        ASSERT_EQ(rc, 0) << k.letters;
        CTrcSwitch(nullptr, 1, -1, &active, nullptr);
        EXPECT_STREQ(active, k.active) << k.letters << " mode " << k.mode;
    }
    EXPECT_NE(Body().find("*  ACTIVE TRACE LEVEL           2\n*  ACTIVE TRACE COMPONENTS      Ab\n*\n"),
              std::string::npos);
}

TEST_F(TraceFile, PatternsAreFoundInWrittenLines) {
    Open(2);
    static int hits;
    hits = 0;
    ASSERT_EQ(DpTrcAddPattern("A", nullptr), 0);
    ASSERT_EQ(DpTrcAddPattern("B", nullptr), 0);
    ASSERT_EQ(DpTrcAddPattern("C", nullptr), 0);
    DpTrcRmPattern("B");
    char *texts[2] = {nullptr, nullptr};
    EXPECT_EQ(DpTrcGetPatterns(texts, 1), 2);
    EXPECT_STREQ(texts[0], "A");
    EXPECT_EQ(texts[1], nullptr);
    DpTrcRmAllPattern();
    DpTrcAddPattern("err*42", [](CTRC_HDL, const char *) { ++hits; });
    DpTrc(tf, "an error of 42 things\n");
    DpTrc(tf, "nothing here\n");
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(Body(), "an error of 42 things\n\nDpTrc: found match for pattern >err*42< in output\nnothing here\n");
    for (int i = 0; i < CTRC_MAX_PATTERNS - 1; ++i) {
        EXPECT_EQ(DpTrcAddPattern("p", nullptr), 0);
    }
    EXPECT_EQ(DpTrcAddPattern("one too many", nullptr), -1);

    const struct {
        const char *pattern, *line;
        bool match;
    } cases[] = {
        {"abc", "xxabcxx", true}, {"a?c", "xxabcxx", true},
        {"a*c", "a-----c", true}, {"*c", "xc", true}, // '*' first: tried at the start, runs over anything
        {"?c", "xxc", false},                         // '?' first: tried at the start only
        {"a\\*", "a*", true},     {"a\\*", "ab", false},
        {"a\\", "a\\", false}, // a pattern ending in '\' matches nothing
        {"abc", "ab", false},     {"x", "", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DpTrcPatternMatch(c.pattern, c.line, false), c.match) << c.pattern << " in " << c.line;
    }
}

TEST_F(TraceFile, FileSizeHookRunsOnceAndNotFromInside) {
    Open(2);
    static int calls;
    calls = 0;
    DpTrcSetFileSizeHook(1, [](CTRC_HDL hdl, long) {
        ++calls;
        DpTrc(hdl, "from the hook\n");
    });
    DpTrc(tf, "x\n");
    EXPECT_EQ(calls, 1);
    long position = static_cast<long>(Header("t.trc", 2).size()) + 2;
    EXPECT_EQ(Body(),
              "x\n\nDpTrc: maximum file size reached: " + std::to_string(position) + " (max. size 1)\nfrom the hook\n");
    DpTrcSetFileSizeHook(-5, nullptr);
    EXPECT_EQ(DpTrcGetFileSize(), 0) << "a negative limit switches the check off";
}

TEST_F(TraceFile, OutputFunctionReceivesEverything) {
    static std::string received;
    received.clear();
    CTrcSetOutputMethod([](const char *text, int length, void *) { received.append(text, length); }, nullptr);
    Open(1);
    DpTrc(tf, "to the function %d\n", 1);
    EXPECT_EQ(received, "to the function 1\n");
    EXPECT_FALSE(dir.Exists("t.trc")) << "no file is opened at level 1";
}

class TraceThreads : public TraceFile {};

// Lines written by many threads at once stay whole, and none is lost.
TEST_F(TraceThreads, EightWritersLeaveEveryLineWhole) {
    Open(2);
    ct_time_res = 1;
    constexpr int kThreads = 8;
    constexpr int kLines = 10000;
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t) {
        pool.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                DpTrc(tf, "thread %d line %d %s\n", t, i, "payload payload payload payload");
            }
        });
    }
    for (auto &t : pool) {
        t.join();
    }
    std::regex line("^thread (\\d) line (\\d+) payload payload payload payload$");
    std::regex stamp("^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}$");
    std::set<std::pair<int, int>> seen;
    int broken = 0;
    for (const auto &l : Lines()) {
        std::smatch m;
        if (std::regex_match(l, m, line)) {
            seen.insert({std::stoi(m[1]), std::stoi(m[2])});
        } else if (!std::regex_match(l, stamp)) {
            ++broken;
        }
    }
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(seen.size(), std::size_t{kThreads} * kLines);
}

// Each thread brackets an error line with its own saved location and a
// plain line written in two calls: inside DpLock/DpUnlock the location, the
// level and the two calls stay the thread's own, and every pair of lines
// stands together.
TEST_F(TraceThreads, ABracketKeepsItsLocationLevelAndLinesTogether) {
    Open(1);
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t) {
        pool.emplace_back([t] {
            const std::string file = "dir/t" + std::to_string(t) + ".c";
            for (int i = 0; i < kLines; ++i) {
                DpLock();
                CTrcSaveLocation(file.c_str(), i);
                DpTrcErr(tf, "thread %d error %d\n", t, i);
                EntLev = 1;
                DpTrc(tf, "thread %d ", t);
                DpTrcNoThr(tf, "part %d\n", i);
                EntLev = 2;
                DpUnlock();
            }
        });
    }
    for (auto &t : pool) {
        t.join();
    }
    std::regex error("^\\*\\*\\* ERROR => thread (\\d) error (\\d+) \\[t(\\d)\\.c +(\\d+)\\]$");
    std::regex plain("^thread (\\d) part (\\d+)$");
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), std::size_t{2 * kThreads * kLines});
    std::set<std::pair<int, int>> seen;
    for (std::size_t k = 0; k + 1 < lines.size(); k += 2) {
        std::smatch e, p;
        ASSERT_TRUE(std::regex_match(lines[k], e, error)) << lines[k];
        ASSERT_TRUE(std::regex_match(lines[k + 1], p, plain)) << lines[k + 1];
        EXPECT_EQ(e[3], e[1]) << "another thread's location: " << lines[k];
        EXPECT_EQ(e[4], e[2]) << lines[k];
        EXPECT_EQ(p[1], e[1]) << lines[k] << " / " << lines[k + 1];
        EXPECT_EQ(p[2], e[2]) << lines[k] << " / " << lines[k + 1];
        seen.insert({std::stoi(e[1]), std::stoi(e[2])});
    }
    EXPECT_EQ(seen.size(), std::size_t{kThreads} * kLines);
    EXPECT_EQ(EntLev, 2);
    EXPECT_EQ(DpTrcGetRecursionCount(), 0);
}

} // namespace
