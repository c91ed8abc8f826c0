// Start-up and verification of signed manifests over the sandbox library.
// Manifests are signed here with the openssl command line and the test PKI,
// time-stamped through `openssl ts -reply`, and Base64-encoded by `base64`.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "base/ending/ending.h"
#include "smf/sntxxmft.h"
#include "smf/ssf/ssf_support.h"
#include "support/rerun.h"

namespace {

using namespace ssftest;

const std::string kHeader =
    "QOR-MANIFEST\nVersion: 1.0\nHash: SHA256\nSignature: PKCS7-TSTAMP\nBody: Digest | Name-Length | Name\n\n";
const std::string kBody = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03 000a docs/a.txt\n\n";

struct VerifyContext {
    std::unique_ptr<SmfAdminType> owned{new SmfAdminType()};
    ~VerifyContext() { ManifestClose(owned.get()); }
    SmfAdminType *get() { return owned.get(); }
    SmfAdminType *operator->() { return owned.get(); }
};

// The signed manifest of `signedText` by the certificate and key files given,
// with a time-stamp token unless plain.
std::string SignedManifestBy(const std::string &signedText, const std::string &certificate, const std::string &key,
                             bool stamped) {
    testsupport::ScratchDir dir;
    dir.Write("m.txt", signedText);
    auto signedDer = providertest::Sh(dir.path(), "openssl cms -sign -binary -md sha256 -nosmimecap -outform DER "
                                                  "-in m.txt -signer " +
                                                      certificate + " -inkey " + key + " -out s.der");
    EXPECT_EQ(signedDer.status, 0) << signedDer.out;
    std::string signature = dir.Read("s.der");
    if (stamped) {
        EXPECT_EQ(providertest::TimeStamp(signature, "tsa", &signature), 0);
    }
    dir.Write("s.der", signature);
    auto base64 = providertest::Sh(dir.path(), "base64 -w 64 s.der");
    std::string text = base64.out;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return signedText + "-----BEGIN SIGNATURE-----\n" + text + "\n-----END SIGNATURE-----";
}

// The signed manifest of `signedText` by `signer` ("prod-signer", ...) of the
// test PKI.
std::string SignedManifest(const std::string &signedText, const std::string &signer, bool stamped = true) {
    return SignedManifestBy(signedText, Pki(signer + ".pem"), Pki(signer + ".key"), stamped);
}

std::string Crl(const std::string &name) { return providertest::ReadFile(Pki(name)); }

SMF_RC Verify(SmfAdminType *ctx, const std::string &text, const char *key = nullptr, const char *pin = nullptr,
              const std::string *crl = nullptr) {
    return ManifestVerify(ctx, text.data(), static_cast<uint32_t>(text.size()), key, pin,
                          crl != nullptr ? reinterpret_cast<const unsigned char *>(crl->data()) : nullptr,
                          crl != nullptr ? static_cast<int32_t>(crl->size()) : 0);
}

class ManifestStart : public ::testing::Test {
  protected:
    void TearDown() override { ManifestCleanup(); }
    VerifyContext c;
};

TEST_F(ManifestStart, SandboxGivesTheDefaults) {
    ASSERT_EQ(ManifestInit(c.get(), Sandbox().c_str(), nullptr, nullptr, nullptr), SMF_OK)
        << ManifestGetLastError(c.get());
    EXPECT_STREQ(ManifestFileHashAlgorithm(c.get()), "SHA256");
    EXPECT_STREQ(c->signatureFormat, "PKCS7-TSTAMP");
    EXPECT_STREQ(c->signatureHash, "SHA256");
}

TEST_F(ManifestStart, AlgorithmsAndFormats) {
    const struct {
        const char *fileHash, *format, *signatureHash;
        SMF_RC rc;
        const char *storedFormat, *storedHash;
    } cases[] = {
        {"sha1", "PKCS7-TSTAMPX", "sha384", 0, "PKCS7-TSTAMP", "SHA384"},
        {nullptr, "PKCS7X", "sha512", 0, "PKCS7", "SHA512"},
        {nullptr, "PKCS", nullptr, SMF_EINVARG, nullptr, "SHA256"},
        {"nohash", nullptr, nullptr, SMF_EDIGESTLIB, nullptr, nullptr},
        {nullptr, nullptr, "nohash", SMF_EDIGESTLIB, nullptr, nullptr},
    };
    for (const auto &k : cases) {
        VerifyContext ctx;
        EXPECT_EQ(ManifestInit(ctx.get(), Sandbox().c_str(), k.fileHash, k.format, k.signatureHash), k.rc);
        EXPECT_STREQ(ctx->signatureFormat, k.storedFormat);
        EXPECT_STREQ(ctx->signatureHash, k.storedHash);
    }
}

TEST_F(ManifestStart, OddLibraries) {
    const struct {
        std::string library;
        const char *message;
    } cases[] = {
        {Fake("patch34"), "QORCRYPTOLIB patch level for software signatures must be 35 but it is 34. Please update."},
        {Fake("bad_version"), "Manifest verification library must be QORCRYPTOLIB"},
        {Fake("no_such_library"), "QOR Crypto Library could not be loaded"},
    };
    for (const auto &k : cases) {
        for (int call = 0; call < 2; ++call) {
            VerifyContext ctx;
            EXPECT_EQ(ManifestInit(ctx.get(), k.library.c_str(), nullptr, nullptr, nullptr), SMF_ELIBRARY);
            EXPECT_STREQ(ManifestGetLastError(ctx.get()), k.message) << k.library;
        }
        ManifestCleanup();
    }
}

TEST_F(ManifestStart, TraceFileFromTheEnvironment) {
    testsupport::ScratchDir dir;
    std::string here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const struct {
        const char *value;
        bool opened;
    } cases[] = {{"4", false}, {"x", false}, {"2", true}};
    for (const auto &k : cases) {
        setenv("RUVIDEZEVER_TRACELEVEL", k.value, 1);
        VerifyContext ctx;
        EXPECT_EQ(ManifestInit(ctx.get(), Sandbox().c_str(), nullptr, nullptr, nullptr), SMF_OK);
        EXPECT_EQ(dir.Exists("dev_ruvidezever.trc"), k.opened) << k.value;
        ManifestCleanup();
    }
    unsetenv("RUVIDEZEVER_TRACELEVEL");
    std::string trace = dir.Read("dev_ruvidezever.trc");
    tracetest::ResetTrace();
    std::filesystem::current_path(here);
    EXPECT_NE(trace.find("SMF: Load Ssf Crypto Library  >"), std::string::npos) << trace;
    EXPECT_NE(trace.find("SMF: Signature Format>PKCS7-TSTAMP<"), std::string::npos) << trace;
}

TEST_F(ManifestStart, StartupWithoutAContext) {
    const struct {
        std::string library;
        SMF_RC rc;
        const char *message; // recorded in the static context
    } cases[] = {
        {Fake("patch34"), SMF_ELIBRARY,
         "QORCRYPTOLIB patch level for software signatures must be 35 but it is 34. Please update."},
        {Fake("bad_version"), SMF_ELIBRARY, ""}, // a foreign library is recorded only with a trace open
        {Fake("no_such_library"), SMF_ELIBRARY, "QOR Crypto Library could not be loaded"},
        {Sandbox(), SMF_OK, ""},
    };
    for (const auto &k : cases) {
        // A failed start-up leaves the process unstarted: each call tries again.
        for (int call = 0; call < 2; ++call) {
            EXPECT_EQ(ManifestStartup(k.library.c_str()), k.rc) << k.library;
            EXPECT_STREQ(ManifestGetLastError(nullptr), k.message) << k.library;
        }
    }
    // Started: later start-ups and contexts use the bound library.
    EXPECT_EQ(ManifestStartup(Fake("no_such_library").c_str()), SMF_OK);
    EXPECT_EQ(ManifestInit(c.get(), Fake("no_such_library").c_str(), nullptr, nullptr, nullptr), SMF_OK);
}

// ---- verification ----

class ManifestVerification : public ManifestStart {
  protected:
    void SetUp() override { ASSERT_EQ(ManifestInit(c.get(), Sandbox().c_str(), nullptr, nullptr, nullptr), SMF_OK); }
};

TEST_F(ManifestVerification, ProductionSignatureWithCurrentCrl) {
    const std::string text = SignedManifest(kHeader + kBody, "prod-signer");
    const std::string crl = Crl("ok.crl.der");
    EXPECT_EQ(Verify(c.get(), text, nullptr, nullptr, &crl), SMF_OK) << ManifestGetLastError(c.get());
    EXPECT_EQ(ManifestGetErrorCategory(c.get()), SMF_CATEGORY_OK);
    EXPECT_STREQ(ManifestSignatureName(c.get()), "QOR software");
    // Subject and issuer as the openssl command line prints them.
    const std::string names =
        Sh("openssl x509 -noout -subject -issuer -nameopt RFC2253,sep_comma_plus_space -in " + Pki("prod-signer.pem"))
            .out;
    EXPECT_EQ(names, "subject=" + std::string(ManifestSignatureSubject(c.get())) +
                         "\nissuer=" + ManifestSignatureIssuer(c.get()) + "\n");
}

TEST_F(ManifestVerification, LocalFilesOfASignedManifest) {
    testsupport::ScratchDir dir;
    dir.Write("a.txt", "hello\n");
    const std::string path = dir / "a.txt";
    char length[5];
    std::snprintf(length, sizeof length, "%04x", static_cast<unsigned>(path.size()));
    const std::string body =
        "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03 " + std::string(length) + " " + path + "\n\n";
    const std::string text = SignedManifest(kHeader + body, "prod-signer");
    const std::string crl = Crl("ok.crl.der");
    EXPECT_EQ(ManifestVerifyFiles(c.get(), text.data(), static_cast<uint32_t>(text.size()), nullptr, nullptr,
                                  reinterpret_cast<const unsigned char *>(crl.data()),
                                  static_cast<int32_t>(crl.size())),
              SMF_OK)
        << ManifestGetLastError(c.get());
    dir.Write("a.txt", "hellO\n");
    VerifyContext again;
    ASSERT_EQ(ManifestInit(again.get(), Sandbox().c_str(), nullptr, nullptr, nullptr), SMF_OK);
    // After a warning-class result the files are still checked.
    EXPECT_EQ(
        ManifestVerifyFiles(again.get(), text.data(), static_cast<uint32_t>(text.size()), nullptr, nullptr, nullptr, 0),
        SMF_EDIGEST);
    EXPECT_EQ(ManifestGetErrorCategory(again.get()), SMF_CATEGORY_ERROR);
}

TEST_F(ManifestVerification, Outcomes) {
    const std::string ok = Crl("ok.crl.der"), revoked = Crl("revoked.crl"), outdated = Crl("outdated.crl"), empty;
    const std::string plainHeader =
        "QOR-MANIFEST\nVersion: 1.0\nHash: SHA256\nSignature: PKCS7\nBody: Digest | Name-Length | Name\n\n";
    std::string changed = SignedManifest(kHeader + kBody, "prod-signer");
    changed[kHeader.size() + 3] ^= 1;
    const struct {
        std::string text;
        const char *key, *pin;
        const std::string *crl;
        SMF_RC rc;
        SmfErrorCategory category;
        const char *signer, *message;
    } cases[] = {
        {SignedManifest(kHeader + kBody, "prod-signer"), nullptr, nullptr, nullptr, SMF_ECRL_MISSING,
         SMF_CATEGORY_LOGGABLE_WARNING, "QOR software", "CRL missing. Download and use CRL from https://"},
        {SignedManifest(kHeader + kBody, "val-signer"), nullptr, nullptr, nullptr, SMF_ESIGNATURE_VALIDATION,
         SMF_CATEGORY_LOGGABLE_WARNING, "QOR validation", "QOR validation (not productive) key"},
        {SignedManifest(plainHeader + kBody, "prod-signer", false), nullptr, nullptr, nullptr, SMF_ESIGNATURE_EXTERNAL,
         SMF_CATEGORY_LOGGABLE_WARNING, "QOR software", "The signature was without time stamp"},
        // The revocation test needs the time-stamp authority's entry too.
        {SignedManifest(plainHeader + kBody, "prod-signer", false), nullptr, nullptr, &ok, SMF_EINVARG,
         SMF_CATEGORY_WARNING, "QOR software", "No TSA singing information available.\n"},
        {changed, nullptr, nullptr, &ok, SMF_ESIGNATURE, SMF_CATEGORY_ERROR, "Unknown signer", ""},
        {SignedManifest(kHeader + kBody, "revoked-signer"), nullptr, nullptr, &revoked, SMF_ECRL_REVOKED,
         SMF_CATEGORY_ERROR, "QOR software", "Signer Certificate revoked"},
        {SignedManifest(kHeader + kBody, "prod-signer"), nullptr, nullptr, &outdated, SMF_ECRL_OUTDATED,
         SMF_CATEGORY_WARNING, "QOR software", "CRL outdated. Download and use CRL from https://"},
        // An empty CRL is no CRL.
        {SignedManifest(kHeader + kBody, "prod-signer"), nullptr, nullptr, &empty, SMF_ECRL_MISSING,
         SMF_CATEGORY_LOGGABLE_WARNING, "QOR software", "CRL missing."},
    };
    for (const auto &k : cases) {
        VerifyContext ctx;
        ASSERT_EQ(ManifestInit(ctx.get(), Sandbox().c_str(), nullptr, nullptr, nullptr), SMF_OK);
        EXPECT_EQ(Verify(ctx.get(), k.text, k.key, k.pin, k.crl), k.rc) << ManifestGetLastError(ctx.get());
        EXPECT_EQ(ManifestGetErrorCategory(ctx.get()), k.category) << k.message;
        EXPECT_NE(std::string(ManifestGetLastError(ctx.get())).find(k.message), std::string::npos)
            << k.message << ": " << ManifestGetLastError(ctx.get());
        // The signer query drops errors of code 5 and below: it comes last.
        EXPECT_STREQ(ManifestSignatureName(ctx.get()), k.signer) << k.message;
    }
}

TEST_F(ManifestVerification, ExpiredSignerWithoutTokenReportsTheExpiry) {
    // A signer certificate of the production root that ended yesterday signs
    // a plain manifest: the expiry is the reason, not the missing token.
    testsupport::ScratchDir dir;
    providertest::ShellResult made =
        providertest::Sh(dir.path(), "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out k.pem && "
                                     "openssl req -new -key k.pem -subj '/O=Test/CN=Expired signer' -out c.csr && " +
                                         providertest::IssueByProductionRoot("c.csr", "signer", "c.pem") +
                                         " -startdate $(date -u -d '-3 days' +%y%m%d%H%M%SZ)"
                                         " -enddate $(date -u -d '-1 day' +%y%m%d%H%M%SZ)");
    ASSERT_EQ(made.status, 0) << made.out;
    const std::string plainHeader =
        "QOR-MANIFEST\nVersion: 1.0\nHash: SHA256\nSignature: PKCS7\nBody: Digest | Name-Length | Name\n\n";
    const std::string text = SignedManifestBy(plainHeader + kBody, dir / "c.pem", dir / "k.pem", false);
    EXPECT_EQ(Verify(c.get(), text), SMF_ESIGNATURE) << ManifestGetLastError(c.get());
    const std::string reasons = ManifestGetLastError(c.get());
    EXPECT_NE(reasons.find("the certificate CN=Expired signer, O=Test is valid from "), std::string::npos) << reasons;
    EXPECT_NE(reasons.find(" only (SSF_API_CERT_EXPIRED)"), std::string::npos) << reasons;
    EXPECT_EQ(reasons.find("without time stamp"), std::string::npos) << reasons;
    EXPECT_EQ(ManifestGetErrorCategory(c.get()), SMF_CATEGORY_ERROR);
}

TEST_F(ManifestVerification, ExternalKeyWithItsPin) {
    testsupport::ScratchDir dir;
    const std::string text = SignedManifest(kHeader + kBody, "ext-signer");
    const std::string pse = Pki("ext.p12");
    EXPECT_EQ(Verify(c.get(), text, pse.c_str(), "1234"), SMF_ESIGNATURE_EXTERNAL) << ManifestGetLastError(c.get());
    EXPECT_EQ(ManifestGetErrorCategory(c.get()), SMF_CATEGORY_WARNING);
    EXPECT_STREQ(ManifestSignatureName(c.get()), "External");
}

// Texts that hold no manifest, or no whole signature block, fail with a
// reason of their own, never an empty one.
TEST_F(ManifestVerification, BrokenSignatureBlocks) {
    const std::string good = SignedManifest(kHeader + kBody, "prod-signer");
    const std::string noBody = "The text holds no manifest header and body";
    const std::string noBlock = "The manifest has no signature block behind its body";
    const std::string noMarker = "The signature block of the manifest lacks its BEGIN or END SIGNATURE line";
    const struct {
        std::string text, reason;
    } cases[] = {
        {std::string(1, '\0'), noBody},
        {"hello", noBody},
        {"QOR-MANIFEST\n", noBody},
        {kHeader, noBody},
        {kHeader + kBody.substr(0, kBody.size() - 1), noBlock},          // the body is not ended
        {kHeader + kBody, noMarker},                                     // no block at all
        {kHeader + kBody + "-----BEGIN SIGNATURE-----\nAAAA", noMarker}, // no end marker
        {kHeader + kBody + "short", noMarker},                           // shorter than both markers
        {good.substr(0, good.size() - 1) + "X", noMarker},               // end marker damaged
        {kHeader + "zz\n", "Error in manifest parser"},                  // a body line that does not split
    };
    for (const auto &k : cases) {
        VerifyContext ctx;
        ASSERT_EQ(ManifestInit(ctx.get(), Sandbox().c_str(), nullptr, nullptr, nullptr), SMF_OK);
        EXPECT_EQ(Verify(ctx.get(), k.text), SMF_EPARSE) << k.text;
        EXPECT_EQ(ManifestGetLastError(ctx.get()), k.reason) << k.text;
        EXPECT_EQ(ManifestGetErrorCategory(ctx.get()), SMF_CATEGORY_ERROR) << k.text;
    }
}

// The signed text is encoded by the crypto library before the signature is
// checked over it: a library that cannot encode ends the check with its own
// failure, whatever the signature holds.
TEST_F(ManifestStart, ContentTheLibraryCannotEncodeFailsTheCheck) {
    ASSERT_EQ(ManifestInit(c.get(), Fake("no_encode").c_str(), nullptr, nullptr, nullptr), SMF_OK);
    EXPECT_EQ(Verify(c.get(), SignedManifest(kHeader + kBody, "prod-signer")), SMF_ESSFLIB)
        << ManifestGetLastError(c.get());
    EXPECT_EQ(c->lastSsfCode, SSF_API_SECTK_FUNCTION_NOT_AVAIL);
    EXPECT_GE(ManifestGetErrorCategory(c.get()), SMF_CATEGORY_WARNING);
    EXPECT_STRNE(ManifestGetLastError(c.get()), "");
}

// Each call of the crypto library takes the whole text, and the ending is
// looked at between them: a run that ends while the text is encoded gets
// no verdict, and the signature is not checked.
TEST_F(ManifestStart, EndingWhileTheTextIsEncodedChecksNoSignature) {
    QOR_TEST_IN_FRESH_PROCESS();
    signal(SIGTERM, [](int number) { QorNoteEnding(number); });
    ASSERT_EQ(ManifestInit(c.get(), Fake("encode_ends").c_str(), nullptr, nullptr, nullptr), SMF_OK);
    EXPECT_EQ(Verify(c.get(), SignedManifest(kHeader + kBody, "prod-signer")), SMF_EINTERNAL);
    EXPECT_STREQ(ManifestGetLastError(c.get()), "The signature check was ended by a signal");
    EXPECT_EQ(LibrarySymbol<int (*)()>(Fake("encode_ends"), "fake_verify_calls")(), 0);
}

// Whether the thread `tid` of this process holds the signal blocked (/proc).
bool HoldsSignal(pid_t tid, int number) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (number - 1) & 1) != 0;
    return false;
}

