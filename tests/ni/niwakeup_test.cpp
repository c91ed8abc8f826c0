// Wakeup handles: signals collected by the server, foreign datagrams, the
// life of a server record with clients attached, refused arguments, and a
// failed attach that leaves the server usable.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ni/ni_support.h"
#include "ni/nisel.h"

namespace {

using nitest::NiFixture;

// Each test starts with an open server and a trace capture, and attaches its clients through a and
// b. Attach, detach and close report through these pointers, so a non-null pointer at the end
// means there is still something to release.
class NiWakeup : public NiFixture {
  public:
    void SetUp() override {
        NiFixture::SetUp();
        // The capture starts before the server is opened, and tests search its text for what the
        // calls traced or left out.
        trace = std::make_unique<sitest::TraceCapture>(3);
        ASSERT_EQ(NiWakeupOpen(&server), QOR_O_K);
    }
    void TearDown() override {
        // Clients go first, so the server has none left when it is closed. A detach or close sets
        // its pointer to null, so whatever a test has already released is skipped here.
        for (NI_WAKEUP_CLIENT **c : {&a, &b})
            if (*c != nullptr)
                NiWakeupDetach(c);
        if (server != nullptr)
            NiWakeupClose(&server);
        NiFixture::TearDown();
        trace.reset();
    }

