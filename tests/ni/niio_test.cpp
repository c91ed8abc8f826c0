// The NI stream format against a raw peer: framing, invalid lengths,
// keep-alive, partial reads and writes, the fragmentation switch, raw
// transfer, and the sockets of a handle.
#include <sys/socket.h>

#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ni/ni_support.h"

namespace {

using nitest::Frame;
using nitest::NiFixture;
using nitest::Send;

// Everything the peer socket receives within a short while.
std::string Drain(SI_SOCK *peer, size_t want) {
    // Ends with want bytes, after 2 s without data, or when the peer closes, so a missing byte
    // shows up as a failed comparison instead of a hang. One receive takes up to 4096 bytes, so
    // surplus bytes are returned too and spoil the comparison.
    std::string got;
    char buf[4096];
    while (got.size() < want) {
        if (SiPeek(peer, SI_PEEK_RD, 2000) != SI_OK)
            break;
        uint32_t n = 0;
        if (SiRecv(peer, buf, sizeof buf, 0, &n) != SI_OK || n == 0)
            break;
        got.append(buf, n);
    }
    return got;
}

// The explicit length 8 keeps the closing zero byte, which belongs to the message. With the 4-byte
// length prefix each one is 12 bytes on the wire, the number the keep-alive test drains.
const std::string kPing("NI_PING\0", 8), kPong("NI_PONG\0", 8);

TEST_F(NiFixture, FramesOnTheWire) {
    SI_SOCK peer;
    NITAB *p = Connected(&peer);
    // Starts at a value no call here returns, so that the checks of 3 and 0 prove the count was
    // written.
    uint32_t w = 99;
    ASSERT_EQ(NiWrite(p->mHdl, "abc", 3, -1, &w), QOR_O_K);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(Drain(&peer, 7), std::string("\0\0\0\3abc", 7));
    ASSERT_EQ(NiWrite(p->mHdl, nullptr, 0, -1, &w), QOR_O_K);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(Drain(&peer, 4), std::string(4, '\0'));
    EXPECT_EQ(NiWrite(p->mHdl, nullptr, 3, -1, &w), NIEINVAL);

    // All three messages go out at once: each read must stop at its own message's end. An empty
    // message is a success with 0 bytes, even when read with a null buffer of size 0.
    Send(&peer, Frame("") + Frame("") + Frame("hello"));
    char buf[16];
    uint32_t r = 99;
    EXPECT_EQ(NiRead(p->mHdl, buf, sizeof buf, 2000, &r), QOR_O_K);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(NiRead(p->mHdl, nullptr, 0, 2000, &r), QOR_O_K);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(NiRead(p->mHdl, buf, sizeof buf, 2000, &r), QOR_O_K);
    EXPECT_EQ(std::string(buf, r), "hello");
    SiClose(&peer);
}

// The prefix is a big-endian length. 0x80000000 has the top bit set and is refused with a limit of
// 0; 0x03E9 is 1001, one above the limit of 1000; 0x03E8 is exactly 1000 and passes, so only the
// 8-byte buffer is too small.
TEST_F(NiFixture, InvalidLengthPrefixes) {
    const struct {
        std::string prefix;
        uint32_t limit;
        NI_RC rc;
    } cases[] = {
        {std::string("\x80\0\0\0", 4), 0, NIEINTERN},
        {std::string("\0\0\x03\xE9", 4), 1000, NIEINTERN},
        {std::string("\0\0\x03\xE8", 4), 1000, NIETOO_SMALL}, // valid, but more than the buffer holds
    };
    for (const auto &c : cases) {
        // A fresh connection per case, because a failed read leaves the 16 filler bytes, or part
        // of them, in the stream.
        SI_SOCK peer;
        NITAB *p = Connected(&peer);
        p->mMaxValidPacketLen = c.limit;
        Send(&peer, c.prefix + std::string(16, 'x'));
        char buf[8];
        uint32_t r = 0;
        EXPECT_EQ(NiRead(p->mHdl, buf, sizeof buf, 2000, &r), c.rc);
        if (c.rc == NIEINTERN) {
            EXPECT_NE(std::string(ErrGetFld(ERR_FLD_DETAIL)).find("invalid data"), std::string::npos);
        }
        SiClose(&peer);
    }
}

TEST_F(NiFixture, KeepAlive) {
    SI_SOCK peer;
    NITAB *p = Connected(&peer);
    char buf[16];
    uint32_t r = 9, count = 9;
    Send(&peer, Frame(kPing));
    // The read itself answers the ping: it reports NIEPING with no data, and the pong is already
    // on its way to the peer.
    EXPECT_EQ(NiRead(p->mHdl, buf, sizeof buf, 2000, &r), NIEPING);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(Drain(&peer, 12), Frame(kPong));

    // The first check sends a ping; a second one before the answer reports NIENO_ANSWER. The pong
    // is taken in by NiRead, not by the check, and only then does the next check succeed with a
    // count of 0.
    EXPECT_EQ(NiCheck2(p->mHdl, 1000, &count), QOR_O_K);
    EXPECT_EQ(Drain(&peer, 12), Frame(kPing));
    EXPECT_EQ(NiCheck2(p->mHdl, 1000, &count), NIENO_ANSWER);
    Send(&peer, Frame(kPong));
    EXPECT_EQ(NiRead(p->mHdl, buf, sizeof buf, 2000, &r), NIEPING);
    EXPECT_EQ(NiCheck2(p->mHdl, 1000, &count), QOR_O_K);
    EXPECT_EQ(count, 0u);
    // Ends the NiCheck2 sequence before NiCheckEx starts its own. While a NiCheckEx ping is
    // unanswered, NiCheck2 is refused, as shown below.
    EXPECT_EQ(NiCheck2Cancel(p->mHdl), QOR_O_K);

    EXPECT_EQ(NiCheckEx(p->mHdl, 1000, 1, nullptr), QOR_O_K);
    EXPECT_EQ(Drain(&peer, 12), Frame(kPing));
    EXPECT_EQ(NiCheck2(p->mHdl, 1000, &count), NIEINVAL);
    EXPECT_NE(std::string(ErrGetFld(ERR_FLD_DETAIL)).find("mixed usage"), std::string::npos);
    Send(&peer, Frame(kPong));
    EXPECT_EQ(NiRead(p->mHdl, buf, sizeof buf, 2000, &r), NIEPING); // the check's answer
    SiClose(&peer);
}

TEST_F(NiFixture, ShortBufferKeepsTheRest) {
    SI_SOCK peer;
    NITAB *p = Connected(&peer);
    Send(&peer, Frame("12345"));
    char buf[8];
    uint32_t r = 0;
    // NIETOO_SMALL still delivers data: 3 of the 5 bytes arrive now, 2 stay pending, and the next
    // read returns them with QOR_O_K.
    EXPECT_EQ(NiRead(p->mHdl, buf, 3, 2000, &r), NIETOO_SMALL);
    EXPECT_EQ(std::string(buf, r), "123");
    EXPECT_EQ(NiReadPending(p->mHdl), 2);
    EXPECT_EQ(NiRead(p->mHdl, buf, 3, 2000, &r), QOR_O_K);
    EXPECT_EQ(std::string(buf, r), "45");
    EXPECT_EQ(NiReadPending(p->mHdl), 0);
    SiClose(&peer);
}

TEST_F(NiFixture, PartialWritesContinueTheMessage) {
    SI_SOCK peer;
    NITAB *p = Connected(&peer);
    // 8 MiB is meant to exceed what the sockets buffer while the peer reads nothing, so a write
    // with timeout 0 stops part way. The fixed seed repeats the same bytes in each run.
    std::vector<unsigned char> data(8 << 20);
    std::mt19937 gen(7);
    for (auto &b : data)
        b = static_cast<unsigned char>(gen());
    uint32_t w = 0;
    ASSERT_EQ(NiWrite(p->mHdl, data.data(), static_cast<int>(data.size()), 0, &w), NIETIMEOUT);
    ASSERT_LT(w, data.size());
    uint32_t done = w;
    EXPECT_EQ(NiWritePending(p->mHdl), static_cast<int>(data.size() - done));
    // A continued write must name the whole remainder; 5 bytes is not the pending length and is
    // refused.
    EXPECT_EQ(NiWrite(p->mHdl, data.data() + done, 5, 0, &w), NIEINVAL);

    std::string got;
    // The peer has to read in parallel, or the remaining data would never find room.
    std::thread reader([&] { got = Drain(&peer, data.size() + 4); });
    NI_RC rc;
    do {
        rc = NiWrite(p->mHdl, data.data() + done, static_cast<int>(data.size() - done), 1000, &w);
        // w counts the bytes of this call alone, so the position is the sum over the calls.
        done += w;
    } while (rc == NIETIMEOUT);
    reader.join();
    EXPECT_EQ(rc, QOR_O_K);
    EXPECT_EQ(done, data.size());
    ASSERT_EQ(got.size(), data.size() + 4);
    // 8 << 20 is 0x00800000. The prefix appears once, although the message took several writes.
    EXPECT_EQ(got.substr(0, 4), std::string("\0\x80\0\0", 4));
    EXPECT_EQ(std::memcmp(got.data() + 4, data.data(), data.size()), 0);

    // A message stopped after 2 of its 4 prefix bytes counts no data yet
    // and goes on with the other 2.
    p->con.mWriteHdr[0] = 0, p->con.mWriteHdr[1] = 0, p->con.mWriteHdr[2] = 0, p->con.mWriteHdr[3] = 2;
    p->con.mPendHdrLenToWrite = 2;
    p->con.mPendDataLenToWrite = 2;
    EXPECT_EQ(NiWritePending(p->mHdl), 2);
    ASSERT_EQ(NiWrite(p->mHdl, "ok", 2, 1000, &w), QOR_O_K);
    EXPECT_EQ(Drain(&peer, 4), std::string("\0\2ok", 4));
    SiClose(&peer);
}

// Two handles over loopback, with the fragmentation switch on both sides:
// every message arrives whole, however the transfers are cut.
TEST_F(NiFixture, FragmentationTestSwitch) {
    SI_SOCK server;
    NITAB *a = Connected(&server);
    NITAB *b = Slot(NI_ACCEPTED);
    b->con.mSocket = server;
    ASSERT_EQ(NiSetParam(NIP_FRAGTEST, 7), QOR_O_K);
    const int kMessages = 10000;
    std::vector<std::string> sent(kMessages);
    std::mt19937 gen(11);
    for (auto &m : sent) {
        // Lengths run from 0 to 299, so empty messages occur and the largest fits the 300-byte
        // read buffer.
        m.resize(gen() % 300);
        for (auto &c : m)
            c = static_cast<char>(gen());
    }
    // Both ends live in this process: writing everything before reading could fill the sockets and
    // stall.
    std::thread writer([&] {
        for (const std::string &m : sent) {
            uint32_t done = 0, w = 0;
            NI_RC rc;
            do {
                rc = NiWrite(a->mHdl, m.data() + done, static_cast<int>(m.size() - done), 100, &w);
                done += w;
            } while (rc == NIETIMEOUT);
            ASSERT_EQ(rc, QOR_O_K);
        }
    });
    int intact = 0;
    std::vector<char> buf(300);
    for (int i = 0; i < kMessages; ++i) {
        uint32_t got = 0, r = 0;
        NI_RC rc;
        do {
            rc = NiRead(b->mHdl, buf.data() + got, static_cast<int>(buf.size() - got), 100, &r);
            // A timeout may have delivered part of a message, so its bytes count and the next read
            // goes on behind them.
            got += rc == QOR_O_K || rc == NIETIMEOUT ? r : 0;
        } while (rc == NIETIMEOUT);
        ASSERT_EQ(rc, QOR_O_K) << i;
        intact += std::string(buf.data(), got) == sent[i] ? 1 : 0;
    }
    writer.join();
    EXPECT_EQ(intact, kMessages);
}

TEST_F(NiFixture, RawTransfer) {
    SI_SOCK peer;
    NITAB *p = Connected(&peer);
    Send(&peer, "first");
    // Waits until the data has arrived.
    ASSERT_EQ(NiPeek(p->mHdl, 2000), QOR_O_K);
    char buf[64];
    uint32_t r = 0;
    EXPECT_EQ(NiRawRead(p->mHdl, buf, sizeof buf, 2000, &r), QOR_O_K);
    EXPECT_EQ(std::string(buf, r), "first");
    EXPECT_EQ(NiRawRead(p->mHdl, buf, sizeof buf, 0, &r), NIETIMEOUT); // one attempt, nothing there
    uint32_t w = 0;
    EXPECT_EQ(NiRawWrite(p->mHdl, "raw", 3, -1, &w), QOR_O_K);
    EXPECT_EQ(Drain(&peer, 3), "raw");
    EXPECT_EQ(NiRawRead(p->mHdl, buf, 0, 0, &r), NIETOO_SMALL);
    SiClose(&peer);
    EXPECT_EQ(NiRawRead(p->mHdl, buf, sizeof buf, 2000, &r), NIECONN_BROKEN);
    EXPECT_EQ(r, 0u);
}

TEST_F(NiFixture, SocketsOfAPendingConnect) {
    SI_SOCK listener;
    uint16_t port = 0;
    std::vector<int> clients;
    // With the listener's queue full, a new connect cannot complete, which holds the handle in the
    // pending state.
    if (!nitest::FullListener(&listener, &port, &clients))
        GTEST_SKIP() << "the listener's queue never filled";
    NITAB *p = nullptr;
    NI_NODEADDR lo = nitest::Addr4(127, 0, 0, 1);
    ASSERT_EQ(NiIConnect(&lo, port, NI_PROTO_FAM_IPv4, 0, tf, &p), NIECONN_PENDING);
    SI_SOCK s;
    EXPECT_EQ(NiGetSiSocket(p->mHdl, &s), NIEINVAL);
    std::thread acceptor([&] { nitest::AcceptFor(&listener, 4000, &clients); });
    int no = -1;
    // NiGetSiSocket refuses a pending handle, while NiGetRawSocket finishes the connect once the
    // acceptor makes room: the type is NI_CONNECTED afterwards, and both then give the same
    // socket.
    EXPECT_EQ(NiGetRawSocket(p->mHdl, &no), QOR_O_K);
    EXPECT_EQ(no, p->con.mSocket.socketNo);
    EXPECT_EQ(p->mType, NI_CONNECTED);
    EXPECT_EQ(NiGetSiSocket(p->mHdl, &s), QOR_O_K);
    EXPECT_EQ(s.socketNo, no);
    acceptor.join();
    // Only after the join, since the acceptor thread was handed the same list.
    for (int fd : clients)
        close(fd);
    SiClose(&listener);
}

TEST_F(NiFixture, PostToAPython3HttpServer) {
    // Port 0 lets the system choose a free port, which the script prints for the test to read. The
    // server handles one request, and its handler has no POST method, hence the 501 reply.
    nitest::PythonServer py("\nimport http.server,socketserver\n"
                            "s=socketserver.TCPServer(('127.0.0.1',0),http.server.SimpleHTTPRequestHandler)\n"
                            "print('PORT:%d'%s.server_address[1],flush=True)\ns.handle_request()\n");
    if (py.port <= 0)
        GTEST_SKIP() << "python3 did not start";
    NITAB *p = nitest::ConnectTo(py);
    ASSERT_NE(p, nullptr);
    std::string req = "POST / HTTP/1.0\r\nContent-Length: 4\r\n\r\nping";
    uint32_t w = 0;
    ASSERT_EQ(NiRawWrite(p->mHdl, req.data(), static_cast<int>(req.size()), 5000, &w), QOR_O_K);
    std::string reply;
    char buf[512];
    uint32_t r = 0;
    NI_RC rc;
    // The HTTP/1.0 server closes after its reply, so NIECONN_BROKEN is the normal end of this
    // loop.
    while ((rc = NiRawRead(p->mHdl, buf, sizeof buf, 5000, &r)) == QOR_O_K)
        reply.append(buf, r);
    EXPECT_EQ(rc, NIECONN_BROKEN);
    ASSERT_EQ(reply.rfind("HTTP/1.0 501", 0), 0u) << reply;
    size_t body = reply.find("\r\n\r\n");
    size_t lenAt = reply.find("Content-Length: ");
    ASSERT_NE(body, std::string::npos);
    ASSERT_NE(lenAt, std::string::npos);
    // 4 skips the blank line's "\r\n\r\n" and 16 is the length of "Content-Length: ". The body
    // must be as long as announced, so no byte was lost before the close.
    EXPECT_EQ(reply.size() - body - 4, std::stoul(reply.substr(lenAt + 16)));
}

} // namespace
