// The ring of 40 scratch buffers.
#include "text/scratch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Checks that rscpuc_next_buff hands out its blocks from 40 slots in turn. The ring position
// carries over from test to test, so each test counts from its own first request: 39 further
// requests bring the next one back to the same slot.
constexpr int kSlots = 40;

// Makes count requests of size bytes and returns their blocks.
std::vector<void *> Requests(int count, int size) {
    std::vector<void *> blocks;
    for (int i = 0; i < count; ++i)
        blocks.push_back(rscpuc_next_buff(size));
    return blocks;
}

TEST(ScratchRing, RequestFortyOneReusesTheFirstSlot) {
    const std::vector<void *> blocks = Requests(kSlots + 1, 16);
    EXPECT_EQ(blocks[0], blocks[kSlots]);
    for (int i = 1; i < kSlots; ++i)
        EXPECT_NE(blocks[0], blocks[i]) << "request " << i;
}

TEST(ScratchRing, ABlockSurvivesTheNext39Requests) {
    char *mine = static_cast<char *>(rscpuc_next_buff(32));
    std::memcpy(mine, "kept text", 10);
    for (void *other : Requests(kSlots - 1, 32))
        std::memset(other, 'z', 32);
    EXPECT_STREQ(mine, "kept text");
}

TEST(ScratchRing, OnlyALargerRequestReplacesTheBlock) {
    void *first = rscpuc_next_buff(64);
    // Fillers of size 1 turn the ring without asking any other slot for much storage.
    Requests(kSlots - 1, 1);
    EXPECT_EQ(rscpuc_next_buff(64), first) << "equal size";
    Requests(kSlots - 1, 1);
    EXPECT_EQ(rscpuc_next_buff(8), first) << "smaller size";
    Requests(kSlots - 1, 1);
    // 65536 bytes exceed the 64 the slot was asked for before, so its block may be replaced here.
    char *grown = static_cast<char *>(rscpuc_next_buff(1 << 16));
    std::memset(grown, 0, 1 << 16); // the whole larger block is writable
    Requests(kSlots - 1, 1);
    EXPECT_EQ(rscpuc_next_buff(0), grown) << "size 0 returns the current block";
}

} // namespace
