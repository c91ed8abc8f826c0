// TLS sessions on network handles over loopback, both ends ours: starts
// that return at once and handshakes driven by the pending calls, NI
// messages through the session, the refusals and failures of a start, the
// server certificate's name against the target, and a buffered handle in
// an NI select set while its handshake runs.
#include <gtest/gtest.h>

#include <poll.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "../ssl/layer_fixture.h"
#include "../ssl/pki_fixture.h"
#include "ni/nibuf.h"
#include "ni/nisel.h"
#include "nissl/nissl.h"
#include "../ni/ni_support.h"
#include "ssl/ssslprov.h"

namespace {
using namespace nitest;

constexpr SSSL_AUTH_T kServerAuth = 0, kClientAuth = 3;
constexpr int kRounds = 500; // steps a handshake may take here

NITAB *SlotOf(NI_HDL h) {
    NITAB *p = nullptr;
    EXPECT_EQ(NiICheckHdl(h, "test", &p), QOR_O_K);
    return p;
}

unsigned char StateOf(NI_HDL h) { return SlotOf(h)->mSSLState; }

// Waits a little for any of the handles' sockets to have input.
void AwaitInput(const std::vector<NI_HDL> &hdls) {
    std::vector<pollfd> fds;
    for (NI_HDL h : hdls)
        fds.push_back({SlotOf(h)->con.mSocket.socketNo, POLLIN, 0});
    poll(fds.data(), fds.size(), 20);
}

// A client handle connected over IPv4 loopback (buffered or not) and the
// server's handle for it.
class NiSslConn : public NiFixture {
  protected:
    void SetUp() override {
        NiFixture::SetUp();
        qorssl_init_params p{};
        p.size = 120;
        p.cred_mask = 3 | SSSL_UF_NO_DEFAULT_CRED; // server and client defaults
        p.library = ssltest::TestLibrary();
        p.secudir = ssltest::Pki().c_str();
        ASSERT_EQ(QorSSLInit(0, &p, nullptr), QOR_O_K);
    }
    void TearDown() override {
        NiFixture::TearDown();
        QorSSLDone();
    }

    void Pair(bool buffered = false, bool bufferedServer = false) {
        NI_NODEADDR lo = Addr4(127, 0, 0, 1);
        uint16_t port = 0;
        if (bufferedServer)
            ASSERT_EQ(NiBufServerHandleForAddr(&lo, &port, &lis), QOR_O_K);
        else
            ASSERT_EQ(NiServerHandleForAddr(&lo, &port, &lis), QOR_O_K);
        std::string serv = std::to_string(port);
        if (buffered)
            ASSERT_EQ(NiBufHandleForProto("127.0.0.1", serv.c_str(), NI_PROTO_FAM_IPv4, kPeerWait, &cli), QOR_O_K);
        else
            ASSERT_EQ(NiHandleForProto("127.0.0.1", serv.c_str(), NI_PROTO_FAM_IPv4, kPeerWait, &cli), QOR_O_K);
        ASSERT_EQ(NiAcceptEx(lis, kPeerWait, &srv, nullptr, nullptr), QOR_O_K);
    }

    // Continues the handshakes of the handles with the pending call their
    // state asks for until all are connected; the first failure ends it.
    // The state texts seen on the way go into seen.
    NI_RC Drive(const std::vector<NI_HDL> &hdls, std::set<std::string> *seen = nullptr) {
        for (int round = 0; round < kRounds; ++round) {
            bool connected = true;
            for (NI_HDL h : hdls) {
                unsigned char state = StateOf(h);
                if ((state & NI_SSL_CONNECTED) != 0)
                    continue;
                connected = false;
                if (seen != nullptr)
                    seen->insert(NiISSLStatStr(SlotOf(h)));
                uint32_t n = 0;
                NI_RC rc = (state & NI_SSL_WRITE_WAIT) != 0 ? NiWriteWithSslState(h, nullptr, 0, 0, &n, &state)
                                                            : NiReadWithSslState(h, nullptr, 0, 0, &n, &state);
                if (rc != QOR_O_K && rc != NIETIMEOUT)
                    return rc;
                EXPECT_EQ(rc == QOR_O_K, (state & NI_SSL_CONNECTED) != 0) << NiISSLStatStr(SlotOf(h));
            }
            if (connected)
                return QOR_O_K;
            AwaitInput(hdls);
        }
        return NIETIMEOUT;
    }

