// Time stamps: our query read by `openssl ts -query`, answered by
// `openssl ts -reply`, the stamped signature checked by `openssl cms` and its
// token by `openssl ts -verify`; bad replies and tokens refused.
#include "provider/sandbox.h"

#include <unistd.h>

#include <ctime>

using namespace providertest;

namespace {

const std::string kStampedManifest = "header line\nfile-a 0123abcd\n\n";

std::string Query(const std::string &signature, const std::string &hash = "SHA256") {
    unsigned char *query = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(QORCR(SsfGetTimeStampReq)("PKCS7", 5, hash.data(), static_cast<uint32_t>(hash.size()), 1,
                                        reinterpret_cast<const unsigned char *>(signature.data()),
                                        static_cast<uint32_t>(signature.size()), &query, &length),
              0);
    return Take(query, length);
}

std::string Reply(const testsupport::ScratchDir &dir, const std::string &query, const std::string &tsa = "tsa") {
    dir.Write("q.tsq", query);
    ShellResult r = TsaReply(dir.path(), tsa);
    EXPECT_EQ(r.status, 0) << r.out;
    return dir.Read("r.tsr");
}

SSF_RC AddReply(const std::string &signature, const std::string &query, const std::string &reply, std::string *out,
                const std::string &pse = "LTScatwhf", SigRcpSsfInfo **entry = nullptr) {
    unsigned char *bytes = nullptr;
    uint32_t length = 0;
    SigRcpSsfInfo *own = nullptr;
    SSF_RC rc = QORCR(SsfAddTimeStampResp)(
        "PKCS7", 5, 1, 0, reinterpret_cast<const unsigned char *>(signature.data()),
        static_cast<uint32_t>(signature.size()), reinterpret_cast<const unsigned char *>(query.data()),
        static_cast<uint32_t>(query.size()), reinterpret_cast<const unsigned char *>(reply.data()),
        static_cast<uint32_t>(reply.size()), pse.data(), static_cast<uint32_t>(pse.size()), nullptr, 0,
        entry ? entry : &own, &bytes, &length);
    QORCR(SsfDELSigRcpSsfInfo)(&own);
    *out = Take(bytes, length);
    return rc;
}

} // namespace

TEST(ProviderTimeStamp, QueryStampedSignatureAndTokenCheckWithOpenssl) {
    testsupport::ScratchDir dir;
    dir.Write("m.txt", kStampedManifest);
    std::string signature;
    ASSERT_EQ(Sign(kStampedManifest, "LTScatwhf", "", &signature), 0);
    dir.Write("s.der", signature);
    std::string sigval = SignatureValue(dir, "s.der");
    dir.Write("sigval.bin", sigval);

    std::string query = Query(signature);
    dir.Write("q.tsq", query);
    ShellResult text = Sh(dir.path(), "openssl ts -query -in q.tsq -text");
    EXPECT_NE(text.out.find("Hash Algorithm: sha256"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Nonce: 0x"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Certificate required: yes"), std::string::npos) << text.out;
    // The imprint is the hash of the signature value.
    ShellResult digest = Sh(dir.path(), "openssl dgst -sha256 -binary sigval.bin | od -An -tx1 | tr -d ' \\n'");
    ShellResult imprint =
        Sh(dir.path(), "openssl ts -query -in q.tsq -text 2>/dev/null | sed -n '/Message data:/,/Policy/p'"
                       " | grep ' - ' | cut -c12-58 | tr -d ' \\n-'");
    EXPECT_EQ(imprint.out, digest.out);

    std::string reply = Reply(dir, query);
    std::string stamped;
    SigRcpSsfInfo *tsa = nullptr;
    ASSERT_EQ(AddReply(signature, query, reply, &stamped, "LTScatwhf", &tsa), 0);
    ASSERT_NE(tsa, nullptr);
    EXPECT_EQ(std::string(tsa->id, tsa->idLength), "CN=Test TSA, O=Test, C=DE");
    EXPECT_EQ(tsa->textLength, 15u);
    EXPECT_EQ(tsa->result, 0);
    QORCR(SsfDELSigRcpSsfInfo)(&tsa);

    dir.Write("st.der", stamped);
    ShellResult cms = Sh(dir.path(), "openssl cms -verify -binary -inform DER -in st.der -content m.txt -CAfile " +
                                         Pki("prod-root.pem") + " -purpose any -out /dev/null");
    EXPECT_NE(cms.out.find("Verification successful"), std::string::npos) << cms.out;
    // The token is the unsigned attribute: cut it out with asn1parse offsets.
    ShellResult parsed =
        Sh(dir.path(), "openssl asn1parse -inform DER -in st.der | grep -A2 'id-smime-aa-timeStampToken'"
                       " | grep 'SEQUENCE' | head -1 | cut -d: -f1 | tr -d ' '");
    ASSERT_FALSE(parsed.out.empty());
    ShellResult token = Sh(dir.path(), "off=" + parsed.out.substr(0, parsed.out.size() - 1) +
                                           "; openssl asn1parse -inform DER -in st.der -offset $off -noout -out tok.der"
                                           " >/dev/null && openssl ts -verify -token_in -in tok.der -data sigval.bin"
                                           " -CAfile " +
                                           Pki("prod-root.pem") + " -untrusted " + Pki("tsa.pem"));
    EXPECT_NE(token.out.find("Verification: OK"), std::string::npos) << token.out;

    // And our own verification sees signer and TSA.
    std::vector<Entry> entries;
    ASSERT_EQ(Verify("PKCS7-TSTAMP", stamped, kStampedManifest, "LTScatwhf", "", &entries), 0);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].id, "CN=Test TSA, O=Test, C=DE");
    EXPECT_EQ(entries[0].text, entries[1].text); // signing time = genTime
    EXPECT_EQ(entries[1].certificate, Sh(dir.path(), "openssl x509 -in " + Pki("tsa.pem") + " -outform DER").out);
    // A second token is refused.
    std::string twice;
    EXPECT_EQ(AddReply(stamped, query, reply, &twice), SSF_API_INVALID_FUNCARGS);
}

