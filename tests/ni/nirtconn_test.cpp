// The client constructors against real peers: a router played by a test
// thread on loopback (the framed route message, NI_PONG, NI_RTERR, silence,
// buffered handshakes), plain targets, pending buffered connects, and a
// POST to python3's http.server read back with NiRawRead.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ni/nibuf.h"
#include "ni/ni_support.h"

namespace {

using nitest::kPeerWait;
using nitest::Listener;
using nitest::NiFixture;
using nitest::ReadExactly;
using nitest::ReadFramed;
using nitest::SendFramed;
using Bytes = nitest::Bytes;
using Clock = std::chrono::steady_clock;

class NiRouteThreads : public NiFixture {};

// An error message of a router: "NI_RTERR", version, opcode 0, the code.
Bytes RtErr(int32_t code) {
    Bytes m(NI_CTL_MIN_LEN, 0);
    std::memcpy(m.data(), "NI_RTERR", 9);
    m[9] = NI_VERSION;
    SiPutBE32(m.data() + 12, static_cast<uint32_t>(code));
    return m;
}

// True when the peer closed its end (within the wait).
bool PeerClosed(int fd) {
    char c;
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, kPeerWait) == 1 && recv(fd, &c, 1, 0) == 0;
}

TEST_F(NiRouteThreads, RouterAnswersDecideTheConnect) {
    enum Answer { PONG, RTERR, SILENT };
    const struct {
        Answer answer;
        int timeout;
        NI_RC rc;
        const char *why;
    } cases[] = {
        {PONG, 5000, QOR_O_K, "NI_PONG: the route stands"},
        {RTERR, 5000, -92, "the router's error code"},
        {SILENT, 300, NIETIMEOUT, "no answer within the timeout"},
        {SILENT, 0, NIETIMEOUT, "timeout 0 waits for no answer"},
    };
    for (const auto &c : cases) {
        Listener router;
        const std::string route = "/H/127.0.0.1/S/" + router.Port() + "/H/dest/S/80/P/s3cr3t";
        Bytes msg, tail(5);
        bool closed = false;
        std::thread peer([&] {
            int fd = router.Accept();
            if (fd < 0 || !ReadFramed(fd, &msg))
                return;
            if (c.answer == PONG) {
                SendFramed(fd, NI_PONG_MSG, NI_KEEPALIVE_LEN);
                send(fd, "after", 5, 0);
                ReadExactly(fd, tail.data(), tail.size());
            } else if (c.answer == RTERR) {
                Bytes err = RtErr(-92);
                SendFramed(fd, err.data(), err.size());
            }
            closed = PeerClosed(fd);
            close(fd);
        });
        sitest::TraceCapture trace(3);
        NI_HDL h = 99;
        NI_RC rc = NiRawHandle(route.c_str(), "80", c.timeout, &h);
        EXPECT_EQ(rc, c.rc) << c.why;
        if (rc == QOR_O_K) {
            char buf[16];
            uint32_t n = 0;
            EXPECT_EQ(NiRawRead(h, buf, sizeof buf, 5000, &n), QOR_O_K);
            EXPECT_EQ(std::string(buf, n), "after") << "bytes behind the answer pass unframed";
            EXPECT_EQ(NiRawWrite(h, "hello", 5, 5000, &n), QOR_O_K);
            EXPECT_EQ(NiHdlGetConStat(h), NI_CONNECTED);
            EXPECT_EQ(NiCloseHandle(h), QOR_O_K);
        } else {
            EXPECT_EQ(h, -1) << c.why;
        }
        peer.join();
        EXPECT_TRUE(closed) << c.why << ": the handle is closed";
        if (rc == QOR_O_K) {
            EXPECT_EQ(std::string(tail.begin(), tail.end()), "hello") << "one route message, then the data";
        }
        if (c.answer == SILENT) {
            EXPECT_EQ(std::string(ErrGetFld(ERR_FLD_DETAIL)),
                      "NiBufIConnect: route connect '/H/127.0.0.1/S/" + router.Port() + "/H/dest/S/80/P/***' timeout");
        }
        EXPECT_EQ(trace.Text().find("s3cr3t"), std::string::npos) << c.why << ": a password in the trace";

        // The message: header, two entries, the first already taken.
        ASSERT_GE(msg.size(), NI_ROUTE_HDR_LEN) << c.why;
        EXPECT_EQ(Bytes(msg.begin(), msg.begin() + 9), Bytes(NI_ROUTE_MAGIC, NI_ROUTE_MAGIC + 9));
        EXPECT_EQ(msg[9], 2);
        EXPECT_EQ(msg[10], 40);
        EXPECT_EQ(msg[11], 2);
        EXPECT_EQ(msg[12], 1) << "raw";
        EXPECT_EQ(msg[15], 1);
        EXPECT_EQ(SiGetBE32(msg.data() + 20), 10u + router.Port().size() + 1 + 1);
        EXPECT_EQ(msg.size(), NI_ROUTE_HDR_LEN + SiGetBE32(msg.data() + 16));
        EXPECT_EQ(std::string(reinterpret_cast<char *>(msg.data()) + NI_ROUTE_HDR_LEN + SiGetBE32(msg.data() + 20)),
                  "dest");
    }
}

