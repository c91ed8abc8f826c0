// Revocation lists made by `openssl ca`: every published form decodes, and
// each kind of list gives its verdict for the test signers.
#include "provider/sandbox.h"

using namespace providertest;

namespace {

// Decodes revocation lists through the library and asks it for a verdict on a test certificate.
// Decode fills a Crls, which owns the library's array; Check turns a PEM certificate into a
// handle, lends it and the array to the library, and copies the answer into a CrlVerdict. A list
// must be decoded before it is checked and must outlive the check. Both tests walk a table of
// files and expected codes, then try single cases that do not fit it.
struct Crls {
    SsfCrl **array = nullptr;
    uint32_t count = 0;
    // Runs after a failed decode too, when the array is still null and the count 0. Crls is handed
    // on by reference or pointer, since a copy would hold the same array and free it a second
    // time.
    ~Crls() { QORCR(SsfFreeCrlArray)(&array, &count); }
};

// Returns the library's code untouched, so a test can expect a failure as well as a success. The
// length travels with the pointer, so zero bytes inside DER do not cut the input short.
SSF_RC Decode(const std::string &bytes, Crls *crls) {
    return QORCR(SsfDecodeCrlArray)(reinterpret_cast<const unsigned char *>(bytes.data()),
                                    static_cast<uint32_t>(bytes.size()), &crls->array, &crls->count);
}

struct CrlVerdict {
    SSF_RC rc;
    int32_t reason;
    std::string entryText;
};

CrlVerdict Check(const std::string &certPem, const Crls &crls, const std::string &profile = "LTScatwhf") {
    testsupport::ScratchDir dir;
    std::string der = Sh(dir.path(), "openssl x509 -in " + certPem + " -outform DER").out;
    VkCertificate *cert = nullptr;
    EXPECT_EQ(QORCR(SsfCertfromASN1)(reinterpret_cast<const unsigned char *>(der.data()),
                                     static_cast<uint32_t>(der.size()), &cert),
              0);
    // The reason starts at -1, which is also what the table expects wherever no revocation reason
    // is reported.
    CrlVerdict v{-99, -1, ""};
    SigRcpSsfInfo *entry = nullptr;
    v.rc = QORCR(SsfCheckCertWithCrlArray)(cert, crls.array, crls.count, 1, 1, 0, profile.data(),
                                           static_cast<uint32_t>(profile.size()), nullptr, 0, "20260101000000Z", 15,
                                           &v.reason, &entry);
    // The text has a length of its own and is copied here, before the entry is freed below.
    if (entry) {
        EXPECT_EQ(entry->result, v.rc);
        v.entryText.assign(entry->text, entry->textLength);
    }
    QORCR(SsfDELSigRcpSsfInfo)(&entry);
    QORCR(SsfFreeCertificate)(&cert);
    return v;
}

} // namespace

TEST(ProviderCrl, EveryPublishedFormDecodes) {
    const struct {
        std::string file;
        SSF_RC rc;
        uint32_t count;
    } cases[] = {
        {"ok.crl", 0, 1},                      // PEM
        {"ok.crl.der", 0, 1},                  // DER
        {"crlbag.p7s", 0, 1},                  // PKCS#7 bag, DER
        {"prod-root.pem", SSF_API_BAD_CRL, 0}, // a certificate is no CRL
    };
    for (const auto &c : cases) {
        Crls crls;
        EXPECT_EQ(Decode(ReadFile(Pki(c.file)), &crls), c.rc) << c.file;
        EXPECT_EQ(crls.count, c.count) << c.file;
    }
    // Two PEM lists in one input must come out as two array elements.
    Crls two;
    EXPECT_EQ(Decode(ReadFile(Pki("ok.crl")) + ReadFile(Pki("val.crl")), &two), 0);
    EXPECT_EQ(two.count, 2u);
    Crls none;
    for (std::string garbage : {std::string("garbage"), std::string(), ReadFile(Pki("ok.crl.der")).substr(0, 50)})
        EXPECT_EQ(Decode(garbage, &none), SSF_API_BAD_CRL);
    EXPECT_EQ(none.array, nullptr);
}

TEST(ProviderCrl, VerdictsForTheTestSigners) {
    const struct {
        std::string crl, cert;
        SSF_RC rc;
        int32_t reason;
        const char *why;
    } cases[] = {
        {"ok.crl", "prod-signer.pem", 0, -1, "current, not listed"},
        {"revoked.crl", "prod-signer.pem", 0, -1, "another certificate revoked"},
        {"revoked.crl", "revoked-signer.pem", SSF_API_REVOCATION_CERT_REVOKED, 1, "revoked, keyCompromise"},
        {"crlbag.p7s", "revoked-signer.pem", SSF_API_REVOCATION_CERT_REVOKED, 1, "revoked, from the bag"},
        {"ok.crl", "revoked-signer.pem", 0, -1, "revoked after this list"},
        {"revoked.crl", "held-signer.pem", SSF_API_REVOCATION_CERT_ON_HOLD, 6, "on hold"},
        {"scoped.crl", "prod-signer.pem", SSF_API_CRL_CRITICAL_ISSUINGDISTPOINT, -1, "covers some reasons only"},
        {"unknown.crl", "prod-signer.pem", SSF_API_CRL_CRITICAL_EXTENSION, -1, "critical unknown extension"},
        {"outdated.crl", "prod-signer.pem", SSF_API_CRL_OUTDATED, -1, "past its next update"},
        {"val.crl", "prod-signer.pem", SSF_API_NO_CRL_FOR_CERT, -1, "another CA's list"},
        {"lookalike.crl", "prod-signer.pem", SSF_API_CRL_SIGNATURE_NOT_VERIFIED, -1, "same name, other key"},
        {"ok.crl", "tsa.pem", 0, -1, "the TSA under the same root"},
    };
    for (const auto &c : cases) {
        Crls crls;
        // Stops the test here, since a verdict on a list that did not decode would say nothing
        // about the case.
        ASSERT_EQ(Decode(ReadFile(Pki(c.crl)), &crls), 0) << c.crl;
        CrlVerdict v = Check(Pki(c.cert), crls);
        EXPECT_EQ(v.rc, c.rc) << c.why;
        EXPECT_EQ(v.reason, c.reason) << c.why;
    }
    // The revocation date replaces the given time in the entry.
    Crls revoked;
    ASSERT_EQ(Decode(ReadFile(Pki("revoked.crl")), &revoked), 0);
    CrlVerdict v = Check(Pki("revoked-signer.pem"), revoked);
    EXPECT_NE(v.entryText, "20260101000000Z");
    EXPECT_EQ(v.entryText.size(), 15u);
    // A profile that does not know the CRL's issuer.
    EXPECT_EQ(Check(Pki("revoked-signer.pem"), revoked, Pki("ext.p12")).rc, SSF_API_INVALID_PASSWORD);
    Crls val;
    ASSERT_EQ(Decode(ReadFile(Pki("val.crl")), &val), 0);
    // Same list and same certificate under two profiles: the verdict changes from a refused list
    // signer to 0, so it depends on the profile as well as on the list.
    EXPECT_EQ(Check(Pki("val-signer.pem"), val, "LTScatwhf").rc, SSF_API_BAD_CRLSIGNER_CERT);
    EXPECT_EQ(Check(Pki("val-signer.pem"), val, "INQytulgoqvco").rc, 0);
}
