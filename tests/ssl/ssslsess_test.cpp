// Blocking handshakes of the SSL layer against openssl peers on loopback:
// client sessions judged by what the server presents (trusted, untrusted,
// expired, asking for a certificate), the client cache's resumption, and
// server sessions judged by what s_client offers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ssl/ssslcfg.h"
#include "ssl/ssslprov.h"
#include "ssl/ssslrec.h"
#include "ssl/ssslsess.h"
#include "ssl/ssslxxcred.h"
#include "peer_fixture.h"
#include "pki_fixture.h"
#include "trace_capture.h"

namespace {
using ssltest::Connect;
using ssltest::Listen;
using ssltest::Pki;

// An openssl command in the PKI directory.
struct Peer : ssltest::OpensslPeer {
    Peer(const std::string &command, const char *until) : OpensslPeer(Pki(), command, until) {}
};

// s_server answering with reversed lines, for naccept connections.
std::string SServerCmd(const std::string &options, int naccept = 1) {
    return "openssl s_server -rev -no_ticket -accept 127.0.0.1:0 -naccept " + std::to_string(naccept) + " " + options;
}

class SslHandshake : public ::testing::Test {
  protected:
    void SetUp() override {
        qorssl_init_params p{};
        p.size = 120;
        p.cred_mask = 3 | SSSL_UF_NO_DEFAULT_CRED; // server and client defaults
        p.library = ssltest::TestLibrary();
        p.secudir = Pki().c_str();
        ASSERT_EQ(QorSSLInit(0, &p, nullptr), QOR_O_K);
    }
    void TearDown() override {
        if (hdl_ != nullptr)
            QorSSLSessionDone(&hdl_);
        if (fd_ >= 0)
            close(fd_);
        QorSSLDone();
    }

    // A session of role and type over a socket; with a key store it uses
    // that credential instead of the role's default.
    SSSL_RC Open(SSSL_ROLE_T role, SSSL_AUTH_T auth, int fd, const char *pse = nullptr, bool match = false) {
        fd_ = fd;
        EXPECT_EQ(QorSSLSessionInit(&hdl_, role, auth), QOR_O_K);
        if (hdl_ == nullptr)
            return SSSLERR_INTERNAL_BUG;
        if (pse != nullptr) {
            CRED_HDL cred = nullptr;
            std::string path = Pki() + "/" + pse;
            EXPECT_EQ(qorssl_provider->CreateCredHdl(path.c_str(), hdl_->role, nullptr, -1, -1, &cred), QOR_O_K);
            SSSL_AUTH_T given;
            EXPECT_EQ(qorssl_provider->SetSessionCredHdl(hdl_, cred, &given), QOR_O_K);
            hdl_->state = 0;
        }
        SI_SOCK sock{fd, SI_AF_INET, SI_SOCK_STREAM, 0};
        EXPECT_EQ(QorSSLSetSiSock(hdl_, &sock), QOR_O_K);
        if (role != SSSL_ROLE_SERVER) {
            EXPECT_EQ(QorSSLSetTargetHostname(hdl_, "localhost"), QOR_O_K);
            if (!match) {
                EXPECT_EQ(QorSSLTargetMatchParam(hdl_, "NONE"), QOR_O_K);
            }
        }
        return QorSSLSessionStart(hdl_);
    }

    // The start of a session in block mode 0 (the non-blocking start,
    // driven by zero-length reads that wait up to 5 s each), 1 or 2.
    SSSL_RC StartIn(uint8_t mode) {
        if (mode != 0) {
            hdl_->block_mode = mode;
            return QorSSLSessionStart(hdl_);
        }
        SSSL_IO_STATE io = 0;
        SSSL_RC rc = QorSSLSessionStartNB(hdl_, 0, 5000, &io);
        for (int round = 0; rc == SSSLRC_EWOULDBLOCK && round < 20; ++round) {
            int32_t n = 0;
            uint8_t more = 0;
            rc = QorSSLReadNB(hdl_, nullptr, 0, 0, 5000, &more, &io, &n);
        }
        return rc;
    }

