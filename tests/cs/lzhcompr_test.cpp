// LZH compressor through the compression driver: exact bytes, round trips
// through an independent inflater, resumable calls and stream limits.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <thread>

#include "cs/cslib.h"
#include "cscorpus.h"

using cstest::Bytes;
using cstest::LzhOption;

namespace {

// Larger than any input length spelled out in these tests. As an input step it offers the whole
// input at once, and as an output step it leaves more room than their streams fill.
constexpr int BIG_INPUT = 1 << 22;

// Output room that any stream of n bytes fits into.
int RoomFor(std::size_t n) { return static_cast<int>(n + n / 8 + 4096); }

// The stream's bits after the header and the prefix, realigned to byte 0,
// without trailing zero bytes: equal for two streams that differ only in
// their random prefix and in how the calls were split.
Bytes Payload(const Bytes &stream) {
    // The low two bits of the first body byte tell how many more prefix bits follow, so the prefix
    // is 2 to 5 bits long. For 0x5D the low bits are 01 and skip is 3.
    const int skip = 2 + (stream.at(CS_HEAD_SIZE) & 3);
    Bytes p;
    for (std::size_t i = CS_HEAD_SIZE; i < stream.size(); ++i) {
        unsigned next = i + 1 < stream.size() ? stream[i + 1] : 0;
        // Each result byte joins the high bits of one byte to the low bits of the next; the cast
        // drops the surplus. With skip 3, 0x5D and 0x62 give 0x0B | 0x40 = 0x4B. Past the end,
        // zeros are shifted in.
        p.push_back(static_cast<unsigned char>((stream[i] >> skip) | (next << (8 - skip))));
    }
    // How many zero bits pad the end depends on the prefix length, so zero bytes there can't be
    // compared. Genuine trailing zeros go too, which means the size of a payload is not a stream
    // length.
    while (!p.empty() && p.back() == 0) {
        p.pop_back();
    }
    return p;
}

// Each test gets a handle of its own, but the streams within one test follow one another on it, so
// a later stream also shows that nothing of an earlier one carries over.
class ComprHandle : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(CsRGetHandle(&handle), 0); }
    void TearDown() override { CsRCloseHandle(handle); }
    int handle = 0;
};

// Runs fn on a new thread of a new process and returns the bytes it gives:
// the thread's random sequence starts from its seed as in a fresh program.
Bytes InFreshProcess(const std::function<Bytes()> &fn) {
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Bytes result;
        std::thread([&] { result = fn(); }).join();
        ssize_t n = write(fds[1], result.data(), result.size());
        // _exit ends the child here, without running the exit handlers inherited from the test
        // program or returning into the remaining tests. The status tells the parent whether the
        // whole result was written.
        _exit(n == static_cast<ssize_t>(result.size()) ? 0 : 1);
    }
    // The parent must give up its own write end, or read would never report the end of the data.
    close(fds[1]);
    Bytes got;
    unsigned char buf[4096];
    // The pipe is drained before waitpid: a child whose result exceeds the pipe's capacity blocks
    // in write until someone reads, and waiting first would hang both.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) {
        got.insert(got.end(), buf, buf + n);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return got;
}

} // namespace

TEST(LzhCompressor, AbcAsFirstStreamOfAProcessIsExact) {
    Bytes got = InFreshProcess([] {
        unsigned char out[64];
        int read = 0;
        int written = 0;
        int rc = _CsCompr(3, reinterpret_cast<const unsigned char *>("abc"), 3, out, sizeof out, CS_OPT_ARCHIVE_BLOCK,
                          &read, &written);
        Bytes r(out, out + written);
        // The return code and the consumed count travel as two extra bytes behind the stream,
        // since bytes are all that crosses the pipe.
        r.push_back(static_cast<unsigned char>(rc));
        r.push_back(static_cast<unsigned char>(read));
        return r;
    });
    // The prefix is part of the comparison. The body starts with 0x5D, whose low bits 01 mean a
    // 3-bit prefix; without it, 5D 62 52 32 becomes 4B 4C 4A 06, a final fixed-code block holding
    // abc.
    const Bytes want = {0x03,       0x00,        0x00, 0x00, 0x12, 0x1F, 0x9D, 0x02, 0x5D, 0x62, 0x52, 0x32, 0x00, 0x00,
                        /* rc */ 1, /* read */ 3};
    EXPECT_EQ(got, want);
}

