// Threads: creation, detaching, cancelling, signals, exit and joining.
#include <signal.h>
#include <sys/select.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/thr/thr_internal.h"

namespace {

// Set while a wait for all threads or for any thread runs: one at a time.
bool g_wait_all_running;

// An id is the pthread_t value itself, cast in PCreate and ThrGetCurrentId, so casting back
// restores the handle.
pthread_t Handle(THR_ID id) { return static_cast<pthread_t>(id); }

// A scope or detachState outside the values tested leaves that attribute as pthread_attr_init set
// it. The scope calls' results are ignored, so a refused scope does not stop creation; a refused
// stack size does.
THR_RC ApplyAttributes(pthread_attr_t *os, const THR_ATTR &attr) {
    if (attr.scope == 1) {
        pthread_attr_setscope(os, PTHREAD_SCOPE_SYSTEM);
    } else if (attr.scope == 2) {
        pthread_attr_setscope(os, PTHREAD_SCOPE_PROCESS); // Linux has system scope only
    }
    if (attr.detachState == 0 || attr.detachState == 1) {
        pthread_attr_setdetachstate(os, PTHREAD_CREATE_JOINABLE);
    } else if (attr.detachState == 2) {
        pthread_attr_setdetachstate(os, PTHREAD_CREATE_DETACHED);
    }
    std::size_t osDefault = 0;
    // The default is looked up only for a size of 0. With a size asked for, osDefault stays 0 and
    // ThrIStackSize does not use it.
    if (attr.stackSize == 0 && pthread_attr_getstacksize(os, &osDefault) != 0) {
        return THR_ERR_OK; // no default to raise: leave the OS's
    }
    std::size_t size = ThrIStackSize(attr.stackSize, osDefault);
    if (pthread_attr_setstacksize(os, size) != 0) {
        return THR_ERR_INVALID_PARAM;
    }
    return THR_ERR_OK;
}

// Writes *id only when the thread was started. Once initialised, the attributes are destroyed on
// success and failure alike.
THR_RC PCreate(const THR_ATTR &attr, THR_ENTRY func, void *arg, THR_ID *id) {
    pthread_attr_t os;
    if (pthread_attr_init(&os) != 0) {
        return THR_ERR_OS;
    }
    THR_RC rc = ApplyAttributes(&os, attr);
    pthread_t t;
    if (rc == THR_ERR_OK) {
        int err = pthread_create(&t, &os, func, arg);
        if (err == 0) {
            *id = static_cast<THR_ID>(t);
        } else {
            rc = (err == EAGAIN || err == ENOMEM) ? THR_ERR_NO_RESOURCES : THR_ERR_OS;
        }
    }
    pthread_attr_destroy(&os);
    return rc;
}

// Claims the one wait-all slot: false when another wait holds it.
bool ClaimWaitAll() {
    pthread_mutex_lock(&thr_incr_mtx);
    bool claimed = !g_wait_all_running;
    // Setting the flag again changes nothing when another wait holds it. A caller that got false
    // must not call ReleaseWaitAll, or it would free the other wait's slot.
    g_wait_all_running = true;
    pthread_mutex_unlock(&thr_incr_mtx);
    return claimed;
}

void ReleaseWaitAll() {
    pthread_mutex_lock(&thr_incr_mtx);
    g_wait_all_running = false;
    pthread_mutex_unlock(&thr_incr_mtx);
}

// Every outcome but EDEADLK drops the table entry, even a failed join, so a wait for all does not
// meet the same id again. *value is written only on success.
THR_RC JoinOne(THR_ID id, void **value) {
    void *v = nullptr;
    int err = pthread_join(Handle(id), &v);
    if (err == EDEADLK) {
        return THR_ERR_DEADLOCK;
    }
    ThrTableRemove(id);
    if (err != 0) {
        return THR_ERR_INVALID_ID;
    }
    if (value != nullptr) {
        *value = v;
    }
    return THR_ERR_OK;
}

// Joins every other joinable thread of the table, one after another.
THR_RC WaitAllOthers(void **value) {
    if (!ClaimWaitAll()) {
        return THR_ERR_DEADLOCK;
    }
    THR_RC result = THR_ERR_OK;
    void *lastValue = nullptr;
    THR_ID self = ThrGetCurrentId();
    THR_ID next;
    // Each pass takes the oldest joinable thread, and its entry is gone by the end of the pass, so
    // the loop advances and also joins threads added meanwhile. result keeps the last failure and
    // lastValue the last non-null value: threads ending with A, null and B give B.
    while (ThrTableOthers(self, &next, 1) == 1) {
        void *v = nullptr;
        THR_RC rc = JoinOne(next, &v);
        if (rc == THR_ERR_DEADLOCK) {
            ThrTableRemove(next); // never joinable by us: do not try it again
        }
        if (rc != THR_ERR_OK) {
            result = rc;
        } else if (v != nullptr) {
            lastValue = v;
        }
    }
    ReleaseWaitAll();
    if (value != nullptr) {
        *value = lastValue;
    }
    return result;
}

// select without descriptor sets is a plain timed sleep. A signal may end it early, which only
// makes ThrWaitAll look again sooner.
void SleepOneSecond() {
    timeval tv{1, 0};
    select(0, nullptr, nullptr, nullptr, &tv);
}

} // namespace

