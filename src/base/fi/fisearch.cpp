// fisearch.cpp - wildcard and longest-path searches of the prefix index,
// both driven by the block's work stack of part offsets (0 is the bottom
// mark).
#include <cstring>

#include "base/fi/fiindex_internal.h"

namespace {

struct WorkStack {
    uint32_t *slot;
    uint32_t depth; // entries on the stack, the bottom mark included

    FI_OFFSET Top() const { return slot[depth - 1]; }
    void Pop() { --depth; }
    void Push(FI_OFFSET part) { slot[depth++] = part; }
    void ReplaceTop(FI_OFFSET part) { slot[depth - 1] = part; }
};

WorkStack StartStack(const FiTree &tree) {
    WorkStack stack{FiAt<uint32_t>(tree.block, tree.block->workStack), 0};
    stack.Push(0);
    if (tree.header->root != 0)
        stack.Push(tree.header->root);
    return stack;
}

// Replaces the inner node on top by the children a wildcard search must
// visit for the searched byte.
void ExpandForWildcard(FI_INDEX *block, WorkStack *stack, unsigned char searched) {
    FI_OFFSET node = stack->Top();
    stack->Pop();
    FiLink *link = FiILink(block, node);
    if (searched == block->wildcard) {
        for (FI_OFFSET child = link->firstChild; child != 0; child = FiILink(block, child)->nextSibling)
            stack->Push(child);
        return;
    }
    FI_OFFSET child = FiIChild(block, node, searched);
    stack->Push(child != 0 ? child : link->firstChild);
    if (link->flags & FI_WILDCARD_CHILD) {
        FI_OFFSET wild = FiIChild(block, node, block->wildcard);
        // Without a child for the searched byte the first child may be the
        // wildcard child itself: visiting it twice would report its keys twice.
        if (wild != 0 && wild != stack->Top())
            stack->Push(wild);
    }
}

// How a longest-path search reads the path and compares a leaf with it.
struct PathProbe {
    const unsigned char *path;
    size_t length;        // bytes of the path that exist
    unsigned char beyond; // taken for positions at or past length
    size_t compare;       // bytes compared at a leaf
    bool exact;           // the compared bytes are the whole key or the whole path
};

unsigned char PathByte(const PathProbe &probe, size_t i) { return i < probe.length ? probe.path[i] : probe.beyond; }

bool IsSeparator(unsigned char c, unsigned char separator1, unsigned char separator2) {
    return c == separator1 || c == separator2;
}

// Whether the leaf's key is the path itself or a whole directory prefix of
// it: equal up to a fill byte that stands where the path has a separator.
bool PathMatches(const FiTree &tree, FI_OFFSET leaf, const PathProbe &probe, unsigned char separator1,
                 unsigned char separator2) {
    const unsigned char *stored = FiILeafKey(tree, leaf);
    const unsigned char fill = tree.block->fill;
    size_t i = 0;
    while (i < probe.compare && stored[i] == PathByte(probe, i))
        ++i;
    if (i < probe.compare)
        return stored[i] == fill && IsSeparator(PathByte(probe, i), separator1, separator2);
    if (probe.exact)
        return true;
    if (probe.compare < tree.keyLength)
        return stored[probe.compare] == fill; // the path ends where the key's padding begins
    return IsSeparator(PathByte(probe, probe.compare), separator1, separator2);
}

FI_RC LongestPath(const FiTree &tree, const PathProbe &probe, unsigned char separator1, unsigned char separator2,
                  FI_OFFSET *leaf) {
    FI_INDEX *block = tree.block;
    WorkStack stack = StartStack(tree);
    while (stack.Top() != 0) {
        FI_OFFSET part = stack.Top();
        if (FiIIsLeaf(block, part)) {
            if (PathMatches(tree, part, probe, separator1, separator2)) {
                *leaf = part;
                return FI_OK;
            }
            stack.Pop();
            continue;
        }
        // A key that ends before this position is the fallback for longer ones.
        FI_OFFSET shorter = FiIChild(block, part, block->fill);
        if (shorter != 0)
            stack.ReplaceTop(shorter);
        else
            stack.Pop();
        FI_OFFSET next = FiIChild(block, part, PathByte(probe, FiILink(block, part)->position));
        if (next != 0 && next != shorter)
            stack.Push(next);
    }
    return FI_ENOTFOUND;
}

} // namespace

FI_RC FiFind(FI_INDEX_DESC *desc, const void *keyPtr, uint32_t capacity, FI_OFFSET *results, uint32_t *count,
             uint32_t *continuation) {
    FiTree tree;
    if (!FiIResolve(desc, &tree))
        return FI_EINVARG;
    FI_INDEX *block = tree.block;
    const unsigned char *key = static_cast<const unsigned char *>(keyPtr);
    WorkStack stack{FiAt<uint32_t>(block, block->workStack), 0};
    if (*continuation == FI_NEW_SEARCH)
        stack = StartStack(tree);
    else
        stack.depth = block->savedPosition;
    *count = 0;
    while (stack.depth > 0 && stack.Top() != 0) {
        FI_OFFSET part = stack.Top();
        if (!FiIIsLeaf(block, part)) {
            ExpandForWildcard(block, &stack, key[FiILink(block, part)->position]);
            continue;
        }
        if (!FiWildMatchKey(FiILeafKey(tree, part), key, tree.keyLength, block->wildcard)) {
            stack.Pop();
            continue;
        }
        if (*count >= capacity) {
            block->savedPosition = stack.depth;
            *continuation = 1;
            return FI_OK;
        }
        results[(*count)++] = part;
        stack.Pop();
    }
    block->savedPosition = 0;
    *continuation = 0;
    return FI_OK;
}

FI_RC FiFindLongestPath(FI_INDEX_DESC *desc, const void *path, uint32_t pathLength, unsigned char separator1,
                        unsigned char separator2, FI_OFFSET *leaf) {
    FiTree tree;
    if (!FiIResolve(desc, &tree))
        return FI_EINVARG;
    size_t compare = pathLength < tree.keyLength ? pathLength : tree.keyLength;
    PathProbe probe{static_cast<const unsigned char *>(path), pathLength, tree.block->fill, compare,
                    tree.keyLength == pathLength};
    return LongestPath(tree, probe, separator1, separator2, leaf);
}

FI_RC FiFindLongestPathOld(FI_INDEX_DESC *desc, const char *path, unsigned char separator1, unsigned char separator2,
                           FI_OFFSET *leaf) {
    FiTree tree;
    if (!FiIResolve(desc, &tree))
        return FI_EINVARG;
    // Compared over the key length; the bytes after the path's end read as
    // its terminating zero, never past it.
    PathProbe probe{reinterpret_cast<const unsigned char *>(path), strnlen(path, tree.keyLength), 0, tree.keyLength,
                    true};
    return LongestPath(tree, probe, separator1, separator2, leaf);
}
