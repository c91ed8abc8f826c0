// The test executable of tests/scripts/run_whole_test.py, each of whose
// cases runs some of these tests by a filter:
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
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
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

// True in the child; in the calling process, false once the child that ran
// the current test again has ended.
bool InChildOrRunIt() {
    if (std::getenv(kInChild))
        return true;
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    pid_t pid = fork();
    if (pid == 0) {
        setenv(kInChild, "1", 1);
        execl("/proc/self/exe", "sleeper", filter.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(status, 0);
    return false;
}

[[noreturn]] void AbortWithoutCore() {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    std::abort();
}

void KeepRunning(int) {}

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
