// Record input and output of a session: the blocking read and write of
// block mode 2, the record engine of block modes 0 and 1 with its
// non-blocking read and write, the sending of the output channel, and the
// prefill of the read buffer.
#include <cstdlib>
#include <cstring>

#include "base/ending/ending.h"
#include "ssl/ssslbind.h"
#include "ssl/ssslerr.h"
#include "ssl/ssslname.h"
#include "ssl/ssslnet.h"
#include "ssl/ssslprov.h"
#include "ssl/ssslrec.h"
#include "ssl/ssslsecu.h"
#include "ssl/ssslsess.h"

namespace {

// Call flags of the reads and writes.
constexpr uint32_t CF_EXACT_READ = 0x0001, CF_GREEDY_READ = 0x0004, CF_READ_ZERO = 0x0800, CF_NO_SEND_ON_READ = 0x2000,
                   CF_WRITE_NO_WAIT = 0x4000;
// IO status bits.

constexpr int32_t WRITE_CHUNK = 16384;    // plaintext handed to SSL_write at once, one record's worth
constexpr int32_t HEADER_READ = 16;       // bytes asked for while no header is decoded
constexpr int32_t READ_SLACK = 20;        // read beyond a record's missing bytes
constexpr int32_t FIRST_RECORD_NEED = 11; // an SSLv2 hello: enough to judge it
constexpr int32_t ALERT_TIME_LIMIT = 50;
constexpr int32_t MAX_PREFILL_CALL = ZUVIRAR_MAX_PREFILL - 1;

// Fatal unrecognized_name alert in a TLS 1.0 record.
constexpr uint8_t UNRECOGNIZED_NAME_ALERT[7] = {0x15, 0x03, 0x01, 0x00, 0x02, 0x02, 0x70};

constexpr char ENGINE[] = "zuvirar_read";

bool Handshaking(const ZUVIRAR_SESSION *ps) { return ps->in_handshake || ps->handshake_out; }

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// A long write to a peer that keeps taking bytes never waits, so never
// looks at the program's end there: it looks before each chunk instead.
bool EndingCutsWriteShort(int32_t written) {
    if (QorEndingSignal() == 0)
        return false;
    QorISSLTrc(2, "  the program is ending -- write given up after %d bytes\n", written);
    return true;
}

// The plaintext of one record of the connection: a chunk of that size is
// one record, so that a write counts by record.  16 KiB, or less when the
// peer negotiated a maximum fragment length.
int32_t RecordPlaintext(const ZUVIRAR_SESSION *ps) {
    auto ctrl = ZUVIRAR_FN(SSL_ctrl);
    int64_t most = ctrl != nullptr ? ctrl(ps->ssl, VKL_CTRL_MAX_FRAGMENT, 0, nullptr) : -1;
    return most > 0 && most < WRITE_CHUNK ? static_cast<int32_t>(most) : WRITE_CHUNK;
}

// A blocking write whose wait the program's end gave up with the last
// chunk's record still in the output channel: no later call sends it, and
// the peer can decrypt none of a record that left in part.  The chunk is
// then not counted and its record is dropped, so that no later flush
// delivers bytes the caller was told were not taken: the count is what the
// peer gets.  The dropped record took a sequence number the peer never
// sees, so it could decrypt no later record either: the session sends
// nothing more, not even its close_notify.  True when it was dropped.
bool EndingGaveUpSend(SSSL_HDL hdl, ZUVIRAR_SESSION *ps, int32_t chunk) {
    if (hdl->block_mode != 1 || QorEndingSignal() == 0 || !zuvirar_unsent(ps))
        return false;
    QorISSLTrc(2, "  the program is ending -- %d bytes of the last %d not sent, dropped\n",
               ps->bio_write_mem->count - ps->write_offset, chunk);
    ps->bio_write_mem->count = 0;
    ps->write_offset = 0;
    ps->output_cut = 1;
    return true;
}

// A first record in the SSLv2 form needs 11 bytes before it can be judged;
// anything else is judged by its 5-byte header, so that a short plain-text
// request is refused at once instead of waiting for bytes that never come.
bool Ssl2Form(const ZUVIRAR_READ_BUFFER *rb) {
    return rb->end - rb->start >= ZUVIRAR_TLS_HEADER && rb->data[rb->start] >= 0x80 && rb->data[rb->start + 2] == 1;
}

// Sends the output channel without waiting: would-block is no failure.
SSSL_RC SendNoWait(SSSL_HDL hdl, ZUVIRAR_SESSION *ps) {
    int32_t none = 0;
    SSSL_RC rc = zuvirar_write_pending(hdl, ps->bio_write_mem, &ps->write_offset, &none);
    return rc == SSSLRC_EWOULDBLOCK ? QOR_O_K : rc;
}

// A read's own result against the result of sending on its way: the send
// failure wins unless the read itself failed.
SSSL_RC Finish(SSSL_RC read_rc, SSSL_RC send_rc) {
    return send_rc != QOR_O_K && (read_rc == QOR_O_K || read_rc == SSSLRC_EWOULDBLOCK) ? send_rc : read_rc;
}

const char *TypeWord(int type, int32_t len) {
    switch (type) {
    case TLS_RECORD_CCS:
        return len < 7 ? "ccs" : "css+fin";
    case TLS_RECORD_ALERT:
        return "alert";
    case TLS_RECORD_HANDSHAKE:
        return "hs";
    case TLS_RECORD_APP_DATA:
        return "data";
    default:
        return "-?-";
    }
}

// Room for n more bytes behind the unconsumed ones, which move to the
// front of the buffer.
SSSL_RC MakeRoom(ZUVIRAR_READ_BUFFER *rb, int32_t n, bool prefill) {
    int32_t buffered = rb->end - rb->start;
    if (buffered + n > rb->capacity) {
        SSSL_RC rc = zuvirar_realloc_rdbuf(buffered + n, rb, prefill);
        if (rc != QOR_O_K)
            return rc;
    }
    if (rb->start > 0 && buffered > 0)
        std::memmove(rb->data, rb->data + rb->start, static_cast<size_t>(buffered));
    rb->start = 0;
    rb->end = buffered;
    return QOR_O_K;
}

// Bytes to ask the network for: what the decoded run misses (with a little
// more, or the whole free room for greedy reads), else a header's worth.
int32_t ReadChunk(const SSSL_HDL hdl, const ZUVIRAR_SESSION *ps, const ZUVIRAR_READ_BUFFER *rb, int32_t wanted) {
    uint32_t flags = hdl->call_flags;
    bool exact = (flags & CF_EXACT_READ) != 0, greedy = (flags & CF_GREEDY_READ) != 0 && !exact;
    int32_t buffered = rb->end - rb->start, room = (rb->capacity - buffered) & ~15;
    if (rb->run_len == 0) {
        int32_t chunk = greedy && room > 0 ? room : HEADER_READ;
        return wanted == 0 && !ps->in_handshake ? Min(chunk, HEADER_READ) : chunk;
    }
    int32_t missing = rb->run_len - buffered;
    if (missing <= 0)
        return HEADER_READ;
    int32_t chunk = exact ? missing : (missing + READ_SLACK) & ~15;
    if (greedy && chunk < rb->capacity + 15 - buffered)
        chunk = room;
    // A maximum below the minimum would end the read before the run is in.
    return chunk < missing ? missing : chunk;
}

// A server's first record has arrived: its server name picks the
// credential from the session's bundle, then the library's connection is
// made.
SSSL_RC FirstRecord(SSSL_HDL hdl, ZUVIRAR_SESSION *ps, ZUVIRAR_READ_BUFFER *rb) {
    ps->inspect_first = 0;
    zuvirar_check_TLSext_SNI(hdl, rb->run_type, rb->data + rb->start, static_cast<size_t>(rb->run_len));
    auto *bundle = static_cast<CRED_BUNDLE *>(hdl->cred_bundle);
    if (bundle != nullptr) {
        CRED_HDL cred = nullptr;
        int32_t kind = 0;
        QorISSLGetServerCredFromBundle(bundle, ps->sni_name, &cred, &kind);
        if (cred == nullptr) {
            zuvirar_trace_cred(ps->sni_name, nullptr, nullptr, hdl->auth_type, kind);
            int32_t limit = ALERT_TIME_LIMIT, sent = 0;
            QorISSLNetWrite(hdl, UNRECOGNIZED_NAME_ALERT, sizeof UNRECOGNIZED_NAME_ALERT, &limit, &sent);
            return SSSLERR_SRVNAME_NOTSERVICED;
        }
        SSSL_AUTH_T auth;
        SSSL_RC rc = ZuviRAR_SetSessionCredHdl(hdl, cred, &auth);
        if (rc != QOR_O_K)
            return rc;
        zuvirar_trace_cred(ps->sni_name, &ps->pse_name, cred, auth, kind);
    }
    return zuvirar_SSL_prepare(hdl, ps);
}

// Hands the complete run at the buffer's start to SSL_read through the
// memory input channel, which points into the buffer for this one call.
int32_t FeedRun(ZUVIRAR_SESSION *ps, ZUVIRAR_READ_BUFFER *rb, void *buf, int32_t wanted) {
    VkBioBuffer *in = ps->bio_read_mem;
    const VkBioBuffer saved = *in;
    int32_t len = rb->run_len, type = rb->run_type;
    in->data = rb->data + rb->start;
    in->count = in->total = len;
    uint8_t none;
    int32_t r = ZUVIRAR_FN(SSL_read)(ps->ssl, buf != nullptr ? buf : &none, wanted);
    int32_t consumed = in->total - in->count;
    *in = saved;
    rb->start += consumed;
    rb->run_len = rb->run_type = 0;
    if (ct_level >= 2) {
        char remain[32] = "";
        if (rb->end > rb->start)
            std::snprintf(remain, sizeof remain, "  (remain=%d)", rb->end - rb->start);
        if (ps->in_handshake)
            QorISSLTrc(2, "  SSL:SSL_read(netin=%5d) %.8s, processed=%5d%.32s\n", len, TypeWord(type, len), consumed,
                       remain);
        else
            QorISSLTrc(2, "  SSL:SSL_read(reclen=%5d) %.8s, out=%5d%.32s\n", len, TypeWord(type, len), r, remain);
    }
    return r;
}

SSSL_RC JudgeHandshake(SSSL_HDL hdl, int32_t result) {
    return hdl->role == SSSL_ROLE_SERVER
               ? zuvirar_server_handshake_final(ENGINE, "SSL_read", SSSLERR_SSL_READ, hdl, result)
               : zuvirar_client_handshake_final(ENGINE, "SSL_read", SSSLERR_SSL_READ, hdl, result);
}

// What the engine does after feeding a run.
enum class Next { Decode, Return };

// A run fed during a handshake: counts and judges a completed handshake.
Next AfterHandshakeRun(SSSL_HDL hdl, ZUVIRAR_SESSION *ps, ZUVIRAR_READ_BUFFER *rb, int32_t r, int32_t wanted,
                       int32_t delivered, SSSL_RC send_rc, SSSL_RC *rc) {
    int32_t verdict = zuvirar_last_io(ps->ssl, r);
    uint32_t state = zuvirar_ssl_state(ps->ssl);
    SSSL_RC judged = QOR_O_K;
    if (verdict != VKL_IO_SHOULD_READ) {
        judged = JudgeHandshake(hdl, r);
    } else {
        if (rb->count_handshake) {
            ++ps->handshake_count;
            rb->count_handshake = 0;
        }
        if (state == VKL_STATE_COMPLETE) {
            ps->in_handshake = 0;
            ++hdl->handshake_completions;
            if (!zuvirar_unsent(ps))
                ps->handshake_out = 0;
            judged = JudgeHandshake(hdl, r == -1 ? 1 : r);
        } else if (r == -1) {
            *rc = send_rc;
            return send_rc != QOR_O_K || !Handshaking(ps) ? Next::Return : Next::Decode;
        }
    }
    *rc = Finish(judged, send_rc);
    return *rc == QOR_O_K && delivered < wanted ? Next::Decode : Next::Return;
}

} // namespace

