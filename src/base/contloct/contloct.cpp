// contloct.cpp - continuous local time: the mode, the hooks, and the
// conversions in each mode.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/contloct/contloct_internal.h"

namespace {

constexpr const char *kModeParameter = "zdate/DSTswitch_contloctime";
constexpr const char *kTraceParameter = "rdisp/TRACE";
// The count is taken before it is incremented, so the 1st, 41st, 81st conversion without a zone
// entry is traced and those between stay silent.
constexpr unsigned kNoZoneTraceEvery = 40;

// The hook, trace function, handle and level are plain variables without a lock, so they have to
// be in place before other threads convert.
ContLoctParamHook paramHook = nullptr;
ContLoctTraceFunc traceFunc = nullptr;
FILE *traceHandle = nullptr;
int traceLevel = 1;
// Chosen once, at the first conversion, under modeMutex: threads that
// convert at once announce and take one mode.
int mode = CONTLOCT_MODE_UNSET;
std::mutex modeMutex;
unsigned noZoneCount = 0;

// Shared by each localtime_cont call in continuous mode, and by a null time pointer in any mode;
// the next such call overwrites what an earlier caller still points to.
struct tm contResult;
char ctimeText[CONTLOCT_CTIME_LEN + 1];
char paramText[CONTLOCT_PARAM_BUF];

// Old mode of localtime_cont and mktime_cont: each keeps the last doubled
// interval it found (end 0: none yet).
struct OldState {
    struct tm result;
    // Kept apart from result, so that reporting a failure does not wipe the last reading.
    struct tm nullTime;
    time_t lastTime;
    bool haveLast;
    // Set while a conversion is running; a nested call that finds it set must not touch the
    // interval or the record.
    bool busy;
    // Half-open interval [doubleStart, doubleEnd). With both at 0 no time lies inside, so the
    // zeroed state needs no separate flag.
    time_t doubleStart;
    time_t doubleEnd;
};
OldState oldLocal;
time_t oldMktimeStart = 0;
time_t oldMktimeEnd = 0;

int TraceParameterValue() {
    const char *value = paramHook != nullptr ? paramHook(kTraceParameter) : nullptr;
    return value != nullptr ? std::atoi(value) : 0;
}

// The mode announcement: to the standard error stream only at a higher
// level, so that a default setting stays quiet on a console.
void Announce(const char *text) {
    if (traceFunc == nullptr || traceHandle == nullptr)
        return;
    bool write =
        traceHandle != stderr ? traceLevel >= 1 : traceLevel >= 2 || (traceLevel >= 1 && TraceParameterValue() > 1);
    if (write)
        traceFunc(traceHandle, "%s", text);
}

// The mode the parameter asks for, and the line that announces it (null:
// none).
int ModeOfParameter(const char **announcement) {
    // The value is matched by prefix and case-sensitively, so "offline" counts as "off". A missing
    // hook or value selects continuous mode; an unknown text such as "utc" does too, but without
    // an announcement.
    const char *value = paramHook != nullptr ? paramHook(kModeParameter) : nullptr;
    *announcement = nullptr;
    if (value == nullptr || std::strncmp(value, "on", 2) == 0) {
        *announcement = "contloctime: use default implementation.\n";
        return CONTLOCT_MODE_CONT;
    }
    if (std::strncmp(value, "off", 3) == 0) {
        *announcement = "contloctime: use native implementation.\n";
        return CONTLOCT_MODE_NATIVE;
    }
    if (std::strncmp(value, "old", 3) == 0) {
        *announcement = "contloctime: use old implementation.\n";
        return CONTLOCT_MODE_OLD;
    }
    return CONTLOCT_MODE_CONT;
}

// The mode, chosen by the first caller.  The choice is announced after it
// is published, so that a trace function converting a time sees it.
int CurrentMode() {
    // Fast path without the lock. The acquire load pairs with the release store below.
    int chosen = __atomic_load_n(&mode, __ATOMIC_ACQUIRE);
    if (chosen != CONTLOCT_MODE_UNSET)
        return chosen;
    const char *announcement = nullptr;
    {
        // The parameter hook runs while this lock is held, so it must not convert a time itself:
        // with the mode still unset it would come back here and wait for its own thread.
        std::lock_guard<std::mutex> hold(modeMutex);
        // Another thread may have chosen while this one waited. The mutex already gives the
        // ordering, so a relaxed load is enough, and the loser leaves without announcing again.
        chosen = __atomic_load_n(&mode, __ATOMIC_RELAXED);
        if (chosen != CONTLOCT_MODE_UNSET)
            return chosen;
        chosen = ModeOfParameter(&announcement);
        __atomic_store_n(&mode, chosen, __ATOMIC_RELEASE);
    }
    if (announcement != nullptr)
        Announce(announcement);
    return chosen;
}

struct tm *UtcReading(time_t t, struct tm *result) {
    if (gmtime_r(&t, result) == nullptr)
        return nullptr;
    result->tm_isdst = 0;
    return result;
}

// Uses only the system's conversions, so tracing cannot re-enter Continuous. Each text needs its
// own buffer because all three are arguments of one call.
void TraceContinuous(time_t t, const struct tm *continuous) {
    struct tm utc;
    struct tm native;
    char utcText[CONTLOCT_ASCTIME_LEN];
    char contText[CONTLOCT_ASCTIME_LEN];
    char nativeText[CONTLOCT_ASCTIME_LEN];
    ContLoctITrace(2, "Time: %ld, UTC %s - local continous %s - local native %s\n", static_cast<long>(t),
                   ContLoctGetAscTime(gmtime_r(&t, &utc), utcText), ContLoctGetAscTime(continuous, contText),
                   ContLoctGetAscTime(localtime_r(&t, &native), nativeText));
}

// Offset differences to the neighbouring entries; positive only where the
// clock is turned back, and only there the reading is slowed down.
int64_t BackStepBefore(const ContLoctTable *table, long index) {
    // Offsets are UTC minus local: going from summer -7200 to winter -3600 gives +3600, a step
    // back. A forward switch gives a negative value, which makes the range tests of the callers
    // fail. The first entry has no predecessor and yields 0.
    return index > 0 ? table->entries[index].offset - table->entries[index - 1].offset : 0;
}

int64_t BackStepAfter(const ContLoctTable *table, long index) {
    return index + 1 < static_cast<long>(table->count) ? table->entries[index + 1].offset - table->entries[index].offset
                                                       : 0;
}

// Takes the entry's plain local reading and bends it near a backward switch. With S the first
// winter second and a step of 3600, the summer side shows 02:00:00 at S-3600 and 02:29:59 at S-1;
// the winter side shows 02:30:00 at S and 03:00:00 at S+3600, where the plain reading resumes.
// Both halves must meet at S, so change them together.
struct tm *Continuous(time_t t, struct tm *result) {
    // Time 0 is shown as 1 January 1970 00:00:00 in every zone, without consulting the table.
    if (t == 0)
        return UtcReading(0, result);
    const ContLoctTable *table = ContLoctITable();
    long index = ContLoctIFindEntry(table, t);
    if (index < 0) {
        if (__atomic_fetch_add(&noZoneCount, 1, __ATOMIC_RELAXED) % kNoZoneTraceEvery == 0)
            ContLoctITrace(1, "ContLoctLocaltimeCont_R: No time zone information, switch to UTC\n");
        return UtcReading(t, result);
    }
    const ContLoctEntry &entry = table->entries[index];
    int64_t local = t - entry.offset;
    int64_t d = BackStepBefore(table, index);
    if (t < entry.start + d)
        local += (entry.start + d - t) / 2;
    int64_t d2 = BackStepAfter(table, index);
    if (t > entry.end - d2)
        local -= (d2 + t - entry.end) / 2;
    // The offset is already applied, so gmtime_r merely splits the seconds into fields. It also
    // clears tm_isdst, hence the flag is set afterwards.
    time_t shown = local;
    if (gmtime_r(&shown, result) == nullptr)
        return nullptr;
    result->tm_isdst = entry.isDst;
    if (ContLoctITraceLevel() >= 2)
        TraceContinuous(t, result);
    return result;
}

// Lets mktime resolve the fields, then stretches the result around a backward switch to undo the
// half speed. mktime also normalises the caller's record.
time_t ContinuousInverse(struct tm *tmp) {
    time_t t = mktime(tmp);
    // mktime uses -1 for failure and for the second before 1970 alike; both are passed on
    // unchanged.
    if (t == static_cast<time_t>(-1))
        return t;
    const ContLoctTable *table = ContLoctITable();
    long index = ContLoctIFindEntry(table, t);
    if (index < 0) {
        ContLoctITrace(2, "ContLoctMktime: No time zone information\n");
        return t;
    }
    const ContLoctEntry &entry = table->entries[index];
    int64_t d = BackStepBefore(table, index);
    // Winter side: with S the switch and d 3600, 02:10 read as standard time is S+600 and becomes
    // S+1200-3600 = S-2400. The result may thus fall before this entry's start.
    if (entry.start <= t && t < entry.start + d)
        t = entry.start + 2 * (t - entry.start) - d;
    int64_t d2 = BackStepAfter(table, index);
    // Summer side: entry.end + 1 is the switch S. The same 02:10 read as daylight-saving time is
    // S-3000 and becomes 2S-6000+3600-S = S-2400, so either choice by mktime gives the same
    // answer.
    if (entry.end - d2 < t && t <= entry.end)
        t = 2 * t + d2 - (entry.end + 1);
    // The reverse check calls Continuous, which traces at this level too, so its "Time:" line
    // appears before the "mktime:" line.
    if (ContLoctITraceLevel() >= 2) {
        struct tm back;
        char inText[CONTLOCT_ASCTIME_LEN];
        char backText[CONTLOCT_ASCTIME_LEN];
        ContLoctITrace(2, "mktime: %ld,  input %s - reverse check %s\n", static_cast<long>(t),
                       ContLoctGetAscTime(tmp, inText), ContLoctGetAscTime(Continuous(t, &back), backText));
    }
    return t;
}

// Old mode with the caller's record: searches the doubled interval anew.
struct tm *OldReentrant(time_t t, struct tm *result) {
    time_t start = 0;
    time_t end = 0;
    int rc = ContLoctIFindDoubleInterval(t, &start, &end);
    // Half speed across the whole interval: with switch S and start S-3600, t = S+1800 is shown as
    // S-900. The halved time stays before the switch, so the reading keeps the daylight-saving
    // flag until the interval ends.
    time_t shown = rc == 1 ? start + (t - start) / 2 : t;
    if (rc < 0 || localtime_r(&shown, result) == nullptr) {
        errno = ERANGE;
        return nullptr;
    }
    return result;
}

// Failure in the static form is a zeroed record and errno ERANGE, not a null pointer as in
// OldReentrant.
struct tm *OldNullTime() {
    std::memset(&oldLocal.nullTime, 0, sizeof oldLocal.nullTime);
    errno = ERANGE;
    return &oldLocal.nullTime;
}

// Old mode into the static record, keeping the last doubled interval.
struct tm *OldStatic(time_t t) {
    if (oldLocal.busy) {
        std::fprintf(stderr, "Recursive call of localtime_cont at %ld\n", static_cast<long>(t));
        return oldLocal.haveLast ? &oldLocal.result : OldNullTime();
    }
    // Every return below this line has to clear the flag again, or later calls would be taken for
    // recursive ones.
    oldLocal.busy = true;
    // A time inside the remembered interval skips the probing of the system's local time.
    bool inside = oldLocal.doubleStart <= t && t < oldLocal.doubleEnd;
    if (!inside) {
        time_t start = 0;
        time_t end = 0;
        int rc = ContLoctIFindDoubleInterval(t, &start, &end);
        if (rc < 0) {
            oldLocal.busy = false;
            return OldNullTime();
        }
        if (rc == 1) {
            oldLocal.doubleStart = start;
            oldLocal.doubleEnd = end;
            inside = true;
        }
    }
    time_t shown = inside ? oldLocal.doubleStart + (t - oldLocal.doubleStart) / 2 : t;
    struct tm *result = localtime_r(&shown, &oldLocal.result);
    oldLocal.busy = false;
    if (result == nullptr)
        return OldNullTime();
    oldLocal.lastTime = t;
    oldLocal.haveLast = true;
    return result;
}

// Inverse of the old reading. On failure it returns 0, whereas the other modes return -1.
time_t OldInverse(struct tm *tmp) {
    time_t t = mktime(tmp);
    bool inside = oldMktimeStart <= t && t < oldMktimeEnd;
    if (!inside) {
        time_t start = 0;
        time_t end = 0;
        int rc = t == static_cast<time_t>(-1) ? -1 : ContLoctIFindDoubleInterval(t, &start, &end);
        if (rc < 0) {
            std::fputs("mktime_cont: got NULL from localtime(&t)\n", stderr);
            return 0;
        }
        if (rc == 1) {
            oldMktimeStart = start;
            oldMktimeEnd = end;
            inside = true;
        }
    }
    if (!inside)
        return t;
    // The old reading shows the whole interval as daylight-saving time, so the fields are resolved
    // again with that flag, in a copy that spares the caller's record. For 02:45 this gives S-900,
    // and with start S-3600 the result is S-3600 + 2*2700 = S+1800.
    struct tm daylight = *tmp;
    daylight.tm_isdst = 1;
    time_t asDaylight = mktime(&daylight);
    return oldMktimeStart + 2 * (asDaylight - oldMktimeStart);
}

struct tm *ZeroTime(struct tm *result) {
    std::memset(result, 0, sizeof *result);
    return result;
}

} // namespace

