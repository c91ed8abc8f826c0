// Buffered handles against a raw peer: the out-queue with its capacity and
// warning threshold, the saved first error, control messages in both
// directions, and the input of whole messages.
#include <sys/ioctl.h>

#include <string>
#include <vector>

#include "ni/nibuf.h"
#include "ni/nisel.h"
#include "ni/ni_support.h"

namespace {

using nitest::BE32;
using nitest::Control;
using nitest::Frame;
using nitest::NiFixture;
using nitest::Send;

// The bytes the handle's socket holds unread.
int Unread(const NITAB *h) {
    // A failing ioctl leaves -1, which cannot be mistaken for an empty socket.
    int n = -1;
    ioctl(h->con.mSocket.socketNo, FIONREAD, &n);
    return n;
}

// One framed message from the peer's side.
std::string ReadPeerFrame(SI_SOCK *peer) {
    std::string got;
    char buf[4096];
    // The target starts as the 4-byte prefix and grows once that is complete: a prefix of 8 makes
    // it 12. An empty message keeps it at 4 and ends the loop at once.
    size_t want = 4;
    while (got.size() < want) {
        // After a timeout or a close the bytes are returned as they came, with the prefix still in
        // front.
        if (SiPeek(peer, SI_PEEK_RD, 3000) != SI_OK)
            return got;
        uint32_t n = 0;
        // Never asks for more than this frame still needs, so a frame behind it stays in the
        // socket for the next call.
        size_t room = want - got.size() < sizeof buf ? want - got.size() : sizeof buf;
        if (SiRecv(peer, buf, static_cast<uint32_t>(room), 0, &n) != SI_OK || n == 0)
            return got;
        got.append(buf, n);
        if (got.size() == 4 && want == 4)
            want = 4 + (static_cast<unsigned char>(got[0]) << 24 | static_cast<unsigned char>(got[1]) << 16 |
                        static_cast<unsigned char>(got[2]) << 8 | static_cast<unsigned char>(got[3]));
    }
    return got.substr(4);
}

class NiBufHdl : public NiFixture {
  protected:
    void SetUp() override {
        NiFixture::SetUp();
        p = Connected(&peer);
        ASSERT_EQ(NiBufIHdlInit(p), QOR_O_K);
        x = p->mpXhdl;
    }
    void TearDown() override {
        SiClose(&peer);
        NiFixture::TearDown();
    }
    // The caller owns the buffer until NiBufSend takes it and sets the pointer to null. A send
    // that answers NIETIMEOUT leaves it with the caller, who must free it.
    NIBUFFER *Message(uint32_t len, char fill = 'm') {
        NIBUFFER *b = nullptr;
        EXPECT_EQ(NiBufAlloc(&b, static_cast<int>(len), nullptr), QOR_O_K);
        std::memset(b->data, fill, len);
        b->len = len;
        return b;
    }
    // One message stuck half-written: the peer does not read.
    void Clog() {
        // 8 MiB are meant to exceed what the sockets take without a reader. The send succeeds all
        // the same, and the unsent rest remains as mpCurrOut.
        NIBUFFER *big = Message(8 << 20);
        ASSERT_EQ(NiBufSend(p->mHdl, &big, 0), QOR_O_K);
        ASSERT_EQ(big, nullptr);
        ASSERT_NE(x->mpCurrOut, nullptr);
    }
    SI_SOCK peer;
    NITAB *p = nullptr;
    NI_XHDL *x = nullptr;
};

TEST_F(NiBufHdl, CapacityZeroRefusesASecondMessage) {
    // Taken before the first allocation, so the comparison at the end covers the clogging message
    // as well as the refused one.
    uint32_t heap = nibuf_userHeapSize;
    Clog();
    NIBUFFER *second = Message(10);
    EXPECT_EQ(NiBufSend(p->mHdl, &second, 0), NIETIMEOUT);
    ASSERT_NE(second, nullptr); // still the caller's
    NiBufFree(&second);
    ASSERT_EQ(NiCloseHandle(p->mHdl), QOR_O_K); // releases the queue
    EXPECT_EQ(nibuf_userHeapSize, heap);
}

// Writes cut short by the fragmentation switch: the queued buffer moves on
// past what was written.
TEST_F(NiBufHdl, PartWrittenBufferAdvances) {
    ASSERT_EQ(NiSetParam(NIP_FRAGTEST, 100), QOR_O_K);
    NIBUFFER *m = nullptr;
    // A write may also go through whole; then mpCurrOut is null and the next round queues a new
    // message. The loop ends at the first write that stops partway, and the bound keeps it from
    // running forever.
    for (int i = 0; i < 1000; ++i) {
        if (x->mpCurrOut == nullptr) {
            m = Message(300);
            // The message is put straight into the queue, without NiBufSend, so that one call of
            // NiBufISendReadyQueue can be watched on its own.
            x->mpOutQueue = x->mpCurrOut = m;
        }
        // Cleared before each call, so a 1 next to NIETIMEOUT means that this very call wrote
        // something but not everything.
        x->mOutProgress = 0;
        if (NiBufISendReadyQueue(p, x, 0) == NIETIMEOUT && x->mOutProgress == 1)
            break;
    }
    ASSERT_EQ(x->mpCurrOut, m);
    EXPECT_EQ(x->mOutProgress, 1);
    EXPECT_LT(m->len, 300u);
    // What was skipped at the front and what remains add up to the full message: after 100 bytes,
    // data stands 100 past space and len is 200.
    EXPECT_EQ(m->data - m->space + m->len, 300);
    EXPECT_EQ(NiIPending(p, NI_WRITE, 1), m->len); // the stream layer continues from there
}

TEST_F(NiBufHdl, CapacityAndWarningThreshold) {
    // The half-written message does not use up the capacity: ten more fit behind it.
    Clog();
    x->mMaxUserQueLen = 10;
    x->mWarnUserQueLen = 3;
    for (int i = 1; i <= 11; ++i) {
        NIBUFFER *m = Message(10);
        NI_RC rc = NiBufSend(p->mHdl, &m, 0);
        // The threshold fits the places left: the sixth message leaves 4 and passes quietly, the
        // seventh leaves 3 and brings the warning, the tenth fills the queue, the eleventh is
        // refused. NIEQUE_FULL is only a warning, since the message was taken, as the total of 11
        // shows.
        NI_RC want = i <= 6 ? QOR_O_K : i <= 10 ? NIEQUE_FULL : NIETIMEOUT;
        EXPECT_EQ(rc, want) << i;
        // True only for a message that was not taken.
        if (m != nullptr)
            NiBufFree(&m);
    }
    uint32_t total = 0;
    ASSERT_EQ(NiBufGetTotalOutQueueLen(p->mHdl, &total), QOR_O_K);
    EXPECT_EQ(total, 11u); // the clogged one and ten queued
}

TEST_F(NiBufHdl, SavedErrorIsReportedOnce) {
    ErrSet("TEST", 1, "t.c", 1, "%s", -6, "%s", "peer went away", "TestDetail");
    EXPECT_EQ(NiBufISetError(p, x, NIECONN_BROKEN), NIECONN_BROKEN);
    // With the current error information wiped, the "TestDetail" seen further down can only come
    // from what the handle saved.
    ErrClear();
    EXPECT_EQ(NiBufISetError(p, x, NIETIMEOUT), NIETIMEOUT); // discarded: the first stays
    NIBUFFER *m = Message(4);
    EXPECT_EQ(NiBufSend(p->mHdl, &m, 0), NIECONN_BROKEN);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "TestDetail");
    // The saved error has been handed out by the send before. The handle stays unusable, but now
    // answers with a general code.
    EXPECT_EQ(NiBufSend(p->mHdl, &m, 0), NIEINTERN);
    NiBufFree(&m);
}

