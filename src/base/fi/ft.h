// ft.h - fixed-entry table: n equal entries in one caller-supplied block,
// with a list of used and a list of free entries linked by offsets, so that
// a block works wherever it is mapped.
//
// The header is 40 bytes; entry i occupies `stride` bytes from offset
// 40 + i * stride: a previous link, a next link, then the caller's data from
// offset 48 + i * stride (index = (data offset - 48) / stride).  Links hold
// the offset of an entry's first link word, 0 for none.  The used list is
// doubly linked (previous 0 at its head), the free list through the next
// link only; a previous link of FT_FREE_MARK marks a free entry.
//
// The table has no take or release function: its users move entries
// between the lists themselves (take: unlink the free head and link it at
// the head of the used list; release: unlink it from the used list and push
// it on the free list).
#ifndef BASE_FI_FT_H
#define BASE_FI_FT_H

#include <cstddef>
#include <cstdint>

#include "base/fi/fi.h"

constexpr size_t FT_EYECATCHER_LEN = 16;
constexpr FI_OFFSET FT_HEADER_SIZE = 40;
constexpr FI_OFFSET FT_FIRST_DATA = 48;
constexpr uint32_t FT_FREE_MARK = 0xFFFFFFFFu;
constexpr int FT_ATTACH_ONLY = 8;

struct FT_TABLE {
    char eyeCatcher[FT_EYECATCHER_LEN]; // padded with blanks
    int32_t count;
    int32_t stride; // data size + 8, rounded up to a multiple of 8
    FI_OFFSET usedHead;
    FI_OFFSET freeHead;
    uint32_t reserved;
    FI_OFFSET firstData;
};
static_assert(sizeof(FT_TABLE) == FT_HEADER_SIZE);

struct FT_LINKS {
    FI_OFFSET previous;
    FI_OFFSET next;
};

typedef int (*FtPredicate)(void *data);
typedef int (*FtPredicate2)(void *data, void *argument);

// Bytes a block of n entries of dataSize bytes needs.
size_t FtGetAdmSize(int ignored, int n, int dataSize);

// Lays out a table: 6 for n below 1 (or a negative data size); 8 when the
// block already carries this eye-catcher (nothing changes); 4 with flag
// FT_ATTACH_ONLY on a block without it; 2 when the table would pass 2 GiB
// (the header stays written); else 0 with every entry free, chained in index
// order.  An eye-catcher of 16 or more characters is stored as blanks.
FI_RC FtInit(void *block, const char *eyeCatcher, int flags, int n, int dataSize, FT_TABLE **handle);

// Rebuild both lists: entries the predicate accepts (nonzero) form the used
// list in descending index order, the others the free list in ascending
// order.  FtAutoRebuild decides by the free marks (an entry with both links
// FT_FREE_MARK joins neither list).  All return 0.
FI_RC FtRebuild(FT_TABLE *table, FtPredicate isUsed);
FI_RC FtRebuild2(FT_TABLE *table, FtPredicate2 isUsed, void *argument);
FI_RC FtAutoRebuild(FT_TABLE *table);

// Blanks the eye-catcher; 0.
FI_RC FtDestroy(FT_TABLE *table);

#endif