void ContLoctITrace(int level, const char *format, ...) {
    if (traceFunc == nullptr || traceHandle == nullptr || traceLevel < level)
        return;
    // Longer lines are cut to the buffer. The finished text is passed as an argument of "%s", so
    // percent signs in it are not interpreted again.
    char line[CONTLOCT_PARAM_BUF];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    traceFunc(traceHandle, "%s", line);
}

// Answers 0 when nothing is registered, which lets callers skip preparing trace texts.
int ContLoctITraceLevel() { return traceFunc != nullptr && traceHandle != nullptr ? traceLevel : 0; }

struct tm *localtime_cont_r(const time_t *timep, struct tm *result) {
    if (result == nullptr) {
        ContLoctITrace(1, "%s: result pointer is NULL", "ContLoctLocaltimeCont_R");
        return nullptr;
    }
    // Handled before the mode is looked at, so a null time pointer does not trigger the choice of
    // a mode.
    if (timep == nullptr)
        return ZeroTime(result);
    switch (CurrentMode()) {
    case CONTLOCT_MODE_OLD:
        return OldReentrant(*timep, result);
    case CONTLOCT_MODE_NATIVE:
        return localtime_r(timep, result);
    default:
        return Continuous(*timep, result);
    }
}

struct tm *localtime_cont(const time_t *timep) {
    if (timep == nullptr)
        return ZeroTime(&contResult);
    switch (CurrentMode()) {
    case CONTLOCT_MODE_OLD:
        return OldStatic(*timep);
    case CONTLOCT_MODE_NATIVE:
        return localtime(timep);
    default:
        return Continuous(*timep, &contResult);
    }
}

