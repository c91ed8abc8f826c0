// niwait.cpp - waiting in the network interface: one handle readable or
// writable, descriptor masks, poll entries, sleeping, the block mode of a
// handle's sockets, and a look at a connection without taking data.
#include <cstring>
#include <initializer_list>
#include <ctime>

#include "base/err/err.h"
#include "ni/nibuf.h"
#include "ni/nixxi.h"

namespace {

// Calls that look at one handle end in a peek on its socket or go to the handle's own check, while
// waits over many descriptors go through select or poll and map the count of ready ones to success
// or NIETIMEOUT. Sleeping is a select without masks. The select, poll and plain peek calls take a
// start time first and hand it to the overrun guard afterwards, so a wait that ran far too long
// shows in the trace. The status check relies on the block mode switch, since its one-byte look
// must not block. The constant bounds the poll retries: the 5000th shortage ends the loop.
constexpr int kPollRetryLimit = 5000;

// Anything but NI_READ gives 'w', which fits because NiPeekEx has already refused modes other than
// read and write.
char ModeChar(unsigned char mode) { return mode == NI_READ ? 'r' : 'w'; }

// A handle's detail line: level 1 for a traced handle, else lvl.
#define NI_DETAIL(pHdl, lvl, ...) NI_TRC((pHdl)->mpTrcFile, (pHdl)->mTrace ? 1 : (lvl), __VA_ARGS__)

void TraceMask(const char *name, const char *which, const SI_FD_MASK *mask, int level) {
    if (mask == nullptr) {
        NI_TRC(tf, level, "%s: %s-mask is NULL\n", name, which);
        return;
    }
    // Tested before the lock is taken, so a mask that would not be traced costs neither the lock
    // nor the scan of all descriptors.
    if (ct_level < level)
        return;
    // The line is built from many small writes, so the lock is held from the first to the newline;
    // otherwise output of other threads could land between the numbers. EntLev is changed and set
    // to 2 again under the same lock.
    DpLock();
    EntLev = level;
    DpTrc(tf, "%s: fds in %s-mask: ", name, which);
    for (int fd = 0; fd < SI_FD_SETSIZE; ++fd) {
        // Each word holds 64 descriptors: fd 70 is bit 6 of word 1. The shift binds tighter than
        // the &, so the bit is moved down before it is masked.
        if ((mask->bits[fd / 64] >> (fd % 64) & 1) != 0)
            DpTrcNoThr(tf, "%d ", fd);
    }
    DpTrcNoThr(tf, "\n");
    EntLev = 2;
    DpUnlock();
}

SI_RC SetSocketMode(SI_SOCK *sock, unsigned char mode) {
    SI_RC rc;
    do {
        rc = SiSetBlockMode(sock, mode);
    } while (rc == SI_EINTR);
    return rc;
}

} // namespace

// Whole seconds, so the difference of two readings can be off by almost one second; the guard
// below compares with seconds to spare.
int64_t NiINowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// Warns when a wait took longer than its timeout plus nip_pollTrcLimit seconds, and changes
// nothing else. A limit of 0 turns the check off, and a negative timeout means waiting without
// end, which cannot be overrun.
void NiIOverrunGuard(int64_t start, int timeout) {
    if (nip_pollTrcLimit == 0 || timeout < 0)
        return;
    int64_t elapsed = NiINowSeconds() - start;
    int limit = static_cast<int>(nip_pollTrcLimit);
    // The timeout is rounded to the nearest second: with a limit of 5, a timeout of 1400 ms gives
    // (1400 + 500) / 1000 = 1, so the warning starts at 7 elapsed seconds, while 1500 ms gives 2
    // and starts at 8.
    if (elapsed > (timeout + 500) / 1000 + limit)
        NI_WARN(tf, "passed over poll/select timeout (%ds>=%dms+%ds)\n", static_cast<int>(elapsed), timeout, limit);
}

