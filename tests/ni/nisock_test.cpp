// Socket addresses, the defaults of new sockets and binding, with the
// free-port search and the Unix-domain socket files of listen handles.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/stat.h>

#include <fstream>

#include "ni/ni_support.h"

namespace {

using nitest::Addr4;
using nitest::NiFixture;

TEST(NiSockAddr, SeparatorOfAddressTexts) {
    const struct {
        const char *text;
        char sep;
    } cases[] = {{"fe80::1", '.'}, {"10.0.0.1", ':'}, {"somehost", ':'}, {"::ffff:10.0.0.1", ':'}};
    for (const auto &c : cases)
        EXPECT_EQ(NiIGetAddrPortSep(c.text), c.sep) << c.text;
    char buf[16] = "fe80::1";
    NiIAddAddrPortSep(buf, sizeof buf);
    EXPECT_STREQ(buf, "fe80::1.");
}

TEST_F(NiFixture, RawAddressesBothWays) {
    NITAB *p = Slot(NI_CONNECTED);
    SI_SOCK v4{NI_INVALID_SOCK, SI_AF_INET, SI_SOCK_STREAM, 0};
    unsigned char raw[SI_UDS_PATH_LEN];
    uint32_t len = 0;
    NI_NODEADDR a = Addr4(10, 1, 2, 3);
    ASSERT_EQ(NiIMakeSockAddr(p, &v4, &a, SiHtoNs(80), raw, &len), QOR_O_K);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(std::memcmp(raw, a.addr + 12, 4), 0);
    NI_NODEADDR back;
    uint16_t port = 0;
    char path[NI_UDS_PATH_LEN] = "x";
    ASSERT_EQ(NiISolveSockAddr(p, &v4, raw, SiHtoNs(80), 0, 0, &back, &port, path), QOR_O_K);
    EXPECT_EQ(std::memcmp(&back, &a, 16), 0);
    EXPECT_EQ(port, SiHtoNs(80));
    EXPECT_STREQ(path, "");

    EXPECT_EQ(NiIMakeSockAddr(p, &v4, &NI_ADDR_LOCAL_I6_INIT, 0, raw, &len), NIEINVAL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiIMakeSockAddr: socket does not support IPv6");
    SI_SOCK odd{NI_INVALID_SOCK, 99, SI_SOCK_STREAM, 0};
    EXPECT_EQ(NiIMakeSockAddr(p, &odd, &a, 0, raw, &len), NIEINVAL);

    // The default template names port 3200 /tmp/.qorstream3200.
    ASSERT_EQ(nitest::SetUdsTemplate("/tmp/.qorstream%d"), QOR_O_K);
    SI_SOCK uds{NI_INVALID_SOCK, SI_AF_UNIX, SI_SOCK_STREAM, 0};
    ASSERT_EQ(NiIMakeSockAddr(p, &uds, &a, SiHtoNs(3200), raw, &len), QOR_O_K);
    EXPECT_EQ(len, 108u);
    EXPECT_STREQ(reinterpret_cast<char *>(raw), "/tmp/.qorstream3200");
}

int IntOption(int fd, int level, int option) {
    int v = -1;
    socklen_t len = sizeof v;
    EXPECT_EQ(getsockopt(fd, level, option, &v, &len), 0);
    return v;
}

TEST_F(NiFixture, NewStreamSocketDefaults) {
    NITAB *p = Slot(NI_CONNECTED);
    p->con.mSocket = SI_SOCK{NI_INVALID_SOCK, SI_AF_INET, SI_SOCK_STREAM, 0};
    ASSERT_EQ(NiIInitSocket(p, &p->con.mSocket, 1), QOR_O_K);
    int fd = p->con.mSocket.socketNo;
    EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_REUSEADDR), 1);
    EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_GE(g_maxSocketNo, fd);
}

TEST_F(NiFixture, ForcedBufferSizeLowersBoth) {
    niSockBufferSize = NI_SOCK_BUF_FORCE | 8192;
    NITAB *p = Slot(NI_CONNECTED);
    p->con.mSocket = SI_SOCK{NI_INVALID_SOCK, SI_AF_INET, SI_SOCK_STREAM, 0};
    ASSERT_EQ(NiIInitSocket(p, &p->con.mSocket, 1), QOR_O_K);
    // The kernel reports twice what was set.
    EXPECT_EQ(IntOption(p->con.mSocket.socketNo, SOL_SOCKET, SO_RCVBUF), 8192);
    EXPECT_EQ(IntOption(p->con.mSocket.socketNo, SOL_SOCKET, SO_SNDBUF), 8192);
    niSockBufferSize = 0;
}