    // Both ends started without waiting and connected.
    void Handshake(const char *match = nullptr) {
        ASSERT_EQ(NiSSLStartOnServerConn(srv, kServerAuth, 0, nullptr, nullptr), NIETIMEOUT);
        ASSERT_EQ(NiSSLStartOnClientConn(cli, "localhost", match, kClientAuth, nullptr, 0, nullptr), NIETIMEOUT);
        ASSERT_EQ(Drive({cli, srv}), QOR_O_K);
    }

    NI_HDL lis = -1, cli = -1, srv = -1;
};

// Sends len bytes as one NI message from one handle to the other, both
// calls without waiting and continued until done; the received bytes.
std::string Carry(NI_HDL from, NI_HDL to, const std::string &msg) {
    std::string got(msg.size() + 1, '\0');
    uint32_t sent = 0, received = 0;
    bool wrote = false, read = false;
    for (int round = 0; round < kRounds && !(wrote && read); ++round) {
        if (!wrote) {
            uint32_t n = 0;
            NI_RC rc =
                NiWriteWithSslState(from, msg.data() + sent, static_cast<int>(msg.size() - sent), 0, &n, nullptr);
            EXPECT_TRUE(rc == QOR_O_K || rc == NIETIMEOUT) << rc;
            sent += n;
            wrote = rc == QOR_O_K;
        }
        uint32_t n = 0;
        unsigned char state = 0;
        NI_RC rc = NiReadWithSslState(to, &got[received], static_cast<int>(got.size() - received), 0, &n, &state);
        EXPECT_TRUE(rc == QOR_O_K || rc == NIETIMEOUT) << rc;
        EXPECT_NE(state & NI_SSL_CONNECTED, 0);
        received += n;
        read = rc == QOR_O_K;
        if (!read)
            AwaitInput({from, to});
    }
    EXPECT_TRUE(wrote && read);
    EXPECT_EQ(sent, msg.size());
    got.resize(received);
    return got;
}

TEST_F(NiSslConn, MessagesThroughAHandshakeDrivenByPendingCalls) {
    Pair();
    unsigned char state = 99;
    ASSERT_EQ(NiSSLStartOnServerConn(srv, kServerAuth, 0, nullptr, &state), NIETIMEOUT);
    EXPECT_EQ(state, StateOf(srv));
    std::string text = NiISSLStatStr(SlotOf(srv));
    EXPECT_TRUE(text == "SSL: ACTIVE + HS + READ" || text == "SSL: ACTIVE + HS + WRITE") << text;
    ASSERT_EQ(NiSSLStartOnClientConn(cli, "localhost", nullptr, kClientAuth, nullptr, 0, &state), NIETIMEOUT);
    text = NiISSLStatStr(SlotOf(cli));
    EXPECT_TRUE(text == "SSL: ACTIVE + HS + READ" || text == "SSL: ACTIVE + HS + WRITE") << text;

    // Pushing without data only drives the handshake.
    uint32_t n = 7;
    EXPECT_EQ(NiWriteWithSslState(cli, nullptr, 0, 0, &n, &state), NIETIMEOUT);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(state & NI_SSL_CONNECTED, 0);

    std::set<std::string> seen;
    ASSERT_EQ(Drive({cli, srv}, &seen), QOR_O_K);
    for (const std::string &s : seen)
        EXPECT_EQ(s.rfind("SSL: ACTIVE + HS + ", 0), 0u) << s;
    EXPECT_EQ(seen.count("SSL: ACTIVE + HS + NO ACT"), 0u);
    EXPECT_STREQ(NiISSLStatStr(SlotOf(cli)), "SSL: CONNECTED");
    EXPECT_STREQ(NiISSLStatStr(SlotOf(srv)), "SSL: CONNECTED");

    EXPECT_EQ(Carry(cli, srv, "hello through TLS"), "hello through TLS");
    // A message larger than one piece and one record, both ways.
    std::string big(150000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 251);
    EXPECT_TRUE(Carry(srv, cli, big) == big);

    // Plain message calls stay refused on the handle, without error
    // information.
    ErrClear();
    uint32_t count = 0;
    char buf[64];
    EXPECT_EQ(NiWrite(cli, "x", 1, 0, &count), NIESSL_ERROR);
    EXPECT_EQ(NiRead(cli, buf, sizeof buf, 0, &count), NIESSL_ERROR);
    EXPECT_FALSE(ErrIsAInfo());

    // The peer's end: no data, the stream's end, SSL off on the handle.
    ASSERT_EQ(NiCloseHandle(cli), QOR_O_K);
    count = 9;
    EXPECT_EQ(NiReadWithSslState(srv, buf, sizeof buf, kPeerWait, &count, &state), NIECONN_BROKEN);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(StateOf(srv), 0);
    EXPECT_EQ(SlotOf(srv)->con.mSSLHandle, nullptr);
}

TEST_F(NiSslConn, StartsRefusedOrFailedLeaveTheHandleWithoutSsl) {
    Pair();
    struct Case {
        const char *what;
        NI_RC (*start)(NI_HDL cli, NI_HDL srv);
        const char *detail;
    } refusals[] = {
        {"client on an accepted handle",
         [](NI_HDL, NI_HDL srv) {
             return NiSSLStartOnClientConn(srv, "localhost", nullptr, kClientAuth, nullptr, 0, nullptr);
         },
         "NiISSLStartOnClientConn: parameter invalid (pHdl->mType != NI_CONNECTED)"},
        {"server on a connected handle",
         [](NI_HDL cli, NI_HDL) { return NiSSLStartOnServerConn(cli, kServerAuth, 0, nullptr, nullptr); },
         "NiISSLStartOnServerConn: parameter invalid (pHdl->mType != NI_ACCEPTED)"},
        {"no handle", [](NI_HDL, NI_HDL) { return NiBufSSLStartOnServerConn(-1, kServerAuth, 0, nullptr); },
         "NiBufSSLStartOnServerConn: invalid hdl -1"},
    };
    for (const Case &c : refusals) {
        EXPECT_EQ(c.start(cli, srv), NIEINVAL) << c.what;
        EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), c.detail) << c.what;
    }
    EXPECT_EQ(StateOf(cli), 0);
    EXPECT_EQ(StateOf(srv), 0);

    // The layer refuses the target: no SSL, no session, its own error.
    unsigned char state = 99;
    EXPECT_EQ(NiSSLStartOnClientConn(cli, "...", nullptr, kClientAuth, nullptr, 0, &state), NIESSL_ERROR);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(StateOf(cli), 0);
    EXPECT_EQ(SlotOf(cli)->con.mSSLHandle, nullptr);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_RC), "-5");
    EXPECT_STREQ(ErrGetFld(ERR_FLD_ERROR), "SSSLERR_FUNC_ARGS");
    EXPECT_EQ(std::string(ErrGetFld(ERR_FLD_DETAIL)).rfind("SSSL: ", 0), 0u) << ErrGetFld(ERR_FLD_DETAIL);

    // A start during a running handshake replaces its session, which ends
    // (the sanitizer build's leak check sees it) or is left to its owner;
    // the new one is the handle's to end.
    ASSERT_EQ(NiSSLStartOnClientConn(cli, "localhost", nullptr, kClientAuth, nullptr, 0, nullptr), NIETIMEOUT);
    ASSERT_EQ(NiSSLStartOnClientConn(cli, "localhost", nullptr, kClientAuth, nullptr, 0, nullptr), NIETIMEOUT);
    SSSL_HDL kept = SlotOf(cli)->con.mSSLHandle;
    ASSERT_EQ(NiHdlSetParamNoSslSessionDone(cli, 1), QOR_O_K);
    ASSERT_EQ(NiSSLStartOnClientConn(cli, "localhost", nullptr, kClientAuth, nullptr, 0, nullptr), NIETIMEOUT);
    EXPECT_TRUE(QorISSLValidHdl(kept));
    EXPECT_NE(SlotOf(cli)->con.mSSLHandle, kept);
    EXPECT_EQ(SlotOf(cli)->mSslNoSessionDoneOnCloseHandle, 0);
    EXPECT_EQ(QorSSLSessionDone(&kept), QOR_O_K);
}