void zuvirar_trace_cred(const char *sni, const char *const *pse, CRED_HDL cred, SSSL_AUTH_T auth, int32_t kind) {
    static const char *const kinds[] = {"?!", "Matching", "Default", "Fallback"};
    const char *kindText = kind >= 0 && kind <= 3 ? kinds[kind] : kinds[0];
    char forName[160];
    if (sni != nullptr && sni[0] != '\0')
        std::snprintf(forName, sizeof forName, "for TLSextSNI=\"%.128s\"", sni);
    else
        std::snprintf(forName, sizeof forName, "for no TLSextSNI");
    if (cred == nullptr) {
        QorISSLTrc(2, "  no %s cred_hdl configured %s\n", kindText, forName);
        return;
    }
    const char *name = pse != nullptr && *pse != nullptr ? *pse : "?!";
    QorISSLTrc(2, "  %s cred_hdl=%p  %s\n    (%.32s) PSE \"%.256s\"\n", kindText, static_cast<void *>(cred), forName,
               QorISSLAuthTypeName(auth), name);
}

bool zuvirar_unsent(const ZUVIRAR_SESSION *ps) {
    return ps->bio_write_mem != nullptr && ps->bio_write_mem->count > ps->write_offset;
}

SSSL_RC zuvirar_write_pending(SSSL_HDL hdl, VkBioBuffer *out, int32_t *write_offset, int32_t *time_limit) {
    if (out == nullptr || *write_offset >= out->count)
        return QOR_O_K;
    ZUVIRAR_SESSION *ps = zuvirar_session(hdl);
    if (ps->output_cut) { // what the library made since cannot be decrypted
        out->count = 0;
        *write_offset = 0;
        return QOR_O_K;
    }
    if (out->data[0] == TLS_RECORD_HANDSHAKE)
        ps->handshake_out = 1;
    int32_t sent = 0;
    SSSL_RC rc = QorISSLNetWrite(hdl, out->data + *write_offset, out->count - *write_offset, time_limit, &sent);
    *write_offset += sent;
    if (*write_offset >= out->count) {
        out->count = 0;
        *write_offset = 0;
        if (ps->handshake_out && zuvirar_ssl_state(ps->ssl) == VKL_STATE_COMPLETE)
            ps->handshake_out = 0;
    }
    return rc;
}

