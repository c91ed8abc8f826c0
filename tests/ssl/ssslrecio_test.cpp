// The record engine on the wire: sessions of block mode 1 over a socket
// whose peer is a raw loopback socket sending bytes that are not TLS (or
// are too large, or an SSLv2 hello), the read buffer's prefill, and the
// pending count of a read that fills the caller's buffer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/ending/ending.h"
#include "layer_fixture.h"
#include "peer_fixture.h"
#include "ssl/ssslbind.h"
#include "ssl/ssslrec.h"
#include "ssl/ssslsess.h"
#include "support/peerwait.h"
#include "trace_capture.h"

namespace {
using namespace ssltest;

// A session of block mode 1 as the non-blocking start leaves it before
// any record: the socket non-blocking, a handshake running, a server's
// first record uninspected, the read buffer made, no time limit.
ZUVIRAR_SESSION *PrepareBlockMode1(SSSL_HDL hdl) {
    EXPECT_EQ(fcntl(hdl->sock_in_use->socketNo, F_SETFL, O_NONBLOCK), 0);
    hdl->block_mode = 1;
    hdl->time_limit = -1;
    hdl->state = 2;
    ZUVIRAR_SESSION *ps = zuvirar_session(hdl);
    ps->in_handshake = ps->handshake_out = 1;
    ps->inspect_first = hdl->role == SSSL_ROLE_SERVER;
    EXPECT_EQ(zuvirar_realloc_rdbuf(ZUVIRAR_MIN_RDBUF, &ps->rbuf, false), QOR_O_K);
    return ps;
}

// A started layer with server and anonymous client defaults, and a
// session over one end of a socket pair whose other end the test drives.
class SslRecordWire : public ::testing::Test {
  protected:
    void SetUp() override {
        qorssl_init_params p = Params(1 | 4);
        ASSERT_EQ(QorSSLInit(0, &p, nullptr), QOR_O_K);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        sock_ = {fds[0], SI_AF_UNIX, SI_SOCK_STREAM, 0};
        peer_ = fds[1];
    }
    void TearDown() override {
        if (hdl_ != nullptr)
            QorSSLSessionDone(&hdl_);
        close(sock_.socketNo);
        if (peer_ != -1)
            close(peer_);
        QorSSLDone();
    }

