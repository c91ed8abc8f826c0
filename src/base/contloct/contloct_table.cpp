// contloct_table.cpp - the switch table of continuous local time: intervals
// of constant offset found by probing the system's local time, and the
// search for the interval that holds a time.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/contloct/contloct_internal.h"

namespace {

constexpr time_t kTableStart = -2207520000;  // 1900-01-18 00:00:00 UTC
constexpr time_t kSearchHorizon = 157680000; // 1825 days after now
constexpr time_t kProbeStep = 2592000;       // 30 days

ContLoctEntry fixedEntries[CONTLOCT_FIXED_ENTRIES];
ContLoctTable table = {fixedEntries, 0, CONTLOCT_FIXED_ENTRIES};
// The table is built once, by the first thread that needs it; the others
// wait for it rather than read a half-filled table (and take UTC for a
// time it does not hold yet).  tableBuilt is set with release order once
// the table is whole.  A conversion made by the trace function while the
// building thread writes its lines reads the table as it stands.
std::mutex buildMutex;
bool tableBuilt = false;
thread_local bool buildingHere = false;

// floor(n / d) for d > 0.
int64_t FloorDiv(int64_t n, int64_t d) { return n / d - (n % d < 0 ? 1 : 0); }

// Days from the start of year 0 to the start of the year tmYear (years
// since 1900) in the Gregorian calendar: 365 a year and one for each leap
// year before it (year 0 among them).
int64_t DaysBefore(int tmYear) {
    const int64_t year = static_cast<int64_t>(tmYear) + 1900;
    return 365 * year + FloorDiv(year - 1, 4) - FloorDiv(year - 1, 100) + FloorDiv(year - 1, 400) + 1;
}

const char *DstName(int isDst) { return isDst > 0 ? "dst" : "non dst"; }

// Whether the reading at `later` continues the interval of the reading at
// `earlier`: same flag, and the readings lie as far apart as the times.
bool SameInterval(int isDst, time_t earlier, const struct tm *atEarlier, time_t later, const struct tm *atLater) {
    return atLater->tm_isdst == isDst && later - earlier == ContLoctTmDiff(atLater, atEarlier);
}

// Finds the last second of the interval that begins at t.  Returns its
// daylight-saving flag, or -1 when the system cannot convert.
int NextSwitch(time_t t, int64_t *end) {
    const time_t limit = time(nullptr) + kSearchHorizon;
    struct tm atT;
    if (localtime_r(&t, &atT) == nullptr) {
        if (t >= 0)
            return -1;
        ContLoctITrace(2, "ContLoctGetNextSwitch: no time stamps before 1.1.1970 possible\n");
        t = 0;
        if (localtime_r(&t, &atT) == nullptr)
            return -1;
    }
    const int isDst = atT.tm_isdst;
    ContLoctITrace(3, "ContLoctGetNextSwitch: isDst = %d\n", isDst);

    time_t previous = t;
    time_t probe = 0;
    bool changed = false;
    struct tm atProbe;
    while (previous < limit) {
        probe = previous + kProbeStep;
        if (localtime_r(&probe, &atProbe) == nullptr)
            return -1;
        if (!SameInterval(isDst, t, &atT, probe, &atProbe)) {
            changed = true;
            break;
        }
        previous = probe;
    }
    if (!changed) {
        ContLoctITrace(2, "ContLoctGetNextSwitch: did not find next DST switch\n");
        *end = CONTLOCT_HIGH_TIME;
        return isDst > 0 ? 1 : 0;
    }

    // The change lies in (probe - step, probe]: bisect down to one second.
    time_t lo = probe - kProbeStep;
    time_t hi = probe;
    struct tm atLo;
    struct tm atMid;
    while (hi - lo >= 2) {
        time_t mid = lo + (hi - lo) / 2;
        if (localtime_r(&lo, &atLo) == nullptr || localtime_r(&mid, &atMid) == nullptr)
            return -1;
        if (SameInterval(isDst, lo, &atLo, mid, &atMid))
            lo = mid;
        else
            hi = mid;
    }
    *end = lo;
    if (ContLoctITraceLevel() >= 2) {
        char text[CONTLOCT_ASCTIME_LEN];
        struct tm atHi;
        struct tm utcHi;
        if (localtime_r(&hi, &atHi) != nullptr && gmtime_r(&hi, &utcHi) != nullptr)
            ContLoctITrace(2, "ContLoctGetNextSwitch: next switch: %s, isDst=%d, offset=%ld, time table index %d\n",
                           ContLoctGetAscTime(&atHi, text), atHi.tm_isdst,
                           static_cast<long>(ContLoctTmDiff(&utcHi, &atHi)), static_cast<int>(table.count));
    }
    return isDst;
}

// Capacity times 3/2: the first time onto the heap, later by reallocation.
bool GrowTable() {
    size_t capacity = table.capacity * 3 / 2;
    ContLoctEntry *entries;
    if (table.entries == fixedEntries) {
        entries = static_cast<ContLoctEntry *>(std::malloc(capacity * sizeof(ContLoctEntry)));
        if (entries != nullptr)
            std::memcpy(entries, fixedEntries, sizeof fixedEntries);
    } else {
        entries = static_cast<ContLoctEntry *>(std::realloc(table.entries, capacity * sizeof(ContLoctEntry)));
    }
    if (entries == nullptr)
        return false;
    table.entries = entries;
    table.capacity = capacity;
    return true;
}

// UTC minus local time at t, from the two broken-down readings.
bool OffsetAt(time_t t, int64_t *offset) {
    struct tm utc;
    struct tm local;
    if (gmtime_r(&t, &utc) == nullptr || localtime_r(&t, &local) == nullptr)
        return false;
    *offset = ContLoctTmDiff(&utc, &local);
    if (ContLoctITraceLevel() >= 3) {
        char utcText[CONTLOCT_ASCTIME_LEN];
        char localText[CONTLOCT_ASCTIME_LEN];
        ContLoctITrace(3, "UTF %s - local %s, time offset %d\n", ContLoctGetAscTime(&utc, utcText),
                       ContLoctGetAscTime(&local, localText), static_cast<int>(*offset));
    }
    return true;
}

void BuildTable() {
    time_t cur = kTableStart;
    struct tm probe;
    if (localtime_r(&cur, &probe) == nullptr) {
        ContLoctITrace(2, "localtime_cont: no time stamps before 1.1.1970 possible\n");
        cur = 0;
        if (localtime_r(&cur, &probe) == nullptr)
            return; // no table: every conversion falls back to UTC
    }
    table.count = 0;
    for (;;) {
        int64_t end = 0;
        int64_t offset = 0;
        int isDst = NextSwitch(cur, &end);
        if (isDst < 0 || !OffsetAt(cur, &offset)) {
            table.count = 0;
            ContLoctITrace(1, "localtime_cont: error creating time table.\n");
            return;
        }
        if (table.count == table.capacity && !GrowTable()) {
            // Keep the table covering all time with what it holds.
            table.entries[table.count - 1].end = CONTLOCT_HIGH_TIME;
            return;
        }
        ContLoctEntry &entry = table.entries[table.count];
        entry.start = table.count == 0 ? CONTLOCT_LOW_TIME : cur;
        entry.end = end;
        entry.offset = offset;
        entry.isDst = static_cast<signed char>(isDst);
        ContLoctITrace(2, "time Map [%d]: %ld - %ld , offset = %d   %s\n", static_cast<int>(table.count),
                       static_cast<long>(entry.start), static_cast<long>(entry.end), static_cast<int>(offset),
                       DstName(isDst));
        ++table.count;
        if (end == CONTLOCT_HIGH_TIME)
            return;
        cur = end + 1;
    }
}

} // namespace

