// Plain, recursive and generic mutexes, and the lock-count panic.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/thr/thr_internal.h"
#include "base/thr/thrlock_internal.h"

// Wraps pthread mutexes in three kinds that share ThrIInitMutex. Plain mutexes do nothing and
// report success until the process is marked threaded; recursive and generic ones lock regardless
// and keep a count of locks held. An unlock that takes the count below zero ends the process here,
// naming the mutex by its tag. Each mutex must be initialised before use, and deletion is refused
// while the library is not initialised.
void ThrIPanic(const char *function, const char *tag) {
    std::fprintf(stderr, "%s: PANIC: #unlock > #lock, tag: \"%s\"\n", function, tag != nullptr ? tag : "not set");
    std::abort();
}

char *ThrITagCopy(const char *tag) {
    // The copy belongs to the mutex and is freed by its delete function.
    return tag != nullptr ? strdup(tag) : nullptr; // no memory: no tag
}

int ThrIInitMutex(pthread_mutex_t *mtx, int type) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) {
        return -1;
    }
    int rc = pthread_mutexattr_settype(&attr, type);
    if (rc == 0) {
        rc = pthread_mutex_init(mtx, &attr);
    }
    // The attributes are needed only while the mutex is being made, so they go on success and
    // failure alike.
    pthread_mutexattr_destroy(&attr);
    return rc;
}

