// nihost.cpp - the public face of name resolution: host names to
// addresses and back, address lists, the own name and fully qualified
// name, the loopback address, interface and hardware addresses, the host
// buffer's expiry times and service names to numbers and back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ni/nixxi.h"

namespace {

// The most addresses NiHostToAddr3 delivers; further ones are dropped with a trace line.
constexpr unsigned kListRoom = 256;
// These texts spell out the failed condition for NI_PARAM_INVALID, so they should change together
// with the tests below.
constexpr const char *kNameTooLong = "pHostName != NULL && strlenU(pHostName) >= NI_MAX_HOSTNAME_LEN";
constexpr const char *kBadProtocol = "(protocol & ~(NI_PROTO_FAM_UNSPEC | NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6)) != 0";

// The limit includes the terminator, so the longest name accepted has NI_MAX_HOSTNAME_LEN - 1
// characters. Null passes, as the lookups accept a missing name.
bool TooLong(const char *host) { return host != nullptr && std::strlen(host) >= NI_MAX_HOSTNAME_LEN; }

// Both family bits may be set together; only other bits are refused.
bool BadProtocol(int proto) { return (proto & ~(NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6)) != 0; }

// A route string is never looked up; the caller's error record stays, and
// the trace shows it with its passwords masked.
bool IsRoute(const char *func, const char *host) {
    if (host == nullptr || !NiIIsRouteString(host))
        return false;
    NI_TRC(tf, 2, "%s: hostname  '%s' unknown\n", func, NiIMaskedText(host).text);
    return true;
}

// Lets the functions that need the local name be called before NiInit.
int StartLibrary() { return NiIIsInitialized() ? QOR_O_K : NiInit(); }

// A name cut to the caller's buffer, always terminated; -7 recorded when
// it does not fit.
int CopyCut(const char *func, const char *name, char *buf, int bufLen) {
    // A name of 12 characters needs a bufLen of 13. With 12, the first 11 are copied and
    // terminated and the result is -7; with 0 or less nothing is written.
    int len = static_cast<int>(std::strlen(name));
    if (bufLen > 0)
        std::snprintf(buf, static_cast<size_t>(bufLen), "%s", name);
    if (len < bufLen)
        return QOR_O_K;
    NI_FAIL(NIETOO_SMALL, tf, NI_LINE_NONE, "%s: %d<=%d", func, bufLen, len);
    NI_ERR(tf, "%s: buffer too small (%d<=%d)\n", func, bufLen, len);
    return NIETOO_SMALL;
}

} // namespace

// Gives the local name just as NiIGetLocalName delivers it; NiGetOwnFQDN goes on to resolve that
// name.
int NiMyHostName(char *name, int bufLen) {
    const char *func = "NiMyHostName";
    if (name == nullptr)
        return NI_PARAM_INVALID(func, "pHostName == NULL");
    if (bufLen < 0)
        return NI_PARAM_INVALID(func, "bufferLen < 0");
    int rc = StartLibrary();
    if (rc == QOR_O_K)
        rc = NiIGetLocalName(name, bufLen);
    if (rc == QOR_O_K)
        NI_TRC(tf, 2, "%s: hostname = '%s'\n", func, name);
    return rc;
}

