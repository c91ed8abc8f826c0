// fs.cpp - the free-slot stack on which every allocator of the container
// family rests.
#include "base/fi/fi_internal.h"

// Lays out a stack of free entry offsets in the caller's block: slot 0 holds 0 as the bottom mark,
// and the entries follow the slots. The returned top lies one past the last filled slot; FsTake
// steps back from it and FsGive writes at it, so the entry given last is taken first.
void *FsInit(void *slots, void *block, size_t entrySize, uint32_t n, FsEntryInit init) {
    uint32_t *slot = static_cast<uint32_t *>(slots);
    char *start = static_cast<char *>(block);
    char *entries = start + FiRound8(FiOffsetOf(block, slot + n + 1));
    slot[0] = 0;
    for (uint32_t i = 0; i < n; ++i) {
        char *entry = entries + static_cast<size_t>(i) * entrySize;
        slot[i + 1] = FiOffsetOf(block, entry);
        if (init != nullptr)
            init(entry);
    }
    return slot + n + 1;
}

FI_OFFSET FsTake(void *block, FI_OFFSET *top) {
    *top -= sizeof(uint32_t);
    FI_OFFSET entry = *FiAt<uint32_t>(block, *top);
    if (entry == 0)
        *top += sizeof(uint32_t); // the bottom mark: empty
    return entry;
}

void FsGive(void *block, FI_OFFSET *top, FI_OFFSET entry) {
    *FiAt<uint32_t>(block, *top) = entry;
    *top += sizeof(uint32_t);
}

// The bottom mark is not counted: slots at 40 and top at 56 give 16 / 4 - 1 = 3.
uint32_t FsFilled(FI_OFFSET slots, FI_OFFSET top) { return (top - slots) / sizeof(uint32_t) - 1; }

bool FiFitsOffset(const void *base, const void *p) {
    uintptr_t b = reinterpret_cast<uintptr_t>(base);
    uintptr_t q = reinterpret_cast<uintptr_t>(p);
    // The order is tested first because the unsigned difference would wrap for p below base.
    return q >= b && q - b <= UINT32_MAX;
}
