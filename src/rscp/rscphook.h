// rscphook.h - the replaceable service hooks of the code-page library.
//
// The library reaches its host (profile, user settings, locks, cache memory,
// system log, developer trace, controlled exit) only through these process-
// wide function pointers.  Each starts at a default that lets the library
// run alone in a plain process.  rscpSetHook_<name> (function) installs the
// function, or the default again for NULL, and returns what is installed
// now.  Hosts set the hooks once at start; nothing here takes a lock.
#ifndef RSCP_RSCPHOOK_H
#define RSCP_RSCPHOOK_H

#include <cstddef>

#include "text/qortypes.h"

// One line without newline, its length and the caller's argument.
using rscpLineWriter_t = void(const QOR_UC *line, int length, void *argument);

// One text of a system-log entry of several texts.
struct rscpSyslogParam_t {
    int length;
    const QOR_UC *text;
};

using rscpHookQorgparam_t = const char *(const char *name);
// Out-pointers for the stages of a parameter's value: levels 11, 13, 21,
// 23, 24, the level-24 flag, levels 31 to 34, the level-34 flag and the
// effective value.  Any of them may be NULL.
using rscpHookQorgfparam_t = int(const char *name, const char **l11, const char **l13, const char **l21,
                                 const char **l23, const char **l24, unsigned char *l24done, const char **l31,
                                 const char **l32, const char **l33, const char **l34, unsigned char *l34done,
                                 const char **effective);
using rscpHookCodePage_t = int(QOR_UC codePage[4]);
using rscpHookLang_t = int(QOR_UC *language);
using rscpHookSemaphore_t = int(int location, int mode);
using rscpHookLock_t = int(int location, int mode, ...);
using rscpHookDescrSemaphore_t = int(const char *caller, int mode, rscpLineWriter_t *writer, void *argument, int level,
                                     int *count);
using rscpHookAllocateCCCC_t = int(void **area, int *flag, int *attached, const char **kind, std::size_t size,
                                   int location, int a, int b);
using rscpHookReleaseCCCC_t = int(void *area, int location, int *released);
using rscpHookWait_t = int(unsigned seconds);
using rscpHookRstgGet_t = void *(int kind, int zero, const char owner[8], std::size_t size, int fill, int minusOne);
using rscpHookRstgFree_t = int(int kind, void *block, int code, int minusOne);
using rscpHookNormalization_t = void(int on);
using rscpHookRslgwri2_t = void(QOR_UC kind, const QOR_UC id[3], const QOR_UC block[64]);
using rscpHookRslgw1param_t = void(const QOR_UC *text, int length);
using rscpHookRslgwparams_t = void(int count, const rscpSyslogParam_t *list);
using rscpHookTimeStamp_t = void(QOR_UC stamp[16]);
using rscpHookCallTrace_t = void(const char *function, int a, int b, int c, void *context);
using rscpHookReturnTrace_t = void(long result, int a, int b, void *context);
using rscpHookEnterBlock_t = void(const char *block, void *context);
using rscpHookLeaveBlock_t = void(void *context);
using rscpHookRstrcusr_t = int();
using rscpHookRstrw2usr_t = void(int zero, const char *ident, int line, const QOR_UC *text, int length);
using rscpHookFlush_t = void();
using rscpHookSleep_t = unsigned(unsigned seconds);
using rscpHookSetlocale_t = char *(int category, const char *locale);
// (8 when the code was RSCPEBUSY, else 10; message class; message number;
// 0; 2; p3 and its length; p4 and its length)
using rscpHookDext_t = void(int kind, const char *messageClass, int messageNumber, int zero, int two, const QOR_UC *p3,
                            int p3Length, const QOR_UC *p4, int p4Length);

// Number of switch bytes of the developer trace; byte 1 is the call trace.
constexpr int RSCP_SWITCH_BYTES = 19;

