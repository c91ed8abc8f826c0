// The session queries: what a client session against s_server knows of its
// peer (certificate, chain, cipher suite, version, ALPN and server name),
// pending data, resumption from the client cache, the state checks of the
// queries, and the prefill of the read buffer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <typeinfo>
#include <string>
#include <vector>

#include "peer_fixture.h"
#include "pki_fixture.h"
#include "ssl/ssslrec.h"
#include "ssl/ssslsess.h"
#include "ssl/ssslxxcred.h"
#include "tcp_pair.h"

namespace {
using namespace ssltest;

// The layer with the test PKI's server and client credentials, and client
// sessions that check the server's certificate against localhost.
class SslQueries : public ::testing::Test {
  protected:
    // The fixture takes the layer from initialization to shutdown around each test. ASSERT ends
    // SetUp on a failed initialization, and GoogleTest then skips the test body but still runs
    // TearDown, where End finds no session and no socket.
    void SetUp() override {
        qorssl_init_params p{};
        p.size = 120;
        p.cred_mask = 3 | SSSL_UF_NO_DEFAULT_CRED;
        p.library = ssltest::TestLibrary();
        p.secudir = Pki().c_str();
        ASSERT_EQ(QorSSLInit(0, &p, nullptr), QOR_O_K);
    }
    void TearDown() override {
        // The session goes before the layer that holds it. After a test that ended its own session
        // this call finds nothing left to do.
        End();
        QorSSLDone();
    }
    // A started client session over a new connection to port.
    SSSL_RC Start(int port, const char *alpn = nullptr) {
        // Start overwrites fd_ and hdl_, so an earlier session must have gone through End first,
        // or its socket and handle are lost.
        fd_ = Connect(port);
        // EXPECT is used in here because ASSERT returns void and cannot stand in a function that
        // returns a value. The start's result goes back to the caller, which asserts it.
        EXPECT_EQ(QorSSLSessionInit(&hdl_, SSSL_ROLE_CLIENT, 3), QOR_O_K);
        SI_SOCK sock = TcpPair::SiSock(fd_);
        EXPECT_EQ(QorSSLSetSiSock(hdl_, &sock), QOR_O_K);
        // The name is set before the start and is the one QorSSLGetPeerInfo3 later reports as the
        // server name.
        EXPECT_EQ(QorSSLSetTargetHostname(hdl_, "localhost"), QOR_O_K);
        if (alpn != nullptr) {
            EXPECT_EQ(QorSSLSetSessionParam(hdl_, 4, 0, alpn), QOR_O_K);
        }
        return QorSSLSessionStart(hdl_);
    }
    // Runs twice in most tests, once from the body and once from TearDown, so each resource is
    // checked before it is released. The session is closed while its socket is still open.
    void End() {
        if (hdl_ != nullptr) {
            EXPECT_EQ(QorSSLSessionDone(&hdl_), QOR_O_K);
        }
        if (fd_ != -1)
            close(fd_);
        fd_ = -1;
    }
    // s_server with the PKI's localhost certificate and the options given.
    static std::string ServerCmd(const std::string &options, int naccept = 1) {
        // Port 0 lets the system choose a free port, which the tests read from server.port. -rev
        // answers each line with its characters reversed, -tls1_2 fixes the version the tests
        // expect, and -naccept ends the server after that many connections.
        return "openssl s_server -rev -tls1_2 -accept 127.0.0.1:0 -naccept " + std::to_string(naccept) +
               " -cert server.pem -key tls.key " + options;
    }

