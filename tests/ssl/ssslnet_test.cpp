// Socket work of the SSL provider over real loopback sockets: block modes,
// connection status, readiness waits and their time budget, and the send
// and receive loops with their would-block, close and failure answers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ssl/ssslnet.h"
#include "trace_capture.h"

namespace {

int64_t NowMs() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

bool Blocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0; }

// A connected pair of stream sockets; ours is non-blocking, as the record
// engine runs it.  A session record whose socket is ours.
class SslNet : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(SiInit(nullptr), SI_OK); // a closed peer must give EPIPE, not end the process
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        sock_ = {fds[0], SI_AF_UNIX, SI_SOCK_STREAM, 0};
        peer_ = fds[1];
        ASSERT_EQ(fcntl(sock_.socketNo, F_SETFL, O_NONBLOCK), 0);
        hdl_.sock_in_use = &sock_;
        hdl_.block_mode = 1;
    }
    void TearDown() override {
        close(sock_.socketNo);
        if (peer_ != -1)
            close(peer_);
    }
    void PeerSends(const std::string &bytes) {
        ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void ClosePeer() {
        close(peer_);
        peer_ = -1;
    }
    // A child process that sends bytes to ours after a pause, then exits.
    // The pause counts from this function's return, not from the fork: a
    // fork of a large (sanitized) process can return to the parent later
    // than the child starts, which would shorten the wait a test measures.
    pid_t PeerSendsLater(int delay_ms, const std::string &bytes, bool then_close) {
        int go[2];
        if (pipe(go) != 0)
            return -1;
        pid_t pid = fork();
        if (pid == 0) {
            close(go[1]);
            char c;
            if (read(go[0], &c, 1) != 1)
                _exit(1);
            usleep(delay_ms * 1000);
            if (write(peer_, bytes.data(), bytes.size()) < 0)
                _exit(1);
            if (then_close)
                shutdown(peer_, SHUT_WR);
            _exit(0);
        }
        close(go[0]);
        if (then_close)
            ClosePeer(); // the child holds the last reference
        if (write(go[1], "g", 1) != 1)
            ADD_FAILURE() << "the peer process was not started";
        close(go[1]);
        return pid;
    }
    void Reap(pid_t pid) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    SI_SOCK sock_{};
    int peer_ = -1;
    SSSL_SESSION hdl_{};
};

// ---- Block mode and status ----

TEST_F(SslNet, SocketBlockModeSwitchesAndRefusesBadSockets) {
    EXPECT_EQ(QorISSLSiSetBlockmode(&sock_, 1), QOR_O_K);
    EXPECT_TRUE(Blocking(sock_.socketNo));
    EXPECT_EQ(QorISSLSiSetBlockmode(&sock_, 0), QOR_O_K);
    EXPECT_FALSE(Blocking(sock_.socketNo));
    EXPECT_EQ(QorISSLSiSetBlockmode(nullptr, 1), SSSLERR_NEED_SI_SOCK);
    SI_SOCK closed = {-1, SI_AF_UNIX, SI_SOCK_STREAM, 0};
    EXPECT_EQ(QorISSLSiSetBlockmode(&closed, 1), SSSLERR_BAD_SI_SOCK);
}

// Every answer of the socket layer: a code it should never give leaves the
// socket's mode unknown and must not pass for success.
TEST_F(SslNet, BlockModeResultOfEverySocketCode) {
    const struct {
        SI_RC sirc;
        SSSL_RC rc;
        bool unexpected;
    } cases[] = {
        {SI_OK, QOR_O_K, false},
        {SI_ECONN_BROKEN, SSSLRC_CONN_CLOSED, false},
        {SI_EINVAL, SSSLERR_BAD_SI_SOCK, false},
        {SI_EINVAL_SOCK, SSSLERR_BAD_SI_SOCK, false},
        {SI_ESYSCALL, SSSLERR_BAD_SI_SOCK, true},
        {SI_EMEMORY, SSSLERR_BAD_SI_SOCK, true},
        {9, SSSLERR_BAD_SI_SOCK, true}, // a code without name
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sirc);
        TraceCapture trace(1);
        EXPECT_EQ(QorISSLSiBlockmodeResult(7, 1, c.sirc), c.rc);
        std::string text = trace.Take();
        EXPECT_EQ(text.find("(Unexpected rval) SSL:SiSetBlockMode(sock=7, block=TRUE)==") != std::string::npos,
                  c.unexpected)
            << text;
    }
    TraceCapture trace(2);
    QorISSLSiBlockmodeResult(3, 0, SI_EINVAL_SOCK);
    EXPECT_EQ(trace.Take(), "  SSL:SiSetBlockMode(sock=3, block=FALSE)==2 (SI_EINVAL_SOCK)\n");
}