SSSL_RC zuvirar_read_error(const char *caller, SSSL_HDL hdl, int32_t result) {
    if (result > 0)
        return QOR_O_K;
    ZUVIRAR_SESSION *ps = zuvirar_session(hdl);
    uint32_t err = zuvirar_lib_error();
    int32_t verdict = zuvirar_last_io(ps->ssl, result);
    SSSL_RC rc = zuvirar_io_rc(ZUVIRAR_IO_READ, err, verdict, SSSLERR_SSL_READ);
    if (rc == SSSLRC_CONN_CLOSED) {
        if (zuvirar_peer_closed(verdict))
            QorISSLTrc(3, "  peer has closed connection\n");
        else if (err == VKL_ERR_UNEXPECTED_EOF)
            QorISSLTrc(2, "  no SSL close notify alert messages have been exchanged\n");
        else
            QorISSLTrc(3, result < 0 ? "  Huh? Converting ESSL_API_FUNCTIONALITY_NOT_AVAILABLE into CONN_CLOSED\n"
                                     : "  Huh? Returning CONN_CLOSED for missing method error...\n");
        zuvirar_clear_lib_error();
        return rc;
    }
    // A read that ended without any data closes the connection, whatever
    // the library says about it.
    if (result == 0) {
        zuvirar_ErrTrace(caller, "SSL_read", ps, ps->ssl, result);
        return SSSLRC_CONN_CLOSED;
    }
    SSSL_RC status = QorISSLNetStatus(hdl);
    if (status != QOR_O_K) {
        zuvirar_clear_lib_error();
        return status;
    }
    zuvirar_ErrTrace_detail(hdl, "SSL_read");
    zuvirar_ErrTrace(caller, "SSL_read", ps, ps->ssl, result);
    return rc;
}