TEST_F(NiRouteThreads, BufferedRouteConnectQueuesUntilThePong) {
    Listener router;
    const std::string route = "/H/127.0.0.1/S/" + router.Port() + "/H/dest/S/80";
    Bytes msg, user;
    std::atomic<bool> sent{false}, answered{false};
    bool early = true;
    std::thread peer([&] {
        int fd = router.Accept();
        if (fd < 0 || !ReadFramed(fd, &msg))
            return;
        for (int i = 0; i < kPeerWait && !sent; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Whatever the client wrote too early would be here by now.
        pollfd p{fd, POLLIN, 0};
        early = poll(&p, 1, 100) != 0;
        answered = true;
        SendFramed(fd, NI_PONG_MSG, NI_KEEPALIVE_LEN);
        ReadFramed(fd, &user);
        close(fd);
    });
    NI_HDL h = -1;
    ASSERT_EQ(NiBufHandle(route.c_str(), "80", 1000, &h), QOR_O_K);
    EXPECT_FALSE(answered) << "returns before the answer";
    uint32_t queue = 4;
    ASSERT_EQ(NiSetHdlParam(h, NIHP_BUF_MAXQUEUE, &queue), QOR_O_K);
    NIBUFFER *b = nullptr;
    ASSERT_EQ(NiBufAlloc(&b, 5, "test"), QOR_O_K);
    std::memcpy(b->data, "user!", 5);
    b->len = 5;
    EXPECT_EQ(NiBufSend(h, &b, 0), QOR_O_K) << "queued behind the handshake";
    sent = true;
    EXPECT_EQ(NiWriteOK(h, 5000), QOR_O_K);
    peer.join();
    EXPECT_FALSE(early) << "written before the router answered";
    EXPECT_EQ(std::string(user.begin(), user.end()), "user!");
    EXPECT_EQ(msg[12], 0) << "NI messages";
}

// The text with every "{port}" replaced by port.
std::string WithPort(std::string text, const std::string &port) {
    for (size_t at = text.find("{port}"); at != std::string::npos; at = text.find("{port}", at))
        text.replace(at, 6, port);
    return text;
}

// Every field of the error record, one per line.
std::string ErrorRecordText() {
    std::string all;
    for (int field = ERR_FLD_EYE; field < ERR_FLD_EYE_END; ++field)
        all += std::string(ErrGetFld(field)) + "\n";
    return all;
}

// Route passwords never reach a trace line or the error record, wherever
// they stand: a hop's own "/P/", a "/W/" for the next hop, and a marker
// that stays text of a host or service (a "/P/" behind a hop that got its
// password by "/W/", a "/W/" before a "/P/", a marker before "/S/"), the
// first hop's host and service included, which are resolved, and a last
// hop's service that differs from the service argument. Each route goes
// through the connect (to a router that never answers: timeout 0 ends it at
// once), the route table and the reader of received routes, at levels 2 and
// 3; the listings, lines and records show the fields with the password
// masked, and a route's first hop that hides one is refused before any
// lookup.
TEST_F(NiFixture, RouteListingsMaskPasswordsInFields) {
    const struct {
        const char *route;
        const char *serv;
        NI_RC rc;
        const char *error;               // the error record's text, or NULL
        std::vector<const char *> shown; // in the trace
    } cases[] = {
        {"/H/127.0.0.1/S/{port}/W/pw1/H/dest/S/3200/P/secretP",
         "3200",
         NIETIMEOUT,
         nullptr,
         {"\t<dest>\t\t<3200/P/***>\t", "dest                /3200/P/***"}},
        {"/H/127.0.0.1/S/{port}/W/pw1/H/dest/S/3200/P/secretP",
         "3201",
         NIETIMEOUT,
         nullptr,
         {"service in route <3200/P/***> != servname param <3201>"}},
        {"/H/127.0.0.1/S/{port}/W/pw1/H/dest/P/secretP/S/3200",
         "3200",
         NIETIMEOUT,
         nullptr,
         {"\t<dest/P/***>\t\t<3200>\t", "dest/P/***          /3200"}},
        {"/H/127.0.0.1/S/{port}/P/secretP/H/dest/S/3200/W/secretW",
         "3201",
         NIETIMEOUT,
         nullptr,
         {"RouteString </H/127.0.0.1/S/{port}/P/***/H/dest/S/3200/W/***>",
          "service in route <3200> != servname param <3201>"}},
        {"/H/127.0.0.1/S/{port}/W/secretW/H/dest/W/secretX/S/3200", "3200", NIETIMEOUT, nullptr, {"\t<dest/W/***>\t"}},
        {"/H/127.0.0.1/S/{port}/H/dest/S/3200/W/secretW/P/secretP",
         "3201",
         NIETIMEOUT,
         nullptr,
         {"service in route <3200/W/***> != servname param <3201>"}},
        {"/H/127.0.0.1/S/{port}/W/secretW/P/secretP/H/dest/S/3200",
         "3200",
         NIESERV_UNKNOWN,
         "service '{port}/W/***' unknown",
         {"NiBufIRouteGetNext: service '{port}/W/***' unknown"}},
        {"/H/127.0.0.1/P/secretP/S/{port}/H/dest/S/3200",
         "3201",
         NIEHOST_UNKNOWN,
         "hostname '127.0.0.1/P/***' unknown",
         {"RouteString </H/127.0.0.1/P/***/H/dest/S/3200>", "\t<127.0.0.1/P/***>\t\t<{port}>\t"}},
        {"/H/127.0.0.1/W/secretW/S/{port}/H/dest", "3200", NIEHOST_UNKNOWN, "hostname '127.0.0.1/W/***' unknown", {}},
        {"/H/127.0.0.1/S/{port}/W/secretW/P/secretP",
         "3201",
         NIESERV_UNKNOWN,
         "service '{port}/W/***' unknown",
         {"service in route <{port}/W/***> != servname param <3201>"}},
        {"/H/127.0.0.1/S/{port}/P/secretP",
         "3201",
         QOR_O_K,
         nullptr,
         {"service in route <{port}> != servname param <3201>"}},
    };
    for (const auto &c : cases)
        for (int level : {2, 3}) {
            Listener router; // takes the connection and never answers
            const std::string route = WithPort(c.route, router.Port()), serv = WithPort(c.serv, router.Port());
            SCOPED_TRACE(route + " with service " + serv + " at level " + std::to_string(level));
            sitest::TraceCapture trace(level);
            ErrClear();
            NI_HDL h = 99;
            EXPECT_EQ(NiRawHandle(route.c_str(), serv.c_str(), 0, &h), c.rc);
            if (c.rc == QOR_O_K)
                NiCloseHandle(h);
            const std::string record = ErrorRecordText();
            if (c.error != nullptr) {
                EXPECT_STREQ(ErrGetFld(ERR_FLD_ERROR), WithPort(c.error, router.Port()).c_str());
            }
            NI_ROUTE_TABLE rows[4];
            int count = 0;
            EXPECT_EQ(NiRouteToTable(&count, route.c_str(), rows, 4), QOR_O_K);
            Bytes msg(NI_ROUTE_MSG_LEN);
            ASSERT_EQ(NiBufIHostToRoute(route.c_str(), serv.c_str(), 0, tf, msg.data()), QOR_O_K);
            for (int i = 0; i < msg[NI_ROUTE_OFF_COUNT]; ++i) {
                NI_ROUTE_INFO info;
                EXPECT_EQ(NiRouteGetNext(msg.data(), static_cast<int>(msg.size()), &info, 0), QOR_O_K);
            }
            const std::string text = trace.Text() + record + ErrorRecordText();
            EXPECT_EQ(text.find("secret"), std::string::npos) << text;
            for (const char *shown : c.shown)
                EXPECT_NE(text.find(WithPort(shown, router.Port())), std::string::npos) << shown << "\n" << text;
        }
}

TEST_F(NiFixture, PlainTargetsConnectDirectly) {
    Listener peer;
    NI_HDL h = 99;
    ASSERT_EQ(NiRawHandle("127.0.0.1", peer.Port().c_str(), -1, &h), QOR_O_K);
    EXPECT_EQ(NiHdlGetConStat(h), NI_CONNECTED);
    int fd = peer.Accept();
    uint32_t n = 0;
    ASSERT_EQ(NiRawWrite(h, "x", 1, 1000, &n), QOR_O_K);
    char first = 0;
    ASSERT_TRUE(ReadExactly(fd, &first, 1));
    EXPECT_EQ(first, 'x') << "no route message to a plain host";
    close(fd);

    // By address, and buffered: the same connection, the extension on top.
    NI_NODEADDR lo = nitest::Addr4(127, 0, 0, 1);
    ASSERT_EQ(NiBufHandleForAddr(&lo, peer.port, -1, &h), QOR_O_K);
    NITAB *p = nullptr;
    ASSERT_EQ(NiICheckHdl(h, "test", &p), QOR_O_K);
    EXPECT_NE(p->mpXhdl, nullptr);
    EXPECT_EQ(p->mpXhdl->mTalkmode, NI_MESG_IO);
    close(peer.Accept());

    const struct {
        NI_RC rc;
        const char *detail;
        NI_RC (*call)(NI_HDL *);
    } refused[] = {
        {NIEINVAL, "NiRawHandle: parameter invalid (pServName == NULL)",
         [](NI_HDL *out) { return NiRawHandle("127.0.0.1", nullptr, -1, out); }},
        {NIEINVAL, "NiHandle: parameter invalid (pHostName == NULL)",
         [](NI_HDL *out) { return NiHandle(nullptr, "80", -1, out); }},
        {NIEINVAL, "NiRawHandleForAddr: parameter invalid (pNodeAddr == NULL)",
         [](NI_HDL *out) { return NiRawHandleForAddr(nullptr, 80, -1, out); }},
        {NIEINVAL,
         "NiBufIConnect: parameter invalid ((protocol & ~(NI_PROTO_FAM_UNSPEC | NI_PROTO_FAM_LOCAL | "
         "NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6)) != 0)",
         [](NI_HDL *out) { return NiHandleForProto("127.0.0.1", "80", 9, -1, out); }},
    };
    for (const auto &r : refused) {
        h = 99;
        EXPECT_EQ(r.call(&h), r.rc);
        EXPECT_EQ(h, -1);
        if (r.detail != nullptr) {
            EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), r.detail);
        }
    }
    EXPECT_EQ(NiHandle("127.0.0.1", "80", -1, nullptr), NIEINVAL);
}

