/* abi.h - binary interface of the run-time crypto library "viziruriduri.so".
 *
 * Shared by the library and by the code that loads it by name.  Plain C types
 * only: every record here is read or written across the dlopen boundary, so
 * its layout is fixed (the offsets are checked below).  Texts pass as pointer
 * and length and carry no NUL unless said; outputs the library allocates are
 * released by the library's own release functions (SsfDELSsfOctetstring,
 * SsfDELSigRcpSsfInfo, SsfDELSigRcpSsfInfoList, SsfFreeCertificate,
 * SsfFreeCrlArray, aux_free_*).  Results are SSF_RC codes, 0 success.
 */
#ifndef PROVIDER_ABI_H
#define PROVIDER_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t SSF_RC;

/* SSF result codes the library produces. */
enum {
    SSF_API_OK = 0,
    SSF_API_INVALID_FORMAT = 2,
    SSF_API_NODATA = 3,
    SSF_API_NOMEMORY = 4,
    SSF_API_SIGNER_ERRORS = 5,
    SSF_API_INVALID_MDALG = 10,
    SSF_API_ENCODE_FAILED = 11,
    SSF_API_DECODE_FAILED = 12,
    SSF_API_SECTK_FUNCTION_NOT_AVAIL = 16,
    SSF_API_INVALID_FUNCARGS = 17,
    SSF_API_INSECURE_MDALG = 19,
    SSF_API_CERT_EXPIRED = 20,
    SSF_API_UNKNOWN_SIGNER = 22,
    SSF_API_UNKNOWN_PROFILE = 23,
    SSF_API_INVALID_PROFILE = 24,
    SSF_API_INVALID_PASSWORD = 25,
    SSF_API_NOCERTIFICATE = 26,
    SSF_API_SIGNER_NOT_OK = 27,
    SSF_API_UNDEFINED_RESULT = 28,
    SSF_API_REVOCATION_CERT_REVOKED = 31,
    SSF_API_REVOCATION_CERT_UNKNOWN = 34,
    SSF_API_REVOCATION_CERT_ON_HOLD = 35,
    SSF_API_BAD_CRLSIGNER_CERT = 41,
    SSF_API_BAD_CRL = 42,
    SSF_API_NO_CRL_FOR_CERT = 43,
    SSF_API_CRL_OUTDATED = 44,
    SSF_API_CRL_CRITICAL_ISSUINGDISTPOINT = 45,
    SSF_API_CRL_CRITICAL_EXTENSION = 46,
    SSF_API_CRL_SIGNATURE_NOT_VERIFIED = 49,
    SSF_API_ERROR_DECODING_PKCS7 = 256,
    SSF_API_ERROR_DECODING_X509 = 261,
    SSF_API_ERROR_VERIFY_CERT = 264,
    SSF_API_ERROR_INCOMPLETE_CERT_PATH = 274,
    SSF_API_ERROR_DECODING_TSTAMP_REQ = 320,
    SSF_API_ERROR_DECODING_TSTAMP_RESP = 321,
    SSF_API_ERROR_DECODING_TSTOKEN = 322,
    SSF_API_ERROR_DECODING_TSTINFO = 323,
    SSF_API_MISSING_TSTOKEN = 324,
    SSF_API_BAD_TSTOKEN = 325,
    SSF_API_WRONG_TSTAMP_RESP = 327,
    SSF_API_PKCS7_NO_SIGNEDDATA = 328,
    SSF_API_PKCS7_BAD_SIGNEDDATA = 329,
    SSF_API_BAD_TSA_CERT = 330,
    SSF_API_SIGNER_CERT_EXPIRED_BEFORE_TSTAMP = 331,
    SSF_API_TSTAMP_FROM_THE_FUTURE = 333,
    SSF_API_TSTAMP_ONLY_WITH_SINGLE_SIGNER = 334,
    SSF_API_PKCS7_WITHOUT_TSTAMP = 335
};

/* Answer of qorcr_* calls: a FIPS kernel was asked for and cannot be had. */
#define QORCR_FIPS_NOT_AVAILABLE ((int32_t)0xA0100022)
/* qorcr_set_secudir: no such directory, or a name too long. */
#define QORCR_BAD_SECUDIR 34
/* qorcr_set_property_int: 1 while the calling thread checks an existing
 * signature for the signer who signs next with the profile it names (the
 * old signature of an archive signed again), 0 (the default) otherwise.
 * While it is 1, SsfVerify tells a time-stamp authority that the profile
 * does not anchor as SsfAddTimeStampResp does: what to add to the PSE. */
#define QORCR_PROPERTY_SIGNERS_CHECK "qor/signers-check"

