// sisock.cpp - creating, binding, listening, accepting, connecting, closing
// and naming sockets.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "si/si_internal.h"

// Wraps the BSD socket calls so that they work on an SI_SOCK record and report failures as SI_RC
// codes, mostly through SiFail with an error group. SiSocket and the accept functions fill a
// record; the others read its descriptor. Functions ending in 2 pass a raw sockaddr straight to
// the system, while their plain partners convert addresses and ports. SiBind and SiConnect convert
// first and then call their partner, whereas SiAccept and GetName convert what the kernel handed
// back.
SI_RC SiSocket(int family, int type, int protocol, SI_SOCK *sock) {
    int fd = socket(family, type, protocol);
    if (fd < 0)
        return SiFail(sock, SI_MAP_SOCKET);
    sock->socketNo = fd;
    sock->family = family;
    sock->type = type;
    sock->lastError = 0;
    return SI_OK;
}

// Protocol 0 lets the system choose the default for the type, which is TCP for an IPv4 stream
// socket.
SI_RC SiSocketIPv4(int type, SI_SOCK *sock) { return SiSocket(SI_AF_INET, type, 0, sock); }

SI_RC SiSocketIPv6(int type, SI_SOCK *sock) { return SiSocket(SI_AF_INET6, type, 0, sock); }

SI_RC SiSocketUDS(int type, SI_SOCK *sock) { return SiSocket(SI_AF_UNIX, type, 0, sock); }

// After a success the record must not be used for further socket calls, because the system may
// give the same number to the next descriptor opened.
SI_RC SiClose(SI_SOCK *sock) {
    // The number stays in the record: callers may still print it.
    return close(sock->socketNo) == 0 ? SI_OK : SiFail(sock, SI_MAP_DESC);
}

SI_RC SiBind(SI_SOCK *sock, const void *addr, uint32_t addrLen, const uint16_t *port) {
    sockaddr_storage raw;
    socklen_t rawLen = 0;
    SI_RC rc = SiAddrToRaw(sock, addr, addrLen, port, true, &raw, &rawLen);
    if (rc != SI_OK)
        return rc;
    // Passes rawLen rather than sizeof raw, since SiAddrToRaw decides how much of the buffer
    // counts.
    return SiBind2(sock, reinterpret_cast<const sockaddr *>(&raw), rawLen);
}

SI_RC SiBind2(SI_SOCK *sock, const struct sockaddr *addr, uint32_t addrLen) {
    return bind(sock->socketNo, addr, addrLen) == 0 ? SI_OK : SiFail(sock, SI_MAP_BIND);
}

SI_RC SiListen(SI_SOCK *sock, int backlog) {
    return listen(sock->socketNo, backlog) == 0 ? SI_OK : SiFail(sock, SI_MAP_DESC);
}

SI_RC SiAccept(SI_SOCK *sock, void *addr, uint32_t addrLen, uint16_t *port, SI_SOCK *newSock) {
    socklen_t expected = SiRawSize(sock);
    if (expected == 0)
        return SiFailWith(sock, SI_ERR_FAMILY, SI_EINVAL_FAMI);
    // The smallest address buffer accepted from the caller. Whatever is neither IPv4 nor IPv6 is
    // treated as a UNIX path here, which works because a raw size of 0 has already been turned
    // away.
    uint32_t need = sock->family == SI_AF_INET    ? SI_INADDR_LEN
                    : sock->family == SI_AF_INET6 ? SI_IN6ADDR_LEN
                                                  : SI_UDS_PATH_LEN;
    // Checked before accepting, so the connection stays pending.
    if (addr != nullptr && addrLen < need)
        return SiFailWith(sock, SI_ERR_INTERN, SI_EINTERN);
    // Zeroed because the kernel may fill only part of it: for an unnamed UNIX peer it writes just
    // the family.
    sockaddr_storage raw{};
    socklen_t rawLen = expected;
    int fd = accept(sock->socketNo, reinterpret_cast<sockaddr *>(&raw), &rawLen);
    if (fd < 0)
        return SiFail(sock, SI_MAP_ACCEPT);
    SI_RC rc = SiRawToAddr(sock, &raw, rawLen, addr, addrLen, port);
    if (rc != SI_OK) {
        // The caller never sees this descriptor: do not leak it.
        close(fd);
        return rc;
    }
    // Reached only when the address conversion worked too, so a failure leaves these fields of
    // newSock as they were and is reported on the listening record.
    newSock->socketNo = fd;
    newSock->family = sock->family;
    newSock->type = sock->type;
    newSock->lastError = 0;
    return SI_OK;
}

