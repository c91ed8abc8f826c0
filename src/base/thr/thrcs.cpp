// Critical sections: recursive mutexes that initialise themselves on their
// first lock once the process is threaded.
//
// A lock taken while the process is not threaded takes nothing.  When its
// unlock comes after ThrProcInit, it must not release (and count down) a lock
// that was never taken: the section counts such untaken locks and knows
// which thread really holds it, and an unlock by a thread that does not hold
// it consumes an untaken lock instead.  Without one, an unlock while another
// thread holds the section is refused (2) and leaves its count alone; only
// an unlock of a section nobody holds is the underflow that aborts.
#include <cstdlib>

#include "base/thr/thr_internal.h"
#include "base/thr/thrlock_internal.h"

namespace {

// Serialises initialisation and deletion of every critical section.
pthread_mutex_t g_cs_mtx = PTHREAD_MUTEX_INITIALIZER;

// The magic is checked without a lock before the first initialisation.
bool Initialised(const THR_CS *cs) { return __atomic_load_n(&cs->magic, __ATOMIC_ACQUIRE) == THR_CS_MAGIC; }

bool HeldByCaller(const THR_CS *cs) { return __atomic_load_n(&cs->holder, __ATOMIC_RELAXED) == ThrGetCurrentId(); }

void SetHolder(THR_CS *cs, std::uint64_t holder) { __atomic_store_n(&cs->holder, holder, __ATOMIC_RELAXED); }

// Takes one untaken lock back: false when there is none.
bool ConsumeUntaken(THR_CS *cs) {
    std::int32_t n = __atomic_load_n(&cs->untaken, __ATOMIC_RELAXED);
    while (n > 0) {
        if (__atomic_compare_exchange_n(&cs->untaken, &n, n - 1, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
            return true;
        }
    }
    return false;
}

} // namespace

THR_RC ThrCSInit2(THR_CS *cs, const char *tag) {
    THR_RC rc = ThrIProcInit();
    if (rc != THR_ERR_OK) {
        return rc;
    }
    if (pthread_mutex_lock(&g_cs_mtx) != 0) {
        return THR_ERR_OS;
    }
    if (Initialised(cs)) {
        pthread_mutex_unlock(&g_cs_mtx);
        return THR_ERR_EXISTS;
    }
    if (ThrIInitMutex(&cs->mtx, PTHREAD_MUTEX_RECURSIVE) != 0) {
        pthread_mutex_unlock(&g_cs_mtx);
        return THR_ERR_OS;
    }
    cs->count = 0;
    cs->owner = THR_OWNER_NONE;
    cs->tag = ThrITagCopy(tag);
    SetHolder(cs, 0);
    __atomic_store_n(&cs->magic, THR_CS_MAGIC, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&g_cs_mtx);
    return THR_ERR_OK;
}

THR_RC ThrCSLock(THR_CS *cs) {
    if (!ThrIThreaded()) {
        __atomic_add_fetch(&cs->untaken, 1, __ATOMIC_RELAXED);
        return THR_ERR_OK;
    }
    if (ThrIProcInit() != THR_ERR_OK) {
        return THR_ERR_INTERNAL;
    }
    if (!Initialised(cs)) {
        ThrCSInit2(cs, nullptr); // 3 when another thread was first
        if (!Initialised(cs)) {
            return THR_ERR_INTERNAL;
        }
    }
    if (pthread_mutex_lock(&cs->mtx) != 0) {
        return THR_ERR_INVALID_PARAM;
    }
    cs->count += 1;
    SetHolder(cs, ThrGetCurrentId());
    return THR_ERR_OK;
}

THR_RC ThrCSUnlock(THR_CS *cs) {
    if (!ThrIThreaded()) {
        ConsumeUntaken(cs);
        return THR_ERR_OK;
    }
    if (!ThrIInitDone() || !Initialised(cs)) {
        ConsumeUntaken(cs);
        return THR_ERR_NOT_INITIALIZED;
    }
    if (!HeldByCaller(cs)) {
        if (ConsumeUntaken(cs)) {
            return THR_ERR_OK;
        }
        if (__atomic_load_n(&cs->holder, __ATOMIC_RELAXED) != 0) {
            return THR_ERR_INVALID_PARAM; // another thread's lock: not ours to count down
        }
        ThrIPanic("ThrCSUnlock", cs->tag); // nobody holds it: #unlock > #lock
    }
    cs->count -= 1;
    if (cs->count == 0) {
        SetHolder(cs, 0);
    }
    return pthread_mutex_unlock(&cs->mtx) == 0 ? THR_ERR_OK : THR_ERR_INVALID_PARAM;
}

THR_RC ThrCSDelete(THR_CS *cs) {
    if (!ThrIThreaded()) {
        return THR_ERR_OK;
    }
    if (!ThrIInitDone()) {
        return THR_ERR_NOT_INITIALIZED;
    }
    if (pthread_mutex_lock(&g_cs_mtx) != 0) {
        return THR_ERR_OS;
    }
    THR_RC rc = THR_ERR_NOT_INITIALIZED;
    if (Initialised(cs)) {
        __atomic_store_n(&cs->magic, 0u, __ATOMIC_RELEASE);
        std::free(cs->tag);
        cs->tag = nullptr;
        rc = pthread_mutex_destroy(&cs->mtx) == 0 ? THR_ERR_OK : THR_ERR_OS;
    }
    pthread_mutex_unlock(&g_cs_mtx);
    return rc;
}