SSSL_RC zuvirar_read(SSSL_HDL hdl, ZUVIRAR_READ_BUFFER *rb, void *buf, int32_t wanted, int32_t *time_limit,
                     int32_t *delivered) {
    ZUVIRAR_SESSION *ps = zuvirar_session(hdl);
    *delivered = 0;
    if (hdl->pending > 0) { // plaintext the library holds already
        if (ps->ssl == nullptr)
            return SSSLERR_INTERNAL_BUG;
        if (wanted < 1)
            return QOR_O_K;
        int32_t r = ZUVIRAR_FN(SSL_read)(ps->ssl, buf, wanted);
        if (r < 1)
            return zuvirar_read_error(ENGINE, hdl, r);
        *delivered = r;
        hdl->pending = r < hdl->pending ? hdl->pending - r : 0;
        return QOR_O_K;
    }
    SSSL_RC send_rc = QOR_O_K;
    for (;;) {
        bool first = hdl->role == SSSL_ROLE_SERVER && ps->inspect_first;
        SSSL_RC rc = zuvirar_decode_run(ENGINE, hdl->role, first, rb, &ps->in_handshake);
        if (rc != QOR_O_K)
            return rc;
        if (*delivered > 0 || send_rc != QOR_O_K)
            return send_rc;
        int32_t buffered = rb->end - rb->start;
        bool decoded = rb->run_len > 0, complete = decoded && buffered >= rb->run_len;
        if (wanted == 0 && decoded && rb->run_type == TLS_RECORD_APP_DATA) {
            if (ps->in_handshake) {
                QorISSLTrc(1, "%s(): app data record (len=%d) received during handshake!\n", ENGINE, rb->run_len);
                return SSSLERR_SSL_READ;
            }
            return complete ? QOR_O_K : QorISSLNetCheck(hdl, time_limit);
        }
        int32_t need = decoded ? rb->run_len : first && Ssl2Form(rb) ? FIRST_RECORD_NEED : ZUVIRAR_TLS_HEADER;
        if (buffered < need) {
            int32_t chunk = ReadChunk(hdl, ps, rb, wanted);
            if ((rc = MakeRoom(rb, chunk, false)) != QOR_O_K)
                return rc;
            int32_t got = 0;
            rc = QorISSLNetRead(hdl, rb->data + rb->end, chunk, need - buffered, time_limit, &got);
            rb->end += got;
            if (rc != QOR_O_K)
                return rc;
            if (!decoded)
                continue;
            complete = rb->end - rb->start >= rb->run_len;
        }
        if (!decoded || !complete) {
            if (!Handshaking(ps))
                return QOR_O_K;
            continue;
        }
        if (first && (rc = FirstRecord(hdl, ps, rb)) != QOR_O_K)
            return rc;
        int32_t len = rb->run_len, type = rb->run_type;
        if (type == TLS_RECORD_CCS || rb->ccs_seen) {
            rb->count_handshake = 1;
            rb->ccs_seen = 0;
        }
        if (type == TLS_RECORD_CCS || type == TLS_RECORD_HANDSHAKE) {
            ps->in_handshake = 1;
        } else if (type == TLS_RECORD_APP_DATA && ps->in_handshake) {
            QorISSLTrc(1, "%s(): app data record (len=%d) received during handshake!\n", ENGINE, len);
            return SSSLERR_SSL_READ;
        }
        if (ps->ssl == nullptr || ps->bio_read_mem == nullptr)
            return SSSLERR_INTERNAL_BUG;
        int32_t fed_from = rb->end - rb->start;
        int32_t r = FeedRun(ps, rb, buf, wanted);
        if (Handshaking(ps)) {
            send_rc = zuvirar_write_pending(hdl, ps->bio_write_mem, &ps->write_offset, time_limit);
        } else if (!(hdl->call_flags & CF_NO_SEND_ON_READ)) {
            send_rc = SendNoWait(hdl, ps);
        }
        if (ps->in_handshake) {
            if (AfterHandshakeRun(hdl, ps, rb, r, wanted, *delivered, send_rc, &rc) == Next::Return)
                return rc;
            continue;
        }
        if (r < 1) {
            if (r == -1 && type == TLS_RECORD_APP_DATA && zuvirar_last_io(ps->ssl, r) == VKL_IO_SHOULD_READ) {
                // An application record with an empty payload.
                QorISSLTrc(3, "  TLS app_data(23) record with 0 Bytes payload received (SSL_read()==-1)\n");
                if (fed_from > len + 4)
                    continue;
                return send_rc;
            }
            return Finish(zuvirar_read_error(ENGINE, hdl, r), send_rc);
        }
        if (type != TLS_RECORD_APP_DATA) {
            QorISSLTrc(1, "%s(): Huh!? app data (len=%d) returned from handshake message!?\n", ENGINE, r);
            return SSSLERR_INTERNAL_BUG;
        }
        *delivered += r;
        hdl->pending = 0;
        if (r >= wanted) {
            int32_t pending = 0;
            if (ZUVIRAR_FN(SSL_pending)(ps->ssl, &pending) != 1)
                zuvirar_LibErrTrace(ENGINE, "SSL_pending");
            hdl->pending = pending;
            if (pending > 0)
                return send_rc;
        }
    }
}

