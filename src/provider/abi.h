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

#define QORCR_TYPEDEF(type, name, params, args) typedef type(*name##_fn) params;
QORCR_IMPLEMENTED(QORCR_TYPEDEF)
#undef QORCR_TYPEDEF

#ifdef __cplusplus
}
static_assert(sizeof(QorcrVersion) == 88 && offsetof(QorcrVersion, patchLevel) == 12 &&
                  offsetof(QorcrVersion, suffix) == 24 && offsetof(QorcrVersion, buildText) == 32 &&
                  offsetof(QorcrVersion, size) == 40 && offsetof(QorcrVersion, multiThreadSafe) == 44 &&
                  offsetof(QorcrVersion, versionText) == 56 && offsetof(QorcrVersion, nonBlocking) == 80,
              "version record layout");
static_assert(offsetof(VkCertificate, view) == 8 && offsetof(VkCertificate, native) == 16 &&
                  offsetof(VkCertView, serialNumber) == 8 && offsetof(VkCertView, issuer) == 24 &&
                  offsetof(VkCertView, validity) == 32 && offsetof(VkCertView, subject) == 40,
              "certificate record layout");
#endif

#endif
