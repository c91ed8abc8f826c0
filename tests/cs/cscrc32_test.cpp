// CRC-32 handles against the standard check value and zlib's crc32.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>

#include "cs/cscrc32.h"
#include "cscorpus.h"

TEST(Crc32, CheckValue) {
    const auto *s = reinterpret_cast<const unsigned char *>("123456789");
    EXPECT_EQ(~CRC32Buf(CRC32_INIT, s, 9), 0xCBF43926u);
    CsCrc32Handle *h = CRC32NewHandle(0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->segLen, 65536u);
    EXPECT_EQ(CRC32HBuffer(h, s, 9, 0), 9u);
    EXPECT_EQ(CRC32FreeHandle(h), 0xCBF43926u);
}

TEST(Crc32, SegmentsAgreeWithZlibOverTheWholeData) {
    const cstest::Bytes data = cstest::RandomBytes(5000, 11);
    CsCrc32Handle *h = CRC32NewHandle(1024);
    std::size_t fed = 0;
    while (fed < data.size()) {
        auto len = static_cast<std::uint32_t>(std::min<std::size_t>(1500, data.size() - fed));
        std::uint32_t n = CRC32HBuffer(h, data.data() + fed, len, 1);
        EXPECT_EQ(n, std::min<std::uint32_t>(len, 1024 - (fed % 1024))) << "stops at the segment end";
        fed += n;
        EXPECT_EQ(h->pos, fed % 1024);
    }
    EXPECT_EQ(h->count, 5000u);
    EXPECT_EQ(CRC32FreeHandle(h), crc32(0, data.data(), 5000));
}

TEST(Crc32, NullHandleIsIgnored) {
    EXPECT_EQ(CRC32HBuffer(nullptr, reinterpret_cast<const unsigned char *>("x"), 1, 0), 0u);
    EXPECT_EQ(CRC32FreeHandle(nullptr), 0u);
}

// The register runs eight bytes a step with a byte-wise tail: every start
// offset and length around the step must agree with zlib.
TEST(Crc32, EveryOffsetAndTailAgreesWithZlib) {
    const cstest::Bytes data = cstest::RandomBytes(64, 5);
    for (std::uint32_t offset = 0; offset < 8; ++offset) {
        for (std::uint32_t len = 0; len + offset <= data.size(); ++len) {
            const unsigned char *p = data.data() + offset;
            EXPECT_EQ(~CRC32Buf(CRC32_INIT, p, len), crc32(0, p, len)) << offset << "+" << len;
        }
    }
}

// Both kernels, whichever CRC32Buf picks on this machine.  The folding
// kernel is checked wherever the processor can run it.
struct Crc32Kernel {
    const char *name;
    std::uint32_t (*fn)(std::uint32_t, const unsigned char *, std::uint32_t);
    bool runs;
};

class Crc32Kernels : public ::testing::TestWithParam<Crc32Kernel> {
  protected:
    void SetUp() override {
        if (!GetParam().runs) {
            GTEST_SKIP() << "no carry-less multiplication on this processor";
        }
    }
};

INSTANTIATE_TEST_SUITE_P(All, Crc32Kernels,
                         ::testing::Values(Crc32Kernel{"Table", CRC32BufTable, true},
                                           Crc32Kernel{"Fold", CRC32BufFold, CRC32FoldSupported()},
                                           Crc32Kernel{"Chosen", CRC32Buf, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Every length up to 4,096, each at a random start, from a random register:
// covers each lane count, step count and tail the folding takes.
TEST_P(Crc32Kernels, EveryLengthAtRandomOffsetsAgreesWithZlib) {
    constexpr std::uint32_t MAX_LEN = 4096;
    constexpr std::uint32_t MAX_OFFSET = 64;
    const cstest::Bytes data = cstest::RandomBytes(MAX_LEN + MAX_OFFSET, 23);
    std::mt19937 rng(29);
    for (std::uint32_t len = 0; len <= MAX_LEN; ++len) {
        const unsigned char *p = data.data() + rng() % MAX_OFFSET;
        const std::uint32_t start = rng();
        ASSERT_EQ(~GetParam().fn(~start, p, len), crc32(start, p, len)) << "length " << len;
    }
}

// A megabyte of random data fed in random pieces, short and long, carries
// the register across every kind of boundary.
TEST_P(Crc32Kernels, RandomSplitsAgreeWithZlib) {
    std::mt19937 rng(31);
    for (std::uint32_t seed = 0; seed < 4; ++seed) {
        const cstest::Bytes data = cstest::RandomBytes((1u << 20) + rng() % 4096, 100 + seed);
        std::uint32_t crc = CRC32_INIT;
        for (std::size_t pos = 0; pos < data.size();) {
            const std::size_t cap = rng() % 2 != 0 ? 300 : 70000;
            const auto len = static_cast<std::uint32_t>(std::min<std::size_t>(rng() % cap, data.size() - pos));
            crc = GetParam().fn(crc, data.data() + pos, len);
            pos += len;
        }
        EXPECT_EQ(~crc, crc32(0, data.data(), static_cast<uInt>(data.size()))) << "seed " << seed;
    }
}

// Combining the register over A with the register over B from 0 gives the
// register over A then B, for any start and any length of B, empty too.
TEST(Crc32, CombineGivesTheRegisterOverBothParts) {
    const cstest::Bytes data = cstest::RandomBytes(300000, 23);
    const std::size_t cuts[] = {0, 1, 7, 8, 4096, 65536, 65537, 299999, 300000};
    for (const std::uint32_t start : {0u, CRC32_INIT, 0x12345678u}) {
        for (const std::size_t cut : cuts) {
            const auto a = static_cast<std::uint32_t>(cut);
            const auto b = static_cast<std::uint32_t>(data.size() - cut);
            const std::uint32_t overA = CRC32Buf(start, data.data(), a);
            const std::uint32_t overB = CRC32Buf(0, data.data() + cut, b);
            EXPECT_EQ(CRC32Combine(overA, overB, b), CRC32Buf(overA, data.data() + cut, b)) << start << " " << cut;
        }
    }
}
