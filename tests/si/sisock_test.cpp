// Socket layer over real loopback, Unix-domain and socketpair peers:
// addresses, data, options, modes and the size checks around them.
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "support/rerun.h"
#include "support/scratch.h"
#include "si_support.h"

using namespace sitest;

TEST(SiSock, TcpRoundTripReportsAddressesAndData) {
    SI_SOCK listener, client, server;
    uint16_t port = 0;
    ListenLoopback4(&listener, &port);
    ASSERT_NE(port, 0);
    ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &client), SI_OK);
    // The connection is completed by the kernel from the listener's queue, so connect returns
    // before accept is called and one thread can play both sides.
    ASSERT_EQ(SiConnect(&client, SI_INADDR_LOOPBACK, 4, &port), SI_OK);
    unsigned char peer[4] = {};
    uint16_t peerPort = 0, clientPort = 0;
    ASSERT_EQ(SiAccept(&listener, peer, sizeof peer, &peerPort, &server), SI_OK);
    EXPECT_EQ(server.family, SI_AF_INET);
    EXPECT_EQ(server.type, SI_SOCK_STREAM);
    EXPECT_EQ(std::memcmp(peer, SI_INADDR_LOOPBACK, 4), 0);
    // A null address with length 0 asks for the port alone. The port the server saw for its peer
    // must be the one the client's own socket reports.
    ASSERT_EQ(SiGetSockName(&client, nullptr, 0, &clientPort), SI_OK);
    EXPECT_EQ(peerPort, clientPort);
    unsigned char name[4];
    uint16_t namePort = 0;
    ASSERT_EQ(SiGetPeerName(&client, name, 4, &namePort), SI_OK);
    EXPECT_EQ(namePort, port);

    char a[] = "gather", b[] = "-write";
    iovec out[2] = {{a, 6}, {b, 6}};
    uint32_t n = 0;
    ASSERT_EQ(SiSendV(&client, out, 2, &n), SI_OK);
    EXPECT_EQ(n, 12u);
    // Shutting down the sending side lets the receiving loop see a count of 0 after the last byte.
    // Without it the loop would block, as the client stays open until later.
    ASSERT_EQ(SiShutdown(&client, SI_SHUT_WR), SI_OK);
    char in[32] = {};
    uint32_t total = 0;
    for (;;) {
        // TCP may deliver the 12 bytes in several pieces, so each read continues after the bytes
        // received so far. One byte is held back to keep the zeroed buffer terminated for the
        // string comparison.
        ASSERT_EQ(SiRecv(&server, in + total, sizeof in - 1 - total, 0, &n), SI_OK);
        if (n == 0)
            break;
        total += n;
    }
    EXPECT_STREQ(in, "gather-write");
    SiClose(&client);
    SiClose(&server);
    SiClose(&listener);
}

TEST(SiSock, BindWithoutAddressTakesAnyAddressAndKernelPort) {
    SI_SOCK s;
    ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &s), SI_OK);
    unsigned char sixteen[16] = {};
    // An IPv4 socket takes a 4-byte address, so 16 bytes are refused. The port read afterwards is
    // 0, which shows that the refused call did not bind the socket; its start value of 1 shows
    // that the port was really written.
    EXPECT_EQ(SiBind(&s, sixteen, 16, nullptr), SI_EINTERN);
    EXPECT_EQ(s.lastError, SI_ERR_INTERN);
    unsigned char addr[4] = {9, 9, 9, 9};
    uint16_t port = 1;
    ASSERT_EQ(SiGetSockName(&s, addr, 4, &port), SI_OK);
    EXPECT_EQ(port, 0) << "still unbound";
    ASSERT_EQ(SiBind(&s, nullptr, 0, nullptr), SI_OK);
    ASSERT_EQ(SiGetSockName(&s, addr, 4, &port), SI_OK);
    EXPECT_EQ(std::memcmp(addr, SI_INADDR_ANY, 4), 0);
    EXPECT_NE(port, 0);
    SiClose(&s);
}

