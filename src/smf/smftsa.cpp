// smftsa.cpp - the time-stamp request: the query from the crypto library,
// the authority's and the proxy's URLs, the connection (TLS and the proxy's
// tunnel for "https"), the HTTP/1.0 POST, the reply's checks, and the token
// embedded into the signature by the crypto library.
#include "smf/smftsa.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <strings.h>

#include "base/thr/thr.h"
#include "ni/nibufmsg.h"
#include "smf/hacodec.h"
#include "smf/ssf_internal.h"
#include "smf/smfwait_internal.h"
#include "text/sbconv.h"

namespace {

constexpr char kFunction[] = "SmfUtilTimestampRequest";
constexpr char kLowMemoryText[] =
    "A low-memory situation has occurred, therefore no call-specific error text is available; information about "
    "the incident are recorded in the developer trace";
constexpr char kReplyType[] = "application/timestamp-reply";
constexpr char kQueryType[] = "application/timestamp-query";
constexpr char kPseVariable[] = "RUVIDEZEVER_SSL_PSE";
constexpr char kAnonymousPse[] = "./QORSSL.pse";
constexpr SSSL_ROLE_T kRoleClient = 1, kRoleAnonymousClient = 3;
constexpr SSSL_AUTH_T kAuthUseClientCert = 3, kAuthAnonNoVerify = 4;

// One request at a time in the process.
THR_CS smfUtilThreadMutex;

#define TSA_TRACE(level, ...) (smfUtilTraceLineNumber = __LINE__, SmfUtilTrace(level, ex.messages, __VA_ARGS__))

// What one request holds while it runs.
struct Exchange {
    SmfUtilTimestampRequestType *request;
    SmfUtilMessageType *messages;
    SsfLibType *lib;
    unsigned char *query = nullptr; // the crypto library's
    uint32_t queryLength = 0;
    SmfUtilURLComponents *tsa = nullptr, *proxy = nullptr;
    char *tsaClean = nullptr, *proxyClean = nullptr;
    char *credentials = nullptr; // Base64 of user:password
    char *header = nullptr, *header7 = nullptr;
    char *contentType = nullptr;
    unsigned char *reply = nullptr;
    uint64_t replyLength = 0;
    bool useSSL = false, clientPse = false;
    bool niStarted = false, sslStarted = false;
    NI_HDL handle = -1;
    SSSL_HDL session = nullptr;
};

uint32_t Length(const char *text) { return text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0; }
const char *OrNull(const char *text) { return text != nullptr ? text : "<NULL>"; }
// A negative length counts as none, so that the library is never told of
// bytes that are not there.
uint32_t SignatureLength(const SmfUtilTimestampRequestType &r) {
    return r.signatureLength > 0 ? static_cast<uint32_t>(r.signatureLength) : 0;
}

void FreeText(char *&text) {
    if (text != nullptr)
        SmfUtilFree(text, __LINE__);
    text = nullptr;
}

// A new text from the allocator; NULL when memory ran out.
char *Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
char *Format(const char *format, ...) {
    va_list args;
    va_start(args, format);
    char *text = SmfUtilVFormat([](size_t needed) { return static_cast<int32_t>(needed); }, format, args);
    va_end(args);
    return text;
}

int32_t BuildQuery(Exchange &ex) {
    const SmfUtilTimestampRequestType &r = *ex.request;
    if (ex.lib == nullptr || ex.lib->functions[SSF_SLOT_SsfGetTimeStampReq] == nullptr) {
        TSA_TRACE(SMFUTIL_TRACE_ERROR, "QORCRYPTOLIB does not contain function \"SsfGetTimeStampReq()\"");
        return SMFTSA_CRYPTO;
    }
    const SSF_RC rc =
        SsfLibGetTimeStampReq(ex.lib, r.signatureFormat, Length(r.signatureFormat), r.hashAlgorithm,
                              Length(r.hashAlgorithm), 1, r.signature, SignatureLength(r), &ex.query, &ex.queryLength);
    if (rc != 0) {
        TSA_TRACE(SMFUTIL_TRACE_ERROR, "SsfLibGetTimeStampReq() == %d", rc);
        SmfUtilTraceSsfError(ex.messages, ex.lib, rc);
        return SMFTSA_CRYPTO;
    }
    SmfUtilWriteBinaryToFile(ex.messages, r.signature, SignatureLength(r), "signature_for_timestamp_request",
                             "Signature for which the timestamp request is created");
    SmfUtilWriteBinaryToFile(ex.messages, ex.query, ex.queryLength, "timestamp_request", "Timestamp request");
    return 0;
}

int32_t SplitUrls(Exchange &ex) {
    const SmfUtilTimestampRequestType &r = *ex.request;
    if (r.tsaUrl == nullptr) {
        TSA_TRACE(SMFUTIL_TRACE_ERROR, "API usage error: URL for host not given");
        return SMFTSA_USAGE;
    }
    int32_t rc = SmfUtilSplitURL(ex.messages, r.tsaUrl, &ex.tsa, &ex.tsaClean);
    if (rc != 0)
        return rc;
    ex.useSSL = strcasecmp(ex.tsa->scheme, "https") == 0;
    if (!ex.useSSL && strcasecmp(ex.tsa->scheme, "http") != 0) {
        TSA_TRACE(SMFUTIL_TRACE_ERROR, "Host-URL \"%s\" specifies an unsupported scheme \"%s\"", ex.tsaClean,
                  ex.tsa->scheme);
        return SMFTSA_SCHEME;
    }
    if (r.proxyUrl == nullptr)
        return 0;
    rc = SmfUtilSplitURL(ex.messages, r.proxyUrl, &ex.proxy, &ex.proxyClean);
    if (rc != 0)
        return rc;
    if (strcasecmp(ex.proxy->scheme, "http") != 0) {
        TSA_TRACE(SMFUTIL_TRACE_ERROR, "Proxy-URL \"%s\" specifies an unsupported scheme \"%s\"", r.proxyUrl,
                  ex.proxy->scheme);
        return SMFTSA_SCHEME;
    }
    if (ex.proxy->user != nullptr || ex.proxy->password != nullptr) {
        TSA_TRACE(SMFUTIL_TRACE_ERROR,
                  "Proxy URL \"%s\" specifies user/password; this code does not support proxy authentication",
                  ex.proxyClean);
        return SMFTSA_USAGE;
    }
    return 0;
}

// Starts the network layer once for the request, for the lookup of a
// port's name and for the connect; Close ends it.
int32_t StartNetwork(Exchange &ex) {
    if (ex.niStarted)
        return 0;
    const NI_RC started = NiInit();
    if (started != 0) {
        TSA_TRACE(SMFUTIL_TRACE_ERROR, "NiInit() == %d (%s)", started, NiErrStr(started));
        return SMFTSA_NETWORK;
    }
    ex.niStarted = true;
    return 0;
}

// A host is a name or an address, an IPv6 address in brackets; after the
// "]" only the port may follow, which the split has already taken.  An
// empty host, "[]" or text behind the "]" could reach no peer.  `url`
// names the URL whose host it is.
int32_t CheckHost(Exchange &ex, const SmfUtilURLComponents *parts, const char *which, const char *url) {
    if (parts == nullptr)
        return 0;
    const char *host = parts->host;
    if (host[0] == '\0') {
        TSA_TRACE(SMFUTIL_TRACE_ERROR, "%s \"%s\" names no host", which, url);
        return SMFTSA_BAD_URL;
    }
    if (host[0] != '[')
        return 0;
    const char *close = std::strchr(host, ']'); // the split found one
    if (close == host + 1) {
        TSA_TRACE(SMFUTIL_TRACE_ERROR, "%s \"%s\" names no address between \"[\" and \"]\"", which, url);
        return SMFTSA_BAD_URL;
    }
    if (close[1] != '\0') {
        TSA_TRACE(SMFUTIL_TRACE_ERROR,
                  "%s \"%s\" has \"%s\" after the \"]\" of its host, where only \":\" and a port may follow", which,
                  url, close + 1);
        return SMFTSA_BAD_URL;
    }
    return 0;
}

// A port is a number from 1 to 65535 or, beginning with a letter, the name
// of a service that the network layer's lookup knows, as the connect will
// look it up; anything else (none after the colon, 0, 65536, "-1", "80x",
// a name no service has) could reach no peer.  Only a name is looked up.
// `url` names the URL whose port it is.
int32_t CheckPort(Exchange &ex, const SmfUtilURLComponents *parts, const char *which, const char *url) {
    const char *port = parts != nullptr ? parts->port : nullptr;
    if (port == nullptr)
        return 0;
    constexpr char kRule[] = "a port is a number from 1 to 65535 or a service's name";
    if (std::isalpha(static_cast<unsigned char>(port[0]))) {
        const int32_t started = StartNetwork(ex);
        if (started != 0)
            return started;
        uint16_t number = 0;
        const NI_RC found = NiServToNo(port, &number);
        if (found == 0)
            return 0;
        TSA_TRACE(SMFUTIL_TRACE_ERROR,
                  "%s \"%s\" names the port \"%s\", which is no service that the system knows (%s): %s", which, url,
                  port, NiErrStr(found), kRule);
        return SMFTSA_BAD_URL;
    }
    // Digits alone; a number too large for strtoul is out of range too.
    if (port[0] != '\0' && port[std::strspn(port, "0123456789")] == '\0') {
        const unsigned long value = std::strtoul(port, nullptr, 10);
        if (value >= 1 && value <= 65535)
            return 0;
    }
    TSA_TRACE(SMFUTIL_TRACE_ERROR, "%s \"%s\" names the port \"%s\": %s", which, url, port, kRule);
    return SMFTSA_BAD_URL;
}

// The Base64 text of "user:password" for Basic authentication, made before
// any connection so that unusable credentials never reach the network.
int32_t EncodeCredentials(Exchange &ex) {
    if (ex.tsa->user == nullptr || ex.tsa->password == nullptr)
        return 0;
    const uint32_t userLength = Length(ex.tsa->user), passwordLength = Length(ex.tsa->password);
    const uint32_t joinedLength = userLength + 1 + passwordLength;
    char *joined = static_cast<char *>(SmfUtilAlloc(SMFUTIL_CHARACTERS, 0, joinedLength + 1, __LINE__));
    if (joined == nullptr)
        return SMFTSA_NO_MEMORY;
    UcnToA7nSubst(joined, ex.tsa->user, static_cast<int>(userLength), '@');
    joined[userLength] = ':';
    UcnToA7nSubst(joined + userLength + 1, ex.tsa->password, static_cast<int>(passwordLength), '@');
    joined[joinedLength] = '\0';
    int32_t rc = 0;
    // "@" stands for every character outside 7-bit ASCII; a user's own "@"
    // would not survive the URL either.
    if (std::strchr(joined, '@') != nullptr) {
        TSA_TRACE(SMFUTIL_TRACE_ERROR,
                  "URL includes username/password which leave the pure ASCII character set. This simple HTTP client "
                  "code cannot handle such complex stuff. Contact the server administrator and let her give you "
                  "username and password in ASCII only.");
        rc = SMFTSA_BAD_URL;
    } else {
        const uint64_t room = 4 * ((static_cast<uint64_t>(joinedLength) + 2) / 3);
        ex.credentials =
            static_cast<char *>(SmfUtilAlloc(SMFUTIL_CHARACTERS, 0, static_cast<uint32_t>(room) + 1, __LINE__));
        uint64_t written = 0;
        if (ex.credentials == nullptr) {
            rc = SMFTSA_NO_MEMORY;
        } else if (const int32_t b64 = haEncBase64UC(reinterpret_cast<const uint8_t *>(joined), joinedLength, HA_B64_UC,
                                                     0, nullptr, ex.credentials, room, &written);
                   b64 != HA_B64_OK) {
            TSA_TRACE(SMFUTIL_TRACE_ERROR, "haEncBase64UC() == %d", b64);
            rc = SMFTSA_BASE64;
        } else {
            ex.credentials[written] = '\0';
        }
    }
    SmfUtilFree(joined, __LINE__);
    return rc;
}

// Names the SSL PSE that the start of the SSL layer could not use, and
// where it comes from, in front of the layer's own words.
void ExplainPse(Exchange &ex, SSSL_RC rc, const char *pse) {
    const char *why = rc == SSSLERR_PSE_NOT_EXISTING  ? "it does not exist"
                      : rc == SSSLERR_PSE_MISSING_PIN ? "it needs a PIN, which the time-stamp client has none for"
                      : rc == SSSLERR_PSE_ERROR       ? "it cannot be used"
                                                      : nullptr;
    if (why == nullptr)
        return;
    if (ex.clientPse)
        TSA_TRACE(SMFUTIL_TRACE_ERROR,
                  "Host-URL \"%s\" is https, for which the time-stamp client needs the SSL PSE \"%s\" that %s "
                  "names: %s",
                  ex.tsaClean, pse, kPseVariable, why);
    else
        TSA_TRACE(SMFUTIL_TRACE_ERROR,
                  "Host-URL \"%s\" is https, for which the time-stamp client needs the SSL PSE \"%s\" in the "
                  "directory that signs (or a PSE that %s names): %s",
                  ex.tsaClean, kAnonymousPse, kPseVariable, why);
}

// Starts the SSL layer of an https authority, which opens the SSL PSE: done
// with the URLs' checks, so that a PSE that cannot work is known before any
// connection.
int32_t StartSSL(Exchange &ex) {
    if (smftrace != nullptr)
        QorSSLSetTraceFile(smftrace);
    const char *pse = std::getenv(kPseVariable);
    qorssl_init_params params;
    std::memset(&params, 0, sizeof params);
    params.size = sizeof params;
    ex.clientPse = pse != nullptr;
    if (ex.clientPse) {
        params.cred_mask = 2;
        params.client_pse = pse;
    } else {
        params.cred_mask = 4;
        params.anon_pse = kAnonymousPse;
    }
    ex.sslStarted = true; // ended whatever the start answers
    const SSSL_RC rc = QorSSLInit(0, &params, nullptr);
    if (rc != 0) {
        TSA_TRACE(SMFUTIL_TRACE_ERROR, "Error in SSL initialization: QorSSLInit() == %d (%s)", rc, QorSSLErrorName(rc));
        ExplainPse(ex, rc, pse);
        return rc == SSSLERR_LIB_NOT_FOUND ? SMFTSA_SSL_NO_LIB : SMFTSA_SSL;
    }
    return 0;
}

// Starts the connect of a raw, buffered handle without waiting.  The
// network layer turns a host text into an IPv6 address only where IPv6 is
// on for the whole process (QOR_IPv6_ACTIVE, NI_USEIPv6), but connects to
// an address over an IPv6 socket whatever that setting: so an IPv6 address
// that the URL writes in brackets is connected by its address while IPv6
// is off, and reaches what listens there.
NI_RC StartConnect(const char *host, bool bracketed, const char *port, NI_HDL *handle) {
    NI_NODEADDR address;
    unsigned char ipv6 = 0;
    if (!bracketed || NiIsIPv6Activated() || NiIsStrValidIpAddr(host, &ipv6) != 0 || ipv6 == 0)
        return NiHandleEx(host, port, NI_PROTO_FAM_UNSPEC, NI_RAW_IO, 1, 0, tf, handle);
    uint16_t number = 0;
    NI_RC rc = NiServToNo(port, &number);
    if (rc == 0)
        rc = NiStrToAddr(&address, host);
    if (rc == 0)
        rc = NiHandleForAddrEx(&address, number, NI_PROTO_FAM_IPv6, NI_RAW_IO, 1, 0, tf, handle);
    return rc;
}

// Starts the connect without waiting and waits for it in slices, as for
// every other wait of the request: a peer that never answers the connect
// must not hold off a signal that ends the program.  Only a buffered
// handle's connect may stay pending, so the handle is buffered until it is
// connected and then becomes the plain raw handle that the request uses.
NI_RC ConnectInSlices(const char *host, bool bracketed, const char *port, NI_HDL *handle) {
    NI_RC rc = StartConnect(host, bracketed, port, handle);
    while (rc == NIECONN_PENDING) {
        if (SmfWaitOver())
            return NIETIMEOUT;
        rc = NiBufCheckPendingConn(*handle, SmfWaitSlice());
        if (rc == NIETIMEOUT)
            rc = NIECONN_PENDING;
    }
    if (rc != 0)
        return rc;
    const uint32_t unbuffered = NI_BUFSTAT_OFF;
    return NiSetHdlParam(*handle, NIHP_BUFSTAT, &unbuffered);
}

int32_t Connect(Exchange &ex) {
    const int32_t started = StartNetwork(ex);
    if (started != 0)
        return started;
    const SmfUtilURLComponents *peer = ex.proxy != nullptr ? ex.proxy : ex.tsa;
    const char *port = peer->port != nullptr ? peer->port : ex.useSSL ? "443" : "80";
    // The network interface takes an IPv6 address without the URL's brackets.
    const size_t length = std::strlen(peer->host);
    const bool bracketed = length >= 2 && peer->host[0] == '[' && peer->host[length - 1] == ']';
    const std::string host = bracketed ? std::string(peer->host + 1, length - 2) : std::string(peer->host);
    const NI_RC rc = ConnectInSlices(host.c_str(), bracketed, port, &ex.handle);
    if (rc != 0) {
        TSA_TRACE(SMFUTIL_TRACE_ERROR, "Connection to host/proxy failed: NiRawHandle(\"%s\",%s) == %d (%s)", peer->host,
                  port, rc, NiErrStr(rc));
        return SMFTSA_NETWORK; // a handle still connecting is closed with the rest
    }
    TSA_TRACE(SMFUTIL_TRACE_2, "Connected to host/proxy \"%s\"", peer->host);
    return 0;
}

// Writes all bytes over TLS or the plain connection; `what` names them in
// the messages.
int32_t Write(Exchange &ex, bool overSSL, const char *what, const char *data, uint32_t length, uint32_t *written) {
    *written = 0;
    if (overSSL) {
        int32_t count = 0;
        const SSSL_RC rc = QorSSLWrite(ex.session, data, static_cast<int32_t>(length), SmfWaitLeft(), &count);
        if (rc != 0) {
            TSA_TRACE(SMFUTIL_TRACE_ERROR, "Writing %s failed: QorSSLWrite(%d) == %d (%s)", what,
                      static_cast<int>(length), rc, QorSSLErrorName(rc));
            return SMFTSA_SSL;
        }
        *written = static_cast<uint32_t>(count);
        return 0;
    }
    NI_RC rc = 0;
    // In slices, each given the rest of the bytes, until all are written or
    // the request's time is up.
    while (*written < length) {
        uint32_t count = 0;
        rc = NiRawWrite(ex.handle, data + *written, static_cast<int>(length - *written), SmfWaitSlice(), &count);
        *written += count;
        if (rc != 0 && (rc != NIETIMEOUT || SmfWaitOver()))
            break;
        rc = 0;
    }
    if (rc != 0) {
        TSA_TRACE(SMFUTIL_TRACE_ERROR, "Writing %s failed: NiRawWrite(%d) == %d (%s)", what, static_cast<int>(length),
                  rc, NiErrStr(rc));
        return SMFTSA_NETWORK;
    }
    return 0;
}

// "CONNECT host:port" to the proxy in clear text, and its answer, which
// must be 200 without a body.
int32_t OpenTunnel(Exchange &ex) {
    // An IPv6 literal needs its brackets, or its colons run into the port's.
    const bool literal6 = std::strchr(ex.tsa->host, ':') != nullptr && ex.tsa->host[0] != '[';
    char *line = Format("CONNECT %s%s%s:%s HTTP/1.0\r\n\r\n", literal6 ? "[" : "", ex.tsa->host, literal6 ? "]" : "",
                        ex.tsa->port != nullptr ? ex.tsa->port : "443");
    if (line == nullptr)
        return SMFTSA_NO_MEMORY;
    TSA_TRACE(SMFUTIL_TRACE_3, "Sending proxy request:\n%s", line);
    const uint32_t length = Length(line);
    UcnToA7n(line, line, static_cast<int>(length));
    TSA_TRACE(SMFUTIL_TRACE_3, "Data given to NiRawWrite for proxy request:");
    SmfUtilHextrace(ex.messages, line, length);
    uint32_t written = 0;
    int32_t rc = Write(ex, false, "proxy request", line, length, &written);
    FreeText(line);
    if (rc != 0)
        return rc;
    TSA_TRACE(SMFUTIL_TRACE_3, "Written %d bytes for proxy request", static_cast<int>(written));
    TSA_TRACE(SMFUTIL_TRACE_3, "Beginning to read data from partner");
    return SmfUtilHTTPResponseRead(ex.messages, 0, ex.handle, nullptr, nullptr, nullptr, nullptr);
}

// Calls of the SSL layer that fail with result 9 and a message that names
// the call.
int32_t SessionCall(Exchange &ex, SSSL_RC rc, const char *call) {
    if (rc == 0)
        return 0;
    TSA_TRACE(SMFUTIL_TRACE_ERROR, "Error in SSL: %s == %d (%s)", call, rc, QorSSLErrorName(rc));
    return SMFTSA_SSL;
}

int32_t StartSession(Exchange &ex) {
    SSSL_RC rc = QorSSLSessionInit(&ex.session, ex.clientPse ? kRoleClient : kRoleAnonymousClient,
                                   ex.clientPse ? kAuthUseClientCert : kAuthAnonNoVerify);
    if (rc != 0) {
        TSA_TRACE(SMFUTIL_TRACE_ERROR, "Error in SSL session initialization: QorSSLSessionInit() == %d (%s)", rc,
                  QorSSLErrorName(rc));
        ex.session = nullptr;
        return SMFTSA_SSL;
    }
    int32_t result = SessionCall(ex, QorSSLSetNiHdl(ex.session, ex.handle), "QorSSLSetNiHdl()");
    if (result == 0 && ex.proxy != nullptr)
        result = OpenTunnel(ex);
    if (result == 0 && (rc = QorSSLSetTargetHostname(ex.session, ex.tsa->host)) != 0) {
        TSA_TRACE(SMFUTIL_TRACE_ERROR, "Error in SSL: QorSSLSetTargetHostname(%s) == %d (%s)", ex.tsa->host, rc,
                  QorSSLErrorName(rc));
        result = SMFTSA_SSL;
    }
    // An anonymous client does not match the server's name.
    if (result == 0 && !ex.clientPse)
        result = SessionCall(ex, QorSSLTargetMatchParam(ex.session, "NONE"), "QorSSLTargetMatchParam()");
    if (result == 0)
        result = SessionCall(ex, QorSSLSetStartTimeLimit(ex.session, SmfWaitLeft()), "QorSSLSetStartTimeLimit()");
    if (result == 0)
        result = SessionCall(ex, QorSSLSessionStart(ex.session), "QorSSLSessionStart()");
    return result;
}

int32_t BuildHeader(Exchange &ex) {
    const char *target = ex.proxy != nullptr ? ex.tsaClean : ex.tsa->path != nullptr ? ex.tsa->path : "/";
    char *authorization =
        ex.credentials != nullptr ? Format("Authorization: Basic %s\r\n", ex.credentials) : Format("%s", "");
    if (authorization == nullptr)
        return SMFTSA_NO_MEMORY;
    ex.header = Format("%s %s HTTP/1.0\r\nUser-Agent: QOR\r\nAccept-Encoding: \r\n"
                       "Accept: %s\r\n%sContent-Type: %s\r\nContent-Length: %d\r\n\r\n",
                       "POST", target, kReplyType, authorization, kQueryType, static_cast<int>(ex.queryLength));
    FreeText(authorization);
    return ex.header != nullptr ? 0 : SMFTSA_NO_MEMORY;
}

int32_t SendRequest(Exchange &ex) {
    int32_t rc = BuildHeader(ex);
    if (rc != 0)
        return rc;
    TSA_TRACE(SMFUTIL_TRACE_3, "Sending header fields:\n%s", ex.header);
    const uint32_t length = Length(ex.header);
    ex.header7 = static_cast<char *>(SmfUtilAlloc(SMFUTIL_CHARACTERS, 0, length + 1, __LINE__));
    if (ex.header7 == nullptr)
        return SMFTSA_NO_MEMORY;
    UcnToA7n(ex.header7, ex.header, static_cast<int>(length));
    ex.header7[length] = '\0';
    TSA_TRACE(SMFUTIL_TRACE_3, "Data given to NiRawWrite/QorSSLWrite for header:");
    SmfUtilHextrace(ex.messages, ex.header7, length);
    uint32_t written = 0;
    if ((rc = Write(ex, ex.useSSL, "header", ex.header7, length, &written)) != 0)
        return rc;
    TSA_TRACE(SMFUTIL_TRACE_3, "Written %d bytes for header to \"%s\"", static_cast<int>(written), ex.tsaClean);
    if (ex.queryLength == 0)
        return 0;
    TSA_TRACE(SMFUTIL_TRACE_3, "Data given to NiRawWrite/QorSSLWrite for body:");
    SmfUtilHextrace(ex.messages, ex.query, ex.queryLength);
    if ((rc = Write(ex, ex.useSSL, "body", reinterpret_cast<const char *>(ex.query), ex.queryLength, &written)) != 0)
        return rc;
    TSA_TRACE(SMFUTIL_TRACE_3, "Written %d bytes for body to \"%s\"", static_cast<int>(written), ex.tsaClean);
    return 0;
}

int32_t ReadReply(Exchange &ex) {
    TSA_TRACE(SMFUTIL_TRACE_3, "Beginning to read data from partner");
    const int32_t rc = SmfUtilHTTPResponseRead(ex.messages, ex.useSSL ? 1 : 0, ex.handle, ex.session, &ex.contentType,
                                               &ex.replyLength, &ex.reply);
    if (rc != 0)
        return rc;
    if (ex.contentType == nullptr) {
        TSA_TRACE(SMFUTIL_TRACE_ERROR,
                  "Server response does not specify content type, but \"%s\" is expected to be found", kReplyType);
        return SMFTSA_CONTENT_TYPE;
    }
    if (strcasecmp(ex.contentType, kReplyType) != 0) {
        TSA_TRACE(SMFUTIL_TRACE_ERROR,
                  "Server response specifies content type in header as \"%s\", but \"%s\" is expected to be found",
                  ex.contentType, kReplyType);
        return SMFTSA_CONTENT_TYPE;
    }
    TSA_TRACE(SMFUTIL_TRACE_2, "Read proper response of %d bytes", static_cast<int>(ex.replyLength));
    return 0;
}

// What the URLs decide without a connection: their form, their hosts, their
// ports (a port's name looked up), the credentials and, for https, the SSL
// layer with its PSE.
int32_t CheckUrls(Exchange &ex) {
    int32_t rc = SplitUrls(ex);
    if (rc == 0)
        rc = CheckHost(ex, ex.tsa, "Host-URL", ex.tsaClean);
    if (rc == 0)
        rc = CheckHost(ex, ex.proxy, "Proxy-URL", ex.proxyClean);
    if (rc == 0)
        rc = CheckPort(ex, ex.tsa, "Host-URL", ex.tsaClean);
    if (rc == 0)
        rc = CheckPort(ex, ex.proxy, "Proxy-URL", ex.proxyClean);
    if (rc == 0)
        rc = EncodeCredentials(ex);
    if (rc == 0 && ex.useSSL)
        rc = StartSSL(ex);
    return rc;
}

// Steps from the query to the checked reply; the first failure ends them.
int32_t Converse(Exchange &ex) {
    int32_t rc = BuildQuery(ex);
    if (rc == 0)
        rc = CheckUrls(ex);
    if (rc == 0)
        rc = Connect(ex);
    if (rc == 0 && ex.useSSL)
        rc = StartSession(ex);
    if (rc == 0)
        rc = SendRequest(ex);
    if (rc == 0)
        rc = ReadReply(ex);
    return rc;
}

// Texts, the session, the connection and both layers, whatever happened.
void Close(Exchange &ex) {
    SmfUtilReleaseURLComponents(ex.tsa);
    SmfUtilReleaseURLComponents(ex.proxy);
    ex.tsa = ex.proxy = nullptr;
    FreeText(ex.tsaClean);
    FreeText(ex.proxyClean);
    FreeText(ex.header);
    FreeText(ex.header7);
    FreeText(ex.credentials);
    FreeText(ex.contentType);
    if (ex.session != nullptr)
        QorSSLSessionDone(&ex.session);
    if (ex.handle >= 0)
        NiCloseHandle(ex.handle);
    ex.handle = -1;
    if (ex.sslStarted)
        QorSSLDone();
    if (ex.niStarted)
        NiExit();
}

// The reply embedded into the signature; the result signature goes to the
// request.
int32_t AddReply(Exchange &ex) {
    SmfUtilTimestampRequestType &r = *ex.request;
    const auto replyLength = static_cast<uint32_t>(ex.replyLength);
    SmfUtilWriteBinaryToFile(ex.messages, ex.reply, replyLength, "timestamp_response", "Timestamp response");
    if (ex.lib->functions[SSF_SLOT_SsfAddTimeStampResp] == nullptr) {
        TSA_TRACE(SMFUTIL_TRACE_ERROR, "QORCRYPTOLIB does not contain function \"SsfAddTimeStampResp()\"");
        return SMFTSA_CRYPTO;
    }
    SigRcpSsfInfo *signer = nullptr;
    unsigned char *stamped = nullptr;
    uint32_t stampedLength = 0;
    const SSF_RC rc =
        SsfLibAddTimeStampResp(ex.lib, r.signatureFormat, Length(r.signatureFormat), r.signature, SignatureLength(r),
                               ex.query, ex.queryLength, ex.reply, replyLength, r.signerPse, Length(r.signerPse),
                               r.psePin, Length(r.psePin), &signer, &stamped, &stampedLength);
    int32_t result = 0;
    if (signer != nullptr && signer->id != nullptr && signer->idLength > 0) {
        char *id = Format("%.*s", static_cast<int>(signer->idLength), signer->id);
        if (id != nullptr)
            TSA_TRACE(SMFUTIL_TRACE_2, "Timestamp signer info: RcpId = \"%s\", uResult = %d", id, signer->result);
        FreeText(id);
    }
    if (rc == SSF_API_BAD_TSA_CERT) {
        // The library's reason names the authority's certificate and what to
        // add to the key; the call and the code's name add nothing to act on.
        TSA_TRACE(SMFUTIL_TRACE_2, "SsfLibAddTimeStampResp() == %d", rc);
        SmfUtilTraceSsfReason(ex.messages, ex.lib, rc);
        result = SMFTSA_CRYPTO;
    } else if (rc != 0) {
        TSA_TRACE(SMFUTIL_TRACE_ERROR, "SsfLibAddTimeStampResp() == %d", rc);
        SmfUtilTraceSsfError(ex.messages, ex.lib, rc);
        result = SMFTSA_CRYPTO;
    } else {
        SmfUtilWriteBinaryToFile(ex.messages, stamped, stampedLength, "signature_with_timestamp",
                                 "Signature with embedded timestamp");
        if (r.resultSignature != nullptr)
            SmfUtilFree(r.resultSignature, __LINE__);
        r.resultSignatureLength = 0;
        r.resultSignature = static_cast<unsigned char *>(SmfUtilAlloc(SMFUTIL_BYTES, stampedLength, 0, __LINE__));
        if (r.resultSignature == nullptr) {
            result = SMFTSA_NO_MEMORY;
        } else {
            if (stampedLength > 0)
                std::memcpy(r.resultSignature, stamped, stampedLength);
            r.resultSignatureLength = stampedLength;
        }
    }
    if (stamped != nullptr)
        SsfLibDELSsfOctetstring(ex.lib, &stamped, &stampedLength);
    if (signer != nullptr)
        SsfLibDELSigRcpSsfInfo(ex.lib, &signer);
    return result;
}

void StoreResult(Exchange &ex, int32_t rc) {
    SmfUtilResultType &result = *ex.request->result;
    if (result.message != nullptr && result.message != kLowMemoryText)
        SmfUtilFree(result.message, __LINE__);
    result.message = nullptr;
    bool stored = !smfUtilMemoryCheckLowmem;
    if (stored && ex.messages->text != nullptr) {
        result.message = Format("%s", ex.messages->text);
        stored = result.message != nullptr;
    }
    if (ex.messages->text != nullptr)
        SmfUtilFree(ex.messages->text, __LINE__);
    ex.messages->text = nullptr;
    ex.messages->capacity = 0;
    if (stored) {
        result.code = rc;
    } else {
        result.code = SMFTSA_NO_MEMORY;
        result.message = const_cast<char *>(kLowMemoryText);
    }
    TSA_TRACE(SMFUTIL_TRACE_2, "Exiting function \"%s\" with return code %d (message: %s)", kFunction, result.code,
              result.message != nullptr ? result.message : "<No message available>");
}

void Run(Exchange &ex) {
    const SmfUtilTimestampRequestType &r = *ex.request;
    TSA_TRACE(SMFUTIL_TRACE_2, "Entering function \"%s\"", kFunction);
    TSA_TRACE(SMFUTIL_TRACE_3,
              "Input data::\nSignature Length        : %d\nSignature PSE Path      : %s\nSignature PSE Password  : "
              "%s\nTimestamp Authority URL : Not traced here, might contain password; check trace of method "
              "SmfUtilSplitURL()\nHTTP Proxy URL          : %s",
              r.signatureLength, OrNull(r.signerPse), r.psePin != nullptr ? "<Present>" : "<NULL>", OrNull(r.proxyUrl));
    TSA_TRACE(SMFUTIL_TRACE_3, "Input signature:\n");
    SmfUtilHextrace(ex.messages, r.signature, SignatureLength(r));
    SmfWaitStart(r.timeLimit);
    int32_t rc = Converse(ex);
    Close(ex);
    SmfWaitEnd();
    if (rc != 0)
        TSA_TRACE(SMFUTIL_TRACE_ERROR, "Timestamp request failed");
    else
        rc = AddReply(ex);
    if (ex.query != nullptr)
        SsfLibDELSsfOctetstring(ex.lib, &ex.query, &ex.queryLength);
    if (ex.reply != nullptr)
        SmfUtilFree(ex.reply, __LINE__);
    ex.reply = nullptr;
    if (rc == 0) {
        TSA_TRACE(SMFUTIL_TRACE_3, "Output data::\nSignature with timestamp length : %d",
                  static_cast<int>(r.resultSignatureLength));
        TSA_TRACE(SMFUTIL_TRACE_3, "Output signature with timestamp:\n");
        SmfUtilHextrace(ex.messages, r.resultSignature, r.resultSignatureLength);
    }
    StoreResult(ex, rc);
}

} // namespace

