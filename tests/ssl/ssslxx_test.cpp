// Session handles through the public calls: roles and authentication
// types, the connection over network handles and sockets, target name and
// match parameter, the argument and state checks of start, read, write and
// end, and the handshake completion's verdict on client certificates.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "layer_fixture.h"
#include "tcp_pair.h"
#include "si/si.h"
#include "trace_capture.h"

namespace {
using namespace ssltest;

// The layer with a default server credential; other roles get theirs per
// session.
class SslSession : public ::testing::Test {
  protected:
    // A fatal failure in here makes gtest skip the test body, but TearDown still runs, so TearDown
    // has to cope with sessions that were never made.
    void SetUp() override {
        // Because of this flag a fresh client session begins in state 1 while a server session
        // begins in state 0. The tests below build on that difference.
        qorssl_init_params p = Params(1 | SSSL_UF_NO_DEFAULT_CRED);
        ASSERT_EQ(QorSSLInit(0, &p, nullptr), QOR_O_K);
    }
    void TearDown() override {
        // The loop goes over the addresses of the members because QorSSLSessionDone takes the
        // place of the handle and sets it to null. Sessions are ended before QorSSLDone takes the
        // layer down.
        for (SSSL_HDL *h : {&client_, &server_}) {
            if (*h != nullptr) {
                // EXPECT rather than ASSERT: when one session cannot be ended, the other one and
                // the layer itself still get their turn.
                EXPECT_EQ(QorSSLSessionDone(h), QOR_O_K);
            }
        }
        QorSSLDone();
    }
    // Null stands for no session, so a test sets just the ones it needs and TearDown skips the
    // rest.
    SSSL_HDL client_ = nullptr, server_ = nullptr;
};

TEST_F(SslSession, RolesAndAuthenticationTypes) {
    const struct {
        SSSL_ROLE_T role;
        SSSL_AUTH_T auth;
        SSSL_RC rc;
        // The role can differ from the one asked for: a client with authentication type 0 or 4
        // ends up as SSSL_ROLE_ANON_CLIENT, with type 3 it stays SSSL_ROLE_CLIENT. The 0 in
        // refused rows is a filler that the loop never compares.
        SSSL_ROLE_T role_after;
    } cases[] = {
        {SSSL_ROLE_CLIENT, 0, QOR_O_K, SSSL_ROLE_ANON_CLIENT}, {SSSL_ROLE_CLIENT, 4, QOR_O_K, SSSL_ROLE_ANON_CLIENT},
        {SSSL_ROLE_CLIENT, 3, QOR_O_K, SSSL_ROLE_CLIENT},      {SSSL_ROLE_CLIENT, 2, SSSLERR_BAD_AUTH_TYPE, 0},
        {SSSL_ROLE_CLIENT, 6, SSSLERR_BAD_AUTH_TYPE, 0},       {4, 0, SSSLERR_BAD_ROLE, 0},
        {SSSL_ROLE_SERVER, 3, SSSLERR_BAD_AUTH_TYPE, 0},       {SSSL_ROLE_SERVER, 2, QOR_O_K, SSSL_ROLE_SERVER},
        {SSSL_ROLE_ANON_CLIENT, 5, SSSLERR_BAD_AUTH_TYPE, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.role) + "/" + std::to_string(c.auth));
        // A non-null start value gives the null check of the refused rows its meaning, because a
        // call that left the place alone would be noticed.
        SSSL_HDL hdl = reinterpret_cast<SSSL_HDL>(&hdl); // overwritten in every case
        EXPECT_EQ(QorSSLSessionInit(&hdl, c.role, c.auth), c.rc);
        if (c.rc != QOR_O_K) {
            EXPECT_EQ(hdl, nullptr);
            // A refused call hands out no session, so there is nothing to inspect or to end.
            continue;
        }
        ASSERT_NE(hdl, nullptr);
        EXPECT_EQ(hdl->role, c.role_after);
        EXPECT_EQ(hdl->state, c.role == SSSL_ROLE_SERVER ? 0 : 1); // only the server has a default credential
        // Both kinds of connection are marked absent by -1 until QorSSLSetNiHdl or QorSSLSetSiSock
        // attaches one.
        EXPECT_EQ(hdl->ni_hdl, -1);
        EXPECT_EQ(hdl->sock.socketNo, -1);
        EXPECT_EQ(QorSSLSessionDone(&hdl), QOR_O_K);
        EXPECT_EQ(hdl, nullptr);
    }
    // The role and type are a pair accepted above, so the missing output place is the sole reason
    // for the refusal.
    EXPECT_EQ(QorSSLSessionInit(nullptr, SSSL_ROLE_CLIENT, 3), SSSLERR_FUNC_ARGS);
}

