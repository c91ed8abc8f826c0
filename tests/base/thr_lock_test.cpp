// Thread library locks: the threaded switch, result codes, lock-count panics
// and mutual exclusion under contention.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/thr/thr.h"

namespace {

// Runs fn on `threads` threads at once and waits for them all.
void OnThreads(int threads, const std::function<void(int)> &fn) {
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) {
        // Each thread gets its own copy of fn and its index. Early threads may already be running
        // while later ones are still being created.
        pool.emplace_back(fn, i);
    }
    // Everything is joined before returning, so callers may let fn capture their locals by
    // reference and may read the results afterwards without a lock.
    for (auto &t : pool) {
        t.join();
    }
}

// True when another thread cannot take the OS mutex right now.
bool HeldElsewhere(pthread_mutex_t *m) {
    bool held = false;
    // A fresh thread makes the attempt because it cannot already own the mutex. The calling thread
    // might, and a recursive mutex would then let it in again.
    std::thread([&] {
        held = pthread_mutex_trylock(m) != 0;
        if (!held) {
            // The probe gives the mutex back in the thread that took it, so checking leaves the
            // lock as it was.
            pthread_mutex_unlock(m);
        }
    }).join();
    return held;
}

// Each test starts from a process that is not marked threaded.
class ThrUnthreadedThreads : public ::testing::Test {
  protected:
    void SetUp() override { ThrProcExit(); }
    // Marks the process as threaded again, so that later tests in the same process do not inherit
    // the unthreaded state.
    void TearDown() override { ThrProcInit(); }
};

TEST_F(ThrUnthreadedThreads, PlainLocksActOnlyOnceThreaded) {
    THR_MTX mtx;
    ASSERT_EQ(ThrMtxInit(&mtx, "m"), 0);
    // Static storage is zero-filled, so the section starts with magic 0 and no explicit init. Its
    // first lock in the threaded state has to set it up.
    static THR_CS cs;
    ASSERT_EQ(ThrIsThreaded(), 0u);
    EXPECT_EQ(ThrMtxLock(&mtx), 0);
    // The lock reported success, yet the OS mutex is free: while the process is not threaded the
    // call takes nothing.
    EXPECT_FALSE(HeldElsewhere(&mtx.mtx));
    EXPECT_EQ(ThrMtxUnlock(&mtx), 0);
    EXPECT_EQ(ThrCSLock(&cs), 0);
    EXPECT_EQ(cs.magic, 0u) << "a lock while not threaded initialises nothing";
    EXPECT_EQ(ThrCSUnlock(&cs), 0);

    // From here the same two objects are really locked, and the probe from another thread sees it.
    ASSERT_EQ(ThrProcInit(), 0);
    EXPECT_EQ(ThrMtxLock(&mtx), 0);
    EXPECT_TRUE(HeldElsewhere(&mtx.mtx));
    EXPECT_EQ(ThrMtxUnlock(&mtx), 0);
    EXPECT_EQ(ThrCSLock(&cs), 0);
    EXPECT_EQ(cs.magic, THR_CS_MAGIC);
    EXPECT_TRUE(HeldElsewhere(&cs.mtx));
    EXPECT_EQ(ThrCSUnlock(&cs), 0);
    EXPECT_FALSE(HeldElsewhere(&cs.mtx));
    EXPECT_EQ(ThrCSDelete(&cs), 0);
    EXPECT_EQ(ThrMtxDelete(&mtx), 0);
}

// A section locked while nothing is locked for real and unlocked after the
// process became threaded: the unlock releases nothing and nothing aborts.
TEST_F(ThrUnthreadedThreads, UnlockAfterThreadingPairsWithTheLockThatTookNothing) {
    THR_CS cs{};
    ASSERT_EQ(ThrCSInit2(&cs, "early"), 0);
    EXPECT_EQ(ThrCSLock(&cs), 0);
    ASSERT_EQ(ThrProcInit(), 0);
    EXPECT_EQ(ThrCSLock(&cs), 0); // a real lock inside the early one
    EXPECT_EQ(ThrCSUnlock(&cs), 0);
    // The inner unlock has released the OS mutex although the early lock is still open, because
    // that one never took it.
    EXPECT_FALSE(HeldElsewhere(&cs.mtx));
    EXPECT_EQ(ThrCSUnlock(&cs), 0); // pairs with the early lock
    EXPECT_EQ(cs.count, 0);
    // The count is 0, so one more unlock must abort. EXPECT_DEATH runs the statement in a child
    // process, so cs is unchanged here and can still be deleted.
    EXPECT_DEATH(ThrCSUnlock(&cs), "ThrCSUnlock: PANIC: #unlock > #lock, tag: \"early\"");
    EXPECT_EQ(ThrCSDelete(&cs), 0);
}

