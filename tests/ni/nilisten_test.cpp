// Listen handles and accepting: argument refusals, the sockets a listen
// handle gets, the Unix-domain connection served first, NI connections
// between two processes (the peer's version, a TCP connection passed over
// a Unix-domain connection), and the reverse-invoke entry points.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "ni/nibuf.h"
#include "ni/ni_support.h"

namespace {

using nitest::kLoopback;
using nitest::Listener;
using nitest::NiFixture;
using nitest::SlotOf;
using Clock = std::chrono::steady_clock;

// Waits until both listen sockets have a connection queued.
bool BothPending(NITAB *lis) {
    // Each socket gets its own full kPeerWait, so the wait can last twice that. A listening socket
    // reports POLLIN once a connection is queued, and poll returns 0 on a timeout and -1 on an
    // error, so both count as not pending.
    for (SI_SOCK *s : {&lis->lis.mIPSocket, &lis->lis.mUDSocket}) {
        pollfd p{s->socketNo, POLLIN, 0};
        if (poll(&p, 1, nitest::kPeerWait) != 1)
            return false;
    }
    return true;
}

TEST_F(NiFixture, ListenArgumentsAreChecked) {
    // Seeded with a value that is no result of these calls, so that the -1 seen after a refusal
    // must have been written by the call.
    NI_HDL h = 99;
    // The two lengths sit on either side of the limit: 32 characters are refused by the length
    // check, 31 pass it and fail only in the lookup.
    std::string name32(32, 's'), name31(31, 's');
    EXPECT_EQ(NiServerHandle(name32.c_str(), &h), NIEINVAL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL),
                 "NiServerHandle: parameter invalid (strlenU(pServName) >= NI_MAX_SERVNAME_LEN)");
    EXPECT_EQ(h, -1);
    EXPECT_EQ(NiServerHandle(name31.c_str(), &h), NIESERV_UNKNOWN) << "31 characters are looked up";
    // Each row trips one check, and the condition text tells which: 1 is the local family alone, 8
    // is a bit outside the four known families, and 3 (local plus IPv4) is refused with port 0.
    const struct {
        int proto;
        uint16_t port;
        const char *cond;
    } refused[] = {
        {1, 0xFFFF, "protocol == NI_PROTO_FAM_LOCAL"},
        {8, 0xFFFF,
         "(protocol & ~(NI_PROTO_FAM_UNSPEC | NI_PROTO_FAM_LOCAL | NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6)) != 0"},
        {3, 0, "(protocol & NI_PROTO_FAM_LOCAL) != 0 && *pServNo == NI_FINDSERV_OS"},
    };
    for (const auto &r : refused) {
        // The call takes the port by pointer and may write a chosen port back, so it gets a copy
        // of the row's value.
        uint16_t port = r.port;
        h = 99;
        EXPECT_EQ(NiServerHandleEx(nullptr, &port, r.proto, 0, &h), NIEINVAL) << r.cond;
        EXPECT_EQ(std::string(ErrGetFld(ERR_FLD_DETAIL)),
                  std::string("NiServerHandleEx: parameter invalid (") + r.cond + ")");
        EXPECT_EQ(h, -1);
    }
    uint16_t port = 0;
    NI_NODEADDR remote = nitest::Addr4(192, 0, 2, 1);
    EXPECT_EQ(NiServerHandleEx(&remote, &port, 3, 0, &h), NIEINVAL) << "socket file with a remote address";
    EXPECT_EQ(NiServerHandleForPort(nullptr, &h), NIEINVAL);
    EXPECT_EQ(NiServerHandleForPort(&port, nullptr), NIEINVAL);
}

