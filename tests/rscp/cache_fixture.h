// Test fixture for the conversion-table cache: a profile held in a map, a
// fixed clock, no sleeping, a scratch directory as the current directory
// (for TCPDB.DAT), and a cache that is finished before and after each test,
// with an empty object cache of the activation.
#ifndef TESTS_RSCP_CACHE_FIXTURE_H
#define TESTS_RSCP_CACHE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>

#include "capture.h"
#include "rscp/rscpc.h"
#include "rscp/rscpccc.h"
#include "rscp/rscpcoc.h"
#include "rscp/rscpso.h"
#include "support/scratch.h"

namespace rscptest {

inline std::map<std::string, std::string> profile;
inline char clockStamp[17] = "2026121210000000";

inline const char *Profile(const char *name) {
    auto it = profile.find(name);
    return it == profile.end() ? nullptr : it->second.c_str();
}

inline void FixedStamp(QOR_UC stamp[16]) { std::memcpy(stamp, clockStamp, 16); }
inline unsigned NoSleep(unsigned) { return 0; }

// An initialised converter object for the pair; the defaults are the UTF-8
// shortcuts' settings.
inline rscpCObj_t ConverterObject(const char *in, const char *out, uint32_t ctrlcodes = 1, uint32_t ownCh = 1) {
    rscpCObj_t o;
    rscpCodePage_t a, b;
    std::memcpy(a, in, 4);
    std::memcpy(b, out, 4);
    rscpCInit(&o, &a, &b, 1, 0, 0);
    o.ctrlcodes = ctrlcodes;
    o.ownCh = ownCh;
    return o;
}

// The activation's object cache empty, its size to be read again.
inline void EmptyObjectCache() {
    hLastObjectCnt = 0;
    hLastObjectMax = -1;
}

// The catalogue's lookup record of a code page in the cache, or NULL.
inline rscpCPInfo *LookupRecord(const char *codePage) {
    rscpCPInfo key{};
    std::memcpy(key.codePage, codePage, 4);
    return static_cast<rscpCPInfo *>(
        std::bsearch(&key, rscpLookupRecords(rscpmp), rscpmp->noof_char_codes, sizeof key, rscpcl__cmp_lookup));
}

inline const char *const kCacheEnvironment[] = {"RSCPTRACE", "RSCP_ON_ERROR", "RSCP_CATCH_INIT", "TEV_LEGACY_QOR_CP"};

class CacheTest : public RscpState {
  protected:
    void SetUp() override {
        RscpState::SetUp();
        profile.clear();
        std::memcpy(clockStamp, "2026121210000000", 16);
        rscpSetHook_qorgparam(Profile);
        rscpSetHook_rslgtstamp(FixedStamp);
        rscpSetHook_rstr_sleep(NoSleep);
        for (const char *name : kCacheEnvironment)
            unsetenv(name);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        savedCwd_ = cwd;
        ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
        rscpf_finish(~0u);
        // As in a process of its own: the area that the test makes counts
        // its data dictionary's versions from 0, which the process's
        // last version taken over, kept from an earlier test's area, would
        // otherwise hide.
        h_rscp_dd_reorg_version = 0;
        EmptyObjectCache();
        rscpso_set_option(25, 1, ~0u);
    }

    void TearDown() override {
        rscpf_finish(~0u);
        EmptyObjectCache();
        rscpSetHook_qorgparam(nullptr);
        rscpSetHook_rslgtstamp(nullptr);
        rscpSetHook_rstr_sleep(nullptr);
        for (const char *name : kCacheEnvironment)
            unsetenv(name);
        EXPECT_EQ(chdir(savedCwd_.c_str()), 0);
        RscpState::TearDown();
    }

    // Initialises with the profile so far; the cache must come up.
    static rscpCCC_t &Init() {
        EXPECT_EQ(rscpi_init(~0u), 0u);
        EXPECT_EQ(h_ccc_state, RSCP_STATE_INITIALIZED);
        return *rscpmp;
    }

    static const rscpCPInfo *Lookup(const char *codePage) {
        rscpCPInfo key{};
        std::memcpy(key.codePage, codePage, 4);
        return static_cast<const rscpCPInfo *>(
            std::bsearch(&key, rscpLookupRecords(rscpmp), rscpmp->noof_char_codes, sizeof key, rscpcl__cmp_lookup));
    }

    static std::string Text(const char *field, std::size_t n) { return std::string(field, n); }

    // The last report in the error record (the fifth of more) and its fields.
    static const rscpErrorEntry_t &Last() {
        const rscpErrorInfo_t *e = rscple_last_error();
        return e->entry[(e->count > 5 ? 5 : e->count) - 1];
    }
    static std::string LastText() {
        const std::string t = Text(Last().text, RSCP_ERR_TEXT);
        return t.substr(0, t.find_last_not_of(' ') + 1);
    }
    static std::string LastId() { return Text(Last().messageId, 3); }
    static std::string LastP3() { return Text(Last().p3, Last().p3Length); }

    testsupport::ScratchDir scratch_;

  private:
    std::string savedCwd_;
};

} // namespace rscptest

#endif
