// The library as an object: what it exports, how it loads, its identity,
// its start counting, the PSE directory, the thread's last error and trace.
#include "provider/sandbox.h"
#include "support/treepath.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

using namespace providertest;

namespace {

// Examines the built library from outside, with nm, objdump, readelf and dlopen, and then through
// its own calls. ExportList gives the names it should have and DefinedSymbols those it has;
// ResolveAll loads it and looks the names up, in this process and in a forked child. The later
// tests change state that outlasts a single call, such as the start count, the FIPS property, the
// PSE directory and the trace callback. The order of calls inside them therefore matters, and a
// setting that would make later calls fail is put back.
std::vector<std::string> ExportList() {
    std::ifstream f(testsupport::TreePath(PROVIDER_EXPORTS));
    std::vector<std::string> names;
    std::string line;
    while (std::getline(f, line))
        if (!line.empty() && line[0] != '#')
            names.push_back(line);
    return names;
}

// Reads nm's three columns of address, type and name. Type A, an absolute symbol, is how a version
// node shows up, so it is skipped. A version suffix is cut at the first @, so SsfVersion@@NODE
// becomes SsfVersion; without an @ the find gives npos and the whole name is kept.
std::set<std::string> DefinedSymbols(const std::string &object) {
    ShellResult r = Sh(SandboxDir(), "nm -D --defined-only " + object);
    EXPECT_EQ(r.status, 0) << r.out;
    std::set<std::string> names;
    std::istringstream lines(r.out);
    std::string address, type, name;
    while (lines >> address >> type >> name)
        if (type != "A")
            names.insert(name.substr(0, name.find('@')));
    return names;
}

// Walks the objects loaded in this process and looks for libssl.so anywhere in their paths, so
// libssl.so.3 matches too.
bool LibsslLoaded() {
    bool found = false;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            if (info->dlpi_name && strstr(info->dlpi_name, "libssl.so"))
                *static_cast<bool *>(data) = true;
            // Zero tells dl_iterate_phdr to go on to the next object; a later object cannot undo a
            // match, because found is never set back to false.
            return 0;
        },
        &found);
    return found;
}

// Loads the sandbox in this process and resolves every exported name; the
// result says how many were missing (-1: not loadable).
int ResolveAll() {
    // RTLD_LOCAL keeps the library's names out of the global scope, so the lookups below go
    // through this handle.
    void *h = dlopen(LibraryPath().c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!h)
        return -1;
    int missing = 0;
    for (const std::string &name : ExportList())
        missing += dlsym(h, name.c_str()) == nullptr;
    // Finding a name does not show that the library works, so one function is also called. If its
    // call fails, the result is one higher than the number of names not found: 0 missing names and
    // a failed call give 1.
    auto version = reinterpret_cast<SsfVersion_fn>(dlsym(h, "SsfVersion"));
    unsigned char *text = nullptr;
    uint32_t length = 0;
    if (!version || version(&text, &length) != 0)
        missing++;
    reinterpret_cast<SsfDELSsfOctetstring_fn>(dlsym(h, "SsfDELSsfOctetstring"))(&text, &length);
    return missing;
}

} // namespace

// Comparing sets would hide a name listed twice, so the count is checked on the vector as well.
// With one duplicate among 179 lines the sets could still agree, but the versioned symbols counted
// below would then be 178.
TEST(ProviderLibrary, ExportsExactlyTheListAndNoOpensslName) {
    std::vector<std::string> list = ExportList();
    EXPECT_EQ(list.size(), 179u);
    std::set<std::string> front = DefinedSymbols("lib/viziruriduri.so");
    EXPECT_EQ(front, std::set<std::string>(list.begin(), list.end()));
    // rfind with position 0 looks for the prefix at the very start, so a vke_ further inside a
    // name does not count.
    for (const std::string &name : DefinedSymbols("lib/viziruriduri-engine.so"))
        EXPECT_EQ(name.rfind("vke_", 0), 0u) << name;
    // Every exported name carries the private version node (GNU ld also
    // lists the node itself as a name of its own, lld does not).
    ShellResult versions =
        Sh(SandboxDir(), "objdump -T lib/viziruriduri.so | "
                         "awk 'NF > 1 && $(NF-1) == \"VIZIRURIDURI_PRIVATE_1\" && $NF != $(NF-1)' | wc -l");
    // The output of wc ends in a newline, which stoi ignores after the digits.
    EXPECT_EQ(std::stoi(versions.out), 179);
    // Only the engine links OpenSSL.
    ShellResult needed = Sh(SandboxDir(), "readelf -d lib/viziruriduri.so | grep NEEDED");
    EXPECT_EQ(needed.out.find("libssl"), std::string::npos) << needed.out;
    EXPECT_EQ(needed.out.find("libcrypto"), std::string::npos) << needed.out;
}