// Uses one session of each role, since both calls under test accept clients and refuse servers.
TEST_F(SslSession, TargetNameAndMatchParameter) {
    ASSERT_EQ(QorSSLSessionInit(&client_, SSSL_ROLE_CLIENT, 3), QOR_O_K);
    ASSERT_EQ(QorSSLSessionInit(&server_, SSSL_ROLE_SERVER, 0), QOR_O_K);
    // A name of nothing but dots counts as empty. The cast gives the braced list a single element
    // type; a bare nullptr would not let it be deduced.
    for (const char *bad : {"...", "", static_cast<const char *>(nullptr)})
        EXPECT_EQ(QorSSLSetTargetHostname(client_, bad), SSSLERR_FUNC_ARGS) << (bad != nullptr ? bad : "NULL");
    // One trailing dot is accepted and kept as written, so the stored length is 5: four letters
    // and the dot.
    ASSERT_EQ(QorSSLSetTargetHostname(client_, "host."), QOR_O_K);
    EXPECT_STREQ(client_->target_hostname, "host.");
    EXPECT_EQ(client_->target_hostname_len, 5u);
    EXPECT_EQ(QorSSLSetTargetHostname(server_, "host"), SSSLERR_CLIENT_ONLY);

    // The accepted word is a prefix of this one, so the comparison has to cover the whole string.
    // The refusal leaves match_param at 0.
    EXPECT_EQ(QorSSLTargetMatchParam(client_, "NONEX"), SSSLERR_BAD_MATCH_TYPE);
    EXPECT_EQ(client_->match_param, 0);
    // Lower case is accepted as well, and the successful call moves match_param from 0 to 1.
    EXPECT_EQ(QorSSLTargetMatchParam(client_, "none"), QOR_O_K);
    EXPECT_EQ(client_->match_param, 1);
    EXPECT_EQ(QorSSLTargetMatchParam(server_, "NONE"), SSSLERR_CLIENT_ONLY);
    // An empty string is an argument error, unlike an unknown word, which has its own code.
    EXPECT_EQ(QorSSLTargetMatchParam(client_, ""), SSSLERR_FUNC_ARGS);
}

// The cases go from bad arguments to bad state on one unstarted session. That bad arguments are
// reported first shows that they are checked before the state.
TEST_F(SslSession, ArgumentAndStateChecks) {
    ASSERT_EQ(QorSSLSessionInit(&server_, SSSL_ROLE_SERVER, 0), QOR_O_K);
    char buf[8];
    // The odd start value makes it visible that a refused read still sets the count to 0.
    int32_t count = 99;
    EXPECT_EQ(QorSSLRead(server_, buf, 0, -1, &count), SSSLERR_FUNC_ARGS);
    EXPECT_EQ(count, 0);
    // The call before has cleared the count, so it is set again to prove that this call clears it
    // too.
    count = 99;
    // A timeout of -1 passes the argument check, as the later read shows; -2 is the first value
    // below it and is refused.
    EXPECT_EQ(QorSSLRead(server_, buf, sizeof buf, -2, &count), SSSLERR_FUNC_ARGS);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(QorSSLWrite(server_, nullptr, 1, -1, &count), SSSLERR_FUNC_ARGS);
    EXPECT_EQ(QorSSLRead(server_, buf, sizeof buf, -1, &count), SSSLERR_SESSION_NOT_STARTED);
    EXPECT_EQ(QorSSLWrite(server_, "x", 1, -1, &count), SSSLERR_SESSION_NOT_STARTED);
    EXPECT_EQ(QorSSLSetNiHdl(server_, -1), SSSLERR_BAD_NI_HDL);
    EXPECT_EQ(QorSSLSetSiSock(server_, nullptr), SSSLERR_BAD_SI_SOCK);
    // The session has its credential, so the missing connection is what stops the start. State 0
    // afterwards means a later start remains possible.
    EXPECT_EQ(QorSSLSessionStart(server_), SSSLERR_NEED_NI_HDL);
    EXPECT_EQ(server_->state, 0);

    // A client without credential is in state 1: no start, no read.
    ASSERT_EQ(QorSSLSessionInit(&client_, SSSL_ROLE_CLIENT, 3), QOR_O_K);
    // The code differs from the one the server got for the same read: a session in state 1 reports
    // its missing credential, not the missing start.
    EXPECT_EQ(QorSSLRead(client_, buf, sizeof buf, -1, &count), SSSLERR_MISSING_SESSION_CRED);

    // A wrong magic is refused and nothing is freed.
    server_->magic ^= 1;
    // A successful end would null the handle passed in, so a copy is handed over and compared with
    // the member afterwards.
    SSSL_HDL copy = server_;
    EXPECT_EQ(QorSSLSessionDone(&copy), SSSLERR_BAD_SSSL_HDL);
    EXPECT_EQ(copy, server_);
    EXPECT_EQ(QorSSLSetTargetHostname(copy, "x"), SSSLERR_BAD_SSSL_HDL);
    // Flipping the same bit again restores the magic; without this TearDown could not end the
    // session.
    server_->magic ^= 1;
    EXPECT_EQ(server_->last_rc, SSSLERR_NEED_NI_HDL); // the start's; the refused calls left it alone
}