/* A signer entry.  Every text is a library-owned copy.  After a verification
 * `text` is the signing time "YYYYMMDDHHMMSSZ" and `pin` the signer's DER
 * certificate. */
typedef struct SigRcpSsfInfo {
    char *id;
    uint32_t idLength;
    char *text;
    uint32_t textLength;
    char *profile;
    uint32_t profileLength;
    char *pin;
    uint32_t pinLength;
    SSF_RC result;
} SigRcpSsfInfo;

typedef struct SigRcpSsfInfoList {
    struct SigRcpSsfInfoList *next;
    SigRcpSsfInfo *info;
} SigRcpSsfInfoList;

/* The library's version record, 88 bytes, one static instance. */
typedef struct QorcrVersion {
    int32_t major;
    int32_t minor;
    int32_t subVersion;
    uint32_t patchLevel;
    uint8_t reserved16[8];
    const char *suffix;
    const char *buildText;
    uint32_t size;
    uint32_t multiThreadSafe;
    uint8_t reserved48[8];
    const char *versionText;
    uint8_t reserved64[16];
    uint8_t nonBlocking;
    uint8_t reserved81[7];
} QorcrVersion;

/* Certificates, names and their parts.  The view's offsets are read directly
 * by loaders that lack the aux_get_* getters. */
typedef struct VkOctetString {
    uint32_t length;
    unsigned char *bytes;
} VkOctetString;

typedef struct VkDName VkDName;       /* opaque */
typedef struct VkValidity VkValidity; /* opaque */
typedef struct SsfCrl SsfCrl;         /* opaque: one decoded CRL */

typedef struct VkCertView {
    void *reserved0;
    VkOctetString *serialNumber;
    void *reserved16;
    VkDName *issuer;
    VkValidity *validity;
    VkDName *subject;
} VkCertView;

typedef struct VkCertificate {
    void *reserved0;
    VkCertView *view;
    void *native; /* the library's own decoded certificate */
} VkCertificate;

/* Trace hooks: the level callback (or NULL) says which lines are wanted; the
 * line callback gets level, component, detail ("file:line") and message. */
typedef int (*QorcrTraceLevelFn)(void);
typedef int (*QorcrTraceLineFn)(int level, const char *component, const char *detail, const char *message);

/* Every function the library implements: X(result type, name, (parameters),
 * (argument names)).  Loaders take the typedef `<name>_fn` from here. */