TEST_F(NiSslConn, AConnectedHandleIsNotStartedAgain) {
    Pair();
    Handshake();
    SSSL_HDL session = SlotOf(cli)->con.mSSLHandle;
    unsigned char state = 99;
    EXPECT_EQ(NiSSLStartOnClientConn(cli, "localhost", nullptr, kClientAuth, nullptr, 0, &state), NIEINVAL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL),
                 "NiISSLStartOnClientConn: parameter invalid (pHdl->mSSLState & NI_SSL_CONNECTED)");
    EXPECT_EQ(state, 99);
    EXPECT_EQ(SlotOf(cli)->con.mSSLHandle, session);
    EXPECT_EQ(StateOf(cli), NI_SSL_ACTIVE | NI_SSL_CONNECTED);
    EXPECT_EQ(Carry(cli, srv, "still usable"), "still usable");
}

// The server presents a certificate for other.test to a client that wants
// localhost: matching is on unless the caller switches it off.
TEST_F(NiSslConn, TheServersNameIsMatchedUnlessSwitchedOff) {
    std::string pse = ssltest::Pki() + "/other.pse";
    ASSERT_EQ(std::system(("cd '" + ssltest::Pki() +
                           "' && openssl pkcs12 -export -inkey tls.key -in other-test.pem -certfile tls-root.pem"
                           " -passout pass: -out other.pse")
                              .c_str()),
              0);
    CRED_HDL other = nullptr;
    ASSERT_EQ(QorSSLCreateCredHdl(pse.c_str(), 2, nullptr, -1, -1, &other), QOR_O_K);
    const struct {
        const char *match;
        NI_RC rc;
    } cases[] = {{nullptr, NIESSL_SERVER_CERT_MISMATCH}, {"NONE", QOR_O_K}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.match != nullptr ? c.match : "no match parameter");
        Pair();
        ASSERT_EQ(NiSSLStartOnServerConn(srv, kServerAuth, 0, other, nullptr), NIETIMEOUT);
        ASSERT_EQ(NiSSLStartOnClientConn(cli, "localhost", c.match, kClientAuth, nullptr, 0, nullptr), NIETIMEOUT);
        EXPECT_EQ(Drive({cli, srv}), c.rc);
        if (c.rc != QOR_O_K) {
            EXPECT_STREQ(ErrGetFld(ERR_FLD_RC), "-30");
            EXPECT_STREQ(ErrGetFld(ERR_FLD_ERROR), "SSSLERR_SERVER_CERT_MISMATCH");
        }
        NiCloseAll();
    }
}