// Returns the connection text as a string. The buffer starts out empty, so a call that writes
// nothing yields an empty string instead of garbage.
std::string SocketInfo(SSSL_HDL hdl) {
    char buf[512] = "";
    QorISSLGetSocketInfo(hdl, buf, sizeof buf);
    return buf;
}

// Network handles: a listen handle, a TCP and a Unix-domain connection to
// it and their accepted ends.
class SslSessionOverNi : public SslSession {
  protected:
    // The layer comes up before the network interface, and TearDown takes the two down in the
    // opposite order.
    void SetUp() override {
        SslSession::SetUp();
        ASSERT_EQ(NiInit(), QOR_O_K);
        // Goes in as 0 and is used afterwards as the port of the listen handle, so no fixed port
        // is needed.
        uint16_t port = 0;
        ASSERT_EQ(NiServerHandleForPort(&port, &lis_), QOR_O_K);
        std::string service = std::to_string(port);
        // Naming the IPv4 protocol forces TCP. The next call names none and gets a Unix-domain
        // connection for the same address, which the assertion after it makes sure of.
        ASSERT_EQ(NiRawHandleForProto("127.0.0.1", service.c_str(), NI_PROTO_FAM_IPv4, -1, &tcp_), QOR_O_K);
        ASSERT_EQ(NiRawHandle("127.0.0.1", service.c_str(), -1, &uds_), QOR_O_K);
        ASSERT_EQ(NiGetHdlProto(uds_), NI_PROTO_FAM_LOCAL);
        port_ = port;
    }
    void TearDown() override {
        // A handle still at -1 was never opened because SetUp stopped early, so it is left out.
        for (NI_HDL h : {tcp_, uds_, lis_})
            if (h != -1)
                NiCloseHandle(h);
        NiExit();
        SslSession::TearDown();
    }
    NI_HDL lis_ = -1, tcp_ = -1, uds_ = -1;
    uint16_t port_ = 0;
};

TEST_F(SslSessionOverNi, AddressesOfTheConnection) {
    ASSERT_EQ(QorSSLSessionInit(&client_, SSSL_ROLE_CLIENT, 3), QOR_O_K);
    ASSERT_EQ(QorSSLSetNiHdl(client_, tcp_), QOR_O_K);
    // The own address is asked from the network interface directly, which gives the expected port
    // without relying on the session's fields.
    NI_NODEADDR own;
    uint16_t ownPort = 0;
    ASSERT_EQ(NiHdlGetName(tcp_, &own, &ownPort, nullptr), QOR_O_K);
    // For a client the local end is the client side and the peer is the server side; a server
    // session has them the other way round.
    EXPECT_EQ(client_->client_port, ownPort);
    EXPECT_EQ(client_->server_port, port_);
    EXPECT_EQ(client_->uds_path, nullptr);
    EXPECT_EQ(SocketInfo(client_), "  SSL NI-hdl " + std::to_string(tcp_) + ": local=127.0.0.1:" +
                                       std::to_string(ownPort) + "  peer=127.0.0.1:" + std::to_string(port_));

    // The Unix-domain connection keeps its path and no ports.
    ASSERT_EQ(QorSSLSetNiHdl(client_, uds_), QOR_O_K);
    // Fatal, because building a std::string from a null pointer below would be undefined.
    ASSERT_NE(client_->uds_path, nullptr);
    EXPECT_NE(std::string(client_->uds_path).find(std::to_string(port_)), std::string::npos) << client_->uds_path;
    // The TCP connection attached before had filled both ports, so zeros here prove that the
    // second call removed the stale values.
    EXPECT_EQ(client_->client_port, 0);
    EXPECT_EQ(client_->server_port, 0);
    EXPECT_EQ(client_->ni_hdl, uds_);
}

