// The return codes of the SSL layer: names, descriptions and their lookup.
#include <cstdio>

#include "ssl/ssslxxi.h"

// Builds the table row for one fatal alert sent by the peer. The compiler joins the three adjacent
// string literals, so alert has to be a literal itself and cannot be a pointer or a variable. The
// -129 row, given "unknown_ca(48)", gets the description "Peer aborted TLS handshake with fatal
// TLS unknown_ca(48) alert". The number in brackets is the alert's own number in TLS and has
// nothing to do with the row's code, by which the lookup goes.
#define ALERT(code, name, alert)                                                                                       \
    { code, name, "Peer aborted TLS handshake with fatal TLS " alert " alert" }

// Row 0 is -1, found without a search; the rest descend to -139, then
// -400, -401 and QOR_O_K; the end row has no name.
const QORSSL_ERRORNAME qorssl_errorname[] = {
    {-1, "SSSLERR_LIB_NOT_FOUND", "External library (QORCRYPTOLIB) could not be loaded"},
    {-2, "SSSLERR_INCOMPATIBLE_LIB", "External library not compatible with QorSSL (maybe old lib?)"},
    {-3, "SSSLERR_LIBINIT_FAILED", "Initialisation of the external library failed"},
    {-4, "SSSLERR_OUT_OF_MEMORY", "Memory allocation failed"},
    {-5, "SSSLERR_FUNC_ARGS", "Caller Bug: Invalid function arguments supplied"},
    {-6, "SSSLERR_INIT_FIRST", "QorSSLInit() was not called yet (or maybe it failed?)"},
    {-7, "SSSLERR_NOT_YET_IMPLEMENTED", "The requested function is not yet implemented"},
    {-8, "SSSLERR_INTERNAL_BUG", "Internal error of the SSL layer"},
    {-9, "SSSLERR_UNKNOWN_BEHAVIOUR", "The external library behaved in an unknown way"},
    {-10, "SSSLRC_CONN_CLOSED", "Remote Peer has closed the network connection"},
    {-11, "SSSLERR_SERVER_ONLY", "The requested operation (or handle) is limited to the server role"},
    {-12, "SSSLERR_CLIENT_ONLY", "The requested operation (or handle) is limited to the client role"},
    {-13, "SSSLERR_NO_CONTEXT_YET", "Operation (or info) not yet available prior to SSL handshake completion"},
    {-14, "SSSLERR_BAD_SSSL_HDL", "Invalid SSSL_HDL provided (caller programming error or memory corruption)"},
    {-15, "SSSLERR_BAD_AUTH_TYPE", "Caller Bug: invalid SSSL_AUTH_T supplied"},
    {-16, "SSSLERR_BAD_ROLE", "Caller Bug: invalid SSSL_ROLE_T supplied"},
    {-17, "SSSLERR_SESSION_NOT_STARTED", "Caller Bug: session/handshake not yet started for supplied SSSL_HDL"},
    {-18, "SSSLERR_SESSION_ALREADY_STARTED", "Caller Bug: session/handshake already started for supplied SSSL_HDL"},
    {-19, "SSSLERR_PEER_INFO_FAILED", "Peer information not available"},
    {-20, "SSSLERR_NO_CLIENT_CERT", "Client did not provide/use SSL client certificate for this session"},
    {-21, "SSSLERR_NO_SERVER_CERT", "Huh? Server certificate not available"},
    {-22, "SSSLERR_QORPARAM_MISSING", "A required profile parameter is missing"},
    {-23, "SSSLERR_NEED_NI_HDL", "Caller Bug: No commnication handle (NI_HDL) has been set for supplied SSSL_HDL"},
    {-24, "SSSLERR_BAD_NI_HDL", "Caller Bug: No communication handle (SI_SOCK) has been set for supplied SSSL_HDL"},
    {-25, "SSSLRC_NO_SSL_REQUEST", "(no error) the peer's first bytes are not an SSL/TLS request"},
    {-26, "SSSLRC_HTTP_REQUEST", "(no error) the peer sent a plain HTTP request"},
    {-27, "SSSLRC_HTTPS_PROXY_REQUEST", "(no error) the peer sent an HTTPS proxy request"},
    {-28, "SSSLERR_MISSING_TARGET_HOSTNAME",
     "Caller Bug: No Target Hostname supplied before call to QorSSLSessionStart()"},
    {-29, "SSSLERR_THREAD_MALFUNCT", "A thread function (mutex) failed"},
    {-30, "SSSLERR_SERVER_CERT_MISMATCH",
     "Server certificate not valid for supplied TargetHostname (fatal rfc2818 section 3.1 mismatch)"},
    {-31, "SSSLERR_ROLE_NOT_AVAIL", "The requested role is not available"},
    {-32, "SSSLERR_NEED_SI_SOCK", "Caller Bug: No socket (SI_SOCK) has been set for supplied SSSL_HDL"},
    {-33, "SSSLERR_BAD_SI_SOCK", "Supplied SI_SOCK is not or no longer valid"},
    {-36, "SSSLERR_SISEND", "Sending on the network socket failed"},
    {-37, "SSSLERR_SIRECV", "Receiving from the network socket failed"},
    {-38, "SSSLERR_SIPEEK", "Peeking at the network socket failed"},
    {-39, "SSSLERR_PLATFORM_UNSUPPORTED", "This platform is not supported"},
    {-40, "SSSLERR_PSE_ERROR", "The PSE could not be used"},
    {-41, "SSSLERR_FILENAME_TRUNCATED", "A file name was too long and would be truncated"},
    {-42, "SSSLERR_CRED_NOT_FOUND", "No credential/PSE with that name currently in use"},
    {-43, "SSSLERR_NOT_SUPPORTED_BY_LIB", "The operation is not supported by the external library"},
    {-44, "SSSLERR_NOT_IMPLEMENTED_SERVER", "The operation is not implemented for the server role"},
    {-45, "SSSLERR_NOT_IMPLEMENTED_CLIENT", "The operation is not implemented for the client role"},
    {-46, "SSSLERR_BAD_CRED_HDL", "Invalid CRED_HDL supplied (caller programming error or memory corruption)"},
    {-47, "SSSLERR_BAD_TARGET_NAME", "The supplied target name is invalid"},
    {-48, "SSSLERR_BAD_MATCH_TYPE", "The supplied matchparam is not understood/invalid"},
    {-49, "SSSLERR_BAD_MATCH_VALUE", "The supplied match value is invalid"},
    {-52, "SSSLERR_CERT_PRIVKEY_MISMATCH", "Certificate and private key do not match"},
    {-54, "SSSLERR_SSLCTX_NEW", "Creating the SSL context failed"},
    {-55, "SSSLERR_SSL_NEW", "Creating the SSL connection object failed"},
    {-56, "SSSLERR_SSL_ACCEPT", "The server side SSL handshake failed"},
    {-57, "SSSLERR_SSL_CONNECT", "The client side SSL handshake failed"},
    {-58, "SSSLERR_SSL_READ", "Reading from the SSL connection failed"},
    {-59, "SSSLERR_SSL_WRITE", "Writing to the SSL connection failed"},
    {-60, "SSSLERR_SSL_SHUTDOWN", "Shutting down the SSL connection failed"},
    {-61, "SSSLERR_SSL_SET_TYPE", "Setting the SSL connection type failed"},
    {-62, "SSSLERR_SSL_SET_FD", "Setting the socket of the SSL connection failed"},
    {-63, "SSSLERR_BIO_MEM_NEW", "Creating a memory BIO failed"},
    {-64, "SSSLERR_SSL_SET_BIO", "Setting the BIO of the SSL connection failed"},
    {-65, "SSSLERR_BIO_ERROR", "A BIO operation failed"},
    {-66, "SSSLERR_SSL_CTRL", "A control operation on the SSL connection failed"},
    {-67, "SSSLERR_SSL_SET_VERIFY_MODE", "Setting the certificate verify mode failed"},
    {-68, "SSSLERR_SET_ALPN_PROTOCOLS", "Setting the ALPN protocols failed"},
    {-69, "SSSLERR_SESSION_CIPHERSUITES", "Setting the session's cipher suites failed"},
    {-70, "SSSLERR_LIB_WITHOUT_NONBLOCK", "The external library does not support non-blocking I/O"},
    {-71, "SSSLRC_EWOULDBLOCK",
     "(no error) non-blocking network read/write did not complete within caller-specified time limit"},
    {-72, "SSSLERR_BLOCKMODE_MISMATCH",
     "Caller Bug: mixing blocking and non-blocking API calls on QorSSLL is not supported"},
    {-73, "SSSLERR_TLS_RECORD_TOO_LARGE", "A received TLS record is too large"},
    {-74, "SSSLERR_BAD_SSL2_CLIENTHELLO", "A received SSLv2 ClientHello is malformed"},
    {-75, "SSSLRC_NO_SSL_RESPONSE", "(warning) the peer's response is not an SSL/TLS response"},
    {-76, "SSSLERR_SRVNAME_NOTSERVICED", "The requested server name is not serviced"},
    {-77, "SSSLERR_UNSENT_DATA", "Data remained unsent"},
    {-78, "SSSLERR_UNSENT_CLNOTIFY", "The close_notify alert could not be sent"},
    {-79, "SSSLERR_UNKNOWN_PARAM", "Unknown parameter"},
    {-80, "SSSLERR_BAD_X500DN_IN_CERT",
     "The peer's X.509 certificate contain a malformed, unsupported or empty distinguished name"},
    {-81, "SSSLERR_OWN_CERT_EXPIRED", "The own certificate has expired"},
    {-82, "SSSLERR_PSE_MISSING_PIN", "The PSE needs a PIN that was not supplied"},
    {-83, "SSSLERR_PSE_NOT_EXISTING", "The PSE does not exist"},
    {-84, "SSSLERR_BAD_CRED_BUNDLE", "Invalid CRED_BUNDLE supplied (caller programming error or memory corruption)"},
    {-85, "SSSLERR_CRED_BUNDLE_LIMIT", "The credential bundle is full"},
    {-86, "SSSLERR_MISSING_SESSION_CRED",
     "Caller Bug: no credential has been been configured for SSSL_HDL, can not start handshake"},
    {-87, "SSSLERR_BAD_PARAM_VALUE", "Invalid parameter value"},
    {-88, "SSSLERR_CRED_ROLE_MISMATCH", "The credential does not fit the session's role"},
    {-90, "SSSLERR_UNKNOWN_SESSION_PARAM", "Unknown session parameter"},
    {-91, "SSSLERR_INVALID_SESSION_PARAM", "Invalid session parameter value"},
    {-92, "SSSLERR_BUFFER_TOO_SMALL", "The supplied buffer is too small"},
    {-93, "SSSLERR_NO_IPADDR_NAME", "An IP address is not allowed as a name here"},
    {-94, "SSSLERR_NAME_TOO_LONG", "The name is too long"},
    {-95, "SSSLERR_BAD_SRVNAME", "The server name is invalid"},
    {-96, "SSSLERR_UNKNOWN_CRED_PARAM", "Unknown credential parameter"},
    {-97, "SSSLERR_BAD_CRED_PARAM", "Invalid credential parameter value"},
    {-98, "SSSLERR_BAD_ALPN_LIST", "Invalid ALPN protocol list"},
    {-100, "SSSLERR_NO_COMMON_CIPHERSUITE", "Client and server have no cipher suite in common"},
    {-101, "SSSLERR_PEER_CERT_EXPIRED", "The peer's certificate has expired"},
    {-102, "SSSLERR_PEER_CERT_UNTRUSTED", "The peer's certificate is not trusted"},
    {-103, "SSSLERR_HANDSHAKE_FAILURE", "The TLS handshake failed"},
    {-104, "SSSLERR_ALPN_NO_COMMON_PROTOCOL", "Client and server have no ALPN protocol in common"},
    {-105, "SSSLERR_ALPN_SERVER_ABORTED", "The server aborted the handshake over ALPN"},
    {-106, "SSSLERR_MISSING_CLIENT_CERT", "The client did not send a required certificate"},
    {-107, "SSSLERR_INAPPROPRIATE_FALLBACK", "Inappropriate protocol version fallback"},
    {-108, "SSSLERR_UNSUPP_PROTOCOL_VERSION", "Unsupported protocol version"},
    {-109, "SSSLERR_CLIENT_CERT_UNTRUSTED", "The client's certificate is not trusted"},
    {-110, "SSSLERR_CLIENT_CERT_EXPIRED", "The client's certificate has expired"},
    ALERT(-120, "SSSLERR_ALERT_UNEXPECTED_MESSAGE", "unexpected_message(10)"),
    ALERT(-121, "SSSLERR_ALERT_BAD_RECORD_MAC", "bad_record_mac(20)"),
    ALERT(-122, "SSSLERR_ALERT_HANDSHAKE_FAILURE", "handshake_failure(40)"),
    ALERT(-123, "SSSLERR_ALERT_BAD_CERTIFICATE", "bad_certificate(42)"),
    ALERT(-124, "SSSLERR_ALERT_UNSUPP_CERTIFICATE", "unsupported_certificate(43)"),
    ALERT(-125, "SSSLERR_ALERT_CERTIFICATE_REVOKED", "certificate_revoked(44)"),
    ALERT(-126, "SSSLERR_ALERT_CERTIFICATE_EXPIRED", "certificate_expired(45)"),
    ALERT(-127, "SSSLERR_ALERT_CERTIFICATE_UNKNOWN", "certificate_unknown(46)"),
    ALERT(-128, "SSSLERR_ALERT_ILLEGAL_PARAMETER", "illegal_parameter(47)"),
    ALERT(-129, "SSSLERR_ALERT_UNKNOWN_CA", "unknown_ca(48)"),
    ALERT(-130, "SSSLERR_ALERT_ACCESS_DENIED", "access_denied(49)"),
    ALERT(-131, "SSSLERR_ALERT_DECODE_ERROR", "decode_error(50)"),
    ALERT(-132, "SSSLERR_ALERT_DECRYPT_ERROR", "decrypt_error(51)"),
    ALERT(-133, "SSSLERR_ALERT_PROTOCOL_VERSION", "protocol_version(70)"),
    ALERT(-134, "SSSLERR_ALERT_INSUFF_SECURITY", "insufficient_security(71)"),
    ALERT(-135, "SSSLERR_ALERT_INTERNAL_ERROR", "internal_error(80)"),
    ALERT(-136, "SSSLERR_ALERT_INAPPROPRIATE_FB", "inappropriate_fallback(86)"),
    ALERT(-137, "SSSLERR_ALERT_MISSING_EXTENSION", "missing_extension(109)"),
    ALERT(-138, "SSSLERR_ALERT_UNRECOGNIZED_NAME", "unrecognized_name(112)"),
    ALERT(-139, "SSSLERR_ALERT_CERT_REQUIRED", "certificate_required(116)"),
    {-400, "SSSLRC_SNI_BLOCKLIST_MATCH", "(no error) hostname found on sni blocklist"},
    {-401, "SSSLRC_AUTOMAGIC_SNI_INACTIVE", "(no error) automagic adding of TLS extension SNI is not enabled"},
    {0, "QOR_O_K", "No error"},
    {0, nullptr, nullptr},
};