SSSL_RC ZuviRAR_Read(SSSL_HDL hdl, void *buf, int32_t len, int32_t *count) {
    *count = 0;
    zuvirar_clear_lib_error();
    if (hdl->block_mode != 2)
        return SSSLERR_BLOCKMODE_MISMATCH;
    ZUVIRAR_SESSION *ps = zuvirar_session(hdl);
    zuvirar_limit_waits(hdl, ps);
    int32_t r = ZUVIRAR_FN(SSL_read)(ps->ssl, buf, len);
    hdl->pending = 0;
    if (r < 1 && zuvirar_wait_given_up(hdl, ps, r))
        return SSSLRC_EWOULDBLOCK;
    if (r < 1)
        return zuvirar_read_error("ZuviRAR_Read", hdl, r);
    *count = r;
    int32_t pending = 0;
    if (r == len && ZUVIRAR_FN(SSL_pending)(ps->ssl, &pending) == 1)
        hdl->pending = pending;
    if (hdl->role != SSSL_ROLE_SERVER)
        zuvirar_cli_cache_update_on_renego(hdl);
    return QOR_O_K;
}

SSSL_RC ZuviRAR_Write(SSSL_HDL hdl, const void *buf, int32_t len, int32_t *count) {
    *count = 0;
    zuvirar_clear_lib_error();
    if (hdl->block_mode != 2)
        return SSSLERR_BLOCKMODE_MISMATCH;
    ZUVIRAR_SESSION *ps = zuvirar_session(hdl);
    zuvirar_limit_waits(hdl, ps);
    // The bytes go one record's worth at a time (the records are the same
    // as for the whole buffer), so that a wait given up can tell how many
    // of them went before it.
    const auto *data = static_cast<const uint8_t *>(buf);
    const int32_t record = RecordPlaintext(ps);
    int32_t done = 0, r = 0;
    while (done < len) {
        if (EndingCutsWriteShort(done)) {
            *count = done;
            return SSSLRC_EWOULDBLOCK;
        }
        int32_t piece = Min(len - done, record);
        r = ZUVIRAR_FN(SSL_write)(ps->ssl, data + done, piece);
        if (r != piece)
            break;
        done += r;
    }
    if (done == len) {
        *count = done;
        return QOR_O_K;
    }
    if (r > 0) {
        QorISSLTrc(1, "SSL_write() wrote less than requested ?!\n");
        return SSSLERR_SSL_WRITE;
    }
    if (zuvirar_wait_given_up(hdl, ps, r)) {
        *count = done;
        return SSSLRC_EWOULDBLOCK;
    }
    uint32_t err = zuvirar_lib_error();
    int32_t verdict = zuvirar_last_io(ps->ssl, r);
    if (zuvirar_io_rc(ZUVIRAR_IO_WRITE, err, verdict, SSSLERR_SSL_WRITE) == SSSLRC_CONN_CLOSED) {
        if (err == VKL_ERR_UNEXPECTED_EOF)
            QorISSLTrc(2, "  no SSL close notify alert messages have been exchanged\n");
        else
            QorISSLTrc(3, "  peer has closed connection\n");
        zuvirar_clear_lib_error();
        return SSSLRC_CONN_CLOSED;
    }
    SSSL_RC status = QorISSLNetStatus(hdl);
    if (status == QOR_O_K) {
        zuvirar_ErrTrace("ZuviRAR_Write", "SSL_write", ps, ps->ssl, r);
        return SSSLERR_SSL_WRITE;
    }
    zuvirar_clear_lib_error();
    return status;
}

