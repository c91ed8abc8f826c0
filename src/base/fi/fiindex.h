// fiindex.h - prefix index: named indexes of fixed-length binary keys in one
// caller-supplied block, each a radix tree that branches on one key byte per
// inner node and skips the positions where all keys below a node agree.
// Every part is linked by offsets and taken from free-slot stacks, so
// nothing is allocated after FiInit and a copied block works once it is
// attached at its new address.
//
// Keys and values are not copied: a leaf holds their offsets from the base
// address given when the index is opened or attached.  Besides exact lookup
// the index answers wildcard queries (the wildcard byte matches anything, in
// the stored or the searched key) and longest-path queries (the stored key,
// padded with the fill byte, that is the longest directory prefix of a
// path).  No locks: the caller serialises access to a block, and to the
// process-wide descriptor table.
#ifndef BASE_FI_FIINDEX_H
#define BASE_FI_FIINDEX_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/fi/fi.h"

constexpr size_t FI_EYECATCHER_LEN = 16;
constexpr int FI_DESCRIPTORS = 1024;
constexpr int FI_FLAG_NODE_PER_KEY = 2; // one inner node per key, not 0.6
constexpr int FI_MODE_BLOCK_DESC = 4;   // descriptor taken from the block
constexpr uint32_t FI_NEW_SEARCH = 0xFFFFFFFFu;
constexpr int FI_ANALYZE_DEPTHS = 16;

// The caller's handle of one open index.
struct FI_INDEX_DESC {
    uint32_t id;
    void *block;
    const char *base;
    FI_OFFSET header;
    uint32_t inUse;
};

struct FI_INDEX {
    char eyeCatcher[FI_EYECATCHER_LEN];
    unsigned char wildcard;
    unsigned char fill;
    uint32_t maxIndexes;
    uint32_t maxKeys;
    uint32_t callerValue; // stored for the caller, read by nobody
    uint32_t nodeCount;
    uint32_t openIndexes;
    FI_INDEX_DESC descriptors[FI_DESCRIPTORS]; // for mode FI_MODE_BLOCK_DESC
    FI_OFFSET headerSlots;
    FI_OFFSET nodeSlots;
    FI_OFFSET leafSlots;
    FI_OFFSET headerList;
    FI_OFFSET workStack;
    uint32_t savedPosition; // stack depth of an interrupted wildcard search
    FI_OFFSET headerTop;
    FI_OFFSET nodeTop;
    FI_OFFSET leafTop;
};

// What FiAnalyze reports.  Depth 0 is the root; the height is the largest
// leaf depth plus one (0 for an empty index).
struct FI_ANALYZE_STAT {
    uint32_t leaves;
    uint32_t innerNodes;
    uint32_t height;
    double averageLeafDepth;
    double averagePathChildren; // child counts summed along a leaf's path
    double averageUsedBuckets;  // per inner node
    double averageChildrenAtDepth[FI_ANALYZE_DEPTHS];
    char eyeCatcher[FI_EYECATCHER_LEN + 1];
    uint32_t maxKeys;
    uint32_t maxNodes;
    uint32_t maxIndexes;
    uint32_t keysAllIndexes;
    uint32_t nodesInUse;
    uint32_t openIndexes;
    uint32_t freeLeaves;
    uint32_t freeNodes;
    uint32_t freeHeaders;
};

size_t FiGetAdmSize(uint32_t indexes, uint32_t keys, int ignored, int flags);

// 6 when the block is not 8-aligned, keys is below 2, or flags are neither 0
// nor include FI_FLAG_NODE_PER_KEY; 8 when the block already carries the
// eye-catcher; else an empty block and 0.
FI_RC FiInit(void *block, const char *eyeCatcher, int flags, uint32_t indexes, uint32_t keys, uint32_t callerValue,
             unsigned char wildcard, unsigned char fill, FI_INDEX **handle);
FI_RC FiDestroy(FI_INDEX *block);

// 0 for a new index; 8 with a valid descriptor when the id exists; 2 when no
// descriptor or header is free; 6 for a null block or a negative key length.
FI_RC FiOpenIndex(FI_INDEX *block, uint32_t id, int mode, const void *base, int keyLength, FI_INDEX_DESC **desc);
// 0; 4 when no index has the id; 2 when the descriptor table is full.
FI_RC FiAttachIndex(FI_INDEX *block, uint32_t id, const void *base, FI_INDEX_DESC **desc);
FI_RC FiDetachIndex(FI_INDEX_DESC *desc);
// Empties and removes the index and frees the descriptor.
FI_RC FiCloseIndex(FI_INDEX_DESC *desc);

// 0 and the new leaf; 3 and the existing leaf for an equal key; 2 when no
// leaf or node is free; 6 for a stale descriptor or a key or value outside
// the 4 GiB above the base address.
FI_RC FiInsert(FI_INDEX_DESC *desc, const void *key, const void *value, FI_OFFSET *leaf);
// 0, or 4 when the leaf is not in the index.
FI_RC FiRemove(FI_INDEX_DESC *desc, FI_OFFSET leaf);
FI_RC FiFindExact(FI_INDEX_DESC *desc, const void *key, FI_OFFSET *leaf);
// Wildcard search: continuation FI_NEW_SEARCH starts, any other value resumes
// the block's interrupted search.  Up to capacity leaves per call; the
// continuation comes back 1 when more may follow, 0 at the end.
FI_RC FiFind(FI_INDEX_DESC *desc, const void *key, uint32_t capacity, FI_OFFSET *results, uint32_t *count,
             uint32_t *continuation);
// The stored key that is the longest whole prefix of the path up to a
// separator: 0 and its leaf, or 4.
FI_RC FiFindLongestPath(FI_INDEX_DESC *desc, const void *path, uint32_t pathLength, unsigned char separator1,
                        unsigned char separator2, FI_OFFSET *leaf);
// The same for a zero-terminated path, compared over the key length.
FI_RC FiFindLongestPathOld(FI_INDEX_DESC *desc, const char *path, unsigned char separator1, unsigned char separator2,
                           FI_OFFSET *leaf);

FI_RC FiDisplay(FI_INDEX_DESC *desc, FILE *stream);
// 0, or 5 when the block's counts disagree with each other or the tree.
FI_RC FiAnalyze(FI_INDEX_DESC *desc, FI_ANALYZE_STAT *stat);
FI_RC FiGetPstat(int ignored, long *value);

// The key and the value of a leaf, through the descriptor's base address.
const void *FiLeafKey(const FI_INDEX_DESC *desc, FI_OFFSET leaf);
const void *FiLeafValue(const FI_INDEX_DESC *desc, FI_OFFSET leaf);

#endif
