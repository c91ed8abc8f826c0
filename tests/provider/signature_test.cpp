// Signatures both ways: ours checked by `openssl cms -verify`, openssl's
// checked by SsfVerify under the built-in and external profiles.
#include "provider/sandbox.h"

#include <signal.h>
#include <time.h>

#include "support/cputime.h"
#include "support/sanitized.h"

using namespace providertest;

namespace {

const std::string kManifest = "header line\nfile-a 0123abcd\nfile-b 4567ef01\n\n";

// `openssl cms -sign` over the content in dir/m.txt; DER signature.
std::string OpensslSign(const testsupport::ScratchDir &dir, const std::string &signer, const std::string &md = "sha256",
                        const std::string &extra = "") {
    ShellResult r = Sh(dir.path(), "openssl cms -sign -binary -md " + md + " -nosmimecap -in m.txt -signer " +
                                       Pki(signer + ".pem") + " -inkey " + Pki(signer + ".key") + " " + extra +
                                       " -outform DER -out s.der");
    EXPECT_EQ(r.status, 0) << r.out;
    return dir.Read("s.der");
}

// Holds `number` blocked on this thread and raises it, so that it is
// pending as for a caller whose run is being ended; the signal is taken
// (never delivered) and the mask restored on destruction.
class PendingSignal {
  public:
    explicit PendingSignal(int number) {
        sigemptyset(&set_);
        sigaddset(&set_, number);
        pthread_sigmask(SIG_BLOCK, &set_, &former_);
        raise(number);
    }
    ~PendingSignal() {
        const timespec none{};
        EXPECT_GT(sigtimedwait(&set_, nullptr, &none), 0);
        pthread_sigmask(SIG_SETMASK, &former_, nullptr);
    }

  private:
    sigset_t set_, former_;
};

using testsupport::ThreadSeconds;

} // namespace

TEST(ProviderSignature, OurSignatureVerifiesWithOpenssl) {
    testsupport::ScratchDir dir;
    dir.Write("m.txt", kManifest);
    for (const char *hash : {"SHA256", "sha-384", "SHA512"}) {
        std::string signature;
        ASSERT_EQ(Sign(kManifest, "LTScatwhf", "", &signature, nullptr, hash), 0) << hash;
        dir.Write("s.der", signature);
        ShellResult r = Sh(dir.path(), "openssl cms -verify -binary -inform DER -in s.der -content m.txt -CAfile " +
                                           Pki("prod-root.pem") + " -purpose any -out /dev/null");
        EXPECT_EQ(r.status, 0) << hash << r.out;
        EXPECT_NE(r.out.find("Verification successful"), std::string::npos) << r.out;
        // Detached, one signer, signed attributes, and the signer's certificate.
        ShellResult print = Sh(dir.path(), "openssl cms -cmsout -print -inform DER -in s.der");
        EXPECT_NE(print.out.find("eContent: <ABSENT>"), std::string::npos) << hash;
        EXPECT_NE(print.out.find("signingTime"), std::string::npos) << hash;
        EXPECT_NE(print.out.find("CN=Test signer"), std::string::npos) << hash;
    }
    // A changed content byte fails with openssl as well.
    dir.Write("m.txt", "H" + kManifest.substr(1));
    EXPECT_NE(Sh(dir.path(), "openssl cms -verify -binary -inform DER -in s.der -content m.txt -CAfile " +
                                 Pki("prod-root.pem") + " -purpose any -out /dev/null")
                  .status,
              0);
}

TEST(ProviderSignature, SignRefusesWeakOrUnknownDigestsAndBadArguments) {
    std::string signature;
    SSF_RC entry = 28;
    const struct {
        const char *hash;
        SSF_RC rc;
    } cases[] = {{"SHA1", SSF_API_INSECURE_MDALG},
                 {"MD5", SSF_API_INSECURE_MDALG},
                 {"SHA224", SSF_API_INVALID_MDALG},
                 {"WHIRL", SSF_API_INVALID_MDALG}};
    for (const auto &c : cases) {
        EXPECT_EQ(Sign(kManifest, "LTScatwhf", "", &signature, &entry, c.hash), c.rc) << c.hash;
        EXPECT_TRUE(signature.empty());
    }
    unsigned char *out = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(QORCR(SsfEncode)("PKCS7", 5, nullptr, 0, &out, &length), SSF_API_NODATA);
    EXPECT_EQ(QORCR(SsfEncode)("XML", 3, reinterpret_cast<const unsigned char *>("x"), 1, &out, &length),
              SSF_API_INVALID_FORMAT);
    ASSERT_EQ(QORCR(SsfEncode)("PKCS7-TSTAMP", 12, reinterpret_cast<const unsigned char *>("abc"), 3, &out, &length),
              0);
    EXPECT_EQ(Take(out, length), "abc");
}

