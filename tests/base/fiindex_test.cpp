// Prefix index: sizes, indexes and descriptors, insert and remove with node
// splits and merges, wildcard searches with continuation, longest paths,
// display, analysis, a copied block, and a randomised run against std::map.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/fi_support.h"
#include "base/fi/fiindex.h"

namespace {

// One block with one index over fixed-length keys kept in `keys`.
struct Index {
    // The key area has maxKeys + 8 slots of keyLength bytes plus one closing zero byte. With
    // maxKeys 8 and keyLength 4 that is 4 * 16 + 1 = 65 bytes, slots 0 to 15. Stored keys fill the
    // low slots; the spare ones serve search keys and the value slot, here 15.
    Index(uint32_t maxKeys, int keyLength, unsigned char wildcard = '*', unsigned char fill = ' ')
        : mem(FiGetAdmSize(2, maxKeys, 0, 0)), keys(static_cast<size_t>(keyLength) * (maxKeys + 8) + 1, 0),
          keyLength(keyLength) {
        EXPECT_EQ(FiInit(mem.data(), "TESTINDEX", 0, 2, maxKeys, 0, wildcard, fill, &block), FI_OK);
        EXPECT_EQ(FiOpenIndex(block, 7, 0, keys.data(), keyLength, &desc), FI_OK);
    }
    ~Index() { FiCloseIndex(desc); }

    // Copies text (padded with the fill byte) into key slot `slot`.
    const char *Key(size_t slot, const std::string &text, char fill = ' ') {
        // Text shorter than keyLength is padded with fill, longer text is cut. FiGetAdmSize is not
        // told the key length, so key bytes stay in this area and not in the block: a slot whose
        // key is still stored must not be rewritten, and the vector must not grow once the index
        // is open.
        char *at = &keys[slot * keyLength];
        std::memset(at, fill, keyLength);
        std::memcpy(at, text.data(), std::min(text.size(), static_cast<size_t>(keyLength)));
        return at;
    }
    // Copies text into the last slot, apart from every key: the key and the
    // value of one insert are written by calls of their own, which the
    // insert's arguments evaluate in no set order.
    const char *Value(const std::string &text) { return Key((keys.size() - 1) / keyLength - 1, text); }
    std::string KeyOf(FI_OFFSET leaf) {
        return std::string(static_cast<const char *>(FiLeafKey(desc, leaf)), keyLength);
    }
    FI_ANALYZE_STAT Analyze(FI_RC expected = FI_OK) {
        FI_ANALYZE_STAT stat;
        EXPECT_EQ(FiAnalyze(desc, &stat), expected);
        return stat;
    }

