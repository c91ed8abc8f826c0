// verify.cpp - verification of a signature against a profile.
//
// The checks run in a fixed order so that the verdicts that do not depend on
// the profile come first; only "the profile does not know this signer" (22)
// is left for the last, since callers retry that with another profile:
//   1. the signature over the supplied content (27; 19 for SHA-1 or MD5);
//   2. the time-stamp token (335 missing when asked for, 325 bad, 333 future);
//   3. the signer's chain to the profile's trust list, at the token's time or
//      else now (22 unknown, 331 or 20 expired, 264 other faults, among them
//      a signer that its own or its issuers' usages do not let sign content);
//   4. the TSA's chain at the token's time (330).
#include "provider/engine/internal.h"

#include <openssl/err.h>

namespace vke {

namespace {

thread_local bool t_signersCheck = false;

// Step 1.  `embedded` receives content carried inside the signature.  A
// digest of the supplied content that a termination signal stopped gives
// SSF_API_UNDEFINED_RESULT: no verdict on the signature.
SSF_RC CheckSignature(CMS_ContentInfo *cms, CMS_SignerInfo *signer, bool contentSupplied, const unsigned char *content,
                      uint32_t contentLength, std::string *embedded) {
    X509_ALGOR *digest = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digest, nullptr);
    SSF_RC rc = JudgeDigest(digest ? OBJ_obj2nid(digest->algorithm) : NID_undef);
    if (rc != SSF_API_OK)
        return rc;
    if (CMS_set1_signers_certs(cms, nullptr, 0) < 0)
        return SSF_API_UNKNOWN_SIGNER;
    // The content is read in place, through a reader that gives up when the
    // caller's run is being ended.
    BioPtr supplied = contentSupplied ? NewContentReader(content, contentLength) : nullptr;
    BioPtr got(BIO_new(BIO_s_mem()));
    bool detached = CMS_is_detached(cms) == 1;
    if (!got || (contentSupplied && !supplied) || (detached && !contentSupplied))
        return SSF_API_SIGNER_NOT_OK;
    // Detached content is the caller's own: it is digested, not copied out.
    if (CMS_verify(cms, nullptr, nullptr, detached ? supplied.get() : nullptr, detached ? nullptr : got.get(),
                   CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1)
        return supplied && ContentReaderStopped(supplied.get()) ? SSF_API_UNDEFINED_RESULT : SSF_API_SIGNER_NOT_OK;
    if (!detached) {
        char *data = nullptr;
        long n = BIO_get_mem_data(got.get(), &data);
        embedded->assign(data, n > 0 ? static_cast<size_t>(n) : 0);
        if (contentSupplied && *embedded != std::string_view(reinterpret_cast<const char *>(content), contentLength))
            return SSF_API_SIGNER_NOT_OK;
    }
    return SSF_API_OK;
}

// Step 3.  `why` gets the certificate at fault and its fault, told as
// signing tells it.
SSF_RC CheckSignerChain(X509 *cert, CMS_ContentInfo *cms, STACK_OF(X509) * trusted, time_t when, bool hasToken,
                        std::string *why) {
    StorePtr store = TrustStore(trusted, when);
    STACK_OF(X509) *untrusted = CMS_get1_certs(cms);
    const SignerVerdict verdict =
        store ? JudgeSigner(cert, store.get(), untrusted) : SignerVerdict{X509_V_ERR_OUT_OF_MEM, nullptr, {}, nullptr};
    sk_X509_pop_free(untrusted, X509_free);
    if (verdict.error == X509_V_OK)
        return SSF_API_OK;
    ChainRefusal refusal = RefusalOf(verdict, hasToken);
    *why = std::move(refusal.reason);
    return refusal.code;
}

std::string SigningTime(CMS_SignerInfo *signer) {
    int at = CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, -1);
    if (at < 0)
        return {};
    ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(signer, at), 0);
    if (!value || (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME))
        return {};
    return TimeText(value->value.asn1_string);
}

} // namespace

void SetSignersCheck(bool on) { t_signersCheck = on; }

bool SignersCheck() { return t_signersCheck; }

} // namespace vke

using namespace vke;