SSSL_RC ZuviRAR_ReadPending(SSSL_HDL hdl, int32_t *count) {
    *count = 0;
    ZUVIRAR_SESSION *ps = zuvirar_session(hdl);
    int32_t pending = 0;
    if (ps != nullptr && ps->ssl != nullptr && ZUVIRAR_FN(SSL_pending)(ps->ssl, &pending) == 1)
        *count = pending;
    return QOR_O_K;
}

namespace {

// The peer closed while a write worked on the session: what the handle
// learns of it.
void ClosedDuringWrite(SSSL_HDL hdl, ZUVIRAR_SESSION *ps, const char *call) {
    if (hdl->role == SSSL_ROLE_SERVER)
        return;
    if (hdl->state == 4 && ps->ssl != nullptr)
        zuvirar_showstate(ps);
    if (hdl->state == 2) {
        hdl->last_rc = SSSLRC_CONN_CLOSED;
        zuvirar_ErrTraceSslProps("ZuviRAR_WriteNB", call, "SSSLRC_CONN_CLOSED", SSSLRC_CONN_CLOSED, hdl, ps);
        zuvirar_ErrTrace_detail(hdl, call);
    }
}

// IO status of a non-blocking call: output still to send (handshake output
// when its first byte says so), a running handshake.
SSSL_IO_STATE IoStatus(const ZUVIRAR_SESSION *ps, bool handshake_first_byte) {
    SSSL_IO_STATE io = 0;
    bool unsent = zuvirar_unsent(ps);
    if (unsent)
        io |= handshake_first_byte ? SSSL_IO_HANDSHAKE | SSSL_IO_NEED_WRITE : SSSL_IO_NEED_WRITE;
    if (Handshaking(ps))
        io |= unsent ? SSSL_IO_HANDSHAKE : SSSL_IO_HANDSHAKE | SSSL_IO_NEED_READ;
    return io;
}

// Reading of ZuviRAR_ReadNB; greedy reads go on into the rest of the
// buffer without waiting while whole application records are buffered.
SSSL_RC ReadRecords(SSSL_HDL hdl, ZUVIRAR_SESSION *ps, void *buf, int32_t len, int32_t *got) {
    ZUVIRAR_READ_BUFFER *rb = &ps->rbuf;
    SSSL_RC rc = zuvirar_read(hdl, rb, buf, len, &hdl->time_limit, got);
    while (rc == QOR_O_K && *got < len && (hdl->call_flags & CF_GREEDY_READ) && rb->run_len > 0 &&
           rb->run_type == TLS_RECORD_APP_DATA) {
        int32_t none = 0, more = 0;
        rc = zuvirar_read(hdl, rb, static_cast<uint8_t *>(buf) + *got, len - *got, &none, &more);
        *got += more;
    }
    return rc;
}

} // namespace

