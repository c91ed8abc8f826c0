// Datagram handles: binding by number and by name, round trips with a
// plain UDP socket of the test as the peer (IPv4 and, where it works, ::1),
// the argument refusals, a receive with nothing waiting, multicast
// membership and the multicast self-test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "ni/nidg.h"
#include "ni/nisockopt.h"
#include "ni/ni_support.h"
#include "si/sisel_support.h"

namespace {

using nitest::Addr4;
using sitest::TraceCapture;

const NI_NODEADDR kLoop4 = Addr4(127, 0, 0, 1);

// A plain UDP socket of the test on a loopback address.
struct UdpPeer {
    // Stays or becomes -1 when the address cannot be used; users of the peer test this before
    // sending.
    int fd = -1;
    uint16_t port = 0; // host order
    explicit UdpPeer(int family) {
        fd = socket(family, SOCK_DGRAM, 0);
        // Zeroed, so the port is 0 and the kernel chooses a free one at the bind.
        sockaddr_storage ss{};
        socklen_t len;
        if (family == AF_INET) {
            auto *sin = reinterpret_cast<sockaddr_in *>(&ss);
            sin->sin_family = AF_INET;
            sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *sin;
        } else {
            auto *sin6 = reinterpret_cast<sockaddr_in6 *>(&ss);
            sin6->sin6_family = AF_INET6;
            sin6->sin6_addr = in6addr_loopback;
            len = sizeof *sin6;
        }
        // Also fails when socket() returned no descriptor, so this one check covers a missing
        // family as well as a missing loopback address.
        if (bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0) {
            close(fd);
            fd = -1;
            return;
        }
        // Overwrites the structure with the address really bound, which is the only way to learn
        // the port the kernel chose.
        getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len);
        port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in *>(&ss)->sin_port
                                       : reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
    }
    ~UdpPeer() {
        if (fd >= 0)
            close(fd);
    }
    // One datagram within the peer wait, and its sender's port.
    std::string Receive(uint16_t *from) {
        // The wait is bounded, so a lost datagram yields a text that fails the comparison instead
        // of hanging the test. The sender's port is then left unwritten.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, nitest::kPeerWait) != 1)
            return "<nothing>";
        char buf[256];
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&ss), &len);
        *from = ntohs(ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in *>(&ss)->sin_port
                                              : reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
        // The error is sorted out before the cast, because -1 as a size_t would ask for a string
        // of enormous length.
        return n < 0 ? "<error>" : std::string(buf, static_cast<size_t>(n));
    }
};

class NiDg : public nitest::NiFixture {
  protected:
    NI_HDL Create(int family) {
        // Starts as an invalid number, so a failed creation does not hand a random handle to the
        // test.
        NI_HDL h = -1;
        EXPECT_EQ(NiDgHdlCreateForProto(&h, family), QOR_O_K);
        return h;
    }
    // The slot index is the handle without its low three bits: 42 >> 3 is 5, as for every handle
    // from 40 to 47. Only a handle that was really given out may be passed, since a negative one
    // would index in front of the table.
    static NITAB *SlotOf(NI_HDL h) { return &nitab[h >> 3]; }
    // Walks the linked list of handles in use. Tests compare the count before and after a call to
    // see whether it left a handle open.
    static int ActiveHandles() {
        int n = 0;
        for (NITAB *p = g_pActiveHdlList; p != nullptr; p = p->mpNext)
            ++n;
        return n;
    }
    // Handle bound to the loopback address, and its port.
    NI_HDL Bound(int family, const NI_NODEADDR &addr, uint16_t *port) {
        NI_HDL h = Create(family);
        *port = 0;
        // The port is both input and output: 0 goes in, and the number the kernel chose comes back
        // in host order.
        EXPECT_EQ(NiDgHdlBind3(h, &addr, port), QOR_O_K);
        return h;
    }
};