    SSSL_HDL hdl_ = nullptr;
    int fd_ = -1;
};

// Client sessions judged by the server they meet.
TEST_F(SslHandshake, ClientJudgesTheServer) {
    struct Case {
        const char *what;
        std::string server;
        SSSL_ROLE_T role;
        SSSL_AUTH_T auth;
        const char *pse; // NULL: the role's default
        SSSL_RC expect;
        bool match = false; // the target name against the certificate
    } cases[] = {
        {"certificate names the target", "-cert server.pem -key tls.key", SSSL_ROLE_CLIENT, 3, nullptr, QOR_O_K, true},
        {"certificate names another host", "-cert other-test.pem -key tls.key", SSSL_ROLE_CLIENT, 3, nullptr,
         SSSLERR_SERVER_CERT_MISMATCH, true},
        {"another host, matching off", "-cert other-test.pem -key tls.key", SSSL_ROLE_CLIENT, 3, nullptr, QOR_O_K},
        {"trusted server, client certificate", "-tls1_2 -cert server.pem -key tls.key", SSSL_ROLE_CLIENT, 3, nullptr,
         QOR_O_K},
        {"self-signed server, no verification", "-cert self.pem -key self.key", SSSL_ROLE_ANON_CLIENT, 4,
         "tls-trust.pem", QOR_O_K},
        {"server's CA not in the key store", "-cert server.pem -key tls.key", SSSL_ROLE_ANON_CLIENT, 0,
         "other-root.pem", -102},
        {"expired server certificate", "-cert expired-server.pem -key tls.key", SSSL_ROLE_CLIENT, 3, nullptr, -101},
        {"anonymous client, certificate required", "-cert server.pem -key tls.key -Verify 1 -CAfile tls-root.pem",
         SSSL_ROLE_ANON_CLIENT, 4, "tls-trust.pem", -122},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Peer server(SServerCmd(c.server), "ACCEPT");
        ASSERT_GT(server.port, 0);
        EXPECT_EQ(Open(c.role, c.auth, Connect(server.port), c.pse, c.match), c.expect);
        // A name mismatch leaves a usable session; the caller decides.
        bool usable = c.expect == QOR_O_K || c.expect == SSSLERR_SERVER_CERT_MISMATCH;
        EXPECT_EQ(hdl_->state, usable ? 4 : 7);
        if (usable) {
            EXPECT_EQ(hdl_->peer_cert_received, 1);
            EXPECT_EQ(hdl_->resumed, 0);
            ASSERT_NE(hdl_->server_certs.subject, nullptr);
            EXPECT_NE(std::strstr(hdl_->server_certs.subject, "CN="), nullptr);
            EXPECT_GT(hdl_->server_certs.chain[0].len, 0u);
        }
        EXPECT_EQ(QorSSLSessionDone(&hdl_), QOR_O_K); // also after a failed handshake
        close(fd_);
        fd_ = -1;
    }
}

// A certificate name with a zero byte inside, "localhost\0.evil.test", names
// no host: neither as an alternative name nor as the common name of a
// certificate without them does it pass for "localhost", in any block mode.
TEST_F(SslHandshake, ZeroByteInACertificateNameIsNoMatch) {
    const struct {
        const char *cert;
        SSSL_RC rc;
        const char *detail; // in the detail text of a mismatch
    } cases[] = {
        {"server.pem", QOR_O_K, nullptr}, // SAN localhost
        {"nosan.pem", QOR_O_K, nullptr},  // CN localhost, no SAN
        {"zero-san.pem", SSSLERR_SERVER_CERT_MISMATCH, "ServerCert.SANs    = dNSName=localhost\\x00.evil.test\n"},
        {"zero-cn.pem", SSSLERR_SERVER_CERT_MISMATCH, "ServerCert.SANs    = <none>\n"}, // that CN, no SAN
    };
    for (const auto &c : cases)
        for (uint8_t mode : {0, 1, 2}) {
            SCOPED_TRACE(std::string(c.cert) + " in block mode " + std::to_string(mode));
            Peer server(SServerCmd(std::string("-cert ") + c.cert + " -key tls.key"), "ACCEPT");
            ASSERT_GT(server.port, 0);
            fd_ = Connect(server.port);
            ASSERT_EQ(QorSSLSessionInit(&hdl_, SSSL_ROLE_CLIENT, 3), QOR_O_K);
            SI_SOCK sock{fd_, SI_AF_INET, SI_SOCK_STREAM, 0};
            ASSERT_EQ(QorSSLSetSiSock(hdl_, &sock), QOR_O_K);
            ASSERT_EQ(QorSSLSetTargetHostname(hdl_, "localhost"), QOR_O_K);
            EXPECT_EQ(StartIn(mode), c.rc);
            EXPECT_EQ(hdl_->state, 4); // the caller decides what a mismatch means
            if (c.detail != nullptr) {
                ASSERT_NE(hdl_->detail_text, nullptr);
                EXPECT_NE(std::strstr(hdl_->detail_text, c.detail), nullptr) << hdl_->detail_text;
            }
            QorSSLSessionDone(&hdl_);
            close(fd_);
            fd_ = -1;
        }
}

// A finished session ends with close_notify; the exit line of the start
// tells how the session came about.
TEST_F(SslHandshake, EstablishedSessionIsTracedAndEndsWithCloseNotify) {
    Peer server(SServerCmd("-tls1_2 -cert server.pem -key tls.key"), "ACCEPT");
    ASSERT_GT(server.port, 0);
    TraceCapture trace(2);
    ASSERT_EQ(Open(SSSL_ROLE_CLIENT, 3, Connect(server.port)), QOR_O_K);
    std::string text = trace.Take();
    EXPECT_NE(text.find("new SSL session,TLSv1.2,"), std::string::npos) << text;
    EXPECT_NE(text.find("  Subject DN = \"CN=localhost"), std::string::npos) << text;
    EXPECT_EQ(QorSSLSessionDone(&hdl_), QOR_O_K);
    std::string out = server.Rest();
    EXPECT_NE(out.find("CONNECTION CLOSED"), std::string::npos) << out;
}

// The second session to the same server resumes the first one's session
// from the client cache, unless the cache is switched off.
TEST_F(SslHandshake, SecondSessionResumesFromTheClientCache) {
    for (int32_t size : {500, 0}) {
        SCOPED_TRACE(size);
        qorssl_cli_cache_size = size;
        Peer server(SServerCmd("-tls1_2 -cert server.pem -key tls.key", 2), "ACCEPT");
        ASSERT_GT(server.port, 0);
        for (int round = 0; round < 2; round++) {
            ASSERT_EQ(Open(SSSL_ROLE_CLIENT, 3, Connect(server.port)), QOR_O_K);
            EXPECT_EQ(hdl_->resumed, round == 1 && size > 0 ? 1 : 0);
            EXPECT_EQ(QorSSLSessionDone(&hdl_), QOR_O_K);
            close(fd_);
            fd_ = -1;
        }
        QorISSLFlushClientCache(0);
    }
}

// The peer's chain beyond its first certificate: a root CA at its end is
// reported, one in the middle is traced as a misconfiguration.
TEST_F(SslHandshake, PeerChainAndItsRoot) {
    const struct {
        const char *chain;
        uint8_t root_ca;
        bool misconfigured;
    } cases[] = {
        {"tls-chain.pem", 1, false}, // intermediate, then root
        {"root-first.pem", 0, true}, // root, then intermediate
    };
    ASSERT_EQ(std::system(("cd '" + Pki() + "' && cat tls-root.pem tls-sub.pem > root-first.pem").c_str()), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chain);
        Peer server(SServerCmd(std::string("-cert chain-server.pem -key tls.key -cert_chain ") + c.chain), "ACCEPT");
        ASSERT_GT(server.port, 0);
        ASSERT_EQ(Open(SSSL_ROLE_ANON_CLIENT, 4, Connect(server.port), "tls-trust.pem"), QOR_O_K);
        TraceCapture trace(2);
        const QORSSL_CERT *chain = nullptr;
        uint32_t count = 0;
        uint8_t root = 9;
        ASSERT_EQ(QorISSLGetPeerInfo2(hdl_, &chain, &count, &root, 0), QOR_O_K);
        EXPECT_EQ(count, 3u);
        EXPECT_EQ(root, c.root_ca);
        for (uint32_t i = 0; i < count; i++)
            EXPECT_GT(chain[i].len, 100u) << i;
        EXPECT_GT(hdl_->key_size, 0u);
        EXPECT_EQ(hdl_->csuite_id_len, 2u);
        EXPECT_EQ(trace.Take().find("Misconfigured Peer localhost? Cert 2 of 3 is RootCA") != std::string::npos,
                  c.misconfigured);
        EXPECT_EQ(QorSSLSessionDone(&hdl_), QOR_O_K);
        close(fd_);
        fd_ = -1;
    }
}

