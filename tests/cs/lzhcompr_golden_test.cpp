// LZH compressor golden bytes: the digest of every stream of a fixed corpus
// at every level, recorded once; any change to the output bytes fails here.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "cs/cslib.h"
#include "cscorpus.h"

using cstest::Bytes;

namespace {

constexpr int ONE_CALL = 1 << 22;
// Input and output steps of the split mode: both odd, so that calls end in
// the middle of blocks, of matches and of the overflow delivery.
constexpr int IN_STEP = 1001;
constexpr int OUT_STEP = 97;
constexpr std::uint64_t FNV_OFFSET = 14695981039346656037ull;
constexpr std::uint64_t FNV_PRIME = 1099511628211ull;

std::uint64_t Fnv64(std::uint64_t h, const Bytes &bytes) {
    for (unsigned char b : bytes) {
        h = (h ^ b) * FNV_PRIME;
    }
    return h;
}

Bytes Slice(const Bytes &b, std::size_t from, std::size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

Bytes Concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A random block three times, after the first followed by 257 zeros, after
// the second by 215.  Near the end the search finds the block's last bytes
// in both earlier copies and, reading on past the end, prefers the one whose
// zeros run longer; only if all the bytes it reads there are cleared, up to
// the longest match, does the choice not depend on an earlier stream.
Bytes RepeatsBeforeZeroRuns() {
    const Bytes block = cstest::RandomBytes(300, 5);
    return Concat(Concat(Concat(Concat(block, Bytes(257, 0)), block), Bytes(215, 0)), block);
}

struct GoldenCase {
    std::string name;
    Bytes data;
    std::uint64_t digest; // over the streams of levels 1 to 9, in order
};

// Cases follow one another on one handle, so that each stream starts on a
// work area full of the previous case's bytes.  A text that follows a longer
// copy of itself finds its own continuation behind its last byte: a match
// search that read it would pick other matches near the end.
std::vector<GoldenCase> Cases() {
    const Bytes bigText = cstest::Text(1 << 20);
    const Bytes random = cstest::RandomBytes(65536, 21);
    return {
        {"empty", {}, 0x7d3b0c88bba1b95eull},
        {"one_byte", {'x'}, 0x7bd9f6947c1254e9ull},
        {"text_100", cstest::Text(100), 0x8b472c1899b945f3ull},
        {"random_5000", cstest::RandomBytes(5000, 17), 0x65781660b7ed33f1ull},
        {"zeros_5000", Bytes(5000, 0), 0xd645b2dcd820b2a3ull},
        {"text_5000", cstest::Text(5000), 0x67f92d727630ecf4ull},
        {"random_65536", random, 0x962f0f7a23ba34e3ull},
        {"zeros_65536", Bytes(65536, 0), 0xc61d653bbd27eac7ull},
        {"text_65536", Slice(bigText, 0, 65536), 0xce7fbce404893964ull},
        {"runs_258", cstest::Runs258(300), 0xdd2b6977ed9ab9bcull},
        {"far_matches", cstest::FarMatches(), 0xe13445c41f687b3full},
        {"random_32768", Slice(random, 0, 32768), 0x9ace5864d4f3ec2cull},
        {"zeros_32718_tail_in_padding", Bytes(32718, 0), 0x30329c574e02576bull},
        {"random_32769", Slice(random, 1, 32769), 0x03c32bd9b869a960ull},
        {"zeros_32768_whole_window", Bytes(32768, 0), 0xc06b917f4ba6e8fbull},
        {"random_then_its_start", Concat(Slice(random, 0, 16000), Slice(random, 0, 400)), 0xa14d3ab6793b6963ull},
        {"text_30000", Slice(bigText, 0, 30000), 0x3b2d9a14e637f629ull},
        {"text_20000_after_its_continuation", Slice(bigText, 0, 20000), 0x4b6a31fa0e30b507ull},
        {"text_piece_300000", Slice(bigText, 300000, 65536), 0x8e9c4bd6802e7dccull},
        {"text_piece_700001", Slice(bigText, 700001, 40000), 0x83d687398a7e9e68ull},
        {"text_1m", bigText, 0x8eb26b3b149d2d48ull},
        {"repeats_before_zero_runs", RepeatsBeforeZeroRuns(), 0x8375088f8332f850ull},
    };
}

// Digest of the streams of levels 1 to 9 compressed on a new thread, whose
// random sequence (the prefix bits) starts from its seed like every thread's.
std::uint64_t DigestOfLevels(int handle, const Bytes &data, int inStep, int outStep) {
    std::uint64_t h = FNV_OFFSET;
    std::thread([&] {
        for (int level = 1; level <= 9; ++level) {
            auto res =
                cstest::CompressOnHandle(handle, data, CS_OPT_LZH | (level << CS_OPT_LEVEL_SHIFT), inStep, outStep);
            EXPECT_EQ(res.rc, CS_RC_END_OF_STREAM) << "level " << level;
            h = Fnv64(h, res.stream);
        }
    }).join();
    return h;
}

TEST(LzhCompressorGolden, EveryLevelWritesTheRecordedBytesInOneCallAndInSmallCalls) {
    int handle = 0;
    ASSERT_EQ(CsRGetHandle(&handle), 0);
    for (const GoldenCase &c : Cases()) {
        SCOPED_TRACE(c.name);
        std::uint64_t whole = DigestOfLevels(handle, c.data, ONE_CALL, ONE_CALL);
        std::uint64_t split = DigestOfLevels(handle, c.data, IN_STEP, OUT_STEP);
        EXPECT_EQ(whole, c.digest) << std::hex << "got 0x" << whole;
        EXPECT_EQ(split, c.digest) << std::hex << "got 0x" << split;
    }
    CsRCloseHandle(handle);
}

} // namespace