#define QORCR_IMPLEMENTED(X)                                                                                           \
    X(SSF_RC, SsfVersion, (unsigned char **text, uint32_t *textLength), (text, textLength))                            \
    X(SSF_RC, SsfQueryProperties,                                                                                      \
      (const char *name, uint32_t nameLength, const unsigned char *in, uint32_t inLength, unsigned char **value,       \
       uint32_t *valueLength),                                                                                         \
      (name, nameLength, in, inLength, value, valueLength))                                                            \
    X(SSF_RC, SsfEncode,                                                                                               \
      (const char *format, uint32_t formatLength, const unsigned char *data, uint32_t dataLength, unsigned char **out, \
       uint32_t *outLength),                                                                                           \
      (format, formatLength, data, dataLength, out, outLength))                                                        \
    X(SSF_RC, SsfDecode,                                                                                               \
      (const char *format, uint32_t formatLength, const unsigned char *data, uint32_t dataLength, unsigned char **out, \
       uint32_t *outLength),                                                                                           \
      (format, formatLength, data, dataLength, out, outLength))                                                        \
    X(SSF_RC, SsfSign,                                                                                                 \
      (const char *format, uint32_t formatLength, const char *hash, uint32_t hashLength,                               \
       unsigned char includeCertificates, unsigned char detached, const unsigned char *content,                        \
       uint32_t contentLength, SigRcpSsfInfoList *signers, unsigned char **signature, uint32_t *signatureLength),      \
      (format, formatLength, hash, hashLength, includeCertificates, detached, content, contentLength, signers,         \
       signature, signatureLength))                                                                                    \
    X(SSF_RC, SsfOpenProfile,                                                                                          \
      (const char *profile, uint32_t profileLength, const char *pin, uint32_t pinLength, uint32_t mode,                \
       void *reserved, void **handle),                                                                                 \
      (profile, profileLength, pin, pinLength, mode, reserved, handle))                                                \
    X(SSF_RC, SsfCloseProfile, (void **handle), (handle))                                                              \
    X(SSF_RC, SsfVerify,                                                                                               \
      (const char *format, uint32_t formatLength, unsigned char contentSupplied, const unsigned char *signature,       \
       uint32_t signatureLength, const unsigned char *content, uint32_t contentLength, const char *profile,            \
       uint32_t profileLength, const char *pin, uint32_t pinLength, SigRcpSsfInfoList **entries, unsigned char **out,  \
       uint32_t *outLength),                                                                                           \
      (format, formatLength, contentSupplied, signature, signatureLength, content, contentLength, profile,             \
       profileLength, pin, pinLength, entries, out, outLength))                                                        \
    X(SSF_RC, SsfDELSsfOctetstring, (unsigned char **bytes, uint32_t *length), (bytes, length))                        \
    X(SSF_RC, SsfNEWSigRcpSsfInfo,                                                                                     \
      (const char *id, uint32_t idLength, const char *text, uint32_t textLength, const char *profile,                  \
       uint32_t profileLength, const char *pin, uint32_t pinLength, SSF_RC result, SigRcpSsfInfo **info),              \
      (id, idLength, text, textLength, profile, profileLength, pin, pinLength, result, info))                          \
    X(SSF_RC, SsfDELSigRcpSsfInfo, (SigRcpSsfInfo * *info), (info))                                                    \
    X(SSF_RC, SsfINSSigRcpSsfInfo, (SigRcpSsfInfo * info, SigRcpSsfInfoList * *list), (info, list))                    \
    X(SSF_RC, SsfDELSigRcpSsfInfoList, (SigRcpSsfInfoList * *list), (list))                                            \
    X(SSF_RC, SsfCertfromASN1, (const unsigned char *der, uint32_t derLength, VkCertificate **certificate),            \
      (der, derLength, certificate))                                                                                   \
    X(SSF_RC, SsfCerttoASN1, (VkCertificate * certificate, unsigned char **der, uint32_t *derLength),                  \
      (certificate, der, derLength))                                                                                   \
    X(SSF_RC, SsfFreeCertificate, (VkCertificate * *certificate), (certificate))                                       \
    X(SSF_RC, SsfParseCertificate,                                                                                     \
      (VkCertificate * certificate, const char *field, uint32_t fieldLength, unsigned char **text,                     \
       uint32_t *textLength),                                                                                          \
      (certificate, field, fieldLength, text, textLength))                                                             \
    X(SSF_RC, SsfSecTKLastErrorInfo,                                                                                   \
      (SSF_RC code, int32_t * found, unsigned char **text, uint32_t *textLength, unsigned char **detail,               \
       uint32_t *detailLength),                                                                                        \
      (code, found, text, textLength, detail, detailLength))                                                           \
    X(SSF_RC, SsfGetTimeStampReq,                                                                                      \
      (const char *format, uint32_t formatLength, const char *hash, uint32_t hashLength,                               \
       unsigned char certificateRequired, const unsigned char *signature, uint32_t signatureLength,                    \
       unsigned char **query, uint32_t *queryLength),                                                                  \
      (format, formatLength, hash, hashLength, certificateRequired, signature, signatureLength, query, queryLength))   \
    X(SSF_RC, SsfAddTimeStampResp,                                                                                     \
      (const char *format, uint32_t formatLength, int32_t checkQuery, int32_t reserved,                                \
       const unsigned char *signature, uint32_t signatureLength, const unsigned char *query, uint32_t queryLength,     \
       const unsigned char *reply, uint32_t replyLength, const char *pse, uint32_t pseLength, const char *pin,         \
       uint32_t pinLength, SigRcpSsfInfo **tsaEntry, unsigned char **out, uint32_t *outLength),                        \
      (format, formatLength, checkQuery, reserved, signature, signatureLength, query, queryLength, reply, replyLength, \
       pse, pseLength, pin, pinLength, tsaEntry, out, outLength))                                                      \
    X(SSF_RC, SsfDecodeCrlArray, (const unsigned char *data, uint32_t dataLength, SsfCrl ***crls, uint32_t *count),    \
      (data, dataLength, crls, count))                                                                                 \
    X(SSF_RC, SsfFreeCrlArray, (SsfCrl * **crls, uint32_t * count), (crls, count))                                     \
    X(SSF_RC, SsfCheckCertWithCrlArray,                                                                                \
      (VkCertificate * certificate, SsfCrl * *crls, uint32_t count, unsigned char verifySignature, int32_t requireCrl, \
       int32_t reserved, const char *profile, uint32_t profileLength, const char *pin, uint32_t pinLength,             \
       const char *time, uint32_t timeLength, int32_t *reason, SigRcpSsfInfo **entry),                                 \
      (certificate, crls, count, verifySignature, requireCrl, reserved, profile, profileLength, pin, pinLength, time,  \
       timeLength, reason, entry))                                                                                     \
    X(int32_t, qorcr_init, (void), ())                                                                                 \
    X(int32_t, qorcr_done, (void), ())                                                                                 \
    X(int32_t, qorcr_get_version, (const QorcrVersion **record), (record))                                             \
    X(int32_t, qorcr_set_property_int, (const char *name, int32_t value), (name, value))                               \
    X(int32_t, qorcr_get_property_int, (const char *name, int32_t *value), (name, value))                              \
    X(int32_t, qorcr_get_property_string, (const char *name, char *buffer, int32_t size), (name, buffer, size))        \
    X(int32_t, qorcr_set_secudir, (const char *directory), (directory))                                                \
    X(int32_t, qorcr_get_secudir, (const char **origin, const char **directory), (origin, directory))                  \
    X(int, aux_putenv, (char *assignment), (assignment))                                                               \
    X(int32_t, Qorcryptolib_RegisterTraceCallback, (QorcrTraceLevelFn level, QorcrTraceLineFn line), (level, line))    \
    X(int32_t, Qorcryptolib_UnregisterTraceCallback, (void), ())                                                       \
    X(int32_t, Qorcryptolib_SetTraceLevel, (int32_t level), (level))                                                   \
    X(char *, aux_sprint_DName, (char *reserved, VkDName *name), (reserved, name))                                     \
    X(char *, aux_sprint_Validity, (char *reserved, VkValidity *validity), (reserved, validity))                       \
    X(char *, aux_sprint_Serialnumber, (char *reserved, VkOctetString *number), (reserved, number))                    \
    X(void, aux_free_String, (char **text), (text))                                                                    \
    X(void, aux_free_Certificate, (VkCertificate * *certificate), (certificate))                                       \
    X(VkCertificate *, d_Certificate, (VkOctetString * der), (der))                                                    \
    X(VkDName *, aux_Name2DName, (const char *text), (text))                                                           \
    X(void, aux_free_DName, (VkDName * *name), (name))                                                                 \
    X(VkDName *, aux_get_subject_of_Certificate, (VkCertificate * certificate), (certificate))                         \
    X(VkDName *, aux_get_issuer_of_Certificate, (VkCertificate * certificate), (certificate))                          \
    X(VkOctetString *, aux_get_serialnumber_of_Certificate, (VkCertificate * certificate), (certificate))              \
    X(VkValidity *, aux_get_validity_of_Certificate, (VkCertificate * certificate), (certificate))                     \
    X(void *, sec_open, (const char *pse, const char *pin, int32_t flags), (pse, pin, flags))                          \
    X(int32_t, sec_chpin, (void *pse, const char *oldPin, const char *newPin), (pse, oldPin, newPin))                  \
    X(int32_t, sec_close, (void *pse), (pse))

