// tls_judge.cpp - what the SSL layer learns about a connection's outcome:
// the verdict of the last call, the failure's code, the handshake state as a
// number and the handshake trace.
//
// The codes are the layer's: verification faults, received alerts and the
// OpenSSL reasons it tells apart each have their own; everything else is a
// handshake failure or a general one.
#include "provider/engine/tls.h"

#include <openssl/err.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vke {

namespace {

// Turns the outcome of an OpenSSL call into what the layer keeps about a connection. Connection
// screens the handle; after a failed call JudgeFailure maps the SSL_get_error value through
// Verdict, picks a code with CodeOf and AlertCode, and hands both code and text to FailSsl.
// StateNumber and TraceHandshake only read the connection. JudgeFailure has to run right after the
// failed call, because errno and the thread's error queue describe the latest operation.
int Verdict(int sslError) {
    switch (sslError) {
    case SSL_ERROR_NONE:
        return VKL_IO_NONE;
    case SSL_ERROR_SYSCALL:
        return VKL_IO_CONNECTION_LOST;
    case SSL_ERROR_ZERO_RETURN:
        return VKL_IO_CLOSE_NOTIFY;
    case SSL_ERROR_WANT_X509_LOOKUP:
    case SSL_ERROR_WANT_CLIENT_HELLO_CB:
        return VKL_IO_SHOULD_HANDSHAKE;
    case SSL_ERROR_WANT_READ:
        return VKL_IO_SHOULD_READ;
    case SSL_ERROR_WANT_WRITE:
        return VKL_IO_SHOULD_WRITE;
    case SSL_ERROR_SSL:
        return VKL_IO_PROTOCOL_ERROR;
    default:
        return VKL_IO_UNKNOWN;
    }
}

// A received alert n as 0x20001000 plus n in hexadecimal digits.
uint32_t AlertCode(int alert, bool client) {
    // Only a client gets the ALPN code. On a server the same alert, number 120, takes the numeric
    // path below and adds 0x120.
    if (alert == SSL_AD_NO_APPLICATION_PROTOCOL && client)
        return VKL_ERR_ALPN_REFUSED;
    // The decimal digits are read back as hexadecimal: alert 40 is printed as "40", strtoul makes
    // 0x40 of it, and the code is 0x20001040. Alerts passed by CodeOf lie between 0 and 255, so
    // the buffer is large enough.
    char digits[8];
    snprintf(digits, sizeof digits, "%d", alert);
    return VKL_ERR_ALERT_BASE + static_cast<uint32_t>(strtoul(digits, nullptr, 16));
}

// The code of one OpenSSL error, 0 when it has none of its own.
uint32_t CodeOf(unsigned long error, const SSL *ssl) {
    // Reason numbers are unique only within one library, so the library is compared first. The 0
    // lets JudgeFailure go on to the next queued error.
    if (ERR_GET_LIB(error) != ERR_LIB_SSL)
        return 0;
    int reason = ERR_GET_REASON(error);
    // OpenSSL reports a received alert as 1000 plus its number, so reason 1040 is alert 40 and the
    // range ends at 1255.
    if (reason >= SSL_AD_REASON_OFFSET && reason < SSL_AD_REASON_OFFSET + 256)
        return AlertCode(reason - SSL_AD_REASON_OFFSET, !SSL_is_server(ssl));
    switch (reason) {
    case SSL_R_CERTIFICATE_VERIFY_FAILED:
        // The reason says only that verification failed; the cause is in the connection's verify
        // result. Expiry is told apart, every other cause counts as untrusted.
        return SSL_get_verify_result(ssl) == X509_V_ERR_CERT_HAS_EXPIRED ? VKL_ERR_PEER_CERT_EXPIRED
                                                                         : VKL_ERR_PEER_CERT_UNTRUSTED;
    case SSL_R_HTTP_REQUEST:
    case SSL_R_HTTPS_PROXY_REQUEST:
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_UNKNOWN_PROTOCOL:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_RECORD_LENGTH_MISMATCH:
        return VKL_ERR_BAD_RECORD;
    case SSL_R_NO_SHARED_CIPHER:
        return VKL_ERR_NO_SHARED_CIPHER;
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_VERSION_TOO_LOW:
    case SSL_R_VERSION_TOO_HIGH:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
        return VKL_ERR_BAD_PROTOCOL_VERSION;
    case SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE:
        return VKL_ERR_PEER_CERT_MISSING;
    case SSL_R_INAPPROPRIATE_FALLBACK:
        return VKL_ERR_INAPPROPRIATE_FALLBACK;
    case SSL_R_UNEXPECTED_EOF_WHILE_READING:
        return VKL_ERR_UNEXPECTED_EOF;
    case SSL_R_NO_APPLICATION_PROTOCOL:
        return VKL_ERR_NO_ALPN_OVERLAP;
    default:
        return 0;
    }
}

// Client states by number, ascending in handshake order: the layer compares
// with 0x2160 (a CertificateRequest was read) and 0x21D0 (own Finished
// written).  Server states ascend from 0x1220, after the ClientHello.
const struct {
    OSSL_HANDSHAKE_STATE state;
    uint32_t number;
} kClientStates[] = {{TLS_ST_BEFORE, 0x2100},
                     {TLS_ST_CW_CLNT_HELLO, 0x2110},
                     {TLS_ST_CR_HELLO_REQ, 0x2118},
                     {TLS_ST_CR_SRVR_HELLO, 0x2120},
                     {TLS_ST_CR_ENCRYPTED_EXTENSIONS, 0x2128},
                     {TLS_ST_CR_CERT, 0x2130},
                     {TLS_ST_CR_CERT_STATUS, 0x2138},
                     {TLS_ST_CR_KEY_EXCH, 0x2140},
                     {TLS_ST_CR_CERT_REQ, 0x2160},
                     {TLS_ST_CR_CERT_VRFY, 0x2168},
                     {TLS_ST_CR_SRVR_DONE, 0x2170},
                     {TLS_ST_CW_CERT, 0x2180},
                     {TLS_ST_CW_KEY_EXCH, 0x2190},
                     {TLS_ST_CW_CERT_VRFY, 0x21A0},
                     {TLS_ST_CW_CHANGE, 0x21B0},
                     {TLS_ST_CW_NEXT_PROTO, 0x21C0},
                     {TLS_ST_CW_FINISHED, 0x21D0},
                     {TLS_ST_CR_SESSION_TICKET, 0x21E0},
                     {TLS_ST_CR_CHANGE, 0x21E8},
                     {TLS_ST_CR_FINISHED, 0x21F0}};
// The position is the number: StateNumber returns 0x1220 plus 0x10 per index, so
// TLS_ST_SW_SRVR_DONE at index 8 is 0x12A0 and the last entry 0x1330. Inserting or moving an entry
// renumbers those after it.
const OSSL_HANDSHAKE_STATE kServerStates[] = {
    TLS_ST_SW_HELLO_REQ,      TLS_ST_SW_SRVR_HELLO,  TLS_ST_SW_ENCRYPTED_EXTENSIONS,
    TLS_ST_SW_CERT,           TLS_ST_SW_CERT_STATUS, TLS_ST_SW_KEY_EXCH,
    TLS_ST_SW_CERT_REQ,       TLS_ST_SW_CERT_VRFY,   TLS_ST_SW_SRVR_DONE,
    TLS_ST_SR_CERT,           TLS_ST_SR_KEY_EXCH,    TLS_ST_SR_CERT_VRFY,
    TLS_ST_SR_NEXT_PROTO,     TLS_ST_SR_CHANGE,      TLS_ST_SR_FINISHED,
    TLS_ST_SW_SESSION_TICKET, TLS_ST_SW_CHANGE,      TLS_ST_SW_FINISHED};

} // namespace

