// nitrcaddr.cpp - trace lines that show an address: the caller's format is
// printed first, and the "%s" its "%%s" left behind becomes the address text
// (a Unix-domain path, or address, separator and port, as names or numbers).
#include <cstdio>
#include <cstring>

#include "ni/nixxi.h"

namespace {

// Writes trace lines that contain an address, taken from a socket address, a handle's peer or a
// plain node address. Each entry point first compares the trace level, so a suppressed line costs
// no address work or name lookup. It then builds the address text, mostly through NiIAddrPortText,
// and hands it with the caller's format to WriteLine, which joins and prints them.
constexpr size_t kLineSize = 256;

// Writes the printed format with its first "%s" replaced by text.
void WriteLine(CTRC_HDL trc, int level, const char *text, const char *fmt, va_list args) {
    // Longer output is cut to 255 characters; a mark beyond that is lost and the line appears
    // without its address.
    char line[kLineSize];
    std::vsnprintf(line, sizeof line, fmt, args);
    char out[kLineSize + NI_MAX_HOSTNAME_LEN + NI_MAX_SERVNAME_LEN];
    // The format "hdl %d: %%s" with 5 prints as "hdl 5: %s"; the mark is at offset 7, so those 7
    // characters, the text and whatever follows the two mark characters make up the line.
    const char *mark = std::strstr(line, "%s");
    if (mark != nullptr)
        std::snprintf(out, sizeof out, "%.*s%s%s", static_cast<int>(mark - line), line, text, mark + 2);
    else
        std::snprintf(out, sizeof out, "%s", line);
    DpLock();
    EntLev = level;
    // Printed through "%s" so that a percent sign in the finished text is not read as a format.
    DpTrc(trc, "%s", out);
    EntLev = 2;
    DpUnlock();
}

} // namespace

void NiIAddrPortText(const NI_NODEADDR *addr, const uint16_t *port, unsigned char resolve, char *buf, size_t size) {
    char host[NI_MAX_HOSTNAME_LEN] = "";
    if (addr != nullptr) {
        if (resolve == 1)
            NiIGetHostName(addr, host, sizeof host, 0, 0, tf);
        else
            NiAddrToStr(addr, host, sizeof host, 1);
    }
    // Without a port the host stands alone, and without an address the service does, with no
    // separator; with neither the result is empty.
    if (port == nullptr) {
        std::snprintf(buf, size, "%s", host);
        return;
    }
    char serv[NI_MAX_SERVNAME_LEN];
    if (resolve == 1)
        NiIGetServName(*port, serv, sizeof serv, 0, tf);
    else
        std::snprintf(serv, sizeof serv, "%d", SiNtoHs(*port));
    if (host[0] != '\0')
        std::snprintf(buf, size, "%s%c%s", host, NiIGetAddrPortSep(host), serv);
    else
        std::snprintf(buf, size, "%s", serv);
}

void NiITraceSockAddr(NITAB *pHdl, SI_SOCK *sock, const void *addr, uint16_t port, unsigned char fetch,
                      unsigned char peerSide, unsigned char resolve, int level, const char *fmt, ...) {
    if (ct_level < level)
        return;
    NI_NODEADDR node;
    uint16_t p = 0;
    char path[NI_UDS_PATH_LEN];
    char text[NI_MAX_HOSTNAME_LEN + NI_MAX_SERVNAME_LEN];
    NI_RC rc = NiISolveSockAddr(pHdl, sock, addr, port, fetch, peerSide, &node, &p, path);
    if (rc != QOR_O_K) {
        NI_ERR(pHdl->mpTrcFile, "%s: NiISolveSockAddr failed (rc=%d)\n", "NiITraceSockAddr", rc);
        return;
    }
    if (sock->family == SI_AF_UNIX)
        std::snprintf(text, sizeof text, "%s", path);
    else
        NiIAddrPortText(&node, &p, resolve, text, sizeof text);
    va_list args;
    va_start(args, fmt);
    WriteLine(pHdl->mpTrcFile, level, text, fmt, args);
    va_end(args);
}

void NiITracePeerAddr(NITAB *pHdl, unsigned char fetch, unsigned char ownSide, unsigned char resolve, int level,
                      const char *fmt, ...) {
    if (ct_level < level)
        return;
    char text[NI_MAX_HOSTNAME_LEN + NI_MAX_SERVNAME_LEN];
    SI_SOCK *sock = &pHdl->con.mSocket;
    // For IP the stored peer is shown whatever fetch and ownSide say; these two matter for
    // Unix-domain sockets only.
    if (sock->family != SI_AF_UNIX) {
        NiIAddrPortText(&pHdl->con.mPeerAddr, &pHdl->con.mPeerPort, resolve, text, sizeof text);
    } else if (fetch == 1) {
        char path[SI_UDS_PATH_LEN] = {};
        SI_RC sirc;
        do {
            sirc = ownSide == 1 ? SiGetSockName(sock, path, sizeof path, nullptr)
                                : SiGetPeerName(sock, path, sizeof path, nullptr);
        } while (sirc == SI_EINTR);
        if (sirc != SI_OK) {
            // The failure goes through the error funnel, yet the line is still written, with
            // NI_ERROR_STR in place of the path.
            NiISocketError(sirc, ownSide == 1 ? SI_FUNC_GET_SOCK_NAME : SI_FUNC_GET_PEER_NAME, pHdl, sock,
                           "NiITracePeerAddr");
            std::snprintf(text, sizeof text, "%s", NI_ERROR_STR);
        } else {
            std::snprintf(text, sizeof text, "%s", path);
        }
    } else {
        // Without fetch the socket is not asked, and the stored port, converted to host order,
        // stands in for the path.
        std::snprintf(text, sizeof text, "UDS addr (%d)", SiNtoHs(pHdl->con.mPeerPort));
    }
    va_list args;
    va_start(args, fmt);
    WriteLine(pHdl->mpTrcFile, level, text, fmt, args);
    va_end(args);
}

void NiITraceNodeAddr(const NI_NODEADDR *addr, const uint16_t *port, unsigned char resolve, CTRC_HDL trc, int level,
                      const char *fmt, ...) {
    if (ct_level < level)
        return;
    char text[NI_MAX_HOSTNAME_LEN + NI_MAX_SERVNAME_LEN];
    NiIAddrPortText(addr, port, resolve, text, sizeof text);
    va_list args;
    va_start(args, fmt);
    WriteLine(trc, level, text, fmt, args);
    va_end(args);
}