/* --- the SSL side ----------------------------------------------------------
 *
 * SSL functions answer non-zero for success and 0 for failure unless said
 * otherwise; after a failure th_last_error gives the reason (codes below).
 * Contexts, connections, memory channels and sessions are opaque handles.
 * Texts and lists handed out by the SSL side belong to the handle they come
 * from and stay valid until it is freed, except where a release function is
 * named. */
typedef struct VkSslCtx VkSslCtx;
typedef struct VkSsl VkSsl;
typedef struct VkBio VkBio;
typedef struct VkSslSession VkSslSession; /* a connection's session */
/* Asked when a signal interrupted a socket wait: non-zero gives the wait up. */
typedef int32_t (*VkWaitCheck)(void);
typedef struct VkCipherSuite VkCipherSuite;   /* a cipher suite, static */
typedef struct VkCertificates VkCertificates; /* a peer's certificate list */

/* Last-error codes of the SSL side (th_last_error). */
#define VKL_ERR_PSE_NOT_FOUND 0x4501u
#define VKL_ERR_PSE_PIN_REQUIRED 0x720u
#define VKL_ERR_BAD_RECORD 0x20000301u /* not TLS, plain HTTP, wrong record version */
#define VKL_ERR_NO_SHARED_CIPHER 0x20000305u
#define VKL_ERR_BAD_PROTOCOL_VERSION 0x20000307u
#define VKL_ERR_PEER_CERT_MISSING 0x20000314u /* a required client certificate */
#define VKL_ERR_INAPPROPRIATE_FALLBACK 0x20000315u
#define VKL_ERR_NOT_AVAILABLE 0x20000502u
#define VKL_ERR_HANDSHAKE 0x20000503u
#define VKL_ERR_NO_SESSION 0x20000504u
#define VKL_ERR_NO_PEER_CERTIFICATES 0x20000508u
#define VKL_ERR_UNEXPECTED_EOF 0x2000050Cu /* closed without close_notify */
#define VKL_ERR_NO_CERT_REQUEST 0x2000050Fu
#define VKL_ERR_GENERAL 0x20000510u
#define VKL_ERR_PEER_CERT_EXPIRED 0x2000051Cu
#define VKL_ERR_PEER_CERT_UNTRUSTED 0x2000051Du
#define VKL_ERR_NO_ALPN_OVERLAP 0x2000051Eu
/* A received alert n: 0x20001000 plus n written in hexadecimal digits (alert
 * 47 gives 0x20001047); a client receiving no_application_protocol gets
 * VKL_ERR_ALPN_REFUSED. */