TEST(ProviderTimeStamp, QueriesOnlyForOneSignerAndStrongDigests) {
    std::string signature;
    ASSERT_EQ(Sign(kStampedManifest, "LTScatwhf", "", &signature), 0);
    const struct {
        std::string format, hash, signature;
        SSF_RC rc;
    } cases[] = {
        {"PKCS7", "SHA512", signature, 0},
        {"PKCS7", "SHA1", signature, SSF_API_INSECURE_MDALG},
        {"PKCS7", "RIPEMD160", signature, SSF_API_INVALID_MDALG},
        {"XML", "SHA256", signature, SSF_API_INVALID_FORMAT},
        {"PKCS7", "SHA256", "garbage", SSF_API_ERROR_DECODING_PKCS7},
    };
    for (const auto &c : cases) {
        unsigned char *query = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(QORCR(SsfGetTimeStampReq)(c.format.data(), static_cast<uint32_t>(c.format.size()), c.hash.data(),
                                            static_cast<uint32_t>(c.hash.size()), 1,
                                            reinterpret_cast<const unsigned char *>(c.signature.data()),
                                            static_cast<uint32_t>(c.signature.size()), &query, &length),
                  c.rc)
            << c.format << " " << c.hash;
        EXPECT_EQ(Take(query, length).empty(), c.rc != 0);
    }
}

TEST(ProviderTimeStamp, BadRepliesAreRefused) {
    testsupport::ScratchDir dir;
    std::string signature, other;
    ASSERT_EQ(Sign(kStampedManifest, "LTScatwhf", "", &signature), 0);
    ASSERT_EQ(Sign("another manifest\n", "LTScatwhf", "", &other), 0);
    std::string query = Query(signature);
    std::string reply = Reply(dir, query);
    std::string secondQuery = Query(signature); // another nonce
    std::string sha384Query = Query(signature, "SHA384");
    std::string rejection = Reply(dir, sha384Query); // the test TSA refuses SHA-384
    std::string untrusted = Reply(dir, query, "other-tsa");
    const struct {
        std::string signature, query, reply, pse;
        SSF_RC rc;
        const char *why;
    } cases[] = {
        {signature, query, reply, "LTScatwhf", 0, "good"},
        {signature, query, reply, "INQytulgoqvco", 0, "the TSA anchor serves every profile"},
        {signature, sha384Query, rejection, "LTScatwhf", SSF_API_WRONG_TSTAMP_RESP, "rejection"},
        {signature, secondQuery, reply, "LTScatwhf", SSF_API_WRONG_TSTAMP_RESP, "reply to another query"},
        {signature, query, untrusted, "LTScatwhf", SSF_API_BAD_TSA_CERT, "TSA under an unknown root"},
        {other, query, reply, "LTScatwhf", SSF_API_BAD_TSTOKEN, "reply for another signature"},
        {signature, query, "garbage", "LTScatwhf", SSF_API_ERROR_DECODING_TSTAMP_RESP, "not a reply"},
        {signature, query, reply, "no-such-pse", SSF_API_UNKNOWN_PROFILE, "unknown PSE"},
    };
    for (const auto &c : cases) {
        std::string out;
        EXPECT_EQ(AddReply(c.signature, c.query, c.reply, &out, c.pse), c.rc) << c.why;
        EXPECT_EQ(out.empty(), c.rc != 0) << c.why;
    }
    // Without the query check, a reply for another signature fails on its imprint.
    std::string otherQuery = Query(other);
    std::string otherReply = Reply(dir, otherQuery);
    unsigned char *bytes = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(QORCR(SsfAddTimeStampResp)("PKCS7", 5, 0, 0, reinterpret_cast<const unsigned char *>(signature.data()),
                                         static_cast<uint32_t>(signature.size()), nullptr, 0,
                                         reinterpret_cast<const unsigned char *>(otherReply.data()),
                                         static_cast<uint32_t>(otherReply.size()), "LTScatwhf", 9, nullptr, 0, nullptr,
                                         &bytes, &length),
              SSF_API_BAD_TSTOKEN);
}

