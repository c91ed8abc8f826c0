// secuload_internal.h - the auxiliary loader's bound functions, for its
// wrappers.
#ifndef SMF_SECULOAD_INTERNAL_H
#define SMF_SECULOAD_INTERNAL_H

#include "smf/secuload.h"

// The bound function of a number, or NULL when the loader lacks it.
void *QorSecuIFunction(int number);

template <class Fn> Fn QorSecuIFn(int number) { return reinterpret_cast<Fn>(QorSecuIFunction(number)); }

// A plain line at entry level `entry` to `trace`, when the trace level allows.
void QorSecuITrace(int entry, CTRC_HDL trace, const char *format, ...) __attribute__((format(printf, 3, 4)));
// An error line to the process trace at level 1, ending with file and line.
void QorSecuITraceError(const char *file, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));
#define QORSECU_ERROR(...) QorSecuITraceError(__FILE__, __LINE__, __VA_ARGS__)

#endif