TEST_F(NiBufHdl, MessagesArriveWhole) {
    // Everything arrives as one stream: 100 bytes, an empty message, 1000 bytes, and a bare prefix
    // that announces 1001 bytes which never follow.
    Send(&peer, Frame(std::string(100, 'a')) + Frame("") + Frame(std::string(1000, 'b')) + BE32(1001));
    char buf[40];
    uint32_t r = 0;
    // NIETOO_SMALL loses nothing: the 100 bytes come out as 40, 40 and 20, and only the last part
    // returns QOR_O_K.
    EXPECT_EQ(NiRead(p->mHdl, buf, 40, 2000, &r), NIETOO_SMALL);
    EXPECT_EQ(r, 40u);
    EXPECT_EQ(NiRead(p->mHdl, buf, 40, 2000, &r), NIETOO_SMALL);
    EXPECT_EQ(NiRead(p->mHdl, buf, 40, 2000, &r), QOR_O_K);
    EXPECT_EQ(r, 20u);
    NIBUFFER *m = nullptr;
    ASSERT_EQ(NiBufReceive(p->mHdl, &m, 2000), QOR_O_K);
    // An empty message is delivered as a message of length 0, not skipped.
    EXPECT_EQ(m->len, 0u);
    NiBufFree(&m);
    // The limit itself is still allowed, so 1000 bytes pass. The 1001 are refused on the prefix
    // alone, without waiting for a body and without leaving a buffer allocated.
    x->mMaxMsgLen = 1000;
    ASSERT_EQ(NiBufReceive(p->mHdl, &m, 2000), QOR_O_K);
    EXPECT_EQ(m->len, 1000u);
    NiBufFree(&m);
    uint32_t heap = nibuf_userHeapSize;
    EXPECT_EQ(NiBufReceive(p->mHdl, &m, 2000), NIETOO_BIG);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(nibuf_userHeapSize, heap);
}