#define VKL_ERR_ALERT_BASE 0x20001000u
#define VKL_ERR_ALPN_REFUSED 0x20001116u

/* Numbers of the SSL side. */
enum {
    VKL_CTX_CLIENT = 2, /* SSL_CTX_new types, SSL_set_type */
    VKL_CTX_SERVER = 3,
    VKL_VERIFY_PEER = 1, /* verify-mode bits */
    VKL_VERIFY_REQUIRE_PEER_CERT = 2,
    VKL_VERIFY_NO_OWN_CERT = 8,
    VKL_STATE_COMPLETE = 0x300, /* SSL_get_state */
    VKL_STATE_SERVER_HELLO_WAIT = 0x1210,
    VKL_STATE_CLIENT_FIRST = 0x2100,
    VKL_STATE_CLIENT_CERT_REQUEST = 0x2160,
    VKL_STATE_CLIENT_FINISHED = 0x21D0,
    VKL_CTRL_SET_SNI = 256, /* SSL_ctrl codes */
    VKL_CTRL_GET_SNI = 257,
    VKL_CTRL_TLS_UNIQUE = 258,
    VKL_CTRL_CLIENT_CERT_EXCHANGE = 259,
    VKL_CTRL_MAX_FRAGMENT = 260,
    VKL_BIO_MEMORY_CHANNEL = 1030, /* BIO_new type */
    VKL_PV_TLS10 = 0x80,           /* protocol-version flag bits */
    VKL_PV_TLS11 = 0x100,
    VKL_PV_TLS12 = 0x200,
    VKL_PV_TLS13 = 0x400
};

/* SSL_check_last_io verdicts. */
enum {
    VKL_IO_NONE = 0,
    VKL_IO_CONNECTION_LOST = 1,
    VKL_IO_CLOSE_NOTIFY = 2,
    VKL_IO_SHOULD_HANDSHAKE = 3,
    VKL_IO_SHOULD_READ = 4,
    VKL_IO_SHOULD_WRITE = 5,
    VKL_IO_PROTOCOL_ERROR = 6,
    VKL_IO_UNKNOWN = 7
};

/* A memory channel's descriptor (BIO_mem_get_mem).  As input channel: the
 * library reads from data + total - remaining and reports "retry" when
 * remaining is 0; the caller points it at its own bytes.  As output channel:
 * `count` bytes at `data` were produced; the caller empties it by setting
 * count to 0.  `capacity` is the library's. */
typedef struct VkBioBuffer {
    int32_t count; /* output: bytes produced; input: bytes remaining */
    unsigned char *data;
    int32_t total; /* input: bytes handed in */
    int32_t capacity;
} VkBioBuffer;

/* One entry of a certificate's entry list: the attribute's identifier as DER
 * bytes (subject attributes: the OID; subjectAltName entries: 55 1D 11 and
 * the GeneralName tag) and its value as UTF-8 text (IP addresses as text). */
typedef struct VkCertEntry {
    struct VkCertEntry *next;
    VkOctetString id;
    char *value;
    uint32_t valueLength;
} VkCertEntry;
enum { VKL_ENTRIES_SUBJECT = 1, VKL_ENTRIES_ALT_NAMES = 2 };

