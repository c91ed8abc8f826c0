// Hash block: indices, refusals, collisions, reuse, a copied block, and a
// randomised run against std::unordered_map.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "base/fi_support.h"
#include "base/fi/fihsh.h"

namespace {

// Exercises a hash table that lives entirely in a block supplied by the caller, sized by
// FiHshGetAdmSize and set up by FiHshInit. The table stores pointers to keys and values, not the
// keys themselves, so the tests keep those in place while entries refer to them. Insert and find
// report an entry's index, which value lookup and removal then take. Indices run from 2 to n + 1,
// and 0 stands for no entry.
FI_HSH *Make(Block &mem, uint32_t n, uint32_t keyLength) {
    FI_HSH *table = nullptr;
    EXPECT_EQ(FiHshInit(mem.data(), n, keyLength, 0, &table), FI_OK);
    return table;
}

// Bucket of a 4-byte key by the documented hash, to build collisions.
uint32_t BucketOf(uint32_t key, uint32_t buckets) {
    // The bytes are taken in memory order. On a little-endian machine key 1 has the bytes 1, 0, 0,
    // 0 and h runs through 1, 33, 1025 and 33825.
    const unsigned char *b = reinterpret_cast<const unsigned char *>(&key);
    uint32_t h = 0;
    for (int i = 0; i < 4; ++i)
        h = h ^ (h << 5) ^ b[i];
    return h % buckets;
}

TEST(FiHsh, SmallestTable) {
    // 216 bytes are the same in both sizes, and the middle part grows by 24 bytes for each entry:
    // 2 * 24 = 48 and 10 * 24 = 240.
    EXPECT_EQ(FiHshGetAdmSize(2, 0), 216u + 48u + 16u);
    EXPECT_EQ(FiHshGetAdmSize(10, 0), 216u + 240u + 64u);
    Block mem(FiHshGetAdmSize(2, 0));
    FI_HSH *t = nullptr;
    EXPECT_EQ(FiHshInit(mem.data(), 1, 4, 0, &t), FI_EINVARG);
    // The block is 8-aligned, so 4 bytes further on it is not, and the address is refused.
    EXPECT_EQ(FiHshInit(static_cast<char *>(mem.data()) + 4, 2, 4, 0, &t), FI_EINVARG);
    t = Make(mem, 2, 4);
    // Two entries come with four slots, because slots 0 and 1 are not handed out as entries.
    EXPECT_EQ(t->bucketCount, 4u);
    EXPECT_EQ(t->slotCount, 4u);
    const uint32_t keys[] = {10, 20, 30};
    int values[3];
    uint32_t index = 99;
    ASSERT_EQ(FiHshInsert(t, &keys[0], &values[0], &index), FI_OK);
    EXPECT_EQ(index, 2u);
    ASSERT_EQ(FiHshInsert(t, &keys[1], &values[1], &index), FI_OK);
    EXPECT_EQ(index, 3u);
    index = 99;
    EXPECT_EQ(FiHshInsert(t, &keys[2], &values[2], &index), FI_ENOMEM);
    // A full table leaves the index alone, so the 99 set above survives. A duplicate key sets it
    // to 0 instead.
    EXPECT_EQ(index, 99u);
    uint32_t equal = 10;
    // A separate variable with the same value counts as a duplicate, so keys are compared by
    // content, not by address. The duplicate is reported although the table is full.
    EXPECT_EQ(FiHshInsert(t, &equal, &values[2], &index), FI_EEXISTS);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(FiHshFind(t, &equal, &index), FI_OK);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(FiHshValue(t, 2), &values[0]);
    EXPECT_EQ(FiHshFind(t, &keys[2], &index), FI_ENOTFOUND);
    EXPECT_EQ(index, 0u);

    // A removed entry's index is the next one handed out.
    EXPECT_EQ(FiHshRemove(t, 2), FI_OK);
    EXPECT_EQ(FiHshFind(t, &keys[0], &index), FI_ENOTFOUND);
    ASSERT_EQ(FiHshInsert(t, &keys[2], &values[2], &index), FI_OK);
    EXPECT_EQ(index, 2u);
    // 1 and 4 lie just outside the valid range of 2 to 3.
    EXPECT_EQ(FiHshRemove(t, 1), FI_EINVARG);
    EXPECT_EQ(FiHshRemove(t, 4), FI_EINVARG);
}

TEST(FiHsh, CollisionsAndZeroLengthKeys) {
    Block mem(FiHshGetAdmSize(8, 0));
    FI_HSH *t = Make(mem, 8, 4);
    // Three keys of one bucket.
    std::vector<uint32_t> same;
    for (uint32_t k = 1; same.size() < 3; ++k)
        if (BucketOf(k, t->bucketCount) == BucketOf(1, t->bucketCount))
            same.push_back(k);
    uint32_t idx[3];
    // Inserted after the vector has stopped growing, since a reallocation would leave the table
    // with dangling key pointers.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(FiHshInsert(t, &same[i], nullptr, &idx[i]), FI_OK);
    bool gone[3] = {};
    // Removes the first and the last inserted key before the middle one. After each step all three
    // are looked up, so a broken link to a remaining key shows at once.
    for (int remove : {0, 2, 1}) {
        EXPECT_EQ(FiHshRemove(t, idx[remove]), FI_OK);
        gone[remove] = true;
        for (int i = 0; i < 3; ++i) {
            uint32_t found = 0;
            EXPECT_EQ(FiHshFind(t, &same[i], &found), gone[i] ? FI_ENOTFOUND : FI_OK) << remove << i;
            EXPECT_EQ(found, gone[i] ? 0u : idx[i]);
        }
    }

    // Key length 0: every key is equal, a second insert is refused.
    t = Make(mem, 8, 0);
    uint32_t index = 0;
    EXPECT_EQ(FiHshInsert(t, "a", nullptr, &index), FI_OK);
    EXPECT_EQ(FiHshInsert(t, "b", nullptr, &index), FI_EEXISTS);
}

TEST(FiHsh, CopyKeepsWorking) {
    const size_t size = FiHshGetAdmSize(16, 0);
    Block mem(size);
    FI_HSH *t = Make(mem, 16, 4);
    uint32_t keys[16];
    for (uint32_t i = 0; i < 16; ++i) {
        keys[i] = i * 7919;
        uint32_t index = 0;
        ASSERT_EQ(FiHshInsert(t, &keys[i], &keys[i], &index), FI_OK);
    }
    Block copy(size);
    std::memcpy(copy.data(), mem.data(), size);
    // Overwriting the original exposes any link that still points into the old block: the table
    // must work from positions relative to its own start. The keys lie outside the block and stay
    // valid.
    std::memset(mem.data(), 0xEE, size);
    FI_HSH *c = static_cast<FI_HSH *>(copy.data());
    for (uint32_t i = 0; i < 16; ++i) {
        uint32_t index = 0;
        ASSERT_EQ(FiHshFind(c, &keys[i], &index), FI_OK);
        EXPECT_EQ(FiHshValue(c, index), &keys[i]);
    }
    uint32_t index = 0;
    ASSERT_EQ(FiHshFind(c, &keys[5], &index), FI_OK);
    EXPECT_EQ(FiHshRemove(c, index), FI_OK);
    uint32_t again = 0;
    EXPECT_EQ(FiHshInsert(c, &keys[5], nullptr, &again), FI_OK);
    EXPECT_EQ(again, index);
}

TEST(FiHsh, AgreesWithUnorderedMap) {
    const uint32_t n = 64;
    Block mem(FiHshGetAdmSize(n, 0));
    FI_HSH *t = Make(mem, n, 4);
    // Keys live in a fixed pool: the table keeps pointers to them.
    std::vector<uint32_t> pool(200);
    for (uint32_t i = 0; i < pool.size(); ++i)
        pool[i] = i * 2654435761u;
    std::unordered_map<uint32_t, uint32_t> model; // pool position -> index
    // The fixed seed repeats the same sequence, so a failing step can be reproduced.
    std::mt19937 rng(12345);
    for (int step = 0; step < 20000; ++step) {
        uint32_t k = rng() % pool.size();
        uint32_t index = 0;
        FI_RC found = FiHshFind(t, &pool[k], &index);
        auto it = model.find(k);
        ASSERT_EQ(found, it != model.end() ? FI_OK : FI_ENOTFOUND) << step;
        if (it != model.end()) {
            ASSERT_EQ(index, it->second);
            // About half of the hits are removed and the rest stay, which lets the table fill up
            // while its indices are still being reused.
            if (rng() % 2) {
                ASSERT_EQ(FiHshRemove(t, index), FI_OK);
                model.erase(it);
            }
        } else {
            FI_RC rc = FiHshInsert(t, &pool[k], &pool[k], &index);
            // The model has not been changed yet, so its size is the number of entries before this
            // insert.
            ASSERT_EQ(rc, model.size() < n ? FI_OK : FI_ENOMEM) << step;
            if (rc == FI_OK) {
                ASSERT_GE(index, 2u);
                ASSERT_LE(index, n + 1);
                model[k] = index;
            }
        }
    }
}

} // namespace
