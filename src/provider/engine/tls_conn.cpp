// tls_conn.cpp - connections: role and verification, the handshake over a
// socket or memory channels, reads and writes, shutdown, the numbers the SSL
// layer asks for (SSL_ctrl), sessions, cipher suites, ALPN and the peer's
// certificates.
#include "provider/engine/tls.h"

#include <openssl/err.h>

#include <cstring>

namespace vke {

namespace {

// Callbacks get a bare SSL and find their VkSsl in the app data that vke_SSL_new stores. The
// result is null when no app data was set, so callers test it first.
VkSsl *Of(SSL *ssl) { return static_cast<VkSsl *>(SSL_get_app_data(ssl)); }

// A client learns here that the server asked for a certificate.
int NoteCertificateRequest(SSL *ssl, void *) {
    // The hook runs during the handshake, when the client has to choose its certificate.
    // ClientCertificateExchange and the CA name query depend on this flag.
    if (VkSsl *c = Of(ssl))
        c->certRequested = true;
    // 1 lets the handshake go on with whatever certificate is loaded; 0 would abort it.
    return 1;
}

// Releases the cached peer list together with its handles, so pointers a caller got from the list
// die here. Resetting the pointer makes a second call harmless and lets the list be built anew.
void FreePeer(VkSsl *ssl) {
    if (!ssl->peer)
        return;
    for (VkCertificate *c : ssl->peer->certs)
        FreeCertificateHandle(c);
    delete ssl->peer;
    ssl->peer = nullptr;
}

// Sets the role: the connect or accept state, and the client's hook that
// notes a certificate request.
void SetRole(VkSsl *ssl, bool server) {
    if (server) {
        SSL_set_accept_state(ssl->ssl);
        // A server's certificate callback would run for its own certificate, not for a request
        // from the peer. Clearing it keeps certRequested meaningful after a change of role.
        SSL_set_cert_cb(ssl->ssl, nullptr, nullptr);
    } else {
        SSL_set_connect_state(ssl->ssl);
        SSL_set_cert_cb(ssl->ssl, NoteCertificateRequest, nullptr);
    }
}

// Shared body of connect and accept: 1 when the handshake is complete, 0 or -1 otherwise. The
// verdict is cleared first, so that a later vke_SSL_check_last_io does not report an earlier
// operation.
int32_t Handshake(VkSsl *ssl, bool server, const char *function) {
    BeginCall();
    if (!Connection(ssl, function))
        return 0;
    ssl->verdict = VKL_IO_NONE;
    int r = server ? SSL_accept(ssl->ssl) : SSL_connect(ssl->ssl);
    if (r < 1) {
        // The judging comes directly after the failed call, since OpenSSL's error queue and the
        // result r describe the latest operation.
        JudgeFailure(ssl, r, true, function);
        return r < 0 ? -1 : 0;
    }
    if (TraceWanted(2)) {
        // The name can be null, and adding a null pointer to a std::string is undefined, hence the
        // "?" below.
        const char *suite = SSL_CIPHER_standard_name(SSL_get_current_cipher(ssl->ssl));
        VKE_TRACE(2, std::string(function) + ": " + SSL_get_version(ssl->ssl) + " " + (suite ? suite : "?") +
                         (SSL_session_reused(ssl->ssl) ? " (resumed)" : ""));
    }
    return 1;
}

// SSL_read into `in` or SSL_write from `out`: the count, or a result below 1
// with the failure judged.
int32_t Transfer(VkSsl *ssl, const char *function, void *in, const void *out, int32_t length) {
    BeginCall();
    if (!Connection(ssl, function))
        return -1;
    // Exactly one of the two buffers is set by the callers, and it also selects the direction. A
    // read may ask for 0 bytes, while a write needs at least 1.
    if ((!in && !out) || length < (in ? 0 : 1)) {
        FailSsl(VKL_ERR_GENERAL, std::string(function) + ": no buffer");
        return -1;
    }
    ssl->verdict = VKL_IO_NONE;
    int r = in ? SSL_read(ssl->ssl, in, length) : SSL_write(ssl->ssl, out, length);
    // A read or write can still drive an unfinished handshake, so the failure is judged as a
    // handshake failure as long as SSL_is_init_finished says no.
    if (r < 1)
        JudgeFailure(ssl, r, !SSL_is_init_finished(ssl->ssl), function);
    return r;
}

// 259: r | s << 8 (r: 0 no request, 1 request, 2 request with no CA names;
// s: 1 a client certificate was sent).
int64_t ClientCertificateExchange(VkSsl *ssl) {
    SSL *s = ssl->ssl;
    bool requested, sent;
    if (SSL_is_server(s)) {
        // A server knows from its own verify mode that it asks for a certificate; the client side
        // relies on the flag set by NoteCertificateRequest.
        requested = (SSL_get_verify_mode(s) & SSL_VERIFY_PEER) != 0;
        sent = SSL_get0_peer_certificate(s) != nullptr;
    } else {
        requested = ssl->certRequested;
        // The client counts a certificate as sent when one was requested and one is loaded in the
        // connection.
        sent = requested && SSL_get_certificate(s) != nullptr;
    }
    if (!requested)
        return 0;
    // The server looks at the names it sends, the client at the names it received. A missing list
    // counts -1 in sk_X509_NAME_num and so falls under 2, like an empty one.
    const STACK_OF(X509_NAME) *names = SSL_is_server(s) ? SSL_get_client_CA_list(s) : SSL_get0_peer_CA_list(s);
    int64_t r = sk_X509_NAME_num(names) > 0 ? 1 : 2;
    // The shift binds tighter than the or. A request with CA names answered by a certificate gives
    // 1 | 1 << 8 = 257; one without names and without a certificate gives 2.
    return r | (sent ? 1 : 0) << 8;
}

// 260: the most plaintext one record carries; the connection never lowers
// its own limit, so only a negotiated maximum fragment length (code n for
// 512 << (n - 1) bytes) makes it shorter.
int64_t RecordPlaintext(VkSsl *ssl) {
    const SSL_SESSION *session = SSL_get_session(ssl->ssl);
    // Without a session the code is 0, which lies outside the range tested below and yields the
    // full record size.
    uint8_t code = session != nullptr ? SSL_SESSION_get_max_fragment_length(session) : 0;
    // Code 1 gives 512 bytes, code 3 gives 512 << 2 = 2048 and code 4 gives 4096. Any other code
    // gives the protocol's 16384.
    return code >= TLSEXT_max_fragment_length_512 && code <= TLSEXT_max_fragment_length_4096
               ? int64_t{512} << (code - TLSEXT_max_fragment_length_512)
               : SSL3_RT_MAX_PLAIN_LENGTH;
}

// 257 and 258: hands out the connection's own bytes and their length.
int64_t HandOut(const std::string &bytes, int64_t lengthAddress, void *pointer) {
    // SSL_ctrl has one number and one pointer to pass, so the address of the 32-bit length travels
    // in the number. The bytes are not copied: the caller's pointer lasts until the string is
    // assigned again or the connection is freed. Binding bytes may contain zeros, so the length
    // counts, not the terminator.
    auto *length = reinterpret_cast<int32_t *>(static_cast<intptr_t>(lengthAddress));
    if (!length || !pointer)
        return FailSsl(VKL_ERR_GENERAL, "SSL_ctrl: missing output");
    *length = static_cast<int32_t>(bytes.size());
    *static_cast<const char **>(pointer) = bytes.c_str();
    return 1;
}

// tls-unique: the first Finished message of the latest handshake, the
// client's in a full handshake and the server's in a resumption.
bool ChannelBinding(VkSsl *ssl) {
    // Before the handshake ends the Finished messages are not both there, so there is nothing to
    // bind to.
    if (!SSL_is_init_finished(ssl->ssl))
        return false;
    unsigned char finished[EVP_MAX_MD_SIZE];
    // True when this side sent the first Finished: a client in a full handshake (0 == 0) or a
    // server in a resumption (1 == 1). In the two mixed cases the peer sent it first.
    bool own = SSL_is_server(ssl->ssl) == SSL_session_reused(ssl->ssl);
    size_t n = own ? SSL_get_finished(ssl->ssl, finished, sizeof finished)
                   : SSL_get_peer_finished(ssl->ssl, finished, sizeof finished);
    ssl->channelBinding.assign(reinterpret_cast<char *>(finished), n);
    return n > 0;
}

} // namespace

// The server's ALPN choice: its own list (the connection's, else the
// context's) in its order, the first protocol the client offers.
int SelectAlpn(SSL *ssl, const unsigned char **out, unsigned char *outLength, const unsigned char *in,
               unsigned int inLength, void *) {
    VkSsl *c = Of(ssl);
    auto *ctx = static_cast<VkSslCtx *>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    // The conditional yields a temporary string, which the reference keeps alive until the
    // function returns. The context pointer may be null, because vke_SSL_CTX_free clears the app
    // data while connections still hold the SSL_CTX.
    const std::string &mine = c && !c->alpn.empty() ? c->alpn : ctx ? ctx->alpn : std::string();
    // With no list of its own the server ignores the extension and the handshake goes on without a
    // protocol.
    if (mine.empty())
        return SSL_TLSEXT_ERR_NOACK;
    // Both lists hold one length byte before each name. After "h2" at offset 0 the next entry
    // starts at 1 + 2 = 3. The cast keeps lengths above 127 from turning negative.
    for (size_t at = 0; at < mine.size(); at += 1 + static_cast<unsigned char>(mine[at])) {
        size_t n = static_cast<unsigned char>(mine[at]);
        for (unsigned int p = 0; p < inLength; p += 1 + in[p]) {
            // The bounds test comes first, so that memcmp does not run past the client's list when
            // its last length byte claims too much. The answer points into the client's list,
            // since the server's copy is gone after the return.
            if (p + 1 + in[p] <= inLength && in[p] == n && memcmp(in + p + 1, mine.data() + at + 1, n) == 0) {
                *out = in + p + 1;
                *outLength = in[p];
                return SSL_TLSEXT_ERR_OK;
            }
        }
    }
    // The server has a list but shares no protocol with the client, so the handshake ends with a
    // fatal alert.
    return SSL_TLSEXT_ERR_ALERT_FATAL;
}

} // namespace vke

