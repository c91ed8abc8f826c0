// Connections of the library at both ends (server in a second thread) and
// the memory channels: how a connection ends, tls-unique, the handshake
// trace, and a client driven through its descriptors by hand.
#include "provider/tls_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

using namespace providertest;

namespace {

constexpr const char *kClientSuites = "PFS:HIGH:!aECDSA::EC_X25519:EC_P256:EC_HIGH";

// A client and a server of the library over a loopback connection, both
// handshaken; the server's side runs `serve` in its own thread afterwards.
struct Pair {
    VkSslCtx *serverCtx = Context(VKL_CTX_SERVER, "server.p12", 901);
    VkSslCtx *clientCtx = Context(VKL_CTX_CLIENT, "tls-trust.pem", 900, kClientSuites);
    VkSsl *client = nullptr;
    VkSsl *server = nullptr;
    int clientFd = -1, serverFd = -1;

    explicit Pair(const std::function<void(VkSsl *, int)> &serve) {
        int port = 0;
        int listener = Listen(&port);
        clientFd = Connect(port);
        serverFd = AcceptOne(listener);
        close(listener);
        server = Connection(serverCtx, 0, serverFd);
        client = Connection(clientCtx, 11, clientFd);
        std::thread side([&] {
            if (QORCR(SSL_accept)(server) == 1)
                serve(server, serverFd);
        });
        connected = QORCR(SSL_connect)(client);
        side.join();
    }
    ~Pair() {
        QORCR(SSL_free)(client);
        QORCR(SSL_free)(server);
        close(clientFd);
        close(serverFd);
        QORCR(SSL_CTX_free)(clientCtx);
        QORCR(SSL_CTX_free)(serverCtx);
    }
    int32_t connected = 0;
};

std::string ChannelBinding(VkSsl *ssl) {
    int32_t length = 64;
    const char *bytes = nullptr;
    if (QORCR(SSL_ctrl)(ssl, VKL_CTRL_TLS_UNIQUE, reinterpret_cast<intptr_t>(&length), &bytes) != 1)
        return "";
    return std::string(bytes, static_cast<size_t>(length));
}

} // namespace

TEST(ProviderTlsChannel, EndsOfAConnection) {
    struct Case {
        const char *how;
        bool closeNotify;
        int32_t verdict;
        uint32_t error;
    } cases[] = {{"close_notify", true, VKL_IO_CLOSE_NOTIFY, 0},
                 {"bare TCP close", false, VKL_IO_CONNECTION_LOST, VKL_ERR_UNEXPECTED_EOF}};
    for (const Case &c : cases) {
        Pair pair([&](VkSsl *server, int fd) {
            if (c.closeNotify) {
                int32_t state = 0;
                QORCR(SSL_shutdown)(server, &state);
            }
            shutdown(fd, SHUT_RDWR);
        });
        ASSERT_EQ(pair.connected, 1) << std::hex << LastError();
        char buf[16];
        int32_t r = QORCR(SSL_read)(pair.client, buf, sizeof buf);
        EXPECT_LT(r, 1) << c.how;
        EXPECT_EQ(Verdict(pair.client, r), c.verdict) << c.how;
        EXPECT_EQ(LastError(), c.error) << c.how << "\n" << LastErrorLines();
    }
}

TEST(ProviderTlsChannel, WritingToAVanishedPeerFailsWithoutSignal) {
    Pair pair([](VkSsl *, int fd) {
        // The connection closes for good; fd now names an unconnected socket.
        int spare = socket(AF_INET, SOCK_STREAM, 0);
        dup2(spare, fd);
        close(spare);
    });
    ASSERT_EQ(pair.connected, 1);
    int32_t r = 1;
    for (int i = 0; i < 20 && r >= 1; i++) {
        r = QORCR(SSL_write)(pair.client, "x", 1);
        usleep(20000);
    }
    EXPECT_LT(r, 1); // and the process lives: no SIGPIPE
}

TEST(ProviderTlsChannel, ChannelBindingIsTheSameAtBothEnds) {
    Pair pair([](VkSsl *, int) {});
    ASSERT_EQ(pair.connected, 1);
    std::string client = ChannelBinding(pair.client);
    EXPECT_EQ(client.size(), 12u);
    EXPECT_EQ(client, ChannelBinding(pair.server));
}

namespace {
int g_handshakeLines = 0;
int CountLine(int level, const char *, const char *, const char *message) {
    if (level == 3 && strstr(message, "handshake"))
        g_handshakeLines++;
    return 0;
}
} // namespace

TEST(ProviderTlsChannel, HandshakeTraceFollowsTheLevel) {
    ASSERT_EQ(QORCR(Qorcryptolib_RegisterTraceCallback)(nullptr, CountLine), 0);
    for (int level : {0, 3}) {
        g_handshakeLines = 0;
        QORCR(Qorcryptolib_SetTraceLevel)(level);
        Pair pair([](VkSsl *, int) {});
        ASSERT_EQ(pair.connected, 1);
        if (level == 0) {
            EXPECT_EQ(g_handshakeLines, 0);
        } else {
            EXPECT_GT(g_handshakeLines, 4);
        }
    }
    QORCR(Qorcryptolib_UnregisterTraceCallback)();
}

