// errpr.h - the error-information record as a box of labelled lines: one
// 12-character label per field, long values wrapped at 62 characters on
// blanks.
#ifndef BASE_ERR_ERRPR_H
#define BASE_ERR_ERRPR_H

#include <cstddef>

#include "base/dptrc/dptrc.h"

constexpr int ERR_WRAP_COLUMNS = 62;

// The box of the present record (empty text when there is none), valid
// until the next call.  The language is not used.
const char *ErrPr();
const char *ErrPrL(int language);
// Writes the box of the present record to a trace handle as plain lines:
// 0, or the reading code; nothing on tf while the trace is off.
int ErrTrace(CTRC_HDL handle);
// Appends the lines of one field to output (bounded by size): the label on
// the first line, 12 blanks on the following ones.
int ErrITrace(const char *prefix, const char *label, const char *value, char *output, size_t size);

#endif