#define QORCR_SSL_IMPLEMENTED(X)                                                                                       \
    X(int32_t, SSL_API_startup, (void), ())                                                                            \
    X(int32_t, SSL_API_cleanup, (void), ())                                                                            \
    X(int32_t, SSL_CTX_new, (VkSslCtx * *ctx, int32_t version, int32_t type), (ctx, version, type))                    \
    X(int32_t, SSL_CTX_free, (VkSslCtx * ctx), (ctx))                                                                  \
    X(int32_t, SSL_CTX_set_options, (VkSslCtx * ctx, uint32_t options), (ctx, options))                                \
    X(int32_t, SSL_CTX_set_default_pse_by_name,                                                                        \
      (VkSslCtx * ctx, const char *pse, const char *pin, uint32_t pinLength, uint32_t flags),                          \
      (ctx, pse, pin, pinLength, flags))                                                                               \
    X(int32_t, SSL_CTX_get_default_pse_cert,                                                                           \
      (VkSslCtx * ctx, int32_t index, VkCertificate * *certificate, int32_t * secondsLeft, const char **notAfter),     \
      (ctx, index, certificate, secondsLeft, notAfter))                                                                \
    X(int32_t, SSL_CTX_set_protocol_version_flags, (VkSslCtx * ctx, uint32_t flags), (ctx, flags))                     \
    X(int32_t, SSL_CTX_get_protocol_version_flags, (VkSslCtx * ctx, uint32_t * flags), (ctx, flags))                   \
    X(int32_t, SSL_CTX_set_default_cipher_suites, (VkSslCtx * ctx, const char *suites), (ctx, suites))                 \
    X(int32_t, SSL_CTX_get_default_cipher_suites, (VkSslCtx * ctx, const VkCipherSuite **suites, int32_t *count),      \
      (ctx, suites, count))                                                                                            \
    X(int32_t, SSL_CTX_set_session_cache_mode, (VkSslCtx * ctx, int32_t mode), (ctx, mode))                            \
    X(int32_t, SSL_CTX_set_session_cache_max_items, (VkSslCtx * ctx, int32_t items), (ctx, items))                     \
    X(int32_t, SSL_CTX_get_session_cache_number, (VkSslCtx * ctx, int32_t * number), (ctx, number))                    \
    X(int32_t, SSL_CTX_flush_session_cache, (VkSslCtx * ctx, int64_t time), (ctx, time))                               \
    X(int32_t, SSL_CTX_set_alpn_protocols, (VkSslCtx * ctx, const char **names, int32_t count), (ctx, names, count))   \
    X(int32_t, SSL_new, (VkSsl * *ssl, VkSslCtx * ctx), (ssl, ctx))                                                    \
    X(int32_t, SSL_free, (VkSsl * ssl), (ssl))                                                                         \
    X(int32_t, SSL_set_type, (VkSsl * ssl, int32_t type), (ssl, type))                                                 \
    X(int32_t, SSL_set_verify_mode, (VkSsl * ssl, uint32_t mode), (ssl, mode))                                         \
    X(int32_t, SSL_set_fd, (VkSsl * ssl, int32_t fd), (ssl, fd))                                                       \
    X(int32_t, SSL_set_bio, (VkSsl * ssl, VkBio * in, VkBio * out), (ssl, in, out))                                    \
    X(int32_t, SSL_set_read_ahead_mode, (VkSsl * ssl, int32_t on), (ssl, on))                                          \
    X(int32_t, SSL_connect, (VkSsl * ssl), (ssl))                                                                      \
    X(int32_t, SSL_accept, (VkSsl * ssl), (ssl))                                                                       \
    X(int32_t, SSL_read, (VkSsl * ssl, void *buffer, int32_t size), (ssl, buffer, size))                               \
    X(int32_t, SSL_write, (VkSsl * ssl, const void *data, int32_t length), (ssl, data, length))                        \
    X(int32_t, SSL_pending, (VkSsl * ssl, int32_t * count), (ssl, count))                                              \
    X(int32_t, SSL_set_shutdown_mode, (VkSsl * ssl, int32_t mode), (ssl, mode))                                        \
    X(int32_t, SSL_shutdown, (VkSsl * ssl, int32_t * state), (ssl, state))                                             \
    X(int32_t, SSL_set_wait_limit, (VkSsl * ssl, int32_t milliseconds, VkWaitCheck give_up),                           \
      (ssl, milliseconds, give_up))                                                                                    \
    X(int32_t, SSL_check_last_io, (VkSsl * ssl, int32_t result, int32_t * verdict), (ssl, result, verdict))            \
    X(int32_t, SSL_get_state, (VkSsl * ssl, uint32_t * state), (ssl, state))                                           \
    X(int32_t, SSL_get_state_description_long, (VkSsl * ssl, const char **text), (ssl, text))                          \
    X(int64_t, SSL_ctrl, (VkSsl * ssl, int32_t code, int64_t number, void *pointer), (ssl, code, number, pointer))     \
    X(int32_t, SSL_duplicate, (VkSsl * *copy, VkSsl * ssl), (copy, ssl))                                               \
    X(int32_t, SSL_set_session_by_ssl, (VkSsl * ssl, VkSsl * copy), (ssl, copy))                                       \
    X(int32_t, SSL_is_session_resumed, (VkSsl * ssl, int32_t * resumed), (ssl, resumed))                               \
    X(int32_t, SSL_get_session, (VkSsl * ssl, VkSslSession * *session), (ssl, session))                                \
    X(int32_t, SSL_SESSION_get_session_id, (VkSslSession * session, unsigned char *id, uint32_t *length),              \
      (session, id, length))                                                                                           \
    X(int32_t, SSL_SESSION_set_timeout, (VkSslSession * session, int32_t seconds), (session, seconds))                 \
    X(int32_t, SSL_get_protocol_version_numbers, (VkSsl * ssl, uint32_t * version, uint32_t * clientVersion),          \
      (ssl, version, clientVersion))                                                                                   \
    X(int32_t, SSL_set_protocol_version_flags, (VkSsl * ssl, uint32_t flags), (ssl, flags))                            \
    X(int32_t, SSL_get_protocol_version_flags, (VkSsl * ssl, uint32_t * flags), (ssl, flags))                          \
    X(int32_t, SSL_set_cipher_suites, (VkSsl * ssl, const char *suites), (ssl, suites))                                \
    X(int32_t, SSL_get_cipher_suites, (VkSsl * ssl, const VkCipherSuite **suites, int32_t *count),                     \
      (ssl, suites, count))                                                                                            \
    X(int32_t, SSL_get_cipher_suites_peer, (VkSsl * ssl, char *text, int32_t *length), (ssl, text, length))            \
    X(int32_t, SSL_get_cipher_suite_used, (VkSsl * ssl, const VkCipherSuite **suite), (ssl, suite))                    \
    X(int32_t, SSL_get_cipher_suite_used_id, (VkSsl * ssl, unsigned char *id, uint32_t *length), (ssl, id, length))    \
    X(int32_t, SSL_CIPHER_SUITE_get_name_info, (const VkCipherSuite *suite, const char **name, uint32_t *length),      \
      (suite, name, length))                                                                                           \
    X(int32_t, SSL_CIPHER_SUITE_get_sym_key_size, (const VkCipherSuite *suite, int32_t *bits), (suite, bits))          \
    X(int32_t, SSL_set_alpn_protocols, (VkSsl * ssl, const char **names, int32_t count), (ssl, names, count))          \
    X(int32_t, SSL_get_alpn_protocol, (VkSsl * ssl, char *buffer, uint32_t *length), (ssl, buffer, length))            \
    X(int32_t, SSL_get_peer_certificates, (VkSsl * ssl, VkCertificates * *list), (ssl, list))                          \
    X(int32_t, SSL_get_certificate_request_ca_dnames, (VkSsl * ssl, char ***names, int32_t *count),                    \
      (ssl, names, count))                                                                                             \
    X(int32_t, BIO_new, (VkBio * *bio, int32_t type), (bio, type))                                                     \
    X(int32_t, BIO_mem_get_mem, (VkBio * bio, VkBioBuffer * *buffer), (bio, buffer))                                   \
    X(uint32_t, th_last_error, (void), ())                                                                             \
    X(const char *, th_get_last_error_text, (void), ())                                                                \
    X(char *, aux_sprint_error, (char *reserved, void *reserved2, int32_t detail), (reserved, reserved2, detail))      \
    X(void, aux_free, (void *memory), (memory))                                                                        \
    X(void, aux_free_error, (void), ())                                                                                \
    X(VkCertificate *, aux_get_Certificate_n_from_Certificates, (VkCertificates * list, int32_t n), (list, n))         \
    X(VkOctetString *, e_Certificate, (VkCertificate * certificate), (certificate))                                    \
    X(int32_t, aux_cmp_DName, (VkDName * a, VkDName * b), (a, b))                                                      \
    X(void, aux_free_OctetString, (VkOctetString * *octets), (octets))                                                 \
    X(int32_t, qorsecu_create_CertEntryList, (VkCertificate * certificate, int32_t kind, VkCertEntry * *list),         \
      (certificate, kind, list))                                                                                       \
    X(char *, qorsecu_sprint_CertEntryList, (VkCertEntry * list), (list))                                              \
    X(void, qorsecu_free_CertEntryList, (VkCertEntry * *list), (list))                                                 \
    X(int32_t, qor_create_memory_PSE, (char **name), (name))                                                           \
    X(int32_t, qor_load_memory_PSE, (const char *name, const unsigned char *bytes, uint32_t length),                   \
      (name, bytes, length))                                                                                           \
    X(int32_t, qor_delete_memory_PSE, (const char *name), (name))

