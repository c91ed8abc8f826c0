// The buffered layer's hook points, each installed and seen called: the
// exit function at the library's last end, the function offered unknown
// control opcodes, a security extension on a handle in both directions,
// and the trace dumps of a handle and its out-queue.
#include <poll.h>

#include <cstring>
#include <string>

#include "ni/nibuf.h"
#include "ni/ni_support.h"

namespace {

using nitest::BE32;
using nitest::Bytes;

// A control message of version 40 with the opcode and its data.
std::string Control(int opcode, const std::string &data) { return nitest::Control(40, opcode, NIEVERSION, "", data); }

// XOR with a fixed byte undoes itself, so this one function both builds what the peer sends and
// gives the expected bytes on the wire: 'h' (0x68) becomes '2' (0x32) and back.
std::string Xor(const unsigned char *data, uint32_t len) {
    std::string s(reinterpret_cast<const char *>(data), len);
    for (char &c : s)
        c = static_cast<char>(c ^ 0x5A);
    return s;
}

std::string Xor(const std::string &s) { return Xor(reinterpret_cast<const unsigned char *>(s.data()), s.size()); }

// A buffered handle connected to a raw peer; the external functions are
// the process's: every test leaves none installed.
class NiBufExt : public nitest::NiFixture {
  protected:
    void SetUp() override {
        NiFixture::SetUp();
        // The handle must be connected and made a buffered one before mpXhdl is read. x is a
        // shortcut into p's state, not an object the tests free.
        p = Connected(&peer);
        ASSERT_EQ(NiBufIHdlInit(p), QOR_O_K);
        x = p->mpXhdl;
    }
    void TearDown() override {
        // Installing is refused while functions are set, so a pointer left here would make the
        // next test's installation fail with NIECALL.
        pExtExitFunc = nullptr;
        pExtProcOpCodeFunc = nullptr;
        SiClose(&peer);
        NiFixture::TearDown();
    }
    void SendToHandle(const std::string &body) { nitest::SendFramed(peer.socketNo, body.data(), body.size()); }
    std::string FromHandle() {
        Bytes body;
        // A failed read gives a visible text instead of an empty string, which would look like a
        // message without a body.
        return nitest::ReadFramed(peer.socketNo, &body) ? std::string(body.begin(), body.end()) : "<none>";
    }
    bool PeerHasInput(int ms) {
        pollfd pfd{peer.socketNo, POLLIN, 0};
        // Poll also returns 1 when the connection ends, so a false result means that neither data
        // nor a close came within the time. Checks for silence therefore wait the full time.
        return poll(&pfd, 1, ms) == 1;
    }

