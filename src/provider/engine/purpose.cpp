// purpose.cpp - whether a certificate may sign content: the one rule that
// signing applies to its signer and verification to the signer it finds.
//
// A root that certifies signers also issues certificates for other work
// (time stamps, servers), directly or through intermediates: the signer may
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

std::string UsageRefusal(X509 *cert, int nid, const char *usage) {
    return std::string("the ") + usage + " of " + SubjectText(cert) + " is " + ExtensionText(cert, nid);
}

} // namespace

std::string ContentSigningRefusal(X509 *cert, STACK_OF(X509) * chain) {
    const uint32_t keyUsage = X509_get_key_usage(cert);
    if (keyUsage != UINT32_MAX && (keyUsage & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) == 0)
        return UsageRefusal(cert, NID_key_usage, "key usage");
    uint32_t allowed = XKU_SMIME | XKU_CODE_SIGN;
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        X509 *link = sk_X509_value(chain, i);
        const uint32_t extended = X509_get_extended_key_usage(link);
        if (extended != UINT32_MAX && (extended & XKU_ANYEKU) == 0)
            allowed &= extended;
        if (allowed == 0)
            return UsageRefusal(link, NID_ext_key_usage, "extended key usage");
    }
    return {};
}

} // namespace vke
