// Handle table and work areas of the compression library.
#include "cs/cshandle.h"

#include <cstdlib>

#include "base/thr/thr.h"
#include "cs/cslib.h"

CsWorkArea *CsHandle[CS_HANDLE_SLOTS];
int CsHandleInUse[CS_HANDLE_SLOTS];
std::uint32_t CsHandleUseCount[CS_HANDLE_SLOTS];
int CsAlgorithm[CS_HANDLE_SLOTS];
std::int32_t CsHandleSumUse;
THR_CS CsLock;
int g_cs_debug;

namespace {

// A released slot keeps its work area only while it is used often: more than
// this many takings of the slot itself ...
constexpr std::uint32_t CACHE_MIN_SLOT_USES = 9;
// ... and either few takings in all, or at least 1/128 of all takings.
constexpr std::int32_t CACHE_FEW_TOTAL_USES = 256;
constexpr std::int32_t CACHE_SHARE_DIVISOR = 128;

bool SlotIndexValid(int slot) { return slot >= 0 && slot < CS_HANDLE_SLOTS; }

// Counts one more taking of a slot.  The sum is signed and may wrap below
// zero after 2^31 takings; the search resets all counts then.
void CountUse(int slot) {
    CsHandleUseCount[slot] += 1;
    CsHandleSumUse = static_cast<std::int32_t>(static_cast<std::uint32_t>(CsHandleSumUse) + 1u);
}

CsWorkArea *NewWorkArea() {
    auto *wa = static_cast<CsWorkArea *>(std::malloc(sizeof(CsWorkArea)));
    if (wa != nullptr) {
        wa->stream = CsStreamRecord{};
    }
    return wa;
}

// Frees what a stream abandoned before its end still holds, then the area.
void DeleteWorkArea(CsWorkArea *wa) {
    CRC32FreeHandle(wa->stream.origCrc);
    CRC32FreeHandle(wa->stream.comprCrc);
    std::free(wa->stream.frameBuf);
    std::free(wa);
}

// Marks a slot free again under the lock; the lock's own result.
int MarkFree(int slot) {
    int rc = CsLockHandleTable();
    if (rc != 0) {
        return rc;
    }
    CsHandleInUse[slot] = 0;
    return CsUnlockHandleTable();
}

bool KeepWorkAreaOnRelease(int slot) {
    if (slot < CS_FIRST_SEARCHED_SLOT) {
        return true;
    }
    if (CsHandle[slot - 1] == nullptr || CsHandleUseCount[slot] <= CACHE_MIN_SLOT_USES) {
        return false;
    }
    return CsHandleSumUse <= CACHE_FEW_TOTAL_USES ||
           CsHandleUseCount[slot] >= static_cast<std::uint32_t>(CsHandleSumUse / CACHE_SHARE_DIVISOR);
}

} // namespace

int CsLockHandleTable() { return ThrCSLock(&CsLock); }

int CsUnlockHandleTable() { return ThrCSUnlock(&CsLock); }

int CsOpenHandle(int slot) {
    if (CsLockHandleTable() != 0) {
        return CS_RC_LOCK_FAILED;
    }
    if (CsHandleInUse[slot] != 0) {
        return CsUnlockHandleTable() != 0 ? CS_RC_UNLOCK_FAILED : 0;
    }
    CountUse(slot);
    CsHandleInUse[slot] = 1;
    if (CsUnlockHandleTable() != 0) {
        return CS_RC_UNLOCK_FAILED;
    }
    if (CsHandle[slot] != nullptr) {
        return 0;
    }
    CsHandle[slot] = NewWorkArea();
    if (CsHandle[slot] == nullptr) {
        MarkFree(slot);
        return CS_RC_NO_MEMORY;
    }
    return 1;
}

int CsSearchNewHandle() {
    if (CsLockHandleTable() != 0) {
        return CS_RC_LOCK_FAILED;
    }
    int slot = CS_FIRST_SEARCHED_SLOT;
    while (slot < CS_HANDLE_SLOTS && CsHandleInUse[slot] != 0) {
        ++slot;
    }
    if (slot == CS_HANDLE_SLOTS) {
        return CsUnlockHandleTable() != 0 ? CS_RC_UNLOCK_FAILED : CS_RC_NO_FREE_HANDLE;
    }
    CsHandleInUse[slot] = 1;
    if (CsUnlockHandleTable() != 0) {
        return CS_RC_UNLOCK_FAILED;
    }
    if (CsHandle[slot] == nullptr) {
        CsHandle[slot] = NewWorkArea();
        if (CsHandle[slot] == nullptr) {
            MarkFree(slot);
            return CS_RC_NO_MEMORY;
        }
    }
    // The counts are shared by every thread: reset and counted under the
    // table's lock.
    if (CsLockHandleTable() != 0) {
        return CS_RC_LOCK_FAILED;
    }
    if (CsHandleSumUse < 0) {
        CsHandleSumUse = 0;
        for (std::uint32_t &count : CsHandleUseCount) {
            count = 0;
        }
    }
    CountUse(slot);
    if (CsUnlockHandleTable() != 0) {
        return CS_RC_UNLOCK_FAILED;
    }
    return CS_FIRST_HANDLE + slot;
}

int CsFreeHandle(int slot) {
    if (!KeepWorkAreaOnRelease(slot) && CsHandle[slot] != nullptr) {
        DeleteWorkArea(CsHandle[slot]);
        CsHandle[slot] = nullptr;
    }
    return MarkFree(slot);
}

CsWorkArea *CsHandleWorkArea(int handle) {
    int slot = handle - CS_FIRST_HANDLE;
    if (!SlotIndexValid(slot) || CsHandleInUse[slot] == 0) {
        return nullptr;
    }
    return CsHandle[slot];
}

CsWorkArea *CsBeginCall(int handle, int *read, int *written) {
    *read = 0;
    *written = 0;
    return CsHandleWorkArea(handle);
}

int CsSettleResult(CsStreamRecord &rec, int inLen, int outLen, int rc, bool lzh) {
    if (inLen == 0 && rec.lastResult == CS_RC_NEED_INPUT && rc == CS_RC_NEED_INPUT && lzh) {
        return CS_RC_EXPECT_INPUT;
    }
    if (outLen == 0 && rec.lastResult == CS_RC_OUTPUT_FULL) {
        return CS_RC_EXPECT_OUTPUT;
    }
    rec.lastResult = rc;
    return rc;
}

int CsRGetHandle(int *handle) {
    int rc = CsSearchNewHandle();
    *handle = rc;
    return rc < 0 ? rc : 0;
}

int CsRCloseHandle(int handle) {
    int slot = handle - CS_FIRST_HANDLE;
    return SlotIndexValid(slot) ? CsFreeHandle(slot) : 0;
}

int CsRCloseAllHandles() {
    int rc = 0;
    for (int slot = CS_FIRST_SEARCHED_SLOT; slot < CS_HANDLE_SLOTS; ++slot) {
        rc = CsFreeHandle(slot);
    }
    return rc;
}

int CsTestValidHandle(int handle) { return CsHandleWorkArea(handle) != nullptr ? 1 : 0; }

int CsRGetStorageSize() { return 0; }