// A null time pointer is not an error here: the zeroed record is formatted, giving day 0 of
// January 1900.
char *ctime_cont_r(const time_t *timep, char *buf) {
    struct tm reading;
    if (buf == nullptr || localtime_cont_r(timep, &reading) == nullptr)
        return nullptr;
    return asctime_r(&reading, buf);
}

char *ctime_cont(const time_t *timep) { return ctime_cont_r(timep, ctimeText); }

time_t mktime_cont(struct tm *tmp) {
    if (tmp == nullptr)
        return static_cast<time_t>(-1);
    switch (CurrentMode()) {
    case CONTLOCT_MODE_OLD:
        return OldInverse(tmp);
    case CONTLOCT_MODE_NATIVE:
        return mktime(tmp);
    default:
        return ContinuousInverse(tmp);
    }
}

// The hook is stored before the mode is reset with release order, so whoever sees the unset mode
// also sees the new hook. The conversion at the end makes the choice at once; register the trace
// function first if the announcement is wanted.
struct tm *ContLoct_Init(ContLoctParamHook hook) {
    paramHook = hook;
    __atomic_store_n(&mode, CONTLOCT_MODE_UNSET, __ATOMIC_RELEASE);
    time_t now = time(nullptr);
    return localtime_cont(&now);
}

