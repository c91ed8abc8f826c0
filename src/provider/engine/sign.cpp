// sign.cpp - detached CMS signatures: one SignerInfo per signer entry, with
// signed attributes (content type, signing time, message digest) and the
// signer's certificate chain.
#include "provider/engine/internal.h"

#include <openssl/err.h>

#include <algorithm>
#include <vector>

namespace vke {

namespace {

SignerVerdict OutOfMemory() { return SignerVerdict{X509_V_ERR_OUT_OF_MEM, nullptr, {}, nullptr}; }

// Whether `match` holds for a certificate of `stack`.
template <typename Match> bool AnyIn(STACK_OF(X509) * stack, Match match) {
    for (int i = 0; i < sk_X509_num(stack); i++)
        if (match(sk_X509_value(stack, i)))
            return true;
    return false;
}

// Adds to `carried` the certificates of the further path `path`, which
// passed under its root, that it does not hold yet, in the path's order;
// unless one of them bears the name of another carried certificate: then
// none.  A verifier takes each link's issuer by its name, among the carried
// certificates in whatever order the signature keeps them (a set), so that
// a second certificate of one name, a cross-signed intermediate, could lead
// a verifier that holds the root of a path already carried up this path
// instead, to a root that it does not hold.  A certificate that bears the
// name of a root stays carried: a verifier that holds the root takes it
// from its anchors first.  False when memory runs out.
bool CarryFurther(STACK_OF(X509) * carried, STACK_OF(X509) * path) {
    std::vector<X509 *> further;
    for (int i = 0; i < sk_X509_num(path); i++) {
        X509 *cert = sk_X509_value(path, i);
        if (AnyIn(carried, [cert](X509 *held) { return X509_cmp(held, cert) == 0; }))
            continue;
        const auto named = [cert](X509 *other) {
            return X509_NAME_cmp(X509_get_subject_name(other), X509_get_subject_name(cert)) == 0;
        };
        if (AnyIn(carried, named) || std::any_of(further.begin(), further.end(), named))
            return true;
        further.push_back(cert);
    }
    for (X509 *cert : further)
        if (!PushCert(carried, cert))
            return false;
    return true;
}

// The judgement of the certificates a signature by the PSE's identity may
// carry, as verification judges them; in `carried` those of every path
// that passes.  Each path up to a root that the PSE holds is judged, the
// shortest first (PathsToRoots), under its root.  The first that passes
// is the signer's; the signature carries it, and then the certificates
// that each further path that passes adds (CarryFurther), so that a
// verifier that holds any one of those roots takes the path to it.  The
// roots stay out of what is carried, for the verifier's anchors supply the
// link above a path, and a self-signed identity is carried alone.  Where
// every path is refused, the first one's refusal stands.  Where none
// reaches a root, the path of first issuers is judged with its top trusted
// as it stands.  Only those certificates and roots are judged: a
// certificate the PSE holds beside them (another identity's chain, an old
// copy of a root) is no reason to refuse.
SignerVerdict JudgeCarriedPaths(const Pse &pse, CertStack *carried) {
    std::vector<CertStack> toRoots;
    if (!PathsToRoots(pse, &toRoots))
        return OutOfMemory();
    if (toRoots.empty()) {
        *carried = PathOfFirstIssuers(pse);
        return *carried ? JudgeCarriedPath(carried->get(), nullptr) : OutOfMemory();
    }
    SignerVerdict first;
    CertStack passed;
    for (size_t i = 0; i < toRoots.size(); i++) {
        CertStack &path = toRoots[i];
        X509Ptr root(sk_X509_num(path.get()) > 1 ? sk_X509_pop(path.get()) : nullptr);
        SignerVerdict verdict = JudgeCarriedPath(path.get(), root.get());
        if (verdict.error == X509_V_ERR_OUT_OF_MEM)
            return verdict;
        if (verdict.error != X509_V_OK) {
            if (i == 0)
                first = std::move(verdict);
        } else if (!passed) {
            passed = std::move(path);
        } else if (!CarryFurther(passed.get(), path.get())) {
            return OutOfMemory();
        }
    }
    if (!passed)
        return first;
    *carried = std::move(passed);
    return SignerVerdict{};
}

// Whether the PSE's identity may sign content now (JudgeCarriedPaths): 0
// with the certificates its signature carries in `path`, or the entry's
// code with the reason in `why`.
SSF_RC JudgeOwnChain(const Pse &pse, std::string_view name, CertStack *path, std::string *why) {
    const SignerVerdict verdict = JudgeCarriedPaths(pse, path);
    if (verdict.error == X509_V_OK)
        return SSF_API_OK;
    if (verdict.error == X509_V_ERR_OUT_OF_MEM) {
        *why = "out of memory";
        return SSF_API_NOMEMORY;
    }
    const ChainRefusal refusal = RefusalOf(verdict, false);
    *why = "the PSE " + std::string(name) + " may not sign content: " + refusal.reason;
    return refusal.code;
}

// Opens the entry's PSE and checks that its identity may sign now: 0 with
// the certificates its signature carries in `carried`, or the entry's code
// with the reason in `why`.
SSF_RC CheckSigner(const SigRcpSsfInfo *entry, PsePtr *pse, CertStack *carried, std::string *why) {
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
    return JudgeOwnChain(**pse, name, carried, why);
}

// Adds the issuers of the paths judged, `carried` (the signer's
// certificate first, which CMS_add1_signer adds), to the signature: a copy
// more in the PSE, or another identity's chain, changes nothing.  False
// when memory runs out.
bool AddCarried(CMS_ContentInfo *cms, STACK_OF(X509) * carried) {
    for (int i = 1; i < sk_X509_num(carried); i++)
        if (!CMS_add1_cert(cms, sk_X509_value(carried, i)))
            return false;
    return true;
}

// CheckSigner, with `why` the whole detail of a refusal: OpenSSL's queue of
// a key that did not open or a chain that did not pass would stand in its
// place.
SSF_RC SignerOf(const SigRcpSsfInfo *entry, PsePtr *pse, CertStack *carried, std::string *why) {
    const SSF_RC rc = CheckSigner(entry, pse, carried, why);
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
        CertStack carried;
        std::string why;
        entry->result = SignerOf(entry, &pse, &carried, &why);
        if (entry->result == SSF_API_OK &&
            !CMS_add1_signer(cms.get(), pse->identity.get(), pse->key.get(), md,
                             CMS_NOSMIMECAP | CMS_BINARY | (includeCertificates ? 0u : CMS_NOCERTS))) {
            entry->result = SSF_API_SIGNER_ERRORS;
            why = "the signer cannot be added";
        }
        if (entry->result == SSF_API_OK && includeCertificates && !AddCarried(cms.get(), carried.get())) {
            entry->result = SSF_API_NOMEMORY;
            why = "out of memory";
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
