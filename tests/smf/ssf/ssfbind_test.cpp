// The SSF binding over the sandbox library and the fakes: binding by level,
// its results and callback texts, identity and version, the library's
// last-error texts, and wrappers of functions a library lacks.
#include <signal.h>

#include <cstring>
#include <functional>

#include "base/ending/ending.h"
#include "smf/ssf/ssf_support.h"
#include "support/rerun.h"

namespace {

using namespace ssftest;

int BoundRows(const SsfLibType &lib) {
    int rows = 0;
    for (int flag = 0; flag < SSF_BOUND_FLAGS; ++flag)
        rows += lib.bound[flag];
    return rows;
}

int FilledSlots(const SsfLibType &lib) {
    int slots = 0;
    for (void *function : lib.functions)
        slots += function != nullptr;
    return slots;
}

using SsfBinding = SsfTest;

TEST_F(SsfBinding, SandboxBindsEveryRowAndASecondBindTouchesNothing) {
    ASSERT_EQ(Bind(Sandbox()), SSF_SUP_OK) << Heard::AllErrors();
    EXPECT_EQ(BoundRows(lib), 72);
    EXPECT_EQ(FilledSlots(lib), 72);
    EXPECT_EQ(lib.functions[43], nullptr); // the two slots no row uses
    EXPECT_EQ(lib.functions[44], nullptr);
    EXPECT_EQ(lib.loaded, 1);
    EXPECT_EQ(lib.fipsMode, 0);
    EXPECT_EQ(bQorSecuInit, QORSECU_STATE_ALL);

    SsfLibType before = lib;
    size_t infos = Heard::infos.size();
    EXPECT_EQ(Bind(Sandbox()), SSF_SUP_ALREADYLOADED);
    EXPECT_EQ(std::memcmp(&before, &lib, sizeof lib), 0);
    EXPECT_EQ(Heard::infos.size(), infos);
}

TEST_F(SsfBinding, LevelOneBindsExactlyTheFirstFifteenRows) {
    ASSERT_EQ(SsfSupInit(Sandbox().c_str(), &lib, Heard::OnError, Heard::OnInfo), SSF_SUP_OK);
    EXPECT_EQ(BoundRows(lib), 15);
    for (int slot = 0; slot < SSF_FUNCTION_SLOTS; ++slot)
        EXPECT_EQ(lib.functions[slot] != nullptr, slot < 15) << slot;
}

TEST_F(SsfBinding, ResultsOfOddLibraries) {
    const struct {
        std::string path;
        int result;
        const char *errorText; // in the error callback's texts; "" none
        const char *why;
    } cases[] = {
        {Fake("no_crl"), SSF_SUP_OK, "", "a missing function, but qorcr_init answers 0"},
        {Fake("no_init"), SSF_SUP_NOTALLFUNCTIONS, "", "a missing function and no qorcr_init"},
        {Fake("init7"), SSF_SUP_NOLIB, "RC=7", "qorcr_init answers 7"},
        {Fake("no_such_library"), SSF_SUP_NOLIB, "could not load SSF library", "no file"},
    };
    for (const auto &c : cases) {
        Heard::errors.clear();
        EXPECT_EQ(Bind(c.path), c.result) << c.why;
        std::string errors = Heard::AllErrors();
        if (c.errorText[0] != '\0')
            EXPECT_NE(errors.find(c.errorText), std::string::npos) << c.why << ": " << errors;
        else
            EXPECT_EQ(errors, "") << c.why;
        SsfSupEnd(&lib);
        EXPECT_EQ(lib.loaded, 0) << c.why;
        EXPECT_EQ(lib.handle, -1) << c.why;
        EXPECT_EQ(bQorSecuInit, QORSECU_STATE_NONE) << c.why;
    }
}

TEST_F(SsfBinding, MissingFunctionIsNamedToTheInfoCallback) {
    ASSERT_EQ(Bind(Fake("no_crl")), SSF_SUP_OK);
    bool named = false;
    for (const std::string &info : Heard::infos)
        named |= info == "===... could not load function SsfDecodeCrlArray from SSF library.\n";
    EXPECT_TRUE(named);
    EXPECT_EQ(lib.bound[46], 0); // its flag, one above its slot 45
    EXPECT_EQ(lib.bound[45], 0);
}

TEST_F(SsfBinding, WrappersOfMissingFunctionsAnswerAndClearTheirOutputs) {
    ASSERT_EQ(Bind(Fake("no_encode")), SSF_SUP_OK);
    unsigned char *out = reinterpret_cast<unsigned char *>(1);
    uint32_t length = 7;
    EXPECT_EQ(SsfLibEncode(&lib, "PKCS7", 5, reinterpret_cast<const unsigned char *>("x"), 1, &out, &length),
              SSF_API_SECTK_FUNCTION_NOT_AVAIL);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0u);
    out = reinterpret_cast<unsigned char *>(1);
    EXPECT_EQ(SsfLibEncode(nullptr, "PKCS7", 5, nullptr, 0, &out, &length), SSF_API_NOSECTK);
    EXPECT_EQ(out, nullptr);
}