    std::unique_ptr<sitest::TraceCapture> trace;
    NI_WAKEUP_SERVER *server = nullptr;
    NI_WAKEUP_CLIENT *a = nullptr, *b = nullptr;
};

TEST_F(NiWakeup, SignalsAreCollectedTogether) {
    ASSERT_EQ(NiWakeupAttach(server, &a), QOR_O_K);
    EXPECT_EQ(NiWakeupGetCntNo(server), 1);
    // The 99 shows that a collect that finds nothing still writes the count, as 0.
    uint32_t count = 99;
    EXPECT_EQ(NiWakeupCollect(server, &count), NIETIMEOUT);
    EXPECT_EQ(count, 0u);

    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(NiWakeupExec(a), QOR_O_K);
    // One collect takes the three waiting signals together, and the next one times out.
    EXPECT_EQ(NiWakeupCollect(server, &count), QOR_O_K);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(NiWakeupCollect(server, &count), NIETIMEOUT) << "all drained";

    // A datagram of the caller's own: refused by the collector, delivered
    // whole by the plain receive.
    ASSERT_EQ(NiWakeupExec2(a, "x", 1), QOR_O_K);
    // The refused datagram is also consumed: the plain receive below gets "hello", not the "x"
    // sent before it.
    EXPECT_EQ(NiWakeupCollect(server, &count), NIETOO_BIG);
    ASSERT_EQ(NiWakeupExec2(a, "hello", 5), QOR_O_K);
    char buf[16] = {};
    uint32_t got = 0;
    EXPECT_EQ(NiWakeupCollect2(server, buf, sizeof buf, &got), QOR_O_K);
    EXPECT_EQ(std::string(buf, got), "hello");
    EXPECT_EQ(NiWakeupCollect2(server, buf, sizeof buf, &got), NIETIMEOUT);

    // The server's handle is a datagram handle on the loopback address.
    NITAB *p = nullptr;
    ASSERT_EQ(NiICheckHdl(NiWakeupGetNiHdl(server), "test", &p), QOR_O_K);
    EXPECT_EQ(p->mType, NI_DG_UNCONNECTED);
    EXPECT_EQ(p->con.mSocket.type, SI_SOCK_DGRAM);
}

TEST_F(NiWakeup, ClosedServerLivesUntilTheLastClientDetaches) {
    ASSERT_EQ(NiWakeupAttach(server, &a), QOR_O_K);
    ASSERT_EQ(NiWakeupAttach(server, &b), QOR_O_K);
    // Close sets server to null, so this copy is the only way left to look at the record. It may
    // be used only while a client is still attached.
    NI_WAKEUP_SERVER *record = server;
    EXPECT_EQ(NiWakeupClose(&server), QOR_O_K);
    EXPECT_EQ(server, nullptr);
    EXPECT_EQ(NiWakeupGetCntNo(record), 2) << "kept for its clients";
    // The handle is gone at once, although the record still counts two clients.
    EXPECT_EQ(NiWakeupGetNiHdl(record), -1);
    EXPECT_NE(trace->Text().find("NiWakeupClose: close wakup server"), std::string::npos);

    EXPECT_EQ(NiWakeupExec(a), NIECONN_BROKEN);
    EXPECT_NE(trace->Text().find("already closed"), std::string::npos);
    EXPECT_EQ(trace->Text().find("send wakeup signal"), std::string::npos) << "nothing sent";

    EXPECT_EQ(NiWakeupDetach(&a), QOR_O_K);
    EXPECT_EQ(a, nullptr);
    // This is the last look at the record, because detaching b ends it.
    EXPECT_EQ(NiWakeupGetCntNo(record), 1);
    EXPECT_EQ(trace->Text().find("last wakeup client detached"), std::string::npos);
    EXPECT_EQ(NiWakeupDetach(&b), QOR_O_K);
    EXPECT_NE(trace->Text().find("NiWakeupDetach: last wakeup client detached from"), std::string::npos);
}

TEST_F(NiWakeup, RefusedArguments) {
    NI_WAKEUP_SERVER *held = server;
    // Open wants a pointer that is still null. It refuses a set one instead of overwriting it, so
    // the running server is not lost.
    EXPECT_EQ(NiWakeupOpen(&server), NIEINVAL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiWakeupOpen: parameter invalid (*ppServer != NULL)");
    EXPECT_EQ(server, held);
    EXPECT_EQ(NiWakeupOpen(nullptr), NIEINVAL);

    // The refused opens left error information behind, which would make the check after the
    // attaches fail.
    ErrClear();
    EXPECT_EQ(NiWakeupAttach(nullptr, &a), NIEINVAL);
    EXPECT_EQ(NiWakeupAttach(server, nullptr), NIEINVAL);
    EXPECT_FALSE(ErrIsAInfo()) << "attach refuses without error information";
    ASSERT_EQ(NiWakeupAttach(server, &a), QOR_O_K);
    NI_WAKEUP_CLIENT *first = a;
    // Attach follows the same rule as open: a already holds a client and keeps it.
    EXPECT_EQ(NiWakeupAttach(server, &a), NIEINVAL);
    EXPECT_EQ(a, first);

    NI_WAKEUP_CLIENT *none = nullptr;
    EXPECT_EQ(NiWakeupDetach(&none), NIEINVAL);
    // The lambdas capture nothing, so they convert to plain function pointers. The two getters
    // report a null server as -1, not as NIEINVAL.
    const struct {
        int (*call)();
        int rc;
        const char *detail;
    } cases[] = {
        {[] { return NiWakeupClose(nullptr); }, NIEINVAL, "NiWakeupClose: parameter invalid (ppServer == NULL)"},
        {[] { return NiWakeupDetach(nullptr); }, NIEINVAL, "NiWakeupDetach: parameter invalid (ppClient == NULL)"},
        {[] { return NiWakeupExec(nullptr); }, NIEINVAL, "NiWakeupExec: parameter invalid (pClient == NULL)"},
        {[] { return NiWakeupCollect(nullptr, nullptr); }, NIEINVAL,
         "NiWakeupCollect: parameter invalid (pServer == NULL)"},
        {[] { return NiWakeupGetNiHdl(nullptr); }, -1, "NiWakeupGetNiHdl: parameter invalid (pServer == NULL)"},
        {[] { return NiWakeupGetCntNo(nullptr); }, -1, "NiWakeupGetCntNo: parameter invalid (pServer == NULL)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(), c.rc) << c.detail;
        EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), c.detail);
    }
}

TEST_F(NiWakeup, FailedAttachLeavesTheServerUsable) {
    // A full handle table: the client gets no handle.
    std::vector<NITAB *> filler;
    // Creating handles until one is refused fills the table whatever its size. The server got its
    // own handle earlier, in SetUp.
    for (;;) {
        NITAB *p = nullptr;
        if (NiICreateHandle(&p, NI_INITIAL_CON, nullptr) != QOR_O_K)
            break;
        filler.push_back(p);
    }
    // The caller sees NIEINVAL, while the inner code -8 shows up only in the trace. The failed
    // client is not counted.
    EXPECT_EQ(NiWakeupAttach(server, &a), NIEINVAL);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(NiWakeupGetCntNo(server), 0);
    EXPECT_NE(trace->Text().find("NiWakeupAttach: NiIWakeupConnect failed (-8)"), std::string::npos);

    // One freed entry is enough for the next attach to succeed.
    NiICloseHandle(filler.back(), 1, 0);
    ASSERT_EQ(NiWakeupAttach(server, &a), QOR_O_K);
    ASSERT_EQ(NiWakeupExec(a), QOR_O_K);
    uint32_t count = 0;
    EXPECT_EQ(NiWakeupCollect(server, &count), QOR_O_K);
    EXPECT_EQ(count, 1u);
}

// A thread waiting in an NI select set without a time limit is woken by a
// client's signal.
class NiWakeupThreads : public NiWakeup {
  public:
    // Both threads would trace: the trace writer is not made for that.
    void SetUp() override {
        NiWakeup::SetUp();
        // The base SetUp has already opened the server under the capture. From here trace is null,
        // so tests of this class must not read it.
        trace.reset();
    }
};

TEST_F(NiWakeupThreads, ASignalEndsAWaitInASelectSet) {
    ASSERT_EQ(NiWakeupAttach(server, &a), QOR_O_K);
    NISEL *set = nullptr;
    ASSERT_EQ(NiSelNewSet(&set), QOR_O_K);
    ASSERT_EQ(NiSelSet(set, NiWakeupGetNiHdl(server), NISEL_READ, nullptr), QOR_O_K);
    // The flag is set just before the select, so the signal may arrive before the wait begins. The
    // datagram then stays on the socket and the select still finds it.
    std::atomic<bool> waiting{false};
    // The waiter writes these plain variables, and the test reads them only after join, which
    // orders the accesses. The start values differ from the expected results.
    NI_RC selected = -99;
    NI_HDL ready = -1;
    uint32_t count = 0;
    std::thread waiter([&] {
        waiting = true;
        selected = NiSelSelect(set, NI_BLOCK);
        unsigned char r = 0, w = 0, c = 0;
        ready = NiSelNext(set, &r, &w, &c, nullptr);
        NiWakeupCollect(server, &count);
    });
    while (!waiting)
        std::this_thread::yield();
    ASSERT_EQ(NiWakeupExec(a), QOR_O_K);
    waiter.join();
    EXPECT_EQ(selected, QOR_O_K);
    EXPECT_EQ(ready, NiWakeupGetNiHdl(server));
    EXPECT_EQ(count, 1u);
    NiSelDestroySet(&set);
}

} // namespace
