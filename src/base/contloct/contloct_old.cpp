// contloct_old.cpp - doubled intervals of the old mode: the 2s seconds
// around a switch from daylight-saving to standard time during which the
// plain local reading repeats (s the size of the shift), found by probing
// the system's local time.
#include <initializer_list>

#include "base/contloct/contloct_internal.h"

namespace {

constexpr time_t kProbeDistance = 7200; // two hours to the other side of a switch
constexpr time_t kMinute = 60;
// Bounds on the stepping searches, so that an odd zone ends them.
constexpr time_t kMaxShift = 3 * 3600;
constexpr int kMaxMinuteSteps = 2 * kMaxShift / kMinute + 2;
constexpr int kMaxSecondSteps = 2 * kMinute;

enum Probe { kFailed = -1, kStandard = 0, kDaylight = 1 };

Probe FlagAt(time_t t) {
    struct tm reading;
    if (localtime_r(&t, &reading) == nullptr)
        return kFailed;
    return reading.tm_isdst > 0 ? kDaylight : kStandard;
}

bool SameClock(const struct tm &a, const struct tm &b) {
    return a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

// The first standard-time second after the daylight-saving time `from`:
// minute steps while the reading is daylight-saving, then seconds.
int FirstStandardSecond(time_t from, time_t *second) {
    time_t u = from;
    int steps = 0;
    Probe flag;
    while ((flag = FlagAt(u)) == kDaylight) {
        if (++steps > kMaxMinuteSteps)
            return 0;
        u += kMinute;
    }
    if (flag == kFailed)
        return -1;
    u -= kMinute;
    while ((flag = FlagAt(u)) == kDaylight)
        ++u;
    if (flag == kFailed)
        return -1;
    *second = u;
    return 1;
}

// Size of the shift between the daylight-saving reading `dst` at tDst and the
// standard reading `std`.
int ShiftSize(time_t tDst, const struct tm &dst, const struct tm &std, time_t *shift) {
    if (dst.tm_min == std.tm_min) {
        int hours = dst.tm_hour - std.tm_hour;
        if (dst.tm_hour > std.tm_hour)
            hours -= 24; // the switch crosses midnight
        *shift = hours * 3600 + kProbeDistance;
        return *shift > 0 ? 1 : 0;
    }
    time_t switchSecond = 0;
    int rc = FirstStandardSecond(tDst, &switchSecond);
    if (rc <= 0)
        return rc;
    time_t last = switchSecond - 1;
    struct tm atLast;
    if (localtime_r(&last, &atLast) == nullptr)
        return -1;
    for (time_t v = switchSecond; v - last <= kMaxShift; ++v) {
        struct tm atV;
        if (localtime_r(&v, &atV) == nullptr)
            return -1;
        if (SameClock(atV, atLast)) {
            *shift = v - last;
            return 1;
        }
    }
    return 0;
}

// Whether the wall-clock hour and minute at t occur again s seconds before
// or after.
int ReadingRepeats(time_t t, const struct tm &atT, time_t s) {
    for (time_t other : {t - s, t + s}) {
        struct tm reading;
        if (localtime_r(&other, &reading) == nullptr)
            return -1;
        if (reading.tm_hour == atT.tm_hour && reading.tm_min == atT.tm_min)
            return 1;
    }
    return 0;
}

// Whether b is the first standard-time second after daylight-saving time.
int IsSwitchAt(time_t b) {
    Probe at = FlagAt(b);
    Probe before = FlagAt(b - 1);
    if (at == kFailed || before == kFailed)
        return -1;
    return at == kStandard && before == kDaylight;
}

// The switch second near t: a multiple of s first, else by stepping back from
// the standard-time side.
int FindSwitch(time_t t, bool tIsDst, time_t s, time_t *switchSecond) {
    time_t base = t - t % s;
    for (time_t candidate : {base, base + s}) {
        int rc = IsSwitchAt(candidate);
        if (rc != 0) {
            *switchSecond = candidate;
            return rc;
        }
    }
    time_t u = tIsDst ? t + s : t;
    Probe flag;
    int steps = 0;
    while ((flag = FlagAt(u)) == kStandard) {
        if (++steps > kMaxMinuteSteps)
            return 0;
        u -= kMinute;
    }
    if (flag == kFailed)
        return -1;
    u += kMinute;
    steps = 0;
    while ((flag = FlagAt(u)) == kStandard) {
        if (++steps > kMaxSecondSteps)
            return 0;
        --u;
    }
    if (flag == kFailed)
        return -1;
    *switchSecond = u + 1;
    return 1;
}

} // namespace

int ContLoctIFindDoubleInterval(time_t t, time_t *start, time_t *end) {
    if (t <= kProbeDistance)
        return 0;
    struct tm atT;
    if (localtime_r(&t, &atT) == nullptr)
        return -1;
    const bool tIsDst = atT.tm_isdst > 0;
    time_t t2 = tIsDst ? t + kProbeDistance : t - kProbeDistance;
    struct tm atT2;
    if (localtime_r(&t2, &atT2) == nullptr)
        return -1;
    if ((atT2.tm_isdst > 0) == tIsDst)
        return 0;

    time_t s = 0;
    int rc = tIsDst ? ShiftSize(t, atT, atT2, &s) : ShiftSize(t2, atT2, atT, &s);
    if (rc <= 0)
        return rc;
    rc = ReadingRepeats(t, atT, s);
    if (rc <= 0)
        return rc;
    time_t switchSecond = 0;
    rc = FindSwitch(t, tIsDst, s, &switchSecond);
    if (rc <= 0)
        return rc;
    if (t < switchSecond - s || t >= switchSecond + s)
        return 0;
    *start = switchSecond - s;
    *end = switchSecond + s;
    return 1;
}
