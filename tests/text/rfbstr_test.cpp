// Bounded copies, concatenation and the length scan.
#include "text/rfbstr.h"

#include "text/rfbscan.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr char kFill = 'x'; // marks bytes a call must not touch

// The n bytes at buf, zero bytes included, for comparing.
std::string BufferText(const char *buf, std::size_t n) { return std::string(buf, n); }

TEST(StrcpySRFB, ResultsAtTheEdgeOfTheDestination) {
    struct Case {
        std::size_t size;
        const char *src;
        int rc;
        std::string expect; // the whole destination afterwards
        const char *why;
    } cases[] = {
        {4, "abc", 0, std::string("abc\0", 4), "src of size - 1 bytes fits"},
        {4, "abcd", ERANGE, std::string("\0", 1), "src of size bytes: empty text"},
        {4, "", 0, std::string("\0xxx", 4), "empty src writes only the terminator"},
        {0, "abc", 0, "xxxx", "size 0 leaves dst untouched"},
    };
    for (const Case &c : cases) {
        char dst[4];
        std::memset(dst, kFill, sizeof dst);
        EXPECT_EQ(strcpy_sRFB(dst, c.size, c.src), c.rc) << c.why;
        if (c.rc == 0)
            EXPECT_EQ(BufferText(dst, sizeof dst), c.expect) << c.why;
        else
            EXPECT_EQ(dst[0], '\0') << c.why;
    }
}

TEST(StrcpySRFB, ReadsAtMostSizeBytesOfSource) {
    const char src[3] = {'a', 'b', 'c'}; // no terminator
    char dst[3];
    EXPECT_EQ(strcpy_sRFB(dst, sizeof dst, src), ERANGE);
    EXPECT_EQ(dst[0], '\0');
}

TEST(StrncpySRFB, CutsSilentlyAndAlwaysTerminates) {
    struct Case {
        std::size_t size;
        std::size_t n;
        std::string expect;
    } cases[] = {
        {4, 10, std::string("abc\0", 4)}, // cut at size - 1
        {4, 2, std::string("ab\0x", 4)},  // cut at n, rest untouched
        {4, 0, std::string("\0xxx", 4)},  // n 0: empty text
        {0, 10, "xxxx"},                  // size 0: untouched
    };
    for (const Case &c : cases) {
        char dst[4];
        std::memset(dst, kFill, sizeof dst);
        EXPECT_EQ(strncpy_sRFB(dst, c.size, "abcdef", c.n), 0);
        EXPECT_EQ(BufferText(dst, sizeof dst), c.expect) << "size " << c.size << " n " << c.n;
    }
}

TEST(StrcatSRFB, FailuresLeaveDestinationAsStated) {
    char dst[8] = "abc";
    EXPECT_EQ(strcat_sRFB(dst, sizeof dst, "defg"), 0);
    EXPECT_STREQ(dst, "abcdefg");

    char full[8] = "abc";
    EXPECT_EQ(strcat_sRFB(full, sizeof full, "defgh"), ERANGE);
    EXPECT_EQ(full[0], '\0');

    char unterminated[4];
    std::memset(unterminated, kFill, sizeof unterminated);
    EXPECT_EQ(strcat_sRFB(unterminated, sizeof unterminated, "a"), ERANGE);
    EXPECT_EQ(BufferText(unterminated, 4), "xxxx");

    char untouched[4] = "ab";
    EXPECT_EQ(strcat_sRFB(untouched, 0, "c"), ERANGE);
    EXPECT_STREQ(untouched, "ab");
}

TEST(StrncatSRFB, DecidesFitBeforeAppending) {
    struct Case {
        const char *dst;
        std::size_t n;
        int rc;
        const char *expect;
        const char *why;
    } cases[] = {
        {"123456", 3, 0, "123456abc", "n below the room appends n bytes"},
        {"1234567", 3, ERANGE, "", "n and src both reach the room of 3"},
        {"1234567", 2, 0, "1234567ab", "n below the room"},
        {"12345", 0, 0, "12345", "n 0 leaves dst unchanged"},
    };
    for (const Case &c : cases) {
        char dst[10];
        std::strcpy(dst, c.dst);
        EXPECT_EQ(strncat_sRFB(dst, sizeof dst, "abcdefghij", c.n), c.rc) << c.why;
        EXPECT_STREQ(dst, c.expect) << c.why;
    }
    char shortSrc[10] = "1234567";
    EXPECT_EQ(strncat_sRFB(shortSrc, sizeof shortSrc, "ab", 5), 0) << "src shorter than the room";
    EXPECT_STREQ(shortSrc, "1234567ab");

    char none[4];
    std::memset(none, kFill, sizeof none);
    EXPECT_EQ(strncat_sRFB(none, sizeof none, "a", 1), ERANGE);
    EXPECT_EQ(BufferText(none, 4), "xxxx");
    EXPECT_EQ(strncat_sRFB(none, 0, "a", 1), ERANGE);
}