using namespace vke;

// Creates a connection with the role of its context. OpenSSL copies the context's certificate,
// cipher and version settings here, so later changes of those on the context do not reach this
// connection. The SSL also holds a reference to the SSL_CTX.
VKE_API int32_t vke_SSL_new(VkSsl **ssl, VkSslCtx *ctx) {
    BeginCall();
    if (!ssl)
        return FailSsl(VKL_ERR_GENERAL, "SSL_new: no output");
    *ssl = nullptr;
    if (!Context(ctx, "SSL_new"))
        return 0;
    auto c = std::make_unique<VkSsl>();
    c->ssl = SSL_new(ctx->ctx);
    if (!c->ssl)
        return FailSsl(VKL_ERR_GENERAL, "SSL_new failed");
    // The callbacks look up the VkSsl through this pointer, so it has to be set before a handshake
    // starts.
    SSL_set_app_data(c->ssl, c.get());
    SetRole(c.get(), ctx->type == VKL_CTX_SERVER);
    *ssl = c.release();
    return 1;
}

// Frees full connections as well as the session holders from vke_SSL_duplicate. OpenSSL's free
// functions accept null, so the part a handle lacks does no harm.
VKE_API int32_t vke_SSL_free(VkSsl *ssl) {
    if (!ssl)
        return 0;
    FreePeer(ssl);
    SSL_free(ssl->ssl); // with its memory channels
    SSL_SESSION_free(ssl->session);
    delete ssl;
    return 1;
}

