// Waiting on sockets: masks, select, poll, peeking and pending connects,
// with the errno mapping of the failures (poll failures injected by a
// stand-in for the C library's poll).
#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "si_support.h"

using namespace sitest;

namespace {

// While g_pollErrno is set, poll fails with it and counts its calls.
int g_pollErrno = 0;
// The FailingPoll constructor resets this, so a count covers a single injection; it stays readable
// after the guard is gone.
int g_pollCalls = 0;

} // namespace

// A definition with C linkage in the test program is found before the C library's, so poll calls
// made by the socket library land here too.
extern "C" int poll(struct pollfd *fds, nfds_t n, int timeout) {
    if (g_pollErrno != 0) {
        ++g_pollCalls;
        errno = g_pollErrno;
        return -1;
    }
    using PollFn = int (*)(struct pollfd *, nfds_t, int);
    // RTLD_NEXT looks up the definition that comes after this one. A plain lookup by name could
    // find this function again and recurse without end. The static makes the lookup happen once.
    static auto real = reinterpret_cast<PollFn>(dlsym(RTLD_NEXT, "poll"));
    return real(fds, n, timeout);
}

namespace {

// Scope guard around the injected error. The destructor switches it off even when a failed ASSERT
// leaves the test early, so later tests get the real poll back.
struct FailingPoll {
    explicit FailingPoll(int err) {
        g_pollErrno = err;
        g_pollCalls = 0;
    }
    ~FailingPoll() { g_pollErrno = 0; }
};

} // namespace

TEST(SiWait, MaskBitsReachDescriptor65535) {
    static SI_FD_MASK mask;
    SI_FD_ZERO(&mask);
    // The numbers sit on both sides of the 64-bit word borders: 63 is the last bit of word 0, 64
    // the first bit of word 1, and 65535 is bit 63 of word 1023.
    const int fds[] = {0, 63, 64, 1023, 1024, 65535};
    for (int fd : fds) {
        // The handle is filled in by hand and no socket is opened, because the mask operations
        // need no more than a number.
        SI_SOCK s{fd, SI_AF_INET, SI_SOCK_STREAM, 0};
        EXPECT_EQ(SI_FD_ISSET(&s, &mask), 0);
        SI_FD_SET(&s, &mask);
        EXPECT_EQ(SI_FD_ISSET(&s, &mask), 1) << fd;
        EXPECT_EQ(mask.bits[fd / 64] >> (fd % 64) & 1, 1u) << fd;
        SI_FD_CLR(&s, &mask);
        EXPECT_EQ(SI_FD_ISSET(&s, &mask), 0) << fd;
    }
}

TEST(SiWait, SelectSeesReadableAndRefusesClosedDescriptors) {
    static SI_FD_MASK rd, wr;
    SI_SOCK a, b;
    UnixPair(&a, &b);
    uint32_t n = 0;
    ASSERT_EQ(SiSend(&b, "x", 1, 0, &n), SI_OK);
    SI_FD_ZERO(&rd);
    SI_FD_SET(&a, &rd);
    uint32_t ready = 99;
    // As with select, the first argument is the highest descriptor plus one.
    ASSERT_EQ(SiSelect(a.socketNo + 1, &rd, nullptr, nullptr, 1000, &ready, nullptr), SI_OK);
    EXPECT_EQ(ready, 1u);
    EXPECT_EQ(SI_FD_ISSET(&a, &rd), 1);

    SI_FD_ZERO(&rd);
    SI_FD_ZERO(&wr);
    SI_FD_SET(&b, &wr);
    // This bit is for the call after the close; the write check just below passes no read mask.
    SI_FD_SET(&a, &rd);
    ASSERT_EQ(SiSelect(b.socketNo + 1, nullptr, &wr, nullptr, 0, &ready, nullptr), SI_OK);
    EXPECT_EQ(ready, 1u);

    SiClose(&a);
    ready = 99;
    int err = 0;
    // The mask still holds the bit set while the socket was open, so the wait meets a number that
    // is closed by now, which the kernel answers with EBADF.
    EXPECT_EQ(SiSelect(a.socketNo + 1, &rd, nullptr, nullptr, 0, &ready, &err), SI_EINVAL_SOCK);
    EXPECT_EQ(err, EBADF);
    EXPECT_EQ(ready, 99u) << "ready count untouched";
    SiClose(&b);
}

TEST(SiWait, PollFailuresMapToCodes) {
    struct Case {
        int err;
        SI_RC rc;
    };
    // ENOMEM counts as a timeout here, while EINVAL has no code of its own and ends up as the
    // general system call failure.
    const Case cases[] = {{ENOMEM, SI_ETIMEOUT}, {EFAULT, SI_EINVAL}, {EINTR, SI_EINTR}, {EINVAL, SI_ESYSCALL}};
    for (const Case &c : cases) {
        SI_POLL_FD fd{0, SI_POLLIN, 0};
        uint32_t ready = 5;
        int err = 0;
        // Built inside the loop, so each injection ends before the next case sets its own.
        // Descriptor 0 is never really polled.
        FailingPoll failing(c.err);
        EXPECT_EQ(SiPoll(&fd, 1, 0, &ready, &err), c.rc) << c.err;
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(ready, 5u);
    }
}

