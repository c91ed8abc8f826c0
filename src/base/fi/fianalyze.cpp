// fianalyze.cpp - display and analysis of a prefix index.
#include <cstring>

#include "base/fi/fiindex_internal.h"

namespace {

// Prints a part and then its children, one level further in, so the recursion goes as deep as the
// tree. A leaf shows its key, an inner node its position in brackets.
void DisplayPart(const FiTree &tree, FI_OFFSET part, int depth, FILE *stream) {
    FiLink *link = FiILink(tree.block, part);
    for (int i = 0; i < depth; ++i)
        std::fputs("    ", stream);
    // The root is reached from no parent, so it gets a dash in place of the byte that leads to a
    // part.
    std::fprintf(stream, " %c> ", depth == 0 ? '-' : link->byte);
    if (FiIIsLeaf(tree.block, part)) {
        FiPrintKey(stream, FiILeafKey(tree, part), tree.keyLength);
        std::fputc('\n', stream);
        return;
    }
    std::fprintf(stream, "[%d]\n", static_cast<int>(link->position));
    for (FI_OFFSET child = link->firstChild; child != 0; child = FiILink(tree.block, child)->nextSibling)
        DisplayPart(tree, child, depth + 1, stream);
}

// Sums gathered during the walk; FiAnalyze divides them afterwards, since the numbers of leaves
// and nodes are known only then.
struct Totals {
    uint64_t leafDepths = 0;
    uint64_t pathChildren = 0;
    uint64_t usedBuckets = 0;
    uint64_t childrenAtDepth[FI_ANALYZE_DEPTHS] = {};
    uint32_t nodesAtDepth[FI_ANALYZE_DEPTHS] = {};
};

// pathChildren carries the child counts of the inner nodes above this part. If the root has 3
// children and one of them is a node with 2, a leaf below that node adds 5 to pathChildren and 2
// to leafDepths.
void Walk(const FiTree &tree, FI_OFFSET part, uint32_t depth, uint64_t pathChildren, FI_ANALYZE_STAT *stat,
          Totals *totals) {
    FiLink *link = FiILink(tree.block, part);
    if (FiIIsLeaf(tree.block, part)) {
        ++stat->leaves;
        totals->leafDepths += depth;
        totals->pathChildren += pathChildren;
        // Height counts levels, while depth starts at 0: a root that is itself a leaf gives height
        // 1.
        if (depth + 1 > stat->height)
            stat->height = depth + 1;
        return;
    }
    ++stat->innerNodes;
    const FiNode *node = FiINode(tree.block, part);
    // The comparison adds 1 for each bucket in use, as offset 0 means none.
    for (FI_OFFSET bucket : node->buckets)
        totals->usedBuckets += bucket != 0;
    // Nodes below the last recorded depth are left out of this table only; they still count as
    // inner nodes and in the other averages.
    if (depth < FI_ANALYZE_DEPTHS) {
        totals->childrenAtDepth[depth] += link->childCount;
        ++totals->nodesAtDepth[depth];
    }
    for (FI_OFFSET child = link->firstChild; child != 0; child = FiILink(tree.block, child)->nextSibling)
        Walk(tree, child, depth + 1, pathChildren + link->childCount, stat, totals);
}

// An empty index has no leaves or nodes to divide by; its averages are 0.
double Average(uint64_t sum, uint32_t count) { return count != 0 ? static_cast<double>(sum) / count : 0.0; }

} // namespace

FI_RC FiDisplay(FI_INDEX_DESC *desc, FILE *stream) {
    FiTree tree;
    if (!FiIResolve(desc, &tree))
        return FI_EINVARG;
    std::fprintf(stream, " PT : %d keys\n", static_cast<int>(tree.header->keyCount));
    if (tree.header->root != 0)
        DisplayPart(tree, tree.header->root, 0, stream);
    return FI_OK;
}

FI_RC FiAnalyze(FI_INDEX_DESC *desc, FI_ANALYZE_STAT *stat) {
    FiTree tree;
    if (!FiIResolve(desc, &tree))
        return FI_EINVARG;
    FI_INDEX *block = tree.block;
    // Walk only increments the counters and raises the height, so they must start at zero.
    std::memset(stat, 0, sizeof *stat);
    Totals totals;
    if (tree.header->root != 0)
        Walk(tree, tree.header->root, 0, 0, stat, &totals);
    stat->averageLeafDepth = Average(totals.leafDepths, stat->leaves);
    stat->averagePathChildren = Average(totals.pathChildren, stat->leaves);
    stat->averageUsedBuckets = Average(totals.usedBuckets, stat->innerNodes);
    for (int d = 0; d < FI_ANALYZE_DEPTHS; ++d)
        stat->averageChildrenAtDepth[d] = Average(totals.childrenAtDepth[d], totals.nodesAtDepth[d]);

    std::memcpy(stat->eyeCatcher, block->eyeCatcher, FI_EYECATCHER_LEN);
    stat->maxKeys = block->maxKeys;
    stat->maxNodes = block->nodeCount;
    stat->maxIndexes = block->maxIndexes;
    uint32_t listed = 0;
    // From here on the figures concern the whole block, not just the index of this descriptor.
    for (FI_OFFSET h = block->headerList; h != 0; h = FiAt<FiIndexHeader>(block, h)->next) {
        stat->keysAllIndexes += FiAt<FiIndexHeader>(block, h)->keyCount;
        ++listed;
    }
    stat->freeLeaves = FsFilled(block->leafSlots, block->leafTop);
    stat->freeNodes = FsFilled(block->nodeSlots, block->nodeTop);
    stat->freeHeaders = FsFilled(block->headerSlots, block->headerTop);
    stat->nodesInUse = block->nodeCount - stat->freeNodes;
    stat->openIndexes = block->openIndexes;

    // Cross-checks counters kept in different places: the header list against the open count, keys
    // against leaves taken, headers taken against open indexes, and the leaves walked against this
    // index's key count. With maxKeys 100 and 70 free leaves, for instance, all indexes together
    // must hold 30 keys.
    bool consistent = block->openIndexes == listed && stat->keysAllIndexes == block->maxKeys - stat->freeLeaves &&
                      block->openIndexes == block->maxIndexes - stat->freeHeaders &&
                      stat->leaves == tree.header->keyCount;
    // The statistics are filled in even when the check fails.
    return consistent ? FI_OK : FI_EINTERN;
}