// Overrides the role taken from the context. It belongs before the handshake, because OpenSSL
// resets the handshake state, and before vke_SSL_set_alpn_protocols, which acts by role.
VKE_API int32_t vke_SSL_set_type(VkSsl *ssl, int32_t type) {
    BeginCall();
    if (!Connection(ssl, "SSL_set_type"))
        return 0;
    if (type != VKL_CTX_CLIENT && type != VKL_CTX_SERVER)
        return FailSsl(VKL_ERR_GENERAL, "SSL_set_type: type must be 2 or 3");
    SetRole(ssl, type == VKL_CTX_SERVER);
    return 1;
}

VKE_API int32_t vke_SSL_set_verify_mode(VkSsl *ssl, uint32_t mode) {
    BeginCall();
    if (!Connection(ssl, "SSL_set_verify_mode"))
        return 0;
    int flags = SSL_VERIFY_NONE;
    if (mode & VKL_VERIFY_PEER)
        flags |= SSL_VERIFY_PEER; // a server asks for a client certificate
    // OpenSSL ignores the demand for a certificate unless peer verification is on, so it is added
    // just for the two bits together.
    if ((mode & VKL_VERIFY_PEER) && (mode & VKL_VERIFY_REQUIRE_PEER_CERT))
        flags |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    SSL_set_verify(ssl->ssl, flags, nullptr);
    // Removes certificate and key from this connection while the context keeps its own. A later
    // call without the bit does not bring them back.
    if (mode & VKL_VERIFY_NO_OWN_CERT)
        SSL_certs_clear(ssl->ssl);
    return 1;
}