// A credential whose own certificate has expired is described in the
// warning about it.
TEST_F(SslHandshake, ExpiredOwnCertificateIsDescribed) {
    TraceCapture trace(1);
    CRED_HDL cred = nullptr;
    std::string pse = Pki() + "/expired.p12";
    ASSERT_EQ(qorssl_provider->CreateCredHdl(pse.c_str(), SSSL_ROLE_SERVER, nullptr, -1, -1, &cred), QOR_O_K);
    std::string text = trace.Take();
    EXPECT_NE(text.find("*** WARNING => Own Cert Expired!"), std::string::npos) << text;
    EXPECT_NE(text.find("  Subject : CN=localhost, O=Test, C=DE\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  Issuer  : CN=Test TLS root, O=Test, C=DE\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  SerialNo: "), std::string::npos) << text;
}

// Server sessions judged by the client they meet: s_client, or plain
// bytes on a raw connection.
TEST_F(SslHandshake, ServerJudgesTheClient) {
    struct Case {
        const char *what;
        SSSL_AUTH_T auth;
        std::string client; // s_client options; empty: plain HTTP bytes
        SSSL_RC expect;
        uint8_t peer_cert;
    } cases[] = {
        {"required certificate missing", 2, "-tls1_2", -106, 0},
        {"required certificate sent", 2, "-tls1_2 -cert client.pem -key client.key", QOR_O_K, 1},
        {"asked, none sent", 1, "-tls1_2", QOR_O_K, 0},
        {"TLS 1.3 alone", 0, "-tls1_3", -108, 0},
        {"no common cipher suite", 0, "-tls1_2 -cipher AES128-SHA", -100, 0},
        {"plain HTTP", 0, "", SSSLRC_NO_SSL_REQUEST, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int port = 0;
        int listener = Listen(&port);
        ASSERT_GE(listener, 0);
        std::string peer = "openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " -ign_eof " + c.client;
        if (c.client.empty())
            peer = "python3 -c \"import socket,time; s=socket.create_connection(('127.0.0.1'," + std::to_string(port) +
                   ")); s.sendall(b'GET / HTTP/1.0\\r\\n\\r\\n'); time.sleep(2)\"";
        Peer client(peer, nullptr);
        int fd = ssltest::Accept(listener);
        close(listener);
        ASSERT_GE(fd, 0);
        TraceCapture trace(2);
        EXPECT_EQ(Open(SSSL_ROLE_SERVER, c.auth, fd), c.expect) << trace.Take();
        EXPECT_EQ(hdl_->state, c.expect == QOR_O_K ? 4 : 7);
        EXPECT_EQ(hdl_->peer_cert_received, c.peer_cert);
        if (c.expect == QOR_O_K && c.peer_cert) {
            EXPECT_EQ(hdl_->client_certs.chain_count, 1u);
        }
        if (c.expect == QOR_O_K && c.auth == 1) {
            EXPECT_NE(trace.Take().find(", NO client cert"), std::string::npos);
        }
        QorSSLSessionDone(&hdl_);
        close(fd_);
        fd_ = -1;
    }
}

// A server that read the first bytes of the ClientHello itself hands them
// to the session; set back to block mode 2 afterwards, the session still
// starts in block mode 1, where the prefilled bytes are read first.
TEST_F(SslHandshake, PrefilledServerSessionStartsInBlockMode1) {
    int port = 0;
    int listener = Listen(&port);
    ASSERT_GE(listener, 0);
    Peer client("openssl s_client -tls1_2 -ign_eof -connect 127.0.0.1:" + std::to_string(port), nullptr);
    fd_ = ssltest::Accept(listener);
    close(listener);
    ASSERT_GE(fd_, 0);
    char head[5];
    ASSERT_EQ(recv(fd_, head, sizeof head, MSG_WAITALL), 5);
    ASSERT_EQ(head[0], 22); // a handshake record
    ASSERT_EQ(QorSSLSessionInit(&hdl_, SSSL_ROLE_SERVER, 0), QOR_O_K);
    SI_SOCK sock{fd_, SI_AF_INET, SI_SOCK_STREAM, 0};
    ASSERT_EQ(QorSSLSetSiSock(hdl_, &sock), QOR_O_K);
    int32_t taken = 0;
    ASSERT_EQ(QorSSLPrefillReadBuffer(hdl_, head, sizeof head, &taken), QOR_O_K);
    EXPECT_EQ(taken, 5);
    ASSERT_EQ(QorSSLSetSessionParam(hdl_, SSSL_SPARAM_BLOCKING_TYPE, 2, nullptr), QOR_O_K);
    EXPECT_EQ(QorSSLSessionStart(hdl_), QOR_O_K);
    EXPECT_EQ(hdl_->block_mode, 1);
    EXPECT_EQ(hdl_->state, 4);
    EXPECT_EQ(QorSSLSessionDone(&hdl_), QOR_O_K);
}

// A bundle server answers each server name with its own certificate; a
// name without an entry, when there is no credential for any other name,
// gets the unrecognized_name alert on the wire and ends the session.
TEST_F(SslHandshake, BundleServerChoosesTheCertificateByServerName) {
    ASSERT_EQ(std::system(("cd '" + Pki() +
                           "' && cat a-test.pem tls.key > a.pem && openssl req -x509 -new -key tls.key -subj "
                           "/CN=b.test -days 30 -out b-test.pem 2>/dev/null && cat b-test.pem tls.key > b.pem")
                              .c_str()),
              0);
    CRED_BUNDLE *bundle = nullptr;
    for (const char *name : {"a", "b"}) {
        CRED_HDL cred = nullptr;
        std::string pse = Pki() + "/" + name + ".pem";
        ASSERT_EQ(QorSSLCreateCredHdl(pse.c_str(), SSSL_ROLE_SERVER, nullptr, -1, -1, &cred), QOR_O_K);
        ASSERT_EQ(QorSSLAddCredHdlToCredBundle(cred, (std::string(name) + ".test").c_str(), &bundle, nullptr, nullptr),
                  QOR_O_K);
    }
    const struct {
        const char *name; // "": none sent
        SSSL_RC rc;
        std::vector<std::string> seen; // in s_client's output
    } cases[] = {
        {"b.test", QOR_O_K, {"subject=CN = b.test\n"}},
        {"a.test", QOR_O_K, {"subject=C = DE, O = Test, CN = a.test\n"}},
        // The bundle's default: the credential it was made with.
        {"", QOR_O_K, {"subject=C = DE, O = Test, CN = a.test\n"}},
        // The 7 bytes of the alert, as s_client dumps them, and nothing else.
        {"c.test",
         SSSLERR_SRVNAME_NOTSERVICED,
         {"<<< TLS 1.0, RecordHeader [length 0005]\n    15 03 01 00 02\n", "fatal unrecognized_name\n    02 70\n",
          "SSL handshake has read 7 bytes"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int port = 0;
        int listener = Listen(&port);
        ASSERT_GE(listener, 0);
        Peer client("openssl s_client -msg -ign_eof -connect 127.0.0.1:" + std::to_string(port) +
                        (c.name[0] != '\0' ? std::string(" -servername ") + c.name : std::string(" -noservername")),
                    nullptr);
        fd_ = ssltest::Accept(listener);
        close(listener);
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(QorSSLSessionInit(&hdl_, SSSL_ROLE_SERVER, 0), QOR_O_K);
        ASSERT_EQ(QorSSLSetSessionCredBundle(hdl_, bundle), QOR_O_K);
        SI_SOCK sock{fd_, SI_AF_INET, SI_SOCK_STREAM, 0};
        ASSERT_EQ(QorSSLSetSiSock(hdl_, &sock), QOR_O_K);
        EXPECT_EQ(QorSSLSessionStart(hdl_), c.rc);
        EXPECT_EQ(hdl_->state, c.rc == QOR_O_K ? 4 : 7);
        QorSSLSessionDone(&hdl_);
        close(fd_);
        fd_ = -1;
        std::string out = client.Rest();
        for (const std::string &seen : c.seen)
            EXPECT_NE(out.find(seen), std::string::npos) << seen << "\n" << out;
    }
    EXPECT_EQ(QorSSLReleaseCredBundle(&bundle), QOR_O_K);
}

} // namespace