// A connection slot with an IPv4 socket, ready to bind.
NITAB *Unbound(NITAB *p) {
    p->mType = NI_INITIAL_CON;
    p->con.mSocket = SI_SOCK{NI_INVALID_SOCK, SI_AF_INET, SI_SOCK_STREAM, 0};
    EXPECT_EQ(NiIInitSocket(p, &p->con.mSocket, 1), QOR_O_K);
    return p;
}

uint16_t BoundPort(NITAB *p) {
    uint16_t port = 0;
    EXPECT_EQ(SiGetSockName(&p->con.mSocket, nullptr, 0, &port), SI_OK);
    return SiNtoHs(port);
}

TEST_F(NiFixture, PortZeroIsWrittenBack) {
    NITAB *p = Unbound(Slot(NI_CONNECTED));
    NI_NODEADDR lo = Addr4(127, 0, 0, 1);
    uint16_t port = 0;
    ASSERT_EQ(NiIBind(p, &lo, &port, 0, NI_SO_REUSEADDR_KEEP), QOR_O_K);
    EXPECT_NE(port, 0);
    EXPECT_EQ(SiNtoHs(port), BoundPort(p));
}

TEST_F(NiFixture, DefaultSearchWalksDownFrom65000) {
    NI_NODEADDR lo = Addr4(127, 0, 0, 1);
    // A search that does not continue in the range starts at the top,
    // wherever the searches of earlier tests left off.
    NI_PARAM_DATA cont{};
    cont.param = NIP_CONT_IN_RANGE;
    cont.datatype = NI_DT_BOOL;
    ASSERT_EQ(NiSetParamEx(&cont), QOR_O_K);
    uint16_t port = NI_FIND_FREE_PORT;
    NITAB *a = Unbound(Slot(NI_CONNECTED));
    ASSERT_EQ(NiIBind(a, &lo, &port, 0, NI_SO_REUSEADDR_KEEP), QOR_O_K);
    if (SiNtoHs(port) != 65000)
        GTEST_SKIP() << "port 65000 is taken on this machine";
    // Continuing, the next search goes on below the port found last.
    cont.value.bool_val = 1;
    ASSERT_EQ(NiSetParamEx(&cont), QOR_O_K);
    NITAB *b = Unbound(Slot(NI_CONNECTED));
    port = NI_FIND_FREE_PORT;
    ASSERT_EQ(NiIBind(b, &lo, &port, 0, NI_SO_REUSEADDR_KEEP), QOR_O_K);
    EXPECT_EQ(SiNtoHs(port), 64999);

    // Without continuing, the search starts at the top again.
    cont.value.bool_val = 0;
    ASSERT_EQ(NiSetParamEx(&cont), QOR_O_K);
    ASSERT_EQ(NiICloseHandle(a, 1, 0), QOR_O_K);
    NITAB *c = Unbound(Slot(NI_CONNECTED));
    port = NI_FIND_FREE_PORT;
    ASSERT_EQ(NiIBind(c, &lo, &port, 0, NI_SO_REUSEADDR_KEEP), QOR_O_K);
    EXPECT_EQ(SiNtoHs(port), 65000);
}

