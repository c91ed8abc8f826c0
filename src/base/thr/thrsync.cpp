// Events, counting semaphores and read-write locks.
#include <cerrno>

#include "base/thr/thr_internal.h"

namespace {

// Builds events from a mutex, a condition variable and a flag, then semaphores and read-write
// locks from a mutex, their own state and events. In those two the state under the mutex decides
// who gets in, and an event only tells a waiter to look again. The mutex is released before
// waiting on an event; a set that falls in between is not lost, because the flag stays up until a
// resetting wait takes it. While the process is not threaded, events do nothing and the other two
// change their state without locking, returning THR_ERR_DEADLOCK where they would have to wait.
THR_RC Os(int err) { return err == 0 ? THR_ERR_OK : THR_ERR_OS; }

// The wait of both event waits; the event's mutex is held throughout, and
// the deadline is fixed before the first wait so wake-ups do not move it.
THR_RC EvtWait(THR_EVT *evt, std::uint32_t ms, bool reset) {
    if (!ThrIThreaded()) {
        return THR_ERR_OK;
    }
    // A wait of 0 only polls and THR_WAIT_FOREVER has no end, so neither needs a deadline.
    bool limited = ms != 0 && ms != THR_WAIT_FOREVER;
    timespec at = limited ? ThrIDeadline(ms) : timespec{};
    if (pthread_mutex_lock(&evt->mtx) != 0) {
        return THR_ERR_OS;
    }
    THR_RC rc = THR_ERR_OK;
    for (;;) {
        // Tested again after each wake-up, since condition variables may wake without cause and
        // another waiter may have taken the signal first.
        if (evt->signalled == 1) {
            if (reset) {
                // Done under the mutex, so one set lets at most one resetting waiter through.
                evt->signalled = 0;
            }
            break;
        }
        if (ms == 0) {
            rc = THR_ERR_TIMEOUT;
            break;
        }
        int err =
            limited ? pthread_cond_timedwait(&evt->cond, &evt->mtx, &at) : pthread_cond_wait(&evt->cond, &evt->mtx);
        if (err != 0) {
            rc = err == ETIMEDOUT ? THR_ERR_TIMEOUT : THR_ERR_OS;
            break;
        }
    }
    if (pthread_mutex_unlock(&evt->mtx) != 0) {
        rc = THR_ERR_OS;
    }
    return rc;
}

THR_RC DestroyEvt(THR_EVT *evt) {
    int a = pthread_cond_destroy(&evt->cond);
    int b = pthread_mutex_destroy(&evt->mtx);
    // Both parts are destroyed even if the first fails; the combined value is tested only against
    // zero, so mixing two error numbers does no harm.
    return Os(a | b);
}

} // namespace

// ---- Events ----

THR_RC ThrEvtInit(THR_EVT *evt) {
    if (pthread_cond_init(&evt->cond, nullptr) != 0) {
        return THR_ERR_OS;
    }
    if (pthread_mutex_init(&evt->mtx, nullptr) != 0) {
        pthread_cond_destroy(&evt->cond);
        return THR_ERR_OS;
    }
    evt->signalled = 0;
    return THR_ERR_OK;
}

THR_RC ThrEvtSet(THR_EVT *evt) {
    if (!ThrIThreaded()) {
        return THR_ERR_OK;
    }
    if (pthread_mutex_lock(&evt->mtx) != 0) {
        return THR_ERR_OS;
    }
    evt->signalled = 1;
    // Wakes one waiter at most. The flag is not a counter: two sets before a wait let only one
    // resetting waiter pass.
    THR_RC rc = Os(pthread_cond_signal(&evt->cond));
    return pthread_mutex_unlock(&evt->mtx) == 0 ? rc : THR_ERR_OS;
}

THR_RC ThrEvtReset(THR_EVT *evt) {
    if (!ThrIThreaded()) {
        return THR_ERR_OK;
    }
    if (pthread_mutex_lock(&evt->mtx) != 0) {
        return THR_ERR_OS;
    }
    evt->signalled = 0;
    return Os(pthread_mutex_unlock(&evt->mtx));
}

// Leaves the flag up, so later waits return at once until something resets the event.
THR_RC ThrEvtWait(THR_EVT *evt, std::uint32_t ms) { return EvtWait(evt, ms, false); }

THR_RC ThrEvtWaitReset(THR_EVT *evt, std::uint32_t ms) { return EvtWait(evt, ms, true); }

