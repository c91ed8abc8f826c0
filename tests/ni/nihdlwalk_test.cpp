// Services around the handle table: handle dumps, the handle of a socket,
// the slot of a handle, the socket probe, shutdown of one direction, and
// walks while other threads create and close handles.
#include <sys/resource.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ni/ni_support.h"

namespace {

using nitest::NiFixture;
using nitest::SlotOf;

// A failed dump is only noted here, since the fatal ASSERT form needs a function returning void
// and this one returns the text.
std::string Dump(NI_HDL h) {
    char buf[600];
    EXPECT_EQ(NiHdlDump2(h, buf, sizeof buf), QOR_O_K);
    return buf;
}

// The value of one "NAME     = value" line of a dump.
std::string Field(const std::string &dump, const std::string &key) {
    // The name is padded to nine columns as the dump prints it, so "OUT" is looked up as a
    // newline, OUT, six blanks and "= ". The leading newline ties the match to the start of a
    // line. A key must not be longer than nine characters, or the unsigned subtraction wraps.
    std::string head = "\n" + key + std::string(9 - key.size(), ' ') + "= ";
    size_t at = dump.find(head);
    if (at == std::string::npos)
        return "<missing>";
    at += head.size();
    // The value ends at the next newline, or at the end of the dump if none follows, because
    // substr clamps the length. Trailing blanks are kept, so callers have to expect them.
    return dump.substr(at, dump.find('\n', at) - at);
}

// Takes the port in host order; ports read from a socket go through SiNtoHs first.
std::string Loopback(uint16_t hostPort) { return "127.0.0.1:" + std::to_string(hostPort); }

TEST_F(NiFixture, DumpOfAConnection) {
    SI_SOCK server;
    NITAB *p = Connected(&server);
    uint16_t own = 0, peer = 0;
    // The expected addresses are asked of the socket itself, not of the handle, so the dump is
    // checked against an independent source. Both ports arrive in network order.
    ASSERT_EQ(SiGetSockName(&p->con.mSocket, nullptr, 0, &own), SI_OK);
    ASSERT_EQ(SiGetPeerName(&p->con.mSocket, nullptr, 0, &peer), SI_OK);
    // Larger than 2^32 (4294967296): a count cut to 32 bits on its way into the text would show
    // 705032704.
    p->mBytesWritten = 5000000000ULL;
    p->mMsgsRead = 7;
    NiHdlSetTrace(p->mHdl, 1);

    std::string d = Dump(p->mHdl);
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test
    // that does not search the rest of the dump.
    EXPECT_EQ(d.rfind("\nHANDLE   = " + std::to_string(p->mHdl), 0), 0u) << d;
    EXPECT_EQ(Field(d, "SOCKET"), std::to_string(p->con.mSocket.socketNo));
    EXPECT_EQ(Field(d, "STAT"), "NI_CONNECTED");
    EXPECT_EQ(Field(d, "TYPE"), "STREAM IPv4");
    EXPECT_EQ(Field(d, "OUT"), "0 messages 5000000000 bytes");
    EXPECT_EQ(Field(d, "IN"), "7 messages 0 bytes");
    EXPECT_EQ(Field(d, "LOCAL"), Loopback(SiNtoHs(own)) + " ");
    EXPECT_EQ(Field(d, "REMOTE"), Loopback(SiNtoHs(peer)));
    EXPECT_EQ(Field(d, "OPTIONS"), "TRACE ");
    // asctime gives 24 characters before its newline, and Field stops at that newline.
    EXPECT_EQ(Field(d, "TIME").size(), 24u) << "the asctime text";

    // The text and its NUL exactly fit; one byte less leaves the buffer as it was.
    std::vector<char> buf(d.size(), 'x');
    EXPECT_EQ(NiHdlDump2(p->mHdl, buf.data(), static_cast<int>(buf.size())), NIETOO_SMALL);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(d.size(), 'x'));
    buf.push_back('x');
    EXPECT_EQ(NiHdlDump2(p->mHdl, buf.data(), static_cast<int>(buf.size())), QOR_O_K);
    EXPECT_STREQ(buf.data(), d.c_str());

