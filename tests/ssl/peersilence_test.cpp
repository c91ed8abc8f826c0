// A connection of a test to its peer on which nothing moved for
// testsupport::kPeerWaitSeconds is shut down and fails its test, whose
// other waits on its peers then give up: on loopback pairs of the test's
// own, beside connections that must be left alone; and in every other test
// of this program, run again with every peer a stand-in that takes the
// connection and never answers, so that each that waits on a peer fails
// instead of waiting on to the executable's time limit.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peer_fixture.h"
#include "pki_fixture.h"
#include "support/peersilence.h"
#include "support/peerwait.h"
#include "support/scratch.h"
#include "tcp_pair.h"

namespace {

// Whether the connection of fd is still established both ways (not shut
// down).
bool Established(int fd) {
    tcp_info info{};
    socklen_t len = sizeof info;
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && info.tcpi_state == TCP_ESTABLISHED;
}

// A byte on the connection every few seconds until the object goes.
class Trickle {
  public:
    explicit Trickle(int fd)
        : sender_([this, fd] {
              std::unique_lock<std::mutex> hold(lock_);
              while (!stop_.wait_for(hold, std::chrono::seconds(5), [this] { return stopped_; }))
                  (void)!send(fd, "x", 1, MSG_NOSIGNAL);
          }) {}
    ~Trickle() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopped_ = true;
        }
        stop_.notify_one();
        sender_.join();
    }

  private:
    std::mutex lock_;
    std::condition_variable stop_;
    bool stopped_ = false;
    std::thread sender_;
};

// Of three watched connections, the one on which nothing moves fails the
// test with a line that names it.  The other two, watched from before it,
// would be named first under a watch that went wrong: one over which a byte
// comes every few seconds, and the socket that a watched descriptor names
// once it was closed and used again, which is no longer watched and stays
// open.  The test's peer fell silent then: the moving connection is shut
// down with the silent one, one watched later is shut down at once, a wait
// for a connection gives up though one is there, and a write to the shut
// connection fails instead of ending the run by SIGPIPE.
TEST(SslPeerSilence, OnceAConnectionIsQuietForTheWholeWaitTheTestsWaitsGiveUp) {
    ssltest::TcpPair moving, closed, reused, silent, later;
    ASSERT_TRUE(moving.b >= 0 && closed.b >= 0 && reused.b >= 0 && silent.b >= 0 && later.b >= 0);
    testsupport::WatchPeerConnection(moving.a);
    Trickle trickle(moving.b);
    testsupport::WatchPeerConnection(closed.a);
    ASSERT_EQ(dup2(reused.a, closed.a), closed.a); // closes the watched socket
    testsupport::WatchPeerConnection(silent.a);
    const std::string named =
        "the peer of the connection " + testsupport::ConnectionEnds(silent.a) + " " + testsupport::kSilentPeerFailure;
    pollfd shut{silent.a, POLLIN, 0};
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(EXPECT_EQ(poll(&shut, 1, 4 * testsupport::kPeerWaitSeconds * 1000), 1)
                                               << "the silent connection is open",
                                           named);
    char byte;
    EXPECT_EQ(recv(silent.a, &byte, 1, MSG_DONTWAIT), 0);
    EXPECT_TRUE(Established(closed.a));
    EXPECT_TRUE(testsupport::PeerFellSilent());
    EXPECT_FALSE(Established(moving.a));
    testsupport::WatchPeerConnection(later.a);
    EXPECT_FALSE(Established(later.a));
    int port = 0;
    const int listener = ssltest::Listen(&port);
    const int client = ssltest::Connect(port); // waits in the listener's queue
    ASSERT_GE(client, 0);
    EXPECT_EQ(testsupport::AcceptWithin(listener), -1);
    errno = 0;
    EXPECT_EQ(write(silent.a, "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(client);
    close(listener);
}

// Every other test of this program, with silent stand-ins for its peers
// and a wait of 12 s, 24 runs at once: each test alone with the full wait,
// all in turn, would take an hour.
TEST(SslPeerSilence, EachTestWaitingOnAPeerFailsOnceItFallsSilent) {
    testsupport::ExpectEachTestFailsOnceItsPeerFellSilent(
        24, 12, {std::string(ssltest::kMadePkiVariable) + "=" + ssltest::Pki()});
}

} // namespace
