// err_internal.h - the record's areas and field walk, message-number and
// format helpers, and the trace output shared by the modules of the
// error-information record.
#ifndef BASE_ERR_ERR_INTERNAL_H
#define BASE_ERR_ERR_INTERNAL_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "base/err/err.h"
#include "base/err/errtrc.h"

constexpr size_t ERR_FMT_BUF = 500;
constexpr size_t ERR_JOIN_BUF = 2000;
constexpr size_t ERR_ERRNO_TEXT = 128;
constexpr size_t ERR_MSGNO_MAX = 15;
constexpr const char ERR_EYE[] = "*ERR*";
constexpr size_t ERR_EYE_SIZE = sizeof ERR_EYE; // with its NUL
constexpr const char *ERR_SPLIT = "::::";

// The record area (500 bytes) and the box text area (683 bytes), allocated
// together on first use: -5 when that fails.
ERR_RC ErrIAlloc();
char *ErrIArea();
char *ErrITextArea();
uint32_t ErrILength();
void ErrISetLength(uint32_t length);
uint32_t ErrINextCounter();

// Pointers to the 21 fields of the present record after the reading checks
// (length, eye-catchers, field count); on failure every pointer is "".
ERR_RC ErrIGet(const char *fields[ERR_FIELDS]);
// Walks the fields without checks; false when fewer than 21.
bool ErrIWalk(const char *record, uint32_t length, const char *fields[ERR_FIELDS], int *count);

// A format's leading "(" message number ")": the number (the message-number
// length of this system is 0, so only "()" is split off and the number is
// empty) and the format after it.
const char *ErrISplitMsgNo(const char *format, char msgNo[ERR_MSGNO_MAX + 1], bool *found);
// Only the conversions of a format, ";;;;" between them.
void ErrFmtFilter(char *destination, size_t size, const char *format);

// Trace output of the record and the loader: the lines of errtrc.h, the
// level they are measured against, and the two kinds below.
int ErrITrcLevel();
// Dump of a damaged record, titled "bad err info".
void ErrITrcDump(const void *data, size_t length);
// The "***LOG" line of a failed system call.
void ErrITrcLog(const char *detail, const char *systemCall, int errnum, const char *module, int line);

#endif
