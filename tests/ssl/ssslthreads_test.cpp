// Credentials, sessions and bundles from several threads at once while
// another thread reloads the credential they use: use counts, retired
// records and the client cache stay consistent under "SSSL_HDL_CACHE".
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/thr/thr.h"
#include "layer_fixture.h"

namespace {
using namespace ssltest;

// Callback for the cache entries added below; the workers pass null pointers with them, so there
// is nothing to release.
void FreeNothing(VkSsl *) {}

TEST(SslCredThreads, SessionsAndHandlesWhileReloading) {
    ASSERT_EQ(ThrProcInit(), 0);
    LayerGuard guard;
    qorssl_init_params p = Params(1);
    ASSERT_EQ(QorSSLInit(0, &p, nullptr), QOR_O_K);
    ASSERT_TRUE(qorssl_threads_available);
    std::string pse = PseDir() + "/QORSSLS.pse";
    CRED_HDL shared = nullptr;
    ASSERT_EQ(qorssl_provider->CreateCredHdl(pse.c_str(), SSSL_ROLE_SERVER, nullptr, -1, -1, &shared), QOR_O_K);

    // 8 workers times 40 rounds give 320 passes. The fatal ASSERT checks all come before the first
    // thread starts, because returning with a joinable std::thread would end the process.
    constexpr int kWorkers = 8, kRounds = 40;
    // The threads only count failures here; the main thread checks the sum once they are joined.
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    std::atomic<int> reloads{0};
    std::thread reloader([&] {
        while (!done) {
            uint8_t reloaded = 0;
            if (qorssl_provider->ReloadCredHdl(shared, 1, nullptr, -1, -1, &reloaded) != QOR_O_K)
                failures++;
            // Failed reloads count too, so the workers waiting for the first one cannot hang.
            reloads++;
        }
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; w++)
        workers.emplace_back([&, w] {
            while (reloads == 0) // the workers meet at least one reload
                std::this_thread::yield();
            for (int i = 0; i < kRounds; i++) {
                SSSL_HDL hdl = nullptr;
                SSSL_AUTH_T auth;
                CRED_BUNDLE *bundle = nullptr;
                SSSL_CACHE *entry = nullptr;
                int32_t match, secs;
                // The chain stops at the first failing call, so bundle may still be null at its
                // release below.
                bool ok = QorSSLSessionInit(&hdl, SSSL_ROLE_SERVER, 0) == QOR_O_K &&
                          qorssl_provider->SetSessionCredHdl(hdl, shared, &auth) == QOR_O_K &&
                          QorISSLAddCredHdlToCredBundle(shared, ("w" + std::to_string(w) + ".test").c_str(), &bundle,
                                                        &match, &secs) == QOR_O_K &&
                          QorISSLUseCredBundle(bundle, reinterpret_cast<CRED_BUNDLE **>(&hdl->cred_bundle)) == QOR_O_K;
                xSSL_CTX *ctx = nullptr;
                if (ok && QorISSLUseCTXbyCredHdl(shared, &ctx) == QOR_O_K) {
                    // i % 3 yields t0.test to t2.test, and round 3 is back at t0.test, so all
                    // workers keep adding the same three names concurrently.
                    std::string target = "t" + std::to_string(i % 3) + ".test";
                    ok = QorISSLAddToCache(target.c_str(), target.size(), nullptr, nullptr, ctx, 0, nullptr,
                                           FreeNothing, &entry) == QOR_O_K;
                    QorISSLReleaseCacheEntry(&entry, 0);
                    QorISSLReleaseCTX(&ctx, 0);
                }
                QorISSLReleaseCredBundle(&bundle, 1);
                if (!ok || (hdl != nullptr && QorSSLSessionDone(&hdl) != QOR_O_K))
                    failures++;
            }
        });
    for (auto &t : workers)
        t.join();
    // Set only after the workers are joined, so reloading goes on through their last round.
    done = true;
    reloader.join();
    EXPECT_EQ(failures, 0);
    // Only the cache entries still hold the credential's record.
    EXPECT_EQ(QorISSLFlushClientCache(0), QOR_O_K);
    // Read once no other thread runs; the flush above had to come first, since cache entries count
    // as users.
    EXPECT_EQ(shared->ctx->users, 0);
}

} // namespace