extern rscpHookQorgparam_t *rscpHook_qorgparam;
extern rscpHookQorgfparam_t *rscpHook_qorgfparam;
extern rscpHookCodePage_t *rscpHook_GetUserUsingCodePage;
extern rscpHookLang_t *rscpHook_GetUserUsingLang;
extern rscpHookCodePage_t *rscpHook_GetUserFrontCodePage;
extern rscpHookSemaphore_t *rscpHook_Init1Semaphore;
extern rscpHookSemaphore_t *rscpHook_Init2Semaphore;
extern rscpHookLock_t *rscpHook_GetSemaphore;
extern rscpHookSemaphore_t *rscpHook_RelSemaphore;
extern rscpHookDescrSemaphore_t *rscpHook_DescrSemaphore;
extern rscpHookLock_t *rscpHook_GetWritePermission;
extern rscpHookSemaphore_t *rscpHook_RelWritePermission;
extern rscpHookAllocateCCCC_t *rscpHook_AllocateCCCC;
extern rscpHookReleaseCCCC_t *rscpHook_ReleaseCCCC;
extern rscpHookWait_t *rscpHook_WaitBefClearCCCC;
extern rscpHookRstgGet_t *rscpHook_rstg_get;
extern rscpHookRstgFree_t *rscpHook_rstg_free;
extern rscpHookNormalization_t *rscpHook_activateNormalization;
extern rscpHookRslgwri2_t *rscpHook_rslgwri2;
extern rscpHookRslgw1param_t *rscpHook_rslgw1param;
extern rscpHookRslgwparams_t *rscpHook_rslgwparams;
extern rscpHookTimeStamp_t *rscpHook_rslgtstamp;
extern unsigned char *rscpHook_rstrswbptr;
extern rscpHookCallTrace_t *rscpHook_rstrwcf__;
extern rscpHookReturnTrace_t *rscpHook_rstrwrf__;
extern rscpHookEnterBlock_t *rscpHook_rstrwefb__;
extern rscpHookLeaveBlock_t *rscpHook_rstrwlfb__;
extern rscpHookRstrcusr_t *rscpHook_rstrcusr;
extern rscpHookRstrw2usr_t *rscpHook_rstrw2usrU;
extern rscpHookFlush_t *rscpHook_rstrfn_flush_next;
extern rscpHookSleep_t *rscpHook_rstr_sleep;
extern rscpHookSetlocale_t *rscpHook_rstr_setlocale;
extern rscpHookDext_t *rscpHook_qor_dext;

// The defaults.  Profile: no parameter.  User settings: "1100", 'E' and
// "0000", each with result 128.  Locks: nothing locked, 0.  Storage:
// rscph_rstg_get mallocs and fills with the fill byte unless it is 0xDE;
// rscph_rstg_free frees only when its code is 254 (else -1).  System log:
// lines "Syslog: ..." through outlet 1 (ids CPS, CPT, E10, E12: outlet 2).
// Time stamp: 16 characters YYYYMMDDhhmmss00 of the continuous local time.
// Trace hooks: nothing.  Sleep and setlocale: the system's.  Exit: abort().
const char *dummy_qorgparam(const char *name);
int dummy_qorgfparam(const char *name, const char **l11, const char **l13, const char **l21, const char **l23,
                     const char **l24, unsigned char *l24done, const char **l31, const char **l32, const char **l33,
                     const char **l34, unsigned char *l34done, const char **effective);
int dummy_GetUserUsingCodePage(QOR_UC codePage[4]);
int dummy_GetUserUsingLang(QOR_UC *language);
int dummy_GetUserFrontCodePage(QOR_UC codePage[4]);
int rscph_Init1Semaphore(int location, int mode);
int rscph_Init2Semaphore(int location, int mode);
int rscph_GetSemaphore(int location, int mode, ...);
int rscph_RelSemaphore(int location, int mode);
// Writes "Neither semaphores nor mutexes are used." when level is above 2.
int rscph_DescrSemaphore(const char *caller, int mode, rscpLineWriter_t *writer, void *argument, int level, int *count);
int dummy_GetWritePermission(int location, int mode, ...);
int dummy_RelWritePermission(int location, int mode);
// The area zeroed from the heap, kind "malloc"; a failure is reported as RSCPEINTERN
// (id "F33") through the error sink with mask -1, and its result returned.
int rscph_AllocateCCCC(void **area, int *flag, int *attached, const char **kind, std::size_t size, int location, int a,
                       int b);
int rscph_ReleaseCCCC(void *area, int location, int *released);
// Time stamp and " WaitBeforeClearing..." through outlet 1, the sleep hook,
// time stamp and " ...Clearing CCCC now."; returns the sleep hook's result.
int default_WaitBefClearCCCC(unsigned seconds);
void *rscph_rstg_get(int kind, int zero, const char owner[8], std::size_t size, int fill, int minusOne);
int rscph_rstg_free(int kind, void *block, int code, int minusOne);
void rscph_activateNormalization(int on);
void dummy_rslgwri2(QOR_UC kind, const QOR_UC id[3], const QOR_UC block[64]);
void dummy_rslgw1param(const QOR_UC *text, int length);
void dummy_rslgwparams(int count, const rscpSyslogParam_t *list);
void rscph_rslgtstamp(QOR_UC stamp[16]);
extern unsigned char dummy_rstrswb[RSCP_SWITCH_BYTES];
void dummy_rstrwcf__called_c_func(const char *function, int a, int b, int c, void *context);
void dummy_rstrwrf__return_from_c(long result, int a, int b, void *context);
void dummy_rstrwefb__enter_function_block(const char *block, void *context);
void dummy_rstrwlfb__leave_function_block(void *context);
int dummy_rstrcusr();
void dummy_rstrw2usru(int zero, const char *ident, int line, const QOR_UC *text, int length);
void dummy_rstrfn_flush_next();
unsigned default_rstr_sleep(unsigned seconds);
char *dummy_rstr_setlocale(int category, const char *locale);
void dummy_qor_dext(int kind, const char *messageClass, int messageNumber, int zero, int two, const QOR_UC *p3,
                    int p3Length, const QOR_UC *p4, int p4Length);

