// ssflib.h - call wrappers of the crypto library's SSF functions: each takes
// the library record first and forwards its other arguments, in order, to the
// function bound in the record.
//
// Contract: a NULL record gives 1 (SSF_API_NOSECTK) and a function the
// record lacks 16 (SSF_API_SECTK_FUNCTION_NOT_AVAIL); either way the outputs
// the caller gave are cleared and nothing is called.  Otherwise the result is
// the library's.  Outputs the library allocates are released with the
// library's own release functions (SsfLibDELSsfOctetstring and relatives),
// except the texts of SsfLibVersion, SsfLibQueryProperties and the text of
// SsfLibSignEx, which are heap copies the caller frees.  SsfLibEncode,
// SsfLibDecode, SsfLibSign and SsfLibVerify, which take a whole manifest
// text, call the library with the signals that end the run
// (base/ending/signals.h) blocked on the calling thread: a library may give
// up when one is pending (the caller's run is ending), and the signal is
// delivered when the call returns.  A run that is already ending makes no
// such call: its outputs are cleared, and the result is the one the library
// gives when it gives up (11 for SsfLibEncode and SsfLibSign, 12 for
// SsfLibDecode, 28 for SsfLibVerify).
#ifndef SMF_SSFLIB_H
#define SMF_SSFLIB_H

#include "smf/ssfsup.h"

SSF_RC SsfLibVersion(SsfLibType *lib, char **text, uint32_t *textLength);
SSF_RC SsfLibQueryProperties(SsfLibType *lib, const char *name, uint32_t nameLength, const unsigned char *in,
                             uint32_t inLength, char **value, uint32_t *valueLength);
SSF_RC SsfLibEncode(SsfLibType *lib, const char *format, uint32_t formatLength, const unsigned char *data,
                    uint32_t dataLength, unsigned char **out, uint32_t *outLength);
SSF_RC SsfLibDecode(SsfLibType *lib, const char *format, uint32_t formatLength, const unsigned char *data,
                    uint32_t dataLength, unsigned char **out, uint32_t *outLength);
SSF_RC SsfLibSign(SsfLibType *lib, const char *format, uint32_t formatLength, const char *hash, uint32_t hashLength,
                  unsigned char includeCertificates, unsigned char detached, const unsigned char *content,
                  uint32_t contentLength, SigRcpSsfInfoList *signers, unsigned char **signature,
                  uint32_t *signatureLength);
SSF_RC SsfLibVerify(SsfLibType *lib, const char *format, uint32_t formatLength, unsigned char contentSupplied,
                    const unsigned char *signature, uint32_t signatureLength, const unsigned char *content,
                    uint32_t contentLength, const char *profile, uint32_t profileLength, const char *pin,
                    uint32_t pinLength, SigRcpSsfInfoList **entries, unsigned char **out, uint32_t *outLength);
SSF_RC SsfLibEnvelope(SsfLibType *lib, const char *format, uint32_t formatLength, const char *cipher,
                      uint32_t cipherLength, const unsigned char *content, uint32_t contentLength, const char *profile,
                      uint32_t profileLength, const char *pin, uint32_t pinLength, SigRcpSsfInfoList *recipients,
                      unsigned char **out, uint32_t *outLength);
SSF_RC SsfLibDevelope(SsfLibType *lib, const char *format, uint32_t formatLength, const unsigned char *envelope,
                      uint32_t envelopeLength, SigRcpSsfInfo *recipient, unsigned char **out, uint32_t *outLength);
SSF_RC SsfLibAddSign(SsfLibType *lib, const char *format, uint32_t formatLength, const char *hash, uint32_t hashLength,
                     unsigned char includeCertificates, const unsigned char *signature, uint32_t signatureLength,
                     const unsigned char *content, uint32_t contentLength, SigRcpSsfInfoList *signers,
                     unsigned char **out, uint32_t *outLength);
SSF_RC SsfLibDigest(SsfLibType *lib, const char *format, uint32_t formatLength, unsigned char detached,
                    const char *hash, uint32_t hashLength, const unsigned char *content, uint32_t contentLength,
                    unsigned char **out, uint32_t *outLength);
SSF_RC SsfLibDELSsfOctetstring(SsfLibType *lib, unsigned char **bytes, uint32_t *length);
SSF_RC SsfLibNEWSigRcpSsfInfo(SsfLibType *lib, const char *id, uint32_t idLength, const char *text, uint32_t textLength,
                              const char *profile, uint32_t profileLength, const char *pin, uint32_t pinLength,
                              SSF_RC result, SigRcpSsfInfo **info);
SSF_RC SsfLibDELSigRcpSsfInfo(SsfLibType *lib, SigRcpSsfInfo **info);
SSF_RC SsfLibINSSigRcpSsfInfo(SsfLibType *lib, SigRcpSsfInfo *info, SigRcpSsfInfoList **list);
SSF_RC SsfLibDELSigRcpSsfInfoList(SsfLibType *lib, SigRcpSsfInfoList **list);