TEST_F(NiFixture, SearchOverAFullRangeFails) {
    // Hold 5000..5002 on the loopback address.
    int held[3];
    for (int i = 0; i < 3; ++i) {
        held[i] = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(static_cast<uint16_t>(5000 + i));
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(held[i], reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0)
            GTEST_SKIP() << "port " << 5000 + i << " is taken on this machine";
        listen(held[i], 1);
    }
    NI_PARAM_DATA d{};
    d.param = NIP_PORTRANGE;
    d.datatype = NI_DT_BOOL;
    d.value.bool_val = 1;
    ASSERT_EQ(NiSetParamEx(&d), QOR_O_K);
    ASSERT_EQ(NiSetParam(NIP_MINPORT, 5000), QOR_O_K);
    ASSERT_EQ(NiSetParam(NIP_MAXPORT, 5002), QOR_O_K);

    sitest::TraceCapture trace(3);
    NITAB *p = Unbound(Slot(NI_CONNECTED));
    NI_NODEADDR lo = Addr4(127, 0, 0, 1);
    uint16_t port = NI_FIND_FREE_PORT;
    EXPECT_EQ(NiIBind(p, &lo, &port, 0, NI_SO_REUSEADDR_KEEP), NIENOFREEPORT);
    std::string text = trace.Text();
    size_t tries = 0;
    for (size_t at = text.find("already used"); at != std::string::npos; at = text.find("already used", at + 1))
        ++tries;
    EXPECT_EQ(tries, 3u);
    EXPECT_NE(std::string(ErrGetFld(ERR_FLD_DETAIL)).find("within min 5000 max 5002"), std::string::npos);
    d.value.bool_val = 0;
    NiSetParamEx(&d);
    NiSetParam(NIP_MINPORT, 0);
    NiSetParam(NIP_MAXPORT, 1023);
    for (int fd : held)
        close(fd);
}

// A listen slot whose Unix-domain socket is to be bound for a port.
NITAB *UdsListenSlot(NITAB **pp) {
    EXPECT_EQ(NiICreateHandle(pp, NI_INITIAL_LIS, tf), QOR_O_K);
    NITAB *p = *pp;
    p->lis.mUDSocket = SI_SOCK{NI_INVALID_SOCK, SI_AF_UNIX, SI_SOCK_STREAM, 0};
    EXPECT_EQ(NiIInitSocket(p, &p->lis.mUDSocket, 1), QOR_O_K);
    return p;
}

std::string FileText(const std::string &path) {
    std::ifstream in(path);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return s;
}

TEST_F(NiFixture, UdsBindReplacesOnlyAStaleOwnSocket) {
    // The socket file by a name in the working directory: its path stays
    // short however deep the scratch directory lies.  The error record of
    // a refused bind names the path twice, and is not made where it
    // outgrows its 500 bytes.
    testsupport::WorkingDirectory inScratch(dir.path());
    ASSERT_EQ(nitest::SetUdsTemplate("s%d"), QOR_O_K);
    const uint16_t port = 4711;
    std::string path = nitest::UdsPathOf(port);
    uint16_t netPort = SiHtoNs(port);

    // A regular file at the path survives, and the bind fails as "in use".
    dir.Write("s4711", "precious");
    NITAB *p = nullptr;
    UdsListenSlot(&p);
    EXPECT_EQ(NiIBind(p, nullptr, &netPort, 1, NI_SO_REUSEADDR_KEEP), NIESERV_USED);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_ERROR), ("service '" + path + "' in use").c_str());
    EXPECT_EQ(FileText(path), "precious");
    NiICloseHandle(p, 1, 0);
    EXPECT_EQ(FileText(path), "precious");
    unlink(path.c_str());

    // A live socket of a listener stays as well.
    int live = nitest::ListenUnix(path);
    p = nullptr;
    UdsListenSlot(&p);
    EXPECT_EQ(NiIBind(p, nullptr, &netPort, 1, NI_SO_REUSEADDR_KEEP), NIESERV_USED);
    NiICloseHandle(p, 1, 0);
    close(live);

    // The closed listener left a stale socket file of this user: replaced.
    ASSERT_EQ(access(path.c_str(), F_OK), 0);
    p = nullptr;
    UdsListenSlot(&p);
    ASSERT_EQ(NiIBind(p, nullptr, &netPort, 1, NI_SO_REUSEADDR_KEEP), QOR_O_K);

    // Closing removes the file only while it is still the one bound here.
    unlink(path.c_str());
    dir.Write("s4711", "someone else's");
    NiISetStat(p, NI_LISTEN, "test");
    ASSERT_EQ(NiCloseHandle(p->mHdl), QOR_O_K);
    EXPECT_EQ(FileText(path), "someone else's");
    unlink(path.c_str());

    p = nullptr;
    UdsListenSlot(&p);
    ASSERT_EQ(NiIBind(p, nullptr, &netPort, 1, NI_SO_REUSEADDR_KEEP), QOR_O_K);
    NiISetStat(p, NI_LISTEN, "test");
    ASSERT_EQ(NiCloseHandle(p->mHdl), QOR_O_K);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

} // namespace