// A size asked for is raised to at least THR_MIN_STACK, so asking for 1 byte gives THR_MIN_STACK.
// Only 0 selects the system default, raised to at least THR_MIN_DEFAULT_STACK.
std::size_t ThrIStackSize(std::uint64_t asked, std::size_t osDefault) {
    if (asked != 0) {
        return asked < THR_MIN_STACK ? THR_MIN_STACK : static_cast<std::size_t>(asked);
    }
    return osDefault < THR_MIN_DEFAULT_STACK ? THR_MIN_DEFAULT_STACK : osDefault;
}

THR_RC ThrCreate(THR_ENTRY func, void *arg, THR_ID *id) { return ThrCreate2(nullptr, func, arg, id); }

THR_RC ThrCreate2(const THR_ATTR *attr, THR_ENTRY func, void *arg, THR_ID *id) {
    *id = THR_ID_NONE;
    if (!ThrIThreaded()) {
        return THR_ERR_NOT_INITIALIZED;
    }
    // No attributes means all zeros: the default scope, a joinable thread and the default stack
    // size.
    THR_ATTR a = attr != nullptr ? *attr : THR_ATTR{0, 0, 0};
    THR_RC rc = PCreate(a, func, arg, id);
    if (rc != THR_ERR_OK) {
        return rc;
    }
    // Only 2 means detached, as in ApplyAttributes; the table must agree, or a wait for all would
    // try to join a detached thread.
    return ThrTableAdd(*id, a.detachState == 2);
}

THR_RC ThrDetach(THR_ID id) {
    if (!ThrIThreaded()) {
        return THR_ERR_NOT_INITIALIZED;
    }
    // The table is asked first, so an id it does not hold is refused before pthread_detach gets
    // the handle. Once marked, ThrTableOthers no longer reports the thread.
    THR_RC rc = ThrTableMarkDetached(id);
    if (rc != THR_ERR_OK) {
        return rc;
    }
    return pthread_detach(Handle(id)) == 0 ? THR_ERR_OK : THR_ERR_INVALID_ID;
}

THR_RC ThrCancel(THR_ID id) {
    if (!ThrIThreaded()) {
        return THR_ERR_NOT_INITIALIZED;
    }
    if (pthread_cancel(Handle(id)) != 0) {
        return THR_ERR_INVALID_ID;
    }
    // pthread_cancel only requests the end and does not wait for it. With its entry gone, waits
    // for all skip the thread, while ThrWait with its id can still join it, as JoinOne needs no
    // entry.
    ThrTableRemove(id);
    return THR_ERR_OK;
}

// The table plays no part here. Signal 0 delivers nothing and only runs the error checks.
THR_RC ThrKill(THR_ID id, int sig) {
    if (!ThrIThreaded()) {
        return THR_ERR_NOT_INITIALIZED;
    }
    switch (pthread_kill(Handle(id), sig)) {
    case 0:
        return THR_ERR_OK;
    case ESRCH:
        return THR_ERR_INVALID_ID;
    case EINVAL:
        return THR_ERR_INVALID_PARAM;
    default:
        return THR_ERR_OS;
    }
}

void ThrExit(void *value) { pthread_exit(value); }

// Takes out the calling thread's own entry, so waits for all no longer find it; THR_ERR_INVALID_ID
// when it has none.
THR_RC ThrCleanup() { return ThrTableRemove(ThrGetCurrentId()); }

