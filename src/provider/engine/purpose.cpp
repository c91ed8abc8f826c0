// purpose.cpp - whether a signer may sign content: the one judgement that
// signing applies to the certificates its signature will carry and
// verification to the chain it finds, and the one way both tell a refusal.
//
// First OpenSSL's check of the chain: dates, issuers that are CAs allowed to
// sign certificates, path lengths, critical extensions nobody knows, a path
// up to an anchor.  Then the purpose rule along the chain it built: a root
// that certifies signers also issues certificates for other work (time
// stamps, servers), directly or through intermediates, so the signer may
// sign content only when its key usage, where stated, allows signatures, and
// the extended key usages stated anywhere in its chain leave it signing mail
// or code.  Each certificate narrows what those below it may do, so an
// intermediate meant for servers only cannot pass the right to sign on.
#include "provider/engine/internal.h"

#include <openssl/x509v3.h>

namespace vke {

namespace {

// The extension `nid` of `cert` as OpenSSL prints it ("Key Encipherment",
// "TLS Web Server Authentication").
std::string ExtensionText(X509 *cert, int nid) {
    X509_EXTENSION *ext = X509_get_ext(cert, X509_get_ext_by_NID(cert, nid, -1));
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!ext || !out || X509V3_EXT_print(out.get(), ext, 0, 0) != 1)
        return "?";
    char *text = nullptr;
    long n = BIO_get_mem_data(out.get(), &text);
    return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

// "the key usage of <subject> is Key Encipherment" and what `lacks` says.
std::string UsageRefusal(X509 *cert, int nid, const char *usage, const char *lacks) {
    return std::string("the ") + usage + " of " + SubjectText(cert) + " is " + ExtensionText(cert, nid) + lacks;
}

// Why an issuer in the chain is no CA that may sign certificates.
std::string NoIssuerText(X509 *cert) {
    const std::string issues = SubjectText(cert) + " issues certificates, but ";
    const uint32_t keyUsage = X509_get_key_usage(cert);
    if (keyUsage != UINT32_MAX && (keyUsage & KU_KEY_CERT_SIGN) == 0)
        return issues + "its key usage is " + ExtensionText(cert, NID_key_usage) + ", without keyCertSign";
    if (X509_get_extension_flags(cert) & EXFLAG_BCONS)
        return issues + "its basic constraints say it is no CA (CA:FALSE)";
    return issues + "it has no basic constraints that make it a CA (CA:TRUE)";
}

// The first critical extension of `cert` that OpenSSL does not know, by its
// number ("1.2.3.4").
std::string UnknownCriticalExtension(X509 *cert) {
    for (int i = 0; i < X509_get_ext_count(cert); i++) {
        X509_EXTENSION *ext = X509_get_ext(cert, i);
        if (X509_EXTENSION_get_critical(ext) && !X509_supported_extension(ext)) {
            char oid[128];
            OBJ_obj2txt(oid, sizeof oid, X509_EXTENSION_get_object(ext), 1);
            return oid;
        }
    }
    return "?";
}

bool BreaksNameConstraints(int error) {
    return error == X509_V_ERR_PERMITTED_VIOLATION || error == X509_V_ERR_EXCLUDED_VIOLATION;
}

// The issuer above `cert` in `chain` whose name constraints `cert` breaks;
// NULL when none does.
X509 *ConstrainingIssuer(STACK_OF(X509) * chain, X509 *cert) {
    bool above = false;
    for (int i = 0; i < sk_X509_num(chain); i++) {
        X509 *issuer = sk_X509_value(chain, i);
        if (above) {
            auto *constraints =
                static_cast<NAME_CONSTRAINTS *>(X509_get_ext_d2i(issuer, NID_name_constraints, nullptr, nullptr));
            const bool broken = constraints && NAME_CONSTRAINTS_check(cert, constraints) != X509_V_OK;
            NAME_CONSTRAINTS_free(constraints);
            if (broken)
                return issuer;
        }
        above = above || issuer == cert;
    }
    return nullptr;
}

} // namespace

std::string ContentSigningRefusal(X509 *cert, STACK_OF(X509) * chain) {
    const uint32_t keyUsage = X509_get_key_usage(cert);
    if (keyUsage != UINT32_MAX && (keyUsage & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) == 0)
        return UsageRefusal(cert, NID_key_usage, "key usage", ", without digitalSignature or nonRepudiation");
    uint32_t allowed = XKU_SMIME | XKU_CODE_SIGN;
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        X509 *link = sk_X509_value(chain, i);
        const uint32_t extended = X509_get_extended_key_usage(link);
        if (extended != UINT32_MAX && (extended & XKU_ANYEKU) == 0)
            allowed &= extended;
        if (allowed == 0)
            return UsageRefusal(link, NID_ext_key_usage, "extended key usage",
                                ", so that the chain allows neither emailProtection nor codeSigning");
    }
    return {};
}

