// siwait.cpp - select over 65536-bit masks, poll, and the readiness checks
// of single sockets.
#include <poll.h>
#include <sys/select.h>

#include <cerrno>
#include <cstring>

#include "si/si_internal.h"

// Waits for sockets to become ready, by select over bit masks or by poll over arrays of entries,
// and turns the outcome into return codes. The SI_FD_ functions maintain the masks that SiSelect
// hands to the kernel. SiPollRetry repeats SiPoll, PollOne applies it to a single socket, and
// SiPeek and SiPeekPendConn interpret the events that come back. The entry arrays are cast to the
// platform's type, which is why the sizes are compared here.
static_assert(sizeof(SI_POLL_FD) == sizeof(pollfd), "SI_POLL_FD must be the platform's poll entry");

SI_RC SI_FD_ZERO(SI_FD_MASK *mask) {
    std::memset(mask, 0, sizeof *mask);
    return SI_OK;
}

// The descriptor indexes the mask directly, so it has to lie between 0 and 65535. Descriptor 70,
// for example, is bit 6 of word 1.
void SI_FD_SET(const SI_SOCK *sock, SI_FD_MASK *mask) {
    unsigned d = static_cast<unsigned>(sock->socketNo);
    mask->bits[d / 64] |= uint64_t{1} << (d % 64);
}

void SI_FD_CLR(const SI_SOCK *sock, SI_FD_MASK *mask) {
    unsigned d = static_cast<unsigned>(sock->socketNo);
    mask->bits[d / 64] &= ~(uint64_t{1} << (d % 64));
}

int SI_FD_ISSET(const SI_SOCK *sock, const SI_FD_MASK *mask) {
    unsigned d = static_cast<unsigned>(sock->socketNo);
    return (mask->bits[d / 64] >> (d % 64)) & 1 ? 1 : 0;
}

// As with select, count is the highest descriptor plus one and a null mask is skipped. The kernel
// overwrites the masks with the ready descriptors, so they must be filled again before the next
// call.
SI_RC SiSelect(int count, SI_FD_MASK *readMask, SI_FD_MASK *writeMask, SI_FD_MASK *errorMask, int timeout,
               uint32_t *ready, int *err) {
    timeval tv{};
    timeval *ptv = nullptr;
    // A negative timeout leaves ptv null, which waits without limit; 0 returns at once. 2500 ms
    // becomes 2 seconds and 500000 microseconds.
    if (timeout >= 0) {
        tv.tv_sec = timeout / 1000;
        tv.tv_usec = (timeout % 1000) * 1000;
        ptv = &tv;
    }
    // The kernel reads as many bits as count asks for, so the larger mask
    // stands in for the platform's 1024-bit set.
    int n = select(count, reinterpret_cast<fd_set *>(readMask), reinterpret_cast<fd_set *>(writeMask),
                   reinterpret_cast<fd_set *>(errorMask), ptv);
    if (n < 0) {
        // Saved at once, before a later call can change errno.
        int e = errno;
        if (err != nullptr)
            *err = e;
        return SiMapErrno(SI_MAP_SELECT, e);
    }
    *ready = static_cast<uint32_t>(n);
    // Running out of time is no error here: it gives SI_OK with ready at 0.
    return SI_OK;
}

SI_RC SiPoll(SI_POLL_FD *fds, uint32_t count, int timeout, uint32_t *ready, int *err) {
    int n = poll(reinterpret_cast<pollfd *>(fds), count, timeout);
    if (n < 0) {
        int e = errno;
        if (err != nullptr)
            *err = e;
        return SiMapErrno(SI_MAP_POLL, e);
    }
    *ready = static_cast<uint32_t>(n);
    return SI_OK;
}

// Interrupted polls are repeated without limit, while SI_ETIMEOUT results are counted. Each repeat
// starts again with the full timeout, so the total wait can exceed it.
SI_RC SiPollRetry(SI_POLL_FD *fds, uint32_t count, int timeout, uint32_t *ready, int *err, const char *name) {
    int counted = 0;
    SI_RC rc;
    for (;;) {
        rc = SiPoll(fds, count, timeout, ready, err);
        if (rc == SI_EINTR)
            continue;
        // This code comes from a failed poll call, not from an expired wait, which SiPoll reports
        // as SI_OK. With a limit of 3, the third such result ends the loop and is returned.
        if (rc == SI_ETIMEOUT && ++counted < SI_POLL_RETRY_LIMIT)
            continue;
        break;
    }
    if (counted > 0)
        SI_ERR("%s: poll looped %d times, caused by EAGAIN (limit=%d)\n", name, counted, SI_POLL_RETRY_LIMIT);
    return rc;
}

