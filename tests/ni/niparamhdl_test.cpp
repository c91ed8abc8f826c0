// Queries and parameters of one handle: addresses after a reset, block
// mode, listen refusals, the record and integer forms with their
// refusals, and a buffered handle's out-queue state, queue limit,
// buffering switch and allocation function against a peer that does not
// read.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ni/nibuf.h"
#include "ni/ni_support.h"

namespace {

using nitest::NiFixture;

// Builds a record for the set and get calls. Queries pass type 0 and value 0, because the get call
// fills in the datatype and value itself. Raw and bool records also need the value as a single
// byte, which is written after the integer form so that it is the last store.
NI_PARAM_DATA HandleRecord(unsigned char param, unsigned char type, uint32_t value) {
    NI_PARAM_DATA d{};
    d.param = param;
    d.datatype = type;
    d.value.uint_val = value;
    if (type == NI_DT_RAW || type == NI_DT_BOOL)
        d.value.raw_val = static_cast<unsigned char>(value);
    return d;
}

// A buffered handle over one end of a Unix-domain socket pair whose other
// end (peer) the test reads or not; small socket buffers fill quickly.
class NiBufParam : public NiFixture {
  protected:
    // Turns a bare slot into a connected handle by hand, without a connect. The slot takes fds[0]
    // and the test keeps fds[1], the only end that TearDown closes itself.
    void SetUp() override {
        NiFixture::SetUp();
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        peer = fds[1];
        p = Slot(NI_CONNECTED);
        p->con.mSocket = SI_SOCK{fds[0], SI_AF_UNIX, SI_SOCK_STREAM, 0};
        // Matches the SOCK_NONBLOCK the pair was created with, so the handle's own idea of its
        // mode agrees with the socket.
        p->mBlockMode = 0;
        // Buffering is switched on through the parameter call itself. The tests reach into mpXhdl,
        // which has to exist before they run.
        NI_PARAM_DATA on = HandleRecord(NIHP_BUFSTAT, NI_DT_RAW, NI_BUFSTAT_ON);
        ASSERT_EQ(NiSetHdlParamEx(p->mHdl, &on), QOR_O_K);
        ASSERT_NE(p->mpXhdl, nullptr);
    }
    void TearDown() override {
        close(peer);
        NiFixture::TearDown();
    }
    // Sends one message of len bytes and hands back the result unchecked, so that callers can
    // expect a refusal as well as a success.
    NI_RC Send(size_t len, int timeout) {
        NIBUFFER *b = nullptr;
        EXPECT_EQ(NiBufAlloc(&b, static_cast<int>(len), "test"), QOR_O_K);
        std::memset(b->data, 'm', len);
        b->len = static_cast<uint32_t>(len);
        NI_RC rc = NiBufSend(p->mHdl, &b, timeout);
        NiBufFree(&b); // still the caller's when refused
        return rc;
    }
    unsigned char QueueStat() {
        NI_PARAM_DATA d = HandleRecord(NIHP_BUF_OUTQUEUE_STAT, 0, 0);
        // EXPECT and not ASSERT: a fatal assertion returns without a value and does not compile in
        // a function that returns one.
        EXPECT_EQ(NiGetHdlParamEx(p->mHdl, &d), QOR_O_K);
        EXPECT_EQ(d.datatype, NI_DT_RAW);
        return d.value.raw_val;
    }
    // Takes up to most bytes from the peer's end and returns how many came. The socket is
    // non-blocking, so an empty one makes recv fail and ends the loop instead of hanging the test.
    size_t Drain(size_t most) {
        std::vector<char> buf(65536);
        size_t got = 0;
        ssize_t n;
        // The request is capped at what is still wanted, so a call never removes more than most.
        // Testing got first avoids a recv of zero bytes.
        while (got < most && (n = recv(peer, buf.data(), std::min(buf.size(), most - got), 0)) > 0)
            got += static_cast<size_t>(n);
        return got;
    }
    int peer = -1;
    NITAB *p = nullptr;
};

// A global because the allocation callback is a plain function pointer with no argument for a
// context. A test has to reset it before counting.
int g_allocCalls;
// Counts the call and leaves the work to NiBufAlloc, so its buffers are released with NiBufFree
// like others.
NI_RC CountingAlloc(NIBUFFER **ppBuffer, int length, const char *text) {
    ++g_allocCalls;
    return NiBufAlloc(ppBuffer, length, text);
}

TEST_F(NiFixture, HandleQueriesAndPlainParameters) {
    SI_SOCK server;
    NITAB *p = Connected(&server);
    ASSERT_NE(p, nullptr);
    NI_HDL h = p->mHdl;
    ASSERT_EQ(NiHdlSetBlockmode(h, 1), QOR_O_K);
    EXPECT_EQ(NiHdlGetBlockmode(h), 1);
    EXPECT_EQ(NiHdlSetBlockmode(h, 256), QOR_O_K) << "the low byte: non-blocking";
    EXPECT_EQ(NiHdlGetBlockmode(h), 0);
    // As with the block mode, just the low byte counts: 256 is 0x100 and gives 0, while 0x101
    // gives 1.
    EXPECT_EQ(NiHdlSetTrace(h, 0x101), QOR_O_K);
    EXPECT_EQ(NiHdlGetTrace(h), 1);
    NiHdlSetTrace(h, 0);
    EXPECT_NE(NiHdlGetStartTime(h), 0u);
    EXPECT_EQ(NiHdlSetMaxValidPacketLen(h, 4096), QOR_O_K);
    uint32_t maxLen = 0;
    EXPECT_EQ(NiHdlGetMaxValidPacketLen(h, &maxLen), QOR_O_K);
    EXPECT_EQ(maxLen, 4096u);

    // The record forms: 50 and 51 on a plain handle.
    const struct {
        bool set;
        NI_PARAM_DATA d;
        NI_RC rc;
        const char *why;
    } records[] = {
        {true, HandleRecord(NIHP_PING_OUTSTANDING, 77, 0), QOR_O_K, "51 whatever the datatype"},
        {false, HandleRecord(NIHP_PING_OUTSTANDING, 0, 0), NIEINVAL, "51 cannot be read"},
        {true, HandleRecord(NIHP_SINGLE_READ, NI_DT_BOOL, 1), QOR_O_K, "single read on"},
        {true, HandleRecord(NIHP_SINGLE_READ, NI_DT_UINT, 1), NIEINVAL, "50 is a bool"},
        {false, HandleRecord(NIHP_SINGLE_READ, 0, 0), QOR_O_K, "single read answers"},
        {true, HandleRecord(NIHP_BUFSTAT, NI_DT_RAW, 0), NIEINVAL, "an unbuffered handle only turns buffering on"},
        {true, HandleRecord(NIHP_BUF_TALKMODE, NI_DT_RAW, 1), NIEINVAL, "60 needs a buffered handle"},
        {true, HandleRecord(99, NI_DT_UINT, 1), NIEINVAL, "no such number"},
    };
    // Each row is copied because the calls take a writable record. The rows share one handle and
    // run in order, so the refused ones must leave behind what the accepted ones set, which the
    // checks after the loop rely on.
    for (auto r : records) {
        NI_RC rc = r.set ? NiSetHdlParamEx(h, &r.d) : NiGetHdlParamEx(h, &r.d);
        EXPECT_EQ(rc, r.rc) << r.why;
    }
    EXPECT_EQ(p->con.mCheckStat, 1);
    EXPECT_EQ(NiGetSingleRead(h), 1);
    // The integer forms: 50 may be read, not set; 63 is never a number.
    uint32_t v = 1;
    EXPECT_EQ(NiSetHdlParam(h, NIHP_SINGLE_READ, &v), NIEINVAL);
    EXPECT_EQ(NiGetHdlParam(h, NIHP_SINGLE_READ, &v), QOR_O_K);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(NiSetHdlParam(h, NIHP_BUF_ALLOCFUNC, &v), NIEINVAL);
    EXPECT_EQ(std::string(ErrGetFld(ERR_FLD_DETAIL)), "NiSetHdlParam: invalid param 63 for hdl " + std::to_string(h));
    EXPECT_EQ(NiSetHdlParam(h, NIHP_BUF_MAXQUEUE, nullptr), NIEINVAL);

    // After the peer reset the connection: only the saved peer answers.
    NI_NODEADDR addr;
    uint16_t port = 0, localPort = 0;
    ASSERT_EQ(NiHdlGetPeer(h, &addr, &port, nullptr), QOR_O_K);
    ASSERT_EQ(SiGetSockName(&server, nullptr, 0, &localPort), SI_OK);
    // SiGetSockName gives the port in network byte order and NiHdlGetPeer in host order, so one
    // side is converted before comparing.
    EXPECT_EQ(port, SiNtoHs(localPort));
    // Lingering with a time of zero makes the close send a reset instead of an orderly end of
    // stream.
    linger hard{1, 0};
    setsockopt(server.socketNo, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    SiClose(&server);
    pollfd pfd{p->con.mSocket.socketNo, POLLIN, 0};
    // Waits until the reset has arrived. Without this the status query could still find the
    // connection intact.
    ASSERT_EQ(poll(&pfd, 1, nitest::kPeerWait), 1);
    EXPECT_EQ(NiHdlGetStatus(h), NIECONN_BROKEN);
    EXPECT_EQ(NiHdlGetPeer(h, &addr, &port, nullptr), NIECONN_BROKEN);
    // The failed query clears the port it had filled in before, so no stale value survives.
    EXPECT_EQ(port, 0);
    EXPECT_EQ(NiHdlGetSavedPeer(h, &addr, &port), QOR_O_K);
    EXPECT_EQ(port, SiNtoHs(localPort));
    EXPECT_EQ(std::memcmp(&addr, &NI_ADDR_LOCAL_I4_INIT, 16), 0);
}

TEST_F(NiFixture, ListenHandlesRefuseConnectionQueries) {
    uint16_t hostPort = 0;
    NITAB *lis = ListenHandle(&hostPort);
    NI_HDL h = lis->mHdl;
    ErrClear();
    // This getter returns the count itself, so a refusal shows only as 0 plus the error record.
    // The record is cleared beforehand so that its text must come from this call.
    EXPECT_EQ(NiHdlGetOutOctets(h), 0u);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_RC), "-8");
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiHdlGetOutOctets: parameter invalid (pHdl->mType == NI_LISTEN)");
    // Starts at 7 so that the 0 expected below proves the refused call writes its output.
    uint32_t maxLen = 7;
    EXPECT_EQ(NiHdlGetMaxValidPacketLen(h, &maxLen), NIEINVAL);
    EXPECT_EQ(maxLen, 0u);
    NI_NODEADDR addr;
    uint16_t port = 0;
    EXPECT_EQ(NiHdlGetPeer(h, &addr, &port, nullptr), NIEINVAL);
    EXPECT_EQ(NiHdlGetConStat(h), NI_LISTEN);
    EXPECT_EQ(NiHdlGetConStat(-1), 0);
    // Connection fields the listen slot does not have stay untouched.
    SI_SOCK before = lis->lis.mIPSocket;
    for (NI_PARAM_DATA d :
         {HandleRecord(NIHP_PING_OUTSTANDING, 0, 0), HandleRecord(NIHP_BUFSTAT, NI_DT_RAW, NI_BUFSTAT_ON),
          HandleRecord(NIHP_SINGLE_READ, NI_DT_BOOL, 1)})
        EXPECT_EQ(NiSetHdlParamEx(h, &d), NIEINVAL) << static_cast<int>(d.param);
    EXPECT_EQ(std::memcmp(&before, &lis->lis.mIPSocket, sizeof before), 0);
    EXPECT_EQ(lis->mpXhdl, nullptr);
}

