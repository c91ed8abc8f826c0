// Client connections against the test's own loopback listeners and a
// python3 server: TCP, the Unix-domain socket of a port and when it may be
// used, the connect restriction, local binds and pending connects.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "ni/ni_support.h"
#include "support/peerwait.h"

namespace {

using nitest::Addr4;
using nitest::kLoopback;
using nitest::MillisSince;
using nitest::NiFixture;
using Clock = std::chrono::steady_clock;

const NI_NODEADDR kRemote = Addr4(192, 0, 2, 1); // documentation range: never local

// A TCP listener on 127.0.0.1 (port in network order).
struct TcpListener {
    // Stays open for the object's lifetime, so connects to the port succeed without an accept: the
    // kernel completes them into the listen queue.
    SI_SOCK sock;
    // Goes to NiIConnect as it stands; the socket path is built from the host-order number, so
    // callers convert with SiNtoHs first.
    uint16_t port = 0;
    TcpListener() { sitest::ListenLoopback4(&sock, &port); }
    ~TcpListener() { SiClose(&sock); }
};

TEST_F(NiFixture, TcpToALoopbackListener) {
    SI_SOCK server;
    NITAB *p = Connected(&server);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->mType, NI_CONNECTED);
    EXPECT_EQ(p->con.mSocket.family, SI_AF_INET);
    // Compares the whole 16-byte address, so an IPv4 peer must be stored in the same form as
    // kLoopback, not as four loose bytes.
    EXPECT_EQ(std::memcmp(&p->con.mPeerAddr, &kLoopback, 16), 0);
    EXPECT_EQ(NiGetHdlProto(p->mHdl), NI_PROTO_FAM_IPv4);
    EXPECT_STREQ(NiGetProtoName(NiGetHdlProto(p->mHdl)), "IPv4");
    // A family number without a name yields a printable text rather than a null pointer.
    EXPECT_STREQ(NiGetProtoName(8), "unknown");
    EXPECT_EQ(p->mBlockMode, 0); // connects leave their sockets non-blocking
    SiClose(&server);
}

TEST_F(NiFixture, ReadsWhatAPython3ServerSends) {
    // Port 0 lets the kernel choose a free port. The script prints it with a flush before accept
    // blocks, since an unflushed line could stay in its buffer while the test waits for it.
    // Closing the connection after the 17 bytes is what ends the read loop below.
    nitest::PythonServer py("\nimport socket\ns=socket.socket()\ns.bind(('127.0.0.1',0))\ns.listen(1)\n"
                            "print('PORT:%d'%s.getsockname()[1],flush=True)\nc,_=s.accept()\n"
                            "c.sendall(b'hello from python')\nc.close()\n");
    if (py.port <= 0)
        GTEST_SKIP() << "python3 did not start";
    NITAB *p = nitest::ConnectTo(py);
    ASSERT_NE(p, nullptr);
    // The connect left the socket non-blocking. Without this switch the first SiRecv could run
    // before the server has sent anything, and the loop would end with an empty text.
    ASSERT_EQ(NiIBlockMode(p, 1, 1), QOR_O_K);
    std::string got;
    char buf[64];
    uint32_t n = 0;
    // TCP keeps no message borders: the 17 bytes may arrive as 5 and then 12, so pieces are
    // appended until a receive returns 0 bytes, the sign that the server has closed.
    while (SiRecv(&p->con.mSocket, buf, sizeof buf, 0, &n) == SI_OK && n > 0)
        got.append(buf, n);
    EXPECT_EQ(got, "hello from python");
}

TEST_F(NiFixture, UnixDomainSocketOfThePortIsPreferred) {
    // Both listeners stand for the same port, so a connect can succeed over either, and the family
    // of the resulting socket shows which one was chosen.
    TcpListener tcp;
    std::string path = nitest::UdsPathOf(SiNtoHs(tcp.port));
    int uds = nitest::ListenUnix(path);

    NITAB *p = nullptr;
    ASSERT_EQ(NiIConnect(&kLoopback, tcp.port, NI_PROTO_FAM_UNSPEC, -1, tf, &p), QOR_O_K);
    EXPECT_EQ(p->con.mSocket.family, SI_AF_UNIX);
    EXPECT_EQ(NiGetHdlProto(p->mHdl), NI_PROTO_FAM_LOCAL);
    // A connection waiting on this descriptor proves that the connect reached the test's own
    // socket.
    int accepted = testsupport::AcceptWithin(uds);
    EXPECT_GE(accepted, 0);
    close(accepted);

    // IP alone, or NIP_CONNLOCAL off, goes over TCP.
    NITAB *ip = nullptr;
    ASSERT_EQ(NiIConnect(&kLoopback, tcp.port, NI_PROTO_FAM_IPv4, -1, tf, &ip), QOR_O_K);
    EXPECT_EQ(ip->con.mSocket.family, SI_AF_INET);
    ASSERT_EQ(NiSetParam(NIP_CONNLOCAL, 0), QOR_O_K);
    NITAB *off = nullptr;
    ASSERT_EQ(NiIConnect(&kLoopback, tcp.port, NI_PROTO_FAM_UNSPEC, -1, tf, &off), QOR_O_K);
    EXPECT_EQ(off->con.mSocket.family, SI_AF_INET);
    // Turns the parameter back on, the setting under which the first connect of this test chose
    // the Unix-domain socket.
    NiSetParam(NIP_CONNLOCAL, 1);
    close(uds);
}

