// Thread library: locks, atomics, threads and thread keys over POSIX threads.
//
// Two process flags decide what the locks do.  The library is *initialised*
// lazily (first critical section, first per-thread buffer) or by
// ThrProcInit; the process is *threaded* only after ThrProcInit.  While it
// is not threaded, plain mutexes, critical sections, events, semaphores and
// read-write locks cost one flag test and touch no OS object; recursive and
// generic mutexes and the atomics always act.  ThrProcExit (registered with
// atexit) clears both flags again.
//
// Every object lives in memory the caller owns.  A zero-filled THR_CS is a
// valid critical section that initialises itself on its first lock once the
// process is threaded.  A THR_KEY holds THR_KEY_NONE until it is created.
// Every function returns a THR_RC (texts through ThrErrToStr) unless noted.
#ifndef BASE_THR_THR_H
#define BASE_THR_THR_H

#include <pthread.h>

#include <cstddef>
#include <cstdint>

using THR_RC = int;

enum : THR_RC {
    THR_ERR_OK = 0,
    THR_ERR_ALIVE = 1,
    THR_ERR_INVALID_PARAM = 2,
    THR_ERR_EXISTS = 3,
    THR_ERR_INTERNAL = 4,
    THR_ERR_INVALID_ID = 5,
    THR_ERR_INVALID_KEY = 6,
    THR_ERR_NO_MEMORY = 7,
    THR_ERR_NOT_INITIALIZED = 8,
    THR_ERR_CS_NOT_LOCKED = 9,
    THR_ERR_CS_NOT_OWNER = 10,
    THR_ERR_NOT_SUPPORTED = 11,
    THR_ERR_OS = 12,
    THR_ERR_DEADLOCK = 13,
    THR_ERR_NO_RESOURCES = 14,
    THR_ERR_TIMEOUT = 15,
};

// The owner field of the lock records: set at initialisation, never changed.
constexpr std::uint64_t THR_OWNER_NONE = 0xFFFFFFFF;
// Time-outs in milliseconds: 0 do not wait, THR_WAIT_FOREVER no limit.
constexpr std::uint32_t THR_WAIT_FOREVER = 0xFFFFFFFF;

constexpr std::uint32_t THR_CS_MAGIC = 0x444F4E45;
constexpr std::uint32_t THR_GENMTX_MAGIC = 0x1FA6AF8B;
constexpr unsigned THR_GENMTX_RECURSIVE = 1; // flag bit of ThrGenericMtxInit

struct THR_MTX {
    pthread_mutex_t mtx;
};

struct THR_RECMTX {
    std::int32_t count;
    std::uint64_t owner;
    pthread_mutex_t mtx;
    char *tag;
};

struct THR_CS {
    std::uint32_t magic; // THR_CS_MAGIC once initialised
    std::int32_t count;  // real locks held, changed under mtx only
    std::uint64_t owner;
    pthread_mutex_t mtx; // recursive
    char *tag;
    // A lock taken while the process was not threaded takes nothing; its
    // unlock may come after ThrProcInit.  These two tell such an unlock from
    // the unlock of a real lock: the thread holding mtx (0 for none) and the
    // number of locks that took nothing and are not yet unlocked.
    std::uint64_t holder;
    std::int32_t untaken;
};

struct THR_GENMTX {
    std::uint32_t magic; // THR_GENMTX_MAGIC while valid, 0 after delete
    std::uint32_t flags;
    std::int32_t count;
    std::uint64_t owner;
    char *tag;
    pthread_mutex_t mtx;
};

struct THR_EVT {
    pthread_cond_t cond;
    pthread_mutex_t mtx;
    std::int32_t signalled;
};

struct THR_SEM {
    pthread_mutex_t mtx;
    THR_EVT evt;
    std::uint32_t count;
};

// Writers have priority: a waiting writer blocks new readers.
struct THR_RWL {
    pthread_mutex_t mtx;
    THR_EVT readers;
    THR_EVT writers;
    std::int32_t state; // readers holding it, or -1 for a writer
    std::int32_t waitingWriters;
};

// Plain mutex (not recursive, owner-checked: unlocking one the caller does
// not hold, or locking it again, gives 12); the name is ignored.
THR_RC ThrMtxInit(THR_MTX *mtx, const char *name);
THR_RC ThrMtxLock(THR_MTX *mtx);
THR_RC ThrMtxTryLock(THR_MTX *mtx); // 12 also when another holds it
THR_RC ThrMtxUnlock(THR_MTX *mtx);
THR_RC ThrMtxDelete(THR_MTX *mtx);

// Recursive mutex, locking whether threaded or not.  Unlocking more often
// than locking prints a PANIC line to standard error and aborts.
THR_RC ThrRecMtxInit(THR_RECMTX *rec, const char *tag);
THR_RC ThrRecMtxLock(THR_RECMTX *rec);
THR_RC ThrRecMtxUnlock(THR_RECMTX *rec);
THR_RC ThrRecMtxDelete(THR_RECMTX *rec);

// Generic mutex with a time-out in milliseconds (0 try, -1 no limit).
THR_RC ThrGenericMtxInit(THR_GENMTX *m, unsigned flags, const char *tag);
THR_RC ThrGenericMtxLock(THR_GENMTX *m, std::int64_t ms);
THR_RC ThrGenericMtxUnlock(THR_GENMTX *m);
THR_RC ThrGenericMtxDelete(THR_GENMTX *m);

