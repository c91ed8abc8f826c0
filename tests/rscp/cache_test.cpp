// The conversion-table cache: initialisation, sizes and introducers from
// the profile, the lazy start, the end, and the area's helpers.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "cache_fixture.h"
#include "rscp/rscpdbcp.h"

namespace {

using namespace rscptest;

// A relative name, so the file is made in the scratch directory that the fixture has changed to.
constexpr char kCatchFile[] = "RSCP_CATCH_INIT";

// Adds no Init to the base fixture, because the tests set profile, environment or hooks first and
// the start reads them.
class Cache : public CacheTest {};

TEST_F(Cache, DefaultsFormatTheWholeArea) {
    // With no trace setting in the profile or environment, a start must write nothing to stderr.
    testing::internal::CaptureStderr();
    rscpCCC_t &area = Init();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(area.ccc_id, 77u);
    EXPECT_EQ(area.version, RSCP_VERSION_COMPLETE);
    EXPECT_EQ(Text(area.eyecatcher, 12), ">>RSCPCCC<< ");
    EXPECT_EQ(Text(area.createdate, 16), "2026121210000000");
    EXPECT_EQ(area.length, 6000000u);
    EXPECT_EQ(area.cache07, 600000u);
    // The last tenth of the area is the T7 region: 6000000 - 600000 = 5400000. T2 and T7 both fill
    // downwards, so an empty region has its first position equal to its end.
    EXPECT_EQ(area.first_t2, 5400000u);
    EXPECT_EQ(area.end_t2, 5400000u);
    EXPECT_EQ(area.first_t7, 6000000u);
    EXPECT_EQ(area.end_t7, 6000000u);
    // The T1 region has to start at a multiple of the table size, since a table is addressed by
    // position divided by size.
    EXPECT_EQ(area.first_t1 % RSCP_T1_SIZE, 0u);
    EXPECT_EQ(area.first_t1, area.end_t1);
    // The TCP01 map takes three bytes for each number. Numbers start at 1, so the unused slot 0
    // adds the last three bytes.
    EXPECT_GE(area.first_t1, area.tcp01_map_pos + 3u * area.tcp01_mappings + 3u);
    EXPECT_EQ(area.max_intern_uchar, 1200000u);
    EXPECT_EQ(area.max_intern_code, 65278u); // 2442 at formatting, raised by the TCP01 reader
    EXPECT_EQ(area.noof_char_codes, 396);
    EXPECT_EQ(area.tcp01_mappings, 4990);
    EXPECT_EQ(area.tcp01_map_pos, RSCP_LOOKUP_POS + static_cast<uint32_t>(sizeof(rscpCPInfo)) * area.noof_char_codes);
    EXPECT_EQ(area.reorg_done, 1);
    EXPECT_EQ(area.attaches, 1u);
    EXPECT_EQ(area.attach[0], rscpmp);
    EXPECT_EQ(area.ProtectStatus, 1u);
    EXPECT_EQ(area.mbc_copy, 2);
    EXPECT_EQ(Text(area.def_country, 3), "   ");
    EXPECT_EQ(area.def_language, ' ');
    EXPECT_EQ(Text(area.legacy_code_page, 4), "    ");
    EXPECT_EQ(Text(area.kind_of_memory, 12), "malloc      ");
    const rscpCPInfo *records = rscpLookupRecords(rscpmp);
    // Strictly ascending, because the records are found by binary search with this same
    // comparison. Two equal keys would fail here too.
    for (int i = 1; i < area.noof_char_codes; ++i)
        ASSERT_LT(rscpcl__cmp_lookup(&records[i - 1], &records[i]), 0) << i;

    // The TCP01 map: number 7 is U+2440, number 1 the character 0x110000.
    const unsigned char *map = reinterpret_cast<const unsigned char *>(rscpAreaAt(rscpmp, area.tcp01_map_pos));
    // Number n lies at byte 3 * n with the high byte first, so number 7 is read from bytes 21 to
    // 23.
    EXPECT_EQ(map[21] << 16 | map[22] << 8 | map[23], 0x2440);
    EXPECT_EQ(map[3] << 16 | map[4] << 8 | map[5], 0x110000);

    ASSERT_EQ(syslog.size(), 1u);
    EXPECT_EQ(syslog[0].kind, 'i');
    EXPECT_EQ(syslog[0].id, "E10");
    // The log block is 64 characters wide: 8 for the name, 9 for the right-aligned size and 47
    // blanks.
    EXPECT_EQ(syslog[0].block, "RSCPCCC " + std::string("  6000000") + std::string(47, ' '));
    EXPECT_EQ(outlet2.back(), "CCC cache initialized with   6000000 bytes.");
    EXPECT_TRUE(outlet1.empty());

    // The -1 values show that the check writes both counts, even when they are zero.
    long errors = -1;
    long warnings = -1;
    EXPECT_EQ(rscpqc_quality_check(CollectLine, &outlet1, CollectLine, &outlet2, 0, &errors, &warnings), 0);
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(warnings, 0);

    void *address = nullptr;
    // Shorter than the 12 characters of the area's field, so the kind must be cut to the caller's
    // size. It is padded with blanks, not ended by a null byte.
    QOR_UC kind[10];
    uint32_t length = 0;
    EXPECT_EQ(rscps_status(&address, kind, sizeof kind, &length), RSCP_STATE_INITIALIZED);
    EXPECT_EQ(address, rscpmp);
    EXPECT_EQ(length, 6000000u);
    EXPECT_EQ(Text(kind, 10), "malloc    ");
}

TEST_F(Cache, SecondInitChangesNothingAndFinishStartsAfresh) {
    rscpCCC_t *first = &Init();
    const uint32_t version = first->reorg_version;
    syslog.clear();
    // A start on an initialised cache is a success that neither formats again nor logs.
    EXPECT_EQ(rscpi_init(~0u), 0u);
    EXPECT_EQ(rscpmp, first);
    EXPECT_EQ(first->reorg_version, version);
    EXPECT_TRUE(syslog.empty());

    EXPECT_EQ(rscpf_finish(~0u), 0u);
    EXPECT_EQ(h_ccc_state, RSCP_STATE_FRESH);
    EXPECT_EQ(rscpmp, nullptr);
    EXPECT_EQ(h_CCCC_destroyed, 1);
    QOR_UC kind[12];
    // Both the address and the length may be null when the caller wants just the state and the
    // kind.
    EXPECT_EQ(rscps_status(nullptr, kind, sizeof kind, nullptr), RSCP_STATE_FRESH);
    EXPECT_EQ(Text(kind, 12), "no memory   ");

    rscpCCC_t &again = Init();
    // The count goes on across the end of the cache, so a new area can be told from the one before
    // it.
    EXPECT_EQ(again.reorg_version, version + 1);
    EXPECT_EQ(h_CCCC_destroyed, 0);
    // The history has the newest state first, so it reads backwards from initialized to fresh.
    EXPECT_EQ(h_ccc_state_history[0].state, RSCP_STATE_INITIALIZED);
    EXPECT_EQ(h_ccc_state_history[1].state, RSCP_STATE_INIT_STARTED);
    EXPECT_EQ(h_ccc_state_history[2].state, RSCP_STATE_FRESH);
}

TEST_F(Cache, StateNames) {
    // Numbers behind the last state, 6 and 7, get the same text as 3.
    const char *names[] = {"fresh",         "init_started", "initialized", "not good",
                           "wrong_version", "reinitialize", "not good",    "not good"};
    for (uint32_t state = 0; state < 8; ++state)
        EXPECT_STREQ(name_state(state), names[state]) << state;
}

TEST_F(Cache, SizesFromTheProfile) {
    struct Case {
        const char *cachesize;
        const char *cache07;
        rscpReturnCode_t rc;
        const char *id; // the report, or "" for none
        // The two sizes are compared for a successful start alone, so the failing cases leave them
        // 0.
        uint32_t length;
        uint32_t cache07Out;
    } const cases[] = {
        {"170001", nullptr, 0, "", 170016, 17008},
        {"169999", nullptr, 1, "F24", 0, 0},
        {"20000000", nullptr, 0, "CQH", 16776192, 1677632},
        {"1000000", "", 0, "", 1000000, 100000},
        {"1000000", "150", 1, "F24", 0, 0},
        {"1000000", "250", 0, "", 1000000, 256},
        {"1000000", "1000000", 1, "F24", 0, 0}, // no room for the T2 region behind the header
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cachesize) + "/" + (c.cache07 ? c.cache07 : "-"));
        // Without the end, the next start would find the old cache and ignore the new profile, or
        // find a failed start and report a loop.
        rscpf_finish(~0u);
        // The cases without a report expect a count of 0, so reports of earlier cases must be
        // gone.
        rscpce_clear_error();
        // Assigning the whole map also drops the cache07 of the case before.
        profile = {{"rsts/ccc/cachesize", c.cachesize}};
        if (c.cache07 != nullptr)
            profile["rsts/ccc/cache07"] = c.cache07;
        EXPECT_EQ(rscpi_init(~0u), c.rc);
        const rscpErrorInfo_t *record = rscple_last_error();
        if (*c.id != '\0')
            EXPECT_EQ(std::string(record->entry[0].messageId, 3), c.id);
        else
            EXPECT_EQ(record->count, 0);
        if (c.rc == 0) {
            EXPECT_EQ(rscpmp->length, c.length);
            EXPECT_EQ(rscpmp->cache07, c.cache07Out);
            EXPECT_EQ(rscpmp->first_t2, c.length - c.cache07Out);
        }
    }
}