namespace {

// A client whose records pass through its memory channels: the test moves
// them between the descriptors and a socket.
struct ChannelClient {
    VkSslCtx *ctx = Context(VKL_CTX_CLIENT, "tls-trust.pem", 900, kClientSuites);
    VkSsl *ssl = Connection(ctx, 11, -1);
    VkBioBuffer *in = nullptr, *out = nullptr;
    int fd;
    std::string received; // bytes from the socket not yet handed in
    std::string inBytes;  // what the input descriptor points at

    explicit ChannelClient(int socket) : fd(socket) {
        VkBio *inBio = nullptr, *outBio = nullptr;
        EXPECT_EQ(QORCR(BIO_new)(&inBio, VKL_BIO_MEMORY_CHANNEL), 1);
        EXPECT_EQ(QORCR(BIO_new)(&outBio, VKL_BIO_MEMORY_CHANNEL), 1);
        EXPECT_EQ(QORCR(SSL_set_bio)(ssl, inBio, outBio), 1);
        EXPECT_EQ(QORCR(SSL_set_read_ahead_mode)(ssl, 1), 1);
        EXPECT_EQ(QORCR(BIO_mem_get_mem)(outBio, &out), 1);
        EXPECT_EQ(QORCR(BIO_mem_get_mem)(inBio, &in), 1);
    }
    ~ChannelClient() {
        QORCR(SSL_free)(ssl);
        QORCR(SSL_CTX_free)(ctx);
    }
    // Sends what the library produced and empties the output channel.
    void Send() {
        if (out->count > 0) {
            ASSERT_EQ(send(fd, out->data, static_cast<size_t>(out->count), MSG_NOSIGNAL), out->count);
        }
        out->count = 0;
    }
    // Reads what the socket has, waiting up to `ms` milliseconds (by default
    // until the peer sends, ends or is ended by its guard); false when
    // nothing came.
    bool Receive(int ms = kHangGuardSeconds * 1000) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return false;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            received.append(buf, static_cast<size_t>(n));
        return n > 0;
    }
    // Hands `n` received bytes to the input channel; returns what the library
    // left of them after `call`, which is put back in front.
    template <class Call> int32_t Feed(size_t n, Call call) {
        inBytes = received.substr(0, n);
        received.erase(0, n);
        in->data = reinterpret_cast<unsigned char *>(inBytes.data());
        in->count = in->total = static_cast<int32_t>(inBytes.size());
        int32_t r = call();
        received.insert(0, inBytes.substr(inBytes.size() - static_cast<size_t>(in->count)));
        in->count = in->total = 0;
        in->data = nullptr;
        return r;
    }
};

} // namespace

TEST(ProviderTlsChannel, HandshakeAndDataThroughMemoryChannels) {
    // The server echoes every byte back (s_server -rev reverses lines).
    Server server("-tls1_2 -cert server.pem -key tls.key");
    ChannelClient c(Connect(server.port));
    int32_t r = QORCR(SSL_connect)(c.ssl);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(Verdict(c.ssl, r), VKL_IO_SHOULD_READ);
    ASSERT_GT(c.out->count, 0);
    EXPECT_EQ(c.out->data[0], 22); // a handshake record: the ClientHello
    c.Send();
    for (int round = 0; round < 10 && r != 1; round++) {
        ASSERT_TRUE(c.Receive());
        // Half of the first record first: nothing is lost, more is wanted.
        if (round == 0) {
            size_t half = 3;
            r = c.Feed(half, [&] { return QORCR(SSL_connect)(c.ssl); });
            EXPECT_EQ(r, -1);
            EXPECT_EQ(Verdict(c.ssl, r), VKL_IO_SHOULD_READ);
        }
        r = c.Feed(c.received.size(), [&] { return QORCR(SSL_connect)(c.ssl); });
        c.Send();
    }
    ASSERT_EQ(r, 1) << std::hex << LastError() << LastErrorLines();
    EXPECT_EQ(State(c.ssl), static_cast<uint32_t>(VKL_STATE_COMPLETE));

    // 1 MiB of lines, reversed line by line by the server.
    std::string sent, expected;
    for (int i = 0; sent.size() < (1u << 20); i++) {
        std::string line = "line " + std::to_string(i) + " of the round trip " + std::string(4000, 'a' + i % 26);
        sent += line + "\n";
        expected += std::string(line.rbegin(), line.rend()) + "\n";
    }
    std::string got;
    size_t written = 0;
    while (got.size() < expected.size()) {
        if (written < sent.size()) {
            int32_t n = static_cast<int32_t>(std::min<size_t>(16384, sent.size() - written));
            ASSERT_EQ(QORCR(SSL_write)(c.ssl, sent.data() + written, n), n);
            written += static_cast<size_t>(n);
            c.Send();
        }
        bool came = written < sent.size() ? c.Receive(0) : c.Receive();
        char buf[32768];
        int32_t n;
        while ((n = c.Feed(c.received.size(), [&] { return QORCR(SSL_read)(c.ssl, buf, sizeof buf); })) > 0)
            got.append(buf, static_cast<size_t>(n));
        ASSERT_EQ(Verdict(c.ssl, n), VKL_IO_SHOULD_READ) << std::hex << LastError();
        ASSERT_TRUE(came || written < sent.size()) << "the server stopped after " << got.size();
    }
    EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size();
}
