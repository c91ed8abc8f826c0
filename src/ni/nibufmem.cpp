// nibufmem.cpp - message buffers of the buffered layer: allocated with
// their data behind the header, duplicated by reference, or wrapped around
// the caller's memory; reference counts and the accounting of buffer space.
#include <cstdlib>
#include <cstring>

#include "ni/nibuf.h"

// Manages the headers that describe message memory and one process-wide total of the space behind
// them. A root buffer, allocated or wrapped, carries the reference count; a duplicate is a header
// of its own that points to the root and shares its bytes. NiBufFree drops the root's count, and
// at zero ReleaseRoot frees the block, gives it back to its pool or calls the release function.
// NiBufIInit has to run first, since counting and accounting take the locks it creates. Buffered
// handles get and fill their buffers through NiBufICallAlloc and NiBufICopyTo.
uint32_t nibuf_userHeapSize;
// Zero means no limit. Passing it refuses no allocation: NiBufIAlloc traces it, and
// NiBufIHeapExhausted lets an out-queue report itself full.
uint32_t nibufp_warnUserHeapSize;
unsigned char nibuf_newWriteFlagModeOff;
// A marker known by its address, which stands in mpReadyIn for a ping answer or a received handle.
// It has no space of its own; whoever takes it clears the pointer and must not pass it to
// NiBufFree.
NIBUFFER NIPING_BUFFER;

namespace {

THR_MTX ref_section;  // "NI ref section": every refCount
THR_MTX heap_section; // "NI heap section": nibuf_userHeapSize
constexpr size_t kHeaderSize = sizeof(NIBUFFER);

NI_RC Invalid(const char *name, const char *cond) { return NI_PARAM_INVALID(name, cond); }

// The signed delta serves both directions: at 5000, a delta of -1460 leaves 3540.
void ChangeHeap(int64_t delta) {
    ThrMtxLock(&heap_section);
    nibuf_userHeapSize = static_cast<uint32_t>(nibuf_userHeapSize + delta);
    ThrMtxUnlock(&heap_section);
}

// Takes one reference of a root buffer; the count after it.
unsigned AddRef(NIBUFFER *root) {
    ThrMtxLock(&ref_section);
    unsigned count = ++root->refCount;
    ThrMtxUnlock(&ref_section);
    return count;
}

// Decrement and read share one lock, so when two threads drop the last two references, just one of
// them sees zero and releases the root.
unsigned DropRef(NIBUFFER *root) {
    ThrMtxLock(&ref_section);
    unsigned count = --root->refCount;
    ThrMtxUnlock(&ref_section);
    return count;
}

// A header for a duplicate or a wrapped buffer: no space of its own.
NI_RC NewHeader(NIBUFFER **pp) { return NiBufIAlloc(pp, 0, "NiBufadm"); }

// counted says whether this block's spaceLen was added to the heap total. It is false for
// duplicates and wrapped headers, whose spaceLen describes memory counted for the root or not at
// all; subtracting it would make the total too small.
void FreeBlock(NIBUFFER *buf, bool counted) {
    if (counted)
        ChangeHeap(-static_cast<int64_t>(buf->spaceLen));
    std::free(buf);
}

// The last reference of a root buffer is gone.
void ReleaseRoot(NIBUFFER *root) {
    if (root->type == NIBUF_TYPE_WRAP) {
        // The application's release function takes the header and its memory.
        NIBUFFER *own = root;
        // The count is already zero here. NiBufUnWrap can still take the header apart, because it
        // looks at the type and not at refCount.
        root->freeFunc(&own);
        return;
    }
    if (root->freeFunc != nullptr) {
        // A pooled buffer goes back to its owner, still allocated and counted.
        root->refCount = 1;
        // The owner gets the buffer as if fresh: one reference, no bytes, data back at the start
        // of space. freeFunc stays set, so the next last release comes here again.
        root->len = 0;
        root->data = root->space;
        NIBUFFER *own = root;
        root->freeFunc(&own);
        return;
    }
    FreeBlock(root, true);
}

} // namespace

NI_RC NiBufIInit() {
    ThrMtxInit(&ref_section, "NI ref section");
    ThrMtxInit(&heap_section, "NI heap section");
    // The variable counts by being set; its value is not looked at.
    if (std::getenv("NIBUF_NEW_WRITE_FLAG_MODE_OFF") != nullptr) {
        nibuf_newWriteFlagModeOff = 1;
        NI_TRC(tf, 1, "NiBufIInit: Write-Mode switched off\n");
    }
    return QOR_O_K;
}