    SI_SOCK peer;
    NITAB *p = nullptr;
    NI_XHDL *x = nullptr;
};

int exitCalls = 0;
void CountExit() { ++exitCalls; }

// The test balances NiInit and NiExit itself: the use count goes to 2 and back, and the hook may
// run only at the second NiExit.
TEST(NiBufExtFuncs, InstalledOnceAndTheExitFunctionEndsTheLibrary) {
    ASSERT_EQ(NiInit(), QOR_O_K);
    exitCalls = 0;
    ASSERT_EQ(NiBufISetExtFunc(CountExit, nullptr, tf), QOR_O_K);
    EXPECT_EQ(NiBufISetExtFunc(CountExit, nullptr, tf), NIECALL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiBufISetExtFunc: external functions already set");
    // Two null functions are refused as well, and through the other entry point: what counts is
    // what is already installed, not what is passed.
    EXPECT_EQ(NiBufISetExtFunc2(nullptr, nullptr, tf, 0), NIECALL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiBufISetExtFunc2: external functions already set");
    ASSERT_EQ(NiInit(), QOR_O_K);
    EXPECT_EQ(NiExit(), QOR_O_K);
    EXPECT_EQ(exitCalls, 0) << "the library is still in use";
    EXPECT_EQ(NiExit(), QOR_O_K);
    EXPECT_EQ(exitCalls, 1);
    // No fixture teardown runs for this test, so it has to take the hook out itself.
    pExtExitFunc = nullptr;
}

// The opcode hook gets no pointer for data of its own, so its answer and its record are kept in a
// global. The -1 defaults tell a hook that was not called from one called with 0.
struct OpcodeCall {
    NI_RC answer = QOR_O_K;
    int opcode = -1, unused = -1;
    std::string data;
} opcodeCall;

NI_RC RecordOpcode(NITAB *, NI_XHDL *, unsigned char opcode, int unused, const unsigned char *data, uint32_t len) {
    opcodeCall.opcode = opcode;
    opcodeCall.unused = unused;
    // The bytes are copied, so they can be compared after the hook has returned.
    opcodeCall.data.assign(reinterpret_cast<const char *>(data), len);
    return opcodeCall.answer;
}

// An opcode the layer does not know goes to the opcode function, whose
// answer decides: consumed, delivered as data, or (NIEINVAL) refused with
// an error message to the peer.
TEST_F(NiBufExt, OpcodeFunctionDecidesUnknownOpcodes) {
    ASSERT_EQ(NiBufISetExtFunc2(nullptr, RecordOpcode, tf, 1), QOR_O_K);
    const struct {
        NI_RC answer;
        bool delivered, refused;
    } cases[] = {{NIEOPCODE, false, false}, {QOR_O_K, true, false}, {NIEINVAL, false, true}};
    const std::string message = Control(99, "xyz");
    for (const auto &c : cases) {
        // A fresh record for each case: without it the 99 of the case before would hide a hook
        // that was not called.
        opcodeCall = OpcodeCall{};
        opcodeCall.answer = c.answer;
        SendToHandle(message);
        NIBUFFER *m = nullptr;
        NI_RC rc = NiBufReceive(p->mHdl, &m, 2000);
        EXPECT_EQ(opcodeCall.opcode, 99) << c.answer;
        EXPECT_EQ(opcodeCall.unused, 0);
        // The hook sees only the data behind the control header, while a delivered message reaches
        // the user with its header, exactly as it was sent.
        EXPECT_EQ(opcodeCall.data, "xyz");
        if (c.delivered) {
            ASSERT_EQ(rc, QOR_O_K);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(m->data), m->len), message);
            NiBufFree(&m);
        } else {
            // Consumed and refused messages look the same to the receiver. Only the answer to the
            // peer, checked next, tells them apart.
            EXPECT_EQ(rc, NIETIMEOUT) << c.answer;
        }
        if (c.refused) {
            std::string answer = FromHandle();
            ASSERT_GE(answer.size(), 24u);
            EXPECT_EQ(answer[10], NIOP_ERROR);
            // Bytes 12 to 15 hold the return code in network byte order. The peer is told
            // NIEVERSION, not the NIEINVAL that the hook answered.
            EXPECT_EQ(answer.substr(12, 4), BE32(static_cast<uint32_t>(NIEVERSION)));
        } else {
            EXPECT_FALSE(PeerHasInput(100)) << c.answer << ": nothing goes back";
        }
    }
}

// A security extension that turns every byte with XOR 0x5A and consumes a
// message reading "drop".
struct XorState {
    // The strings also back the pointers that XorIn and XorOut hand out, so a result stays valid
    // only until the next message in the same direction, and the state must live as long as the
    // handle uses it.
    std::string in, out;
    int closes = 0;
};

NI_RC XorIn(NITAB *, NI_XHDL *, void *data, const unsigned char *msg, uint32_t len, int, unsigned char **out,
            uint32_t *outLen) {
    auto *s = static_cast<XorState *>(data);
    s->in = Xor(msg, len);
    // The test is on the decoded text, so the peer has to send "drop" transformed. NIEOPCODE
    // leaves the output pointers unset, and the message ends here.
    if (s->in == "drop")
        return NIEOPCODE;
    *out = reinterpret_cast<unsigned char *>(s->in.data());
    *outLen = static_cast<uint32_t>(s->in.size());
    return QOR_O_K;
}

// The output lies in the state's own string and no longer refers to msg, so the message can be
// reported as consumed. KeepOut below is the opposite case.
NI_RC XorOut(NITAB *, NI_XHDL *, void *data, const unsigned char *msg, uint32_t len, unsigned char **out,
             uint32_t *outLen, unsigned char *consumed) {
    auto *s = static_cast<XorState *>(data);
    s->out = Xor(msg, len);
    *out = reinterpret_cast<unsigned char *>(s->out.data());
    *outLen = static_cast<uint32_t>(s->out.size());
    *consumed = 1;
    return QOR_O_K;
}

void XorClose(NITAB *, NI_XHDL *, void *data) { ++static_cast<XorState *>(data)->closes; }

const NIBUF_EXT_OPS kXorOps = {XorIn, XorOut, XorClose};

TEST_F(NiBufExt, SecurityExtensionTransformsBothWays) {
    XorState state;
    EXPECT_EQ(NiBufIGetExtText(x), nullptr);
    // NiBufIGetExt returns the handle's own extension record. Filling in the data and the function
    // table is all it takes to install one, and from then on the handle names it in its text and
    // its dump.
    NIBUF_EXT *ext = NiBufIGetExt(x);
    ext->mpExtData = &state;
    ext->mpExtFuncs = &kXorOps;
    EXPECT_STREQ(NiBufIGetExtText(x), "VEXL");
    char dump[600];
    ASSERT_EQ(NiHdlDump2(p->mHdl, dump, sizeof dump), QOR_O_K);
    EXPECT_NE(std::string(dump).find("OPTIONS  = BUFFERED VEXL\n"), std::string::npos) << dump;

    // Sent at once, and queued behind a handshake and sent at its end.
    uint32_t written = 0;
    ASSERT_EQ(NiWrite(p->mHdl, "hello", 5, 2000, &written), QOR_O_K);
    EXPECT_EQ(FromHandle(), Xor("hello"));
    // Sending during a handshake needs room in the out-queue; with the limit raised, the message
    // is accepted and waits there.
    x->mMaxUserQueLen = 4;
    ASSERT_EQ(NiBufISetHS(p, x, 1), QOR_O_K);
    NIBUFFER *m = nullptr;
    ASSERT_EQ(NiBufAlloc(&m, 6, "test"), QOR_O_K);
    std::memcpy(m->data, "queued", 6);
    m->len = 6;
    ASSERT_EQ(NiBufSend(p->mHdl, &m, 0), QOR_O_K);
    EXPECT_EQ(x->mUserQueueLen, 1u);
    EXPECT_FALSE(PeerHasInput(100)) << "written during the handshake";
    // Ending the handshake sends the queue by itself: the peer reads the message without a further
    // send.
    ASSERT_EQ(NiBufISetHS(p, x, 0), QOR_O_K);
    EXPECT_EQ(FromHandle(), Xor("queued"));
    EXPECT_EQ(x->mpOutQueue, nullptr);

    // In: a consumed message is passed over, the next one delivered.
    SendToHandle(Xor("drop"));
    SendToHandle(Xor("world"));
    // Both messages are on their way, and this single call must return the second. The dropped one
    // causes neither an error nor an empty result.
    ASSERT_EQ(NiBufReceive(p->mHdl, &m, 2000), QOR_O_K);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(m->data), m->len), "world");
    NiBufFree(&m);

    // Closed inside the test, while the state that XorClose counts in still exists; it is a local
    // variable.
    ASSERT_EQ(NiCloseHandle(p->mHdl), QOR_O_K);
    EXPECT_EQ(state.closes, 1);
}

