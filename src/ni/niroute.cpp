// niroute.cpp - route strings and the "NI_ROUTE" message: a route string
// ("/H/host/S/service/P/password/H/..." or a plain host name) becomes a
// message of one entry (host, service, password) per hop; the readers take
// entries back out of a message whose header and entries both came from
// the peer, so every length is checked against the bytes really given.
#include <cstdlib>
#include <cstring>

#include "ni/nixxi.h"

namespace {

constexpr const char *kHopMark = "/H/";
constexpr const char *kServMark = "/S/";
constexpr const char *kPassMark = "/P/";
constexpr const char *kNextPassMark = "/W/";
constexpr size_t kMarkLen = 3;
constexpr const char *kRouterService = "3299";
constexpr const char *kInvalidRoute = "%s: invalid route received";

// The text up to the end or to the marker, which is cut off; the text after
// the marker, or NULL when there is none.
char *CutAt(char *text, const char *mark) {
    char *at = std::strstr(text, mark);
    if (at == nullptr)
        return nullptr;
    *at = '\0';
    return at + kMarkLen;
}

// One hop of a route string split into its fields (pointers into the copy).
struct Hop {
    const char *host;
    const char *service; // NULL: none given
    const char *password;
    const char *nextPassword; // "/W/": the next hop's password, or NULL
};

// Splits one hop's text; prevPassword is the previous hop's "/W/" text.
Hop SplitHop(char *text, const char *prevPassword) {
    Hop hop{text, nullptr, "", nullptr};
    char *service = CutAt(text, kServMark);
    hop.service = service;
    char *rest = service != nullptr ? service : text;
    if (prevPassword != nullptr) {
        // The previous hop gave the password: "/P/" is part of the text here.
        hop.password = prevPassword;
        hop.nextPassword = CutAt(rest, kNextPassMark);
        return hop;
    }
    char *password = CutAt(rest, kPassMark);
    if (password != nullptr)
        hop.password = password;
    else
        hop.nextPassword = CutAt(rest, kNextPassMark);
    return hop;
}

NI_RC InvalidRoute(const char *name) { return NI_FAIL(NIEINVAL, tf, NI_LINE_NONE, kInvalidRoute, name); }

// The length of the text at off within the entry area (without its NUL);
// false when it does not end there.
bool TextIn(const unsigned char *area, uint32_t off, uint32_t areaLen, uint32_t *len) {
    const void *nul = std::memchr(area + off, 0, areaLen - off);
    if (nul == nullptr)
        return false;
    *len = static_cast<uint32_t>(static_cast<const unsigned char *>(nul) - (area + off));
    return true;
}

void CopyCut(char *dst, size_t size, const unsigned char *src) {
    std::strncpy(dst, reinterpret_cast<const char *>(src), size - 1);
    dst[size - 1] = '\0';
}

// Writes the entries' list at level 2, the row of the current entry marked.
void TraceTable(const char *name, int total, const NI_ROUTE_TABLE *table, int rows, bool firstIsCurrent) {
    if (ct_level < 2)
        return;
    DpLock();
    DpTrc(tf, "%s result from total %d entries:\n", name, total);
    DpTrc(tf, "%-20s/%-*s\n", "hostname", 32, "service");
    for (int i = 0; i < rows; ++i) {
        // A "/P/" that was not recognised as a marker stayed in the host or
        // service, and its password with it.
        NiIMaskedText host(table[i].hostname), service(table[i].service);
        DpTrc(tf, "%-20s/%-*s", host.text, 32, service.text);
        DpTrc(tf, i == 0 && firstIsCurrent ? "< next\n" : "\n");
    }
    DpTrc(tf, "\n");
    DpUnlock();
}

// A route string with its passwords masked, traced at level 2 with fmt.
void TraceMasked(const char *fmt, const char *name, const char *route) {
    if (ct_level < 2)
        return;
    size_t size = 2 * std::strlen(route) + 4; // a mask adds at most 3 bytes per 3-byte marker
    char *masked = static_cast<char *>(std::malloc(size));
    if (masked == nullptr)
        return;
    if (NiSecStr2(route, masked, static_cast<int>(size)) == QOR_O_K) {
        if (name != nullptr)
            NI_TRC(tf, 2, fmt, name, masked);
        else
            NI_TRC(tf, 2, fmt, masked);
    }
    std::free(masked);
}

// A host or service of a route's hop that still holds a "/P/" or "/W/"
// carries a password: it is refused here with its password masked, never
// handed to the lookups, whose traces, cache and error records would keep
// the name whole.
NI_RC RefuseMarkedName(NI_RC rc, const char *kind, const char *text, CTRC_HDL trc) {
    const char *name = "NiBufIRouteGetNext";
    NiIMaskedText masked(text);
    NI_TRC(trc, 2, "%s: %s '%s' unknown\n", name, kind, masked.text);
    return NiIRecordUnknown(rc, masked.text, __FILE__, __LINE__, "%s: '%s' not found", name, masked.text);
}

// Appends "marker text" to the rewritten route when it fits with the
// terminator; false (with the trace line) when it does not.
bool AppendPiece(char *route, size_t *used, int bufferLen, const char *mark, const char *text) {
    size_t len = std::strlen(text);
    if (*used + kMarkLen + len + 1 > static_cast<size_t>(bufferLen)) {
        NI_TRC(tf, 1, "%s: buffer length %d too small for route\n", "NiModifyRoute", bufferLen);
        return false;
    }
    std::memcpy(route + *used, mark, kMarkLen);
    std::memcpy(route + *used + kMarkLen, text, len + 1);
    *used += kMarkLen + len;
    return true;
}

} // namespace

