// Names and ALPN over real handshakes with openssl s_server: the protocol
// agreed from a list set on the connection or on its context, and the
// target host name matched against the certificate the server sent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "peer_fixture.h"
#include "ssl/ssslbind.h"
#include "ssl/ssslname.h"
#include "trace_capture.h"

namespace {
using namespace ssltest;

class SsslHandshakeNames : public ::testing::Test {
  protected:
    void SetUp() override {
        qorssl_init_params p = Params(SSSL_UF_NO_DEFAULT_CRED);
        ASSERT_EQ(QorSSLInit(0, &p, nullptr), QOR_O_K);
        ASSERT_EQ(qorssl_provider->CreateCredHdl("", SSSL_ROLE_ANON_CLIENT, "PFS:HIGH", -1, -1, &cred_), QOR_O_K);
        ASSERT_EQ(QorISSLParseAlpnList("h2:http/1.1", &alpn_), QOR_O_K);
    }
    void TearDown() override {
        std::free(alpn_.buf);
        QorSSLDone();
    }
    // A client session with a library connection, connected to port after
    // the ALPN list went onto the connection (onSsl) or not.
    SSSL_HDL Connected(int port, bool onSsl) {
        SSSL_HDL hdl = nullptr;
        SSSL_AUTH_T auth;
        EXPECT_EQ(QorSSLSessionInit(&hdl, SSSL_ROLE_ANON_CLIENT, 4), QOR_O_K);
        EXPECT_EQ(qorssl_provider->SetSessionCredHdl(hdl, cred_, &auth), QOR_O_K);
        auto *ps = static_cast<ZUVIRAR_SESSION *>(hdl->provider_session);
        EXPECT_EQ(ZUVIRAR_FN(SSL_new)(&ps->ssl, ps->ctx->lib_ctx), 1);
        ZUVIRAR_FN(SSL_set_type)(ps->ssl, VKL_CTX_CLIENT);
        ZUVIRAR_FN(SSL_set_verify_mode)(ps->ssl, VKL_VERIFY_NO_OWN_CERT);
        if (onSsl) {
            EXPECT_EQ(zuvirar_push_alpn_list(hdl, nullptr, ps->ssl, &alpn_), QOR_O_K);
        }
        fds_[nfds_] = Connect(port);
        EXPECT_EQ(ZUVIRAR_FN(SSL_set_fd)(ps->ssl, fds_[nfds_++]), 1);
        EXPECT_GE(ZUVIRAR_FN(SSL_connect)(ps->ssl), 1) << std::hex << ZUVIRAR_FN(th_last_error)();
        return hdl;
    }
    void Done(SSSL_HDL *hdl) {
        int32_t state;
        ZUVIRAR_FN(SSL_shutdown)(static_cast<ZUVIRAR_SESSION *>((*hdl)->provider_session)->ssl, &state);
        EXPECT_EQ(QorSSLSessionDone(hdl), QOR_O_K);
        close(fds_[--nfds_]);
    }
    CRED_HDL cred_ = nullptr;
    QORSSL_ALPN_LIST alpn_{};
    int fds_[2] = {-1, -1};
    int nfds_ = 0;
};

TEST_F(SsslHandshakeNames, AlpnFromConnectionOrContext) {
    SServer server(2, "-rev -alpn http/1.1");
    ASSERT_GT(server.port, 0);
    TraceCapture trc(3);
    SSSL_HDL hdl = Connected(server.port, true);
    auto *ps = static_cast<ZUVIRAR_SESSION *>(hdl->provider_session);
    EXPECT_EQ(zuvirar_get_alpn_result("test", ps), QOR_O_K);
    EXPECT_STREQ(ps->alpn_result, "http/1.1");
    EXPECT_NE(trc.Take().find("  ALPN-result: \"http/1.1\"\n"), std::string::npos);
    Done(&hdl);

    // The list on the context serves every later connection of it.
    EXPECT_EQ(zuvirar_push_alpn_list(nullptr, cred_->ctx->lib_ctx, nullptr, &alpn_), QOR_O_K);
    hdl = Connected(server.port, false);
    ps = static_cast<ZUVIRAR_SESSION *>(hdl->provider_session);
    EXPECT_EQ(zuvirar_get_alpn_result("test", ps), QOR_O_K);
    EXPECT_STREQ(ps->alpn_result, "http/1.1");
    Done(&hdl);

    // Nothing to hand over: no list, an empty one, nowhere to put it.
    QORSSL_ALPN_LIST empty{};
    EXPECT_EQ(zuvirar_push_alpn_list(nullptr, cred_->ctx->lib_ctx, nullptr, nullptr), QOR_O_K);
    EXPECT_EQ(zuvirar_push_alpn_list(nullptr, cred_->ctx->lib_ctx, nullptr, &empty), QOR_O_K);
    EXPECT_EQ(zuvirar_push_alpn_list(nullptr, nullptr, nullptr, &alpn_), QOR_O_K);
}

TEST_F(SsslHandshakeNames, TargetAgainstTheServersCertificate) {
    SServer server(1, "-rev -tls1_2"); // certificate for localhost and 127.0.0.1
    ASSERT_GT(server.port, 0);
    SSSL_HDL hdl = Connected(server.port, false);
    // The certificate with the alternative names DNS:localhost, IP:127.0.0.1.
    struct Case {
        const char *target;
        SSSL_RC rc;
    } cases[] = {
        {"LOCALHOST:443", 0},
        {"127.0.0.1", 0},
        {"other.test", SSSLERR_SERVER_CERT_MISMATCH},
        {"::1", SSSLERR_SERVER_CERT_MISMATCH},
        {"a..b", SSSLERR_BAD_TARGET_NAME},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qorssl_provider->MatchTargetName(hdl, nullptr, c.target), c.rc) << c.target;
    std::string detail(hdl->detail_text, hdl->detail_len);
    EXPECT_NE(detail.find("  TargetHostname     = \"::1\"\n  ServerCert.subject = <CN=localhost>\n"), std::string::npos)
        << detail;
    EXPECT_NE(detail.find("  ServerCert.SANs    = dNSName=localhost, iPAddress=127.0.0.1\n"), std::string::npos)
        << detail;
    Done(&hdl);

    // Without a peer certificate there is nothing to match.
    ASSERT_EQ(QorSSLSessionInit(&hdl, SSSL_ROLE_ANON_CLIENT, 4), QOR_O_K);
    EXPECT_EQ(qorssl_provider->MatchTargetName(hdl, nullptr, "localhost"), SSSLERR_PEER_INFO_FAILED);
    EXPECT_EQ(QorSSLSessionDone(&hdl), QOR_O_K);
}

} // namespace
