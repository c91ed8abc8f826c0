// fihsh.h - hash block: a fixed-capacity hash table with chained buckets in
// one caller-supplied block, mapping a fixed-length binary key to one
// pointer-sized value.  Entries are addressed by indices 2..n+1 (0 means
// none).  Keys are not copied: the table keeps the caller's key pointer,
// which must stay valid while its entry exists.
//
// The header locates its arrays by their distance from the block, so a
// block copied to another address keeps working (its key pointers still
// point at the caller's keys).
#ifndef BASE_FI_FIHSH_H
#define BASE_FI_FIHSH_H

#include <cstddef>
#include <cstdint>

#include "base/fi/fi.h"

struct FI_HSH {
    uint32_t keyLength;
    uint32_t capacity;
    uint32_t slotCount;   // capacity + 2
    uint32_t bucketCount; // capacity * 3 / 2 + 1
    uint32_t freeHead;
    uint64_t bucketArray; // offsets from the block
    uint64_t entryArray;
};

size_t FiHshGetAdmSize(uint32_t n, int ignored);

// 6 when the block is not 8-aligned or n is below 2; else an empty table
// whose free list is 2, 3, ..., n+1, and 0.
FI_RC FiHshInit(void *block, uint32_t n, uint32_t keyLength, int ignored, FI_HSH **handle);
// 0 and the entry's index, or 4 and index 0.
FI_RC FiHshFind(FI_HSH *table, const void *key, uint32_t *index);
// 0 and the new index; 3 and index 0 for an equal key (nothing changes);
// 2 when no entry is free (index left as it was).
FI_RC FiHshInsert(FI_HSH *table, const void *key, void *value, uint32_t *index);
// 0, or 4 when the key of the entry with that index is not in the table;
// 6 for an index outside 2..n+1.
FI_RC FiHshRemove(FI_HSH *table, uint32_t index);
// The value of the entry with that index (null outside 2..n+1).
void *FiHshValue(FI_HSH *table, uint32_t index);

#endif
