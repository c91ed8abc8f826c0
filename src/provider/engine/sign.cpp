// sign.cpp - detached CMS signatures: one SignerInfo per signer entry, with
// signed attributes (content type, signing time, message digest) and the
// signer's certificate chain.
#include "provider/engine/internal.h"

#include <openssl/err.h>

namespace vke {

namespace {

// The entry code of a signer whose chain OpenSSL refused with `error`, and
// its name for the reason's text.
struct ChainRefusal {
    SSF_RC code;
    const char *name;
};
ChainRefusal ChainRefusalOf(int error) {
    switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return {SSF_API_CERT_EXPIRED, "SSF_API_CERT_EXPIRED"};
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return {SSF_API_ERROR_INCOMPLETE_CERT_PATH, "SSF_API_ERROR_INCOMPLETE_CERT_PATH"};
    default:
        return {SSF_API_ERROR_VERIFY_CERT, "SSF_API_ERROR_VERIFY_CERT"};
    }
}

// The anchors that a PSE's own chain is judged against when it signs: the
// roots it holds; when it holds none, the certificates that no other of its
// certificates issued, the tops of what it holds, each trusted as it stands.
// A PSE that holds a root must reach it: an intermediate left out between
// is a chain that no holder of that root accepts.
CertStack SigningAnchors(const Pse &pse) {
    CertStack roots = NewCertStack();
    CertStack tops = NewCertStack();
    if (!roots || !tops)
        return nullptr;
    STACK_OF(X509) *held = pse.certificates.get();
    for (int i = 0; i < sk_X509_num(held); i++) {
        X509 *cert = sk_X509_value(held, i);
        if (SelfSigned(cert)) {
            if (!PushCert(roots.get(), cert))
                return nullptr;
            continue;
        }
        bool issued = false;
        for (int j = 0; j < sk_X509_num(held) && !issued; j++) {
            // An issuer that may not sign certificates still issued it:
            // the judgement names that fault.
            const int link = X509_check_issued(sk_X509_value(held, j), cert);
            issued = j != i && (link == X509_V_OK || link == X509_V_ERR_KEYUSAGE_NO_CERTSIGN);
        }
        if (!issued && !PushCert(tops.get(), cert))
            return nullptr;
    }
    return sk_X509_num(roots.get()) > 0 ? std::move(roots) : std::move(tops);
}

// Whether the PSE's chain lets its identity sign content now, judged as a
// verification judges it: 0, or the entry's code with the reason in `why`.
SSF_RC JudgeOwnChain(const Pse &pse, std::string_view name, std::string *why) {
    CertStack anchors = SigningAnchors(pse);
    StorePtr store = anchors ? TrustStoreNow(anchors.get()) : nullptr;
    if (!store) {
        *why = "out of memory";
        return SSF_API_NOMEMORY;
    }
    const SignerVerdict verdict = JudgeSigner(pse.identity.get(), store.get(), pse.certificates.get());
    if (verdict.error == X509_V_OK)
        return SSF_API_OK;
    if (verdict.error == X509_V_ERR_OUT_OF_MEM) {
        *why = "out of memory";
        return SSF_API_NOMEMORY;
    }
    const ChainRefusal refusal = ChainRefusalOf(verdict.error);
    *why = "the PSE " + std::string(name) + " may not sign content: " + SignerFaultText(verdict) + " (" + refusal.name +
           ")";
    return refusal.code;
}

// Opens the entry's PSE and checks that its identity may sign now: 0, or
// the entry's code with the reason in `why`.
SSF_RC CheckSigner(const SigRcpSsfInfo *entry, PsePtr *pse, std::string *why) {
    const std::string_view name = View(entry->profile, entry->profileLength);
    SSF_RC rc = OpenPse(name, View(entry->pin, entry->pinLength), pse);
    if (rc != SSF_API_OK) {
        *why = PseOpenFailure(name, rc);
        return rc;
    }
    X509 *identity = (*pse)->identity.get();
    if (!(*pse)->key || !identity) {
        *why = "the PSE " + std::string(name) + " holds no key with its certificate (SSF_API_NOCERTIFICATE)";
        return SSF_API_NOCERTIFICATE;
    }
    if (X509_cmp_current_time(X509_get0_notAfter(identity)) <= 0 ||
        X509_cmp_current_time(X509_get0_notBefore(identity)) >= 0) {
        *why = "the certificate " + SubjectText(identity) + " of the PSE " + std::string(name) + " is " +
               ValidityText(identity) + " (SSF_API_CERT_EXPIRED)";
        return SSF_API_CERT_EXPIRED;
    }
    // A signature that no verifier accepts is refused before it is made.
    return JudgeOwnChain(**pse, name, why);
}

// CheckSigner, with `why` the whole detail of a refusal: OpenSSL's queue of
// a key that did not open or a chain that did not pass would stand in its
// place.
SSF_RC SignerOf(const SigRcpSsfInfo *entry, PsePtr *pse, std::string *why) {
    const SSF_RC rc = CheckSigner(entry, pse, why);
    if (rc != SSF_API_OK)
        ERR_clear_error();
    return rc;
}

} // namespace

} // namespace vke

