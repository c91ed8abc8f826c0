// errtrc.h - trace lines on the process trace handle, written as the
// error-information record writes its own: an error line records the
// source location first and goes out from level 1; a plain line goes out
// when the trace level reaches its level.  Other libraries use them for
// trace lines of their own in the same form.
#ifndef BASE_ERR_ERRTRC_H
#define BASE_ERR_ERRTRC_H

void ErrITrcError(const char *file, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));
void ErrITrcPlain(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

#endif
