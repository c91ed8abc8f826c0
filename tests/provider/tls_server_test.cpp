// The SSL side as a server, against openssl s_client and raw sockets: server
// names and ALPN, client certificates, the session cache, refused versions,
// suites and non-TLS traffic, and what the client offered.
#include "provider/tls_peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

using namespace providertest;

namespace {

constexpr const char *kServerSuites = "PFS:HIGH::EC_X25519:EC_P256:EC_HIGH";

// A server context of "server.p12" (flags 901) and one accepted connection
// of it, handshaken against `s_client <options>`.
struct Accepted {
    VkSslCtx *ctx = nullptr;
    VkSsl *ssl = nullptr;
    int fd = -1;
    int32_t result = 0;
    uint32_t error = 0;
    std::string client; // what s_client printed
    // The SSL object is freed while its descriptor is still open. An fd of -1 means that no client
    // was accepted.
    ~Accepted() {
        QORCR(SSL_free)(ssl);
        if (fd >= 0)
            close(fd);
    }
};

// Runs one whole exchange and leaves the connection open in a for the test's queries. The listener
// exists before the client starts, because its port goes into the command line. Both clientOptions
// and input are pasted into shell text; input is also the format of printf, so it must hold
// neither a single quote nor a stray percent sign.
void Accept(Accepted *a, VkSslCtx *ctx, uint32_t mode, const std::string &clientOptions, const char *input = "hello") {
    int port = 0;
    int listener = Listen(&port);
    Process client(std::string("printf '") + input +
                   "\\n' | openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " " + clientOptions);
    a->fd = AcceptOne(listener);
    close(listener);
    a->ssl = Connection(ctx, mode, a->fd);
    a->result = QORCR(SSL_accept)(a->ssl);
    // Read at once, before the calls below can replace the thread's last error; 0 stands for a
    // completed handshake.
    a->error = a->result < 1 ? LastError() : 0;
    if (a->result >= 1) {
        // Answer the line, so that s_client ends by itself.
        char line[64];
        int32_t n = QORCR(SSL_read)(a->ssl, line, sizeof line);
        if (n > 0)
            QORCR(SSL_write)(a->ssl, line, n);
        int32_t state = 0;
        QORCR(SSL_shutdown)(a->ssl, &state);
    }
    // Sends end of stream also after a refused handshake, so that s_client ends and Finish does
    // not wait for its timeout. Only the sending half is closed, and the descriptor remains for
    // the test.
    shutdown(a->fd, SHUT_WR);
    a->client = client.Finish();
}

} // namespace

TEST(ProviderTlsServer, ServerNameAndAlpnChoice) {
    VkSslCtx *ctx = Context(VKL_CTX_SERVER, "server.p12", 901, kServerSuites);
    const char *mine[] = {"y"};
    ASSERT_EQ(QORCR(SSL_CTX_set_alpn_protocols)(ctx, mine, 1), 1);
    {
        // The block ends the first connection before the context's protocol list is replaced.
        Accepted a;
        Accept(&a, ctx, 0, "-servername a.test -alpn x,y");
        ASSERT_EQ(a.result, 1) << std::hex << a.error << a.client;
        // Goes in as a limit and comes back as the length of the name, 6 for "a.test"; the string
        // is built from that length, not from a terminator.
        int32_t length = 256;
        const char *name = nullptr;
        ASSERT_EQ(QORCR(SSL_ctrl)(a.ssl, VKL_CTRL_GET_SNI, reinterpret_cast<intptr_t>(&length), &name), 1);
        EXPECT_EQ(std::string(name, static_cast<size_t>(length)), "a.test");
        char protocol[256];
        uint32_t protocolLength = 255;
        ASSERT_EQ(QORCR(SSL_get_alpn_protocol)(a.ssl, protocol, &protocolLength), 1);
        EXPECT_EQ(std::string(protocol, protocolLength), "y");
        EXPECT_NE(a.client.find("ALPN protocol: y"), std::string::npos) << a.client;
    }
    const char *other[] = {"z"};
    // The client below offers x and y again, so with only z on the server nothing overlaps. The
    // handshake must then fail on both sides: with an error code here and with an alert that
    // s_client prints.
    ASSERT_EQ(QORCR(SSL_CTX_set_alpn_protocols)(ctx, other, 1), 1);
    Accepted a;
    Accept(&a, ctx, 0, "-alpn x,y");
    EXPECT_LT(a.result, 1);
    EXPECT_EQ(a.error, VKL_ERR_NO_ALPN_OVERLAP);
    EXPECT_NE(a.client.find("no application protocol"), std::string::npos) << a.client;
    QORCR(SSL_CTX_free)(ctx);
}

TEST(ProviderTlsServer, ClientCertificatesByMode) {
    VkSslCtx *ctx = Context(VKL_CTX_SERVER, "server.p12", 901, kServerSuites);
    {
        // Required and missing.
        Accepted a;
        Accept(&a, ctx, 3, "-tls1_2");
        EXPECT_EQ(a.error, VKL_ERR_PEER_CERT_MISSING) << a.client;
    }
    {
        // Required and sent with its chain: leaf first.
        Accepted a;
        Accept(&a, ctx, 3, "-tls1_2 -cert client.pem -key client.key -cert_chain tls-root.pem");
        ASSERT_EQ(a.result, 1) << std::hex << a.error << a.client;
        // The two are the leaf from -cert and the root from -cert_chain, in the order the client
        // sent them.
        EXPECT_EQ(PeerCount(a.ssl), 2);
        EXPECT_EQ(PeerSubject(a.ssl, 1), "CN=Test client, O=Test, C=DE");
        EXPECT_EQ(PeerSubject(a.ssl, 2), "CN=Test TLS root, O=Test, C=DE");
        // Differs from the 1 expected in the next case, where the client was asked but sent no
        // certificate.
        EXPECT_EQ(QORCR(SSL_ctrl)(a.ssl, VKL_CTRL_CLIENT_CERT_EXCHANGE, 0, nullptr), 0x101);
    }
    {
        // Asked, none sent: no certificates, and that is no failure.
        Accepted a;
        Accept(&a, ctx, 1, "-tls1_2");
        ASSERT_EQ(a.result, 1) << std::hex << a.error;
        VkCertificates *list = nullptr;
        // The call itself fails when the list would be empty, and sets the last error; PeerCount
        // turns the same failure into 0.
        EXPECT_EQ(QORCR(SSL_get_peer_certificates)(a.ssl, &list), 0);
        EXPECT_EQ(LastError(), VKL_ERR_NO_PEER_CERTIFICATES);
        EXPECT_EQ(QORCR(SSL_ctrl)(a.ssl, VKL_CTRL_CLIENT_CERT_EXCHANGE, 0, nullptr), 1);
    }
    QORCR(SSL_CTX_free)(ctx);
}

// The most plaintext a record carries: 16 KiB, or the maximum fragment
// length the client asked for.
TEST(ProviderTlsServer, RecordPlaintextIsTheNegotiatedFragmentLength) {
    VkSslCtx *ctx = Context(VKL_CTX_SERVER, "server.p12", 901, kServerSuites);
    const struct {
        const char *client;
        int64_t most;
    } cases[] = {{"-tls1_2", 16384}, {"-tls1_2 -maxfraglen 512", 512}, {"-tls1_2 -maxfraglen 4096", 4096}};
    // Each case is a new connection of the same context, so the limit must belong to the
    // connection: after 512 in the second case, the third must report 4096.
    for (const auto &c : cases) {
        Accepted a;
        Accept(&a, ctx, 0, c.client);
        ASSERT_EQ(a.result, 1) << c.client << std::hex << a.error << a.client;
        EXPECT_EQ(QORCR(SSL_ctrl)(a.ssl, VKL_CTRL_MAX_FRAGMENT, 0, nullptr), c.most) << c.client;
    }
    QORCR(SSL_CTX_free)(ctx);
}

TEST(ProviderTlsServer, SessionCacheResumesAndFlushes) {
    VkSslCtx *ctx = Context(VKL_CTX_SERVER, "server.p12", 901, kServerSuites);
    ASSERT_EQ(QORCR(SSL_CTX_set_session_cache_mode)(ctx, 130), 1);
    ASSERT_EQ(QORCR(SSL_CTX_set_session_cache_max_items)(ctx, 100), 1);
    testsupport::ScratchDir dir;
    std::string session = dir.path() + "/session.pem";
    {
        Accepted a;
        // Accept waits for s_client to end, so the session file is complete before the second
        // client reads it.
        Accept(&a, ctx, 0, "-sess_out " + session);
        ASSERT_EQ(a.result, 1) << a.client;
        EXPECT_NE(a.client.find("New, TLSv1.2"), std::string::npos) << a.client;
    }
    {
        Accepted a;
        Accept(&a, ctx, 0, "-sess_in " + session);
        ASSERT_EQ(a.result, 1) << a.client;
        EXPECT_NE(a.client.find("Reused, TLSv1.2"), std::string::npos) << a.client;
        // Starts at 0, so the 1 below must have been written by the call. Client text and server
        // flag are both checked, as either side could be wrong about the resumption.
        int32_t resumed = 0;
        QORCR(SSL_is_session_resumed)(a.ssl, &resumed);
        EXPECT_EQ(resumed, 1);
    }
    int32_t number = -1;
    ASSERT_EQ(QORCR(SSL_CTX_get_session_cache_number)(ctx, &number), 1);
    // The resumed handshake used the stored session and did not add a second one.
    EXPECT_EQ(number, 1);
    ASSERT_EQ(QORCR(SSL_CTX_flush_session_cache)(ctx, 0), 1);
    QORCR(SSL_CTX_get_session_cache_number)(ctx, &number);
    EXPECT_EQ(number, 0);
    QORCR(SSL_CTX_free)(ctx);
}

// The chain a server sends: at each link the first issuer in the PSE that
// leads to a root the PSE holds, without that root.  A root cross-signed by
// an older root, where it comes first, is sent, so that a client which
// trusts only the older root still reaches it; where the root itself comes
// first, or the PSE holds no cross-certificate, the intermediate alone.
TEST(ProviderTlsServer, ChainSentLeadsThroughTheFirstIssuersToARoot) {
    testsupport::ScratchDir dir;
    // In the first row the server sends the leaf, sign-sub and the cross-signed root: 3
    // certificates, the last issued by "Root for servers only". In the third row the same files
    // come in another order, the self-signed root first, so it sends only the leaf and sign-sub:
    // 2, the last issued by "Signers root".
    const struct {
        const char *pse;
        const char *lastIssuer; // the issuer of the last certificate sent
        int sent;
    } rows[] = {
        {"sign-sub.pem sign-root-by-servers.pem root-servers.pem sign-root.pem", "CN = Root for servers only", 3},
        {"sign-sub.pem sign-root-by-pathlen0.pem root-pathlen0.pem sign-root.pem", "CN = Root of path length 0", 3},
        {"sign-sub.pem sign-root.pem sign-root-by-servers.pem root-servers.pem", "CN = Signers root", 2},
        {"sign-sub.pem sign-root.pem", "CN = Signers root", 2},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.pse);
        const std::string pse = dir.path() + "/tls.pem";
        // Key and leaf come first, then the row's files in their given order, which is what the
        // test varies. The redirection overwrites the file of the previous row.
        ASSERT_EQ(Sh(Pki(""), std::string("cat sign-leaf.key sign-leaf.pem ") + row.pse + " > '" + pse + "'").status,
                  0);
        // The path holds a slash, so Context uses it as it is and does not look in the test PKI.
        VkSslCtx *ctx = Context(VKL_CTX_SERVER, pse);
        ASSERT_NE(ctx, nullptr) << LastErrorLines();
        Accepted a;
        Accept(&a, ctx, 0, "-showcerts");
        ASSERT_EQ(a.result, 1) << std::hex << a.error << a.client;
        int sent = 0;
        std::string lastIssuer;
        std::istringstream lines(a.client);
        for (std::string line; std::getline(lines, line);) {
            // A subject line looks like " 0 s:CN = ...": " s:" is found at 2 and the first
            // character that is neither blank nor digit is the s at 3, so it counts. Other text
            // containing " s:" fails that second test. Each issuer line overwrites the one before,
            // which leaves the issuer of the last certificate.
            const std::string::size_type subject = line.find(" s:");
            if (subject != std::string::npos && line.find_first_not_of(" 0123456789") == subject + 1)
                sent++;
            else if (line.rfind("   i:", 0) == 0)
                lastIssuer = line;
        }
        EXPECT_EQ(sent, row.sent) << a.client;
        EXPECT_NE(lastIssuer.find(row.lastIssuer), std::string::npos) << lastIssuer;
        QORCR(SSL_CTX_free)(ctx);
    }
}

