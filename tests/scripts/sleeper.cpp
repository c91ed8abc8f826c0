// The test executable of the checks of the test run's scripts
// (tests/scripts/runs_support.py), each of whose cases runs some of these
// tests by a filter:
// - SleeperA and SleeperB: of the waiting tests, whichever starts third
//   (their order is shuffled) waits until the process is stopped, as a hung
//   test would; the others end at once.  One more test skips with a reason.
// - SleeperExit: ends the process with status 0 in the middle of the run,
//   as a test that calls a function which exits would.
// - SleeperTerm: catches SIGTERM, as the program's interrupt handlers do,
//   and waits on: only SIGKILL ends it.
// - SleeperLine: each leaves a line of output without its end; whichever
//   starts first then ends, the second waits until the process is stopped.
// - SleeperChild: runs itself again in a child process of this program,
//   started with a filter of its own, as the tests that need a fresh
//   process do: the child's output, its closing summary included, goes to
//   the same log.  Then it ends the process with status 0, or aborts.
// - SleeperSummary: prints GoogleTest's closing summary itself and ends the
//   process with status 0.
// - SleeperFork, SleeperArgv, SleeperOutput: a child writes the report the
//   run was to write, and then the process ends with status 0, as a test
//   that exits would: the child of a fork that a failed assertion sends
//   out of the test body, which goes on with the run; a child given this
//   program's arguments, which fails; a child given its report path in
//   GTEST_OUTPUT and a filter of its own, which passes.
// - SleeperChildCrash: whichever starts first runs itself again in a
//   child, which crashes, and fails; the second aborts the process.
// - SleeperSkip: each runs itself again in a child, which skips with a
//   reason; one then skips with the same reason, the other passes.
// - SleeperSkipSaid: skips without a reason, and with a reason of two lines.
// - SleeperRows: tables whose rows skip each with its reason, the other
//   rows passing: one skips two rows with one reason and one with another,
//   the other one row with the first reason.
// - SleeperFail: fails.
// - SleeperWrite: writes a file of its own where the run's report goes and
//   ends the process with status 0.
// - SleeperTemporary: each makes a folder of its own under TMPDIR with the
//   file "kept" in it, as the tests make their scratch folders; one leaves
//   them behind and passes, one has a child that outlives SIGTERM make them
//   and waits until the process is stopped; the third links the file that
//   SLEEPER_LINKED names into its folder, as a test may link one of the
//   user's files into its scratch folder, and leaves the folder unwritable.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void WaitForever() {
    for (;;)
        pause();
}

int waiting_tests_started = 0;

void WaitIfThird() {
    if (++waiting_tests_started == 3)
        WaitForever();
}

int line_tests_started = 0;
int crash_tests_started = 0;

void LeaveLineOpenThenEndOrWait() {
    // On the line on which GoogleTest then reports the end of this test, or
    // the last line of the log.
    std::fputs("a line without its end", stdout);
    std::fflush(stdout);
    if (++line_tests_started == 2)
        WaitForever();
}

// Set in the environment of the child that runs a test again.
constexpr const char *kInChild = "SLEEPER_IN_CHILD";

bool InChild() { return std::getenv(kInChild) != nullptr; }

// The filter of the current test alone.
std::string OwnFilter() {
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
}

// The arguments this process was started with, after its name.
std::vector<std::string> OwnArguments() {
    std::ifstream in("/proc/self/cmdline");
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(in, argument, '\0');)
        arguments.push_back(argument);
    arguments.erase(arguments.begin());
    return arguments;
}

// The value of this process's option --gtest_output.
std::string OwnReportOption() {
    const std::string option = "--gtest_output=";
    for (const std::string &argument : OwnArguments())
        if (argument.rfind(option, 0) == 0)
            return argument.substr(option.size());
    return "";
}

// Runs this program again in a child with the arguments, and with
// GTEST_OUTPUT set to report if one is given; the child's status.
int RunAgain(std::vector<std::string> arguments, const std::string &report = "") {
    arguments.insert(arguments.begin(), "sleeper");
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setenv(kInChild, "1", 1);
        if (!report.empty())
            setenv("GTEST_OUTPUT", report.c_str(), 1);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
}

// True in the child; in the calling process, false once the child that ran
// the current test again has ended, its failure recorded.
bool InChildOrRunIt() {
    if (InChild())
        return true;
    EXPECT_EQ(RunAgain({OwnFilter()}), 0);
    return false;
}

[[noreturn]] void AbortWithoutCore() {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    std::abort();
}

void KeepRunning(int) {}

void ChildCrashesFirstThenProcess() {
    if (InChild() || ++crash_tests_started == 2)
        AbortWithoutCore();
    InChildOrRunIt();
}

