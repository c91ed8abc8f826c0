// A connection of a test to its peer on which nothing moved for
// testsupport::kPeerWaitSeconds is shut down and fails its test: on
// loopback pairs of the test's own, beside connections that must be left
// alone; and in each test that waits on a peer program without a limit of
// its own, run again with every peer a stand-in that takes the connection
// and never answers, so that each fails instead of waiting on to the
// executable's time limit.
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
#include "support/peerwait.h"
#include "support/scratch.h"
#include "tcp_pair.h"

namespace {

// One test of this program run in a child process, in a process group of
// its own with the peers it starts; its standard output and standard error
// read from `out` until it has told what is looked for or ended.
struct SilenceRun {
    std::string test;
    pid_t pid = -1;
    int out = -1;
    std::string text;
    bool ended = false; // its output ended: the run is over
};

// Starts the test alone with silent stand-ins for its peers, this run's
// PKI and its scratch folders in `scratch`, which outlives the run.
// GoogleTest's variables stay out of its environment, so that it runs as
// named and writes no report where the calling run writes its own.
SilenceRun StartWithSilentPeers(const std::string &test, const std::string &scratch) {
    SilenceRun run;
    run.test = test;
    std::string program = "/proc/self/exe", filter = "--gtest_filter=" + test;
    std::vector<std::string> given{std::string(ssltest::kSilentPeersVariable) + "=1",
                                   std::string(ssltest::kMadePkiVariable) + "=" + ssltest::Pki(), "TMPDIR=" + scratch};
    std::vector<char *> argv{program.data(), filter.data(), nullptr};
    std::vector<char *> envp;
    for (std::string &entry : given)
        envp.push_back(entry.data());
    for (char **e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "GTEST_", 6) != 0 && std::strncmp(*e, "TMPDIR=", 7) != 0)
            envp.push_back(*e);
    envp.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return run;
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    run.pid = fork();
    if (run.pid == 0) {
        setpgid(0, 0);
        dup2(nothing, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (run.pid > 0)
        setpgid(run.pid, run.pid);
    close(nothing);
    close(fds[1]);
    run.out = fds[0];
    return run;
}

// Ends what is left of the run's process group and collects the run.
void EndRun(SilenceRun *run) {
    if (run->out >= 0)
        close(run->out);
    run->out = -1;
    if (run->pid <= 0)
        return;
    kill(-run->pid, SIGKILL);
    while (waitpid(run->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    run->pid = -1;
}

// Reads the runs' output until each has told `told` or ended, or until the
// guard has run out, ending each run that is through.
void ReadUntilTold(std::vector<SilenceRun> *runs, const char *told, std::chrono::seconds guard) {
    const auto until = std::chrono::steady_clock::now() + guard;
    for (;;) {
        std::vector<pollfd> pipes;
        std::vector<SilenceRun *> reading;
        for (SilenceRun &run : *runs)
            if (run.out >= 0) {
                pipes.push_back({run.out, POLLIN, 0});
                reading.push_back(&run);
            }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (pipes.empty() || left.count() <= 0)
            return;
        if (poll(pipes.data(), pipes.size(), static_cast<int>(left.count())) < 0 && errno != EINTR)
            return;
        for (size_t i = 0; i < pipes.size(); ++i) {
            if (pipes[i].revents == 0)
                continue;
            SilenceRun *run = reading[i];
            char buf[4096];
            const ssize_t n = read(run->out, buf, sizeof buf);
            if (n > 0)
                run->text.append(buf, static_cast<size_t>(n));
            run->ended = n == 0;
            if (run->ended || run->text.find(told) != std::string::npos)
                EndRun(run);
        }
    }
}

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

// Of three watched connections, the one on which nothing moves is shut
// down with a failure that names it.  The other two, watched from before
// it, would go first under a watch that went wrong: one over which a byte
// comes every few seconds, and the socket that a watched descriptor names
// once it was closed and used again.
TEST(SslPeerSilence, OnlyAConnectionQuietForTheWholeWaitIsShutDown) {
    ssltest::TcpPair moving, closed, reused, silent;
    ASSERT_TRUE(moving.b >= 0 && closed.b >= 0 && reused.b >= 0 && silent.b >= 0);
    testsupport::WatchPeerConnection(moving.a);
    Trickle trickle(moving.b);
    testsupport::WatchPeerConnection(closed.a);
    ASSERT_EQ(dup2(reused.a, closed.a), closed.a); // closes the watched socket
    testsupport::WatchPeerConnection(silent.a);
    pollfd shut{silent.a, POLLIN, 0};
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(EXPECT_EQ(poll(&shut, 1, 4 * testsupport::kPeerWaitSeconds * 1000), 1)
                                               << "the silent connection is open",
                                           testsupport::kSilentPeerFailure);
    char byte;
    EXPECT_EQ(recv(silent.a, &byte, 1, MSG_DONTWAIT), 0);
    EXPECT_TRUE(Established(moving.a));
    EXPECT_TRUE(Established(closed.a));
}

TEST(SslPeerSilence, EachTestWaitingOnAPeerFailsOnceItFallsSilent) {
    // A client's stand-in connects and says nothing; a server's takes the
    // connection and answers nothing.
    const char *const tests[] = {
        "SsslHandshakeNames.AlpnFromConnectionOrContext",
        "SsslHandshakeNames.TargetAgainstTheServersCertificate",
        "SslCacheTls.SecondConnectionResumesTheCachedSession",
        // The suite's captures of s_client come before each of its tests.
        "SsslClientHello.HellosOfOpensslClients",
        "SsslClientHello.SplitOrDoubledHelloGivesNoName",
        "SsslClientHello.BrokenAndForeignRecords",
        "SsslClientHello.ServerSessionRecordsTheName",
        "SslRecordSession.BlockMode1ClientTalksToSServerAndClosesWithCloseNotify",
        "SslRecordSession.OneMebibyteEachWayIntact",
        "SslRecordSession.AFilledBufferReportsThePendingPlaintext",
        "SslRecordSession.DataBeforeThePeersCloseComesFirstAndTheEndIsQuiet",
        "SslRecordSession.BlockingCallsEndWithTheirTimeLimit",
        "SslRecordSession.ABlockingWriteWhoseTimeRunsOutTellsWhatItWrote",
        "SslRecordSession.ABlockingCallReturnsWhenTheProgramEnds", // in a forked child
        "SslRecordSession.AWriteThatNeverWaitsStopsWhenTheProgramEnds",
        "SslRecordSession.TheCountOfAWriteTheProgramsEndCutsShortIsWhatThePeerGot",
        "SslRecordSession.AfterAWriteTheProgramsEndCutShortThePeerSeesTheConnectionEnd",
        "SslHandshake.ClientJudgesTheServer",
        "SslHandshake.ZeroByteInACertificateNameIsNoMatch",
        "SslHandshake.EstablishedSessionIsTracedAndEndsWithCloseNotify",
        "SslHandshake.SecondSessionResumesFromTheClientCache",
        "SslHandshake.PeerChainAndItsRoot",
        "SslHandshake.ServerJudgesTheClient",
        "SslHandshake.PrefilledServerSessionStartsInBlockMode1",
        "SslHandshake.BundleServerChoosesTheCertificateByServerName",
        "SsslSniOnTheWire.TargetGoesOutUnlessBlockListed",
        "SsslSniOnTheWire.AlpnListAgreesWithTheServer",
        "SslNonBlocking.ReadOnASessionStartedBlockingIsRefused",
        "SslQueries.WhatAnEstablishedSessionKnowsOfItsPeer",
        "SslQueries.PendingDataOfTheLastRead",
        "SslQueries.SecondOfTwoCachedClientSessionsIsResumed",
    };
    // All at once: each waits, idle, for as long as the others.  The guard
    // only stops runs that would wait for ever; it leaves a loaded machine
    // minutes to start them and make their keys.
    testsupport::ScratchDir scratch;
    std::vector<SilenceRun> runs;
    for (const char *test : tests)
        runs.push_back(StartWithSilentPeers(test, scratch.path()));
    ReadUntilTold(&runs, testsupport::kSilentPeerFailure, std::chrono::seconds(4 * testsupport::kPeerWaitSeconds));
    for (SilenceRun &run : runs) {
        const bool told = run.text.find(testsupport::kSilentPeerFailure) != std::string::npos;
        EXPECT_TRUE(told) << run.test << (run.ended ? " ended" : " was still waiting")
                          << " without failing on its silent peer:\n"
                          << run.text;
        EndRun(&run);
    }
}

} // namespace