VKE_API int32_t vke_SSL_set_fd(VkSsl *ssl, int32_t fd) {
    BeginCall();
    if (!Connection(ssl, "SSL_set_fd"))
        return 0;
    // A negative descriptor counts as no socket and is refused before a channel is made.
    BIO *channel = fd >= 0 ? SocketChannel(fd) : nullptr;
    if (!channel)
        return FailSsl(VKL_ERR_GENERAL, "SSL_set_fd: no socket");
    // SSL_set_bio takes over the channel and frees the ones attached before. With the same BIO for
    // both directions it consumes a single reference, so no extra one may be added.
    SSL_set_bio(ssl->ssl, channel, channel); // one channel both ways, one reference
    return 1;
}

VKE_API int32_t vke_SSL_set_read_ahead_mode(VkSsl *ssl, int32_t on) {
    BeginCall();
    if (!Connection(ssl, "SSL_set_read_ahead_mode"))
        return 0;
    SSL_set_read_ahead(ssl->ssl, on ? 1 : 0);
    return 1;
}

VKE_API int32_t vke_SSL_connect(VkSsl *ssl) { return Handshake(ssl, false, "SSL_connect"); }

VKE_API int32_t vke_SSL_accept(VkSsl *ssl) { return Handshake(ssl, true, "SSL_accept"); }

VKE_API int32_t vke_SSL_read(VkSsl *ssl, void *buffer, int32_t size) {
    return Transfer(ssl, "SSL_read", buffer, nullptr, size);
}

VKE_API int32_t vke_SSL_write(VkSsl *ssl, const void *data, int32_t length) {
    return Transfer(ssl, "SSL_write", nullptr, data, length);
}

// Counts decrypted bytes already waiting in the connection, without reading from the channel. Data
// may still wait in the socket when this gives 0.
VKE_API int32_t vke_SSL_pending(VkSsl *ssl, int32_t *count) {
    if (!ssl || !ssl->ssl || !count)
        return 0;
    *count = SSL_pending(ssl->ssl);
    return 1;
}

VKE_API int32_t vke_SSL_set_shutdown_mode(VkSsl *ssl, int32_t mode) {
    BeginCall();
    if (!Connection(ssl, "SSL_set_shutdown_mode"))
        return 0;
    // Mode 0: quiet, no close_notify is sent.
    SSL_set_quiet_shutdown(ssl->ssl, mode == 0 ? 1 : 0);
    return 1;
}

// Sends close_notify and reports the shutdown flags: 1 for sent, 2 for received. Typically the
// state is 1 when the peer has not closed yet, and 3 when it has or when quiet mode is on, where
// OpenSSL sets both flags without sending.
VKE_API int32_t vke_SSL_shutdown(VkSsl *ssl, int32_t *state) {
    BeginCall();
    if (!Connection(ssl, "SSL_shutdown"))
        return 0;
    // A peer that ended its stream without close_notify has closed the
    // connection: nothing is left to close, and OpenSSL, which took that
    // end for a fatal error, would refuse the shutdown.
    if (ssl->peerEnded) {
        if (state)
            *state = SSL_get_shutdown(ssl->ssl) | SSL_RECEIVED_SHUTDOWN;
        return 1;
    }
    // close_notify goes out; the peer's is not waited for.
    int r = SSL_shutdown(ssl->ssl);
    // 0 from SSL_shutdown means that the peer's close_notify has not arrived, which counts as
    // success here; a negative result is a failure.
    if (r < 0) {
        JudgeFailure(ssl, r, false, "SSL_shutdown");
        return 0;
    }
    if (state)
        *state = SSL_get_shutdown(ssl->ssl);
    return 1;
}

// Hands the limit to the channels attached at the time of the call, so vke_SSL_set_fd has to come
// first. -1 is the lowest value accepted.
VKE_API int32_t vke_SSL_set_wait_limit(VkSsl *ssl, int32_t milliseconds, VkWaitCheck give_up) {
    BeginCall();
    if (!Connection(ssl, "SSL_set_wait_limit"))
        return 0;
    if (milliseconds < -1)
        return FailSsl(VKL_ERR_GENERAL, "SSL_set_wait_limit: a limit below -1");
    LimitWaits(SSL_get_rbio(ssl->ssl), milliseconds, give_up);
    // A socket serves both directions with one channel and gets the limit once; memory channels
    // are two separate BIOs and each gets it.
    if (SSL_get_wbio(ssl->ssl) != SSL_get_rbio(ssl->ssl))
        LimitWaits(SSL_get_wbio(ssl->ssl), milliseconds, give_up);
    return 1;
}

