// Thread library: library life, the thread table, threads and keys.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/thr/thr.h"
#include "base/thr/thr_internal.h"

namespace {

// Drives the thread library through start-up and shutdown, creating, waiting for, probing and
// detaching threads, thread keys, and direct edits of the thread table. The table is shared by the
// whole process, so the fixture shuts the library down and starts it again before each of its
// tests; the table counts checked there rest on a start of exactly one entry, the calling thread.
// Thread bodies hand results back as their exit value, and one of them spins until a shared flag
// is set, which keeps a thread alive for as long as a test needs.
void *ReturnArg(void *arg) { return arg; }

// The size travels as the pointer value itself, not as an address. If the attributes can't be read
// it stays 0, which fails the caller's lower bound.
void *StackSize(void *) {
    pthread_attr_t attr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return reinterpret_cast<void *>(size);
}

// Atomic because the test thread sets it while workers poll it. A test must clear it before
// creating a waiter, since an earlier test leaves it true.
std::atomic<bool> g_release;

void *WaitForRelease(void *arg) {
    while (!g_release.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return arg;
}

TEST(ThrLifeThreads, CreateRefusedUntilThreadedAndShutdownIsIdempotent) {
    // The result is ignored: an earlier test in this process may or may not have left the library
    // started.
    ThrProcExit();
    EXPECT_EQ(ThrIsThreaded(), 0u);
    EXPECT_EQ(ThrProcExit(), 0) << "second shutdown does nothing";
    // Starts as a non-empty id so the check below proves that a refused create resets it.
    THR_ID id = 1;
    EXPECT_EQ(ThrCreate(ReturnArg, nullptr, &id), THR_ERR_NOT_INITIALIZED);
    EXPECT_EQ(id, THR_ID_NONE);
    ASSERT_EQ(ThrProcInit(), 0);
    EXPECT_EQ(ThrIsThreaded(), 1u);
    EXPECT_EQ(ThrTableCount(), 1) << "the initialising thread is entered";
}

class ThrThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        ThrProcExit(); // a fresh table with only this thread in it
        ASSERT_EQ(ThrProcInit(), 0);
    }
};

TEST_F(ThrThreads, CreateAndJoinOneThread) {
    int token = 0;
    THR_ID id = THR_ID_NONE;
    ASSERT_EQ(ThrCreate(ReturnArg, &token, &id), 0);
    EXPECT_NE(id, THR_ID_NONE);
    EXPECT_EQ(ThrTableCount(), 2);
    void *value = nullptr;
    EXPECT_EQ(ThrWait(id, &value), 0);
    EXPECT_EQ(value, &token);
    EXPECT_EQ(ThrTableCount(), 1) << "joined threads leave the table";

    // A thread waiting for itself would never return, so the call is refused instead of blocking.
    EXPECT_EQ(ThrWait(ThrGetCurrentId(), &value), THR_ERR_DEADLOCK);
    EXPECT_EQ(ThrExitCode(ThrGetCurrentId(), &value), THR_ERR_ALIVE);
    char text[32];
    EXPECT_STREQ(ThrId2Str(text, 42), "42");
    EXPECT_EQ(ThrIdEqual(id, id), 1);
}

TEST(ThrStack, SizesAskedForAndDefault) {
    const struct {
        std::uint64_t asked;
        std::size_t osDefault, size;
    } cases[] = {
        {1000, 8 << 20, THR_MIN_STACK}, // raised to the minimum
        {1 << 20, 8 << 20, 1 << 20},
        {0, 8 << 20, 8 << 20},             // the OS default ...
        {0, 65536, THR_MIN_DEFAULT_STACK}, // ... but at least 512 KiB
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ThrIStackSize(c.asked, c.osDefault), c.size) << c.asked << " " << c.osDefault;
    }
}

TEST_F(ThrThreads, ThreadsGetTheStackAskedFor) {
    for (std::uint64_t asked : {std::uint64_t{1000}, std::uint64_t{0}}) {
        THR_ATTR attr{0, 0, asked};
        THR_ID id;
        ASSERT_EQ(ThrCreate2(&attr, StackSize, nullptr, &id), 0);
        void *size = nullptr;
        ASSERT_EQ(ThrWait(id, &size), 0);
        // Only a lower bound: with 0 asked, the expected value is computed from an OS default of
        // 0, giving 512 KiB, while the real default may be larger.
        EXPECT_GE(reinterpret_cast<std::size_t>(size), ThrIStackSize(asked, 0)) << asked;
    }
}