VKE_API SSF_RC vke_SsfVerify(const char *format, uint32_t formatLength, unsigned char contentSupplied,
                             const unsigned char *signature, uint32_t signatureLength, const unsigned char *content,
                             uint32_t contentLength, const char *profileName, uint32_t profileLength, const char *pin,
                             uint32_t pinLength, SigRcpSsfInfoList **entries, unsigned char **out,
                             uint32_t *outLength) {
    BeginCall();
    if (!entries)
        return Fail(SSF_API_INVALID_FUNCARGS, "SsfVerify: no output");
    *entries = nullptr;
    if (out)
        *out = nullptr;
    if (outLength)
        *outLength = 0;
    if (!FormatOk(format, formatLength))
        return Fail(SSF_API_INVALID_FORMAT, "format must begin with PKCS7");
    if (contentLength > INT32_MAX)
        return Fail(SSF_API_INVALID_FUNCARGS, "content too long");
    CmsPtr cms;
    SSF_RC rc = ParseSignedData(signature, signatureLength, &cms);
    if (rc != SSF_API_OK)
        return Fail(rc, "not a signature");
    PsePtr profile;
    std::string_view profileText = View(profileName, profileLength);
    rc = OpenPse(profileText, View(pin, pinLength), &profile);
    if (rc != SSF_API_OK) {
        // The reason names the key as given: OpenSSL's queue of it would
        // stand in its place.
        ERR_clear_error();
        return Fail(rc, PseOpenFailure(profileText, rc));
    }
    CMS_SignerInfo *signer = SingleSigner(cms.get());
    if (!signer) {
        SigRcpSsfInfo *entry = NewEntry("", "", profileText, "", SSF_API_TSTAMP_ONLY_WITH_SINGLE_SIGNER);
        if (entry && !AppendEntry(entries, entry))
            FreeEntry(entry);
        return Fail(SSF_API_SIGNER_ERRORS, "only signatures with one signer are accepted",
                    SSF_API_TSTAMP_ONLY_WITH_SINGLE_SIGNER);
    }

    std::string embedded, why;
    SSF_RC signerResult = CheckSignature(cms.get(), signer, contentSupplied != 0, content, contentLength, &embedded);
    if (signerResult == SSF_API_UNDEFINED_RESULT)
        return Fail(SSF_API_UNDEFINED_RESULT, "the check was ended by a termination signal");
    if (signerResult != SSF_API_OK)
        why = "the signature does not match the content";
    X509 *cert = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, &cert, nullptr, nullptr);

    Pkcs7Ptr token;
    TokenCheck check;
    SSF_RC tsaResult = SSF_API_OK;
    if (signerResult == SSF_API_OK) {
        signerResult = TokenOf(signer, &token);
        if (signerResult == SSF_API_OK && token) {
            check = CheckToken(token.get(), CMS_SignerInfo_get0_signature(signer));
            signerResult = check.result;
        } else if (signerResult == SSF_API_OK && FormatWantsTimeStamp(format, formatLength)) {
            signerResult = SSF_API_PKCS7_WITHOUT_TSTAMP;
        }
        if (signerResult != SSF_API_OK)
            why = "the time stamp is missing or not acceptable";
    }
    if (signerResult == SSF_API_OK) {
        std::string fault;
        signerResult = CheckSignerChain(cert, cms.get(), profile->certificates.get(),
                                        token ? check.genTime : time(nullptr), token != nullptr, &fault);
        if (signerResult != SSF_API_OK)
            why = "signer certificate not trusted by profile " + std::string(profileText) + ": " + fault;
    }
    if (signerResult == SSF_API_OK && token) {
        const SignerVerdict tsaChain = JudgeTsaChain(check, token.get(), profile->certificates.get());
        tsaResult = TsaChainResult(tsaChain);
        // The signer about to sign with the profile is told what to add to
        // it, as signing tells it of the authority of a new time stamp.
        if (tsaResult == SSF_API_BAD_TSA_CERT && SignersCheck())
            why = TsaRefusal(tsaChain, check.tsa, profileText);
        else if (tsaResult != SSF_API_OK)
            why = "time-stamp authority not trusted";
    }

    std::string time = token ? check.genTimeText : SigningTime(signer);
    SigRcpSsfInfo *first = NewEntry(SubjectText(cert), time, profileText, DerOf(cert),
                                    signerResult != SSF_API_OK ? signerResult : tsaResult);
    SigRcpSsfInfo *second = token && check.tsa ? NewEntry(SubjectText(check.tsa), check.genTimeText, profileText,
                                                          DerOf(check.tsa), tsaResult)
                                               : nullptr;
    bool listed = first && AppendEntry(entries, first);
    if (!listed)
        FreeEntry(first);
    if (second && !(listed && AppendEntry(entries, second)))
        FreeEntry(second);
    if (!listed || (token && check.tsa && !second)) {
        vke_SsfDELSigRcpSsfInfoList(entries);
        return Fail(SSF_API_NOMEMORY, "out of memory");
    }
    if (signerResult != SSF_API_OK || tsaResult != SSF_API_OK)
        return Fail(SSF_API_SIGNER_ERRORS, why, signerResult != SSF_API_OK ? signerResult : tsaResult);
    if (out && outLength && !embedded.empty() && !CopyOut(embedded, out, outLength)) {
        vke_SsfDELSigRcpSsfInfoList(entries);
        return Fail(SSF_API_NOMEMORY, "out of memory");
    }
    VKE_TRACE(2, "signature verified under profile " + std::string(profileText));
    return SSF_API_OK;
}