TEST_F(Cache, FailedStartLeavesTheStateForTheLoopReport) {
    profile = {{"rsts/ccc/cachesize", "169999"}};
    EXPECT_EQ(rscpi_init(~0u), 1u);
    // The parameters of the message are the profile name, the refused value and the minimum, each
    // closed by an ampersand.
    EXPECT_EQ(Text(rscple_last_error()->entry[0].p3, 24), "cachesize&169999&170000&");
    // The state stays at init_started after the failure. The second call sees it and reports a
    // loop with F6P instead of trying the size again; rscpf_finish would reset it.
    EXPECT_EQ(h_ccc_state, RSCP_STATE_INIT_STARTED);
    EXPECT_EQ(rscpi_init(~0u), 1u);
    EXPECT_EQ(Text(rscple_last_error()->entry[0].messageId, 3), "F6P");
    EXPECT_EQ(Text(rscple_last_error()->entry[0].text, 29), "char code converter init loop");
}

TEST_F(Cache, PrivateUseIntroducers) {
    struct Case {
        const char *value;
        uint32_t kept;
        // Lower-case hex digits are accepted. A wrong length has its own text, while a value
        // outside E000..F8FF and one that is not hex share the range text. Each refused value
        // leaves the default.
        const char *log; // the E16 record's text, or nullptr
    } const cases[] = {
        {"f8fd", 0xF8FD, nullptr},
        {"E001", 0xE001, nullptr},
        {"F8FDx", 0xF8FD, "rscp/pua/icon2intro&length != 4&"},
        {"D800", 0xF8FD, "rscp/pua/icon2intro&range:E000..F8FF&"},
        {"F8G0", 0xF8FD, "rscp/pua/icon2intro&range:E000..F8FF&"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        rscpf_finish(~0u);
        // The introducer is a global that outlives the cache. A refused value keeps what was
        // there, so the default is restored before each case.
        rscpIcon2Intro = 0xF8FD;
        syslog.clear();
        profile = {{"rscp/pua/icon2intro", c.value}};
        Init();
        EXPECT_EQ(rscpIcon2Intro, c.kept);
        EXPECT_EQ(rscpIcon2IntroB1, c.kept >> 8);
        EXPECT_EQ(rscpIcon2IntroB2, c.kept & 0xFF);
        if (c.log != nullptr) {
            // The complaint comes while the profile is read, ahead of the E10 record of the
            // finished start.
            ASSERT_GE(syslog.size(), 1u);
            EXPECT_EQ(syslog[0].id, "E16");
            EXPECT_EQ(syslog[0].block, std::string(c.log) + std::string(64 - std::strlen(c.log), ' '));
        } else {
            EXPECT_EQ(syslog[0].id, "E10");
        }
    }
    rscpf_finish(~0u);
    profile.clear();
    rscpIcon2Intro = 0xF8FD;
    Init();
    // The UTF-8 form is derived from the code: U+F8FD splits into F, 23 and 3D hex, which gives EF
    // A3 BD.
    EXPECT_EQ(rscpIcon2IntroU8_1, 0xEF);
    EXPECT_EQ(rscpIcon2IntroU8_2, 0xA3);
    EXPECT_EQ(rscpIcon2IntroU8_3, 0xBD);
    EXPECT_EQ(rscpFrame1IntroB1, 0xF8);
    EXPECT_EQ(rscpFrame1IntroB2, 0xFC);
}

TEST_F(Cache, TraceLevelsFromEnvironmentAndProfile) {
    // RSCPTRACE wins over "rdisp/TRACE"; "rscp/on_error" over RSCP_ON_ERROR.
    setenv("RSCPTRACE", "1", 1);
    setenv("RSCP_ON_ERROR", "2", 1);
    // Each pair of sources gets different values, 1 for the winner and 2 for the loser, so the
    // result shows which one was read.
    profile = {{"rdisp/TRACE", "2"}, {"rscp/on_error", "1"}};
    rscpCCC_t &area = Init();
    EXPECT_EQ(area.verbose, 1);
    EXPECT_EQ(area.err_trace, 1);
    EXPECT_EQ(h_rscp_some_stderr, 1);
    EXPECT_EQ(h_rscp_verbose_stderr, 0);
    EXPECT_EQ(h_rscp_each_err_stderr, 1);
    EXPECT_EQ(h_rscp_each_err_trace, 0);
}

TEST_F(Cache, LazyStartNamesItsCaller) {
    EXPECT_EQ(rscpi_init_just_in_case("UcnToUtf8nCP"), 0u);
    EXPECT_EQ(h_ccc_state, RSCP_STATE_INITIALIZED);
    EXPECT_EQ(h_ccc_init_nice, 0);
    // The caller's name is kept in a field of 30 characters padded with blanks, here 12 and 18.
    EXPECT_EQ(Text(h_ccc_init_func, 30), "UcnToUtf8nCP" + std::string(18, ' '));
    ASSERT_FALSE(outlet1.empty());
    EXPECT_EQ(outlet1[0], "Impromptu CCC initialization by 'UcnToUtf8nCP'.");

    rscpf_finish(~0u);
    outlet1.clear();
    // The value 0 turns off the line about the impromptu start, but the start itself still runs.
    setenv("RSCP_CATCH_INIT", "0", 1);
    EXPECT_EQ(rscpi_init_just_in_case("Utf8nToUcnCP"), 0u);
    EXPECT_TRUE(outlet1.empty());

    // An explicit start blanks the name again.
    rscpf_finish(~0u);
    Init();
    EXPECT_EQ(h_ccc_init_nice, 1);
    EXPECT_EQ(Text(h_ccc_init_func, 30), std::string(30, ' '));
}

TEST_F(Cache, CatchInitAborts) {
    setenv("RSCP_CATCH_INIT", "a", 1);
    // The death test runs the call in a child process, so the abort leaves this process's cache
    // state fresh for the next call.
    EXPECT_DEATH(rscpi_init_just_in_case("caller"), "Abort in rscpi_init_just_in_case.");
    // Removed so that the second abort can come from the file alone.
    unsetenv("RSCP_CATCH_INIT");
    std::ofstream(kCatchFile).put('x');
    EXPECT_DEATH(rscpi_init_just_in_case("caller"), "Abort in rscpi_init_just_in_case.");
    // The child deleted the file: the next lazy start runs.
    struct stat st;
    EXPECT_NE(stat(kCatchFile, &st), 0);
    EXPECT_EQ(rscpi_init_just_in_case("caller"), 0u);
}

TEST_F(Cache, StoreInCache7) {
    rscpCCC_t &area = Init();
    const unsigned char bytes[5] = {1, 2, 3, 4, 5};
    uint32_t position = 0;
    void *address = nullptr;
    EXPECT_EQ(rscpsc7__store_in_cache_7(bytes, 5, &position, &address), 0u);
    // The five bytes take up eight, as the length is rounded up here: 6000000 - 8 = 5999992.
    EXPECT_EQ(position, 6000000u - 8);
    EXPECT_EQ(area.first_t7, position);
    EXPECT_EQ(address, rscpAreaAt(rscpmp, position));
    EXPECT_EQ(std::memcmp(address, bytes, 5), 0);

    // A negative length or one beyond the free room is refused.
    for (int32_t length : {-1, static_cast<int32_t>(area.first_t7 - area.end_t2) + 1, INT32_MIN}) {
        SCOPED_TRACE(length);
        const uint32_t before = area.first_t7;
        EXPECT_EQ(rscpsc7__store_in_cache_7(bytes, length, &position, &address), RSCPETOOLONG);
        EXPECT_EQ(Text(rscple_last_error()->entry[0].messageId, 3), "F1A");
        EXPECT_EQ(Text(rscple_last_error()->entry[0].p3, 15), "cache07&600000&");
        EXPECT_EQ(area.first_t7, before);
        // A refused call clears both results, so the values of the store before it do not remain.
        EXPECT_EQ(position, 0u);
        EXPECT_EQ(address, nullptr);
    }
}

TEST_F(Cache, MemoryDestroyStaysInsideTheArea) {
    rscpCCC_t &area = Init();
    char *end = rscpAreaAt(rscpmp, area.length);
    // A hundred bytes are asked for, but four are left before the end, and the rest of the request
    // is dropped.
    rscpmd_memory_destroy(static_cast<int32_t>(area.length) - 4, 100, 0x55);
    EXPECT_EQ(std::string(end - 4, 4), "UUUU");
    // A start before the area and a negative length must leave the header's id as it was.
    rscpmd_memory_destroy(-10, 20, 0x55);
    rscpmd_memory_destroy(0, -1, 0x55);
    EXPECT_EQ(area.ccc_id, 77u);
}

} // namespace

