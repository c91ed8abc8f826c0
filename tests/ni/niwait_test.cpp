// Readiness waits, sleeping, block mode and the status of a connection.
#include <chrono>

#include "ni/ni_support.h"

namespace {

using nitest::MillisSince;
using nitest::NiFixture;
using nitest::SleepsOfThisThread;
using Clock = std::chrono::steady_clock;

TEST_F(NiFixture, PeekModesAndListenHandles) {
    SI_SOCK server;
    NITAB *p = Connected(&server);
    EXPECT_EQ(NiPeekEx(p->mHdl, 3, 0, 0), NIEINVAL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiPeekEx: parameter invalid (mode != NI_READ && mode != NI_WRITE)");
    // Nothing has been sent, so a wait of 0 ms ends as NIETIMEOUT, which here means "not ready"
    // and not a broken connection. Writing is possible at once because the send buffer is empty.
    EXPECT_EQ(NiPeek(p->mHdl, 0), NIETIMEOUT);
    EXPECT_EQ(NiWriteOK(p->mHdl, 0), QOR_O_K);

    uint16_t port;
    NITAB *lis = ListenHandle(&port);
    // The count of this thread's sleeps, not the clock, shows that the 5000 ms were not waited, so
    // a slow machine cannot fail the test.
    const long sleeps = SleepsOfThisThread();
    EXPECT_EQ(NiPeekEx(lis->mHdl, NI_WRITE, 0, 5000), NIETIMEOUT);
    EXPECT_EQ(SleepsOfThisThread(), sleeps) << "waited instead of answering at once";
    EXPECT_EQ(NiPeek(lis->mHdl, 0), NIETIMEOUT);
    SiClose(&server);
}

TEST_F(NiFixture, ClosedPeerReadsAsReady) {
    SI_SOCK server;
    NITAB *p = Connected(&server);
    SiClose(&server);
    // End of file makes a socket readable, so the peek alone cannot tell a closed peer from
    // waiting data; the status call can.
    EXPECT_EQ(NiPeek(p->mHdl, 2000), QOR_O_K);
    EXPECT_EQ(NiIHdlGetStatus(p), NIECONN_BROKEN);
}

TEST_F(NiFixture, StatusLeavesTheByteAndTheBlockMode) {
    SI_SOCK server;
    NITAB *p = Connected(&server);
    ASSERT_EQ(NiIBlockMode(p, 1, 1), QOR_O_K);
    EXPECT_EQ(NiIHdlGetStatus(p), NIETIMEOUT);
    uint32_t sent = 0;
    ASSERT_EQ(SiSend(&server, "x", 1, 0, &sent), SI_OK);
    // Waits until the byte has arrived, otherwise the status could still be NIETIMEOUT.
    ASSERT_EQ(NiPeek(p->mHdl, 2000), QOR_O_K);
    EXPECT_EQ(NiIHdlGetStatus(p), QOR_O_K);
    // The slot's field and the descriptor's own flag are checked separately, as one could change
    // without the other.
    EXPECT_EQ(p->mBlockMode, 1);
    EXPECT_EQ(fcntl(p->con.mSocket.socketNo, F_GETFL) & O_NONBLOCK, 0);
    char c = 0;
    uint32_t got = 0;
    // The socket is in block mode: had the status call consumed the byte, this receive would hang
    // instead of returning 'x'.
    ASSERT_EQ(SiRecv(&p->con.mSocket, &c, 1, 0, &got), SI_OK);
    EXPECT_EQ(c, 'x');
    SiClose(&server);
}

TEST(NiSleep, ZeroReturnsAtOnceNegativeIsRefused) {
    const long sleeps = SleepsOfThisThread();
    NiWait(0);
    NiWaitSilent(-1);
    EXPECT_EQ(SleepsOfThisThread(), sleeps) << "slept";
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiIWait: parameter invalid (milliSec < 0)");
    const auto start = Clock::now();
    NiWaitSilent(100);
    EXPECT_GE(MillisSince(start), 90);
}

TEST_F(NiFixture, OverrunOfAWaitIsReported) {
    sitest::TraceCapture trace(1);
    nip_pollTrcLimit = 2;
    int64_t now = NiINowSeconds();
    NiIOverrunGuard(now - 3, 1000); // 3 s is within 1 s + 2 s
    EXPECT_EQ(trace.Text().find("passed over"), std::string::npos);
    NiIOverrunGuard(now - 5, 1000); // 5 s, or 6 when the clock ticked meanwhile
    std::string text = trace.Text();
    // The elapsed seconds between the two matched pieces are left out, since they may be 5 or 6.
    EXPECT_NE(text.find("passed over poll/select timeout ("), std::string::npos);
    EXPECT_NE(text.find("s>=1000ms+2s)"), std::string::npos);
    // The limit is global and would otherwise stay in force for later tests.
    nip_pollTrcLimit = 0;
}

TEST_F(NiFixture, PollAndSelect) {
    SI_SOCK a, b;
    sitest::UnixPair(&a, &b);
    SI_POLL_FD fds[1] = {{a.socketNo, SI_POLLIN, 0}};
    // Starts at 9 to show that a timeout also writes the count, as 0.
    uint32_t ready = 9;
    EXPECT_EQ(NiIPoll(fds, 1, 0, &ready), NIETIMEOUT);
    EXPECT_EQ(ready, 0u);
    uint32_t sent;
    SiSend(&b, "y", 1, 0, &sent);
    EXPECT_EQ(NiIPoll(fds, 1, 1000, &ready), QOR_O_K);
    EXPECT_EQ(ready, 1u);
    EXPECT_NE(fds[0].revents & SI_POLLIN, 0);

    // select looks only at descriptors up to a given highest number. The pair was not made through
    // NiIInitSocket, so the maximum is raised here by hand.
    if (a.socketNo > g_maxSocketNo)
        g_maxSocketNo = a.socketNo;
    SI_FD_MASK mask;
    SI_FD_ZERO(&mask);
    SI_FD_SET(&a, &mask);
    // Polling did not consume the byte, so the same socket is still readable for select.
    EXPECT_EQ(NiISelect(&mask, nullptr, 0, &ready, 1), QOR_O_K);
    EXPECT_EQ(ready, 1u);
    SiClose(&a);
    SiClose(&b);
}

} // namespace
