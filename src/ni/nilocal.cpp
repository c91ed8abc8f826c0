// nilocal.cpp - the local-address check with its cached list of the
// host's addresses, the bind test, the non-local-bind setting and the
// host's own name.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "ni/nixxi.h"

// Decides whether an address belongs to this host and hands out the host's own name. NiLocalCheck
// and NiLocalCheck2 lead to NiILocalCheck, which settles loopback, any and link-local addresses
// before it turns to a bind or to the interface list. Socket creation, interface reading and the
// setting file paths go through the replaceable table niLHSys. The name, the cache interval and
// the cache's mutex are set up by NiILHInit, so EnsureInitialized has to succeed before they are
// used. The cached array is guarded by the list's mutex, while the refresh time and the
// non-local-bind state are read atomically.
const NI_LH_SYS NI_LH_SYS_DEFAULT = {SiSocketIPv4,
                                     SiSocketIPv6,
                                     NiPGetNodeAddrList,
                                     {"/proc/sys/net/ipv4/ip_nonlocal_bind", "/proc/sys/net/ipv6/ip_nonlocal_bind"}};
// A writable copy of the defaults; assigning NI_LH_SYS_DEFAULT to it puts the real services back.
NI_LH_SYS niLHSys = NI_LH_SYS_DEFAULT;
int32_t niNonLocalBindSet;
int64_t niLastTimeNonLocalBindChecked;