TEST(SiSock, UnixDomainPathsAndBufferSizes) {
    testsupport::ScratchDir dir;
    char path[SI_UDS_PATH_LEN] = {};
    std::string p = dir / "s";
    std::strcpy(path, p.c_str());
    SI_SOCK listener, client, server;
    ASSERT_EQ(SiSocketUDS(SI_SOCK_STREAM, &listener), SI_OK);
    // The length passed is that of the whole path field and not of the string, so the buffer is
    // zeroed first and the path is followed by zeros. The connect with 107, one byte short, is
    // refused.
    ASSERT_EQ(SiBind(&listener, path, SI_UDS_PATH_LEN, nullptr), SI_OK);
    ASSERT_EQ(SiListen(&listener, 4), SI_OK);
    char name[SI_UDS_PATH_LEN];
    ASSERT_EQ(SiGetSockName(&listener, name, sizeof name, nullptr), SI_OK);
    EXPECT_STREQ(name, path);

    ASSERT_EQ(SiSocketUDS(SI_SOCK_STREAM, &client), SI_OK);
    EXPECT_EQ(SiConnect(&client, path, 107, nullptr), SI_EINTERN);
    EXPECT_EQ(client.lastError, SI_ERR_INTERN);
    ASSERT_EQ(SiConnect(&client, path, SI_UDS_PATH_LEN, nullptr), SI_OK);

    // A short buffer is refused before accepting: the connection waits on.
    char small[100];
    EXPECT_EQ(SiAccept(&listener, small, sizeof small, nullptr, &server), SI_EINTERN);
    EXPECT_EQ(listener.lastError, SI_ERR_INTERN);
    // The buffer is filled first, so the empty string must have been written by accept. The client
    // never bound a path and therefore has no name to report.
    std::memset(name, 'x', sizeof name);
    // The same connection is accepted at the second attempt, which works only because the refusal
    // above left it in the queue.
    ASSERT_EQ(SiAccept(&listener, name, sizeof name, nullptr, &server), SI_OK);
    EXPECT_STREQ(name, "") << "unnamed peer";
    EXPECT_EQ(server.family, SI_AF_UNIX);
    SiClose(&client);
    SiClose(&server);
    SiClose(&listener);
}

TEST(SiSock, RecvFromShortAddressBufferConsumesTheDatagram) {
    SI_SOCK rx, tx;
    uint16_t port = 0;
    ASSERT_EQ(SiSocketIPv4(SI_SOCK_DGRAM, &rx), SI_OK);
    ASSERT_EQ(SiBind(&rx, SI_INADDR_LOOPBACK, 4, nullptr), SI_OK);
    ASSERT_EQ(SiGetSockName(&rx, nullptr, 0, &port), SI_OK);
    ASSERT_EQ(SiSocketIPv4(SI_SOCK_DGRAM, &tx), SI_OK);
    uint32_t n = 0;
    ASSERT_EQ(SiSendTo(&tx, "one", 3, 0, SI_INADDR_LOOPBACK, 4, &port, &n), SI_OK);
    ASSERT_EQ(SiSendTo(&tx, "two", 3, 0, SI_INADDR_LOOPBACK, 4, &port, &n), SI_OK);
    char buf[8] = {};
    unsigned char addr[4];
    n = 77;
    // Three bytes are too few for an IPv4 address. Unlike in accept above, the refusal comes after
    // the system call, so the first datagram is lost and the next call receives "two". The count
    // keeps its 77, so a caller cannot tell how much was dropped.
    EXPECT_EQ(SiRecvFrom(&rx, buf, sizeof buf, 0, addr, 3, nullptr, &n), SI_EINTERN);
    EXPECT_EQ(rx.lastError, SI_ERR_INTERN);
    EXPECT_EQ(n, 77u) << "count not reported";
    uint16_t from = 0;
    ASSERT_EQ(SiRecvFrom(&rx, buf, sizeof buf, 0, addr, 4, &from, &n), SI_OK);
    EXPECT_EQ(std::string(buf, n), "two");
    EXPECT_EQ(std::memcmp(addr, SI_INADDR_LOOPBACK, 4), 0);
    uint16_t txPort = 0;
    ASSERT_EQ(SiGetSockName(&tx, nullptr, 0, &txPort), SI_OK);
    EXPECT_EQ(from, txPort);
    SiClose(&rx);
    SiClose(&tx);
}