    Block mem;
    std::vector<char> keys;
    int keyLength;
    FI_INDEX *block = nullptr;
    FI_INDEX_DESC *desc = nullptr;
};

std::string IndexDisplay(FI_INDEX_DESC *desc) {
    return Written([desc](FILE *f) { FiDisplay(desc, f); });
}

TEST(FiIndex, AdministrationSize) {
    // 32976 + 16 k + stacks of headers (32 bytes), nodes (100) and leaves (48).
    EXPECT_EQ(FiGetAdmSize(1, 1000, 0, 0), 32976u + 16000u + 40u + 62408u + 52008u);
    const size_t nodeStack1000 = 4008 + 100000;
    const size_t nodeStack600 = 2408 + 60000;
    // With the flag there are 1000 nodes as well, which adds 104008 - 62408 = 41600 bytes. At 999
    // keys the flag makes no difference.
    EXPECT_EQ(FiGetAdmSize(1, 1000, 0, FI_FLAG_NODE_PER_KEY) - FiGetAdmSize(1, 1000, 0, 0),
              nodeStack1000 - nodeStack600);
    EXPECT_EQ(FiGetAdmSize(1, 999, 0, FI_FLAG_NODE_PER_KEY), FiGetAdmSize(1, 999, 0, 0));
    EXPECT_GE(FiGetAdmSize(0, 2, 0, 0), sizeof(FI_INDEX));
    // The call refuses, yet it still writes: the 0 must turn into -1.
    long value = 0;
    EXPECT_EQ(FiGetPstat(0, &value), FI_ENOTIMPL);
    EXPECT_EQ(value, -1);
}

TEST(FiIndex, InitAndIndexes) {
    Block mem(FiGetAdmSize(2, 10, 0, 0));
    FI_INDEX *block = nullptr;
    // The rows share one block and run in order. The first three refusals must leave it
    // uninitialised, or the fourth row would not get FI_OK, and the fifth is refused because the
    // fourth succeeded.
    const struct {
        size_t shift;
        uint32_t keys;
        int flags;
        FI_RC rc;
    } inits[] = {
        {4, 10, 0, FI_EINVARG}, {0, 1, 0, FI_EINVARG},      {0, 10, 1, FI_EINVARG},
        {0, 10, 3, FI_OK},      {0, 10, 0, FI_ALREADYINIT},
    };
    for (const auto &c : inits)
        EXPECT_EQ(FiInit(static_cast<char *>(mem.data()) + c.shift, "EYE", c.flags, 2, c.keys, 0, '*', ' ', &block),
                  c.rc)
            << c.shift << " " << c.keys << " " << c.flags;
    FiDestroy(block);
    ASSERT_EQ(FiInit(mem.data(), "EYE", 0, 2, 10, 0, '*', ' ', &block), FI_OK);
    EXPECT_EQ(std::string(block->eyeCatcher, 16), "EYE             ");

    // The first four bytes serve as the key and the rest as the value. The literal's closing zero
    // ends the value, which lets the test compare it as a string.
    const char base[] = "abcdefgh";
    FI_INDEX_DESC *a = nullptr, *again = nullptr, *b = nullptr, *c = nullptr, *attached = nullptr;
    EXPECT_EQ(FiOpenIndex(nullptr, 1, 0, base, 4, &a), FI_EINVARG);
    ASSERT_EQ(FiOpenIndex(block, 1, 0, base, 4, &a), FI_OK);
    FI_OFFSET leaf = 0;
    ASSERT_EQ(FiInsert(a, base, base + 4, &leaf), FI_OK);
    // An existing id: 8 and a descriptor that works.
    ASSERT_EQ(FiOpenIndex(block, 1, FI_MODE_BLOCK_DESC, base, 4, &again), FI_ALREADYINIT);
    EXPECT_GE(again, block->descriptors);
    EXPECT_LT(again, block->descriptors + FI_DESCRIPTORS);
    FI_OFFSET found = 0;
    EXPECT_EQ(FiFindExact(again, "abcd", &found), FI_OK);
    EXPECT_EQ(found, leaf);
    EXPECT_STREQ(static_cast<const char *>(FiLeafValue(again, found)), "efgh");
    ASSERT_EQ(FiOpenIndex(block, 2, 0, base, 4, &b), FI_OK);
    EXPECT_EQ(FiOpenIndex(block, 3, 0, base, 4, &c), FI_ENOMEM); // two headers only
    EXPECT_EQ(FiAttachIndex(block, 9, base, &attached), FI_ENOTFOUND);
    ASSERT_EQ(FiAttachIndex(block, 1, base, &attached), FI_OK);
    EXPECT_EQ(FiDetachIndex(attached), FI_OK);
    EXPECT_EQ(FiDetachIndex(attached), FI_EINVARG);
    ASSERT_EQ(FiAttachIndex(block, 1, base, &attached), FI_OK);

    EXPECT_EQ(FiCloseIndex(a), FI_OK);
    FI_ANALYZE_STAT stat;
    EXPECT_EQ(FiAnalyze(b, &stat), FI_OK);
    // Closing index 1 gave back the leaf of "abcd", so all ten are free, and `b` is the one index
    // left open.
    EXPECT_EQ(stat.freeLeaves, 10u);
    EXPECT_EQ(stat.openIndexes, 1u);
    // Descriptors of the closed index are refused, not let loose on freed parts.
    EXPECT_EQ(FiInsert(attached, base, base, &leaf), FI_EINVARG);
    EXPECT_EQ(FiFindExact(again, "abcd", &found), FI_EINVARG);
    EXPECT_EQ(FiCloseIndex(nullptr), FI_EINVARG);
    // Id 3 was refused above for want of a header; closing index 1 freed one.
    EXPECT_EQ(FiOpenIndex(block, 3, 0, base, 4, &c), FI_OK);
    EXPECT_EQ(FiCloseIndex(b), FI_OK);
    EXPECT_EQ(FiCloseIndex(c), FI_OK);
    FiDetachIndex(attached);
    FiDetachIndex(again);
}

TEST(FiIndex, DuplicatesSplitsAndMerges) {
    Index ix(8, 4);
    FI_OFFSET first = 0, second = 0, other = 0;
    ASSERT_EQ(FiInsert(ix.desc, ix.Key(0, "abcd"), ix.Key(0, "abcd"), &first), FI_OK);
    // Slot 1 holds the same text at another address, so the duplicate is found by content, not by
    // pointer. The refused insert still hands back the offset of the leaf already stored.
    EXPECT_EQ(FiInsert(ix.desc, ix.Key(1, "abcd"), ix.Key(1, "abcd"), &second), FI_EEXISTS);
    EXPECT_EQ(second, first);
    EXPECT_EQ(ix.Analyze().leaves, 1u);
    EXPECT_EQ(IndexDisplay(ix.desc), " PT : 1 keys\n -> abcd\n");

    ASSERT_EQ(FiInsert(ix.desc, ix.Key(1, "abce"), ix.Value("x"), &second), FI_OK);
    // The number in brackets is the position at which the keys part: "abcd" and "abce" share bytes
    // 0 to 2 and differ at 3. The child added last is listed first.
    EXPECT_EQ(IndexDisplay(ix.desc), " PT : 2 keys\n -> [3]\n     e> abce\n     d> abcd\n");
    FI_ANALYZE_STAT stat = ix.Analyze();
    EXPECT_EQ(stat.innerNodes, 1u);
    EXPECT_EQ(stat.nodesInUse, 1u);
    // A key that branches earlier splits above the node.
    ASSERT_EQ(FiInsert(ix.desc, ix.Key(2, "a\001zz"), ix.Value("y"), &other), FI_OK);
    EXPECT_EQ(IndexDisplay(ix.desc),
              " PT : 3 keys\n -> [1]\n     \001> a.zz\n     b> [3]\n         e> abce\n         d> abcd\n");
    EXPECT_EQ(ix.Analyze().height, 3u);

    // Removing leaves the sibling in the node's place, and the node is freed.
    EXPECT_EQ(FiRemove(ix.desc, first), FI_OK);
    EXPECT_EQ(IndexDisplay(ix.desc), " PT : 2 keys\n -> [1]\n     \001> a.zz\n     b> abce\n");
    stat = ix.Analyze();
    EXPECT_EQ(stat.nodesInUse, 1u);
    EXPECT_EQ(stat.freeLeaves, 6u);
    EXPECT_EQ(FiRemove(ix.desc, first), FI_ENOTFOUND);
    EXPECT_EQ(FiRemove(ix.desc, 12345), FI_ENOTFOUND);
    EXPECT_EQ(FiRemove(ix.desc, other), FI_OK);
    EXPECT_EQ(IndexDisplay(ix.desc), " PT : 1 keys\n -> abce\n");
    // `second` first held the duplicate's leaf, the same as `first`, and was overwritten when
    // "abce" went in, so this removes the last key.
    EXPECT_EQ(FiRemove(ix.desc, second), FI_OK);
    stat = ix.Analyze();
    EXPECT_EQ(stat.leaves, 0u);
    EXPECT_EQ(stat.nodesInUse, 0u);
    FI_OFFSET found = 0;
    EXPECT_EQ(FiFindExact(ix.desc, "abce", &found), FI_ENOTFOUND);
}

TEST(FiIndex, ExhaustionGivesTheLeafBack) {
    Index ix(2, 2);
    FI_OFFSET leaf = 0;
    ASSERT_EQ(FiInsert(ix.desc, ix.Key(0, "aa"), ix.Key(0, "aa"), &leaf), FI_OK);
    ASSERT_EQ(FiInsert(ix.desc, ix.Key(1, "ab"), ix.Key(1, "ab"), &leaf), FI_OK);
    // Both leaves are in use, so a third key is refused. The counts afterwards must still add up
    // to two, with no leaf lost and no half-made entry left behind.
    EXPECT_EQ(FiInsert(ix.desc, ix.Key(2, "ac"), ix.Key(2, "ac"), &leaf), FI_ENOMEM);
    FI_ANALYZE_STAT stat = ix.Analyze();
    EXPECT_EQ(stat.leaves, 2u);
    EXPECT_EQ(stat.freeLeaves, 0u);
}

// Repeats FiFind until the continuation is no longer 1 and returns the union of the results. The
// continuation goes in and out of the call: FI_NEW_SEARCH starts a search, 1 means that matches
// remain, and 0 ends it. The set outlives the loop, so a leaf repeated in a later call is caught
// too.
std::set<std::string> FindAll(Index &ix, const char *key, uint32_t capacity, std::vector<uint32_t> *continuations) {
    std::set<std::string> found;
    uint32_t continuation = FI_NEW_SEARCH;
    do {
        std::vector<FI_OFFSET> results(capacity + 1, 0);
        uint32_t count = 0;
        EXPECT_EQ(FiFind(ix.desc, key, capacity, results.data(), &count, &continuation), FI_OK);
        for (uint32_t i = 0; i < count; ++i)
            EXPECT_TRUE(found.insert(ix.KeyOf(results[i])).second) << "reported twice";
        if (continuations)
            continuations->push_back(continuation);
    } while (continuation == 1);
    return found;
}

TEST(FiIndex, WildcardSearch) {
    Index ix(16, 3);
    const char *stored[] = {"abc", "abd", "axc", "*bc", "zzz", "a*q"};
    for (size_t i = 0; i < std::size(stored); ++i) {
        FI_OFFSET leaf = 0;
        ASSERT_EQ(FiInsert(ix.desc, ix.Key(i, stored[i]), ix.Key(i, stored[i]), &leaf), FI_OK);
    }
    // A wildcard counts on either side. "a*c" finds "*bc" because the stored '*' takes 'a', the
    // search '*' takes 'b', and both end in 'c'; "abd" drops out at the last byte.
    const struct {
        const char *key;
        std::set<std::string> expected;
    } cases[] = {
        {"abc", {"abc", "*bc"}},
        {"a*c", {"abc", "axc", "*bc"}},
        {"***", {"abc", "abd", "axc", "*bc", "zzz", "a*q"}},
        {"qbc", {"*bc"}},
        {"aqq", {"a*q"}},
        {"yyy", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FindAll(ix, c.key, 8, nullptr), c.expected) << c.key;
    // Three matches, capacity 1: one leaf per call, the last call ends it.
    std::vector<uint32_t> continuations;
    EXPECT_EQ(FindAll(ix, "a*c", 1, &continuations), (std::set<std::string>{"abc", "axc", "*bc"}));
    EXPECT_EQ(continuations, (std::vector<uint32_t>{1, 1, 0}));
}

TEST(FiIndex, WildcardChildIsVisitedOnce) {
    // The node at position 0 has no child for 'q' and its first child is the
    // wildcard one.
    Index ix(4, 2);
    FI_OFFSET leaf = 0;
    ASSERT_EQ(FiInsert(ix.desc, ix.Key(0, "bz"), ix.Key(0, "bz"), &leaf), FI_OK);
    // The order matters: the child added last comes first in the node, so '*' must go in after
    // 'b'.
    ASSERT_EQ(FiInsert(ix.desc, ix.Key(1, "*z"), ix.Key(1, "*z"), &leaf), FI_OK);
    EXPECT_EQ(FindAll(ix, "qz", 4, nullptr), (std::set<std::string>{"*z"}));
}

TEST(FiIndex, LongestPath) {
    Index ix(16, 12);
    const char *stored[] = {"/usr", "/usr/lib", "/", "/usrlocal", "/opt/x"};
    for (size_t i = 0; i < std::size(stored); ++i) {
        FI_OFFSET leaf = 0;
        ASSERT_EQ(FiInsert(ix.desc, ix.Key(i, stored[i]), ix.Key(i, stored[i]), &leaf), FI_OK);
    }
    // A stored path matches when the search path ends right after it or goes on with one of the
    // two separators. "/usr/libx" falls back to "/usr" since 'x' follows "/usr/lib"; "/usrlib"
    // finds nothing, as even the stored "/" is followed by 'u'.
    const struct {
        const char *path;
        const char *expected; // null: none
    } cases[] = {
        {"/usr/lib/x", "/usr/lib"}, {"/usr/libx", "/usr"},   {"/usr/bin", "/usr"},
        {"/usrlib", nullptr},       {"/usr", "/usr"},        {"/usrlocal/a", "/usrlocal"},
        {"/opt/xy", nullptr},       {"/opt/x\\y", "/opt/x"}, {"", nullptr},
    };
    for (const auto &c : cases) {
        FI_OFFSET leaf = 0;
        FI_RC rc = FiFindLongestPath(ix.desc, c.path, static_cast<uint32_t>(std::strlen(c.path)), '/', '\\', &leaf);
        if (c.expected == nullptr) {
            EXPECT_EQ(rc, FI_ENOTFOUND) << c.path;
            continue;
        }
        ASSERT_EQ(rc, FI_OK) << c.path;
        std::string key = ix.KeyOf(leaf);
        EXPECT_EQ(key.substr(0, key.find(' ')), c.expected) << c.path;
    }
    // The older form compares over the key length.
    FI_OFFSET leaf = 0;
    ASSERT_EQ(FiFindLongestPathOld(ix.desc, "/usr/lib/x/y/z", '/', '\\', &leaf), FI_OK);
    EXPECT_EQ(ix.KeyOf(leaf), "/usr/lib    ");
    EXPECT_EQ(FiFindLongestPathOld(ix.desc, "/usrlib/abcdef", '/', '\\', &leaf), FI_ENOTFOUND);
    EXPECT_EQ(FiFindLongestPathOld(ix.desc, "/usr", '/', '\\', &leaf), FI_ENOTFOUND);
}

TEST(FiIndex, AnalysisFindsDisagreement) {
    Index ix(8, 2);
    FI_OFFSET leaf = 0;
    // The five keys "ax" to "ex" differ at position 0, so a single node has all five as children:
    // 5.0 children on average and leaf depth 1.
    for (size_t i = 0; i < 5; ++i)
        ASSERT_EQ(FiInsert(ix.desc, ix.Key(i, std::string(1, 'a' + i) + "x"), ix.Value("v"), &leaf), FI_OK);
    FI_ANALYZE_STAT stat = ix.Analyze();
    EXPECT_EQ(stat.leaves, 5u);
    EXPECT_EQ(stat.innerNodes, 1u);
    EXPECT_EQ(stat.averageChildrenAtDepth[0], 5.0);
    EXPECT_EQ(stat.averageLeafDepth, 1.0);
    EXPECT_EQ(stat.keysAllIndexes, 5u);
    EXPECT_EQ(stat.freeHeaders, 1u);
    EXPECT_STREQ(stat.eyeCatcher, "TESTINDEX       ");
    // Makes the block claim two open indexes while it has one. Analysis has to notice; the count
    // is then put back so that the block is consistent again when the fixture closes it.
    ++ix.block->openIndexes;
    ix.Analyze(FI_EINTERN);
    --ix.block->openIndexes;
    ix.Analyze();
}

TEST(FiIndex, CopiedBlockWorksOnceAttached) {
    Index ix(32, 4);
    std::vector<FI_OFFSET> leaves;
    for (size_t i = 0; i < 20; ++i) {
        FI_OFFSET leaf = 0;
        ASSERT_EQ(FiInsert(ix.desc, ix.Key(i, std::to_string(1000 + i * 37)), ix.Value("v"), &leaf), FI_OK);
        leaves.push_back(leaf);
    }
    Block copy(ix.mem.size);
    std::memcpy(copy.data(), ix.mem.data(), ix.mem.size);
    FI_INDEX *moved = static_cast<FI_INDEX *>(copy.data());
    FI_INDEX_DESC *desc = nullptr;
    // ix.desc belongs to the original block, so the copy needs a descriptor of its own. The key
    // area was not copied and stays the base address.
    ASSERT_EQ(FiAttachIndex(moved, 7, ix.keys.data(), &desc), FI_OK);
    for (size_t i = 0; i < 20; ++i) {
        FI_OFFSET found = 0;
        // Slot 30 is scratch space for search keys; stored keys occupy slots 0 to 19, and slot 25
        // takes the new one below.
        ASSERT_EQ(FiFindExact(desc, ix.Key(30, std::to_string(1000 + i * 37)), &found), FI_OK);
        EXPECT_EQ(found, leaves[i]);
    }
    EXPECT_EQ(FiRemove(desc, leaves[3]), FI_OK);
    FI_OFFSET leaf = 0;
    EXPECT_EQ(FiInsert(desc, ix.Key(25, "9999"), ix.Value("v"), &leaf), FI_OK);
    FI_ANALYZE_STAT stat;
    EXPECT_EQ(FiAnalyze(desc, &stat), FI_OK);
    EXPECT_EQ(stat.leaves, 20u);
    EXPECT_EQ(FiDetachIndex(desc), FI_OK);
}

TEST(FiIndex, AgreesWithMap) {
    // The pool below has 5 * 5 * 5 = 125 keys, so 300 leaves suffice and an insert refused for
    // lack of space is an error.
    const uint32_t maxKeys = 300;
    const int keyLength = 3;
    Block mem(FiGetAdmSize(1, maxKeys, 0, FI_FLAG_NODE_PER_KEY));
    FI_INDEX *block = nullptr;
    ASSERT_EQ(FiInit(mem.data(), "RANDOM", FI_FLAG_NODE_PER_KEY, 1, maxKeys, 0, '*', ' ', &block), FI_OK);
    // Every possible key over a small alphabet, so keys share prefixes.
    const char alphabet[] = "ab*cd";
    std::vector<std::string> pool;
    for (char x : std::string(alphabet))
        for (char y : std::string(alphabet))
            for (char z : std::string(alphabet))
                pool.push_back(std::string{x, y, z});
    std::vector<char> keys;
    for (const std::string &k : pool)
        keys.insert(keys.end(), k.begin(), k.end());
    FI_INDEX_DESC *desc = nullptr;
    ASSERT_EQ(FiOpenIndex(block, 1, 0, keys.data(), keyLength, &desc), FI_OK);

    std::map<std::string, FI_OFFSET> model;
    std::mt19937 rng(777);
    for (int step = 0; step < 6000; ++step) {
        size_t k = rng() % pool.size();
        const char *key = &keys[k * keyLength];
        FI_OFFSET found = 0;
        FI_RC rc = FiFindExact(desc, key, &found);
        auto it = model.find(pool[k]);
        ASSERT_EQ(rc, it != model.end() ? FI_OK : FI_ENOTFOUND) << step;
        if (it != model.end()) {
            ASSERT_EQ(found, it->second);
            // Present keys go at about one visit in three and absent ones are added at once, so
            // the index settles near three quarters of the pool, about 94 keys, and goes on both
            // growing and shrinking.
            if (rng() % 3 == 0) {
                ASSERT_EQ(FiRemove(desc, found), FI_OK);
                model.erase(it);
            }
        } else {
            ASSERT_EQ(FiInsert(desc, key, key, &found), FI_OK) << step;
            model[pool[k]] = found;
        }
        if (step % 500 == 0) {
            FI_ANALYZE_STAT stat;
            ASSERT_EQ(FiAnalyze(desc, &stat), FI_OK);
            ASSERT_EQ(stat.leaves, model.size());
            // Wildcard search against a brute-force match over the model.
            const std::string &probe = pool[rng() % pool.size()];
            std::set<std::string> expected;
            for (const auto &[stored, leaf] : model) {
                bool match = true;
                for (int i = 0; i < keyLength; ++i)
                    match = match && (stored[i] == probe[i] || stored[i] == '*' || probe[i] == '*');
                if (match)
                    expected.insert(stored);
            }
            std::set<std::string> got;
            uint32_t continuation = FI_NEW_SEARCH;
            do {
                // Seven slots are fewer than a wide probe such as "***" can match, so continuation
                // is exercised here as well.
                FI_OFFSET results[7];
                uint32_t count = 0;
                ASSERT_EQ(FiFind(desc, probe.data(), 7, results, &count, &continuation), FI_OK);
                for (uint32_t i = 0; i < count; ++i)
                    ASSERT_TRUE(
                        got.insert(std::string(static_cast<const char *>(FiLeafKey(desc, results[i])), keyLength))
                            .second);
            } while (continuation == 1);
            ASSERT_EQ(got, expected) << probe;
        }
    }
    EXPECT_EQ(FiCloseIndex(desc), FI_OK);
}

} // namespace
