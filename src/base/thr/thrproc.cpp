// Thread library life: lazy initialisation, ThrProcInit, shutdown at exit.
#include <cstdlib>

#include "base/thr/thr_internal.h"

int thr_init_done;
int thr_threaded;
int thr_shr_lib;

pthread_mutex_t thr_key_mtx;
pthread_mutex_t thr_table_mtx;
pthread_mutex_t thr_incr_mtx;

namespace {

// Created and destroyed with the others; nothing locks it.
pthread_mutex_t thr_spare_mtx;

// In creation order; shutdown destroys table, key, increment, spare.
pthread_mutex_t *const kLibraryMutexes[] = {&thr_key_mtx, &thr_table_mtx, &thr_incr_mtx, &thr_spare_mtx};

// Serialises lazy initialisation: critical sections and per-thread blocks
// may be first used by two threads at once.
pthread_mutex_t g_init_mtx = PTHREAD_MUTEX_INITIALIZER;

void ExitHandler() { ThrProcExit(); }

void SetFlag(int *flag, int value) { __atomic_store_n(flag, value, __ATOMIC_RELAXED); }

THR_RC CreateLibraryMutexes() {
    int made = 0;
    for (pthread_mutex_t *m : kLibraryMutexes) {
        if (pthread_mutex_init(m, nullptr) != 0) {
            while (made > 0) {
                pthread_mutex_destroy(kLibraryMutexes[--made]);
            }
            return THR_ERR_OS;
        }
        ++made;
    }
    return THR_ERR_OK;
}

} // namespace

THR_RC ThrIProcInit() {
    if (ThrIInitDone()) {
        return THR_ERR_OK;
    }
    pthread_mutex_lock(&g_init_mtx);
    THR_RC rc = THR_ERR_OK;
    if (!ThrIInitDone()) {
        rc = CreateLibraryMutexes();
        if (rc == THR_ERR_OK) {
            ThrTableAdd(ThrGetCurrentId(), false); // out of memory here is ignored
            SetFlag(&thr_init_done, 1);
            if (thr_shr_lib == 0) {
                std::atexit(ExitHandler);
            }
        }
    }
    pthread_mutex_unlock(&g_init_mtx);
    return rc;
}

THR_RC ThrProcInit() {
    THR_RC rc = ThrIProcInit();
    if (rc == THR_ERR_OK) {
        SetFlag(&thr_threaded, 1);
    }
    return rc;
}

THR_RC ThrProcExit() {
    pthread_mutex_lock(&g_init_mtx);
    int rc = 0;
    if (ThrIInitDone()) {
        ThrTableRemove(THR_ID_NONE);
        SetFlag(&thr_threaded, 0);
        SetFlag(&thr_init_done, 0);
        pthread_mutex_destroy(&thr_table_mtx);
        pthread_mutex_destroy(&thr_key_mtx);
        pthread_mutex_destroy(&thr_incr_mtx);
        rc = pthread_mutex_destroy(&thr_spare_mtx);
    }
    pthread_mutex_unlock(&g_init_mtx);
    return rc;
}

unsigned ThrIsThreaded() { return ThrIThreaded() ? 1 : 0; }

void ThrSharedLibraryAware() { thr_shr_lib = 1; }
