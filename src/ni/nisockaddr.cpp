// nisockaddr.cpp - between NI_NODEADDR and port and the socket layer's raw
// addresses (4 bytes, 16 bytes, or a Unix-domain path of the port), the
// address-port separator, and a socket's own and peer names.
#include <cstring>

#include "ni/nixxi.h"

namespace {

// Translates between the network interface's 16-byte addresses and the raw bytes of the socket
// layer, with the socket's family choosing the layout in both directions. IPv4 addresses are held
// in mapped form, so their four bytes sit at offset 12. Own and peer names take one shared path:
// the socket layer is asked for raw bytes, and these go through the same decoding that callers
// with an address in hand can use directly. A Unix-domain socket has no address of its own; it
// decodes to the local address, port 0 and a path.
void TraceByteOrderOnce() {
    // The flag outlives the call, so the line is traced by the first address built in the process
    // and not again.
    static bool first = true;
    if (!first)
        return;
    first = false;
    NI_TRC(tf, 2, "%s: CPU byte order: little endian, reverse network, low val .. high val\n", "NiITraceByteOrder");
}

// Shared ending of the family switches. pHdl may be null: the trace then goes to tf and the handle
// is shown as -1; sock must be valid.
NI_RC InvalidFamily(NITAB *pHdl, SI_SOCK *sock, const char *name) {
    NI_FAIL(NIEINVAL, tf, NI_LINE_NONE, "%s: invalid family %d", name, sock->family);
    NI_ERR(pHdl != nullptr ? pHdl->mpTrcFile : tf, "%s: invalid family %d for hdl %d/sock %d\n", name, sock->family,
           pHdl != nullptr ? pHdl->mHdl : -1, sock->socketNo);
    return NIEINVAL;
}

// Own (peer false) or peer name of a socket into a raw 108-byte buffer,
// repeating on SI_EINTR.
SI_RC AskName(SI_SOCK *sock, bool peer, void *buf, uint16_t *port) {
    SI_RC rc;
    do {
        rc = peer ? SiGetPeerName(sock, buf, SI_UDS_PATH_LEN, port) : SiGetSockName(sock, buf, SI_UDS_PATH_LEN, port);
    } while (rc == SI_EINTR);
    return rc;
}

// Works in two steps, raw name first and decoding second. A failure of the first step gives plain
// NIEINTERN unless report is 1, when the code NiISystemError chooses is returned. A failure of the
// second step is traced and gives NIEINTERN whatever report says.
NI_RC GetName(NITAB *pHdl, SI_SOCK *sock, bool peer, NI_NODEADDR *addr, uint16_t *port, char *path,
              unsigned char report, const char *name) {
    // Zeroed and sized for the largest case, a Unix-domain path, because the decoding copies all
    // 108 bytes for that family.
    unsigned char raw[SI_UDS_PATH_LEN] = {};
    uint16_t rawPort = 0;
    SI_RC sirc = AskName(sock, peer, raw, &rawPort);
    if (sirc != SI_OK) {
        if (report != 1)
            return NIEINTERN;
        // SI_EINVAL from a name query is reported as a broken connection, and the last argument
        // below becomes 0 for that case instead of 1.
        if (sirc == SI_EINVAL)
            sirc = SI_ECONN_BROKEN;
        return NiISystemError(sirc, peer ? SI_FUNC_GET_PEER_NAME : SI_FUNC_GET_SOCK_NAME, pHdl, sock, sock->lastError,
                              nullptr, nullptr, nullptr, name, __FILE__, __LINE__, sirc != SI_ECONN_BROKEN ? 1 : 0);
    }
    // fetch is 1 here, so an unnamed Unix-domain end is resolved through the other end of the
    // socket.
    NI_RC rc = NiISolveSockAddr(pHdl, sock, raw, rawPort, 1, peer ? 1 : 0, addr, port, path);
    if (rc != QOR_O_K) {
        NI_ERR(pHdl != nullptr ? pHdl->mpTrcFile : tf, "%s: NiISolveSockAddr failed (rc=%d)\n", name, rc);
        return NIEINTERN;
    }
    return QOR_O_K;
}

} // namespace

char NiIGetAddrPortSep(const char *addrText) {
    return std::strchr(addrText, ':') != nullptr && std::strchr(addrText, '.') == nullptr ? '.' : ':';
}

void NiIAddAddrPortSep(char *text, size_t size) {
    size_t len = std::strlen(text);
    if (len + 1 < size) {
        text[len] = NiIGetAddrPortSep(text);
        text[len + 1] = '\0';
    }
}

// An unknown family gives a printable word, so callers can put the result into a trace line
// without a null test.
const char *NiIFamilyWord(const SI_SOCK *sock) {
    switch (sock->family) {
    case SI_AF_UNIX:
        return "UD";
    case SI_AF_INET:
        return "I4";
    case SI_AF_INET6:
        return "I6";
    default:
        return "??";
    }
}

const char *NiITypeWord(const SI_SOCK *sock) {
    switch (sock->type) {
    case SI_SOCK_STREAM:
        return "ST";
    case SI_SOCK_DGRAM:
        return "DG";
    default:
        return "??";
    }
}