TEST(LzhCompressor, TwoFreshProcessesWriteTheSameBytes) {
    auto run = [] {
        int h = 0;
        if (CsRGetHandle(&h) != 0) {
            return Bytes{};
        }
        Bytes data = cstest::Text(200000);
        return cstest::CompressOnHandle(h, data, LzhOption(2), BIG_INPUT, BIG_INPUT).stream;
    };
    Bytes a = InFreshProcess(run);
    Bytes b = InFreshProcess(run);
    // Two failed runs would both return nothing and compare equal, so the size is checked first.
    ASSERT_GT(a.size(), 100u);
    EXPECT_EQ(a, b);
}

TEST_F(ComprHandle, EveryLevelRoundTripsThroughRawInflate) {
    for (const auto &entry : cstest::Corpus()) {
        for (int level = 1; level <= 9; ++level) {
            SCOPED_TRACE(entry.name + " level " + std::to_string(level));
            auto res =
                cstest::CompressOnHandle(handle, entry.data, LzhOption(level), BIG_INPUT, RoomFor(entry.data.size()));
            ASSERT_EQ(res.rc, CS_RC_END_OF_STREAM);
            EXPECT_EQ(res.calls, 1);
            // Byte 7 of the header records the level in use.
            EXPECT_EQ(res.stream[7], level);
            EXPECT_TRUE(cstest::InflatesTo(res.stream, entry.data));
        }
    }
}

TEST_F(ComprHandle, CallSplitsChangeNothingButTheCalls) {
    struct Split {
        int inStep;
        int outStep;
        const char *why;
    };
    const Split splits[] = {
        {1, BIG_INPUT, "one input byte per call"},
        {1000, 64 * 1024, "input in pieces, ample output"},
        {BIG_INPUT, 8, "output in 8-byte steps: overflow area delivered piecewise"},
        {333, 97, "both cut at odd sizes"},
        {BIG_INPUT, 1, "one output byte per call"},
    };
    const Bytes inputs[] = {cstest::Text(70000), cstest::RandomBytes(40000, 5), cstest::FarMatches(), Bytes(70000, 0)};
    for (const Bytes &data : inputs) {
        for (int level : {2, 9}) {
            auto whole = cstest::CompressOnHandle(handle, data, LzhOption(level), BIG_INPUT, BIG_INPUT);
            ASSERT_EQ(whole.rc, CS_RC_END_OF_STREAM);
            for (const Split &s : splits) {
                if (s.outStep == 1 && data.size() > 50000) {
                    continue; // quadratic in the overflow moves; covered by smaller inputs
                }
                SCOPED_TRACE(std::string(s.why) + ", " + std::to_string(data.size()) + " bytes, level " +
                             std::to_string(level));
                auto split = cstest::CompressOnHandle(handle, data, LzhOption(level), s.inStep, s.outStep);
                ASSERT_EQ(split.rc, CS_RC_END_OF_STREAM);
                // Payloads are compared because each stream draws its own random prefix, which can
                // shift every bit after it.
                EXPECT_TRUE(Payload(split.stream) == Payload(whole.stream));
                EXPECT_TRUE(cstest::InflatesTo(split.stream, data));
            }
        }
    }
}

