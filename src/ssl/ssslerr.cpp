// Error diagnostics of the SSL provider: return codes of the crypto
// library's errors, its cleaned error stack, the failure and property
// traces and the session's detail text.
#include "ssl/ssslerr.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ssl/ssslbind.h"
#include "ssl/ssslcfg.h"
#include "ssl/ssslsecu.h"
#include "ssl/ssslsess.h"

namespace {

// Library error numbers that zuvirar_handshake_rc, zuvirar_io_rc and LeadingNoise treat specially.
// ERR_GENERAL and ERR_GENERAL_OLD are handled alike.
constexpr uint32_t ERR_BAD_RECORD = 0x20000301, ERR_NO_SHARED_CIPHER = 0x20000305, ERR_NO_SHARED_CIPHER2 = 0x20000306,
                   ERR_PROTOCOL_VERSION = 0x20000307, ERR_CLIENT_CERT_MISSING = 0x20000314,
                   ERR_INAPPROPRIATE_FALLBACK = 0x20000315, ERR_NOT_AVAILABLE = 0x20000502, ERR_HANDSHAKE = 0x20000503,
                   ERR_UNEXPECTED_EOF = 0x2000050C, ERR_GENERAL = 0x20000510, ERR_GENERAL_OLD = 0x5FF,
                   ERR_CERT_EXPIRED = 0x2000051C, ERR_CERT_UNTRUSTED = 0x2000051D, ERR_NO_ALPN_OVERLAP = 0x2000051E,
                   ERR_ALPN_REFUSED = 0x20001116;
// Alerts that RaisedAboutOwnCert checks. The revoked and unknown values serve as the ends of a
// range, which takes in the number between them.
constexpr uint32_t ALERT_HANDSHAKE_FAILURE = 0x20001040, ALERT_BAD_CERTIFICATE = 0x20001042,
                   ALERT_CERTIFICATE_REVOKED = 0x20001044, ALERT_CERTIFICATE_UNKNOWN = 0x20001046,
                   ALERT_UNKNOWN_CA = 0x20001048;
constexpr int32_t IO_PROTOCOL_ERROR = VKL_IO_PROTOCOL_ERROR;
constexpr uint32_t STATE_SERVER_HELLO_WAIT = VKL_STATE_SERVER_HELLO_WAIT,
                   STATE_CLIENT_FINISHED = VKL_STATE_CLIENT_FINISHED;

// Line starts kept while cleaning a stack, and the last line of them after
// which the cut may begin.
constexpr int STACK_LINES_KNOWN = 31, STACK_CUT_LAST = 29;
constexpr int STACK_TRACE_MAX = 5120;
constexpr int BANNER_INTERVAL = 60; // seconds between two version banners
// Room left behind the detail text for the API trace's line in front.
constexpr size_t DETAIL_ROOM = 128;
// Large enough for the longest line built here, whose variable parts are cut to fixed widths.
constexpr size_t LINE_SIZE = 1024;
constexpr char STACK_HEAD[] = ">> ---- ZuviRAR ErrStack: ----";
constexpr char STACK_FOOT[] = "<< ---------------------------";

// One alert number of the library and the return code that stands for it.
struct AlertRow {
    uint32_t err;
    SSSL_RC rc;
};
// Searched from the front by zuvirar_rezede_err_2_alertrc; an alert without a row becomes
// SSSLERR_HANDSHAKE_FAILURE.
constexpr AlertRow ALERTS[] = {
    {0x20001010, -120}, {0x20001020, -121}, {0x20001040, -122}, {0x20001042, -123}, {0x20001043, -124},
    {0x20001044, -125}, {0x20001045, -126}, {0x20001046, -127}, {0x20001047, -128}, {0x20001048, -129},
    {0x20001049, -130}, {0x20001050, -131}, {0x20001051, -132}, {0x20001070, -133}, {0x20001071, -134},
    {0x20001080, -135}, {0x20001112, -138},
};

bool StartsWith(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Removes every CR of text in place: its new length; starts[0 .. *known)
// the first lines' offsets, *last_hex the last of them that begins with
// "0x" (-1 for none).
size_t StripCarriageReturns(char *text, size_t starts[], int *known, int *last_hex) {
    // Writing never overtakes reading, so the text can be compacted in its own buffer. For
    // "a\r\n0x1\n" the result is "a\n0x1\n" with length 6, starts 0 and 2, *known 2 and *last_hex
    // 1.
    size_t out = 0;
    int line = 0;
    *known = 0;
    *last_hex = -1;
    bool at_start = true;
    for (size_t in = 0; text[in] != '\0'; ++in) {
        if (text[in] == '\r')
            continue;
        // A line counts from its first kept character, so a line feed at the very end opens no
        // further line. Lines after the first 31 are copied but not recorded.
        if (at_start && line < STACK_LINES_KNOWN) {
            starts[line] = out;
            *known = line + 1;
        }
        at_start = false;
        text[out++] = text[in];
        if (text[in] == '\n') {
            ++line;
            at_start = true;
        }
    }
    text[out] = '\0';
    // Runs after the text is terminated, because it compares the compacted text.
    for (int i = 0; i < *known; ++i) {
        if (StartsWith(text + starts[i], "0x"))
            *last_hex = i;
    }
    return out;
}

// The stack's leading lines that say nothing: for the general errors those
// up to the last "0x" line, for the others a summary line and an API line.
size_t LeadingNoise(uint32_t err, const char *text, const size_t starts[], int known, int last_hex) {
    if (err == ERR_GENERAL || err == ERR_GENERAL_OLD || err == ERR_CERT_UNTRUSTED) {
        // The line after the last "0x" line must be a recorded one, as its offset is where the
        // text will begin. With last_hex 2 and five known lines the cut is at starts[3]; a "0x"
        // line at index 0 cuts nothing.
        if (last_hex >= 1 && last_hex <= STACK_CUT_LAST && last_hex + 1 < known)
            return starts[last_hex + 1];
        return 0;
    }
    // Three known lines are needed so that something is left when the first two go.
    if (known >= 3 &&
        (StartsWith(text + starts[1], "QORCRYPTO API error") || StartsWith(text + starts[1], "SSL API error")))
        return starts[2];
    return 0;
}

// The last error's text, owned, or NULL.
char *LastErrorText() {
    const char *text = ZUVIRAR_FN(th_get_last_error_text)();
    return text != nullptr ? QorISSLDupStringB7(text, 0) : nullptr;
}

// The stack text belongs to the library's allocator, unlike the text from LastErrorText.
void FreeStack(char *stack) {
    if (stack != nullptr)
        ZUVIRAR_FN(aux_free)(stack);
}

// A handle without a provider session gives NULL, so callers must test the result.
ZUVIRAR_SESSION *ProviderSession(SSSL_HDL hdl) {
    return hdl != nullptr ? static_cast<ZUVIRAR_SESSION *>(hdl->provider_session) : nullptr;
}

// "  <role> SSL session PSE ..." of the session's context into out.
void PseLine(const ZUVIRAR_SESSION *ps, int pse_width, const char *count_gap, char *out, size_t size) {
    char loaded[64];
    QorISSLTimeStampStringU(loaded, sizeof loaded, ps->ctx->created);
    std::snprintf(out, size, "  %.6s SSL session PSE \"%.*s\" (load=%s, rcnt=%s%lu)", QorISSLRoleAbbrev(ps->ctx->role),
                  pse_width, ps->pse_name, loaded, count_gap, static_cast<unsigned long>(ps->ctx->users));
}

// The version banner of the library at most once a minute.
void TraceBanner() {
    static std::atomic<int64_t> last_shown{0};
    const QorcrVersion *v = zuvirar_version;
    // The size test makes sure that the library's version structure reaches as far as versionText
    // before that member is read.
    if (v == nullptr || v->size <= offsetof(QorcrVersion, versionText) || v->versionText == nullptr)
        return;
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    int64_t last = last_shown.load();
    // When several threads arrive together, the exchange succeeds for one and the others return,
    // so the banner appears once. Shown at second 100, it stays away at 159 and may come again at
    // 160.
    if (now - last < BANNER_INTERVAL || !last_shown.compare_exchange_strong(last, now))
        return;
    QorISSLTrc(1, "  %s\n", v->versionText);
}

// The own certificate of the context, for errors that a peer raised about
// it.
void TraceOwnCert(const ZUVIRAR_SESSION *ps) {
    auto get_cert = ZUVIRAR_FN(SSL_CTX_get_default_pse_cert);
    if (get_cert == nullptr || ps->ctx->lib_ctx == nullptr || ps->ctx->role == SSSL_ROLE_ANON_CLIENT)
        return;
    VkCertificate *cert = nullptr;
    int32_t seconds_left = 0;
    const char *not_after = nullptr;
    if (get_cert(ps->ctx->lib_ctx, -1, &cert, &seconds_left, &not_after) != 0)
        zuvirar_trace_certinfo(cert);
}

// Tells whether the peer's alert points at our certificate. A plain handshake failure counts for a
// client when the state is STATE_CLIENT_FINISHED; a server never takes it that way.
bool RaisedAboutOwnCert(uint32_t err, SSSL_ROLE_T role, uint32_t state) {
    if (err == ALERT_UNKNOWN_CA || err == ALERT_BAD_CERTIFICATE ||
        (err >= ALERT_CERTIFICATE_REVOKED && err <= ALERT_CERTIFICATE_UNKNOWN))
        return true;
    return err == ALERT_HANDSHAKE_FAILURE && role != SSSL_ROLE_SERVER && state == STATE_CLIENT_FINISHED;
}

// Cipher suites and protocol versions in force for the session: its own
// when set, else its context's.  Each line through add(text).
template <typename Add> void CipherLines(const ZUVIRAR_SESSION *ps, const char *caller, Add add) {
    char line[LINE_SIZE];
    // A session's suites count when the SSL object exists too, as its protocol flags are then read
    // from that object.
    bool own = ps->cipher_suites != nullptr && ps->ssl != nullptr;
    if (own) {
        std::snprintf(line, sizeof line, "  session-specific ciphersuites=%.256s", ps->cipher_suites);
        add(line);
    } else if (ps->ctx->cs_in_use != nullptr && ps->ctx->cs_in_use[0] != '\0') {
        std::snprintf(line, sizeof line, "  SSL_CTX ciphersuites=%.256s", ps->ctx->cs_in_use);
        add(line);
    }
    char flags[256];
    // Passing no context for a session with its own suites makes ssl the source of the flags.
    zuvirar_pvflags_string(own ? nullptr : ps->ctx->lib_ctx, ps->ssl, caller, "  ", ps->ctx->role, flags, sizeof flags);
    if (flags[0] != '\0')
        add(flags);
}

// The server-name line, when there is one to say.
bool SniLine(const ZUVIRAR_SESSION *ps, SSSL_ROLE_T role, int width, char *out, size_t size) {
    if (ps->sni_name != nullptr && ps->sni_name[0] != '\0') {
        std::snprintf(out, size, "  TLSextSNI server_name=\"%.*s\"", width, ps->sni_name);
        return true;
    }
    // A server sends no server name, and role 0 means that the role is not known, so in both cases
    // the absence is not worth a line.
    if (role == SSSL_ROLE_SERVER || role == 0)
        return false;
    std::snprintf(out, size, "  no TLSextSNI was sent");
    return true;
}

// ---- Detail text ----

struct DetailText {
    char *buf;
    size_t size, len;
    bool ok;
};

void AddLine(DetailText *d, const char *line) {
    // A failed allocation of the buffer is tolerated here, so zuvirar_ErrTrace_detail can run
    // through without testing each line.
    if (!d->ok || d->buf == nullptr)
        return;
    if (zuvirar_AddStringToBuffer(d->buf, d->size, line, std::strlen(line), &d->len) == 0) {
        // The first line that does not fit ends the text; later, shorter lines are not squeezed in
        // behind the gap.
        d->ok = false;
        QorISSLTrc(1, "%s(): Dazed and confused, ErrString buffer miscalculated (buf_ok==FALSE, cur_len=%ld)\n",
                   "zuvirar_ErrTrace_detail", static_cast<long>(d->len));
    }
}

// The library's error number comes first. Without one, the named call is explained by a closed
// connection or the last I/O result, and with neither an error nor a call no line is added.
void DetailErrorLine(DetailText *d, SSSL_HDL hdl, ZUVIRAR_SESSION *ps, uint32_t err, const char *text,
                     const char *call) {
    char line[LINE_SIZE];
    if (err != 0) {
        if (text != nullptr)
            std::snprintf(line, sizeof line, "  SSL:%.48s() failed  (%lu/0x%04lx)\n  => \"%.256s\"",
                          call != nullptr ? call : "", static_cast<unsigned long>(err), static_cast<unsigned long>(err),
                          text);
        else
            std::snprintf(line, sizeof line, "  SSL:%.48s() failed  (%lu/0x%04lx) (?text missing?)",
                          call != nullptr ? call : "", static_cast<unsigned long>(err),
                          static_cast<unsigned long>(err));
    } else if (call != nullptr) {
        if (hdl->last_rc == SSSLRC_CONN_CLOSED) {
            std::snprintf(line, sizeof line, "  %.48s() failed   rc==%s", call, "SSSLRC_CONN_CLOSED");
        } else {
            const char *name = nullptr;
            int32_t value = 0;
            // Without an SSL object name stays NULL and value 0, and the line then ends in
            // SSL_ERROR_NONE.
            zuvirar_get_io_error(ps != nullptr ? ps->ssl : nullptr, 0, &name, &value);
            std::snprintf(line, sizeof line, "  %.48s()==%s", call,
                          name != nullptr ? name : zuvirar_io_error_name(value));
        }
    } else {
        return;
    }
    AddLine(d, line);
}

// The stack's whole lines that fit below the limit with its frame lines.
void DetailStack(DetailText *d, const char *stack) {
    // Head, stack and foot each end with a line feed of AddLine.
    size_t frame = std::strlen(STACK_HEAD) + 1 + std::strlen(STACK_FOOT) + 1;
    // Must come before the subtraction below, which is unsigned and would wrap round when the
    // lines so far leave no room.
    if (!d->ok || d->len + frame >= ZUVIRAR_DETAIL_MAX - 1)
        return;
    size_t room = ZUVIRAR_DETAIL_MAX - 1 - d->len - frame;
    // The stack must not be empty, since its last character is read next; the caller checks this.
    size_t take = std::strlen(stack);
    // A stack without a final line feed needs one character more, because adding it appends one.
    size_t need = stack[take - 1] == '\n' ? take : take + 1;
    if (need > room) {
        // With room 10, "abcdef\nghijkl" is shortened to its first 7 characters, "abcdef\n". If
        // not even one whole line fits, the stack is left out together with its frame.
        take = room; // cut after the last line that fits
        while (take > 0 && stack[take - 1] != '\n')
            --take;
        if (take == 0)
            return;
    }
    AddLine(d, STACK_HEAD);
    // The line feed is taken off because zuvirar_AddStringToBuffer puts one behind the text
    // itself; otherwise an empty line would precede the foot.
    if (stack[take - 1] == '\n')
        --take;
    if (zuvirar_AddStringToBuffer(d->buf, d->size, stack, take, &d->len) != 0)
        AddLine(d, STACK_FOOT);
}

} // namespace

// Both ends of the range belong to it.
bool zuvirar_is_alert_error(uint32_t err) { return err >= ZUVIRAR_ALERT_FIRST && err <= ZUVIRAR_ALERT_LAST; }

SSSL_RC zuvirar_rezede_err_2_alertrc(uint32_t err) {
    for (const AlertRow &row : ALERTS) {
        if (row.err == err)
            return row.rc;
    }
    return SSSLERR_HANDSHAKE_FAILURE;
}

// The names are indexed by the library's I/O value, so their order must follow those values.
// Negative values and those from 8 up give the text for an unknown code.
const char *zuvirar_io_error_name(int32_t value) {
    static const char *const names[] = {"SSL_ERROR_NONE",
                                        "SSL_ERROR_CONNECTION_LOST",
                                        "SSL_ERROR_RECEIVED_CLOSE_NOTIFY",
                                        "SSL_ERROR_SHOULD_HANDSHAKE",
                                        "SSL_ERROR_SHOULD_READ",
                                        "SSL_ERROR_SHOULD_WRITE",
                                        "SSL_ERROR_SSL",
                                        "SSL_ERROR_UNKNOWN"};
    if (value < 0 || value >= static_cast<int32_t>(sizeof names / sizeof names[0]))
        return "** unknown SSL error code ***";
    return names[value];
}

void zuvirar_get_io_error(VkSsl *ssl, int32_t result, const char **name, int32_t *value) {
    *name = nullptr;
    *value = 0;
    // A missing SSL object is no error: the caller gets a NULL name and value 0.
    if (ssl == nullptr)
        return;
    if (ZUVIRAR_FN(SSL_check_last_io)(ssl, result, value) == 0)
        *value = VKL_IO_UNKNOWN; // the library could not say
    *name = zuvirar_io_error_name(*value);
}

// Turns a failed handshake into a return code, from the most telling cause to the most general.
// What has no code of its own ends as failed_rc, which the caller supplies.
SSSL_RC zuvirar_handshake_rc(bool server, uint32_t err, int32_t io_value, uint32_t state, SSSL_RC failed_rc) {
    if (server) {
        // What the client offered or left out is told whatever became of
        // the connection afterwards.
        switch (err) {
        case ERR_BAD_RECORD:
            // A bad record while the server still waits for the first hello means that the client
            // does not speak SSL at all. Later in the handshake the same error goes on to the
            // checks below.
            if (io_value == IO_PROTOCOL_ERROR && state == STATE_SERVER_HELLO_WAIT)
                return SSSLRC_NO_SSL_REQUEST;
            break;
        case ERR_NO_SHARED_CIPHER:
        case ERR_NO_SHARED_CIPHER2:
            return SSSLERR_NO_COMMON_CIPHERSUITE;
        case ERR_INAPPROPRIATE_FALLBACK:
            return SSSLERR_INAPPROPRIATE_FALLBACK;
        case ERR_CLIENT_CERT_MISSING:
            return SSSLERR_MISSING_CLIENT_CERT;
        default:
            break;
        }
        // Stands between the two switches on purpose: no shared cipher is reported even on a
        // closed connection, while an unsupported protocol version on a closed one becomes
        // SSSLRC_CONN_CLOSED.
        if (zuvirar_peer_closed(io_value) || err == ERR_UNEXPECTED_EOF)
            return SSSLRC_CONN_CLOSED;
        switch (err) {
        case ERR_NO_ALPN_OVERLAP:
            return SSSLERR_ALPN_NO_COMMON_PROTOCOL;
        case ERR_PROTOCOL_VERSION:
            return SSSLERR_UNSUPP_PROTOCOL_VERSION;
        case ERR_CERT_EXPIRED:
            return SSSLERR_CLIENT_CERT_EXPIRED;
        case ERR_CERT_UNTRUSTED:
            return SSSLERR_CLIENT_CERT_UNTRUSTED;
        default:
            break;
        }
    } else {
        // The client side does not look at io_value; a closed connection is not singled out here.
        switch (err) {
        case ERR_CERT_EXPIRED:
            return SSSLERR_PEER_CERT_EXPIRED;
        case ERR_CERT_UNTRUSTED:
            return SSSLERR_PEER_CERT_UNTRUSTED;
        case ERR_ALPN_REFUSED:
            return SSSLERR_ALPN_SERVER_ABORTED;
        default:
            break;
        }
    }
    if (err == ERR_HANDSHAKE)
        return SSSLERR_HANDSHAKE_FAILURE;
    return zuvirar_is_alert_error(err) ? zuvirar_rezede_err_2_alertrc(err) : failed_rc;
}

// Return code of a failed read, write or shutdown, where a closed connection means something
// different for each kind of call.
SSSL_RC zuvirar_io_rc(ZUVIRAR_IO_CALL call, uint32_t err, int32_t io_value, SSSL_RC failed_rc) {
    bool closed = err == ERR_UNEXPECTED_EOF || zuvirar_peer_closed(io_value);
    // A peer that has already gone is a normal end for a shutdown.
    if (call == ZUVIRAR_IO_SHUTDOWN)
        return closed ? QOR_O_K : failed_rc;
    // For a read, ERR_NOT_AVAILABLE counts as a closed connection too; for other calls it leads to
    // failed_rc unless the connection was closed.
    if (call == ZUVIRAR_IO_READ && (closed || err == ERR_NOT_AVAILABLE))
        return SSSLRC_CONN_CLOSED;
    if (call == ZUVIRAR_IO_READ && err == ERR_CERT_EXPIRED)
        return SSSLERR_PEER_CERT_EXPIRED;
    return closed ? SSSLRC_CONN_CLOSED : failed_rc;
}

// Gives the error stack ready for display. The result may be NULL or empty, and the caller must
// release it with FreeStack.
char *zuvirar_cleansed_ErrStack(uint32_t err) {
    // An alert was raised by the peer and is translated by number, so no stack is fetched for it.
    if (zuvirar_is_alert_error(err))
        return nullptr;
    char *text = ZUVIRAR_FN(aux_sprint_error)(nullptr, nullptr, 3);
    if (text == nullptr || text[0] == '\0')
        return text;
    size_t starts[STACK_LINES_KNOWN];
    int known = 0, last_hex = -1;
    size_t len = StripCarriageReturns(text, starts, &known, &last_hex);
    if (text[len - 1] == '\n') {
        // Reduces several line feeds at the end to one: "a\n\n\n" becomes "a\n".
        while (len > 1 && text[len - 2] == '\n')
            --len;
        text[len] = '\0';
    }
    // From trace level 3 on the leading lines are kept for diagnosis.
    if (ct_level < 3) {
        size_t cut = LeadingNoise(err, text, starts, known, last_hex);
        // The ranges overlap, hence memmove; the extra byte carries the null byte along.
        std::memmove(text, text + cut, len - cut + 1);
    }
    return text;
}

// Traces a failed call completely and then clears the library's error, so callers must take the
// error number for their return code beforehand.
void zuvirar_ErrTrace(const char *func, const char *call, ZUVIRAR_SESSION *ps, VkSsl *ssl, int32_t result) {
    uint32_t err = ZUVIRAR_FN(th_last_error)();
    // Text and stack are taken before the property trace asks the library
    // anything more: a later call may start a new last error.
    char *text = err != 0 ? LastErrorText() : nullptr;
    char *stack = err != 0 ? zuvirar_cleansed_ErrStack(err) : nullptr;
    if (ssl != nullptr) {
        const char *name = nullptr;
        int32_t value = 0;
        zuvirar_get_io_error(ssl, result, &name, &value);
        // Runs while the library's error is still set, because it reads that error again. It gets
        // no handle, so socket and target host are not traced from here.
        zuvirar_ErrTraceSslProps(func, call, name, value, nullptr, ps);
    }
    if (err == 0) {
        QorISSLTrc(1, "  (No LastError / Secu-SSL ErrorStack available!)\n");
        // Text and stack were not fetched when err is 0, so there is nothing to free.
        return;
    }
    QorISSLTrc(1, "%.40s: %.40s() failed  (%lu/0x%08lx)\n   => \"%.200s\"\n", func, call,
               static_cast<unsigned long>(err), static_cast<unsigned long>(err), text != nullptr ? text : "none");
    if (stack != nullptr && stack[0] != '\0') {
        QorISSLTrc(1, ">> ===== ZuviRAR ErrStack: =====\n%.*s", STACK_TRACE_MAX, stack);
        QorISSLTrc(1, "<< =============================\n");
    }
    ZUVIRAR_FN(aux_free_error)();
    FreeStack(stack);
    std::free(text);
}

// Traces what is known about the session around a failure. The library's error is read but not
// cleared, and ps may be NULL, which ends the trace after the first lines.
void zuvirar_ErrTraceSslProps(const char *func, const char *call, const char *io_name, int32_t io_value, SSSL_HDL hdl,
                              ZUVIRAR_SESSION *ps) {
    uint32_t err = ZUVIRAR_FN(th_last_error)();
    if (err != 0 && io_value == IO_PROTOCOL_ERROR) {
        QorISSLTrc(1, "*** ERROR in %.64s: %.64s() lasterr 0x%08x\n", func, call, err);
        const char *text = ZUVIRAR_FN(th_get_last_error_text)();
        if (text != nullptr)
            QorISSLTrcA7(1, "  => \"%.128s\"\n", text);
    } else {
        QorISSLTrc(1, "*** ERROR during %.64s() from %.64s()==%.128s\n", func, call, io_name != nullptr ? io_name : "");
    }
    if (ps == nullptr)
        return;
    // Without a context the role is 0, for which SniLine does not report a missing server name.
    SSSL_ROLE_T role = ps->ctx != nullptr ? ps->ctx->role : 0;
    uint32_t state = 0;
    if (ps->ssl != nullptr) {
        // With handle and context the state is also traced; otherwise it is just fetched, as
        // RaisedAboutOwnCert needs it below.
        if (hdl != nullptr && ps->ctx != nullptr) {
            state = zuvirar_showstate(ps);
            QorISSLTrcSocketInfo(1, hdl);
        } else if (ZUVIRAR_FN(SSL_get_state)(ps->ssl, &state) == 0) {
            state = 0;
        }
    }
    char line[LINE_SIZE];
    if (ps->ctx != nullptr) {
        if (ps->pse_name != nullptr) {
            PseLine(ps, 256, "", line, sizeof line);
            QorISSLTrc(1, "%s\n", line);
        }
        if (RaisedAboutOwnCert(err, role, state))
            TraceOwnCert(ps);
        CipherLines(ps, func, [](const char *text) { QorISSLTrc(1, "%s\n", text); });
    }
    if (SniLine(ps, role, 255, line, sizeof line))
        QorISSLTrc(1, "%s\n", line);
    if (hdl != nullptr && hdl->target_hostname != nullptr)
        QorISSLTrc(1, "  Target Hostname=\"%.192s\"\n", hdl->target_hostname);
    TraceBanner();
}

// Collects the same facts as text on the handle instead of in the trace. hdl must not be NULL. The
// library's error is not freed here, so it can still be traced afterwards.
void zuvirar_ErrTrace_detail(SSSL_HDL hdl, const char *call) {
    ZUVIRAR_SESSION *ps = ProviderSession(hdl);
    uint32_t err = ZUVIRAR_FN(th_last_error)();
    char *text = err != 0 ? LastErrorText() : nullptr;
    char *stack = err != 0 ? zuvirar_cleansed_ErrStack(err) : nullptr;
    DetailText d{static_cast<char *>(std::malloc(ZUVIRAR_DETAIL_MAX)), ZUVIRAR_DETAIL_MAX, 0, true};
    if (d.buf != nullptr)
        d.buf[0] = '\0';
    DetailErrorLine(&d, hdl, ps, err, text, call);
    char line[LINE_SIZE];
    if (ps != nullptr && ps->ssl != nullptr && zuvirar_state_string(ps, line, sizeof line) != 0 && line[0] != '\0')
        AddLine(&d, line);
    // QorISSLGetSocketInfo is told 256, so its part stays short although line is larger.
    if (QorISSLGetSocketInfo(hdl, line, 256) != nullptr && line[0] != '\0')
        AddLine(&d, line);
    if (ps != nullptr && ps->ctx != nullptr) {
        if (ps->pse_name != nullptr) {
            PseLine(ps, 160, " ", line, sizeof line);
            AddLine(&d, line);
        }
        if (ps->ctx->lib_ctx != nullptr)
            CipherLines(ps, "zuvirar_ErrTrace_detail", [&d](const char *t) { AddLine(&d, t); });
    }
    if (ps != nullptr && SniLine(ps, hdl->role, 192, line, sizeof line))
        AddLine(&d, line);
    if (hdl->target_hostname != nullptr) {
        std::snprintf(line, sizeof line, "  Target Hostname=\"%.192s\"", hdl->target_hostname);
        AddLine(&d, line);
    }
    // The stack comes last because DetailStack cuts it to the space that the other lines have
    // left.
    if (stack != nullptr && stack[0] != '\0' && d.buf != nullptr)
        DetailStack(&d, stack);
    FreeStack(stack);
    std::free(text);

    // The earlier text goes even when no new buffer could be had, so the handle never shows
    // details of an older failure.
    std::free(hdl->detail_text);
    hdl->detail_text = nullptr;
    hdl->detail_len = hdl->detail_room = 0;
    if (d.buf == nullptr)
        return;
    // Sized to the lines, with room for the API trace's line in front.
    char *kept = static_cast<char *>(std::realloc(d.buf, d.len + 1 + DETAIL_ROOM));
    // A failed realloc leaves the old block valid, so it is kept at its full size.
    if (kept == nullptr)
        kept = d.buf;
    else
        d.size = d.len + 1 + DETAIL_ROOM;
    hdl->detail_text = kept;
    hdl->detail_len = static_cast<uint32_t>(d.len);
    // Room behind the text without its null byte. For a length of 500 the block has 629 bytes and
    // the room is 128.
    hdl->detail_room = static_cast<uint32_t>(d.size - d.len - 1);
}
