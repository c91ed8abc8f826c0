// names.cpp - texts of names and times, digests by name, and the format
// names the library accepts.
#include "provider/engine/internal.h"

#include <cctype>
#include <cstring>

namespace vke {

CertStack NewCertStack() { return CertStack(sk_X509_new_null()); }

// The stack takes a reference of its own, so the caller still frees its own. The reference is
// counted before the push and given back if the push fails.
bool PushCert(STACK_OF(X509) * stack, X509 *cert) {
    if (!stack || !cert || !X509_up_ref(cert))
        return false;
    if (sk_X509_push(stack, cert) <= 0) {
        X509_free(cert);
        return false;
    }
    return true;
}

// A missing name and a failed print both give the empty text.
std::string NameText(const X509_NAME *name) {
    if (!name)
        return {};
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio)
        return {};
    // Most specific first, ", " between parts, UTF-8 as it is.
    const unsigned long flags =
        XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_DN_REV | XN_FLAG_FN_SN | (ASN1_STRFLGS_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    if (X509_NAME_print_ex(bio.get(), name, 0, flags) < 0)
        return {};
    char *data = nullptr;
    // The bytes belong to the BIO and carry no terminator, so they are copied by length before it
    // is freed.
    long n = BIO_get_mem_data(bio.get(), &data);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

std::string SubjectText(const X509 *cert) { return cert ? NameText(X509_get_subject_name(cert)) : std::string(); }

// NULL is refused first because ASN1_TIME_to_tm would read it as the current time. On failure
// `out` keeps its old value.
bool TimeOf(const ASN1_TIME *time, time_t *out) {
    struct tm tm {};
    if (!time || !ASN1_TIME_to_tm(time, &tm))
        return false;
    *out = timegm(&tm);
    return true;
}

std::string TimeText(const ASN1_TIME *time) {
    struct tm tm {};
    if (!time || !ASN1_TIME_to_tm(time, &tm))
        return {};
    // The text takes 15 characters and a terminator, as in 20300131120000Z.
    char text[32];
    strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &tm);
    return text;
}

std::string ValidityText(const X509 *cert) {
    return "valid from " + TimeText(X509_get0_notBefore(cert)) + " to " + TimeText(X509_get0_notAfter(cert)) + " only";
}

std::string DerOf(X509 *cert) {
    // With a NULL pointer i2d_X509 allocates the buffer itself, so it is released here once
    // copied.
    unsigned char *der = nullptr;
    int n = cert ? i2d_X509(cert, &der) : -1;
    if (n <= 0)
        return {};
    std::string bytes(reinterpret_cast<char *>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    return bytes;
}

SSF_RC JudgeDigest(int nid) {
    switch (nid) {
    case NID_sha256:
    case NID_sha384:
    case NID_sha512:
        return SSF_API_OK;
    case NID_sha1:
    case NID_md5:
        // Collision-prone: must not protect an archive.
        return SSF_API_INSECURE_MDALG;
    default:
        return SSF_API_INVALID_MDALG;
    }
}

// Case and hyphens do not count: "sha-256" becomes "SHA256" and matches. `md` is set only on
// success.
SSF_RC DigestByName(std::string_view name, const EVP_MD **md) {
    std::string plain;
    for (char c : name)
        if (c != '-')
            plain += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    static const struct {
        const char *name;
        int nid;
    } kDigests[] = {{"SHA256", NID_sha256}, {"SHA384", NID_sha384}, {"SHA512", NID_sha512},
                    {"SHA1", NID_sha1},     {"SHA", NID_sha1},      {"MD5", NID_md5}};
    // Weak digests are listed so that they are reported as insecure rather than unknown.
    for (const auto &d : kDigests) {
        if (plain != d.name)
            continue;
        SSF_RC rc = JudgeDigest(d.nid);
        if (rc != SSF_API_OK)
            return Fail(rc, "digest not allowed: " + std::string(name));
        *md = EVP_get_digestbynid(d.nid);
        return SSF_API_OK;
    }
    return Fail(SSF_API_INVALID_MDALG, "unknown digest: " + std::string(name));
}

// Only the first five bytes are compared, case included, so "PKCS7-TSTAMP" passes too. The length
// test comes first because the text need not be terminated.
bool FormatOk(const char *format, uint32_t length) { return format && length >= 5 && !memcmp(format, "PKCS7", 5); }

bool FormatWantsTimeStamp(const char *format, uint32_t length) {
    return format && length >= 12 && !memcmp(format, "PKCS7-TSTAMP", 12);
}

} // namespace vke