TEST(ProviderSignature, VerifyOpensslSignaturesUnderProfiles) {
    testsupport::ScratchDir dir;
    dir.Write("m.txt", kManifest);
    std::string prod = OpensslSign(dir, "prod-signer");
    std::string val = OpensslSign(dir, "val-signer");
    std::string ext = OpensslSign(dir, "ext-signer");
    std::string expired = OpensslSign(dir, "expired-signer");
    std::string sha1 = OpensslSign(dir, "prod-signer", "sha1");
    std::string changed = "X" + kManifest.substr(1);
    const struct {
        std::string signature, content, profile, pin;
        SSF_RC rc, entry;
        const char *why;
    } cases[] = {
        {prod, kManifest, "LTScatwhf", "", 0, 0, "production signer, production profile"},
        {val, kManifest, "LTScatwhf", "", SSF_API_SIGNER_ERRORS, SSF_API_UNKNOWN_SIGNER, "validation under production"},
        {val, kManifest, "INQytulgoqvco", "", 0, 0, "validation signer, validation profile"},
        {ext, kManifest, Pki("ext.p12"), "1234", 0, 0, "external profile"},
        {ext, kManifest, "LTScatwhf", "", SSF_API_SIGNER_ERRORS, SSF_API_UNKNOWN_SIGNER, "external under production"},
        {prod, changed, "LTScatwhf", "", SSF_API_SIGNER_ERRORS, SSF_API_SIGNER_NOT_OK, "content changed"},
        {expired, kManifest, "LTScatwhf", "", SSF_API_SIGNER_ERRORS, SSF_API_CERT_EXPIRED, "expired, no token"},
        {sha1, kManifest, "LTScatwhf", "", SSF_API_SIGNER_ERRORS, SSF_API_INSECURE_MDALG, "SHA-1 signature"},
    };
    for (const auto &c : cases) {
        std::vector<Entry> entries;
        EXPECT_EQ(Verify("PKCS7", c.signature, c.content, c.profile, c.pin, &entries), c.rc) << c.why;
        ASSERT_EQ(entries.size(), 1u) << c.why;
        EXPECT_EQ(entries[0].result, c.entry) << c.why;
    }
    // The signer entry: subject as openssl prints it, signing time, DER certificate.
    std::vector<Entry> entries;
    ASSERT_EQ(Verify("PKCS7", prod, kManifest, "LTScatwhf", "", &entries), 0);
    std::string subject = Sh(dir.path(), "openssl x509 -in " + Pki("prod-signer.pem") +
                                             " -noout -subject -nameopt RFC2253,sep_comma_plus_space")
                              .out;
    EXPECT_EQ("subject=" + entries[0].id + "\n", subject);
    EXPECT_EQ(entries[0].certificate,
              Sh(dir.path(), "openssl x509 -in " + Pki("prod-signer.pem") + " -outform DER").out);
    ASSERT_EQ(entries[0].text.size(), 15u);
    EXPECT_EQ(entries[0].text.back(), 'Z');
}

