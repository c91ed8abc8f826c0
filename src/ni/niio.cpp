// niio.cpp - the NI stream format: framed messages (a 4-byte big-endian
// length, then the data) and raw byte streams over a connected handle.
// Writes and reads may stop part-way when time runs out; the handle keeps
// the progress and the next call continues the same message.  A read never
// takes bytes beyond the current message from the socket, so that what
// follows stays visible to peeks, to an SSL start and to a passed handle.
// The handle's transport carries the bytes: the socket, or a session over
// it (see nitransport.h).
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/err/err.h"
#include "ni/nibuf.h"
#include "ni/nitransport.h"
#include "ni/nixxi.h"

namespace {

constexpr uint32_t kMinAttempt = 32; // below this a refused size means a broken path
// Indexed directly by the mode value, so the order of the names must follow the values of the
// NI_*_IO constants.
const char *const kModeNames[] = {"MESG_IO", "RAW_IO", "ROUT_IO"};

// Would-block results after a successful wait, per direction.
unsigned g_writeAgain, g_readAgain;
// Writes still to refuse in the current NIP_QTEST episode (0: none).
uint32_t g_qtestBlocked;

// The bound check keeps an invalid mode, which can reach a trace line, from reading past the name
// table.
const char *ModeName(unsigned char mode) { return mode <= NI_ROUT_IO ? kModeNames[mode] : "???"; }

// A handle with mTrace set reports at level 1, whatever level the caller asked for; other handles
// keep the level given.
int HdlLevel(const NITAB *pHdl, int level) { return pHdl->mTrace ? 1 : level; }

// A pending connect is finished first.
NI_RC FinishConnect(NITAB *pHdl, int timeout) {
    // Only a handle still in NI_CONN_WAIT has a connect to finish; for others this costs nothing
    // and changes nothing.
    if (pHdl->mType != NI_CONN_WAIT)
        return QOR_O_K;
    NI_RC rc = NiICheckPendConnection(pHdl, timeout, 1);
    // To a reader or writer the port-in-use answer makes no sense, so it is passed on as a refused
    // connection.
    return rc == NIESERV_USED ? NIECONN_REFUSED : rc;
}

// NIP_FRAGTEST: false when the call is to end with NIETIMEOUT; otherwise
// *cut is the most bytes the next attempt may move (UINT32_MAX: no cut).
bool FragTest(const char *name, int timeout, uint32_t *cut) {
    *cut = UINT32_MAX;
    // With the test on, about half of the attempts still run uncut. A negative timeout is left out
    // of the test, because such a caller must not see NIETIMEOUT.
    if (nip_fragtest == 0 || timeout < 0 || (rand() & 1) == 0)
        return true;
    // r lies between 0 and nip_fragtest. With nip_fragtest = 3, a 0 ends the call with a timeout,
    // while 1, 2 or 3 becomes the cut. A cut is therefore at least 1, and an attempt is never
    // shortened to nothing.
    uint32_t r = static_cast<uint32_t>(rand()) % (nip_fragtest + 1);
    if (r == 0) {
        NI_TRC(tf, 3, "%s: return NIETIMEOUT due to fragmentation test\n", name);
        return false;
    }
    *cut = r;
    return true;
}

// NIP_QTEST: true when this write is refused with NIETIMEOUT.
bool QTestRefuses(const char *name, int timeout) {
    // Like the fragmentation test, this one spares calls with a negative timeout.
    if (nip_qtest_count == 0 || timeout < 0)
        return false;
    NI_TRC(tf, 3, "%s: qtest_count = %d, qtest_prop = %d, blocked_count = %d\n", name, nip_qtest_count, nip_qtest_prop,
           g_qtestBlocked);
    // A random draw is made only between episodes. x runs from 0 to 100 and is compared with prop
    // / count: prop = 50 and count = 5 give a threshold of 10, so about one draw in ten starts an
    // episode.
    if (g_qtestBlocked == 0) {
        double x = rand() * 100.0 / 2147483647.0;
        if (x >= static_cast<double>(nip_qtest_prop) / nip_qtest_count)
            return false;
        g_qtestBlocked = 1;
    }
    // The counter runs upwards from 1. With count = 5 the writes at 1 to 5 are refused; the next
    // finds 6, resets the counter and passes without a new draw, so an episode always ends with
    // one write let through.
    if (g_qtestBlocked > nip_qtest_count) {
        g_qtestBlocked = 0;
        return false;
    }
    ++g_qtestBlocked;
    NI_TRC(tf, 3, "%s: return NIETIMEOUT due to NIP_QTEST\n", name);
    return true;
}

// On a non-blocking handle the first attempt is made without waiting, so a would-block result is
// normal there and gets a plain trace. The other cases are counted, in a counter shared by all
// handles for that direction.
void TraceWouldBlock(NITAB *pHdl, const char *name, const char *call, bool first, unsigned *counter) {
    if (first && pHdl->mBlockMode == 0) {
        NI_TRC(pHdl->mpTrcFile, HdlLevel(pHdl, 2), "%s: hdl %d %s would block (errno=EAGAIN)\n", name, pHdl->mHdl,
               call);
        return;
    }
    unsigned n = ++*counter;
    // Keeps a persistent condition from flooding the error trace: the first ten, then 100, 1000,
    // 10000, 100000 and every full million are reported as errors, the rest only at level 2.
    bool loud = n <= 10 || n == 100 || n == 1000 || n == 10000 || n == 100000 || n % 1000000 == 0;
    if (loud)
        NI_ERR(pHdl->mpTrcFile,
               "%s: hdl %d %s got EAGAIN after select socket successfully; call operating system-supplier "
               "(count=%u)\n",
               name, pHdl->mHdl, call, n);
    else
        NI_TRC(pHdl->mpTrcFile, 2,
               "%s: hdl %d %s got EAGAIN after select socket successfully; call operating system-supplier "
               "(count=%u)\n",
               name, pHdl->mHdl, call, n);
}

// The waiting rule: before a first attempt only a blocking handle with a
// time limit waits; after a would-block result every attempt waits.
NI_RC WaitBefore(NITAB *pHdl, unsigned char mode, int timeout, bool first, bool wouldBlocked) {
    // Example: a non-blocking handle with 500 ms tries at once, and only after a would-block
    // result does it wait here for up to 500 ms. The callers pass the same timeout for each wait,
    // so it limits a single wait and not the whole call.
    bool wait = first ? pHdl->mBlockMode == 1 && timeout >= 0 : wouldBlocked;
    return wait ? NiIPeek(pHdl, mode, timeout) : QOR_O_K;
}

// The next, smaller size after the system refused s bytes; 0 when even the
// smallest was refused.
uint32_t SmallerAttempt(uint32_t s) {
    // Repeated refusals of 10000 bytes lead through 4096, 1024, 512, 128 and 32 to 0. Each result
    // is smaller than s, which is what makes the retry loop in NiIWrite end.
    if (s >= 4097)
        return 4096;
    if (s > 1024)
        return 1024;
    if (s > 512)
        return 512;
    if (s >= 129)
        return 128;
    if (s >= 33)
        return kMinAttempt;
    return 0;
}

// Sets up the pending counters that drive the loop in NiIWrite. In the framed modes they live on
// in the handle between calls, and they alone tell a new message from one to be continued.
NI_RC StartWrite(NITAB *pHdl, const char *name, uint32_t len, unsigned char mode) {
    NI_CON_PART &c = pHdl->con;
    // A raw write starts afresh on each call: the counters are overwritten, and after a timeout
    // the caller itself goes on from the number of bytes reported as written.
    if (mode == NI_RAW_IO) {
        c.mPendHdrLenToWrite = 0;
        c.mPendDataLenToWrite = len;
        return QOR_O_K;
    }
    if (mode != NI_MESG_IO && mode != NI_ROUT_IO)
        return NI_FAIL(NIEINTERN, pHdl->mpTrcFile, NI_LINE_ERR, "%s: invalid mode %d for hdl %d", name, mode,
                       pHdl->mHdl);
    // Both counters at zero mean that the previous message went out completely. The prefix is
    // built in the handle, not on the stack, because a later call may have to send the rest of it.
    // A message of length 0 is valid and consists of the prefix alone.
    if (c.mPendHdrLenToWrite == 0 && c.mPendDataLenToWrite == 0) {
        SiPutBE32(c.mWriteHdr, len);
        c.mPendHdrLenToWrite = 4;
        c.mPendDataLenToWrite = len;
        return QOR_O_K;
    }
    // To continue, the caller passes just the unsent rest. If 40 of 100 data bytes went out, the
    // next call must bring len = 60 with data moved on by 40. Any other length would break the
    // framing promised by the prefix, so it is refused and the counters stay as they are.
    if (len != c.mPendDataLenToWrite) {
        NI_FAIL(NIEINVAL, pHdl->mpTrcFile, NI_LINE_NONE, "%s: data not equal with pending data length (%d<>%d)", name,
                static_cast<int>(len), static_cast<int>(c.mPendDataLenToWrite));
        NI_ERR(pHdl->mpTrcFile, "%s: dataLen <> mPendDataLenToWrite (hdl %d;%d<>%d;%d)\n", name, pHdl->mHdl,
               static_cast<int>(len), static_cast<int>(c.mPendDataLenToWrite), c.mPendHdrLenToWrite);
        return NIEINVAL;
    }
    return QOR_O_K;
}

// Only reports; the pending counters are left alone so that the next call can continue. Prefix
// bytes are not part of the written count, so that count may be 0 although some of the prefix has
// gone out.
NI_RC WriteTimedOut(NITAB *pHdl, const char *name, uint32_t written, int pac, unsigned char mode, int timeout) {
    NI_CON_PART &c = pHdl->con;
    if (c.mPendHdrLenToWrite > 0)
        NI_TRC(pHdl->mpTrcFile, HdlLevel(pHdl, 2), "%s: hdl %d sent incomplete hdr (wrt=%d,pnd=%d)\n", name, pHdl->mHdl,
               static_cast<int>(written), c.mPendHdrLenToWrite);
    else
        NI_TRC(pHdl->mpTrcFile, HdlLevel(pHdl, 2), "%s: hdl %d sent incomplete data (wrt=%d,pnd=%d,pac=%d,%s,%dms)\n",
               name, pHdl->mHdl, static_cast<int>(written), static_cast<int>(c.mPendDataLenToWrite), pac,
               ModeName(mode), timeout);
    return NIETIMEOUT;
}

// The system refused the size: the attempt limit shrinks, or at the
// smallest size the connection counts as broken.
NI_RC RefusedSize(NITAB *pHdl, const char *name, uint32_t p, uint32_t d, uint32_t *limit) {
    SI_SOCK *sock = &pHdl->con.mSocket;
    char peer[NI_NODEADDR_STR_LEN];
    NiAddrToStr(&pHdl->con.mPeerAddr, peer, sizeof peer, 1);
    NI_TRC(pHdl->mpTrcFile, 1, "%s: hdl %d %s failed (errno=%d; hdlLen=%d; dataLen=%d; %s; %s; %s%c%d)\n", name,
           pHdl->mHdl, p > 0 ? "SiSendV" : "SiSend", sock->lastError, static_cast<int>(p), static_cast<int>(d),
           NiITypeWord(sock), NiIFamilyWord(sock), peer, NiIGetAddrPortSep(peer), SiNtoHs(pHdl->con.mPeerPort));
    // The size refused is the prefix and data together, since both go out in one send. QOR_O_K
    // from here means try again with the new limit, not that anything was sent.
    uint32_t next = SmallerAttempt(p + d);
    if (next == 0) {
        NI_FAIL(NIECONN_BROKEN, tf, NI_LINE_NONE, "%s: MTU size reached (%d+%d<=%d;hdl %d)", name, static_cast<int>(p),
                static_cast<int>(d), kMinAttempt, pHdl->mHdl);
        NI_ERR(pHdl->mpTrcFile, "%s: MTU size reached (%d+%d<=%d) for hdl %d; flag connection as broken\n", name,
               static_cast<int>(p), static_cast<int>(d), kMinAttempt, pHdl->mHdl);
        return NIECONN_BROKEN;
    }
    *limit = next;
    NI_TRC(pHdl->mpTrcFile, 2, "%s: reduce data length (hdlLen=%d; dataLen=%d)\n", name, static_cast<int>(p),
           static_cast<int>(next > p ? next - p : 0));
    return QOR_O_K;
}

} // namespace

