// Thread library internals shared by its modules: the process flags, the
// library's own mutexes, the thread table and the deadline of timed waits.
#ifndef BASE_THR_THR_INTERNAL_H
#define BASE_THR_THR_INTERNAL_H

#include <pthread.h>
#include <time.h>

#include <cstdint>

#include "base/thr/thr.h"

// Process flags.  Written only by initialisation and shutdown, read by every
// lock; relaxed atomic access keeps the reads as cheap as a plain load.
extern int thr_init_done;
extern int thr_threaded;
extern int thr_shr_lib;

inline bool ThrIInitDone() { return __atomic_load_n(&thr_init_done, __ATOMIC_RELAXED) != 0; }

inline bool ThrIThreaded() { return __atomic_load_n(&thr_threaded, __ATOMIC_RELAXED) != 0; }

// Library mutexes, created by initialisation: the key mutex guards the
// destructor list, the table mutex the thread table, the increment mutex the
// wait-all flag and the guarded variables.
extern pthread_mutex_t thr_key_mtx;
extern pthread_mutex_t thr_table_mtx;
extern pthread_mutex_t thr_incr_mtx;

// Initialises the library once (without marking the process threaded).
THR_RC ThrIProcInit();

// Thread table.  Add: 0 or 7; Remove by id: 0, 5 (none), 12 (lock);
// THR_ID_NONE removes every entry.
THR_RC ThrTableAdd(THR_ID id, bool detached);
THR_RC ThrTableRemove(THR_ID id);
// Marks an entry detached (counted once): 0, 5 not there, 12 lock.
THR_RC ThrTableMarkDetached(THR_ID id);
// Writes the ids of up to `room` joinable entries other than self, in table
// order, and returns their number.  Detached entries are left out: they can
// never be joined, and joining one whose thread has ended is undefined.
int ThrTableOthers(THR_ID self, THR_ID *out, int room);
int ThrTableCount();

// The stack size a thread is created with: at least 16 KiB when asked for,
// else the OS default raised to at least 512 KiB.
std::size_t ThrIStackSize(std::uint64_t asked, std::size_t osDefault);

// Absolute wall-clock deadline ms milliseconds from now.
timespec ThrIDeadline(std::uint64_t ms);

#endif