    // Each of these two calls has one bad argument, the missing buffer or the handle -1, and both
    // end in NIEINVAL.
    EXPECT_EQ(NiHdlDump2(p->mHdl, nullptr, 10), NIEINVAL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiHdlDump2: parameter invalid (pBuffer == NULL)");
    EXPECT_EQ(NiHdlDump2(-1, buf.data(), 10), NIEINVAL);
    SiClose(&server);
}

// Compares a listen handle that has only an IP socket with one that also has a local socket. The
// second socket shows up in SOCKET, TYPE and LOCAL, while REMOTE is "-" for want of a peer.
TEST_F(NiFixture, DumpOfListenHandles) {
    uint16_t port = 0;
    NITAB *ipOnly = ListenHandle(&port);
    std::string d = Dump(ipOnly->mHdl);
    EXPECT_EQ(Field(d, "SOCKET"), std::to_string(ipOnly->lis.mIPSocket.socketNo));
    EXPECT_EQ(Field(d, "TYPE"), "STREAM IPv4");
    EXPECT_EQ(Field(d, "LOCAL"), Loopback(port) + " ");
    EXPECT_EQ(Field(d, "REMOTE"), "-");
    EXPECT_EQ(Field(d, "STAT"), "NI_LISTEN");

    uint16_t both = 0;
    NI_HDL h = -1;
    // The port goes in as 0 and comes back as the bound one in host order, which the expected
    // texts below rely on.
    ASSERT_EQ(NiServerHandleForPort(&both, &h), QOR_O_K);
    NITAB *p = SlotOf(h);
    d = Dump(h);
    EXPECT_EQ(Field(d, "SOCKET"),
              std::to_string(p->lis.mIPSocket.socketNo) + ", " + std::to_string(p->lis.mUDSocket.socketNo));
    EXPECT_EQ(Field(d, "TYPE"), "STREAM IPv4 LOCAL");
    // The path of the local socket follows the blank after the IP address. A handle without such a
    // socket still prints the blank, which is why the other LOCAL checks expect a trailing one.
    EXPECT_EQ(Field(d, "LOCAL"), "0.0.0.0:" + std::to_string(both) + " " + nitest::UdsPathOf(both));
}

TEST_F(NiFixture, SocketToHandleAndSlot) {
    uint16_t port = 0;
    NI_HDL lis = -1;
    ASSERT_EQ(NiServerHandleForPort(&port, &lis), QOR_O_K);
    SI_SOCK server;
    NITAB *con = Connected(&server);

    NI_HDL found = 99;
    // Either socket of a listen handle must lead to the same handle number.
    EXPECT_EQ(NiSockToHdl(SlotOf(lis)->lis.mUDSocket.socketNo, &found), QOR_O_K);
    EXPECT_EQ(found, lis);
    EXPECT_EQ(NiSockToHdl(SlotOf(lis)->lis.mIPSocket.socketNo, &found), QOR_O_K);
    EXPECT_EQ(found, lis);
    EXPECT_EQ(NiSockToHdl(con->con.mSocket.socketNo, &found), QOR_O_K);
    EXPECT_EQ(found, con->mHdl);

    // Preset to a value other than -1, so that the check below proves the failed lookup wrote its
    // output.
    found = 99;
    EXPECT_EQ(NiSockToHdl(server.socketNo, &found), NIEINVAL) << "the test's own socket";
    EXPECT_EQ(found, -1);
    EXPECT_EQ(std::string(ErrGetFld(ERR_FLD_DETAIL)),
              "NiSockToHdl: sock " + std::to_string(server.socketNo) + " not found");
    EXPECT_EQ(NiSockToHdl(-1, &found), NIEINVAL);
    EXPECT_EQ(NiSockToHdl(0, nullptr), NIEINVAL);

    // A handle number is the slot index times 8 plus a three-bit counter: slot 2 with counter 5 is
    // 21, and 21 >> 3 gives 2 again.
    EXPECT_EQ(NiGetHdlTblIdx(con->mHdl), con->mHdl >> 3);
    EXPECT_EQ(NiGetHdlTblIdx(-1), -1);
    // Flipping the lowest bit keeps the slot but changes the counter, as with 8 and 9 in slot 1.
    // The index alone would still fit, so the counter has to be compared too.
    EXPECT_EQ(NiGetHdlTblIdx(con->mHdl ^ 1), -1) << "a stale number";
    SiClose(&server);
}

TEST_F(NiFixture, ShutdownOfOneDirection) {
    SI_SOCK server;
    NITAB *p = Connected(&server);
    uint16_t port = 0;
    NITAB *lis = ListenHandle(&port);
    // Each row has one bad argument and leaves the other valid, so the detail text shows which
    // check refused the call.
    const struct {
        NI_HDL hdl;
        int howto;
        const char *detail;
    } refused[] = {
        {p->mHdl, 3, "parameter invalid (howto != NI_SHUT_RD && howto != NI_SHUT_WR && howto != NI_SHUT_RDWR)"},
        {p->mHdl, -1, "parameter invalid (howto != NI_SHUT_RD && howto != NI_SHUT_WR && howto != NI_SHUT_RDWR)"},
        {lis->mHdl, NI_SHUT_RD, "parameter invalid (pHdl->mType == NI_LISTEN)"},
        {-1, NI_SHUT_RD, "invalid hdl -1"},
    };
    for (const auto &r : refused) {
        EXPECT_EQ(NiShutdownHandle(r.hdl, r.howto), NIEINVAL) << r.detail;
        EXPECT_EQ(std::string(ErrGetFld(ERR_FLD_DETAIL)), std::string("NiShutdownHandle: ") + r.detail);
    }

    // Shutting the write side: the peer reads the end of the stream.
    ASSERT_EQ(NiShutdownHandle(p->mHdl, NI_SHUT_WR), QOR_O_K);
    char c;
    // A result of 0 means an orderly end of stream; an error would be -1.
    EXPECT_EQ(recv(server.socketNo, &c, 1, 0), 0);

    // A peer that reset the connection: nothing left to shut, and that is fine.
    SI_SOCK server2;
    NITAB *q = Connected(&server2);
    // Lingering switched on with a time of zero makes close send a reset instead of the normal end
    // of stream.
    linger hard{1, 0};
    setsockopt(server2.socketNo, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    SiClose(&server2);
    pollfd pfd{q->con.mSocket.socketNo, POLLIN, 0};
    // The reset travels asynchronously, so wait until the socket reports it before reading.
    ASSERT_EQ(poll(&pfd, 1, nitest::kPeerWait), 1);
    EXPECT_EQ(recv(q->con.mSocket.socketNo, &c, 1, 0), -1) << "the reset arrived";
    // On a socket that was reset, shutdown fails with ENOTCONN, and the handle call has to turn
    // that into success.
    EXPECT_EQ(NiShutdownHandle(q->mHdl, NI_SHUT_RDWR), QOR_O_K);
    SiClose(&server);
}

TEST_F(NiFixture, MaxSocketsProbe) {
    int before = sitest::OpenDescriptors();
    EXPECT_EQ(NiGetMaxSockets(0), 0);
    EXPECT_EQ(NiGetMaxSockets(3), 3);
    EXPECT_EQ(sitest::OpenDescriptors(), before) << "every probe socket closed";
    EXPECT_EQ(NiGetMaxSockets(-1), NIEINVAL);

    // Under a descriptor limit the probe stops where opening fails.
    pid_t child = nitest::ForkPeer([] {
        const int limit = 64;
        int free = 0;
        // F_GETFD fails on a number that is not open, so this counts the unused descriptors below
        // the limit. With just 0, 1 and 2 open that is 61, and the probe must open exactly as many
        // before it fails.
        for (int fd = 0; fd < limit; ++fd)
            free += fcntl(fd, F_GETFD) == -1 ? 1 : 0;
        rlimit lim{limit, limit};
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
            return 2;
        // The result 2 means the limit could not be set and 1 a wrong count, so the two failures
        // can be told apart.
        return NiGetMaxSockets(1000) == free ? 0 : 1;
    });
    EXPECT_EQ(nitest::WaitPeer(child), 0);
}

// Walks see every handle that stays open exactly once while other threads
// create and close handles beside them.
class NiWalkThreads : public NiFixture {};

// Stores the number, not the slot pointer, because another thread may close and reuse the slot
// once the walk has moved on.
void CollectHandle(NITAB *pHdl, void *arg) { static_cast<std::vector<NI_HDL> *>(arg)->push_back(pHdl->mHdl); }

TEST_F(NiWalkThreads, WalksSeeEveryOpenHandleOnce) {
    // These 50 handles are opened before the threads start and stay open through all the walks, so
    // each walk has to report them.
    std::set<NI_HDL> stable;
    for (int i = 0; i < 50; ++i)
        stable.insert(Slot(NI_CONNECTED)->mHdl);
    std::atomic<bool> stop{false};
    std::vector<std::thread> churn;
    for (int t = 0; t < 4; ++t) {
        churn.emplace_back([&stop] {
            while (!stop.load()) {
                NITAB *p = nullptr;
                // A failed create is simply tried again; the threads exist only to keep the table
                // changing.
                if (NiICreateHandle(&p, NI_INITIAL_CON, nullptr) == QOR_O_K)
                    NiICloseHandle(p, 1, 0);
            }
        });
    }
    for (int w = 0; w < 200; ++w) {
        std::vector<NI_HDL> seen;
        NiIWalkNitab(CollectHandle, &seen);
        // The multiset keeps repeats, so a count of 0 means a skipped handle and 2 one visited
        // twice.
        std::multiset<NI_HDL> counted(seen.begin(), seen.end());
        for (NI_HDL h : stable)
            ASSERT_EQ(counted.count(h), 1u) << "walk " << w << " handle " << h;
        // A set drops repeats, so equal sizes prove that no number came twice, those of the
        // short-lived handles included.
        ASSERT_EQ(std::set<NI_HDL>(seen.begin(), seen.end()).size(), seen.size()) << "walk " << w;
    }
    // Must come before the joins, as the threads loop until they see it.
    stop = true;
    for (std::thread &th : churn)
        th.join();
}

} // namespace