bool NiIIsRouteString(const char *host) { return std::strncmp(host, kHopMark, kMarkLen) == 0; }

NI_RC NiBufIAddRouteEntry(const char *host, const char *serv, const char *password, CTRC_HDL trc, unsigned char *msg) {
    const char *name = "NiBufIAddRouteEntry";
    // The counts are single bytes: a 256th entry would make the route look
    // empty or short, and the connect would take a router for the target.
    if (msg[NI_ROUTE_OFF_COUNT] == NI_ROUTE_MAX_COUNT) {
        NI_FAIL(NIETOO_SMALL, trc, NI_LINE_NONE, "%s: too many entries (%d)", name, NI_ROUTE_MAX_COUNT);
        NI_TRC(trc, 1, "%s: too many entries (%d)\n", name, NI_ROUTE_MAX_COUNT);
        return NIETOO_SMALL;
    }
    uint32_t used = SiGetBE32(msg + NI_ROUTE_OFF_LEN);
    size_t lens[3] = {std::strlen(host), std::strlen(serv), std::strlen(password)};
    size_t need = lens[0] + lens[1] + lens[2] + 3;
    if (need > NI_ROUTE_MAX_ENTRIES - used) {
        NI_FAIL(NIETOO_SMALL, trc, NI_LINE_NONE, "%s: not enough space (%d>%d-%d)", name, static_cast<int>(need),
                static_cast<int>(NI_ROUTE_MAX_ENTRIES), static_cast<int>(used));
        NI_TRC(trc, 1, "%s: not enough space (%d>%d-%d)\n", name, static_cast<int>(need),
               static_cast<int>(NI_ROUTE_MAX_ENTRIES), static_cast<int>(used));
        return NIETOO_SMALL;
    }
    unsigned char *out = msg + NI_ROUTE_HDR_LEN + used;
    const char *texts[3] = {host, serv, password};
    for (int t = 0; t < 3; ++t) {
        // Entries travel in 7-bit ASCII.
        for (size_t i = 0; i < lens[t]; ++i) {
            auto c = static_cast<unsigned char>(texts[t][i]);
            *out++ = c >= 0x80 ? '#' : c;
        }
        *out++ = '\0';
    }
    msg[NI_ROUTE_OFF_COUNT] += 1;
    msg[NI_ROUTE_OFF_AHEAD] += 1;
    SiPutBE32(msg + NI_ROUTE_OFF_LEN, used + static_cast<uint32_t>(need));
    return QOR_O_K;
}