// Looks at the connection socket itself, without regard to the handle's type or an extended
// handle; NiPeekEx sorts those out before it comes here. A timeout is an ordinary result and is
// traced but not recorded as an error.
NI_RC NiIPeek(NITAB *pHdl, unsigned char mode, int timeout) {
    const char *name = "NiIPeek";
    int64_t start = NiINowSeconds();
    SI_RC sirc = SiPeek(&pHdl->con.mSocket, mode, timeout);
    NiIOverrunGuard(start, timeout);
    switch (sirc) {
    case SI_OK:
        NI_DETAIL(pHdl, 3, "%s: peek successful for hdl %d (%c)\n", name, pHdl->mHdl, ModeChar(mode));
        return QOR_O_K;
    case SI_ETIMEOUT:
        NI_DETAIL(pHdl, 3, "%s: peek for hdl %d timed out (%c; %dms)\n", name, pHdl->mHdl, ModeChar(mode), timeout);
        return NIETIMEOUT;
    case SI_EINVAL:
    case SI_EINVAL_SOCK:
    case SI_EINTERN:
        // Ready: the next receive or send meets the condition and reports it.
        NI_DETAIL(pHdl, 2, "%s: peek for hdl %d failed (%c; rc=%d)\n", name, pHdl->mHdl, ModeChar(mode), sirc);
        return QOR_O_K;
    default: {
        char detail[32];
        // The detail joins direction and timeout, for example "r; 500" for a read peek of 500 ms.
        std::snprintf(detail, sizeof detail, "%c; %d", ModeChar(mode), timeout);
        return NiISystemError(sirc, SI_FUNC_PEEK, pHdl, &pHdl->con.mSocket, pHdl->con.mSocket.lastError, detail,
                              nullptr, nullptr, name, __FILE__, __LINE__, 1);
    }
    }
}

// Picks the check that fits the handle. The order matters: an extended handle is asked first,
// whatever its type, unless raw is set, and the plain socket peek is left for handles that are
// neither extended nor listening.
NI_RC NiPeekEx(NI_HDL hdl, unsigned char mode, unsigned char raw, int timeout) {
    const char *name = "NiPeekEx";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    if (mode != NI_READ && mode != NI_WRITE)
        return NI_PARAM_INVALID(name, "mode != NI_READ && mode != NI_WRITE");
    // The extended layer answers for itself, because its readiness can differ from that of the
    // socket below; raw skips it and looks at the socket.
    if (raw == 0 && pHdl->mpXhdl != nullptr)
        return pHdl->mpOps->check(pHdl, pHdl->mpXhdl, timeout, nullptr, mode);
    if (pHdl->mType == NI_LISTEN) {
        if (mode == NI_WRITE) {
            NI_ERR(pHdl->mpTrcFile, "%s: invalid call for listen hdl %d\n", name, hdl);
            // A listen handle has no data to send, so the answer is "not ready" and not a
            // parameter error; the call returns at once without using up the timeout.
            return NIETIMEOUT;
        }
        return NiIPeekListen(pHdl, timeout, nullptr);
    }
    if (pHdl->mType == NI_RI_LISTEN) {
        if (mode == NI_WRITE) {
            NI_ERR(pHdl->mpTrcFile, "%s: invalid call for pseudo listen hdl %d\n", name, hdl);
            return NIETIMEOUT;
        }
        return NiIRiSrvPeek(pHdl, timeout);
    }
    return NiIPeek(pHdl, mode, timeout);
}

NI_RC NiPeek(NI_HDL hdl, int timeout) { return NiPeekEx(hdl, NI_READ, 0, timeout); }

NI_RC NiWriteOK(NI_HDL hdl, int timeout) { return NiPeekEx(hdl, NI_WRITE, 0, timeout); }

NI_RC NiRawPeek(NI_HDL hdl, int timeout) { return NiPeekEx(hdl, NI_READ, 1, timeout); }

NI_RC NiRawWriteOK(NI_HDL hdl, int timeout) { return NiPeekEx(hdl, NI_WRITE, 1, timeout); }

