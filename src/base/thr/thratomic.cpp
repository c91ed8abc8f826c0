// Atomic integers, guarded variables and the texts of THR_RC.
#include "base/thr/thr_internal.h"

namespace {

// Full-barrier atomics on the caller's integer; each returns the new value.
template <class T> T AtomicAdd(T *p, T delta) { return __atomic_add_fetch(p, delta, __ATOMIC_SEQ_CST); }

// Returns the value stored rather than reading it back, so a store by another thread straight
// afterwards does not show in the result.
template <class T> T AtomicSet(T *p, T v) {
    __atomic_store_n(p, v, __ATOMIC_SEQ_CST);
    return v;
}

} // namespace

std::int32_t ThrInt4Increment(std::int32_t *p) { return AtomicAdd<std::int32_t>(p, 1); }
std::int32_t ThrInt4Decrement(std::int32_t *p) { return AtomicAdd<std::int32_t>(p, -1); }
std::int32_t ThrInt4Get(std::int32_t *p) { return __atomic_load_n(p, __ATOMIC_SEQ_CST); }
std::int32_t ThrInt4Set(std::int32_t *p, std::int32_t v) { return AtomicSet(p, v); }
// The type is named explicitly because the literal 1 is an int and would conflict with the 64-bit
// pointer in template deduction.
std::int64_t ThrInt8Increment(std::int64_t *p) { return AtomicAdd<std::int64_t>(p, 1); }
std::int64_t ThrInt8Decrement(std::int64_t *p) { return AtomicAdd<std::int64_t>(p, -1); }
std::int64_t ThrInt8Get(std::int64_t *p) { return __atomic_load_n(p, __ATOMIC_SEQ_CST); }
std::int64_t ThrInt8Set(std::int64_t *p, std::int64_t v) { return AtomicSet(p, v); }

namespace {

// Adds delta to *p (or stores v when set), under the increment mutex while
// the process is threaded.
std::int64_t Guarded(std::int64_t *p, std::int64_t delta, bool set, std::int64_t v) {
    // Remembers whether this call took the mutex, so the unlock depends on that and not on the
    // process flag, which may have changed meanwhile.
    bool locked = ThrIThreaded() && pthread_mutex_lock(&thr_incr_mtx) == 0;
    *p = set ? v : *p + delta;
    // Read before the unlock, so the caller gets the value this call produced and not a later one.
    std::int64_t result = *p;
    if (locked) {
        pthread_mutex_unlock(&thr_incr_mtx);
    }
    return result;
}

// Indexed by the THR_RC value, so the order must follow the enum from 0 to 15. A new code needs
// its text at the same position.
const char *const kTexts[] = {
    "Operation completed successfully.",
    "Thread still alive.",
    "Invalid parameter passed.",
    "Attempt was made to initialize an item which already exists.",
    "Thread library internal error.",
    "Thread ID is invalid.",
    "Thread specific data key is invalid.",
    "Error occurred while attempting to allocate memory.",
    "Thread library not yet initialized.",
    "Attempt was made to unlock a critical section which is not currently locked.",
    "Attempt was made to unlock a critical section owned by another thread.",
    "Threads not supported on this platform.",
    "Operating system error occurred.",
    "Operation would cause the calling thread to deadlock.",
    "Operation failed due to lack of resources.",
    "Operation timed out.",
};

} // namespace

std::int64_t ThrVarSet(std::int64_t *p, std::int64_t v) { return Guarded(p, 0, true, v); }

// The mutex orders this only against other guarded calls. The ThrInt8 functions do not take it, so
// one variable should not be changed through both families.
std::int64_t ThrVarIncrement(std::int64_t *p) { return Guarded(p, 1, false, 0); }

std::int64_t ThrVarDecrement(std::int64_t *p) { return Guarded(p, -1, false, 0); }

// The bound comes from the table size: with 16 texts, -1 and 16 both get the fallback. The result
// points to constant text and must not be freed.
const char *ThrErrToStr(THR_RC rc) {
    if (rc < 0 || rc >= static_cast<THR_RC>(sizeof kTexts / sizeof kTexts[0])) {
        return "Error code not defined by the thread library.";
    }
    return kTexts[rc];
}
