// sidata.cpp - sending and receiving: streams, datagrams, gather writes,
// scatter reads and messages.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

#include "si/si_internal.h"

// Every send asks for no SIGPIPE (MSG_NOSIGNAL): a peer that went away gives
// EPIPE, and SIGPIPE keeps whatever meaning the program gave it.

namespace {

// Shared end of send and receive calls. The system call stands in the argument list, so it has
// just run when SiFail reads errno. On failure *count is left alone; a NULL count means the caller
// does not want the number.
SI_RC Sent(SI_SOCK *sock, ssize_t n, SiErrGroup group, uint32_t *count) {
    if (n < 0)
        return SiFail(sock, group);
    if (count != nullptr)
        *count = static_cast<uint32_t>(n);
    return SI_OK;
}

} // namespace

// A short send is a success: if the system takes 1000 of 4000 bytes, the result is SI_OK with
// *sent = 1000, and the caller must send the rest.
SI_RC SiSend(SI_SOCK *sock, const void *buf, uint32_t len, int flags, uint32_t *sent) {
    return Sent(sock, send(sock->socketNo, buf, len, flags | MSG_NOSIGNAL), SI_MAP_SEND, sent);
}

SI_RC SiSendV(SI_SOCK *sock, const struct iovec *iov, uint32_t count, uint32_t *sent) {
    // sendmsg rather than writev, which takes no flags.
    msghdr m{};
    // msg_iov is not const in the platform's structure although sendmsg just reads the vector,
    // hence the cast. A count above the system's limit fails with EMSGSIZE, which the send table
    // maps to 16.
    m.msg_iov = const_cast<iovec *>(iov);
    m.msg_iovlen = count;
    return Sent(sock, sendmsg(sock->socketNo, &m, MSG_NOSIGNAL), SI_MAP_SEND, sent);
}

// The destination is converted before anything is sent, so a bad address costs no datagram. For IP
// both address and port are required, as allowNull is false.
SI_RC SiSendTo(SI_SOCK *sock, const void *buf, uint32_t len, int flags, const void *addr, uint32_t addrLen,
               const uint16_t *port, uint32_t *sent) {
    sockaddr_storage raw;
    socklen_t rawLen = 0;
    SI_RC rc = SiAddrToRaw(sock, addr, addrLen, port, false, &raw, &rawLen);
    if (rc != SI_OK)
        return rc;
    return SiSendTo2(sock, buf, len, flags, reinterpret_cast<const sockaddr *>(&raw), rawLen, sent);
}

// Takes a platform address as it is. Errors go through the sendto table, which unlike the send
// table knows unreachable and unavailable addresses.
SI_RC SiSendTo2(SI_SOCK *sock, const void *buf, uint32_t len, int flags, const struct sockaddr *addr, uint32_t addrLen,
                uint32_t *sent) {
    return Sent(sock, sendto(sock->socketNo, buf, len, flags | MSG_NOSIGNAL, addr, addrLen), SI_MAP_SENDTO, sent);
}

SI_RC SiSendMsg(SI_SOCK *sock, const SI_MSGHDR *msg, int flags, uint32_t *sent) {
    sockaddr_storage raw;
    socklen_t rawLen = 0;
    msghdr m{};
    // Without pAddr msg_name stays NULL, as for a connected socket, and the family is not
    // examined. With it, m points into raw on this stack frame, which lives until SiSendMsg2 has
    // returned.
    if (msg->pAddr != nullptr) {
        SI_RC rc = SiAddrToRaw(sock, msg->pAddr, msg->addrLen, msg->pPort, false, &raw, &rawLen);
        if (rc != SI_OK)
            return rc;
        m.msg_name = &raw;
        m.msg_namelen = rawLen;
    }
    m.msg_iov = msg->pIov;
    m.msg_iovlen = msg->iovCount;
    m.msg_control = msg->pControl;
    m.msg_controllen = msg->controlLen;
    return SiSendMsg2(sock, &m, flags, sent);
}

SI_RC SiSendMsg2(SI_SOCK *sock, const struct msghdr *msg, int flags, uint32_t *sent) {
    return Sent(sock, sendmsg(sock->socketNo, msg, flags | MSG_NOSIGNAL), SI_MAP_SENDTO, sent);
}

// On a stream, SI_OK with *received = 0 for a non-empty buffer means the peer has closed its side;
// it is not reported as an error.
SI_RC SiRecv(SI_SOCK *sock, void *buf, uint32_t len, int flags, uint32_t *received) {
    return Sent(sock, recv(sock->socketNo, buf, len, flags), SI_MAP_RECV, received);
}