TEST(ProviderTimeStamp, VerifyJudgesTokens) {
    // Move the token of another signature over.  Signatures and tokens of
    // equal lengths have the same layout, so the token bytes sit at the same
    // place; ECDSA values vary in length, hence the retries.
    std::string signature, other, stamped, otherStamped;
    for (int attempt = 0; attempt < 50 && (stamped.empty() || stamped.size() != otherStamped.size()); attempt++) {
        stamped.clear();
        ASSERT_EQ(Sign(kStampedManifest, "LTScatwhf", "", &signature), 0);
        ASSERT_EQ(Sign(kStampedManifest + "x", "LTScatwhf", "", &other), 0);
        if (signature.size() != other.size())
            continue;
        ASSERT_EQ(TimeStamp(signature, "tsa", &stamped), 0);
        ASSERT_EQ(TimeStamp(other, "tsa", &otherStamped), 0);
    }
    ASSERT_EQ(stamped.size(), otherStamped.size());
    std::string moved = stamped.substr(0, signature.size()) + otherStamped.substr(signature.size());
    std::vector<Entry> entries;
    EXPECT_EQ(Verify("PKCS7-TSTAMP", moved, kStampedManifest, "LTScatwhf", "", &entries), SSF_API_SIGNER_ERRORS);
    EXPECT_EQ(entries.at(0).result, SSF_API_BAD_TSTOKEN);
    // The validation profile does not know the production signer, but its
    // token's TSA is anchored for every profile.
    EXPECT_EQ(Verify("PKCS7-TSTAMP", stamped, kStampedManifest, "INQytulgoqvco", "", &entries), SSF_API_SIGNER_ERRORS);
    EXPECT_EQ(entries.at(0).result, SSF_API_UNKNOWN_SIGNER);
}

TEST(ProviderTimeStamp, TokenKeepsASignatureValidAfterItsCertificateExpires) {
    // A signer whose certificate ends a few seconds after it is issued:
    // signed and stamped while valid, verified after the end.  The key and
    // request are made first; the window starts when the certificate is
    // issued.  Whether the signature and its stamp were made inside it is
    // read from the clock afterwards, not assumed: a machine too busy for
    // that gets a certificate with a window twice as long.
    testsupport::ScratchDir dir;
    ShellResult made = Sh(dir.path(), "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out k.pem && "
                                      "openssl req -new -key k.pem -subj '/O=Test/CN=Short signer' -out c.csr");
    ASSERT_EQ(made.status, 0) << made.out;
    std::string signature, stamped;
    time_t end = 0;
    bool inside = false;
    for (int window = 4; !inside && window <= 256; window *= 2) {
        end = time(nullptr) + window;
        char enddate[32];
        strftime(enddate, sizeof enddate, "%y%m%d%H%M%SZ", gmtime(&end));
        made = Sh(dir.path(), IssueByProductionRoot("c.csr", "signer", "c.pem") + " -enddate " + enddate +
                                  " && openssl pkcs12 -export -inkey k.pem -in c.pem -certfile " +
                                  Pki("prod-root.pem") + " -passout pass: -out short.p12");
        ASSERT_EQ(made.status, 0) << made.out;
        const SSF_RC signedRc = Sign(kStampedManifest, dir / "short.p12", "", &signature);
        const SSF_RC stampedRc = signedRc == 0 ? TimeStamp(signature, "tsa", &stamped) : signedRc;
        // Both made before the certificate's last second: had either failed
        // then, it failed on its own account.
        inside = time(nullptr) < end;
        if (inside) {
            ASSERT_EQ(signedRc, 0);
            ASSERT_EQ(stampedRc, 0);
        }
    }
    ASSERT_TRUE(inside) << "no window was long enough to sign and stamp in";
    while (time(nullptr) <= end + 1)
        usleep(200 * 1000);
    std::vector<Entry> entries;
    EXPECT_EQ(Verify("PKCS7", signature, kStampedManifest, "LTScatwhf", "", &entries), SSF_API_SIGNER_ERRORS);
    EXPECT_EQ(entries.at(0).result, SSF_API_CERT_EXPIRED);
    EXPECT_EQ(Verify("PKCS7-TSTAMP", stamped, kStampedManifest, "LTScatwhf", "", &entries), 0);
    // Signing with it now is refused.
    EXPECT_EQ(Sign(kStampedManifest, dir / "short.p12", "", &signature), SSF_API_SIGNER_ERRORS);
}
