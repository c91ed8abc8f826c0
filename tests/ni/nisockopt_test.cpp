// Socket options of network handles: names, the refusals before any socket
// call, and values set through a handle as getsockopt on its socket sees
// them (and read back through the handle).
#include <netinet/tcp.h>

#include <string>

#include "ni/ni_support.h"
#include "ni/nisockopt.h"

namespace {

using nitest::NiFixture;

// Asks the kernel directly instead of the handle layer, so a setter and a getter that agree on a
// wrong value are still caught. The start value -1 cannot pass for a 0 or 1 read from the socket.
int SysOpt(int fd, int level, int option) {
    int value = -1;
    socklen_t len = sizeof value;
    EXPECT_EQ(getsockopt(fd, level, option, &value, &len), 0);
    return value;
}

using nitest::Detail;

// NiIGetSockOptName gets no level, so options of different levels that share a number also share
// one name. A number without a name gives "?", not a null pointer.
TEST(NiSockOptNames, ByNumberWhateverTheLevel) {
    const struct {
        int option;
        const char *name;
    } options[] = {
        {SI_SO_REUSEADDR, "SO_REUSEADDR"}, // SO_REUSEPORT has the same number and comes later
        {SI_TCP_NODELAY, "TCP_NODELAY"},
        {SI_SO_LINGER, "SO_LINGER"},
        {SI_IPV6_ADD_MEMBERSHIP, "IPV6_JOIN_GROUP"},
        {SI_IPV6_DROP_MEMBERSHIP, "IPV6_LEAVE_GROUP"},
        {99, "?"},
    };
    for (const auto &o : options)
        EXPECT_STREQ(NiIGetSockOptName(o.option), o.name) << o.option;
    const struct {
        int level;
        const char *name;
    } levels[] = {{SI_SOL_SOCKET, "SOL_SOCKET"},
                  {SI_IPPROTO_IP, "IPPROTO_IP"},
                  {SI_IPPROTO_IPV6, "IPPROTO_IPV6"},
                  {SI_IPPROTO_TCP, "SI_IPPROTO_TCP"},
                  {17, "?"}};
    for (const auto &l : levels)
        EXPECT_STREQ(NiIGetSockLevel(l.level), l.name) << l.level;
}

// Each refusal shows in the return code and in the detail text of the error record. The next
// failing call replaces that text, so Detail() has to be read directly after the call it belongs
// to.
TEST_F(NiFixture, OptionRefusalsComeBeforeAnySocketCall) {
    uint16_t port = 0;
    NITAB *lis = ListenHandle(&port);
    int fd = lis->lis.mIPSocket.socketNo;
    // The option has to be on at the start, otherwise the 0 read back below would not prove that
    // the setter changed anything.
    ASSERT_EQ(SysOpt(fd, SOL_SOCKET, SO_REUSEADDR), 1);
    EXPECT_EQ(NiSetSO_ReuseAddr(lis->mHdl, 0), QOR_O_K) << "address reuse is a listen socket's option";
    EXPECT_EQ(SysOpt(fd, SOL_SOCKET, SO_REUSEADDR), 0);
    // 9 is neither off nor on, so the 0 expected below can only have been written by the getter.
    unsigned char flag = 9;
    EXPECT_EQ(NiGetSO_ReuseAddr(lis->mHdl, &flag), QOR_O_K);
    EXPECT_EQ(flag, 0);

    EXPECT_EQ(NiSetSO_KeepAlive(lis->mHdl, 1), NIEINVAL);
    EXPECT_EQ(Detail(), "NiSetSO_KeepAlive: parameter invalid (pHdl->mType == NI_LISTEN)");
    EXPECT_EQ(SysOpt(fd, SOL_SOCKET, SO_KEEPALIVE), 0);

    SI_SOCK server;
    NITAB *con = Connected(&server);
    int32_t seconds = 0;
    // With both pointers null the text names pOnOff, which shows the order of the tests. The next
    // call passes a valid first pointer to reach the test of pTimeout.
    EXPECT_EQ(NiGetSO_Linger(con->mHdl, nullptr, nullptr), NIEINVAL);
    EXPECT_EQ(Detail(), "NiGetSO_Linger: parameter invalid (pOnOff == NULL)");
    EXPECT_EQ(NiGetSO_Linger(con->mHdl, &flag, nullptr), NIEINVAL);
    EXPECT_EQ(Detail(), "NiGetSO_Linger: parameter invalid (pTimeout == NULL)");
    EXPECT_EQ(NiGetSO_Linger(lis->mHdl, nullptr, &seconds), NIEINVAL) << "pointers are tested before the state";
    EXPECT_EQ(Detail(), "NiGetSO_Linger: parameter invalid (pOnOff == NULL)");
    EXPECT_EQ(NiGetSO_ReuseAddr(-1, &flag), NIEINVAL);
    EXPECT_EQ(Detail(), "NiGetSO_ReuseAddr: invalid hdl -1");
    // A handle number shifted right by three is its slot index, so 8 and 9 both lead to slot 1.
    // Unless the low three bits are all set, the number used here finds the connection's own slot,
    // and only comparing the whole number refuses it.
    EXPECT_EQ(NiSetTCP_NoDelay(con->mHdl + 1, 1), NIEINVAL) << "a slot holding another number";
    EXPECT_EQ(Detail(), "NiSetTCP_NoDelay: invalid hdl " + std::to_string(con->mHdl + 1));

    // The slot is put into the listen state by hand, without a socket being opened. The refusal
    // comes from the common inner functions, so the detail names NiISetSockOpt and NiIGetSockOpt
    // and not the function called.
    NITAB *ri = nullptr;
    ASSERT_EQ(NiICreateHandle(&ri, NI_INITIAL_RIL, tf), QOR_O_K);
    NiISetStat(ri, NI_RI_LISTEN, "test");
    EXPECT_EQ(NiSetSO_ReuseAddr(ri->mHdl, 1), NIEINVAL);
    EXPECT_EQ(Detail(), "NiISetSockOpt: not supported for RI hdl " + std::to_string(ri->mHdl));
    EXPECT_EQ(NiGetSO_ReuseAddr(ri->mHdl, &flag), NIEINVAL);
    EXPECT_EQ(Detail(), "NiIGetSockOpt: not supported for RI hdl " + std::to_string(ri->mHdl));
    SiClose(&server);
}

TEST_F(NiFixture, OptionsSetThroughHandleAreTheSocketsOwn) {
    sitest::TraceCapture trace(2); // before the handle, which keeps the trace file
    SI_SOCK server;
    NITAB *con = Connected(&server);
    NI_HDL h = con->mHdl;
    int fd = con->con.mSocket.socketNo;

    // A flag is its low byte: 2 is "on" for the socket, yet not TRUE.
    ASSERT_EQ(SysOpt(fd, SOL_SOCKET, SO_KEEPALIVE), 0);
    // Keep-alive was just seen to be off, so a nonzero value afterwards comes from this call.
    EXPECT_EQ(NiSetSO_KeepAlive(h, 2), QOR_O_K);
    EXPECT_NE(SysOpt(fd, SOL_SOCKET, SO_KEEPALIVE), 0);
    EXPECT_NE(trace.Text().find("NiISetSockOpt: set option SOL_SOCKET-SO_KEEPALIVE of hdl " + std::to_string(h) +
                                " to FALSE"),
              std::string::npos)
        << trace.Text();
    // Keep-alive is still on from the call before, so reading 0 proves that 0x100 switched it off
    // although the int itself is not zero.
    EXPECT_EQ(NiSetSO_KeepAlive(h, 0x100), QOR_O_K) << "0x100 has a low byte of 0";
    EXPECT_EQ(SysOpt(fd, SOL_SOCKET, SO_KEEPALIVE), 0);

    // The three flags share their signatures, so one loop can check each setter against the kernel
    // and then each getter against the setter.
    const struct {
        NI_RC (*set)(NI_HDL, int);
        NI_RC (*get)(NI_HDL, unsigned char *);
        int level, option;
    } flags[] = {
        {NiSetSO_KeepAlive, NiGetSO_KeepAlive, SOL_SOCKET, SO_KEEPALIVE},
        {NiSetSO_ReuseAddr, NiGetSO_ReuseAddr, SOL_SOCKET, SO_REUSEADDR},
        {NiSetTCP_NoDelay, NiGetTCP_NoDelay, IPPROTO_TCP, TCP_NODELAY},
    };
    for (const auto &f : flags) {
        // On comes before off: whatever the socket's default is, the second round has to change a
        // flag that is set, and each flag ends up off.
        for (int value : {1, 0}) {
            EXPECT_EQ(f.set(h, value), QOR_O_K);
            // Compared as a truth value, because the kernel may report a set flag as a nonzero
            // number other than 1.
            EXPECT_EQ(SysOpt(fd, f.level, f.option) != 0, value == 1) << f.option;
            unsigned char got = 9;
            EXPECT_EQ(f.get(h, &got), QOR_O_K);
            EXPECT_EQ(got, value) << f.option;
        }
    }

    const struct {
        NI_RC (*set)(NI_HDL, uint32_t);
        NI_RC (*get)(NI_HDL, uint32_t *);
        int option;
    } sizes[] = {{NiSetSO_SndBuf, NiGetSO_SndBuf, SO_SNDBUF}, {NiSetSO_RcvBuf, NiGetSO_RcvBuf, SO_RCVBUF}};
    for (const auto &s : sizes) {
        EXPECT_EQ(s.set(h, 65536), QOR_O_K);
        // The layer halves the size and the kernel doubles it again.
        EXPECT_EQ(SysOpt(fd, SOL_SOCKET, s.option), 65536) << s.option;
        // The getter hands back the kernel's number without a correction of its own: 65536 is set
        // as 32768, doubled to 65536 and returned as that.
        uint32_t got = 0;
        EXPECT_EQ(s.get(h, &got), QOR_O_K);
        EXPECT_EQ(got, 65536u);
    }

    // On/off and seconds get different values, 1 and 7, so mixing up the two fields would show.
    EXPECT_EQ(NiSetSO_Linger(h, 1, 7), QOR_O_K);
    // SO_LINGER fills a structure of two fields, so SysOpt with its single int cannot read it.
    linger l{};
    socklen_t len = sizeof l;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &len), 0);
    EXPECT_EQ(l.l_onoff, 1);
    EXPECT_EQ(l.l_linger, 7);
    unsigned char on = 0;
    int32_t seconds = 0;
    EXPECT_EQ(NiGetSO_Linger(h, &on, &seconds), QOR_O_K);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(seconds, 7);
    // The trace shows a linger setting as ON, while a buffer size appears only as "?" and not as
    // its number.
    EXPECT_NE(trace.Text().find("SOL_SOCKET-SO_LINGER of hdl " + std::to_string(h) + " to ON"), std::string::npos);
    EXPECT_NE(trace.Text().find("SOL_SOCKET-SO_SNDBUF of hdl " + std::to_string(h) + " to ?"), std::string::npos);
    SiClose(&server);
}