TEST_F(ThrUnthreadedThreads, DeleteAfterShutdownAndCountOnlyObjects) {
    THR_MTX mtx;
    ASSERT_EQ(ThrMtxInit(&mtx, nullptr), 0);
    // While not threaded, init reports success but delete answers that the mutex is not
    // initialised.
    EXPECT_EQ(ThrMtxDelete(&mtx), THR_ERR_NOT_INITIALIZED);

    // Nobody else could ever release these: refused instead of waiting.
    THR_SEM sem;
    ASSERT_EQ(ThrSemInit(&sem, 1), 0);
    EXPECT_EQ(ThrSemDown(&sem, 1), 0);
    // The count went from 1 to 0. With no second thread to raise it, waiting would never end.
    EXPECT_EQ(ThrSemDown(&sem, 1), THR_ERR_DEADLOCK);
    EXPECT_EQ(ThrSemUp(&sem, 2), 0);
    // 0 plus 2 gives 2, so the initial count of 1 is a starting value and not an upper limit.
    EXPECT_EQ(sem.count, 2u);
    THR_RWL rwl;
    ASSERT_EQ(ThrRwlInit(&rwl), 0);
    EXPECT_EQ(ThrRwlSharedLock(&rwl, THR_WAIT_FOREVER), 0);
    // The shared lock is the caller's own, so an endless wait for it to go away could not succeed.
    EXPECT_EQ(ThrRwlExclusiveLock(&rwl, THR_WAIT_FOREVER), THR_ERR_DEADLOCK);
    EXPECT_EQ(ThrRwlUnlock(&rwl), 0);
    EXPECT_EQ(ThrRwlExclusiveLock(&rwl, 0), 0);
    // Even a call with no waiting time reports the deadlock here, not a timeout.
    EXPECT_EQ(ThrRwlSharedLock(&rwl, 0), THR_ERR_DEADLOCK);
    EXPECT_EQ(ThrRwlUnlock(&rwl), 0);
    EXPECT_EQ(rwl.state, 0);
}

// A plain mutex locked before the process was threaded and unlocked after:
// the unlock fails and takes nothing from the thread that holds it now.
// (ThreadSanitizer reports the unlock by a thread that does not hold it, so
// this test is not one of the threads suites it runs.)
TEST(ThrMtxOwner, UnlockOfALockThatTookNothingReleasesNothing) {
    ThrProcExit();
    THR_MTX mtx;
    ASSERT_EQ(ThrMtxInit(&mtx, nullptr), 0);
    // Returns success without taking the OS mutex, so the matching unlock further down has nothing
    // of its own to release.
    EXPECT_EQ(ThrMtxLock(&mtx), 0);
    ASSERT_EQ(ThrProcInit(), 0);
    // The two events fix the order: the holder sets locked once it has the mutex, then keeps the
    // mutex until checked is set. Without them the unlock below might run before the holder had
    // locked.
    THR_EVT locked, checked;
    ASSERT_EQ(ThrEvtInit(&locked), 0);
    ASSERT_EQ(ThrEvtInit(&checked), 0);
    std::thread holder([&] {
        ThrMtxLock(&mtx);
        ThrEvtSet(&locked);
        ThrEvtWaitReset(&checked, THR_WAIT_FOREVER);
        EXPECT_EQ(ThrMtxUnlock(&mtx), 0);
    });
    ThrEvtWaitReset(&locked, THR_WAIT_FOREVER);
    EXPECT_EQ(ThrMtxUnlock(&mtx), THR_ERR_OS);
    EXPECT_TRUE(HeldElsewhere(&mtx.mtx)) << "the other thread still holds it";
    // Must come before the join, since the holder waits for this event without limit.
    ThrEvtSet(&checked);
    holder.join();
    // The refused unlock has done no damage: the mutex can be locked and released normally again.
    EXPECT_EQ(ThrMtxLock(&mtx), 0);
    EXPECT_EQ(ThrMtxUnlock(&mtx), 0);
    EXPECT_EQ(ThrMtxDelete(&mtx), 0);
}