// Explains the result of the last handshake, read or write. Those operations reset the stored
// verdict, so ask before starting the next one. A positive result gives VKL_IO_NONE whatever is
// stored.
VKE_API int32_t vke_SSL_check_last_io(VkSsl *ssl, int32_t result, int32_t *verdict) {
    if (!ssl || !verdict)
        return 0;
    *verdict = result > 0 ? VKL_IO_NONE : ssl->verdict;
    return 1;
}

VKE_API int32_t vke_SSL_get_state(VkSsl *ssl, uint32_t *state) {
    if (!ssl || !ssl->ssl || !state)
        return 0;
    *state = StateNumber(ssl->ssl);
    return 1;
}

VKE_API int32_t vke_SSL_get_state_description_long(VkSsl *ssl, const char **text) {
    if (!ssl || !ssl->ssl || !text)
        return 0;
    *text = SSL_state_string_long(ssl->ssl);
    return 1;
}

// Dispatches by code; the meaning of number and pointer depends on it. Failures give 0 and an
// unknown code gives -1, so callers can tell an unsupported request from a failed one.
VKE_API int64_t vke_SSL_ctrl(VkSsl *ssl, int32_t code, int64_t number, void *pointer) {
    BeginCall();
    if (!Connection(ssl, "SSL_ctrl"))
        return 0;
    switch (code) {
    case VKL_CTRL_SET_SNI:
        // OpenSSL takes a null name as a wish to clear the server name and reports success, so
        // null is refused here. It copies the name and rejects an empty one or one above 255
        // bytes.
        if (!pointer || SSL_set_tlsext_host_name(ssl->ssl, static_cast<const char *>(pointer)) != 1)
            return FailSsl(VKL_ERR_GENERAL, "server name refused");
        return 1;
    case VKL_CTRL_GET_SNI: {
        const char *name = SSL_get_servername(ssl->ssl, TLSEXT_NAMETYPE_host_name);
        // The name is kept in the connection so that the pointer handed out stays valid until the
        // next query. Without a server name the call succeeds with length 0.
        ssl->serverName = name ? name : "";
        return HandOut(ssl->serverName, number, pointer);
    }
    case VKL_CTRL_TLS_UNIQUE:
        if (!ChannelBinding(ssl))
            return FailSsl(VKL_ERR_GENERAL, "no completed handshake");
        return HandOut(ssl->channelBinding, number, pointer);
    case VKL_CTRL_CLIENT_CERT_EXCHANGE:
        return ClientCertificateExchange(ssl);
    case VKL_CTRL_MAX_FRAGMENT:
        return RecordPlaintext(ssl);
    default:
        return -1;
    }
}

// The copy is no second connection: it holds just a session, with a null SSL, to be passed to
// vke_SSL_set_session_by_ssl. It may outlive the original and has to be released with
// vke_SSL_free.
VKE_API int32_t vke_SSL_duplicate(VkSsl **copy, VkSsl *ssl) {
    BeginCall();
    if (!copy)
        return FailSsl(VKL_ERR_GENERAL, "SSL_duplicate: no output");
    *copy = nullptr;
    if (!Connection(ssl, "SSL_duplicate"))
        return 0;
    // The get1 form adds a reference, which vke_SSL_free gives back through the copy's session
    // field.
    SSL_SESSION *session = SSL_get1_session(ssl->ssl);
    if (!session)
        return FailSsl(VKL_ERR_NO_SESSION, "the connection has no session");
    *copy = new VkSsl;
    (*copy)->session = session;
    return 1;
}

VKE_API int32_t vke_SSL_set_session_by_ssl(VkSsl *ssl, VkSsl *copy) {
    BeginCall();
    if (!Connection(ssl, "SSL_set_session_by_ssl"))
        return 0;
    // Accepts a holder from vke_SSL_duplicate or a live connection, and prefers the held session.
    SSL_SESSION *session = !copy ? nullptr : copy->session ? copy->session : SSL_get0_session(copy->ssl);
    if (!session)
        return FailSsl(VKL_ERR_NO_SESSION, "no session to resume");
    // OpenSSL takes its own reference, so the copy may be freed afterwards. The session has to be
    // set before the handshake to be offered to the server.
    return SSL_set_session(ssl->ssl, session) == 1 ? 1 : FailSsl(VKL_ERR_GENERAL, "session refused");
}

