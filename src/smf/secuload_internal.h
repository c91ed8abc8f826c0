// secuload_internal.h - the auxiliary loader's bound functions, for its
// wrappers.
#ifndef SMF_SECULOAD_INTERNAL_H
#define SMF_SECULOAD_INTERNAL_H

#include "smf/secuload.h"
#include "smf/smfctx_internal.h"

// The bound function of a number, or NULL when the loader lacks it.
void *QorSecuIFunction(int number);

template <class Fn> Fn QorSecuIFn(int number) { return reinterpret_cast<Fn>(QorSecuIFunction(number)); }

#endif