TEST(MemcpySRFB, TooLongCountZeroFillsTheWholeDestination) {
    using Copy = int (*)(void *, std::size_t, const void *, std::size_t);
    for (Copy copy : {Copy{memcpy_sRFB}, Copy{memmove_sRFB}}) {
        char dst[6];
        std::memset(dst, kFill, sizeof dst);
        EXPECT_EQ(copy(dst, sizeof dst, "abcdefg", 7), ERANGE);
        EXPECT_EQ(BufferText(dst, 6), std::string(6, '\0'));

        std::memset(dst, kFill, sizeof dst);
        EXPECT_EQ(copy(dst, 0, "a", 1), ERANGE);
        EXPECT_EQ(BufferText(dst, 6), "xxxxxx");
        EXPECT_EQ(copy(dst, 0, nullptr, 0), 0);

        EXPECT_EQ(copy(dst, sizeof dst, "abcdef", 6), 0);
        EXPECT_EQ(BufferText(dst, 6), "abcdef");
    }
}

TEST(MemmoveSRFB, OverlapCopiesAsMemmove) {
    char buf[] = "abcdefgh";
    EXPECT_EQ(memmove_sRFB(buf + 2, 6, buf, 6), 0);
    EXPECT_STREQ(buf, "ababcdef");
}

// Every terminator position under every alignment, across the byte head, the
// whole blocks and the byte tail of the scan.
TEST(StrnlenRFB, FindsTheFirstTerminatorForEveryAlignment) {
    constexpr std::size_t kLongest = 200;
    constexpr std::size_t kAlignments = 16;
    alignas(64) char area[kLongest + kAlignments + 1];
    for (std::size_t align = 0; align < kAlignments; ++align) {
        char *s = area + align;
        for (std::size_t len = 0; len <= kLongest; ++len) {
            std::memset(area, 'a', sizeof area);
            s[len] = '\0';
            EXPECT_EQ(strnlenRFB(s, kLongest + 1), len) << "align " << align;
            EXPECT_EQ(strnlenRFB(s, len), len) << "max equal to the length";
            if (len > 0) {
                EXPECT_EQ(strnlenRFB(s, len - 1), len - 1) << "max below the length";
            }
        }
    }
    EXPECT_EQ(strnlenRFB(nullptr, 0), 0u);
}

// A bound far beyond a short heap string is legal: the scans may look at the
// rest of the aligned block that holds the terminator, and no sanitizer may
// report it, while nothing behind the terminator is written.
TEST(BoundedScans, ShortStringsUnderLargeBounds) {
    for (std::size_t len = 0; len < 70; ++len) {
        std::unique_ptr<char[]> src(new char[len + 1]);
        std::memset(src.get(), 'a', len);
        src[len] = '\0';
        char dst[128];
        std::memset(dst, kFill, sizeof dst);
        EXPECT_EQ(strnlenRFB(src.get(), 4096), len);
        EXPECT_EQ(strcpy_sRFB(dst, sizeof dst, src.get()), 0);
        EXPECT_EQ(BufferText(dst, len + 2), std::string(len, 'a') + std::string("\0x", 2)) << len;
        EXPECT_EQ(strncpy_sRFB(dst, sizeof dst, src.get(), 4096), 0);
        EXPECT_EQ(std::strlen(dst), len);
    }
}

// An unterminated buffer that ends where a page without access begins: any
// read of s[max] or beyond would fault.
class GuardPage : public ::testing::Test {
  protected:
    void SetUp() override {
        m_page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void *area = mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(area, MAP_FAILED);
        m_area = static_cast<char *>(area);
        ASSERT_EQ(mprotect(m_area + m_page, m_page, PROT_NONE), 0);
        std::memset(m_area, 'a', m_page);
    }
    void TearDown() override { munmap(m_area, 2 * m_page); }

    char *EndingAtGuard(std::size_t n) { return m_area + m_page - n; }

    std::size_t m_page = 0;
    char *m_area = nullptr;
};

TEST_F(GuardPage, StrnlenNeverReadsPastMax) {
    // The start is page end - max, so max 1..17 puts the start at every
    // alignment; the longer maxima end the 16- and 32-byte block loops at the
    // guard.  Any other alignment for a given max cannot end at a page.
    for (std::size_t max = 1; max <= 300; ++max)
        EXPECT_EQ(strnlenRFB(EndingAtGuard(max), max), max) << "max " << max;
}