TEST_F(NiBufParam, OutQueueStateLimitsAndBufferingOff) {
    // 1048576 bytes, meant to be far more than the socket takes at once, so that part of the
    // message stays queued.
    const size_t big = 1 << 20;
    EXPECT_EQ(QueueStat(), 0) << "empty";
    ASSERT_EQ(Send(big, 0), QOR_O_K);
    ASSERT_NE(p->mpXhdl->mpOutQueue, nullptr) << "the peer reads nothing: the rest is queued";
    Drain(65536);
    // The 65536 bytes drained make room for another part of the queue to go out, but not for all
    // of it. The call therefore times out, yet the state now records a write.
    EXPECT_EQ(NiWriteOK(p->mHdl, 0), NIETIMEOUT);
    EXPECT_EQ(QueueStat(), 1) << "written to since the last reset";
    NI_PARAM_DATA reset = HandleRecord(NIHP_BUF_OUTQUEUE_STAT, 0, 0);
    ASSERT_EQ(NiSetHdlParamEx(p->mHdl, &reset), QOR_O_K);
    EXPECT_EQ(QueueStat(), 2) << "not written to since the reset";

    // Capacity 0: a send that cannot go out at once is refused.
    uint32_t zero = 0, got = 99;
    ASSERT_EQ(NiSetHdlParam(p->mHdl, NIHP_BUF_MAXQUEUE, &zero), QOR_O_K);
    ASSERT_EQ(NiGetHdlParam(p->mHdl, NIHP_BUF_MAXQUEUE, &got), QOR_O_K);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(Send(10, 0), NIETIMEOUT);
    // The same refusal again: the first one must not have used up or changed anything.
    EXPECT_EQ(Send(10, 0), NIETIMEOUT);

    const struct {
        NI_PARAM_DATA d;
        const char *why;
    } refused[] = {
        {HandleRecord(NIHP_BUF_TALKMODE, NI_DT_RAW, 3), "no talk mode 3"},
        {HandleRecord(NIHP_BUF_TALKMODE, NI_DT_UINT, 1), "a talk mode is raw"},
        {HandleRecord(NIHP_BUFSTAT, NI_DT_RAW, NI_BUFSTAT_ON), "already buffered"},
        {HandleRecord(NIHP_BUF_MAXMSGLEN, NI_DT_RAW, 1), "a length is a uint"},
        {HandleRecord(NIHP_BUF_ALLOCFUNC, NI_DT_UINT, 1), "a function is a function"},
    };
    for (auto r : refused)
        EXPECT_EQ(NiSetHdlParamEx(p->mHdl, &r.d), NIEINVAL) << r.why;
    // The refused talk modes, 3 and the one with the wrong datatype, must not have touched the
    // mode in force.
    EXPECT_EQ(p->mpXhdl->mTalkmode, NI_MESG_IO);

    // Buffering off: the handle stays open, its queue goes.
    NI_PARAM_DATA off = HandleRecord(NIHP_BUFSTAT, NI_DT_RAW, NI_BUFSTAT_OFF);
    ASSERT_EQ(NiSetHdlParamEx(p->mHdl, &off), QOR_O_K);
    EXPECT_EQ(p->mpXhdl, nullptr);
    EXPECT_EQ(NiHdlGetConStat(p->mHdl), NI_CONNECTED);
    NI_PARAM_DATA mode = HandleRecord(NIHP_BUF_TALKMODE, 0, 0);
    EXPECT_EQ(NiGetHdlParamEx(p->mHdl, &mode), NIEINVAL) << "no buffered parameters any more";
}

