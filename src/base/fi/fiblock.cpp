// fiblock.cpp - prefix-index blocks: layout, index headers and descriptors.
#include <cstring>

#include "base/fi/fiindex_internal.h"

namespace {

// Has to cover FI_INDEX, because FiInit places the first stack directly behind it.
constexpr size_t kHeaderReserve = 32976;
// Pays for the work stack, which starts behind the leaves and runs to the end of the block.
constexpr size_t kWorkBytesPerKey = 16;
constexpr uint32_t kReducedNodesAbove = 999;

FI_INDEX_DESC processDescriptors[FI_DESCRIPTORS];

// Large blocks get six nodes for ten keys unless the flag asks for one per key: 999 keys give 999
// nodes, but 1000 give 600. The product is formed in 64 bits, as six times a large key count would
// overflow 32.
uint32_t NodeCount(uint32_t keys, int flags) {
    if (keys > kReducedNodesAbove && !(flags & FI_FLAG_NODE_PER_KEY))
        return static_cast<uint32_t>(static_cast<uint64_t>(keys) * 6 / 10);
    return keys;
}

// Must agree with what LayOutStack uses: n + 1 slots of 4 bytes, rounded up to 8, then the
// entries. Four entries of 8 bytes take 20, rounded to 24, plus 32, that is 56.
size_t StackBytes(uint32_t n, size_t entrySize) {
    return FiRound8(FiRound8(4 * static_cast<size_t>(n) + 4) + entrySize * n);
}

// Offset 0 means none, so a zeroed node has all its buckets empty.
void ClearNode(void *node) { std::memset(node, 0, sizeof(FiNode)); }

// Lays out a free-slot stack at `at`; returns its top and moves `at` past
// its entries.
FI_OFFSET LayOutStack(FI_INDEX *block, size_t *at, size_t entrySize, uint32_t n, FsEntryInit init, FI_OFFSET *slots) {
    *slots = static_cast<FI_OFFSET>(*at);
    void *top = FsInit(FiAt<char>(block, *slots), block, entrySize, n, init);
    FI_OFFSET topOffset = FiOffsetOf(block, top);
    *at = FiRound8(FsEntriesEnd(topOffset, entrySize, n));
    return topOffset;
}

// Returns 0 for an unknown id, which no header can have as its offset because the block starts
// with FI_INDEX.
FI_OFFSET FindHeader(FI_INDEX *block, uint32_t id) {
    for (FI_OFFSET h = block->headerList; h != 0; h = FiAt<FiIndexHeader>(block, h)->next)
        if (FiAt<FiIndexHeader>(block, h)->id == id)
            return h;
    return 0;
}

// Only finds a free slot; FillDescriptor claims it. A caller that fails in between has nothing to
// undo.
FI_INDEX_DESC *TakeDescriptor(FI_INDEX_DESC *table) {
    for (int i = 0; i < FI_DESCRIPTORS; ++i)
        if (!table[i].inUse)
            return &table[i];
    return nullptr;
}

// The base belongs to the descriptor, not to the index: leaves hold offsets, and each descriptor
// turns them into addresses with its own base.
void FillDescriptor(FI_INDEX_DESC *desc, FI_INDEX *block, uint32_t id, const void *base, FI_OFFSET header) {
    desc->id = id;
    desc->block = block;
    desc->base = static_cast<const char *>(base);
    desc->header = header;
    desc->inUse = 1;
}

} // namespace

// Must be called with the counts and flags later given to FiInit. For 1000 keys the flag raises
// the number of nodes from 600 to 1000, and a block sized without it would be too small.
size_t FiGetAdmSize(uint32_t indexes, uint32_t keys, int, int flags) {
    return kHeaderReserve + kWorkBytesPerKey * keys + StackBytes(indexes, sizeof(FiIndexHeader)) +
           StackBytes(NodeCount(keys, flags), sizeof(FiNode)) + StackBytes(keys, sizeof(FiLeaf));
}

FI_RC FiInit(void *mem, const char *eyeCatcher, int flags, uint32_t indexes, uint32_t keys, uint32_t callerValue,
             unsigned char wildcard, unsigned char fill, FI_INDEX **handle) {
    // The block holds structures that are laid out in steps of 8 bytes, so its start must be
    // aligned likewise. A refused call leaves the handle unset.
    if (reinterpret_cast<uintptr_t>(mem) % 8 != 0 || keys < 2 || (flags != 0 && !(flags & FI_FLAG_NODE_PER_KEY)))
        return FI_EINVARG;
    FI_INDEX *block = static_cast<FI_INDEX *>(mem);
    *handle = block;
    char padded[FI_EYECATCHER_LEN];
    size_t length = eyeCatcher != nullptr ? strnlen(eyeCatcher, sizeof padded) : 0;
    if (length > 0)
        std::memcpy(padded, eyeCatcher, length);
    // The name is cut or padded with blanks to its full length and has no terminator, so it is
    // compared and copied by length.
    std::memset(padded + length, ' ', sizeof padded - length);
    // Reads the memory before anything is written to it: a matching name means the block is
    // already laid out, and its indexes must stay. The handle is already set, so the caller can go
    // on with the existing block.
    if (std::memcmp(block->eyeCatcher, padded, sizeof padded) == 0)
        return FI_ALREADYINIT;

    std::memset(block, 0, sizeof *block);
    std::memcpy(block->eyeCatcher, padded, sizeof padded);
    block->wildcard = wildcard;
    block->fill = fill;
    block->maxIndexes = indexes;
    block->maxKeys = keys;
    block->callerValue = callerValue;
    block->nodeCount = NodeCount(keys, flags);
    size_t at = FiRound8(sizeof *block);
    // Each call moves at past its own entries, so the order here fixes the layout: headers, nodes,
    // leaves, then the work stack.
    block->headerTop = LayOutStack(block, &at, sizeof(FiIndexHeader), indexes, nullptr, &block->headerSlots);
    block->nodeTop = LayOutStack(block, &at, sizeof(FiNode), block->nodeCount, ClearNode, &block->nodeSlots);
    block->leafTop = LayOutStack(block, &at, sizeof(FiLeaf), keys, nullptr, &block->leafSlots);
    block->workStack = static_cast<FI_OFFSET>(at);
    return FI_OK;
}