SSSL_RC ZuviRAR_ReadNB(SSSL_HDL hdl, void *buf, int32_t len, int32_t *count) {
    *count = 0;
    hdl->io_status = 0;
    hdl->more_data = 0;
    zuvirar_clear_lib_error();
    ZUVIRAR_SESSION *ps = zuvirar_session(hdl);
    if (ps == nullptr)
        return SSSLERR_INTERNAL_BUG;
    SSSL_RC rc = QOR_O_K;
    bool skip = false;
    if (zuvirar_unsent(ps) && Handshaking(ps)) {
        rc = zuvirar_write_pending(hdl, ps->bio_write_mem, &ps->write_offset, &hdl->time_limit);
        skip = rc != QOR_O_K || zuvirar_unsent(ps);
    } else if (zuvirar_unsent(ps) && !(hdl->call_flags & CF_NO_SEND_ON_READ)) {
        rc = SendNoWait(hdl, ps);
        skip = rc != QOR_O_K;
    }
    int32_t got = 0;
    if (!skip && (ps->in_handshake || len > 0 || (hdl->call_flags & CF_READ_ZERO)))
        rc = ReadRecords(hdl, ps, buf, len, &got);
    const ZUVIRAR_READ_BUFFER &rb = ps->rbuf;
    bool unsent = zuvirar_unsent(ps);
    uint8_t firstOut = unsent ? ps->bio_write_mem->data[0] : 0;
    SSSL_IO_STATE io = IoStatus(ps, firstOut == TLS_RECORD_CCS || firstOut == TLS_RECORD_HANDSHAKE);
    int32_t buffered = rb.end - rb.start;
    if (!Handshaking(ps) && hdl->pending == 0 && buffered > 0) {
        if (rb.run_len > 0 && buffered >= rb.run_len) {
            hdl->more_data = 1;
        } else if (rc == SSSLRC_CONN_CLOSED) {
            if (rb.run_len == 0)
                QorISSLTrc(2, "  Incomplete TLS record header (%d bytes) on conn close!\n", buffered);
            else
                QorISSLTrc(2, "  Incomplete TLS record (%d of %d bytes) on conn close!\n", buffered, rb.run_len);
        } else {
            io |= SSSL_IO_NEED_READ;
        }
    }
    if (hdl->pending > 0)
        hdl->more_data = 1;
    // Would-block must say what to wait for, also with nothing buffered.
    if (rc == SSSLRC_EWOULDBLOCK && io == 0)
        io = SSSL_IO_NEED_READ;
    hdl->io_status = io;
    *count = got;
    if (got > 0) {
        ps->bytes_read += got;
        if (rc == SSSLRC_CONN_CLOSED || rc == SSSLRC_EWOULDBLOCK)
            rc = QOR_O_K; // the next call reports them
    }
    return rc;
}

