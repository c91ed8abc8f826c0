// Traffic control of accepted connections: record checks, adding and
// updating, dropping handles that reached their thresholds, callbacks of
// overdue handles, and callbacks that close listed handles during a check.
#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ni/ni_support.h"

namespace {

using nitest::kLoopback;

// Records every callback and closes what the test asked it to close.
struct CallbackLog {
    std::vector<NI_HDL> calls;
    std::map<NI_HDL, NI_HDL> closeOnCall;  // called handle -> handle to close
    std::map<NI_HDL, int64_t> readdOnCall; // called handle -> new check time
};

void RecordCall(NI_HDL hdl, uint64_t arg) {
    auto *log = reinterpret_cast<CallbackLog *>(arg);
    log->calls.push_back(hdl);
    if (auto it = log->closeOnCall.find(hdl); it != log->closeOnCall.end())
        NiCloseHandle(it->second);
    if (auto it = log->readdOnCall.find(hdl); it != log->readdOnCall.end()) {
        NI_TC_PARAM again{};
        again.checkTime = it->second;
        again.inOctets = 1;
        again.callback = RecordCall;
        again.callbackArg = arg;
        NiTcAddHdl(hdl, &again);
    }
}

class NiTc : public nitest::NiFixture {
  public:
    void SetUp() override {
        NiFixture::SetUp();
        trace = std::make_unique<sitest::TraceCapture>(2);
        uint16_t port = 0;
        ASSERT_EQ(NiServerHandleForAddr(&kLoopback, &port, &lis), QOR_O_K);
        lisPort = SiHtoNs(port);
    }
    void TearDown() override {
        for (int fd : clients)
            close(fd);
        NiFixture::TearDown();
        trace.reset();
    }

    // The trace written since the last call.
    std::string NewTrace() {
        std::string all = trace->Text();
        std::string fresh = all.substr(std::min(traceSeen, all.size()));
        traceSeen = all.size();
        return fresh;
    }

    // A connection accepted by the listen handle; its client end stays open.
    NI_HDL Accepted() {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = lisPort;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
        clients.push_back(fd);
        NI_HDL h = -1;
        EXPECT_EQ(NiAcceptEx(lis, nitest::kPeerWait, &h, nullptr, nullptr), QOR_O_K);
        return h;
    }

    NI_TC_PARAM Param(int64_t checkTime, CallbackLog *log) {
        NI_TC_PARAM p;
        EXPECT_EQ(NiTcInitParam(&p), QOR_O_K);
        p.checkTime = checkTime;
        p.inOctets = 10;
        p.callback = RecordCall;
        p.callbackArg = reinterpret_cast<uint64_t>(log);
        return p;
    }

    static NITAB *SlotOf(NI_HDL h) { return &nitab[h >> 3]; }
    static void MakeOverdue(NI_HDL h) { SlotOf(h)->mTcParam.mTcNextCheckTime = std::time(nullptr) - 1; }
    static std::vector<NI_HDL> Listed() {
        std::vector<NI_HDL> out;
        for (NITAB *p = g_pTcHdlList; p != nullptr; p = p->mpTcNext)
            out.push_back(p->mHdl);
        return out;
    }