SI_RC SiAccept2(SI_SOCK *sock, struct sockaddr *addr, uint32_t *addrLen, SI_SOCK *newSock) {
    // The system accepts a null addr together with a null addrLen when the peer's address is not
    // wanted.
    int fd = accept(sock->socketNo, addr, reinterpret_cast<socklen_t *>(addrLen));
    if (fd < 0)
        return SiFail(sock, SI_MAP_ACCEPT);
    newSock->socketNo = fd;
    newSock->family = sock->family;
    newSock->type = sock->type;
    newSock->lastError = 0;
    return SI_OK;
}

SI_RC SiConnect(SI_SOCK *sock, const void *addr, uint32_t addrLen, const uint16_t *port) {
    sockaddr_storage raw;
    socklen_t rawLen = 0;
    SI_RC rc = SiAddrToRaw(sock, addr, addrLen, port, false, &raw, &rawLen);
    if (rc != SI_OK)
        return rc;
    return SiConnect2(sock, reinterpret_cast<const sockaddr *>(&raw), rawLen);
}

SI_RC SiConnect2(SI_SOCK *sock, const struct sockaddr *addr, uint32_t addrLen) {
    // On a non-blocking descriptor connect normally fails with EINPROGRESS while the handshake
    // goes on, so that case leaves through SiFail too. SiPeekPendConn can then wait for the
    // outcome.
    return connect(sock->socketNo, addr, addrLen) == 0 ? SI_OK : SiFail(sock, SI_MAP_CONNECT);
}

SI_RC SiShutdown(SI_SOCK *sock, int how) {
    // The descriptor stays open after a shutdown, so SiClose is still needed.
    return shutdown(sock->socketNo, how) == 0 ? SI_OK : SiFail(sock, SI_MAP_SHUTDOWN);
}

namespace {

using NameCall = int (*)(int, sockaddr *, socklen_t *);

// getsockname and getpeername have the same signature, so the caller passes the one to run along
// with the error group that fits it.
SI_RC GetName(SI_SOCK *sock, NameCall call, SiErrGroup group, void *addr, uint32_t addrLen, uint16_t *port) {
    socklen_t expected = SiRawSize(sock);
    if (expected == 0)
        return SiFailWith(sock, SI_ERR_FAMILY, SI_EINVAL_FAMI);
    sockaddr_storage raw{};
    socklen_t rawLen = expected;
    if (call(sock->socketNo, reinterpret_cast<sockaddr *>(&raw), &rawLen) != 0)
        return SiFail(sock, group);
    return SiRawToAddr(sock, &raw, rawLen, addr, addrLen, port);
}

} // namespace

SI_RC SiGetSockName(SI_SOCK *sock, void *addr, uint32_t addrLen, uint16_t *port) {
    return GetName(sock, getsockname, SI_MAP_SOCKNAME, addr, addrLen, port);
}

SI_RC SiGetPeerName(SI_SOCK *sock, void *addr, uint32_t addrLen, uint16_t *port) {
    return GetName(sock, getpeername, SI_MAP_PEERNAME, addr, addrLen, port);
}

// addrLen holds the buffer size on entry and the address length on return; the system cuts off an
// address that does not fit but still reports its full length.
SI_RC SiGetSockName2(SI_SOCK *sock, struct sockaddr *addr, uint32_t *addrLen) {
    if (getsockname(sock->socketNo, addr, reinterpret_cast<socklen_t *>(addrLen)) != 0)
        return SiFail(sock, SI_MAP_SOCKNAME);
    return SI_OK;
}

SI_RC SiGetPeerName2(SI_SOCK *sock, struct sockaddr *addr, uint32_t *addrLen) {
    if (getpeername(sock->socketNo, addr, reinterpret_cast<socklen_t *>(addrLen)) != 0)
        return SiFail(sock, SI_MAP_PEERNAME);
    return SI_OK;
}
