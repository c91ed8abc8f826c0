// Block-CRC framing: the layout checked by an independent reader with
// zlib's CRC-32, round trips over buffer sizes on both sides, and -56 for
// damage anywhere in frames or trailer.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>

#include "cs/cslib.h"
#include "cscorpus.h"

using cstest::Bytes;

namespace {

constexpr int FRAMED_LZH = 0x2B; // start, LZH, framing, level 2
constexpr int FRAMED_LZC = CS_OPT_NEW_STREAM | CS_OPT_LZC | CS_OPT_BLOCK_CRC;

std::uint32_t Le32(const Bytes &b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The running register (not inverted) over bytes, as zlib computes the CRC.
std::uint32_t Running(const Bytes &bytes) {
    return ~static_cast<std::uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// Reads the framed layout: header, frames whose CRC field is the register
// over the compressed bytes so far, trailer of the original data.  Returns
// the unframed stream (header and frame data).
::testing::AssertionResult Unframe(const Bytes &framed, const Bytes &original, Bytes &plain) {
    plain.assign(framed.begin(), framed.begin() + CS_HEAD_SIZE);
    std::size_t at = CS_HEAD_SIZE;
    while (framed.size() - at > 8) {
        std::uint32_t len = Le32(framed, at);
        if (len == 0 || at + 8 + len > framed.size()) {
            return ::testing::AssertionFailure() << "frame at " << at << " has length " << len;
        }
        plain.insert(plain.end(), framed.begin() + static_cast<long>(at) + 8,
                     framed.begin() + static_cast<long>(at + 8 + len));
        if (Le32(framed, at + 4) != Running(plain)) {
            return ::testing::AssertionFailure() << "frame at " << at << ": CRC field";
        }
        at += 8 + len;
    }
    if (framed.size() - at != 8) {
        return ::testing::AssertionFailure() << "no trailer";
    }
    if (Le32(framed, at) != original.size() || Le32(framed, at + 4) != Running(original)) {
        return ::testing::AssertionFailure() << "trailer";
    }
    return ::testing::AssertionSuccess();
}

class Framing : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(CsRGetHandle(&handle), 0); }
    void TearDown() override { CsRCloseHandle(handle); }

    // Decodes on the handle with at most inStep/outStep bytes per call.
    int Decode(const Bytes &stream, int inStep, int outStep, Bytes &data) {
        data.clear();
        Bytes out(static_cast<std::size_t>(outStep));
        int pos = 0;
        int option = CS_OPT_NEW_STREAM;
        const int total = static_cast<int>(stream.size());
        for (int calls = 0; calls < 5000000; ++calls) {
            int inLen = std::min(total - pos, option != 0 ? std::max(inStep, CS_HEAD_SIZE) : inStep);
            int read = 0;
            int written = 0;
            int rc = CsRDecompress(handle, stream.data() + pos, inLen, out.data(), outStep, option, &read, &written);
            option = 0;
            pos += read;
            data.insert(data.end(), out.begin(), out.begin() + written);
            if (rc < 0 || rc == CS_RC_END_OF_STREAM) {
                return rc;
            }
            if (rc == CS_RC_NEED_INPUT && pos == total) {
                return rc;
            }
        }
        return 0;
    }

    int handle = 0;
};

} // namespace

