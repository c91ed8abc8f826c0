// niinit.cpp - the counted start and end of the network interface, the
// environment it reads at start, the IP protocol usage and the per-thread
// record.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/err/err.h"
#include "ni/nial.h"
#include "ni/nibuf.h"
#include "ni/nixxi.h"

// Brings the network library up on the first NiInit call and takes it down when NiExit brings the
// counter back to 0. NiInit3 runs NiIInit, then the buffered layer, then the ACL layer, all under
// g_initMutex, and undoes what was made when a later step fails. NiIInit makes the locks, the
// thread key, the socket layer and the handle table before it reads the environment, settles IPv4
// or IPv6 and creates the name buffers. NiIGetThrGlob can start the library on demand and gives
// each thread its own record through nithr_key.
THR_MTX param_section;
THR_MTX sslSection;
THR_MTX trcPeerMutex;
// THR_KEY_NONE stands for no key; NiIThrExit tests for it before it touches the thread's slot.
THR_KEY nithr_key = THR_KEY_NONE;
// 0 means not decided yet, 2 IPv4 only, and 6 (2 + 4) IPv4 and IPv6.
uint32_t NI_USE_IP_PROTO;
unsigned char g_connectAcl;
int niHandleLinkLocalAddr;
NI_NODEADDR nip_local_addr = NI_ADDR_ANY_I4_INIT;