TEST_F(NiDg, BindChoosesPorts) {
    NI_HDL h = Create(SI_AF_INET);
    uint16_t port = 0;
    ASSERT_EQ(NiDgHdlBind3(h, nullptr, &port), QOR_O_K);
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    // Asks the kernel directly, so the port reported by the bind is checked against an independent
    // source.
    ASSERT_EQ(getsockname(SlotOf(h)->con.mSocket.socketNo, reinterpret_cast<sockaddr *>(&sin), &len), 0);
    EXPECT_NE(port, 0);
    EXPECT_EQ(port, ntohs(sin.sin_port)) << "the kernel's port comes back";
    EXPECT_EQ(SlotOf(h)->mType, NI_DG_UNCONNECTED);

    NI_HDL searched = Create(SI_AF_INET);
    // A request rather than a port number: the bind replaces it with the port it found, which the
    // range check below then tests.
    port = NI_FIND_FREE_PORT;
    ASSERT_EQ(NiDgHdlBind3(searched, &kLoop4, &port), QOR_O_K);
    EXPECT_GE(port, 10000);
    EXPECT_LE(port, 65000) << "a port of the interface's own range";

    NI_HDL named = Create(SI_AF_INET);
    EXPECT_EQ(NiDgHdlBindName(named, "", "0"), QOR_O_K) << "an empty host is the any address";
    for (NI_HDL x : {h, searched, named})
        EXPECT_EQ(NiDgHdlClose(x), QOR_O_K);
}

TEST_F(NiDg, BindToAnUnknownHostIsRefused) {
    QOR_TEST_IN_LOOPBACK_NETWORK(); // the unknown name must reach no resolver
    NI_HDL named = Create(SI_AF_INET);
    EXPECT_EQ(NiDgHdlBindName(named, "no.such.host.invalid", "0"), NIEINVAL);
    // A failed bind does not release the handle; it is still open and has to be closed.
    EXPECT_EQ(NiDgHdlClose(named), QOR_O_K);
}