TEST(SiWait, PeekGivesUpAfterFiveThousandOutOfMemoryPolls) {
    SI_SOCK a, b;
    UnixPair(&a, &b);
    {
        // The inner block ends the injection before the sockets are closed.
        FailingPoll failing(ENOMEM);
        EXPECT_EQ(SiPeek(&a, SI_PEEK_RD, 0), SI_ESYSCALL);
        // SiPeek tries again on ENOMEM even with a timeout of 0; it is the number of attempts that
        // ends the loop, and the result then is a system call failure rather than a timeout.
        EXPECT_EQ(g_pollCalls, 5000);
        EXPECT_EQ(a.lastError, ENOMEM);
    }
    SiClose(&a);
    SiClose(&b);
}

TEST(SiWait, PeekStates) {
    SI_SOCK a, b;
    UnixPair(&a, &b);
    EXPECT_EQ(SiPeek(&a, SI_PEEK_RD, 0), SI_ETIMEOUT) << "nothing to read";
    EXPECT_EQ(SiPeek(&a, SI_PEEK_WR, 0), SI_OK);
    uint32_t n = 0;
    ASSERT_EQ(SiSend(&b, "data", 4, 0, &n), SI_OK);
    EXPECT_EQ(SiPeek(&a, SI_PEEK_RD, 0), SI_OK);
    SiClose(&b);
    // The four bytes sent above are still unread, so the socket is readable and hung up at once.
    EXPECT_EQ(SiPeek(&a, SI_PEEK_RD, 0), SI_EINVAL) << "hang-up wins over data";
    SiClose(&a);
    EXPECT_EQ(SiPeek(&a, SI_PEEK_RD, 0), SI_EINVAL_SOCK);
}

TEST(SiWait, PendingConnectOutcomes) {
    SI_SOCK listener, client;
    uint16_t port = 0;
    ListenLoopback4(&listener, &port);
    ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &client), SI_OK);
    ASSERT_EQ(SiSetBlockMode(&client, 0), SI_OK);
    SI_RC rc = SiConnect(&client, SI_INADDR_LOOPBACK, 4, &port);
    // A non-blocking connect over loopback may finish at once or stay pending, so both answers are
    // accepted, and SiPeekPendConn must report success after either.
    ASSERT_TRUE(rc == SI_OK || rc == SI_ECONN_INPROG) << rc;
    EXPECT_EQ(SiPeekPendConn(&client, 2000), SI_OK);
    EXPECT_EQ(client.lastError, 0);
    SiClose(&client);

    // Nobody listens on the port once the listener is closed.
    SiClose(&listener);
    ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &client), SI_OK);
    ASSERT_EQ(SiSetBlockMode(&client, 0), SI_OK);
    rc = SiConnect(&client, SI_INADDR_LOOPBACK, 4, &port);
    // The refusal can come from the connect itself or only from the later wait, depending on
    // timing. Both ways must lead to the same code.
    if (rc == SI_ECONN_INPROG) {
        EXPECT_EQ(SiPeekPendConn(&client, 2000), SI_ECONN_REFUSE);
        EXPECT_EQ(client.lastError, ECONNREFUSED);
    } else {
        EXPECT_EQ(rc, SI_ECONN_REFUSE);
    }
    SiClose(&client);
}

TEST(SiWait, KernelFailuresMapToCodes) {
    ASSERT_EQ(SiInit(nullptr), SI_OK); // a write to a closed peer must not raise SIGPIPE
    SI_SOCK listener, other, client;
    uint16_t port = 0;
    ListenLoopback4(&listener, &port);
    ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &other), SI_OK);
    // The listener still holds the port, so the second bind has to fail. It must therefore be
    // closed only after this check, and before the connect below that expects a refusal.
    EXPECT_EQ(SiBind(&other, SI_INADDR_LOOPBACK, 4, &port), SI_EPORT_INUSE);
    EXPECT_EQ(other.lastError, EADDRINUSE);
    SiClose(&listener);
    ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &client), SI_OK);
    EXPECT_EQ(SiConnect(&client, SI_INADDR_LOOPBACK, 4, &port), SI_ECONN_REFUSE);
    EXPECT_EQ(client.lastError, ECONNREFUSED);
    SiClose(&client);
    SiClose(&other);
    uint32_t n = 0;
    // Both calls get a handle that is already closed and must report that.
    EXPECT_EQ(SiSend(&client, "x", 1, 0, &n), SI_EINVAL_SOCK);
    EXPECT_EQ(SiClose(&client), SI_EINVAL_SOCK);

    SI_SOCK a, b;
    UnixPair(&a, &b);
    SiClose(&b);
    // On a Unix socket pair the first write after the peer's close already fails; over TCP it
    // could still succeed.
    EXPECT_EQ(SiSend(&a, "x", 1, 0, &n), SI_ECONN_BROKEN) << "EPIPE, and no signal";
    EXPECT_EQ(a.lastError, EPIPE);
    SiClose(&a);
}