TEST_F(SslNet, SocketStatusSeesDataIdleAndClose) {
    EXPECT_EQ(QorISSLSiSockGetStatus(&sock_, 0), QOR_O_K); // idle
    PeerSends("x");
    EXPECT_EQ(QorISSLSiSockGetStatus(&sock_, 0), QOR_O_K);
    char c;
    ASSERT_EQ(read(sock_.socketNo, &c, 1), 1); // the peek left the byte
    ClosePeer();
    EXPECT_EQ(QorISSLSiSockGetStatus(&sock_, 0), SSSLRC_CONN_CLOSED);
    EXPECT_EQ(QorISSLSiSockGetStatus(nullptr, 0), SSSLERR_NEED_SI_SOCK);
}

// A blocking socket is peeked at without blocking and left blocking; a
// non-blocking one stays non-blocking.
TEST_F(SslNet, ConnectionCheckKeepsTheSocketMode) {
    for (uint8_t mode : {uint8_t{2}, uint8_t{1}}) {
        SCOPED_TRACE(mode);
        hdl_.block_mode = mode;
        ASSERT_EQ(QorISSLSiSetBlockmode(&sock_, mode == 2), QOR_O_K);
        int32_t limit = 0;
        EXPECT_EQ(QorISSLNetCheck(&hdl_, &limit), QOR_O_K);
        EXPECT_EQ(Blocking(sock_.socketNo), mode == 2);
    }
}

// A connection with a byte waiting answers with most of an ample limit
// left, however long a busy machine takes to run the check.
TEST_F(SslNet, ConnectionCheckWaitsWithinItsLimit) {
    constexpr int32_t kAmple = 60000;
    int32_t limit = 30;
    EXPECT_EQ(QorISSLNetCheck(&hdl_, &limit), SSSLRC_EWOULDBLOCK);
    EXPECT_EQ(limit, 0);
    PeerSends("y");
    limit = kAmple;
    EXPECT_EQ(QorISSLNetCheck(&hdl_, &limit), QOR_O_K);
    EXPECT_GT(limit, kAmple / 2);
    ClosePeer();
    limit = kAmple;
    // The byte is still there: the connection answers alive until it is read.
    EXPECT_EQ(QorISSLNetCheck(&hdl_, &limit), QOR_O_K);
    char c;
    ASSERT_EQ(read(sock_.socketNo, &c, 1), 1);
    EXPECT_EQ(QorISSLNetCheck(&hdl_, &limit), SSSLRC_CONN_CLOSED);
}

// ---- Readiness waits ----

TEST_F(SslNet, WaitWithoutTimeAnswersAtOnceWithoutPolling) {
    TraceCapture trace(2);
    int revents = -1;
    int32_t limit = 0;
    EXPECT_EQ(QorISSLSiPeek(&sock_, QORSSL_EVT_READ, &revents, &limit), 0); // nothing to read, still "ready"
    EXPECT_EQ(revents, 0);
    EXPECT_EQ(trace.Take(),
              "  --> SSL:SiPoll(sock=" + std::to_string(sock_.socketNo) + ", evt=R, timeout=   0 ms) Huh!?\n");
    EXPECT_EQ(QorISSLSiPeek(nullptr, QORSSL_EVT_READ, &revents, &limit), 1);
}

// The budget shrinks by the time slept: compared with the test's own
// clock, not with a fixed figure.  The budget is ample, so that the wait
// ends with the peer's byte however late a busy machine lets it come.
TEST_F(SslNet, WaitSpendsTheTimeItSlept) {
    constexpr int32_t kBudget = 600000;
    pid_t child = PeerSendsLater(100, "z", false);
    int revents = 0;
    int32_t limit = kBudget;
    int64_t start = NowMs();
    EXPECT_EQ(QorISSLSiPeek(&sock_, QORSSL_EVT_READ, &revents, &limit), 0);
    int64_t slept = NowMs() - start;
    Reap(child);
    EXPECT_NE(revents & SI_POLLIN, 0);
    EXPECT_GE(slept, 90);
    // The layer's own clock runs inside the test's window, so it counts at
    // most what the test counted (plus a millisecond of rounding) and at
    // least the peer's delay, however loaded the machine is.
    EXPECT_GE(limit, kBudget - slept - 1);
    EXPECT_LE(limit, kBudget - 90);

    int32_t out_limit = 40;
    EXPECT_EQ(QorISSLSiPeek(&sock_, QORSSL_EVT_WRITE, &revents, &out_limit), 0);
    EXPECT_NE(revents & SI_POLLOUT, 0);
    char c;
    ASSERT_EQ(read(sock_.socketNo, &c, 1), 1);
    limit = 30;
    EXPECT_EQ(QorISSLSiPeek(&sock_, QORSSL_EVT_READ, &revents, &limit), SI_ETIMEOUT);
    EXPECT_EQ(limit, 0);
    EXPECT_EQ(revents, 0);
}

