// The worker team: every job handed in runs once, on a worker with a
// compression handle of its own, and the team's end waits for the jobs.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <set>
#include <vector>

#include "cs/cslib.h"
#include "kabfmt/workers.h"

namespace {

// Compresses its own bytes and keeps the handle it ran with.
class CountingJob : public CWorkerJob {
  public:
    void Run(int handle) override {
        handles.insert(handle);
        int read = 0;
        int written = 0;
        result =
            CsRCompress(handle, sizeof data, data, sizeof data, out, sizeof out, CS_OPT_ARCHIVE_BLOCK, &read, &written);
        ++runs;
    }

    unsigned char data[1000] = {};
    unsigned char out[2000] = {};
    int result = 0;
    int runs = 0;
    std::set<int> handles;
};

TEST(WorkerTeamThreads, EveryJobRunsOnceOnAHandleOfItsWorker) {
    std::vector<std::unique_ptr<CountingJob>> jobs;
    std::set<int> handles;
    {
        CWorkerTeam team(4);
        ASSERT_EQ(team.Size(), 4);
        for (int round = 0; round < 3; ++round) {
            jobs.clear();
            for (int i = 0; i < 40; ++i) {
                jobs.push_back(std::make_unique<CountingJob>());
                team.Submit(jobs.back().get());
            }
            for (auto &job : jobs) {
                job->WaitDone();
                EXPECT_TRUE(job->IsDone());
                EXPECT_EQ(job->runs, 1);
                EXPECT_EQ(job->result, CS_RC_END_OF_STREAM);
                handles.insert(job->handles.begin(), job->handles.end());
            }
        }
        // Handed in and not waited for: the team's end lets them run.
        for (auto &job : jobs)
            team.Submit(job.get());
    }
    for (auto &job : jobs)
        EXPECT_EQ(job->runs, 2);
    EXPECT_LE(handles.size(), 4u);
    for (int handle : handles) {
        EXPECT_NE(handle, 300);
        EXPECT_NE(handle, 301);
    }
}

TEST(WorkerTeamThreads, ThreadCountFollowsTheAffinity) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(WorkerThreadCount(), std::min(CPU_COUNT(&all), kMaxWorkerThreads));
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&one) == 0; ++cpu)
        if (CPU_ISSET(cpu, &all))
            CPU_SET(cpu, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(WorkerThreadCount(), 1);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

// Tests give the program its CPU count: a positive number is taken, up to
// the limit; anything else leaves the affinity's count.
TEST(WorkerTeamThreads, ThreadCountFromTheEnvironment) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int affinity = std::min(CPU_COUNT(&all), kMaxWorkerThreads);
    const std::pair<const char *, int> cases[] = {
        {"1", 1},         {"8", 8},       {"40", kMaxWorkerThreads}, {"0", affinity}, {"-2", affinity},
        {"4x", affinity}, {"", affinity},
    };
    for (const auto &[value, expected] : cases) {
        ASSERT_EQ(setenv(kCpuCountVariable, value, 1), 0);
        EXPECT_EQ(WorkerThreadCount(), expected) << '"' << value << '"';
    }
    unsetenv(kCpuCountVariable);
}

// Holds its worker until the test lets it go.
class GateJob : public CWorkerJob {
  public:
    void Run(int) override {
        started = true;
        while (!open)
            std::this_thread::yield();
    }
    std::atomic<bool> started{false};
    std::atomic<bool> open{false};
};

// Records the thread and handle it ran with.
class WhereJob : public CWorkerJob {
  public:
    void Run(int handle) override {
        ran = handle;
        thread = std::this_thread::get_id();
        ++runs;
    }
    int ran = -1;
    std::thread::id thread;
    int runs = 0;
};

// A job that no worker has started runs on the thread that completes it,
// with that thread's handle, and only there; one a worker runs is waited for
// by Complete and left to the worker by TryComplete.
TEST(WorkerTeamThreads, CompleteRunsAQueuedJobOnTheCaller) {
    CWorkerTeam team(1);
    ASSERT_EQ(team.Size(), 1);
    GateJob gate;
    team.Submit(&gate);
    while (!gate.started)
        std::this_thread::yield();
    WhereJob queued;
    team.Submit(&queued);
    EXPECT_FALSE(queued.IsDone());
    team.Complete(&queued, 777);
    EXPECT_TRUE(queued.IsDone());
    EXPECT_EQ(queued.ran, 777);
    EXPECT_EQ(queued.thread, std::this_thread::get_id());

    // TryComplete does the same, and never waits for the running gate.
    WhereJob tried;
    team.Submit(&tried);
    EXPECT_TRUE(team.TryComplete(&tried, 778));
    EXPECT_EQ(tried.ran, 778);
    EXPECT_EQ(tried.thread, std::this_thread::get_id());
    EXPECT_FALSE(team.TryComplete(&gate, 778));
    EXPECT_FALSE(gate.IsDone());

    // The gate is running on the worker: Complete waits for it.
    std::thread opener([&gate] { gate.open = true; });
    team.Complete(&gate, 777);
    EXPECT_TRUE(gate.IsDone());
    opener.join();

    // Run by a worker when it is free, not by the caller.
    WhereJob later;
    team.Submit(&later);
    later.WaitDone();
    EXPECT_NE(later.thread, std::this_thread::get_id());
    EXPECT_EQ(queued.runs + later.runs, 2);
}

} // namespace
