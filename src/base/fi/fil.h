// fil.h - keyed list: up to n records of a fixed key length in one
// caller-supplied block, found by a linear walk in which a wildcard byte on
// either side matches any byte.  Keys and values are not copied: records
// hold their offsets from a base address the caller gives.
//
// Records have the layout of the prefix index's leaves (fiindex.h): twelve
// 32-bit words, of which the list uses the fifth (its cell), the tenth (the
// key) and the eleventh (the value).
#ifndef BASE_FI_FIL_H
#define BASE_FI_FIL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/fi/fi.h"

struct FI_LIST {
    uint32_t keyCount;
    int32_t keyLength;
    unsigned char wildcard;
    unsigned char callerByte; // stored for the caller, read by nobody
    FI_OFFSET head;           // first cell
    FI_OFFSET cellTop;
    FI_OFFSET recordTop;
    const char *base;
};

constexpr size_t FI_RECORD_WORDS = 12;
constexpr size_t FI_RECORD_CELL = 4;
constexpr size_t FI_RECORD_KEY = 9;
constexpr size_t FI_RECORD_VALUE = 10;

size_t FiLGetAdmSize(uint32_t n);

// 6 when the block is not 8-aligned; else an empty list and 0.
FI_RC FiLInit(void *block, const void *base, uint32_t n, int keyLength, unsigned char wildcard,
              unsigned char callerByte, FI_LIST **handle);
// 0 and the new record's offset; 2 when the list is full (unchanged); 6 when
// the key or value lies outside the 4 GiB above the base address.
// Duplicates are not detected.
FI_RC FiLInsert(FI_LIST *list, const void *key, const void *value, FI_OFFSET *record);
// 0 and the first matching record's offset; 4 and 0 when none matches (a
// key length of 0 matches the first record, a negative one nothing).
FI_RC FiLFind(FI_LIST *list, const void *key, FI_OFFSET *record);
// 1 when the list is empty; else unlinks the record and 0.
FI_RC FiLRemove(FI_LIST *list, FI_OFFSET record);
// "PTL: %d keys.\n", then "#%3d  " and the key of each record in list order.
FI_RC FiLDisplay(FI_LIST *list, FILE *stream);
FI_RC FiLDestroy(FI_LIST *list);

#endif