// Verification tells a refused chain as signing does: the certificate at
// fault and its fault, then the code's name, among the certificates that
// openssl's signature carries (-certfile) and the profile's anchors.  The
// same signers with sound chains verify.
TEST(ProviderSignature, VerificationNamesTheCertificateAtFault) {
    testsupport::ScratchDir dir;
    dir.Write("m.txt", kManifest);
    dir.Write("signers.pem", ReadFile(Pki("sign-root.pem")));
    const std::string expiredSub = "-certfile " + Pki("expired-sub.pem");
    const std::string notcaSub = "-certfile " + Pki("notca-sub.pem");
    const std::string openSub = "-certfile " + Pki("open-sub.pem");
    const std::string signSub = "-certfile " + Pki("sign-sub.pem");
    const std::string profile = dir / "signers.pem";
    const struct {
        std::string signer, extra, profile;
        SSF_RC entry;
        std::string why; // after "signer certificate not trusted by profile <profile>: "
    } cases[] = {
        {"under-expired", expiredSub, "LTScatwhf", SSF_API_CERT_EXPIRED,
         "the certificate CN=Expired intermediate, O=Test, C=DE is valid from 20200101000000Z to 20201231000000Z "
         "only (SSF_API_CERT_EXPIRED)"},
        {"under-notca", notcaSub, "LTScatwhf", SSF_API_ERROR_VERIFY_CERT,
         "CN=No CA intermediate, O=Test, C=DE issues certificates, but its basic constraints say it is no CA "
         "(CA:FALSE) (SSF_API_ERROR_VERIFY_CERT)"},
        {"sign-leaf", "", profile, SSF_API_UNKNOWN_SIGNER,
         "CN=Signers intermediate, O=Signers, C=DE, the issuer of CN=Signer of the signers' PKI, O=Signers, C=DE, is "
         "neither carried by the signature nor an anchor (SSF_API_UNKNOWN_SIGNER)"},
        {"code-under-open", openSub, "LTScatwhf", 0, ""},
        {"sign-leaf", signSub, profile, 0, ""},
        {"prod-signer", "", "LTScatwhf", 0, ""},
    };
    for (const auto &c : cases) {
        const std::string signature = OpensslSign(dir, c.signer, "sha256", c.extra);
        std::vector<Entry> entries;
        EXPECT_EQ(Verify("PKCS7", signature, kManifest, c.profile, "", &entries), c.entry ? SSF_API_SIGNER_ERRORS : 0)
            << c.signer;
        ASSERT_EQ(entries.size(), 1u) << c.signer;
        EXPECT_EQ(entries[0].result, c.entry) << c.signer;
        if (c.entry == 0)
            continue;
        int32_t found = 0;
        unsigned char *text = nullptr, *detail = nullptr;
        uint32_t textLength = 0, detailLength = 0;
        EXPECT_EQ(QORCR(SsfSecTKLastErrorInfo)(c.entry, &found, &text, &textLength, &detail, &detailLength), 0);
        EXPECT_EQ(found, 1) << c.signer;
        Take(detail, detailLength);
        EXPECT_EQ(Take(text, textLength), "signer certificate not trusted by profile " + c.profile + ": " + c.why);
    }
}

TEST(ProviderSignature, VerifyRejectsMalformedAndUnwantedInput) {
    testsupport::ScratchDir dir;
    dir.Write("m.txt", kManifest);
    std::string prod = OpensslSign(dir, "prod-signer");
    std::string twoSigners;
    {
        ShellResult r = Sh(dir.path(), "openssl cms -sign -binary -md sha256 -nosmimecap -in m.txt -signer " +
                                           Pki("prod-signer.pem") + " -inkey " + Pki("prod-signer.key") + " -signer " +
                                           Pki("val-signer.pem") + " -inkey " + Pki("val-signer.key") +
                                           " -outform DER -out two.der");
        ASSERT_EQ(r.status, 0) << r.out;
        twoSigners = dir.Read("two.der");
    }
    Sh(dir.path(), "openssl cms -data_create -in m.txt -outform DER -out data.der");
    const struct {
        std::string format, signature, profile;
        SSF_RC rc;
        size_t entries;
        const char *why;
    } cases[] = {
        {"PKCS7", "garbage", "LTScatwhf", SSF_API_ERROR_DECODING_PKCS7, 0, "not DER"},
        {"PKCS7", prod.substr(0, prod.size() / 2), "LTScatwhf", SSF_API_ERROR_DECODING_PKCS7, 0, "truncated"},
        {"PKCS7", dir.Read("data.der"), "LTScatwhf", SSF_API_PKCS7_NO_SIGNEDDATA, 0, "not signed data"},
        {"PKCS7", twoSigners, "LTScatwhf", SSF_API_SIGNER_ERRORS, 1, "two signers"},
        {"PKCS7-TSTAMP", prod, "LTScatwhf", SSF_API_SIGNER_ERRORS, 1, "time stamp asked for, none there"},
        {"XML", prod, "LTScatwhf", SSF_API_INVALID_FORMAT, 0, "unknown format"},
        {"PKCS7", prod, "no-such-profile", SSF_API_UNKNOWN_PROFILE, 0, "unknown profile"},
    };
    for (const auto &c : cases) {
        std::vector<Entry> entries;
        EXPECT_EQ(Verify(c.format, c.signature, kManifest, c.profile, "", &entries), c.rc) << c.why;
        EXPECT_EQ(entries.size(), c.entries) << c.why;
    }
    std::vector<Entry> entries;
    Verify("PKCS7-TSTAMP", prod, kManifest, "LTScatwhf", "", &entries);
    EXPECT_EQ(entries.at(0).result, SSF_API_PKCS7_WITHOUT_TSTAMP);
    Verify("PKCS7", twoSigners, kManifest, "LTScatwhf", "", &entries);
    EXPECT_EQ(entries.at(0).result, SSF_API_TSTAMP_ONLY_WITH_SINGLE_SIGNER);
}