namespace {

// Starts empty with refresh time 0, so the first refresh is due at once.
NiILHAddrList msLocalCheckAddrListCache;
std::mutex g_initMutex; // NiILHInit and NiILHRelease
int32_t msInitialized;
char msHostName[NI_MAX_HOSTNAME_LEN];

constexpr uint32_t kDefaultInterval = 3;
// Serves as the first capacity and as the headroom added to the reported number when the array has
// to grow.
constexpr uint64_t kListGrowth = 64;
// The uncached and link-local paths read into a table of this many.
constexpr unsigned kLocalTable = 500;
constexpr int64_t kNonLocalBindRecheck = 60;

// Read without g_initMutex, which is why NiILHInit sets the flag only as its last step.
bool Initialized() { return ThrInt4Get(&msInitialized) != 0; }

// Initialises on first use; false (traced) when that fails.
bool EnsureInitialized(const char *name, CTRC_HDL trc, int *rc) {
    *rc = Initialized() ? QOR_O_K : NiILHInit();
    // Another thread may have been quicker.
    if (*rc == NIECALL)
        *rc = QOR_O_K;
    if (*rc != QOR_O_K)
        NI_ERR(trc, "%s: NiILHInit failed (rc=%d)\n", name, *rc);
    return *rc == QOR_O_K;
}

// Records the failure as NIEINTERN but hands rc back unchanged, so a caller can pass on the
// original code.
int ListReadFailed(const char *name, int rc, CTRC_HDL trc) {
    NI_FAIL(NIEINTERN, trc, NI_LINE_NONE, "%s: NiPGetNodeAddrList failed (rc=%d)", name, rc);
    NI_ERR(trc, "%s: NiPGetNodeAddrList failed (rc=%d)\n", name, rc);
    return rc;
}

// The first byte of a setting file as a digit; 0 when it cannot be read.
int ReadDigit(const char *path) {
    FILE *file = std::fopen(path, "r");
    if (file == nullptr)
        return 0;
    int c = std::fgetc(file);
    std::fclose(file);
    // A file holding "1" and a newline gives 1. An empty file gives 0, because EOF is not in the
    // digit range.
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

// Link-local addresses: only an interface that carries exactly this
// address makes it local; neither the bind test nor the cache is used.
unsigned char LinkLocalCheck(const NI_NODEADDR *addr, CTRC_HDL trc) {
    static const NI_NODEADDR kAllOnes = {
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    NI_NODEADDR table[kLocalTable];
    unsigned count = 0;
    // The 1 asks for link-local addresses too, which the list otherwise leaves out. A failed read
    // counts as an empty list, so the answer becomes "not local".
    if (niLHSys.nodeAddrList(table, nullptr, kLocalTable, 1, &count) != QOR_O_K)
        count = 0;
    NI_TRC(trc, 2, "found %d addresses\n", count);
    // The reported count may exceed the table, since addresses beyond the maximum are counted but
    // not stored. With 510 addresses only the first 500 are compared.
    for (unsigned i = 0; i < count && i < kLocalTable; ++i) {
        char text[NI_NODEADDR_STR_LEN];
        NI_TRC(trc, 2, "[%d] %s\n", i, NiAddrToStr2(&table[i], text, sizeof text, 1));
        if (NiAddrMatch(addr, &table[i], &kAllOnes) == 1) {
            NI_TRC(trc, 2, "-> addr found -> local addr\n");
            return 1;
        }
    }
    return 0;
}

// Local when a socket of the address's family can be bound to it.
unsigned char BindCheck(const NI_NODEADDR *addr, CTRC_HDL trc) {
    const char *name = "NiIBindLocalCheck";
    bool v4 = NiIIsIPv4Mapped(addr);
    SI_SOCK sock{};
    // The family must fit the address, because an IPv4 address arrives in its IPv6-mapped form and
    // is bound through an IPv4 socket.
    SI_RC sirc = v4 ? niLHSys.socketIPv4(SI_SOCK_DGRAM, &sock) : niLHSys.socketIPv6(SI_SOCK_DGRAM, &sock);
    char errText[128];
    if (sirc != SI_OK) {
        NI_FAIL(NIEINTERN, trc, NI_LINE_NONE, "%s: SiSocket failed (sirc=%d)", name, sirc);
        NI_ERR(trc, "%s: SiSocket failed (sirc=%d;%d-%s)\n", name, sirc, sock.lastError,
               SiGetErrorText(sock.lastError, errText, sizeof errText));
        return 0;
    }
    // In the mapped form the IPv4 address is the last 4 of the 16 bytes, hence the offset 12 and
    // length 4; an IPv6 address is passed whole.
    sirc = SiBind(&sock, v4 ? addr->addr + 12 : addr->addr, v4 ? 4 : 16, nullptr);
    if (sirc != SI_OK) {
        char text[NI_NODEADDR_STR_LEN];
        NI_TRC(trc, 3, "%s: SiBind failed (sirc=%d;%d-%s %s)\n", name, sirc, sock.lastError,
               SiGetErrorText(sock.lastError, errText, sizeof errText), NiAddrToStr2(addr, text, sizeof text, 1));
        // The error text is traced before the close, while sock.lastError still belongs to the
        // bind.
        SiClose(&sock);
        return 0;
    }
    SI_RC crc = SiClose(&sock);
    // The bind has already given the answer, so a failed close is traced and does not change it.
    if (crc != SI_OK)
        NI_TRC(trc, 2, "%s: SiClose returned with rc %d\n", name, crc);
    return 1;
}

// Compares with the cached list, or without a cache with the interfaces
// read now.
unsigned char ListCheck(const NI_NODEADDR *addr, CTRC_HDL trc) {
    NiILHAddrList &list = msLocalCheckAddrListCache;
    // Interval 0 means no cache, and the list object is then left untouched. Otherwise refresh
    // comes before contains, so that an empty or flushed list is filled before it is searched.
    if (list.interval() > 0) {
        if (list.refresh(static_cast<int64_t>(std::time(nullptr)), 0, trc) != QOR_O_K)
            return 0;
        return list.contains(addr, trc);
    }
    NI_NODEADDR table[kLocalTable];
    unsigned count = 0;
    // Link-local addresses are not requested here, as NiILocalCheck has already sent those to
    // LinkLocalCheck.
    int rc = niLHSys.nodeAddrList(table, nullptr, kLocalTable, 0, &count);
    if (rc != QOR_O_K) {
        ListReadFailed("NiIAddrListLocalCheck", rc, trc);
        return 0;
    }
    for (unsigned i = 0; i < count && i < kLocalTable; ++i)
        if (std::memcmp(&table[i], addr, sizeof *addr) == 0)
            return 1;
    return 0;
}

} // namespace

NiILHAddrList::~NiILHAddrList() {
    std::free(mAddrs);
    mAddrs = nullptr;
    mCount = mCapacity = 0;
    if (mMutexMade)
        ThrMtxDelete(&mMutex);
}

int NiILHAddrList::init(uint32_t interval) {
    const char *name = "NiILHAddrListLocal::init";
    // The mutex outlives a release of the module: made once, so that a
    // second start never re-creates it under a thread still inside it.
    if (!mMutexMade) {
        THR_RC trc = ThrMtxInit(&mMutex, "NILDHADDRLIST");
        if (trc != THR_ERR_OK) {
            NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: Lock initialization failed", name);
            NI_ERR(tf, "%s: Lock initialization failed: %s (%d)\n", name, ThrErrToStr(trc), trc);
            return NIEINTERN;
        }
        mMutexMade = true;
    }
    mInterval = interval;
    return QOR_O_K;
}

// Only the count and the time are reset. The array and its capacity stay, so the next refresh can
// fill the same memory again.
void NiILHAddrList::flush() {
    NI_TRC(tf, 2, "%s: Clearing list of local addresses\n", "NiILHAddrListLocal::flush");
    if (ThrMtxLock(&mMutex) != THR_ERR_OK) {
        NI_ERR(tf, "%s: lock failed, list not cleared\n", "NiILHAddrListLocal::flush");
        return;
    }
    // The time goes with the list under the mutex: a refresh that filled
    // the list just before must not leave its time behind on an empty one.
    mCount = 0;
    ThrInt8Set(&mLastRefresh, 0);
    ThrMtxUnlock(&mMutex);
}

// Replaces the array without copying its entries, so the caller must hold the mutex and be ready
// to read the list afresh. A capacity that already suffices changes nothing, not even the count.
int NiILHAddrList::realloc(uint64_t capacity) {
    if (mCapacity >= capacity)
        return QOR_O_K;
    auto *grown = static_cast<NI_NODEADDR *>(std::malloc(capacity * sizeof(NI_NODEADDR)));
    if (grown == nullptr) {
        const char *name = "NiILHAddrListLocal::realloc";
        NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: malloc() failed", name);
        NI_ERR(tf, "%s: malloc(%d) failed\n", name, static_cast<int>(capacity * sizeof(NI_NODEADDR)));
        return NIEINTERN;
    }
    // The old array is freed only once the new one exists, so a failed allocation leaves the list
    // as it was.
    std::free(mAddrs);
    mAddrs = grown;
    mCapacity = capacity;
    mCount = 0;
    return QOR_O_K;
}

int NiILHAddrList::refresh(int64_t now, unsigned char linkLocal, CTRC_HDL trc) {
    const char *name = "NiILHAddrListLocal::refresh";
    // With interval 3 and a last refresh at 100, a call at 102 returns here and a call at 103 goes
    // on. Several threads may get past this test together; the mutex then lets them through one at
    // a time, and the later ones find the list filled.
    if (std::difftime(static_cast<time_t>(now), static_cast<time_t>(ThrInt8Get(&mLastRefresh))) < mInterval)
        return QOR_O_K;
    NI_TRC(trc, 2, "%s: Refreshing list of local addresses\n", name);
    // Without the mutex another refresh could replace the array under this
    // one: no refresh then, and the check answers "not local".
    if (ThrMtxLock(&mMutex) != THR_ERR_OK) {
        NI_ERR(trc, "%s: lock failed, list not refreshed\n", name);
        return NIEINTERN;
    }
    int rc = QOR_O_K;
    // A list that holds addresses stays until it is flushed.
    if (mCount == 0) {
        rc = realloc(kListGrowth);
        while (rc == QOR_O_K) {
            unsigned found = 0;
            int lrc = niLHSys.nodeAddrList(mAddrs, nullptr, static_cast<unsigned>(mCapacity), linkLocal, &found);
            if (lrc != QOR_O_K) {
                rc = ListReadFailed(name, lrc, trc);
                break;
            }
            // Only a count below the capacity is taken as complete. With capacity 64, a count of
            // 70 grows the array to 134 and the interfaces are read again; a count of exactly 64
            // also causes another round, with 128.
            if (found < mCapacity) {
                mCount = found;
                break;
            }
            rc = realloc(found + kListGrowth);
        }
    }
    // After a failure the old time stays, so the next check tries again instead of waiting for the
    // interval. A successful read that found nothing does set the time.
    if (rc == QOR_O_K)
        ThrInt8Set(&mLastRefresh, now);
    ThrMtxUnlock(&mMutex);
    return rc;
}

unsigned char NiILHAddrList::contains(const NI_NODEADDR *addr, CTRC_HDL trc) {
    if (ThrMtxLock(&mMutex) != THR_ERR_OK) {
        NI_ERR(trc, "%s: lock failed, address taken as not local\n", "NiILHAddrListLocal::contains");
        return 0;
    }
    unsigned char found = 0;
    // Whole entries are compared, so an IPv4 address matches only in the mapped form in which the
    // list stores it.
    for (uint64_t i = 0; i < mCount && found == 0; ++i)
        found = std::memcmp(&mAddrs[i], addr, sizeof *addr) == 0 ? 1 : 0;
    ThrMtxUnlock(&mMutex);
    return found;
}

// Runs under g_initMutex, so only one thread does the work and a later one gets NIECALL, which
// EnsureInitialized turns into success. Each failure returns before the flag is set, so the next
// use starts over.
int NiILHInit() {
    const char *name = "NiILHInit";
    std::lock_guard<std::mutex> guard(g_initMutex);
    if (Initialized())
        return NI_FAIL(NIECALL, tf, NI_LINE_ERR, "%s: already initialized", name);
    int rc = NiPMyHostName(msHostName, sizeof msHostName);
    if (rc != QOR_O_K) {
        NI_ERR(tf, "%s: NiPMyHostName failed (rc=%d)\n", name, rc);
        return rc;
    }
    uint32_t interval = kDefaultInterval;
    // Only a value that begins with a digit replaces the default: "10" gives 10 seconds and "0"
    // switches the cache off, while "-5" or "abc" leaves 3.
    const char *value = std::getenv("QOR_NI_LOCAL_CHECK_CACHE");
    if (value != nullptr && value[0] >= '0' && value[0] <= '9')
        interval = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
    rc = msLocalCheckAddrListCache.init(interval);
    if (rc != QOR_O_K) {
        NI_ERR(tf, "%s: NiILHAddrListLocal::init() failed (rc=%d)\n", name, rc);
        return rc;
    }
    ThrInt4Set(&msInitialized, 1);
    return QOR_O_K;
}

// The address list, its refresh time and its mutex stay as they are; the interval is read again by
// the next NiILHInit.
int NiILHRelease() {
    std::lock_guard<std::mutex> guard(g_initMutex);
    ThrInt4Set(&msInitialized, 0);
    msHostName[0] = '\0';
    return QOR_O_K;
}

int NiIGetLocalName(char *name, int bufLen) {
    const char *func = "NiIGetLocalName";
    int rc;
    if (!EnsureInitialized(func, tf, &rc))
        return rc;
    int len = static_cast<int>(std::strlen(msHostName));
    if (bufLen > 0)
        std::snprintf(name, static_cast<size_t>(bufLen), "%s", msHostName);
    // The terminator needs a place too. A name of 5 characters fits in 6 bytes; with 5 the caller
    // gets 4 characters and NIETOO_SMALL, and with 0 nothing is written.
    if (len >= bufLen) {
        NI_FAIL(NIETOO_SMALL, tf, NI_LINE_NONE, "%s: %d<=%d", func, bufLen, len);
        NI_ERR(tf, "%s: buffer too small (%d<=%d)\n", func, bufLen, len);
        return NIETOO_SMALL;
    }
    return QOR_O_K;
}

void NiIFlushLocalCheckCache() { msLocalCheckAddrListCache.flush(); }

int NiIIsNonLocalBindActive() {
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    int64_t last = ThrInt8Get(&niLastTimeNonLocalBindChecked);
    // After a reading at 100, a call at 160 still uses the stored result and one at 161 reads
    // again.
    if (last == 0 || now - last > kNonLocalBindRecheck) {
        // Once seen, the setting is kept for the life of the process.
        if (ReadDigit(niLHSys.nonLocalBindFile[0]) == 1 ||
            (ThrInt4Get(&niNonLocalBindSet) == 0 && NiIsIPv6Activated() && ReadDigit(niLHSys.nonLocalBindFile[1]) == 1))
            ThrInt4Set(&niNonLocalBindSet, 1);
        ThrInt8Set(&niLastTimeNonLocalBindChecked, now);
    }
    return ThrInt4Get(&niNonLocalBindSet);
}

unsigned char NiILocalCheck(const NI_NODEADDR *addr, CTRC_HDL trc, unsigned char bindTest) {
    const char *name = "NiILocalCheck";
    if (addr == nullptr) {
        NI_PARAM_INVALID(name, "pNodeAddr == NULL");
        return 0;
    }
    int rc;
    // Comes before the address tests, so a failed initialisation answers 0 even for loopback.
    if (!EnsureInitialized(name, trc, &rc))
        return 0;
    char text[NI_NODEADDR_STR_LEN];
    if (NiIIsLoopback(addr)) {
        NI_TRC(trc, 3, "%s: local loopback address: %s\n", name, NiAddrToStr2(addr, text, sizeof text, 1));
        return 1;
    }
    if (NiIIsAnyAddr(addr))
        return 0;
    if (NiIsAddrLinkLocal(addr) == 1)
        return LinkLocalCheck(addr, trc);
    unsigned char local;
    // Where foreign addresses can be bound, a successful bind proves nothing, so bindTest is
    // ignored and the list decides.
    if (NiIIsNonLocalBindActive() != 0) {
        NI_TRC(trc, 3, "%s: non-local bind is active\n", name);
        local = ListCheck(addr, trc);
    } else {
        local = bindTest != 0 ? BindCheck(addr, trc) : ListCheck(addr, trc);
    }
    if (local == 1)
        NI_TRC(trc, 2, "%s: %s -> is a local address\n", name, NiAddrToStr2(addr, text, sizeof text, 1));
    return local;
}

int NiLocalCheck2(const NI_NODEADDR *addr, unsigned char bindTest) {
    if (addr == nullptr) {
        NI_PARAM_INVALID("NiLocalCheck", "pNodeAddr == NULL");
        return 0;
    }
    // Starts the library on first use, before the check begins.
    if (!NiIIsInitialized()) {
        NI_RC rc = NiInit();
        if (rc != QOR_O_K)
            return rc;
    }
    unsigned char local = NiILocalCheck(addr, tf, bindTest);
    char text[NI_NODEADDR_STR_LEN];
    NI_TRC(tf, 2, "%s: address %s is %slocal\n", "NiLocalCheck2", NiAddrToStr2(addr, text, sizeof text, 1),
           local == 1 ? "" : "not ");
    return local;
}

int NiLocalCheck(const NI_NODEADDR *addr) { return NiLocalCheck2(addr, 1); }
