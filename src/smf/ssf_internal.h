// ssf_internal.h - what the SSF binding's modules share: the slot of every
// bound function in the record's table, typed access to a slot, and the
// function types the crypto library's binary interface does not fix.
#ifndef SMF_SSF_INTERNAL_H
#define SMF_SSF_INTERNAL_H

#include "smf/ssflib.h"

// Slots of the function table.  Rows of the binding table keep their bound
// flag at the same number up to SsfSecTKLastErrorInfo and one above their
// slot after it; slots 43 and 44 stay empty.
enum SsfSlot : int {
    SSF_SLOT_SsfVersion = 0,
    SSF_SLOT_SsfEncode,
    SSF_SLOT_SsfDecode,
    SSF_SLOT_SsfSign,
    SSF_SLOT_SsfVerify,
    SSF_SLOT_SsfEnvelope,
    SSF_SLOT_SsfDevelope,
    SSF_SLOT_SsfAddSign,
    SSF_SLOT_SsfDigest,
    SSF_SLOT_SsfDELSsfOctetstring,
    SSF_SLOT_SsfNEWSigRcpSsfInfo,
    SSF_SLOT_SsfDELSigRcpSsfInfo,
    SSF_SLOT_SsfINSSigRcpSsfInfo,
    SSF_SLOT_SsfDELSigRcpSsfInfoList,
    SSF_SLOT_SsfQueryProperties,
    SSF_SLOT_SsfOpenProfile,
    SSF_SLOT_SsfCloseProfile,
    SSF_SLOT_SsfCreateProfile,
    SSF_SLOT_SsfRemoveProfile,
    SSF_SLOT_SsfGetOwnCertificate,
    SSF_SLOT_SsfGetCertificate,
    SSF_SLOT_SsfPutCertificate,
    SSF_SLOT_SsfRemoveCertificate,
    SSF_SLOT_SsfFreeCertificate,
    SSF_SLOT_SsfGetCertificateList,
    SSF_SLOT_SsfEnumCertificateList,
    SSF_SLOT_SsfFreeCertificateList,
    SSF_SLOT_SsfCertfromASN1,
    SSF_SLOT_SsfCerttoASN1,
    SSF_SLOT_SsfParseCertificate,
    SSF_SLOT_SsfGetCertificateRequest,
    SSF_SLOT_SsfPutCertificateResponse,
    SSF_SLOT_qorsecu_parseobject,
    SSF_SLOT_qor_secin,
    SSF_SLOT_qor_create_memory_PSE,
    SSF_SLOT_qor_delete_memory_PSE,
    SSF_SLOT_qor_load_memory_PSE,
    SSF_SLOT_qor_save_memory_PSE,
    SSF_SLOT_SsfSignEx,
    SSF_SLOT_SsfVerifyEx,
    SSF_SLOT_SsfEnvelopeEx,
    SSF_SLOT_SsfDevelopeEx,
    SSF_SLOT_SsfSecTKLastErrorInfo, // 42
    SSF_SLOT_SsfDecodeCrlArray = 45,
    SSF_SLOT_SsfFreeCrlArray,
    SSF_SLOT_SsfVerifyCRL,
    SSF_SLOT_SsfParseCRL,
    SSF_SLOT_SsfFreeCrlList,
    SSF_SLOT_SsfGetCrlDpArrayFromCert,
    SSF_SLOT_SsfFreeCrlDpArray,
    SSF_SLOT_SsfGetTimeStampReq,
    SSF_SLOT_SsfAddTimeStampResp,
    SSF_SLOT_SsfCheckCertWithCrlArray,
    SSF_SLOT_SsfRezedeNameToLdapUTF8,
    SSF_SLOT_SsfConvertLargeIntToHex,
    SSF_SLOT_SsfSignProfile,
    SSF_SLOT_SsfRcName,
    SSF_SLOT_SsfRcDesc, // 59
    SSF_SLOT_qorcr_init,
    SSF_SLOT_qorcr_done,
    SSF_SLOT_SsfReadPse, // 62
    SSF_SLOT_SsfStorePse,
    SSF_SLOT_SsfGetCertificateChain,
    SSF_SLOT_SsfGetTrustStateOfRootCertificate,
    SSF_SLOT_SsfSetTrustStateOfRootCertificate,
    SSF_SLOT_qorcr_set_property_int, // 67
    SSF_SLOT_qorcr_get_property_int,
    SSF_SLOT_qorcr_get_property_string,
    SSF_SLOT_SsfGetCertificateRequestExt,
    SSF_SLOT_SsfCreateParameter,
    SSF_SLOT_SsfFreeParameter,
    SSF_SLOT_SsfAddParameter, // 73
};
static_assert(SSF_SLOT_SsfAddParameter == SSF_FUNCTION_SLOTS - 1, "function table size");

// The bound flag of a slot's row.
constexpr int SsfIFlagOf(int slot) { return slot <= SSF_SLOT_SsfSecTKLastErrorInfo ? slot : slot + 1; }

// The function in a slot, or NULL (also for a NULL record).
template <class Fn> Fn SsfIFunction(const SsfLibType *lib, int slot) {
    return lib == nullptr ? nullptr : reinterpret_cast<Fn>(lib->functions[slot]);
}

// Clears the outputs of a call that is not made (those given: not NULL).
template <class... Out> void SsfIClearOutputs(Out *...outputs) {
    ((outputs != nullptr ? void(*outputs = Out{}) : void()), ...);
}

// The result of a call that cannot be made: outputs cleared, 1 without a
// record, 16 without the function.
template <class... Out> SSF_RC SsfIUnavailable(const SsfLibType *lib, Out *...outputs) {
    SsfIClearOutputs(outputs...);
    return lib == nullptr ? SSF_API_NOSECTK : SSF_API_SECTK_FUNCTION_NOT_AVAIL;
}

// A NUL-terminated heap copy of a library text, released by the library;
// 0, or 4 without memory (outputs NULL and 0).
SSF_RC SsfICopyOut(SsfLibType *lib, unsigned char *libraryText, uint32_t libraryLength, char **text,
                   uint32_t *textLength);

// The cached version record of the bound library (NULL until identified).
extern const QorcrVersion *ssf_version_record;

#endif