// Random bytes don't shrink, so header and data cannot both fit into 65536 bytes. All input is
// still consumed, and the rest of the output stays pending. Both counts look like a finished
// piece; only the return code tells that the stream goes on.
TEST_F(ComprHandle, RandomPieceDoesNotFitItsOwnSize) {
    Bytes data = cstest::RandomBytes(65536, 9);
    Bytes out(65536);
    int read = 0;
    int written = 0;
    int rc = CsRCompress(handle, 65536, data.data(), 65536, out.data(), 65536, CS_OPT_ARCHIVE_BLOCK, &read, &written);
    EXPECT_EQ(rc, CS_RC_OUTPUT_FULL);
    EXPECT_EQ(read, 65536);
    EXPECT_EQ(written, 65536);
}

TEST_F(ComprHandle, HeaderOnlyStartThenTheSameStreamContinues) {
    Bytes data = cstest::Text(30000);
    Bytes stream(CS_HEAD_SIZE);
    // Starting at -1 proves that the call itself stores the 0 expected below.
    int read = -1;
    int written = -1;
    int rc = CsRCompress(handle, 30000, data.data(), 30000, stream.data(), CS_HEAD_SIZE, CS_OPT_ARCHIVE_BLOCK, &read,
                         &written);
    EXPECT_EQ(rc, CS_RC_OUTPUT_FULL);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(written, CS_HEAD_SIZE);
    EXPECT_EQ(CsRGetLen(stream.data()), 30000);
    Bytes out(RoomFor(30000));
    // Nothing was consumed by the first call, so the input is offered again from its start. The
    // continuation passes LzhOption(2) instead of the opening call's CS_OPT_ARCHIVE_BLOCK, and its
    // output carries on directly behind the header.
    rc = CsRCompress(handle, 30000, data.data(), 30000, out.data(), static_cast<int>(out.size()), LzhOption(2), &read,
                     &written);
    EXPECT_EQ(rc, CS_RC_END_OF_STREAM);
    EXPECT_EQ(read, 30000);
    stream.insert(stream.end(), out.begin(), out.begin() + written);
    EXPECT_TRUE(cstest::InflatesTo(stream, data));
}

TEST_F(ComprHandle, FinalBlockThatDoesNotFitIsDeliveredLater) {
    Bytes data = cstest::Text(5000);
    auto whole = cstest::CompressOnHandle(handle, data, LzhOption(2), BIG_INPUT, BIG_INPUT);
    const int cut = static_cast<int>(whole.stream.size()) - 3;
    Bytes out(whole.stream.size());
    int read = 0;
    int written = 0;
    int rc = CsRCompress(handle, 5000, data.data(), 5000, out.data(), cut, CS_OPT_ARCHIVE_BLOCK, &read, &written);
    EXPECT_EQ(rc, CS_RC_OUTPUT_FULL);
    EXPECT_EQ(read, 5000);
    EXPECT_EQ(written, cut);
    // The input is used up, so this call passes none and only collects the three pending bytes.
    rc = CsRCompress(handle, 5000, nullptr, 0, out.data() + cut, 100, LzhOption(2), &read, &written);
    EXPECT_EQ(rc, CS_RC_END_OF_STREAM);
    EXPECT_EQ(written, 3);
    // This call points at the start of out. Writing nothing is what keeps the stream there intact
    // for the payload comparison below.
    rc = CsRCompress(handle, 5000, nullptr, 0, out.data(), 100, LzhOption(2), &read, &written);
    EXPECT_EQ(rc, CS_RC_END_OF_STREAM) << "no further block after the end";
    EXPECT_EQ(written, 0);
    EXPECT_TRUE(Payload(out) == Payload(whole.stream));
}