// Sends in a loop until both pending counters are zero. Each round picks the sizes, waits if the
// rule asks for it, hands prefix and data to the transport and books what was taken. *written
// counts the data bytes of this call only.
NI_RC NiIWrite(NITAB *pHdl, const void *data, uint32_t len, int timeout, unsigned char mode, uint32_t *written) {
    const char *name = "NiIWrite";
    *written = 0;
    NI_TRC(pHdl->mpTrcFile, HdlLevel(pHdl, 3), "%s: hdl %d SSLState %x\n", name, pHdl->mHdl, pHdl->mSSLState);
    NI_RC rc = FinishConnect(pHdl, timeout);
    if (rc == QOR_O_K)
        rc = StartWrite(pHdl, name, len, mode);
    if (rc != QOR_O_K)
        return rc;
    // The message has already been set up in the counters, so a refused framed write counts as
    // begun: the next call must pass the same length again.
    if (QTestRefuses(name, timeout))
        return NIETIMEOUT;
    NI_CON_PART &c = pHdl->con;
    SI_SOCK *sock = &c.mSocket;
    const auto *bytes = static_cast<const unsigned char *>(data);
    bool first = true, wouldBlocked = false;
    int pac = 0;
    uint32_t limit = UINT32_MAX; // lowered while the system refuses sizes
    // The transport gets the address of this variable in send and can change it, so the next wait
    // may be for a different direction than writing.
    unsigned char waitFor = NI_WRITE;
    for (;;) {
        // Tested before sending, so a raw write of length 0 succeeds without touching the
        // transport, while an empty framed message still has its four prefix bytes to send.
        if (c.mPendHdrLenToWrite == 0 && c.mPendDataLenToWrite == 0) {
            pHdl->mMsgsWritten += 1;
            pHdl->mBytesWritten += *written;
            NI_TRC(pHdl->mpTrcFile, HdlLevel(pHdl, 2), "%s: hdl %d sent data (wrt=%d,pac=%d,%s)\n", name, pHdl->mHdl,
                   static_cast<int>(*written), pac, ModeName(mode));
            return QOR_O_K;
        }
        // Drawn anew for each attempt, so one message can be cut at several places in a test run.
        uint32_t cut;
        if (!FragTest(name, timeout, &cut))
            return WriteTimedOut(pHdl, name, *written, pac, mode, timeout);
        rc = WaitBefore(pHdl, waitFor, timeout, first, wouldBlocked);
        if (rc == NIETIMEOUT)
            return WriteTimedOut(pHdl, name, *written, pac, mode, timeout);
        if (rc != QOR_O_K)
            return rc;
        uint32_t p = c.mPendHdrLenToWrite, d = c.mPendDataLenToWrite;
        uint32_t most = cut < limit ? cut : limit;
        // The prefix has priority within the limit. With p = 4, d = 1000 and a limit of 512, 508
        // data bytes go along; with a limit of 3, three prefix bytes go out alone. Data must not
        // be sent while a part of the prefix is held back.
        if (most != UINT32_MAX) {
            if (p > most) {
                NI_TRC(tf, 3, "%s: fragmentation %d-%d -> %d-%d (%d)\n", name, static_cast<int>(p), static_cast<int>(d),
                       static_cast<int>(most), 0, static_cast<int>(most));
                p = most;
                d = 0;
            } else if (d > most - p) {
                NI_TRC(tf, 3, "%s: fragmentation %d-%d -> %d-%d (%d)\n", name, static_cast<int>(p), static_cast<int>(d),
                       static_cast<int>(p), static_cast<int>(most - p), static_cast<int>(most));
                d = most - p;
            }
        }
        uint32_t n = 0;
        // Points at the first unsent prefix byte: with 3 bytes pending the offset is 1. It uses
        // the pending count and not p, which may have been cut.
        const unsigned char *hdr = c.mWriteHdr + 4 - c.mPendHdrLenToWrite;
        NI_RC failure = QOR_O_K;
        SI_RC sirc = pHdl->mpTransport->send(pHdl, name, hdr, p, bytes + *written, d, timeout, &n, &waitFor, &failure);
        // An error the transport reports through failure is final and returned as it is; sirc is
        // looked at only when there is none.
        if (failure != QOR_O_K)
            return failure;
        wouldBlocked = false;
        // SI_ETIMEOUT here means that the send would block. With timeout 0 the call ends at once;
        // otherwise the flags make WaitBefore wait before the next attempt, even on a non-blocking
        // handle.
        if (sirc == SI_ETIMEOUT) {
            TraceWouldBlock(pHdl, name, p > 0 ? "sendmsg" : "send", first, &g_writeAgain);
            if (timeout == 0)
                return WriteTimedOut(pHdl, name, *written, pac, mode, timeout);
            first = false;
            wouldBlocked = true;
            continue;
        }
        // The smaller limit holds for the rest of this call only. The next try counts as a first
        // attempt, since nothing has reported that the socket is full.
        if (sirc == SI_EMEMORY) {
            rc = RefusedSize(pHdl, name, p, d, &limit);
            if (rc != QOR_O_K)
                return rc;
            first = true;
            continue;
        }
        if (sirc != SI_OK) {
            // NIEINVAL is what StartWrite answers to a wrong length, so a socket error with that
            // code leaves as NIEINTERN and the two stay distinguishable.
            rc = NiISocketError(sirc, p > 0 ? SI_FUNC_SEND_V : SI_FUNC_SEND, pHdl, sock, name);
            return rc == NIEINVAL ? NIEINTERN : rc;
        }
        ++pac;
        first = true;
        // Must come before the subtractions below: the counters are unsigned and would wrap to
        // huge values.
        if (n > p + d) {
            NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: more data written as passed (hdl %d)", name, pHdl->mHdl);
            NI_ERR(pHdl->mpTrcFile, "%s: more data written as passed (%d>%d;hdl %d)\n", name, static_cast<int>(n),
                   static_cast<int>(p + d), pHdl->mHdl);
            return NIEINTERN;
        }
        // Not even the prefix part went out completely, so no data byte was taken and *written
        // stays unchanged.
        if (n < p) {
            c.mPendHdrLenToWrite = static_cast<unsigned char>(c.mPendHdrLenToWrite - n);
            NI_TRC(pHdl->mpTrcFile, HdlLevel(pHdl, 3), "%s: hdl %d sent incomplete hdr (wrt=%d,pnd=%d,pac=%d)\n", name,
                   pHdl->mHdl, static_cast<int>(*written), c.mPendHdrLenToWrite, pac);
            continue;
        }
        // The offered prefix part is gone and the remaining n - p bytes are data. With p = 4 and n
        // = 10, six data bytes are booked. If p was cut to 3 of 4, one prefix byte stays pending
        // and the data counter does not move.
        c.mPendHdrLenToWrite = static_cast<unsigned char>(c.mPendHdrLenToWrite - p);
        *written += n - p;
        c.mPendDataLenToWrite -= n - p;
        if (c.mPendDataLenToWrite > 0 || c.mPendHdrLenToWrite > 0)
            NI_TRC(pHdl->mpTrcFile, HdlLevel(pHdl, 3), "%s: hdl %d sent incomplete data (wrt=%d,pnd=%d,pac=%d)\n", name,
                   pHdl->mHdl, static_cast<int>(*written), static_cast<int>(c.mPendDataLenToWrite), pac);
    }
}

