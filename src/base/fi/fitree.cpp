// fitree.cpp - the prefix index's radix tree: insert, remove and exact
// lookup.  Within an inner node every key below shares the bytes before the
// node's position; its children differ at the position, and every inner
// node has at least two children.
#include <cstring>

#include "base/fi/fiindex_internal.h"

namespace {

// Inserts, removes and finds keys by walking from the index header's root, choosing a child at
// each inner node by the key byte at that node's position. A child hangs in two structures at
// once, its parent's sibling list and one of 16 bucket chains, and AddChild, RemoveChild and
// Replace keep the two in step. Because skipped positions are not tested on the way down, FiInsert
// and FiFindExact compare the whole stored key once they reach a leaf. Parts come from the block's
// node and leaf stacks and go back zeroed.
FI_OFFSET *BucketOf(FI_INDEX *block, FI_OFFSET node, unsigned char byte) {
    return &FiINode(block, node)->buckets[byte & (FI_BUCKETS - 1)];
}

// Puts child under node as its first child, reached by byte.
void AddChild(FI_INDEX *block, FI_OFFSET node, FI_OFFSET child, unsigned char byte) {
    FiLink *parent = FiILink(block, node);
    FiLink *link = FiILink(block, child);
    FI_OFFSET *bucket = BucketOf(block, node, byte);
    link->byte = byte;
    link->parent = node;
    link->chainNext = *bucket;
    *bucket = child;
    link->previousSibling = 0;
    link->nextSibling = parent->firstChild;
    if (parent->firstChild != 0)
        FiILink(block, parent->firstChild)->previousSibling = child;
    parent->firstChild = child;
    ++parent->childCount;
    // The wildcard search looks for a wildcard child only when this flag is set, so without it
    // stored keys with a wildcard here could be missed.
    if (byte == block->wildcard)
        parent->flags |= FI_WILDCARD_CHILD;
}

// Unlinks child from node's bucket chain and children list; false when it
// is not in the chain.
bool RemoveChild(FI_INDEX *block, FI_OFFSET node, FI_OFFSET child) {
    FiLink *link = FiILink(block, child);
    // Walking the address of the link rather than the part lets the same store unlink a bucket's
    // first entry and a later one.
    FI_OFFSET *at = BucketOf(block, node, link->byte);
    while (*at != 0 && *at != child)
        at = &FiILink(block, *at)->chainNext;
    if (*at == 0)
        return false;
    *at = link->chainNext;
    FiLink *parent = FiILink(block, node);
    if (link->previousSibling != 0)
        FiILink(block, link->previousSibling)->nextSibling = link->nextSibling;
    else
        parent->firstChild = link->nextSibling;
    if (link->nextSibling != 0)
        FiILink(block, link->nextSibling)->previousSibling = link->previousSibling;
    --parent->childCount;
    return true;
}

// Puts `replacement` where `old` is: under old's parent with old's byte,
// in its chain and sibling places, or as the root.
void Replace(const FiTree &tree, FI_OFFSET old, FI_OFFSET replacement) {
    FI_INDEX *block = tree.block;
    FiLink *from = FiILink(block, old);
    FiLink *to = FiILink(block, replacement);
    to->byte = from->byte;
    to->parent = from->parent;
    to->previousSibling = from->previousSibling;
    to->nextSibling = from->nextSibling;
    to->chainNext = from->chainNext;
    // Only the root has no parent, and it sits in no chain or sibling list, so the header is the
    // one place left to update.
    if (from->parent == 0) {
        tree.header->root = replacement;
        return;
    }
    FiLink *parent = FiILink(block, from->parent);
    if (from->previousSibling != 0)
        FiILink(block, from->previousSibling)->nextSibling = replacement;
    else
        parent->firstChild = replacement;
    if (from->nextSibling != 0)
        FiILink(block, from->nextSibling)->previousSibling = replacement;
    FI_OFFSET *at = BucketOf(block, from->parent, from->byte);
    // The loop has no end test: old must still be in its parent's chain when Replace is called.
    while (*at != old)
        at = &FiILink(block, *at)->chainNext;
    *at = replacement;
}

void ReleaseNode(FI_INDEX *block, FI_OFFSET node) {
    // FiInsert does not clear the buckets of a node it takes, so they have to be zero before the
    // node goes back on the stack.
    std::memset(FiINode(block, node), 0, sizeof(FiNode));
    FsGive(block, &block->nodeTop, node);
}

void ReleaseLeaf(FI_INDEX *block, FI_OFFSET leaf) {
    // Zeroing also wipes the leaf mark that IsLeafOffset looks for.
    std::memset(FiAt<FiLeaf>(block, leaf), 0, sizeof(FiLeaf));
    FsGive(block, &block->leafTop, leaf);
}

// Some leaf that shares with key every byte the tree can tell apart.
FI_OFFSET Descend(const FiTree &tree, const unsigned char *key) {
    FI_OFFSET part = tree.header->root;
    while (!FiIIsLeaf(tree.block, part)) {
        FI_OFFSET child = FiIChild(tree.block, part, key[FiILink(tree.block, part)->position]);
        // Any child will do when the byte is missing, because all keys below share the bytes
        // before this position and the difference from key shows up here at the latest. The tree
        // must not be empty.
        part = child != 0 ? child : FiILink(tree.block, part)->firstChild;
    }
    return part;
}

size_t FirstDifference(const unsigned char *a, const unsigned char *b, size_t length) {
    size_t i = 0;
    while (i < length && a[i] == b[i])
        ++i;
    return i;
}

// Whether leaf is a leaf part of this block's leaf stack.
bool IsLeafOffset(const FiTree &tree, FI_OFFSET leaf) {
    FI_INDEX *block = tree.block;
    // Leaves start after maxKeys + 1 slot words, rounded up to 8. With leafSlots 1000 and maxKeys
    // 10 that is 1044, so 1048, and the valid offsets are 1048, 1096 and so on up to 1480. The
    // range tests come first so that the mark is read only inside the leaf area.
    size_t first = FiRound8(block->leafSlots + 4 * (static_cast<size_t>(block->maxKeys) + 1));
    return leaf >= first && (leaf - first) % sizeof(FiLeaf) == 0 && (leaf - first) / sizeof(FiLeaf) < block->maxKeys &&
           FiIIsLeaf(block, leaf);
}

} // namespace