/* Notes on the SSL functions above:
 * - SSL_CTX_new: type 2 client (version 768), 3 server (515).
 * - SSL_CTX_get_default_pse_cert: the own certificate (index -1) and its end
 *   as UTCTime text, both the context's; secondsLeft 0 when expired, -2 when
 *   not yet valid.
 * - SSL_CTX_get_default_cipher_suites, SSL_get_cipher_suites: `count` is the
 *   room in `suites` on entry, the number stored on return.
 * - SSL_get_cipher_suites_peer: the suites the client offered (server side),
 *   IANA names joined by ':'; `length` is the room on entry (NUL included).
 * - SSL_connect, SSL_accept: at least 1 when the handshake is complete; -1
 *   with verdict 4 or 5 when a memory channel must be served first.
 * - SSL_read: bytes read, 0 or -1 when nothing could be read; SSL_write: the
 *   whole length or a failure.
 * - SSL_shutdown sends close_notify without waiting for the peer's; `state`
 *   gets 1 (sent), plus 2 once the peer's was received.  A connection whose
 *   peer ended its stream without close_notify is closed already: 1, with
 *   2 in `state`, and nothing is sent.
 * - SSL_set_wait_limit: the waits of a connection over a socket (SSL_set_fd)
 *   for that socket take at most `milliseconds` in all, counted from this
 *   call, through the calls that follow (-1: no limit; memory channels
 *   never wait).  A wait interrupted by a signal is given up when `give_up`
 *   (may be NULL) answers non-zero, and repeated otherwise.  A call whose
 *   wait was given up, or ran out of time, fails as on a non-blocking socket:
 *   verdict 4 (read) or 5 (write), and it can be repeated.
 * - SSL_ctrl: 256 sets the server name to send (pointer: the name) and gives
 *   1; 257 the name a client sent and 258 the tls-unique channel binding:
 *   number = address of an int32 length (room on entry, size on return),
 *   pointer = address of a pointer that gets the connection's own bytes;
 *   1, or 0 when there are none.  259 gives r | s << 8: r 0 no certificate
 *   request, 1 one, 2 one with an empty CA list; s 1 when a client
 *   certificate was sent.  260 gives the most plaintext one record of the
 *   connection carries: 16384, or the maximum fragment length the peer
 *   negotiated.  Other codes: -1.
 * - SSL_duplicate: a connection holding only the session, for
 *   SSL_set_session_by_ssl; freed by SSL_free.
 * - SSL_SESSION_get_session_id: `length` is the room on entry.
 * - SSL_get_alpn_protocol: `length` is the room on entry, the protocol's
 *   length (0: none agreed) on return; no NUL is written.
 * - SSL_get_certificate_request_ca_dnames: one block of `count` name texts,
 *   released with aux_free.
 * - th_get_last_error_text: the calling thread's text or NULL, valid until
 *   its next call into the library.  aux_sprint_error: a summary line and
 *   OpenSSL's lines, released with aux_free.
 * - e_Certificate: DER, released with aux_free_OctetString.  Certificates
 *   taken from a VkCertificates list belong to it.
 * - qorsecu_create_CertEntryList: 0 or an SSF code; the text of
 *   qorsecu_sprint_CertEntryList is released with aux_free_String.
 * - qor_create_memory_PSE gives a name "#_MemPSE_#<n>" released with
 *   aux_free_String; the three memory-PSE calls answer 0 or an SSF code. */

