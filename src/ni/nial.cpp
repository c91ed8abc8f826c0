// nial.cpp - the accept list: creation and release, the lookup with its
// reuse of friendly entries, the count of accepted and closed connections,
// reclassification and the copy for callers.
#include "ni/nial.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

// Limits how many connections each remote peer may hold, by the class stored in its table entry.
// NiAlInit publishes the table, NiIAlCheckAccept finds or makes the peer's entry and counts the
// connection, and NiIAlUncount takes it off again. The handle's mAccListCounted flag links the
// two, so a connection is counted down only if it was counted up. Entries fill the table from the
// front without gaps, and lookups stop at the first free one. A caller of NiIAlFindEntry keeps the
// mutex until it has filled a new entry.
NI_AL_ENTRY *niAcceptList;
uint32_t niAcceptListSize;
uint16_t niAlMaxUnkConns, niAlMaxFriConns, niAlMaxSusConns;
THR_MTX accListMutex;

namespace {

constexpr uint32_t kCursorStart = 0xFFFFFFFF; // the first scan starts at 0
uint32_t g_cursor = kCursorStart;
std::once_flag g_mutexMade;

constexpr const char *kChangeName = "NiAlChangeType";
constexpr const char *kTypeCondition = "newEntryType != NI_AL_TYPE_FRIENDLY && newEntryType != NI_AL_TYPE_SUSPICIOUS "
                                       "&& newEntryType != NI_AL_TYPE_INVADER";

class AlLock {
  public:
    AlLock() { NiIAlLock(); }
    ~AlLock() { NiIAlUnlock(); }
    AlLock(const AlLock &) = delete;
    AlLock &operator=(const AlLock &) = delete;
};

// Read without the mutex; the acquire load pairs with the release store in NiAlInit, so a thread
// that sees the pointer also sees the size and limits stored before it. The answer can be outdated
// at once, so NiIAlFindEntry tests again under the lock.
bool ListExists() { return __atomic_load_n(&niAcceptList, __ATOMIC_ACQUIRE) != nullptr; }

NI_RC NotInitialized(const char *name) {
    return NI_FAIL(NIECALL, tf, NI_LINE_ERR, "%s: accept list not initialized", name);
}

// Unknown is refused because only accepting a new peer gives that class, and FREE because it would
// cut the used part of the list short.
bool ClassifiesPeer(unsigned char type) {
    return type == NI_AL_TYPE_FRIENDLY || type == NI_AL_TYPE_SUSPICIOUS || type == NI_AL_TYPE_INVADER;
}

// The limits are checked from the smallest class up, so that the message
// names the pair that is out of order.
NI_RC CheckLimits(const char *name, uint32_t size, uint16_t unk, uint16_t fri, uint16_t sus) {
    if (size < NI_AL_MIN_SIZE)
        return NI_PARAM_INVALID(name, "addrListSize < 10");
    if (unk < 1)
        return NI_PARAM_INVALID(name, "maxUnknownConns < 1");
    if (fri < 1)
        return NI_PARAM_INVALID(name, "maxFriendlyConns < 1");
    if (sus < 1)
        return NI_PARAM_INVALID(name, "maxSuspiciousConns < 1");
    // Together the two comparisons give suspicious <= unknown <= friendly. With unknown 10,
    // friendly 20 and suspicious 15 this one fails, although 15 is below the friendly limit.
    if (sus > unk)
        return NI_PARAM_INVALID(name, "maxSuspiciousConns > maxUnknownConns");
    if (unk > fri)
        return NI_PARAM_INVALID(name, "maxUnknownConns > maxFriendlyConns");
    return QOR_O_K;
}

NI_RC MallocFailed(const char *name, size_t bytes) {
    NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: malloc failed for %d bytes", name, static_cast<int>(bytes));
    NI_SYSERR(tf, "%s: malloc failed for %d bytes\n", name, static_cast<int>(bytes));
    return NIEINTERN;
}

// A full list: the first friendly entry without connections after the
// cursor, else the first friendly one seen; -1 without friendly entries.
int ReuseFriendly(const char *name) {
    int used = -1;
    uint32_t pos = g_cursor;
    for (uint32_t n = 0; n < niAcceptListSize; ++n) {
        // kCursorStart + 1 wraps to 0, which gives the first scan its start. Later the step goes
        // round the end: with 10 entries and the cursor at 9, 10 >= 10 gives slot 0. The loop sees
        // each slot once.
        pos = pos + 1 >= niAcceptListSize ? 0 : pos + 1;
        if (niAcceptList[pos].type != NI_AL_TYPE_FRIENDLY)
            continue;
        if (niAcceptList[pos].connCount == 0) {
            g_cursor = pos;
            return static_cast<int>(pos);
        }
        if (used < 0)
            used = static_cast<int>(pos);
    }
    if (used >= 0) {
        NI_TRC(tf, 2, "%s: return used friendly slot %d\n", name, used);
        // This entry still has connections. Once the caller overwrites it, their closing may find
        // no entry to count down, which NiIAlUncount tolerates.
        g_cursor = static_cast<uint32_t>(used);
    } else {
        NI_TRC(tf, 2, "%s: no free slot found (max=%d)\n", name, static_cast<int>(niAcceptListSize));
    }
    return used;
}

// What accepting decided about a peer with an entry.
enum class Verdict { COUNTED, UNCOUNTED, AT_LIMIT, INVADER, BAD_TYPE };

Verdict Admit(NI_AL_ENTRY *entry, uint16_t *limit) {
    switch (entry->type) {
    case NI_AL_TYPE_UNKNOWN:
        *limit = niAlMaxUnkConns;
        break;
    case NI_AL_TYPE_FRIENDLY:
        *limit = niAlMaxFriConns;
        break;
    case NI_AL_TYPE_SUSPICIOUS:
        *limit = niAlMaxSusConns;
        break;
    case NI_AL_TYPE_INVADER:
        return Verdict::INVADER;
    default:
        return Verdict::BAD_TYPE;
    }
    // Compared before the increment: with a limit of 3, counts 0 to 2 are admitted and 3 is
    // refused. The limit is 16 bits wide too, so the count cannot wrap.
    if (entry->connCount >= *limit)
        return Verdict::AT_LIMIT;
    ++entry->connCount;
    return Verdict::COUNTED;
}

const char *ClassWord(unsigned char type) {
    switch (type) {
    case NI_AL_TYPE_FRIENDLY:
        return "friendly";
    case NI_AL_TYPE_SUSPICIOUS:
        return "suspicious";
    default:
        return "unknown";
    }
}

} // namespace