TEST(SiSock, Ipv6MessagesAndSenderRules) {
    if (!HaveIPv6())
        GTEST_SKIP() << "::1 cannot be bound";
    SI_SOCK rx, tx;
    uint16_t port = 0;
    ASSERT_EQ(SiSocketIPv6(SI_SOCK_DGRAM, &rx), SI_OK);
    ASSERT_EQ(SiBind(&rx, SI_IN6ADDR_LOOPBACK, 16, nullptr), SI_OK);
    ASSERT_EQ(SiGetSockName(&rx, nullptr, 0, &port), SI_OK);
    ASSERT_EQ(SiSocketIPv6(SI_SOCK_DGRAM, &tx), SI_OK);
    char data[] = "v6";
    iovec iov{data, 2};
    // The message header serves both directions, so its address pointer is not const and the
    // constant loopback address needs a cast. Two messages are sent, one for each of the receives
    // below.
    SI_MSGHDR out{const_cast<unsigned char *>(SI_IN6ADDR_LOOPBACK), 16, &port, &iov, 1, nullptr, 0, 0};
    uint32_t n = 0;
    ASSERT_EQ(SiSendMsg(&tx, &out, 0, &n), SI_OK);
    ASSERT_EQ(SiSendMsg(&tx, &out, 0, &n), SI_OK);

    // Without a port pointer the sender is not asked for.
    char buf[4] = {};
    iovec in{buf, sizeof buf};
    unsigned char addr[16];
    std::memset(addr, 0xAA, sizeof addr);
    // The address is filled with a pattern and the flags start at 99. The first receive must leave
    // the pattern alone but reset the flags to 0; the second, given a port pointer, fills in the
    // address.
    SI_MSGHDR msg{addr, 16, nullptr, &in, 1, nullptr, 0, 99};
    ASSERT_EQ(SiRecvMsg(&rx, &msg, 0, &n), SI_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(msg.flags, 0u);
    EXPECT_EQ(addr[0], 0xAA);
    uint16_t from = 0;
    msg.pPort = &from;
    ASSERT_EQ(SiRecvMsg(&rx, &msg, 0, &n), SI_OK);
    EXPECT_EQ(std::memcmp(addr, SI_IN6ADDR_LOOPBACK, 16), 0);
    EXPECT_NE(from, 0);
    SiClose(&rx);
    SiClose(&tx);
}

TEST(SiSock, AddressFormsRefusedBeforeTheSystem) {
    struct Case {
        int family;
        uint32_t len;
        SI_RC rc;
        int lastError;
        const char *why;
    };
    const Case cases[] = {
        {SI_AF_INET, 16, SI_EINTERN, SI_ERR_INTERN, "IPv4 takes 4 bytes"},
        {SI_AF_INET6, 4, SI_EINTERN, SI_ERR_INTERN, "IPv6 takes 16 bytes"},
        {SI_AF_UNIX, 107, SI_EINTERN, SI_ERR_INTERN, "Unix paths take 108"},
        {0, 4, SI_EINVAL_FAMI, SI_ERR_FAMILY, "unknown family"},
    };
    unsigned char addr[SI_UDS_PATH_LEN] = {};
    uint16_t port = 1;
    for (const Case &c : cases) {
        // The descriptor is -1, so a connect that reached the system would fail with EBADF.
        // Finding the layer's own error code in lastError instead proves that the address form was
        // checked first.
        SI_SOCK s{-1, c.family, SI_SOCK_STREAM, 0};
        EXPECT_EQ(SiConnect(&s, addr, c.len, &port), c.rc) << c.why;
        EXPECT_EQ(s.lastError, c.lastError) << c.why;
    }
    SI_SOCK s{-1, SI_AF_INET, SI_SOCK_STREAM, 0};
    EXPECT_EQ(SiConnect(&s, addr, 4, nullptr), SI_EINVAL) << "connect needs a port";
}

TEST(SiSock, SocketOptionForms) {
    SI_SOCK s;
    ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &s), SI_OK);
    // The layer halves buffer sizes; the kernel doubles what it is given.
    struct BufCase {
        int32_t set;
        bool halved;
        int32_t read;
    };
    // 65536 is halved to 32768 and doubled back to 65536. 65537 loses its odd half, also becomes
    // 32768 and reads 65536. Passed through unhalved, 65536 reads 131072, so reading does not
    // halve the value again.
    const BufCase cases[] = {{65536, true, 65536}, {65537, true, 65536}, {65536, false, 131072}};
    for (const BufCase &c : cases) {
        int32_t v = c.set;
        SI_OPT_VAL opt{};
        opt.pValue = &v;
        if (c.halved)
            ASSERT_EQ(SiSetSockOpt(&s, SI_SOL_SOCKET, SI_SO_RCVBUF, opt), SI_OK);
        else
            ASSERT_EQ(SiSetSockOpt2(&s, SI_SOL_SOCKET, SI_SO_RCVBUF, &v, 4), SI_OK);
        int32_t got = 0;
        opt.pValue = &got;
        ASSERT_EQ(SiGetSockOpt(&s, SI_SOL_SOCKET, SI_SO_RCVBUF, opt), SI_OK);
        EXPECT_EQ(got, c.read) << c.set << (c.halved ? " halved" : " passed through");
    }

    // The switch options take one byte here, and any non-zero value turns them on: 5 is written
    // and 1 is read back.
    unsigned char on = 5, flag = 0;
    SI_OPT_VAL opt{};
    opt.pValue = &on;
    ASSERT_EQ(SiSetSockOpt(&s, SI_IPPROTO_TCP, SI_TCP_NODELAY, opt), SI_OK);
    opt.pValue = &flag;
    ASSERT_EQ(SiGetSockOpt(&s, SI_IPPROTO_TCP, SI_TCP_NODELAY, opt), SI_OK);
    EXPECT_EQ(flag, 1);

    unsigned char lingerOn = 1, lingerGot = 0;
    int32_t secs = 7, secsGot = 0;
    // Linger uses two separate fields for the switch and the seconds, not pValue. Both directions
    // go through the same structure, so the pointers are changed to the result variables before
    // reading.
    opt.pOnOff = &lingerOn;
    opt.pLinger = &secs;
    ASSERT_EQ(SiSetSockOpt(&s, SI_SOL_SOCKET, SI_SO_LINGER, opt), SI_OK);
    opt.pOnOff = &lingerGot;
    opt.pLinger = &secsGot;
    ASSERT_EQ(SiGetSockOpt(&s, SI_SOL_SOCKET, SI_SO_LINGER, opt), SI_OK);
    EXPECT_EQ(lingerGot, 1);
    EXPECT_EQ(secsGot, 7);

    int32_t zero = 0;
    opt.pValue = &zero;
    // The pending error can be read but not set, so the layer refuses it with its own option
    // error. An unknown option number gives the same return code when read.
    EXPECT_EQ(SiSetSockOpt(&s, SI_SOL_SOCKET, SI_SO_ERROR, opt), SI_EINVAL_OPT) << "not settable";
    EXPECT_EQ(s.lastError, SI_ERR_OPTION);
    EXPECT_EQ(SiGetSockOpt(&s, SI_IPPROTO_TCP, 99, opt), SI_EINVAL_OPT);
    unsigned char group[4] = {224, 0, 0, 1};
    opt.pAddr = group;
    opt.addrLen = 3;
    EXPECT_EQ(SiSetSockOpt(&s, SI_IPPROTO_IP, SI_IP_MULTICAST_IF, opt), SI_EINTERN);
    EXPECT_EQ(s.lastError, SI_ERR_INTERN);
    SiClose(&s);
}

