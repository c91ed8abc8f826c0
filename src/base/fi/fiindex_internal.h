// fiindex_internal.h - the parts of a prefix-index block: index headers,
// inner nodes and leaves, and the helpers the tree, search and analysis
// modules share.
#ifndef BASE_FI_FIINDEX_INTERNAL_H
#define BASE_FI_FIINDEX_INTERNAL_H

#include "base/fi/fi_internal.h"
#include "base/fi/fiindex.h"

constexpr uint32_t FI_LEAF_MARK = 0x7FFFFFFF; // a leaf's position word
constexpr uint32_t FI_WILDCARD_CHILD = 2;     // node flag
constexpr int FI_BUCKETS = 16;

struct FiIndexHeader {
    uint32_t id;
    int32_t keyLength;
    uint32_t keyCount;
    FI_OFFSET root;
    FI_OFFSET previous;
    FI_OFFSET next;
    uint32_t zero[2];
};
static_assert(sizeof(FiIndexHeader) == 32);

// The words that inner nodes and leaves share.
struct FiLink {
    uint32_t position; // FI_LEAF_MARK for a leaf
    uint32_t childCount;
    uint32_t flags;
    unsigned char byte; // the key byte that leads from the parent
    unsigned char pad[3];
    FI_OFFSET parent;
    FI_OFFSET firstChild;
    FI_OFFSET nextSibling;
    FI_OFFSET previousSibling;
    FI_OFFSET chainNext; // next in the parent's bucket chain
};

struct FiNode {
    FiLink link;
    FI_OFFSET buckets[FI_BUCKETS]; // a child sits in the chain of (byte & 15)
};
static_assert(sizeof(FiNode) == 100);

struct FiLeaf {
    FiLink link;
    FI_OFFSET key; // from the base address
    FI_OFFSET value;
    uint32_t spare;
};
static_assert(sizeof(FiLeaf) == 48);

// One open index, resolved from a descriptor.
struct FiTree {
    FI_INDEX *block;
    FiIndexHeader *header;
    const char *base;
    size_t keyLength;
};

// The index a descriptor stands for; false when the descriptor is not in
// use or its index was closed.
bool FiIResolve(const FI_INDEX_DESC *desc, FiTree *tree);

inline FiLink *FiILink(FI_INDEX *block, FI_OFFSET part) { return FiAt<FiLink>(block, part); }

inline FiNode *FiINode(FI_INDEX *block, FI_OFFSET part) { return FiAt<FiNode>(block, part); }

inline bool FiIIsLeaf(FI_INDEX *block, FI_OFFSET part) { return FiILink(block, part)->position == FI_LEAF_MARK; }

inline const unsigned char *FiILeafKey(const FiTree &tree, FI_OFFSET leaf) {
    return reinterpret_cast<const unsigned char *>(tree.base + FiAt<FiLeaf>(tree.block, leaf)->key);
}

// The child of node reached by byte, or 0.
FI_OFFSET FiIChild(FI_INDEX *block, FI_OFFSET node, unsigned char byte);

// Gives every node and leaf below part back to their stacks.
void FiIFreeSubtree(FI_INDEX *block, FI_OFFSET part);

#endif
