// rscphook_internal.h - the clock behind the default time-stamp hook, so
// that tests can stand the time still.
#ifndef RSCP_RSCPHOOK_INTERNAL_H
#define RSCP_RSCPHOOK_INTERNAL_H

#include <ctime>

using rscpIClock_t = time_t(time_t *now);
// Default: the system's time.
extern rscpIClock_t *rscpIClock;

#endif
