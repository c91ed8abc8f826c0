// The handle table: the counted start and end, handle numbers and their
// reuse counter, the public handle check and closing.
#include <thread>
#include <vector>

#include "ni/ni_support.h"

namespace {

using nitest::NiFixture;

TEST(NiLifecycle, RefusedSizesAndTheCounter) {
    EXPECT_EQ(NiInit3(65537), NIEINVAL);
    EXPECT_EQ(NiInit3(0), NIEINTERN); // no table of no slots
    EXPECT_FALSE(NiIIsInitialized());
    EXPECT_EQ(NiInit2(0), NIEINVAL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiInit2: parameter invalid (maxHandles <= 0)");

    sitest::TraceCapture trace(1);
    ASSERT_EQ(NiInit(), QOR_O_K);
    ASSERT_EQ(NiInit(), QOR_O_K);
    EXPECT_EQ(NiExit(), QOR_O_K);
    EXPECT_TRUE(NiIIsInitialized());
    EXPECT_NE(nitab, nullptr);
    EXPECT_EQ(NiExit(), QOR_O_K);
    EXPECT_FALSE(NiIIsInitialized());
    EXPECT_EQ(nitab, nullptr);
    EXPECT_EQ(trace.Text().find("already released"), std::string::npos);
    EXPECT_EQ(NiExit(), QOR_O_K);
    EXPECT_NE(trace.Text().find("NiExit: NI library already released (-1)"), std::string::npos);
    // The next start reports the negative counter and starts afresh.
    ASSERT_EQ(NiInit(), QOR_O_K);
    EXPECT_NE(trace.Text().find("NI initialization counter negative (-1)"), std::string::npos);
    EXPECT_EQ(NiExit(), QOR_O_K);
    EXPECT_FALSE(NiIIsInitialized());
}

// The last NiExit of the process closes what is still open: a buffered
// listen handle with its socket file, a client and the accepted connection.
TEST(NiLifecycle, LastExitClosesEveryHandleAndSocketFile) {
    testsupport::ScratchDir dir;
    int before = sitest::OpenDescriptors();
    ASSERT_EQ(NiInit(), QOR_O_K);
    ASSERT_EQ(nitest::SetUdsTemplate(dir / "s%d"), QOR_O_K);
    NI_NODEADDR lo = nitest::Addr4(127, 0, 0, 1);
    // A socket file needs a port given: one the system just handed out.
    uint16_t port = nitest::Listener().port;
    NI_HDL lis = -1, client = -1, accepted = -1;
    ASSERT_EQ(NiServerHandleEx(&lo, &port, NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_LOCAL, 1, &lis), QOR_O_K);
    std::string socketFile = nitest::UdsPathOf(port);
    ASSERT_EQ(access(socketFile.c_str(), F_OK), 0);
    ASSERT_EQ(NiBufHandle("127.0.0.1", std::to_string(port).c_str(), -1, &client), QOR_O_K);
    ASSERT_EQ(NiAcceptEx(lis, nitest::kPeerWait, &accepted, nullptr, nullptr), QOR_O_K);
    EXPECT_GT(sitest::OpenDescriptors(), before + 3);

    EXPECT_EQ(NiExit(), QOR_O_K);
    EXPECT_FALSE(NiIIsInitialized());
    EXPECT_EQ(sitest::OpenDescriptors(), before);
    EXPECT_NE(access(socketFile.c_str(), F_OK), 0) << socketFile;
}

TEST_F(NiFixture, SlotsAreReusedWithTheNextCounter) {
    NITAB *first = Slot(NI_CONNECTED);
    NI_HDL h0 = first->mHdl;
    EXPECT_EQ(h0 >> 3, 0);
    ASSERT_EQ(NiCloseHandle(h0), QOR_O_K);

    NITAB *again = Slot(NI_CONNECTED);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->mHdl, (h0 & ~7) | ((h0 + 1) & 7));
    EXPECT_EQ(NiCloseHandle(h0), NIEINVAL);
    EXPECT_EQ(std::string(ErrGetFld(ERR_FLD_DETAIL)), "NiCloseHandle: invalid hdl " + std::to_string(h0));

    // Seven more cycles: the counter comes round to the first number.
    NI_HDL h = again->mHdl;
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(NiCloseHandle(h), QOR_O_K);
        h = Slot(NI_CONNECTED)->mHdl;
    }
    EXPECT_EQ(h, h0);
}