    // Handles write to the trace of their creation: one for the whole test.
    std::unique_ptr<sitest::TraceCapture> trace;
    size_t traceSeen = 0;
    NI_HDL lis = -1;
    uint16_t lisPort = 0;
    std::vector<int> clients;
};

TEST_F(NiTc, RecordsAndHandlesAreChecked) {
    NI_HDL h = Accepted();
    CallbackLog log;
    const struct {
        const char *why;
        int64_t checkTime;
        uint32_t inMsgs;
        bool callback;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    } refused[] = {
        {"check time 0", 0, 1, true, {"invalid TC checktime '0'"}, {"invalid TC thresholds", "invalid TC callback"}},
        {"no thresholds, no callback",
         5,
         0,
         false,
         {"invalid TC thresholds\ninOctets = '0', outOctets = '0'\ninMsgs = '0', outMsgs = '0'\nsslConnected = 'false'",
          "invalid TC callback"},
         {"checktime"}},
        {"no callback", 5, 1, false, {"invalid TC callback"}, {"invalid TC thresholds"}},
    };
    for (const auto &r : refused) {
        NewTrace();
        NI_TC_PARAM p{};
        p.checkTime = r.checkTime;
        p.inMsgs = r.inMsgs;
        p.callback = r.callback ? RecordCall : nullptr;
        ErrClear();
        EXPECT_EQ(NiTcAddHdl(h, &p), NIEINVAL) << r.why;
        EXPECT_FALSE(ErrIsAInfo()) << r.why << ": trace lines only";
        std::string t = NewTrace();
        for (const std::string &line : r.lines)
            EXPECT_NE(t.find("NiITcCheckParam: " + line), std::string::npos) << r.why << ": " << line;
        for (const std::string &line : r.absent)
            EXPECT_EQ(t.find(line), std::string::npos) << r.why << ": " << line;
    }
    EXPECT_EQ(NiTcAddHdl(h, nullptr), NIEINVAL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiITcCheckParam: parameter invalid (pParam == NULL)");
    EXPECT_EQ(NiTcInitParam(nullptr), NIEINVAL);

    SI_SOCK server;
    NITAB *client = Connected(&server);
    NI_TC_PARAM good = Param(5, &log);
    EXPECT_EQ(NiTcAddHdl(client->mHdl, &good), NIEINVAL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiITcAddHdl: parameter invalid (pHdl->mType != NI_ACCEPTED)");
    EXPECT_EQ(NiTcAddHdl(-1, &good), NIEINVAL);
    EXPECT_TRUE(Listed().empty());
    SiClose(&server);

    // Not listed: refused without an error record.
    ErrClear();
    EXPECT_EQ(NiTcDelHdl(h), NIEINVAL);
    EXPECT_FALSE(ErrIsAInfo());
    EXPECT_EQ(NiTcCheck(), QOR_O_K) << "an empty list";
}

TEST_F(NiTc, AddUpdateDeleteAndClose) {
    CallbackLog log;
    NI_HDL a = Accepted(), b = Accepted();
    NI_TC_PARAM p = Param(60, &log);
    ASSERT_EQ(NiTcAddHdl(a, &p), QOR_O_K);
    ASSERT_EQ(NiTcAddHdl(b, &p), QOR_O_K);
    EXPECT_EQ(Listed(), (std::vector<NI_HDL>{b, a})) << "newest first";

    // The update keeps the place and restarts the limits from the counters.
    SlotOf(a)->mBytesRead = 4;
    ASSERT_EQ(NiTcAddHdl(a, &p), QOR_O_K);
    EXPECT_EQ(Listed(), (std::vector<NI_HDL>{b, a}));
    EXPECT_EQ(SlotOf(a)->mTcParam.mTcInOctetsLimit, 14u);
    std::string t = NewTrace();
    EXPECT_NE(t.find("NiITcAddHdl: add hdl " + std::to_string(a) + " in traffic control list"), std::string::npos);
    EXPECT_NE(t.find("NiITcAddHdl: update hdl " + std::to_string(a) + " in traffic control list"), std::string::npos);

    ASSERT_EQ(NiTcDelHdl(b), QOR_O_K);
    EXPECT_EQ(Listed(), (std::vector<NI_HDL>{a}));
    ASSERT_EQ(NiCloseHandle(a), QOR_O_K);
    EXPECT_TRUE(Listed().empty()) << "closing leaves the list";
}

TEST_F(NiTc, CheckDropsFulfilledAndCallsBackOverdue) {
    CallbackLog log;
    NI_HDL done = Accepted(), ignored = Accepted(), readded = Accepted(), waiting = Accepted();
    NI_TC_PARAM p = Param(3600, &log);
    for (NI_HDL h : {done, ignored, readded, waiting})
        ASSERT_EQ(NiTcAddHdl(h, &p), QOR_O_K);
    // Ten bytes received: the threshold is reached, whatever the time.
    char buf[10];
    ASSERT_EQ(send(clients[0], "0123456789", 10, 0), 10);
    uint32_t got = 0, n = 0;
    while (got < 10 && NiRawRead(done, buf, 10 - got, nitest::kPeerWait, &n) == QOR_O_K)
        got += n;
    ASSERT_EQ(got, 10u);
    MakeOverdue(ignored);
    MakeOverdue(readded);
    log.readdOnCall[readded] = 120;

    NewTrace();
    EXPECT_EQ(NiTcCheck(), QOR_O_K);
    EXPECT_EQ(log.calls, (std::vector<NI_HDL>{readded, ignored}));
    EXPECT_EQ(Listed(), (std::vector<NI_HDL>{waiting, readded}));
    EXPECT_GT(SlotOf(readded)->mTcParam.mTcNextCheckTime, std::time(nullptr) + 100);
    std::string t = NewTrace();
    EXPECT_NE(t.find("invalid status of hdl " + std::to_string(done) + " - remove handle with NiTcDelHdl()"),
              std::string::npos);
    EXPECT_NE(t.find("hdl " + std::to_string(ignored) + " must be removed from application"), std::string::npos);
    EXPECT_EQ(t.find("hdl " + std::to_string(readded) + " must be removed"), std::string::npos);

    // Nothing is due any more: a second check calls nobody.
    EXPECT_EQ(NiTcCheck(), QOR_O_K);
    EXPECT_EQ(log.calls.size(), 2u);
}

// Callbacks that close the next listed handle, their own, or the next one
// whose slot a new listed handle takes at once: the check goes on over
// the handles still listed and judges each of them once.
TEST_F(NiTc, CallbacksThatCloseListedHandles) {
    CallbackLog log;
    NI_TC_PARAM p = Param(3600, &log);
    std::vector<NI_HDL> hs;
    for (int i = 0; i < 6; ++i) {
        hs.push_back(Accepted());
        ASSERT_EQ(NiTcAddHdl(hs.back(), &p), QOR_O_K);
        MakeOverdue(hs.back());
    }
    // Listed newest first: hs[5] .. hs[0].
    log.closeOnCall[hs[5]] = hs[4]; // the next one
    log.closeOnCall[hs[3]] = hs[3]; // its own
    log.closeOnCall[hs[2]] = hs[1]; // the next one again
    EXPECT_EQ(NiTcCheck(), QOR_O_K);
    EXPECT_EQ(log.calls, (std::vector<NI_HDL>{hs[5], hs[3], hs[2], hs[0]}));
    EXPECT_TRUE(Listed().empty());

    // The closed next handle's slot is reused by a handle the callback
    // lists: new, it is not due, and the rest is still judged once.
    log = CallbackLog{};
    std::vector<NI_HDL> more;
    for (int i = 0; i < 3; ++i) {
        more.push_back(Accepted());
        ASSERT_EQ(NiTcAddHdl(more.back(), &p), QOR_O_K);
        MakeOverdue(more.back());
    }
    NI_HDL fresh = -1;
    struct Reuse {
        NiTc *test;
        NI_HDL close;
        NI_HDL *fresh;
        CallbackLog *log;
    } reuse{this, more[1], &fresh, &log};
    NI_TC_PARAM first = p;
    first.callback = [](NI_HDL hdl, uint64_t arg) {
        auto *r = reinterpret_cast<Reuse *>(arg);
        r->log->calls.push_back(hdl);
        NiCloseHandle(r->close);
        *r->fresh = r->test->Accepted();
        NI_TC_PARAM again = r->test->Param(3600, r->log);
        NiTcAddHdl(*r->fresh, &again);
    };
    first.callbackArg = reinterpret_cast<uint64_t>(&reuse);
    ASSERT_EQ(NiTcAddHdl(more[2], &first), QOR_O_K);
    MakeOverdue(more[2]);
    EXPECT_EQ(NiTcCheck(), QOR_O_K);
    EXPECT_EQ(fresh >> 3, more[1] >> 3) << "the freed slot came back";
    EXPECT_EQ(log.calls, (std::vector<NI_HDL>{more[2], more[0]}));
    EXPECT_EQ(Listed(), (std::vector<NI_HDL>{fresh}));
}

} // namespace
