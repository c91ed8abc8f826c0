// Operating-system calls, environment and argument vector for 16-bit text.
//
// Each wrapper converts its 16-bit arguments to UTF-8 into a buffer of fixed
// size, calls the platform function and returns its result unchanged (a
// text result is converted back).  A null argument is passed on as null.
// An argument whose UTF-8 form does not fit its buffer with the terminator
// is reported ("too small", see u16trace.h) and refused: the platform
// function is not called, errno is ENAMETOOLONG and the result is the
// function's failure value (-1 or null).  Complaints go through the reports
// of u16trace.h.  The environment tables are guarded by one mutex.
#ifndef TEXT_U16OS_H
#define TEXT_U16OS_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <ctime>

#include "text/qortypes.h"
#include "text/u16trace.h"

// The conversions of the wrappers.  Each returns the conversion's result;
// when that equals size (the text with its terminator does not fit) it
// reports the array as too small and sets errno to ENAMETOOLONG.  The UTF-8
// form of a 16-bit text is written only when it fits whole.
std::size_t nlsui_U2sToUtf8s_checked(unsigned char *dst, const QOR_UTF16 *src, std::size_t size, const char *file,
                                     int line, const char *function, const char *arrayName, const char *limitName);
// Also reports invalid UTF-8 (result (size_t)-1).
std::size_t nlsui_Utf8sToU2s_checked(QOR_UTF16 *dst, const unsigned char *src, std::size_t size, const char *file,
                                     int line, const char *function, const char *arrayName, const char *limitName);

void *dlopenU16(const QOR_UTF16 *name, int flag);
void *dlsymU16(void *handle, const QOR_UTF16 *name);
// The error text in one static buffer (overwritten by the next call), or
// null when there is none or it cannot be converted whole.
QOR_UTF16 *dlerrorU16();
int openU16(const QOR_UTF16 *path, int flags, ...);
int vopenU16(const QOR_UTF16 *path, int flags, va_list args);
std::FILE *fopenU16(const QOR_UTF16 *path, const QOR_UTF16 *mode);
int renameU16(const QOR_UTF16 *from, const QOR_UTF16 *to);
int removeU16(const QOR_UTF16 *path);
int chdirU16(const QOR_UTF16 *path);
int accessU16(const QOR_UTF16 *path, int mode);
int chmodU16(const QOR_UTF16 *path, unsigned mode);
int mkdirU16(const QOR_UTF16 *path, unsigned mode);
int systemU16(const QOR_UTF16 *command);

// size in units.  buf null: a new block of size units (the caller frees).
// Null when getcwd fails, the name cannot be converted, or it fills all size
// units (ERANGE).
QOR_UTF16 *getcwdU16(QOR_UTF16 *buf, std::size_t size);
// The units written when fewer than size, else 0.
std::size_t strftimeU16(QOR_UTF16 *buf, std::size_t size, const QOR_UTF16 *format, const struct tm *tm);
// 0, 84 when the text could not be converted (a substitute text is given),
// 34 when it does not fit (cut, terminated when size > 0), or the
// platform's error number.
int strerror_rU16(int errnum, QOR_UTF16 *buf, std::size_t size);

// The value, converted; valid until 128 further values have been handed
// out; never freed by the caller.  An empty value is a shared empty text.
QOR_UTF16 *getenvU16(const QOR_UTF16 *name);
// 0, or -1 (the string kept for the environment is never freed).
int putenvU16(const QOR_UTF16 *string);
int cleanup_putenv_table();

// New null-ended arrays of new 16-bit strings.  The argument vector ends the
// process (status -1) on an invalid entry or without memory; the environment
// leaves invalid entries out.
QOR_UTF16 **nlsui_alloc_wcsar(int count, char **vector);
QOR_UTF16 **nlsui_alloc_env(char **environment);
QOR_UTF16 **nlsui_getenvironU();
int nlsui_freeenvironU(QOR_UTF16 **array);

// p as 16-bit text.  An odd p is reported on standard error and ends the
// process, unless QORCASTRAW2UCCHK is exactly "0"; then p is returned.
QOR_UTF16 *nlsui_cast_raw2uc(void *p, const QOR_UTF16 *file, int line);

// The older names of the reports.
void nlsui_set_trace(u16TraceFunc func, int level);
void nlsui_set_trace_func(u16TraceFunc func);
void nlsui_internalErrorMsg(const char *file, int line);
void nlsui_array_short(const char *limitName, const char *function, const char *arrayName, const char *file, int line);
void nlsui_utf8conv_error(QOR_UTF16 *dst, const unsigned char *src, std::size_t size, const char *file, int line,
                          const char *function);
void nlsui_malloc_error(const char *subject, const char *file, int line);
// The last 80 units of name (low byte of each) to u16_traceFopen.
void nlsui_traceFopen(const QOR_UTF16 *name, int fd, const char *function, const char *file, int line);

#endif