NI_RC NiISelect(SI_FD_MASK *readMask, SI_FD_MASK *writeMask, int timeout, uint32_t *ready, unsigned char trace) {
    const char *name = "NiISelect";
    // Select expects the highest descriptor plus one, not the highest descriptor.
    int count = g_maxSocketNo + 1;
    if (trace == 1 && ct_level >= 3) {
        if (timeout < 0)
            NI_TRC(tf, 3, "%s: timeout NI_BLOCK\n", name);
        else
            NI_TRC(tf, 3, "%s: timeout %dms\n", name, timeout);
        NI_TRC(tf, 3, "%s: maximum fd=%d\n", name, count);
        TraceMask(name, "read", readMask, 3);
        TraceMask(name, "write", writeMask, 3);
    }
    uint32_t n = 0;
    int err = 0;
    SI_RC sirc;
    // Taken once before the loop, so the guard measures the interrupted attempts together with the
    // last one.
    int64_t start = NiINowSeconds();
    do {
        sirc = SiSelect(count, readMask, writeMask, nullptr, timeout, &n, &err);
    } while (sirc == SI_EINTR);
    NiIOverrunGuard(start, timeout);
    if (sirc != SI_OK) {
        // A mask names a descriptor that is not valid. The masks are traced again at level 1 so
        // that it can be found even when the normal trace level hid them above.
        if (sirc == SI_EINVAL_SOCK) {
            NI_TRC(tf, 1, "%s: maximum fd=%d\n", name, count);
            TraceMask(name, "read", readMask, 1);
            TraceMask(name, "write", writeMask, 1);
        }
        NiISystemError(sirc, SI_FUNC_SELECT, nullptr, nullptr, err, nullptr, nullptr, nullptr, name, __FILE__, __LINE__,
                       1);
        return NIEINTERN;
    }
    // Reached on success and on timeout, where it stores 0; after an error the caller's value
    // stays as it was.
    if (ready != nullptr)
        *ready = n;
    if (n > 0)
        return QOR_O_K;
    if (trace == 1 && timeout != 0)
        NI_TRC(tf, 3, "%s: TIMEOUT occured (%dms)\n", name, timeout);
    return NIETIMEOUT;
}

// Waits on the caller's poll entries, whose revents hold the result. Returns QOR_O_K when at least
// one entry is ready, NIETIMEOUT when none is, and NIEINTERN for a failed call.
NI_RC NiIPoll(SI_POLL_FD *fds, uint32_t count, int timeout, uint32_t *ready) {
    const char *name = "NiIPoll";
    if (timeout < 0)
        NI_TRC(tf, 3, "%s: timeout NI_BLOCK\n", name);
    else
        NI_TRC(tf, 3, "%s: timeout %dms\n", name, timeout);
    DumpPFDS(fds, count, "IN");
    uint32_t n = 0;
    int err = 0, shortages = 0;
    SI_RC sirc;
    int64_t start = NiINowSeconds();
    for (;;) {
        sirc = SiPoll(fds, count, timeout, &n, &err);
        // An interrupt is repeated without counting towards the retry limit.
        if (sirc == SI_EINTR)
            continue;
        // A transient shortage of the poll call: tried again, a bounded
        // number of times in a row.
        if (sirc == SI_ETIMEOUT && ++shortages < kPollRetryLimit)
            continue;
        // SI_ETIMEOUT gets here when the limit is used up and is then handled as an error. A real
        // timeout is SI_OK with n still 0, so the two are not mixed up.
        break;
    }
    NiIOverrunGuard(start, timeout);
    if (shortages > 0)
        NI_ERR(tf, "%s: poll looped %d times, caused by EAGAIN (limit=%d)\n", name, shortages, kPollRetryLimit);
    if (sirc != SI_OK) {
        if (sirc == SI_EINVAL)
            NI_ERR(tf, "%s: poll(%p,%d,%d) caused EFAULT\n", name, static_cast<void *>(fds), count, timeout);
        NiISystemError(sirc, SI_FUNC_POLL, nullptr, nullptr, err, nullptr, nullptr, nullptr, name, __FILE__, __LINE__,
                       1);
        return NIEINTERN;
    }
    if (ready != nullptr)
        *ready = n;
    if (n > 0) {
        DumpPFDS(fds, count, "OUT");
        return QOR_O_K;
    }
    if (timeout != 0)
        NI_TRC(tf, 3, "%s: TIMEOUT occured (%d ms)\n", name, timeout);
    return NIETIMEOUT;
}