TEST_F(NiFixture, HostNamesAreLookedUpInTheirSevenBitForm) {
    QOR_TEST_IN_LOOPBACK_NETWORK(); // the unknown name must reach no resolver
    NI_HDL h = 99;
    EXPECT_EQ(NiRawHandle("127.0.0.\xb1", "80", -1, &h), NIEHOST_UNKNOWN);
    EXPECT_EQ(h, -1);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_ERROR), "hostname '127.0.0.#' unknown");
}

// A plain host name is no route string: one that holds "/P/" or "/W/" is
// looked up as it stands, as NiHostToAddr looks it up, and connected to;
// the same text as the host of a route's hop (a marker before "/S/") hides
// a password and is refused unlooked-up, though the hosts file knows it.
TEST_F(NiFixture, PlainHostNamesWithRouteMarkersAreLookedUp) {
    QOR_TEST_IN_LOOPBACK_NETWORK_WITH_HOSTS("127.0.0.1 rtr/P/ppw rtr/W/ppw");
    Listener peer;
    const struct { const char *name, *masked; } names[] = {{"rtr/P/ppw", "rtr/P/***"}, {"rtr/W/ppw", "rtr/W/***"}};
    for (const auto &n : names) {
        SCOPED_TRACE(n.name);
        NI_NODEADDR addr;
        ASSERT_EQ(NiHostToAddr(n.name, &addr), QOR_O_K);
        NI_HDL h = 99;
        ASSERT_EQ(NiRawHandle(n.name, peer.Port().c_str(), -1, &h), QOR_O_K);
        close(peer.Accept());
        NiCloseHandle(h);

        const std::string route = "/H/" + std::string(n.name) + "/S/" + peer.Port();
        ErrClear();
        EXPECT_EQ(NiRawHandle(route.c_str(), peer.Port().c_str(), -1, &h), NIEHOST_UNKNOWN);
        EXPECT_EQ(ErrGetFld(ERR_FLD_ERROR), "hostname '" + std::string(n.masked) + "' unknown");
    }
}