// Only the address goes into buf; for IP families the port is not used. For a Unix-domain socket
// the port, in network byte order, selects the path instead and addr is not read. buf must hold
// SI_UDS_PATH_LEN bytes if the family can be Unix-domain.
NI_RC NiIMakeSockAddr(NITAB *pHdl, SI_SOCK *sock, const NI_NODEADDR *addr, uint16_t port, void *buf, uint32_t *len) {
    const char *name = "NiIMakeSockAddr";
    TraceByteOrderOnce();
    switch (sock->family) {
    case SI_AF_INET:
        if (!NiIIsIPv4Mapped(addr)) {
            NI_FAIL(NIEINVAL, tf, NI_LINE_NONE, "%s: socket does not support IPv6", name);
            char text[NI_NODEADDR_STR_LEN];
            NiAddrToStr(addr, text, sizeof text, 1);
            NI_ERR(pHdl != nullptr ? pHdl->mpTrcFile : tf,
                   "%s: IPv6 address '%s' not supported by hdl %d with AF_INET sock %d (probably IPv6 not enabled "
                   "(%s))\n",
                   name, text, pHdl != nullptr ? pHdl->mHdl : -1, sock->socketNo,
                   (NI_USE_IP_PROTO & NI_PROTO_FAM_IPv6) != 0 ? "IPv4/IPv6" : "IPv4");
            return NIEINVAL;
        }
        std::memcpy(buf, addr->addr + 12, SI_INADDR_LEN);
        *len = SI_INADDR_LEN;
        return QOR_O_K;
    case SI_AF_INET6:
        // The mapped any address only causes a warning; it is still copied and the call succeeds.
        if (std::memcmp(addr, &NI_ADDR_ANY_I4_INIT, sizeof *addr) == 0)
            NI_WARN(pHdl != nullptr ? pHdl->mpTrcFile : tf,
                    "%s: probably requested address 0.0.0.0 can't be assign to IPv6 socket (hdl %d/sock %d; "
                    "NI_USE_IP_PROTO=%s)\n",
                    name, pHdl != nullptr ? pHdl->mHdl : -1, sock->socketNo,
                    (NI_USE_IP_PROTO & NI_PROTO_FAM_IPv6) != 0 ? "IPv4/IPv6" : "IPv4");
        std::memcpy(buf, addr->addr, SI_IN6ADDR_LEN);
        *len = SI_IN6ADDR_LEN;
        return QOR_O_K;
    case SI_AF_UNIX: {
        auto *path = static_cast<char *>(buf);
        // The full buffer length is reported as the address length, so the bytes behind the path
        // must be defined.
        std::memset(path, 0, SI_UDS_PATH_LEN);
        if (!NiIUdsPath(SiNtoHs(port), path, SI_UDS_PATH_LEN))
            return NI_FAIL(NIEINVAL, tf, NI_LINE_ERR, "%s: path of port %d too long", name, SiNtoHs(port));
        *len = SI_UDS_PATH_LEN;
        return QOR_O_K;
    }
    default:
        return InvalidFamily(pHdl, sock, name);
    }
}

// Each output pointer may be null and is then skipped. outPath must hold SI_UDS_PATH_LEN bytes,
// and so must addr for a Unix-domain socket. The port is passed through without changing its byte
// order.
NI_RC NiISolveSockAddr(NITAB *pHdl, SI_SOCK *sock, const void *addr, uint16_t port, unsigned char fetch,
                       unsigned char peerSide, NI_NODEADDR *outAddr, uint16_t *outPort, char *outPath) {
    const char *name = "NiISolveSockAddr";
    switch (sock->family) {
    case SI_AF_INET:
        if (outAddr != nullptr) {
            *outAddr = NI_ADDR_ANY_I4_INIT;
            std::memcpy(outAddr->addr + 12, addr, SI_INADDR_LEN);
        }
        break;
    case SI_AF_INET6:
        if (outAddr != nullptr)
            std::memcpy(outAddr->addr, addr, SI_IN6ADDR_LEN);
        break;
    case SI_AF_UNIX: {
        if (outAddr != nullptr)
            *outAddr = NI_ADDR_LOCAL_INIT;
        if (outPort != nullptr)
            *outPort = 0;
        if (outPath == nullptr)
            return QOR_O_K;
        std::memcpy(outPath, addr, SI_UDS_PATH_LEN);
        // A path that fills all 108 bytes loses its last character here, in exchange for a
        // terminated string.
        outPath[SI_UDS_PATH_LEN - 1] = '\0';
        if (fetch == 1 && outPath[0] == '\0') {
            // An unnamed end is named by the other end's (the listening) path.
            SI_RC sirc = AskName(sock, peerSide != 1, outPath, nullptr);
            // The function named is the opposite of the side asked for: resolving the peer
            // (peerSide 1) has just queried the socket's own name.
            if (sirc != SI_OK)
                return NiISocketError(sirc, peerSide == 1 ? SI_FUNC_GET_SOCK_NAME : SI_FUNC_GET_PEER_NAME, pHdl, sock,
                                      name);
            outPath[SI_UDS_PATH_LEN - 1] = '\0';
        }
        return QOR_O_K;
    }
    default:
        return InvalidFamily(pHdl, sock, name);
    }
    if (outPort != nullptr)
        *outPort = port;
    // An empty path tells callers that the socket is not a Unix-domain one.
    if (outPath != nullptr)
        outPath[0] = '\0';
    return QOR_O_K;
}

NI_RC NiIGetSockName(NITAB *pHdl, SI_SOCK *sock, NI_NODEADDR *addr, uint16_t *port, char *path, unsigned char report) {
    return GetName(pHdl, sock, false, addr, port, path, report, "NiIGetSockName");
}

NI_RC NiIGetPeerName(NITAB *pHdl, SI_SOCK *sock, NI_NODEADDR *addr, uint16_t *port, char *path, unsigned char report) {
    return GetName(pHdl, sock, true, addr, port, path, report, "NiIGetPeerName");
}

// Open descriptors can be passed to another process over a Unix-domain socket, but not over an IP
// one.
bool NiISendHdlPossible(NITAB *pHdl) { return pHdl->con.mSocket.family == SI_AF_UNIX; }