TEST_F(NiDg, RoundTripsWithAPlainSocket) {
    // The interface and the system number their families separately: the handle is made with the
    // first value, the plain socket with the second.
    const struct {
        int family, sysFamily;
        const char *addrText;
    } cases[] = {{SI_AF_INET, AF_INET, "127.0.0.1"}, {SI_AF_INET6, AF_INET6, "::1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.addrText);
        UdpPeer peer(c.sysFamily);
        if (peer.fd < 0) {
            // A host may lack IPv6, so that case is passed over, while a failing IPv4 loopback
            // counts as an error.
            EXPECT_EQ(c.family, SI_AF_INET6) << "IPv4 loopback must work";
            continue; // ::1 is unusable here
        }
        NI_NODEADDR loop;
        ASSERT_EQ(NiStrToAddr(&loop, c.addrText), QOR_O_K);
        uint16_t port = 0;
        NI_HDL h = Bound(c.family, loop, &port);
        uint32_t sent = 0;
        ASSERT_EQ(NiDgHdlSendTo(h, &loop, peer.port, "hello", 5, &sent), QOR_O_K);
        EXPECT_EQ(sent, 5u);
        uint16_t from = 0;
        EXPECT_EQ(peer.Receive(&from), "hello");
        // Both ports are in host order, so they compare directly; equality shows that the datagram
        // left through the bound socket.
        EXPECT_EQ(from, port);

        sockaddr_storage to{};
        // Given as the size of the family's structure and reused as the length for sendto, so the
        // same code serves IPv4 and IPv6 without building a destination by hand.
        socklen_t toLen = c.sysFamily == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        ASSERT_EQ(getsockname(SlotOf(h)->con.mSocket.socketNo, reinterpret_cast<sockaddr *>(&to), &toLen), 0);
        ASSERT_EQ(sendto(peer.fd, "world!", 6, 0, reinterpret_cast<sockaddr *>(&to), toLen), 6);
        // Waits until the datagram is there, with the same bound as the peer's own wait, so the
        // receive that follows does not depend on timing.
        ASSERT_EQ(NiPeekEx(h, NI_READ, 0, nitest::kPeerWait), QOR_O_K);
        char buf[16] = {};
        NI_NODEADDR sender{};
        uint16_t senderPort = 0;
        uint32_t got = 0;
        ASSERT_EQ(NiDgHdlRecvFrom(h, &sender, &senderPort, buf, sizeof buf, &got), QOR_O_K);
        EXPECT_EQ(std::string(buf, got), "world!");
        // The sender comes back in the same form NiStrToAddr produces, so all its bytes can be
        // compared.
        EXPECT_EQ(std::memcmp(&sender, &loop, sizeof loop), 0);
        EXPECT_EQ(senderPort, peer.port);

        // Connected: sends go to the peer, which answers to a receive
        // without outputs but the buffer.
        EXPECT_EQ(NiDgHdlConnect(h, &loop, peer.port), QOR_O_K);
        // This state is what NiDgHdlSend, which takes no address, requires; it refuses an
        // unconnected handle.
        EXPECT_EQ(SlotOf(h)->mType, NI_DG_CONNECTED);
        ASSERT_EQ(NiDgHdlSend(h, "again", 5, nullptr), QOR_O_K);
        EXPECT_EQ(peer.Receive(&from), "again");
        ASSERT_EQ(sendto(peer.fd, "x", 1, 0, reinterpret_cast<sockaddr *>(&to), toLen), 1);
        ASSERT_EQ(NiPeekEx(h, NI_READ, 0, nitest::kPeerWait), QOR_O_K);
        // The buffer still starts with the 'w' of "world!". Clearing it ensures that the 'x' comes
        // from this receive, as there is no length output to check.
        buf[0] = 0;
        EXPECT_EQ(NiDgHdlRecvFrom(h, nullptr, nullptr, buf, sizeof buf, nullptr), QOR_O_K);
        EXPECT_EQ(buf[0], 'x');
        EXPECT_EQ(NiDgHdlClose(h), QOR_O_K);
    }
}

TEST_F(NiDg, ArgumentsAreChecked) {
    NI_HDL v4 = Create(SI_AF_INET);
    NI_HDL v6 = Create(SI_AF_INET6);
    uint16_t port = 0;
    const std::string v4OnV6 = "NI_IS_IPv4_ADDR( *pNodeAddr ) == TRUE && pHdl->con.mSocket.family != SI_AF_INET)";
    // The address family must fit the handle, and the mismatch is found before the system is asked
    // to bind.
    EXPECT_EQ(NiDgHdlBind3(v6, &kLoop4, &port), NIEINVAL);
    EXPECT_EQ(ErrGetFld(ERR_FLD_DETAIL), "NiDgHdlBind3: parameter invalid (pNodeAddr != NULL && " + v4OnV6);
    EXPECT_EQ(NiDgHdlConnect(v6, &kLoop4, 7), NIEINVAL);
    EXPECT_NE(std::string(ErrGetFld(ERR_FLD_DETAIL)).find("NiDgHdlConnect: parameter invalid"), std::string::npos);
    // This handle was never connected, so a send without a destination has nowhere to go.
    EXPECT_EQ(NiDgHdlSend(v4, "x", 1, nullptr), NIEINVAL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiDgHdlSend: parameter invalid (pHdl->mType != NI_DG_CONNECTED)");
    NI_NODEADDR v6Loop = NI_ADDR_LOCAL_I6_INIT;
    EXPECT_EQ(NiDgHdlSendTo(v4, &v6Loop, 7, "x", 1, nullptr), NIEINTERN) << "the address conversion refuses it";
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiIMakeSockAddr: socket does not support IPv6");
    // The address may be left out but the port pointer may not, since it carries the request in
    // and the result out.
    EXPECT_EQ(NiDgHdlBind3(v4, nullptr, nullptr), NIEINVAL);
    // A null buffer is refused when the length says there is room for a byte.
    EXPECT_EQ(NiDgHdlRecvFrom(v4, nullptr, nullptr, nullptr, 1, nullptr), NIEINVAL);
    EXPECT_EQ(NiDgHdlCreateForProto(nullptr, SI_AF_INET), NIEINVAL);
    NI_HDL h = 5;
    EXPECT_EQ(NiDgHdlCreateForProto(&h, SI_AF_UNIX), NIEINVAL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL),
                 "NiDgHdlCreateForProto: parameter invalid (protocol != SI_AF_INET && protocol != SI_AF_INET6)");
    // A negative number stands for no slot; the text quotes it as it was passed.
    EXPECT_EQ(NiDgHdlClose(-5), NIEINVAL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiDgHdlClose: invalid hdl -5");
    // The two close calls are kept apart: the datagram close refuses a stream handle, and further
    // down the stream close refuses a datagram handle.
    NITAB *stream = Slot(NI_CONNECTED);
    EXPECT_EQ(NiDgHdlClose(stream->mHdl), NIEINVAL);
    EXPECT_STREQ(
        ErrGetFld(ERR_FLD_DETAIL),
        "NiDgHdlClose: parameter invalid (pHdl->mType != NI_DG_UNCONNECTED && pHdl->mType != NI_DG_CONNECTED)");
    EXPECT_EQ(NiCloseHandle(v4), NIEINVAL) << "the stream close refuses datagram handles";

    // An IPv6 handle while the interface uses IPv4 only: the any address is IPv4.
    if ((NI_USE_IP_PROTO & NI_PROTO_FAM_IPv6) == 0) {
        TraceCapture trace(1);
        NI_HDL traced = Create(SI_AF_INET6); // writes to the trace file of its creation
        EXPECT_EQ(NiDgHdlBindName(traced, nullptr, "0"), NIEINVAL);
        // The handle's number is part of the expected line, so a line about another handle would
        // not match.
        EXPECT_NE(trace.Text().find("NiDgHdlBindName: invalid protocol 'I4' (rc=0;hdl " + std::to_string(traced) + ")"),
                  std::string::npos)
            << trace.Text();
    }
}

TEST_F(NiDg, AnEmptyNonBlockingReceiveTimesOutWithoutARecord) {
    uint16_t port = 0;
    NI_HDL h = Bound(SI_AF_INET, kLoop4, &port);
    // In blocking mode the receive below would have nothing to end its wait, as no peer ever sends
    // here.
    ASSERT_EQ(NiHdlSetBlockmode(h, 0), QOR_O_K);
    ErrClear();
    char buf[8];
    // A marker value: it must still be 77 afterwards, which shows that a receive without a
    // datagram does not touch the length.
    uint32_t got = 77;
    EXPECT_EQ(NiDgHdlRecvFrom(h, nullptr, nullptr, buf, sizeof buf, &got), NIETIMEOUT);
    // Nothing waiting is an ordinary outcome for a non-blocking handle, so the return code is the
    // only report.
    EXPECT_FALSE(ErrIsAInfo());
    EXPECT_EQ(got, 77u);
}

// Multicast stays on this machine: a test joins its groups on the loopback
// interface (127.0.0.1), or runs in a network namespace of its own where
// the loopback is the only interface and the multicast range is routed to
// it; datagrams to a group go out with TTL 0 and multicast loopback on.

// True when the error of a failed membership means this host has no
// multicast route or interface (the check is skipped then).
bool NoMulticastHere(NI_HDL h) {
    // The socket keeps the system error of its failed call, so this has to be asked straight after
    // the join. Errors other than the three below still fail the test.
    int err = nitab[h >> 3].con.mSocket.lastError;
    return err == ENETUNREACH || err == ENODEV || err == EADDRNOTAVAIL;
}

TEST_F(NiDg, MulticastGroupsAreJoinedAndLeft) {
    NI_HDL h = Create(SI_AF_INET);
    // Preset to the loopback, so finding the any address afterwards proves that the query wrote
    // its result.
    NI_NODEADDR multicastIf = kLoop4;
    EXPECT_EQ(NiGetIP_MulticastIF(h, &multicastIf), QOR_O_K);
    EXPECT_EQ(std::memcmp(&multicastIf, &NI_ADDR_ANY_I4_INIT, sizeof multicastIf), 0) << "no interface chosen yet";
    NI_NODEADDR unicast = Addr4(10, 0, 0, 1);
    EXPECT_EQ(NiDgHdlJoinGroup(h, &unicast), NIEINVAL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL),
                 "NiDgHdlJoinGroup: parameter invalid (NI_IS_ADDR_MULTICAST( *pMcNodeAddr ) == FALSE)");
    uint16_t port = 0;
    // A stream listener: the group address passed with it is valid, so the refusal comes from the
    // type of the handle.
    NITAB *lis = ListenHandle(&port);
    NI_NODEADDR group = Addr4(239, 1, 1, 1);
    EXPECT_EQ(NiDgHdlLeaveGroup(lis->mHdl, &group), NIEINVAL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiDgHdlLeaveGroup: parameter invalid (pHdl->mType == NI_LISTEN)");
    // Joined on the loopback interface, so that no membership report leaves.
    NI_RC rc = NiIDgHdlGroupAdm(SlotOf(h), &group, &kLoop4, 1);
    if (rc != QOR_O_K && NoMulticastHere(h))
        GTEST_SKIP() << "no multicast on this host";
    ASSERT_EQ(rc, QOR_O_K);
    // The last argument chooses the direction: 1 joined above, 0 leaves. Leaving names the same
    // group and interface as the join, and a second leave fails because the membership is gone.
    EXPECT_EQ(NiIDgHdlGroupAdm(SlotOf(h), &group, &kLoop4, 0), QOR_O_K);
    EXPECT_NE(NiIDgHdlGroupAdm(SlotOf(h), &group, &kLoop4, 0), QOR_O_K) << "not a member any more";
}

TEST_F(NiDg, MulticastGroupsAreJoinedAndLeftOnTheInterfaceTheSystemChooses) {
    QOR_TEST_IN_LOOPBACK_NETWORK(); // where the system chooses the loopback
    NI_HDL h = Create(SI_AF_INET);
    NI_NODEADDR group = Addr4(239, 1, 1, 1);
    // Takes no interface, unlike the call in the test above, so the result depends on the routes
    // of the network the test runs in.
    ASSERT_EQ(NiDgHdlJoinGroup(h, &group), QOR_O_K);
    EXPECT_EQ(NiDgHdlLeaveGroup(h, &group), QOR_O_K);
    EXPECT_NE(NiDgHdlLeaveGroup(h, &group), QOR_O_K) << "not a member any more";
}

TEST_F(NiDg, MulticastSelfTest) {
    // The self-test joins on the interface the system chooses: here the
    // loopback, the only one. Its sender uses TTL 0.
    QOR_TEST_IN_LOOPBACK_NETWORK();
    // A real multicast address, so it passes that check and the refusal can only come from IPv6
    // not being activated.
    NI_NODEADDR v6group;
    ASSERT_EQ(NiStrToAddr(&v6group, "ff02::1:3"), QOR_O_K);
    const char *saved = std::getenv("QOR_IPv6_ACTIVE");
    // The text is copied before unsetenv, which may invalidate the pointer getenv returned. After
    // that the pointer serves only to tell whether the variable was set.
    std::string keep = saved != nullptr ? saved : "";
    unsetenv("QOR_IPv6_ACTIVE");
    // Taken before the self-test is called, so that both a refused and a successful run can be
    // checked for handles left open.
    int before = ActiveHandles();
    {
        TraceCapture trace(1);
        EXPECT_EQ(NiDgSendToMulticastAddrLocalCheck(&v6group), NIEINVAL);
        EXPECT_NE(trace.Text().find("IPv6 not activated (QOR_IPv6_ACTIVE not set)"), std::string::npos);
    }
    EXPECT_EQ(ActiveHandles(), before) << "no handle created";
    if (saved != nullptr)
        setenv("QOR_IPv6_ACTIVE", keep.c_str(), 1);
    NI_NODEADDR unicast = Addr4(10, 0, 0, 1);
    EXPECT_EQ(NiDgSendToMulticastAddrLocalCheck(&unicast), NIEINVAL);

    // Finds out first whether this host can join a group at all; otherwise a failing self-test
    // could not be told from a missing route. It is closed before the handles are counted again.
    NI_HDL probe = Create(SI_AF_INET);
    NI_NODEADDR group = Addr4(239, 255, 0, 1);
    if (NiDgHdlJoinGroup(probe, &group) != QOR_O_K && NoMulticastHere(probe))
        GTEST_SKIP() << "no multicast on this host";
    EXPECT_EQ(NiDgHdlClose(probe), QOR_O_K);
    EXPECT_EQ(NiDgSendToMulticastAddrLocalCheck(&group), QOR_O_K);
    EXPECT_EQ(ActiveHandles(), before) << "every handle closed";
}

} // namespace
