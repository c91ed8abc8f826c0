// fi_internal.h - the free-slot stack and offset arithmetic shared by the
// containers of the family.
//
// A free-slot stack is an array of 32-bit slots followed by the entries it
// hands out: slot 0 holds 0 (the bottom mark), slots 1..n the offsets of n
// entries of one size, which start at the first multiple of 8 after the
// last slot.  The owner keeps the top as an offset just past the last filled
// slot; entries come out in the reverse order of their slots.
#ifndef BASE_FI_FI_INTERNAL_H
#define BASE_FI_FI_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/fi/fi.h"

typedef void (*FsEntryInit)(void *entry);

constexpr size_t FiRound8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

template <typename T> T *FiAt(void *block, FI_OFFSET offset) {
    return reinterpret_cast<T *>(static_cast<char *>(block) + offset);
}

inline FI_OFFSET FiOffsetOf(const void *block, const void *part) {
    return static_cast<FI_OFFSET>(static_cast<const char *>(part) - static_cast<const char *>(block));
}

// Lays out the slots at `slots` and n entries of entrySize bytes after them,
// calls init (when given) for each entry in slot order, and returns the
// address just past the last slot: the top of the full stack.
void *FsInit(void *slots, void *block, size_t entrySize, uint32_t n, FsEntryInit init);
// Offset just past the entries of a stack whose full top is `top`.
inline size_t FsEntriesEnd(FI_OFFSET top, size_t entrySize, uint32_t n) { return FiRound8(top) + entrySize * n; }
// Takes an entry: its offset, or 0 when the stack is empty.
FI_OFFSET FsTake(void *block, FI_OFFSET *top);
// Gives an entry back.
void FsGive(void *block, FI_OFFSET *top, FI_OFFSET entry);
// Number of entries on the stack.
uint32_t FsFilled(FI_OFFSET slots, FI_OFFSET top);

// Whether a key or value at `p` can be stored as a 32-bit offset from base.
bool FiFitsOffset(const void *base, const void *p);

// Whether the stored key matches the searched one: every byte below the key
// length equal, or one of them the wildcard byte.
bool FiWildMatchKey(const unsigned char *stored, const unsigned char *searched, size_t length, unsigned char wildcard);
// Writes length bytes of a key, each byte that is not printable as '.'.
void FiPrintKey(FILE *stream, const unsigned char *key, size_t length);

#endif