// Profiles (key stores).
SSF_RC SsfLibOpenProfile(SsfLibType *lib, const char *profile, uint32_t profileLength, const char *pin,
                         uint32_t pinLength, uint32_t mode, void *reserved, void **handle);
SSF_RC SsfLibCloseProfile(SsfLibType *lib, void **handle);
SSF_RC SsfLibCreateProfile(SsfLibType *lib, const char *profile, uint32_t profileLength, const char *pin,
                           uint32_t pinLength, const char *subject, uint32_t subjectLength);
SSF_RC SsfLibReadPSEFromFile(SsfLibType *lib, const char *file, uint32_t fileLength, uint32_t flags,
                             unsigned char **pse, uint32_t *pseLength);
SSF_RC SsfLibStorePSEToFile(SsfLibType *lib, const char *file, uint32_t fileLength, const unsigned char *pse,
                            uint32_t pseLength, uint32_t flags, unsigned char overwrite);

// Extended calls.  SsfLibSignEx's text output (text, textLength) is a heap
// copy when both are given; the library gets NULL for both otherwise.
SSF_RC SsfLibSignEx(SsfLibType *lib, const char *format, uint32_t formatLength, const char *hash, uint32_t hashLength,
                    unsigned char includeCertificates, unsigned char detached, const unsigned char *content,
                    uint32_t contentLength, SigRcpSsfInfoList *signers, void *parameters, uint32_t flags,
                    unsigned char **signature, uint32_t *signatureLength, char **text, uint32_t *textLength,
                    SigRcpSsfInfoList **results, int32_t *reason, unsigned char **query, uint32_t *queryLength);
SSF_RC SsfLibVerifyEx(SsfLibType *lib, const char *format, uint32_t formatLength, unsigned char contentSupplied,
                      const unsigned char *signature, uint32_t signatureLength, const unsigned char *content,
                      uint32_t contentLength, const char *profile, uint32_t profileLength, const char *pin,
                      uint32_t pinLength, const unsigned char *crl, uint32_t crlLength, const char *tsaProfile,
                      uint32_t tsaProfileLength, const char *time, uint32_t timeLength, void *parameters,
                      uint32_t flags, void *reserved, uint32_t reservedLength, SigRcpSsfInfoList **entries,
                      unsigned char **out, uint32_t *outLength);
SSF_RC SsfLibEnvelopeEx(SsfLibType *lib, const char *format, uint32_t formatLength, const char *cipher,
                        uint32_t cipherLength, const unsigned char *content, uint32_t contentLength,
                        const char *profile, uint32_t profileLength, const char *pin, uint32_t pinLength,
                        SigRcpSsfInfoList *recipients, const char *hash, uint32_t hashLength,
                        unsigned char includeCertificates, void *parameters, uint32_t flags, void *reserved,
                        uint32_t reservedLength, unsigned char detached, unsigned char **out, uint32_t *outLength,
                        uint32_t *recipientCount, uint32_t *failedCount);
SSF_RC SsfLibDevelopeEx(SsfLibType *lib, const char *format, uint32_t formatLength, const unsigned char *envelope,
                        uint32_t envelopeLength, const char *profile, uint32_t profileLength, SigRcpSsfInfo *recipient,
                        unsigned char **out, uint32_t *outLength);

// Revocation lists.
SSF_RC SsfLibDecodeCrlArray(SsfLibType *lib, const unsigned char *data, uint32_t dataLength, SsfCrl ***crls,
                            uint32_t *count);
SSF_RC SsfLibFreeCrlArray(SsfLibType *lib, SsfCrl ***crls, uint32_t *count);
SSF_RC SsfLibVerifyCRL(SsfLibType *lib, const unsigned char *crl, uint32_t crlLength, const char *profile,
                       uint32_t profileLength, const char *pin, uint32_t pinLength, int32_t *reason,
                       SigRcpSsfInfo **entry);
// Calls the library with "require a CRL" 1 and a reserved 0 after verifySignature.
SSF_RC SsfLibCheckCertWithCrlArray(SsfLibType *lib, VkCertificate *certificate, SsfCrl **crls, uint32_t count,
                                   unsigned char verifySignature, const char *profile, uint32_t profileLength,
                                   const char *pin, uint32_t pinLength, const char *time, uint32_t timeLength,
                                   int32_t *reason, SigRcpSsfInfo **entry);

// Time stamps.
SSF_RC SsfLibGetTimeStampReq(SsfLibType *lib, const char *format, uint32_t formatLength, const char *hash,
                             uint32_t hashLength, unsigned char certificateRequired, const unsigned char *signature,
                             uint32_t signatureLength, unsigned char **query, uint32_t *queryLength);
// Calls the library with "check the query" 1 and a reserved 0 after the format.
SSF_RC SsfLibAddTimeStampResp(SsfLibType *lib, const char *format, uint32_t formatLength,
                              const unsigned char *signature, uint32_t signatureLength, const unsigned char *query,
                              uint32_t queryLength, const unsigned char *reply, uint32_t replyLength, const char *pse,
                              uint32_t pseLength, const char *pin, uint32_t pinLength, SigRcpSsfInfo **tsaEntry,
                              unsigned char **out, uint32_t *outLength);

#endif
