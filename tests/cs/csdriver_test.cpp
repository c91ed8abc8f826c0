// Compression driver and handle table: error results, the -2/-3 checks,
// default handles, handle search, release and work-area caching.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cs/cshandle.h"
#include "cs/cslib.h"
#include "cscorpus.h"
#include "support/rerun.h"

using cstest::Bytes;

namespace {

// LZH at level 2 is 0x22, which is CS_OPT_ARCHIVE_BLOCK (35) without bit 0. Calls that pass it
// continue the handle's stream instead of starting one.
constexpr int kLevel2 = cstest::LzhOption(2);

class Driver : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(CsRGetHandle(&handle), 0); }
    void TearDown() override { CsRCloseHandle(handle); }

    // Each call replaces out, so a test that joins several calls must append the written bytes
    // before it calls again. The buffer has at least one byte even for outLen 0, while the driver
    // still gets the true length.
    int Compress(int streamLen, const unsigned char *in, int inLen, int outLen, int option) {
        out.assign(static_cast<std::size_t>(std::max(outLen, 1)), 0);
        // Preset to -1 so that a later check for 0 proves the driver stored the counts itself,
        // even when it refused the call.
        read = -1;
        written = -1;
        return CsRCompress(handle, streamLen, in, inLen, out.data(), outLen, option, &read, &written);
    }

    int handle = 0;
    Bytes out;
    int read = 0;
    int written = 0;
};

} // namespace

TEST_F(Driver, RefusedCallsGiveTheirResult) {
    const Bytes data = cstest::Text(100);
    struct Case {
        int streamLen;
        int outLen;
        int option;
        int rc;
        const char *why;
    };
    // The third case is wrong in two ways, and its result shows which check comes first. The
    // algorithm cases carry the start bit, so they are refused as starts and not as continuations.
    const Case cases[] = {
        {100, 7, CS_OPT_ARCHIVE_BLOCK, CS_RC_OUTPUT_TOO_SMALL, "output below 8 bytes at the start"},
        {-1, 64, CS_OPT_ARCHIVE_BLOCK, CS_RC_BAD_STREAM_LENGTH, "negative stream length"},
        {-1, 7, CS_OPT_ARCHIVE_BLOCK, CS_RC_OUTPUT_TOO_SMALL, "output is checked before the length"},
        {100, 64, CS_OPT_NEW_STREAM | 4, CS_RC_UNKNOWN_ALGORITHM, "algorithm 4"},
        {100, 64, CS_OPT_NEW_STREAM | 6, CS_RC_UNKNOWN_ALGORITHM, "algorithm 6"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Compress(c.streamLen, data.data(), 100, c.outLen, c.option), c.rc);
        EXPECT_EQ(read, 0);
        EXPECT_EQ(written, 0);
    }
}

TEST_F(Driver, InvalidHandles) {
    // Taken and released at once, spare is a number inside the table whose slot is not in use;
    // 1300 is one past the last handle, 1299.
    int spare = 0;
    ASSERT_EQ(CsRGetHandle(&spare), 0);
    ASSERT_EQ(CsRCloseHandle(spare), 0);
    for (int h : {0, 299, 1300, -5, spare}) {
        SCOPED_TRACE(h);
        int r = -1;
        int w = -1;
        unsigned char o[64];
        EXPECT_EQ(
            CsRCompress(h, 3, reinterpret_cast<const unsigned char *>("abc"), 3, o, 64, CS_OPT_ARCHIVE_BLOCK, &r, &w),
            CS_RC_INVALID_HANDLE);
        EXPECT_EQ(CsTestValidHandle(h), 0);
    }
    EXPECT_EQ(CsTestValidHandle(handle), 1);
    EXPECT_EQ(CsRCloseHandle(42), 0) << "values outside the table are ignored";
}

TEST_F(Driver, ContinuationWithoutAStartedStreamIsRefused) {
    // A released handle keeps its work area, with its stream, for the next
    // taker once it is busy: only a fresh process hands out one that never
    // started a stream.
    QOR_TEST_IN_FRESH_PROCESS();
    const Bytes data = cstest::Text(100);
    // The option names LZH, yet the result is an unknown algorithm: without the start bit, naming
    // an algorithm does not begin a stream.
    EXPECT_EQ(Compress(100, data.data(), 100, 64, kLevel2), CS_RC_UNKNOWN_ALGORITHM);
    EXPECT_EQ(Compress(100, data.data(), 100, 7, CS_OPT_ARCHIVE_BLOCK), CS_RC_OUTPUT_TOO_SMALL);
    EXPECT_EQ(Compress(100, data.data(), 100, 64, kLevel2), CS_RC_UNKNOWN_ALGORITHM)
        << "a start that failed leaves nothing to continue";
}

