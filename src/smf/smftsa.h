// smftsa.h - the time-stamp client: a PKCS#7 signature goes out as an
// RFC 3161 query over HTTP/1.0 (plain, or TLS for "https"), directly or
// through an HTTP proxy, and comes back with the authority's token embedded.
//
// Contract: one request record per call, made by
// SmfUtilTimestampRequestAPIGet and released by
// SmfUtilTimestampRequestAPIRelease; the caller fills the inputs, calls
// SmfUtilTimestampRequest and reads the result record and, on code 0, the
// result signature, which the record owns.  Requests run one at a time in
// the process; the network interface and the SSL layer are started and
// stopped inside each call.  Failures are result codes (below) with the
// message chain of smfutil.h, newest message first.
#ifndef SMF_SMFTSA_H
#define SMF_SMFTSA_H

#include <cstdint>

#include "ni/nixx.h"
#include "smf/smfutil.h"
#include "smf/ssfsup.h"
#include "ssl/sssl.h"

// Result codes of a request and of the response reader.
enum : int32_t {
    SMFTSA_OK = 0,
    SMFTSA_BAD_URL = 1,       // URL not usable, credentials outside 7-bit ASCII
    SMFTSA_USAGE = 2,         // no authority URL; a proxy URL with credentials
    SMFTSA_SCHEME = 3,        // scheme not supported
    SMFTSA_NETWORK = 4,       // network interface: start, connect, write, read
    SMFTSA_PROTOCOL = 5,      // the response breaks the reader's rules
    SMFTSA_HTTP_STATUS = 6,   // a status other than 200
    SMFTSA_CONTENT_TYPE = 7,  // no content type, or not a time-stamp reply
    SMFTSA_SSL = 9,           // SSL layer
    SMFTSA_BASE64 = 10,       // encoding the credentials
    SMFTSA_SSL_NO_LIB = 11,   // the SSL layer found no crypto library
    SMFTSA_CRYPTO = 12,       // crypto library failed, or lacks a function
    SMFTSA_NO_MEMORY = -1,    // low-memory state
    SMFTSA_READER_STATE = -2, // internal error of the response reader
};

struct SmfUtilResultType {
    int32_t code;
    char *message; // copy of the chain, NULL, or the fixed low-memory text
    SmfUtilMessageType *messages;
};

struct SmfUtilTimestampRequestType {
    // Inputs, owned by the caller.
    SsfLibType *library;
    const unsigned char *signature; // DER PKCS#7
    int32_t signatureLength;
    const char *signatureFormat; // SSF format name, "PKCS7"
    const char *hashAlgorithm;   // digest of the query
    const char *signerPse;
    const char *psePin;
    const char *tsaUrl;   // scheme://[user:password@]host[:port][/path]
    const char *proxyUrl; // http://host[:port][/path] or NULL
    int32_t timeLimit;    // milliseconds for connect, writes and reads together; 0: 60 s
    // Outputs, owned by the record.
    unsigned char *resultSignature;
    uint32_t resultSignatureLength;
    SmfUtilResultType *result;
};

// A new zeroed record with its result attached, or NULL.  Clears the
// allocator's error flag and low-memory state.
SmfUtilTimestampRequestType *SmfUtilTimestampRequestAPIGet();
// Releases the record and everything it owns; NULL does nothing.
void SmfUtilTimestampRequestAPIRelease(SmfUtilTimestampRequestType *request);
// An IPv6 address in brackets is connected by its address over IPv6,
// whether or not the network layer has IPv6 on for host names.
void SmfUtilTimestampRequest(SmfUtilTimestampRequestType *request);
// What SmfUtilTimestampRequest refuses of the URLs (tsaUrl and proxyUrl of
// the record) before it connects: a URL it cannot split (a "[" that no "]"
// closes among them), a scheme other than http or https (http for the
// proxy), a proxy with a user, an empty host, "[]" or text behind the "]"
// other than the port, a port that is neither a number from 1 to 65535 nor
// the name of a service that the network layer's lookup knows, credentials
// outside ASCII, and for https an SSL layer that does not start with its
// SSL PSE (RUVIDEZEVER_SSL_PSE's, else ./QORSSL.pse), which is then named.
// The result record gets what the request would give it, code 0 when the
// URLs pass; nothing is sent.
void SmfUtilTimestampCheckUrls(SmfUtilTimestampRequestType *request);

// Reads one HTTP response from the connection (over TLS when useSSL) to
// its end: 0 for status 200, with the body's length and a copy of it
// (SmfUtilFree) and the content type (SmfUtilFree, NULL when the response
// names none) in the outputs given; else a result code with the error
// chained.  Bodies of more than 1000000 bytes are refused.  Without a
// body-length output the response must have no body and end with the last
// byte read (a proxy's answer to CONNECT).
int32_t SmfUtilHTTPResponseRead(SmfUtilMessageType *messages, uint8_t useSSL, NI_HDL niHandle, SSSL_HDL sslHandle,
                                char **contentType, uint64_t *bodyLength, unsigned char **body);

#endif
