// nilocal.cpp - the host's interface addresses, the check
// whether an address belongs to this host, and the access-control lists'
// start and end.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ni/nixxi.h"

namespace {

bool g_lhInitialized;

bool IsLinkLocal(const NI_NODEADDR &a) {
    static const unsigned char kPrefix[8] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0};
    return std::memcmp(a.addr, kPrefix, sizeof kPrefix) == 0;
}

bool IsLoopback(const NI_NODEADDR *a) {
    return std::memcmp(a, &NI_ADDR_LOCAL_I6_INIT, sizeof *a) == 0 || (NiIIsIPv4Mapped(a) && a->addr[12] == 127);
}

// The interface address of one entry; false for other families.
bool EntryAddr(const ifaddrs *ifa, NI_NODEADDR *out) {
    if (ifa->ifa_addr == nullptr)
        return false;
    if (ifa->ifa_addr->sa_family == AF_INET) {
        *out = NI_ADDR_ANY_I4_INIT;
        std::memcpy(out->addr + 12, &reinterpret_cast<const sockaddr_in *>(ifa->ifa_addr)->sin_addr, 4);
        return true;
    }
    if (ifa->ifa_addr->sa_family == AF_INET6) {
        std::memcpy(out->addr, &reinterpret_cast<const sockaddr_in6 *>(ifa->ifa_addr)->sin6_addr, 16);
        return true;
    }
    return false;
}

} // namespace

int NiPGetNodeAddrList(NI_NODEADDR *list, unsigned char *upFlags, unsigned max, unsigned char linkLocal,
                       unsigned *count) {
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) != 0)
        return NI_FAIL(NIEINTERN, tf, NI_LINE_ERR, "%s: getifaddrs failed (errno=%d)", "NiPGetNodeAddrList", errno);
    unsigned n = 0;
    for (const ifaddrs *ifa = all; ifa != nullptr; ifa = ifa->ifa_next) {
        NI_NODEADDR a;
        if (!EntryAddr(ifa, &a) || (linkLocal != 1 && IsLinkLocal(a)))
            continue;
        if (n < max) {
            list[n] = a;
            if (upFlags != nullptr)
                upFlags[n] = (ifa->ifa_flags & IFF_UP) != 0 ? 1 : 0;
        }
        ++n;
    }
    freeifaddrs(all);
    *count = n;
    return QOR_O_K;
}

int NiILHInit() {
    if (g_lhInitialized)
        return NIECALL;
    g_lhInitialized = true;
    return QOR_O_K;
}

int NiILHRelease() {
    g_lhInitialized = false;
    return QOR_O_K;
}

int NiILocalCheck(const NI_NODEADDR *addr, CTRC_HDL, int) {
    if (IsLoopback(addr))
        return 1;
    if (NiIIsAnyAddr(addr))
        return 0;
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) != 0)
        return 0;
    int local = 0;
    for (const ifaddrs *ifa = all; ifa != nullptr && local == 0; ifa = ifa->ifa_next) {
        NI_NODEADDR a;
        if (EntryAddr(ifa, &a) && std::memcmp(&a, addr, sizeof a) == 0)
            local = 1;
    }
    freeifaddrs(all);
    return local;
}

// Nothing is cached yet: every check reads the interfaces.
void NiIFlushLocalCheckCache() {}

int NiIAclInit() { return QOR_O_K; }

int NiIAclExit() { return QOR_O_K; }
