// Socket work of the SSL provider: block modes, connection status, bounded
// readiness waits and the transfer loops over a session's socket.
#include "ssl/ssslnet.h"

#include <algorithm>
#include <cstdio>

#include "base/ending/ending.h"

namespace {

// Poll failing for lack of memory is a passing condition: tried again this
// many times before it counts as a timeout.
constexpr int POLL_RETRY_LIMIT = 5000;
constexpr int64_t LRTIMER_MAX_SECONDS = 2147484; // milliseconds still fit 32 bits

const char *BlockText(int blocking) { return blocking ? "TRUE" : "FALSE"; }

const char *SiName(SI_RC rc) {
    const char *name = SiGetSiErrorName(rc);
    return name != nullptr ? name : "??";
}

// SiPoll of one socket with the retry rules: the last poll result, *ready
// the number of sockets poll reported.  A poll interrupted by a signal is
// repeated for the time left, unless the program is ending: then the wait
// is given up, as it is when the program is ending before it.  The wait is
// taken in slices, so that a signal noted just before a poll began is seen.
SI_RC PollRetried(SI_POLL_FD *pfd, int timeout, uint32_t *ready) {
    struct timeval start = {};
    if (timeout > 0)
        start_lrtimer(&start);
    int looped = 0;
    SI_RC rc;
    for (;;) {
        *ready = 0;
        if (QorEndingSignal() != 0) {
            QorISSLTrc(2, "  %.32s(sock=%d): the program is ending -- wait given up\n", "SSL:SiPoll", pfd->fd);
            return SI_EINTR;
        }
        int err = 0;
        int left = timeout > 0 ? std::max(timeout - read_lrtimer(&start), 0) : timeout;
        int slice = left < 0 || left > kQorEndingSliceMs ? kQorEndingSliceMs : left;
        rc = SiPoll(pfd, 1, slice, ready, &err);
        if (rc == SI_EINTR)
            continue;
        if (rc == SI_ETIMEOUT && looped < POLL_RETRY_LIMIT) {
            ++looped;
            continue;
        }
        if (rc == SI_OK && *ready == 0 && slice != left)
            continue; // a slice ran out, not the time
        break;
    }
    if (looped > 0)
        QorISSLTrc(1, "%.32s(sock=%d): poll EAGAIN looped %d times (max=%d)\n", "SSL:SiPoll", pfd->fd, looped,
                   POLL_RETRY_LIMIT);
    return rc;
}

SI_RC SendOnce(SI_SOCK *sock, const uint8_t *data, uint32_t len, uint32_t *sent) {
    SI_RC rc;
    do {
        *sent = 0;
        rc = SiSend(sock, data, len, 0, sent);
    } while (rc == SI_EINTR);
    return rc;
}

SI_RC RecvOnce(SI_SOCK *sock, uint8_t *buf, uint32_t len, int flags, uint32_t *received) {
    SI_RC rc;
    do {
        *received = 0;
        rc = SiRecv(sock, buf, len, flags, received);
    } while (rc == SI_EINTR);
    return rc;
}

// Would-block on the socket: -71 with no time left or when the wait for
// the event ends without it, 0 to try again.
SSSL_RC AwaitEvent(SI_SOCK *sock, int event, int32_t *time_limit) {
    if (*time_limit == 0)
        return SSSLRC_EWOULDBLOCK;
    int revents = 0;
    return QorISSLSiPeek(sock, event, &revents, time_limit) == 0 ? QOR_O_K : SSSLRC_EWOULDBLOCK;
}

} // namespace

// ---- Socket mode and connection status ----

SSSL_RC QorISSLNiSetBlockmode(NI_HDL ni_hdl, int blocking) {
    if (ni_hdl == -1)
        return SSSLERR_NEED_NI_HDL;
    NI_RC nirc = NiHdlSetBlockmode(ni_hdl, blocking ? 1 : 0);
    if (nirc == QOR_O_K)
        return QOR_O_K;
    QorISSLTrc(2, "NiHdlSetBlockmode(ni_hdl=%d,block=%s)==%d (%s)\n", ni_hdl, BlockText(blocking), nirc,
               NiErrStr(nirc));
    return SSSLERR_BAD_NI_HDL;
}

SSSL_RC QorISSLNiHdlGetStatus(NI_HDL ni_hdl, int /*blocking*/) {
    if (NiHdlGetStatus(ni_hdl) != NIECONN_BROKEN)
        return QOR_O_K;
    QorISSLTrc(3, "  peer has already closed the connection\n");
    return SSSLRC_CONN_CLOSED;
}