TEST(SiSock, BlockModeCloseExecAndPendingBytes) {
    SI_SOCK a, b;
    UnixPair(&a, &b);
    unsigned char mode = 9;
    ASSERT_EQ(SiGetBlockMode(&a, &mode), SI_OK);
    EXPECT_EQ(mode, 1);
    ASSERT_EQ(SiSetBlockMode(&a, 2), SI_OK) << "any value but 1 means non-blocking";
    ASSERT_EQ(SiGetBlockMode(&a, &mode), SI_OK);
    EXPECT_EQ(mode, 0);
    char c;
    uint32_t n = 0;
    // With no data waiting, a non-blocking receive returns the timeout code, and lastError keeps
    // the system's EAGAIN. The non-blocking mode set above must be in force here, or this call
    // would wait for ever.
    EXPECT_EQ(SiRecv(&a, &c, 1, 0, &n), SI_ETIMEOUT);
    EXPECT_EQ(a.lastError, EAGAIN);
    ASSERT_EQ(SiSetBlockMode(&a, 1), SI_OK);
    ASSERT_EQ(SiGetBlockMode(&a, &mode), SI_OK);
    EXPECT_EQ(mode, 1);

    ASSERT_EQ(SiSetCloseExec(&a, 1), SI_OK);
    ASSERT_EQ(SiGetCloseExec(&a, &mode), SI_OK);
    EXPECT_EQ(mode, 1);
    // As with the block mode, only the value 1 turns the flag on; 3 clears it again.
    ASSERT_EQ(SiSetCloseExec(&a, 3), SI_OK);
    ASSERT_EQ(SiGetCloseExec(&a, &mode), SI_OK);
    EXPECT_EQ(mode, 0);

    ASSERT_EQ(SiSend(&b, "12345", 5, 0, &n), SI_OK);
    uint32_t pending = 0;
    ASSERT_EQ(SiGetPendDataLen(&a, &pending), SI_OK);
    EXPECT_EQ(pending, 5u);
    SiClose(&a);
    SiClose(&b);
    // The closed socket still carries its old number, which the system refuses with EBADF, and the
    // layer turns that into its own code for an invalid socket.
    EXPECT_EQ(SiGetPendDataLen(&a, &pending), SI_EINVAL_SOCK);
    EXPECT_EQ(a.lastError, EBADF);
}