// Prints the whole table under one lock so that its lines stay together. Bits of revents without a
// name in the table show up in the hexadecimal value alone.
void DumpPFDS(const SI_POLL_FD *fds, uint32_t count, const char *label) {
    if (ct_level < 2)
        return;
    DpLock();
    DpTrc(tf, "pfd at %p: (%s)\n", static_cast<const void *>(fds), label != nullptr ? label : "-");
    for (uint32_t i = 0; i < count; ++i) {
        DpTrc(tf, "index %d: sock %d, events = 0x%x revents = 0x%x (", static_cast<int>(i), fds[i].fd,
              static_cast<unsigned>(fds[i].events), static_cast<unsigned>(fds[i].revents));
        const struct {
            int16_t bit;
            const char *name;
        } kNames[] = {
            {SI_POLLIN, "POLLIN "}, {SI_POLLOUT, "POLLOUT "}, {SI_POLLHUP, "POLLHUP "}, {SI_POLLERR, "POLLERR "}};
        for (const auto &e : kNames) {
            if ((fds[i].revents & e.bit) != 0)
                DpTrcNoThr(tf, "%s", e.name);
        }
        DpTrcNoThr(tf, "... \n");
    }
    DpUnlock();
}

// Sleeps by a select without descriptors, so running into the timeout is the success case and any
// other result is traced as a failure. The caller gets no result, even for a negative time, which
// is refused because it would block forever.
void NiIWait(int milliSec, unsigned char trace) {
    const char *name = "NiIWait";
    if (milliSec < 0) {
        NI_PARAM_INVALID(name, "milliSec < 0");
        return;
    }
    if (trace == 1)
        NI_TRC(tf, 2, "%s: sleep (%dms) ...\n", name, milliSec);
    NI_RC rc = NiISelect(nullptr, nullptr, milliSec, nullptr, trace);
    if (rc != NIETIMEOUT)
        NI_ERR(tf, "%s: NiISelect failed (rc=%d;to=%dms)\n", name, rc, milliSec);
}

void NiWait(int milliSec) { NiIWait(milliSec, 1); }

void NiWaitSilent(int milliSec) { NiIWait(milliSec, 0); }

// Sets the mode on every open socket of the handle: a listen handle can have an IP and a
// Unix-domain socket, others use the connection socket. With onlyIfChanged set to 1, a handle
// already recorded in that mode is left untouched.
NI_RC NiIBlockMode(NITAB *pHdl, unsigned char mode, unsigned char onlyIfChanged) {
    const char *name = "NiIBlockMode";
    const char *word = mode == 1 ? "TRUE" : "FALSE";
    if (onlyIfChanged == 1 && pHdl->mBlockMode == mode) {
        NI_DETAIL(pHdl, 3, "%s: leave blockmode for hdl %d %s\n", name, pHdl->mHdl, word);
        return QOR_O_K;
    }
    SI_SOCK *socks[2] = {&pHdl->con.mSocket, nullptr};
    switch (pHdl->mType & NI_KIND_MASK) {
    case 1:
        socks[0] = &pHdl->lis.mIPSocket;
        socks[1] = &pHdl->lis.mUDSocket;
        break;
    case 2:
        return NI_FAIL(NIEINVAL, pHdl->mpTrcFile, NI_LINE_ERR, "%s: not supported for RI hdl %d", name, pHdl->mHdl);
    default:
        break;
    }
    for (SI_SOCK *s : socks) {
        // A listen handle may have just one of its two sockets open; the missing one is skipped
        // and does not count as a failure.
        if (s == nullptr || s->socketNo == NI_INVALID_SOCK)
            continue;
        SI_RC sirc = SetSocketMode(s, mode);
        if (sirc != SI_OK)
            return NiISocketError(sirc, SI_FUNC_SET_BLOCK_MODE, pHdl, s, name);
    }
    // Recorded after all sockets took the mode. A failed call leaves the old value, so a later
    // call with onlyIfChanged tries again.
    pHdl->mBlockMode = mode;
    NI_DETAIL(pHdl, 2, "%s: set blockmode for hdl %d %s\n", name, pHdl->mHdl, word);
    return QOR_O_K;
}