#define QORCR_TYPEDEF(type, name, params, args) typedef type(*name##_fn) params;
QORCR_IMPLEMENTED(QORCR_TYPEDEF)
QORCR_SSL_IMPLEMENTED(QORCR_TYPEDEF)
#undef QORCR_TYPEDEF

#ifdef __cplusplus
}
static_assert(sizeof(QorcrVersion) == 88 && offsetof(QorcrVersion, patchLevel) == 12 &&
                  offsetof(QorcrVersion, suffix) == 24 && offsetof(QorcrVersion, buildText) == 32 &&
                  offsetof(QorcrVersion, size) == 40 && offsetof(QorcrVersion, multiThreadSafe) == 44 &&
                  offsetof(QorcrVersion, versionText) == 56 && offsetof(QorcrVersion, nonBlocking) == 80,
              "version record layout");
static_assert(offsetof(VkBioBuffer, data) == 8 && offsetof(VkBioBuffer, total) == 16, "memory channel layout");
static_assert(offsetof(VkCertificate, view) == 8 && offsetof(VkCertificate, native) == 16 &&
                  offsetof(VkCertView, serialNumber) == 8 && offsetof(VkCertView, issuer) == 24 &&
                  offsetof(VkCertView, validity) == 32 && offsetof(VkCertView, subject) == 40,
              "certificate record layout");
#endif

#endif