VKE_API int32_t vke_SSL_is_session_resumed(VkSsl *ssl, int32_t *resumed) {
    if (!ssl || !ssl->ssl || !resumed)
        return 0;
    *resumed = SSL_session_reused(ssl->ssl);
    return 1;
}

// The session is lent without a reference of its own: it is valid while the connection holds it,
// and the caller must not free it.
VKE_API int32_t vke_SSL_get_session(VkSsl *ssl, VkSslSession **session) {
    BeginCall();
    if (!session)
        return FailSsl(VKL_ERR_GENERAL, "SSL_get_session: no output");
    *session = nullptr;
    if (!Connection(ssl, "SSL_get_session"))
        return 0;
    SSL_SESSION *s = SSL_get0_session(ssl->ssl);
    if (!s)
        return FailSsl(VKL_ERR_NO_SESSION, "the connection has no session");
    *session = reinterpret_cast<VkSslSession *>(s);
    return 1;
}

// length is the buffer's size on entry and the bytes written on return. A 32-byte id with room for
// 16 is cut to 16 and still returns 1.
VKE_API int32_t vke_SSL_SESSION_get_session_id(VkSslSession *session, unsigned char *id, uint32_t *length) {
    if (!session || !id || !length)
        return 0;
    unsigned int n = 0;
    const unsigned char *bytes = SSL_SESSION_get_id(reinterpret_cast<SSL_SESSION *>(session), &n);
    if (n > *length)
        n = *length;
    memcpy(id, bytes, n);
    *length = n;
    return 1;
}

VKE_API int32_t vke_SSL_SESSION_set_timeout(VkSslSession *session, int32_t seconds) {
    if (!session || seconds < 0)
        return 0;
    return SSL_SESSION_set_timeout(reinterpret_cast<SSL_SESSION *>(session), seconds) ? 1 : 0;
}

// Gives the version in use and the one from the client's hello, in wire form: TLS 1.2 is 0x0303,
// or 771. Either output may be null.
VKE_API int32_t vke_SSL_get_protocol_version_numbers(VkSsl *ssl, uint32_t *version, uint32_t *clientVersion) {
    if (!ssl || !ssl->ssl)
        return 0;
    if (version)
        *version = static_cast<uint32_t>(SSL_version(ssl->ssl));
    if (clientVersion)
        *clientVersion = static_cast<uint32_t>(SSL_client_version(ssl->ssl));
    return 1;
}

VKE_API int32_t vke_SSL_set_protocol_version_flags(VkSsl *ssl, uint32_t flags) {
    BeginCall();
    if (!Connection(ssl, "SSL_set_protocol_version_flags") || !ApplyVersions(nullptr, ssl->ssl, flags))
        return 0;
    // The flags are kept after they were applied, so refused flags are not reported later.
    ssl->pvFlags = flags;
    return 1;
}

// Flags of 0 on the connection mean that it has none of its own, and the context's are reported.
// The context pointer is null once the context handle was freed, which gives 0.
VKE_API int32_t vke_SSL_get_protocol_version_flags(VkSsl *ssl, uint32_t *flags) {
    if (!ssl || !ssl->ssl || !flags)
        return 0;
    auto *ctx = static_cast<VkSslCtx *>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl->ssl)));
    *flags = ssl->pvFlags ? ssl->pvFlags : ctx ? ctx->pvFlags : 0;
    return 1;
}

VKE_API int32_t vke_SSL_set_cipher_suites(VkSsl *ssl, const char *suites) {
    BeginCall();
    return Connection(ssl, "SSL_set_cipher_suites") && ApplyCipherText(nullptr, ssl->ssl, suites) ? 1 : 0;
}

// count is the array's capacity on entry and the number of suites stored on return.
VKE_API int32_t vke_SSL_get_cipher_suites(VkSsl *ssl, const VkCipherSuite **suites, int32_t *count) {
    if (!ssl || !ssl->ssl || !suites || !count)
        return 0;
    return ListSuites(ssl->ssl, suites, count);
}