NI_RC NiBufIHostToRoute(const char *host, const char *serv, unsigned char raw, CTRC_HDL trc, unsigned char *msg) {
    const char *name = "NiBufIHostToRoute";
    std::memset(msg, 0, NI_ROUTE_MSG_LEN);
    std::memcpy(msg, NI_ROUTE_MAGIC, sizeof NI_ROUTE_MAGIC);
    msg[NI_ROUTE_OFF_VERSION] = NI_ROUTE_VERSION;
    msg[NI_ROUTE_OFF_VERSION + 1] = NI_VERSION;
    msg[NI_ROUTE_OFF_RAW] = raw;
    if (!NiIIsRouteString(host))
        return NiBufIAddRouteEntry(host, serv, "", trc, msg);
    size_t size = std::strlen(host) + 1;
    char *copy = static_cast<char *>(std::malloc(size));
    if (copy == nullptr) {
        NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: malloc failed for %d bytes", name, static_cast<int>(size));
        NI_TRC(trc, 1, "%s: malloc failed for %d bytes\n", name, static_cast<int>(size));
        return NIEINTERN;
    }
    std::memcpy(copy, host, size);
    TraceMasked("RouteString <%s>\n", nullptr, host);
    const char *prevPassword = nullptr;
    char *hopText = copy + kMarkLen;
    NI_RC rc = QOR_O_K;
    while (hopText != nullptr && rc == QOR_O_K) {
        char *next = CutAt(hopText, kHopMark);
        Hop hop = SplitHop(hopText, prevPassword);
        const char *service = hop.service;
        if (service == nullptr)
            service = next != nullptr ? kRouterService : serv;
        else if (next == nullptr && std::strncmp(service, serv, std::strlen(serv)) != 0)
            NI_TRC(trc, 2, "service in route <%s> != servname param <%s>\n", NiIMaskedText(service).text, serv);
        rc = NiBufIAddRouteEntry(hop.host, service, hop.password, trc, msg);
        prevPassword = hop.nextPassword; // a "/W/" in the last hop goes nowhere
        hopText = next;
    }
    std::free(copy);
    if (rc != QOR_O_K)
        NI_TRC(trc, 1, "%s: NiBufIAddRouteEntry failed (rc=%d)\n", name, rc);
    return rc;
}

NI_RC NiBufIRouteGetNext(const unsigned char *msg, uint32_t msgLen, uint32_t *offset, int proto, CTRC_HDL trc,
                         char *host, char *serv, char *password, NI_NODEADDR *addr, uint16_t *port, bool fromRoute) {
    const char *name = "NiBufIRouteGetNext";
    uint32_t areaLen = SiGetBE32(msg + NI_ROUTE_OFF_LEN);
    // The header comes from the peer: its entry area must lie within the
    // bytes that were received, or the reader would run past them.
    if (areaLen > NI_ROUTE_MAX_ENTRIES || msgLen < NI_ROUTE_HDR_LEN || areaLen > msgLen - NI_ROUTE_HDR_LEN) {
        NI_TRC(trc, 1, "%s: invalid route received (%u;%u)\n", name, areaLen, msgLen);
        return InvalidRoute(name);
    }
    const unsigned char *area = msg + NI_ROUTE_HDR_LEN;
    uint32_t p = *offset, hostLen = 0, servLen = 0, passLen = 0;
    if (p >= areaLen) {
        NI_TRC(trc, 1, "%s: invalid route received (%d;%d)\n", name, static_cast<int>(p), static_cast<int>(areaLen));
        return InvalidRoute(name);
    }
    if (!TextIn(area, p, areaLen, &hostLen) || p + hostLen + 1 >= areaLen) {
        NI_TRC(trc, 1, "%s: invalid route received (%d;%d;%d)\n", name, static_cast<int>(p),
               static_cast<int>(hostLen + 1), static_cast<int>(areaLen));
        return InvalidRoute(name);
    }
    uint32_t servOff = p + hostLen + 1;
    if (!TextIn(area, servOff, areaLen, &servLen) || servOff + servLen + 1 >= areaLen) {
        NI_TRC(trc, 1, "%s: invalid route received (%d;%d;%d;%d)\n", name, static_cast<int>(p),
               static_cast<int>(hostLen + 1), static_cast<int>(servLen + 1), static_cast<int>(areaLen));
        return InvalidRoute(name);
    }
    uint32_t passOff = servOff + servLen + 1;
    if (!TextIn(area, passOff, areaLen, &passLen)) {
        NI_TRC(trc, 1, "%s: invalid route received (%d;%d;%d;%d;%d)\n", name, static_cast<int>(p),
               static_cast<int>(hostLen + 1), static_cast<int>(servLen + 1), static_cast<int>(passLen + 1),
               static_cast<int>(areaLen));
        return InvalidRoute(name);
    }
    *offset = passOff + passLen + 1;
    char hostBuf[NI_MAX_HOSTNAME_LEN], servBuf[NI_MAX_SERVNAME_LEN];
    if (host == nullptr)
        host = hostBuf;
    if (serv == nullptr)
        serv = servBuf;
    CopyCut(host, NI_MAX_HOSTNAME_LEN, area + p);
    CopyCut(serv, NI_MAX_SERVNAME_LEN, area + servOff);
    if (password != nullptr)
        CopyCut(password, NI_ROUTE_PASSWD_LEN, area + passOff);
    if (addr != nullptr) {
        *addr = NI_ADDR_ANY_INIT;
        if (fromRoute && NiIHoldsPassMark(host))
            return RefuseMarkedName(NIEHOST_UNKNOWN, "hostname", host, trc);
        NI_RC rc = NiIGetNodeAddr(host, proto, addr, 0, trc);
        if (rc != QOR_O_K)
            return rc;
    }
    if (port != nullptr) {
        *port = 0;
        if (fromRoute && NiIHoldsPassMark(serv))
            return RefuseMarkedName(NIESERV_UNKNOWN, "service", serv, trc);
        NI_RC rc = NiIGetServNo(serv, port, 0, trc);
        if (rc != QOR_O_K)
            return rc;
    }
    return QOR_O_K;
}

