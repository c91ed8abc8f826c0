// niconvsi.cpp - socket-layer and system socket addresses to network
// addresses, ports and Unix-domain paths.
#include "ni/niconvsi.h"

#include "ni/nixxi.h"

namespace {

// Both entry points report under this one name, so a record raised in NiConvSiAddr2 also reads
// "NiConvSiAddr".
constexpr const char *kName = "NiConvSiAddr";

// The address length the socket's family needs, with its condition text;
// 0 for a family without addresses here.
uint32_t NeededLength(const SI_SOCK *sock, const char **cond) {
    // The condition text is set only together with a nonzero length, so the caller must rule out 0
    // before it uses the text.
    switch (sock->family) {
    case SI_AF_INET:
        *cond = "addrLen < SI_INADDR_LEN";
        return SI_INADDR_LEN;
    case SI_AF_INET6:
        *cond = "addrLen < SI_IN6ADDR_LEN";
        return SI_IN6ADDR_LEN;
    case SI_AF_UNIX:
        *cond = "addrLen < SI_UDS_PATH_LEN";
        return SI_UDS_PATH_LEN;
    default:
        return 0;
    }
}

} // namespace

int NiConvSiAddr(SI_SOCK *pSocket, const void *pAddr, uint32_t addrLen, const uint16_t *pPort, NI_NODEADDR *pNodeAddr,
                 uint16_t *pServNo, char *pUDSPath, unsigned udsPathLen) {
    if (pSocket == nullptr)
        return NI_PARAM_INVALID(kName, "pSocket == NULL");
    if (pAddr == nullptr)
        return NI_PARAM_INVALID(kName, "pAddr == NULL");
    // NiISolveSockAddr gets the path buffer without its size, so this test is what keeps a short
    // buffer away from it.
    if (pUDSPath != nullptr && udsPathLen < NI_UDS_PATH_LEN)
        return NI_PARAM_INVALID(kName, "pUDSPath != NULL && udsPathLen < NI_UDS_PATH_LEN");
    const char *cond = nullptr;
    uint32_t needed = NeededLength(pSocket, &cond);
    if (needed == 0)
        return NI_FAIL(NIEINVAL, tf, NI_LINE_NONE, "%s: invalid family %d", kName, pSocket->family);
    // A longer length is accepted, and NiConvSiAddr2 relies on that: it passes its whole buffer
    // size for every family.
    if (addrLen < needed)
        return NI_PARAM_INVALID(kName, cond);
    NI_NODEADDR addr;
    uint16_t port = 0;
    // The port goes in and comes back in network order; only the result for the caller is swapped,
    // further down. Address and port land in locals first, so *pNodeAddr and *pServNo keep their
    // old values on failure.
    if (NiISolveSockAddr(nullptr, pSocket, pAddr, pPort != nullptr ? *pPort : 0, 0, 0, &addr, &port, pUDSPath) !=
        QOR_O_K)
        return NIEINVAL;
    if (pNodeAddr != nullptr)
        *pNodeAddr = addr;
    if (pServNo != nullptr)
        *pServNo = SiNtoHs(port);
    return QOR_O_K;
}

int NiConvSiAddr2(SI_SOCK *pSocket, const struct sockaddr *pSockAddr, uint32_t sockAddrLen, NI_NODEADDR *pNodeAddr,
                  uint16_t *pServNo, char *pUDSPath, unsigned udsPathLen) {
    if (pSocket == nullptr)
        return NI_PARAM_INVALID(kName, "pSocket == NULL");
    if (pSockAddr == nullptr)
        return NI_PARAM_INVALID(kName, "pSockAddr == NULL");
    if (pUDSPath != nullptr && udsPathLen < NI_UDS_PATH_LEN)
        return NI_PARAM_INVALID(kName, "pUDSPath != NULL && udsPathLen < NI_UDS_PATH_LEN");
    // Large enough for a Unix-domain path, so one buffer serves every family that NeededLength
    // accepts.
    unsigned char area[SI_UDS_PATH_LEN];
    uint16_t port = 0;
    SI_RC sirc = SiConvSockAddr(pSocket, pSockAddr, sockAddrLen, area, sizeof area, &port);
    if (sirc != SI_OK) {
        char errText[128];
        // The socket state and system error text go to the trace here, while the record made below
        // holds only the short message.
        NI_ERR(tf, "%s: SiConvSockAddr failed (sirc=%d; %s; %s; errno=%d: %s)\n", kName, sirc, NiIFamilyWord(pSocket),
               NiITypeWord(pSocket), pSocket->lastError, SiGetErrorText(pSocket->lastError, errText, sizeof errText));
        return NI_FAIL(NIEINVAL, tf, NI_LINE_NONE, "%s: SiConvSockAddr failed", kName);
    }
    // The port is handed on still in network order, as NiConvSiAddr expects it.
    return NiConvSiAddr(pSocket, area, sizeof area, &port, pNodeAddr, pServNo, pUDSPath, udsPathLen);
}