SSSL_RC ZuviRAR_WriteNB(SSSL_HDL hdl, const void *buf, int32_t len, int32_t *count) {
    *count = 0;
    hdl->io_status = 0;
    zuvirar_clear_lib_error();
    ZUVIRAR_SESSION *ps = zuvirar_session(hdl);
    if (ps == nullptr)
        return SSSLERR_INTERNAL_BUG;
    if (ps->output_cut) {
        QorISSLTrc(1, "%.64s(): an earlier write was cut short -- the peer could decrypt nothing more\n",
                   "ZuviRAR_WriteNB");
        return SSSLERR_SSL_WRITE;
    }
    int32_t accepted = 0;
    SSSL_RC rc = zuvirar_write_pending(hdl, ps->bio_write_mem, &ps->write_offset, &hdl->time_limit);
    if (rc == SSSLRC_CONN_CLOSED)
        ClosedDuringWrite(hdl, ps, "SSL::SiSend");
    bool done = rc != QOR_O_K || zuvirar_unsent(ps);
    if (!done && Handshaking(ps)) {
        int32_t none = 0;
        rc = zuvirar_read(hdl, &ps->rbuf, nullptr, 0, &hdl->time_limit, &none);
        if (rc == SSSLRC_CONN_CLOSED)
            ClosedDuringWrite(hdl, ps, "SSL::SiRecv");
        done = rc != QOR_O_K || ps->handshake_out;
    }
    if (!done && len > 0 && (ps->ssl == nullptr || ps->bio_write_mem == nullptr))
        return SSSLERR_INTERNAL_BUG; // no connection of the memory channels yet
    const auto *data = static_cast<const uint8_t *>(buf);
    int32_t last_chunk = 0, record = 0;
    while (!done && accepted < len) {
        if (EndingCutsWriteShort(accepted)) {
            rc = SSSLRC_EWOULDBLOCK;
            break;
        }
        if (record == 0)
            record = RecordPlaintext(ps);
        int32_t chunk = Min(len - accepted, record);
        int32_t produced_before = ps->bio_write_mem->count;
        int32_t r = ZUVIRAR_FN(SSL_write)(ps->ssl, data + accepted, chunk);
        int32_t produced = ps->bio_write_mem->count - produced_before;
        if (ct_level >= 2) {
            char line[128];
            if (produced > 0)
                std::snprintf(line, sizeof line, "SSL:SSL_write(len=%u) net=%u  (out=%u of %u, prev=%lu)",
                              static_cast<unsigned>(chunk), static_cast<unsigned>(produced),
                              static_cast<unsigned>(accepted + (r > 0 ? r : 0)), static_cast<unsigned>(len),
                              static_cast<unsigned long>(produced_before));
            else
                std::snprintf(line, sizeof line, "SSL:SSL_write(len=%u)==%d", static_cast<unsigned>(chunk), r);
            QorISSLTrc(ct_level >= 3 ? 3 : 2, "  %s\n", line);
            if (ct_level >= 4)
                QorISSLHexDump(4, "SSL_write", data + accepted, static_cast<size_t>(Min(chunk, 16)));
        }
        if (r == 0) {
            QorISSLTrc(1, "%.64s(): strange -- SSL_write()==0 ?\n", "ZuviRAR_WriteNB");
            break;
        }
        if (r < 0) {
            zuvirar_ErrTrace("ZuviRAR_WriteNB", "SSL_write", ps, ps->ssl, r);
            rc = SSSLERR_SSL_WRITE;
            break;
        }
        accepted += r;
        ps->bytes_written += r;
        last_chunk = r;
        if (produced <= 0) {
            QorISSLTrc(1, "%.64s(): strange -- SSL_write()>0, but no network write data ?\n", "ZuviRAR_WriteNB");
            rc = SSSLERR_SSL_WRITE;
            break;
        }
        if (hdl->call_flags & CF_WRITE_NO_WAIT) {
            int32_t none = 0;
            rc = zuvirar_write_pending(hdl, ps->bio_write_mem, &ps->write_offset, &none);
        } else {
            rc = zuvirar_write_pending(hdl, ps->bio_write_mem, &ps->write_offset, &hdl->time_limit);
        }
        done = rc != QOR_O_K;
    }
    if (rc == SSSLRC_EWOULDBLOCK && last_chunk > 0 && EndingGaveUpSend(hdl, ps, last_chunk)) {
        accepted -= last_chunk;
        ps->bytes_written -= last_chunk;
    }
    bool unsent = zuvirar_unsent(ps);
    hdl->io_status = IoStatus(ps, unsent && ps->bio_write_mem->data[0] != TLS_RECORD_APP_DATA);
    *count = accepted;
    return rc == SSSLRC_EWOULDBLOCK && accepted > 0 ? QOR_O_K : rc;
}

SSSL_RC ZuviRAR_PrefillReadBuffer(SSSL_HDL hdl, const void *data, int32_t len, int32_t *taken) {
    static const char self[] = "ZuviRAR_PrefillReadBuffer";
    *taken = 0;
    if (hdl->state > 1)
        return SSSLERR_SESSION_ALREADY_STARTED;
    ZUVIRAR_SESSION *ps = zuvirar_session(hdl);
    if (ps == nullptr)
        return SSSLERR_INTERNAL_BUG;
    ZUVIRAR_READ_BUFFER *rb = &ps->rbuf;
    if (len < 0 || len > MAX_PREFILL_CALL) {
        QorISSLTrc(1, "%.64s(): unacceptable data_len value (%d) (0<=x<=%d)\n", self, len, MAX_PREFILL_CALL);
        return SSSLERR_BAD_PARAM_VALUE;
    }
    int32_t buffered = rb->end - rb->start;
    if (buffered + len > ZUVIRAR_MAX_PREFILL) {
        QorISSLTrc(1, "%.64s(): data_len value (%d) exceeds preread buffer (len=%d, max=%d)\n", self, len, buffered,
                   ZUVIRAR_MAX_PREFILL);
        return SSSLERR_BAD_PARAM_VALUE;
    }
    if (hdl->block_mode == 2)
        hdl->block_mode = 1;
    hdl->prefilled = 1;
    SSSL_RC rc = MakeRoom(rb, len, true);
    if (rc != QOR_O_K)
        return rc;
    if (len > 0)
        std::memcpy(rb->data + rb->end, data, static_cast<size_t>(len));
    rb->end += len;
    *taken = len;
    return QOR_O_K;
}