TEST_F(NiFixture, FailedOptionCallIsNoSuccess) {
    SI_SOCK server;
    NITAB *con = Connected(&server);
    int fd = con->con.mSocket.socketNo;
    // The slot still looks connected, so the calls get past the handle checks and fail only in the
    // system call, which must come back as NIEINVAL.
    close(fd); // the handle keeps a number without a socket
    EXPECT_EQ(NiSetSO_SndBuf(con->mHdl, 65536), NIEINVAL);
    uint32_t size = 0;
    EXPECT_EQ(NiGetSO_SndBuf(con->mHdl, &size), NIEINVAL);
    // The system may give the closed number to a new descriptor. Without this reset, closing the
    // slot later could close that one instead.
    con->con.mSocket.socketNo = NI_INVALID_SOCK;
    SiClose(&server);
}

// A datagram slot of the test around a socket of the family.
NITAB *DatagramSlot(int family) {
    // Returns null if the system cannot create a socket of the family, after giving the slot back,
    // so callers must test the result. Any family other than SI_AF_INET takes the IPv6 branch.
    NITAB *p = nullptr;
    EXPECT_EQ(NiICreateHandle(&p, NI_INITIAL_CON, tf), QOR_O_K);
    SI_RC rc = family == SI_AF_INET ? SiSocketIPv4(SI_SOCK_DGRAM, &p->con.mSocket)
                                    : SiSocketIPv6(SI_SOCK_DGRAM, &p->con.mSocket);
    if (rc != SI_OK) {
        NiICloseHandle(p, 0, 0);
        return nullptr;
    }
    // The state changes only once the socket exists; until then the slot is an initial connection.
    NiISetStat(p, NI_DG_UNCONNECTED, "test");
    return p;
}

