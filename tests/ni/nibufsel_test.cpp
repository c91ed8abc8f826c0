// Buffered handles in NI select sets: readiness computed from the queues
// (a waiting message, the write rules, a half-written message, a received
// handle, status ERR, a pending connect), refusals of a foreign set, a
// broken handle leaving its set, and many echo connections in one set.
#include <memory>
#include <string>
#include <vector>

#include "ni/nibuf.h"
#include "ni/ni_support.h"
#include "ni/nisel.h"
#include "ni/nitransport.h"
#include "support/needs.h"

namespace {

// A transport whose handshake has not finished: no data may flow yet.
const NI_TRANSPORT kHandshakeRunning = [] {
    // All other operations are those of the plain socket transport; replacing ready alone makes
    // the handle look unfinished.
    NI_TRANSPORT t = niSocketTransport;
    t.ready = [](const NITAB *) { return false; };
    return t;
}();

using nitest::NiFixture;

// Read, write and connect bits as they appear in the modes and states compared below; they can be
// or-ed together.
constexpr unsigned char kR = 1, kW = 2, kC = 4;

void SendFrame(SI_SOCK *peer, const std::string &data) { nitest::SendFramed(peer->socketNo, data.data(), data.size()); }

// Gives each test an empty set and one buffered, connected handle p whose far end, peer, is a raw
// socket. impl and x give access to the internals, so that tests can tell what the socket is
// waited for from what the application is told.
class NiBufSel : public NiFixture {
  public:
    void SetUp() override {
        NiFixture::SetUp();
        ASSERT_EQ(NiSelNewSet(&set), QOR_O_K);
        // The public type does not show the socket-level set and the buf list; the tests need the
        // implementation behind it.
        impl = dynamic_cast<NISEL_IMPL *>(set);
        ASSERT_NE(impl, nullptr);
        p = Buffered(&peer);
        x = p->mpXhdl;
    }
    void TearDown() override {
        NiSelDestroySet(&set);
        SiClose(&peer);
        NiFixture::TearDown();
    }

    NITAB *Buffered(SI_SOCK *server) {
        NITAB *h = Connected(server);
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be
        // used in a function that returns one.
        EXPECT_EQ(NiBufIHdlInit(h), QOR_O_K);
        return h;
    }

    // The flags the handle's socket is waited for in the socket-level set.
    unsigned char SocketMode(NITAB *h) {
        unsigned char mode = 0;
        EXPECT_EQ(impl->spec()->getMode(&h->con.mSocket, &mode), SI_OK);
        // Other bits of the mode are masked out, so the tests compare the read and write flags
        // alone.
        return mode & (kR | kW);
    }

    // The handles a select reports, with their flags as "r", "w", "c".
    std::vector<std::pair<NI_HDL, std::string>> Ready(int timeout) {
        std::vector<std::pair<NI_HDL, std::string>> out;
        // Any result but QOR_O_K gives an empty list, a time-out as well as an error; tests that
        // expect an empty list check the cause separately.
        if (NiSelSelect(set, timeout) != QOR_O_K)
            return out;
        for (;;) {
            unsigned char r = 0, w = 0, c = 0;
            NI_HDL h = NiSelNext(set, &r, &w, &c, nullptr);
            if (h == -1)
                return out;
            out.push_back({h, std::string(r ? "r" : "") + (w ? "w" : "") + (c ? "c" : "")});
        }
    }