NI_RC NiBufIRouteCheckAhead(const unsigned char *msg, CTRC_HDL trc, const char *name) {
    if (msg[NI_ROUTE_OFF_AHEAD] <= msg[NI_ROUTE_OFF_COUNT])
        return QOR_O_K;
    NI_TRC(trc, 1, "%s: invalid route received (%d;%d)\n", name, msg[NI_ROUTE_OFF_AHEAD], msg[NI_ROUTE_OFF_COUNT]);
    return InvalidRoute(name);
}

uint32_t NiBufIRouteOffset(const unsigned char *msg) { return SiGetBE32(msg + NI_ROUTE_OFF_CURRENT); }

void NiBufIRouteAdvance(unsigned char *msg, uint32_t offset) {
    SiPutBE32(msg + NI_ROUTE_OFF_CURRENT, offset);
    msg[NI_ROUTE_OFF_AHEAD] -= 1;
}

uint32_t NiBufIRouteLength(const unsigned char *msg) { return NI_ROUTE_HDR_LEN + SiGetBE32(msg + NI_ROUTE_OFF_LEN); }

NI_RC NiBufIRouteToTable(int *count, const unsigned char *msg, NI_ROUTE_TABLE *table, int tableSize, CTRC_HDL trc) {
    const char *name = "NiRouteToTable";
    int total = msg[NI_ROUTE_OFF_COUNT];
    *count = total;
    int skip = total > tableSize ? total - tableSize : 0;
    uint32_t offset = 0;
    for (int i = 0; i < total; ++i) {
        NI_ROUTE_TABLE row;
        NI_RC rc = NiBufIRouteGetNext(msg, NI_ROUTE_MSG_LEN, &offset, 0, trc, row.hostname, row.service, nullptr,
                                      nullptr, nullptr);
        if (rc != QOR_O_K) {
            NI_TRC(trc, 1, "%s: NiBufIRouteGetNext failed (rc=%d)\n", name, rc);
            return rc;
        }
        if (i >= skip)
            table[i - skip] = row;
    }
    TraceTable(name, total, table, total - skip, skip == 0);
    return QOR_O_K;
}

NI_RC NiRouteToTable(int *pCount, const char *pRouteString, NI_ROUTE_TABLE *pRouteTable, int tableSize) {
    const char *name = "NiRouteToTable";
    if (pCount == nullptr)
        return NI_PARAM_INVALID(name, "pCount == NULL");
    if (pRouteString == nullptr)
        return NI_PARAM_INVALID(name, "pRouteString == NULL");
    if (pRouteTable == nullptr && tableSize != 0)
        return NI_PARAM_INVALID(name, "pRouteTable == NULL && tableSize != 0");
    if (tableSize < 0)
        return NI_PARAM_INVALID(name, "tableSize < 0");
    TraceMasked("%s: got '%s'\n", name, pRouteString);
    unsigned char msg[NI_ROUTE_MSG_LEN];
    NI_RC rc = NiBufIHostToRoute(pRouteString, "", 0, tf, msg);
    if (rc != QOR_O_K)
        return rc;
    return NiBufIRouteToTable(pCount, msg, pRouteTable, tableSize, tf);
}

