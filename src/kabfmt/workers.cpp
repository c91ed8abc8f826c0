// Worker threads: the team, its queue of jobs and the thread count.
#include "kabfmt/workers.h"

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>

#include "base/ending/signals.h"
#include "cs/cslib.h"

namespace {

// What a worker gets from the team when it starts.
struct WorkerStart {
    CWorkerTeam *team;
    int handle;
};

} // namespace

int WorkerThreadCount() {
    // Tests set the count to run the threads of a larger machine on a
    // smaller one.
    if (const char *forced = std::getenv(kCpuCountVariable)) {
        char *end = nullptr;
        const long count = std::strtol(forced, &end, 10);
        if (end != forced && *end == '\0' && count > 0)
            return static_cast<int>(std::min<long>(count, kMaxWorkerThreads));
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::clamp(CPU_COUNT(&set), 1, kMaxWorkerThreads);
}

void CWorkerJob::WaitDone() {
    if (!IsDone())
        m_pTeam->Wait(this);
}

CWorkerTeam::CWorkerTeam(int threads) {
    if (ThrProcInit() != THR_ERR_OK)
        return;
    // A signal that ends the run is the main thread's to notice, so that
    // it is seen before the main thread takes another step.  Workers are
    // born with the signals blocked: none can come in before they are.
    const sigset_t ending = QorEndingSignalSet();
    sigset_t former;
    pthread_sigmask(SIG_BLOCK, &ending, &former);
    for (int i = 0; i < threads; ++i) {
        // The handle is taken here, so that a worker that came up can always
        // do its work; a process short of memory runs with fewer workers.
        int handle = 0;
        if (CsRGetHandle(&handle) != 0)
            break;
        THR_ID id = THR_ID_NONE;
        auto *start = new WorkerStart{this, handle};
        if (ThrCreate(&CWorkerTeam::WorkerMain, start, &id) != THR_ERR_OK) {
            delete start;
            CsRCloseHandle(handle);
            break;
        }
        m_vThreads.push_back(id);
        m_vHandles.push_back(handle);
    }
    pthread_sigmask(SIG_SETMASK, &former, nullptr);
}

CWorkerTeam::~CWorkerTeam() {
    {
        std::lock_guard<std::mutex> held(m_oLock);
        m_bStop = true;
    }
    m_oWork.notify_all();
    for (THR_ID id : m_vThreads)
        ThrWait(id, nullptr);
    // Released here, one after another: the library's table takes no two
    // releases at once.
    for (int handle : m_vHandles)
        CsRCloseHandle(handle);
}

void CWorkerTeam::Submit(CWorkerJob *job) {
    job->m_pTeam = this;
    bool wake = false;
    {
        std::lock_guard<std::mutex> held(m_oLock);
        job->m_iState.store(CWorkerJob::kQueued, std::memory_order_relaxed);
        m_qJobs.push_back(job);
        // A worker that is awake takes the job when it is through with its
        // own: waking another costs more than a short job.
        wake = m_iIdle > m_iWakes;
        if (wake)
            ++m_iWakes;
    }
    if (wake)
        m_oWork.notify_one();
}

void CWorkerTeam::Complete(CWorkerJob *job, int handle) {
    if (!TryComplete(job, handle))
        job->WaitDone();
}

bool CWorkerTeam::TryComplete(CWorkerJob *job, int handle) {
    // Only a queued job needs the lock: a job a worker runs is the
    // worker's until it is done, and one that is done stays so.
    const int seen = job->m_iState.load(std::memory_order_acquire);
    if (seen != CWorkerJob::kQueued)
        return seen == CWorkerJob::kDone;
    {
        std::lock_guard<std::mutex> held(m_oLock);
        const int state = job->m_iState.load(std::memory_order_relaxed);
        if (state != CWorkerJob::kQueued)
            return state == CWorkerJob::kDone;
        m_qJobs.erase(std::find(m_qJobs.begin(), m_qJobs.end(), job));
        job->m_iState.store(CWorkerJob::kRunning, std::memory_order_relaxed);
    }
    job->Run(handle);
    job->m_iState.store(CWorkerJob::kDone, std::memory_order_release);
    return true;
}

void CWorkerTeam::Wait(CWorkerJob *job) {
    std::unique_lock<std::mutex> held(m_oLock);
    ++m_iWaiters;
    m_oDone.wait(held, [job] { return job->IsDone(); });
    --m_iWaiters;
}

CWorkerJob *CWorkerTeam::Next(std::unique_lock<std::mutex> &held, CWorkerJob *finished) {
    if (finished) {
        finished->m_iState.store(CWorkerJob::kDone, std::memory_order_release);
        if (m_iWaiters > 0)
            m_oDone.notify_all();
    }
    // Jobs handed in before the stop still run: their owners wait for them.
    while (m_qJobs.empty() && !m_bStop) {
        ++m_iIdle;
        m_oWork.wait(held);
        --m_iIdle;
        if (m_iWakes > 0)
            --m_iWakes;
    }
    if (m_qJobs.empty())
        return nullptr;
    CWorkerJob *job = m_qJobs.front();
    m_qJobs.pop_front();
    job->m_iState.store(CWorkerJob::kRunning, std::memory_order_relaxed);
    return job;
}

void *CWorkerTeam::WorkerMain(void *arg) {
    const WorkerStart start = *static_cast<WorkerStart *>(arg);
    delete static_cast<WorkerStart *>(arg);
    CWorkerTeam &team = *start.team;
    std::unique_lock<std::mutex> held(team.m_oLock);
    for (CWorkerJob *job = team.Next(held, nullptr); job; job = team.Next(held, job)) {
        held.unlock();
        job->Run(start.handle);
        held.lock();
    }
    return nullptr;
}