TEST_F(SsfBinding, EveryWrapperOfAnUnboundRecordAnswersSixteen) {
    SsfLibType unbound{};
    unbound.handle = -1;
    unsigned char *bytes = reinterpret_cast<unsigned char *>(1);
    uint32_t length = 9;
    SigRcpSsfInfoList *list = reinterpret_cast<SigRcpSsfInfoList *>(1);
    char *text = reinterpret_cast<char *>(1);
    const SSF_RC results[] = {
        SsfLibSign(&unbound, "PKCS7", 5, "SHA256", 6, 1, 1, nullptr, 0, nullptr, &bytes, &length),
        SsfLibVerify(&unbound, "PKCS7", 5, 1, nullptr, 0, nullptr, 0, "p", 1, nullptr, 0, &list, &bytes, &length),
        SsfLibVersion(&unbound, &text, &length),
        SsfLibGetTimeStampReq(&unbound, "PKCS7", 5, "SHA256", 6, 1, nullptr, 0, &bytes, &length),
        SsfLibVerifyEx(&unbound, "PKCS7", 5, 1, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                       nullptr, 0, nullptr, 0, nullptr, 0, &list, &bytes, &length),
        SsfLibSignEx(&unbound, "PKCS7", 5, "SHA256", 6, 1, 1, nullptr, 0, nullptr, nullptr, 0, &bytes, &length, &text,
                     &length, &list, nullptr, nullptr, nullptr),
    };
    for (SSF_RC rc : results)
        EXPECT_EQ(rc, SSF_API_SECTK_FUNCTION_NOT_AVAIL);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(text, nullptr);
}

