// Worker threads: the team, its queue of jobs and the thread count.
#include "kab/workers.h"

#include <sched.h>
#include <signal.h>

#include <algorithm>

#include "cs/cslib.h"

namespace {

// What a worker gets from the team when it starts.
struct WorkerStart {
    CWorkerTeam *team;
    int handle;
};

} // namespace

int WorkerThreadCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::clamp(CPU_COUNT(&set), 1, kMaxWorkerThreads);
}

CWorkerJob::CWorkerJob() { ThrEvtInit(&m_oDone); }

CWorkerJob::~CWorkerJob() { ThrEvtDelete(&m_oDone); }

void CWorkerJob::WaitDone() { ThrEvtWait(&m_oDone, THR_WAIT_FOREVER); }

bool CWorkerJob::IsDone() { return ThrEvtWait(&m_oDone, 0) == THR_ERR_OK; }

CWorkerTeam::CWorkerTeam(int threads) {
    ThrMtxInit(&m_oLock, "workers");
    ThrSemInit(&m_oWork, 0);
    if (ThrProcInit() != THR_ERR_OK)
        return;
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
}

CWorkerTeam::~CWorkerTeam() {
    ThrMtxLock(&m_oLock);
    m_bStop = true;
    ThrMtxUnlock(&m_oLock);
    ThrSemUp(&m_oWork, static_cast<std::uint32_t>(m_vThreads.size()));
    for (THR_ID id : m_vThreads)
        ThrWait(id, nullptr);
    // Released here, one after another: the library's table takes no two
    // releases at once.
    for (int handle : m_vHandles)
        CsRCloseHandle(handle);
    ThrSemDelete(&m_oWork);
    ThrMtxDelete(&m_oLock);
}

void CWorkerTeam::Submit(CWorkerJob *job) {
    ThrEvtReset(&job->m_oDone);
    ThrMtxLock(&m_oLock);
    m_qJobs.push_back(job);
    ThrMtxUnlock(&m_oLock);
    ThrSemUp(&m_oWork, 1);
}

CWorkerJob *CWorkerTeam::Take() {
    ThrSemDown(&m_oWork, 1);
    ThrMtxLock(&m_oLock);
    CWorkerJob *job = nullptr;
    // Jobs handed in before the stop still run: their owners wait for them.
    if (!m_qJobs.empty()) {
        job = m_qJobs.front();
        m_qJobs.pop_front();
    }
    ThrMtxUnlock(&m_oLock);
    return job;
}

void *CWorkerTeam::WorkerMain(void *arg) {
    const WorkerStart start = *static_cast<WorkerStart *>(arg);
    delete static_cast<WorkerStart *>(arg);
    // A signal that ends the run is the main thread's to notice.
    sigset_t stop;
    sigemptyset(&stop);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&stop, signal);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    while (CWorkerJob *job = start.team->Take()) {
        job->Run(start.handle);
        ThrEvtSet(&job->m_oDone);
    }
    return nullptr;
}
