// rscphook.cpp - the service hooks, their defaults, setters and getters.
#include "rscp/rscphook.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <ctime>
#include <unistd.h>

#include "base/contloct/contloct.h"
#include "rscp/rscperr.h"
#include "rscp/rscphook_internal.h"
#include "rscp/rscptrace.h"
#include "text/rfbfmt.h"

namespace {

// Routes locking, storage, syslog, trace, user settings and program abort through process-wide
// pointers that other code can replace. Each pointer starts at a default defined here, and its
// setter puts in another function or, for NULL, the default again. The defaults call one another
// through the pointers too, so a replaced time stamp or sleep also changes the wait before the
// cache is cleared. Syslog text is laid out in fixed fields and handed with its length to a trace
// outlet. Hooks that work as a pair, such as allocate and release, have to be replaced together.
const char kIdent[] = "@(#) $Id: //src/rscp/rscphook.cpp#1 $";

// Result of the user-setting defaults: the value is filled in all the same.
constexpr int kNoUserObject = 128;
// As the fill argument of rscph_rstg_get this value means that the new block is left as malloc
// gave it.
constexpr int kFillUntouched = 0xDE;
constexpr int kFreeCode = 254;
constexpr std::size_t kSyslogBlock = 64;
// Prefix 8, kind 1, blank 1, id 3, separator 3 and block 64 add up to exactly 80.
constexpr int kSyslogLine = 80;
constexpr int kSyslogMaxLine = 200;
constexpr int kSyslogPrefix = 8;      // "Syslog: "
constexpr int kSyslogItemPrefix = 12; // "Syslog: p1: "
constexpr int kStampLength = 16;
// A 16-digit stamp plus 22 characters of message; both messages of default_WaitBefClearCCCC are
// exactly that long.
constexpr int kWaitLine = 38;

// Installs function, or the default for NULL, and returns what is installed.
template <typename F> F *Install(F *&hook, F *function, F *fallback) {
    // The result is the function now in force, not the one replaced. To put a hook back later,
    // read its pointer before setting it.
    hook = function != nullptr ? function : fallback;
    return hook;
}

// Message ids of cache events that only interest the progress outlet.
bool IsProgressId(const QOR_UC id[3]) {
    // Ids are three characters without a terminator, hence the comparison by length.
    static const char *const kProgressIds[] = {"CPS", "CPT", "E10", "E12"};
    for (const char *progress : kProgressIds)
        if (std::memcmp(id, progress, 3) == 0)
            return true;
    return false;
}

// Two decimal digits of a broken-down time field (0..99).
QOR_UC *PutDigits(QOR_UC *p, int value) {
    // The unsigned remainder is at most 99, so exactly two digits are written whatever the value:
    // 7 gives "07".
    const unsigned v = static_cast<unsigned>(value) % 100;
    *p++ = static_cast<QOR_UC>('0' + v / 10);
    *p++ = static_cast<QOR_UC>('0' + v % 10);
    return p;
}

// Copies a fixed 22 characters, so a shorter message would be read past its end. The line has no
// terminator; its length goes along with it.
void WriteStampedLine(const char *message) {
    QOR_UC line[kWaitLine + 1];
    rscpHook_rslgtstamp(line);
    std::memcpy(line + kStampLength, message, kWaitLine - kStampLength);
    rscptf1__trace_function(line, kWaitLine);
}

} // namespace

// The stamps take their time through this pointer, so another clock put here changes them all.
rscpIClock_t *rscpIClock = std::time;

const char *dummy_qorgparam(const char * /*name*/) { return nullptr; }

int dummy_qorgfparam(const char * /*name*/, const char **l11, const char **l13, const char **l21, const char **l23,
                     const char **l24, unsigned char *l24done, const char **l31, const char **l32, const char **l33,
                     const char **l34, unsigned char *l34done, const char **effective) {
    // A caller may pass NULL for an output it does not want; the others are cleared, so nothing
    // stale is taken for a parameter.
    for (const char **out : {l11, l13, l21, l23, l24, l31, l32, l33, l34, effective})
        if (out != nullptr)
            *out = nullptr;
    for (unsigned char *flag : {l24done, l34done})
        if (flag != nullptr)
            *flag = 0;
    return 0;
}

// Writes four characters without a terminator. The result is not zero although the code page is
// set, so a caller must not take a non-zero result alone as "no value".
int dummy_GetUserUsingCodePage(QOR_UC codePage[4]) {
    std::memcpy(codePage, "1100", 4);
    return kNoUserObject;
}

int dummy_GetUserUsingLang(QOR_UC *language) {
    *language = 'E';
    return kNoUserObject;
}