// A buffered client in an NI select set: what it queues during the
// handshake neither asks its socket for WRITE nor makes it writable; the
// message goes out once the handshake is over.
TEST_F(NiSslConn, QueuedOutputWaitsForTheHandshakeInASelectSet) {
    Pair(true);
    NISEL *set = nullptr;
    ASSERT_EQ(NiSelNewSet(&set), QOR_O_K);
    auto *impl = dynamic_cast<NISEL_IMPL *>(set);
    ASSERT_NE(impl, nullptr);
    NITAB *p = SlotOf(cli);
    ASSERT_EQ(NiBufSSLStartOnClientConn(cli, "localhost", nullptr, kClientAuth, nullptr, 0), NIETIMEOUT);
    ASSERT_EQ(NiSelSet(set, cli, NISEL_READ | NISEL_WRITE, nullptr), QOR_O_K);
    uint32_t queue = 4, n = 0;
    ASSERT_EQ(NiSetHdlParam(cli, NIHP_BUF_MAXQUEUE, &queue), QOR_O_K);
    ASSERT_EQ(NiWriteWithSslState(cli, "queued", 6, 0, &n, nullptr), QOR_O_K);
    EXPECT_EQ(n, 6u);
    ASSERT_NE(p->mpXhdl->mpOutQueue, nullptr);
    ASSERT_EQ(NiSSLStartOnServerConn(srv, kServerAuth, 0, nullptr, nullptr), NIETIMEOUT);

    char buf[64];
    uint32_t got = 0;
    NI_RC served = NIETIMEOUT;
    for (int round = 0; round < kRounds && served == NIETIMEOUT; ++round) {
        bool handshake = (p->mSSLState & NI_SSL_CONNECTED) == 0;
        unsigned char mode = 0;
        ASSERT_EQ(impl->spec()->getMode(&p->con.mSocket, &mode), SI_OK);
        if (handshake) {
            // WRITE only for what the session itself has to send.
            EXPECT_EQ((mode & NISEL_WRITE) != 0, (p->mSSLState & NI_SSL_WRITE_WAIT) != 0)
                << NiISSLStatStr(p) << " round " << round;
            EXPECT_EQ(p->mpXhdl->mUserStat & NISEL_WRITE, 0);
        }
        NI_RC selected = NiSelSelect(set, 0);
        ASSERT_TRUE(selected == QOR_O_K || selected == NIETIMEOUT) << selected;
        handshake = (p->mSSLState & NI_SSL_CONNECTED) == 0;
        unsigned char r = 0, w = 0, c = 0;
        for (NI_HDL h; (h = NiSelNext(set, &r, &w, &c, nullptr)) != -1;)
            EXPECT_FALSE(handshake && w) << "reported writable during the handshake, round " << round;
        served = NiReadWithSslState(srv, buf, sizeof buf, 0, &got, nullptr);
        if (served == NIETIMEOUT)
            AwaitInput({cli, srv});
    }
    ASSERT_EQ(served, QOR_O_K);
    EXPECT_EQ(std::string(buf, got), "queued");
    EXPECT_EQ(p->mpXhdl->mpOutQueue, nullptr);
    NiSelDestroySet(&set);
}

