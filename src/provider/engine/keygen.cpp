// keygen.cpp - the installation's validation key: a P-256 key with a
// self-signed root and a signer certificate under it, stored as PKCS#12 with
// the empty password.  Signatures made with it authenticate nothing, which is
// what verifiers report for it; it exists so that signing works out of the box.
#include "provider/engine/internal.h"

#include <openssl/ec.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr long kValidDays = 3650;

bool AddExtension(X509 *cert, X509 *issuer, int nid, const char *value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    bool ok = ext && X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for `key` named `cn`, signed by `issuerKey` (itself when NULL
// issuer), with the CA flag as asked.
vke::X509Ptr MakeCertificate(EVP_PKEY *key, const char *cn, X509 *issuer, EVP_PKEY *issuerKey, long serial, bool ca) {
    vke::X509Ptr cert(X509_new());
    X509_NAME *name = X509_NAME_new();
    bool ok =
        cert && name && X509_set_version(cert.get(), 2) &&
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial) &&
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) &&
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidDays * 86400) &&
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>("QORKAB"), -1, -1,
                                   0) &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(cn), -1, -1, 0) &&
        X509_set_subject_name(cert.get(), name) &&
        X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name) &&
        X509_set_pubkey(cert.get(), key);
    X509_NAME_free(name);
    X509 *signer = issuer ? issuer : cert.get();
    ok = ok && AddExtension(cert.get(), signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE") &&
         AddExtension(cert.get(), signer, NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "digitalSignature") &&
         AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash") &&
         (!issuer || AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid")) &&
         X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0;
    return ok ? std::move(cert) : nullptr;
}

} // namespace

VKE_API int vke_make_validation_pse(const char *path) {
    vke::KeyPtr rootKey(EVP_EC_gen("P-256"));
    vke::KeyPtr signerKey(EVP_EC_gen("P-256"));
    if (!rootKey || !signerKey)
        return -1;
    vke::X509Ptr root = MakeCertificate(rootKey.get(), "QORKAB Validation Root", nullptr, nullptr, 1, true);
    vke::X509Ptr signer =
        root ? MakeCertificate(signerKey.get(), "QORKAB Validation Signer", root.get(), rootKey.get(), 2, false)
             : nullptr;
    vke::CertStack chain = vke::NewCertStack();
    if (!signer || !chain || !vke::PushCert(chain.get(), root.get()))
        return -1;
    std::unique_ptr<PKCS12, vke::Deleter<PKCS12_free>> p12(
        PKCS12_create("", nullptr, signerKey.get(), signer.get(), chain.get(), 0, 0, 0, 0, 0));
    unsigned char *der = nullptr;
    int n = p12 ? i2d_PKCS12(p12.get(), &der) : -1;
    if (n <= 0)
        return -1;
    std::string temp = std::string(path) + ".XXXXXX";
    int fd = mkstemp(temp.data());
    // The store holds a private key: its owner's alone, whatever the umask.
    bool ok = fd >= 0 && fchmod(fd, 0600) == 0 && write(fd, der, static_cast<size_t>(n)) == n;
    OPENSSL_free(der);
    if (fd >= 0)
        ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), path) == 0)
        return 0;
    if (fd >= 0)
        unlink(temp.c_str());
    return -1;
}
