// Reorganising the cache in place, reconnecting after an I/O error,
// invalidating the tables, object ids, and the quality check.
#include <gtest/gtest.h>

#include <algorithm>

#include "cache_fixture.h"
#include "rscp/rscpld.h"

namespace {

using namespace rscptest;

// The helpers look at process-wide state: the last error record and the captured syslog. A test
// that judges messages clears syslog first, or those of earlier calls would count as well.
class Reorg : public CacheTest {
  protected:
    // The length passed on comes from strlen, so the reason must be a terminated string and not
    // null.
    static rscpReturnCode_t Invalidate(const char *reason) {
        return rscpict3_invalidate_convert_tables(nullptr, nullptr, reason, static_cast<uint32_t>(std::strlen(reason)),
                                                  ~0u);
    }
    // Compares only the first entry of the error record, cut to the three characters of an id such
    // as F44.
    static std::string LastId() { return Text(rscple_last_error()->entry[0].messageId, 3); }
    static bool Logged(const char *id) {
        for (const SyslogCall &call : syslog)
            if (call.id == id)
                return true;
        return false;
    }
};

TEST_F(Reorg, RememberedVersionBehindButNothingDue) {
    rscpCCC_t &area = Init();
    // Only the version is raised. The reorg_done flag stays as Init left it, which
    // InvalidationByState shows to be 1, so no rebuild is due.
    area.reorg_version = 8;
    uint32_t remembered = 7;
    rscpCCC_t *seen = nullptr;
    syslog.clear();
    // The caller's 7 is brought up to the area's 8 and its pointer is set, but nothing is
    // reorganised.
    EXPECT_EQ(rscpcwr__check_and_wait_for_reorg(&seen, &remembered), 0u);
    EXPECT_EQ(remembered, 8u);
    EXPECT_EQ(seen, rscpmp);
    EXPECT_FALSE(Logged("E14"));
    EXPECT_EQ(area.noof_reorgs, 0u);
}

TEST_F(Reorg, NewCache07KeepsLengthAndVersion) {
    rscpCCC_t &area = Init();
    uint64_t id = 0;
    // Three ids are drawn before the reorganisation so that the last check can prove the counter
    // survives it: the next id is 4, not 1 again.
    for (uint64_t expected = 1; expected <= 3; ++expected) {
        EXPECT_EQ(rscpGetNewICUObjectID(&id), 0u);
        EXPECT_EQ(id, expected);
    }
    EXPECT_EQ(rscpso_set_option(3, 400000, ~0u), 0u);
    // Read after the option was set, so the later comparison covers the reorganisation alone,
    // which must not raise the version.
    const uint32_t version = area.reorg_version;
    // The read counter is cumulative, hence the later check against this starting value.
    const uint32_t tcp00Reads = area.table_reads[RSCP_KIND_TCP00];
    syslog.clear();
    outlet1.clear();
    // One behind the area, as in the test before, but this time the changed size makes a
    // reorganisation due.
    uint32_t remembered = version - 1;
    rscpCCC_t *seen = rscpmp;
    EXPECT_EQ(rscpcwr__check_and_wait_for_reorg(&seen, &remembered), 0u);
    EXPECT_EQ(remembered, version);
    EXPECT_EQ(area.length, 6000000u);
    EXPECT_EQ(area.cache07, 400000u);
    // The space for cache07 lies at the end of the area: 6000000 - 400000 = 5600000.
    EXPECT_EQ(area.first_t2, 5600000u);
    EXPECT_EQ(area.reorg_version, version);
    EXPECT_EQ(area.reorg_done, 1);
    EXPECT_EQ(area.noof_reorgs, 1u);
    // Still one attach after one reorganisation: the area was rebuilt where it lies.
    EXPECT_EQ(area.attaches, 1u);
    EXPECT_EQ(area.table_reads[RSCP_KIND_TCP00], tcp00Reads + 396);
    EXPECT_EQ(h_ccc_state, RSCP_STATE_INITIALIZED);
    ASSERT_TRUE(Logged("E14"));
    // The reason has 22 characters and is padded with 14 blanks to its field of 36; 11 more blanks
    // end the block. E14 must also be the first message since the clear.
    EXPECT_EQ(syslog[0].block, "RSCPCCC   6000000Size 'cache07' changed" + std::string(14 + 11, ' '));
    EXPECT_EQ(outlet2.back(),
              "CCC cache with 6000000 bytes reorganizing because of Size 'cache07' changed              .");
    ASSERT_EQ(outlet1.size(), 2u); // the default wait hook, asleep for no time here
    EXPECT_EQ(outlet1[0], "2026121210000000 WaitBeforeClearing...");
    EXPECT_EQ(rscpGetNewICUObjectID(&id), 0u);
    EXPECT_EQ(id, 4u);
}

TEST_F(Reorg, DamagedHeaderTakesTheSizesFromTheProfile) {
    struct Case {
        const char *cachesize;
        uint32_t length; // never more than the block the area has
    } const cases[] = {{"1000000", 1000000}, {"8000000", 6000000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cachesize);
        // Ends the cache of the previous pass. With the profile emptied too, Init builds the
        // default area of 6000000 bytes in both passes.
        rscpf_finish(~0u);
        profile.clear();
        rscpCCC_t &area = Init();
        // This value stands for the damage; the reorganisation has to replace it with 65278.
        area.max_intern_code = 2441;
        // Set only after Init, so the new size can reach the area through the reorganisation
        // alone.
        profile = {{"rsts/ccc/cachesize", c.cachesize}};
        Invalidate("damaged");
        // Taken after the invalidation, which raises the version itself. The step of 1 expected
        // below therefore belongs to the rebuild, unlike in NewCache07KeepsLengthAndVersion.
        const uint32_t version = area.reorg_version;
        syslog.clear();
        EXPECT_EQ(rscpnr__need_reorg(0, ~0u), 0u);
        EXPECT_EQ(area.length, c.length);
        // A tenth of the size in the profile, not of the length in use: 8000000 gives 800000
        // although the length is held at 6000000.
        EXPECT_EQ(area.cache07, c.cachesize[0] == '1' ? 100000u : 800000u);
        EXPECT_EQ(area.reorg_version, version + 1);
        EXPECT_EQ(area.max_intern_code, 65278u);
        EXPECT_TRUE(Logged("E10"));
        EXPECT_EQ(outlet2.back(), "CCC cache with " + std::to_string(c.length) + " bytes reorganized.");
    }
}

TEST_F(Reorg, DataDictionaryOnlyOrAllTables) {
    struct Case {
        const char *table;
        uint32_t length;
        bool dataDictionary;
    } const cases[] = {
        {"DDxyz", 5, true}, {"DD*", 3, true}, {"D*", 2, false}, {"TCP00", 5, false}, {nullptr, 0, false}};
    rscpCCC_t &area = Init();
    rscpso_set_option(18, 1, ~0u); // each flush says so on stderr
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table ? c.table : "none");
        // The counters keep growing from case to case, so each pass compares with its own starting
        // values.
        const uint32_t version = area.reorg_version;
        const uint32_t dd = area.dd_reorg_version;
        const uint32_t seen = h_last_reorg_version_seen;
        testing::internal::CaptureStderr();
        EXPECT_EQ(rscpict4_invalidate_convert_tables(c.table, c.length, nullptr, nullptr, nullptr, 0, ~0u), 0u);
        const std::string flushed = testing::internal::GetCapturedStderr();
        // The general version rises even when only the data dictionary is concerned.
        EXPECT_EQ(area.reorg_version, version + 1);
        EXPECT_EQ(area.reorg_done, 0);
        // No reason was passed, so the function's own name, 34 characters long, is recorded.
        EXPECT_EQ(Text(area.reorg_reason, 34), "rscpict4_invalidate_convert_tables");
        if (c.dataDictionary) {
            EXPECT_EQ(area.dd_reorg_version, dd + 1);
            EXPECT_EQ(area.dd_reorg_done, 0);
            // For the data dictionary alone this process keeps its tables: the version seen stays
            // behind and nothing is flushed.
            EXPECT_EQ(h_last_reorg_version_seen, seen);
            EXPECT_EQ(flushed, "");
        } else {
            EXPECT_EQ(area.dd_reorg_version, dd);
            EXPECT_EQ(h_last_reorg_version_seen, version + 1);
            // One line for each flush, so a full invalidation flushes 14 times.
            EXPECT_EQ(std::count(flushed.begin(), flushed.end(), '\n'), 14);
        }
    }
    rscpso_set_option(18, 0, ~0u);
    // Another user rebuilt the tables already: only the data dictionary's
    // version is taken over.
    area.reorg_done = 1;
    syslog.clear();
    EXPECT_EQ(rscpnr__need_reorg(0, ~0u), 0u);
    EXPECT_TRUE(syslog.empty());
    EXPECT_EQ(area.dd_reorg_done, 1);
    EXPECT_EQ(h_rscp_dd_reorg_version, area.dd_reorg_version);
}

