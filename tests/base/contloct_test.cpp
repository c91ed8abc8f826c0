// Continuous local time: the switch table, continuous readings around
// daylight-saving switches, the inverse, the modes and the old mode's doubled
// intervals.  Zones are POSIX rule strings, so nothing depends on the
// machine's zone files; the system's own localtime_r is the oracle.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/contloct/contloct.h"
#include "base/contloct/contloct_internal.h"

namespace {

// POSIX offsets count westward, so CET-1 is one hour ahead of UTC. The spring switch comes at
// 02:00 standard time and the autumn one at 03:00 summer time, both 01:00 UTC.
constexpr const char *kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
// Southern zone: daylight saving runs from October to April, so January has the flag set and July
// does not.
constexpr const char *kLordHowe = "LHST-10:30LHDT-11,M10.1.0,M4.1.0"; // half-hour shift
constexpr time_t kDay = 86400;

// Filled by CaptureTrace and emptied by UseZone; a test that compares it has to call UseZone
// before the step it observes.
std::string traced;

// Has the signature of a trace function and ignores the stream, so output meant for stdout or
// stderr ends up in the string. A message longer than 2047 characters is cut.
void CaptureTrace(FILE *, const char *format, ...) {
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    traced += line;
}

class ContLoct : public ::testing::Test {
  protected:
    // The order matters: tzset makes localtime_r follow the new TZ, and only then is the
    // converter's remembered state dropped, so whatever is rebuilt later is built from the new
    // zone.
    void UseZone(const char *zone) {
        setenv("TZ", zone, 1);
        tzset();
        ContLoctIForget();
        traced.clear();
    }
    // TZ belongs to the whole process, so the zone is put back to UTC for whichever test runs
    // next.
    void TearDown() override { UseZone("UTC"); }
};

// Seconds of a broken-down reading taken as UTC, to compare readings.
time_t Seconds(const struct tm &reading) {
    // timegm normalizes the structure it is given, hence the copy.
    struct tm copy = reading;
    return timegm(&copy);
}

// Uses EXPECT because the ASSERT macros work only in functions returning void.
time_t ContReading(time_t t) {
    struct tm reading;
    EXPECT_NE(localtime_cont_r(&t, &reading), nullptr);
    return Seconds(reading);
}

time_t PlainReading(time_t t) {
    struct tm reading;
    EXPECT_NE(localtime_r(&t, &reading), nullptr);
    return Seconds(reading);
}

// A negative tm_isdst, meaning unknown, counts as not daylight saving.
bool IsDst(time_t t) {
    struct tm reading;
    localtime_r(&t, &reading);
    return reading.tm_isdst > 0;
}

// First second after `from` whose daylight-saving flag is `wanted`, by the
// system's conversion (from must not have that flag).
time_t SwitchAfter(time_t from, bool wanted) {
    // First strides of 30 days until the flag is seen, then bisection. From 2023-07-01 in Berlin
    // the fourth stride reaches 2023-10-29 00:00 UTC, an hour before the switch, and the fifth,
    // 2023-11-28, ends the search. A period with the wanted flag shorter than a stride could be
    // stepped over.
    time_t lo = from;
    time_t hi = from;
    while (IsDst(hi) != wanted)
        hi += 30 * kDay;
    // Invariant: lo lacks the wanted flag and hi has it. When they are one second apart, hi is the
    // first second after the switch. This relies on a single switch lying between them.
    while (hi - lo > 1) {
        time_t mid = lo + (hi - lo) / 2;
        (IsDst(mid) == wanted ? hi : lo) = mid;
    }
    return hi;
}

constexpr time_t kMid2023 = 1688169600; // 2023-07-01 00:00:00 UTC
constexpr time_t kJan2023 = 1672531200; // 2023-01-01 00:00:00 UTC

TEST_F(ContLoct, UtcHasOneEntryAndEqualsGmtime) {
    UseZone("UTC");
    const ContLoctTable *table = ContLoctITable();
    ASSERT_EQ(table->count, 1u);
    EXPECT_EQ(table->entries[0].start, CONTLOCT_LOW_TIME);
    EXPECT_EQ(table->entries[0].end, CONTLOCT_HIGH_TIME);
    EXPECT_EQ(table->entries[0].offset, 0);
    // The second on either side of the epoch, then the starts of 1900, mid 2023 and 2100: the
    // single entry has to serve far beyond the five years that the switch search looks ahead.
    for (time_t t : {time_t{1}, time_t{-1}, time_t{-2208988800}, kMid2023, time_t{4102444800}}) {
        struct tm cont;
        struct tm utc;
        ASSERT_NE(localtime_cont_r(&t, &cont), nullptr);
        gmtime_r(&t, &utc);
        EXPECT_EQ(Seconds(cont), Seconds(utc)) << t;
        EXPECT_EQ(cont.tm_isdst, 0);
    }
}

// Entries follow each other without gaps, each at a real switch.
void ExpectContiguous(const ContLoctTable *table) {
    // Needs a zone with at least one switch; the single entry of UTC would fail here.
    ASSERT_GT(table->count, 1u);
    EXPECT_EQ(table->entries[0].start, CONTLOCT_LOW_TIME);
    EXPECT_EQ(table->entries[table->count - 1].end, CONTLOCT_HIGH_TIME);
    for (size_t i = 1; i < table->count; ++i) {
        const ContLoctEntry &e = table->entries[i];
        // The end of an entry is inclusive, so its successor starts exactly one second later.
        EXPECT_EQ(e.start, table->entries[i - 1].end + 1) << i;
        const ContLoctEntry &before = table->entries[i - 1];
        // One difference is enough, since a zone can change its flag while its clock keeps the
        // same distance from UTC.
        EXPECT_TRUE(e.offset != before.offset || e.isDst != before.isDst) << i;
        EXPECT_EQ(e.isDst, IsDst(e.start) ? 1 : 0) << i;
        // The offset is UTC minus local time, hence negative east of Greenwich: Berlin in summer
        // reads 7200 seconds ahead and has offset -7200.
        EXPECT_EQ(e.offset, -(PlainReading(e.start) - e.start)) << i;
    }
}

// The difference of two readings counts the days of the years between
// them, leap years of every rule included (1900 and 2100 are none, 2000
// is one), as timegm does, in both directions.
TEST(ContLoctTmDiff, CountsTheYearsBetweenAsTimegm) {
    // The values lie on both sides of the century years. From 1970 to 2000-02-29, for instance,
    // there are 30 * 365 + 7 leap days + 59 = 11016 days, or 951782400 seconds.
    const time_t times[] = {-62135596800 /* year 1 */,
                            -11644473600 /* 1601 */,
                            -2208988800 /* 1900 */,
                            -2207520000,
                            0,
                            951782400 /* 2000-02-29 */,
                            1767225599,
                            4107542400 /* 2100-03-01 */,
                            13569465600 /* 2400-01-01 */,
                            253402300799 /* 9999-12-31 */};
    // Pairing the list with itself covers both signs, and also equal times, whose difference must
    // be 0.
    for (const time_t a : times)
        for (const time_t b : times) {
            struct tm atA, atB;
            ASSERT_NE(gmtime_r(&a, &atA), nullptr);
            ASSERT_NE(gmtime_r(&b, &atB), nullptr);
            EXPECT_EQ(ContLoctTmDiff(&atA, &atB), static_cast<int64_t>(a) - b) << a << " " << b;
        }
}

TEST_F(ContLoct, TableIsContiguous) {
    UseZone(kBerlin); // the rules apply from 1970 on
    const ContLoctTable *table = ContLoctITable();
    // Two switches a year since 1970 give more than 100 entries.
    ASSERT_GT(table->count, 100u);
    ExpectContiguous(table);
    for (size_t i = 0; i < table->count; ++i)
        EXPECT_EQ(table->entries[i].offset, table->entries[i].isDst ? -7200 : -3600) << i;
    // Switches beyond five years from now are not in the table.
    time_t now = time(nullptr);
    // The horizon is 1825 days, five years of 365. The last switch may lie up to 30 days past it,
    // and because Berlin switches twice a year it cannot lie more than a year before it.
    time_t lastStart = table->entries[table->count - 1].start;
    EXPECT_LE(lastStart, now + 1825 * kDay + 30 * kDay);
    EXPECT_GE(lastStart, now + 1825 * kDay - 366 * kDay);
}

TEST_F(ContLoct, TableGrowsPastItsFixedSize) {
    // More than 200 switches between 1900 and five years from now.
    if (access("/usr/share/zoneinfo/Europe/London", R_OK) != 0)
        GTEST_SKIP() << "no zone file for Europe/London";
    UseZone("Europe/London");
    const ContLoctTable *table = ContLoctITable();
    // Passing the fixed size proves nothing by itself, so the contiguity check that follows makes
    // sure no entry was lost or damaged when the table grew.
    ASSERT_GT(table->count, CONTLOCT_FIXED_ENTRIES);
    ExpectContiguous(table);
}

TEST_F(ContLoct, AutumnSwitchRunsAtHalfSpeedAndNeverGoesBack) {
    UseZone(kBerlin);
    const time_t sw = SwitchAfter(kMid2023, false);
    ASSERT_EQ(sw, 1698541200); // 2023-10-29 01:00:00 UTC
    // Half the window's width, equal to the hour the clock goes back. From sw - d to sw + d the
    // reading moves from 02:00 to 03:00, one hour of clock time spread over two real hours, and
    // shows 02:30 at the switch.
    const time_t d = 3600;
    // The readings join the plain ones at both ends of the window.
    EXPECT_EQ(ContReading(sw - d - 1), PlainReading(sw - d - 1));
    EXPECT_EQ(ContReading(sw - d), PlainReading(sw - d));
    EXPECT_EQ(ContReading(sw + d), PlainReading(sw + d));
    EXPECT_EQ(ContReading(sw + d + 1), PlainReading(sw + d + 1));
    time_t previous = ContReading(sw - d - 1);
    // Steps of two seconds, since at half speed the reading gains one second in two. The first
    // step starts from 01:59:59, the last plain reading before the window.
    for (time_t t = sw - d; t <= sw + d; t += 2) {
        time_t now = ContReading(t);
        EXPECT_EQ(now, previous + 1) << "at " << t - sw;
        // One rather than zero is allowed because at t = sw + d the clock already runs at full
        // speed again.
        EXPECT_LE(ContReading(t + 1) - now, 1);
        previous = now;
    }
    struct tm reading;
    // The flag flips at the real switch, in the middle of the window, although the reading itself
    // runs on without a jump there.
    time_t t = sw - 1;
    localtime_cont_r(&t, &reading);
    EXPECT_EQ(reading.tm_isdst, 1);
    t = sw;
    localtime_cont_r(&t, &reading);
    EXPECT_EQ(reading.tm_isdst, 0);
}

TEST_F(ContLoct, SpringSwitchJumps) {
    UseZone(kBerlin);
    const time_t sw = SwitchAfter(kJan2023, true);
    ASSERT_EQ(sw, 1679792400); // 2023-03-26 01:00:00 UTC
    // The clock goes from 01:59:59 to 03:00:00, the skipped hour plus the ordinary second.
    EXPECT_EQ(ContReading(sw) - ContReading(sw - 1), 3601);
    for (time_t t : {sw - 7200, sw - 1, sw, sw + 7200})
        EXPECT_EQ(ContReading(t), PlainReading(t)) << t - sw;
}

TEST_F(ContLoct, InverseOutsideTheSwitchWindows) {
    UseZone(kBerlin);
    const time_t autumn = SwitchAfter(kMid2023, false);
    // A stride of eight hours and seven seconds moves the probes slowly through the time of day
    // instead of hitting the same clock times daily.
    for (time_t t = kJan2023 + 12345; t < kJan2023 + 365 * kDay; t += kDay / 3 + 7) {
        if (t >= autumn - 3600 && t < autumn + 3600)
            continue;
        struct tm reading;
        ASSERT_NE(localtime_cont_r(&t, &reading), nullptr);
        EXPECT_EQ(mktime_cont(&reading), t);
    }
    // Inside the window the inverse lands within a second of the time.
    for (time_t t : {autumn - 3000, autumn - 2, autumn, autumn + 1000}) {
        struct tm reading;
        localtime_cont_r(&t, &reading);
        // Two neighbouring seconds share one reading here, so the inverse cannot tell them apart
        // and an exact match is not required.
        EXPECT_LE(std::labs(mktime_cont(&reading) - t), 1) << t - autumn;
    }
}

TEST_F(ContLoct, FixedPointsAndNullPointers) {
    UseZone(kBerlin);
    struct tm reading;
    // The 0x55 pattern makes a field that the call leaves unwritten show up in the checks.
    std::memset(&reading, 0x55, sizeof reading);
    time_t zero = 0;
    ASSERT_EQ(localtime_cont_r(&zero, &reading), &reading);
    // Time 0 is a special value that reads as 1970-01-01 00:00:00 even in Berlin, where the plain
    // conversion gives 01:00:00.
    EXPECT_EQ(Seconds(reading), 0);
    EXPECT_EQ(reading.tm_isdst, 0);
    std::memset(&reading, 0x55, sizeof reading);
    ASSERT_EQ(localtime_cont_r(nullptr, &reading), &reading);
    struct tm zeroTm;
    std::memset(&zeroTm, 0, sizeof zeroTm);
    // Compares whole structures, padding included, so a null time has to clear all bytes and not
    // just the named fields.
    EXPECT_EQ(std::memcmp(&reading, &zeroTm, sizeof reading), 0);
    EXPECT_EQ(localtime_cont_r(&zero, nullptr), nullptr);
    EXPECT_EQ(mktime_cont(nullptr), -1);

    // Same sign as the table's offsets: UTC minus local time.
    EXPECT_EQ(ContLoctGetTimeZoneOffset(kMid2023), -7200);
    EXPECT_EQ(ContLoctGetTimeZoneOffset(kJan2023), -3600);

    char text[CONTLOCT_CTIME_LEN];
    EXPECT_STREQ(ctime_cont_r(&zero, text), "Thu Jan  1 00:00:00 1970\n");
    EXPECT_STREQ(ctime_cont(&kMid2023), "Sat Jul  1 02:00:00 2023\n");
}

TEST_F(ContLoct, AscTimeForTraceLines) {
    struct tm reading;
    std::memset(&reading, 0, sizeof reading);
    reading.tm_mday = 3;
    // tm_mon counts from 0 and tm_year from 1900, so 4 and 124 print as 05 and 2024.
    reading.tm_mon = 4;
    reading.tm_year = 124;
    reading.tm_hour = 7;
    reading.tm_min = 8;
    reading.tm_sec = 9;
    const struct {
        int isDst;
        const char *expected;
    } cases[] = {
        {1, "03.05.2024  07:08:09 dst"},
        {0, "03.05.2024  07:08:09 non dst"},
        {-1, "03.05.2024  07:08:09 dst not def"},
    };
    char buf[CONTLOCT_ASCTIME_LEN];
    for (const auto &c : cases) {
        reading.tm_isdst = c.isDst;
        EXPECT_STREQ(ContLoctGetAscTime(&reading, buf), c.expected);
    }
    // A null reading still gives printable text, whereas a null buffer gives a null pointer.
    EXPECT_STREQ(ContLoctGetAscTime(nullptr, buf), "NULL");
    EXPECT_EQ(ContLoctGetAscTime(&reading, nullptr), nullptr);
}

const char *hookValue = nullptr;
const char *hookTrace = nullptr;
// Answers rdisp/TRACE from hookTrace and any other name from hookValue. Both outlive a test, so
// set hookValue before each ContLoct_Init.
const char *Hook(const char *name) { return std::strcmp(name, "rdisp/TRACE") == 0 ? hookTrace : hookValue; }

TEST_F(ContLoct, ModeFromTheParameterHook) {
    // "one" and "offline" are accepted like "on" and "off". An unset parameter selects the default
    // mode and announces it, while "utc" and "bogus" end in the same mode silently.
    const struct {
        const char *value;
        const char *mode;
        const char *announcement;
    } cases[] = {
        {nullptr, "on", "contloctime: use default implementation.\n"},
        {"one", "on", "contloctime: use default implementation.\n"},
        {"offline", "off", "contloctime: use native implementation.\n"},
        {"old", "old", "contloctime: use old implementation.\n"},
        {"utc", "on", ""},
        {"bogus", "on", ""},
    };
    for (const auto &c : cases) {
        UseZone(kBerlin);
        // Registered before ContLoct_Init, which is what writes the announcement. With stdout it
        // appears without raising the trace level; the next test covers stderr.
        ContLoctRegisterTrace(CaptureTrace, stdout);
        hookValue = c.value;
        ContLoct_Init(Hook);
        EXPECT_STREQ(ContLoctGetParam(), c.mode) << (c.value ? c.value : "null");
        EXPECT_EQ(traced, c.announcement) << (c.value ? c.value : "null");
    }
    EXPECT_EQ(ContLoctTestParam(), 0);
}

TEST_F(ContLoct, AnnouncementOnStandardErrorNeedsAHigherLevel) {
    // With stderr, level 2 announces, and so does level 1 when rdisp/TRACE is "2". Level 0 stays
    // silent even with "3".
    const struct {
        int level;
        const char *rdispTrace;
        bool announced;
    } cases[] = {
        {1, nullptr, false}, {1, "1", false}, {1, "2", true}, {2, nullptr, true}, {0, "3", false},
    };
    for (const auto &c : cases) {
        UseZone("UTC");
        ContLoctRegisterTrace(CaptureTrace, stderr);
        ContLoctSetTraceLevel(c.level);
        hookValue = "on";
        hookTrace = c.rdispTrace;
        ContLoct_Init(Hook);
        // Searches instead of comparing the whole text, so further lines traced at level 2 do not
        // matter.
        EXPECT_EQ(traced.find("use default implementation") != std::string::npos, c.announced)
            << c.level << " " << (c.rdispTrace ? c.rdispTrace : "null");
    }
    // The hook variables are globals; a value left here would change the trace level seen by later
    // tests.
    hookTrace = nullptr;
}

TEST_F(ContLoct, TableBuildingIsTracedAtLevelTwo) {
    UseZone("UTC");
    ContLoctRegisterTrace(CaptureTrace, stdout);
    ContLoctSetTraceLevel(2);
    ContLoctITable();
    // The bounds are the limits of a signed 64-bit time, printed for the one entry that UTC has.
    EXPECT_NE(traced.find("time Map [0]: -9223372036854775808 - 9223372036854775807 , offset = 0   non dst\n"),
              std::string::npos)
        << traced;
}

TEST_F(ContLoct, NativeModeRepeatsTheHour) {
    UseZone(kBerlin);
    hookValue = "off";
    ContLoct_Init(Hook);
    const time_t sw = SwitchAfter(kMid2023, false);
    // The first and last probe, an hour apart, both read 02:30, once in summer and once in winter
    // time.
    for (time_t t : {sw - 1800, sw, sw + 1800}) {
        EXPECT_EQ(ContReading(t), PlainReading(t));
        EXPECT_EQ(Seconds(*localtime_cont(&t)), PlainReading(t));
    }
}

struct DoubleCase {
    const char *zone;
    // Seconds the clock goes back, which is also half the length of the doubled interval.
    time_t shift;
};

TEST_F(ContLoct, OldModeDoubledIntervals) {
    for (DoubleCase c : {DoubleCase{kBerlin, 3600}, DoubleCase{kLordHowe, 1800}}) {
        UseZone(c.zone);
        hookValue = "old";
        ContLoct_Init(Hook);
        // The switch from daylight-saving to standard time after a
        // daylight-saving moment of 2023 (Berlin July, Lord Howe January).
        const time_t from = IsDst(kMid2023) ? kMid2023 : kJan2023;
        const time_t sw = SwitchAfter(from, false);
        const time_t s = c.shift;
        const struct {
            time_t at;
            int expected;
        } probes[] = {
            {sw - s - 1, 0}, {sw - s, 1},         {sw - 1, 1},         {sw, 1},  {sw + s - 1, 1},
            {sw + s, 0},     {sw - 40 * kDay, 0}, {sw + 40 * kDay, 0}, {100, 0},
        };
        for (const auto &p : probes)
            EXPECT_EQ(IsDoubleInterval(p.at), p.expected) << c.zone << " at " << p.at - sw;

        // Inside, the reading is the daylight-saving one at half speed and
        // the inverse gives the time back.
        const time_t before = sw - s - 1;
        time_t previous = Seconds(*localtime_cont(&before));
        for (time_t t = sw - s; t < sw + s; t += 2) {
            struct tm *reading = localtime_cont(&t);
            // Unlike the default mode, the old one keeps the flag at 1 through the whole interval,
            // past the switch as well.
            EXPECT_EQ(reading->tm_isdst, 1);
            EXPECT_EQ(Seconds(*reading), previous + 1) << c.zone << " at " << t - sw;
            previous = Seconds(*reading);
            struct tm mine;
            ASSERT_NE(localtime_cont_r(&t, &mine), nullptr);
            EXPECT_EQ(Seconds(mine), previous);
            // The loop visits the first second of each pair sharing a reading, and the inverse has
            // to return exactly that one.
            EXPECT_EQ(mktime_cont(&mine), t) << c.zone << " at " << t - sw;
        }
        time_t after = sw + s;
        EXPECT_EQ(Seconds(*localtime_cont(&after)), PlainReading(after));
    }
}

// Gives the thread tests a suite name of their own while keeping UseZone and TearDown.
class ContLoctThreads : public ContLoct {};

// Threads whose first conversions meet while the table is built all wait
// for the whole table: none falls back to UTC.
TEST_F(ContLoctThreads, FirstConversionsOnSeveralThreadsAllReadLocalTime) {
    constexpr int kThreads = 4;
    // A summer time, so a thread falling back to UTC would read 12:00 instead of 14:00 and be
    // noticed.
    constexpr time_t kSummerNoon = 1719835200; // 2024-07-01 12:00 UTC
    for (int run = 0; run < 30; ++run) {
        // Called while no other thread runs, because setenv must not race with readers of the
        // environment. It also drops the table, so each run repeats the race for the first build.
        UseZone(kBerlin);
        const time_t local = PlainReading(kSummerNoon);
        ASSERT_EQ(local, kSummerNoon + 7200);
        std::atomic<int> waiting{kThreads};
        // Each thread writes only its own element, so no lock is needed, and a failed conversion
        // leaves a 0 that cannot equal the expected reading.
        std::vector<time_t> readings(kThreads, 0);
        std::vector<std::thread> pool;
        for (int k = 0; k < kThreads; ++k) {
            pool.emplace_back([&, k] {
                // Start gate: the threads spin until the last one has counted down, so their first
                // conversions begin as close together as possible.
                waiting.fetch_sub(1);
                while (waiting.load() > 0) {
                }
                struct tm reading;
                if (localtime_cont_r(&kSummerNoon, &reading) != nullptr)
                    readings[k] = Seconds(reading);
            });
        }
        // Joining makes the threads' writes visible here before the readings are compared.
        for (auto &t : pool)
            t.join();
        for (int k = 0; k < kThreads; ++k)
            EXPECT_EQ(readings[k], local) << "run " << run << ", thread " << k;
    }
}

} // namespace