TEST_F(GuardPage, BoundedCopiesReadNoFurtherThanAllowed) {
    char dst[32];
    const char *src = EndingAtGuard(sizeof dst);
    EXPECT_EQ(strcpy_sRFB(dst, sizeof dst, src), ERANGE);
    EXPECT_EQ(strncpy_sRFB(dst, sizeof dst + 10, EndingAtGuard(5), 5), 0);
    EXPECT_STREQ(dst, "aaaaa");
}

// Both block widths, whichever this processor would choose: every
// alignment of start and end, with and without a terminator in range.
std::vector<const RfbScanKernels *> UsableKernels() {
    std::vector<const RfbScanKernels *> kernels = {&kRfbScanSse2};
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        kernels.push_back(&kRfbScanAvx2);
    return kernels;
}

TEST(RfbScanKernels, LengthAndCopyForEveryAlignment) {
    constexpr std::size_t kLongest = 300;
    constexpr std::size_t kAlignments = 64;
    alignas(64) unsigned char area[kLongest + kAlignments + 1];
    unsigned char dst[kLongest + 2];
    for (const RfbScanKernels *k : UsableKernels())
        for (std::size_t align = 0; align < kAlignments; ++align)
            for (std::size_t len = 0; len <= kLongest; ++len) {
                unsigned char *s = area + align;
                std::memset(area, 'a', sizeof area);
                s[len] = 0;
                ASSERT_EQ(k->length(s, kLongest + 1), len) << "align " << align;
                if (len > 0) {
                    ASSERT_EQ(k->length(s, len - 1), len - 1) << "unterminated, align " << align;
                }
                std::memset(dst, 'x', sizeof dst);
                ASSERT_EQ(k->copy(dst, s, kLongest + 1), len);
                ASSERT_EQ(std::memcmp(dst, s, len + 1), 0);
                ASSERT_EQ(dst[len + 1], 'x') << "written behind the terminator";
                std::memset(dst, 'x', sizeof dst);
                ASSERT_EQ(k->copy(dst, s, len), len) << "bound reached";
                ASSERT_EQ(dst[len], 'x') << "written at the bound";
            }
}

TEST_F(GuardPage, KernelsNeverReadPastMax) {
    for (const RfbScanKernels *k : UsableKernels())
        for (std::size_t max = 1; max <= 300; ++max) {
            const auto *s = reinterpret_cast<const unsigned char *>(EndingAtGuard(max));
            unsigned char dst[300];
            EXPECT_EQ(k->length(s, max), max);
            EXPECT_EQ(k->copy(dst, s, max), max);
        }
}

// A short terminated text whose aligned blocks end at the guard page, under
// bounds that reach far behind it: a scan that loads a block behind the one
// that holds the terminator faults.  The terminator lies 1 to 160 bytes
// before the guard, which puts it in every position of the last blocks of
// every width and behind every number of whole blocks.
TEST_F(GuardPage, ScansStopAtTheBlockOfTheTerminator) {
    constexpr char kText[] = "abc";
    constexpr std::size_t kLen = sizeof kText - 1;
    std::vector<unsigned char> dst(4096);
    for (const std::size_t bound : {std::size_t{256}, std::size_t{4096}})
        for (std::size_t gap = 1; gap <= 160; ++gap) {
            char *s = EndingAtGuard(gap + kLen);
            std::memcpy(s, kText, sizeof kText);
            const auto *us = reinterpret_cast<const unsigned char *>(s);
            const std::string where = "gap " + std::to_string(gap) + ", bound " + std::to_string(bound);
            for (const RfbScanKernels *k : UsableKernels()) {
                EXPECT_EQ(k->length(us, bound), kLen) << where;
                std::fill(dst.begin(), dst.end(), kFill);
                EXPECT_EQ(k->copy(dst.data(), us, bound), kLen) << where;
                EXPECT_EQ(BufferText(reinterpret_cast<char *>(dst.data()), sizeof kText + 1), std::string("abc\0x", 5))
                    << where;
            }
            // The public functions, through the kernel this processor chose.
            char *d = reinterpret_cast<char *>(dst.data());
            EXPECT_EQ(strnlenRFB(s, bound), kLen) << where;
            std::fill(dst.begin(), dst.end(), kFill);
            EXPECT_EQ(strncpy_sRFB(d, bound, s, bound), 0) << where;
            EXPECT_EQ(BufferText(d, sizeof kText + 1), std::string("abc\0x", 5)) << where;
            std::fill(dst.begin(), dst.end(), kFill);
            EXPECT_EQ(strcpy_sRFB(d, bound, s), 0) << where;
            EXPECT_EQ(BufferText(d, sizeof kText + 1), std::string("abc\0x", 5)) << where;
            std::memset(s, 'a', sizeof kText);
        }
}

} // namespace