// Two messages and raw bytes in one segment: taking the first message
// leaves the rest in the socket, where status checks and raw peeks see it
// and whoever takes the socket over (an SSL start, a passed handle, a plain
// handle) reads it.
TEST_F(NiBufHdl, BytesBehindAMessageStayInTheSocket) {
    const std::string raw = "raw bytes";
    Send(&peer, Frame("first") + Frame("second") + raw);
    NIBUFFER *m = nullptr;
    ASSERT_EQ(NiBufReceive(p->mHdl, &m, 2000), QOR_O_K);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(m->data), m->len), "first");
    NiBufFree(&m);
    // 19 bytes: the prefix and text of "second" make 10, the raw bytes 9.
    EXPECT_EQ(Unread(p), static_cast<int>(Frame("second").size() + raw.size()));
    EXPECT_EQ(NiHdlGetStatus(p->mHdl), QOR_O_K) << "data pending";
    EXPECT_EQ(NiRawPeek(p->mHdl, 0), QOR_O_K);
    // A successful peek means that a whole message is ready, so the receive after it needs no
    // waiting time.
    ASSERT_EQ(NiPeek(p->mHdl, 0), QOR_O_K);
    ASSERT_EQ(NiBufReceive(p->mHdl, &m, 0), QOR_O_K);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(m->data), m->len), "second");
    NiBufFree(&m);
    EXPECT_EQ(Unread(p), static_cast<int>(raw.size()));
    // The plain handle left behind reads every byte that followed.
    NI_PARAM_DATA off{};
    // Switching the buffering off turns the same handle into a plain one, with the connection
    // kept.
    off.param = NIHP_BUFSTAT;
    off.datatype = NI_DT_RAW;
    off.value.raw_val = NI_BUFSTAT_OFF;
    ASSERT_EQ(NiSetHdlParamEx(p->mHdl, &off), QOR_O_K);
    char buf[32];
    uint32_t n = 0;
    ASSERT_EQ(NiRawRead(p->mHdl, buf, sizeof buf, 2000, &n), QOR_O_K);
    EXPECT_EQ(std::string(buf, n), raw);
}