// Looks up the local name and takes the canonical name from the answer. On any failure *domain is
// left as it was.
int NiGetOwnFQDN(char *name, int bufLen, char **domain) {
    const char *func = "NiGetOwnFQDN";
    if (name == nullptr)
        return NI_PARAM_INVALID(func, "pHostName == NULL");
    char own[NI_MAX_HOSTNAME_LEN];
    int rc = StartLibrary();
    if (rc == QOR_O_K)
        rc = NiIGetLocalName(own, sizeof own);
    if (rc != QOR_O_K)
        return rc;
    // No room for addresses: a known name answers -7 with its canonical name.
    NI_NODEADDR none[1];
    unsigned count = 0;
    char canon[NI_MAX_HOSTNAME_LEN] = "";
    rc = NiPGetHostByName(own, NiIsIPv6Activated() ? 0 : 1, 0, none, &count, canon, sizeof canon, tf);
    // The usual meaning is reversed here: with room for 0 addresses, a name that resolves must
    // answer NIETOO_SMALL, so success counts as an internal error.
    if (rc == QOR_O_K) {
        NI_ERR(tf, "%s: NiPGetHostByName returned 0\n", func);
        return NIEINTERN;
    }
    if (rc != NIETOO_SMALL)
        return rc;
    rc = CopyCut(func, canon, name, bufLen);
    if (rc != QOR_O_K)
        return rc;
    // *domain will point into the caller's own buffer, so it lives only as long as name does and
    // must not be freed. For "pc1.lab.test" it is "lab.test".
    char *dot = std::strchr(name, '.');
    if (domain == nullptr) {
        NI_TRC(tf, 2, "%s: own FQDN = '%s'\n", func, name);
    } else if (dot != nullptr) {
        *domain = dot + 1;
        NI_TRC(tf, 2, "%s: own FQDN = '%s'; domain = '%s'\n", func, name, *domain);
    } else {
        *domain = nullptr;
        NI_TRC(tf, 2, "%s: own FQDN = '%s'; domain part missing\n", func, name);
    }
    return QOR_O_K;
}

// A null host passes both checks and is left to NiIGetNodeAddr.
int NiHostToAddr(const char *host, NI_NODEADDR *addr) {
    const char *func = "NiHostToAddr";
    if (addr == nullptr)
        return NI_PARAM_INVALID(func, "pNodeAddr == NULL");
    if (TooLong(host))
        return NI_PARAM_INVALID(func, kNameTooLong);
    // Checked after the length, so only a string that would fit as a host name is examined as a
    // route.
    if (IsRoute(func, host))
        return NIEHOST_UNKNOWN;
    return NiIGetNodeAddr(host, NI_PROTO_FAM_UNSPEC, addr, NI_LOOKUP_BUF, tf);
}

int NiHostToAddr2(const char *host, int proto, NI_NODEADDR *addr) {
    const char *func = "NiHostToAddr2";
    if (addr == nullptr)
        return NI_PARAM_INVALID(func, "pNodeAddr == NULL");
    if (BadProtocol(proto))
        return NI_PARAM_INVALID(func, kBadProtocol);
    if (TooLong(host))
        return NI_PARAM_INVALID(func, kNameTooLong);
    if (IsRoute(func, host))
        return NIEHOST_UNKNOWN;
    return NiIGetNodeAddr(host, proto, addr, NI_LOOKUP_BUF, tf);
}

