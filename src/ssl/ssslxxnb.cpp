// The non-blocking public calls of a session: start, read, write and end
// for a caller that waits for its sockets itself, and the session's last
// error.  Each call checks its arguments and the session's state, runs one
// provider operation with the caller's flags and time limit, hands out the
// IO status and ends through the API trace.
#include <cstdio>

#include "ssl/ssslprov.h"

namespace {

constexpr int STATE_READY = 0, STATE_NO_CRED = 1, STATE_STARTING = 2, STATE_ESTABLISHED = 4, STATE_NO_CLIENT_CERT = 5;
constexpr uint8_t BLOCK_MODE_NB = 0;
// Reads must send pending handshake output: the start drops this flag.
constexpr uint32_t CF_NO_SEND_ON_READ = 0x2000;
// A text item that is shown whatever the result: flags and limits went
// in, the IO status came out, and -71 needs it most.
constexpr unsigned ITEM_INOUT_TEXT = 7, ITEM_IN_INT = 34;
constexpr unsigned ITEM_BITS = 6;
constexpr char FLAGS_FORMAT[] = "0x%04lx";

constexpr unsigned Items(unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0) {
    return a | b << ITEM_BITS | c << 2 * ITEM_BITS | d << 3 * ITEM_BITS;
}

// The provider's step ended the handshake (no longer waiting in it) or
// failed: the completion judges the session.
bool HandshakeEnded(SSSL_RC rc, SSSL_IO_STATE io) {
    return (rc != QOR_O_K && rc != SSSLRC_EWOULDBLOCK) || (io & SSSL_IO_HANDSHAKE) == 0;
}

// The state check of the non-blocking read and write: 0 lets the call
// run its handshake step (state 2) or the transfer (state 4).
SSSL_RC NbState(SSSL_HDL hdl) {
    switch (hdl->state) {
    case STATE_READY:
    case STATE_NO_CRED:
        return SSSLERR_SESSION_NOT_STARTED;
    case STATE_STARTING:
    case STATE_ESTABLISHED:
        return QOR_O_K;
    case STATE_NO_CLIENT_CERT:
        return SSSLERR_NO_CLIENT_CERT;
    default:
        return SSSLERR_NO_CONTEXT_YET;
    }
}

// Read and write after their own argument checks: a running handshake
// gets one step (a provider call of length 0) and is judged when it ends;
// data move only on an established session, so nothing is read or
// written before the completion has checked the peer.  *ran says whether
// the provider was called.
template <class Buf, class Op>
SSSL_RC NbTransfer(SSSL_HDL hdl, Buf buf, int32_t len, uint32_t flags, int32_t timeout, int32_t *done, bool *ran,
                   Op op) {
    *ran = false;
    if (!qorssl_initialised)
        return SSSLERR_INIT_FIRST;
    if (!QorISSLValidHdl(hdl))
        return SSSLERR_BAD_SSSL_HDL;
    if (hdl->block_mode != BLOCK_MODE_NB)
        return SSSLERR_BLOCKMODE_MISMATCH;
    hdl->call_flags = flags;
    hdl->time_limit = timeout;
    hdl->io_status = 0;
    SSSL_RC rc = NbState(hdl);
    if (rc != QOR_O_K)
        return rc;
    *ran = true;
    if (hdl->state == STATE_STARTING) {
        int32_t none = 0;
        rc = op(hdl, Buf{}, 0, &none);
        if (HandshakeEnded(rc, hdl->io_status))
            rc = QorISSLSessionStartFin(nullptr, hdl, rc);
        if (rc != QOR_O_K || hdl->state != STATE_ESTABLISHED)
            return rc;
    }
    hdl->io_status = 0;
    return op(hdl, buf, len, done);
}

// The arguments both read and write need: a buffer for a positive length,
// a timeout of -1 or more, the IO status and count places.
bool BadNbArgs(const void *buf, int32_t len, int32_t timeout, const SSSL_IO_STATE *io, const int32_t *count) {
    return (buf == nullptr && len > 0) || timeout < -1 || io == nullptr || count == nullptr;
}

template <class T> void Clear(T *place) {
    if (place != nullptr)
        *place = 0;
}

} // namespace