int dummy_GetUserFrontCodePage(QOR_UC codePage[4]) {
    std::memcpy(codePage, "0000", 4);
    return kNoUserObject;
}

// These defaults lock nothing and report 0 at once. A program that needs real exclusion has to
// install its own functions, with get and release matching.
int rscph_Init1Semaphore(int /*location*/, int /*mode*/) { return 0; }
int rscph_Init2Semaphore(int /*location*/, int /*mode*/) { return 0; }
int rscph_GetSemaphore(int /*location*/, int /*mode*/, ...) { return 0; }
int rscph_RelSemaphore(int /*location*/, int /*mode*/) { return 0; }

// The sentence is written only from level 3 on and with its length, without the terminating zero;
// the count is set to 0 at any level.
int rscph_DescrSemaphore(const char * /*caller*/, int /*mode*/, rscpLineWriter_t *writer, void *argument, int level,
                         int *count) {
    static const char kNoLocks[] = "Neither semaphores nor mutexes are used.";
    if (level > 2 && writer != nullptr)
        writer(kNoLocks, sizeof kNoLocks - 1, argument);
    if (count != nullptr)
        *count = 0;
    return 0;
}

int dummy_GetWritePermission(int /*location*/, int /*mode*/, ...) { return 0; }
int dummy_RelWritePermission(int /*location*/, int /*mode*/) { return 0; }

int rscph_AllocateCCCC(void **area, int *flag, int *attached, const char **kind, std::size_t size, int location,
                       int /*a*/, int /*b*/) {
    // Asked once and kept, so that the entry and return records stay paired even if the switch
    // changes during the call.
    const bool traced = rscpICallTraceOn();
    if (traced)
        rscpHook_rstrwcf__("rscph_AllocateCCCC", -1, 0, 0, nullptr);
    *area = nullptr;
    *flag = 0;
    *attached = 0;
    *kind = "malloc";
    int rc = 0;
    // Zeroed memory: the cache formats it without filling, and pages that
    // no table reaches are never touched.
    void *memory = std::calloc(size, 1);
    // On failure *area stays NULL and the error's code is the result; the other outputs are
    // already set by then.
    if (memory != nullptr)
        *area = memory;
    else
        rc = static_cast<int>(rscpe__error(RSCPEINTERN, 'C', ~0u, kIdent, location, __LINE__,
                                           "cannot malloc for char code convert cache", "F33", nullptr, 0, nullptr, 0));
    if (traced)
        rscpHook_rstrwrf__(rc, 0, 0, nullptr);
    return rc;
}

// Frees with free what rscph_AllocateCCCC took with calloc, so an area from another allocator must
// not come here. A NULL area is harmless.
int rscph_ReleaseCCCC(void *area, int /*location*/, int *released) {
    std::free(area);
    if (released != nullptr)
        *released = 1;
    return 0;
}

int default_WaitBefClearCCCC(unsigned seconds) {
    WriteStampedLine(" WaitBeforeClearing...");
    const unsigned slept = rscpHook_rstr_sleep(seconds);
    WriteStampedLine(" ...Clearing CCCC now.");
    // The default sleep hook returns the seconds left, not those spent: 0 after a full wait, 6
    // when a wait of 10 is interrupted after 4. The closing line is written in either case.
    return static_cast<int>(slept);
}

void *rscph_rstg_get(int /*kind*/, int /*zero*/, const char * /*owner*/, std::size_t size, int fill, int /*minusOne*/) {
    // When malloc fails the result is NULL and no error is reported here, so the caller has to
    // check.
    void *block = std::malloc(size);
    if (block != nullptr && fill != kFillUntouched)
        std::memset(block, fill, size);
    return block;
}

int rscph_rstg_free(int /*kind*/, void *block, int code, int /*minusOne*/) {
    // With any other code the block is not freed and still belongs to the caller.
    if (code != kFreeCode)
        return -1;
    std::free(block);
    return 0;
}

void rscph_activateNormalization(int /*on*/) {}

void dummy_rslgwri2(QOR_UC kind, const QOR_UC id[3], const QOR_UC block[64]) {
    // "Syslog: " kind ' ' id " : " block, the id and block being fixed fields.
    QOR_UC line[kSyslogLine];
    // Kind lands at offset 8, id at 10 and block at 16. All 64 block characters are copied, so a
    // shorter text must be padded beforehand, as rscpISyslogText does.
    QOR_UC *p = line;
    p = static_cast<QOR_UC *>(mempcpy(p, "Syslog: ", kSyslogPrefix));
    *p++ = kind;
    *p++ = ' ';
    p = static_cast<QOR_UC *>(mempcpy(p, id, 3));
    p = static_cast<QOR_UC *>(mempcpy(p, " : ", 3));
    std::memcpy(p, block, kSyslogBlock);
    rscpTraceFunction_t *outlet = IsProgressId(id) ? rscptf2__trace_function : rscptf1__trace_function;
    outlet(line, kSyslogLine);
}