// Attaches a handle, then a socket, then the handle again, and checks each time that the earlier
// connection is no longer in use.
TEST_F(SslSessionOverNi, TheLaterConnectionCallDecides) {
    ASSERT_EQ(QorSSLSessionInit(&server_, SSSL_ROLE_SERVER, 0), QOR_O_K);
    TcpPair pair;
    ASSERT_NE(pair.b, -1);
    SI_SOCK sock = TcpPair::SiSock(pair.b);
    ASSERT_EQ(QorSSLSetNiHdl(server_, tcp_), QOR_O_K);
    ASSERT_EQ(QorSSLSetSiSock(server_, &sock), QOR_O_K);
    EXPECT_EQ(server_->ni_hdl, -1);
    // The session points at its own member and not at the caller's local variable, so that
    // variable need not outlive the call.
    EXPECT_EQ(server_->sock_in_use, &server_->sock);
    EXPECT_EQ(server_->server_port, pair.LocalPort(pair.b)); // a server's own end is the server side
    EXPECT_EQ(server_->client_port, pair.LocalPort(pair.a));
    EXPECT_EQ(SocketInfo(server_), "  SSL SI-sock: local=127.0.0.1:" + std::to_string(pair.LocalPort(pair.b)) +
                                       "  peer=127.0.0.1:" + std::to_string(pair.LocalPort(pair.a)));
    ASSERT_EQ(QorSSLSetNiHdl(server_, tcp_), QOR_O_K);
    EXPECT_EQ(server_->ni_hdl, tcp_);
    EXPECT_EQ(server_->sock_in_use, nullptr);
}

TEST_F(SslSessionOverNi, StartNeedsTargetAndRunsOnce) {
    ASSERT_EQ(QorSSLSessionInit(&client_, SSSL_ROLE_CLIENT, 3), QOR_O_K);
    client_->state = 0; // as after a credential assignment
    ASSERT_EQ(QorSSLSetNiHdl(client_, tcp_), QOR_O_K);
    // Credential and connection are in place, so the missing target alone is reported. The state
    // stays 0 and the start could be repeated once a name is set.
    EXPECT_EQ(QorSSLSessionStart(client_), SSSLERR_MISSING_TARGET_HOSTNAME);
    EXPECT_EQ(client_->state, 0);
    ASSERT_EQ(QorSSLSetTargetHostname(client_, "localhost"), QOR_O_K);
    client_->state = 7; // as after a failed handshake
    // In state 7 the connection can no longer be replaced, even by the same handle, and a second
    // start is refused with the same code.
    EXPECT_EQ(QorSSLSetNiHdl(client_, tcp_), SSSLERR_SESSION_ALREADY_STARTED);
    EXPECT_EQ(QorSSLSessionStart(client_), SSSLERR_SESSION_ALREADY_STARTED);
}

// The completion of a server handshake with a provider whose peer query
// answers, so that only the certificate decides.
TEST_F(SslSession, RequiredClientCertificateMustHaveArrived) {
    // A copy of the provider's table with one entry replaced. The other entries stay real, so
    // creating and ending sessions works as usual.
    ZuviRAR_funcs answering = *qorssl_provider;
    // A lambda without captures converts to the plain function pointer the table needs. It reports
    // success and leaves its output places untouched.
    answering.GetPeerInfo = [](SSSL_HDL, QORSSL_CERT *, char **, char **, char **, char **, uint32_t *, uint16_t *,
                               int) { return QOR_O_K; };
    const ZuviRAR_funcs *saved = qorssl_provider;
    qorssl_provider = &answering;
    // Type 2 demands a certificate: without one a successful handshake turns into an error and
    // state 7, with one it reaches state 4. Type 1 reaches state 4 without any. In the last row
    // the provider's own error is passed on.
    const struct {
        SSSL_AUTH_T auth;
        uint8_t received;
        SSSL_RC provider_rc;
        SSSL_RC rc;
        int32_t state;
    } cases[] = {
        {2, 0, QOR_O_K, SSSLERR_NO_CLIENT_CERT, 7},
        {2, 1, QOR_O_K, QOR_O_K, 4},
        {1, 0, QOR_O_K, QOR_O_K, 4},
        {2, 0, SSSLERR_NO_CLIENT_CERT, SSSLERR_NO_CLIENT_CERT, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.auth) + "/" + std::to_string(c.received) + "/" + std::to_string(c.provider_rc));
        SSSL_HDL hdl = nullptr;
        ASSERT_EQ(QorSSLSessionInit(&hdl, SSSL_ROLE_SERVER, c.auth), QOR_O_K);
        // No handshake is run. The state and the certificate flag are set by hand, and the
        // completion is called directly with the provider's result.
        hdl->state = 2;
        hdl->peer_cert_received = c.received;
        EXPECT_EQ(QorISSLSessionStartFin("QorSSLSessionStart", hdl, c.provider_rc), c.rc);
        EXPECT_EQ(hdl->state, c.state);
        // The verdict is stored in the session as well as returned, also where it differs from the
        // provider's result.
        EXPECT_EQ(hdl->last_rc, c.rc);
        EXPECT_EQ(QorSSLSessionDone(&hdl), QOR_O_K);
    }
    // The replacement table is a local variable, so the real one must be back before the test
    // returns and TearDown uses the layer.
    qorssl_provider = saved;
}

} // namespace