    NISEL *set = nullptr;
    NISEL_IMPL *impl = nullptr;
    SI_SOCK peer;
    NITAB *p = nullptr;
    NI_XHDL *x = nullptr;
};

TEST_F(NiBufSel, AWaitingMessageIsReportedAtOnce) {
    SendFrame(&peer, "hello");
    // The peek brings the whole message into mpReadyIn, so the socket is drained before the handle
    // joins the set.
    ASSERT_EQ(NiPeekEx(p->mHdl, NI_READ, 0, nitest::kPeerWait), QOR_O_K);
    ASSERT_NE(x->mpReadyIn, nullptr);

    ASSERT_EQ(NiSelSet(set, p->mHdl, NISEL_READ, nullptr), QOR_O_K);
    EXPECT_EQ(SocketMode(p), 0) << "no read flag while the message waits";
    EXPECT_EQ(impl->bufList().count, 1u);
    // The socket has nothing: only the buf list can end this wait.
    EXPECT_EQ(Ready(nitest::kPeerWait), (std::vector<std::pair<NI_HDL, std::string>>{{p->mHdl, "r"}}));

    NIBUFFER *b = nullptr;
    ASSERT_EQ(NiBufReceive(p->mHdl, &b, 0), QOR_O_K);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data), b->len), "hello");
    NiBufFree(&b);
    // Taking the message brings the read flag back and empties the buf list, without another call
    // to NiSelSet.
    EXPECT_EQ(SocketMode(p), kR);
    EXPECT_EQ(impl->bufList().count, 0u);
    EXPECT_EQ(x->mUserStat, 0);
}

TEST_F(NiBufSel, WriteInterestDefaultAndOlderRule) {
    for (unsigned char older : {0, 1}) {
        // 0 is the default rule: once the socket has been reported writable it is no longer asked,
        // so the mode drops to 0. With 1 the write flag stays set.
        nibuf_newWriteFlagModeOff = older;
        SI_SOCK server;
        NITAB *h = Buffered(&server);
        ASSERT_EQ(NiSelSet(set, h->mHdl, NISEL_WRITE, nullptr), QOR_O_K);
        EXPECT_EQ(SocketMode(h), kW) << "nothing known yet: the socket is asked";
        EXPECT_EQ(Ready(nitest::kPeerWait), (std::vector<std::pair<NI_HDL, std::string>>{{h->mHdl, "w"}}));
        EXPECT_EQ(h->mpXhdl->mUserStat, kW);
        EXPECT_EQ(SocketMode(h), older ? kW : 0) << "older rule " << int(older);
        ASSERT_EQ(NiSelClear(set, h->mHdl, 0xFF), QOR_O_K);
        SiClose(&server);
    }
    // The switch is a global, and later tests rely on the default rule.
    nibuf_newWriteFlagModeOff = 0;
}

TEST_F(NiBufSel, HalfWrittenMessageKeepsTheWriteFlag) {
    NIBUFFER *big = nullptr;
    // 8 << 20 is 8388608, the largest size NiBufAlloc accepts. The peer reads nothing, so the
    // socket cannot take it all and the rest stays in mpCurrOut, although the send reports
    // success.
    ASSERT_EQ(NiBufAlloc(&big, 8 << 20, nullptr), QOR_O_K);
    big->len = 8 << 20;
    ASSERT_EQ(NiBufSend(p->mHdl, &big, 0), QOR_O_K);
    ASSERT_NE(x->mpCurrOut, nullptr);
    ASSERT_EQ(NiSelSet(set, p->mHdl, NISEL_READ, nullptr), QOR_O_K);
    // The application asked for READ alone; the write flag is added so that the rest of the
    // message can go out. mUserStat stays 0, as this is not the application's event.
    EXPECT_EQ(SocketMode(p), kR | kW);
    EXPECT_EQ(x->mUserStat, 0);
}

