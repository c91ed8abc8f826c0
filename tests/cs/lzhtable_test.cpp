// Huffman decoding tables: a table is built into memory that still holds the
// previous block's table, so every entry a code can reach must be written by
// the build itself.  Random complete codes (with sub-tables) and incomplete
// ones are built over garbage and must read as the same table built over
// invalid entries, with no garbage left where a lookup can land.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "cs/cslib.h"
#include "cs/lzhtable.h"

namespace {

// An op value no build writes.
constexpr std::uint8_t kGarbageOp = 0xEE;

// A complete prefix code over `used` of `n` symbols: leaves split at random
// down to `maxLen`, placed on random symbols.
std::vector<std::uint8_t> RandomCompleteLengths(std::mt19937 &gen, int n, int used, int maxLen) {
    std::vector<int> leaves{0};
    while (static_cast<int>(leaves.size()) < used) {
        const std::size_t pick = gen() % leaves.size();
        if (leaves[pick] >= maxLen)
            continue;
        ++leaves[pick];
        leaves.push_back(leaves[pick]);
    }
    std::vector<int> symbols(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        symbols[static_cast<std::size_t>(i)] = i;
    std::shuffle(symbols.begin(), symbols.end(), gen);
    std::vector<std::uint8_t> lens(static_cast<std::size_t>(n), 0);
    for (std::size_t i = 0; i < leaves.size(); ++i)
        lens[static_cast<std::size_t>(symbols[i])] = static_cast<std::uint8_t>(leaves[i]);
    return lens;
}

// Every entry a lookup can land on: the root table and each sub-table a
// root entry links to.
std::vector<int> ReachableEntries(const HufEntry *table, int rootBits) {
    std::vector<int> reached;
    for (int i = 0; i < (1 << rootBits); ++i) {
        reached.push_back(i);
        if ((table[i].op & 0xF0) == HUF_OP_SUB)
            for (int k = 0; k < (1 << (table[i].op & HUF_OP_SUB_WIDTH)); ++k)
                reached.push_back(table[i].val + k);
    }
    return reached;
}

// Builds the table twice, over garbage and over invalid entries; both builds
// must agree on every reachable entry, and none may be garbage.
template <typename Build> void ExpectBuildWritesAllItReaches(Build build) {
    HufLitTable overGarbage;
    HufLitTable overBad;
    std::memset(static_cast<void *>(&overGarbage), kGarbageOp, sizeof overGarbage);
    for (HufEntry &e : overBad.e)
        e = {HUF_OP_BAD, 0, 0};
    ASSERT_EQ(build(overGarbage), 0);
    ASSERT_EQ(build(overBad), 0);
    ASSERT_EQ(overGarbage.rootBits, overBad.rootBits);
    for (const int i : ReachableEntries(overGarbage.e, overGarbage.rootBits)) {
        const HufEntry &got = overGarbage.e[i];
        const HufEntry &want = overBad.e[i];
        ASSERT_NE(got.op, kGarbageOp) << "entry " << i << " left as it was";
        ASSERT_EQ(got.op, want.op) << i;
        ASSERT_EQ(got.bits, want.bits) << i;
        ASSERT_EQ(got.val, want.val) << i;
    }
}

// A table of the code-length alphabet's kind (every symbol plain) with the
// first lookup `root` bits wide, under `rule`.
auto PlainTable(const std::vector<std::uint8_t> &lens, int root, HufRule rule) {
    return [&lens, root, rule](HufLitTable &table) {
        const HufAlphabet plain = {static_cast<int>(lens.size()), nullptr, nullptr, 0};
        return BuildHufTree(lens.data(), static_cast<int>(lens.size()), plain, root, rule, table.e, HUF_LIT_CAPACITY,
                            table.rootBits);
    };
}

TEST(HufTable, CompleteCodesWriteEveryEntryTheyReach) {
    std::mt19937 gen(7);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const auto literals = RandomCompleteLengths(gen, 286, 2 + static_cast<int>(gen() % 284), 15);
        ExpectBuildWritesAllItReaches([&](HufLitTable &table) {
            return BuildLitLenTable(literals.data(), static_cast<int>(literals.size()), table);
        });
        // Narrow first lookups put most codes into sub-tables.
        const auto plain = RandomCompleteLengths(gen, 200, 2 + static_cast<int>(gen() % 198), 9);
        ExpectBuildWritesAllItReaches(PlainTable(plain, 1 + static_cast<int>(gen() % 6), HufRule::Complete));
    }
}

TEST(HufTable, IncompleteCodesLeaveInvalidEntries) {
    // Half the code space used, in the root and in a sub-table.
    const std::vector<std::uint8_t> sparse = {2, 0, 3, 6, 6, 0, 7};
    ExpectBuildWritesAllItReaches(PlainTable(sparse, 4, HufRule::Any));
    HufLitTable table;
    std::memset(static_cast<void *>(&table), kGarbageOp, sizeof table);
    ASSERT_EQ(PlainTable(sparse, 4, HufRule::Any)(table), 0);
    // No code starts with 1 or with 0111 (first bit lowest in the index);
    // those of 0110 continue in a sub-table.
    EXPECT_EQ(table.e[0x1].op, HUF_OP_BAD);
    EXPECT_EQ(table.e[0xE].op, HUF_OP_BAD);
    EXPECT_EQ(table.e[0x6].op & 0xF0, HUF_OP_SUB);
    // A single distance code; the other half of its one-bit table is invalid.
    std::vector<std::uint8_t> single(30, 0);
    single[4] = 1;
    HufDistTable distances;
    std::memset(static_cast<void *>(&distances), kGarbageOp, sizeof distances);
    ASSERT_EQ(BuildDistTable(single.data(), 30, distances), 0);
    EXPECT_NE(distances.e[0].op, HUF_OP_BAD);
    EXPECT_EQ(distances.e[1].op, HUF_OP_BAD);
    // The same lengths are refused where the code must be complete.
    EXPECT_EQ(PlainTable(sparse, 4, HufRule::Complete)(table), CS_RC_BAD_CODE_LENGTHS);
}

} // namespace