// A signal that ends the run (each row: a process of its own, since the
// first ending noted stays), sent while the real crypto library copies a
// large signed text, ends the check with no verdict: the library gives its
// copy up, and that failure is not reported as the library's.  The signal
// is sent once the check has begun and the checking thread holds it
// blocked, which it does only around the library's calls that take the
// whole text (starting the watcher's thread held every signal for a
// moment, in which a signal sent early met the parse instead).
class ManifestEnding : public ManifestStart, public ::testing::WithParamInterface<int> {};

TEST_P(ManifestEnding, WhileTheLibraryCopiesTheTextChecksNoSignature) {
    QOR_TEST_IN_FRESH_PROCESS();
    const int number = GetParam();
    signal(number, [](int caught) { QorNoteEnding(caught); });
    std::string signedText = kHeader;
    signedText.reserve(kHeader.size() + (size_t{64} << 20) + kBody.size());
    while (signedText.size() < kHeader.size() + (size_t{64} << 20))
        signedText.append(kBody, 0, kBody.size() - 1);
    signedText += '\n';
    const std::string text = SignedManifest(signedText, "prod-signer");
    ASSERT_EQ(ManifestInit(c.get(), Sandbox().c_str(), nullptr, nullptr, nullptr), SMF_OK);
    const pid_t checker = gettid();
    std::atomic<bool> checking{false}, done{false}, sent{false};
    std::thread watcher([&] {
        // The process-directed signal must not be taken by this thread.
        sigset_t own;
        sigemptyset(&own);
        sigaddset(&own, number);
        pthread_sigmask(SIG_BLOCK, &own, nullptr);
        while (!done && !(checking && HoldsSignal(checker, number)))
            usleep(200);
        if (!done)
            sent = kill(getpid(), number) == 0;
    });
    checking = true;
    const SMF_RC rc = Verify(c.get(), text);
    done = true;
    watcher.join();
    ASSERT_TRUE(sent) << "the check never held the signal blocked";
    EXPECT_EQ(rc, SMF_EINTERNAL) << ManifestGetLastError(c.get());
    EXPECT_STREQ(ManifestGetLastError(c.get()), "The signature check was ended by a signal");
}