VKE_API int32_t vke_SSL_get_cipher_suites_peer(VkSsl *ssl, char *text, int32_t *length) {
    if (!ssl || !ssl->ssl || !text || !length || *length < 1)
        return 0;
    std::string names;
    // A client has no such list and gets null; the count is then -1, the loop does not run and the
    // text stays empty.
    STACK_OF(SSL_CIPHER) *offered = SSL_get_client_ciphers(ssl->ssl);
    for (int i = 0; i < sk_SSL_CIPHER_num(offered); i++) {
        const char *name = SSL_CIPHER_standard_name(sk_SSL_CIPHER_value(offered, i));
        std::string next = names + (names.empty() ? "" : ":") + (name ? name : "?");
        // The test leaves room for the terminator. Two names of 22 characters need 22 + 1 + 22 =
        // 45 plus one byte: with a length of 45 only the first is kept, with 46 both.
        if (next.size() >= static_cast<size_t>(*length))
            break; // whole names only
        names = next;
    }
    memcpy(text, names.c_str(), names.size() + 1);
    *length = static_cast<int32_t>(names.size());
    return 1;
}

VKE_API int32_t vke_SSL_get_cipher_suite_used(VkSsl *ssl, const VkCipherSuite **suite) {
    BeginCall();
    if (!suite)
        return FailSsl(VKL_ERR_GENERAL, "SSL_get_cipher_suite_used: no output");
    *suite = nullptr;
    if (!Connection(ssl, "SSL_get_cipher_suite_used"))
        return 0;
    const SSL_CIPHER *c = SSL_get_current_cipher(ssl->ssl);
    if (!c)
        return FailSsl(VKL_ERR_GENERAL, "no cipher suite agreed yet");
    *suite = reinterpret_cast<const VkCipherSuite *>(c);
    return 1;
}

VKE_API int32_t vke_SSL_get_cipher_suite_used_id(VkSsl *ssl, unsigned char *id, uint32_t *length) {
    if (!ssl || !ssl->ssl || !id || !length || *length < 2)
        return 0;
    const SSL_CIPHER *c = SSL_get_current_cipher(ssl->ssl);
    if (!c)
        return 0;
    uint16_t number = SSL_CIPHER_get_protocol_id(c);
    // The id is written high byte first, as in the protocol: TLS_AES_128_GCM_SHA256, 0x1301,
    // becomes 0x13, 0x01.
    id[0] = static_cast<unsigned char>(number >> 8);
    id[1] = static_cast<unsigned char>(number);
    *length = 2;
    return 1;
}

VKE_API int32_t vke_SSL_CIPHER_SUITE_get_name_info(const VkCipherSuite *suite, const char **name, uint32_t *length) {
    const char *text = suite ? SSL_CIPHER_standard_name(reinterpret_cast<const SSL_CIPHER *>(suite)) : nullptr;
    if (!text || !name)
        return 0;
    *name = text;
    if (length)
        *length = static_cast<uint32_t>(strlen(text));
    return 1;
}

// Gives the secret bits of the key. The null argument drops the bits the algorithm processes,
// which can be higher.
VKE_API int32_t vke_SSL_CIPHER_SUITE_get_sym_key_size(const VkCipherSuite *suite, int32_t *bits) {
    if (!suite || !bits)
        return 0;
    *bits = SSL_CIPHER_get_bits(reinterpret_cast<const SSL_CIPHER *>(suite), nullptr);
    return 1;
}

VKE_API int32_t vke_SSL_set_alpn_protocols(VkSsl *ssl, const char **names, int32_t count) {
    BeginCall();
    if (!Connection(ssl, "SSL_set_alpn_protocols"))
        return 0;
    std::string wire;
    if (!AlpnWire(names, count, &wire))
        return FailSsl(VKL_ERR_GENERAL, "bad ALPN list");
    // SSL_set_alpn_protos returns 0 on success, unlike most OpenSSL calls. A client sends the list
    // in its hello; a server's list is just stored, and SelectAlpn reads it during the handshake.
    if (!SSL_is_server(ssl->ssl) && SSL_set_alpn_protos(ssl->ssl, reinterpret_cast<const unsigned char *>(wire.data()),
                                                        static_cast<unsigned>(wire.size())) != 0)
        return FailSsl(VKL_ERR_GENERAL, "ALPN list refused");
    ssl->alpn = wire;
    return 1;
}

// The protocol name is written without a terminator and cut to the buffer's size, so the caller
// has to use the returned length. 0 means that none was agreed.
VKE_API int32_t vke_SSL_get_alpn_protocol(VkSsl *ssl, char *buffer, uint32_t *length) {
    if (!ssl || !ssl->ssl || !buffer || !length)
        return 0;
    const unsigned char *chosen = nullptr;
    unsigned int n = 0;
    SSL_get0_alpn_selected(ssl->ssl, &chosen, &n);
    if (n > *length)
        n = *length;
    // With no protocol agreed chosen is null, and memcpy must not get a null source.
    if (n)
        memcpy(buffer, chosen, n);
    *length = n;
    return 1;
}

