// Worker threads of the archive tool: a fixed team that runs jobs in the
// order they are handed in.
//
// A run uses as many threads as the process may run on (its CPU affinity,
// or the count in the environment variable QOR_CPU_COUNT, which tests set),
// at most kMaxWorkerThreads; with a single CPU it runs on one thread and
// starts no team at all.  Each worker owns a compression handle of its own
// for the whole life of the team, so jobs compress and decompress without
// touching the default handles of the main thread.  Workers block the
// signals that end a run: the main thread notices those.
//
// A job is an object of the caller's; Submit hands it to the workers,
// WaitDone waits until its Run has returned, and Complete lets the caller
// run a job that no worker has started yet itself.  Handing in wakes a
// worker only when one sleeps, and a job that is done is noticed without a
// system call, so that short jobs cost no more than their work.  A job must
// not be submitted again, nor destroyed, before it is done.  The team's
// destructor lets the workers finish the jobs handed in and joins them.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "base/thr/thr.h"

inline constexpr int kMaxWorkerThreads = 16;
inline constexpr const char kCpuCountVariable[] = "QOR_CPU_COUNT";

// Threads for a run: the CPUs of the process's affinity, or a positive count
// in kCpuCountVariable instead; 1 to 16.
int WorkerThreadCount();

class CWorkerTeam;

class CWorkerJob {
  public:
    CWorkerJob() = default;
    virtual ~CWorkerJob() = default;
    CWorkerJob(const CWorkerJob &) = delete;
    CWorkerJob &operator=(const CWorkerJob &) = delete;

    // Runs on a worker, or on the caller of Complete; `handle` is that
    // thread's compression handle.
    virtual void Run(int handle) = 0;
    // Waits until the job handed in last has run.
    void WaitDone();
    // Whether it has run, without waiting.
    bool IsDone() const { return m_iState.load(std::memory_order_acquire) == kDone; }

  private:
    friend class CWorkerTeam;
    enum State { kDone, kQueued, kRunning };
    std::atomic<int> m_iState{kDone};
    CWorkerTeam *m_pTeam = nullptr;
};

class CWorkerTeam {
  public:
    // Starts up to `threads` workers; Size tells how many came up (0 when
    // the process cannot start threads: the caller then works alone).
    explicit CWorkerTeam(int threads);
    ~CWorkerTeam();
    CWorkerTeam(const CWorkerTeam &) = delete;
    CWorkerTeam &operator=(const CWorkerTeam &) = delete;

    int Size() const { return static_cast<int>(m_vThreads.size()); }
    void Submit(CWorkerJob *job);
    // Waits until the job has run; one that is still queued is taken back
    // and run here with `handle` (the calling thread's compression handle).
    void Complete(CWorkerJob *job, int handle);
    // As Complete, but never waits for a worker: false while one runs the
    // job (a worker that the system keeps from running must not hold the
    // caller up).
    bool TryComplete(CWorkerJob *job, int handle);

  private:
    friend class CWorkerJob;
    static void *WorkerMain(void *team);
    // Marks the job run (held: the lock) and takes the next one, waiting
    // while there is none; null when the team stops.
    CWorkerJob *Next(std::unique_lock<std::mutex> &held, CWorkerJob *finished);
    void Wait(CWorkerJob *job);

    std::mutex m_oLock;
    // Workers wait here for jobs, callers for jobs to be done.
    std::condition_variable m_oWork;
    std::condition_variable m_oDone;
    std::deque<CWorkerJob *> m_qJobs;
    // Workers asleep, wake-ups sent that they have not taken yet, callers
    // waiting for a job.
    int m_iIdle = 0;
    int m_iWakes = 0;
    int m_iWaiters = 0;
    bool m_bStop = false;
    std::vector<THR_ID> m_vThreads;
    // The workers' compression handles, taken and released by the team.
    std::vector<int> m_vHandles;
};