TEST(SslNetTimer, ElapsedMillisecondsAndClockJumps) {
    // At most what the test's own clock counted around it (plus a
    // millisecond of rounding), however long a busy machine took.
    const int64_t before = NowMs();
    timeval start;
    start_lrtimer(&start);
    const int64_t elapsed = read_lrtimer(&start);
    EXPECT_LE(elapsed, NowMs() - before + 1);
    timeval future = start;
    future.tv_sec += 100;
    EXPECT_EQ(read_lrtimer(&future), 0); // the clock went back
    timeval past = start;
    past.tv_sec -= 5;
    past.tv_usec = start.tv_usec;
    EXPECT_GE(read_lrtimer(&past), 5000);
    past.tv_sec = start.tv_sec - 2147485;
    EXPECT_EQ(read_lrtimer(&past), 0);
}

// ---- Transfer ----

TEST_F(SslNet, ReceiveStopsOnceTheMinimumArrived) {
    PeerSends("1234567");
    char buf[16];
    int32_t got = -1, limit = -1;
    EXPECT_EQ(QorISSLNetRead(&hdl_, buf, 16, 5, &limit, &got), QOR_O_K);
    EXPECT_EQ(got, 7);
    EXPECT_EQ(std::string(buf, 7), "1234567");

    // A minimum of 0 reads nothing; the argument checks come first.
    PeerSends("abc");
    EXPECT_EQ(QorISSLNetRead(&hdl_, buf, 16, 0, &limit, &got), QOR_O_K);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(QorISSLNetRead(&hdl_, buf, 0, 0, &limit, &got), SSSLERR_INTERNAL_BUG);
    SSSL_SESSION unbound{};
    EXPECT_EQ(QorISSLNetRead(&unbound, buf, 16, 1, &limit, &got), SSSLERR_INTERNAL_BUG);
    EXPECT_EQ(QorISSLNetRead(&hdl_, buf, 3, 3, &limit, &got), QOR_O_K);
    EXPECT_EQ(std::string(buf, 3), "abc");
}

TEST_F(SslNet, ReceiveWithoutDataWouldBlock) {
    char buf[8];
    int32_t got = -1, limit = 0;
    EXPECT_EQ(QorISSLNetRead(&hdl_, buf, 8, 1, &limit, &got), SSSLRC_EWOULDBLOCK);
    EXPECT_EQ(got, 0);
    PeerSends("ab");
    limit = 30;
    EXPECT_EQ(QorISSLNetRead(&hdl_, buf, 8, 4, &limit, &got), SSSLRC_EWOULDBLOCK);
    EXPECT_EQ(got, 2); // kept, and counted
    EXPECT_EQ(limit, 0);
}

// The peer closes while the minimum is still missing: -10 with the bytes
// that did arrive.
TEST_F(SslNet, PeerClosingDuringTheMinimumCountsWhatArrived) {
    pid_t child = PeerSendsLater(50, "abc", true);
    char buf[16];
    int32_t got = -1, limit = -1;
    EXPECT_EQ(QorISSLNetRead(&hdl_, buf, 16, 5, &limit, &got), SSSLRC_CONN_CLOSED);
    Reap(child);
    EXPECT_EQ(got, 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
}

TEST_F(SslNet, SendAnswersForWouldBlockAndClosedPeer) {
    int32_t sent = -1, limit = 0;
    EXPECT_EQ(QorISSLNetWrite(&hdl_, "", 0, &limit, &sent), QOR_O_K);
    EXPECT_EQ(sent, 0);
    SSSL_SESSION unbound{};
    EXPECT_EQ(QorISSLNetWrite(&unbound, "x", 1, &limit, &sent), SSSLERR_NEED_SI_SOCK);

    // Nobody reads: the socket fills, and what went out is counted.
    std::vector<char> big(8 << 20, 'q');
    EXPECT_EQ(QorISSLNetWrite(&hdl_, big.data(), static_cast<int32_t>(big.size()), &limit, &sent), SSSLRC_EWOULDBLOCK);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<int32_t>(big.size()));
    limit = 30;
    EXPECT_EQ(QorISSLNetWrite(&hdl_, big.data(), 1000, &limit, &sent), SSSLRC_EWOULDBLOCK);
    EXPECT_EQ(limit, 0);

    ClosePeer();
    limit = -1;
    EXPECT_EQ(QorISSLNetWrite(&hdl_, "x", 1, &limit, &sent), SSSLRC_CONN_CLOSED);
}