TEST_F(ComprHandle, InputBeyondTheStreamLengthIsNotConsumed) {
    Bytes data = cstest::Text(300);
    Bytes out(1024);
    int read = 0;
    int written = 0;
    int rc = CsRCompress(handle, 100, data.data(), 300, out.data(), 1024, CS_OPT_ARCHIVE_BLOCK, &read, &written);
    EXPECT_EQ(rc, CS_RC_END_OF_STREAM);
    EXPECT_EQ(read, 100);

    // The same handle begins a second stream of 100 bytes, now fed in two calls. The counts are
    // per call: 60 first, then only the 40 still due out of the 240 offered.
    rc = CsRCompress(handle, 100, data.data(), 60, out.data(), 1024, CS_OPT_ARCHIVE_BLOCK, &read, &written);
    EXPECT_EQ(rc, CS_RC_NEED_INPUT);
    EXPECT_EQ(read, 60);
    // The next call overwrites written, so the first part's length is kept to place and measure
    // the second.
    int first = written;
    rc = CsRCompress(handle, 100, data.data() + 60, 240, out.data() + first, 1024 - first, LzhOption(2), &read,
                     &written);
    EXPECT_EQ(rc, CS_RC_END_OF_STREAM);
    EXPECT_EQ(read, 40);
    Bytes stream(out.begin(), out.begin() + first + written);
    EXPECT_TRUE(cstest::InflatesTo(stream, Bytes(data.begin(), data.begin() + 100)));
}

// The level sits above the low four bits: 35 >> 4 is 2 and 0x93 >> 4 is 9. Values outside 1 to 9
// fall back to 2, and the header shows the level used, not the one asked for.
TEST_F(ComprHandle, OptionWordSelectsTheLevel) {
    struct Case {
        int option;
        int level;
        const char *why;
    };
    const Case cases[] = {
        {35, 2, "the archive's option"},
        {3, 2, "level 0 means 2"},
        {0xA3, 2, "level 10 means 2"},
        {0x93, 9, "level 9"},
        {0x13, 1, "level 1"},
        {-13, 2, "negative option: arithmetic shift gives -1, hence 2"},
    };
    Bytes data = cstest::Text(100000);
    Bytes level2 = Payload(cstest::CompressOnHandle(handle, data, LzhOption(2), BIG_INPUT, BIG_INPUT).stream);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        auto res = cstest::CompressOnHandle(handle, data, c.option, BIG_INPUT, BIG_INPUT);
        ASSERT_EQ(res.rc, CS_RC_END_OF_STREAM);
        EXPECT_EQ(res.stream[4], 0x12);
        EXPECT_EQ(res.stream[7], c.level);
        // Checked both ways: level 2 cases must match the reference payload, while levels 1 and 9
        // must differ from it, so a level that reached only the header would fail.
        EXPECT_EQ(Payload(res.stream) == level2, c.level == 2);
    }
}

TEST_F(ComprHandle, EmptyStreamIsOneFixedBlockWithTheEndCode) {
    auto res = cstest::CompressOnHandle(handle, {}, LzhOption(2), BIG_INPUT, 64);
    ASSERT_EQ(res.rc, CS_RC_END_OF_STREAM);
    // Prefix (2-5 bits), block header 3 bits, end code 7 bits: 2 bytes; then 0x00.
    EXPECT_EQ(res.stream.size(), CS_HEAD_SIZE + 3u);
    // The final-block bit 1 and the fixed type 01, lowest bit first, make 0x03. The end code is
    // seven zero bits, which Payload strips.
    EXPECT_EQ(Payload(res.stream), Bytes({0x03}));
}

TEST_F(ComprHandle, DebugSwitchFixesThePrefixToTwoZeroBits) {
    g_cs_debug = 1;
    auto a = cstest::CompressOnHandle(handle, cstest::Text(1000), LzhOption(2), BIG_INPUT, BIG_INPUT);
    auto b = cstest::CompressOnHandle(handle, cstest::Text(1000), LzhOption(2), BIG_INPUT, BIG_INPUT);
    // The switch is global, so it is reset before the ASSERT, which would leave the test on
    // failure and let later tests run with it set.
    g_cs_debug = 0;
    ASSERT_EQ(a.rc, CS_RC_END_OF_STREAM);
    EXPECT_EQ(a.stream[CS_HEAD_SIZE] & 3, 0);
    // With the prefix fixed, whole streams can be compared without Payload.
    EXPECT_EQ(a.stream, b.stream);
}