TEST_F(NiFixture, UnixDomainOnlyRefusedForARemotePeer) {
    NITAB *p = nullptr;
    EXPECT_EQ(NiIConnect(&kRemote, SiHtoNs(3200), NI_PROTO_FAM_LOCAL, -1, tf, &p), NIECONN_REFUSED);
    EXPECT_EQ(p, nullptr);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiIConnect: UDS connect only");
    EXPECT_STREQ(ErrGetFld(ERR_FLD_ERROR), "partner 'localhost:3200' not reached");
    // A refused connect must also give back its slot: nothing may remain in the list of active
    // handles.
    EXPECT_EQ(g_pActiveHdlList, nullptr);
}

// Works without the fixture because the variable has to be set before NiInit, which takes the
// restriction over into g_connectAcl. Each NiInit here is paired with its own NiExit.
TEST(NiRestriction, OnlyLocalTargetsWhenAsked) {
    ASSERT_EQ(setenv("QOR_CONNECT_RESTRICTION", "local", 1), 0);
    ASSERT_EQ(NiInit(), QOR_O_K);
    EXPECT_EQ(g_connectAcl, 0); // only "LOCAL" restricts
    NiExit();

    ASSERT_EQ(setenv("QOR_CONNECT_RESTRICTION", "LOCAL", 1), 0);
    ASSERT_EQ(NiInit(), QOR_O_K);
    EXPECT_EQ(g_connectAcl, 1);
    // Empties the error record, so that the later check for a missing record speaks of this
    // connect alone.
    ErrClear();
    NITAB *p = nullptr;
    EXPECT_EQ(NiIConnect(&kRemote, SiHtoNs(80), NI_PROTO_FAM_UNSPEC, -1, tf, &p), NIEINVAL);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(g_pActiveHdlList, nullptr);
    EXPECT_FALSE(ErrIsAInfo()); // a refusal, not a failure to record
    TcpListener tcp;
    // The restriction is still on here: a loopback target passes where the remote one was refused.
    ASSERT_EQ(NiIConnect(&kLoopback, tcp.port, NI_PROTO_FAM_IPv4, -1, tf, &p), QOR_O_K);
    // Both the flag and the variable are reset, since a variable left behind would restrict the
    // next NiInit in this process.
    NiISetConnectAcl(0);
    unsetenv("QOR_CONNECT_RESTRICTION");
    NiExit();
}

TEST_F(NiFixture, LocalBindOnlyWhenAnAddressIsSet) {
    TcpListener tcp;
    {
        // The inner scope ends this capture before the second one starts. Both use level 3, at
        // which the second finds the line, so its absence here means that no bind was made.
        sitest::TraceCapture trace(3);
        NITAB *p = nullptr;
        ASSERT_EQ(NiIConnect(&kLoopback, tcp.port, NI_PROTO_FAM_IPv4, -1, tf, &p), QOR_O_K);
        EXPECT_EQ(trace.Text().find("bound to"), std::string::npos);
    }
    NI_PARAM_DATA d{};
    d.param = NIP_LOCAL_ADDR;
    d.datatype = NI_DT_NODEADDR;
    d.value.nodeaddr_val = Addr4(127, 0, 0, 2);
    ASSERT_EQ(NiSetParamEx(&d), QOR_O_K);
    sitest::TraceCapture trace(3);
    NITAB *p = nullptr;
    ASSERT_EQ(NiIConnect(&kLoopback, tcp.port, NI_PROTO_FAM_IPv4, -1, tf, &p), QOR_O_K);
    EXPECT_NE(trace.Text().find("bound to 127.0.0.2:"), std::string::npos);
    unsigned char own[4];
    ASSERT_EQ(SiGetSockName(&p->con.mSocket, own, 4, nullptr), SI_OK);
    EXPECT_EQ(own[3], 2);
}