rscpHookQorgparam_t *rscpSetHook_qorgparam(rscpHookQorgparam_t *function);
rscpHookQorgfparam_t *rscpSetHook_qorgfparam(rscpHookQorgfparam_t *function);
rscpHookCodePage_t *rscpSetHook_GetUserUsingCodePage(rscpHookCodePage_t *function);
rscpHookLang_t *rscpSetHook_GetUserUsingLang(rscpHookLang_t *function);
rscpHookCodePage_t *rscpSetHook_GetUserFrontCodePage(rscpHookCodePage_t *function);
rscpHookSemaphore_t *rscpSetHook_Init1Semaphore(rscpHookSemaphore_t *function);
rscpHookSemaphore_t *rscpSetHook_Init2Semaphore(rscpHookSemaphore_t *function);
rscpHookLock_t *rscpSetHook_GetSemaphore(rscpHookLock_t *function);
rscpHookSemaphore_t *rscpSetHook_RelSemaphore(rscpHookSemaphore_t *function);
rscpHookDescrSemaphore_t *rscpSetHook_DescrSemaphore(rscpHookDescrSemaphore_t *function);
rscpHookLock_t *rscpSetHook_GetWritePermission(rscpHookLock_t *function);
rscpHookSemaphore_t *rscpSetHook_RelWritePermission(rscpHookSemaphore_t *function);
rscpHookAllocateCCCC_t *rscpSetHook_AllocateCCCC(rscpHookAllocateCCCC_t *function);
rscpHookReleaseCCCC_t *rscpSetHook_ReleaseCCCC(rscpHookReleaseCCCC_t *function);
rscpHookWait_t *rscpSetHook_WaitBefClearCCCC(rscpHookWait_t *function);
rscpHookRstgGet_t *rscpSetHook_rstg_get(rscpHookRstgGet_t *function);
rscpHookRstgFree_t *rscpSetHook_rstg_free(rscpHookRstgFree_t *function);
rscpHookNormalization_t *rscpSetHook_activateNormalization(rscpHookNormalization_t *function);
rscpHookRslgwri2_t *rscpSetHook_rslgwri2(rscpHookRslgwri2_t *function);
rscpHookRslgw1param_t *rscpSetHook_rslgw1param(rscpHookRslgw1param_t *function);
rscpHookRslgwparams_t *rscpSetHook_rslgwparams(rscpHookRslgwparams_t *function);
rscpHookTimeStamp_t *rscpSetHook_rslgtstamp(rscpHookTimeStamp_t *function);
unsigned char *rscpSetHook_rstrswbptr(unsigned char *switches);
rscpHookCallTrace_t *rscpSetHook_rstrwcf__(rscpHookCallTrace_t *function);
rscpHookReturnTrace_t *rscpSetHook_rstrwrf__(rscpHookReturnTrace_t *function);
rscpHookEnterBlock_t *rscpSetHook_rstrwefb__(rscpHookEnterBlock_t *function);
rscpHookLeaveBlock_t *rscpSetHook_rstrwlfb__(rscpHookLeaveBlock_t *function);
rscpHookRstrcusr_t *rscpSetHook_rstrcusr(rscpHookRstrcusr_t *function);
rscpHookRstrw2usr_t *rscpSetHook_rstrw2usrU(rscpHookRstrw2usr_t *function);
rscpHookFlush_t *rscpSetHook_rstrfn_flush_next(rscpHookFlush_t *function);
rscpHookSleep_t *rscpSetHook_rstr_sleep(rscpHookSleep_t *function);
rscpHookSetlocale_t *rscpSetHook_rstr_setlocale(rscpHookSetlocale_t *function);
rscpHookDext_t *rscpSetHook_qor_dext(rscpHookDext_t *function);

rscpHookRslgwri2_t *rscpGetHook_rslgwri2();
rscpHookRslgw1param_t *rscpGetHook_rslgw1param();
rscpHookTimeStamp_t *rscpGetHook_rslgtstamp();
rscpHookRstrw2usr_t *rscpGetHook_rstrw2usrU();
rscpHookCallTrace_t *rscpGetHook_rstrwcf__();
rscpHookReturnTrace_t *rscpGetHook_rstrwrf__();
rscpHookSetlocale_t *rscpGetHook_rstr_setlocale();

// Hands a 64-byte blank-filled record holding the first length characters
// of text (at most 64) to the system-log hook.
void rscpISyslogText(QOR_UC kind, const char id[3], const char *text, int length);

// The code page of UTF-16 in the platform's byte order: "4103".
const QOR_UC *rscpg_utf16_cc();

// True when the call-trace switch (byte 1 of the switch block) is on.
bool rscpICallTraceOn();

// Runs body, reporting the call by name and its result to the call-trace
// hooks when the call trace is on.
template <typename Body> auto rscpICallTraced(const char *name, Body body) {
    if (!rscpICallTraceOn())
        return body();
    char context[64];
    rscpHook_rstrwcf__(name, -1, 0, 0, context);
    const auto result = body();
    rscpHook_rstrwrf__(static_cast<long>(result), 0, 0, context);
    return result;
}

#endif