// Without its name the block no longer matches in FiInit, which can then lay it out afresh. The
// memory itself stays with the caller.
FI_RC FiDestroy(FI_INDEX *block) {
    std::memset(block->eyeCatcher, 0, sizeof block->eyeCatcher);
    return FI_OK;
}

FI_RC FiOpenIndex(FI_INDEX *block, uint32_t id, int mode, const void *base, int keyLength, FI_INDEX_DESC **descOut) {
    if (block == nullptr || keyLength < 0)
        return FI_EINVARG;
    FI_INDEX_DESC *desc = TakeDescriptor(mode == FI_MODE_BLOCK_DESC ? block->descriptors : processDescriptors);
    if (desc == nullptr)
        return FI_ENOMEM;
    FI_OFFSET existing = FindHeader(block, id);
    // An index that already exists is still opened: the descriptor is filled and usable despite
    // the code FI_ALREADYINIT. Its stored key length stays in force, and the one passed in is
    // ignored.
    if (existing != 0) {
        FillDescriptor(desc, block, id, base, existing);
        *descOut = desc;
        return FI_ALREADYINIT;
    }
    FI_OFFSET h = FsTake(block, &block->headerTop);
    if (h == 0)
        return FI_ENOMEM; // the descriptor was never marked in use
    FiIndexHeader *header = FiAt<FiIndexHeader>(block, h);
    *header = {id, keyLength, 0, 0, 0, block->headerList, {0, 0}};
    // The new header goes to the front, so the former first one must learn its predecessor before
    // the list head changes.
    if (block->headerList != 0)
        FiAt<FiIndexHeader>(block, block->headerList)->previous = h;
    block->headerList = h;
    ++block->openIndexes;
    FillDescriptor(desc, block, id, base, h);
    *descOut = desc;
    return FI_OK;
}

// Unlike FiOpenIndex, this creates nothing and takes its descriptor only from the process table.
FI_RC FiAttachIndex(FI_INDEX *block, uint32_t id, const void *base, FI_INDEX_DESC **descOut) {
    if (block == nullptr)
        return FI_EINVARG;
    FI_OFFSET header = FindHeader(block, id);
    if (header == 0)
        return FI_ENOTFOUND;
    FI_INDEX_DESC *desc = TakeDescriptor(processDescriptors);
    if (desc == nullptr)
        return FI_ENOMEM;
    FillDescriptor(desc, block, id, base, header);
    *descOut = desc;
    return FI_OK;
}

FI_RC FiDetachIndex(FI_INDEX_DESC *desc) {
    if (desc == nullptr || !desc->inUse)
        return FI_EINVARG;
    // Only the descriptor is given up; the index and its keys stay in the block.
    desc->inUse = 0;
    return FI_OK;
}

FI_RC FiCloseIndex(FI_INDEX_DESC *desc) {
    if (desc == nullptr || !desc->inUse)
        return FI_EINVARG;
    FI_INDEX *block = static_cast<FI_INDEX *>(desc->block);
    FI_OFFSET h = FindHeader(block, desc->id);
    if (h == 0)
        return FI_ENOTFOUND;
    FiIndexHeader *header = FiAt<FiIndexHeader>(block, h);
    // The tree goes back to the free stacks first, as its root is known only from the header that
    // is cleared below.
    if (header->root != 0)
        FiIFreeSubtree(block, header->root);
    // A header without a predecessor is the first one, so the list head takes its successor. Both
    // links are read here, before the memset wipes them.
    if (header->previous != 0)
        FiAt<FiIndexHeader>(block, header->previous)->next = header->next;
    else
        block->headerList = header->next;
    if (header->next != 0)
        FiAt<FiIndexHeader>(block, header->next)->previous = header->previous;
    std::memset(header, 0, sizeof *header);
    FsGive(block, &block->headerTop, h);
    --block->openIndexes;
    desc->inUse = 0;
    return FI_OK;
}

bool FiIResolve(const FI_INDEX_DESC *desc, FiTree *tree) {
    if (desc == nullptr || !desc->inUse || desc->block == nullptr)
        return false;
    FI_INDEX *block = static_cast<FI_INDEX *>(desc->block);
    FiIndexHeader *header = FiAt<FiIndexHeader>(block, desc->header);
    // A closed index's header is emptied and unlinked: refuse descriptors
    // that still point at it.
    bool linked = block->headerList == desc->header || header->previous != 0;
    // A header that was given back can be taken again for another index and is then linked once
    // more; the id tells the two apart.
    if (!linked || header->id != desc->id)
        return false;
    *tree = {block, header, desc->base, static_cast<size_t>(header->keyLength)};
    return true;
}

FI_RC FiGetPstat(int, long *value) {
    *value = -1;
    return FI_ENOTIMPL;
}

// The address depends on the descriptor's base, so it is valid only if that base matches the one
// the stored offset was formed with.
const void *FiLeafKey(const FI_INDEX_DESC *desc, FI_OFFSET leaf) {
    return desc->base + FiAt<FiLeaf>(desc->block, leaf)->key;
}

const void *FiLeafValue(const FI_INDEX_DESC *desc, FI_OFFSET leaf) {
    return desc->base + FiAt<FiLeaf>(desc->block, leaf)->value;
}