class ThrLock : public ::testing::Test {
  protected:
    // The process may already be threaded when this runs, and a repeated ThrProcInit must still
    // return 0.
    void SetUp() override { ASSERT_EQ(ThrProcInit(), 0); }
};

TEST_F(ThrLock, ResultCodes) {
    THR_MTX mtx;
    ASSERT_EQ(ThrMtxInit(&mtx, nullptr), 0);
    ASSERT_EQ(ThrMtxLock(&mtx), 0);
    EXPECT_EQ(ThrMtxTryLock(&mtx), THR_ERR_OS) << "held: 12, not 15";
    EXPECT_EQ(ThrMtxLock(&mtx), THR_ERR_OS) << "locked again by its holder: refused, not hung";
    EXPECT_EQ(ThrMtxUnlock(&mtx), 0);
    EXPECT_EQ(ThrMtxUnlock(&mtx), THR_ERR_OS) << "not held: nothing released";
    EXPECT_EQ(ThrMtxDelete(&mtx), 0);

    // Zero-filled on purpose, so that the lock call below finds no valid magic and refuses it.
    THR_GENMTX gen{};
    EXPECT_EQ(ThrGenericMtxLock(&gen, 0), THR_ERR_INVALID_PARAM) << "not initialised";
    ASSERT_EQ(ThrGenericMtxInit(&gen, 0, "g"), 0);
    ASSERT_EQ(ThrGenericMtxLock(&gen, -1), 0);
    // Flags of 0 make the mutex non-recursive, so even its holder cannot take it twice. A wait of
    // 0 turns that into an immediate timeout, where the plain mutex above gives THR_ERR_OS.
    EXPECT_EQ(ThrGenericMtxLock(&gen, 0), THR_ERR_TIMEOUT);
    EXPECT_EQ(ThrGenericMtxUnlock(&gen), 0);
    EXPECT_EQ(ThrGenericMtxDelete(&gen), 0);
    EXPECT_EQ(gen.magic, 0u);
    // The first delete cleared the magic, and so the second one is recognised as an error.
    EXPECT_EQ(ThrGenericMtxDelete(&gen), THR_ERR_INVALID_PARAM);

    THR_EVT evt;
    ASSERT_EQ(ThrEvtInit(&evt), 0);
    EXPECT_EQ(ThrEvtSet(&evt), 0);
    EXPECT_EQ(ThrEvtWaitReset(&evt, 0), 0);
    // The wait before this one consumed the set, so nothing is left to wake a second caller.
    EXPECT_EQ(ThrEvtWaitReset(&evt, 0), THR_ERR_TIMEOUT);
    EXPECT_EQ(ThrEvtSet(&evt), 0);
    EXPECT_EQ(ThrEvtWait(&evt, 0), 0);
    EXPECT_EQ(ThrEvtWait(&evt, 0), 0) << "a plain wait leaves the event set";
    EXPECT_EQ(ThrEvtReset(&evt), 0);
    EXPECT_EQ(ThrEvtWait(&evt, 20), THR_ERR_TIMEOUT);
    EXPECT_EQ(ThrEvtDelete(&evt), 0);

    THR_SEM sem;
    ASSERT_EQ(ThrSemInit(&sem, 1), 0);
    // Taking more than one unit in a call is refused before the count is touched, so it stays 1.
    EXPECT_EQ(ThrSemDown(&sem, 2), THR_ERR_NOT_SUPPORTED);
    EXPECT_EQ(sem.count, 1u);
    EXPECT_EQ(ThrSemDown(&sem, 1), 0);
    EXPECT_EQ(ThrSemDelete(&sem), 0);

    THR_CS cs{};
    ASSERT_EQ(ThrCSInit2(&cs, "first"), 0);
    // A second init must not replace the live section, so the first tag survives.
    EXPECT_EQ(ThrCSInit2(&cs, "second"), THR_ERR_EXISTS);
    EXPECT_STREQ(cs.tag, "first");
    EXPECT_EQ(ThrCSDelete(&cs), 0);
    EXPECT_EQ(ThrCSDelete(&cs), THR_ERR_NOT_INITIALIZED);
    EXPECT_EQ(ThrCSUnlock(&cs), THR_ERR_NOT_INITIALIZED);
}