// Messages that arrive together sit in the session once the first is
// read; the buffered handle in a select set still reports every one.
TEST_F(NiSslConn, MessagesHeldByTheSessionAreReportedInASelectSet) {
    Pair(false, true);
    Handshake();
    NISEL *set = nullptr;
    ASSERT_EQ(NiSelNewSet(&set), QOR_O_K);
    ASSERT_EQ(NiSelSet(set, srv, NISEL_READ, nullptr), QOR_O_K);
    std::vector<std::string> sent;
    for (int i = 0; i < 12; ++i)
        sent.push_back(std::string(static_cast<size_t>(1 + i * 37), static_cast<char>(0x61 + i)));
    for (const std::string &m : sent) {
        uint32_t n = 0;
        ASSERT_EQ(NiWriteWithSslState(cli, m.data(), static_cast<int>(m.size()), kPeerWait, &n, nullptr), QOR_O_K);
    }
    std::vector<std::string> got;
    for (int round = 0; round < 20 && got.size() < sent.size(); ++round) {
        NI_RC rc = NiSelSelect(set, 200);
        ASSERT_TRUE(rc == QOR_O_K || rc == NIETIMEOUT) << rc;
        unsigned char r = 0, w = 0, c = 0;
        for (NI_HDL h; (h = NiSelNext(set, &r, &w, &c, nullptr)) != -1;) {
            NIBUFFER *b = nullptr;
            if (r && NiBufReceive(h, &b, 0) == QOR_O_K) {
                got.emplace_back(reinterpret_cast<char *>(b->data), b->len);
                NiBufFree(&b);
            }
        }
    }
    EXPECT_EQ(got, sent);
    NiSelDestroySet(&set);
}

// A peer that puts several NI messages into one TLS record: once the
// first is read, the rest sits in the session while the socket shows
// nothing, and the select set must still report each in turn.  A record
// may end inside a message, whose rest comes in a record of its own, and a
// ping answered on the way must not hold back the message behind it.
TEST_F(NiSslConn, MessagesSharingOneRecordAreReportedInASelectSet) {
    Pair(false, true);
    Handshake();
    NISEL *set = nullptr;
    ASSERT_EQ(NiSelNewSet(&set), QOR_O_K);
    ASSERT_EQ(NiSelSet(set, srv, NISEL_READ, nullptr), QOR_O_K);
    auto frame = [](const std::string &m) {
        uint32_t len = static_cast<uint32_t>(m.size());
        const char prefix[4] = {static_cast<char>(len >> 24), static_cast<char>(len >> 16), static_cast<char>(len >> 8),
                                static_cast<char>(len)};
        return std::string(prefix, 4) + m;
    };
    auto record = [&](const std::string &bytes) {
        SSSL_IO_STATE io = 0;
        int32_t written = 0;
        ASSERT_EQ(QorSSLWriteNB(SlotOf(cli)->con.mSSLHandle, bytes.data(), static_cast<int32_t>(bytes.size()), 0,
                                kPeerWait, &io, &written),
                  QOR_O_K);
        ASSERT_EQ(written, static_cast<int32_t>(bytes.size()));
    };
    const std::string third = "third, split over two records";
    const struct {
        const char *why;
        std::string first;  // the record sent before the first select
        std::string second; // sent once all but the last message arrived
        std::vector<std::string> messages;
    } cases[] = {
        {"two whole messages and the start of a third",
         frame("first") + frame(std::string(300, 's')) + frame(third).substr(0, third.size() - 6),
         frame(third).substr(third.size() - 6),
         {"first", std::string(300, 's'), third}},
        {"a ping ahead of a message",
         frame(std::string("NI_PING\0", 8)) + frame("after the ping"),
         "",
         {"after the ping"}},
    };
    for (const auto &c : cases) {
        record(c.first);
        std::vector<std::string> got;
        for (size_t i = 0; i < c.messages.size(); ++i) {
            if (i + 1 == c.messages.size() && !c.second.empty())
                record(c.second);
            ASSERT_EQ(NiSelSelect(set, 2000), QOR_O_K) << c.why << ": message " << i << " not reported";
            unsigned char r = 0, w = 0, k = 0;
            ASSERT_EQ(NiSelNext(set, &r, &w, &k, nullptr), srv);
            ASSERT_TRUE(r);
            NIBUFFER *b = nullptr;
            ASSERT_EQ(NiBufReceive(srv, &b, 0), QOR_O_K) << c.why;
            got.emplace_back(reinterpret_cast<char *>(b->data), b->len);
            NiBufFree(&b);
        }
        EXPECT_EQ(got, c.messages) << c.why;
    }
    NiSelDestroySet(&set);
}

} // namespace
