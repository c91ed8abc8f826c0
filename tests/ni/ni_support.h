// Helpers of the network-interface tests: a started library whose
// Unix-domain sockets live in a private directory, addresses, handles in a
// given state, and loopback listeners of the test's own.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/err/err.h"
#include "ni/nixxi.h"
#include "si/si_support.h"
#include "si/sisel_support.h"
#include "support/peerprogram.h"
#include "support/peerwait.h"
#include "support/rerun.h"
#include "support/scratch.h"

namespace nitest {

// A 32-bit number as the NI stream writes it: big endian.
inline std::string BE32(uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// A message with the length in front of it, as it travels on the stream.
inline std::string Frame(const std::string &data) { return BE32(static_cast<uint32_t>(data.size())) + data; }

// A control message as a peer writes it, without its frame.
inline std::string Control(int version, int opcode, int32_t rc, const std::string &info, const std::string &data = "") {
    std::string m("NI_RTERR\0", 9);
    m += static_cast<char>(version);
    m += static_cast<char>(opcode);
    m += '\0';
    m += BE32(static_cast<uint32_t>(rc)) + BE32(static_cast<uint32_t>(info.size())) + info + data + BE32(0);
    return m;
}

inline NI_NODEADDR Addr4(int a, int b, int c, int d) {
    NI_NODEADDR n = NI_ADDR_ANY_I4_INIT;
    n.addr[12] = static_cast<unsigned char>(a);
    n.addr[13] = static_cast<unsigned char>(b);
    n.addr[14] = static_cast<unsigned char>(c);
    n.addr[15] = static_cast<unsigned char>(d);
    return n;
}

// 127.0.0.1.
inline const NI_NODEADDR kLoopback = Addr4(127, 0, 0, 1);

// The IPv4-mapped mask of an IPv4 prefix.
inline NI_NODEADDR Mask4(int prefix) {
    NI_NODEADDR m{};
    for (int bit = 0; bit < 96 + prefix; ++bit)
        m.addr[bit / 8] |= static_cast<unsigned char>(0x80 >> (bit % 8));
    return m;
}

inline NI_RC SetUdsTemplate(const std::string &tmpl) {
    NI_PARAM_DATA d{};
    d.param = NIP_UDS_PATH;
    d.datatype = NI_DT_UCPTR;
    d.value.ucptr_val = const_cast<char *>(tmpl.c_str());
    return NiSetParamEx(&d);
}

inline std::string UdsPathOf(uint16_t hostPort) {
    char path[NI_UDS_PATH_LEN];
    EXPECT_TRUE(NiIUdsPath(hostPort, path, sizeof path));
    return path;
}

// A Unix-domain listener at path.
inline int ListenUnix(const std::string &path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    std::strncpy(sun.sun_path, path.c_str(), sizeof sun.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&sun), sizeof sun), 0);
    EXPECT_EQ(listen(fd, 8), 0);
    return fd;
}

// A listener on 127.0.0.1 whose accept queue the test filled with raw
// clients (one stays in progress); false when the queue never filled.
inline bool FullListener(SI_SOCK *listener, uint16_t *port, std::vector<int> *clients) {
    if (SiSocketIPv4(SI_SOCK_STREAM, listener) != SI_OK || SiBind(listener, SI_INADDR_LOOPBACK, 4, nullptr) != SI_OK ||
        SiListen(listener, 0) != SI_OK || SiGetSockName(listener, nullptr, 0, port) != SI_OK)
        return false;
    for (int i = 0; i < 16; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = *port;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
        clients->push_back(fd);
        pollfd pfd{fd, POLLOUT, 0};
        if (poll(&pfd, 1, 200) == 0)
            return true;
    }
    return false;
}

// Accepts whatever comes for ms milliseconds.
inline void AcceptFor(SI_SOCK *listener, int ms, std::vector<int> *accepted) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        pollfd pfd{listener->socketNo, POLLIN, 0};
        if (poll(&pfd, 1, 100) > 0) {
            int c = accept(listener->socketNo, nullptr, nullptr);
            if (c >= 0)
                accepted->push_back(c);
        }
    }
}

// A python3 server run from a script that prints "PORT:" and its port
// first (its silent stand-in where the peers are silent); port stays -1
// when python3 did not start.
struct PythonServer : testsupport::PeerProgram {
    explicit PythonServer(const std::string &script)
        : PeerProgram(".", "python3 -c \"" + script + "\" 2>/dev/null", "PORT:") {}
};

// A handle connected to the server, its connection watched for a server
// that falls silent; NULL when none was made.
inline NITAB *ConnectTo(const PythonServer &py) {
    NITAB *p = nullptr;
    NI_NODEADDR lo = Addr4(127, 0, 0, 1);
    EXPECT_EQ(NiIConnect(&lo, SiHtoNs(static_cast<uint16_t>(py.port)), NI_PROTO_FAM_IPv4, 5000, tf, &p), QOR_O_K);
    if (p != nullptr)
        testsupport::WatchPeerConnection(p->con.mSocket.socketNo);
    return p;
}

constexpr int kPeerWait = 5000; // ms a test peer waits for anything
using Bytes = std::vector<unsigned char>;

// A TCP listener of the test on 127.0.0.1 and its port as a text.
struct Listener {
    int fd = -1;
    uint16_t port = 0; // host order
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sin;
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
        EXPECT_EQ(listen(fd, 8), 0);
        getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len);
        port = ntohs(sin.sin_port);
    }
    ~Listener() { close(fd); }
    std::string Port() const { return std::to_string(port); }
    int Accept() const {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, kPeerWait) == 1 ? accept(fd, nullptr, nullptr) : -1;
    }
};

