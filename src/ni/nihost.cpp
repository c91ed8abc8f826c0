// nihost.cpp - host and service lookups through the platform's resolver,
// and the settings of the host and service buffers.  No entry is cached:
// every lookup asks the system.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/err/err.h"
#include "ni/nixxi.h"

namespace {

// The settings the buffers keep while there are no caches behind them.
struct HSBufSettings {
    bool made;
    unsigned indexSize;
    unsigned traceLimit;
    NI_TIME_FUNC timeFunc;
    unsigned hostValid;
    unsigned hostInvalid;
};
HSBufSettings g_bufs;

constexpr unsigned kDefaultExpiry = 86400;
constexpr int kKindValid = 1, kKindInvalid = 6;

constexpr uint64_t Bit(int n) { return uint64_t{1} << n; }

// Stores one setting of the buffers; NIECALL before they are made.
template <typename T> int SetSetting(T *field, T value) {
    if (!g_bufs.made)
        return NIECALL;
    *field = value;
    return QOR_O_K;
}

bool ParseNumeric(const char *host, int proto, NI_NODEADDR *addr) {
    in_addr v4;
    if ((proto == NI_PROTO_FAM_UNSPEC || (proto & NI_PROTO_FAM_IPv4) != 0) && inet_pton(AF_INET, host, &v4) == 1) {
        *addr = NI_ADDR_ANY_I4_INIT;
        std::memcpy(addr->addr + 12, &v4, 4);
        return true;
    }
    return (proto == NI_PROTO_FAM_UNSPEC || (proto & NI_PROTO_FAM_IPv6) != 0) &&
           inet_pton(AF_INET6, host, addr->addr) == 1;
}

} // namespace

int NiIGetNodeAddr(const char *host, int proto, NI_NODEADDR *addr, int, CTRC_HDL trc) {
    const char *name = "NiIGetNodeAddr";
    if (host == nullptr || addr == nullptr)
        return NI_PARAM_INVALID(name, host == nullptr ? "pHostName == NULL" : "pNodeAddr == NULL");
    if (ParseNumeric(host, proto, addr))
        return QOR_O_K;
    addrinfo hints{};
    hints.ai_family = proto == NI_PROTO_FAM_IPv4 || (NI_USE_IP_PROTO & NI_PROTO_FAM_IPv6) == 0 ? AF_INET : AF_UNSPEC;
    if (proto == NI_PROTO_FAM_IPv6)
        hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    int grc = getaddrinfo(host, nullptr, &hints, &list);
    if (grc != 0 || list == nullptr) {
        ErrSetSys(NI_COMPNAME_STR, NI_VERSION, __FILE__, __LINE__, (niTraceMask & Bit(0)) != 0 ? 1 : 0,
                  NiIErrorText(NIEHOST_UNKNOWN, trc), NIEHOST_UNKNOWN, "%s: '%s' not found", "getaddrinfo", grc, host,
                  "NiPGetHostByName", host);
        return NIEHOST_UNKNOWN;
    }
    if (list->ai_family == AF_INET) {
        *addr = NI_ADDR_ANY_I4_INIT;
        std::memcpy(addr->addr + 12, &reinterpret_cast<sockaddr_in *>(list->ai_addr)->sin_addr, 4);
    } else {
        std::memcpy(addr->addr, &reinterpret_cast<sockaddr_in6 *>(list->ai_addr)->sin6_addr, 16);
    }
    freeaddrinfo(list);
    return QOR_O_K;
}

int NiIGetHostName(const NI_NODEADDR *addr, char *buf, unsigned bufLen, unsigned char fqdn, int, CTRC_HDL) {
    // The any address names no host: no lookup for it.
    if (NiIIsAnyAddr(addr)) {
        NiAddrToStr(addr, buf, bufLen, 1);
        return NIEHOST_UNKNOWN;
    }
    sockaddr_storage ss{};
    socklen_t len;
    if (NiIIsIPv4Mapped(addr)) {
        auto *sin = reinterpret_cast<sockaddr_in *>(&ss);
        sin->sin_family = AF_INET;
        std::memcpy(&sin->sin_addr, addr->addr + 12, 4);
        len = sizeof *sin;
    } else {
        auto *sin6 = reinterpret_cast<sockaddr_in6 *>(&ss);
        sin6->sin6_family = AF_INET6;
        std::memcpy(&sin6->sin6_addr, addr->addr, 16);
        len = sizeof *sin6;
    }
    int flags = NI_NAMEREQD | (fqdn == 1 ? 0 : NI_NOFQDN);
    if (getnameinfo(reinterpret_cast<sockaddr *>(&ss), len, buf, bufLen, nullptr, 0, flags) == 0)
        return QOR_O_K;
    NiAddrToStr(addr, buf, bufLen, 1);
    return NIEHOST_UNKNOWN;
}

