// nihostport.cpp - "host", "host:service" and "[host]:service" texts to
// address, mask and port, and how many leading bits two hosts share.
#include <cstring>

#include "ni/nixxi.h"

namespace {

constexpr size_t kMaxHostPortText = 289;
// Messages quote at most this much of the text: the whole error record is
// limited to 500 bytes and is not kept at all when a message overflows it.
constexpr int kQuoted = 100;

// Splits work into host and service in place; *serv NULL without one.
NI_RC SplitHostServ(const char *text, char *work, char **host, char **serv) {
    const char *name = "NiStrToAddrAndPort";
    *host = work;
    *serv = nullptr;
    char *close = std::strchr(work, ']');
    if (close == nullptr) {
        // One colon separates a service; two or more make a bare IPv6 address.
        char *colon = std::strchr(work, ':');
        if (colon != nullptr && std::strchr(colon + 1, ':') == nullptr) {
            *colon = '\0';
            *serv = colon + 1;
        }
        return QOR_O_K;
    }
    if (work[0] != '[')
        return NI_FAIL(NIEINVAL, tf, NI_LINE_TRC2, "%s: invalid square brackets in '%.*s'", name, kQuoted, text);
    if (close[1] == ':')
        *serv = close + 2;
    else if (close[1] != '\0')
        return NI_FAIL(NIEINVAL, tf, NI_LINE_TRC2, "%s: invalid service in '%.*s'", name, kQuoted, text);
    *close = '\0';
    *host = work + 1;
    return QOR_O_K;
}

// "*" with a mask: the any address, matching every address of the
// protocols in use.
void WildcardHost(NI_NODEADDR *addr, NI_NODEADDR *mask) {
    *addr = NI_ADDR_ANY_INIT;
    std::memset(mask->addr, 0, sizeof mask->addr);
    if (!NiIsIPv6Activated())
        std::memset(mask->addr, 0xFF, 12);
}

} // namespace

int NiStrToAddrAndPort(const char *text, NI_NODEADDR *addr, NI_NODEADDR *mask, uint16_t *servNo) {
    const char *name = "NiStrToAddrAndPort";
    if (text == nullptr)
        return NI_PARAM_INVALID(name, "pStr == NULL");
    if (addr == nullptr)
        return NI_PARAM_INVALID(name, "pNodeAddr == NULL");
    size_t len = std::strlen(text);
    if (len < 1 || len > kMaxHostPortText)
        return NI_FAIL(NIEINVAL, tf, NI_LINE_TRC2, "%s: invalid string length of '%.*s' (%d)", name, kQuoted, text,
                       static_cast<int>(len));
    char work[kMaxHostPortText + 1];
    std::memcpy(work, text, len + 1);
    char *host, *serv;
    NI_RC rc = SplitHostServ(text, work, &host, &serv);
    if (rc != QOR_O_K)
        return rc;
    if (serv != nullptr)
        NI_TRC(tf, 3, "%s: '%s' -> host='%s'; serv='%s'\n", name, text, host, serv);
    else
        NI_TRC(tf, 3, "%s: '%s' -> host='%s'; serv=NULL\n", name, text, host);

    uint16_t port = 0;
    if (serv != nullptr && (rc = NiIGetServNo(serv, &port, 0, tf)) != QOR_O_K) {
        NI_TRC(tf, 2, "%s: service invalid or unknown '%s' (%s; rc=%d)\n", name, serv, text, rc);
        return rc;
    }
    if (std::strcmp(host, "*") == 0) {
        if (mask == nullptr) {
            NI_TRC(tf, 2, "%s: wildcard host '%s' (%p)\n", name, text, static_cast<void *>(mask));
            return NI_FAIL(NIEINVAL, tf, NI_LINE_NONE, "%s: wildcard host '%.*s'", name, kQuoted, text);
        }
        WildcardHost(addr, mask);
    } else if (mask == nullptr || NiStrToAddrMask(host, addr, mask, nullptr) != QOR_O_K) {
        // Not an address or pattern: a name, standing for exactly its address.
        rc = NiIGetNodeAddr(host, NI_PROTO_FAM_UNSPEC, addr, 0, tf);
        if (rc != QOR_O_K) {
            NI_TRC(tf, 2, "%s: host invalid or unknown '%s' (%s; rc=%d; %p)\n", name, host, text, rc,
                   static_cast<void *>(mask));
            return rc;
        }
        if (mask != nullptr)
            std::memset(mask->addr, 0xFF, sizeof mask->addr);
    }
    if (servNo != nullptr)
        *servNo = SiNtoHs(port);
    return QOR_O_K;
}

int NiGuessDistance(const char *hostA, const char *hostB) {
    const char *name = "NiGuessDistance";
    NI_NODEADDR a, b;
    NI_RC rc = NiIGetNodeAddr(hostA, NI_PROTO_FAM_UNSPEC, &a, 0, tf);
    if (rc == QOR_O_K)
        rc = NiIGetNodeAddr(hostB, NI_PROTO_FAM_UNSPEC, &b, 0, tf);
    if (rc != QOR_O_K) {
        NI_ERR(tf, "%s: NiHostToAddr failed (rc=%d)\n", name, rc);
        return -1;
    }
    int bits = 0;
    while (bits < 128 && ((a.addr[bits / 8] ^ b.addr[bits / 8]) & (0x80 >> (bits % 8))) == 0)
        ++bits;
    char textA[NI_NODEADDR_STR_LEN], textB[NI_NODEADDR_STR_LEN];
    NI_TRC(tf, 2, "%s: distance of %s and %s is %d\n", name, NiAddrToStr2(&a, textA, sizeof textA, 1),
           NiAddrToStr2(&b, textB, sizeof textB, 1), bits);
    return bits;
}