SSSL_RC QorISSLGetSiSockFromNiHdl(NI_HDL ni_hdl, SI_SOCK *sock) {
    NI_RC nirc = NiGetSiSocket(ni_hdl, sock);
    if (nirc == QOR_O_K)
        return QOR_O_K;
    QorISSLTrc(2, "%.64s(): NiGetSiSock(ni_hdl=%lu)==%d (%.128s)\n", "QorISSLGetSiSockFromNiHdl",
               static_cast<unsigned long>(ni_hdl), nirc, NiErrStr(nirc));
    return SSSLERR_BAD_NI_HDL;
}

SSSL_RC QorISSLSiBlockmodeResult(int sock_no, int blocking, SI_RC sirc) {
    char text[160];
    std::snprintf(text, sizeof text, "SSL:SiSetBlockMode(sock=%d, block=%.8s)==%d (%.48s)", sock_no,
                  BlockText(blocking), sirc, SiName(sirc));
    if (sirc != SI_OK && sirc != SI_ECONN_BROKEN && sirc != SI_EINVAL && sirc != SI_EINVAL_SOCK) {
        // The mode of the socket is unknown now: using it as if the switch
        // had worked would block or spin where the caller expects neither.
        QorISSLTrc(1, "(Unexpected rval) %s\n", text);
        return SSSLERR_BAD_SI_SOCK;
    }
    QorISSLTrc(2, "  %s\n", text);
    if (sirc == SI_OK)
        return QOR_O_K;
    return sirc == SI_ECONN_BROKEN ? SSSLRC_CONN_CLOSED : SSSLERR_BAD_SI_SOCK;
}

SSSL_RC QorISSLSiSetBlockmode(SI_SOCK *sock, int blocking) {
    if (sock == nullptr)
        return SSSLERR_NEED_SI_SOCK;
    SI_RC sirc;
    do
        sirc = SiSetBlockMode(sock, blocking ? 1 : 0);
    while (sirc == SI_EINTR);
    return QorISSLSiBlockmodeResult(sock->socketNo, blocking, sirc);
}

SSSL_RC QorISSLSiSockGetStatus(SI_SOCK *sock, int blocking) {
    if (sock == nullptr)
        return SSSLERR_NEED_SI_SOCK;
    if (blocking) {
        SSSL_RC rc = QorISSLSiSetBlockmode(sock, 0);
        if (rc != QOR_O_K) {
            QorISSLTrc(2, "  SSL:SiSockStatus(): SiSetBlockMode failed\n");
            QorISSLSiSetBlockmode(sock, 1);
            return rc;
        }
    }
    uint8_t byte = 0;
    uint32_t received = 0;
    SI_RC sirc = RecvOnce(sock, &byte, 1, SI_MSG_PEEK, &received);
    SSSL_RC rc = QOR_O_K;
    if (sirc == SI_OK && received == 0) {
        // The end of the stream: the peer has closed its side, so the
        // connection is no longer usable for a session.
        rc = SSSLRC_CONN_CLOSED;
    } else if (sirc == SI_ECONN_BROKEN) {
        rc = SSSLRC_CONN_CLOSED;
    } else if (sirc != SI_OK && sirc != SI_ETIMEOUT) {
        QorISSLTrc(1, "SiRecv(SI_MSG_PEEK) failed unexpectedly with %s\n", SiName(sirc));
        rc = SSSLERR_BAD_SI_SOCK;
    }
    if (blocking)
        QorISSLSiSetBlockmode(sock, 1);
    if (rc == QOR_O_K)
        QorISSLTrc(2, "  SSL:SiSockStatus(sock=%d) OK\n", sock->socketNo);
    else
        QorISSLTrc(2, "  SSL:SiSockStatus(sock=%d)==%d (%s)\n", sock->socketNo, rc, QorSSLErrorName(rc));
    return rc;
}

SSSL_RC QorISSLNetStatus(SSSL_HDL hdl) {
    int blocking = hdl->block_mode == 2;
    return hdl->sock_in_use != nullptr ? QorISSLSiSockGetStatus(hdl->sock_in_use, blocking)
                                       : QorISSLNiHdlGetStatus(hdl->ni_hdl, blocking);
}

// ---- Waits ----

void start_lrtimer(struct timeval *start) { gettimeofday(start, nullptr); }

int32_t read_lrtimer(const struct timeval *start) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    int64_t usec = (static_cast<int64_t>(now.tv_sec) - start->tv_sec) * 1000000 + (now.tv_usec - start->tv_usec);
    if (usec < 0 || usec / 1000000 > LRTIMER_MAX_SECONDS)
        return 0;
    return static_cast<int32_t>(usec / 1000);
}