inline bool ReadExactly(int fd, void *buf, size_t len) {
    auto *p = static_cast<unsigned char *>(buf);
    while (len > 0) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, kPeerWait) != 1)
            return false;
        ssize_t n = recv(fd, p, len, 0);
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

inline bool ReadFramed(int fd, Bytes *body) {
    unsigned char hdr[4];
    if (!ReadExactly(fd, hdr, 4))
        return false;
    body->resize(SiGetBE32(hdr));
    return ReadExactly(fd, body->data(), body->size());
}

inline void SendFramed(int fd, const void *data, size_t len) {
    unsigned char hdr[4];
    SiPutBE32(hdr, static_cast<uint32_t>(len));
    ASSERT_EQ(send(fd, hdr, 4, 0), 4);
    ASSERT_EQ(send(fd, data, len, 0), static_cast<ssize_t>(len));
}

// Runs part in a child process (its result is the exit status).
template <typename F> pid_t ForkPeer(F part) {
    pid_t pid = fork();
    if (pid == 0)
        _exit(part());
    return pid;
}

// The child's exit status; 99 when it did not exit.
inline int WaitPeer(pid_t pid) {
    int status = -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// A started library; socket files of ports go to a private 0700 directory.
class NiFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(NiInit(), QOR_O_K);
        ASSERT_EQ(SetUdsTemplate(dir / "s%d"), QOR_O_K);
    }
    void TearDown() override {
        NiCloseAll();
        NiExit();
        // The parameters outlive the library: back to their first values.
        nip_portrange = 0;
        nip_maxport = 1023;
        nip_minport = 0;
        nip_connlocal = 1;
        nip_queue_len = 20;
        nip_qtest_prop = nip_qtest_count = 0;
        nip_fragtest = 0;
        nip_incServNo = 0;
        nip_contInRange = 1;
        nip_pollTrcLimit = 0;
        niSockBufferSize = 0;
        niAutoResolveQorPorts = 1;
    }

    // A handle of the given public state without a socket.
    NITAB *Slot(NI_STAT state) {
        NITAB *p = nullptr;
        EXPECT_EQ(NiICreateHandle(&p, NI_INITIAL_CON, tf), QOR_O_K);
        NiISetStat(p, state, "test");
        return p;
    }

    // A listen handle on 127.0.0.1 with a kernel-chosen port (host order).
    NITAB *ListenHandle(uint16_t *hostPort) {
        NITAB *p = nullptr;
        EXPECT_EQ(NiICreateHandle(&p, NI_INITIAL_LIS, tf), QOR_O_K);
        p->lis.mIPSocket = SI_SOCK{NI_INVALID_SOCK, SI_AF_INET, SI_SOCK_STREAM, 0};
        EXPECT_EQ(NiIInitSocket(p, &p->lis.mIPSocket, 1), QOR_O_K);
        NI_NODEADDR lo = Addr4(127, 0, 0, 1);
        uint16_t port = 0;
        EXPECT_EQ(NiIBind(p, &lo, &port, 0, NI_SO_REUSEADDR_KEEP), QOR_O_K);
        EXPECT_EQ(SiListen(&p->lis.mIPSocket, 8), SI_OK);
        NiISetStat(p, NI_LISTEN, "test");
        *hostPort = SiNtoHs(port);
        return p;
    }

    // A handle connected to a listener of the test on 127.0.0.1, and the
    // accepted server side.
    NITAB *Connected(SI_SOCK *server) {
        SI_SOCK listener;
        uint16_t port = 0;
        sitest::ListenLoopback4(&listener, &port);
        NI_NODEADDR lo = Addr4(127, 0, 0, 1);
        NITAB *p = nullptr;
        EXPECT_EQ(NiIConnect(&lo, port, NI_PROTO_FAM_UNSPEC, -1, tf, &p), QOR_O_K);
        EXPECT_EQ(SiAccept(&listener, nullptr, 0, nullptr, server), SI_OK);
        SiClose(&listener);
        return p;
    }

    testsupport::ScratchDir dir;
};

// Milliseconds since start.
inline long MillisSince(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// The times the calling thread went to sleep so far (its voluntary context
// switches).  A call that answers at once leaves the count as it was,
// however long a busy machine takes to run it: a thread the scheduler
// preempts is switched involuntarily.  A call that waits, however briefly,
// adds to it.
inline long SleepsOfThisThread() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// Two addresses alike byte for byte.
inline bool Same(const NI_NODEADDR &a, const NI_NODEADDR &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The slot of a handle that must be valid.
inline NITAB *SlotOf(NI_HDL h) {
    NITAB *p = nullptr;
    EXPECT_EQ(NiICheckHdl(h, "test", &p), QOR_O_K);
    return p;
}

// All of bytes sent on the peer's socket.
inline void Send(SI_SOCK *peer, const std::string &bytes) {
    uint32_t sent = 0;
    ASSERT_EQ(SiSend(peer, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &sent), SI_OK);
    ASSERT_EQ(sent, bytes.size());
}

// The detail of the last error, which the failure messages under test fill.
inline std::string Detail() { return ErrGetFld(ERR_FLD_DETAIL); }

// An address as the library writes it.
inline std::string Text(const NI_NODEADDR &a) {
    char t[NI_NODEADDR_STR_LEN];
    return NiAddrToStr2(&a, t, sizeof t, 1);
}

// An address from its text; a test fails where the library refuses it.
inline NI_NODEADDR Parse(const char *text) {
    NI_NODEADDR a;
    EXPECT_EQ(NiStrToAddr(&a, text), QOR_O_K) << text;
    return a;
}

} // namespace nitest