void dummy_rslgw1param(const QOR_UC *text, int length) {
    QOR_UC line[kSyslogMaxLine + 1];
    const int shown =
        length < kSyslogMaxLine - kSyslogPrefix ? (length > 0 ? length : 0) : kSyslogMaxLine - kSyslogPrefix;
    // At most 192 characters of text follow the prefix of 8, which fills the 200 and leaves one
    // byte for the terminator. A negative length gives an empty text.
    const int n = snprintf_sRFB(line, sizeof line, "Syslog: %.*s", shown, text);
    // The cap keeps the outlet within the buffer should the formatter return a larger count.
    rscptf1__trace_function(line, n < kSyslogMaxLine ? n : kSyslogMaxLine);
}

void dummy_rslgwparams(int count, const rscpSyslogParam_t *list) {
    for (int i = 0; i < count; ++i) {
        QOR_UC line[kSyslogMaxLine + 1];
        const int length = list[i].length;
        const int limit = kSyslogMaxLine - kSyslogItemPrefix;
        const int shown = length < limit ? (length > 0 ? length : 0) : limit;
        // The item number is kept to one digit so that the prefix stays 12 characters long: the
        // tenth item is shown as p0, the eleventh as p1 again.
        const int n = snprintf_sRFB(line, sizeof line, "Syslog: p%d: %.*s", (i + 1) % 10, shown, list[i].text);
        rscptf1__trace_function(line, n < kSyslogMaxLine ? n : kSyslogMaxLine);
    }
}

// Fills 16 digits without a terminator: year, month, day, hour, minute, second and a fixed "00". 5
// March 2024, 07:08:09 gives "2024030507080900".
void rscph_rslgtstamp(QOR_UC stamp[16]) {
    time_t now = rscpIClock(nullptr);
    struct tm local {};
    // Without a local time (a clock beyond the conversion's range) the stamp
    // falls back to UTC rather than reading an unset record.
    if (localtime_cont_r(&now, &local) == nullptr && gmtime_r(&now, &local) == nullptr)
        local = tm{};
    // Years 2000..2999 read as four decimal digits; others are kept in four
    // digits as well rather than spilling out of the field.
    int year = local.tm_year + 1900;
    // The limits keep year / 100 within two digits; PutDigits would otherwise drop the leading
    // ones.
    year = year < 0 ? 0 : (year > 9999 ? 9999 : year);
    QOR_UC *p = stamp;
    p = PutDigits(p, year / 100);
    p = PutDigits(p, year % 100);
    // tm_mon counts from 0, hence the + 1. The closing 0 fills the last two places.
    for (int part : {local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, 0})
        p = PutDigits(p, part);
}

// All zero, so rscpICallTraceOn answers false until a byte is set here or another array is
// installed.
unsigned char dummy_rstrswb[RSCP_SWITCH_BYTES] = {};

void dummy_rstrwcf__called_c_func(const char *, int, int, int, void *) {}
void dummy_rstrwrf__return_from_c(long, int, int, void *) {}
void dummy_rstrwefb__enter_function_block(const char *, void *) {}
void dummy_rstrwlfb__leave_function_block(void *) {}
int dummy_rstrcusr() { return 0; }
void dummy_rstrw2usru(int, const char *, int, const QOR_UC *, int) {}
void dummy_rstrfn_flush_next() {}
unsigned default_rstr_sleep(unsigned seconds) { return sleep(seconds); }
char *dummy_rstr_setlocale(int category, const char *locale) { return setlocale(category, locale); }

// Ends the process without writing any of its arguments; a program that wants a message or a
// softer end must install its own function.
void dummy_qor_dext(int, const char *, int, int, int, const QOR_UC *, int, const QOR_UC *, int) { std::abort(); }