TEST_F(NiFixture, PendingConnectsAgainstAFullBacklog) {
    SI_SOCK listener;
    uint16_t port = 0;
    // Holds the connections that fill the queue; they must stay open until the pending connects
    // have been checked, and are closed at the end.
    std::vector<int> clients;
    if (!nitest::FullListener(&listener, &port, &clients))
        GTEST_SKIP() << "the listener's queue never filled";

    NITAB *now = nullptr;
    // Counts sleeps instead of measuring time: a busy machine can stretch the elapsed time of a
    // call that never waited, but does not make it sleep.
    const long sleeps = nitest::SleepsOfThisThread();
    EXPECT_EQ(NiIConnect(&kLoopback, port, NI_PROTO_FAM_IPv4, 0, tf, &now), NIECONN_PENDING);
    EXPECT_EQ(nitest::SleepsOfThisThread(), sleeps) << "waited for the connect";
    // Unlike a refusal, a pending result hands out the handle, which is needed later to finish the
    // connect.
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->mType, NI_CONN_WAIT);

    // The wait takes its limit; one that ran past it would wait for the
    // kernel's own connect timeout, minutes away, and the bound leaves the
    // limit ten times over for a busy machine's turns.
    NITAB *waited = nullptr;
    const auto start = Clock::now();
    EXPECT_EQ(NiIConnect(&kLoopback, port, NI_PROTO_FAM_IPv4, 500, tf, &waited), NIECONN_PENDING);
    long ms = MillisSince(start);
    // The lower bound lies 50 ms under the limit of 500, to allow for coarse timers.
    EXPECT_GE(ms, 450);
    EXPECT_LT(ms, 5000);
    ASSERT_NE(waited, nullptr);
    EXPECT_EQ(waited->mType, NI_CONN_WAIT);

    // Once the test accepts, the pending connects complete.
    std::thread acceptor([&] { nitest::AcceptFor(&listener, 5000, &clients); });
    // Waits up to 3000 ms in this thread, which is why the accepting has to run in another one.
    EXPECT_EQ(NiICheckPendConnection(now, 3000, 1), QOR_O_K);
    EXPECT_EQ(now->mType, NI_CONNECTED);
    EXPECT_EQ(NiICheckPendConnection(waited, 3000, 1), QOR_O_K);
    EXPECT_EQ(waited->mType, NI_CONNECTED);
    // The thread works on clients and listener by reference, so it must have ended before the loop
    // reads the vector and the listener is closed.
    acceptor.join();
    for (int fd : clients)
        close(fd);
    SiClose(&listener);
}

// ---- Who may receive a connection meant for a local TCP server ----

class NiUdsTrust : public NiFixture {
  protected:
    // The member tcp is constructed before SetUp runs, so its port is already known when the path
    // is derived from it.
    void SetUp() override {
        NiFixture::SetUp();
        path = nitest::UdsPathOf(SiNtoHs(tcp.port));
    }
    // The family the connection went over.
    int ConnectFamily() {
        // The TCP listener is there in every test of this class, so the connect succeeds even when
        // the Unix-domain socket is passed over. Without a handle the result is -1, which fails
        // the caller's comparison instead of dereferencing null.
        NITAB *p = nullptr;
        EXPECT_EQ(NiIConnect(&kLoopback, tcp.port, NI_PROTO_FAM_UNSPEC, 2000, tf, &p), QOR_O_K);
        return p != nullptr ? p->con.mSocket.family : -1;
    }
    TcpListener tcp;
    std::string path;
};

TEST_F(NiUdsTrust, ALinkIsNotFollowed) {
    // The link leads to a live listener of this same user, so the link itself is the only ground
    // for falling back to TCP.
    int uds = nitest::ListenUnix(dir / "real");
    ASSERT_EQ(symlink((dir / "real").c_str(), path.c_str()), 0);
    EXPECT_EQ(ConnectFamily(), SI_AF_INET);
    close(uds);
}

TEST_F(NiUdsTrust, ASocketOfAnotherUserIsNotUsed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the socket away";
    // The socket is opened first and only its file is given away afterwards: the listening process
    // is still this one, and the file's owner alone differs.
    int uds = nitest::ListenUnix(path);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(ConnectFamily(), SI_AF_INET);
    close(uds);
}

TEST_F(NiUdsTrust, AListenerOfAnotherUserIsNotUsed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    // The child writes one byte here once it listens, so the parent does not connect too early and
    // get TCP for the wrong reason.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        // Binds as root (the file is root's), listens as nobody.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un sun{};
        sun.sun_family = AF_UNIX;
        std::strncpy(sun.sun_path, path.c_str(), sizeof sun.sun_path - 1);
        // The order matters: bind creates the file while the process is still root, and on Linux
        // the credentials a client sees for its peer are those held at listen. The file's owner
        // alone would therefore not reveal the other user.
        if (bind(fd, reinterpret_cast<sockaddr *>(&sun), sizeof sun) != 0 || setresuid(65534, 65534, 65534) != 0 ||
            listen(fd, 8) != 0)
            _exit(1);
        if (write(ready[1], "r", 1) != 1)
            _exit(1);
        // Keeps the process, and with it the listening socket, alive until the parent kills it.
        // The child leaves by _exit so that it runs none of the test program's exit handlers.
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(ConnectFamily(), SI_AF_INET);
    kill(child, SIGKILL);
    // Reaps the killed child, so no zombie outlives the test.
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

// The counterpart to the refusals above: with the same setup but an own file and an own listener
// the Unix-domain socket is taken, so the fallbacks are not caused by the setup.
TEST_F(NiUdsTrust, OwnListenerIsUsed) {
    int uds = nitest::ListenUnix(path);
    EXPECT_EQ(ConnectFamily(), SI_AF_UNIX);
    close(uds);
}

} // namespace