TEST_F(NiBufHdl, PingIsAnsweredInMessageModeDataInRawMode) {
    // The length is given explicitly because the zero byte at the end belongs to the message.
    Send(&peer, Frame(std::string("NI_PING\0", 8)));
    NIBUFFER *m = nullptr;
    // The layer answers the ping while it waits for input, so the user's receive finds nothing and
    // times out.
    EXPECT_EQ(NiBufReceive(p->mHdl, &m, 500), NIETIMEOUT);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(ReadPeerFrame(&peer), std::string("NI_PONG\0", 8));

    // Raw mode knows no frames, so the peer sends no prefix, and the same 8 bytes are ordinary
    // data.
    x->mTalkmode = NI_RAW_IO;
    Send(&peer, std::string("NI_PING\0", 8));
    ASSERT_EQ(NiBufReceive(p->mHdl, &m, 2000), QOR_O_K);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(m->data), m->len), std::string("NI_PING\0", 8));
    EXPECT_EQ(m->spaceLen, 1460u);
    NiBufFree(&m);
}

// Messages that arrive together are reported by the select set one at a
// time, and nothing stays behind in the socket.
TEST_F(NiBufHdl, MessagesReadTogetherAreReportedOneByOne) {
    const std::string big(10000, 'g'), ping("NI_PING\0", 8);
    const struct {
        const char *why;
        std::string bytes;
        std::vector<std::string> messages;
    } cases[] = {
        {"three small", Frame("one") + Frame("") + Frame("three"), {"one", "", "three"}},
        {"one longer than the read", Frame(big) + Frame("after"), {big, "after"}},
        {"a ping between", Frame("before") + Frame(ping) + Frame("after"), {"before", "after"}},
    };
    NISEL *set = nullptr;
    ASSERT_EQ(NiSelNewSet(&set), QOR_O_K);
    ASSERT_EQ(NiSelSet(set, p->mHdl, NISEL_READ, nullptr), QOR_O_K);
    for (const auto &c : cases) {
        Send(&peer, c.bytes);
        std::vector<std::string> got;
        // The bound on the selects turns a lost message into a failed comparison instead of an
        // endless loop.
        for (int selects = 0; got.size() < c.messages.size() && selects < 10; ++selects) {
            ASSERT_EQ(NiSelSelect(set, 2000), QOR_O_K) << c.why;
            unsigned char r = 0, w = 0, k = 0;
            for (NI_HDL h; (h = NiSelNext(set, &r, &w, &k, nullptr)) != -1;) {
                NIBUFFER *m = nullptr;
                // No waiting time: a handle reported as readable must have a whole message ready.
                // The ping must not be reported, as this receive would then fail.
                ASSERT_EQ(NiBufReceive(h, &m, 0), QOR_O_K) << c.why;
                got.emplace_back(reinterpret_cast<char *>(m->data), m->len);
                NiBufFree(&m);
            }
        }
        EXPECT_EQ(got, c.messages) << c.why;
        EXPECT_EQ(Unread(p), 0) << c.why;
        // Once the last message is taken the handle waits for plain input again, with no readiness
        // left over that would announce a message already delivered.
        EXPECT_EQ(x->mSetMode, NISEL_READ) << c.why;
        EXPECT_EQ(x->mUserStat, 0) << c.why;
    }
    // The answer to the ping in the third case. It is the first frame the peer reads, so the other
    // cases sent nothing back.
    EXPECT_EQ(ReadPeerFrame(&peer), std::string("NI_PONG\0", 8));

    // A length prefix cut after two bytes waits for the rest in the socket.
    Send(&peer, Frame("first") + BE32(6).substr(0, 2));
    NIBUFFER *m = nullptr;
    ASSERT_EQ(NiBufReceive(p->mHdl, &m, 2000), QOR_O_K);
    EXPECT_EQ(m->len, 5u);
    NiBufFree(&m);
    // Two of the four prefix bytes are no error; the handle keeps waiting for input.
    EXPECT_EQ(NiBufReceive(p->mHdl, &m, 0), NIETIMEOUT);
    EXPECT_EQ(x->mSetMode, NISEL_READ);
    // Completes the prefix, 00 00 from before and 00 06 now, followed by the six bytes it
    // announces.
    Send(&peer, BE32(6).substr(2) + "second");
    ASSERT_EQ(NiBufReceive(p->mHdl, &m, 2000), QOR_O_K);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(m->data), m->len), "second");
    NiBufFree(&m);
    NiSelDestroySet(&set);
}

