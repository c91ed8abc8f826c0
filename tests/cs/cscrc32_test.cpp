// CRC-32 handles against the standard check value and zlib's crc32.
#include <gtest/gtest.h>
#include <zlib.h>

#include "cs/cscrc32.h"
#include "cscorpus.h"

TEST(Crc32, CheckValue)
{
    const auto *s = reinterpret_cast<const unsigned char *>("123456789");
    EXPECT_EQ(~CRC32Buf(CRC32_INIT, s, 9), 0xCBF43926u);
    CsCrc32Handle *h = CRC32NewHandle(0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->segLen, 65536u);
    EXPECT_EQ(CRC32HBuffer(h, s, 9, 0), 9u);
    EXPECT_EQ(CRC32FreeHandle(h), 0xCBF43926u);
}

TEST(Crc32, SegmentsAgreeWithZlibOverTheWholeData)
{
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

TEST(Crc32, NullHandleIsIgnored)
{
    EXPECT_EQ(CRC32HBuffer(nullptr, reinterpret_cast<const unsigned char *>("x"), 1, 0), 0u);
    EXPECT_EQ(CRC32FreeHandle(nullptr), 0u);
}

// The register runs eight bytes a step with a byte-wise tail: every start
// offset and length around the step must agree with zlib.
TEST(Crc32, EveryOffsetAndTailAgreesWithZlib)
{
    const cstest::Bytes data = cstest::RandomBytes(64, 5);
    for (std::uint32_t offset = 0; offset < 8; ++offset) {
        for (std::uint32_t len = 0; len + offset <= data.size(); ++len) {
            const unsigned char *p = data.data() + offset;
            EXPECT_EQ(~CRC32Buf(CRC32_INIT, p, len), crc32(0, p, len)) << offset << "+" << len;
        }
    }
}