// The readiness rule over the handle's state: what the socket is waited
// for and what the application is told, for what it asked.
TEST_F(NiBufSel, ReadinessRule) {
    ASSERT_EQ(set->set(p->mHdl, 0, nullptr, 1), QOR_O_K);
    NITAB *passed = Slot(NI_CONNECTED);
    // In each case, asked is the interest of the application, state puts the handle into the
    // condition, mode is what the socket must then be waited for, and stat what the application
    // must be told.
    const struct {
        const char *why;
        unsigned char asked;
        void (*state)(NITAB *, NI_XHDL *, NITAB *);
        unsigned char mode, stat;
    } cases[] = {
        {"received handle, CONNECT asked", kR | kC,
         [](NITAB *, NI_XHDL *x, NITAB *h) {
             x->mpAcceptedHdl = h;
             // A message slot is filled too and READ is asked, yet the expected result is CONNECT
             // alone: a received handle is not reported as a readable message.
             x->mpReadyIn = &NIPING_BUFFER;
         },
         0, kC},
        {"received handle, only READ asked", kR,
         [](NITAB *, NI_XHDL *x, NITAB *h) {
             x->mpAcceptedHdl = h;
             x->mpReadyIn = &NIPING_BUFFER;
         },
         0, 0},
        {"status ERR", kR | kW, [](NITAB *, NI_XHDL *x, NITAB *) { x->mStat = NI_BUFSTAT_ERR; }, 0, kR | kW},
        {"connecting, WRITE asked", kW, [](NITAB *h, NI_XHDL *, NITAB *) { h->mType = NI_CONN_WAIT; }, kW, 0},
        {"connecting and ERR, READ asked", kR | kW,
         [](NITAB *h, NI_XHDL *x, NITAB *) {
             h->mType = NI_CONN_WAIT;
             x->mStat = NI_BUFSTAT_ERR;
         },
         0, kR | kW},
        {"connecting and ERR, WRITE asked", kW,
         [](NITAB *h, NI_XHDL *x, NITAB *) {
             h->mType = NI_CONN_WAIT;
             x->mStat = NI_BUFSTAT_ERR;
         },
         0, kW},
        {"writable, WRITE asked", kW, [](NITAB *, NI_XHDL *x, NITAB *) { x->mWritable = 1; }, 0, kW},
        {"writable during a handshake", kW,
         [](NITAB *, NI_XHDL *x, NITAB *) {
             x->mWritable = 1;
             x->mHandshake = 1;
         },
         kR, 0},
        {"SSL handshake not complete", kW,
         [](NITAB *h, NI_XHDL *x, NITAB *) {
             x->mWritable = 1;
             NiISetTransport(h, &kHandshakeRunning);
         },
         0, 0},
    };
    for (const auto &c : cases) {
        NI_STAT type = p->mType;
        c.state(p, x, passed);
        // The state functions change fields directly, which the set does not notice; setting the
        // interest again makes it work out mode and state anew.
        ASSERT_EQ(set->set(p->mHdl, c.asked, nullptr, 1), QOR_O_K) << c.why;
        unsigned char stat = 0;
        EXPECT_EQ(x->mSetMode, c.mode) << c.why;
        EXPECT_EQ(impl->getStat(p->mHdl, &stat), QOR_O_K);
        EXPECT_EQ(stat & (kR | kW | kC), c.stat) << c.why;
        // A handle is in the buf list exactly when there is something to tell, since that list
        // ends a wait the socket would not end.
        EXPECT_EQ(impl->bufList().count, c.stat != 0 ? 1u : 0u) << c.why;
        // Back to a plain idle handle.
        p->mType = type;
        // All fields go back before the interest is set to 0 below, so that the last evaluation
        // sees an idle handle and takes it off the buf list. The two pointers must be cleared as
        // they lead to objects p does not own.
        NiISetTransport(p, nullptr);
        x->mStat = NI_BUFSTAT_OK;
        x->mpReadyIn = nullptr;
        x->mpAcceptedHdl = nullptr;
        x->mWritable = 0;
        x->mHandshake = 0;
        ASSERT_EQ(set->set(p->mHdl, 0, nullptr, 1), QOR_O_K);
    }
}

