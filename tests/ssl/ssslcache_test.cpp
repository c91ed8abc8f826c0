// Session caches with an injected clock: cache parameter bounds, the
// server cache's expiry interval, and the client cache's order, eviction,
// release queue, expiry and matching.  The cached connections are tokens
// whose frees are counted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "layer_fixture.h"

namespace {
using namespace ssltest;

// SetUp does not reset the clock, so time runs on from test to test. Tests must count from the
// current value and not from 1000000.
time_t fake_now = 1000000;
time_t FakeClock() { return fake_now; }

// Records the frees in their order, so a test can tell which connection went and when.
std::vector<VkSsl *> freed;
void CountFree(VkSsl *ssl) { freed.push_back(ssl); }
SSSL_RC CopyOk(VkSsl *, VkSsl *) { return QOR_O_K; }
SSSL_RC CopyFails(VkSsl *, VkSsl *) { return SSSLERR_INTERNAL_BUG; }

// Made-up addresses, 16 bytes apart (Token(1) is 0x1010), that point to no object. They may only
// be compared and handed to the callbacks here, none of which dereferences them.
VkSsl *Token(int n) { return reinterpret_cast<VkSsl *>(static_cast<uintptr_t>(0x1000 + 16 * n)); }

class SslCache : public ::testing::Test {
  protected:
    // The clock is replaced before the layer starts, so no entry gets a real time stamp. A client
    // cache of two entries makes the third addition push one out.
    void SetUp() override {
        qorssl_cache_clock = FakeClock;
        freed.clear();
        qorssl_init_params p = Params(1 | SSSL_UF_NO_DEFAULT_CRED);
        p.flags = QORSSL_IP_CLI_CACHE_SIZE;
        p.client_cache_size = 2;
        ASSERT_EQ(QorSSLInit(0, &p, nullptr), QOR_O_K);
        ctx_ = zuvirar_defcred_srv.cred->ctx;
    }
    // The layer ends while the fake clock is still in place. Frees made during this step do not
    // disturb the next test, because SetUp empties the list.
    void TearDown() override {
        QorSSLDone();
        qorssl_cache_clock = [] { return time(nullptr); };
    }
    // The returned entry carries a use that belongs to the caller. Until it is released, the entry
    // can leave the cache but its connection is not freed.
    SSSL_CACHE *Add(const char *target, int token, const char *sni = nullptr, const char *cs = nullptr) {
        SSSL_CACHE *e = nullptr;
        EXPECT_EQ(QorISSLAddToCache(target, std::strlen(target), sni, cs, ctx_, 3, Token(token), CountFree, &e),
                  QOR_O_K);
        return e;
    }
    // A miss is not an error: the call still returns QOR_O_K and the entry stays null. A hit
    // carries a use that has to be released, as with Add.
    SSSL_CACHE *Adopt(const char *target, const char *sni = nullptr, const char *cs = nullptr,
                      QORSSL_COPY_SSL_FN copy = CopyOk) {
        SSSL_CACHE *e = nullptr;
        EXPECT_EQ(QorISSLUseSessionCache(target, std::strlen(target), sni, cs, ctx_, 3, nullptr, copy, &e), QOR_O_K);
        return e;
    }
    xSSL_CTX *ctx_ = nullptr;
};

TEST_F(SslCache, ParametersAreBounded) {
    const struct {
        SSSL_ROLE_T role;
        // Values above the maximum are cut and a client lifetime of 5 is raised to 10. A zero in
        // either value turns both to zero, and -1 takes the configured value, which for the client
        // size is the 2 from SetUp.
        int32_t size, lifetime, want_size, want_lifetime;
    } cases[] = {
        {SSSL_ROLE_CLIENT, 6000, 5, 5000, 10},
        {SSSL_ROLE_SERVER, 15000, 1800, 15000, 1800},
        {SSSL_ROLE_SERVER, 2000000, 20000, 1000000, 14400},
        {SSSL_ROLE_SERVER, 0, 100, 0, 0},
        {SSSL_ROLE_CLIENT, 10, 0, 0, 0},
        {SSSL_ROLE_CLIENT, -1, -1, 2, 3600}, // the layer's values
        {SSSL_ROLE_SERVER, -1, -1, 15000, 1800},
    };
    for (const auto &c : cases) {
        int32_t size = c.size, lifetime = c.lifetime;
        EXPECT_EQ(QorISSLVerifyCTXCacheParams(c.role, &size, &lifetime), QOR_O_K);
        EXPECT_EQ(size, c.want_size) << c.role << " " << c.size << " " << c.lifetime;
        EXPECT_EQ(lifetime, c.want_lifetime) << c.role << " " << c.size << " " << c.lifetime;
    }
}

TEST_F(SslCache, ServerExpiryInterval) {
    // The interval is no fixed share of the lifetime: a fifth of 100, a tenth of 500, a fifteenth
    // of 1800.
    for (auto [lifetime, interval] : {std::pair{100, 20}, {500, 50}, {1800, 120}}) {
        ctx_->cache_lifetime = lifetime;
        // Zero lies before the fake time, so the first call finds the cleanup due.
        ctx_->next_cleanup = 0;
        EXPECT_EQ(QorISSLServerCacheExpiration(ctx_, 0), QOR_O_K);
        EXPECT_EQ(ctx_->next_cleanup, fake_now + interval) << lifetime;
        // Not due again before the interval has passed.
        time_t next = ctx_->next_cleanup;
        fake_now += interval - 1;
        QorISSLServerCacheExpiration(ctx_, 0);
        EXPECT_EQ(ctx_->next_cleanup, next);
        // Now the clock equals next_cleanup exactly, which already counts as due.
        fake_now += 1;
        QorISSLServerCacheExpiration(ctx_, 0);
        EXPECT_EQ(ctx_->next_cleanup, fake_now + interval);
    }
}

TEST_F(SslCache, LeastRecentlyUsedLeavesAndWaitsForItsSession) {
    SSSL_CACHE *a = Add("a.test", 1); // the adding session keeps its use
    SSSL_CACHE *b = Add("b.test", 2);
    QorISSLReleaseCacheEntry(&b, 0);
    EXPECT_EQ(QorISSLClientCacheCount(), 2);
    SSSL_CACHE *c = Add("c.test", 3); // a.test is the least recently used
    QorISSLReleaseCacheEntry(&c, 0);
    // The entry pushed out no longer counts, although its memory is still in use by the session
    // that added it.
    EXPECT_EQ(QorISSLClientCacheCount(), 2);
    EXPECT_TRUE(freed.empty()); // a.test waits for its session
    EXPECT_EQ(a->removed, 1u);
    EXPECT_EQ(Adopt("a.test"), nullptr);
    // The result 1 marks the release that ended the last use of a removed entry and so freed its
    // connection.
    EXPECT_EQ(QorISSLReleaseCacheEntry(&a, 0), 1);
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_EQ(freed[0], Token(1));

    // An adoption makes an entry the most recent one: the other leaves.
    SSSL_CACHE *again = Adopt("b.test");
    ASSERT_NE(again, nullptr);
    QorISSLReleaseCacheEntry(&again, 0);
    SSSL_CACHE *d = Add("d.test", 4);
    QorISSLReleaseCacheEntry(&d, 0);
    ASSERT_EQ(freed.size(), 2u);
    EXPECT_EQ(freed[1], Token(3)); // c.test, not the adopted b.test
    SSSL_CACHE *last = Adopt("b.test");
    EXPECT_NE(last, nullptr);
    QorISSLReleaseCacheEntry(&last, 0);
}

TEST_F(SslCache, AnEntryLivesForItsLifetime) {
    time_t created = fake_now;
    SSSL_CACHE *e = Add("host.test", 1);
    QorISSLReleaseCacheEntry(&e, 0);
    // The last second of the lifetime still counts. The adoption here does not prolong it, since
    // one second later the entry has expired.
    fake_now = created + 3600;
    SSSL_CACHE *got = Adopt("host.test");
    ASSERT_NE(got, nullptr);
    QorISSLReleaseCacheEntry(&got, 0);
    fake_now = created + 3601;
    // The failed lookup itself removes and frees the expired entry; no sweep is needed.
    EXPECT_EQ(Adopt("host.test"), nullptr);
    EXPECT_EQ(QorISSLClientCacheCount(), 0);
    EXPECT_EQ(freed.size(), 1u);

    // The sweep at an addition removes what was made lifetime seconds ago.
    created = fake_now;
    e = Add("old.test", 2);
    QorISSLReleaseCacheEntry(&e, 0);
    // The cache has room for both entries, so a count of 1 afterwards shows that old.test went by
    // age and not by size.
    fake_now = created + 3600 + 30; // past the next sweep's time
    e = Add("new.test", 3);
    QorISSLReleaseCacheEntry(&e, 0);
    EXPECT_EQ(QorISSLClientCacheCount(), 1);
    EXPECT_EQ(freed.size(), 2u);
}

TEST_F(SslCache, MatchingIgnoresTheCaseOfTheTargetOnly) {
    SSSL_CACHE *e = Add("Host.Test", 1, "sni.test", "PFS:HIGH");
    QorISSLReleaseCacheEntry(&e, 0);
    const struct {
        const char *target, *sni, *cs;
        bool found;
    } cases[] = {
        {"host.test", "sni.test", "PFS:HIGH", true},  {"HOST.TEST", "sni.test", "PFS:HIGH", true},
        {"host.test", "SNI.test", "PFS:HIGH", false}, {"host.test", nullptr, "PFS:HIGH", false},
        {"host.test", "sni.test", "PFS:HIGX", false}, {"host.test", "sni.test", nullptr, false},
        {"host.tes", "sni.test", "PFS:HIGH", false},
    };
    for (const auto &c : cases) {
        SSSL_CACHE *got = Adopt(c.target, c.sni, c.cs);
        EXPECT_EQ(got != nullptr, c.found) << c.target << " " << (c.sni ? c.sni : "-") << " " << (c.cs ? c.cs : "-");
        // Also called when nothing was found, so a release has to accept a null entry.
        QorISSLReleaseCacheEntry(&got, 0);
    }
    // A copy that fails removes the entry.
    EXPECT_EQ(Adopt("host.test", "sni.test", "PFS:HIGH", CopyFails), nullptr);
    EXPECT_EQ(QorISSLClientCacheCount(), 0);
    EXPECT_EQ(freed.size(), 1u);
}

TEST_F(SslCache, ReloadFlushesTheEntriesOfTheOldRecord) {
    SSSL_CACHE *held = Add("a.test", 1);
    SSSL_CACHE *e = Add("b.test", 2);
    QorISSLReleaseCacheEntry(&e, 0);
    int32_t flushed = 0;
    EXPECT_EQ(QorISSLFlushCacheByCTX(ctx_, 0, &flushed), QOR_O_K);
    // Both entries leave the cache and are counted, but only b.test is freed at once. The
    // connection of a.test goes with the release below, which also ends the last use of the
    // context.
    EXPECT_EQ(flushed, 2);
    EXPECT_EQ(freed.size(), 1u);
    EXPECT_EQ(ctx_->users, 1); // the held entry's use of the context
    QorISSLReleaseCacheEntry(&held, 0);
    EXPECT_EQ(freed.size(), 2u);
    EXPECT_EQ(ctx_->users, 0);
}

} // namespace