TEST_F(NiFixture, HandleCheckRefusals) {
    NITAB *initial = nullptr;
    ASSERT_EQ(NiICreateHandle(&initial, NI_INITIAL_CON, tf), QOR_O_K);
    const NI_HDL cases[] = {-1, -9, static_cast<NI_HDL>(NI_DEFAULT_HDLS * 8), initial->mHdl};
    for (NI_HDL hdl : cases) {
        NITAB *p = nullptr;
        EXPECT_EQ(NiICheckHdl(hdl, "test", &p), NIEINVAL) << hdl;
        EXPECT_EQ(p, nullptr);
    }
    // A datagram handle is closed by the datagram functions, not here.
    NITAB *dg = Slot(NI_DG_UNCONNECTED);
    EXPECT_EQ(NiCloseHandle(dg->mHdl), NIEINVAL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiCloseHandle: parameter invalid (pHdl->mType == NI_DG_UNCONNECTED)");
    EXPECT_EQ(dg->mType, NI_DG_UNCONNECTED);
    EXPECT_EQ(NiICreateHandle(&initial, 4, tf), NIEINVAL);
}

TEST_F(NiFixture, FullTableAndCloseAll) {
    for (unsigned i = 0; i < NI_DEFAULT_HDLS; ++i)
        ASSERT_EQ(Slot(NI_CONNECTED)->mHdl >> 3, static_cast<int>(i));
    NITAB *p = nullptr;
    EXPECT_EQ(NiICreateHandle(&p, NI_INITIAL_CON, tf), NIEINVAL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiICreateHandle: no more free handles (2048)");
    EXPECT_EQ(NiCloseAll(), QOR_O_K);
    EXPECT_EQ(g_pActiveHdlList, nullptr);
    // Closed in index order, so the last slot is the first one reused.
    EXPECT_EQ(Slot(NI_CONNECTED)->mHdl >> 3, static_cast<int>(NI_DEFAULT_HDLS - 1));
}

TEST_F(NiFixture, ThreadRecordKeepsTheLocalAddress) {
    NI_THR_GLOB *glob = NiIGetThrGlob();
    ASSERT_NE(glob, nullptr);
    EXPECT_EQ(NiIGetThrGlob(), glob);
    EXPECT_TRUE(NiIIsAnyAddr(&glob->localAddr));
    NI_THR_GLOB *other = nullptr;
    std::thread([&] { other = NiIGetThrGlob(); }).join();
    EXPECT_NE(other, glob);
}

// Eight threads take and return handles at once: every handle number is
// valid for its owner until it closes it, and nothing is left over.
class NiChurnThreads : public NiFixture {};

TEST_F(NiChurnThreads, EightThreadsCreateCheckAndClose) {
    std::vector<std::thread> threads;
    std::vector<int> failures(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 2000; ++i) {
                NITAB *p = nullptr;
                if (NiICreateHandle(&p, NI_INITIAL_CON, nullptr) != QOR_O_K) {
                    ++failures[t];
                    continue;
                }
                p->mType = NI_CONNECTED;
                NITAB *checked = nullptr;
                if (NiICheckHdl(p->mHdl, "churn", &checked) != QOR_O_K || checked != p ||
                    NiCloseHandle(p->mHdl) != QOR_O_K)
                    ++failures[t];
            }
        });
    }
    for (std::thread &th : threads)
        th.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
    EXPECT_EQ(g_pActiveHdlList, nullptr);
}

} // namespace
