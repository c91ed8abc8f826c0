// The automatic server name of client sessions: the caller's own name or
// refusal, the block list, and the switch-off when a caller names the
// target itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "peer_fixture.h"
#include "ssl/ssslxxcred.h"
#include "ssl/ssslname.h"
#include "trace_capture.h"

namespace {
using namespace ssltest;

class SsslAutoSni : public ::testing::Test {
  protected:
    void SetUp() override {
        qorssl_init_params p = Params(SSSL_UF_NO_DEFAULT_CRED);
        ASSERT_EQ(QorSSLInit(0, &p, nullptr), QOR_O_K);
        ASSERT_TRUE(zuvirar_cfg.sni_enabled);
    }
    void TearDown() override {
        zuvirar_cfg.sni_enabled = true;
        QorSSLDone();
    }
    // The server name left for a client session towards target whose
    // caller set name (NULL: none); "(none)" when nothing is sent.
    std::string Decide(const char *target, const char *name) {
        SSSL_HDL hdl = nullptr;
        EXPECT_EQ(QorSSLSessionInit(&hdl, SSSL_ROLE_ANON_CLIENT, 4), QOR_O_K);
        EXPECT_EQ(QorSSLSetTargetHostname(hdl, target), QOR_O_K);
        auto *ps = static_cast<ZUVIRAR_SESSION *>(hdl->provider_session);
        if (name != nullptr)
            ps->sni_name = strdup(name);
        zuvirar_automagic_clientSNI(hdl);
        std::string left = ps->sni_name != nullptr ? ps->sni_name : "(none)";
        EXPECT_EQ(QorSSLSessionDone(&hdl), QOR_O_K);
        return left;
    }
};

TEST_F(SsslAutoSni, CallerNamesAndTheSwitchOff) {
    TraceCapture trc(2);
    EXPECT_EQ(Decide("host.example", ""), "");
    EXPECT_NE(trc.Take().find("  Caller requested *NO* sending of TLSextSNI\n"), std::string::npos);
    // Names that differ from the target, or too short, or without a dot,
    // leave the automatic name on.
    struct Case {
        const char *target, *name;
    } keep[] = {{"host.example", "other.example"},
                {"host.example", "host.examplex"},
                {"a.b", "A.B"},
                {"hostx:443", "HOSTX"},
                {"host.example:443", "host"}};
    for (const Case &c : keep) {
        EXPECT_EQ(Decide(c.target, c.name), c.name);
        EXPECT_TRUE(zuvirar_cfg.sni_enabled) << c.name << " for " << c.target;
    }
    EXPECT_EQ(Decide("host.example", "HOST.example:443"), "HOST.example:443");
    EXPECT_FALSE(zuvirar_cfg.sni_enabled);
    EXPECT_NE(trc.Take().find("  Disabling automagic TLSextSNI--Caller-supplied SNI detected for "
                              "'HOST.example:443'!\n"),
              std::string::npos);
}

TEST_F(SsslAutoSni, BlockListedCallerNamesAreDropped) {
    ASSERT_EQ(QorISSLHostListAddEntries("*.blocked.test", 1, &zuvirar_cfg.sni_blocklist), QOR_O_K);
    TraceCapture trc(2);
    EXPECT_EQ(Decide("x.blocked.test", "X.blocked.test"), "(none)");
    EXPECT_NE(trc.Take().find("  TLSextSNI excluded/blocklisted Host 'X.blocked.test'\n"), std::string::npos);
    // With a block list a caller's name equal to the target switches nothing off.
    EXPECT_EQ(Decide("ok.test", "ok.test"), "ok.test");
    EXPECT_TRUE(zuvirar_cfg.sni_enabled);
}

} // namespace

namespace {

// Client sessions started against s_server, which tells whether the server
// name it was told to expect came in the ClientHello.
class SsslSniOnTheWire : public ::testing::Test {
  protected:
    void SetUp() override {
        qorssl_init_params p = Params(SSSL_UF_NO_DEFAULT_CRED);
        ASSERT_EQ(QorSSLInit(0, &p, nullptr), QOR_O_K);
        // The key store's certificate is ECDSA, which the default client
        // suites leave out.
        std::string trust = PseDir() + "/c.pem";
        ASSERT_EQ(QorSSLCreateCredHdl(trust.c_str(), SSSL_ROLE_ANON_CLIENT, "PFS:HIGH", -1, -1, &cred_), QOR_O_K);
    }
    void TearDown() override {
        zuvirar_cfg.sni_enabled = true;
        QorSSLDone();
    }
    // A started session towards target over a new connection to port, with
    // an ALPN list when given.
    SSSL_HDL Start(int port, const char *target, const char *alpn = nullptr) {
        fd_ = Connect(port);
        SSSL_HDL hdl = nullptr;
        EXPECT_EQ(QorSSLSessionInit(&hdl, SSSL_ROLE_ANON_CLIENT, 4), QOR_O_K);
        EXPECT_EQ(QorSSLSetSessionCredHdl(hdl, cred_), QOR_O_K);
        SI_SOCK sock{fd_, SI_AF_INET, SI_SOCK_STREAM, 0};
        EXPECT_EQ(QorSSLSetSiSock(hdl, &sock), QOR_O_K);
        EXPECT_EQ(QorSSLSetTargetHostname(hdl, target), QOR_O_K);
        EXPECT_EQ(QorSSLTargetMatchParam(hdl, "NONE"), QOR_O_K);
        if (alpn != nullptr) {
            EXPECT_EQ(QorSSLSetSessionParam(hdl, 4, 0, alpn), QOR_O_K);
        }
        EXPECT_EQ(QorSSLSessionStart(hdl), QOR_O_K);
        return hdl;
    }
    void Done(SSSL_HDL *hdl) {
        EXPECT_EQ(QorSSLSessionDone(hdl), QOR_O_K);
        close(fd_);
    }
    // Whether s_server, expecting "host.example", saw it from a session
    // towards target.
    bool ServerSawName(const char *target) {
        SServer server(1, "-rev -servername host.example -cert2 c.pem -key2 k.pem");
        EXPECT_GT(server.port, 0);
        SSSL_HDL hdl = Start(server.port, target);
        Done(&hdl);
        return server.Rest().find("Switching server context") != std::string::npos;
    }
    CRED_HDL cred_ = nullptr;
    int fd_ = -1;
};

TEST_F(SsslSniOnTheWire, TargetGoesOutUnlessBlockListed) {
    EXPECT_TRUE(ServerSawName("Host.Example:443"));
    EXPECT_FALSE(ServerSawName("other.example"));
    ASSERT_EQ(QorSSLSetParam(SSSL_PARAM_ADD_SNI_BLOCKLIST, 0, "*.example"), QOR_O_K);
    EXPECT_FALSE(ServerSawName("host.example"));
}

TEST_F(SsslSniOnTheWire, AlpnListAgreesWithTheServer) {
    SServer server(1, "-rev -alpn http/1.1");
    ASSERT_GT(server.port, 0);
    SSSL_HDL hdl = Start(server.port, "localhost", "h2:http/1.1");
    char buf[64] = "";
    int32_t len = sizeof buf;
    EXPECT_EQ(QorSSLGetSessionParam(hdl, 5, &len, buf), QOR_O_K);
    EXPECT_STREQ(buf, "http/1.1");
    Done(&hdl);
}

} // namespace