// The calls that take a whole manifest text (up to 256 MiB: the copy of
// SsfEncode and SsfDecode, the digest of SsfSign and SsfVerify) give up at
// once when a signal that ends the caller's run (SIGINT, SIGTERM, SIGHUP or
// SIGPIPE) is pending for a caller that holds it blocked.  They hand out
// nothing and give no verdict on the signature, at a small part of the cost
// of the same calls doing their work, measured alongside (a sanitizer or a
// busy machine stretches both).
// A signal the process ignores ends nothing: a shell starts a job in the
// background with SIGINT ignored, so each case sets the action it needs.
TEST(ProviderSignature, WholeTextCallsGiveUpWhenTheRunIsEnding) {
    const std::string content(64 << 20, 'm');
    const auto *bytes = reinterpret_cast<const unsigned char *>(content.data());
    const auto size = static_cast<uint32_t>(content.size());
    std::string signature;
    ASSERT_EQ(Sign(content, "LTScatwhf", "", &signature), 0);
    // The four calls with `number` pending under the action `handler`: their
    // processor time, their results checked against giving up or not.
    const auto timeCalls = [&](int number, void (*handler)(int)) {
        struct sigaction action {
        }, former{};
        action.sa_handler = handler;
        EXPECT_EQ(sigaction(number, &action, &former), 0);
        const bool givesUp = handler != SIG_IGN;
        double seconds = 0;
        {
            PendingSignal pending(number);
            const double start = ThreadSeconds();
            unsigned char *out = nullptr;
            uint32_t length = 0;
            EXPECT_EQ(QORCR(SsfEncode)("PKCS7", 5, bytes, size, &out, &length), givesUp ? SSF_API_ENCODE_FAILED : 0);
            EXPECT_EQ(Take(out, length), givesUp ? "" : content);
            EXPECT_EQ(QORCR(SsfDecode)("PKCS7", 5, bytes, size, &out, &length), givesUp ? SSF_API_DECODE_FAILED : 0);
            EXPECT_EQ(Take(out, length), givesUp ? "" : content);
            std::string made;
            EXPECT_EQ(Sign(content, "LTScatwhf", "", &made), givesUp ? SSF_API_ENCODE_FAILED : 0);
            EXPECT_EQ(made.empty(), givesUp);
            std::vector<Entry> entries;
            EXPECT_EQ(Verify("PKCS7", signature, content, "LTScatwhf", "", &entries),
                      givesUp ? SSF_API_UNDEFINED_RESULT : 0);
            EXPECT_EQ(entries.empty(), givesUp);
            seconds = ThreadSeconds() - start;
        }
        sigaction(number, &former, nullptr);
        return seconds;
    };
    const double whole = timeCalls(SIGTERM, SIG_IGN);
    for (const int number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(number);
        EXPECT_LT(timeCalls(number, [](int) {}), whole / 3);
    }
}