// A run that is already ending (a signal came just before the call, and is
// no longer pending for the library to find) calls none of the library's
// functions that take a whole text: each answers as the library does when
// it gives the work up, its outputs cleared, where the library would have
// copied, signed or verified the whole text.
TEST_F(SsfBinding, WholeTextWrappersOfAnEndingRunCallNothing) {
    QOR_TEST_IN_FRESH_PROCESS();
    ASSERT_EQ(Bind(Sandbox()), SSF_SUP_OK) << Heard::AllErrors();
    QorNoteEnding(SIGHUP);
    const std::string content(1 << 20, 'm');
    const auto *bytes = reinterpret_cast<const unsigned char *>(content.data());
    const auto size = static_cast<uint32_t>(content.size());
    unsigned char *out = nullptr;
    uint32_t length = 0;
    SigRcpSsfInfoList *entries = nullptr;
    const struct {
        const char *call;
        std::function<SSF_RC()> make;
        SSF_RC ended;
    } cases[] = {
        {"SsfLibEncode", [&] { return SsfLibEncode(&lib, "PKCS7", 5, bytes, size, &out, &length); },
         SSF_API_ENCODE_FAILED},
        {"SsfLibDecode", [&] { return SsfLibDecode(&lib, "PKCS7", 5, bytes, size, &out, &length); },
         SSF_API_DECODE_FAILED},
        {"SsfLibSign",
         [&] { return SsfLibSign(&lib, "PKCS7", 5, "SHA256", 6, 1, 1, bytes, size, nullptr, &out, &length); },
         SSF_API_ENCODE_FAILED},
        {"SsfLibVerify",
         [&] {
             return SsfLibVerify(&lib, "PKCS7", 5, 1, bytes, size, bytes, size, "LTScatwhf", 9, nullptr, 0, &entries,
                                 &out, &length);
         },
         SSF_API_UNDEFINED_RESULT},
    };
    for (const auto &c : cases) {
        out = reinterpret_cast<unsigned char *>(1);
        length = 9;
        entries = reinterpret_cast<SigRcpSsfInfoList *>(1);
        EXPECT_EQ(c.make(), c.ended) << c.call;
        EXPECT_EQ(out, nullptr) << c.call;
        EXPECT_EQ(length, 0u) << c.call;
    }
    EXPECT_EQ(entries, nullptr);
}

// ---- identity ----

std::string OpensslBuildText() {
    std::string line = Sh("openssl version").out;
    size_t cut = line.find(" (Library");
    if (cut == std::string::npos)
        cut = line.find('\n');
    return line.substr(0, cut);
}

TEST_F(SsfBinding, IdentityAndVersionOfTheSandbox) {
    ASSERT_EQ(Bind(Sandbox()), SSF_SUP_OK);
    EXPECT_EQ(SsfSupToolkitIsQORCrypto(&lib), 1);
    uint32_t version = 0, patch = 0;
    EXPECT_EQ(SsfSupToolkitVersion(&lib, &version, &patch), SSF_API_OK);
    EXPECT_EQ(version, 80509u);
    EXPECT_EQ(patch, 40u);
    EXPECT_EQ(SsfSupToolkitVersion(&lib, nullptr, nullptr), SSF_API_INVALID_FUNCARGS);

    char buffer[256];
    uint32_t size = sizeof buffer;
    ASSERT_EQ(SsfSupGetVelkrypVersionString(&lib, buffer, &size), SSF_API_OK);
    std::string expected = "8.5.9 " + OpensslBuildText() + " ";
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_EQ(size, expected.size());
    uint32_t tooSmall = static_cast<uint32_t>(OpensslBuildText().size() + 12);
    EXPECT_EQ(SsfSupGetVelkrypVersionString(&lib, buffer, &tooSmall), SSF_API_NOSECTK);

    char *text = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(SsfSupToolkitVersionString(&lib, &text, &length), SSF_API_OK);
    EXPECT_EQ(std::string(text, length), "viziruriduri 8.5.9 pl40 over " + OpensslBuildText());
    std::free(text);
}

TEST_F(SsfBinding, IdentityOfOddAndUnboundRecords) {
    uint32_t version = 1;
    EXPECT_EQ(SsfSupToolkitVersion(&lib, &version, nullptr), SSF_API_NOSECTK);
    EXPECT_EQ(version, 0u);
    EXPECT_EQ(SsfSupToolkitIsQORCrypto(&lib), 0);

    ASSERT_EQ(Bind(Fake("bad_version")), SSF_SUP_OK);
    EXPECT_EQ(SsfSupToolkitIsQORCrypto(&lib), 0);
    SsfSupEnd(&lib);

    ASSERT_EQ(Bind(Fake("patch34")), SSF_SUP_OK);
    uint32_t patch = 0;
    EXPECT_EQ(SsfSupToolkitVersion(&lib, &version, &patch), SSF_API_OK);
    EXPECT_EQ(patch, 34u);
}

// ---- the library's last-error texts ----