void NiIAlLock() {
    // Threads that lock for the first time together still make the mutex only once, and wait until
    // it is ready.
    std::call_once(g_mutexMade, [] { ThrMtxInit(&accListMutex, "accListMutex"); });
    ThrMtxLock(&accListMutex);
}

void NiIAlUnlock() { ThrMtxUnlock(&accListMutex); }

int NiIAlFindEntry(const NI_NODEADDR *pPeerAddr, unsigned char allocate, unsigned char *pNewEntry) {
    const char *name = "NiIAlFindEntry";
    if (pNewEntry != nullptr)
        *pNewEntry = 0;
    // The list may have been released since the caller looked without the mutex. NiIAlCheckAccept
    // then gets -1 and accepts the peer uncounted.
    if (niAcceptList == nullptr || niAcceptListSize == 0) {
        if (allocate != 0)
            NI_TRC(tf, 2, "%s: no free slot found (max=%d)\n", name, 0);
        return -1;
    }
    uint32_t i = 0;
    // Slots are handed out in order and no function here sets one back to FREE, so the first free
    // entry ends the search and is also the slot for a new peer.
    for (; i < niAcceptListSize && niAcceptList[i].type != NI_AL_TYPE_FREE; ++i) {
        if (std::memcmp(niAcceptList[i].addr.addr, pPeerAddr->addr, sizeof pPeerAddr->addr) == 0)
            return static_cast<int>(i);
    }
    if (allocate == 0)
        return -1;
    // With 10 entries, i = 9 hands out the last free slot and warns, while i = 10 means a full
    // list and turns to ReuseFriendly, which may give -1.
    int found = static_cast<int>(i);
    if (i == niAcceptListSize) {
        found = ReuseFriendly(name);
    } else if (i + 1 == niAcceptListSize) {
        NI_WARN(tf, "%s: last free accept list entry in use (%d)\n", name, static_cast<int>(niAcceptListSize));
    }
    // The slot is not written here. Until the caller stores the new entry it is still free or
    // still the old peer's, so both steps belong under one lock.
    if (found >= 0 && pNewEntry != nullptr)
        *pNewEntry = 1;
    return found;
}

