// rscpcoc.h - the activation's object cache: images of recently activated
// converter objects, so that activating the same converter again is one
// copy without touching the cache area or its semaphore.
//
// Entries are found by the object key (rscpGetCObjKey), whose last four
// bytes hold the area's generation: after a reorganisation no older entry
// matches any more.  The cache size comes from the profile parameter
// "rscp/CActivate/cache/size" (default 10, at most 15, 0 switches the
// cache off), read once at the first store.  Process-wide and unlocked.
#ifndef RSCP_RSCPCOC_H
#define RSCP_RSCPCOC_H

#include <cstdint>

#include "rscp/rscpc.h"
#include "rscp/rscptrace.h"

constexpr int RSCP_LAST_OBJECTS = 15;

struct rscpLastObject_t {
    unsigned char key[RSCP_COBJ_KEY];
    rscpCObj_t object;
    uint32_t hits;
};

extern rscpLastObject_t hLastObjects[RSCP_LAST_OBJECTS];
extern int32_t hLastObjectCnt; // entries in use, the first ones
extern int32_t hLastObjectMax; // -1 until the profile was read, then 0..15

// The entry of the object's key under the area's current generation: the
// image replaces the whole object and true is returned.  A hit counts one
// "clone CActivate" in the pending statistics.
bool rscpIObjCacheLookup(rscpCObj_t *object);
// Keeps an image of an activated object under its own generation; objects
// of the language-dependent methods are never kept.
void rscpIObjCacheStore(const rscpCObj_t &object);
// One line per entry in use, in entry order, through writeLastObjCacheRow.
void rscpIObjCacheList(rscpTraceFunction_t *writer);

#endif