// A null handle and a handle without an SSL object both end in null, with the failure already
// reported under the caller's function name.
VkSsl *Connection(VkSsl *ssl, const char *function) {
    if (!ssl || !ssl->ssl)
        FailSsl(VKL_ERR_GENERAL, std::string(function) + ": no SSL connection");
    return ssl && ssl->ssl ? ssl : nullptr;
}

void JudgeFailure(VkSsl *ssl, int result, bool handshake, const char *function) {
    // SSL_get_error reads the error queue: ask it before the queue is taken.
    int sslError = SSL_get_error(ssl->ssl, result);
    // Saved at once, since later library calls may overwrite errno; both the end-of-stream test
    // and the message need the value left by the failed call.
    int savedErrno = errno;
    OpensslErrors errors = TakeOpensslErrors();
    uint32_t code = 0;
    // The first queued error that has a code wins; later ones still travel to FailSsl in errors.
    for (unsigned long e : errors.codes)
        if (!code)
            code = CodeOf(e, ssl->ssl);
    ssl->verdict = Verdict(sslError);
    // OpenSSL 3 reports a missing close_notify as SSL_ERROR_SSL, which Verdict would call a
    // protocol error.
    if (code == VKL_ERR_UNEXPECTED_EOF)
        ssl->verdict = VKL_IO_CONNECTION_LOST;
    // Waiting for the socket and an orderly close are no failures: the verdict is stored, and
    // FailSsl is not called.
    if (ssl->verdict == VKL_IO_SHOULD_READ || ssl->verdict == VKL_IO_SHOULD_WRITE ||
        ssl->verdict == VKL_IO_CLOSE_NOTIFY)
        return;
    if (!code && sslError == SSL_ERROR_SYSCALL && errors.codes.empty() && savedErrno == 0)
        code = VKL_ERR_UNEXPECTED_EOF; // the peer closed without close_notify
    // No error had a code of its own, so the phase of the connection decides.
    if (!code)
        code = handshake ? VKL_ERR_HANDSHAKE : VKL_ERR_GENERAL;
    if (code == VKL_ERR_UNEXPECTED_EOF)
        ssl->peerEnded = true;
    char head[160];
    snprintf(head, sizeof head, "%s failed (0x%08x, SSL error %d, %s)", function, code, sslError,
             savedErrno ? strerror(savedErrno) : "no system error");
    std::string message = head;
    // The verify result is appended whatever the code is, so a certificate fault shows even when
    // another error was reported first.
    if (SSL_get_verify_result(ssl->ssl) != X509_V_OK)
        message += std::string(": ") + X509_verify_cert_error_string(SSL_get_verify_result(ssl->ssl));
    FailSsl(code, message, std::move(errors));
}

