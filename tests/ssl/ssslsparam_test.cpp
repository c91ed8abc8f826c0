// Session parameters of the provider: the server name a client sends, how
// it is read back, the parameters that need an established session, and
// the tls-unique channel binding seen from both ends of one connection.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "layer_fixture.h"
#include "ssl/ssslsess.h"

namespace {
using namespace ssltest;

constexpr int SNI = 1, TLS_UNIQUE = 2, ALPN_RESULT = 5;

class SslSessionParam : public ::testing::Test {
  protected:
    void SetUp() override {
        // The default server credential serves both ends: a client falls
        // back to it.
        qorssl_init_params p = Params(7);
        ASSERT_EQ(QorSSLInit(0, &p, nullptr), QOR_O_K);
        ASSERT_EQ(QorSSLSessionInit(&client_, SSSL_ROLE_CLIENT, 5), QOR_O_K);
    }
    void TearDown() override {
        for (SSSL_HDL *h : {&client_, &server_})
            if (*h != nullptr)
                QorSSLSessionDone(h);
        QorSSLDone();
    }
    const char *SniName() const { return zuvirar_session(client_)->sni_name; }
    SSSL_HDL client_ = nullptr, server_ = nullptr;
};

TEST_F(SslSessionParam, ServerNameIsStoredLowerCaseWithoutPort) {
    const struct {
        const char *text;
        SSSL_RC rc;
        const char *stored; // after the call
    } cases[] = {
        {"Host.Example:443", QOR_O_K, "host.example"},
        {"a:b:c", SSSLERR_BAD_SRVNAME, "host.example"},
        {"1.2.3.4", SSSLERR_BAD_SRVNAME, "host.example"},
        {"a b", SSSLERR_BAD_SRVNAME, "host.example"},
        {":443", SSSLERR_BAD_SRVNAME, "host.example"},
        {"under_score-ok.test", QOR_O_K, "under_score-ok.test"},
        {"", QOR_O_K, ""}, // no server name at all
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ZuviRAR_SetSessionParam(client_, SNI, 0, c.text), c.rc);
        ASSERT_NE(SniName(), nullptr);
        EXPECT_STREQ(SniName(), c.stored);
    }
    std::string longName(256, 'a');
    EXPECT_EQ(ZuviRAR_SetSessionParam(client_, SNI, 0, longName.c_str()), SSSLERR_BAD_SRVNAME);
    longName.pop_back();
    EXPECT_EQ(ZuviRAR_SetSessionParam(client_, SNI, 0, longName.c_str()), QOR_O_K);
    EXPECT_EQ(ZuviRAR_SetSessionParam(client_, SNI, 0, nullptr), QOR_O_K);
    EXPECT_EQ(SniName(), nullptr);
    EXPECT_EQ(ZuviRAR_SetSessionParam(client_, 3, 0, "x"), SSSLERR_UNKNOWN_SESSION_PARAM);
}

// A client's name is reported with its terminator counted and handed out
// with two; too small a buffer gives the length needed.
TEST_F(SslSessionParam, ClientServerNameReadBack) {
    int32_t len = 0;
    EXPECT_EQ(ZuviRAR_GetSessionParam(client_, SNI, &len, nullptr), QOR_O_K);
    EXPECT_EQ(len, 0);
    ASSERT_EQ(ZuviRAR_SetSessionParam(client_, SNI, 0, "abc"), QOR_O_K);
    EXPECT_EQ(ZuviRAR_GetSessionParam(client_, SNI, &len, nullptr), QOR_O_K);
    EXPECT_EQ(len, 4);
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    len = 4;
    EXPECT_EQ(ZuviRAR_GetSessionParam(client_, SNI, &len, buf), SSSLERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(buf[0], '\0');
    len = 5;
    EXPECT_EQ(ZuviRAR_GetSessionParam(client_, SNI, &len, buf), QOR_O_K);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(std::string(buf, 6), std::string("abc\0\0x", 6));
}

TEST_F(SslSessionParam, HandshakeParametersNeedAnEstablishedSession) {
    for (int param : {TLS_UNIQUE, ALPN_RESULT}) {
        int32_t len = 16;
        char buf[16];
        EXPECT_EQ(ZuviRAR_GetSessionParam(client_, param, &len, buf), SSSLERR_SESSION_NOT_STARTED) << param;
        EXPECT_EQ(len, 0);
    }
    int32_t len = 0;
    EXPECT_EQ(ZuviRAR_GetSessionParam(client_, 9, &len, nullptr), SSSLERR_UNKNOWN_SESSION_PARAM);
}

// Our client and our server over one connection: both ends report the
// same 12 bytes of tls-unique.
class SslSessionParamThreads : public SslSessionParam {};

TEST_F(SslSessionParamThreads, TlsUniqueIsEqualOnBothEnds) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_EQ(QorSSLSessionInit(&server_, SSSL_ROLE_SERVER, 0), QOR_O_K);
    SI_SOCK a{fds[0], SI_AF_UNIX, SI_SOCK_STREAM, 0}, b{fds[1], SI_AF_UNIX, SI_SOCK_STREAM, 0};
    ASSERT_EQ(QorSSLSetSiSock(client_, &a), QOR_O_K);
    ASSERT_EQ(QorSSLSetSiSock(server_, &b), QOR_O_K);
    ASSERT_EQ(QorSSLSetTargetHostname(client_, "localhost"), QOR_O_K);
    ASSERT_EQ(QorSSLTargetMatchParam(client_, "NONE"), QOR_O_K);
    // The key store's certificate is ECDSA, which the client's default
    // suites leave out.
    ASSERT_EQ(ZuviRAR_SetSessionParam(client_, 6, 0, "PFS:HIGH"), QOR_O_K);
    SSSL_RC serverRc = -1;
    std::thread server([&] { serverRc = QorSSLSessionStart(server_); });
    SSSL_RC clientRc = QorSSLSessionStart(client_);
    server.join();
    ASSERT_EQ(clientRc, QOR_O_K);
    ASSERT_EQ(serverRc, QOR_O_K);
    std::string ends[2];
    for (int i = 0; i < 2; i++) {
        SSSL_HDL hdl = i == 0 ? client_ : server_;
        int32_t len = 0;
        ASSERT_EQ(ZuviRAR_GetSessionParam(hdl, TLS_UNIQUE, &len, nullptr), QOR_O_K);
        ASSERT_EQ(len, 12);
        char buf[13];
        len = 12;
        EXPECT_EQ(ZuviRAR_GetSessionParam(hdl, TLS_UNIQUE, &len, buf), SSSLERR_BUFFER_TOO_SMALL);
        len = sizeof buf;
        ASSERT_EQ(ZuviRAR_GetSessionParam(hdl, TLS_UNIQUE, &len, buf), QOR_O_K);
        ends[i].assign(buf, 12);
    }
    EXPECT_EQ(ends[0], ends[1]);
    for (SSSL_HDL *h : {&client_, &server_})
        QorSSLSessionDone(h);
    close(fds[0]);
    close(fds[1]);
}

} // namespace