TEST(ThrAtomic, ValuesAndTexts) {
    std::int32_t i4 = 0;
    // These functions return the new value and not the old one: 0 goes down to -1, then up to 0.
    EXPECT_EQ(ThrInt4Decrement(&i4), -1);
    EXPECT_EQ(ThrInt4Increment(&i4), 0);
    EXPECT_EQ(ThrInt4Set(&i4, 9), 9);
    EXPECT_EQ(ThrInt4Get(&i4), 9);
    std::int64_t i8 = 77;
    EXPECT_EQ(ThrInt8Set(&i8, 5), 5);
    EXPECT_EQ(ThrInt8Increment(&i8), 6);
    EXPECT_EQ(ThrInt8Decrement(&i8), 5);
    EXPECT_EQ(ThrInt8Get(&i8), 5);
    std::int64_t v = 0;
    EXPECT_EQ(ThrVarSet(&v, 41), 41);
    EXPECT_EQ(ThrVarIncrement(&v), 42);
    EXPECT_EQ(ThrVarDecrement(&v), 41);

    // 16 and -1 lie just outside the range from 0 to 15, so both must give the fallback text.
    const struct {
        THR_RC rc;
        const char *text;
    } texts[] = {
        {0, "Operation completed successfully."},
        {9, "Attempt was made to unlock a critical section which is not currently locked."},
        {15, "Operation timed out."},
        {16, "Error code not defined by the thread library."},
        {-1, "Error code not defined by the thread library."},
    };
    for (const auto &t : texts) {
        EXPECT_STREQ(ThrErrToStr(t.rc), t.text) << t.rc;
    }
}

TEST(ThrLockDeathTest, UnlockingMoreOftenThanLockingAborts) {
    ASSERT_EQ(ThrProcInit(), 0);
    // The block runs in a child process. The lock and its unlock balance, so it is the second
    // unlock that aborts, and the pattern is matched against what the child writes to stderr. A
    // null tag appears as "not set".
    EXPECT_DEATH(
        {
            THR_RECMTX rec;
            ThrRecMtxInit(&rec, nullptr);
            ThrRecMtxLock(&rec);
            ThrRecMtxUnlock(&rec);
            ThrRecMtxUnlock(&rec);
        },
        "ThrRecMtxUnlock: PANIC: #unlock > #lock, tag: \"not set\"");
    // Here the mutex is never locked, so already the first unlock exceeds the lock count.
    EXPECT_DEATH(
        {
            THR_GENMTX gen;
            ThrGenericMtxInit(&gen, THR_GENMTX_RECURSIVE, "gen");
            ThrGenericMtxUnlock(&gen);
        },
        "ThrGenericMtxUnlock: PANIC: #unlock > #lock, tag: \"gen\"");
    EXPECT_DEATH(
        {
            static THR_CS cs; // initialised by its first lock, without a tag
            ThrCSLock(&cs);
            ThrCSUnlock(&cs);
            ThrCSUnlock(&cs);
        },
        "ThrCSUnlock: PANIC: #unlock > #lock, tag: \"not set\"");
}

// ---- Contention: every kind of lock keeps a shared counter exact ----

constexpr int kThreads = 8;
// Eight threads of 5000 rounds give an expected total of 40000 for each counter.
constexpr int kRounds = 5000;

// Three callbacks let one loop drive every kind of lock. The locks themselves are static, so the
// lambdas reach them without capturing anything.
struct LockKind {
    const char *name;
    std::function<void()> init, lock, unlock;
};