namespace {

using namespace rscptest;

// Plays the host's memory and owns it beyond rscpf_finish. While the cache is attached rscpmp
// points into it, so it must not be resized then.
std::vector<unsigned char> sharedArea;

// Hands out the vector as an area that already exists. With the size unchanged, resize keeps the
// prepared contents, and the attached flag makes the start check the header instead of formatting
// it.
int AttachShared(void **area, int *flag, int *attached, const char **kind, std::size_t size, int, int, int) {
    sharedArea.resize(size);
    *area = sharedArea.data();
    *flag = 0;
    *attached = 1;
    *kind = "shared";
    return 0;
}

// Reports the memory as not released, since it belongs to the vector and must not be freed by the
// cache.
int KeepShared(void *, int, int *released) {
    *released = 0;
    return 0;
}

class CacheHooks : public CacheTest {
  protected:
    // The cache ends while the release hook is still set, because the usual release would get the
    // vector's memory. The base class's own finish then has nothing left to release.
    void TearDown() override {
        rscpf_finish(~0u); // through the test's release hook
        rscpSetHook_AllocateCCCC(nullptr);
        rscpSetHook_ReleaseCCCC(nullptr);
        rscpSetHook_Init1Semaphore(nullptr);
        CacheTest::TearDown();
    }
};

TEST_F(CacheHooks, AttachedAreaOfAnotherLayout) {
    // A host's area that another process formatted with another layout.
    rscpCCC_t &area = Init();
    const uint32_t seen = h_last_reorg_version_seen;
    // Copied while the real area still exists, then given a foreign layout version and a low
    // reorganisation count.
    sharedArea.assign(reinterpret_cast<unsigned char *>(&area), reinterpret_cast<unsigned char *>(&area) + area.length);
    reinterpret_cast<rscpCCC_t *>(sharedArea.data())->version = 5;
    reinterpret_cast<rscpCCC_t *>(sharedArea.data())->reorg_version = 1;
    // The real area is ended before the hooks are set, so its own release handles it.
    rscpf_finish(~0u);
    rscpSetHook_AllocateCCCC(AttachShared);
    rscpSetHook_ReleaseCCCC(KeepShared);
    outlet1.clear();
    EXPECT_EQ(rscpi_init(~0u), 1u);
    EXPECT_EQ(h_ccc_state, RSCP_STATE_WRONG_VERSION);
    // The area stays attached in spite of the refusal. The copied attach count of 1 therefore
    // rises to 2.
    EXPECT_EQ(rscpmp, reinterpret_cast<rscpCCC_t *>(sharedArea.data()));
    EXPECT_EQ(rscpmp->reorg_version, seen + 1); // behind what this process saw
    EXPECT_EQ(rscpmp->attaches, 2u);
    ASSERT_FALSE(outlet1.empty());
    EXPECT_EQ(outlet1.back(), "CCC buffer version should be 201509141 but is         5");
    EXPECT_EQ(Text(rscple_last_error()->entry[0].messageId, 3), "F37");
}

TEST_F(CacheHooks, SemaphoreRefusesTheStart) {
    rscpSetHook_Init1Semaphore([](int, int) { return 5; });
    // The hook's result is passed on as the return code, and the start stops before any area is
    // allocated.
    EXPECT_EQ(rscpi_init(~0u), 5u);
    EXPECT_EQ(h_ccc_state, RSCP_STATE_INIT_STARTED);
    EXPECT_EQ(rscpmp, nullptr);
    EXPECT_EQ(outlet1.back(), "Semaphore initialization step 1 failed with 5");
    EXPECT_EQ(rscpf_finish(~0u), 0u); // nothing to release
    EXPECT_EQ(h_ccc_state, RSCP_STATE_FRESH);
}

} // namespace