namespace {

// The init counter and the mutex of its own that guards it against
// concurrent NiInit3 and NiExit calls.
int niIsInitialized;
std::mutex g_initMutex;

constexpr unsigned kMaxLocalAddrs = 200;

void ReadConnectRestriction(const char *name) {
    const char *value = std::getenv("QOR_CONNECT_RESTRICTION");
    if (value == nullptr)
        return;
    // The comparison is exact: "local" in lower case is reported as invalid, leaves g_connectAcl
    // unchanged and does not stop the start.
    if (std::strcmp(value, "LOCAL") == 0) {
        g_connectAcl = 1;
        NI_TRC(tf, 2, "%s: restrict connect to local addresses\n", name);
    } else {
        NI_ERR(tf, "%s: invalid value '%s' for QOR_CONNECT_RESTRICTION\n", name, value);
    }
}

void ReadLinkLocalSwitch(const char *name) {
    const char *value = std::getenv("QOR_NI_HANDLE_LINK_LOCAL_ADDR");
    if (value == nullptr)
        return;
    char *end;
    long v = std::strtol(value, &end, 10);
    // end == value catches text without a number, *end catches a tail as in "3x", and an
    // overflowing number comes back as the largest or smallest long and fails the range. The
    // accepted value is a pair of bits, so 3 switches both behaviours on.
    if (end == value || *end != '\0' || v < 0 || v > 3) {
        NI_ERR(tf, "%s: invalid value '%s' for QOR_NI_HANDLE_LINK_LOCAL_ADDR\n", name, value);
        return;
    }
    niHandleLinkLocalAddr = static_cast<int>(v);
    if ((v & 1) != 0)
        NI_TRC(tf, 1, "%s: handle 169.254.x.x/16 as link local address\n", name);
    if ((v & 2) != 0)
        NI_TRC(tf, 1, "%s: suppress link local addresses\n", name);
}

void ReadSockBufSize(const char *name) {
    const char *value = std::getenv("NI_SOCK_BUF_SIZE");
    if (value == nullptr)
        return;
    NI_TRC(tf, 1, "%s: NI_SOCK_BUF_SIZE %s\n", name, value);
    // strtoul would also accept leading blanks or a minus sign, so the first character must be a
    // digit. Other text gets a value one above the limit and so ends in the warning branch.
    unsigned long v = value[0] >= '0' && value[0] <= '9' ? std::strtoul(value, nullptr, 10) : NI_SOCK_BUF_MAX + 1UL;
    if (v <= NI_SOCK_BUF_MAX) {
        niSockBufferSize = static_cast<uint32_t>(v);
        NI_TRC(tf, 1, "%s: set socket buffer size to %u\n", name, niSockBufferSize);
    } else {
        NI_WARN(tf, "%s: ignore value of NI_SOCK_BUF_SIZE, valid range 0 - %u\n", name, NI_SOCK_BUF_MAX);
    }
}

// With IPv6 selected: keeps it only when the interfaces show an IPv6
// address and the IPv6 loopback.  0 or the lookup's code.
NI_RC DecideIPv6(const char *name) {
    if ((NI_USE_IP_PROTO & NI_PROTO_FAM_IPv6) == 0)
        return QOR_O_K;
    NI_NODEADDR addrs[kMaxLocalAddrs];
    unsigned char up[kMaxLocalAddrs];
    unsigned count = 0;
    NI_RC rc = NiPGetNodeAddrList(addrs, up, kMaxLocalAddrs, 1, &count);
    if (rc != QOR_O_K) {
        NI_ERR(tf, "%s: failed to read local adresses (rc=%d)\n", name, rc);
        return rc;
    }
    // A count above the room given is cut back, which keeps the loop below inside addrs and up.
    if (count > kMaxLocalAddrs) {
        NI_WARN(tf, "%s: found more than %d (%d) local address\n", name, kMaxLocalAddrs, count);
        count = kMaxLocalAddrs;
    }
    bool loopback = false, ipv6 = false;
    for (unsigned i = 0; i < count; ++i) {
        // Interfaces that are not up and IPv4-mapped addresses say nothing about IPv6, so neither
        // flag is touched for them.
        if (up[i] == 0 || NiIIsIPv4Mapped(&addrs[i]))
            continue;
        if (std::memcmp(&addrs[i], &NI_ADDR_LOCAL_I6_INIT, sizeof(NI_NODEADDR)) == 0)
            loopback = true;
        else
            ipv6 = true;
    }
    if (loopback && ipv6) {
        // The wildcard, loopback and default local addresses change together, so that all three
        // are of the same family. Thread records made from now on copy nip_local_addr.
        NI_ADDR_LOCAL_INIT = NI_ADDR_LOCAL_I6_INIT;
        NI_ADDR_ANY_INIT = NI_ADDR_ANY_I6_INIT;
        nip_local_addr = NI_ADDR_ANY_I6_INIT;
        return QOR_O_K;
    }
    // Lacking IPv6 is not a failed start: the error line is written, but the library goes on with
    // IPv4 and 0 is returned.
    NI_USE_IP_PROTO = 2;
    if (ipv6)
        NI_ERR(tf, "%s: no IPv6 localhost address '::1' configured, IPv6 will not be initialized\n", name);
    else
        NI_ERR(tf, "%s: no IPv6 address configured, IPv6 will not be initialized\n", name);
    return QOR_O_K;
}

// The library's mutexes are made by its first start and kept for the life
// of the process: a later start finds them, and no start or end races with
// a caller still inside a lock.
void CreateLocks() {
    // The flag needs no lock of its own because NiInit3 holds g_initMutex around NiIInit.
    static bool made = false;
    if (made)
        return;
    ThrRecMtxInit(&hdl_section, "NI hdl section");
    ThrMtxInit(&param_section, "NI param section");
    ThrMtxInit(&trcPeerMutex, "NI trc-peer mutex");
    ThrRecMtxInit(&tcListMutex, "NI traffic control mutex");
    ThrMtxInit(&wakeupMutex, "NI wakeup mutex");
    ThrMtxInit(&sslSection, "NI SSL section");
    made = true;
}

// The end of a failed start: no table, and the socket layer released.
NI_RC FailInit(NI_RC rc) {
    NiIHdlTableRelease();
    SiExit();
    return rc;
}

} // namespace

// The acquire load pairs with the release stores of the counter, so callers need not take
// g_initMutex. A counter below 0 also reads as not started.
bool NiIIsInitialized() { return __atomic_load_n(&niIsInitialized, __ATOMIC_ACQUIRE) > 0; }