TEST_F(NiFixture, ListenHandlesGetTheirSockets) {
    // Protocol 3 with a searched port: both sockets on the same port.
    uint16_t port = 0xFFFF;
    NI_HDL both = -1;
    ASSERT_EQ(NiServerHandleEx(nullptr, &port, 3, 0, &both), QOR_O_K);
    // 0xFFFF asks for a search, and the port found replaces it in the same variable.
    EXPECT_NE(port, 0xFFFF);
    EXPECT_EQ(NiGetHdlProto(both), NI_PROTO_FAM_LOCAL | NI_PROTO_FAM_IPv4);
    struct stat st;
    EXPECT_EQ(stat(nitest::UdsPathOf(port).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Filled with "x" so that a path left unwritten would show in the comparison.
    char path[NI_UDS_PATH_LEN] = "x";
    uint16_t named = 99;
    ASSERT_EQ(NiHdlGetName(both, nullptr, &named, path), QOR_O_K);
    EXPECT_EQ(std::string(path), nitest::UdsPathOf(port));
    EXPECT_EQ(named, 0) << "no address asked: no port";
    NI_NODEADDR own;
    ASSERT_EQ(NiHdlGetName(both, &own, &named, path), QOR_O_K);
    EXPECT_EQ(named, port);
    // The path is looked up again after the close, because the file belongs to the listen handle
    // and must not outlive it.
    EXPECT_EQ(NiCloseHandle(both), QOR_O_K);
    EXPECT_NE(stat(nitest::UdsPathOf(port).c_str(), &st), 0) << "closing removes the socket file";

    // Protocol 0: the socket file too, unless an address is given.
    port = 0;
    NI_HDL dflt = -1, addressed = -1;
    ASSERT_EQ(NiServerHandleForPort(&port, &dflt), QOR_O_K);
    EXPECT_NE(port, 0) << "the port the system chose";
    EXPECT_NE(SlotOf(dflt)->lis.mUDSocket.socketNo, NI_INVALID_SOCK);
    uint16_t port2 = 0;
    ASSERT_EQ(NiServerHandleForAddr(&kLoopback, &port2, &addressed), QOR_O_K);
    EXPECT_EQ(SlotOf(addressed)->lis.mUDSocket.socketNo, NI_INVALID_SOCK);
    EXPECT_NE(SlotOf(addressed)->lis.mIPSocket.socketNo, NI_INVALID_SOCK);
    EXPECT_EQ(NiHdlGetConStat(addressed), NI_LISTEN);

    // Nothing pending: timeout 0 returns at once.
    NI_HDL got = 99;
    // Taken before both accepts and compared after them. A sleep count shows even a short wait,
    // which a time measurement could miss.
    const long sleeps = nitest::SleepsOfThisThread();
    // One handle listens on two sockets and the other on the IP socket alone, so the empty case is
    // tried for both set-ups.
    EXPECT_EQ(NiAcceptEx(dflt, 0, &got, nullptr, nullptr), NIETIMEOUT);
    EXPECT_EQ(NiAcceptEx(addressed, 0, &got, nullptr, nullptr), NIETIMEOUT);
    EXPECT_EQ(nitest::SleepsOfThisThread(), sleeps) << "waited for a connection";
    EXPECT_EQ(got, -1);
}

TEST_F(NiFixture, AcceptServesTheUnixDomainConnectionFirst) {
    uint16_t port = 0;
    NI_HDL lis = -1;
    ASSERT_EQ(NiBufServerHandleForPort(&port, &lis), QOR_O_K);
    NI_HDL tcp = -1, uds = -1;
    // The TCP connection is made first on purpose: when the later Unix-domain one is accepted
    // before it, the order comes from the kind of socket and not from the time of arrival.
    ASSERT_EQ(NiHandleForProto("127.0.0.1", std::to_string(port).c_str(), NI_PROTO_FAM_IPv4, -1, &tcp), QOR_O_K);
    ASSERT_EQ(NiHandle("127.0.0.1", std::to_string(port).c_str(), -1, &uds), QOR_O_K);
    EXPECT_EQ(NiGetHdlProto(uds), NI_PROTO_FAM_LOCAL) << "a local peer takes the socket file";
    // Without this wait the first accept could find only one connection queued and return that
    // one, and the order checked below would prove nothing.
    ASSERT_TRUE(BothPending(SlotOf(lis)));

    NI_HDL first = -1, second = -1;
    NI_NODEADDR peer;
    uint16_t peerPort = 99;
    ASSERT_EQ(NiAcceptEx(lis, 1000, &first, &peer, &peerPort), QOR_O_K);
    EXPECT_EQ(NiGetHdlProto(first), NI_PROTO_FAM_LOCAL);
    // A Unix-domain peer has no port, so the 99 is overwritten with 0.
    EXPECT_EQ(peerPort, 0);
    ASSERT_EQ(NiAcceptEx(lis, 1000, &second, &peer, &peerPort), QOR_O_K);
    EXPECT_EQ(NiGetHdlProto(second), NI_PROTO_FAM_IPv4);
    EXPECT_EQ(std::memcmp(&peer, &kLoopback, 16), 0);
    NI_NODEADDR own;
    // The port reported for the accepted peer must be the local port of the connecting end, so it
    // is read from the client's own handle.
    uint16_t tcpLocal = 0;
    ASSERT_EQ(NiHdlGetName(tcp, &own, &tcpLocal, nullptr), QOR_O_K);
    EXPECT_EQ(peerPort, tcpLocal);
    EXPECT_EQ(NiHdlGetConStat(second), NI_ACCEPTED);
    EXPECT_NE(SlotOf(second)->mpXhdl, nullptr) << "a buffered listen handle makes buffered connections";

    // A message each way over the accepted TCP connection.
    uint32_t n = 0;
    ASSERT_EQ(NiWrite(tcp, "ping", 4, 1000, &n), QOR_O_K);
    char buf[8];
    ASSERT_EQ(NiRead(second, buf, sizeof buf, 1000, &n), QOR_O_K);
    // The string is built from the count, as the bytes read carry no terminating zero.
    EXPECT_EQ(std::string(buf, n), "ping");
    // A connection that is not buffered has nothing to accept.
    EXPECT_EQ(NiAcceptEx(tcp, 0, &first, nullptr, nullptr), NIEINVAL);
}

TEST_F(NiFixture, PeerVersionBetweenTwoProcesses) {
    uint16_t port = 0;
    NI_HDL lis = -1;
    ASSERT_EQ(NiServerHandleForAddr(&kLoopback, &port, &lis), QOR_O_K);
    // The port is listening before the peer starts, so the connection made below can queue even if
    // the peer has not reached its accept yet.
    pid_t pid = nitest::ForkPeer([&] {
        NI_HDL c = -1;
        if (NiAcceptEx(lis, nitest::kPeerWait, &c, nullptr, nullptr) != QOR_O_K)
            return 1;
        // The reader answers the version request by itself.
        char buf[64];
        uint32_t n = 0;
        NI_RC rc;
        // The body is empty because the read itself does the work. NIEPING only means go on, and
        // the loop ends normally when the parent closes its end and the read reports
        // NIECONN_BROKEN; any other end gives exit code 2.
        while ((rc = NiRead(c, buf, sizeof buf, nitest::kPeerWait, &n)) == QOR_O_K || rc == NIEPING) {
        }
        return rc == NIECONN_BROKEN ? 0 : 2;
    });
    // Only this process's copy is closed; the peer goes on listening with its own. The handle was
    // made for an address and so has no socket file that the close could remove.
    NiCloseHandle(lis);
    NI_HDL h = -1;
    ASSERT_EQ(NiHandle("127.0.0.1", std::to_string(port).c_str(), -1, &h), QOR_O_K);
    uint32_t version = 0;
    EXPECT_EQ(NiGetPeerVersion(h, nitest::kPeerWait, &version), QOR_O_K);
    EXPECT_EQ(version, 40u);
    // Must come before WaitPeer, because the peer leaves its read loop with code 0 only when the
    // connection breaks.
    NiCloseHandle(h);
    EXPECT_EQ(nitest::WaitPeer(pid), 0);

    // A peer that never answers.
    Listener silent;
    ASSERT_EQ(NiHandle("127.0.0.1", silent.Port().c_str(), -1, &h), QOR_O_K);
    auto start = Clock::now();
    EXPECT_EQ(NiGetPeerVersion(h, 300, &version), NIETIMEOUT);
    // The lower bound is 50 ms under the timeout, which leaves room for coarse timers while still
    // showing that the call waited.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_EQ(NiGetPeerVersion(h, 0, nullptr), NIEINVAL);
}

TEST_F(NiFixture, ATcpConnectionPassedBetweenTwoProcesses) {
    uint16_t port = 0;
    NI_HDL lis = -1;
    ASSERT_EQ(NiBufServerHandleForPort(&port, &lis), QOR_O_K);
    Listener target;
    pid_t pid = nitest::ForkPeer([&] {
        NI_HDL uds = -1, tcp = -1;
        // The protocol is checked because an open descriptor can be handed to another process only
        // over a Unix-domain socket, not over TCP.
        if (NiBufHandle("127.0.0.1", std::to_string(port).c_str(), -1, &uds) != QOR_O_K ||
            NiGetHdlProto(uds) != NI_PROTO_FAM_LOCAL)
            return 1;
        if (NiRawHandleForProto("127.0.0.1", target.Port().c_str(), NI_PROTO_FAM_IPv4, -1, &tcp) != QOR_O_K)
            return 2;
        return NiBufSendHandle(uds, tcp, nitest::kPeerWait, 1) == QOR_O_K ? 0 : 3;
    });
    // This is the far end of the connection the peer opened to the target. It stays in this
    // process throughout, whoever holds the other end.
    int server = target.Accept();
    NI_HDL conn = -1, passed = -1;
    ASSERT_EQ(NiAcceptEx(lis, nitest::kPeerWait, &conn, nullptr, nullptr), QOR_O_K);
    NI_NODEADDR from;
    uint16_t fromPort = 99;
    // Here accept is given a connection, not a listen handle: it takes the handle sent over that
    // buffered connection. The address reported is the local one with port 0, not that of the TCP
    // target.
    ASSERT_EQ(NiAcceptEx(conn, nitest::kPeerWait, &passed, &from, &fromPort), QOR_O_K);
    EXPECT_EQ(std::memcmp(&from, &NI_ADDR_LOCAL_INIT, 16), 0);
    EXPECT_EQ(fromPort, 0);
    // The peer has exited before data flows, so the transfers below depend on the descriptor
    // received here alone.
    EXPECT_EQ(nitest::WaitPeer(pid), 0);
    // The passed connection carries data both ways, now in this process.
    uint32_t n = 0;
    ASSERT_EQ(NiRawWrite(passed, "carried", 7, 1000, &n), QOR_O_K);
    char buf[16];
    ASSERT_TRUE(nitest::ReadExactly(server, buf, 7));
    EXPECT_EQ(std::string(buf, 7), "carried");
    ASSERT_EQ(send(server, "back", 4, 0), 4);
    ASSERT_EQ(NiRawRead(passed, buf, sizeof buf, 1000, &n), QOR_O_K);
    EXPECT_EQ(std::string(buf, n), "back");
    close(server);
}

TEST_F(NiFixture, ReverseInvokeIsInactive) {
    int sock = 5;
    ErrClear();
    // With reverse invoke inactive the result is 1, not one of the NIE codes, and the seeded
    // socket is overwritten with the invalid one.
    EXPECT_EQ(NiIRiCliConnect(&kLoopback, 0, 0, nullptr, &sock), 1);
    EXPECT_EQ(sock, NI_INVALID_SOCK);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiIRiCliConnect: reverse invoke (RI) inactive");
    EXPECT_EQ(NiIRiCliAccept(0), NIEINTERN);
    EXPECT_EQ(NiIRiSrvPeek(nullptr, 0), NIEINTERN);
    EXPECT_EQ(NiIRiSrvAccept(nullptr, 0, tf, 0, nullptr), NIEINTERN);
    EXPECT_EQ(NiIRiSrvCloseHandle(nullptr), NIEINTERN);
    // Cleared again because the refusals above leave error information, while the two calls below
    // must succeed without adding any.
    ErrClear();
    EXPECT_EQ(NiIRiSrvProcEvent(nullptr, 0, nullptr), QOR_O_K);
    EXPECT_EQ(NiRiClose(), QOR_O_K);
    EXPECT_FALSE(ErrIsAInfo());
}

} // namespace