void RecordChainFault(X509_STORE_CTX *ctx, SignerVerdict *verdict) {
    verdict->error = X509_STORE_CTX_get_error(ctx);
    if (verdict->error == X509_V_OK)
        verdict->error = X509_V_ERR_UNSPECIFIED;
    X509 *at = X509_STORE_CTX_get_current_cert(ctx);
    if (at && X509_up_ref(at))
        verdict->at.reset(at);
}

SignerVerdict JudgeSigner(X509 *cert, X509_STORE *store, STACK_OF(X509) * untrusted) {
    SignerVerdict verdict;
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || !X509_STORE_CTX_init(ctx.get(), store, cert, untrusted)) {
        verdict.error = X509_V_ERR_OUT_OF_MEM;
        return verdict;
    }
    if (X509_verify_cert(ctx.get()) == 1) {
        verdict.refusal = ContentSigningRefusal(cert, X509_STORE_CTX_get0_chain(ctx.get()));
        if (!verdict.refusal.empty())
            verdict.error = X509_V_ERR_INVALID_PURPOSE;
        return verdict;
    }
    RecordChainFault(ctx.get(), &verdict);
    X509 *at = verdict.at.get();
    X509 *by = at && BreaksNameConstraints(verdict.error) ? ConstrainingIssuer(X509_STORE_CTX_get0_chain(ctx.get()), at)
                                                          : nullptr;
    if (by && X509_up_ref(by))
        verdict.by.reset(by);
    return verdict;
}

std::string ChainFaultText(const SignerVerdict &verdict) {
    if (!verdict.refusal.empty())
        return verdict.refusal;
    X509 *at = verdict.at.get();
    if (!at)
        return X509_verify_cert_error_string(verdict.error);
    const std::string subject = SubjectText(at);
    switch (verdict.error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "the certificate " + subject + " is " + ValidityText(at);
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
        return NoIssuerText(at);
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        return subject + " allows " + std::to_string(X509_get_pathlen(at)) +
               " intermediate certificates below it (its path length), and the chain holds more";
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
        return subject + " carries the critical extension " + UnknownCriticalExtension(at) +
               ", which verification does not know";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return NameText(X509_get_issuer_name(at)) + ", the issuer of " + subject +
               ", is neither carried by the signature nor an anchor";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return subject + " signed itself and is no anchor";
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return "the signature on " + subject + " does not match its issuer's key";
    case X509_V_ERR_PERMITTED_VIOLATION:
    case X509_V_ERR_EXCLUDED_VIOLATION:
        if (!verdict.by)
            return subject + ": " + X509_verify_cert_error_string(verdict.error);
        return "the name of " + subject + " is " +
               (verdict.error == X509_V_ERR_PERMITTED_VIOLATION ? "outside the names that " : "among the names that ") +
               SubjectText(verdict.by.get()) +
               (verdict.error == X509_V_ERR_PERMITTED_VIOLATION ? " permits" : " excludes") +
               " below it (its name constraints)";
    default:
        return subject + ": " + X509_verify_cert_error_string(verdict.error);
    }
}

bool LeadsToNoAnchor(int error) {
    switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return true;
    default:
        return false;
    }
}