// Critical section: recursive, initialised on first lock once threaded.
THR_RC ThrCSInit2(THR_CS *cs, const char *tag);
THR_RC ThrCSLock(THR_CS *cs);
THR_RC ThrCSUnlock(THR_CS *cs);
THR_RC ThrCSDelete(THR_CS *cs);

// Auto-reset event (WaitReset consumes one set) and manual wait (Wait).
THR_RC ThrEvtInit(THR_EVT *evt);
THR_RC ThrEvtSet(THR_EVT *evt);
THR_RC ThrEvtReset(THR_EVT *evt);
THR_RC ThrEvtWait(THR_EVT *evt, std::uint32_t ms);
THR_RC ThrEvtWaitReset(THR_EVT *evt, std::uint32_t ms);
THR_RC ThrEvtDelete(THR_EVT *evt);

// Counting semaphore; Down takes exactly one unit (n other than 1: 11).
// Unthreaded, a Down on a zero count gives 13: nobody could ever raise it.
THR_RC ThrSemInit(THR_SEM *sem, std::uint32_t count);
THR_RC ThrSemUp(THR_SEM *sem, std::uint32_t n);
THR_RC ThrSemDown(THR_SEM *sem, std::uint32_t n);
THR_RC ThrSemDelete(THR_SEM *sem);

// Read-write lock.  Unthreaded, a request that cannot be granted gives 13.
THR_RC ThrRwlInit(THR_RWL *rwl);
THR_RC ThrRwlSharedLock(THR_RWL *rwl, std::uint32_t ms);
THR_RC ThrRwlExclusiveLock(THR_RWL *rwl, std::uint32_t ms);
THR_RC ThrRwlUnlock(THR_RWL *rwl);
THR_RC ThrRwlDelete(THR_RWL *rwl);

// Atomic integers (full barrier); each returns the new value.
std::int32_t ThrInt4Increment(std::int32_t *p);
std::int32_t ThrInt4Decrement(std::int32_t *p);
std::int32_t ThrInt4Get(std::int32_t *p);
std::int32_t ThrInt4Set(std::int32_t *p, std::int32_t v);
std::int64_t ThrInt8Increment(std::int64_t *p);
std::int64_t ThrInt8Decrement(std::int64_t *p);
std::int64_t ThrInt8Get(std::int64_t *p);
std::int64_t ThrInt8Set(std::int64_t *p, std::int64_t v);

// Guarded variables: under the library's increment mutex while threaded.
std::int64_t ThrVarSet(std::int64_t *p, std::int64_t v);
std::int64_t ThrVarIncrement(std::int64_t *p);
std::int64_t ThrVarDecrement(std::int64_t *p);

// The constant text of a THR_RC.
const char *ThrErrToStr(THR_RC rc);

// ---- Library life, threads and keys ----

using THR_ID = std::uint64_t;
using THR_KEY = std::uint32_t;
using THR_ENTRY = void *(*)(void *);
using THR_KEY_DESTRUCTOR = void (*)(void *);

// No thread in results; all threads as an argument.
constexpr THR_ID THR_ID_NONE = 0xFFFFFFFF;
constexpr THR_KEY THR_KEY_NONE = 0xFFFFFFFF;

struct THR_ATTR {
    std::uint32_t scope;       // 1 system, 2 process, else OS default
    std::uint32_t detachState; // 0/1 joinable, 2 detached, else OS default
    std::uint64_t stackSize;   // bytes; 0 default (at least 512 KiB)
};

constexpr std::uint64_t THR_MIN_STACK = 16384;
constexpr std::uint64_t THR_MIN_DEFAULT_STACK = 524288;

THR_RC ThrProcInit(); // initialise if needed, mark threaded
THR_RC ThrProcExit(); // shut down; 0 when not initialised
unsigned ThrIsThreaded();
void ThrSharedLibraryAware(); // no atexit registration from now on

// Threads: 8 while the process is not threaded (the out id becomes
// THR_ID_NONE first).  Created threads are entered in the thread table;
// joining one (Wait, ExitCode, WaitAll) or cancelling it removes the entry.
THR_RC ThrCreate(THR_ENTRY func, void *arg, THR_ID *id);
THR_RC ThrCreate2(const THR_ATTR *attr, THR_ENTRY func, void *arg, THR_ID *id);
THR_RC ThrDetach(THR_ID id);
THR_RC ThrCancel(THR_ID id);
THR_RC ThrKill(THR_ID id, int sig);
[[noreturn]] void ThrExit(void *value);
THR_RC ThrCleanup(); // removes the caller's table entry
THR_RC ThrCleanupKeyMem();
THR_RC ThrExitCode(THR_ID id, void **value); // 1 while alive
THR_RC ThrWait(THR_ID id, void **value);     // THR_ID_NONE: all others
THR_RC ThrWaitAll(THR_ID *id, void **value); // any one other thread
THR_ID ThrGetCurrentId();
int ThrIdEqual(THR_ID a, THR_ID b);
char *ThrId2Str(char *buffer, THR_ID id); // "%lu"
void *ThrMalloc(std::size_t size);
int ThrFree(void *p);

// Keys: created on first use; ThrKeyGet on a key the library made gives 3.
THR_RC ThrKeyGet(THR_KEY *key, THR_KEY_DESTRUCTOR destructor);
THR_RC ThrKeyDel(THR_KEY *key);
THR_RC ThrKeyVarSet(THR_KEY *key, void *value);
void *ThrKeyVarGet(THR_KEY *key);

#endif
