// contloct.h - continuous local time: localtime without jumps back.
//
// Where a daylight-saving switch turns the clock back by d seconds, the
// continuous reading runs at half speed from d seconds before the switch to d
// seconds after it instead of repeating the hour, so that time stamps stay
// ordered; a switch forward simply jumps.  The offsets come from a switch
// table built once per process on the first continuous conversion, from
// 1900 up to five years after that conversion; later switches are not in it.
//
// Modes, read through an optional parameter hook: continuous (the default),
// "old" (a doubled interval around each backward switch, found by probing the
// system's local time) and "off" (the system's own conversion).
//
// Threads: the mode and the table are chosen and built once, by whichever
// thread converts first; threads converting meanwhile wait for the whole
// table.  The trace function is called while the table is built, so it must
// not wait for another thread that converts a time.  The hooks are set at
// start-up, before threads convert; localtime_cont_r and mktime_cont are
// for threads, the forms with static results are not.
#ifndef BASE_CONTLOCT_CONTLOCT_H
#define BASE_CONTLOCT_CONTLOCT_H

#include <cstdio>
#include <ctime>

// Answers the value text of a profile parameter, or null.
typedef const char *(*ContLoctParamHook)(const char *name);
// printf-like trace output to a handle.
typedef void (*ContLoctTraceFunc)(FILE *handle, const char *format, ...);

constexpr int CONTLOCT_MODE_UNSET = 0;
constexpr int CONTLOCT_MODE_CONT = 1;
constexpr int CONTLOCT_MODE_OLD = 2;
constexpr int CONTLOCT_MODE_NATIVE = 3;
constexpr int CONTLOCT_MODE_UTC = 4; // known by name, selected by nothing

constexpr size_t CONTLOCT_CTIME_LEN = 26; // asctime text with its line break
constexpr size_t CONTLOCT_PARAM_BUF = 1024;
constexpr size_t CONTLOCT_ASCTIME_LEN = 96; // ContLoctGetAscTime's buffer

// Conversions in the current mode.  localtime_cont returns storage of this
// module (continuous and old modes) or the per-thread localtime result
// (native).  localtime_cont_r fills result and returns it, or null: a null
// result pointer, or a failing system conversion in the old mode (errno
// ERANGE).  A null time pointer gives an all-zero struct tm.
struct tm *localtime_cont(const time_t *timep);
struct tm *localtime_cont_r(const time_t *timep, struct tm *result);

// The asctime text of localtime_cont_r; buf holds CONTLOCT_CTIME_LEN bytes.
// Null when the conversion fails.  ctime_cont uses a static buffer.
char *ctime_cont_r(const time_t *timep, char *buf);
char *ctime_cont(const time_t *timep);

// Inverse of the conversion in the current mode; exact outside the 2d
// seconds around a backward switch.
time_t mktime_cont(struct tm *tmp);

// Installs the parameter hook, forgets the mode so that the next conversion
// reads it again, and converts the current time once (the switch table is
// not rebuilt).
struct tm *ContLoct_Init(ContLoctParamHook hook);
void ContLoctRegisterTrace(ContLoctTraceFunc func, FILE *handle);
void ContLoctSetTraceLevel(int level);

// "old", "off", "utc" or "on" for the current mode, in a static buffer of
// CONTLOCT_PARAM_BUF bytes.
char *ContLoctGetParam();
int ContLoctTestParam();

// UTC minus local time, in seconds, of the table entry that holds t (0 means
// the current time); builds the table when needed; 0 when no entry holds t.
long ContLoctGetTimeZoneOffset(time_t t);

// 1 when t lies in a doubled interval of the old mode, 0 when not, -1 when a
// system conversion failed.
int IsDoubleInterval(time_t t);

// The system's localtime_r and gmtime_r.
struct tm *R_localtime(const time_t *timep, struct tm *result);
struct tm *R_gmtime(const time_t *timep, struct tm *result);

// "DD.MM.YYYY  hh:mm:ss dst" ("non dst", "dst not def" for a negative flag)
// into buf of CONTLOCT_ASCTIME_LEN bytes, for trace lines; "NULL" for a null
// tmp; null for a null buf.
char *ContLoctGetAscTime(const struct tm *tmp, char *buf);

#endif