// Delivers a list from malloc, which the caller owns and has to release with free. The addresses
// are collected on the stack first, so the list is allocated only after the lookup has succeeded.
int NiHostToAddr3(const char *host, int proto, NI_NODEADDR **list, unsigned *size) {
    const char *func = "NiHostToAddr3";
    if (TooLong(host))
        return NI_PARAM_INVALID(func, kNameTooLong);
    if (BadProtocol(proto))
        return NI_PARAM_INVALID(func, kBadProtocol);
    if (list == nullptr)
        return NI_PARAM_INVALID(func, "ppNodeAddrList == NULL");
    // Overwriting a pointer that is still set would lose the list it refers to.
    if (*list != nullptr)
        return NI_PARAM_INVALID(func, "*ppNodeAddrList != NULL");
    if (size == nullptr)
        return NI_PARAM_INVALID(func, "pListSize == NULL");
    if (IsRoute(func, host))
        return NIEHOST_UNKNOWN;
    *size = 0;
    if (host == nullptr)
        host = "localhost";
    // Without a stated family, IPv6 addresses are asked for only when IPv6 is activated.
    bool ipv4Only = proto == NI_PROTO_FAM_IPv4 || (proto == NI_PROTO_FAM_UNSPEC && !NiIsIPv6Activated());
    NI_NODEADDR found[kListRoom];
    // Goes in as the room in found and comes back as the number of addresses there are, which may
    // be larger.
    unsigned count = kListRoom;
    int rc = NiPGetHostByName(host, ipv4Only ? 1 : 0, 0, found, &count, nullptr, 0, tf);
    if (rc == NIETOO_SMALL) {
        NI_TRC(tf, 1, "%s: list for '%s' incomplete (%d<%d)\n", func, host, kListRoom, count);
        // With 300 addresses the trace shows 256<300, and count must return to 256 because found
        // holds no more.
        count = kListRoom;
    } else if (rc != QOR_O_K) {
        return rc;
    }
    // At least one entry, because malloc may answer a request for 0 bytes with null, which would
    // look like a lack of memory.
    size_t bytes = (count > 0 ? count : 1) * sizeof(NI_NODEADDR);
    *list = static_cast<NI_NODEADDR *>(std::malloc(bytes));
    if (*list == nullptr) {
        NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: malloc failed for %d bytes", func, static_cast<int>(bytes));
        NI_SYSERR(tf, "%s: malloc failed for %d bytes\n", func, static_cast<int>(bytes));
        return NIEINTERN;
    }
    // A request for IPv6 alone drops the IPv4-mapped addresses. *size counts those kept: of 5
    // found with 2 mapped, 3 are stored without gaps, and the block stays larger than needed.
    for (unsigned i = 0; i < count; ++i)
        if (proto != NI_PROTO_FAM_IPv6 || !NiIIsIPv4Mapped(&found[i]))
            (*list)[(*size)++] = found[i];
    if (*size == 0)
        return NiIRecordUnknown(NIEHOST_UNKNOWN, host, __FILE__, __LINE__, "%s: no IP address available", func);
    return QOR_O_K;
}

int NiGetLoopbackAddr(NI_NODEADDR *addr) {
    const char *func = "NiGetLoopbackAddr";
    if (addr == nullptr)
        return NI_PARAM_INVALID(func, "pNodeAddr == NULL");
    // Looked up once for the life of the process.
    static std::mutex lock;
    static bool cached = false;
    static NI_NODEADDR loopback;
    {
        // Held during the lookup too, so threads arriving at the same time wait for one lookup
        // instead of each starting their own; the copy to addr is made under it as well.
        std::lock_guard<std::mutex> guard(lock);
        if (!cached) {
            int rc = NiIGetNodeAddr("localhost", NI_PROTO_FAM_UNSPEC, &loopback, NI_LOOKUP_BUF, tf);
            if (rc != QOR_O_K)
                NI_ERR(tf, "%s: NiIGetNodeAddr failed (rc=%d)\n", func, rc);
            cached = true;
        }
        *addr = loopback;
    }
    NiITraceNodeAddr(addr, nullptr, 1, tf, 3, "%s: return %%s\n", func);
    return QOR_O_K;
}

// The result lies in a buffer of the calling thread: the next call in that thread overwrites it,
// and it must not be freed.
const char *NiAddrToHost(const NI_NODEADDR *addr) {
    NI_THR_GLOB *glob = NiIGetThrGlob();
    if (glob == nullptr) {
        NI_ERR(tf, "%s: NiIGetThrGlob failed\n", "NiAddrToHost");
        return NI_ERROR_STR;
    }
    int rc = NiIGetHostName(addr, glob->hostNameBuf, sizeof glob->hostNameBuf, 0, NI_LOOKUP_BUF, tf);
    // An unknown host keeps what NiIGetHostName left in the buffer; other failures are replaced by
    // the error text, as this function has no return code to report them.
    if (rc != QOR_O_K && rc != NIEHOST_UNKNOWN)
        std::snprintf(glob->hostNameBuf, sizeof glob->hostNameBuf, "%s", NI_ERROR_STR);
    return glob->hostNameBuf;
}

// Unlike NiAddrToHost, this writes to the caller's buffer and returns the code of the lookup.
int NiAddrToHost2(const NI_NODEADDR *addr, char *name, unsigned bufLen) {
    if (name == nullptr)
        return NI_PARAM_INVALID("NiAddrToHost2", "pHostName == NULL");
    return NiIGetHostName(addr, name, bufLen, 0, NI_LOOKUP_BUF, tf);
}