#undef ALERT

namespace {

// Has to hold the longest made-up name: 18 characters of prefix, up to 8 hex digits for a 32-bit
// code and the terminating zero, 27 bytes together. UnknownName passes this size to snprintf
// without knowing the real length of its buffer, so whoever calls it must supply at least this
// much.
constexpr int UNKNOWN_NAME_SIZE = 64;

// Returns the row of a code, or null when the table has none; the callers tell known from unknown
// codes by that alone. The numbers have gaps, for example -34, -35 and -99, so a code cannot serve
// as an index and the rows are compared one after the other. The result points into the constant
// table and needs no release.
const QORSSL_ERRORNAME *FindRow(SSSL_RC rc) {
    // The loop below starts at row 1, so this test is the one way to reach row 0. If another code
    // is ever put at the front of the table, this line has to change with it, or
    // SSSLERR_LIB_NOT_FOUND would be given the wrong name.
    if (rc == SSSLERR_LIB_NOT_FOUND)
        return &qorssl_errorname[0];
    // The end is recognised by the missing name and not by the code, because the end row's code 0
    // is also that of QOR_O_K just before it. For rc 0 the loop passes all the error rows and
    // returns the QOR_O_K row. A nameless row further up would hide everything behind it, and
    // without the end row the loop would run past the table. If a code were entered twice, the
    // first row would win.
    for (const QORSSL_ERRORNAME *row = &qorssl_errorname[1]; row->name != nullptr; ++row)
        if (row->code == rc)
            return row;
    // Reached for a code in one of the gaps, such as -99, and for any positive code. Callers must
    // test for null before they touch name or desc.
    return nullptr;
}

// The buffers are per thread: a name handed out to one thread is not
// overwritten by another thread's unknown code.
const char *UnknownName(char *buf, SSSL_RC rc) {
    // The cast gives %x the unsigned argument it expects, so a negative code shows in two's
    // complement: -99 becomes SSSLERR-Unknown-0xffffff9d. The 4 is a minimum width, not a limit: 5
    // becomes SSSLERR-Unknown-0x0005.
    std::snprintf(buf, UNKNOWN_NAME_SIZE, "SSSLERR-Unknown-0x%04x", static_cast<unsigned>(rc));
    // The caller's own buffer is handed back so that the call can stand as a value in the callers'
    // return expressions. They pass the pointer on, so the buffer has to outlive their return.
    return buf;
}

} // namespace