TEST_F(SsfBinding, LastErrorInfoOfLocalCodesNeverAsksTheLibrary) {
    int32_t found = 1;
    char *text = reinterpret_cast<char *>(1);
    uint32_t length = 5;
    // Without any library: local codes still answer 0, others 1.
    EXPECT_EQ(SsfSupLastErrorInfo(nullptr, 4, &found, &text, &length, nullptr, nullptr), SSF_API_OK);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(SsfSupLastErrorInfo(nullptr, 22, &found, &text, &length, nullptr, nullptr), SSF_API_NOSECTK);
}

TEST_F(SsfBinding, LastErrorInfoAfterAnUntrustedSigner) {
    ASSERT_EQ(Bind(Sandbox()), SSF_SUP_OK);
    const std::string content = "manifest text\n";
    const auto *bytes = reinterpret_cast<const unsigned char *>(content.data());
    SigRcpSsfInfo *entry = nullptr;
    SigRcpSsfInfoList *signers = nullptr;
    ASSERT_EQ(SsfLibNEWSigRcpSsfInfo(&lib, "<implicit>", 10, nullptr, 0, "INQytulgoqvco", 13, nullptr, 0, 28, &entry),
              0);
    ASSERT_EQ(SsfLibINSSigRcpSsfInfo(&lib, entry, &signers), 0);
    unsigned char *signature = nullptr;
    uint32_t signatureLength = 0;
    ASSERT_EQ(SsfLibSign(&lib, "PKCS7", 5, "SHA256", 6, 1, 1, bytes, static_cast<uint32_t>(content.size()), signers,
                         &signature, &signatureLength),
              0);
    SsfLibDELSigRcpSsfInfoList(&lib, &signers);

    SigRcpSsfInfoList *entries = nullptr;
    unsigned char *out = nullptr;
    uint32_t outLength = 0;
    EXPECT_EQ(SsfLibVerify(&lib, "PKCS7", 5, 1, signature, signatureLength, bytes,
                           static_cast<uint32_t>(content.size()), "LTScatwhf", 9, nullptr, 0, &entries, &out,
                           &outLength),
              SSF_API_SIGNER_ERRORS);
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(entries->info->result, SSF_API_UNKNOWN_SIGNER);
    SsfLibDELSigRcpSsfInfoList(&lib, &entries);
    SsfLibDELSsfOctetstring(&lib, &signature, &signatureLength);

    int32_t found = 0;
    char *text = nullptr, *detail = nullptr;
    uint32_t textLength = 0, detailLength = 0;
    EXPECT_EQ(SsfSupLastErrorInfo(&lib, SSF_API_UNKNOWN_SIGNER, &found, &text, &textLength, &detail, &detailLength),
              SSF_API_OK);
    EXPECT_EQ(found, 1);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::strlen(text), textLength);
    EXPECT_NE(std::string(text).find("LTScatwhf"), std::string::npos) << text;
    std::free(text);
    std::free(detail);
}

TEST_F(SsfBinding, NormalizedCertificateIsWhatOpensslWritesAsDer) {
    ASSERT_EQ(Bind(Sandbox()), SSF_SUP_OK);
    testsupport::ScratchDir scratch;
    std::string der = scratch / "c.der";
    ASSERT_EQ(Sh("openssl x509 -in " + Pki("prod-signer.pem") + " -outform DER -out " + der).status, 0);
    std::string expected = scratch.Read("c.der");
    unsigned char *out = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(SsfSupNormalizeCertificate(&lib, reinterpret_cast<const unsigned char *>(expected.data()),
                                         static_cast<uint32_t>(expected.size()), &out, &length),
              SSF_API_OK);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), length), expected);
    EXPECT_EQ(out[length], '\0');
    std::free(out);
    EXPECT_NE(SsfSupNormalizeCertificate(&lib, reinterpret_cast<const unsigned char *>("junk"), 4, &out, &length),
              SSF_API_OK);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(SsfSupNormalizeCertificate(nullptr, nullptr, 0, &out, &length), SSF_API_NOSECTK);
}

} // namespace