// readv is enough here: receiving raises no SIGPIPE, so no flag has to be passed as in SiSendV.
SI_RC SiRecvV(SI_SOCK *sock, const struct iovec *iov, uint32_t count, uint32_t *received) {
    return Sent(sock, readv(sock->socketNo, iov, static_cast<int>(count)), SI_MAP_RECV, received);
}

SI_RC SiRecvFrom(SI_SOCK *sock, void *buf, uint32_t len, int flags, void *addr, uint32_t addrLen, uint16_t *port,
                 uint32_t *received) {
    // Checked before the receive, so that an unsupported family does not cost a datagram that
    // could not be reported.
    socklen_t expected = SiRawSize(sock);
    if (expected == 0)
        return SiFailWith(sock, SI_ERR_FAMILY, SI_EINVAL_FAMI);
    sockaddr_storage raw{};
    // In and out: the room offered to the system, then the length of the sender's address, which
    // SiRawToAddr checks or caps.
    socklen_t rawLen = expected;
    ssize_t n = recvfrom(sock->socketNo, buf, len, flags, reinterpret_cast<sockaddr *>(&raw), &rawLen);
    if (n < 0)
        return SiFail(sock, SI_MAP_RECV);
    if (addr != nullptr || port != nullptr) {
        // The datagram is consumed already; on a misfit the count stays unreported.
        SI_RC rc = SiRawToAddr(sock, &raw, rawLen, addr, addrLen, port);
        if (rc != SI_OK)
            return rc;
    }
    *received = static_cast<uint32_t>(n);
    return SI_OK;
}

// The system writes the sender's address and its length straight to the caller. *addrLen must hold
// the buffer size on entry; the cast relies on socklen_t being a 32-bit unsigned type.
SI_RC SiRecvFrom2(SI_SOCK *sock, void *buf, uint32_t len, int flags, struct sockaddr *addr, uint32_t *addrLen,
                  uint32_t *received) {
    ssize_t n = recvfrom(sock->socketNo, buf, len, flags, addr, reinterpret_cast<socklen_t *>(addrLen));
    return Sent(sock, n, SI_MAP_RECV, received);
}

SI_RC SiRecvMsg(SI_SOCK *sock, SI_MSGHDR *msg, int flags, uint32_t *received) {
    socklen_t expected = SiRawSize(sock);
    if (expected == 0)
        return SiFailWith(sock, SI_ERR_FAMILY, SI_EINVAL_FAMI);
    // An IP sender is wanted only if both an address buffer and a port pointer are given; a
    // Unix-domain sender has no port and needs just the buffer. Otherwise msg_name stays NULL and
    // the system reports no sender.
    bool wantSender =
        msg->pAddr != nullptr && msg->addrLen != 0 && (sock->family == SI_AF_UNIX || msg->pPort != nullptr);
    sockaddr_storage raw{};
    msghdr m{};
    if (wantSender) {
        m.msg_name = &raw;
        m.msg_namelen = expected;
    }
    m.msg_iov = msg->pIov;
    m.msg_iovlen = msg->iovCount;
    m.msg_control = msg->pControl;
    m.msg_controllen = msg->controlLen;
    ssize_t n = recvmsg(sock->socketNo, &m, flags);
    if (n < 0)
        return SiFail(sock, SI_MAP_RECV);
    // Stored before the address conversion, so that truncation flags such as MSG_TRUNC reach the
    // caller even if the conversion fails.
    msg->flags = static_cast<uint32_t>(m.msg_flags);
    if (wantSender) {
        SI_RC rc = SiRawToAddr(sock, &raw, m.msg_namelen, msg->pAddr, msg->addrLen, msg->pPort);
        if (rc != SI_OK)
            return rc;
    }
    *received = static_cast<uint32_t>(n);
    return SI_OK;
}

// The caller's msghdr goes to the system directly, which updates its name length, control length
// and flags in place.
SI_RC SiRecvMsg2(SI_SOCK *sock, struct msghdr *msg, int flags, uint32_t *received) {
    return Sent(sock, recvmsg(sock->socketNo, msg, flags), SI_MAP_RECV, received);
}

// For a stream this is the number of unread bytes, for a UDP socket the size of the next datagram.
// An errno outside the descriptor table, such as EINVAL from a listening TCP socket, comes back as
// 6. On failure *length is unchanged.
SI_RC SiGetPendDataLen(SI_SOCK *sock, uint32_t *length) {
    int n = 0;
    if (ioctl(sock->socketNo, FIONREAD, &n) != 0)
        return SiFail(sock, SI_MAP_DESC);
    *length = static_cast<uint32_t>(n);
    return SI_OK;
}