TEST(ThrLockThreads, EveryLockKeepsACounterExact) {
    ASSERT_EQ(ThrProcInit(), 0);
    static THR_MTX mtx;
    static THR_RECMTX rec;
    static THR_GENMTX gen;
    static THR_CS cs; // zero-filled: the threads' first locks initialise it once
    static THR_RWL rwl;
    static THR_SEM sem;
    const LockKind kinds[] = {
        {"mutex", [] { ThrMtxInit(&mtx, nullptr); }, [] { ThrMtxLock(&mtx); }, [] { ThrMtxUnlock(&mtx); }},
        {"recursive", [] { ThrRecMtxInit(&rec, nullptr); },
         [] {
             // Locked twice by the same thread, so the test also covers nesting: the second call
             // must not block, and two unlocks are needed before another thread gets in.
             ThrRecMtxLock(&rec);
             ThrRecMtxLock(&rec);
         },
         [] {
             ThrRecMtxUnlock(&rec);
             ThrRecMtxUnlock(&rec);
         }},
        {"generic", [] { ThrGenericMtxInit(&gen, 0, nullptr); }, [] { ThrGenericMtxLock(&gen, 1000); },
         [] { ThrGenericMtxUnlock(&gen); }},
        {"critical section", [] {},
         [] {
             // This kind has an empty init, so eight threads may reach the first lock together and
             // the section must still be initialised exactly once.
             ThrCSLock(&cs);
             ThrCSLock(&cs);
         },
         [] {
             ThrCSUnlock(&cs);
             ThrCSUnlock(&cs);
         }},
        {"exclusive", [] { ThrRwlInit(&rwl); }, [] { ThrRwlExclusiveLock(&rwl, THR_WAIT_FOREVER); },
         [] { ThrRwlUnlock(&rwl); }},
        {"semaphore", [] { ThrSemInit(&sem, 1); }, [] { ThrSemDown(&sem, 1); }, [] { ThrSemUp(&sem, 1); }},
    };
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.name);
        kind.init();
        // Deliberately a plain long. If a lock let two threads in together, both could read the
        // same value and one increment would be lost from the total.
        long counter = 0;
        OnThreads(kThreads, [&](int) {
            for (int i = 0; i < kRounds; ++i) {
                kind.lock();
                counter = counter + 1;
                kind.unlock();
            }
        });
        EXPECT_EQ(counter, long{kThreads} * kRounds);
    }
    // After 80000 locks and as many unlocks the nesting count must be back at 0.
    EXPECT_EQ(cs.count, 0);

    std::int32_t a4 = 0;
    std::int64_t a8 = 0, guarded = 0;
    // No lock is held around these calls, so the exact totals rest on the increment functions
    // alone.
    OnThreads(kThreads, [&](int) {
        for (int i = 0; i < kRounds; ++i) {
            ThrInt4Increment(&a4);
            ThrInt8Increment(&a8);
            ThrVarIncrement(&guarded);
        }
    });
    EXPECT_EQ(a4, kThreads * kRounds);
    EXPECT_EQ(a8, kThreads * kRounds);
    EXPECT_EQ(guarded, kThreads * kRounds);
}

// An unlock from a thread that does not hold the section, while another
// thread holds it, is refused and changes nothing: the holder keeps its
// count and its lock.
TEST(ThrLockThreads, UnlockByAThreadThatDoesNotHoldTheSectionIsRefused) {
    ASSERT_EQ(ThrProcInit(), 0);
    THR_CS cs{};
    ASSERT_EQ(ThrCSInit2(&cs, "held"), 0);
    ASSERT_EQ(ThrCSLock(&cs), 0);
    ASSERT_EQ(ThrCSLock(&cs), 0);
    // Starts as success, so the check passes only if the other thread's unlock really returned the
    // refusal.
    THR_RC stranger = THR_ERR_OK;
    std::thread([&] { stranger = ThrCSUnlock(&cs); }).join();
    EXPECT_EQ(stranger, THR_ERR_INVALID_PARAM);
    EXPECT_EQ(cs.count, 2);
    EXPECT_TRUE(HeldElsewhere(&cs.mtx));
    // The holder locked twice and the refused call did not lower the count, so two unlocks are
    // still needed to free the mutex.
    EXPECT_EQ(ThrCSUnlock(&cs), 0);
    EXPECT_EQ(ThrCSUnlock(&cs), 0);
    EXPECT_FALSE(HeldElsewhere(&cs.mtx));
    EXPECT_EQ(ThrCSDelete(&cs), 0);
}