TEST_F(NiBufParam, AllocationFunctionServesTheInput) {
    NI_PARAM_DATA set{};
    set.param = NIHP_BUF_ALLOCFUNC;
    set.datatype = NI_DT_ALLOCFUNC;
    set.value.allocfunc_val = CountingAlloc;
    ASSERT_EQ(NiSetHdlParamEx(p->mHdl, &set), QOR_O_K);
    g_allocCalls = 0;
    const char msg[] = "\0\0\0\5hello";
    // The message is a four-byte big-endian length, 5, followed by the five letters. That makes 9
    // bytes, and the literal's own terminator is not sent.
    ASSERT_EQ(send(peer, msg, 9, 0), 9);
    NIBUFFER *b = nullptr;
    ASSERT_EQ(NiBufReceive(p->mHdl, &b, 1000), QOR_O_K);
    // Built from pointer and length, since the received data is not promised a terminator. The
    // length prefix is not part of it.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data), b->len), "hello");
    NiBufFree(&b);
    // At least one call, as the number of buffers used for one message is not fixed here.
    EXPECT_GE(g_allocCalls, 1);
    // No function at all: back to the default.
    set.value.allocfunc_val = nullptr;
    ASSERT_EQ(NiSetHdlParamEx(p->mHdl, &set), QOR_O_K);
    NI_PARAM_DATA get{};
    get.param = NIHP_BUF_ALLOCFUNC;
    ASSERT_EQ(NiGetHdlParamEx(p->mHdl, &get), QOR_O_K);
    EXPECT_EQ(get.datatype, NI_DT_ALLOCFUNC);
    EXPECT_EQ(get.value.allocfunc_val, NiBufAlloc);
    // Talk mode raw, and the limits read back.
    NI_PARAM_DATA raw = HandleRecord(NIHP_BUF_TALKMODE, NI_DT_RAW, NI_RAW_IO);
    ASSERT_EQ(NiSetHdlParamEx(p->mHdl, &raw), QOR_O_K);
    EXPECT_EQ(p->mpXhdl->mTalkmode, NI_RAW_IO);
    NI_PARAM_DATA len = HandleRecord(NIHP_BUF_MAXMSGLEN, NI_DT_UINT, 1000);
    ASSERT_EQ(NiSetHdlParamEx(p->mHdl, &len), QOR_O_K);
    // Overwrites the record with zeros before reading, so the 1000 below can come only from the
    // handle.
    len = HandleRecord(NIHP_BUF_MAXMSGLEN, 0, 0);
    ASSERT_EQ(NiGetHdlParamEx(p->mHdl, &len), QOR_O_K);
    EXPECT_EQ(len.value.uint_val, 1000u);
}

} // namespace