SSSL_RC QorSSLSessionStartNB(SSSL_HDL hdl, uint32_t flags, int32_t timeout, SSSL_IO_STATE *io_status) {
    static const char self[] = "QorSSLSessionStartNB";
    QorISSLTrc(3, "->> %.64s(sssl_hdl=%p, flags=0x%04x, timeout=%d, &IOstat=%p)\n", self, static_cast<void *>(hdl),
               flags, timeout, static_cast<void *>(io_status));
    Clear(io_status);
    SSSL_RC rc = QOR_O_K;
    if (!qorssl_initialised)
        rc = SSSLERR_INIT_FIRST;
    else if (!QorISSLValidHdl(hdl))
        rc = SSSLERR_BAD_SSSL_HDL;
    else if (io_status == nullptr)
        rc = SSSLERR_FUNC_ARGS;
    else
        rc = QorISSLCheckStart(hdl);
    if (rc != QOR_O_K) {
        QorPSSLApiTrace(hdl, self, rc, 0);
        return rc;
    }
    hdl->state = STATE_STARTING;
    hdl->block_mode = BLOCK_MODE_NB;
    hdl->call_flags = flags & ~CF_NO_SEND_ON_READ;
    hdl->time_limit = timeout;
    hdl->io_status = 0;
    rc = qorssl_provider->SessionStartNB(hdl);
    *io_status = hdl->io_status;
    // A provider that failed the start has ended it already (state 7).
    if (hdl->state == STATE_STARTING && HandshakeEnded(rc, hdl->io_status))
        rc = QorISSLSessionStartFin(nullptr, hdl, rc);
    char io[32], status[96];
    std::snprintf(io, sizeof io, ", io=%.16s", QorISSLIoStatusDesc(hdl->io_status));
    std::snprintf(status, sizeof status, "fl=%08x, timeout=%d%.32s", hdl->call_flags, timeout, io);
    QorPSSLApiTrace(hdl, self, rc, ITEM_INOUT_TEXT, "status", status, 0UL);
    return rc;
}

SSSL_RC QorSSLReadNB(SSSL_HDL hdl, void *buf, int32_t buf_max, uint32_t flags, int32_t timeout, uint8_t *more_data,
                     SSSL_IO_STATE *io_status, int32_t *readlen) {
    static const char self[] = "QorSSLReadNB";
    QorISSLTrc(3,
               "->> %.64s(sssl_hdl=%p, buf=%p, buf_max=%d, flags=0x%04x, timeout=%d, &bMoreData=%p, &IOstate=%p, "
               "&readlen=%p)\n",
               self, static_cast<void *>(hdl), buf, buf_max, flags, timeout, static_cast<void *>(more_data),
               static_cast<void *>(io_status), static_cast<void *>(readlen));
    Clear(readlen);
    Clear(io_status);
    Clear(more_data);
    int32_t got = 0;
    bool ran = false;
    SSSL_RC rc = SSSLERR_FUNC_ARGS;
    if (!BadNbArgs(buf, buf_max, timeout, io_status, readlen) && more_data != nullptr && buf_max >= 0)
        rc = NbTransfer(hdl, buf, buf_max, flags, timeout, &got, &ran,
                        [](SSSL_HDL h, void *b, int32_t n, int32_t *c) { return qorssl_provider->ReadNB(h, b, n, c); });
    if (ran) {
        *readlen = got;
        *io_status = hdl->io_status;
        *more_data = hdl->more_data;
    }
    if (!ran || ct_level < 2) {
        QorPSSLApiTrace(hdl, self, rc, 0);
        return rc;
    }
    char status[128];
    std::snprintf(status, sizeof status, "fl=0x%02x, max=%d, got=%d%.16s, more=%c, io=%.16s", flags, buf_max, got,
                  got == buf_max && buf_max > 0 ? " (max)" : "", hdl->more_data ? 'Y' : 'N',
                  QorISSLIoStatusDesc(hdl->io_status));
    QorPSSLApiTrace(hdl, self, rc, ITEM_INOUT_TEXT, "status", status, 0UL);
    return rc;
}

SSSL_RC QorSSLWriteNB(SSSL_HDL hdl, const void *data, int32_t len, uint32_t flags, int32_t timeout,
                      SSSL_IO_STATE *io_status, int32_t *written) {
    static const char self[] = "QorSSLWriteNB";
    QorISSLTrc(3, "->> %.64s(sssl_hdl=%p, buf=%p, len=%d, flags=0x%04x, timeout=%d, &IOstate=%p, &written=%p)\n", self,
               static_cast<void *>(hdl), data, len, flags, timeout, static_cast<void *>(io_status),
               static_cast<void *>(written));
    Clear(written);
    Clear(io_status);
    int32_t done = 0;
    bool ran = false;
    SSSL_RC rc = SSSLERR_FUNC_ARGS;
    if (!BadNbArgs(data, len, timeout, io_status, written))
        rc = NbTransfer(
            hdl, data, len, flags, timeout, &done, &ran,
            [](SSSL_HDL h, const void *b, int32_t n, int32_t *c) { return qorssl_provider->WriteNB(h, b, n, c); });
    if (ran) {
        *written = done;
        *io_status = hdl->io_status;
    }
    if (!ran || ct_level < 2) {
        QorPSSLApiTrace(hdl, self, rc, 0);
        return rc;
    }
    char status[128];
    std::snprintf(status, sizeof status, "buf= %p, written= %d of %d%.16s io=%.16s", data, done, len,
                  done == len && len > 0 ? " (all)" : "", QorISSLIoStatusDesc(hdl->io_status));
    QorPSSLApiTrace(hdl, self, rc, ITEM_INOUT_TEXT, "status", status, 0UL);
    return rc;
}