// An extension that gives the message's bytes and never consumes it.
NI_RC KeepOut(NITAB *, NI_XHDL *, void *, const unsigned char *msg, uint32_t len, unsigned char **out, uint32_t *outLen,
              unsigned char *consumed) {
    *out = const_cast<unsigned char *>(msg);
    *outLen = len;
    *consumed = 0;
    return QOR_O_K;
}

// Only the way out differs from kXorOps. KeepOut's result points into the caller's own message, so
// the buffer has to stay valid until the write is over and be released after it.
const NIBUF_EXT_OPS kKeepOps = {XorIn, KeepOut, XorClose};

// Sends through an extension that consumes nothing to a peer that reset
// the connection: each failing send releases the caller's buffer.
TEST_F(NiBufExt, FailedSendThroughTheExtensionReleasesTheBuffer) {
    XorState state;
    NIBUF_EXT *ext = NiBufIGetExt(x);
    ext->mpExtData = &state;
    ext->mpExtFuncs = &kKeepOps;
    // Lingering for zero seconds makes the close send a reset instead of an orderly end.
    linger reset{1, 0};
    ASSERT_EQ(setsockopt(peer.socketNo, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    SiClose(&peer);
    // A reset wakes poll even though only input is asked for. Without this wait the first send
    // could still succeed into the local socket buffer.
    pollfd pfd{p->con.mSocket.socketNo, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, nitest::kPeerWait), 1) << "the reset arrived";
    uint32_t heap = nibuf_userHeapSize;
    // The first send runs into the broken socket, the later ones use a handle that has already
    // failed. The buffer must be released in both situations.
    for (int i = 0; i < 3; ++i) {
        NIBUFFER *m = nullptr;
        ASSERT_EQ(NiBufAlloc(&m, 1000, "test"), QOR_O_K);
        m->len = 1000;
        std::memset(m->data, 'x', m->len);
        NI_RC rc = NiBufSend(p->mHdl, &m, 0);
        EXPECT_NE(rc, QOR_O_K) << "send " << i;
        // NIETIMEOUT would mean that the message was not taken and still belongs to the caller,
        // which is a different contract.
        EXPECT_NE(rc, NIETIMEOUT) << "send " << i;
        EXPECT_EQ(m, nullptr) << "send " << i << " (rc " << rc << ") left the buffer";
        // The counter must return to its starting value each time: higher would be a lost buffer,
        // lower one released twice.
        EXPECT_EQ(nibuf_userHeapSize, heap) << "send " << i;
        NiBufFree(&m);
    }
    ASSERT_EQ(NiCloseHandle(p->mHdl), QOR_O_K);
}

TEST_F(NiBufExt, DumpsShowSettingsAndTheOutQueue) {
    sitest::TraceCapture trace(1);
    p->mpTrcFile = tf;
    x->mMaxUserQueLen = 4;
    // The open handshake holds both messages in the queue, so the dump has something fixed to
    // show. Their lengths, 1 and 2, tell them apart in the text.
    ASSERT_EQ(NiBufISetHS(p, x, 1), QOR_O_K);
    for (const char *text : {"a", "bb"}) {
        uint32_t written = 0;
        ASSERT_EQ(NiWrite(p->mHdl, text, static_cast<int>(std::strlen(text)), 0, &written), QOR_O_K);
    }
    const std::string hdl = std::to_string(p->mHdl);
    // With the last three arguments 0 the Misc part and the queue stay out of the dump; the call
    // further down turns them on.
    NiBufIDumpHdlInfo(p, x, 1, 0, 0, 0);
    std::string text = trace.Text();
    EXPECT_NE(text.find("\nNiBufIDumpHdlInfo: hdl " + hdl + "\n  M/S:  mSetMode 0x"), std::string::npos) << text;
    EXPECT_EQ(text.find("Misc:"), std::string::npos);
    EXPECT_EQ(text.find("mpOutQueue for hdl"), std::string::npos);

    NiBufIDumpHdlInfo(p, x, 1, 1, 1, 1);
    text = trace.Text();
    EXPECT_NE(text.find("  Misc: mType 0x"), std::string::npos);
    EXPECT_NE(text.find("  OUT:  mUserQueueLen 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nNiBufIDumpOutQueue: mpOutQueue for hdl " + hdl + "\n"), std::string::npos);
    // Newest first: "bb", then the oldest user message "a", marked.
    size_t newest = text.find(" 0x", text.find("mpOutQueue for hdl"));
    // The search for the newest entry starts behind the queue's heading, because the settings
    // above it also print values as " 0x". An underscore instead of the space marks the oldest
    // user message.
    size_t oldest = text.find("_0x");
    ASSERT_NE(newest, std::string::npos);
    ASSERT_NE(oldest, std::string::npos);
    EXPECT_LT(newest, oldest);
    EXPECT_NE(text.find(" (2)\n", newest), std::string::npos);
    EXPECT_NE(text.find(" (1)\n", oldest), std::string::npos);
    EXPECT_EQ(text.find("<>"), std::string::npos) << "a consistent queue";

    // A false count makes the dump print both numbers, the stored 5 and the 2 messages found in
    // the queue.
    x->mUserQueueLen = 5;
    NiBufIDumpOutQueue(p, x, 1);
    EXPECT_NE(trace.Text().find("mUserQueueLen 5<>2\n"), std::string::npos);
    // The true count has to be back before the handshake ends and the queue is sent.
    x->mUserQueueLen = 2;
    ASSERT_EQ(NiBufISetHS(p, x, 0), QOR_O_K);
    // The wire order is the reverse of the dump: the oldest message leaves first.
    EXPECT_EQ(FromHandle(), "a");
    EXPECT_EQ(FromHandle(), "bb");
}

} // namespace
