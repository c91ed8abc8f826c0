// unavailable.cpp - exported functions the library does not provide.
//
// Callers bind every name, so each exists; none of them is reached by the
// program, and no caller defines what their arguments mean (the SSL layer
// binds the SSL ones and never calls them).  Each answers "not available":
// SSF functions 16, SSL functions 0 with the last error 0x20000502,
// qorcr_config 0x20000502, the others -1; each records that answer as the
// thread's last error.  The extended SSF calls also clear the outputs
// their callers' wrappers name, so a caller never reads stale values.
#include "provider/engine/engine.h"

#define QOR_EXPORT extern "C" __attribute__((visibility("default")))

#define SSF_UNAVAILABLE(name)                                                                                          \
    QOR_EXPORT SSF_RC name() {                                                                                         \
        vke_unavailable(#name);                                                                                        \
        return SSF_API_SECTK_FUNCTION_NOT_AVAIL;                                                                       \
    }
#define SSL_UNAVAILABLE(name)                                                                                          \
    QOR_EXPORT int32_t name() {                                                                                        \
        vke_ssl_unavailable(#name);                                                                                    \
        return 0;                                                                                                      \
    }
#define AUX_UNAVAILABLE(name)                                                                                          \
    QOR_EXPORT int32_t name() {                                                                                        \
        vke_unavailable(#name);                                                                                        \
        return -1;                                                                                                     \
    }

SSF_UNAVAILABLE(SsfEnvelope)
SSF_UNAVAILABLE(SsfDevelope)
SSF_UNAVAILABLE(SsfAddSign)
SSF_UNAVAILABLE(SsfDigest)
SSF_UNAVAILABLE(SsfCreateProfile)
SSF_UNAVAILABLE(SsfRemoveProfile)
SSF_UNAVAILABLE(SsfGetOwnCertificate)
SSF_UNAVAILABLE(SsfGetCertificate)
SSF_UNAVAILABLE(SsfPutCertificate)
SSF_UNAVAILABLE(SsfRemoveCertificate)
SSF_UNAVAILABLE(SsfGetCertificateList)
SSF_UNAVAILABLE(SsfEnumCertificateList)
SSF_UNAVAILABLE(SsfFreeCertificateList)
SSF_UNAVAILABLE(SsfGetCertificateRequest)
SSF_UNAVAILABLE(SsfPutCertificateResponse)
SSF_UNAVAILABLE(SsfVerifyCRL)
SSF_UNAVAILABLE(SsfParseCRL)
SSF_UNAVAILABLE(SsfFreeCrlList)
SSF_UNAVAILABLE(SsfGetCrlDpArrayFromCert)
SSF_UNAVAILABLE(SsfFreeCrlDpArray)
SSF_UNAVAILABLE(SsfRezedeNameToLdapUTF8)
SSF_UNAVAILABLE(SsfConvertLargeIntToHex)
SSF_UNAVAILABLE(SsfSignProfile)
SSF_UNAVAILABLE(SsfRcName)
SSF_UNAVAILABLE(SsfRcDesc)
SSF_UNAVAILABLE(SsfReadPse)
SSF_UNAVAILABLE(SsfStorePse)
SSF_UNAVAILABLE(SsfGetCertificateChain)
SSF_UNAVAILABLE(SsfGetTrustStateOfRootCertificate)
SSF_UNAVAILABLE(SsfSetTrustStateOfRootCertificate)
SSF_UNAVAILABLE(SsfGetCertificateRequestExt)
SSF_UNAVAILABLE(SsfCreateParameter)
SSF_UNAVAILABLE(SsfFreeParameter)
SSF_UNAVAILABLE(SsfAddParameter)

AUX_UNAVAILABLE(qorsecu_parseobject)
AUX_UNAVAILABLE(qor_secin)
AUX_UNAVAILABLE(qor_seclogin)
AUX_UNAVAILABLE(qor_save_memory_PSE)
AUX_UNAVAILABLE(qorsecu_decode_cert)
AUX_UNAVAILABLE(qorsecu_DName2CertEntryList)
AUX_UNAVAILABLE(qorsecu_RezedeName2CertEntryList)
AUX_UNAVAILABLE(qorsecu_Name2CertEntryList)

SSL_UNAVAILABLE(SSL_API_get_last_error)
SSL_UNAVAILABLE(SSL_clear)
SSL_UNAVAILABLE(SSL_renegotiate)
SSL_UNAVAILABLE(SSL_do_handshake)
SSL_UNAVAILABLE(SSL_CTX_set_default_verify_mode)
SSL_UNAVAILABLE(SSL_CIPHER_SUITE_get_info)
SSL_UNAVAILABLE(BIO_free)
SSL_UNAVAILABLE(BIO_free_all)
SSL_UNAVAILABLE(BIO_read)
SSL_UNAVAILABLE(BIO_write)

QOR_EXPORT uint32_t qorcr_config() {
    vke_ssl_unavailable("qorcr_config");
    return VKL_ERR_NOT_AVAILABLE;
}

// The extended calls pass every argument in its own 8-byte slot, so the
// outputs are reached by position; only positions whose kind the callers fix
// are cleared: a pointer output as a pointer, a length as 32 bits.
using Slot = void *;

static void ClearPointer(Slot out) {
    if (out)
        *static_cast<void **>(out) = nullptr;
}
static void ClearLength(Slot out) {
    if (out)
        *static_cast<uint32_t *>(out) = 0;
}

QOR_EXPORT SSF_RC SsfSignEx(Slot, Slot, Slot, Slot, Slot, Slot, Slot, Slot, Slot, Slot, Slot, Slot, Slot, Slot text,
                            Slot textLength) {
    ClearPointer(text);
    ClearLength(textLength);
    vke_unavailable("SsfSignEx");
    return SSF_API_SECTK_FUNCTION_NOT_AVAIL;
}

QOR_EXPORT SSF_RC SsfVerifyEx(Slot, Slot, Slot, Slot, Slot, Slot, Slot, Slot, Slot, Slot, Slot, Slot, Slot, Slot, Slot,
                              Slot, Slot, Slot, Slot, Slot, Slot, Slot entries, Slot out, Slot outLength) {
    ClearPointer(entries);
    ClearPointer(out);
    ClearLength(outLength);
    vke_unavailable("SsfVerifyEx");
    return SSF_API_SECTK_FUNCTION_NOT_AVAIL;
}

QOR_EXPORT SSF_RC SsfEnvelopeEx(Slot, Slot, Slot, Slot, Slot, Slot, Slot, Slot, Slot, Slot, Slot, Slot, Slot, Slot,
                                Slot, Slot, Slot, Slot, Slot, Slot out, Slot outLength, Slot extra1, Slot extra2) {
    ClearPointer(out);
    ClearLength(outLength);
    ClearLength(extra1);
    ClearLength(extra2);
    vke_unavailable("SsfEnvelopeEx");
    return SSF_API_SECTK_FUNCTION_NOT_AVAIL;
}

QOR_EXPORT SSF_RC SsfDevelopeEx(Slot, Slot, Slot, Slot, Slot, Slot, Slot, Slot out, Slot outLength) {
    ClearPointer(out);
    ClearLength(outLength);
    vke_unavailable("SsfDevelopeEx");
    return SSF_API_SECTK_FUNCTION_NOT_AVAIL;
}