SSSL_RC QorSSLSessionDoneNB(SSSL_HDL *slot, uint32_t flags, int32_t timeout, SSSL_IO_STATE *io_status) {
    static const char self[] = "QorSSLSessionDoneNB";
    QorISSLTrc(3, "->> %.64s(&sssl_hdl=%p,flags=0x%04x,timeout=%d,&IOstate=%p)\n", self, static_cast<void *>(slot),
               flags, timeout, static_cast<void *>(io_status));
    Clear(io_status);
    SSSL_RC rc = QorISSLCheckEnd(slot);
    if (rc != QOR_O_K) {
        QorPSSLApiTrace(nullptr, self, rc, 0);
        return rc;
    }
    SSSL_HDL hdl = *slot;
    hdl->call_flags = flags;
    hdl->time_limit = timeout;
    hdl->io_status = 0;
    bool known = hdl->ni_hdl != -1 || hdl->sock.socketNo != -1;
    long conn = hdl->ni_hdl != -1 ? static_cast<long>(hdl->ni_hdl) : hdl->sock.socketNo;
    const char *kind = hdl->ni_hdl != -1 ? "ni_hdl    " : "socket    ";
    rc = QorISSLSessionDone(slot);
    if (rc == SSSLRC_EWOULDBLOCK) {
        // The end waits only to send what is left (the data, then its
        // close_notify): a caller that repeats it must wait for writing.
        if (hdl->io_status == 0)
            hdl->io_status = SSSL_IO_NEED_WRITE;
        if (io_status != nullptr)
            *io_status = hdl->io_status;
    }
    // The record is gone unless the end would block: the trace gets the
    // caller's variable, NULL then.
    auto *shown = static_cast<void *>(hdl);
    auto flagsItem = static_cast<unsigned long>(flags), timeoutItem = static_cast<unsigned long>(timeout);
    if (known)
        QorPSSLApiTrace(*slot, self, rc, Items(QORSSL_ITEM_IN_PTR, QORSSL_ITEM_IN_NUM, QORSSL_ITEM_IN_NUM, ITEM_IN_INT),
                        "sssl_hdl  ", shown, 0UL, kind, nullptr, static_cast<unsigned long>(conn), "flags     ",
                        FLAGS_FORMAT, flagsItem, "timeout   ", nullptr, timeoutItem);
    else
        QorPSSLApiTrace(*slot, self, rc, Items(QORSSL_ITEM_IN_PTR, QORSSL_ITEM_IN_NUM, ITEM_IN_INT), "sssl_hdl  ",
                        shown, 0UL, "flags     ", FLAGS_FORMAT, flagsItem, "timeout   ", nullptr, timeoutItem);
    return rc;
}

SSSL_RC QorSSLSessionLastError(SSSL_HDL hdl, SSSL_RC *rc, const char **rc_name, const char **rc_desc,
                               const char **rc_detail, uint64_t *rc_detail_len) {
    QorISSLTrc(3, "->> %.64s(sssl_hdl=%p, &rc=%p, &rc_name=%p, &rc_desc=%p, &rc_detail=%p)\n", "QorSSLSessionLastError",
               static_cast<void *>(hdl), static_cast<void *>(rc), static_cast<void *>(rc_name),
               static_cast<void *>(rc_desc), static_cast<void *>(rc_detail));
    const char *name = "<?>", *desc = "<?>";
    Clear(rc);
    Clear(rc_detail_len);
    if (rc_name != nullptr)
        *rc_name = name;
    if (rc_desc != nullptr)
        *rc_desc = desc;
    if (rc_detail != nullptr)
        *rc_detail = "";
    // A query of the stored code: no exit line, which would store its own.
    if (!qorssl_initialised)
        return SSSLERR_INIT_FIRST;
    if (!QorISSLValidHdl(hdl))
        return SSSLERR_BAD_SSSL_HDL;
    name = QorISSLErrorNameAndDesc(hdl->last_rc, &desc);
    if (rc != nullptr)
        *rc = hdl->last_rc;
    if (rc_name != nullptr)
        *rc_name = name;
    if (rc_desc != nullptr)
        *rc_desc = desc;
    if (rc_detail != nullptr && hdl->detail_text != nullptr)
        *rc_detail = hdl->detail_text;
    if (rc_detail_len != nullptr)
        *rc_detail_len = hdl->detail_text != nullptr ? hdl->detail_len : 0;
    return QOR_O_K;
}