TEST_F(NiBufSel, ForeignSetsAreRefused) {
    NISEL *other = nullptr;
    ASSERT_EQ(NiSelNewSet(&other), QOR_O_K);
    NISEL_IMPL *otherImpl = dynamic_cast<NISEL_IMPL *>(other);
    EXPECT_EQ(NiBufISelClear(p, x, otherImpl, NISEL_READ), NIEINVAL) << "in no set";
    ASSERT_EQ(NiSelSet(set, p->mHdl, NISEL_READ, nullptr), QOR_O_K);
    EXPECT_EQ(NiBufISelClear(p, x, otherImpl, NISEL_READ), NIEINVAL) << "in another set";
    EXPECT_NE(std::string(ErrGetFld(ERR_FLD_DETAIL)).find("NiBufISelClear:  invalid set ("), std::string::npos);
    EXPECT_EQ(NiSelSet(other, p->mHdl, NISEL_READ, nullptr), NIEINVAL);
    // The refused calls must change nothing: the handle stays in its first set with its interest
    // as it was.
    EXPECT_EQ(x->mpSelSet, impl);
    EXPECT_EQ(x->mUserMode, NISEL_READ);
    NiSelDestroySet(&other);
}

TEST_F(NiBufSel, BrokenHandleLeavesItsSet) {
    // Interest 0 still makes the handle a member, so its socket error is noticed although nothing
    // was asked for.
    ASSERT_EQ(NiSelSet(set, p->mHdl, 0, nullptr), QOR_O_K);
    EXPECT_EQ(NiSelIsMember(set, p->mHdl), 1);
    // Linger switched on with time 0 makes the close reset the connection, so p gets an error and
    // not an orderly end of stream.
    linger hard{1, 0};
    setsockopt(peer.socketNo, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    SiClose(&peer);
    // TearDown closes peer again; without this it could close a descriptor that has meanwhile been
    // given the same number.
    peer.socketNo = NI_INVALID_SOCK;
    // The error event is taken in, nothing is reported, and the wait ends.
    EXPECT_TRUE(Ready(1000).empty());
    EXPECT_EQ(x->mStat, NI_BUFSTAT_ERR);
    EXPECT_EQ(NiSelIsMember(set, p->mHdl), 0);
}

// A handle the set reports ready leaves it when closed, and leaves the
// buf list when its buffering is switched off: the next select waits its
// time-out and names nothing; an unbuffered member keeps its READ flag.
TEST_F(NiBufSel, ClosedOrUnbufferedHandleLeavesTheReadyList) {
    const struct {
        const char *why;
        bool close;
    } cases[] = {{"closed", true}, {"buffering off", false}};
    for (const auto &c : cases) {
        SI_SOCK server;
        NITAB *h = Buffered(&server);
        NI_HDL hdl = h->mHdl;
        SendFrame(&server, "ready");
        // The message now waits in the handle and the socket is empty, so after the close or the
        // switch nothing at socket level can end the wait either.
        ASSERT_EQ(NiPeekEx(hdl, NI_READ, 0, nitest::kPeerWait), QOR_O_K) << c.why;
        ASSERT_EQ(NiSelSet(set, hdl, NISEL_READ, nullptr), QOR_O_K);
        ASSERT_EQ(impl->bufList().count, 1u) << c.why;
        if (c.close) {
            ASSERT_EQ(NiCloseHandle(hdl), QOR_O_K);
        } else {
            NI_PARAM_DATA off{};
            off.param = NIHP_BUFSTAT;
            off.datatype = NI_DT_RAW;
            off.value.raw_val = NI_BUFSTAT_OFF;
            ASSERT_EQ(NiSetHdlParamEx(hdl, &off), QOR_O_K);
            EXPECT_EQ(SocketMode(h), kR) << c.why;
        }
        EXPECT_EQ(impl->bufList().count, 0u) << c.why;
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(Ready(300).empty()) << c.why;
        // The wait must last about its 300 ms; 250 leaves room for timer inaccuracy and still
        // rules out an immediate return.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250)) << c.why;
        // After the close the number is no valid handle, hence NIEINVAL and not 0; switching the
        // buffering off does not end the membership.
        EXPECT_EQ(NiSelIsMember(set, hdl), c.close ? NIEINVAL : 1) << c.why;
        if (!c.close)
            NiCloseHandle(hdl);
        SiClose(&server);
    }
}

} // namespace