NI_RC NiBufIExit() {
    // Runs while both locks still exist, so buffers freed on the way out can still be counted.
    if (pExtExitFunc != nullptr)
        pExtExitFunc();
    ThrMtxDelete(&ref_section);
    ThrMtxDelete(&heap_section);
    return QOR_O_K;
}

// True from the limit on: with a limit of 1000, a use of 999 leaves 1 and gives false, 1000 leaves
// 0 and gives true. The signed 64-bit difference turns negative beyond the limit, where an
// unsigned one would wrap to a large positive number.
bool NiBufIHeapExhausted() {
    ThrMtxLock(&heap_section);
    bool exhausted = nibufp_warnUserHeapSize != 0 &&
                     static_cast<int64_t>(nibufp_warnUserHeapSize) - static_cast<int64_t>(nibuf_userHeapSize) <= 0;
    ThrMtxUnlock(&heap_section);
    return exhausted;
}

// Header and data come from one malloc, so one free releases both. The header is zeroed, the data
// bytes are not. On failure *ppBuffer is left as it was.
NI_RC NiBufIAlloc(NIBUFFER **ppBuffer, uint32_t length, const char *text) {
    const char *name = "NiBufIAlloc";
    if (length > NIBUF_MAXALLOC) {
        NI_FAIL(NIETOO_BIG, tf, NI_LINE_NONE, "%s: required size too big (%d>%d)", name, static_cast<int>(length),
                static_cast<int>(NIBUF_MAXALLOC));
        NI_ERR(tf, "%s: called with len %d > NIBUF_MAXALLOC (%d)\n", name, static_cast<int>(length),
               static_cast<int>(NIBUF_MAXALLOC));
        return NIETOO_BIG;
    }
    ThrMtxLock(&heap_section);
    if (nibufp_warnUserHeapSize != 0 && nibufp_warnUserHeapSize < nibuf_userHeapSize)
        NI_TRC(tf, 2, "%s: Heap-space %u exhausted by %u bytes\n", name, nibufp_warnUserHeapSize,
               nibuf_userHeapSize - nibufp_warnUserHeapSize);
    // Counted before malloc, under the same lock as the check above, and taken back if malloc
    // fails.
    nibuf_userHeapSize += length;
    ThrMtxUnlock(&heap_section);
    auto *buf = static_cast<NIBUFFER *>(std::malloc(kHeaderSize + length));
    if (buf == nullptr) {
        ChangeHeap(-static_cast<int64_t>(length));
        return NI_FAIL(NIEINTERN, tf, NI_LINE_ERR, "%s: malloc failed for %d bytes", name,
                       static_cast<int>(kHeaderSize + length));
    }
    std::memset(static_cast<void *>(buf), 0, kHeaderSize);
    buf->refCount = 1;
    // space marks the start of the memory; data may move within it as bytes are used up, which is
    // why a reset goes back to space.
    buf->space = buf->data = reinterpret_cast<unsigned char *>(buf) + kHeaderSize;
    buf->spaceLen = length;
    buf->type = NIBUF_TYPE_ALLOC;
    NI_TRC(tf, 3, "%s: malloc %s, to %d bytes\n", name, text != nullptr ? text : "(unspecified)",
           static_cast<int>(length));
    *ppBuffer = buf;
    return QOR_O_K;
}

// With recycle set, the last NiBufFree returns the buffer to its owner; with null it goes to the
// heap. The sign check has to precede the cast, which would turn -1 into 4294967295.
NI_RC NiBufAlloc2(NIBUFFER **ppBuffer, int length, const char *text, NIBUF_FREE_FUNC recycle) {
    const char *name = "NiBufAlloc2";
    if (ppBuffer == nullptr)
        return Invalid(name, "ppBuffer == NULL");
    if (length < 0)
        return Invalid(name, "length < 0");
    NI_RC rc = NiBufIAlloc(ppBuffer, static_cast<uint32_t>(length), text);
    if (rc == QOR_O_K)
        (*ppBuffer)->freeFunc = recycle;
    return rc;
}

NI_RC NiBufAlloc(NIBUFFER **ppBuffer, int length, const char *text) {
    return NiBufAlloc2(ppBuffer, length, text, nullptr);
}