// The pointers are initialised with constant addresses, so they are already valid when
// constructors of static objects run.
rscpHookQorgparam_t *rscpHook_qorgparam = dummy_qorgparam;
rscpHookQorgfparam_t *rscpHook_qorgfparam = dummy_qorgfparam;
rscpHookCodePage_t *rscpHook_GetUserUsingCodePage = dummy_GetUserUsingCodePage;
rscpHookLang_t *rscpHook_GetUserUsingLang = dummy_GetUserUsingLang;
rscpHookCodePage_t *rscpHook_GetUserFrontCodePage = dummy_GetUserFrontCodePage;
rscpHookSemaphore_t *rscpHook_Init1Semaphore = rscph_Init1Semaphore;
rscpHookSemaphore_t *rscpHook_Init2Semaphore = rscph_Init2Semaphore;
rscpHookLock_t *rscpHook_GetSemaphore = rscph_GetSemaphore;
rscpHookSemaphore_t *rscpHook_RelSemaphore = rscph_RelSemaphore;
rscpHookDescrSemaphore_t *rscpHook_DescrSemaphore = rscph_DescrSemaphore;
rscpHookLock_t *rscpHook_GetWritePermission = dummy_GetWritePermission;
rscpHookSemaphore_t *rscpHook_RelWritePermission = dummy_RelWritePermission;
// Allocation and release must come from the same source; the same holds for rstg_get and rstg_free
// below.
rscpHookAllocateCCCC_t *rscpHook_AllocateCCCC = rscph_AllocateCCCC;
rscpHookReleaseCCCC_t *rscpHook_ReleaseCCCC = rscph_ReleaseCCCC;
rscpHookWait_t *rscpHook_WaitBefClearCCCC = default_WaitBefClearCCCC;
rscpHookRstgGet_t *rscpHook_rstg_get = rscph_rstg_get;
rscpHookRstgFree_t *rscpHook_rstg_free = rscph_rstg_free;
rscpHookNormalization_t *rscpHook_activateNormalization = rscph_activateNormalization;
rscpHookRslgwri2_t *rscpHook_rslgwri2 = dummy_rslgwri2;
rscpHookRslgw1param_t *rscpHook_rslgw1param = dummy_rslgw1param;
rscpHookRslgwparams_t *rscpHook_rslgwparams = dummy_rslgwparams;
rscpHookTimeStamp_t *rscpHook_rslgtstamp = rscph_rslgtstamp;
// The one hook that is data, not a function: it points to the switch bytes themselves.
unsigned char *rscpHook_rstrswbptr = dummy_rstrswb;
rscpHookCallTrace_t *rscpHook_rstrwcf__ = dummy_rstrwcf__called_c_func;
rscpHookReturnTrace_t *rscpHook_rstrwrf__ = dummy_rstrwrf__return_from_c;
rscpHookEnterBlock_t *rscpHook_rstrwefb__ = dummy_rstrwefb__enter_function_block;
rscpHookLeaveBlock_t *rscpHook_rstrwlfb__ = dummy_rstrwlfb__leave_function_block;
rscpHookRstrcusr_t *rscpHook_rstrcusr = dummy_rstrcusr;
rscpHookRstrw2usr_t *rscpHook_rstrw2usrU = dummy_rstrw2usru;
rscpHookFlush_t *rscpHook_rstrfn_flush_next = dummy_rstrfn_flush_next;
rscpHookSleep_t *rscpHook_rstr_sleep = default_rstr_sleep;
rscpHookSetlocale_t *rscpHook_rstr_setlocale = dummy_rstr_setlocale;
rscpHookDext_t *rscpHook_qor_dext = dummy_qor_dext;

// One setter per hook: the function, or the default for NULL.
#define RSCP_SET_HOOK(name, type, fallback)                                                                            \
    type *rscpSetHook_##name(type *function) { return Install(rscpHook_##name, function, fallback); }