// Handles of the table in use.
int ActiveHandles() {
    int n = 0;
    for (NITAB *p = g_pActiveHdlList; p != nullptr; p = p->mpNext)
        ++n;
    return n;
}

TEST_F(NiFixture, PendingBufferedConnects) {
    SI_SOCK listener;
    uint16_t port = 0;
    std::vector<int> clients;
    if (!nitest::FullListener(&listener, &port, &clients))
        GTEST_SKIP() << "the accept queue never filled";
    std::string serv = std::to_string(SiNtoHs(port));
    int before = ActiveHandles();
    NI_HDL h = 99;
    // Only the Ex form hands out the pending handle.
    EXPECT_EQ(NiHandleEx("127.0.0.1", serv.c_str(), NI_PROTO_FAM_IPv4, NI_MESG_IO, 1, 0, tf, &h), NIECONN_PENDING);
    ASSERT_NE(h, -1);
    EXPECT_EQ(NiHdlGetConStat(h), NI_CONN_WAIT);
    EXPECT_EQ(ActiveHandles(), before + 1);
    NI_HDL lost = 99;
    EXPECT_EQ(NiBufHandleForProto("127.0.0.1", serv.c_str(), NI_PROTO_FAM_IPv4, 0, &lost), NIECONN_PENDING);
    EXPECT_EQ(lost, -1);
    EXPECT_EQ(ActiveHandles(), before + 1) << "the unreachable pending handle is closed";
    // A plain connect never stays pending: it blocks instead of timeout 0.
    EXPECT_EQ(NiCloseHandle(h), QOR_O_K);
    SiClose(&listener);
    for (int fd : clients)
        close(fd);
}