void NiBufFree(NIBUFFER **ppBuffer) {
    const char *name = "NiBufFree";
    if (ppBuffer == nullptr) {
        Invalid(name, "ppBuffer == NULL");
        return;
    }
    NIBUFFER *buf = *ppBuffer;
    if (buf == nullptr)
        return;
    *ppBuffer = nullptr;
    switch (buf->type) {
    case NIBUF_TYPE_ALLOC:
    case NIBUF_TYPE_WRAP: {
        unsigned count = DropRef(buf);
        if (count > 0)
            NI_TRC(tf, 2, "%s: ref %d for buf %p\n", name, static_cast<int>(count), static_cast<void *>(buf));
        else
            ReleaseRoot(buf);
        return;
    }
    case NIBUF_TYPE_DUP: {
        // The root is read before the header that holds it is freed. NiBufDup links to a root, not
        // to another duplicate, so the recursion goes one level deep.
        NIBUFFER *root = buf->origBuf;
        FreeBlock(buf, false);
        NiBufFree(&root);
        return;
    }
    default:
        FreeBlock(buf, false);
        return;
    }
}

// Frees past the pool: without its freeFunc an allocated buffer ends on the heap once the last
// reference goes. The type test matters because a duplicate keeps origBuf in the same union, and
// clearing it would lose the root; a wrapped buffer still needs its release function.
void NiBufFree2(NIBUFFER **ppBuffer) {
    const char *name = "NiBufFree2";
    if (ppBuffer == nullptr) {
        Invalid(name, "ppBuffer == NULL");
        return;
    }
    if (*ppBuffer == nullptr) {
        Invalid(name, "*ppBuffer == NULL");
        return;
    }
    if ((*ppBuffer)->type == NIBUF_TYPE_ALLOC)
        (*ppBuffer)->freeFunc = nullptr;
    NiBufFree(ppBuffer);
}

NI_RC NiBufWrap(NIBUFFER **ppBuffer, void *pData, int length, int spaceLen, NIBUF_FREE_FUNC pFreeFunc, void *usrPtr) {
    const char *name = "NiBufWrap";
    if (ppBuffer == nullptr)
        return Invalid(name, "ppBuffer == NULL");
    if (pData == nullptr)
        return Invalid(name, "pData == NULL");
    // Mandatory, because ReleaseRoot calls it without a test.
    if (pFreeFunc == nullptr)
        return Invalid(name, "pFreeFunc == NULL");
    if (length < 0)
        return Invalid(name, "length < 0");
    if (spaceLen < 0)
        return Invalid(name, "spaceLen < 0");
    if (length > spaceLen) {
        Invalid(name, "length > spaceLen");
        return NIETOO_BIG;
    }
    NIBUFFER *buf = nullptr;
    NI_RC rc = NewHeader(&buf);
    if (rc != QOR_O_K)
        return rc;
    buf->data = buf->space = static_cast<unsigned char *>(pData);
    buf->len = static_cast<uint32_t>(length);
    buf->spaceLen = static_cast<uint32_t>(spaceLen);
    buf->type = NIBUF_TYPE_WRAP;
    buf->freeFunc = pFreeFunc;
    buf->usrPtr = usrPtr;
    *ppBuffer = buf;
    return QOR_O_K;
}

// Returns the address given to NiBufWrap, hence space and not data, which may have moved. The
// header is freed whatever its count, so duplicates must be gone by then. A buffer of another type
// is left alone and gives null.
void *NiBufUnWrap(NIBUFFER **ppBuffer) {
    if (ppBuffer == nullptr || *ppBuffer == nullptr) {
        Invalid("NiBufUnWrap", ppBuffer == nullptr ? "ppBuffer == NULL" : "*ppBuffer == NULL");
        return nullptr;
    }
    NIBUFFER *buf = *ppBuffer;
    if (buf->type != NIBUF_TYPE_WRAP)
        return nullptr;
    void *memory = buf->space;
    FreeBlock(buf, false);
    *ppBuffer = nullptr;
    return memory;
}

void *NiBufGetPtr(NIBUFFER *pBuffer) {
    if (pBuffer == nullptr) {
        Invalid("NiBufGetPtr", "pBuffer == NULL");
        return nullptr;
    }
    return pBuffer->usrPtr;
}