THR_RC ThrEvtDelete(THR_EVT *evt) {
    if (!ThrIInitDone()) {
        return THR_ERR_NOT_INITIALIZED;
    }
    return DestroyEvt(evt);
}

// ---- Semaphores ----

THR_RC ThrSemInit(THR_SEM *sem, std::uint32_t count) {
    if (pthread_mutex_init(&sem->mtx, nullptr) != 0) {
        return THR_ERR_OS;
    }
    THR_RC rc = ThrEvtInit(&sem->evt);
    if (rc != THR_ERR_OK) {
        pthread_mutex_destroy(&sem->mtx);
        return rc;
    }
    sem->count = count;
    return THR_ERR_OK;
}

THR_RC ThrSemUp(THR_SEM *sem, std::uint32_t n) {
    if (!ThrIThreaded()) {
        sem->count += n;
        return THR_ERR_OK;
    }
    if (pthread_mutex_lock(&sem->mtx) != 0) {
        return THR_ERR_OS;
    }
    // Set before the count rises, yet a woken waiter sees the new count, because it must first get
    // the mutex held here.
    ThrEvtSet(&sem->evt);
    sem->count += n;
    return Os(pthread_mutex_unlock(&sem->mtx));
}

THR_RC ThrSemDown(THR_SEM *sem, std::uint32_t n) {
    if (n != 1) {
        return THR_ERR_NOT_SUPPORTED;
    }
    if (!ThrIThreaded()) {
        // With no other thread to raise the count, waiting would never end.
        if (sem->count == 0) {
            return THR_ERR_DEADLOCK;
        }
        sem->count -= 1;
        return THR_ERR_OK;
    }
    if (pthread_mutex_lock(&sem->mtx) != 0) {
        return THR_ERR_OS;
    }
    // The event may still be up from units already taken by callers that did not wait, so a
    // wake-up can find the count at 0 and waits again.
    while (sem->count == 0) {
        pthread_mutex_unlock(&sem->mtx);
        THR_RC rc = ThrEvtWaitReset(&sem->evt, THR_WAIT_FOREVER);
        if (rc != THR_ERR_OK) {
            return rc;
        }
        pthread_mutex_lock(&sem->mtx);
        // A single set wakes one waiter, however many units were added. After ThrSemUp with 3 and
        // three waiters, the first sees 3, sets the event and leaves 2; the second sees 2 and does
        // the same; the third sees 1 and leaves 0.
        if (sem->count >= 2) {
            ThrEvtSet(&sem->evt); // one unit is left for a further waiter
        }
    }
    sem->count -= 1;
    return Os(pthread_mutex_unlock(&sem->mtx));
}

THR_RC ThrSemDelete(THR_SEM *sem) {
    if (!ThrIInitDone()) {
        return THR_ERR_NOT_INITIALIZED;
    }
    THR_RC a = DestroyEvt(&sem->evt);
    THR_RC b = Os(pthread_mutex_destroy(&sem->mtx));
    return a != THR_ERR_OK ? a : b;
}

// ---- Read-write locks ----

THR_RC ThrRwlInit(THR_RWL *rwl) {
    if (pthread_mutex_init(&rwl->mtx, nullptr) != 0) {
        return THR_ERR_OS;
    }
    THR_RC rc = ThrEvtInit(&rwl->readers);
    if (rc == THR_ERR_OK) {
        rc = ThrEvtInit(&rwl->writers);
        if (rc != THR_ERR_OK) {
            DestroyEvt(&rwl->readers);
        }
    }
    // Undoes what was made so far, so a failed call leaves nothing to delete.
    if (rc != THR_ERR_OK) {
        pthread_mutex_destroy(&rwl->mtx);
        return rc;
    }
    // Above 0 the state counts the readers inside, -1 means one writer, and 0 is free.
    rwl->state = 0;
    rwl->waitingWriters = 0;
    return THR_ERR_OK;
}