TEST(ProviderLibrary, LoadsInHostsWithAndWithoutLibssl) {
    // This test program does not link OpenSSL, but the library loads it
    // into the process: after an earlier test has loaded the library, a
    // fresh run of this test alone decides.
    if (LibsslLoaded()) {
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        // readlink writes no terminator. Its limit of 4095 bytes leaves room for one, which lands
        // at index 4095 at the latest.
        self[n] = '\0';
        ShellResult fresh =
            Sh(".", std::string("'") + self + "' --gtest_filter=ProviderLibrary.LoadsInHostsWithAndWithoutLibssl");
        // The rerun reaches the checks below because a fresh process starts without libssl. If
        // this program came to link OpenSSL, each run would find it loaded and start another.
        EXPECT_EQ(fresh.status, 0) << fresh.out;
        // A googletest run whose filter matches nothing also exits with 0, so the summary has to
        // show that one test really ran. Renaming this test means changing the filter text above
        // too.
        EXPECT_NE(fresh.out.find("[  PASSED  ] 1 test"), std::string::npos) << fresh.out;
        return;
    }
    EXPECT_EQ(ResolveAll(), 0);
    // A host whose global scope holds libssl: the library must still bind its
    // OpenSSL calls to OpenSSL and its names to itself.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code: 0 when the names resolve, 2 when ResolveAll finds a
    // fault, 3 when libssl could not be loaded. It leaves with _exit, so the exit handlers and
    // buffered output inherited from the parent do not run a second time.
    if (child == 0) {
        void *ssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_GLOBAL);
        _exit(ssl && LibsslLoaded() ? (ResolveAll() == 0 ? 0 : 2) : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A failure prints the raw wait status, in which the exit code sits one byte up: code 2 shows
    // as 512 and code 3 as 768.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A second load must not bring in a second copy, which would have its own start count and
// settings. dlopen gives the same handle for an object that is already loaded, so comparing the
// two pointers is enough.
TEST(ProviderLibrary, LaterLoadByBareNameReturnsTheSameObject) {
    void *byPath = Library();
    void *byName = dlopen("viziruriduri.so", RTLD_LAZY | RTLD_LOCAL);
    EXPECT_EQ(byName, byPath);
    // Gives back just the reference taken by this test's dlopen; the one behind Library() keeps
    // the object loaded for later tests.
    if (byName)
        dlclose(byName);
}

TEST(ProviderLibrary, ProgramFindsTheBuiltLibraryBesideItself) {
    std::string program = testsupport::TreePath(QORKAB_PROGRAM);
    // The loader replaces $ORIGIN by the directory of the program, so the lib directory is looked
    // for below this one.
    std::string dir = program.substr(0, program.rfind('/'));
    ShellResult runpath = Sh(dir, "readelf -d " + program + " | grep RUNPATH");
    EXPECT_NE(runpath.out.find("[$ORIGIN/lib]"), std::string::npos) << runpath.out;
    EXPECT_EQ(Sh(dir, "test -f lib/viziruriduri.so && test -f lib/viziruriduri.keys/INQytulgoqvco.pse").status, 0);
    // The build's own validation key: a PKCS#12 store with the empty PIN.
    ShellResult key = Sh(dir, "openssl pkcs12 -in lib/viziruriduri.keys/INQytulgoqvco.pse -passin pass: -nokeys"
                              " | openssl x509 -noout -subject");
    EXPECT_NE(key.out.find("QORKAB Validation Signer"), std::string::npos) << key.out;
}

TEST(ProviderLibrary, VersionRecordAndVersionTexts) {
    const QorcrVersion *v = nullptr;
    ASSERT_EQ(QORCR(qorcr_get_version)(&v), 0);
    // The record is read by byte offset instead of by member, which pins the layout that callers
    // compiled elsewhere rely on. Moving a field breaks these checks even if the code still
    // compiles. memcpy reads the values without alignment or aliasing trouble.
    const auto *bytes = reinterpret_cast<const unsigned char *>(v);
    auto i32 = [&](size_t at) {
        int32_t x;
        memcpy(&x, bytes + at, 4);
        return x;
    };
    auto ptr = [&](size_t at) {
        const char *p;
        memcpy(&p, bytes + at, sizeof p);
        return p;
    };
    // The first four integers, 8, 5, 9 and 40, are the same version that the text at offset 56
    // spells as 8.5.9 pl40.
    EXPECT_EQ(i32(0), 8);
    EXPECT_EQ(i32(4), 5);
    EXPECT_EQ(i32(8), 9);
    EXPECT_EQ(i32(12), 40);
    EXPECT_EQ(i32(40), 88);
    EXPECT_EQ(i32(44), 1);
    EXPECT_EQ(bytes[80], 1);
    // The text at offset 32 has to be the beginning of this output, so the openssl command on the
    // path and the library that the engine uses must be of the same build.
    ShellResult openssl = Sh(".", "openssl version");
    // "OpenSSL 3.0.19 27 Jan 2026 (Library: ...)": the build text is the library's.
    EXPECT_EQ(openssl.out.find(ptr(32)), 0u) << ptr(32);
    ASSERT_NE(ptr(56), nullptr);
    // Both searches must stop at the same place. With 8.5.9 pl41 in the text the first would give
    // npos and the second a position, and the check would fail.
    EXPECT_EQ(std::string(ptr(56)).find("8.5.9 pl40"), std::string(ptr(56)).find("8.5.9"));

    unsigned char *text = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(QORCR(SsfVersion)(&text, &length), 0);
    // The call and the record have to give the same version text.
    EXPECT_EQ(Take(text, length), ptr(56));
    ASSERT_EQ(QORCR(SsfQueryProperties)("FIPS_140_2", 10, nullptr, 0, &text, &length), 0);
    EXPECT_EQ(Take(text, length), "0");
}

TEST(ProviderLibrary, StartIsCountedAndFipsCannotBeHad) {
    EXPECT_EQ(QORCR(qorcr_init)(), 0);
    EXPECT_EQ(QORCR(qorcr_init)(), 0);
    EXPECT_EQ(QORCR(qorcr_done)(), 0);
    // One user ended: the other still signs.
    std::string signature;
    EXPECT_EQ(Sign("content\n", "LTScatwhf", "", &signature), 0);
    // Both starts of this test are now matched by an end, and signing is still expected to work.
    EXPECT_EQ(QORCR(qorcr_done)(), 0);
    EXPECT_EQ(Sign("content\n", "LTScatwhf", "", &signature), 0);

    // No FIPS provider on this system: asking for it fails now and at start.
    EXPECT_EQ(QORCR(qorcr_set_property_int)("FIPS_140_2_CRYPTO_KERNEL_ACTIVE", 1), QORCR_FIPS_NOT_AVAILABLE);
    EXPECT_EQ(QORCR(qorcr_init)(), QORCR_FIPS_NOT_AVAILABLE);
    // The property has to go back to 0 before the next start; left at 1, it would make later
    // starts in this process fail as the one above did.
    EXPECT_EQ(QORCR(qorcr_set_property_int)("FIPS_140_2_CRYPTO_KERNEL_ACTIVE", 0), 0);
    EXPECT_EQ(QORCR(qorcr_init)(), 0);
    // Starts at -1 so that the 0 expected below must have been written by the getter.
    int32_t fips = -1;
    EXPECT_EQ(QORCR(qorcr_get_property_int)("FIPS_140_2_CRYPTO_KERNEL_ACTIVE", &fips), 0);
    EXPECT_EQ(fips, 0);
    // Ends the start that followed the reset. The refused start has no matching end.
    QORCR(qorcr_done)();
}

TEST(ProviderLibrary, SecudirMustBeADirectory) {
    testsupport::ScratchDir dir;
    dir.Write("file", "x");
    EXPECT_EQ(QORCR(qorcr_set_secudir)((dir / "file").c_str()), QORCR_BAD_SECUDIR);
    EXPECT_EQ(QORCR(qorcr_set_secudir)((dir / "missing").c_str()), QORCR_BAD_SECUDIR);
    // An overlong name gets the same answer as a missing directory or a plain file.
    EXPECT_EQ(QORCR(qorcr_set_secudir)(std::string(1100, 'a').c_str()), QORCR_BAD_SECUDIR);
    // Ends the test on failure, as the lookups by bare name below depend on this directory.
    ASSERT_EQ(QORCR(qorcr_set_secudir)(dir.path().c_str()), 0);
    const char *origin = nullptr, *where = nullptr;
    ASSERT_EQ(QORCR(qorcr_get_secudir)(&origin, &where), 0);
    // The origin tells how the directory was chosen; here it was set by a call.
    EXPECT_STREQ(origin, "API");
    EXPECT_EQ(std::string(where), dir.path());

    // A bare PSE name now resolves in that directory, with or without ".pse".
    Sh(dir.path(), "cp " + Pki("ext.p12") + " mine.pse");
    std::string signature;
    EXPECT_EQ(Sign("content\n", "mine", "1234", &signature), 0);
    EXPECT_EQ(Sign("content\n", "mine.pse", "1234", &signature), 0);
}

TEST(ProviderLibrary, LastErrorIsPerThreadAndTellsOpensslDetail) {
    // Returns the found flag and fills in both texts. A code that this thread did not meet is no
    // error of the query: the call still returns 0 and the flag is 0.
    auto lastError = [](SSF_RC code, std::string *text, std::string *detail) {
        int32_t found = 0;
        unsigned char *t = nullptr, *d = nullptr;
        uint32_t tl = 0, dl = 0;
        EXPECT_EQ(QORCR(SsfSecTKLastErrorInfo)(code, &found, &t, &tl, &d, &dl), 0);
        *text = Take(t, tl);
        *detail = Take(d, dl);
        return found;
    };
    std::string text, detail, signature;
    // Here: a missing profile.
    EXPECT_EQ(Sign("x", "no-such-pse", "", &signature), SSF_API_SIGNER_ERRORS);
    // This thread fails in a different way from the main one. It must see its own decoding error
    // and not the main thread's unknown profile.
    std::thread other([&] {
        // There: a signature that is no signature.
        std::vector<Entry> entries;
        EXPECT_EQ(Verify("PKCS7", "garbage", "x", "LTScatwhf", "", &entries), SSF_API_ERROR_DECODING_PKCS7);
        std::string t, d;
        EXPECT_EQ(lastError(SSF_API_ERROR_DECODING_PKCS7, &t, &d), 1);
        EXPECT_NE(d.find("0x"), std::string::npos) << d; // OpenSSL's own lines
        EXPECT_EQ(lastError(SSF_API_UNKNOWN_PROFILE, &t, &d), 0);
    });
    // Joining first makes sure that the other thread's failure has already happened, so the checks
    // below would notice if it had replaced this thread's error.
    other.join();
    EXPECT_EQ(lastError(SSF_API_UNKNOWN_PROFILE, &text, &detail), 1); // the entry's code
    EXPECT_EQ(lastError(SSF_API_SIGNER_ERRORS, &text, &detail), 1);   // the answer
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(lastError(SSF_API_ERROR_DECODING_PKCS7, &text, &detail), 0);

    // An unknown signer: the text names the profile and the chain's fault.
    std::string validationSigned;
    // Signed with the validation key, whose issuer is not an anchor of LTScatwhf, so the
    // verification below fails on trust and not on the content.
    ASSERT_EQ(Sign("x", "INQytulgoqvco", "", &validationSigned), 0);
    std::vector<Entry> entries;
    EXPECT_EQ(Verify("PKCS7", validationSigned, "x", "LTScatwhf", "", &entries), SSF_API_SIGNER_ERRORS);
    EXPECT_EQ(lastError(SSF_API_UNKNOWN_SIGNER, &text, &detail), 1);
    EXPECT_EQ(text, "signer certificate not trusted by profile LTScatwhf: CN=Test validation root, O=Test, C=DE, the "
                    "issuer of CN=Test validation signer, O=Test, C=DE, is neither carried by the signature nor an "
                    "anchor (SSF_API_UNKNOWN_SIGNER)");
}

namespace {
std::vector<std::string> g_lines;
// Joins the four parts with blanks, so that one prefix such as "1 VKL " checks the level and the
// component together.
int TraceLine(int level, const char *component, const char *detail, const char *message) {
    g_lines.push_back(std::to_string(level) + " " + component + " " + detail + " " + message);
    return level;
}
} // namespace

TEST(ProviderLibrary, TraceReachesTheRegisteredCallbackWithoutPins) {
    // The lines live outside the test, so a repeated run in the same process would otherwise still
    // hold the old ones.
    g_lines.clear();
    ASSERT_EQ(QORCR(Qorcryptolib_RegisterTraceCallback)(nullptr, TraceLine), 0);
    // Level 2 lets both expected lines through: the failed signature is reported at level 1 and
    // the good one at level 2.
    QORCR(Qorcryptolib_SetTraceLevel)(2);
    std::string signature;
    // The store's PIN is 1234, so this fails, and the failure line is the likeliest place for a
    // PIN to slip out.
    EXPECT_EQ(Sign("x", Pki("ext.p12"), "secret-pin-9", &signature), SSF_API_SIGNER_ERRORS);
    EXPECT_EQ(Sign("x", "LTScatwhf", "", &signature), 0);
    QORCR(Qorcryptolib_UnregisterTraceCallback)();
    EXPECT_EQ(Sign("x", "LTScatwhf", "", &signature), 0);
    // Three signatures but two lines: the last one was made after the callback was removed. The
    // assertion also guards the two indexes below.
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0].rfind("1 VKL ", 0), 0u) << g_lines[0];
    EXPECT_EQ(g_lines[1].rfind("2 VKL ", 0), 0u) << g_lines[1];
    for (const std::string &line : g_lines)
        EXPECT_EQ(line.find("secret-pin-9"), std::string::npos) << line;
}