    // A session of role in block mode 1 before its first record.
    ZUVIRAR_SESSION *Open(SSSL_ROLE_T role) {
        EXPECT_EQ(QorSSLSessionInit(&hdl_, role, role == SSSL_ROLE_SERVER ? 0 : 4), QOR_O_K);
        if (hdl_ == nullptr)
            return nullptr;
        EXPECT_EQ(QorSSLSetSiSock(hdl_, &sock_), QOR_O_K);
        return PrepareBlockMode1(hdl_);
    }
    void PeerSends(const std::vector<uint8_t> &bytes) {
        ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The peer ends its side: a read that waits for more sees the close.
    void PeerStops() { shutdown(peer_, SHUT_WR); }
    SSSL_RC ReadZero() {
        int32_t n = -1;
        SSSL_RC rc = ZuviRAR_ReadNB(hdl_, nullptr, 0, &n);
        EXPECT_EQ(n, 0);
        return rc;
    }

    SI_SOCK sock_{};
    int peer_ = -1;
    SSSL_HDL hdl_ = nullptr;
};

std::vector<uint8_t> AsBytes(const std::string &s) { return {s.begin(), s.end()}; }

TEST_F(SslRecordWire, FirstBytesThatAreNotTlsAreRefusedBeforeTheLibrarySeesThem) {
    const struct {
        const char *why;
        SSSL_ROLE_T role;
        std::vector<uint8_t> bytes;
        SSSL_RC rc;
    } cases[] = {
        {"GET request to a server", SSSL_ROLE_SERVER, AsBytes("GET / HTTP/1.0\r\n"), SSSLRC_HTTP_REQUEST},
        {"POST request", SSSL_ROLE_SERVER, AsBytes("POST "), SSSLRC_HTTP_REQUEST},
        {"proxy request of 9 bytes", SSSL_ROLE_SERVER, AsBytes("CONNECT x"), SSSLRC_HTTPS_PROXY_REQUEST},
        {"other text", SSSL_ROLE_SERVER, AsBytes("hello there"), SSSLRC_NO_SSL_REQUEST},
        {"minor version 32", SSSL_ROLE_SERVER, {22, 3, 32, 0, 40}, SSSLRC_NO_SSL_REQUEST},
        {"major version 2", SSSL_ROLE_SERVER, {22, 2, 0, 0, 40}, SSSLRC_NO_SSL_REQUEST},
        {"SSLv2 hello of an SSL 2.0 client", SSSL_ROLE_SERVER, {0x80, 0x2E, 1, 2, 0}, SSSLRC_NO_SSL_REQUEST},
        {"plain HTTP reply to a client", SSSL_ROLE_ANON_CLIENT, AsBytes("HTTP/1.0 200 OK\r\n"), SSSLRC_NO_SSL_RESPONSE},
        {"payload of 31745 bytes", SSSL_ROLE_SERVER, {22, 3, 1, 0x7C, 0x01}, SSSLERR_TLS_RECORD_TOO_LARGE},
        // Accepted: the engine waits for the payload and meets the close.
        {"payload of 31744 bytes", SSSL_ROLE_ANON_CLIENT, {22, 3, 1, 0x7C, 0x00}, SSSLRC_CONN_CLOSED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        TearDown();
        SetUp();
        ZUVIRAR_SESSION *ps = Open(c.role);
        ASSERT_NE(ps, nullptr);
        PeerSends(c.bytes);
        PeerStops();
        EXPECT_EQ(ReadZero(), c.rc);
    }
}

TEST_F(SslRecordWire, NothingReadWithinTheTimeLimitKeepsWhatArrived) {
    ZUVIRAR_SESSION *ps = Open(SSSL_ROLE_SERVER);
    ASSERT_NE(ps, nullptr);
    hdl_->time_limit = 0;
    EXPECT_EQ(ReadZero(), SSSLRC_EWOULDBLOCK);
    EXPECT_EQ(hdl_->io_status, 0x0101u); // handshake, wait for reading
    PeerSends(AsBytes("GE"));
    EXPECT_EQ(ReadZero(), SSSLRC_EWOULDBLOCK);
    EXPECT_EQ(ps->rbuf.end - ps->rbuf.start, 2);
    // The rest of a plain request completes the header, which is judged.
    PeerSends(AsBytes("T / HTTP/1.0\r\n"));
    EXPECT_EQ(ReadZero(), SSSLRC_HTTP_REQUEST);
}

// A peer that sent a short request and waits for the answer: five bytes
// that are not the SSLv2 form are judged at once.
TEST_F(SslRecordWire, AShortRequestIsJudgedWithoutWaitingForMore) {
    ASSERT_NE(Open(SSSL_ROLE_SERVER), nullptr);
    hdl_->time_limit = 5000; // bounds the test should the engine wait after all
    PeerSends(AsBytes("CONNECT x"));
    EXPECT_EQ(ReadZero(), SSSLRC_HTTPS_PROXY_REQUEST);
}

TEST_F(SslRecordWire, PrefilledBytesAreTheFirstRecord) {
    ZUVIRAR_SESSION *ps = Open(SSSL_ROLE_SERVER);
    ASSERT_NE(ps, nullptr);
    hdl_->state = 0;
    hdl_->block_mode = 2;
    int32_t taken = -1;
    ASSERT_EQ(ZuviRAR_PrefillReadBuffer(hdl_, "GET /", 5, &taken), QOR_O_K);
    EXPECT_EQ(taken, 5);
    EXPECT_EQ(hdl_->block_mode, 1);
    EXPECT_EQ(hdl_->prefilled, 1);
    hdl_->state = 2;
    EXPECT_EQ(ReadZero(), SSSLRC_HTTP_REQUEST); // nothing was read from the socket
}

TEST_F(SslRecordWire, PrefillLimits) {
    ZUVIRAR_SESSION *ps = Open(SSSL_ROLE_SERVER);
    ASSERT_NE(ps, nullptr);
    zuvirar_free_rdbuf(&ps->rbuf);
    hdl_->state = 0;
    std::vector<uint8_t> data(66560, 0x16);
    int32_t taken = -1;
    EXPECT_EQ(ZuviRAR_PrefillReadBuffer(hdl_, data.data(), 66560, &taken), SSSLERR_BAD_PARAM_VALUE);
    EXPECT_EQ(taken, 0);
    ASSERT_EQ(ZuviRAR_PrefillReadBuffer(hdl_, data.data(), 66559, &taken), QOR_O_K);
    EXPECT_EQ(taken, 66559);
    EXPECT_EQ(ps->rbuf.capacity, 66591);
    EXPECT_EQ(ZuviRAR_PrefillReadBuffer(hdl_, data.data(), 2, &taken), SSSLERR_BAD_PARAM_VALUE); // 66561 in all
    EXPECT_EQ(ZuviRAR_PrefillReadBuffer(hdl_, data.data(), 1, &taken), QOR_O_K);
    EXPECT_EQ(ps->rbuf.end - ps->rbuf.start, 66560);
    hdl_->state = 2;
    EXPECT_EQ(ZuviRAR_PrefillReadBuffer(hdl_, data.data(), 1, &taken), SSSLERR_SESSION_ALREADY_STARTED);
}

} // namespace

namespace {

// An SSLv2 CLIENT-HELLO offering TLS 1.0: three cipher specs, no session
// id, a challenge of 16 bytes.
std::vector<uint8_t> Ssl2ClientHello() {
    std::vector<uint8_t> h = {0x80, 34, 1, 3, 1, 0, 9, 0, 0, 0, 16};
    const uint8_t specs[9] = {0, 0, 0x2F, 0, 0, 0x35, 0, 0, 0x0A};
    h.insert(h.end(), specs, specs + 9);
    h.resize(h.size() + 16, 0x5A);
    return h;
}

TEST_F(SslRecordWire, AnSsl2HelloIsHandedOnAsOneHandshakeRun) {
    ASSERT_NE(Open(SSSL_ROLE_SERVER), nullptr);
    PeerSends(Ssl2ClientHello());
    PeerStops();
    TraceCapture trace(2);
    EXPECT_NE(ReadZero(), QOR_O_K); // TLS 1.0 is not enough
    std::string text = trace.Take();
    EXPECT_NE(text.find("  Initial SSL 2.0 CLIENT-HELLO (clv=3,1)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  SSL:SSL_read(netin=   36) hs, processed=   36"), std::string::npos) << text;
}

// A started layer with an anonymous client credential whose suites take
// the test key store's ECDSA certificate, and client sessions in block
// mode 1 or 2 over loopback connections.
class SslRecordSession : public ::testing::Test {
  protected:
    void SetUp() override {
        qorssl_init_params p = Params(SSSL_UF_NO_DEFAULT_CRED);
        ASSERT_EQ(QorSSLInit(0, &p, nullptr), QOR_O_K);
        ASSERT_EQ(qorssl_provider->CreateCredHdl("", SSSL_ROLE_ANON_CLIENT, "PFS:HIGH", -1, -1, &cred_), QOR_O_K);
    }
    void TearDown() override {
        if (hdl_ != nullptr)
            QorSSLSessionDone(&hdl_);
        if (sock_.socketNo >= 0)
            close(sock_.socketNo);
        QorSSLDone();
    }
    // A client session of block_mode connected to port.
    SSSL_RC Start(int port, uint8_t block_mode, int32_t start_limit = -1) {
        Open(Connect(port), SSSL_ROLE_ANON_CLIENT, 4, cred_);
        EXPECT_EQ(QorSSLSetTargetHostname(hdl_, "localhost"), QOR_O_K);
        EXPECT_EQ(QorSSLTargetMatchParam(hdl_, "NONE"), QOR_O_K);
        hdl_->block_mode = block_mode;
        EXPECT_EQ(QorSSLSetStartTimeLimit(hdl_, start_limit), QOR_O_K);
        return QorSSLSessionStart(hdl_);
    }
    // A server session of block_mode on the accepted connection fd, with the
    // test key store's certificate.
    SSSL_RC Serve(int fd, uint8_t block_mode) {
        CRED_HDL cred = nullptr;
        const std::string pse = PseDir() + "/QORSSLS.pse";
        EXPECT_EQ(qorssl_provider->CreateCredHdl(pse.c_str(), SSSL_ROLE_SERVER, nullptr, -1, -1, &cred), QOR_O_K);
        Open(fd, SSSL_ROLE_SERVER, 0, cred);
        hdl_->block_mode = block_mode;
        return QorSSLSessionStart(hdl_);
    }
    // A session of role with cred over fd, not started.
    void Open(int fd, SSSL_ROLE_T role, SSSL_AUTH_T auth, CRED_HDL cred) {
        sock_ = {fd, SI_AF_INET, SI_SOCK_STREAM, 0};
        EXPECT_GE(sock_.socketNo, 0);
        SSSL_AUTH_T given;
        EXPECT_EQ(QorSSLSessionInit(&hdl_, role, auth), QOR_O_K);
        EXPECT_EQ(qorssl_provider->SetSessionCredHdl(hdl_, cred, &given), QOR_O_K);
        hdl_->state = 0; // as the public call leaves a session that got its credential
        EXPECT_EQ(QorSSLSetSiSock(hdl_, &sock_), QOR_O_K);
    }
    // Reads until want bytes arrived or the read fails.
    SSSL_RC ReadAll(std::string *out, size_t want) {
        char buf[20000];
        while (out->size() < want) {
            int32_t n = 0;
            SSSL_RC rc = QorSSLRead(hdl_, buf, sizeof buf, -1, &n);
            if (rc != QOR_O_K)
                return rc;
            out->append(buf, static_cast<size_t>(n));
            maxCapacity_ = std::max(maxCapacity_, zuvirar_session(hdl_)->rbuf.capacity);
        }
        return QOR_O_K;
    }