void NiISetIPProtoUsage() {
    // A decision stands until NiIExit sets the value back to 0; only then is the environment read
    // again.
    if (NI_USE_IP_PROTO != 0)
        return;
    NI_USE_IP_PROTO = 2;
    // QOR_IPv6_ACTIVE wins when both variables are set: with 0 there the result stays 2 even if
    // NI_USEIPv6 exists. NI_USEIPv6 counts by its presence, whatever its value.
    const char *active = std::getenv("QOR_IPv6_ACTIVE");
    if (active != nullptr) {
        long v = std::strtol(active, nullptr, 10);
        if (v == 1)
            NI_USE_IP_PROTO = 6;
        else if (v != 0)
            NI_ERR(tf, "%s: invalid value '%s' for QOR_IPv6_ACTIVE [0,1]\n", "NiISetIPProtoUsage", active);
    } else if (std::getenv("NI_USEIPv6") != nullptr) {
        NI_USE_IP_PROTO = 6;
    }
}

NI_RC NiIInit(unsigned maxHandles) {
    const char *name = "NiIInit";
    if (nitab != nullptr) {
        NI_WARN(tf, "%s: NI already initialized (%p)\n", name, static_cast<void *>(nitab));
        NiIWalkNitab(NiIHdlDump3, nullptr);
    }
    CreateLocks();
    // NiIThrExit is registered as the key's destructor, so a thread that ends while the key exists
    // has its record freed.
    ThrKeyGet(&nithr_key, NiIThrExit);

    int err = 0;
    SI_RC sirc = SiInit(&err);
    if (sirc != SI_OK)
        return NiISystemError(sirc, SI_FUNC_INIT, nullptr, nullptr, err, nullptr, nullptr, nullptr, name, __FILE__,
                              __LINE__, 1);
    NI_RC rc = NiIHdlTableInit(maxHandles);
    if (rc != QOR_O_K) {
        SiExit();
        return rc;
    }
    ReadConnectRestriction(name);
    ReadLinkLocalSwitch(name);
    // Has to come before DecideIPv6, which can only withdraw an IPv6 choice already made.
    NiISetIPProtoUsage();
    rc = DecideIPv6(name);
    if (rc != QOR_O_K)
        return FailInit(rc);

    // 100 entries, then for hosts and again for services the timeouts 0 for valid entries and 600
    // seconds each for the two unknown kinds.
    rc = NiIHSBufInit(100, 0, 600, 600, 0, 600, 600);
    // rc is overwritten by the next step, so this remembers who made the buffers. If they existed
    // already (NIECALL), a failure further down leaves them in place.
    bool madeBufs = rc == QOR_O_K;
    if (rc == NIECALL) {
        NI_TRC(tf, 2, "%s: host/serv bufs already initialized\n", name);
    } else if (rc != QOR_O_K) {
        NI_ERR(tf, "%s: failed to create host/serv bufs (rc=%d)\n", name, rc);
        return FailInit(rc);
    }
    rc = NiILHInit();
    if (rc == NIECALL) {
        NI_WARN(tf, "%s: localhost structures already initialized\n", name);
    } else if (rc != QOR_O_K) {
        NI_ERR(tf, "%s: NiLHInit failed (rc=%d)\n", name, rc);
        if (madeBufs)
            NiIHSBufRelease();
        return FailInit(rc);
    }
    ReadSockBufSize(name);
    ThrMtxLock(&param_section);
    // Every completed start puts the default path back, so one set before it does not last.
    std::strcpy(nip_uds_path, NI_UDS_PATH_DEFAULT);
    ThrMtxUnlock(&param_section);
    return QOR_O_K;
}

NI_RC NiIExit() {
    NiRiClose();
    // Takes effect when NiInit3 cleans up a failed start, as the counter is still 1 then. On the
    // way from NiExit the counter is already 0 and the handles were closed there.
    NiCloseAll();
    NiIHSBufRelease();
    // Other threads' records go with their threads; the caller's goes now,
    // as no destructor runs for it once the key is gone.
    NiIThrExit(nullptr);
    ThrKeyDel(&nithr_key);
    nithr_key = THR_KEY_NONE;
    NI_RC rc = QOR_O_K;
    // A failure here is kept in rc and returned at the end, while the remaining releases still
    // run.
    SI_RC sirc = SiExit();
    if (sirc != SI_OK)
        rc = NiISystemError(sirc, SI_FUNC_EXIT, nullptr, nullptr, 0, nullptr, nullptr, nullptr, "NiIExit", __FILE__,
                            __LINE__, 1);
    NiILHRelease();
    NiIHdlTableRelease();
    NiIAlFree();
    // Undoes the switch of DecideIPv6, so that the next start begins with IPv4 addresses and an
    // open protocol choice.
    NI_ADDR_ANY_INIT = NI_ADDR_ANY_I4_INIT;
    NI_ADDR_LOCAL_INIT = NI_ADDR_LOCAL_I4_INIT;
    NI_USE_IP_PROTO = 0;
    return rc;
}