FI_OFFSET FiIChild(FI_INDEX *block, FI_OFFSET node, unsigned char byte) {
    FI_OFFSET child = *BucketOf(block, node, byte);
    // Bytes with the same low four bits share a chain, such as 0x12 and 0x22 in bucket 2, so the
    // full byte decides.
    while (child != 0 && FiILink(block, child)->byte != byte)
        child = FiILink(block, child)->chainNext;
    return child;
}

void FiIFreeSubtree(FI_INDEX *block, FI_OFFSET part) {
    if (FiIIsLeaf(block, part)) {
        ReleaseLeaf(block, part);
        return;
    }
    FI_OFFSET child = FiILink(block, part)->firstChild;
    while (child != 0) {
        // The sibling link is read first because releasing the child zeroes it. The caller must
        // reset whatever still refers to the subtree, such as the root.
        FI_OFFSET next = FiILink(block, child)->nextSibling;
        FiIFreeSubtree(block, child);
        child = next;
    }
    ReleaseNode(block, part);
}

FI_RC FiInsert(FI_INDEX_DESC *desc, const void *keyPtr, const void *value, FI_OFFSET *leafOut) {
    FiTree tree;
    if (!FiIResolve(desc, &tree) || !FiFitsOffset(tree.base, keyPtr) || !FiFitsOffset(tree.base, value))
        return FI_EINVARG;
    FI_INDEX *block = tree.block;
    const unsigned char *key = static_cast<const unsigned char *>(keyPtr);
    FI_OFFSET leaf = FsTake(block, &block->leafTop);
    if (leaf == 0)
        return FI_ENOMEM;
    FiLeaf *created = FiAt<FiLeaf>(block, leaf);
    std::memset(created, 0, sizeof *created);
    created->link.position = FI_LEAF_MARK;
    created->key = FiOffsetOf(tree.base, keyPtr);
    created->value = FiOffsetOf(tree.base, value);

    if (tree.header->root == 0) {
        tree.header->root = leaf;
        ++tree.header->keyCount;
        *leafOut = leaf;
        return FI_OK;
    }
    FI_OFFSET near = Descend(tree, key);
    const unsigned char *nearKey = FiILeafKey(tree, near);
    // With abcd and abxd stored under a node at position 2, inserting aacd descends to abcd and
    // gives p = 1. The climb passes that node, and a new node at position 1 becomes the root, with
    // the old node under b and the new leaf under a.
    size_t p = FirstDifference(key, nearKey, tree.keyLength);
    if (p == tree.keyLength) {
        ReleaseLeaf(block, leaf);
        *leafOut = near;
        return FI_EEXISTS;
    }
    // Climb to the highest part below a node that branches before p.
    FI_OFFSET below = near;
    FI_OFFSET parent = FiILink(block, near)->parent;
    while (parent != 0 && FiILink(block, parent)->position > p) {
        below = parent;
        parent = FiILink(block, parent)->parent;
    }
    if (parent != 0 && FiILink(block, parent)->position == p) {
        // No child for key[p] can exist yet: Descend would have followed it, and the difference
        // would lie further on.
        AddChild(block, parent, leaf, key[p]);
    } else {
        FI_OFFSET node = FsTake(block, &block->nodeTop);
        if (node == 0) {
            // Nothing has been linked so far, so returning the leaf leaves the tree as it was.
            ReleaseLeaf(block, leaf);
            return FI_ENOMEM;
        }
        FiLink *split = FiILink(block, node);
        // Replace must come before AddChild, which overwrites the parent, byte and sibling links
        // of below that the new node takes over.
        Replace(tree, below, node);
        split->position = static_cast<uint32_t>(p);
        split->flags = 0;
        split->childCount = 0;
        split->firstChild = 0;
        AddChild(block, node, below, nearKey[p]);
        AddChild(block, node, leaf, key[p]);
    }
    ++tree.header->keyCount;
    *leafOut = leaf;
    return FI_OK;
}

