// The test executable of tests/scripts/run_whole_test.py: of its waiting
// tests, whichever starts third (their order is shuffled) waits until the
// process is stopped, as a hung test would; the others end at once.  One
// more test skips with a reason.
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

int waiting_tests_started = 0;

void WaitIfThird() {
    if (++waiting_tests_started == 3) {
        for (;;)
            pause();
    }
}

} // namespace

TEST(SleeperA, One) { WaitIfThird(); }
TEST(SleeperA, Two) { WaitIfThird(); }
TEST(SleeperB, One) { WaitIfThird(); }
TEST(SleeperB, Skips) { GTEST_SKIP() << "nothing to wait for"; }
