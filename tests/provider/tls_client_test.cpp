// The SSL side as a client, against openssl s_server: handshakes over a
// socket, verification, server names, certificate requests, ALPN,
// resumption, and hosts with and without libssl in their global scope.
#include "provider/tls_peer.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

using namespace providertest;

namespace {

// Runs client handshakes against an openssl s_server process and checks what the caller gets:
// result, error code, peer subject, session reuse. Handshake packs one connect into a ClientRun
// for tests that only compare outcomes; tests that look into a live connection build context,
// socket and connection themselves. Either way a connection is freed before its context and before
// its descriptor is closed. ReverseRoundTrip reports by string instead of by assertion, so that it
// also works in a forked child.
constexpr const char *kSuitesOfTheClient = "PFS:HIGH:!aECDSA::EC_X25519:EC_P256:EC_HIGH";
constexpr uint32_t kClientFlags = 900;

// error and lines are filled only when result is below 1; after a success they are 0 and empty, so
// error can be compared with 0.
struct ClientRun {
    int32_t result = 0;
    uint32_t error = 0;
    std::string peer;
    std::string lines;
};

// One handshake of a client context with `pse` and `mode` against a server.
ClientRun Handshake(const Server &server, const std::string &pse, uint32_t mode, const char *sni = nullptr) {
    VkSslCtx *ctx = Context(VKL_CTX_CLIENT, pse, kClientFlags, kSuitesOfTheClient);
    int fd = Connect(server.port);
    VkSsl *ssl = Connection(ctx, mode, fd);
    if (sni) {
        // The name travels in the ClientHello, so it has to be set before SSL_connect.
        EXPECT_EQ(QORCR(SSL_ctrl)(ssl, VKL_CTRL_SET_SNI, 0, const_cast<char *>(sni)), 1);
    }
    ClientRun run;
    run.result = QORCR(SSL_connect)(ssl);
    // Read before PeerSubject and the frees call into the library again, so that the code belongs
    // to this connect.
    run.error = run.result < 1 ? LastError() : 0;
    run.lines = run.result < 1 ? LastErrorLines() : "";
    run.peer = PeerSubject(ssl);
    QORCR(SSL_free)(ssl);
    QORCR(SSL_CTX_free)(ctx);
    close(fd);
    return run;
}

// Connects to `s_server -tls1_2 -rev`, writes "hello\n", reads the reversed
// line; "" on success, else what went wrong.
std::string ReverseRoundTrip() {
    Server server("-tls1_2 -cert server.pem -key tls.key");
    VkSslCtx *ctx = Context(VKL_CTX_CLIENT, "tls-trust.pem", kClientFlags, kSuitesOfTheClient);
    int fd = Connect(server.port);
    VkSsl *ssl = Connection(ctx, 11, fd);
    std::string fault;
    char buf[64] = {};
    uint32_t version = 0;
    int32_t pending = -1;
    // The chain stops at the first step that fails, since the later ones depend on it, and fault
    // names that step. buf is zeroed and the read leaves its last byte alone, so strcmp finds a
    // terminator. 0x0303 is TLS 1.2.
    if (QORCR(SSL_connect)(ssl) < 1)
        fault = "connect failed: " + std::to_string(LastError());
    else if (State(ssl) != VKL_STATE_COMPLETE)
        fault = "state " + std::to_string(State(ssl));
    else if (QORCR(SSL_write)(ssl, "hello\n", 6) != 6)
        fault = "write failed";
    else if (QORCR(SSL_read)(ssl, buf, sizeof buf - 1) != 6 || strcmp(buf, "olleh\n") != 0)
        fault = std::string("read ") + buf;
    else if (QORCR(SSL_pending)(ssl, &pending) != 1 || pending != 0)
        fault = "pending";
    else if (QORCR(SSL_get_protocol_version_numbers)(ssl, &version, nullptr) != 1 || version != 0x0303)
        fault = "version " + std::to_string(version);
    std::string suite = IanaSuiteUsed(ssl);
    int32_t state = 0;
    if (fault.empty() && QORCR(SSL_shutdown)(ssl, &state) != 1)
        fault = "shutdown";
    QORCR(SSL_free)(ssl);
    QORCR(SSL_CTX_free)(ctx);
    close(fd);
    // The suite as the server names it, in IANA form.
    std::string line = server.process.WaitLine("Ciphersuite: ");
    // Keeps what follows the first space: "Ciphersuite: AES128-SHA" gives "AES128-SHA". Without a
    // space, npos + 1 wraps to 0 and the whole line stays.
    std::string openssl = line.substr(line.find(' ') + 1);
    // Lines of the listing start "IANA-name - openssl-name". The leading "- " ties the match to
    // the start of the second column, -w keeps AES128-SHA from matching AES128-SHA256, and --
    // stops grep from taking the pattern for an option.
    ShellResult names = Sh(".", "openssl ciphers -stdname ALL | grep -w -- '- " + openssl + "'");
    // rfind from position 0 is a starts-with test; the added space demands the whole first column,
    // not just a prefix of it.
    if (fault.empty() && (suite.empty() || names.out.rfind(suite + " ", 0) != 0))
        fault = "suite " + suite + " vs " + names.out;
    return fault;
}

} // namespace