INSTANTIATE_TEST_SUITE_P(Signals, ManifestEnding, ::testing::Values(SIGTERM, SIGHUP, SIGPIPE),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// A text that the context took over is verified where it lies, and freed
// with the context.
TEST_F(ManifestVerification, TakenTextIsVerifiedInPlace) {
    const std::string text = SignedManifest(kHeader + kBody, "prod-signer");
    for (const std::size_t pad : {std::size_t{0}, std::size_t{70000}}) {
        // Small and beyond the context's own buffer: the same rule.
        const std::string padded = pad == 0 ? text : kHeader + kBody + std::string(pad, 'x');
        VerifyContext ctx;
        ASSERT_EQ(ManifestInit(ctx.get(), Sandbox().c_str(), nullptr, nullptr, nullptr), SMF_OK);
        auto *block = static_cast<char *>(std::malloc(padded.size() + 1));
        ASSERT_NE(block, nullptr);
        std::memcpy(block, padded.data(), padded.size());
        ManifestTakeText(ctx.get(), block, padded.size());
        const SMF_RC rc =
            ManifestVerify(ctx.get(), block, static_cast<uint32_t>(padded.size()), nullptr, nullptr, nullptr, 0);
        EXPECT_EQ(rc, pad == 0 ? SMF_ECRL_MISSING : SMF_EPARSE) << ManifestGetLastError(ctx.get());
        EXPECT_EQ(ctx->text, block);
        EXPECT_EQ(ctx->textLength, padded.size());
    }
}

TEST_F(ManifestVerification, LargeTextsLandOnTheHeap) {
    for (uint32_t size : {65536u, 65537u}) {
        VerifyContext ctx;
        ASSERT_EQ(ManifestInit(ctx.get(), Sandbox().c_str(), nullptr, nullptr, nullptr), SMF_OK);
        std::string text = kHeader + std::string(size - kHeader.size(), 'x');
        Verify(ctx.get(), text);
        EXPECT_EQ(ctx->capacity, size > 65536 ? size + 1u : 0u);
    }
}

TEST_F(ManifestVerification, BodyAgainstAnExternalFile) {
    testsupport::ScratchDir dir;
    const std::string text = SignedManifest(kHeader + kBody, "prod-signer");
    Verify(c.get(), text);
    dir.Write("same.smf", text);
    EXPECT_EQ(ManifestVerifyBody(c.get(), (dir / "same.smf").c_str()), SMF_OK);
    dir.Write("empty.smf", "");
    EXPECT_EQ(ManifestVerifyBody(c.get(), (dir / "empty.smf").c_str()), SMF_EPARSE);
    EXPECT_EQ(ManifestVerifyBody(c.get(), (dir / "missing.smf").c_str()), SMF_EFILENOTFOUND);
    EXPECT_EQ(ManifestGetErrorCategory(c.get()), SMF_CATEGORY_ERROR);
}

} // namespace