TEST_F(Reorg, InvalidationByState) {
    // Without a cache the call succeeds; a cache in a bad state, below, is an error.
    EXPECT_EQ(Invalidate("x"), 0u); // no cache yet: nothing to do
    rscpCCC_t &area = Init();
    h_ccc_state = RSCP_STATE_NOT_GOOD;
    EXPECT_EQ(Invalidate("x"), 1u);
    EXPECT_EQ(LastId(), "F44");
    // Both entry points refuse in this state, and the location tells them apart: 40 here, 90 for
    // rscpict4.
    EXPECT_EQ(rscple_last_error()->entry[0].location, 40);
    EXPECT_EQ(rscpict4_invalidate_convert_tables("TCP00", 5, nullptr, nullptr, nullptr, 0, ~0u), 1u);
    EXPECT_EQ(rscple_last_error()->entry[0].location, 90);
    // The refused calls left the area alone, so no rebuild has become due.
    EXPECT_EQ(area.reorg_done, 1);
    h_ccc_state = RSCP_STATE_INITIALIZED;
}

TEST_F(Reorg, ReconnectionNeedsAReorganisationSinceStateFive) {
    rscpCCC_t &area = Init();
    // The clock is set before the state changes, so state 5 begins at 11:00. Only a reorganisation
    // dated later lets the cache work again.
    std::memcpy(clockStamp, "2026121211000000", 16);
    rscpss__set_h_ccc_state(RSCP_STATE_REINITIALIZE);
    EXPECT_EQ(rscpi_init_just_in_case("caller"), 2048u);
    EXPECT_EQ(LastId(), "F34");
    EXPECT_EQ(Text(rscple_last_error()->entry[0].text, 30), "DB offline and/or CCC not good");
    // A failed attempt leaves the state as it was, so the next one can still succeed.
    EXPECT_EQ(h_ccc_state, RSCP_STATE_REINITIALIZE);

    // A reorganisation after state 5 began: the cache works again.
    std::memcpy(area.lastreorgdate, "2026121212000000", 16);
    syslog.clear();
    EXPECT_EQ(rscpr__reconnect(~0u), 0u);
    EXPECT_EQ(h_ccc_state, RSCP_STATE_INITIALIZED);
    ASSERT_TRUE(Logged("CQE"));
    EXPECT_EQ(syslog.back().block.substr(0, 25), "CCC in initialized state.");
    // The block has fixed columns: the message fills the first 25 characters and the source
    // position starts at offset 53. What lies between is not compared.
    EXPECT_EQ(syslog.back().block.substr(53), "rscpmc  132");

    // Outside states 2 and 5 there is nothing to reconnect.
    h_ccc_state = RSCP_STATE_NOT_GOOD;
    EXPECT_EQ(rscpr__reconnect(~0u), 2048u);
    EXPECT_EQ(Text(rscple_last_error()->entry[0].text, 26), "CCC not proper initialized");
    h_ccc_state = RSCP_STATE_INITIALIZED;
}