TEST(ProviderTlsClient, RoundTripAgainstReverseServer) { EXPECT_EQ(ReverseRoundTrip(), ""); }

TEST(ProviderTlsClient, RoundTripInAHostThatLinksLibssl) {
    // libssl is loaded into a child so that its global symbols don't stay in the process that runs
    // the other tests. The child can't report through gtest: it prints the fault and leaves by
    // _exit, which skips the parent's exit handlers. 0 is success, 2 a fault, 3 a missing libssl.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        void *ssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_GLOBAL);
        if (!ssl)
            _exit(3);
        std::string fault = ReverseRoundTrip();
        if (!fault.empty())
            fprintf(stderr, "%s\n", fault.c_str());
        _exit(fault.empty() ? 0 : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal fails here too. The printed status is the raw wait value: on
    // Linux, exit code 2 shows as 512.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ProviderTlsClient, VerificationByModeAndCertificate) {
    struct Case {
        // Pasted into the server's command line, so an entry can carry further options, as the
        // chain case does.
        const char *serverCert;
        uint32_t mode;
        uint32_t error; // 0: the handshake completes
    } cases[] = {
        {"server.pem", 11, 0},
        {"chain-server.pem -cert_chain tls-sub.pem", 11, 0},
        {"unknown-server.pem", 11, VKL_ERR_PEER_CERT_UNTRUSTED},
        {"expired-server.pem", 11, VKL_ERR_PEER_CERT_EXPIRED},
        {"unknown-server.pem", 8, 0},
        {"expired-server.pem", 8, 0},
    };
    for (const Case &c : cases) {
        Server server(std::string("-tls1_2 -cert ") + c.serverCert + " -key tls.key");
        ClientRun run = Handshake(server, "tls-trust.pem", c.mode);
        EXPECT_EQ(run.error, c.error) << c.serverCert << " mode " << c.mode << "\n" << run.lines;
        // A connect that failed without an error code would pass the check above where 0 is
        // expected, so the result is tested on its own.
        EXPECT_EQ(run.result >= 1, c.error == 0) << c.serverCert << server.process.Finish();
    }
}

TEST(ProviderTlsClient, ServerNameSelectsTheSecondCertificate) {
    Server server("-tls1_2 -cert server.pem -key tls.key -servername a.test -cert2 a-test.pem -key2 tls.key", 2);
    EXPECT_EQ(Handshake(server, "tls-trust.pem", 11, "a.test").peer, "CN=a.test, O=Test, C=DE");
    // Without a name in the ClientHello the server stays with its first certificate.
    EXPECT_EQ(Handshake(server, "tls-trust.pem", 11).peer, "CN=localhost, O=Test, C=DE");
}

TEST(ProviderTlsClient, CertificateRequestsAndClientCertificates) {
    {
        // Asked with the CA's name: the client's certificate goes out.
        Server server("-tls1_2 -cert server.pem -key tls.key -verify 1 -CAfile tls-root.pem");
        VkSslCtx *ctx = Context(VKL_CTX_CLIENT, "client.p12", kClientFlags, kSuitesOfTheClient);
        int fd = Connect(server.port);
        VkSsl *ssl = Connection(ctx, 3, fd);
        ASSERT_EQ(QORCR(SSL_connect)(ssl), 1) << std::hex << LastError();
        EXPECT_EQ(QORCR(SSL_ctrl)(ssl, VKL_CTRL_CLIENT_CERT_EXCHANGE, 0, nullptr), 0x101);
        char **names = nullptr;
        int32_t count = 0;
        ASSERT_EQ(QORCR(SSL_get_certificate_request_ca_dnames)(ssl, &names, &count), 1);
        ASSERT_EQ(count, 1);
        EXPECT_STREQ(names[0], "CN=Test TLS root, O=Test, C=DE");
        QORCR(aux_free)(names);
        QORCR(SSL_free)(ssl);
        QORCR(SSL_CTX_free)(ctx);
        close(fd);
        // s_server prints names with spaces around the equals sign, unlike the library's own form
        // above.
        EXPECT_NE(server.process.Finish().find("CN = Test client"), std::string::npos);
    }
    {
        // Not asked: nothing to list.
        Server server("-tls1_2 -cert server.pem -key tls.key");
        VkSslCtx *ctx = Context(VKL_CTX_CLIENT, "client.p12", kClientFlags, kSuitesOfTheClient);
        int fd = Connect(server.port);
        VkSsl *ssl = Connection(ctx, 3, fd);
        ASSERT_EQ(QORCR(SSL_connect)(ssl), 1);
        EXPECT_EQ(QORCR(SSL_ctrl)(ssl, VKL_CTRL_CLIENT_CERT_EXCHANGE, 0, nullptr), 0);
        char **names = nullptr;
        int32_t count = 0;
        // Without a request the call fails with its own error instead of returning an empty list.
        EXPECT_EQ(QORCR(SSL_get_certificate_request_ca_dnames)(ssl, &names, &count), 0);
        EXPECT_EQ(LastError(), VKL_ERR_NO_CERT_REQUEST);
        QORCR(SSL_free)(ssl);
        QORCR(SSL_CTX_free)(ctx);
        close(fd);
    }
    // Required, and an anonymous client sends none: the server's alert 40.
    Server server("-tls1_2 -cert server.pem -key tls.key -Verify 1 -CAfile tls-root.pem");
    EXPECT_EQ(Handshake(server, "tls-trust.pem", 11).error, VKL_ERR_ALERT_BASE + 0x40);
}

TEST(ProviderTlsClient, AlpnRefusedByTheServer) {
    Server server("-tls1_2 -cert server.pem -key tls.key -alpn x");
    VkSslCtx *ctx = Context(VKL_CTX_CLIENT, "tls-trust.pem", kClientFlags, kSuitesOfTheClient);
    // Shares no protocol with the server's list, "x", so the server ends the handshake.
    const char *mine[] = {"z"};
    ASSERT_EQ(QORCR(SSL_CTX_set_alpn_protocols)(ctx, mine, 1), 1);
    int fd = Connect(server.port);
    VkSsl *ssl = Connection(ctx, 11, fd);
    EXPECT_LT(QORCR(SSL_connect)(ssl), 1);
    EXPECT_EQ(LastError(), VKL_ERR_ALPN_REFUSED);
    QORCR(SSL_free)(ssl);
    QORCR(SSL_CTX_free)(ctx);
    close(fd);
}

TEST(ProviderTlsClient, SecondConnectionResumesTheFirstSession) {
    Server server("-tls1_2 -cert server.pem -key tls.key", 2);
    VkSslCtx *ctx = Context(VKL_CTX_CLIENT, "tls-trust.pem", kClientFlags, kSuitesOfTheClient);
    // Carries the first connection's session into round 1, after that connection itself has been
    // freed.
    VkSsl *copy = nullptr;
    for (int round = 0; round < 2; round++) {
        int fd = Connect(server.port);
        VkSsl *ssl = Connection(ctx, 11, fd);
        if (copy) {
            ASSERT_EQ(QORCR(SSL_set_session_by_ssl)(ssl, copy), 1);
        }
        ASSERT_EQ(QORCR(SSL_connect)(ssl), 1) << std::hex << LastError();
        int32_t resumed = -1;
        ASSERT_EQ(QORCR(SSL_is_session_resumed)(ssl, &resumed), 1);
        // Round 0 must be a full handshake (0) and round 1 a resumed one (1); the initial -1
        // matches neither.
        EXPECT_EQ(resumed, round) << round;
        VkSslSession *session = nullptr;
        unsigned char id[32];
        uint32_t idLength = sizeof id;
        ASSERT_EQ(QORCR(SSL_get_session)(ssl, &session), 1);
        ASSERT_EQ(QORCR(SSL_SESSION_get_session_id)(session, id, &idLength), 1);
        EXPECT_EQ(idLength, 32u);
        if (!copy) {
            ASSERT_EQ(QORCR(SSL_duplicate)(&copy, ssl), 1);
        }
        int32_t state = 0;
        QORCR(SSL_shutdown)(ssl, &state);
        QORCR(SSL_free)(ssl);
        close(fd);
    }
    QORCR(SSL_free)(copy);
    QORCR(SSL_CTX_free)(ctx);
}