TEST(ProviderTlsServer, RefusedVersionsSuitesAndNonTlsTraffic) {
    VkSslCtx *ctx = Context(VKL_CTX_SERVER, "server.p12", 901, "PFS:HIGH");
    struct Case {
        const char *client;
        uint32_t error;
    } cases[] = {
        {"-tls1_3", VKL_ERR_BAD_PROTOCOL_VERSION},
        {"-tls1_2 -cipher AES128-SHA", VKL_ERR_NO_SHARED_CIPHER},
    };
    for (const Case &c : cases) {
        Accepted a;
        Accept(&a, ctx, 0, c.client);
        EXPECT_EQ(a.error, c.error) << c.client << "\n" << LastErrorLines();
    }
    // A plain HTTP request: refused before any handshake state.
    int port = 0;
    int listener = Listen(&port);
    // One thread is enough: the kernel completes the connection into the listener's queue, so
    // Connect returns before AcceptOne is called.
    int client = Connect(port);
    int fd = AcceptOne(listener);
    // The request must be in the socket before SSL_accept, which would otherwise block waiting for
    // it. Its first byte, G (0x47), is not a TLS record type.
    ASSERT_EQ(write(client, "GET / HTTP/1.0\r\n\r\n", 18), 18);
    VkSsl *ssl = Connection(ctx, 0, fd);
    int32_t r = QORCR(SSL_accept)(ssl);
    EXPECT_LT(r, 1);
    EXPECT_EQ(LastError(), VKL_ERR_BAD_RECORD);
    EXPECT_EQ(Verdict(ssl, r), VKL_IO_PROTOCOL_ERROR);
    EXPECT_EQ(State(ssl), static_cast<uint32_t>(VKL_STATE_SERVER_HELLO_WAIT));
    QORCR(SSL_free)(ssl);
    close(fd);
    close(client);
    close(listener);
    QORCR(SSL_CTX_free)(ctx);
}

TEST(ProviderTlsServer, SuitesTheClientOffered) {
    VkSslCtx *ctx = Context(VKL_CTX_SERVER, "server.p12", 901, kServerSuites);
    Accepted a;
    Accept(&a, ctx, 0, "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:AES128-SHA");
    ASSERT_EQ(a.result, 1) << a.client;
    char text[1024];
    // Passed in as the size of the buffer. The expected text keeps the client's order and uses the
    // IANA names in place of OpenSSL's.
    int32_t length = sizeof text;
    ASSERT_EQ(QORCR(SSL_get_cipher_suites_peer)(a.ssl, text, &length), 1);
    EXPECT_STREQ(text, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256:TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384:"
                       "TLS_RSA_WITH_AES_128_CBC_SHA");
    unsigned char id[4];
    uint32_t idLength = sizeof id;
    ASSERT_EQ(QORCR(SSL_get_cipher_suite_used_id)(a.ssl, id, &idLength), 1);
    EXPECT_EQ(idLength, 2u);
    // The id is two bytes, high byte first: 0xC0 and 0x2F give 0xC02F, the first suite the client
    // offered.
    EXPECT_EQ(id[0] << 8 | id[1], 0xC02F); // TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256
    QORCR(SSL_CTX_free)(ctx);
}
