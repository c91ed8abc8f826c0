// rscpcoc.cpp - the activation's object cache: lookup, store with the
// choice of a victim, the size from the profile, and the listing.
#include "rscp/rscpcoc.h"

#include <cstdlib>
#include <cstring>

#include "rscp/rscpccc.h"
#include "rscp/rscpcdmp.h"
#include "rscp/rscperr.h"
#include "rscp/rscphook.h"

// Keeps copies of activated converter objects in a fixed array, found again by comparing their
// keys. A lookup builds the key with the current reorganisation version and a store with the
// object's own timestamp, so entries of another generation no longer match. Entries 0 to
// hLastObjectCnt - 1 are in use, and a full cache overwrites the one that Victim picks by
// generation and hit count.
rscpLastObject_t hLastObjects[RSCP_LAST_OBJECTS];
int32_t hLastObjectCnt = 0;
// Negative until the first store that needs a slot reads the size from the profile.
int32_t hLastObjectMax = -1;

namespace {

constexpr char kSizeParameter[] = "rscp/CActivate/cache/size";
constexpr int32_t kDefaultSize = 10;
constexpr uint32_t kHalvingLimit = 100000; // a counter above it halves all
constexpr uint32_t kVictimLimit = 100003;  // counters from here are never chosen
constexpr int kGenerationByte = 12;        // the key's last four bytes
// Objects with one of these methods are never stored.
constexpr uint32_t kLanguageMethods[] = {5, 7, 9, 28, 34, 36, 38, 40};

uint32_t Generation(const unsigned char *key) {
    uint32_t g = 0;
    // Reads the low byte first, matching how rscpGetCObjKey writes it: 05 01 00 00 gives 261.
    for (int i = 3; i >= 0; --i)
        g = g << 8 | key[kGenerationByte + i];
    return g;
}

bool SameKey(const unsigned char *a, const unsigned char *b) { return std::memcmp(a, b, RSCP_COBJ_KEY) == 0; }

int32_t SizeFromProfile() {
    const char *value = rscpHook_qorgparam(kSizeParameter);
    if (value == nullptr)
        return kDefaultSize;
    // A sign or leading blank also falls back to the default. Text after the digits is ignored, so
    // "12x" gives 12.
    if (*value < '0' || *value > '9') {
        rscpITracef(1, "profile \"%s\": illegal value \"%-.50s\"", kSizeParameter, value);
        return kDefaultSize;
    }
    const long size = std::strtol(value, nullptr, 10);
    if (size == 0) {
        rscpITracef(1, "profile \"%s\": cache switched off.", kSizeParameter);
        return 0;
    }
    if (size > RSCP_LAST_OBJECTS) {
        rscpITracef(1, "profile \"%s\": %ld replaced with %ld", kSizeParameter, size,
                    static_cast<long>(RSCP_LAST_OBJECTS));
        return RSCP_LAST_OBJECTS;
    }
    return static_cast<int32_t>(size);
}

// The entry to overwrite in a full cache: the oldest generation below the
// object's, else the fewest hits (whose count is then taken from every
// entry, so that the survivors keep their lead); -1 for none.
int32_t Victim(uint32_t generation) {
    int32_t victim = -1;
    for (int32_t i = 0; i < hLastObjectCnt; ++i) {
        const uint32_t g = Generation(hLastObjects[i].key);
        if (g < generation && (victim < 0 || g < Generation(hLastObjects[victim].key)))
            victim = i;
    }
    if (victim >= 0)
        return victim;
    for (int32_t i = 0; i < hLastObjectCnt; ++i) {
        const uint32_t hits = hLastObjects[i].hits;
        if (hits < kVictimLimit && (victim < 0 || hits < hLastObjects[victim].hits))
            victim = i;
    }
    if (victim >= 0) {
        // Hits of 7, 3 and 9 become 4, 0 and 6. The victim has the smallest count, so no
        // subtraction goes below zero.
        const uint32_t taken = hLastObjects[victim].hits;
        for (int32_t i = 0; i < hLastObjectCnt; ++i)
            hLastObjects[i].hits -= taken;
    }
    return victim;
}

} // namespace

bool rscpIObjCacheLookup(rscpCObj_t *object) {
    unsigned char key[RSCP_COBJ_KEY];
    const uint32_t generation = rscpmp->reorg_version;
    rscpGetCObjKey(key, object, &generation);
    for (int32_t i = 0; i < hLastObjectCnt; ++i) {
        rscpLastObject_t &entry = hLastObjects[i];
        if (!SameKey(entry.key, key))
            continue;
        // At 100001 every count is halved, this one to 50000, which keeps their order roughly
        // intact.
        if (++entry.hits > kHalvingLimit)
            for (int32_t j = 0; j < hLastObjectCnt; ++j)
                hLastObjects[j].hits >>= 1;
        // A hit replaces the caller's whole object, including its substitution counter; a miss
        // leaves it unchanged.
        ++h_rscp_thr_data_ptr->pending.clone[0];
        *object = entry.object;
        return true;
    }
    return false;
}

void rscpIObjCacheStore(const rscpCObj_t &object) {
    for (uint32_t method : kLanguageMethods)
        if (object.method == method)
            return;
    unsigned char key[RSCP_COBJ_KEY];
    rscpGetCObjKey(key, &object, nullptr);
    for (int32_t i = 0; i < hLastObjectCnt; ++i)
        if (SameKey(hLastObjects[i].key, key))
            return;
    if (hLastObjectMax < 0)
        hLastObjectMax = SizeFromProfile();
    int32_t slot = hLastObjectCnt;
    // With size 0 no slot is free, Victim finds no entry and nothing is stored.
    if (hLastObjectCnt < hLastObjectMax)
        ++hLastObjectCnt;
    else if ((slot = Victim(object.timestamp)) < 0)
        return;
    rscpLastObject_t &entry = hLastObjects[slot];
    std::memcpy(entry.key, key, RSCP_COBJ_KEY);
    entry.object = object;
    // The copy starts without substitutions and with both last values at 0, while the two sets are
    // kept.
    entry.object.noof_subst = 0;
    rscpCSet2022(&entry.object, false, rscpCIn2022Set(&object), 0);
    rscpCSet2022(&entry.object, true, rscpCOut2022Set(&object), 0);
    entry.hits = 1;
}

void rscpIObjCacheList(rscpTraceFunction_t *writer) {
    for (int32_t i = 0; i < hLastObjectCnt; ++i) {
        rscpObjCacheRow_t row{i, hLastObjects[i].hits, writer};
        rscpCObjKeyDump(hLastObjects[i].key, writeLastObjCacheRow, &row);
    }
}