FI_RC FiRemove(FI_INDEX_DESC *desc, FI_OFFSET leaf) {
    FiTree tree;
    if (!FiIResolve(desc, &tree))
        return FI_EINVARG;
    if (!IsLeafOffset(tree, leaf))
        return FI_ENOTFOUND;
    FI_INDEX *block = tree.block;
    FiLink *link = FiILink(block, leaf);
    FI_OFFSET parent = link->parent;
    if (parent == 0) {
        // A leaf without a parent may be the root of another index in the same block.
        if (tree.header->root != leaf)
            return FI_ENOTFOUND;
        tree.header->root = 0;
    } else {
        if (!RemoveChild(block, parent, leaf))
            return FI_ENOTFOUND;
        FiLink *node = FiILink(block, parent);
        if (node->childCount == 1) {
            // A node with one child no longer branches: its child takes its place.
            Replace(tree, parent, node->firstChild);
            // Replace has already copied the node's links to the surviving child, so the node can
            // be wiped. Removing abxd from abcd and abxd leaves abcd as the root.
            ReleaseNode(block, parent);
        } else if (link->byte == block->wildcard) {
            node->flags &= ~FI_WILDCARD_CHILD;
        }
    }
    // The leaf is released last because its byte is still needed for the wildcard test above.
    ReleaseLeaf(block, leaf);
    --tree.header->keyCount;
    return FI_OK;
}

FI_RC FiFindExact(FI_INDEX_DESC *desc, const void *keyPtr, FI_OFFSET *leaf) {
    FiTree tree;
    if (!FiIResolve(desc, &tree))
        return FI_EINVARG;
    const unsigned char *key = static_cast<const unsigned char *>(keyPtr);
    FI_OFFSET part = tree.header->root;
    // Unlike Descend, a missing byte ends the search here, and the wildcard counts as an ordinary
    // byte.
    while (part != 0 && !FiIIsLeaf(tree.block, part))
        part = FiIChild(tree.block, part, key[FiILink(tree.block, part)->position]);
    if (part == 0 || std::memcmp(FiILeafKey(tree, part), key, tree.keyLength) != 0)
        return FI_ENOTFOUND;
    *leaf = part;
    return FI_OK;
}