namespace {

// A SIGPIPE handler as a program sets one to end its run on the signal.
volatile sig_atomic_t g_brokenPipes = 0;
// A signal handler may interrupt the program at any point, so it does no more than write a
// volatile sig_atomic_t, which the language allows there.
extern "C" void CountBrokenPipe(int) { g_brokenPipes = g_brokenPipes + 1; }

} // namespace

// Start-up leaves the program's SIGPIPE handler in place, so that a SIGPIPE
// sent to end the run still reaches it; and no send raises SIGPIPE at a
// peer that went away (each gives EPIPE), the gather write and the passing
// of a descriptor too, whatever SIGPIPE does.
TEST(SiSock, StartUpKeepsTheProgramsSigpipeHandlerAndNoSendRaisesIt) {
    // Signal actions belong to the whole process and start-up takes effect once only, so an
    // earlier test in the same process could change what is seen here.
    QOR_TEST_IN_FRESH_PROCESS();
    struct sigaction counting {};
    counting.sa_handler = CountBrokenPipe;
    sigemptyset(&counting.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &counting, nullptr), 0);
    ASSERT_EQ(SiInit(nullptr), SI_OK);
    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, CountBrokenPipe);
    // The sends meet the handler whatever start-up did.
    ASSERT_EQ(sigaction(SIGPIPE, &counting, nullptr), 0);

    char x[] = "x";
    iovec two[2] = {{x, 1}, {x, 1}};
    msghdr message{};
    message.msg_iov = two;
    message.msg_iovlen = 2;
    SI_SOCK passed, unused;
    UnixPair(&passed, &unused);
    uint32_t n = 0;
    // Each entry hides one way of sending behind the same signature, so a new send function is
    // covered by adding a line. The one with an address is given none and relies on the pair being
    // connected.
    const struct {
        const char *what;
        std::function<SI_RC(SI_SOCK *)> send;
    } sends[] = {
        {"send", [&](SI_SOCK *s) { return SiSend(s, x, 1, 0, &n); }},
        {"gather write", [&](SI_SOCK *s) { return SiSendV(s, two, 2, &n); }},
        {"send-to", [&](SI_SOCK *s) { return SiSendTo2(s, x, 1, 0, nullptr, 0, &n); }},
        {"message", [&](SI_SOCK *s) { return SiSendMsg2(s, &message, 0, &n); }},
        {"descriptor", [&](SI_SOCK *s) { return SiSendSocket(s, &passed); }},
    };
    for (const auto &send : sends) {
        SI_SOCK a, b;
        // Each send gets its own pair with the far end already closed, so the first write meets
        // the broken connection. Reusing a pair would mix the results of two functions.
        UnixPair(&a, &b);
        SiClose(&b);
        EXPECT_EQ(send.send(&a), SI_ECONN_BROKEN) << send.what;
        EXPECT_EQ(a.lastError, EPIPE) << send.what;
        EXPECT_EQ(g_brokenPipes, 0) << send.what;
        // The counter goes back to 0, so a send that raised the signal fails under its own name
        // and not under the names that follow.
        g_brokenPipes = 0;
        SiClose(&a);
    }
    SiClose(&passed);
    SiClose(&unused);
}

// Where SIGPIPE is at its default, which ends the process, start-up ignores it.
TEST(SiSock, StartUpIgnoresADefaultSigpipe) {
    QOR_TEST_IN_FRESH_PROCESS();
    // The default is set explicitly, because an ignored SIGPIPE is inherited from the program that
    // started this one and would make the test pass without start-up doing anything.
    ASSERT_NE(signal(SIGPIPE, SIG_DFL), SIG_ERR);
    ASSERT_EQ(SiInit(nullptr), SI_OK);
    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
}

TEST(SiSock, ByteOrderAndLimits) {
    // The expected values are the reversed bytes, so they hold on a little-endian machine, where
    // host and network order differ.
    EXPECT_EQ(SiHtoNl(0x01020304u), 0x04030201u);
    EXPECT_EQ(SiNtoHs(0x0102), 0x0201);
    EXPECT_GT(SiGetMaxSockets(10), 0);
    EXPECT_EQ(SiInit(nullptr), SI_OK);
    EXPECT_EQ(SiInit(nullptr), SI_OK) << "once only";
    EXPECT_EQ(SiExit(), SI_OK);
}