// Tells an idle, a readable, a closed and a broken connection apart by peeking at one byte, which
// stays in the socket for the next receive.
NI_RC NiIHdlGetStatus(NITAB *pHdl) {
    const char *name = "NiIHdlGetStatus";
    bool wasBlocking = pHdl->mBlockMode == 1;
    // On a blocking socket the peek would wait for data when none is pending. The error record is
    // cleared because the caller learns of a failure by the return code alone.
    if (wasBlocking && NiIBlockMode(pHdl, 0, 0) != QOR_O_K) {
        ErrClear();
        return NIEINVAL;
    }
    SI_SOCK *sock = &pHdl->con.mSocket;
    unsigned char byte;
    uint32_t got = 0;
    SI_RC sirc;
    do {
        sirc = SiRecv(sock, &byte, 1, SI_MSG_PEEK, &got);
    } while (sirc == SI_EINTR);
    char text[256];
    NI_RC rc;
    if (sirc == SI_ECONN_BROKEN) {
        rc = NIECONN_BROKEN;
        NiITracePeerAddr(pHdl, 1, 0, 0, 3, "%s: hdl %d/sock %d connection %%s has been closed (%d: %s)\n", name,
                         pHdl->mHdl, sock->socketNo, sock->lastError,
                         SiGetErrorText(sock->lastError, text, sizeof text));
    } else if (sirc == SI_ETIMEOUT) {
        // Nothing to read on a socket that does not block: the connection is idle, not broken.
        rc = NIETIMEOUT;
        NI_TRC(pHdl->mpTrcFile, 3, "%s: hdl %d/sock %d ok, no data pending\n", name, pHdl->mHdl, sock->socketNo);
    } else if (sirc != SI_OK) {
        rc = NIEINVAL;
        NiITracePeerAddr(pHdl, 1, 0, 0, 3, "%s: hdl %d/sock %d connection %%s has pending error (%d: %s)\n", name,
                         pHdl->mHdl, sock->socketNo, sock->lastError,
                         SiGetErrorText(sock->lastError, text, sizeof text));
    } else if (got == 0) {
        // A successful receive of 0 bytes is how a stream socket reports that the peer closed its
        // side.
        rc = NIECONN_BROKEN;
        NiITracePeerAddr(pHdl, 1, 0, 0, 3, "%s: hdl %d/sock %d connection has been closed by remote peer %%s\n", name,
                         pHdl->mHdl, sock->socketNo);
    } else {
        // The length traced is that of the peek, so it is 1 even when 40 bytes are waiting.
        rc = QOR_O_K;
        NI_TRC(pHdl->mpTrcFile, 3, "%s: hdl %d/sock %d ok, data pending (len=%d)\n", name, pHdl->mHdl, sock->socketNo,
               static_cast<int>(got));
    }
    // The early returns are all before the mode was changed, so each path that switched it off
    // comes through here. If switching back fails, NIEINVAL replaces the status found, since the
    // handle is no longer in the mode its owner expects.
    if (wasBlocking && NiIBlockMode(pHdl, 1, 0) != QOR_O_K) {
        ErrClear();
        return NIEINVAL;
    }
    return rc;
}
