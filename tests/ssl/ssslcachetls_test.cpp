// The client cache with sessions of real handshakes: the bound library
// connects to openssl s_server, the finished session is handed to the
// cache, and a second connection to the same target resumes it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "peer_fixture.h"
#include "ssl/ssslbind.h"

namespace {
using namespace ssltest;

class SslCacheTls : public ::testing::Test {
  protected:
    void SetUp() override {
        qorssl_init_params p = Params(SSSL_UF_NO_DEFAULT_CRED);
        ASSERT_EQ(QorSSLInit(0, &p, nullptr), QOR_O_K);
        // The key store's certificate is ECDSA, which the default client
        // suites leave out.
        ASSERT_EQ(qorssl_provider->CreateCredHdl("", SSSL_ROLE_ANON_CLIENT, "PFS:HIGH", -1, -1, &cred_), QOR_O_K);
    }
    void TearDown() override { QorSSLDone(); }

    // A client session of the anonymous credential towards target with a
    // connection of the library, not yet connected.
    SSSL_HDL Session(const char *target) {
        SSSL_HDL hdl = nullptr;
        SSSL_AUTH_T auth;
        EXPECT_EQ(QorSSLSessionInit(&hdl, SSSL_ROLE_ANON_CLIENT, 4), QOR_O_K);
        EXPECT_EQ(qorssl_provider->SetSessionCredHdl(hdl, cred_, &auth), QOR_O_K);
        EXPECT_EQ(QorSSLSetTargetHostname(hdl, target), QOR_O_K);
        auto *ps = static_cast<ZUVIRAR_SESSION *>(hdl->provider_session);
        EXPECT_EQ(ZUVIRAR_FN(SSL_new)(&ps->ssl, ps->ctx->lib_ctx), 1);
        ZUVIRAR_FN(SSL_set_type)(ps->ssl, VKL_CTX_CLIENT);
        ZUVIRAR_FN(SSL_set_verify_mode)(ps->ssl, VKL_VERIFY_NO_OWN_CERT);
        return hdl;
    }
    static ZUVIRAR_SESSION *Record(SSSL_HDL hdl) { return static_cast<ZUVIRAR_SESSION *>(hdl->provider_session); }
    CRED_HDL cred_ = nullptr;
};

TEST_F(SslCacheTls, SecondConnectionResumesTheCachedSession) {
    SServer server(2, "-rev -tls1_2 -no_ticket");
    ASSERT_GT(server.port, 0);

    SSSL_HDL first = Session("LocalHost");
    int fd = Connect(server.port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ZUVIRAR_FN(SSL_set_fd)(Record(first)->ssl, fd), 1);
    ASSERT_GE(ZUVIRAR_FN(SSL_connect)(Record(first)->ssl), 1) << std::hex << ZUVIRAR_FN(th_last_error)();
    EXPECT_EQ(zuvirar_AddSSL2Cache(first, 0), QOR_O_K);
    EXPECT_GT(Record(first)->session_id_len, 0);
    ASSERT_NE(Record(first)->cache_entry, nullptr);
    EXPECT_EQ(QorISSLClientCacheCount(), 1);
    int32_t state;
    ZUVIRAR_FN(SSL_shutdown)(Record(first)->ssl, &state);
    EXPECT_EQ(QorSSLSessionDone(&first), QOR_O_K);
    close(fd);
    EXPECT_EQ(QorISSLClientCacheCount(), 1); // the entry outlives its session

    // The target differs in case only: the entry is adopted and resumed.
    SSSL_HDL second = Session("localhost");
    ZUVIRAR_SESSION *ps = Record(second);
    ASSERT_EQ(QorISSLUseSessionCache(second->target_hostname, second->target_hostname_len, nullptr, nullptr, ps->ctx,
                                     second->auth_type, ps->ssl, zuvirar_CopySessionBySSL, &ps->cache_entry),
              QOR_O_K);
    ASSERT_NE(ps->cache_entry, nullptr);
    fd = Connect(server.port);
    ASSERT_EQ(ZUVIRAR_FN(SSL_set_fd)(ps->ssl, fd), 1);
    ASSERT_GE(ZUVIRAR_FN(SSL_connect)(ps->ssl), 1);
    int32_t resumed = 0;
    ZUVIRAR_FN(SSL_is_session_resumed)(ps->ssl, &resumed);
    EXPECT_EQ(resumed, 1);
    ZUVIRAR_FN(SSL_shutdown)(ps->ssl, &state);
    EXPECT_EQ(QorSSLSessionDone(&second), QOR_O_K);
    close(fd);
}

TEST_F(SslCacheTls, ASessionWithoutIdIsNeverCached) {
    SSSL_HDL hdl = Session("localhost"); // no handshake: no session id
    EXPECT_EQ(zuvirar_AddSSL2Cache(hdl, 0), QOR_O_K);
    EXPECT_EQ(Record(hdl)->session_id_len, 0);
    EXPECT_EQ(Record(hdl)->cache_entry, nullptr);
    EXPECT_EQ(QorISSLClientCacheCount(), 0);
    EXPECT_EQ(QorSSLSessionDone(&hdl), QOR_O_K);
}

} // namespace