namespace {

// The counters only select the trace text and are not changed. Four pending prefix bytes mean that
// nothing of the next message has arrived yet.
NI_RC ReadTimedOut(NITAB *pHdl, const char *name, uint32_t nread, int pac, unsigned char mode, int timeout) {
    NI_CON_PART &c = pHdl->con;
    int level = HdlLevel(pHdl, 2);
    if (mode == NI_RAW_IO)
        NI_TRC(pHdl->mpTrcFile, level, "%s: raw read for hdl %d timed out (%dms)\n", name, pHdl->mHdl, timeout);
    else if (c.mPendHdrLenToRead == 4)
        NI_TRC(pHdl->mpTrcFile, level, "%s: read for hdl %d timed out (%dms)\n", name, pHdl->mHdl, timeout);
    else if (c.mPendHdrLenToRead > 0)
        NI_TRC(pHdl->mpTrcFile, level, "%s: hdl %d received incomplete hdr (rcd=%d,pnd=%d)\n", name, pHdl->mHdl,
               static_cast<int>(nread), c.mPendHdrLenToRead);
    else
        NI_TRC(pHdl->mpTrcFile, level, "%s: hdl %d received incomplete data (rcd=%d,pnd=%d,pac=%d,%s,%dms)\n", name,
               pHdl->mHdl, static_cast<int>(nread), static_cast<int>(c.mPendDataLenToRead), pac, ModeName(mode),
               timeout);
    return NIETIMEOUT;
}

// In the framed modes both read counters are zero when this is reached, so the next StartRead
// begins a new message.
NI_RC ReadDone(NITAB *pHdl, const char *name, uint32_t nread, int pac, unsigned char mode) {
    pHdl->mMsgsRead += 1;
    pHdl->mBytesRead += nread;
    NI_TRC(pHdl->mpTrcFile, HdlLevel(pHdl, 2), "%s: hdl %d received data (rcd=%d,pac=%d,%s)\n", name, pHdl->mHdl,
           static_cast<int>(nread), pac, ModeName(mode));
    return QOR_O_K;
}

// A length prefix with its top bit set, or above the handle's limit, is
// not a framed message: usually a raw stream at the other end.
NI_RC InvalidLength(NITAB *pHdl, const char *name, uint32_t length, unsigned char mode) {
    NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: invalid data (0x%x/0x%x); probably RAW_IO", name, length,
            pHdl->mMaxValidPacketLen);
    char peer[NI_NODEADDR_STR_LEN + 8];
    NiIAddrPortText(&pHdl->con.mPeerAddr, &pHdl->con.mPeerPort, 0, peer, sizeof peer);
    uint16_t local = 0;
    NI_NODEADDR own;
    // Asks the socket for its own port, used only in the error line to show which local service
    // received the data.
    NiIGetSockName(pHdl, &pHdl->con.mSocket, &own, &local, nullptr, 0);
    NI_ERR(pHdl->mpTrcFile, "%s: invalid data (0x%x/0x%x;mode=%d;hdl %d;peer=%s;local=%d)\n", name, length,
           pHdl->mMaxValidPacketLen, mode, pHdl->mHdl, peer, SiNtoHs(local));
    return NIEINTERN;
}