TEST_F(NiBufHdl, ControlMessagesOut) {
    // An error message carries the current error information.
    ErrSet("TEST", 1, "t.c", 1, "%s", -6, "%s", "broken", "Detail");
    unsigned char net[1024];
    size_t infoLen = 0;
    // The expected bytes are made from the current error information before the send, which puts
    // the same information into the message.
    ASSERT_EQ(ErrCpIntToNet(net, &infoLen, sizeof net), ERR_OK);
    ASSERT_EQ(NiBufISendErr(p, x, 1000, NIECONN_BROKEN), QOR_O_K);
    std::string m = ReadPeerFrame(&peer);
    // 20 bytes of header, the information, and 4 bytes behind it. Within the header, byte 9 is the
    // version, byte 10 the opcode, bytes 12 to 15 the code and 16 to 19 the length of the
    // information.
    ASSERT_EQ(m.size(), 24 + infoLen);
    EXPECT_EQ(m.substr(0, 9), std::string("NI_RTERR\0", 9));
    EXPECT_EQ(m[9], 40);
    EXPECT_EQ(m[10], 0);
    EXPECT_EQ(m.substr(12, 4), BE32(static_cast<uint32_t>(NIECONN_BROKEN)));
    EXPECT_EQ(m.substr(16, 4), BE32(static_cast<uint32_t>(infoLen)));
    EXPECT_EQ(std::memcmp(m.data() + 20, net, infoLen), 0);

    ASSERT_EQ(NiBufISendMsg(p, x, 1000, NIOP_VERSION_REQUEST, nullptr, 0), QOR_O_K);
    m = ReadPeerFrame(&peer);
    ASSERT_EQ(m.size(), 24u);
    EXPECT_EQ(m.substr(16, 4), BE32(0));
    EXPECT_EQ(m[10], NIOP_VERSION_REQUEST);
}

TEST_F(NiFixture, ControlMessagesIn) {
    // This is no valid error record, so the return code has to get through even when the
    // information cannot be used.
    std::string info = "not a record";
    // A message counts as control only if it has at least 24 bytes and its information fits
    // inside; otherwise it is delivered as data. The code from the peer is filtered: positive or
    // unknown values become NIEINTERN, so a peer's error cannot look like success, and 0 is
    // reported as NIEPING. In version 28 even a version request is read as an error.
    const struct {
        std::string msg;
        NI_RC rc;
        uint32_t delivered; // bytes of data, when rc is 0
        const char *why;
    } cases[] = {
        {std::string("NI_RTERR\0", 9) + std::string(14, 'z'), QOR_O_K, 23, "23 bytes are data"},
        {Control(40, 1, 0, "").substr(0, 16) + BE32(100) + BE32(0), QOR_O_K, 24, "information beyond the message"},
        {Control(28, NIOP_VERSION_REQUEST, NIECONN_BROKEN, info), NIECONN_BROKEN, 0, "version 28: an error"},
        {Control(40, NIOP_ERROR, NIETIMEOUT, info), NIETIMEOUT, 0, "a named code passes"},
        {Control(40, NIOP_ERROR, 5, info), NIEINTERN, 0, "a positive code is no success"},
        {Control(40, NIOP_ERROR, -500, info), NIEINTERN, 0, "an unknown code"},
        {Control(40, NIOP_ERROR, 0, info), NIEPING, 0, "code 0"},
    };
    SI_SOCK peer;
    NITAB *p = Connected(&peer);
    // One handle serves all cases in turn, so an error sent by the peer must not stick to it: the
    // next frame is read normally.
    for (const auto &c : cases) {
        Send(&peer, Frame(c.msg));
        char buf[64];
        uint32_t r = 0;
        EXPECT_EQ(NiRead(p->mHdl, buf, sizeof buf, 2000, &r), c.rc) << c.why;
        if (c.rc == QOR_O_K) {
            EXPECT_EQ(r, c.delivered) << c.why;
        }
    }
    SiClose(&peer);
}