bool NiIAlCheckAccept(NITAB *pHdl) {
    const char *name = "NiIAlCheckAccept";
    const NI_NODEADDR *peer = &pHdl->con.mPeerAddr;
    if (!ListExists() || NiILocalCheck(peer, pHdl->mpTrcFile, 1) == 1)
        return true;
    Verdict verdict = Verdict::UNCOUNTED;
    uint16_t limit = 0;
    int index;
    unsigned char type = NI_AL_TYPE_FREE;
    {
        AlLock lock;
        unsigned char isNew = 0;
        index = NiIAlFindEntry(peer, 1, &isNew);
        if (index >= 0 && isNew != 0) {
            // No limit is checked for a new peer, since CheckLimits guarantees at least 1 and the
            // count starts at 1. On a reused slot this replaces the former peer's class and count.
            niAcceptList[index] = NI_AL_ENTRY{*peer, NI_AL_TYPE_UNKNOWN, 1};
            verdict = Verdict::COUNTED;
        } else if (index >= 0) {
            type = niAcceptList[index].type;
            verdict = Admit(&niAcceptList[index], &limit);
        }
        // Set in the same locked section as the count, so that NiIAlUncount and NiAlChangeType
        // know there is one connection to take off.
        if (verdict == Verdict::COUNTED)
            pHdl->con.mAccListCounted = 1;
    }
    char text[NI_NODEADDR_STR_LEN];
    NiAddrToStr2(peer, text, sizeof text, 1);
    switch (verdict) {
    case Verdict::AT_LIMIT:
        NI_TRC(pHdl->mpTrcFile, 2, "%s: connection rejected (%s peer %s; max=%d)\n", name, ClassWord(type), text,
               limit);
        return false;
    case Verdict::INVADER:
        NI_TRC(pHdl->mpTrcFile, 2, "%s: connection rejected (invader peer %s)\n", name, text);
        return false;
    case Verdict::BAD_TYPE:
        NI_ERR(pHdl->mpTrcFile, "%s: unknown type of slot %d (type=%d)\n", name, index, type);
        return true;
    default:
        return true;
    }
}

void NiIAlUncount(NITAB *pHdl) {
    if (pHdl->con.mAccListCounted == 0)
        return;
    AlLock lock;
    int index = NiIAlFindEntry(&pHdl->con.mPeerAddr, 0, nullptr);
    // The entry is missing if the list was released or the slot went to another peer, and a newer
    // entry may hold a smaller count. The test for 0 keeps the 16-bit count from wrapping to
    // 65535.
    if (index >= 0 && niAcceptList[index].connCount > 0)
        --niAcceptList[index].connCount;
    pHdl->con.mAccListCounted = 0;
}

void NiIAlFree() {
    AlLock lock;
    std::free(niAcceptList);
    __atomic_store_n(&niAcceptList, nullptr, __ATOMIC_RELEASE);
    niAcceptListSize = 0;
    niAlMaxUnkConns = niAlMaxFriConns = niAlMaxSusConns = 0;
}