int64_t ContLoctTmDiff(const struct tm *a, const struct tm *b) {
    // The years between count in closed form: building the table compares
    // readings a century apart some thousand times.
    const int64_t days = DaysBefore(a->tm_year) - DaysBefore(b->tm_year) + (a->tm_yday - b->tm_yday);
    return ((days * 24 + (a->tm_hour - b->tm_hour)) * 60 + (a->tm_min - b->tm_min)) * 60 + (a->tm_sec - b->tm_sec);
}

const ContLoctTable *ContLoctITable() {
    if (!__atomic_load_n(&tableBuilt, __ATOMIC_ACQUIRE) && !buildingHere) {
        std::lock_guard<std::mutex> hold(buildMutex);
        if (!__atomic_load_n(&tableBuilt, __ATOMIC_RELAXED)) {
            buildingHere = true;
            BuildTable();
            buildingHere = false;
            __atomic_store_n(&tableBuilt, true, __ATOMIC_RELEASE);
        }
    }
    return &table;
}

long ContLoctIFindEntry(const ContLoctTable *t, int64_t when) {
    if (t->count == 0)
        return -1;
    if (t->count == 1)
        return 0;
    long bottom = 0;
    long top = static_cast<long>(t->count) - 1;
    while (bottom <= top) {
        long index = bottom + (top - bottom) / 2;
        ContLoctITrace(3, "ContLoctGetTimezoneIndex: check index %d, bottom=%d, top=%d, count=%d\n",
                       static_cast<int>(index), static_cast<int>(bottom), static_cast<int>(top),
                       static_cast<int>(t->count));
        const ContLoctEntry &entry = t->entries[index];
        if (when < entry.start) {
            top = index - 1;
        } else if (when > entry.end) {
            bottom = index + 1;
        } else {
            ContLoctITrace(3, "ContLoctGetTimezoneIndex: Got Index %d: start %ld end %ld   %s\n",
                           static_cast<int>(index), static_cast<long>(entry.start), static_cast<long>(entry.end),
                           DstName(entry.isDst));
            return index;
        }
    }
    return -1;
}

void ContLoctIForgetTable() {
    std::lock_guard<std::mutex> hold(buildMutex);
    if (table.entries != fixedEntries)
        std::free(table.entries);
    table = {fixedEntries, 0, CONTLOCT_FIXED_ENTRIES};
    __atomic_store_n(&tableBuilt, false, __ATOMIC_RELAXED);
}