using namespace vke;

VKE_API SSF_RC vke_SsfSign(const char *format, uint32_t formatLength, const char *hash, uint32_t hashLength,
                           unsigned char includeCertificates, unsigned char detached, const unsigned char *content,
                           uint32_t contentLength, SigRcpSsfInfoList *signers, unsigned char **signature,
                           uint32_t *signatureLength) {
    SSF_RC rc = BeginOutputCall("SsfSign", format, formatLength, signature, signatureLength);
    if (rc != SSF_API_OK)
        return rc;
    const EVP_MD *md = nullptr;
    rc = DigestByName(View(hash, hashLength), &md);
    if (rc != SSF_API_OK)
        return rc;
    if (!content || contentLength == 0 || contentLength > INT32_MAX)
        return Fail(SSF_API_NODATA, "nothing to sign, or too much");
    if (!signers || !signers->info)
        return Fail(SSF_API_INVALID_FUNCARGS, "no signer");

    // The content is read in place, through a reader that gives up when the
    // caller's run is being ended.
    BioPtr data = NewContentReader(content, contentLength);
    unsigned flags = CMS_PARTIAL | CMS_BINARY | (detached ? CMS_DETACHED : 0u);
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!data || !cms)
        return Fail(SSF_API_NOMEMORY, "out of memory");

    // Every entry gets its own result; one failure spoils the signature, and
    // the first one's reason is the call's.
    SSF_RC firstFailure = SSF_API_OK;
    std::string firstReason;
    for (SigRcpSsfInfoList *node = signers; node; node = node->next) {
        SigRcpSsfInfo *entry = node->info;
        if (!entry)
            continue;
        PsePtr pse;
        std::string why;
        entry->result = SignerOf(entry, &pse, &why);
        if (entry->result == SSF_API_OK &&
            !CMS_add1_signer(cms.get(), pse->identity.get(), pse->key.get(), md,
                             CMS_NOSMIMECAP | CMS_BINARY | (includeCertificates ? 0u : CMS_NOCERTS))) {
            entry->result = SSF_API_SIGNER_ERRORS;
            why = "the signer cannot be added";
        }
        for (int i = 0; entry->result == SSF_API_OK && includeCertificates && i < sk_X509_num(pse->certificates.get());
             i++) {
            X509 *c = sk_X509_value(pse->certificates.get(), i);
            // The chain travels with the signature; roots come from the verifier.
            if (X509_cmp(c, pse->identity.get()) != 0 && !SelfSigned(c) && !CMS_add1_cert(cms.get(), c)) {
                entry->result = SSF_API_NOMEMORY;
                why = "out of memory";
            }
        }
        if (entry->result != SSF_API_OK && firstFailure == SSF_API_OK) {
            firstFailure = entry->result;
            firstReason = std::move(why);
        }
    }
    if (firstFailure != SSF_API_OK)
        return Fail(SSF_API_SIGNER_ERRORS, firstReason, firstFailure);
    // A reader that gave up ended the digest early, which CMS_final does not
    // tell: that signature would cover part of the content.
    const bool made = CMS_final(cms.get(), data.get(), nullptr, flags) == 1;
    if (ContentReaderStopped(data.get()))
        return Fail(SSF_API_ENCODE_FAILED, "the signature was ended by a termination signal");
    if (!made)
        return Fail(SSF_API_ENCODE_FAILED, "the signature cannot be made");
    unsigned char *der = nullptr;
    int n = i2d_CMS_ContentInfo(cms.get(), &der);
    if (n <= 0)
        return Fail(SSF_API_ENCODE_FAILED, "the signature cannot be encoded");
    bool copied = CopyOut(der, static_cast<size_t>(n), signature, signatureLength);
    OPENSSL_free(der);
    if (!copied)
        return Fail(SSF_API_NOMEMORY, "out of memory");
    VKE_TRACE(2, "signature made");
    return SSF_API_OK;
}