THR_RC ThrCleanupKeyMem() { return THR_ERR_OK; }

// Success joins the thread, so its value can be collected once only; ThrWaitAll polls with this.
THR_RC ThrExitCode(THR_ID id, void **value) {
    if (!ThrIThreaded()) {
        return THR_ERR_NOT_INITIALIZED;
    }
    if (id == ThrGetCurrentId()) {
        return THR_ERR_ALIVE;
    }
    // A non-blocking join probes and collects in one step; a signal-0 probe
    // cannot tell an ended thread that nobody joined yet from a live one.
    void *v = nullptr;
    switch (pthread_tryjoin_np(Handle(id), &v)) {
    case 0:
        ThrTableRemove(id);
        if (value != nullptr) {
            *value = v;
        }
        return THR_ERR_OK;
    case EBUSY:
        return THR_ERR_ALIVE;
    case ESRCH:
    case EINVAL:
        return THR_ERR_INVALID_ID;
    default:
        return THR_ERR_OS;
    }
}

THR_RC ThrWait(THR_ID id, void **value) {
    if (!ThrIThreaded()) {
        return THR_ERR_NOT_INITIALIZED;
    }
    if (id == ThrGetCurrentId()) {
        return THR_ERR_DEADLOCK;
    }
    // For THR_ID_NONE the caller gets the last non-null value among all the joined threads, not
    // one thread's.
    return id == THR_ID_NONE ? WaitAllOthers(value) : JoinOne(id, value);
}

THR_RC ThrWaitAll(THR_ID *id, void **value) {
    *id = THR_ID_NONE;
    if (!ThrIThreaded()) {
        return THR_ERR_NOT_INITIALIZED;
    }
    if (!ClaimWaitAll()) {
        return THR_ERR_DEADLOCK;
    }
    THR_ID self = ThrGetCurrentId();
    // This code doubles as "nothing collected yet": it keeps the loop going, and it is the answer
    // when no other joinable thread is left.
    THR_RC rc = THR_ERR_DEADLOCK;
    while (rc == THR_ERR_DEADLOCK) {
        // The count and the ids are read under separate locks, so the table may change in between.
        // room bounds what is written, and threads that did not fit are seen in a later round.
        int room = ThrTableCount();
        // At least one element is asked for, because malloc of 0 bytes may return null and would
        // pass for lack of memory.
        auto *ids = static_cast<THR_ID *>(std::malloc(sizeof(THR_ID) * (room > 0 ? room : 1)));
        if (ids == nullptr) {
            rc = THR_ERR_NO_MEMORY;
            break;
        }
        int n = ThrTableOthers(self, ids, room);
        if (n == 0) {
            std::free(ids);
            break; // nobody left to wait for: 13 at once
        }
        rc = THR_ERR_DEADLOCK;
        // Stops at the first ended thread. With three ids of which the second has ended, the first
        // gives THR_ERR_ALIVE, the second sets *id and rc, and the third is left for another call.
        for (int i = 0; i < n && rc == THR_ERR_DEADLOCK; ++i) {
            THR_RC one = ThrExitCode(ids[i], value);
            if (one == THR_ERR_OK) {
                *id = ids[i];
                rc = THR_ERR_OK;
            } else if (one != THR_ERR_ALIVE && one != THR_ERR_INVALID_ID) {
                rc = one;
            }
        }
        std::free(ids);
        if (rc == THR_ERR_DEADLOCK) {
            SleepOneSecond();
        }
    }
    // Every way out of the loop leads here, lack of memory included, so the slot is given back.
    ReleaseWaitAll();
    return rc;
}

THR_ID ThrGetCurrentId() { return static_cast<THR_ID>(pthread_self()); }

int ThrIdEqual(THR_ID a, THR_ID b) { return a == b ? 1 : 0; }

// The buffer needs 21 bytes where unsigned long has 64 bits: up to 20 digits and the terminator.
char *ThrId2Str(char *buffer, THR_ID id) {
    std::sprintf(buffer, "%lu", static_cast<unsigned long>(id));
    return buffer;
}

void *ThrMalloc(std::size_t size) { return std::malloc(size); }

int ThrFree(void *p) {
    std::free(p);
    return 0;
}
