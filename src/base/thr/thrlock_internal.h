// Helpers shared by the lock modules of the thread library.
#ifndef BASE_THR_THRLOCK_INTERNAL_H
#define BASE_THR_THRLOCK_INTERNAL_H

#include <pthread.h>

// Writes "<function>: PANIC: #unlock > #lock, tag: ..." and aborts.
[[noreturn]] void ThrIPanic(const char *function, const char *tag);
// A private copy of the tag, or null (null tag or no memory).
char *ThrITagCopy(const char *tag);
// Initialises an OS mutex of the given type: 0 or an error.
int ThrIInitMutex(pthread_mutex_t *mtx, int type);

#endif