// Differs from NiAddrToHost2 only in the 1 passed as the fourth argument.
int NiAddrToHostCanon2(const NI_NODEADDR *addr, char *name, unsigned bufLen) {
    if (name == nullptr)
        return NI_PARAM_INVALID("NiAddrToHostCanon2", "pHostName == NULL");
    return NiIGetHostName(addr, name, bufLen, 1, NI_LOOKUP_BUF, tf);
}

int NiGetNodeAddrList(NI_NODEADDR *list, unsigned listSize, unsigned *found) {
    const char *func = "NiGetNodeAddrList";
    if (list == nullptr)
        return NI_PARAM_INVALID(func, "pNodeAddrList == NULL");
    // An empty list is refused here, whereas NiGetMacAddrList passes a size of 0 on.
    if (listSize == 0)
        return NI_PARAM_INVALID(func, "listSize == 0");
    if (found == nullptr)
        return NI_PARAM_INVALID(func, "pFound == NULL");
    return NiPGetNodeAddrList(list, nullptr, listSize, 0, found);
}

int NiGetMacAddrList(NI_MACADDR *list, unsigned listSize, unsigned *found) {
    const char *func = "NiGetMacAddrList";
    if (list == nullptr)
        return NI_PARAM_INVALID(func, "pMacAddrList == NULL");
    if (found == nullptr)
        return NI_PARAM_INVALID(func, "pFound == NULL");
    return NiPGetMacAddrList(list, listSize, found);
}

int NiSetHostBufTimeout(unsigned seconds) { return NiISetHBufTimeout(seconds, 1); }

// Selects 2 and 4 in one call, so both are given the same time; NiGetHostBufTimeoutInvalid reads 2
// alone.
int NiSetHostBufTimeoutInvalid(unsigned seconds) { return NiISetHBufTimeout(seconds, 2 | 4); }

int NiGetHostBufTimeout(unsigned *seconds) { return NiIGetHBufTimeout(seconds, 1); }

int NiGetHostBufTimeoutInvalid(unsigned *seconds) { return NiIGetHBufTimeout(seconds, 2); }

// The number is delivered in host byte order, and it is 0 when the lookup fails.
int NiServToNo(const char *name, uint16_t *servNo) {
    const char *func = "NiServToNo";
    if (name == nullptr)
        return NI_PARAM_INVALID(func, "pServName == NULL");
    if (std::strlen(name) >= NI_MAX_SERVNAME_LEN)
        return NI_PARAM_INVALID(func, "strlenU(pServName) >= NI_MAX_SERVNAME_LEN");
    if (servNo == nullptr)
        return NI_PARAM_INVALID(func, "pServNo == NULL");
    *servNo = 0;
    uint16_t port = 0;
    int rc = NiIGetServNo(name, &port, NI_LOOKUP_BUF, tf);
    // NiIGetServNo delivers network byte order. On a little-endian machine port 80 arrives as
    // 20480 (0x5000) and is turned back into 80 (0x0050).
    if (rc == QOR_O_K)
        *servNo = SiNtoHs(port);
    return rc;
}

// Takes the number in host byte order, as NiServToNo delivers it, and converts it for
// NiIGetServName.
int NiNoToServ2(uint16_t servNo, char *name, unsigned bufLen) {
    if (name == nullptr)
        return NI_PARAM_INVALID("NiNoToServ2", "pServName == NULL");
    return NiIGetServName(SiHtoNs(servNo), name, bufLen, NI_LOOKUP_BUF, tf);
}

// Swaps the two bytes on little-endian machines, where 80 becomes 20480, and changes nothing on
// big-endian ones. NiHostServno undoes it.
uint16_t NiNetServno(uint16_t hostOrder) { return SiHtoNs(hostOrder); }

uint16_t NiHostServno(uint16_t netOrder) { return SiNtoHs(netOrder); }