SmfUtilTimestampRequestType *SmfUtilTimestampRequestAPIGet() {
    smfUtilMemoryCheckError = false;
    smfUtilMemoryCheckLowmem = false;
    auto *holder =
        static_cast<SmfUtilMessageType *>(SmfUtilAlloc(SMFUTIL_BYTES, sizeof(SmfUtilMessageType), 0, __LINE__));
    auto *result =
        static_cast<SmfUtilResultType *>(SmfUtilAlloc(SMFUTIL_BYTES, sizeof(SmfUtilResultType), 0, __LINE__));
    auto *request = static_cast<SmfUtilTimestampRequestType *>(
        SmfUtilAlloc(SMFUTIL_BYTES, sizeof(SmfUtilTimestampRequestType), 0, __LINE__));
    if (holder == nullptr || result == nullptr || request == nullptr) {
        for (void *made : {static_cast<void *>(holder), static_cast<void *>(result), static_cast<void *>(request)})
            if (made != nullptr)
                SmfUtilFree(made, __LINE__);
        return nullptr;
    }
    *holder = {};
    *result = {0, nullptr, holder};
    *request = {};
    request->result = result;
    return request;
}

void SmfUtilTimestampRequestAPIRelease(SmfUtilTimestampRequestType *request) {
    if (request == nullptr)
        return;
    if (SmfUtilResultType *result = request->result) {
        if (result->message != nullptr && result->message != kLowMemoryText)
            SmfUtilFree(result->message, __LINE__);
        if (result->messages != nullptr) {
            if (result->messages->text != nullptr)
                SmfUtilFree(result->messages->text, __LINE__);
            SmfUtilFree(result->messages, __LINE__);
        }
        SmfUtilFree(result, __LINE__);
    }
    if (request->resultSignature != nullptr)
        SmfUtilFree(request->resultSignature, __LINE__);
    SmfUtilFree(request, __LINE__);
}

void SmfUtilTimestampCheckUrls(SmfUtilTimestampRequestType *request) {
    if (request == nullptr || request->result == nullptr || request->result->messages == nullptr)
        return;
    ThrCSLock(&smfUtilThreadMutex);
    Exchange ex{request, request->result->messages, request->library};
    const int32_t rc = CheckUrls(ex);
    Close(ex);
    if (rc != 0)
        TSA_TRACE(SMFUTIL_TRACE_ERROR, "Timestamp request failed");
    StoreResult(ex, rc);
    ThrCSUnlock(&smfUtilThreadMutex);
}

void SmfUtilTimestampRequest(SmfUtilTimestampRequestType *request) {
    if (request == nullptr || request->result == nullptr || request->result->messages == nullptr)
        return;
    ThrCSLock(&smfUtilThreadMutex);
    Exchange ex{request, request->result->messages, request->library};
    Run(ex);
    ThrCSUnlock(&smfUtilThreadMutex);
}