// Gives an absolute CLOCK_REALTIME time, as the timed pthread waits expect. From 10 s 700000000
// ns, 2500 ms gives 12 s 1200000000 ns, carried to 13 s 200000000 ns. One carry is enough because
// both nanosecond parts are below a second.
timespec ThrIDeadline(std::uint64_t ms) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    timespec at;
    at.tv_sec = now.tv_sec + static_cast<time_t>(ms / 1000);
    at.tv_nsec = now.tv_nsec + static_cast<long>(ms % 1000) * 1000000L;
    if (at.tv_nsec > 999999999L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

// ---- Plain mutex ----

// The OS mutex checks its owner: an unlock by a thread that does not hold
// it (such as the unlock of a lock taken while the process was not yet
// threaded) fails instead of releasing another thread's lock, and a second
// lock by the holder fails instead of hanging.
THR_RC ThrMtxInit(THR_MTX *mtx, const char *) {
    return ThrIInitMutex(&mtx->mtx, PTHREAD_MUTEX_ERRORCHECK) == 0 ? THR_ERR_OK : THR_ERR_OS;
}

THR_RC ThrMtxLock(THR_MTX *mtx) {
    if (!ThrIThreaded()) {
        return THR_ERR_OK;
    }
    return pthread_mutex_lock(&mtx->mtx) == 0 ? THR_ERR_OK : THR_ERR_OS;
}

THR_RC ThrMtxTryLock(THR_MTX *mtx) {
    if (!ThrIThreaded()) {
        return THR_ERR_OK;
    }
    // A mutex that is already held gives THR_ERR_OS, the same code as other failures.
    return pthread_mutex_trylock(&mtx->mtx) == 0 ? THR_ERR_OK : THR_ERR_OS;
}

THR_RC ThrMtxUnlock(THR_MTX *mtx) {
    if (!ThrIThreaded()) {
        return THR_ERR_OK;
    }
    return pthread_mutex_unlock(&mtx->mtx) == 0 ? THR_ERR_OK : THR_ERR_OS;
}

THR_RC ThrMtxDelete(THR_MTX *mtx) {
    if (!ThrIInitDone()) {
        return THR_ERR_NOT_INITIALIZED;
    }
    return pthread_mutex_destroy(&mtx->mtx) == 0 ? THR_ERR_OK : THR_ERR_OS;
}

// ---- Recursive mutex ----

THR_RC ThrRecMtxInit(THR_RECMTX *rec, const char *tag) {
    if (ThrIInitMutex(&rec->mtx, PTHREAD_MUTEX_RECURSIVE) != 0) {
        return THR_ERR_OS;
    }
    rec->count = 0;
    rec->owner = THR_OWNER_NONE;
    rec->tag = ThrITagCopy(tag);
    return THR_ERR_OK;
}

THR_RC ThrRecMtxLock(THR_RECMTX *rec) {
    if (pthread_mutex_lock(&rec->mtx) != 0) {
        return THR_ERR_INVALID_PARAM;
    }
    // Changed only after the lock is taken, so the mutex itself guards the count.
    rec->count += 1;
    return THR_ERR_OK;
}

THR_RC ThrRecMtxUnlock(THR_RECMTX *rec) {
    // Lowered before the release, while the holder still has the mutex. Two locks give 2, two
    // unlocks bring it to 0, and a third reaches -1 and aborts.
    rec->count -= 1;
    if (rec->count < 0) {
        ThrIPanic("ThrRecMtxUnlock", rec->tag);
    }
    return pthread_mutex_unlock(&rec->mtx) == 0 ? THR_ERR_OK : THR_ERR_INVALID_PARAM;
}

THR_RC ThrRecMtxDelete(THR_RECMTX *rec) {
    if (!ThrIInitDone()) {
        return THR_ERR_NOT_INITIALIZED;
    }
    std::free(rec->tag);
    rec->tag = nullptr;
    return pthread_mutex_destroy(&rec->mtx) == 0 ? THR_ERR_OK : THR_ERR_OS;
}

// ---- Generic mutex ----

THR_RC ThrGenericMtxInit(THR_GENMTX *m, unsigned flags, const char *tag) {
    if (ThrIInitMutex(&m->mtx, (flags & THR_GENMTX_RECURSIVE) != 0 ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_DEFAULT) !=
        0) {
        return THR_ERR_OS;
    }
    // Set only once the OS mutex exists; lock, unlock and delete refuse a mutex without this
    // value.
    m->magic = THR_GENMTX_MAGIC;
    m->flags = flags;
    m->count = 0;
    m->owner = THR_OWNER_NONE;
    m->tag = ThrITagCopy(tag);
    return THR_ERR_OK;
}

THR_RC ThrGenericMtxLock(THR_GENMTX *m, std::int64_t ms) {
    if (m->magic != THR_GENMTX_MAGIC) {
        return THR_ERR_INVALID_PARAM;
    }
    // Zero means try once, and a failed try is reported as a timeout.
    if (ms == 0) {
        if (pthread_mutex_trylock(&m->mtx) != 0) {
            return THR_ERR_TIMEOUT;
        }
    } else if (ms == -1 || ms == THR_WAIT_FOREVER) {
        if (pthread_mutex_lock(&m->mtx) != 0) {
            return THR_ERR_OS;
        }
    } else {
        // Fixed as a point in time before the wait begins.
        timespec at = ThrIDeadline(static_cast<std::uint64_t>(ms));
        int err = pthread_mutex_timedlock(&m->mtx, &at);
        if (err != 0) {
            return err == ETIMEDOUT ? THR_ERR_TIMEOUT : THR_ERR_OS;
        }
    }
    m->count += 1;
    return THR_ERR_OK;
}

THR_RC ThrGenericMtxUnlock(THR_GENMTX *m) {
    if (m->magic != THR_GENMTX_MAGIC) {
        return THR_ERR_INVALID_PARAM;
    }
    m->count -= 1;
    if (m->count < 0) {
        ThrIPanic("ThrGenericMtxUnlock", m->tag);
    }
    return pthread_mutex_unlock(&m->mtx) == 0 ? THR_ERR_OK : THR_ERR_INVALID_PARAM;
}

THR_RC ThrGenericMtxDelete(THR_GENMTX *m) {
    if (!ThrIInitDone()) {
        return THR_ERR_NOT_INITIALIZED;
    }
    if (m->magic != THR_GENMTX_MAGIC) {
        return THR_ERR_INVALID_PARAM;
    }
    // Cleared first, so that later calls on the deleted mutex return THR_ERR_INVALID_PARAM.
    m->magic = 0;
    std::free(m->tag);
    m->tag = nullptr;
    return pthread_mutex_destroy(&m->mtx) == 0 ? THR_ERR_OK : THR_ERR_OS;
}