TEST_F(Driver, NoOutputAfterOutputFullIsMinus2AndTheStreamGoesOn) {
    const Bytes data = cstest::RandomBytes(20000, 4);
    Bytes stream;
    // Random bytes do not shrink, so 20000 of them cannot fit in 1000 and the call has to stop
    // with its output full.
    ASSERT_EQ(Compress(20000, data.data(), 20000, 1000, CS_OPT_ARCHIVE_BLOCK), CS_RC_OUTPUT_FULL);
    stream.insert(stream.end(), out.begin(), out.begin() + written);
    EXPECT_EQ(Compress(20000, nullptr, 0, 0, kLevel2), CS_RC_EXPECT_OUTPUT);
    EXPECT_EQ(written, 0);
    int rc = 0;
    // The first call was offered all 20000 bytes, so no more input is passed. A request for input
    // would end this loop and fail the check after it.
    while ((rc = Compress(20000, nullptr, 0, 4096, kLevel2)) == CS_RC_OUTPUT_FULL) {
        stream.insert(stream.end(), out.begin(), out.begin() + written);
    }
    ASSERT_EQ(rc, CS_RC_END_OF_STREAM);
    // The last call ends the loop before its body runs, so its bytes are appended here.
    stream.insert(stream.end(), out.begin(), out.begin() + written);
    EXPECT_TRUE(cstest::InflatesTo(stream, data));
}

TEST_F(Driver, NoInputAfterNeedInputIsMinus3AndTheStreamGoesOn) {
    const Bytes data = cstest::Text(1000);
    Bytes stream;
    ASSERT_EQ(Compress(1000, data.data(), 400, 4096, CS_OPT_ARCHIVE_BLOCK), CS_RC_NEED_INPUT);
    stream.insert(stream.end(), out.begin(), out.begin() + written);
    EXPECT_EQ(Compress(1000, nullptr, 0, 4096, kLevel2), CS_RC_EXPECT_INPUT);
    // Resuming at offset 400 relies on the first call having taken all of its 400 bytes; these 600
    // complete the announced 1000, so the stream ends.
    ASSERT_EQ(Compress(1000, data.data() + 400, 600, 4096, kLevel2), CS_RC_END_OF_STREAM);
    stream.insert(stream.end(), out.begin(), out.begin() + written);
    EXPECT_TRUE(cstest::InflatesTo(stream, data));
}

TEST(DefaultHandle, InitWritesTheHeaderAndTheStreamContinues) {
    unsigned char head[CS_HEAD_SIZE] = {};
    ASSERT_EQ(_CsInitComprEx(head, 1000, CS_OPT_ARCHIVE_BLOCK, __FILE__, __LINE__), 0);
    EXPECT_EQ(CsGetLen(head), 1000);
    EXPECT_EQ(CsGetVersion(head), CS_VERSION);
    EXPECT_EQ(CsGetAlgorithm(head), CS_ALGO_LZH);
    EXPECT_EQ(head[7], 2);
    EXPECT_EQ(CsTestValidHandle(CS_DEFAULT_COMPR_HANDLE), 1);

    const Bytes data = cstest::Text(1000);
    // The header comes from the init call and the rest from a call without the start bit, which
    // must not write a second header or the decode below would fail.
    Bytes stream(head, head + CS_HEAD_SIZE);
    Bytes out(2048);
    int read = 0;
    int written = 0;
    ASSERT_EQ(_CsComprEx(1000, data.data(), 1000, out.data(), 2048, kLevel2, &read, &written, __FILE__, __LINE__),
              CS_RC_END_OF_STREAM);
    stream.insert(stream.end(), out.begin(), out.begin() + written);
    EXPECT_TRUE(cstest::InflatesTo(stream, data));

    // A new stream simply restarts on the default handle, which stays taken.
    ASSERT_EQ(_CsCompr(1000, data.data(), 1000, out.data(), 2048, CS_OPT_ARCHIVE_BLOCK, &read, &written),
              CS_RC_END_OF_STREAM);
    EXPECT_EQ(CsTestValidHandle(CS_DEFAULT_COMPR_HANDLE), 1);
}