TEST_F(Reorg, StatisticsMergedUnderTheWritePermission) {
    rscpCCC_t &area = Init();
    // The counts gather in the thread's own data and reach the shared area only while the write
    // permission is held. The test looks after the release, so it does not fix at which of the two
    // calls they move.
    rscpPendingStats_t &pending = h_rscp_thr_data_ptr->pending;
    pending.lookups = 3;
    pending.convBytesIn = 100;
    pending.clone[17] = 2;
    pending.tableReads[4] = 5;
    EXPECT_EQ(rscpRequestSemaAndWritePermission(1), 0);
    EXPECT_EQ(rscpReleaseWritePermissionAndSema(1), 0);
    EXPECT_EQ(area.lookups, 3u);
    EXPECT_EQ(area.conv_bytes_in, 100u);
    EXPECT_EQ(area.clone[17], 2u);
    EXPECT_EQ(area.table_reads[4], 5u);
    // Merged counts must be zeroed, or the next permission would add them again and 3 lookups
    // would become 6.
    EXPECT_EQ(pending.lookups, 0u);
    EXPECT_EQ(pending.tableReads[4], 0u);
}

class QualityCheck : public CacheTest {
  protected:
    std::vector<std::string> errors_;
    std::vector<std::string> warnings_;

    // Returns the number of errors and leaves the texts of this run alone in the two vectors. Both
    // counts start at -1, so a 0 can only come from the check itself, and each must equal the
    // number of lines collected.
    long Check() {
        errors_.clear();
        warnings_.clear();
        long e = -1;
        long w = -1;
        rscpqc_quality_check(CollectLine, &errors_, CollectLine, &warnings_, 0, &e, &w);
        EXPECT_EQ(e, static_cast<long>(errors_.size()));
        EXPECT_EQ(w, static_cast<long>(warnings_.size()));
        return e;
    }
};