THR_RC ThrRwlSharedLock(THR_RWL *rwl, std::uint32_t ms) {
    if (!ThrIThreaded()) {
        if (rwl->state < 0 || rwl->waitingWriters > 0) {
            return THR_ERR_DEADLOCK;
        }
        rwl->state += 1;
        return THR_ERR_OK;
    }
    bool woken = false;
    for (;;) {
        if (pthread_mutex_lock(&rwl->mtx) != 0) {
            return THR_ERR_OS;
        }
        // Waiting writers hold back new readers even while others read; otherwise a steady flow of
        // readers could keep a writer out.
        if (rwl->state >= 0 && rwl->waitingWriters == 0) {
            rwl->state += 1;
            pthread_mutex_unlock(&rwl->mtx);
            if (woken) {
                // One set wakes one waiter: a reader let in by it passes the
                // wake-up on, so every waiting reader gets in.
                ThrEvtSet(&rwl->readers);
            }
            return THR_ERR_OK;
        }
        pthread_mutex_unlock(&rwl->mtx);
        if (ms == 0) {
            return THR_ERR_TIMEOUT;
        }
        // The limit applies to each wait, not to the whole call: a reader woken but turned away
        // starts again with the full time.
        THR_RC rc = ThrEvtWaitReset(&rwl->readers, ms);
        if (rc != THR_ERR_OK) {
            return rc;
        }
        woken = true;
    }
}

THR_RC ThrRwlExclusiveLock(THR_RWL *rwl, std::uint32_t ms) {
    if (!ThrIThreaded()) {
        if (rwl->state != 0) {
            return THR_ERR_DEADLOCK;
        }
        rwl->state = -1;
        return THR_ERR_OK;
    }
    bool first = true;
    THR_RC waitRc = THR_ERR_OK;
    for (;;) {
        if (pthread_mutex_lock(&rwl->mtx) != 0) {
            return THR_ERR_OS;
        }
        // Counted once per call, however often the loop runs, and before the state is tested, so
        // new readers are held back from now on. With two readers inside, their unlocks take the
        // state from 2 to 0, the second one sets the writers event, and this writer leaves with
        // the state at -1.
        if (first) {
            rwl->waitingWriters += 1;
            first = false;
        }
        if (rwl->state == 0) {
            rwl->waitingWriters -= 1;
            rwl->state = -1;
            pthread_mutex_unlock(&rwl->mtx);
            return THR_ERR_OK;
        }
        // Reached by a caller that will not wait and, after a failed wait, by the last look. The
        // writer must leave the count here, or readers would stay locked out.
        if (ms == 0) {
            rwl->waitingWriters -= 1;
            // Readers held back for this writer must not wait on for nothing.
            bool freeReaders = rwl->waitingWriters == 0 && rwl->state >= 0;
            pthread_mutex_unlock(&rwl->mtx);
            if (freeReaders) {
                ThrEvtSet(&rwl->readers);
            }
            return waitRc != THR_ERR_OK ? waitRc : THR_ERR_TIMEOUT;
        }
        pthread_mutex_unlock(&rwl->mtx);
        THR_RC rc = ThrEvtWaitReset(&rwl->writers, ms);
        if (rc != THR_ERR_OK) {
            waitRc = rc; // one last look under the mutex, then give up
            ms = 0;
        }
    }
}

THR_RC ThrRwlUnlock(THR_RWL *rwl) {
    if (!ThrIThreaded()) {
        rwl->state = rwl->state < 0 ? 0 : rwl->state - 1;
        return THR_ERR_OK;
    }
    if (pthread_mutex_lock(&rwl->mtx) != 0) {
        return THR_ERR_OS;
    }
    rwl->state = rwl->state < 0 ? 0 : rwl->state - 1;
    // Copied under the mutex, as other threads may change both once it is released.
    std::int32_t state = rwl->state;
    std::int32_t waiting = rwl->waitingWriters;
    if (pthread_mutex_unlock(&rwl->mtx) != 0) {
        return THR_ERR_OS;
    }
    // With writers waiting and readers still inside, no event is set; the last reader to leave
    // does it.
    if (waiting > 0 && state == 0) {
        return ThrEvtSet(&rwl->writers);
    }
    // Set even when no reader waits; the next one to wait then wakes at once, tests the state and
    // waits again if need be.
    if (waiting == 0) {
        return ThrEvtSet(&rwl->readers);
    }
    return THR_ERR_OK;
}

THR_RC ThrRwlDelete(THR_RWL *rwl) {
    if (!ThrIInitDone()) {
        return THR_ERR_NOT_INITIALIZED;
    }
    THR_RC a = DestroyEvt(&rwl->readers);
    THR_RC b = DestroyEvt(&rwl->writers);
    THR_RC c = Os(pthread_mutex_destroy(&rwl->mtx));
    // Each part is destroyed whatever happened to the others, and the first failure is the one
    // returned.
    return a != THR_ERR_OK ? a : (b != THR_ERR_OK ? b : c);
}