NI_RC NiAlInit(uint32_t addrListSize, uint16_t maxUnknownConns, uint16_t maxFriendlyConns,
               uint16_t maxSuspiciousConns) {
    const char *name = "NiAlInit";
    AlLock lock;
    if (niAcceptList != nullptr)
        return NI_FAIL(NIECALL, tf, NI_LINE_ERR, "%s: accept list already initialized", name);
    NI_RC rc = CheckLimits(name, addrListSize, maxUnknownConns, maxFriendlyConns, maxSuspiciousConns);
    if (rc != QOR_O_K)
        return rc;
    // calloc zeroes the entries, and type 0 is NI_AL_TYPE_FREE, so the new list starts out empty
    // without a loop.
    auto *list = static_cast<NI_AL_ENTRY *>(std::calloc(addrListSize, sizeof(NI_AL_ENTRY)));
    if (list == nullptr) {
        size_t bytes = static_cast<size_t>(addrListSize) * sizeof(NI_AL_ENTRY);
        NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: malloc failed for %d bytes", name, static_cast<int>(bytes));
        NI_SYSERR(tf, "%s: malloc failed for %d bytes (%d)\n", name, static_cast<int>(bytes),
                  static_cast<int>(addrListSize));
        return NIEINTERN;
    }
    niAcceptListSize = addrListSize;
    niAlMaxUnkConns = maxUnknownConns;
    niAlMaxFriConns = maxFriendlyConns;
    niAlMaxSusConns = maxSuspiciousConns;
    g_cursor = kCursorStart;
    __atomic_store_n(&niAcceptList, list, __ATOMIC_RELEASE);
    NI_TRC(tf, 1, "%s: accept list initialized (size=%d; max conns: %d/%d/%d)\n", name, static_cast<int>(addrListSize),
           maxUnknownConns, maxFriendlyConns, maxSuspiciousConns);
    return QOR_O_K;
}

NI_RC NiAlRelease() {
    {
        // The lock has to end with this block, because NiIAlFree takes the mutex itself.
        AlLock lock;
        if (niAcceptList == nullptr)
            return NotInitialized("NiAlRelease");
    }
    NiIAlFree();
    return QOR_O_K;
}

NI_RC NiAlChangeType(NI_HDL hdl, unsigned char newEntryType) {
    NITAB *pHdl;
    if (NiICheckHdl(hdl, kChangeName, &pHdl) != QOR_O_K)
        return NIEINVAL;
    if (pHdl->mType == NI_LISTEN)
        return NI_PARAM_INVALID(kChangeName, "pHdl->mType == NI_LISTEN");
    if (pHdl->mType == NI_RI_LISTEN)
        return NI_PARAM_INVALID(kChangeName, "pHdl->mType == NI_RI_LISTEN");
    if (!ClassifiesPeer(newEntryType))
        return NI_PARAM_INVALID(kChangeName, kTypeCondition);
    // Nothing is counted for a local peer, for one accepted without an entry or for a handle
    // already reclassified; the call then succeeds without changing an entry.
    if (pHdl->con.mAccListCounted == 0)
        return QOR_O_K;
    AlLock lock;
    if (niAcceptList == nullptr)
        return NotInitialized(kChangeName);
    int index = NiIAlFindEntry(&pHdl->con.mPeerAddr, 0, nullptr);
    if (index >= 0) {
        NI_AL_ENTRY &entry = niAcceptList[index];
        entry.type = newEntryType;
        // An unknown peer with one connection that turns friendly is left with count 0, and so is
        // among the first to be reused in a full list. Clearing the flag keeps the close from
        // counting the same connection down twice.
        if (entry.connCount > 0)
            --entry.connCount;
        pHdl->con.mAccListCounted = 0;
    }
    return QOR_O_K;
}

