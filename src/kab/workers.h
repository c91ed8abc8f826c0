// Worker threads of the archive tool: a fixed team that runs jobs in the
// order they are handed in.
//
// A run uses as many threads as the process may run on (its CPU affinity),
// at most kMaxWorkerThreads; with a single CPU it runs on one thread and
// starts no team at all.  Each worker owns a compression handle of its own
// for the whole life of the team, so jobs compress and decompress without
// touching the default handles of the main thread.  Workers block the
// signals that end a run: the main thread notices those.
//
// A job is an object of the caller's; Submit hands it to the next free
// worker, WaitDone waits until its Run has returned.  A job must not be
// submitted again, nor destroyed, before it is done.  The team's destructor
// lets the workers finish the jobs handed in and joins them.
#pragma once
#include <deque>
#include <vector>

#include "base/thr/thr.h"

inline constexpr int kMaxWorkerThreads = 16;

// Threads for a run: the CPUs of the process's affinity, 1 to 16.
int WorkerThreadCount();

class CWorkerJob {
  public:
    CWorkerJob();
    virtual ~CWorkerJob();
    CWorkerJob(const CWorkerJob &) = delete;
    CWorkerJob &operator=(const CWorkerJob &) = delete;

    // Runs on a worker; `handle` is that worker's compression handle.
    virtual void Run(int handle) = 0;
    // Waits until the job handed in last has run.
    void WaitDone();
    // Whether it has run, without waiting.
    bool IsDone();

  private:
    friend class CWorkerTeam;
    THR_EVT m_oDone;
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

  private:
    static void *WorkerMain(void *team);
    // The next job, or null when the team stops.
    CWorkerJob *Take();

    THR_MTX m_oLock;
    THR_SEM m_oWork;
    std::deque<CWorkerJob *> m_qJobs;
    bool m_bStop = false;
    std::vector<THR_ID> m_vThreads;
    // The workers' compression handles, taken and released by the team.
    std::vector<int> m_vHandles;
};