NI_RC NiBufDup(NIBUFFER **ppBufferTo, NIBUFFER *pBufferFrom) {
    const char *name = "NiBufDup";
    if (ppBufferTo == nullptr)
        return Invalid(name, "ppBufferTo == NULL");
    if (pBufferFrom == nullptr)
        return Invalid(name, "pBufferFrom == NULL");
    NIBUFFER *root = pBufferFrom;
    while (root->type == NIBUF_TYPE_DUP)
        root = root->origBuf;
    if (root->type != NIBUF_TYPE_ALLOC && root->type != NIBUF_TYPE_WRAP)
        return NI_FAIL(NIEINTERN, tf, NI_LINE_ERR, "%s: invalid type %d", name, static_cast<int>(root->type));
    NIBUFFER *dup = nullptr;
    NI_RC rc = NewHeader(&dup);
    if (rc != QOR_O_K)
        return rc;
    // Taken after the header exists, so a failed allocation leaves the root's count unchanged.
    unsigned count = AddRef(root);
    NI_TRC(tf, 2, "%s: ref %d for buf %p\n", name, static_cast<int>(count), static_cast<void *>(root));
    *dup = *root;
    // The copy brought the root's type and freeFunc along; both are replaced here, origBuf sharing
    // the union with freeFunc. From now on the duplicate has its own data and len over the shared
    // bytes.
    dup->type = NIBUF_TYPE_DUP;
    dup->origBuf = root;
    dup->next = dup->prev = nullptr;
    *ppBufferTo = dup;
    return QOR_O_K;
}

NI_RC NiBufICallAlloc(NITAB *pHdl, NI_XHDL *pXhdl, NIBUFFER **ppBuffer, uint32_t length, const char *text) {
    const char *name = "NiBufICallAlloc";
    NI_RC rc = pXhdl->mpAllocFunc(ppBuffer, static_cast<int>(length), text);
    if (rc != QOR_O_K)
        return rc;
    NIBUFFER *buf = *ppBuffer;
    // The handle's allocator is a replaceable function, so its result is measured: asked for 1460
    // and given 1000, the buffer is freed and NIETOO_BIG returned. A larger one passes.
    if (buf->spaceLen < length) {
        NI_FAIL(NIETOO_BIG, tf, NI_LINE_NONE, "%s: retured buffer too small (%d<%d)", name,
                static_cast<int>(buf->spaceLen), static_cast<int>(length));
        char peer[NI_NODEADDR_STR_LEN + 8];
        NiIAddrPortText(&pHdl->con.mPeerAddr, &pHdl->con.mPeerPort, 0, peer, sizeof peer);
        NI_ERR(pHdl->mpTrcFile, "%s: allocfunc returned small buffer (%d<%d;hdl %d;peer=%s;local=%d)\n", name,
               static_cast<int>(buf->spaceLen), static_cast<int>(length), pHdl->mHdl, peer, 0);
        NiBufFree(ppBuffer);
        return NIETOO_BIG;
    }
    buf->data = buf->space;
    buf->len = 0;
    return QOR_O_K;
}

NI_RC NiBufICopyTo(NITAB *pHdl, NI_XHDL *pXhdl, NIBUFFER **ppBuffer, const void *src, uint32_t length) {
    const char *name = "NiBufICopyTo";
    auto *from = static_cast<const unsigned char *>(src);
    NIBUFFER *buf = *ppBuffer;
    // The bytes already lie in this buffer, so the view moves and nothing is copied. If 40 of 100
    // bytes were written, src is data + 40 and length 60: data moves up by 40 and len becomes 60.
    // On a duplicate this leaves the root's own view alone.
    if (buf != nullptr && from >= buf->space && from + length <= buf->space + buf->spaceLen) {
        buf->data = const_cast<unsigned char *>(from);
        buf->len = length;
        NI_TRC(tf, 3, "%s: Adjusting data in NIBUF len=%d\n", name, static_cast<int>(length));
        return QOR_O_K;
    }
    // For bytes from elsewhere a buffer that is too small is given up; one that is large enough is
    // reused and overwritten from its start.
    if (buf != nullptr && buf->spaceLen < length)
        NiBufFree(ppBuffer);
    if (*ppBuffer == nullptr) {
        NI_RC rc = NiBufICallAlloc(pHdl, pXhdl, ppBuffer, length, "NIBUF");
        if (rc != QOR_O_K)
            return rc;
    }
    buf = *ppBuffer;
    buf->data = buf->space;
    buf->len = length;
    if (length > 0)
        std::memcpy(buf->data, from, length);
    NI_TRC(tf, 3, "%s: save data in NIBUF len=%d\n", name, static_cast<int>(length));
    return QOR_O_K;
}