uint32_t StateNumber(const SSL *ssl) {
    OSSL_HANDSHAKE_STATE state = SSL_get_state(ssl);
    if (state == TLS_ST_OK)
        return VKL_STATE_COMPLETE;
    if (SSL_is_server(ssl)) {
        // Both states mean that no ClientHello has been processed yet, so they share one number
        // below the table's.
        if (state == TLS_ST_BEFORE || state == TLS_ST_SR_CLNT_HELLO)
            return VKL_STATE_SERVER_HELLO_WAIT;
        for (size_t i = 0; i < sizeof kServerStates / sizeof kServerStates[0]; i++)
            if (kServerStates[i] == state)
                return 0x1220 + static_cast<uint32_t>(i) * 0x10;
        // Lies above every number in the server table, so an unlisted state compares as later than
        // the listed ones.
        return 0x1FF0;
    }
    for (const auto &known : kClientStates)
        if (known.state == state)
            return known.number;
    // Also above its table: an unlisted client state compares as past 0x21D0.
    return 0x2FF0;
}

void TraceHandshake(const SSL *ssl, int where, int value) {
    if (!TraceWanted(3))
        return;
    std::string line;
    // For an alert, value holds the level in the high byte and the description in the low one:
    // 0x0228 is a fatal alert 40. For the handshake events the text comes from the connection's
    // state instead; other events, such as a call's exit, leave no line.
    if (where & SSL_CB_ALERT)
        line =
            std::string("alert ") + (where & SSL_CB_READ ? "received: " : "sent: ") + SSL_alert_desc_string_long(value);
    else if (where & (SSL_CB_LOOP | SSL_CB_HANDSHAKE_START | SSL_CB_HANDSHAKE_DONE))
        line = std::string(SSL_is_server(ssl) ? "server" : "client") + " handshake: " + SSL_state_string_long(ssl);
    else
        return;
    VKE_TRACE(3, line);
}

} // namespace vke