NI_RC NiInit() { return NiInit3(NI_DEFAULT_HDLS); }

NI_RC NiInit2(int maxHandles) {
    // Zero is refused here, whereas NiInit3 itself checks only the upper limit.
    if (maxHandles <= 0)
        return NI_PARAM_INVALID("NiInit2", "maxHandles <= 0");
    return NiInit3(static_cast<unsigned>(maxHandles));
}

NI_RC NiInit3(unsigned maxHandles) {
    const char *name = "NiInit3";
    if (maxHandles > NI_MAX_HDLS)
        return NI_PARAM_INVALID(name, "maxHandles > NI_MAX_HDLS");
    // Held for the whole start: a second thread waits until it has finished and then only adds to
    // the counter.
    std::lock_guard<std::mutex> guard(g_initMutex);
    // A counter driven below 0 by surplus NiExit calls is not added to: from -2 it goes straight
    // to 1.
    if (niIsInitialized < 1) {
        if (niIsInitialized < 0)
            NI_WARN(tf, "%s: NI initialization counter negative (%d)\n", name, niIsInitialized);
        // Raised before the work so that code called during the start finds the library started.
        // Otherwise NiIGetThrGlob would call NiInit, which would wait for the mutex this thread
        // already holds.
        __atomic_store_n(&niIsInitialized, 1, __ATOMIC_RELEASE);
        NI_RC rc = NiIInit(maxHandles);
        if (rc == QOR_O_K)
            rc = NiBufIInit();
        if (rc == QOR_O_K) {
            rc = NiIAclInit();
            if (rc != QOR_O_K)
                NiBufIExit();
        }
        if (rc != QOR_O_K) {
            // FailInit has released the table when a late step of NiIInit failed. A table still
            // present means that a layer above it failed, and then everything NiIInit made has to
            // go.
            if (nitab != nullptr)
                NiIExit();
            // Back at 0, so the next NiInit call tries a full start again.
            __atomic_store_n(&niIsInitialized, 0, __ATOMIC_RELEASE);
        }
        return rc;
    }
    if (maxHandles == ni_max_hdls)
        NI_TRC(tf, 2, "%s: NI already initialized (init=%d;cur=%d)\n", name, niIsInitialized, ni_max_hdls);
    else
        NI_TRC(tf, 1, "%s: NI already initialized; param 'maxHandles' ignored (init=%d;par=%d;cur=%d)\n", name,
               niIsInitialized, maxHandles, ni_max_hdls);
    int count = niIsInitialized + 1;
    if (count < 0) {
        NI_WARN(tf, "%s: reset NI initialization counter\nplease check for wrong usage of NiInit/NiExit\n", name);
        count = 1;
    } else if (count % 1000 == 0) {
        NI_WARN(tf, "%s: called %d times, probably missing NiExit call\n", name, count);
    }
    __atomic_store_n(&niIsInitialized, count, __ATOMIC_RELEASE);
    return QOR_O_K;
}

NI_RC NiExit() {
    const char *name = "NiExit";
    std::lock_guard<std::mutex> guard(g_initMutex);
    // From 3 the counter goes to 2 and nothing is released; from 1 it goes to 0 and the library
    // ends; from 0 it goes to -1, which is traced and still returns 0.
    int count = niIsInitialized - 1;
    // The handles are closed while the library still counts as started:
    // NiCloseAll does nothing once the counter is 0, and the buffered
    // layer's mutexes that closing a buffered handle takes go next.
    if (count == 0)
        NiCloseAll();
    __atomic_store_n(&niIsInitialized, count, __ATOMIC_RELEASE);
    if (count > 0) {
        NI_TRC(tf, 2, "%s: NI library still in use (%d)\n", name, count);
        return QOR_O_K;
    }
    if (count < 0) {
        NI_TRC(tf, 1, "%s: NI library already released (%d)\n", name, count);
        return QOR_O_K;
    }
    NiBufIExit();
    // Closing the listen handles deletes their lists under the ACL mutex.
    NI_RC rc = NiIExit();
    NiIAclExit();
    return rc;
}

