// The test executable of tests/scripts/run_whole_test.py, each of whose
// cases runs some of these tests by a filter:
// - SleeperA and SleeperB: of the waiting tests, whichever starts third
//   (their order is shuffled) waits until the process is stopped, as a hung
//   test would; the others end at once.  One more test skips with a reason.
// - SleeperExit: ends the process with status 0 in the middle of the run,
//   as a test that calls a function which exits would.
// - SleeperTerm: catches SIGTERM, as the program's interrupt handlers do,
//   and waits on: only SIGKILL ends it.
// - SleeperLine: whichever starts first ends a line of output without a
//   newline and ends; the second waits until the process is stopped.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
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

void LeaveLineOpenOrWait() {
    if (++line_tests_started == 2)
        WaitForever();
    // On the line on which GoogleTest then reports the end of this test.
    std::fputs("a line without its end", stdout);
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

TEST(SleeperLine, One) { LeaveLineOpenOrWait(); }
TEST(SleeperLine, Two) { LeaveLineOpenOrWait(); }