// Prepares the read counters, the counterpart of StartWrite. A framed read continues whatever
// message the handle has begun; a raw read forgets it by clearing both counters.
NI_RC StartRead(NITAB *pHdl, const char *name, uint32_t len, unsigned char mode) {
    NI_CON_PART &c = pHdl->con;
    if (mode == NI_RAW_IO) {
        // A receive of zero bytes would return 0, which NiIRead takes for a connection closed by
        // the peer, so an empty buffer is refused beforehand.
        if (len == 0) {
            NI_FAIL(NIETOO_SMALL, tf, NI_LINE_NONE, "%s: buffer length 0", name);
            NI_ERR(pHdl->mpTrcFile, "%s: RAW_MODE read with buffer length 0 (hdl %d)\n", name, pHdl->mHdl);
            return NIETOO_SMALL;
        }
        c.mPendHdrLenToRead = 0;
        c.mPendDataLenToRead = 0;
        return QOR_O_K;
    }
    if (mode != NI_MESG_IO && mode != NI_ROUT_IO)
        return NI_FAIL(NIEINTERN, pHdl->mpTrcFile, NI_LINE_ERR, "%s: invalid mode %d for hdl %d", name, mode,
                       pHdl->mHdl);
    // With no message begun, four prefix bytes are expected. If the prefix is already complete, an
    // empty buffer cannot make progress and is refused; while prefix bytes are missing, len = 0 is
    // allowed and serves to fetch the length.
    if (c.mPendHdrLenToRead == 0 && c.mPendDataLenToRead == 0)
        c.mPendHdrLenToRead = 4;
    else if (c.mPendHdrLenToRead == 0 && len == 0)
        return NIETOO_SMALL;
    return QOR_O_K;
}