TEST_F(NiFixture, MulticastInterfaceOfIPv4Socket) {
    NITAB *dg = DatagramSlot(SI_AF_INET);
    ASSERT_NE(dg, nullptr);
    NI_NODEADDR got;
    // The pattern makes sure that the getter writes all 16 bytes, including the ::ffff: prefix of
    // the mapped address.
    std::memset(&got, 0xAB, sizeof got);
    EXPECT_EQ(NiGetIP_MulticastIF(dg->mHdl, &got), QOR_O_K);
    EXPECT_EQ(std::memcmp(&got, &NI_ADDR_ANY_I4_INIT, sizeof got), 0) << "never set: ::ffff:0.0.0.0";

    NI_NODEADDR lo = nitest::Addr4(127, 0, 0, 1);
    EXPECT_EQ(NiSetIP_MulticastIF(dg->mHdl, lo), QOR_O_K);
    // The kernel keeps just the 4-byte IPv4 address in network byte order, hence the comparison
    // with htonl; the getter has to expand it to the mapped form again.
    in_addr sys{};
    socklen_t len = sizeof sys;
    ASSERT_EQ(getsockopt(dg->con.mSocket.socketNo, IPPROTO_IP, IP_MULTICAST_IF, &sys, &len), 0);
    EXPECT_EQ(sys.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(NiGetIP_MulticastIF(dg->mHdl, &got), QOR_O_K);
    EXPECT_EQ(std::memcmp(&got, &lo, sizeof got), 0);

    EXPECT_EQ(NiSetIP_MulticastTTL(dg->mHdl, 0x107), QOR_O_K) << "the low byte, 7";
    EXPECT_EQ(SysOpt(dg->con.mSocket.socketNo, IPPROTO_IP, IP_MULTICAST_TTL), 7);
    uint32_t hops = 0;
    EXPECT_EQ(NiGetIP_MulticastTTL(dg->mHdl, &hops), QOR_O_K);
    EXPECT_EQ(hops, 7u);
}

// An IPv6 socket has no 4-byte interface address: both calls refuse
// instead of handing over a value never filled in, and the caller's
// address stays as it was.
TEST_F(NiFixture, MulticastInterfaceOfIPv6SocketIsRefused) {
    NITAB *dg = DatagramSlot(SI_AF_INET6);
    // Unlike the IPv4 test, which fails without a socket, this one is skipped, since a machine may
    // run without IPv6.
    if (dg == nullptr)
        GTEST_SKIP() << "no IPv6 sockets here";
    NI_NODEADDR got;
    std::memset(&got, 0xAB, sizeof got);
    // Copy of the filled pattern, to prove that the refused getter wrote nothing to the caller's
    // address.
    NI_NODEADDR before = got;
    EXPECT_EQ(NiGetIP_MulticastIF(dg->mHdl, &got), NIEINVAL);
    EXPECT_EQ(Detail(), "NiGetIP_MulticastIF: socket does not support IPv6");
    EXPECT_EQ(std::memcmp(&got, &before, sizeof got), 0);
    // The address is a valid one that the IPv4 test sets successfully, so only the socket's family
    // can be the reason for the refusal.
    EXPECT_EQ(NiSetIP_MulticastIF(dg->mHdl, nitest::Addr4(127, 0, 0, 1)), NIEINVAL);
    EXPECT_EQ(Detail(), "NiSetIP_MulticastIF: socket does not support IPv6");
}

} // namespace