    // Both are set by Start and released by End; null and -1 mean there is nothing to release.
    SSSL_HDL hdl_ = nullptr;
    int fd_ = -1;
};

TEST_F(SslQueries, WhatAnEstablishedSessionKnowsOfItsPeer) {
    // The client offers h2 and http/1.1 but the server knows just http/1.1, so that is the
    // protocol the session must report. -cert_chain makes the server send the root too, which
    // gives the chain its second entry.
    OpensslPeer server(Pki(), ServerCmd("-cert_chain tls-root.pem -alpn http/1.1"), "ACCEPT");
    ASSERT_GT(server.port, 0);
    ASSERT_EQ(Start(server.port, "h2:http/1.1"), QOR_O_K);

    const uint8_t *cert = nullptr;
    uint32_t certLen = 9;
    const char *subject = nullptr, *issuer = nullptr, *suite = nullptr;
    // A certificate asked for without a place for its length is refused.
    EXPECT_EQ(QorSSLGetPeerInfo(hdl_, &cert, nullptr, &subject, &issuer, &suite), SSSLERR_FUNC_ARGS);
    ASSERT_EQ(QorSSLGetPeerInfo(hdl_, &cert, &certLen, &subject, &issuer, &suite), QOR_O_K);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(cert[0], 0x30); // a DER SEQUENCE
    EXPECT_GT(certLen, 300u);
    ASSERT_NE(subject, nullptr);
    EXPECT_NE(std::strstr(subject, "CN=localhost"), nullptr) << subject;
    ASSERT_NE(issuer, nullptr);
    EXPECT_NE(std::strstr(issuer, "CN=Test TLS root"), nullptr) << issuer;
    ASSERT_NE(suite, nullptr);

    // The chain is the certificate and its root; without the root one entry.
    const QORSSL_CERT *chain = nullptr;
    uint32_t size = 0, idLen = 0, keySize = 0;
    const uint8_t *id = nullptr;
    // Chain and count, and suite id and id length, are asked for in pairs; one pointer of a pair
    // without the other is an argument error.
    EXPECT_EQ(QorSSLGetPeerInfo2(hdl_, 0, &chain, nullptr, nullptr, nullptr, nullptr), SSSLERR_FUNC_ARGS);
    EXPECT_EQ(QorSSLGetPeerInfo2(hdl_, 0, nullptr, nullptr, &id, nullptr, nullptr), SSSLERR_FUNC_ARGS);
    ASSERT_EQ(QorSSLGetPeerInfo2(hdl_, 0, &chain, &size, &id, &idLen, &keySize), QOR_O_K);
    EXPECT_EQ(size, 2u);
    // Compares addresses, not contents: both queries must hand out the same stored certificate.
    // The suite and subject comparisons further down do the same.
    EXPECT_EQ(chain[0].data, cert);
    EXPECT_EQ(idLen, 2u);
    EXPECT_TRUE(keySize == 128 || keySize == 256) << keySize;
    // The second argument 1 leaves the root out of the chain, where 0 kept it.
    ASSERT_EQ(QorSSLGetPeerInfo2(hdl_, 1, &chain, &size, nullptr, nullptr, nullptr), QOR_O_K);
    EXPECT_EQ(size, 1u);

    // Every output of this query is optional, even all of them at once.
    EXPECT_EQ(QorSSLGetPeerInfo3(hdl_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), QOR_O_K);
    const char *version = nullptr, *suite3 = nullptr, *peer = nullptr, *alpn = nullptr, *sni = nullptr;
    uint32_t suiteId = 0;
    ASSERT_EQ(QorSSLGetPeerInfo3(hdl_, &version, &suite3, &suiteId, &peer, &alpn, &sni), QOR_O_K);
    EXPECT_STREQ(version, "TLSv1.2");
    EXPECT_EQ(suite3, suite);
    // The two id bytes stand high byte first, so 0xC0 0x2F would have to be reported as 0xC02F.
    EXPECT_EQ(suiteId, static_cast<uint32_t>(id[0] << 8 | id[1]));
    EXPECT_EQ(peer, subject);
    EXPECT_STREQ(alpn, "http/1.1");
    EXPECT_STREQ(sni, "localhost");

    // Starts at a value that is neither answer, so a query that leaves it unwritten fails the
    // check.
    uint8_t resumed = 9;
    EXPECT_EQ(QorSSLIsSessionResumed(hdl_, &resumed), QOR_O_K);
    EXPECT_EQ(resumed, 0);
    // The server object is destroyed when the body ends, before TearDown runs, so the session is
    // closed here while its peer still exists.
    End();
}

// Pending data are what the last read left: a read of three bytes of a
// six-byte answer leaves three.
TEST_F(SslQueries, PendingDataOfTheLastRead) {
    OpensslPeer server(Pki(), ServerCmd(""), "ACCEPT");
    ASSERT_GT(server.port, 0);
    ASSERT_EQ(Start(server.port), QOR_O_K);
    uint32_t pending = 9;
    EXPECT_EQ(QorSSLReadPending(hdl_, nullptr), SSSLERR_FUNC_ARGS);
    ASSERT_EQ(QorSSLReadPending(hdl_, &pending), QOR_O_K);
    EXPECT_EQ(pending, 0u);
    int32_t n = 0;
    // The newline completes the line that -rev waits for; the answer is "olleh" and a newline, six
    // bytes again.
    ASSERT_EQ(QorSSLWrite(hdl_, "hello\n", 6, -1, &n), QOR_O_K);
    char buf[3];
    ASSERT_EQ(QorSSLRead(hdl_, buf, sizeof buf, -1, &n), QOR_O_K);
    ASSERT_EQ(QorSSLReadPending(hdl_, &pending), QOR_O_K);
    EXPECT_EQ(pending, 3u);
    uint8_t more = 9;
    SSSL_IO_STATE io = 9;
    // Reset so that the 3 expected next must come from this call and not from the one before.
    pending = 9;
    ASSERT_EQ(QorSSLReadPendingNB(hdl_, &pending, &more, &io), QOR_O_K);
    EXPECT_EQ(pending, 3u);
    EXPECT_EQ(io, 0u);
    // Unlike QorSSLReadPending, which refuses a null output, the NB query takes none at all.
    EXPECT_EQ(QorSSLReadPendingNB(hdl_, nullptr, nullptr, nullptr), QOR_O_K);
    End();
}

TEST_F(SslQueries, SecondOfTwoCachedClientSessionsIsResumed) {
    // Without tickets the server resumes by session id from its own cache, so one server process
    // has to take both connections.
    OpensslPeer server(Pki(), ServerCmd("-no_ticket", 2), "ACCEPT");
    ASSERT_GT(server.port, 0);
    // The first pass fills the client cache and must be a full handshake; the second must find
    // that session.
    for (uint8_t expected : {0, 1}) {
        ASSERT_EQ(Start(server.port), QOR_O_K);
        uint8_t resumed = 9;
        EXPECT_EQ(QorSSLIsSessionResumed(hdl_, &resumed), QOR_O_K);
        EXPECT_EQ(resumed, expected);
        End();
    }
}

// The state checks of the queries, on a session put into each state.
TEST_F(SslQueries, StateChecks) {
    using Query = std::function<SSSL_RC(SSSL_HDL)>;
    uint32_t pending = 0;
    const char *text = nullptr;
    Query readPending = [&](SSSL_HDL h) { return QorSSLReadPending(h, &pending); };
    Query readPendingNB = [&](SSSL_HDL h) { return QorSSLReadPendingNB(h, &pending, nullptr, nullptr); };
    Query peerInfo = [&](SSSL_HDL h) { return QorSSLGetPeerInfo(h, nullptr, nullptr, &text, nullptr, nullptr); };
    Query peerInfo2 = [](SSSL_HDL h) { return QorSSLGetPeerInfo2(h, 0, nullptr, nullptr, nullptr, nullptr, nullptr); };
    Query peerInfo3 = [&](SSSL_HDL h) {
        return QorSSLGetPeerInfo3(h, &text, nullptr, nullptr, nullptr, nullptr, nullptr);
    };
    Query resumed = [](SSSL_HDL h) { return QorSSLIsSessionResumed(h, nullptr); };
    Query prefill = [](SSSL_HDL h) { return QorSSLPrefillReadBuffer(h, "x", 1, nullptr); };
    // Each row forces a state on a fresh session and names the result of one query. In state 5 the
    // peer queries pass the state check and fail for the missing certificate instead, with a code
    // that depends on the role.
    const struct {
        const char *why;
        int32_t state;
        SSSL_ROLE_T role;
        Query query;
        SSSL_RC rc;
    } cases[] = {
        {"pending before the start", 0, SSSL_ROLE_SERVER, readPending, SSSLERR_SESSION_NOT_STARTED},
        {"pending without credential", 1, SSSL_ROLE_SERVER, readPending, QOR_O_K},
        {"pending during the handshake", 2, SSSL_ROLE_SERVER, readPending, SSSLERR_NO_CONTEXT_YET},
        {"pending of a failed session", 7, SSSL_ROLE_SERVER, readPending, QOR_O_K},
        {"NB pending without credential", 1, SSSL_ROLE_SERVER, readPendingNB, SSSLERR_SESSION_NOT_STARTED},
        {"NB pending during the handshake", 2, SSSL_ROLE_SERVER, readPendingNB, SSSLERR_NO_CONTEXT_YET},
        {"NB pending of a failed session", 7, SSSL_ROLE_SERVER, readPendingNB, QOR_O_K},
        {"peer before the start", 1, SSSL_ROLE_SERVER, peerInfo, SSSLERR_SESSION_NOT_STARTED},
        {"peer during the handshake", 2, SSSL_ROLE_SERVER, peerInfo, SSSLERR_NO_CONTEXT_YET},
        {"peer of a failed session", 7, SSSL_ROLE_SERVER, peerInfo2, SSSLERR_NO_CONTEXT_YET},
        {"no client certificate", 5, SSSL_ROLE_SERVER, peerInfo, SSSLERR_NO_CLIENT_CERT},
        {"no server certificate", 5, SSSL_ROLE_CLIENT, peerInfo2, SSSLERR_NO_SERVER_CERT},
        {"version before the start", 0, SSSL_ROLE_SERVER, peerInfo3, SSSLERR_SESSION_NOT_STARTED},
        {"version of a failed session", 7, SSSL_ROLE_SERVER, peerInfo3, SSSLERR_NO_CONTEXT_YET},
        {"resumed before the start", 1, SSSL_ROLE_SERVER, resumed, SSSLERR_SESSION_NOT_STARTED},
        {"resumed during the handshake", 2, SSSL_ROLE_SERVER, resumed, SSSLERR_NO_CONTEXT_YET},
        {"prefill without credential", 1, SSSL_ROLE_SERVER, prefill, QOR_O_K},
        {"prefill after the start", 2, SSSL_ROLE_SERVER, prefill, SSSLERR_SESSION_ALREADY_STARTED},
        {"prefill of a failed session", 7, SSSL_ROLE_SERVER, prefill, SSSLERR_SESSION_ALREADY_STARTED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        SSSL_HDL hdl = nullptr;
        ASSERT_EQ(QorSSLSessionInit(&hdl, c.role, c.role == SSSL_ROLE_SERVER ? 0 : 3), QOR_O_K);
        hdl->state = c.state;
        hdl->pending = 5; // a failed session has nothing to read
        // With the session's own count at 5 and this at 9, a result of 0 shows that the query
        // wrote it, also where it returns an error.
        pending = 9;
        EXPECT_EQ(c.query(hdl), c.rc);
        // Two std::function objects cannot be compared, but each lambda has a type of its own, so
        // the stored type tells which query the row holds.
        const std::type_info &kind = c.query.target_type();
        if (kind == readPending.target_type() || kind == readPendingNB.target_type()) {
            EXPECT_EQ(pending, 0u);
        }
        // A query, refused or not, leaves the state as it was.
        EXPECT_EQ(hdl->state, c.state);
        EXPECT_EQ(QorSSLSessionDone(&hdl), QOR_O_K);
    }
    SSSL_SESSION bogus{};
    for (const Query &q : {readPending, readPendingNB, peerInfo, peerInfo2, peerInfo3, resumed, prefill})
        EXPECT_EQ(q(&bogus), SSSLERR_BAD_SSSL_HDL);
    // With the layer shut down the same bogus handle gives a different error: initialization is
    // checked before the handle.
    QorSSLDone();
    for (const Query &q : {readPending, readPendingNB, peerInfo, peerInfo2, peerInfo3, resumed, prefill})
        EXPECT_EQ(q(&bogus), SSSLERR_INIT_FIRST);
}

TEST_F(SslQueries, PrefillLimits) {
    TcpPair pair;
    SSSL_HDL hdl = nullptr;
    ASSERT_EQ(QorSSLSessionInit(&hdl, SSSL_ROLE_SERVER, 0), QOR_O_K);
    ASSERT_EQ(hdl->block_mode, 2);
    // One byte over the limit: 66560 is refused and 66559, tried below, is the largest size taken.
    std::vector<uint8_t> data(66560, 0x16);
    int32_t taken = 9;
    EXPECT_EQ(QorSSLPrefillReadBuffer(hdl, data.data(), 66560, &taken), SSSLERR_BAD_PARAM_VALUE);
    // A refused prefill still writes the count, replacing the 9 with 0.
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(QorSSLPrefillReadBuffer(hdl, nullptr, 5, &taken), SSSLERR_FUNC_ARGS);
    ASSERT_EQ(QorSSLPrefillReadBuffer(hdl, data.data(), 66559, &taken), QOR_O_K);
    EXPECT_EQ(taken, 66559);
    // The buffer is 32 bytes larger than the data: 66559 + 32 = 66591.
    EXPECT_EQ(zuvirar_session(hdl)->rbuf.capacity, 66591);
    // A successful prefill moves the session from block mode 2, checked above, to 1.
    EXPECT_EQ(hdl->block_mode, 1);
    EXPECT_EQ(hdl->prefilled, 1);
    EXPECT_EQ(QorSSLSessionDone(&hdl), QOR_O_K);
}

} // namespace