// The fallback named here repeats the pointer's initial value above; change both together, or NULL
// will no longer restore the starting state.
RSCP_SET_HOOK(qorgparam, rscpHookQorgparam_t, dummy_qorgparam)
RSCP_SET_HOOK(qorgfparam, rscpHookQorgfparam_t, dummy_qorgfparam)
RSCP_SET_HOOK(GetUserUsingCodePage, rscpHookCodePage_t, dummy_GetUserUsingCodePage)
RSCP_SET_HOOK(GetUserUsingLang, rscpHookLang_t, dummy_GetUserUsingLang)
RSCP_SET_HOOK(GetUserFrontCodePage, rscpHookCodePage_t, dummy_GetUserFrontCodePage)
RSCP_SET_HOOK(Init1Semaphore, rscpHookSemaphore_t, rscph_Init1Semaphore)
RSCP_SET_HOOK(Init2Semaphore, rscpHookSemaphore_t, rscph_Init2Semaphore)
RSCP_SET_HOOK(GetSemaphore, rscpHookLock_t, rscph_GetSemaphore)
RSCP_SET_HOOK(RelSemaphore, rscpHookSemaphore_t, rscph_RelSemaphore)
RSCP_SET_HOOK(DescrSemaphore, rscpHookDescrSemaphore_t, rscph_DescrSemaphore)
RSCP_SET_HOOK(GetWritePermission, rscpHookLock_t, dummy_GetWritePermission)
RSCP_SET_HOOK(RelWritePermission, rscpHookSemaphore_t, dummy_RelWritePermission)
RSCP_SET_HOOK(AllocateCCCC, rscpHookAllocateCCCC_t, rscph_AllocateCCCC)
RSCP_SET_HOOK(ReleaseCCCC, rscpHookReleaseCCCC_t, rscph_ReleaseCCCC)
RSCP_SET_HOOK(WaitBefClearCCCC, rscpHookWait_t, default_WaitBefClearCCCC)
RSCP_SET_HOOK(rstg_get, rscpHookRstgGet_t, rscph_rstg_get)
RSCP_SET_HOOK(rstg_free, rscpHookRstgFree_t, rscph_rstg_free)
RSCP_SET_HOOK(activateNormalization, rscpHookNormalization_t, rscph_activateNormalization)
RSCP_SET_HOOK(rslgwri2, rscpHookRslgwri2_t, dummy_rslgwri2)
RSCP_SET_HOOK(rslgw1param, rscpHookRslgw1param_t, dummy_rslgw1param)
RSCP_SET_HOOK(rslgwparams, rscpHookRslgwparams_t, dummy_rslgwparams)
RSCP_SET_HOOK(rslgtstamp, rscpHookTimeStamp_t, rscph_rslgtstamp)
RSCP_SET_HOOK(rstrswbptr, unsigned char, dummy_rstrswb)
RSCP_SET_HOOK(rstrwcf__, rscpHookCallTrace_t, dummy_rstrwcf__called_c_func)
RSCP_SET_HOOK(rstrwrf__, rscpHookReturnTrace_t, dummy_rstrwrf__return_from_c)
RSCP_SET_HOOK(rstrwefb__, rscpHookEnterBlock_t, dummy_rstrwefb__enter_function_block)
RSCP_SET_HOOK(rstrwlfb__, rscpHookLeaveBlock_t, dummy_rstrwlfb__leave_function_block)
RSCP_SET_HOOK(rstrcusr, rscpHookRstrcusr_t, dummy_rstrcusr)
RSCP_SET_HOOK(rstrw2usrU, rscpHookRstrw2usr_t, dummy_rstrw2usru)
RSCP_SET_HOOK(rstrfn_flush_next, rscpHookFlush_t, dummy_rstrfn_flush_next)
RSCP_SET_HOOK(rstr_sleep, rscpHookSleep_t, default_rstr_sleep)
RSCP_SET_HOOK(rstr_setlocale, rscpHookSetlocale_t, dummy_rstr_setlocale)
RSCP_SET_HOOK(qor_dext, rscpHookDext_t, dummy_qor_dext)

#undef RSCP_SET_HOOK

rscpHookRslgwri2_t *rscpGetHook_rslgwri2() { return rscpHook_rslgwri2; }
// The getters return the function in force, which may be the default, so the result can be saved
// and handed to the setter later.
rscpHookRslgw1param_t *rscpGetHook_rslgw1param() { return rscpHook_rslgw1param; }
rscpHookTimeStamp_t *rscpGetHook_rslgtstamp() { return rscpHook_rslgtstamp; }
rscpHookRstrw2usr_t *rscpGetHook_rstrw2usrU() { return rscpHook_rstrw2usrU; }
rscpHookCallTrace_t *rscpGetHook_rstrwcf__() { return rscpHook_rstrwcf__; }
rscpHookReturnTrace_t *rscpGetHook_rstrwrf__() { return rscpHook_rstrwrf__; }
rscpHookSetlocale_t *rscpGetHook_rstr_setlocale() { return rscpHook_rstr_setlocale; }

void rscpISyslogText(QOR_UC kind, const char id[3], const char *text, int length) {
    QOR_UC block[kSyslogBlock];
    std::memset(block, ' ', sizeof block);
    // A negative length counts as 0 and a longer text is cut: of 70 characters 64 are kept, while
    // 10 are followed by 54 blanks.
    const std::size_t kept = length < 0 ? 0 : std::min(static_cast<std::size_t>(length), kSyslogBlock);
    std::memcpy(block, text, kept);
    rscpHook_rslgwri2(kind, id, block);
}

const QOR_UC *rscpg_utf16_cc() { return "4103"; }

// Read through the pointer at each call, so a changed byte takes effect without a setter. An
// installed array needs at least two bytes.
bool rscpICallTraceOn() { return rscpHook_rstrswbptr[1] != 0; }