TEST_F(ThrThreads, ExitCodeProbesAndWaitAllCollectsTheEndedThread) {
    THR_ID none = 7;
    void *value = nullptr;
    EXPECT_EQ(ThrWaitAll(&none, &value), THR_ERR_DEADLOCK) << "only the caller is joinable";
    EXPECT_EQ(none, THR_ID_NONE);

    g_release = false;
    int a = 0, b = 0;
    THR_ID slow, fast;
    ASSERT_EQ(ThrCreate(WaitForRelease, &a, &slow), 0);
    ASSERT_EQ(ThrCreate(ReturnArg, &b, &fast), 0);
    // The flag is still false, so this thread can't have ended, and the wait below can only
    // collect the other one.
    EXPECT_EQ(ThrExitCode(slow, &value), THR_ERR_ALIVE);
    THR_ID ended = THR_ID_NONE;
    EXPECT_EQ(ThrWaitAll(&ended, &value), 0);
    EXPECT_EQ(ended, fast);
    EXPECT_EQ(value, &b);
    // Must come before the next wait, which would otherwise block for good on the spinning thread.
    g_release = true;
    EXPECT_EQ(ThrWait(THR_ID_NONE, &value), 0) << "waits for every other thread";
    EXPECT_EQ(value, &a);
    EXPECT_EQ(ThrTableCount(), 1);
}

TEST_F(ThrThreads, DetachedThreadsAreNotWaitedFor) {
    g_release = false;
    THR_ATTR attr{1, 2, 0};
    THR_ID id;
    ASSERT_EQ(ThrCreate2(&attr, WaitForRelease, nullptr, &id), 0);
    THR_ID ended;
    void *value;
    // The detached thread is still spinning here, so both waits returning at once shows that it is
    // not counted.
    EXPECT_EQ(ThrWaitAll(&ended, &value), THR_ERR_DEADLOCK);
    EXPECT_EQ(ThrWait(THR_ID_NONE, &value), 0);
    EXPECT_EQ(ThrDetach(12345), THR_ERR_INVALID_ID);
    g_release = true;
    EXPECT_EQ(ThrKill(ThrGetCurrentId(), 0), 0);
    EXPECT_EQ(ThrKill(ThrGetCurrentId(), 9999), THR_ERR_INVALID_PARAM);
}

// A plain int is enough: the ending thread writes it and the test reads it only after the join.
int g_destroyed;

void CountDestroyed(void *value) { g_destroyed += *static_cast<int *>(value); }

TEST_F(ThrThreads, Keys) {
    THR_KEY key = THR_KEY_NONE;
    EXPECT_EQ(ThrKeyVarGet(&key), nullptr) << "created on first use, nothing set";
    EXPECT_NE(key, THR_KEY_NONE);
    EXPECT_EQ(ThrKeyGet(&key, nullptr), THR_ERR_EXISTS);
    EXPECT_EQ(ThrKeyDel(&key), 0);
    EXPECT_EQ(key, THR_KEY_NONE);
    EXPECT_EQ(ThrKeyDel(&key), THR_ERR_INVALID_PARAM);

    THR_KEY garbage = 0x7777;
    EXPECT_EQ(ThrKeyGet(&garbage, nullptr), 0) << "a value the library never made is replaced";
    EXPECT_NE(garbage, 0x7777u);
    EXPECT_EQ(ThrKeyDel(&garbage), 0);

    THR_KEY counted = THR_KEY_NONE;
    ASSERT_EQ(ThrKeyGet(&counted, CountDestroyed), 0);
    // Distinct amounts show whose value was destroyed: 5 is the thread's alone, 105 would include
    // the caller's.
    int mine = 100, theirs = 5;
    EXPECT_EQ(ThrKeyVarSet(&counted, &mine), 0);
    g_destroyed = 0;
    std::thread([&] {
        ThrKeyVarSet(&counted, &theirs);
        EXPECT_EQ(ThrKeyVarGet(&counted), &theirs);
    }).join();
    EXPECT_EQ(g_destroyed, 5) << "the ending thread's value went to the destructor";
    EXPECT_EQ(ThrKeyVarGet(&counted), &mine);
    EXPECT_EQ(ThrKeyDel(&counted), 0);
}

TEST_F(ThrThreads, TableRemovalKeepsItsCounts) {
    // No threads stand behind these ids; only the table's bookkeeping is exercised. With the
    // caller's entry the count is 3.
    ASSERT_EQ(ThrTableAdd(111, false), 0);
    ASSERT_EQ(ThrTableAdd(222, true), 0);
    EXPECT_EQ(ThrTableCount(), 3);
    EXPECT_EQ(ThrTableRemove(333), THR_ERR_INVALID_ID);
    EXPECT_EQ(ThrTableRemove(222), 0);
    // The empty id removes every remaining entry, here 111 and the caller's, taking the count from
    // 2 to 0.
    EXPECT_EQ(ThrTableRemove(THR_ID_NONE), 0);
    EXPECT_EQ(ThrTableCount(), 0);
    EXPECT_EQ(ThrCleanup(), THR_ERR_INVALID_ID) << "the caller's entry is gone";
}

} // namespace