int NiIGetServNo(const char *serv, uint16_t *port, int, CTRC_HDL trc) {
    const char *name = "NiIGetServNo";
    if (serv == nullptr || port == nullptr)
        return NI_PARAM_INVALID(name, serv == nullptr ? "pServName == NULL" : "pServNo == NULL");
    if (serv[0] >= '0' && serv[0] <= '9') {
        char *end;
        unsigned long v = std::strtoul(serv, &end, 10);
        if (*end == '\0' && v < 65536) {
            *port = SiHtoNs(static_cast<uint16_t>(v));
            return QOR_O_K;
        }
    }
    servent *s = getservbyname(serv, "tcp");
    if (s == nullptr) {
        ErrSetSys(NI_COMPNAME_STR, NI_VERSION, __FILE__, __LINE__, (niTraceMask & Bit(20)) != 0 ? 1 : 0,
                  NiIErrorText(NIESERV_UNKNOWN, trc), NIESERV_UNKNOWN, "%s: '%s' not found", "getservbyname", 0, serv,
                  "NiPGetServByName", serv);
        return NIESERV_UNKNOWN;
    }
    *port = static_cast<uint16_t>(s->s_port);
    return QOR_O_K;
}

int NiIGetServName(uint16_t port, char *buf, unsigned bufLen, int, CTRC_HDL) {
    if (bufLen < NI_SERVNO_STR_LEN)
        return NI_PARAM_INVALID("NiIGetServName", "bufferLen < NI_SERVNO_STR_LEN");
    servent *s = getservbyport(port, "tcp");
    if (s != nullptr && std::strlen(s->s_name) < bufLen)
        std::snprintf(buf, bufLen, "%s", s->s_name);
    else
        std::snprintf(buf, bufLen, "%d", SiNtoHs(port));
    return QOR_O_K;
}

int NiIHSBufInit(int entries, unsigned hostValid, unsigned hostUnknown, unsigned, unsigned, unsigned, unsigned) {
    if (g_bufs.made)
        return NIECALL;
    g_bufs = HSBufSettings{true,
                           static_cast<unsigned>(entries),
                           0,
                           nullptr,
                           hostValid == 0 ? kDefaultExpiry : hostValid,
                           hostUnknown == 0 ? kDefaultExpiry : hostUnknown};
    return QOR_O_K;
}

void NiIHSBufRelease() { g_bufs.made = false; }

int NiIHSBufFlush() { return g_bufs.made ? QOR_O_K : NIECALL; }

int NiISetHSBufIndexSize(unsigned size) { return SetSetting(&g_bufs.indexSize, size); }

unsigned NiIGetHSBufIndexSize() { return g_bufs.made ? g_bufs.indexSize : 0; }

int NiISetHSBufTraceLimit(unsigned ms) { return SetSetting(&g_bufs.traceLimit, ms); }

unsigned NiIGetHSBufTraceLimit() { return g_bufs.made ? g_bufs.traceLimit : 0; }

int NiISetHSBufTimeFunc(NI_TIME_FUNC func) { return SetSetting(&g_bufs.timeFunc, func); }

NI_TIME_FUNC NiIGetHSBufTimeFunc() { return g_bufs.made ? g_bufs.timeFunc : nullptr; }

int NiISetHBufTimeout(unsigned seconds, int kind) {
    if (seconds > kDefaultExpiry || (kind != kKindValid && kind != kKindInvalid))
        return NI_PARAM_INVALID("NiISetHBufTimeout", seconds > kDefaultExpiry ? "timeout > 86400" : "kind");
    if (!g_bufs.made)
        return NIECALL;
    (kind == kKindValid ? g_bufs.hostValid : g_bufs.hostInvalid) = seconds;
    return QOR_O_K;
}

int NiSetHostBufTimeout(unsigned seconds) { return NiISetHBufTimeout(seconds, kKindValid); }

int NiSetHostBufTimeoutInvalid(unsigned seconds) { return NiISetHBufTimeout(seconds, kKindInvalid); }

int NiHBufPrintBuf(char *buf, int *len, int *done) {
    if (buf == nullptr || len == nullptr || done == nullptr || *len < 0)
        return NI_PARAM_INVALID("NiHBufPrintBuf", "argument");
    int n = std::snprintf(buf, static_cast<size_t>(*len), "host buffer: valid %us, invalid %us; no cached entries",
                          g_bufs.hostValid, g_bufs.hostInvalid);
    *done = n < *len ? 1 : 0;
    *len = n < *len ? n : *len;
    return QOR_O_K;
}