void ContLoctRegisterTrace(ContLoctTraceFunc func, FILE *handle) {
    traceFunc = func;
    traceHandle = handle;
}

void ContLoctSetTraceLevel(int level) { traceLevel = level; }

char *ContLoctGetParam() {
    // Only looks at the mode and never chooses it, so "on" is also the answer before the first
    // conversion.
    const int chosen = __atomic_load_n(&mode, __ATOMIC_ACQUIRE);
    const char *name = chosen == CONTLOCT_MODE_OLD      ? "old"
                       : chosen == CONTLOCT_MODE_NATIVE ? "off"
                       : chosen == CONTLOCT_MODE_UTC    ? "utc"
                                                        : "on";
    std::snprintf(paramText, sizeof paramText, "%s", name);
    return paramText;
}

int ContLoctTestParam() { return 0; }

// Works from the table in any mode and ignores the slowed reading. A zone one hour ahead of UTC
// gives -3600; 0 can mean UTC or no entry.
long ContLoctGetTimeZoneOffset(time_t t) {
    if (t == 0)
        t = time(nullptr);
    const ContLoctTable *table = ContLoctITable();
    long index = ContLoctIFindEntry(table, t);
    return index < 0 ? 0 : static_cast<long>(table->entries[index].offset);
}

// Probes anew on each call, whatever the mode, and drops the bounds.
int IsDoubleInterval(time_t t) {
    time_t start = 0;
    time_t end = 0;
    return ContLoctIFindDoubleInterval(t, &start, &end);
}