int QorISSLSiPeek(SI_SOCK *sock, int event, int *revents, int32_t *time_limit) {
    *revents = 0;
    if (sock == nullptr) {
        QorISSLTrc(1, "%s() called with si_sock==NULL\n", "QorISSLSiPeek");
        return 1;
    }
    const char *evt = event == QORSSL_EVT_WRITE ? "W" : "R";
    int32_t limit = *time_limit;
    QorISSLTrc(2, "  --> %.32s(sock=%d, evt=%.16s, timeout=%4d ms)%.16s\n", "SSL:SiPoll", sock->socketNo, evt, limit,
               limit == 0 || limit < -1 ? " Huh!?" : "");
    if (limit == 0)
        return 0;
    struct timeval start = {};
    if (limit > 0 || ct_level >= 2)
        start_lrtimer(&start);
    SI_POLL_FD pfd = {sock->socketNo, static_cast<int16_t>(event == QORSSL_EVT_WRITE ? SI_POLLOUT : SI_POLLIN), 0};
    uint32_t ready = 0;
    SI_RC sirc = PollRetried(&pfd, limit, &ready);
    if (sirc == SI_EINVAL)
        QorISSLTrc(1, "%.32s(sock=%d): poll(%d,%d,%d) caused EFAULT\n", "SSL:SiPoll", sock->socketNo, pfd.fd, 1, limit);
    bool is_ready = ready > 0;
    if (is_ready)
        *revents = pfd.revents;
    int32_t slept = limit > 0 || ct_level >= 2 ? read_lrtimer(&start) : 0;
    if (limit > 0)
        *time_limit = is_ready && slept < limit ? limit - slept : 0;
    QorISSLTrc(2, "  <-- %.32s(sock=%d, evt=%s, slept  =%4d ms) %.32s\n", "SSL:SiPoll", sock->socketNo, evt, slept,
               is_ready ? "Ready" : "Timeout!");
    return is_ready ? 0 : SI_ETIMEOUT;
}

// ---- Transfer ----

SSSL_RC QorISSLNetWrite(SSSL_HDL hdl, const void *data, int32_t len, int32_t *time_limit, int32_t *sent) {
    *sent = 0;
    if (len < 1)
        return QOR_O_K;
    SI_SOCK *sock = hdl->sock_in_use;
    if (sock == nullptr)
        return SSSLERR_NEED_SI_SOCK;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    while (*sent < len) {
        uint32_t asked = static_cast<uint32_t>(len - *sent), done = 0;
        SI_RC sirc = SendOnce(sock, bytes + *sent, asked, &done);
        if (sirc != SI_ETIMEOUT)
            qorissl_trace_siwrite(sock->socketNo, sirc, static_cast<int>(asked), static_cast<int>(done));
        if (sirc == SI_OK) {
            *sent += static_cast<int32_t>(done);
        } else if (sirc == SI_ETIMEOUT) {
            SSSL_RC rc = AwaitEvent(sock, QORSSL_EVT_WRITE, time_limit);
            if (rc != QOR_O_K)
                return rc;
        } else {
            return sirc == SI_ECONN_BROKEN ? SSSLRC_CONN_CLOSED : SSSLERR_SISEND;
        }
    }
    return QOR_O_K;
}

SSSL_RC QorISSLNetRead(SSSL_HDL hdl, void *buf, int32_t max, int32_t min, int32_t *time_limit, int32_t *received) {
    *received = 0;
    SI_SOCK *sock = hdl->sock_in_use;
    if (max < 1 || sock == nullptr)
        return SSSLERR_INTERNAL_BUG;
    uint8_t *bytes = static_cast<uint8_t *>(buf);
    while (*received < max && *received < min) {
        uint32_t asked = static_cast<uint32_t>(max - *received), done = 0;
        SI_RC sirc = RecvOnce(sock, bytes + *received, asked, 0, &done);
        if (sirc != SI_ETIMEOUT)
            qorissl_trace_sirecv(sock->socketNo, sirc, static_cast<int>(asked), static_cast<int>(done));
        if (sirc == SI_OK) {
            if (done == 0)
                return SSSLRC_CONN_CLOSED;
            *received += static_cast<int32_t>(done);
        } else if (sirc == SI_ETIMEOUT) {
            SSSL_RC rc = AwaitEvent(sock, QORSSL_EVT_READ, time_limit);
            if (rc != QOR_O_K)
                return rc;
        } else {
            return sirc == SI_ECONN_BROKEN ? SSSLRC_CONN_CLOSED : SSSLERR_SIRECV;
        }
    }
    return QOR_O_K;
}

SSSL_RC QorISSLNetCheck(SSSL_HDL hdl, int32_t *time_limit) {
    int blocking = hdl->block_mode == 2;
    SSSL_RC rc = QorISSLSiSockGetStatus(hdl->sock_in_use, blocking);
    if (rc != QOR_O_K || *time_limit < 1)
        return rc;
    int revents = 0;
    int sirc = QorISSLSiPeek(hdl->sock_in_use, QORSSL_EVT_READ, &revents, time_limit);
    if (sirc == SI_ETIMEOUT)
        return SSSLRC_EWOULDBLOCK;
    if (sirc != 0)
        return SSSLERR_SIPEEK;
    return QorISSLSiSockGetStatus(hdl->sock_in_use, blocking);
}