VKE_API int32_t vke_SSL_get_peer_certificates(VkSsl *ssl, VkCertificates **list) {
    BeginCall();
    if (!list)
        return FailSsl(VKL_ERR_GENERAL, "SSL_get_peer_certificates: no output");
    *list = nullptr;
    if (!Connection(ssl, "SSL_get_peer_certificates"))
        return 0;
    // The list is built once and kept in the connection; later calls return the same one. It
    // belongs to the connection and is freed with it.
    if (!ssl->peer) {
        // Leaf first on both sides: a server's chain lacks the leaf.
        X509 *leaf = SSL_get0_peer_certificate(ssl->ssl);
        if (!leaf)
            return FailSsl(VKL_ERR_NO_PEER_CERTIFICATES, "the peer sent no certificate");
        STACK_OF(X509) *chain = SSL_get_peer_cert_chain(ssl->ssl);
        auto peer = std::make_unique<VkCertificates>();
        bool ok = true;
        auto add = [&](X509 *cert) {
            // After the first failure ok stays false and no further handles are made, so the list
            // has no gaps.
            VkCertificate *h = ok ? NewCertificateHandle(cert) : nullptr;
            ok = h != nullptr;
            if (ok)
                peer->certs.push_back(h);
        };
        if (SSL_is_server(ssl->ssl))
            add(leaf);
        for (int i = 0; i < sk_X509_num(chain); i++)
            add(sk_X509_value(chain, i));
        // The connection takes the list before the check, so that FreePeer can release the handles
        // already made.
        ssl->peer = peer.release();
        if (!ok) {
            FreePeer(ssl);
            return FailSsl(VKL_ERR_GENERAL, "out of memory");
        }
    }
    *list = ssl->peer;
    return 1;
}

// n counts from 1, so 1 is the leaf. The handle still belongs to the list.
VKE_API VkCertificate *vke_aux_get_Certificate_n_from_Certificates(VkCertificates *list, int32_t n) {
    if (!list || n < 1 || static_cast<size_t>(n) > list->certs.size())
        return nullptr;
    return list->certs[static_cast<size_t>(n) - 1];
}

VKE_API int32_t vke_SSL_get_certificate_request_ca_dnames(VkSsl *ssl, char ***names, int32_t *count) {
    BeginCall();
    if (!names || !count)
        return FailSsl(VKL_ERR_GENERAL, "SSL_get_certificate_request_ca_dnames: no output");
    *names = nullptr;
    *count = 0;
    if (!Connection(ssl, "SSL_get_certificate_request_ca_dnames"))
        return 0;
    // The names come from the server's request, so there are none on a server or before a request
    // has arrived.
    if (SSL_is_server(ssl->ssl) || !ssl->certRequested)
        return FailSsl(VKL_ERR_NO_CERT_REQUEST, "no certificate request received");
    // One block: the pointers, then the texts.
    const STACK_OF(X509_NAME) *list = SSL_get0_peer_CA_list(ssl->ssl);
    int n = sk_X509_NAME_num(list);
    std::vector<std::string> texts;
    // Counts one pointer even for an empty list: malloc(0) may return null, which would look like
    // a lack of memory. With 8-byte pointers, "CN=A" and "CN=BC" need 16 + 5 + 6 = 27 bytes.
    size_t size = sizeof(char *) * (n > 0 ? static_cast<size_t>(n) : 1);
    for (int i = 0; i < n; i++) {
        texts.push_back(NameText(sk_X509_NAME_value(list, i)));
        size += texts.back().size() + 1;
    }
    // The caller becomes the owner of the block. As the texts lie in the same allocation, they
    // must not be freed one by one.
    auto **block = static_cast<char **>(malloc(size));
    if (!block)
        return FailSsl(VKL_ERR_GENERAL, "out of memory");
    // The texts start after the same number of pointer slots that the size was computed with; both
    // places have to change together.
    char *at = reinterpret_cast<char *>(block + (n > 0 ? n : 1));
    for (int i = 0; i < n; i++) {
        block[i] = at;
        memcpy(at, texts[static_cast<size_t>(i)].c_str(), texts[static_cast<size_t>(i)].size() + 1);
        at += texts[static_cast<size_t>(i)].size() + 1;
    }
    *names = block;
    *count = n;
    return 1;
}