struct tm *R_localtime(const time_t *timep, struct tm *result) {
    return localtime_r(timep, result);
}

struct tm *R_gmtime(const time_t *timep, struct tm *result) {
    return gmtime_r(timep, result);
}

char *ContLoctGetAscTime(const struct tm *tmp, char *buf) {
    if (buf == nullptr)
        return nullptr;
    if (tmp == nullptr) {
        std::snprintf(buf, CONTLOCT_ASCTIME_LEN, "NULL");
        return buf;
    }
    const char *flag = tmp->tm_isdst > 0 ? "dst" : tmp->tm_isdst == 0 ? "non dst" : "dst not def";
    // The year is widened before 1900 is added, so an extreme tm_year cannot overflow int.
    std::snprintf(buf, CONTLOCT_ASCTIME_LEN, "%02d.%02d.%4ld  %02d:%02d:%02d %s", tmp->tm_mday, tmp->tm_mon + 1,
                  static_cast<long>(tmp->tm_year) + 1900, tmp->tm_hour, tmp->tm_min, tmp->tm_sec, flag);
    return buf;
}

// Resets with plain assignments and without modeMutex, so no other thread may be converting
// meanwhile.
void ContLoctIForget() {
    ContLoctIForgetTable();
    paramHook = nullptr;
    traceFunc = nullptr;
    traceHandle = nullptr;
    traceLevel = 1;
    mode = CONTLOCT_MODE_UNSET;
    noZoneCount = 0;
    oldLocal = OldState{};
    oldMktimeStart = 0;
    oldMktimeEnd = 0;
}