NI_RC NiAlChangeType2(const NI_NODEADDR *pPeerAddr, unsigned char newEntryType, unsigned char allocate) {
    if (pPeerAddr == nullptr)
        return NI_PARAM_INVALID(kChangeName, "pPeerAddr == NULL");
    if (NiILocalCheck(pPeerAddr, tf, 1) == 1)
        return NI_PARAM_INVALID(kChangeName, "NiILocalCheck(pPeerAddr, &tf) == TRUE");
    if (!ClassifiesPeer(newEntryType))
        return NI_PARAM_INVALID(kChangeName, kTypeCondition);
    AlLock lock;
    if (niAcceptList == nullptr)
        return NotInitialized(kChangeName);
    unsigned char isNew = 0;
    int index = NiIAlFindEntry(pPeerAddr, allocate, &isNew);
    // An existing entry keeps its count and changes only its class. With no entry and allocate 0,
    // or a full list without friendly entries, index is -1 and the call still returns success.
    if (index >= 0 && isNew != 0)
        niAcceptList[index] = NI_AL_ENTRY{*pPeerAddr, newEntryType, 0};
    else if (index >= 0)
        niAcceptList[index].type = newEntryType;
    return QOR_O_K;
}

NI_RC NiAlGetList(NI_NODEADDR **ppPeerAddrList, unsigned char **ppEntryTypeList, uint16_t **ppConnCountList,
                  uint32_t *pListSize) {
    const char *name = "NiAlGetList";
    if (ppPeerAddrList == nullptr)
        return NI_PARAM_INVALID(name, "ppPeerAddrList == NULL");
    if (ppEntryTypeList == nullptr)
        return NI_PARAM_INVALID(name, "ppEntryTypeList == NULL");
    if (pListSize == nullptr)
        return NI_PARAM_INVALID(name, "pListSize == NULL");
    AlLock lock;
    if (niAcceptList == nullptr)
        return NotInitialized(name);
    size_t size = niAcceptListSize;
    auto *addrs = static_cast<NI_NODEADDR *>(std::malloc(size * sizeof(NI_NODEADDR)));
    auto *types = static_cast<unsigned char *>(std::malloc(size));
    auto *counts = ppConnCountList != nullptr ? static_cast<uint16_t *>(std::malloc(size * sizeof(uint16_t))) : nullptr;
    // counts is also null when the caller did not ask for it, so that case is kept apart from a
    // failed allocation.
    bool countsMissing = ppConnCountList != nullptr && counts == nullptr;
    size_t missing = 0; // bytes of the first array that could not be had
    if (addrs == nullptr)
        missing = size * sizeof(NI_NODEADDR);
    else if (types == nullptr)
        missing = size;
    else if (countsMissing)
        missing = size * sizeof(uint16_t);
    if (missing != 0) {
        // free ignores null pointers, so whichever arrays were obtained are released. The caller's
        // pointers become null, while *pListSize stays untouched.
        std::free(addrs);
        std::free(types);
        std::free(counts);
        *ppPeerAddrList = nullptr;
        *ppEntryTypeList = nullptr;
        if (ppConnCountList != nullptr)
            *ppConnCountList = nullptr;
        return MallocFailed(name, missing);
    }
    // The mutex is held through the copy, so the result shows one state of the list. For an empty
    // list the arrays still exist and *pListSize is 0.
    uint32_t used = 0;
    for (; used < size && niAcceptList[used].type != NI_AL_TYPE_FREE; ++used) {
        addrs[used] = niAcceptList[used].addr;
        types[used] = niAcceptList[used].type;
        if (counts != nullptr)
            counts[used] = niAcceptList[used].connCount;
    }
    *ppPeerAddrList = addrs;
    *ppEntryTypeList = types;
    if (ppConnCountList != nullptr)
        *ppConnCountList = counts;
    *pListSize = used;
    return QOR_O_K;
}