NI_RC NiRouteGetNext(unsigned char *pRouteData, int routeLen, NI_ROUTE_INFO *pRouteInfo, unsigned char resolve) {
    const char *name = "NiRouteGetNext";
    if (pRouteData == nullptr)
        return NI_PARAM_INVALID(name, "pRouteData == NULL");
    if (pRouteInfo == nullptr)
        return NI_PARAM_INVALID(name, "pRouteInfo == NULL");
    if (routeLen < static_cast<int>(NI_ROUTE_HDR_LEN) ||
        std::memcmp(pRouteData, NI_ROUTE_MAGIC, sizeof NI_ROUTE_MAGIC) != 0) {
        NI_TRC(tf, 1, "%s: invalid request, route expected\n", name);
        return NIEINVAL;
    }
    if (pRouteData[NI_ROUTE_OFF_AHEAD] == 0) {
        NI_TRC(tf, 1, "%s: no entries left in route\n", name);
        return NIEINVAL;
    }
    NI_RC rc = NiBufIRouteCheckAhead(pRouteData, tf, name);
    if (rc != QOR_O_K)
        return rc;
    std::memset(pRouteInfo, 0, sizeof *pRouteInfo);
    uint32_t offset = NiBufIRouteOffset(pRouteData);
    NI_TRC(tf, 2, "%s: next entry %d\n", name, static_cast<int>(offset));
    NI_RC r = NiBufIRouteGetNext(pRouteData, static_cast<uint32_t>(routeLen), &offset, 0, tf, pRouteInfo->hostname,
                                 pRouteInfo->service, pRouteInfo->passwd, resolve ? &pRouteInfo->nodeaddr : nullptr,
                                 resolve ? &pRouteInfo->port : nullptr);
    if (r != QOR_O_K)
        return r;
    if (resolve)
        pRouteInfo->port = SiNtoHs(pRouteInfo->port);
    NiBufIRouteAdvance(pRouteData, offset);
    pRouteInfo->rst_entries = pRouteData[NI_ROUTE_OFF_AHEAD];
    NI_TRC(tf, 3, "%s: hostname:%s, service:%s, rst_entries:%d, src_entries:%d\n", name,
           NiIMaskedText(pRouteInfo->hostname).text, NiIMaskedText(pRouteInfo->service).text, pRouteInfo->rst_entries,
           pRouteInfo->src_entries);
    return QOR_O_K;
}

NI_RC NiModifyRoute(char *pRouteString, int bufferLen, const char *pHostName, const char *pServName) {
    const char *name = "NiModifyRoute";
    if (pRouteString == nullptr)
        return NI_PARAM_INVALID(name, "pRouteString == NULL");
    if (pHostName == nullptr)
        return NI_PARAM_INVALID(name, "pHostName == NULL");
    if (pServName == nullptr)
        return NI_PARAM_INVALID(name, "pServName == NULL");
    if (bufferLen < 32)
        return NI_PARAM_INVALID(name, "bufferLen < 32");
    unsigned char msg[NI_ROUTE_MSG_LEN];
    NI_RC rc = NiBufIHostToRoute(pRouteString, "", 0, tf, msg);
    if (rc != QOR_O_K)
        return rc;
    pRouteString[0] = '\0';
    size_t used = 0;
    int total = msg[NI_ROUTE_OFF_COUNT];
    uint32_t offset = 0;
    for (int i = 0; i < total; ++i) {
        char host[NI_MAX_HOSTNAME_LEN], serv[NI_MAX_SERVNAME_LEN], password[NI_ROUTE_PASSWD_LEN];
        rc = NiBufIRouteGetNext(msg, NI_ROUTE_MSG_LEN, &offset, 0, tf, host, serv, password, nullptr, nullptr);
        if (rc != QOR_O_K)
            return rc;
        bool last = i == total - 1;
        const char *newHost = last ? pHostName : host;
        const char *newServ = last ? pServName : serv;
        if (!AppendPiece(pRouteString, &used, bufferLen, kHopMark, newHost) ||
            ((last || serv[0] != '\0') && !AppendPiece(pRouteString, &used, bufferLen, kServMark, newServ)) ||
            (password[0] != '\0' && !AppendPiece(pRouteString, &used, bufferLen, kPassMark, password)))
            return NIETOO_SMALL;
    }
    return QOR_O_K;
}