// Before input is read a running handshake of the transport is advanced;
// false with *rc the answer while it runs.
bool TransportReady(NITAB *pHdl, const char *name, NI_RC *rc) {
    *rc = pHdl->mpTransport->advance(pHdl, name, __LINE__);
    // The ready state decides, not the result of advance: when the transport is ready, NiIRead
    // overwrites *rc, and while it is not, *rc becomes the result of the whole read.
    if (pHdl->mpTransport->ready(pHdl))
        return true;
    NI_TRC(pHdl->mpTrcFile, HdlLevel(pHdl, 2), "%s: in handshake SSLState %x  return rc %d\n", name, pHdl->mSSLState,
           *rc);
    return false;
}

} // namespace

// Collects first the prefix in the handle and then the data in the caller's buffer, switching on
// the pending prefix count. Framed progress stays in the counters on a timeout or a too small
// buffer, and *nread tells how many data bytes this call has stored.
NI_RC NiIRead(NITAB *pHdl, void *buf, uint32_t len, int timeout, unsigned char mode, uint32_t *nread) {
    const char *name = "NiIRead";
    *nread = 0;
    NI_TRC(pHdl->mpTrcFile, HdlLevel(pHdl, 3), "%s: hdl %d SSLState %x\n", name, pHdl->mHdl, pHdl->mSSLState);
    NI_RC rc = FinishConnect(pHdl, timeout);
    if (rc == QOR_O_K)
        rc = StartRead(pHdl, name, len, mode);
    if (rc != QOR_O_K)
        return rc;
    NI_CON_PART &c = pHdl->con;
    SI_SOCK *sock = &c.mSocket;
    auto *bytes = static_cast<unsigned char *>(buf);
    bool first = true, wouldBlocked = false;
    // As when writing, the transport can change the direction to wait for through the pointer
    // given to receive.
    unsigned char waitFor = NI_READ;
    int pac = 0;
    for (;;) {
        uint32_t cut;
        if (!FragTest(name, timeout, &cut))
            return ReadTimedOut(pHdl, name, *nread, pac, mode, timeout);
        if (!TransportReady(pHdl, name, &rc))
            return rc;
        // Input the transport holds is taken without waiting: the socket
        // no longer shows it.
        rc = pHdl->mpTransport->holdsInput(pHdl) ? QOR_O_K : WaitBefore(pHdl, waitFor, timeout, first, wouldBlocked);
        if (rc == NIETIMEOUT)
            return ReadTimedOut(pHdl, name, *nread, pac, mode, timeout);
        if (rc != QOR_O_K)
            return rc;
        // Never beyond the current message: the next one stays in the socket.
        bool inHdr = mode != NI_RAW_IO && c.mPendHdrLenToRead > 0;
        // Prefix bytes go to the handle, so a prefix split over two calls is still put together.
        // With 2 bytes pending the target is offset 2.
        unsigned char *target = inHdr ? c.mReadHdr + 4 - c.mPendHdrLenToRead : bytes + *nread;
        uint32_t want = inHdr ? c.mPendHdrLenToRead : len - *nread;
        // With a buffer of 4096 and 100 bytes left in the message, only 100 are requested. The
        // request is never 0 here: a finished message and a full buffer both return before the
        // next round.
        if (!inHdr && mode != NI_RAW_IO && c.mPendDataLenToRead < want)
            want = c.mPendDataLenToRead;
        if (cut < want) {
            NI_TRC(tf, 3, "%s: fragmentation %d-%d -> %d-%d (%d)\n", name, inHdr ? static_cast<int>(want) : 0,
                   inHdr ? 0 : static_cast<int>(want), inHdr ? static_cast<int>(cut) : 0,
                   inHdr ? 0 : static_cast<int>(cut), static_cast<int>(cut));
            want = cut;
        }
        uint32_t n = 0;
        NI_RC failure = QOR_O_K;
        SI_RC sirc = pHdl->mpTransport->receive(pHdl, name, target, want, timeout, &n, &waitFor, &failure);
        // On this and on the socket error path *nread is set to UINT32_MAX, which callers must not
        // take for a byte count.
        if (failure != QOR_O_K) {
            *nread = UINT32_MAX;
            return failure;
        }
        wouldBlocked = false;
        // The transport has input although it could not deliver yet. The next round skips the
        // wait, because the socket might show nothing and the call would time out for no reason.
        // This also applies with timeout 0.
        if (sirc == SI_ETIMEOUT && pHdl->mpTransport->holdsInput(pHdl)) {
            first = true;
            continue;
        }
        if (sirc == SI_ETIMEOUT) {
            TraceWouldBlock(pHdl, name, "recv", first, &g_readAgain);
            if (timeout == 0)
                return ReadTimedOut(pHdl, name, *nread, pac, mode, timeout);
            first = false;
            wouldBlocked = true;
            continue;
        }
        if (sirc != SI_OK) {
            if (sock->lastError == EFAULT)
                NI_ERR(pHdl->mpTrcFile, "%s: recv(%d,%p,%d,0) caused EFAULT\n", name, sock->socketNo,
                       static_cast<void *>(target), static_cast<int>(want));
            *nread = UINT32_MAX;
            rc = NiISocketError(sirc, SI_FUNC_RECV, pHdl, sock, name);
            return rc == NIEINVAL ? NIEINTERN : rc;
        }
        // As at least one byte was requested, success with 0 bytes means that the peer closed the
        // connection. The old errno is cleared so that the report does not show an unrelated
        // error, and bytes stored earlier in this call are no longer reported.
        if (n == 0) {
            sock->lastError = 0;
            *nread = 0;
            return NiISocketError(SI_ECONN_BROKEN, SI_FUNC_RECV, pHdl, sock, name);
        }
        ++pac;
        first = true;
        // Checked before n is subtracted from the unsigned counters.
        if (n > want)
            return NI_FAIL(NIEINTERN, pHdl->mpTrcFile, NI_LINE_ERR,
                           "%s: more data received as buffer length (%d>%d+%d)", name, static_cast<int>(n),
                           static_cast<int>(*nread), static_cast<int>(want));
        // A raw stream has no message end, so the first successful receive completes the call,
        // however few bytes it brought.
        if (mode == NI_RAW_IO) {
            *nread += n;
            return ReadDone(pHdl, name, *nread, pac, mode);
        }
        if (inHdr) {
            c.mPendHdrLenToRead = static_cast<unsigned char>(c.mPendHdrLenToRead - n);
            if (c.mPendHdrLenToRead > 0) {
                NI_TRC(pHdl->mpTrcFile, HdlLevel(pHdl, 3),
                       "%s: hdl %d received incomplete hdr (rcd=%d,pnd=%d,pac=%d)\n", name, pHdl->mHdl,
                       static_cast<int>(*nread), c.mPendHdrLenToRead, pac);
                continue;
            }
            // The prefix is complete: the bytes 00 00 01 00 announce 256 data bytes. The length is
            // stored in the handle before the checks on the buffer, so a later call can fetch the
            // data.
            uint32_t length = SiGetBE32(c.mReadHdr);
            c.mPendDataLenToRead = length;
            if (pac > 1)
                NI_TRC(pHdl->mpTrcFile, HdlLevel(pHdl, 3),
                       "%s: hdl %d received fragmented hdr (rcd=%d,pac=%d,len=%d)\n", name, pHdl->mHdl,
                       static_cast<int>(*nread), pac, static_cast<int>(length));
            // A limit of 0 switches off the size check, but the top bit is tested regardless.
            if ((length & 0x80000000u) != 0 || (pHdl->mMaxValidPacketLen != 0 && length > pHdl->mMaxValidPacketLen))
                return InvalidLength(pHdl, name, length, mode);
            // An empty message is complete with its prefix, so it succeeds even for a caller
            // without a buffer.
            if (length == 0)
                return ReadDone(pHdl, name, 0, pac, mode);
            if (len == 0)
                return NIETOO_SMALL; // the caller learns the length first
            continue;
        }
        *nread += n;
        c.mPendDataLenToRead -= n;
        if (c.mPendDataLenToRead == 0)
            return ReadDone(pHdl, name, *nread, pac, mode);
        // The buffer is full but the message is not. With a buffer of 100 and a message of 250,
        // two calls return NIETOO_SMALL with 100 bytes each, and the third returns the last 50
        // with QOR_O_K.
        if (*nread == len) {
            char peer[NI_NODEADDR_STR_LEN + 8];
            NiIAddrPortText(&c.mPeerAddr, &c.mPeerPort, 0, peer, sizeof peer);
            NI_TRC(pHdl->mpTrcFile, 2, "%s: hdl %d receive reached bufferLen (rcd=%d,pnd=%d,pac=%d), peer=%s\n", name,
                   pHdl->mHdl, static_cast<int>(*nread), static_cast<int>(c.mPendDataLenToRead), pac, peer);
            return NI_FAIL(NIETOO_SMALL, tf, NI_LINE_NONE, "%s: hdl %d buffer too small (%d<%d), peer=%s", name,
                           pHdl->mHdl, static_cast<int>(len), static_cast<int>(c.mPendDataLenToRead + n), peer);
        }
        NI_TRC(pHdl->mpTrcFile, HdlLevel(pHdl, 3), "%s: hdl %d received incomplete data (rcd=%d,pnd=%d,pac=%d)\n", name,
               pHdl->mHdl, static_cast<int>(*nread), static_cast<int>(c.mPendDataLenToRead), pac);
        // With mSingleRead set, the call gives up after one partial data receive instead of asking
        // for more. The answer is a timeout with *nread bytes stored, and the next call continues.
        if (pHdl->con.mSingleRead == 1)
            return NIETIMEOUT;
    }
}
