// contloct_internal.h - the switch table, the trace output and the
// doubled-interval search shared by the modules of continuous local time.
#ifndef BASE_CONTLOCT_CONTLOCT_INTERNAL_H
#define BASE_CONTLOCT_CONTLOCT_INTERNAL_H

#include <cstdint>
#include <ctime>

#include "base/contloct/contloct.h"

constexpr int64_t CONTLOCT_LOW_TIME = INT64_MIN;
constexpr int64_t CONTLOCT_HIGH_TIME = INT64_MAX;
constexpr size_t CONTLOCT_FIXED_ENTRIES = 200;

// One interval of constant offset; the intervals follow each other without
// gaps (each start is the previous end plus one second).
struct ContLoctEntry {
    int64_t start;
    int64_t end;    // last second of the interval
    int64_t offset; // UTC minus local time at the interval's start
    signed char isDst;
};

struct ContLoctTable {
    ContLoctEntry *entries;
    size_t count;
    size_t capacity;
};

// Seconds from b to a by their broken-down fields (year, day of year, hour,
// minute, second).
int64_t ContLoctTmDiff(const struct tm *a, const struct tm *b);

// Writes a trace line when a trace function and handle are registered and
// the trace level is at least level.
void ContLoctITrace(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
int ContLoctITraceLevel();

// Builds the table on the first call of the process (also when building
// fails: the table then stays empty) and returns it.
const ContLoctTable *ContLoctITable();
// Index of the entry holding t, or -1.
long ContLoctIFindEntry(const ContLoctTable *table, int64_t t);

// The doubled interval [start, end) of the old mode holding t: 1 found,
// 0 none, -1 a system conversion failed.
int ContLoctIFindDoubleInterval(time_t t, time_t *start, time_t *end);

// Forgets the table, the mode, the hooks and the caches, as at process start
// (tests switch zones with it).
void ContLoctIForget();
void ContLoctIForgetTable();

#endif