// Each damage is repaired before the next one is made, because a check reports all it finds and
// the expected lists hold a single line.
TEST_F(QualityCheck, Findings) {
    rscpCCC_t &area = Init();
    EXPECT_EQ(Check(), 0);
    EXPECT_TRUE(warnings_.empty());

    std::memset(area.reorg_reason, ' ', RSCP_REASON);
    Check();
    EXPECT_EQ(warnings_, std::vector<std::string>{"CCC reorg_reason empty? \"" + std::string(36, ' ') + "\""});
    // A control character makes the reason an error instead of a warning. The hex value shows the
    // first four bytes: 07 and three blanks.
    area.reorg_reason[0] = 0x07;
    Check();
    EXPECT_EQ(errors_,
              std::vector<std::string>{"CCC reorg_reason damaged: \"\a" + std::string(35, ' ') + "\" (0x07202020...)"});
    area.reorg_reason[0] = 0;

    const uint32_t size = area.first_t2 - area.end_t1;
    // Puts a single 1 into the free area between end_t1 and first_t2, so one null fewer than its
    // size is counted. The same call with 0 restores it.
    rscpmd_memory_destroy(static_cast<int32_t>(area.end_t1 + 10), 1, 1);
    Check();
    EXPECT_EQ(errors_, std::vector<std::string>{"CCC: free area 1 only " + std::to_string(size - 1) + " nulls in " +
                                                std::to_string(size) + " bytes"});
    rscpmd_memory_destroy(static_cast<int32_t>(area.end_t1 + 10), 1, 0);

    // 16 bytes past the length of 6000000. An end equal to the length, as set afterwards, is no
    // error.
    area.end_t7 = 6000016;
    Check();
    EXPECT_EQ(errors_, std::vector<std::string>{"CCC: end_t7 > length:   6000016 (0x5B8D90)"});
    area.end_t7 = area.length;
    std::memcpy(area.createdate, "2000010100000001", 16);
    Check();
    EXPECT_EQ(errors_, std::vector<std::string>{"CCC createdate damaged: 2000010100000001"});
}

TEST_F(QualityCheck, SmallArea) {
    // Set before Init, so the area is created this small. That is worth a warning but no error.
    profile = {{"rsts/ccc/cachesize", "300000"}};
    Init();
    EXPECT_EQ(Check(), 0);
    EXPECT_EQ(warnings_, std::vector<std::string>{"CCC length small: 300000"});
}

TEST_F(QualityCheck, WithoutAnArea) {
    long e = 0;
    // The counter for warnings may be null. Check is not used here because an aborted run counts 1
    // error but writes two lines.
    EXPECT_EQ(rscpqc_quality_check(CollectLine, &errors_, CollectLine, &warnings_, 0, &e, nullptr), 1);
    EXPECT_EQ(e, 1);
    EXPECT_EQ(errors_,
              (std::vector<std::string>{"CCC cache is not allocated!  (nil)", "rscpqc_quality_check aborted."}));
}

TEST_F(QualityCheck, TimeStampForm) {
    struct Case {
        const char *stamp;
        int ok;
    } const cases[] = {{"2000010100000000", 1}, {"2000010100000001", 0}, {"2999123123595900", 1},
                       {"3000010100000000", 0}, {"2000020100600000", 0}, {"2000013124000000", 1},
                       {"2000014100000000", 0}, {"20000101000000 0", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(rscp_rslgtch(c.stamp), c.ok) << c.stamp;
}

TEST_F(QualityCheck, MemoryAndLockInformation) {
    std::vector<std::string> lines;
    int count = -1;
    // Unlike the quality check, this call returns 0 without an area and describes that condition
    // in its lines.
    EXPECT_EQ(rscpmli_memory_and_lock_info(CollectLine, &lines, 3, &count), 0);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"CCC cache is not allocated.", "Neither semaphores nor mutexes are used."}));
    EXPECT_EQ(count, 1);
    Init();
    // CollectLine adds to the vector, so the lines of the first call have to go.
    lines.clear();
    EXPECT_EQ(rscpmli_memory_and_lock_info(CollectLine, &lines, 0, &count), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"Size of CCCC is 6000000 bytes.", "Kind of memory is malloc      .",
                                               "ProtectStatus is read-only."}));
    EXPECT_EQ(count, 0);
}

} // namespace
