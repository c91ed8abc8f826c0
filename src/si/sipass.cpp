// sipass.cpp - passing a socket to another process over a connected
// Unix-domain socket: one SCM_RIGHTS descriptor with a 15-byte record of
// its family and type (reserved 4 bytes, record length 2, version 1,
// family 4, type 4; big-endian).
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "si/si_internal.h"

namespace {

// Hands an open socket to another process by sending its descriptor together with a short record
// of its family and type. SiSendSocket puts both into one sendmsg call; SiRecvSocket takes them
// with one recvmsg, checks length and control part, skips record bytes it does not know and only
// then fills newSock. If a check or the skipping fails, the descriptors that arrived are closed
// before it returns.
constexpr const char *kRecvName = "SiRecvSocket";

// The union gives the bytes the alignment of cmsghdr, which the CMSG macros rely on.
union ControlBuffer {
    cmsghdr header;
    unsigned char space[CMSG_SPACE(sizeof(int))];
};

// Closes every descriptor the message brought, so none leaks on failure.
void CloseReceived(msghdr *m) {
    for (cmsghdr *c = CMSG_FIRSTHDR(m); c != nullptr; c = CMSG_NXTHDR(m, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // CMSG_SPACE rounds up, so the buffer can hold more than the one descriptor expected. On
        // 64-bit Linux a message with two has cmsg_len 24, and (24 - 16) / 4 = 2 closes both.
        size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < n; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            close(fd);
        }
    }
}

// Reads and drops the record bytes beyond the 15 this version knows.
SI_RC SkipExtraInfo(SI_SOCK *carrier, unsigned extra) {
    auto *buf = static_cast<unsigned char *>(std::malloc(extra));
    if (buf == nullptr) {
        SI_ERR("%s: failed to allocate SI_RAW[%u]\n", kRecvName, extra);
        return SI_EMEMORY;
    }
    uint32_t got = 0;
    SI_RC rc = SiRecv(carrier, buf, extra, 0, &got);
    std::free(buf);
    if (rc != SI_OK) {
        SI_ERR("%s: SiRecv failed (rc=%d)\n", kRecvName, rc);
        return rc;
    }
    if (got != extra) {
        SI_ERR("%s: invalid socket info received (%u<>%u)\n", kRecvName, got, extra);
        return SI_EINTERN;
    }
    return SI_OK;
}

} // namespace

SI_RC SiSendSocket(SI_SOCK *carrier, SI_SOCK *sock) {
    unsigned char info[SI_SOCK_INFO_LEN] = {};
    // The length field is bytes 4 and 5, high byte first; 15 fits in the low byte, so byte 4 stays
    // 0, as do the reserved bytes and the version.
    info[5] = SI_SOCK_INFO_LEN;
    SiPutBE32(info + 7, static_cast<uint32_t>(sock->family));
    SiPutBE32(info + 11, static_cast<uint32_t>(sock->type));
    iovec iov{info, sizeof info};
    ControlBuffer control{};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control.space;
    m.msg_controllen = sizeof control.space;
    cmsghdr *c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    // The system gives the receiver its own descriptor for the same socket; the sender's stays
    // open and remains the caller's to close.
    std::memcpy(CMSG_DATA(c), &sock->socketNo, sizeof(int));
    ssize_t n = sendmsg(carrier->socketNo, &m, MSG_NOSIGNAL); // EPIPE, not SIGPIPE, when the peer is gone
    if (n < 0)
        return SiFail(carrier, SI_MAP_SENDSOCK);
    if (n != SI_SOCK_INFO_LEN) {
        SI_ERR("%s: invalid sent data length (%d<>%u)\n", "SiSendSocket", static_cast<int>(n),
               unsigned{SI_SOCK_INFO_LEN});
        return SiFailWith(carrier, SI_ERR_INTERN, SI_EINTERN);
    }
    return SI_OK;
}

SI_RC SiRecvSocket(SI_SOCK *carrier, SI_SOCK *newSock) {
    if (carrier->family != SI_AF_UNIX) {
        SI_ERR("%s: invalid protocol family\n", kRecvName);
        return SI_EINVAL;
    }
    unsigned char info[SI_SOCK_INFO_LEN] = {};
    iovec iov{info, sizeof info};
    ControlBuffer control{};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control.space;
    m.msg_controllen = sizeof control.space;
    ssize_t n = recvmsg(carrier->socketNo, &m, 0);
    if (n < 0)
        return SiFail(carrier, SI_MAP_RECVSOCK);
    cmsghdr *c = CMSG_FIRSTHDR(&m);
    bool bad = true;
    if (n != SI_SOCK_INFO_LEN)
        SI_ERR("%s: invalid received data length (%d<>%u)\n", kRecvName, static_cast<int>(n),
               unsigned{SI_SOCK_INFO_LEN});
    // A cut control part means descriptors were dropped: refuse the message.
    else if (c == nullptr || c->cmsg_len != CMSG_LEN(sizeof(int)) || (m.msg_flags & MSG_CTRUNC) != 0)
        SI_ERR("%s: no valid message received\n", kRecvName);
    else if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
        SI_ERR("%s: no valid descriptor received\n", kRecvName);
    else
        bad = false;
    // recvmsg has already installed any descriptors in this process, so a refused message must
    // still be cleaned up. A closed carrier also ends here, with n being 0.
    if (bad) {
        CloseReceived(&m);
        return SiFailWith(carrier, SI_ERR_INTERN, SI_EINTERN);
    }
    int fd;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    // Bytes 0 and 20 give 0 << 8 | 20 = 20, so 5 more bytes follow the 15 just read.
    unsigned recordLen = unsigned{info[4]} << 8 | info[5];
    if (recordLen > SI_SOCK_INFO_LEN) {
        SI_TRC(2, "%s: longer socket info received (version %u)\n", kRecvName, unsigned{info[6]});
        // The surplus must be taken off a stream carrier, or its next read would begin in the
        // middle of this record.
        if (SkipExtraInfo(carrier, recordLen - SI_SOCK_INFO_LEN) != SI_OK) {
            close(fd);
            return SiFailWith(carrier, SI_ERR_INTERN, SI_EINTERN);
        }
    }
    // Nothing was written to newSock before this point, so a failed call leaves it as it was; from
    // here the descriptor is the caller's.
    newSock->socketNo = fd;
    newSock->family = static_cast<int>(SiGetBE32(info + 7));
    newSock->type = static_cast<int>(SiGetBE32(info + 11));
    newSock->lastError = 0;
    if (ct_level >= 2) {
        const char *family = SiGetFamilyName(newSock);
        const char *type = SiGetTypeName(newSock);
        SI_TRC(2, "%s: received sock %d (%s, %s)\n", kRecvName, fd, family != nullptr ? family : "-",
               type != nullptr ? type : "-");
    }
    return SI_OK;
}