TEST(HandleTable, SearchHandsOutEveryHandleThenRefuses) {
    std::vector<int> taken;
    int h = 0;
    int rc = 0;
    while ((rc = CsRGetHandle(&h)) == 0) {
        ASSERT_GE(h, CS_FIRST_HANDLE + CS_FIRST_SEARCHED_SLOT);
        ASSERT_LT(h, CS_FIRST_HANDLE + CS_HANDLE_SLOTS);
        taken.push_back(h);
    }
    EXPECT_EQ(rc, CS_RC_NO_FREE_HANDLE);
    // The search also stores its error code in h, so h holds a handle only when the result is 0.
    EXPECT_EQ(h, CS_RC_NO_FREE_HANDLE);
    EXPECT_EQ(std::count(CsHandleInUse + CS_FIRST_SEARCHED_SLOT, CsHandleInUse + CS_HANDLE_SLOTS, 1),
              CS_HANDLE_SLOTS - CS_FIRST_SEARCHED_SLOT)
        << "handles 302 to 1299 are all taken";
    for (int t : taken) {
        CsRCloseHandle(t);
    }
    ASSERT_EQ(CsRGetHandle(&h), 0);
    EXPECT_EQ(h, taken.front()) << "the lowest free slot is taken first";
    CsRCloseHandle(h);
}

TEST(HandleTable, ReleaseKeepsTheWorkAreaOnlyForBusySlots) {
    const std::int32_t savedSum = CsHandleSumUse;
    int h = 0;
    ASSERT_EQ(CsRGetHandle(&h), 0);
    const int slot = h - CS_FIRST_HANDLE;
    ASSERT_EQ(slot, CS_FIRST_SEARCHED_SLOT) << "needs handle 302 free";
    // Opens the slot just below the tested one, handle 301, because each case requires a work area
    // there.
    ASSERT_GE(CsOpenHandle(CS_DEFAULT_DECOMPR_HANDLE - CS_FIRST_HANDLE), 0);
    const std::uint32_t savedCount = CsHandleUseCount[slot];

    struct Case {
        std::uint32_t slotUses;
        std::int32_t sumUses;
        bool keep;
        const char *why;
    };
    // A work area is kept after more than 9 uses that also make up at least 1/128 of all takings.
    // With 1408 takings the limit is 1408 / 128 = 11, so 10 uses release it and 11 keep it; 9 of
    // 100 fails on the first condition alone.
    const Case cases[] = {
        {1, 10, false, "first use"},
        {9, 100, false, "not more than 9 uses"},
        {10, 256, true, "busy slot, few takings in all"},
        {10, 1408, false, "busy slot, but below 1/128 of many takings"},
        {11, 1408, true, "exactly 1/128 of many takings"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // The first case uses the handle taken above. Each case ends by closing it, so the later
        // ones must take the slot again.
        if (CsHandleInUse[slot] == 0) {
            ASSERT_EQ(CsRGetHandle(&h), 0);
            ASSERT_EQ(h, CS_FIRST_HANDLE + slot);
        }
        ASSERT_NE(CsHandle[slot - 1], nullptr) << "handle 301 holds a work area";
        // The counters are set after the slot is taken and just before the close, so that the
        // close decides on exactly the numbers of the case.
        CsHandleUseCount[slot] = c.slotUses;
        CsHandleSumUse = c.sumUses;
        ASSERT_EQ(CsRCloseHandle(h), 0);
        EXPECT_EQ(CsHandle[slot] != nullptr, c.keep);
        EXPECT_EQ(CsHandleInUse[slot], 0);
    }
    CsHandleUseCount[slot] = savedCount;
    CsHandleSumUse = savedSum;
}

TEST(StreamHeader, WriteAndRead) {
    unsigned char head[CS_HEAD_SIZE] = {};
    EXPECT_EQ(CsRSetHead(head, -1, 0x12, 2), CS_RC_BAD_STREAM_LENGTH);
    ASSERT_EQ(CsRSetHead(head, 0x01020304, 0x1A, 9), 0);
    // The length is stored low byte first, then one byte with version and algorithm, two fixed
    // marker bytes and the level. 0x1A splits into version 1 and algorithm 0x0A.
    EXPECT_EQ(Bytes(head, head + 8), Bytes({0x04, 0x03, 0x02, 0x01, 0x1A, 0x1F, 0x9D, 0x09}));
    EXPECT_EQ(CsRGetLen(head), 0x01020304);
    EXPECT_EQ(CsRGetAlgorithm(head), 0x0A);
    EXPECT_EQ(CsRGetVersion(head), 1);
    head[3] = 0x80;
    EXPECT_LT(CsRGetLen(head), 0) << "bit 31 set reads back negative, which decoders refuse";
    // The length bytes still read 0x80020304, so getting the header error shows that a wrong
    // marker byte takes precedence over the length.
    head[6] = 0x9C;
    EXPECT_EQ(CsRGetLen(head), CS_RC_BAD_HEADER);
}