constexpr const char *kSkipReason = "nothing to do here";

// Skips a row of a table with its reason; the test goes on with the others.
void SkipRow(const char *reason) { GTEST_SKIP() << reason; }

// The rows of a table: those with a reason skip, the others pass.
void RunRows(std::initializer_list<const char *> reasons) {
    for (const char *reason : reasons) {
        if (reason != nullptr)
            SkipRow(reason);
        else
            SUCCEED();
    }
}

// Makes a folder under TMPDIR (or /tmp) with the file "kept" in it; its
// path, empty where it could not be made.
std::string MakeTemporaryFile() {
    const char *tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/sleeper.XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        ADD_FAILURE() << "cannot make " << folder;
        return "";
    }
    std::ofstream(folder + "/kept") << "a test's temporary file\n";
    return folder;
}

} // namespace

TEST(SleeperA, One) { WaitIfThird(); }
TEST(SleeperA, Two) { WaitIfThird(); }
TEST(SleeperB, One) { WaitIfThird(); }
TEST(SleeperB, Skips) { GTEST_SKIP() << "nothing to wait for"; }

TEST(SleeperExit, EndsTheProcess) { std::exit(0); }

TEST(SleeperTerm, OutlivesTerm) {
    std::signal(SIGTERM, KeepRunning);
    WaitForever();
}

TEST(SleeperLine, One) { LeaveLineOpenThenEndOrWait(); }
TEST(SleeperLine, Two) { LeaveLineOpenThenEndOrWait(); }

TEST(SleeperChild, ExitsAfterIt) {
    if (!InChildOrRunIt())
        std::exit(0);
}
TEST(SleeperChild, AbortsAfterIt) {
    if (!InChildOrRunIt())
        AbortWithoutCore();
}

TEST(SleeperSummary, PrintedByATest) {
    std::puts("[==========] 1 test from 1 test suite ran. (0 ms total)\n[  PASSED  ] 1 test.");
    std::exit(0);
}

TEST(SleeperFork, ChildFailsParentExits) {
    const pid_t pid = fork();
    if (pid == 0)
        FAIL() << "fails in the child, which goes on with the run";
    waitpid(pid, nullptr, 0);
    std::exit(0);
}

TEST(SleeperArgv, ChildFailsParentExits) {
    if (InChild()) {
        ADD_FAILURE() << "fails in the child";
        return;
    }
    RunAgain(OwnArguments());
    std::exit(0);
}

TEST(SleeperOutput, ChildWritesParentExits) {
    if (InChild())
        return;
    RunAgain({OwnFilter()}, OwnReportOption());
    std::exit(0);
}

TEST(SleeperChildCrash, One) { ChildCrashesFirstThenProcess(); }
TEST(SleeperChildCrash, Two) { ChildCrashesFirstThenProcess(); }

TEST(SleeperSkip, PassesItOn) {
    InChildOrRunIt();
    GTEST_SKIP() << kSkipReason;
}
TEST(SleeperSkip, InChildOnly) {
    if (InChildOrRunIt())
        GTEST_SKIP() << kSkipReason;
}

TEST(SleeperSkipSaid, WithoutAReason) { GTEST_SKIP(); }
TEST(SleeperSkipSaid, OnTwoLines) { GTEST_SKIP() << "needs the first thing\nand the second"; }

TEST(SleeperRows, SkipsThree) { RunRows({nullptr, "needs one thing", "needs one thing", "needs another"}); }
TEST(SleeperRows, SkipsOne) { RunRows({"needs one thing", nullptr}); }

TEST(SleeperFail, Fails) { FAIL() << "fails as it should"; }

TEST(SleeperWrite, ReportOfItsOwn) {
    const std::string report = OwnReportOption();
    std::ofstream(report.substr(report.find(':') + 1)) << "written by the test\n";
    std::exit(0);
}

TEST(SleeperTemporary, Leaves) { MakeTemporaryFile(); }
TEST(SleeperTemporary, LinksAFile) {
    const std::string folder = MakeTemporaryFile();
    const char *linked = std::getenv("SLEEPER_LINKED");
    ASSERT_FALSE(folder.empty());
    ASSERT_NE(linked, nullptr);
    ASSERT_EQ(link(linked, (folder + "/linked").c_str()), 0) << linked;
    ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
}
TEST(SleeperTemporary, Waits) {
    // A child in the process's group, which outlives SIGTERM, makes them.
    if (fork() == 0) {
        std::signal(SIGTERM, KeepRunning);
        MakeTemporaryFile();
        WaitForever();
    }
    WaitForever();
}