// Never returns null: a code without a row gets a made-up name. A name from the table is a literal
// and stays valid for the whole run. A made-up one lasts until this function meets the next
// unknown code on the same thread, or until the thread ends. Naming two unknown codes in one trace
// call would therefore print the same text twice; copy the first name before asking for the
// second.
const char *QorISSLErrorName(SSSL_RC rc) {
    // Static because its address goes to the caller; an automatic array would be gone on return.
    // It is written for unknown codes alone, so looking up a known code leaves an earlier made-up
    // name intact.
    static thread_local char unknown[UNKNOWN_NAME_SIZE];
    const QORSSL_ERRORNAME *row = FindRow(rc);
    return row != nullptr ? row->name : UnknownName(unknown, rc);
}

// Does the lookup of QorISSLErrorName and also hands out the description through desc. A single
// search serves both, so name and description come from the same row. A caller that wants just the
// name may pass null for desc.
const char *QorISSLErrorNameAndDesc(SSSL_RC rc, const char **desc) {
    // Separate from the buffer in QorISSLErrorName: a made-up name obtained here survives later
    // calls of that function, but not the next unknown code given to this one on the same thread.
    static thread_local char unknown[UNKNOWN_NAME_SIZE];
    const QORSSL_ERRORNAME *row = FindRow(rc);
    // An unknown code gets a placeholder instead of null, so that *desc can be printed without a
    // test; the rows FindRow can return all have a description. For -4 the caller gets "Memory
    // allocation failed", for -99 it gets "<?>".
    if (desc != nullptr)
        *desc = row != nullptr ? row->desc : "<?>";
    return row != nullptr ? row->name : UnknownName(unknown, rc);
}

// Wraps QorISSLErrorName in trace lines for entry and exit. It has no buffer of its own: an
// unknown code given to either function overwrites the made-up name the other one returned earlier
// on this thread.
const char *QorSSLErrorName(SSSL_RC rc) {
    // The code is traced as a number before the lookup, so the trace keeps the plain decimal value
    // even when the name turns out to be a made-up one in hex.
    QorISSLTrc(3, "->> %.64s(rc=%d)\n", "QorSSLErrorName", rc);
    const char *name = QorISSLErrorName(rc);
    // The exit line is handed to QorISSLTrc with level 1, so this test is what ties it to a
    // ct_level of 2 or more. Without it the call would be made on every lookup.
    if (ct_level >= 2)
        QorISSLTrc(1, "<<- %.64s()==%.128s\n", "QorSSLErrorName", name);
    return name;
}