// A python3 router that pings before it answers: the ping is answered
// with NI_PONG and the connect waits on; only the router's NI_PONG
// completes it, and a router that closes after the ping fails it.
TEST_F(NiFixture, OnlyTheRoutersPongCompletesARoute) {
    // One router process serves the cases in order: python starts slowly.
    const struct {
        bool pong;
        const char *why;
    } cases[] = {{true, "ping, then pong"}, {false, "ping, then close"}};
    nitest::PythonServer py("import socket,struct,sys,time\n"
                            "s=socket.socket()\n"
                            "s.bind(('127.0.0.1',0))\n"
                            "s.listen(1)\n"
                            "print('PORT:%d'%s.getsockname()[1],flush=True)\n"
                            "def rd(c,n):\n"
                            "  b=b''\n"
                            "  while len(b)<n:\n"
                            "    d=c.recv(n-len(b))\n"
                            "    if not d: sys.exit(1)\n"
                            "    b+=d\n"
                            "  return b\n"
                            "def msg(c): return rd(c,struct.unpack('>I',rd(c,4))[0])\n"
                            "for pong in (1,0):\n"
                            "  c,_=s.accept()\n"
                            "  c.settimeout(5)\n"
                            "  route=msg(c)\n"
                            "  c.sendall(struct.pack('>I',8)+b'NI_PING\\0')\n"
                            "  print('answered' if msg(c)==b'NI_PONG\\0' else 'other',flush=True)\n"
                            "  if pong:\n"
                            "    time.sleep(0.3)\n"
                            "    c.sendall(struct.pack('>I',8)+b'NI_PONG\\0')\n"
                            "    c.recv(1)\n"
                            "  c.close()\n");
    if (py.port <= 0)
        GTEST_SKIP() << "python3 did not start";
    const std::string route = "/H/127.0.0.1/S/" + std::to_string(py.port) + "/H/dest/S/80";
    for (const auto &c : cases) {
        NI_HDL h = 99;
        auto start = Clock::now();
        NI_RC rc = NiRawHandle(route.c_str(), "80", 5000, &h);
        auto took = Clock::now() - start;
        std::string answer;
        ASSERT_TRUE(py.ReadLine(&answer)) << c.why;
        EXPECT_EQ(answer, "answered\n") << c.why << ": the ping gets its NI_PONG";
        if (c.pong) {
            EXPECT_EQ(rc, QOR_O_K) << c.why;
            EXPECT_GE(took, std::chrono::milliseconds(250)) << c.why << ": done before the router's NI_PONG";
            NiCloseHandle(h);
        } else {
            EXPECT_EQ(rc, NIECONN_BROKEN) << c.why;
            EXPECT_EQ(h, -1) << c.why;
        }
    }
}

