// fihsh.cpp - the hash block: bucket chains and a free list of entry
// indices.
#include <cstring>

#include "base/fi/fi_internal.h"
#include "base/fi/fihsh.h"

namespace {

// FiHshGetAdmSize charges 24 bytes for each of n entries, but n + 2 are laid out. This reserve has
// to cover the two extra entries as well as FI_HSH.
constexpr size_t kHeaderReserve = 216;
// Index 0 ends a chain or the free list, so it can name no entry; index 1 is not handed out
// either.
constexpr uint32_t kFirstIndex = 2;

// Key and value are held as the caller's pointers. The key's bytes must stay readable and
// unchanged while the entry is in the table, since lookups compare them and removal hashes them
// again.
struct Entry {
    uint32_t next; // next of the same bucket chain, or of the free list
    const void *key;
    void *value;
};

// About one and a half buckets per entry keep the chains short; 10 entries get 16 buckets.
uint32_t BucketCount(uint32_t n) { return n * 3 / 2 + 1; }

size_t BucketBytes(uint32_t n) { return FiRound8(4 * static_cast<size_t>(BucketCount(n))); }

uint32_t *Buckets(FI_HSH *table) { return FiAt<uint32_t>(table, static_cast<FI_OFFSET>(table->bucketArray)); }

Entry *Entries(FI_HSH *table) { return FiAt<Entry>(table, static_cast<FI_OFFSET>(table->entryArray)); }

// Bits shifted out at the top are lost, which is well defined for unsigned values. The key bytes
// 1, 2 give 1, then 1 ^ 32 ^ 2 = 35; with 16 buckets that is bucket 3.
uint32_t Bucket(const FI_HSH *table, const void *key) {
    const unsigned char *bytes = static_cast<const unsigned char *>(key);
    uint32_t h = 0;
    for (uint32_t i = 0; i < table->keyLength; ++i)
        h = h ^ (h << 5) ^ bytes[i];
    return h % table->bucketCount;
}

// Index of the entry with an equal key and of its chain predecessor (0 when
// it heads the chain); 0 when none.
uint32_t Lookup(FI_HSH *table, const void *key, uint32_t *predecessor) {
    // Chains are linked one way only, so the entry before the match is remembered for FiHshRemove
    // to unlink it. predecessor is written only on a match.
    Entry *entries = Entries(table);
    uint32_t previous = 0;
    for (uint32_t i = Buckets(table)[Bucket(table, key)]; i != 0; i = entries[i].next) {
        if (std::memcmp(entries[i].key, key, table->keyLength) == 0) {
            *predecessor = previous;
            return i;
        }
        previous = i;
    }
    return 0;
}

// Checks the range only; an index that passes may name an entry that was never filled.
bool ValidIndex(const FI_HSH *table, uint32_t index) { return index >= kFirstIndex && index < table->slotCount; }

} // namespace

size_t FiHshGetAdmSize(uint32_t n, int) { return kHeaderReserve + 24 * static_cast<size_t>(n) + BucketBytes(n); }

FI_RC FiHshInit(void *block, uint32_t n, uint32_t keyLength, int, FI_HSH **handle) {
    if (reinterpret_cast<uintptr_t>(block) % 8 != 0 || n < 2)
        return FI_EINVARG;
    FI_HSH *table = static_cast<FI_HSH *>(block);
    *handle = table;
    table->keyLength = keyLength;
    table->capacity = n;
    table->slotCount = n + 2;
    table->bucketCount = BucketCount(n);
    // The parts are kept as distances from the block's start and must be set before Buckets and
    // Entries are first called below.
    table->bucketArray = FiRound8(sizeof(FI_HSH));
    table->entryArray = table->bucketArray + BucketBytes(n);
    std::memset(Buckets(table), 0, BucketBytes(n));
    Entry *entries = Entries(table);
    std::memset(entries, 0, sizeof(Entry) * table->slotCount);
    // Links the free entries in ascending order: for n = 3 there are 5 slots, and the list runs 2,
    // 3, 4, 0.
    for (uint32_t i = kFirstIndex; i < table->slotCount; ++i)
        entries[i].next = i + 1 < table->slotCount ? i + 1 : 0;
    table->freeHead = kFirstIndex;
    return FI_OK;
}

FI_RC FiHshFind(FI_HSH *table, const void *key, uint32_t *index) {
    uint32_t predecessor = 0;
    *index = Lookup(table, key, &predecessor);
    return *index != 0 ? FI_OK : FI_ENOTFOUND;
}

FI_RC FiHshInsert(FI_HSH *table, const void *key, void *value, uint32_t *index) {
    uint32_t predecessor = 0;
    // Searched before an entry is taken, so a duplicate key changes nothing in the table.
    if (Lookup(table, key, &predecessor) != 0) {
        *index = 0;
        return FI_EEXISTS;
    }
    uint32_t taken = table->freeHead;
    if (taken == 0)
        return FI_ENOMEM;
    Entry *entries = Entries(table);
    // A reference, because the bucket is read as the new entry's successor and then overwritten
    // with the new index; the new entry thus heads its chain.
    uint32_t &bucket = Buckets(table)[Bucket(table, key)];
    // Has to come before the assignment below, which overwrites the link to the next free entry.
    table->freeHead = entries[taken].next;
    entries[taken] = {bucket, key, value};
    bucket = taken;
    *index = taken;
    return FI_OK;
}

FI_RC FiHshRemove(FI_HSH *table, uint32_t index) {
    if (!ValidIndex(table, index))
        return FI_EINVARG;
    Entry *entries = Entries(table);
    if (entries[index].key == nullptr)
        return FI_ENOTFOUND; // never used
    uint32_t predecessor = 0;
    // The index alone does not tell which entry precedes it, so the chain is searched again by the
    // stored key.
    uint32_t found = Lookup(table, entries[index].key, &predecessor);
    if (found == 0)
        return FI_ENOTFOUND;
    if (predecessor != 0)
        entries[predecessor].next = entries[found].next;
    else
        Buckets(table)[Bucket(table, entries[found].key)] = entries[found].next;
    // The link is reused for the free list only after the chain has been closed around the entry.
    // The freed index goes to the front and is the next one handed out.
    entries[found].next = table->freeHead;
    table->freeHead = found;
    return FI_OK;
}

// Null comes back for an index out of range, but also where a null value was stored.
void *FiHshValue(FI_HSH *table, uint32_t index) {
    return ValidIndex(table, index) ? Entries(table)[index].value : nullptr;
}