    CRED_HDL cred_ = nullptr;
    SSSL_HDL hdl_ = nullptr;
    SI_SOCK sock_{-1, SI_AF_INET, SI_SOCK_STREAM, 0};
    int32_t maxCapacity_ = 0;
};

TEST_F(SslRecordSession, BlockMode1ClientTalksToSServerAndClosesWithCloseNotify) {
    SServer server(1, "-rev -tls1_2");
    ASSERT_GT(server.port, 0);
    ASSERT_EQ(Start(server.port, 1), QOR_O_K);
    int32_t n = 0;
    ASSERT_EQ(QorSSLWrite(hdl_, "hello\n", 6, -1, &n), QOR_O_K);
    EXPECT_EQ(n, 6);
    std::string back;
    ASSERT_EQ(ReadAll(&back, 6), QOR_O_K);
    EXPECT_EQ(back, "olleh\n");
    EXPECT_EQ(QorSSLSessionDone(&hdl_), QOR_O_K);
    close(sock_.socketNo);
    sock_.socketNo = -1;
    std::string seen;
    char line[512];
    while (std::fgets(line, sizeof line, server.out) != nullptr)
        seen += line;
    EXPECT_NE(seen.find("CONNECTION CLOSED"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("unexpected eof"), std::string::npos) << seen;
}

// 1 MiB each way in rounds of 64 KiB lines, which s_server sends back
// reversed; the read buffer never needs more than its largest table size.
TEST_F(SslRecordSession, OneMebibyteEachWayIntact) {
    SServer server(1, "-rev -tls1_2");
    ASSERT_GT(server.port, 0);
    ASSERT_EQ(Start(server.port, 1), QOR_O_K);
    std::string line(63, ' ');
    for (int round = 0; round < 16; ++round) {
        std::string sent, expected;
        for (int i = 0; i < 1024; ++i) {
            for (size_t k = 0; k < line.size(); ++k)
                line[k] = static_cast<char>('a' + (round * 7 + i * 3 + static_cast<int>(k)) % 26);
            sent += line + "\n";
            expected += std::string(line.rbegin(), line.rend()) + "\n";
        }
        int32_t n = 0;
        ASSERT_EQ(QorSSLWrite(hdl_, sent.data(), static_cast<int32_t>(sent.size()), -1, &n), QOR_O_K);
        ASSERT_EQ(n, 65536);
        std::string back;
        ASSERT_EQ(ReadAll(&back, expected.size()), QOR_O_K);
        ASSERT_EQ(back, expected) << "round " << round;
    }
    EXPECT_GT(maxCapacity_, 0);
    EXPECT_LE(maxCapacity_, 32688);
    EXPECT_EQ(QorSSLSessionDone(&hdl_), QOR_O_K); // lets s_server end
}

// A read that fills the caller's buffer leaves the rest of the record with
// the library and says how much.
TEST_F(SslRecordSession, AFilledBufferReportsThePendingPlaintext) {
    for (uint8_t mode : {1, 2}) {
        SCOPED_TRACE(static_cast<int>(mode));
        SServer server(1, "-rev -tls1_2");
        ASSERT_GT(server.port, 0);
        ASSERT_EQ(Start(server.port, mode), QOR_O_K);
        int32_t n = 0;
        ASSERT_EQ(QorSSLWrite(hdl_, "hello\n", 6, -1, &n), QOR_O_K);
        char buf[16] = "";
        ASSERT_EQ(QorSSLRead(hdl_, buf, 3, -1, &n), QOR_O_K);
        EXPECT_EQ(std::string(buf, 3), "oll");
        EXPECT_EQ(hdl_->pending, 3);
        ASSERT_EQ(QorSSLRead(hdl_, buf, sizeof buf, -1, &n), QOR_O_K);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "eh\n");
        EXPECT_EQ(hdl_->pending, 0);
        QorSSLSessionDone(&hdl_);
        close(sock_.socketNo);
        sock_.socketNo = -1;
    }
}

// A python3 TLS server that answers one line and closes its connection
// without close_notify.
constexpr const char *kLastWords = "c.recv(100)\n"
                                   "c.sendall(b'last words\\\\n')\n"
                                   "c.close()\n";

// A python3 TLS server that reads nothing once the handshake is done and
// ends when a second connection comes.
constexpr const char *kNeverReads = "ls.accept()\n";

// A peer that closes without close_notify: the data before the close come
// first, the close reads as -10, and ending the session then is no failure
// and leaves no ERROR line in the trace.
TEST_F(SslRecordSession, DataBeforeThePeersCloseComesFirstAndTheEndIsQuiet) {
    for (uint8_t mode : {1, 2}) {
        SCOPED_TRACE(static_cast<int>(mode));
        PythonPeer server(kLastWords);
        ASSERT_GT(server.port, 0);
        ASSERT_EQ(Start(server.port, mode), QOR_O_K);
        TraceCapture trace(1);
        int32_t n = 0;
        ASSERT_EQ(QorSSLWrite(hdl_, "hi\n", 3, -1, &n), QOR_O_K);
        std::string back;
        ASSERT_EQ(ReadAll(&back, 11), QOR_O_K);
        EXPECT_EQ(back, "last words\n");
        char buf[16];
        EXPECT_EQ(QorSSLRead(hdl_, buf, sizeof buf, -1, &n), SSSLRC_CONN_CLOSED);
        EXPECT_EQ(QorSSLSessionDone(&hdl_), QOR_O_K);
        std::string text = trace.Take();
        EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
        close(sock_.socketNo);
        sock_.socketNo = -1;
    }
}

// Milliseconds since start.
int64_t MsSince(const std::chrono::steady_clock::time_point &start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// A start that a silent server never answers and a read that gets nothing
// end with -71 when their time limit runs out; the session that read
// nothing goes on.
TEST_F(SslRecordSession, BlockingCallsEndWithTheirTimeLimit) {
    for (uint8_t mode : {1, 2}) {
        SCOPED_TRACE(static_cast<int>(mode));
        int port = 0;
        int silent = Listen(&port); // connections wait in its backlog
        ASSERT_GE(silent, 0);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Start(port, mode, 300), SSSLRC_EWOULDBLOCK);
        EXPECT_GE(MsSince(start), 250);
        EXPECT_LT(MsSince(start), 3000);
        EXPECT_EQ(hdl_->state, 7);
        QorSSLSessionDone(&hdl_);
        close(sock_.socketNo);
        close(silent);

        SServer server(1, "-rev -tls1_2");
        ASSERT_GT(server.port, 0);
        ASSERT_EQ(Start(server.port, mode), QOR_O_K);
        char buf[16];
        int32_t n = 0;
        start = std::chrono::steady_clock::now();
        EXPECT_EQ(QorSSLRead(hdl_, buf, sizeof buf, 300, &n), SSSLRC_EWOULDBLOCK);
        EXPECT_GE(MsSince(start), 250);
        EXPECT_LT(MsSince(start), 3000);
        ASSERT_EQ(QorSSLWrite(hdl_, "hello\n", 6, 5000, &n), QOR_O_K);
        ASSERT_EQ(QorSSLRead(hdl_, buf, sizeof buf, 5000, &n), QOR_O_K);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "olleh\n");
        EXPECT_EQ(QorSSLSessionDone(&hdl_), QOR_O_K);
        close(sock_.socketNo);
        sock_.socketNo = -1;
    }
}

// A blocking write of 64 MiB to a peer that reads nothing, with a time
// limit of one second: -71 once the limit runs out, with the count of the
// bytes taken, in either block mode.
TEST_F(SslRecordSession, ABlockingWriteWhoseTimeRunsOutTellsWhatItWrote) {
    const std::string data(64 << 20, 'w');
    for (uint8_t mode : {1, 2}) {
        SCOPED_TRACE(static_cast<int>(mode));
        PythonPeer server(kNeverReads);
        ASSERT_GT(server.port, 0);
        ASSERT_EQ(Start(server.port, mode), QOR_O_K);
        int32_t n = -1;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(QorSSLWrite(hdl_, data.data(), static_cast<int32_t>(data.size()), 1000, &n), SSSLRC_EWOULDBLOCK);
        EXPECT_GE(MsSince(start), 900);
        EXPECT_LT(MsSince(start), 10000);
        EXPECT_GT(n, 0) << "the peer's socket took some";
        EXPECT_LT(n, static_cast<int32_t>(data.size()));
        close(Connect(server.port)); // lets the server end, and the session's end with it
        QorSSLSessionDone(&hdl_);
        close(sock_.socketNo);
        sock_.socketNo = -1;
    }
}

extern "C" void NoteEnding(int signal) { QorNoteEnding(signal); }

// Notes SIGTERM as the program's handler does: the end is noted and the
// interrupted call restarted (SA_RESTART), so that only the end check stops it.
void NoteEndingOnSigterm() {
    struct sigaction action {};
    action.sa_handler = NoteEnding;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
}

// A process whose signal handler notes its end (as the program's does for
// SIGINT and SIGTERM, with SA_RESTART) gets -71 from a blocking start, read
// or write without a time limit soon after the signal, a write with the
// count of the bytes it took.  Each case runs in a child process, which
// tells through a pipe when it is about to block and again when the call
// has returned, and exits with 0 for -71, 1 for another result, 2 when the
// step before failed and 3 for a write that took no bytes or all of them.
// The time is taken to the call's return: the end of a forked sanitized
// process that shares a large test process's memory can itself take
// seconds on a busy machine, and that is not the call's doing.
TEST_F(SslRecordSession, ABlockingCallReturnsWhenTheProgramEnds) {
    enum class Call { START, READ, WRITE };
    for (Call call : {Call::START, Call::READ, Call::WRITE})
        for (uint8_t mode : {1, 2}) {
            const char *name = call == Call::START ? "start" : call == Call::READ ? "read" : "write";
            SCOPED_TRACE(std::string(name) + " in block mode " + std::to_string(mode));
            int port = 0;
            int silent = Listen(&port);
            ASSERT_GE(silent, 0);
            std::unique_ptr<SServer> server;  // answers the read's start
            std::unique_ptr<PythonPeer> sink; // takes the write's start, reads nothing
            if (call == Call::READ) {
                server = std::make_unique<SServer>(1, "-rev -tls1_2");
                ASSERT_GT(server->port, 0);
                port = server->port;
            } else if (call == Call::WRITE) {
                sink = std::make_unique<PythonPeer>(kNeverReads);
                ASSERT_GT(sink->port, 0);
                port = sink->port;
            }
            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                NoteEndingOnSigterm();
                SSSL_RC rc;
                // The write's data live until _exit: freeing 64 MiB in a
                // sanitized child whose allocator's quarantine is full can
                // take longer than the call itself.
                std::string data;
                if (call == Call::START) {
                    (void)!write(ready[1], "s", 1);
                    rc = Start(port, mode);
                } else {
                    if (Start(port, mode) != QOR_O_K)
                        _exit(2);
                    int32_t n = 0;
                    if (call == Call::READ) {
                        char buf[16];
                        (void)!write(ready[1], "r", 1);
                        rc = QorSSLRead(hdl_, buf, sizeof buf, -1, &n);
                    } else {
                        data.assign(64 << 20, 'w');
                        (void)!write(ready[1], "w", 1);
                        rc = QorSSLWrite(hdl_, data.data(), static_cast<int32_t>(data.size()), -1, &n);
                        if (rc == SSSLRC_EWOULDBLOCK && (n <= 0 || n >= static_cast<int32_t>(data.size())))
                            _exit(3);
                    }
                }
                (void)!write(ready[1], "e", 1);
                _exit(rc == SSSLRC_EWOULDBLOCK ? 0 : 1);
            }
            close(ready[1]);
            char byte;
            EXPECT_EQ(::read(ready[0], &byte, 1), 1);
            usleep(300 * 1000); // into the wait
            auto start = std::chrono::steady_clock::now();
            kill(child, SIGTERM);
            struct pollfd returned = {ready[0], POLLIN, 0};
            EXPECT_EQ(poll(&returned, 1, 5000), 1) << "the call did not return";
            EXPECT_LT(MsSince(start), 2000);
            close(ready[0]);
            int status = -1;
            while (waitpid(child, &status, WNOHANG) == 0 && MsSince(start) < 30000)
                usleep(10 * 1000);
            if (MsSince(start) >= 30000) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            close(silent);
            if (sink != nullptr)
                close(Connect(port)); // lets the sink end
        }
}

// A write that the socket's buffer takes whole never waits, yet it too
// ends with -71 and the count it reached once the program is ending,
// instead of running on to its end: on a starved machine, or to a peer that
// reads as fast as it comes, that end can be seconds away.  The child notes
// the end itself after the start, and exits with 0 when the write stops
// short with -71.
TEST_F(SslRecordSession, AWriteThatNeverWaitsStopsWhenTheProgramEnds) {
    for (uint8_t mode : {1, 2}) {
        SCOPED_TRACE(static_cast<int>(mode));
        PythonPeer sink(kNeverReads);
        ASSERT_GT(sink.port, 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (Start(sink.port, mode) != QOR_O_K)
                _exit(2);
            int room = 1 << 20; // the kernel gives at least 416 KiB of it
            setsockopt(sock_.socketNo, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
            const std::string data(256 << 10, 'w');
            int32_t n = -1;
            QorNoteEnding(SIGTERM);
            SSSL_RC rc = QorSSLWrite(hdl_, data.data(), static_cast<int32_t>(data.size()), -1, &n);
            _exit(rc == SSSLRC_EWOULDBLOCK && n >= 0 && n < static_cast<int32_t>(data.size()) ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        close(Connect(sink.port)); // lets the sink end
    }
}

// A python3 TLS server that serves `connections` connections in turn: it
// reads each slowly through a small receive buffer until the connection
// ends (or a record is cut short), and prints "first" once it got the
// first plaintext bytes, and then the count of the plaintext bytes it got.
std::string CountsSlowly(int connections) {
    return "import time\n"
           "def count(c):\n"
           "    c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)\n"
           "    n = 0\n"
           "    try:\n"
           "        while True:\n"
           "            b = c.recv(65536)\n"
           "            if not b: break\n"
           "            if n == 0: print('first', flush=True)\n"
           "            n += len(b)\n"
           "            time.sleep(0.002)\n"
           "    except Exception: pass\n"
           "    c.close()\n"
           "    print(n, flush=True)\n"
           "count(c)\n"
           "for _ in range(" +
           std::to_string(connections - 1) +
           "):\n"
           "    count(ctx.wrap_socket(ls.accept()[0], server_side=True))\n";
}

// A blocking write that the program's end cuts short tells with its -71
// count what the peer got: a chunk whose records were still on their way
// when the wait was given up is neither counted nor sent later.  The peer
// reads slowly, so that the end, sent at a different time after the peer
// got the first bytes (the write is under way then, however slowly the
// child came to it), meets the write at different points of its waits; the
// child ends right after the call, as the program does, and sends the
// count through a pipe.
TEST_F(SslRecordSession, TheCountOfAWriteTheProgramsEndCutsShortIsWhatThePeerGot) {
    constexpr int kRuns = 10;
    for (uint8_t mode : {1, 2}) {
        PythonPeer peer(CountsSlowly(kRuns));
        ASSERT_GT(peer.port, 0);
        for (int run = 0; run < kRuns; ++run) {
            SCOPED_TRACE("block mode " + std::to_string(mode) + ", run " + std::to_string(run));
            int told[2];
            ASSERT_EQ(pipe(told), 0);
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                NoteEndingOnSigterm();
                if (Start(peer.port, mode) != QOR_O_K)
                    _exit(2);
                int room = 65536;
                setsockopt(sock_.socketNo, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
                const std::string data(16 << 20, 'w'); // lives until _exit
                (void)!write(told[1], "w", 1);
                int32_t n = -1;
                SSSL_RC rc = QorSSLWrite(hdl_, data.data(), static_cast<int32_t>(data.size()), -1, &n);
                // What the peer sent after the start (session tickets) is
                // read, so that the close ends the stream, not a reset.
                char sink[4096];
                while (recv(sock_.socketNo, sink, sizeof sink, MSG_DONTWAIT) > 0) {
                }
                (void)!write(told[1], &n, sizeof n);
                _exit(rc == SSSLRC_EWOULDBLOCK ? 0 : 1);
            }
            close(told[1]);
            char byte = 0, line[32] = {};
            // A child that never started leaves the peer nothing to print.
            const bool under_way = ::read(told[0], &byte, 1) == 1 &&
                                   std::fgets(line, sizeof line, peer.out) != nullptr &&
                                   std::strcmp(line, "first\n") == 0;
            if (under_way)
                usleep(static_cast<useconds_t>(23 * run) * 1000);
            kill(child, SIGTERM);
            int32_t n = -1;
            EXPECT_EQ(::read(told[0], &n, sizeof n), static_cast<ssize_t>(sizeof n));
            close(told[0]);
            int status = -1;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(under_way) << "the peer printed " << line;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            ASSERT_NE(std::fgets(line, sizeof line, peer.out), nullptr);
            EXPECT_GT(n, 0);
            EXPECT_EQ(std::atol(line), n);
        }
    }
}

// What a peer printed until `count` bytes `mark` were among it, its output
// ended or nothing came for 20 seconds: read from the pipe's descriptor, so
// that the rest remains for the stream.
std::string TakeUntil(FILE *out, char mark, int64_t count) {
    std::string taken;
    int64_t seen = 0;
    pollfd from{fileno(out), POLLIN, 0};
    char buf[4096];
    while (seen < count && poll(&from, 1, 20000) == 1) {
        ssize_t n = ::read(from.fd, buf, sizeof buf);
        if (n <= 0)
            break;
        taken.append(buf, static_cast<size_t>(n));
        seen += std::count(buf, buf + n, mark);
    }
    return taken;
}

// Waits until the writer on the connection fd waits for a peer that takes
// nothing more: the bytes it has queued stay the same for 100 ms (at most
// 10 s, and not at all once the test's peer fell silent).
void AwaitStalledWriter(int fd) {
    int before = -1;
    for (int i = 0; i < 100 && !testsupport::PeerFellSilent(); ++i) {
        usleep(100 * 1000);
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) != 0 || (queued > 0 && queued == before))
            return;
        before = queued;
    }
}

// A write that the program's end cuts short while the peer takes nothing
// more, through a small send buffer: the session sends nothing after it
// (the peer has taken what reached it by then, so there would be room), so
// the peer decrypts every record it got and then sees the connection end,
// never a record it cannot decrypt (a close_notify under the sequence
// number of a dropped record); and the -71 count is the plaintext of the
// records it got, also where a negotiated maximum fragment length makes the
// records shorter than 16 KiB.  The peer is s_client, stalled until the cut:
// the test reads the pipe it prints the data to only then.
TEST_F(SslRecordSession, AfterAWriteTheProgramsEndCutShortThePeerSeesTheConnectionEnd) {
    const struct {
        uint8_t mode;
        int maxfrag; // 0: none asked for, records of 16 KiB
    } cases[] = {{1, 0}, {2, 0}, {1, 512}, {2, 512}, {1, 4096}, {2, 4096}};
    for (const auto &c : cases) {
        SCOPED_TRACE("block mode " + std::to_string(c.mode) + ", maximum fragment length " + std::to_string(c.maxfrag));
        int port = 0;
        int listener = Listen(&port);
        ASSERT_GE(listener, 0);
        const std::string maxfrag = c.maxfrag != 0 ? " -maxfraglen " + std::to_string(c.maxfrag) : "";
        OpensslPeer peer(PseDir(), "openssl s_client -quiet" + maxfrag + " -connect 127.0.0.1:" + std::to_string(port),
                         nullptr);
        int fd = ssltest::Accept(listener);
        close(listener);
        ASSERT_GE(fd, 0);
        int told[2], go[2];
        ASSERT_EQ(pipe(told), 0);
        ASSERT_EQ(pipe(go), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            NoteEndingOnSigterm();
            if (Serve(fd, c.mode) != QOR_O_K)
                _exit(2);
            int room = 8192;
            setsockopt(sock_.socketNo, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
            const std::string data(16 << 20, '~'); // lives until _exit
            (void)!write(told[1], "w", 1);
            int32_t n = -1;
            SSSL_RC rc = QorSSLWrite(hdl_, data.data(), static_cast<int32_t>(data.size()), -1, &n);
            (void)!write(told[1], &n, sizeof n);
            char byte = 0;
            (void)!read(go[0], &byte, 1);
            int32_t none = 0;
            SSSL_RC codes[] = {QorSSLWrite(hdl_, data.data(), 1, -1, &none), QorSSLSessionDone(&hdl_)};
            (void)!write(told[1], codes, sizeof codes);
            _exit(rc == SSSLRC_EWOULDBLOCK ? 0 : 1);
        }
        close(told[1]);
        close(go[0]);
        char byte = 0;
        EXPECT_EQ(::read(told[0], &byte, 1), 1);
        AwaitStalledWriter(fd);
        kill(child, SIGTERM);
        close(fd); // the child's copy is the connection
        int32_t n = -1;
        EXPECT_EQ(::read(told[0], &n, sizeof n), static_cast<ssize_t>(sizeof n));
        // The peer takes what reached it, so that the session's end finds
        // room for a record.
        std::string out = TakeUntil(peer.out, '~', n);
        (void)!write(go[1], "g", 1);
        close(go[1]);
        SSSL_RC codes[2] = {};
        EXPECT_EQ(::read(told[0], codes, sizeof codes), static_cast<ssize_t>(sizeof codes));
        close(told[0]);
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        if (c.mode == 1) { // the record on its way was dropped: a later write and the end send nothing
            EXPECT_EQ(codes[0], SSSLERR_SSL_WRITE);
            EXPECT_EQ(codes[1], SSSLERR_UNSENT_CLNOTIFY);
        }
        out += peer.Rest();
        const auto got = std::count(out.begin(), out.end(), '~');
        out.erase(std::remove(out.begin(), out.end(), '~'), out.end());
        EXPECT_GT(n, 0);
        EXPECT_EQ(got, n) << out;
        // The peer's only complaint is the end of the connection.
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            if (line.find(":error:") != std::string::npos) {
                EXPECT_NE(line.find("unexpected eof"), std::string::npos) << out;
            }
    }
}

} // namespace