TEST_F(NiBufHdl, UnknownOpcodeIsAnsweredWithAnError) {
    Send(&peer, Frame(Control(40, 99, NIEVERSION, "")));
    NIBUFFER *m = nullptr;
    // This test installs no opcode function, so the layer refuses the message by itself. The user
    // sees only a timeout.
    EXPECT_EQ(NiBufReceive(p->mHdl, &m, 500), NIETIMEOUT);
    std::string answer = ReadPeerFrame(&peer);
    ASSERT_GE(answer.size(), 24u);
    EXPECT_EQ(answer[10], NIOP_ERROR);
    EXPECT_EQ(answer.substr(12, 4), BE32(static_cast<uint32_t>(NIEVERSION)));

    // Over TCP a handle-passing request is no more than that (and changes
    // nothing): the receiver stays OK and sends no process id.
    unsigned char pass[6] = {0, NI_CONNECTED, 0, 1, 0, 1};
    Send(&peer, Frame(Control(40, NIOP_PASS_REQUEST, NIEVERSION, "", std::string(reinterpret_cast<char *>(pass), 6))));
    EXPECT_EQ(NiBufReceive(p->mHdl, &m, 500), NIETIMEOUT);
    answer = ReadPeerFrame(&peer);
    ASSERT_GE(answer.size(), 24u);
    EXPECT_EQ(answer[10], NIOP_ERROR);
    EXPECT_EQ(x->mStat, NI_BUFSTAT_OK);
    EXPECT_EQ(x->mHandshake, 0);
}

// Raw chunks leave room for the headers of the path: 1440 bytes to a
// native IPv6 peer.
TEST_F(NiFixture, RawChunksToAnIPv6Peer) {
    if (!sitest::HaveIPv6())
        GTEST_SKIP() << "no IPv6 loopback here";
    SI_SOCK listener, server;
    ASSERT_EQ(SiSocketIPv6(SI_SOCK_STREAM, &listener), SI_OK);
    ASSERT_EQ(SiBind(&listener, SI_IN6ADDR_LOOPBACK, 16, nullptr), SI_OK);
    ASSERT_EQ(SiListen(&listener, 4), SI_OK);
    uint16_t port = 0;
    // The bind names no port, so the one in use has to be asked for before connecting.
    ASSERT_EQ(SiGetSockName(&listener, nullptr, 0, &port), SI_OK);
    NITAB *p = nullptr;
    // The listen backlog completes the connection, so this returns before the accept below.
    ASSERT_EQ(NiIConnect(&NI_ADDR_LOCAL_I6_INIT, port, NI_PROTO_FAM_IPv6, 2000, tf, &p), QOR_O_K);
    ASSERT_EQ(SiAccept(&listener, nullptr, 0, nullptr, &server), SI_OK);
    ASSERT_EQ(NiBufIHdlInit(p), QOR_O_K);
    p->mpXhdl->mTalkmode = NI_RAW_IO;
    // More than two full chunks, so the size of the buffer is set by the chunk limit and not by
    // the amount of input.
    Send(&server, std::string(3000, 'r'));
    NIBUFFER *m = nullptr;
    ASSERT_EQ(NiBufReceive(p->mHdl, &m, 2000), QOR_O_K);
    // 20 bytes less than the 1460 in the ping test, which is the difference between an IPv6 header
    // (40 bytes) and an IPv4 header (20 bytes).
    EXPECT_EQ(m->spaceLen, 1440u);
    NiBufFree(&m);
    SiClose(&server);
    SiClose(&listener);
}

} // namespace