// Replaces what the environment set; a later start changes it again only when
// QOR_CONNECT_RESTRICTION is LOCAL.
NI_RC NiISetConnectAcl(unsigned char value) {
    g_connectAcl = value;
    return QOR_O_K;
}

// ---- Per-thread record ----

namespace {

NI_RC MakeThrGlob() {
    // A second call on the same thread keeps the existing record and its contents.
    if (ThrKeyVarGet(&nithr_key) != nullptr)
        return QOR_O_K;
    // calloc leaves all fields but localAddr at zero, and the block must come from the C allocator
    // because NiIThrExit releases it with free.
    auto *glob = static_cast<NI_THR_GLOB *>(std::calloc(1, sizeof(NI_THR_GLOB)));
    if (glob == nullptr) {
        NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: calloc failed for %d bytes", "NiIThrInit",
                static_cast<int>(sizeof(NI_THR_GLOB)));
        NI_SYSERR(tf, "%s: calloc failed for %d bytes\n", "NiIThrInit", static_cast<int>(sizeof(NI_THR_GLOB)));
        return NIEINTERN;
    }
    glob->localAddr = nip_local_addr;
    ThrKeyVarSet(&nithr_key, glob);
    return QOR_O_K;
}

} // namespace

NI_RC NiThrInit() {
    const char *name = "NiThrInit";
    NI_TRC(tf, 2, "%s enter\n", name);
    // Unlike NiIGetThrGlob, this does not start the library itself but records NIECALL and fails.
    if (!NiIIsInitialized()) {
        int count = __atomic_load_n(&niIsInitialized, __ATOMIC_ACQUIRE);
        ErrSet(NI_COMPNAME_STR, NI_VERSION, __FILE__, __LINE__, NiIErrorText(NIECALL, tf), NIECALL,
               "%s: NI library not initialized (%d)", name, count);
        NI_ERR(tf, "%s: NI library not initialized (%d)\n", name, count);
        return NIECALL;
    }
    return MakeThrGlob();
}

NI_THR_GLOB *NiIGetThrGlob() {
    const char *name = "NiIGetThrGlob";
    if (!NiIIsInitialized()) {
        // This start counts like any other NiInit call. On failure the caller gets null.
        NI_RC rc = NiInit();
        if (rc != QOR_O_K) {
            NI_ERR(tf, "%s: NiInit failed (rc=%d)\n", name, rc);
            return nullptr;
        }
    }
    auto *glob = static_cast<NI_THR_GLOB *>(ThrKeyVarGet(&nithr_key));
    if (glob != nullptr)
        return glob;
    NI_RC rc = NiThrInit();
    if (rc != QOR_O_K) {
        NI_ERR(tf, "%s: NiThrInit failed (rc=%d)\n", name, rc);
        return nullptr;
    }
    // NiThrInit returns only a code, so the new record is read back from the thread's slot.
    return static_cast<NI_THR_GLOB *>(ThrKeyVarGet(&nithr_key));
}

void NiIThrExit(void *glob) {
    if (nithr_key == THR_KEY_NONE)
        return;
    // The key's destructor passes the record itself; NiIExit passes null and means the calling
    // thread's own.
    if (glob == nullptr)
        glob = ThrKeyVarGet(&nithr_key);
    std::free(glob);
    // Clears the slot so that a later NiIGetThrGlob on this thread makes a new record instead of
    // returning the freed one.
    ThrKeyVarSet(&nithr_key, nullptr);
}

void NiThrExit(NI_THR_GLOB *glob) {
    // Once the counter is 0 the key is gone or going, so the call does nothing.
    if (NiIIsInitialized())
        NiIThrExit(glob);
}