// A large buffer against a reader that takes it slowly: the loop waits for
// room as often as needed and every byte arrives in order.
TEST_F(SslNet, SendWaitsForRoomUntilAllIsOut) {
    constexpr size_t SIZE = 4 << 20;
    std::vector<char> data(SIZE);
    for (size_t i = 0; i < SIZE; ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);
    pid_t pid = fork();
    if (pid == 0) {
        // Reads everything, then answers whether it matched.
        std::vector<char> got;
        char buf[65536];
        ssize_t n;
        while ((n = read(peer_, buf, sizeof buf)) > 0)
            got.insert(got.end(), buf, buf + n);
        char verdict = got == data ? 'Y' : 'N';
        _exit(write(peer_, &verdict, 1) == 1 ? 0 : 1);
    }
    int32_t sent = 0, limit = -1;
    EXPECT_EQ(QorISSLNetWrite(&hdl_, data.data(), SIZE, &limit, &sent), QOR_O_K);
    EXPECT_EQ(sent, static_cast<int32_t>(SIZE));
    shutdown(sock_.socketNo, SHUT_WR);
    char verdict = 0;
    int32_t got = 0;
    EXPECT_EQ(QorISSLNetRead(&hdl_, &verdict, 1, 1, &limit, &got), QOR_O_K);
    EXPECT_EQ(verdict, 'Y');
    Reap(pid);
}

// ---- Network handles ----

TEST(SslNetNi, HandleModeStatusAndSocket) {
    ASSERT_EQ(NiInit(), QOR_O_K);
    uint16_t port = 0;
    NI_HDL lis = -1, cli = -1, srv = -1;
    ASSERT_EQ(NiServerHandleForPort(&port, &lis), QOR_O_K);
    ASSERT_EQ(NiRawHandleForProto("127.0.0.1", std::to_string(port).c_str(), NI_PROTO_FAM_IPv4, -1, &cli), QOR_O_K);
    ASSERT_EQ(NiAcceptEx(lis, -1, &srv, nullptr, nullptr), QOR_O_K);

    EXPECT_EQ(QorISSLNiSetBlockmode(-1, 1), SSSLERR_NEED_NI_HDL);
    EXPECT_EQ(QorISSLNiSetBlockmode(cli, 0), QOR_O_K);
    SI_SOCK sock{};
    ASSERT_EQ(QorISSLGetSiSockFromNiHdl(cli, &sock), QOR_O_K);
    EXPECT_FALSE(Blocking(sock.socketNo));
    EXPECT_EQ(QorISSLNiSetBlockmode(cli, 1), QOR_O_K);
    EXPECT_TRUE(Blocking(sock.socketNo));
    EXPECT_EQ(QorISSLNiHdlGetStatus(cli, 1), QOR_O_K);

    {
        TraceCapture trace(2);
        EXPECT_EQ(QorISSLNiSetBlockmode(2047, 1), SSSLERR_BAD_NI_HDL);
        EXPECT_EQ(QorISSLGetSiSockFromNiHdl(2047, &sock), SSSLERR_BAD_NI_HDL);
        std::string text = trace.Take();
        EXPECT_NE(text.find("NiHdlSetBlockmode(ni_hdl=2047,block=TRUE)==-8 ("), std::string::npos) << text;
        EXPECT_NE(text.find("QorISSLGetSiSockFromNiHdl(): NiGetSiSock(ni_hdl=2047)==-8 ("), std::string::npos) << text;
    }

    NiCloseHandle(srv);
    EXPECT_EQ(QorISSLNiHdlGetStatus(cli, 1), SSSLRC_CONN_CLOSED);
    NiCloseHandle(cli);
    NiCloseHandle(lis);
    NiExit();
}

} // namespace
