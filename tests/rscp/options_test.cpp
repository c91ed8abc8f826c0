// The library's options before and after the cache exists, and the
// database layer that answers without a database.
#include <gtest/gtest.h>

#include "cache_fixture.h"
#include "rscp/rscpdb.h"

namespace {

using namespace rscptest;

// Sets the library's numbered options through rscpso_set_option and reads them back with Get,
// checking what is stored, what is refused and which message is left behind. Whether a test calls
// Init first matters, because many options act differently before the cache area exists. Some
// tests also force h_ccc_state to imitate a broken cache and then look at the area's
// reorganisation fields. The last test covers the database calls, which give fixed answers without
// a connection.
class Options : public CacheTest {
  protected:
    void TearDown() override {
        for (uint32_t option : {7u, 25u, 26u, 27u})
            rscpso_set_option(option, 1, ~0u);
        rscpso_set_option(20, 1, ~0u);
        CacheTest::TearDown();
    }

    static uint32_t Get(int32_t option) {
        // Preset so that an option reported as read but not written shows up as a wrong value.
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(rscpgo_get_option(option, &value), 0) << option;
        return value;
    }

    static std::string LastId() { return Text(rscple_last_error()->entry[0].messageId, 3); }
};

TEST_F(Options, HeaderOptionsAfterInitialisation) {
    rscpCCC_t &area = Init();
    struct Case {
        uint32_t option;
        int32_t value;
        uint32_t read; // what rscpgo_get_option gives back
    } const cases[] = {
        {1, 0x101, 1},       // the low byte
        {2, 70000, 4464},    // the low 16 bits, 70000 - 65536
        {5, -1, 0xFFFFFFFF}, // sign-extended
        {6, 0x10002, 2},     // the low 16 bits
        {16, 7, 7},          {17, 9, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        EXPECT_EQ(rscpso_set_option(c.option, c.value, ~0u), 0u);
        EXPECT_EQ(Get(static_cast<int32_t>(c.option)), c.read);
    }
    EXPECT_EQ(area.verbose, -1);
    EXPECT_EQ(h_rscp_some_stderr, 0); // the level passed on is the value itself
    EXPECT_EQ(Get(4), 2u);

    struct Legacy {
        int32_t value;
        const char *stored;
    } const legacy[] = {{12, "0012"}, {123456, "1234"}, {-5, "-005"}, {8000, "8000"}};
    for (const Legacy &l : legacy) {
        EXPECT_EQ(rscpso_set_option(24, l.value, ~0u), 0u);
        EXPECT_EQ(Text(area.legacy_code_page, 4), l.stored) << l.value;
    }
    uint32_t value = 0;
    // Option 24 can be set but not read back.
    EXPECT_EQ(rscpgo_get_option(24, &value), 1);

    // Refusals: the internal unit, unknown options, start-up switches.
    EXPECT_EQ(rscpso_set_option(4, 1, ~0u), 1u);
    EXPECT_EQ(LastId(), "CP9");
    // The field is compared at its full width, so the two trailing blanks after 43 characters are
    // part of the expected text.
    EXPECT_EQ(Text(rscple_last_error()->entry[0].p3, 45), "intu&=&1&(cannot switch intu any longer)&&&  ");
    // 0 and 28 lie outside the range of options used here, and 15 is a gap between 14 and 16.
    for (uint32_t option : {0u, 15u, 28u}) {
        EXPECT_EQ(rscpso_set_option(option, 1, ~0u), 1u) << option;
        EXPECT_EQ(LastId(), "F44");
    }
    // A start-up switch answers 64 rather than the 1 of an unknown option, and keeps its value.
    EXPECT_EQ(rscpso_set_option(25, 0, ~0u), 64u);
    EXPECT_EQ(LastId(), "CP6");
    EXPECT_EQ(Text(rscple_last_error()->entry[0].p3, 15), "option[25] = 0 ");
    EXPECT_EQ(Get(25), 1u);
}

TEST_F(Options, BeforeInitialisation) {
    // Header options are accepted and ignored; start-up switches take.
    EXPECT_EQ(rscpso_set_option(1, 1, ~0u), 0u);
    EXPECT_EQ(rscpso_set_option(25, 0, ~0u), 0u);
    EXPECT_EQ(Get(25), 0u);
    uint32_t value = 77;
    // Called directly and not through Get, because the call reports success without writing a
    // value; option 16 below does deliver a 0 at this stage.
    EXPECT_EQ(rscpgo_get_option(1, &value), 0);
    EXPECT_EQ(value, 77u); // not written
    EXPECT_EQ(Get(16), 0u);
    EXPECT_EQ(rscpso_set_option(10, 1, ~0u), 0u); // warns, stays off
    EXPECT_EQ(Get(10), 0u);
    // The return code was 0 although the switch stayed off, so only this text or reading the
    // option back tells the caller.
    EXPECT_EQ(Text(rscple_last_error()->entry[0].text, 46), "(Warning) this release never reads TCP02/03/07");

    rscpCCC_t &area = Init();
    EXPECT_EQ(area.mbc_in_sbcs, 0);
}

TEST_F(Options, SwitchesInEveryState) {
    EXPECT_EQ(rscpso_set_option(20, 2, ~0u), 0u); // only 1 protects
    EXPECT_EQ(Get(20), 0u);
    EXPECT_EQ(Init().ProtectStatus, 0u);
    // 18 and 19 are coupled: turning 19 on turns 18 on too, and turning 18 off takes 19 with it.
    EXPECT_EQ(rscpso_set_option(19, 1, ~0u), 0u);
    EXPECT_EQ(Get(18), 1u);
    EXPECT_EQ(Get(19), 1u);
    EXPECT_EQ(rscpso_set_option(18, 0, ~0u), 0u);
    EXPECT_EQ(Get(19), 0u);
    EXPECT_EQ(rscpso_set_option(21, 2, ~0u), 0u);
    EXPECT_EQ(Get(21), 2u);
    // TearDown does not reset option 21, so the test does it here.
    rscpso_set_option(21, 1, ~0u);
}

TEST_F(Options, DatabaseUseSwitches) {
    rscpCCC_t &area = Init();
    EXPECT_EQ(rscpso_set_option(9, 0, ~0u), 0u);
    EXPECT_EQ(Text(rscple_last_error()->entry[0].text, 46), "(Warning) disconnecting TCP01,.. from database");
    EXPECT_EQ(Get(9), 0u);
    // Option 9 was switched off alone; its neighbour 8 stays on until rscpdbconnect clears 7 to 14
    // together.
    EXPECT_EQ(Get(8), 1u);
    EXPECT_EQ(rscpdbconnect(), 1); // option 7 := 0: every group off
    for (int32_t option = 7; option <= 14; ++option)
        EXPECT_EQ(Get(option), 0u) << option;
    EXPECT_EQ(area.reorg_done, 1); // no invalidation while the cache is good

    // While the cache is broken a change tries the formatting again.
    rscpso_set_option(7, 1, ~0u);
    // The state is set by hand. The same kind of change that left reorg_done at 1 above now sets
    // it to 0 and records a reason, of which the field keeps 36 of 40 characters, up to "from
    // data".
    h_ccc_state = RSCP_STATE_WRONG_VERSION;
    EXPECT_EQ(rscpso_set_option(11, 0, ~0u), 0u);
    EXPECT_EQ(area.reorg_done, 0);
    EXPECT_EQ(Text(area.reorg_reason, 36), std::string("Trying again without TCP0C from database").substr(0, 36));
    EXPECT_EQ(rscpso_set_option(26, 1, ~0u), 64u);
    EXPECT_EQ(Text(rscple_last_error()->entry[0].text, 60),
              "rscpso: set option ignored after startup, CCC: wrong version");
    h_ccc_state = RSCP_STATE_NOT_GOOD;
    // A header option is still accepted in this state, while the database switch 8 fails because
    // it needs the invalidation.
    EXPECT_EQ(rscpso_set_option(6, 1, ~0u), 0u);
    EXPECT_EQ(h_rscp_each_err_stderr, 1);
    EXPECT_EQ(rscpso_set_option(8, 1, ~0u), 1u); // the invalidation refuses state 3
    EXPECT_EQ(LastId(), "F44");
    EXPECT_EQ(rscpgo_get_option(1, nullptr), 1);
    // Put back before TearDown, which sets options again and would otherwise meet the forced
    // state.
    h_ccc_state = RSCP_STATE_INITIALIZED;
}

TEST_F(Options, Cache07InvalidatesTheTables) {
    rscpCCC_t &area = Init();
    const uint32_t version = area.reorg_version;
    EXPECT_EQ(rscpso_set_option(3, 400000, ~0u), 0u);
    EXPECT_EQ(area.cache07, 400000u);
    EXPECT_EQ(area.reorg_done, 0);
    // A new size counts as a reorganisation, so the version rises by one; the 22 characters of the
    // reason are padded with blanks to 36.
    EXPECT_EQ(area.reorg_version, version + 1);
    EXPECT_EQ(Text(area.reorg_reason, 36), "Size 'cache07' changed" + std::string(14, ' '));
}

TEST_F(Options, DatabaseStubs) {
    QOR_UC field[9];
    struct Case {
        int32_t length;
        const char *filled;
    } const cases[] = {{9, "no info  "}, {7, "no info"}, {3, "nnn"}, {0, ""}};
    for (const Case &c : cases) {
        std::memset(field, '-', sizeof field);
        EXPECT_EQ(rscpitdd__info_tabin_DD(nullptr, nullptr, field, c.length), 2);
        EXPECT_EQ(std::string(field, std::strlen(c.filled)), c.filled);
        // Checks that the byte after the given length keeps its dash; at length 9 the array has no
        // such byte.
        if (c.length < 9) {
            EXPECT_EQ(field[c.length], '-');
        }
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(rscpf1t__flush_one_table("TCP00", ~0u), 0u);
    EXPECT_EQ(fprintf_db_name(), 0);
    EXPECT_EQ(rscpgdi__general_db_init(~0u), 0u);
    EXPECT_EQ(rscpctdd__check_tabin_DD(), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    rscpso_set_option(19, 1, ~0u);
    testing::internal::CaptureStderr();
    // The result is the number of characters printed, 34 and the line feed; with option 19 off,
    // the same call above printed nothing and returned 0.
    EXPECT_EQ(fprintf_db_name(), 35);
    rscpgdi__general_db_init(~0u);
    EXPECT_EQ(rscpgns_get_ntab_of_structure(), 128u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "rscpccf: Connected to no Database.\nrscpgdi__general_db_init ignored \n"
              "rscptua: There is no DB connection.\n");
    rscpso_set_option(19, 0, ~0u);
    rscpso_set_option(18, 0, ~0u);
    // No Init has run in this test, and the failed connect still switches the group off.
    EXPECT_EQ(rscpdbconnect(), 1);
    EXPECT_EQ(Get(8), 0u);
}

} // namespace