// A thousand buffered echo connections served from one set: every message
// comes back whole, and closing them returns every buffer.
TEST_F(NiBufSel, AThousandEchoConnections) {
    constexpr int kConns = 1000, kMsgs = 3;
    // Both ends of every connection, and the fixture's own.
    QOR_TEST_NEEDS_DESCRIPTORS(2 * kConns + 64);
    uint32_t heap = nibuf_userHeapSize;
    uint16_t port = 0;
    NI_HDL lis = -1;
    NI_NODEADDR lo = nitest::Addr4(127, 0, 0, 1);
    ASSERT_EQ(NiBufServerHandleForAddr(&lo, &port, &lis), QOR_O_K);
    std::vector<int> clients;
    std::vector<NI_HDL> served;
    for (int i = 0; i < kConns; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(port);
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
        clients.push_back(fd);
        NI_HDL h = -1;
        // Accepting right after each connect keeps the backlog at one connection, and served[i]
        // belongs to clients[i].
        ASSERT_EQ(NiAcceptEx(lis, nitest::kPeerWait, &h, nullptr, nullptr), QOR_O_K);
        ASSERT_EQ(NiSelSet(set, h, NISEL_READ, nullptr), QOR_O_K);
        served.push_back(h);
        for (int m = 0; m < kMsgs; ++m) {
            // Lengths run from 64 to 1023 and can be worked out again when checking: for i = 200
            // and m = 2, (1400 + 262) % 960 = 702, so 766 bytes of 'c'.
            std::string msg(64 + (i * 7 + m * 131) % 960, static_cast<char>('a' + m));
            // One thread plays both sides, so the writes must not block. Three frames are at most
            // 3 * (1023 + 4) = 3081 bytes, little enough for the socket buffers to hold unread.
            nitest::SendFramed(fd, msg.data(), msg.size());
        }
    }
    int echoed = 0;
    while (echoed < kConns * kMsgs) {
        ASSERT_EQ(NiSelSelect(set, nitest::kPeerWait), QOR_O_K) << echoed << " echoed";
        unsigned char r = 0, w = 0, c = 0;
        for (NI_HDL h; (h = NiSelNext(set, &r, &w, &c, nullptr)) != -1;) {
            NIBUFFER *b = nullptr;
            // With time-out 0 a receive may find no complete message yet; the handle stays in the
            // set and a later select names it again.
            if (!r || NiBufReceive(h, &b, 0) != QOR_O_K)
                continue;
            // The received buffer itself goes back out and is not freed here; the counter check at
            // the end would show one left behind.
            ASSERT_EQ(NiBufSend(h, &b, 0), QOR_O_K);
            ++echoed;
        }
    }
    for (int i = 0; i < kConns; ++i) {
        for (int m = 0; m < kMsgs; ++m) {
            nitest::Bytes body;
            ASSERT_TRUE(nitest::ReadFramed(clients[i], &body)) << i;
            // The echoes must come back in the order sent, because length and letter are both
            // worked out from m.
            ASSERT_EQ(body.size(), 64u + (i * 7 + m * 131) % 960) << i << " " << m;
            ASSERT_EQ(body.front(), 'a' + m);
        }
        close(clients[i]);
    }
    for (NI_HDL h : served) {
        NiSelClear(set, h, 0xFF);
        ASSERT_EQ(NiCloseHandle(h), QOR_O_K);
    }
    // Equal to the value before the first connection: no message buffer is left over from the 3000
    // echoes.
    EXPECT_EQ(nibuf_userHeapSize, heap);
}