TEST_F(NiFixture, PostToPython3HttpServer) {
    nitest::PythonServer py("\nimport http.server\n"
                            "class H(http.server.BaseHTTPRequestHandler):\n"
                            "  def do_POST(self):\n"
                            "    b=self.rfile.read(int(self.headers['Content-Length']))\n"
                            "    self.send_response(200)\n"
                            "    self.end_headers()\n"
                            "    self.wfile.write(b'got:'+b[::-1]*4000)\n"
                            "  def log_message(self,*a): pass\n"
                            "s=http.server.HTTPServer(('127.0.0.1',0),H)\n"
                            "print('PORT:%d'%s.server_address[1],flush=True)\n"
                            "s.handle_request()\n");
    if (py.port <= 0)
        GTEST_SKIP() << "python3 did not start";
    NI_HDL h = -1;
    ASSERT_EQ(NiRawHandle("127.0.0.1", std::to_string(py.port).c_str(), 5000, &h), QOR_O_K);
    const std::string body = "time-stamp request";
    const std::string request = "POST /tsa HTTP/1.0\r\nContent-Type: application/timestamp-query\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    uint32_t n = 0;
    ASSERT_EQ(NiRawWrite(h, request.data(), static_cast<int>(request.size()), 5000, &n), QOR_O_K);
    EXPECT_EQ(n, request.size());
    std::string reply;
    char buf[4096];
    NI_RC rc;
    while ((rc = NiRawRead(h, buf, sizeof buf, 5000, &n)) == QOR_O_K)
        reply.append(buf, n);
    EXPECT_EQ(rc, NIECONN_BROKEN);
    EXPECT_EQ(reply.compare(0, 12, "HTTP/1.0 200"), 0) << reply.substr(0, 40);
    std::string reversed(body.rbegin(), body.rend()), expected = "got:";
    for (int i = 0; i < 4000; ++i)
        expected += reversed;
    size_t at = reply.find("\r\n\r\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(reply.substr(at + 4), expected);
    NiCloseHandle(h);
}

} // namespace