TEST(ThrLockThreads, ReadersShareAndWritersExclude) {
    ASSERT_EQ(ThrProcInit(), 0);
    THR_RWL rwl;
    ASSERT_EQ(ThrRwlInit(&rwl), 0);
    std::int32_t readers = 0, writers = 0, maxReaders = 0, violations = 0;
    OnThreads(kThreads, [&](int t) {
        for (int i = 0; i < 2000; ++i) {
            // One round in five writes, which is 400 of 2000 per thread. Adding t staggers them:
            // thread 0 writes in round 0, thread 1 first in round 4.
            if ((i + t) % 5 == 0) {
                ThrRwlExclusiveLock(&rwl, THR_WAIT_FOREVER);
                // A lone writer raises the count to 1 and sees no reader. Any other value means
                // that the lock let somebody in beside it.
                if (ThrInt4Increment(&writers) != 1 || ThrInt4Get(&readers) != 0) {
                    ThrInt4Increment(&violations);
                }
                // Lowered while the lock is still held. Done after the unlock, the next holder
                // could see a stale count and report a false violation.
                ThrInt4Decrement(&writers);
            } else {
                ThrRwlSharedLock(&rwl, THR_WAIT_FOREVER);
                std::int32_t now = ThrInt4Increment(&readers);
                // Other readers are allowed at this point, so only a writer counts as a violation.
                if (ThrInt4Get(&writers) != 0) {
                    ThrInt4Increment(&violations);
                }
                if (now > ThrInt4Get(&maxReaders)) {
                    ThrInt4Set(&maxReaders, now);
                }
                ThrInt4Decrement(&readers);
            }
            ThrRwlUnlock(&rwl);
        }
    });
    EXPECT_EQ(violations, 0);
    // Each lock was paired with an unlock, so the state is back to free and no writer is left
    // registered as waiting.
    EXPECT_EQ(rwl.state, 0);
    EXPECT_EQ(rwl.waitingWriters, 0);
    EXPECT_EQ(ThrRwlDelete(&rwl), 0);
}

TEST(ThrLockThreads, TimedWaitsEndAtTheirDeadline) {
    ASSERT_EQ(ThrProcInit(), 0);
    THR_GENMTX gen;
    ASSERT_EQ(ThrGenericMtxInit(&gen, 0, nullptr), 0);
    ASSERT_EQ(ThrGenericMtxLock(&gen, -1), 0);
    THR_RC rc = -1;
    auto start = std::chrono::steady_clock::now();
    std::thread([&] { rc = ThrGenericMtxLock(&gen, 60); }).join();
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(rc, THR_ERR_TIMEOUT);
    // The bound is a little under the requested 60 ms to allow for timer granularity. There is no
    // upper bound, since a busy machine may wake the thread late.
    EXPECT_GE(waited, std::chrono::milliseconds(55));
    EXPECT_EQ(ThrGenericMtxUnlock(&gen), 0);

    THR_RWL rwl;
    ASSERT_EQ(ThrRwlInit(&rwl), 0);
    ASSERT_EQ(ThrRwlSharedLock(&rwl, 0), 0);
    std::thread([&] { rc = ThrRwlExclusiveLock(&rwl, 30); }).join();
    EXPECT_EQ(rc, THR_ERR_TIMEOUT);
    EXPECT_EQ(rwl.waitingWriters, 0) << "a writer that gave up no longer holds readers back";
    // The first shared lock is still held, and this one has no time to wait. It would fail if the
    // writer that timed out were still counted as waiting.
    EXPECT_EQ(ThrRwlSharedLock(&rwl, 0), 0);
    EXPECT_EQ(ThrRwlUnlock(&rwl), 0);
    EXPECT_EQ(ThrRwlUnlock(&rwl), 0);
}

TEST(ThrLockThreads, AnEventWakesOneWaiterPerSet) {
    ASSERT_EQ(ThrProcInit(), 0);
    THR_EVT evt;
    ASSERT_EQ(ThrEvtInit(&evt), 0);
    std::int32_t woken = 0;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (ThrEvtWaitReset(&evt, THR_WAIT_FOREVER) == 0) {
                ThrInt4Increment(&woken);
            }
        });
    }
    // An event remembers that it is set, not how often. The next set therefore waits until the
    // previous one has woken a thread; otherwise two sets could merge into one and a waiter would
    // sleep forever, hanging the join.
    for (int i = 0; i < 3; ++i) {
        ThrEvtSet(&evt);
        while (ThrInt4Get(&woken) < i + 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    for (auto &t : waiters) {
        t.join();
    }
    EXPECT_EQ(woken, 3);
    EXPECT_EQ(ThrEvtWait(&evt, 0), THR_ERR_TIMEOUT) << "every set was consumed";
}

} // namespace