TEST(ProviderLibrary, UnavailableFunctionsAnswerAndClearTheirOutputs) {
    using Stub = SSF_RC (*)();
    // These names are exported so that a host can bind them, yet they answer with one fixed code.
    for (const char *name : {"SsfEnvelope", "SsfCreateProfile", "SsfVerifyCRL", "SsfReadPse"})
        EXPECT_EQ(reinterpret_cast<Stub>(Symbol(name))(), SSF_API_SECTK_FUNCTION_NOT_AVAIL) << name;
    EXPECT_EQ(reinterpret_cast<int32_t (*)()>(Symbol("qor_secin"))(), -1);
    // SSL names bound but never called: 0 and "functionality not available".
    for (const char *name : {"SSL_clear", "SSL_renegotiate", "SSL_do_handshake", "BIO_read", "BIO_free"}) {
        // The 0 returned does not tell that nothing was done, so the thread's last error is read
        // straight after each call.
        EXPECT_EQ(reinterpret_cast<int32_t (*)()>(Symbol(name))(), 0) << name;
        EXPECT_EQ(QORCR(th_last_error)(), VKL_ERR_NOT_AVAILABLE) << name;
    }
    EXPECT_EQ(reinterpret_cast<uint32_t (*)()>(Symbol("qorcr_config"))(), VKL_ERR_NOT_AVAILABLE);
    // No GOST plugin: the SSL layer goes on without one.
    EXPECT_EQ(dlsym(Library(), "load_GOST_plugin"), nullptr);
    EXPECT_EQ(dlsym(Library(), "unload_GOST_plugin"), nullptr);

    // The outputs start as values that are neither null nor 0, here their own addresses and 7. The
    // nulls and the 0 found below therefore show that the call cleared them.
    void *list = &list, *out = &out;
    uint32_t outLength = 7;
    using VerifyEx = SSF_RC (*)(void *, void *, void *, void *, void *, void *, void *, void *, void *, void *, void *,
                                void *, void *, void *, void *, void *, void *, void *, void *, void *, void *, void **,
                                void **, uint32_t *);
    // The three outputs come after 21 other arguments. The type needs exactly that many, or the
    // function would take other values for the output addresses.
    auto verifyEx = reinterpret_cast<VerifyEx>(Symbol("SsfVerifyEx"));
    EXPECT_EQ(verifyEx(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, &list, &out, &outLength),
              SSF_API_SECTK_FUNCTION_NOT_AVAIL);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outLength, 0u);
}