TEST_F(Framing, StreamsRoundTripOverBufferSizesAndReadAsFramed) {
    const Bytes text = cstest::Text(200000);
    const Bytes random = cstest::RandomBytes(70000, 5);
    struct Case {
        const char *why;
        int option;
        const Bytes *data;
        int inStep;
        int outStep;
    };
    const Case cases[] = {
        {"LZH framed in place", FRAMED_LZH, &text, 1 << 20, 1 << 20},
        {"LZH through the framing buffer", FRAMED_LZH, &text, 3000, 700},
        {"LZH in 1024-byte outputs", FRAMED_LZH, &random, 5000, 1024},
        {"LZH with the trailer in its own call", FRAMED_LZH, &random, 1 << 20, 1030},
        {"LZC framed", FRAMED_LZC, &text, 4096, 2000},
        {"LZC byte by byte", FRAMED_LZC, &random, 1, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        cstest::CompressResult r = cstest::CompressOnHandle(handle, *c.data, c.option, c.inStep, c.outStep);
        ASSERT_EQ(r.rc, CS_RC_END_OF_STREAM);
        EXPECT_EQ(r.stream[4] & CS_ALGO_BLOCK_CRC, CS_ALGO_BLOCK_CRC);
        Bytes plain;
        ASSERT_TRUE(Unframe(r.stream, *c.data, plain));
        for (int step : {1 << 20, 1000, 7}) {
            Bytes back;
            EXPECT_EQ(Decode(r.stream, step, std::max(step, 64), back), CS_RC_END_OF_STREAM) << step;
            EXPECT_TRUE(back == *c.data) << step;
        }
    }
}

// Every input step lands a call's end at every place of the framing: in a
// frame header, exactly at its end (the frame's data not yet begun), inside
// the data, at a frame's end and in the trailer.  Outputs of 1 and 8 bytes
// make the algorithm hold output across frame headers.
TEST_F(Framing, EveryInputStepDecodes) {
    const Bytes text = cstest::Text(20000);
    const Bytes random = cstest::RandomBytes(4000, 9);
    struct Case {
        const char *why;
        int option;
        const Bytes *data;
    };
    const Case cases[] = {
        {"LZH text", FRAMED_LZH, &text},
        {"LZH random: full frames", FRAMED_LZH, &random},
        {"LZC text", FRAMED_LZC, &text},
        {"LZC random: full frames", FRAMED_LZC, &random},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        cstest::CompressResult r = cstest::CompressOnHandle(handle, *c.data, c.option, 1 << 20, 1 << 20);
        ASSERT_EQ(r.rc, CS_RC_END_OF_STREAM);
        ASSERT_GT(r.stream.size(), 3u * 1032) << "several frames";
        for (int inStep = 1; inStep <= 400; ++inStep) {
            for (int outStep : {4096, 8, 1}) {
                if (outStep < 4096 && inStep > 16 && inStep != 400)
                    continue; // small outputs at a few steps only: they cost a call per byte
                Bytes back;
                ASSERT_EQ(Decode(r.stream, inStep, outStep, back), CS_RC_END_OF_STREAM)
                    << "input step " << inStep << ", output step " << outStep;
                ASSERT_TRUE(back == *c.data) << "input step " << inStep << ", output step " << outStep;
            }
        }
    }
}

TEST_F(Framing, DamageInAFrameOrTheTrailerIsMinus56) {
    const Bytes data = cstest::Text(100000);
    cstest::CompressResult r = cstest::CompressOnHandle(handle, data, FRAMED_LZH, 1 << 20, 4096);
    ASSERT_EQ(r.rc, CS_RC_END_OF_STREAM);
    const std::size_t size = r.stream.size();
    struct Case {
        const char *why;
        std::size_t at;
    };
    const Case cases[] = {
        {"first frame's data", CS_HEAD_SIZE + 8 + 10},
        {"first frame's CRC field", CS_HEAD_SIZE + 4},
        {"last frame's data", size - 8 - 3},
        {"trailer's CRC", size - 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Bytes broken = r.stream;
        broken[c.at] ^= 0x40;
        Bytes back;
        EXPECT_EQ(Decode(broken, 1 << 20, 1 << 20, back), CS_RC_CRC_MISMATCH);
    }
    Bytes empty(r.stream.begin(), r.stream.begin() + CS_HEAD_SIZE);
    empty.insert(empty.end(), 8, 0);
    Bytes back;
    EXPECT_EQ(Decode(empty, 100, 100, back), CS_RC_CRC_MISMATCH) << "an empty frame";
}