namespace {

// One socket's poll entry after the retry loop; 0, or 6 (poll failed) and
// 13 (nothing ready) with their lines.
SI_RC PollOne(SI_SOCK *sock, int16_t events, int timeout, const char *name, SI_POLL_FD *pfd) {
    *pfd = {sock->socketNo, events, 0};
    uint32_t ready = 0;
    // A failure's errno lands in the record's lastError, from which the message below takes it.
    if (SiPollRetry(pfd, 1, timeout, &ready, &sock->lastError, name) != SI_OK) {
        char text[256];
        SI_ERR("%s: SiPoll failed for sock %d (%d-%s)\n", name, sock->socketNo, sock->lastError,
               SiGetErrorText(sock->lastError, text, sizeof text));
        return SI_ESYSCALL;
    }
    return ready == 0 ? SI_ETIMEOUT : SI_OK;
}

} // namespace

// With no flags set, events stays 0 and the call still detects trouble, because poll reports
// POLLERR, POLLHUP and POLLNVAL unasked.
SI_RC SiPeek(SI_SOCK *sock, unsigned char peekFlags, int timeout) {
    int16_t events = 0;
    if ((peekFlags & SI_PEEK_RD) != 0)
        events |= SI_POLLIN | SI_POLLPRI;
    if ((peekFlags & SI_PEEK_WR) != 0)
        events |= SI_POLLOUT;
    SI_POLL_FD pfd;
    SI_RC rc = PollOne(sock, events, timeout, "SiPeek", &pfd);
    if (rc != SI_OK)
        return rc;
    // The trouble bits outrank readiness, and their order decides between them: POLLIN with
    // POLLHUP gives SI_EINVAL, and so does POLLHUP with POLLERR.
    if ((pfd.revents & SI_POLLNVAL) != 0)
        return SI_EINVAL_SOCK;
    if ((pfd.revents & SI_POLLHUP) != 0) {
        SI_TRC(2, "%s: hang up occurred in sock %d\n", "SiPeek", sock->socketNo);
        return SI_EINVAL;
    }
    if ((pfd.revents & SI_POLLERR) != 0) {
        SI_TRC(2, "%s: an error occurred in sock %d\n", "SiPeek", sock->socketNo);
        return SI_EINTERN;
    }
    return SI_OK;
}

// A pending connect makes the socket writable once it has finished, whether it succeeded or
// failed, so SO_ERROR has to be read to tell the two apart.
SI_RC SiPeekPendConn(SI_SOCK *sock, int timeout) {
    const char *name = "SiPeekPendConn";
    SI_POLL_FD pfd;
    SI_RC rc = PollOne(sock, SI_POLLOUT, timeout, name, &pfd);
    if (rc == SI_ETIMEOUT)
        SI_TRC(3, "%s: SiPoll timed out for sock %d (%dms)\n", name, sock->socketNo, timeout);
    if (rc != SI_OK)
        return rc;
    if ((pfd.revents & SI_POLLNVAL) != 0)
        return SI_EINVAL_SOCK;
    SI_OPT_VAL v{};
    // The option value is written straight into lastError. Reading SO_ERROR clears it in the
    // kernel, so this copy is the one that remains.
    v.pValue = &sock->lastError;
    do {
        rc = SiGetSockOpt(sock, SI_SOL_SOCKET, SI_SO_ERROR, v);
    } while (rc == SI_EINTR);
    if (rc == SI_ESYSCALL) {
        char text[256];
        SI_ERR("%s: SiGetSockOpt failed for sock %d(%d-%s)\n", name, sock->socketNo, sock->lastError,
               SiGetErrorText(sock->lastError, text, sizeof text));
        return rc;
    }
    if (rc != SI_OK)
        return rc;
    if (sock->lastError == 0) {
        SI_TRC(3, "%s: connection of sock %d established\n", name, sock->socketNo);
        return SI_OK;
    }
    char text[256];
    SI_TRC(3, "%s: connection of sock %d broken (%d-%s)\n", name, sock->socketNo, sock->lastError,
           SiGetErrorText(sock->lastError, text, sizeof text));
    // Every error except EADDRINUSE becomes SI_ECONN_REFUSE, a network timeout included; lastError
    // keeps the exact errno.
    return sock->lastError == EADDRINUSE ? SI_EPORT_INUSE : SI_ECONN_REFUSE;
}
