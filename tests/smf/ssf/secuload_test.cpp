// The auxiliary loader: its states (the final one checked in child
// processes), the certificate getters' fallback, the trace relay, the PIN
// change and the PSE directory.
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "smf/ssf/ssf_support.h"

namespace {

using namespace ssftest;

// Runs `body` in a child process, where the loader's final state cannot
// reach other tests; the body reports failures on standard error.
template <class Body> void InChild(Body body) {
    // The child's exit status carries the verdict: a body that returns true exits with 0, anything
    // else fails the parent's expectation. The empty pattern accepts whatever the child prints. A
    // failed EXPECT inside the body would be recorded only in the child, so bodies report through
    // Check and their return value instead.
    EXPECT_EXIT(std::exit(body() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// Hands `ok` back so that a body can gather results with `&=`, which does not short-circuit: each
// later check still runs and prints its own line after one has failed.
bool Check(bool ok, const char *what) {
    if (!ok)
        std::fprintf(stderr, "failed: %s\n", what);
    return ok;
}

using QorSecuLoader = SsfTest;

// Initialising with no bound library puts the loader into its failed state, and nothing tried
// afterwards brings it back: a valid handle is refused with the same code, and Exit answers 2
// instead of resetting the state. That is why the whole sequence runs in a child process.
TEST_F(QorSecuLoader, LoadingWithoutTheBindingFailsForGood) {
    InChild([] {
        bool ok = Check(QorSecu_Init(nullptr) == QORSECU_ENOLIB, "Init(NULL) 102");
        ok &= Check(bQorSecuInit == QORSECU_STATE_FAILED, "state 3");
        DL_HDL handle = -1;
        ok &= Check(DlLoadLib(Sandbox().c_str(), &handle) == DL_OK, "sandbox loads");
        // The handle was loaded successfully just above, so the refusal comes from the loader's
        // state and not from the library.
        ok &= Check(QorSecu_ExernalInit(handle) == QORSECU_ENOLIB, "ExernalInit 102");
        ok &= Check(QorSecu_Exit() == 2, "Exit in state 3 answers 2");
        void *function = nullptr;
        ok &= Check(VelkrypLoadFunction("SsfVersion", 0, &function) == QORSECU_ENOLIB, "LoadFunction 102");
        ok &= Check(QorSecu_IsDlHandle(handle) == 0, "not its handle");
        return ok;
    });
}

// When the caller passes a handle it loaded itself, the binding works but does not record it in
// `lib.handle`, which stays -1. The auxiliary loader then has no library to share and ends in its
// failed state, hence the child process.
TEST_F(QorSecuLoader, BindingWithACallerHandleLeavesTheLoaderWithoutLibrary) {
    InChild([this] {
        DL_HDL handle = -1;
        bool ok = Check(DlLoadLib(Sandbox().c_str(), &handle) == DL_OK, "sandbox loads");
        ok &= Check(SsfSupInit3(handle, Sandbox().c_str(), &lib, nullptr, nullptr, SSF_API_LEVEL_103) == 0, "bound");
        ok &= Check(lib.handle == -1, "the caller keeps its handle");
        ok &= Check(bQorSecuInit == QORSECU_STATE_FAILED, "loader state 3");
        SsfSupEnd(&lib);
        void *function = nullptr;
        // Resolving a symbol through the caller's handle shows that SsfSupEnd did not unload a
        // library it does not own.
        ok &= Check(DlLoadFunc(handle, "SsfVersion", 0, &function) == DL_OK, "still loaded after SsfSupEnd");
        return ok;
    });
}

// Walks the loader through a full cycle on a handle owned by the test: none, all functions, none
// again. Exit only lets go of the handle, so the test's own load must survive it and be undone by
// the test.
TEST_F(QorSecuLoader, SharesTheBindingsLibraryWithoutUnloadingIt) {
    DL_HDL handle = -1;
    ASSERT_EQ(DlLoadLib(Sandbox().c_str(), &handle), DL_OK);
    EXPECT_EQ(QorSecu_ExernalInit(handle), QORSECU_OK);
    EXPECT_EQ(bQorSecuInit, QORSECU_STATE_ALL);
    EXPECT_EQ(QorSecu_IsDlHandle(handle), 1);
    EXPECT_EQ(QorSecu_Exit(), QORSECU_OK);
    EXPECT_EQ(bQorSecuInit, QORSECU_STATE_NONE);
    // With nothing initialised Exit answers -1, which differs from the 2 it gives in the failed
    // state.
    EXPECT_EQ(QorSecu_Exit(), -1);
    void *function = nullptr;
    EXPECT_EQ(DlLoadFunc(handle, "SsfVersion", 0, &function), DL_OK); // our load is still there
    EXPECT_EQ(DlUnloadLib(&handle), DL_OK);
}

TEST_F(QorSecuLoader, RequiredFunctionNumbersAreChecked) {
    Open(1);
    ASSERT_EQ(Bind(Sandbox()), SSF_SUP_OK);
    // The list of required function numbers is read up to QORSECU_LIST_END, so each list has to
    // end with it.
    const int good[] = {QORSECU_sec_open, QORSECU_aux_get_issuer_of_Certificate, QORSECU_LIST_END};
    EXPECT_EQ(QorSecu_Init(good), QORSECU_OK);
    // The expected trace line names 40, the second entry, and not the 3 before it.
    const int bad[] = {3, 40, QORSECU_LIST_END};
    EXPECT_EQ(QorSecu_Init(bad), QORSECU_EFUNCTION);
    EXPECT_NE(Content().find("QorSecuInit(): Bug, Invalid QORSECU Function num (40) supplied"), std::string::npos)
        << Content();
}

TEST_F(QorSecuLoader, LoadsFurtherFunctionsByName) {
    Open(2);
    ASSERT_EQ(Bind(Sandbox()), SSF_SUP_OK);
    void *function = nullptr;
    EXPECT_EQ(VelkrypLoadFunction("qorcr_get_secudir", 0, &function), QORSECU_OK);
    EXPECT_NE(function, nullptr);
    EXPECT_EQ(VelkrypLoadFunction("no_such_function", 0, &function), QORSECU_ENOLIB);
    // The pointer still held the address from the successful load above, so a failed load must
    // clear it; otherwise a caller could go on with the earlier function.
    EXPECT_EQ(function, nullptr);
    std::string trace = Content();
    EXPECT_NE(trace.find("QorSecu_LoadFunction(): loaded function >qorcr_get_secudir<."), std::string::npos);
    EXPECT_NE(trace.find("QorSecu_LoadFunction(): could not load function >no_such_function<."), std::string::npos);
}

// The fake library lacks the issuer getter, which leaves the loader in its partial state, and
// QorSecu_Cert_GetIssuer has to read the issuer from the certificate record itself. The sandbox
// library is loaded beside it to decode a real certificate and to supply the expected answer.
TEST_F(QorSecuLoader, GettersFallBackToTheCertificateRecord) {
    ASSERT_EQ(Bind(Fake("no_issuer")), SSF_SUP_OK);
    EXPECT_EQ(bQorSecuInit, QORSECU_STATE_PARTIAL);
    // A certificate made by the sandbox, read through the fake's loader.
    DL_HDL sandbox = -1;
    ASSERT_EQ(DlLoadLib(Sandbox().c_str(), &sandbox), DL_OK);
    void *decode = nullptr, *issuerOf = nullptr, *release = nullptr;
    ASSERT_EQ(DlLoadFunc(sandbox, "d_Certificate", 0, &decode), DL_OK);
    ASSERT_EQ(DlLoadFunc(sandbox, "aux_get_issuer_of_Certificate", 0, &issuerOf), DL_OK);
    ASSERT_EQ(DlLoadFunc(sandbox, "aux_free_Certificate", 0, &release), DL_OK);
    testsupport::ScratchDir scratch;
    ASSERT_EQ(Sh("openssl x509 -in " + Pki("prod-signer.pem") + " -outform DER -out " + (scratch / "c.der")).status, 0);
    std::string der = scratch.Read("c.der");
    // The octet string points into `der` without copying it here, so `der` must stay alive and
    // unchanged while the certificate is decoded.
    VkOctetString octets{static_cast<uint32_t>(der.size()),
                         reinterpret_cast<unsigned char *>(const_cast<char *>(der.data()))};
    VkCertificate *certificate = reinterpret_cast<d_Certificate_fn>(decode)(&octets);
    ASSERT_NE(certificate, nullptr);
    VkDName *expected = reinterpret_cast<aux_get_issuer_of_Certificate_fn>(issuerOf)(certificate);
    EXPECT_NE(expected, nullptr);
    // The comparison is by address: the fallback has to return the very name object that the
    // sandbox's getter returned, not an equal copy. Both pointers are therefore used before the
    // certificate is released.
    EXPECT_EQ(QorSecu_Cert_GetIssuer(certificate), expected);
    EXPECT_EQ(QorSecu_Cert_GetIssuer(nullptr), nullptr);
    // A zeroed record stands for a certificate with no content; the fallback must answer null
    // instead of following its empty pointers.
    VkCertificate hollow{};
    EXPECT_EQ(QorSecu_Cert_GetIssuer(&hollow), nullptr);
    reinterpret_cast<aux_free_Certificate_fn>(release)(&certificate);
    DlUnloadLib(&sandbox);
}

// First a library without one of the functions gives a partial loader, then SsfSupEnd takes the
// library away and the wrappers are called with nothing behind them. Each has its own failure
// answer: null for those returning pointers, -1 for the numeric ones, and 3 for the PIN change.
TEST_F(QorSecuLoader, WrappersOfMissingFunctionsCallNothing) {
    ASSERT_EQ(Bind(Fake("no_init")), SSF_SUP_NOTALLFUNCTIONS);
    EXPECT_EQ(bQorSecuInit, QORSECU_STATE_PARTIAL);
    SsfSupEnd(&lib);
    // Without a loader every wrapper answers without a library.
    EXPECT_EQ(QorSecu_d_Certificate(nullptr), nullptr);
    EXPECT_EQ(QorSecu_aux_sprint_DName(nullptr), nullptr);
    EXPECT_EQ(QorSecu_aux_Name2DName("CN=x"), nullptr);
    EXPECT_EQ(QorSecu_Name2CertEntryList("CN=x", nullptr), -1);
    EXPECT_EQ(QorSecu_secin("p", nullptr), -1);
    char *text = nullptr;
    // There is no result to compare; the call only has to return when neither a library nor a text
    // is there.
    QorSecu_free(&text);
    EXPECT_EQ(QorSecu_changepin("p", nullptr, "n"), 3);
}

// ---- the trace relay ----

TEST_F(QorSecuLoader, RelaysTheSandboxTraceIntoOurs) {
    Open(3);
    ASSERT_EQ(Bind(Sandbox()), SSF_SUP_OK);
    EXPECT_EQ(VelkrypSetTraceFile(tf), QORSECU_OK);
    EXPECT_EQ(VelkrypSetTraceLevel(-1), 0); // the library now traces at our level 3
    SigRcpSsfInfo *entry = nullptr;
    SigRcpSsfInfoList *signers = nullptr;
    // Making a signature is just a way to have the library write a trace line. The texts go in
    // with explicit lengths, such as 10 for "<implicit>". The entry is put into the list
    // afterwards, so only the list and the signature are released below.
    ASSERT_EQ(SsfLibNEWSigRcpSsfInfo(&lib, "<implicit>", 10, nullptr, 0, "LTScatwhf", 9, nullptr, 0, 28, &entry), 0);
    ASSERT_EQ(SsfLibINSSigRcpSsfInfo(&lib, entry, &signers), 0);
    unsigned char *signature = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(SsfLibSign(&lib, "PKCS7", 5, "SHA256", 6, 1, 1, reinterpret_cast<const unsigned char *>("m"), 1, signers,
                         &signature, &length),
              0);
    SsfLibDELSigRcpSsfInfoList(&lib, &signers);
    SsfLibDELSsfOctetstring(&lib, &signature, &length);
    EXPECT_NE(Content().find("VKL[VKL]: signature made\n"), std::string::npos) << Content();

    // A null stream detaches the relay, which `vkl_tf` shows by becoming null.
    EXPECT_EQ(VelkrypSetTraceFile(nullptr), QORSECU_OK);
    EXPECT_EQ(vkl_tf, nullptr);
}

TEST_F(QorSecuLoader, RelayLinesByLevel) {
    ASSERT_EQ(Bind(Fake("full")), SSF_SUP_OK);
    ASSERT_EQ(bQorSecuInit, QORSECU_STATE_ALL);
    // The fake hands out the callback it was given, so the test can play the library and send
    // lines of any level and content.
    auto callback = LibrarySymbol<QorcrTraceLineFn (*)()>(Fake("full"), "fake_trace_callback")();
    ASSERT_NE(callback, nullptr); // registered at binding
    const struct {
        int traceLevel, libraryLevel;
        const char *component, *detail, *message;
        const char *line; // "" nothing
    } cases[] = {
        {3, 4, nullptr, nullptr, "m", "VKL[??]: m [??]\n"},
        {2, 4, nullptr, nullptr, "m", ""},
        {3, 3, "C", "f.c:7", "x", "VKL[C]: x [f.c:7]\n"},
        {1, 1, "C", "f.c:7", "e", "VKL[C]: e\n"},
        {1, 2, "C", "f.c:7", "n", ""},
        {2, 2, "C", "f.c:7", nullptr, "VKL[C]: \n"},
        {3, 6, "C", "f.c:7", "never", ""},
        {3, 0, "C", "f.c:7", "never", ""},
    };
    for (const auto &c : cases) {
        Open(c.traceLevel);
        VelkrypSetTraceFile(tf);
        // Taken after the stream is set, so that cutting this length off leaves just what the
        // callback wrote.
        std::string before = Content();
        // The callback returns the level it was given, also for lines it suppresses.
        EXPECT_EQ(callback(c.libraryLevel, c.component, c.detail, c.message), c.libraryLevel);
        EXPECT_EQ(Content().substr(before.size()), c.line) << c.traceLevel << "/" << c.libraryLevel;
        tracetest::ResetTrace();
    }
}

// A level of -1 means our own `ct_level`, read at the time of the call. Values 0 to 3 go through
// as they are, while 7 arrives as 0. An explicit level such as 4 is passed on without looking at
// `ct_level`.
TEST_F(QorSecuLoader, NegativeTraceLevelPassesOurs) {
    ASSERT_EQ(Bind(Fake("full")), SSF_SUP_OK);
    auto passed = LibrarySymbol<int (*)()>(Fake("full"), "fake_trace_level");
    ASSERT_NE(passed, nullptr);
    for (int level : {0, 1, 2, 3}) {
        ct_level = level;
        VelkrypSetTraceLevel(-1);
        EXPECT_EQ(passed(), level);
    }
    ct_level = 7;
    VelkrypSetTraceLevel(-1);
    EXPECT_EQ(passed(), 0);
    VelkrypSetTraceLevel(4);
    EXPECT_EQ(passed(), 4);
    // `ct_level` is global, so it is put back to 0 for the tests that follow.
    ct_level = 0;
}

// ---- PIN change and PSE directory ----

TEST_F(QorSecuLoader, ChangesThePinOfACopiedPse) {
    Open(3);
    ASSERT_EQ(Bind(Sandbox()), SSF_SUP_OK);
    VelkrypSetTraceFile(tf);
    VelkrypSetTraceLevel(-1);
    testsupport::ScratchDir scratch;
    std::string pse = scratch / "ext.p12";
    // The PIN is changed in the file itself, so the test works on a copy and the shared PKI file
    // keeps its PIN 1234.
    ASSERT_EQ(Sh("cp " + Pki("ext.p12") + " " + pse).status, 0);
    EXPECT_EQ(QorSecu_changepin(pse.c_str(), "1234", "n3w-Secret"), 0);
    // The openssl command line confirms the change independently of the library: the new PIN opens
    // the file and the old one no longer does.
    EXPECT_EQ(Sh("openssl pkcs12 -noout -in " + pse + " -passin pass:n3w-Secret").status, 0);
    EXPECT_NE(Sh("openssl pkcs12 -noout -in " + pse + " -passin pass:1234").status, 0);
    // A wrong old PIN already fails at opening the PSE and gives 1; a change that fails after
    // opening gives 2, as the next test shows.
    EXPECT_EQ(QorSecu_changepin(pse.c_str(), "wrong", "other"), 1);
    std::string trace = Content();
    EXPECT_NE(trace.find("QorSecu_changepin: sec_chpin returned 0"), std::string::npos) << trace;
    EXPECT_NE(trace.find("QorSecu_changepin: sec_open failed"), std::string::npos) << trace;
    // Neither the new PIN nor a rejected one may reach the trace, even at level 3.
    EXPECT_EQ(trace.find("n3w-Secret"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("wrong"), std::string::npos) << trace;
}

TEST_F(QorSecuLoader, FailedChangeStillClosesThePse) {
    ASSERT_EQ(Bind(Fake("full")), SSF_SUP_OK);
    auto closes = LibrarySymbol<int (*)()>(Fake("full"), "fake_sec_close_calls");
    ASSERT_NE(closes, nullptr);
    // The fake's counter is compared with its earlier value, so closes made before this call do
    // not matter.
    int before = closes();
    EXPECT_EQ(QorSecu_changepin("any.pse", "old", "new"), 2);
    EXPECT_EQ(closes(), before + 1);
}

// Removes SECUDIR after each test, since the environment belongs to the whole process and would
// carry over into later tests.
class Secudir : public QorSecuLoader {
  protected:
    void TearDown() override {
        unsetenv("SECUDIR");
        QorSecuLoader::TearDown();
    }
};

TEST_F(Secudir, HandsTheDirectoryToTheLibrary) {
    Open(1);
    ASSERT_EQ(Bind(Sandbox()), SSF_SUP_OK);
    EXPECT_EQ(Set_SECUDIR_Path(tf, lib.handle, "T"), -1); // no SECUDIR
    testsupport::ScratchDir scratch;
    setenv("SECUDIR", scratch.path().c_str(), 1);
    EXPECT_EQ(Set_SECUDIR_Path(tf, lib.handle, "T"), 0);
    void *function = nullptr;
    ASSERT_EQ(DlLoadFunc(lib.handle, "qorcr_get_secudir", 0, &function), DL_OK);
    const char *origin = nullptr, *directory = nullptr;
    reinterpret_cast<qorcr_get_secudir_fn>(function)(&origin, &directory);
    ASSERT_NE(directory, nullptr);
    EXPECT_EQ(std::string(directory), scratch.path());
    // SECUDIR is valid here, so this -1 is due to the handle and not to a missing variable as in
    // the first call.
    EXPECT_EQ(Set_SECUDIR_Path(tf, -1, "T"), -1);

    scratch.Write("file", "x");
    setenv("SECUDIR", (scratch / "file").c_str(), 1);
    // A regular file fails the directory check, yet the path is still handed to the library: the
    // trace holds both the failed check and the library's own result, 34.
    EXPECT_EQ(Set_SECUDIR_Path(tf, lib.handle, "T"), QORCR_BAD_SECUDIR);
    std::string trace = Content();
    EXPECT_NE(trace.find("T Uh-Oh! stat($(SECUDIR)) directory check failed!"), std::string::npos) << trace;
    EXPECT_NE(trace.find("T set_secudir(\"" + (scratch / "file") + "\")==34\n"), std::string::npos) << trace;
}

TEST_F(Secudir, WithoutTheLibraryFunctionTheEnvironmentIsSet) {
    ASSERT_EQ(Bind(Fake("no_secudir")), SSF_SUP_OK);
    setenv("SECUDIR", "/tmp", 1);
    EXPECT_EQ(Set_SECUDIR_Path(nullptr, lib.handle, "T"), 0); // the fake's aux_putenv answers 0
}

TEST(UcnToQORSECU, CopiesTheShorterLength) {
    // The count copied is the smaller of the two lengths, and a negative source length counts as
    // 0: 10 into 4 copies 4, 3 into 8 copies 3, -1 into 8 copies none.
    const struct { int source, target, copied; } cases[] = {{10, 4, 4}, {3, 8, 3}, {0, 8, 0}, {5, 0, 0}, {-1, 8, 0}};
    for (const auto &c : cases) {
        char target[16];
        std::memset(target, '#', sizeof target);
        int length = c.source;
        UcnToQORSECU("abcdefghijklmno", &length, target, c.target);
        // The whole buffer is compared, so a terminator written behind the copy would fail too:
        // for 3 into 8 the result must be "abc" followed by 13 untouched '#'.
        EXPECT_EQ(std::string(target, sizeof target),
                  std::string("abcdefghijklmno").substr(0, c.copied) + std::string(16 - c.copied, '#'));
        // The length is passed by address but must come back unchanged, even when fewer characters
        // were copied.
        EXPECT_EQ(length, c.source);
    }
}

} // namespace