namespace {

// Faults that OpenSSL finds reading the extensions of the chain from the
// signer up, before it looks at the top's standing as a CA.
bool FoundBeforeTheTop(int error) {
    switch (error) {
    case X509_V_ERR_OUT_OF_MEM:
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_INVALID_NON_CA:
    case X509_V_ERR_INVALID_EXTENSION:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
    case X509_V_ERR_PROXY_PATH_LENGTH_EXCEEDED:
    case X509_V_ERR_PROXY_CERTIFICATES_NOT_ALLOWED:
        return true;
    default:
        return false;
    }
}

// A verification callback that lets the anchor at the top of the chain be
// out of its dates, and nothing else.
int ForgivingTheAnchorsDates(int ok, X509_STORE_CTX *ctx) {
    const int error = X509_STORE_CTX_get_error(ctx);
    const bool dates = error == X509_V_ERR_CERT_HAS_EXPIRED || error == X509_V_ERR_CERT_NOT_YET_VALID;
    const bool anchor = X509_STORE_CTX_get_error_depth(ctx) == sk_X509_num(X509_STORE_CTX_get0_chain(ctx)) - 1;
    return ok || (dates && anchor);
}

} // namespace

SignerVerdict JudgeCarriedPath(STACK_OF(X509) * path, X509 *root) {
    const int n = sk_X509_num(path);
    X509 *top = n > 0 ? sk_X509_value(path, n - 1) : nullptr;
    CertStack anchors = NewCertStack();
    X509 *anchor = root ? root : top;
    StorePtr store = anchor && anchors && PushCert(anchors.get(), anchor) ? TrustStoreNow(anchors.get()) : nullptr;
    if (!store)
        return SignerVerdict{X509_V_ERR_OUT_OF_MEM, nullptr, {}, nullptr};
    if (root) {
        X509_STORE_set_verify_cb(store.get(), ForgivingTheAnchorsDates);
        return JudgeSigner(sk_X509_value(path, 0), store.get(), path);
    }
    SignerVerdict verdict = JudgeSigner(sk_X509_value(path, 0), store.get(), path);
    // OpenSSL lets the anchor at the top go without basic constraints (as
    // old roots do); the top of what a signature carries is a CA that an
    // anchor of the verifier's stands above.
    if (n > 1 && !FoundBeforeTheTop(verdict.error) && X509_check_ca(top) != 1 && X509_up_ref(top)) {
        verdict.error = X509_V_ERR_INVALID_CA;
        verdict.at.reset(top);
        verdict.refusal.clear();
    }
    return verdict;
}

namespace {

// The entry code of a chain refused with OpenSSL's `error`, and its name.
struct EntryCode {
    SSF_RC code;
    const char *name;
};
EntryCode EntryCodeOf(int error, bool stamped) {
    if (LeadsToNoAnchor(error))
        return {SSF_API_UNKNOWN_SIGNER, "SSF_API_UNKNOWN_SIGNER"};
    switch (error) {
    case X509_V_ERR_OUT_OF_MEM:
        return {SSF_API_NOMEMORY, "SSF_API_NOMEMORY"};
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        if (stamped)
            return {SSF_API_SIGNER_CERT_EXPIRED_BEFORE_TSTAMP, "SSF_API_SIGNER_CERT_EXPIRED_BEFORE_TSTAMP"};
        return {SSF_API_CERT_EXPIRED, "SSF_API_CERT_EXPIRED"};
    case X509_V_ERR_CERT_CHAIN_TOO_LONG:
        return {SSF_API_ERROR_INCOMPLETE_CERT_PATH, "SSF_API_ERROR_INCOMPLETE_CERT_PATH"};
    default:
        return {SSF_API_ERROR_VERIFY_CERT, "SSF_API_ERROR_VERIFY_CERT"};
    }
}

} // namespace

ChainRefusal RefusalOf(const SignerVerdict &verdict, bool stamped) {
    const EntryCode entry = EntryCodeOf(verdict.error, stamped);
    return {entry.code, ChainFaultText(verdict) + " (" + entry.name + ")"};
}

} // namespace vke
