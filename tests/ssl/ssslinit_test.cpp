// The layer's start and end with the stand-in and with odd libraries: the
// banner, the cache settings of the record, the start check (multi-thread
// record, SECUDIR, GOST plugin, FIPS request) and the default credentials
// made from key stores.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "layer_fixture.h"
#include "param/param_fixture.h"
#include "ssl/ssslbind.h"
#include "ssl/ssslprov.h"
#include "trace_capture.h"

namespace {
using namespace ssltest;

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST(QorSSLInit, StartsOnceAndEndsForAll) {
    LayerGuard guard;
    TraceCapture trace(1);
    qorssl_init_params p = Params(SSSL_UF_NO_DEFAULT_CRED);
    ASSERT_EQ(QorSSLInit(0, &p, nullptr), QOR_O_K) << trace.Take();
    // A second start on a running layer succeeds without doing the work again, which is why each
    // banner line below is expected exactly once.
    ASSERT_EQ(QorSSLInit(0, &p, nullptr), QOR_O_K);
    std::string text = trace.Take();
    EXPECT_EQ(Count(text, "= SSL Initialization    platform tag=("), 1u) << text;
    EXPECT_EQ(Count(text, "= Success -- QorCryptoLib SSL ready!\n"), 1u) << text;
    EXPECT_NE(text.find("= Initialization with _no_ default credentials\n"), std::string::npos) << text;

    // A session made before the end keeps its record after it: the calls
    // answer -6 and free nothing.
    SSSL_HDL hdl = nullptr;
    ASSERT_EQ(QorSSLSessionInit(&hdl, SSSL_ROLE_CLIENT, 3), QOR_O_K);
    EXPECT_EQ(hdl->state, 1); // no client credential: the caller gives one
    // One end suffices for both starts, as starts are not counted. A caller that ends the layer
    // ends it for everybody in the process.
    EXPECT_EQ(QorSSLDone(), QOR_O_K);
    EXPECT_EQ(QorSSLSessionDone(&hdl), SSSLERR_INIT_FIRST);
    ASSERT_NE(hdl, nullptr);
    EXPECT_TRUE(QorISSLValidHdl(hdl));
    // The provider pointer and the credential list are gone although the session's record lives
    // on, so nothing may reach through them between an end and the next start.
    EXPECT_EQ(qorssl_provider, nullptr);
    EXPECT_EQ(qorssl_cred_list, nullptr);

    // A new start after the end; the old session can be ended then.
    ASSERT_EQ(QorSSLInit(0, &p, nullptr), QOR_O_K);
    // Only a successful end clears the caller's handle; the refused call above left it in place,
    // which makes this second attempt possible.
    EXPECT_EQ(QorSSLSessionDone(&hdl), QOR_O_K);
    EXPECT_EQ(hdl, nullptr);
}

TEST(QorSSLInit, UnloadableLibraryLeavesTheLayerDown) {
    TraceCapture trace(1);
    qorssl_init_params p = Params(SSSL_UF_NO_DEFAULT_CRED);
    p.library = "/nonexistent.so";
    EXPECT_EQ(QorSSLInit(0, &p, nullptr), SSSLERR_LIB_NOT_FOUND);
    std::string text = trace.Take();
    EXPECT_NE(text.find("*** ERROR => Loading of SSL library failed -- NO SSL available!\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("= Success"), std::string::npos) << text;
    // A failed load must leave no half-started state: both flags stay false, the library handle is
    // back at -1, and a session is refused with the same code as before any start.
    EXPECT_FALSE(qorssl_initialised);
    EXPECT_FALSE(qorssl_threads_available);
    EXPECT_EQ(zuvirar_dl_hdl, -1);
    SSSL_HDL hdl = nullptr;
    EXPECT_EQ(QorSSLSessionInit(&hdl, SSSL_ROLE_CLIENT, 3), SSSLERR_INIT_FIRST);
}

TEST(QorSSLInit, RecordCacheValuesAreBounded) {
    // A value counts only if its flag is set: the second row has size 0 without the size flag and
    // keeps the default of 500. Lifetimes are held between 10 and 14400, so 5 becomes 10 and 20000
    // becomes 14400; a size of 6000 is cut to 5000. A value of -1 selects the defaults, 500 and
    // 3600, and size 0 brings the lifetime to 0 as well.
    const struct {
        uint32_t flags;
        int32_t size, lifetime;
        int32_t want_size, want_lifetime;
    } cases[] = {
        {QORSSL_IP_CLI_CACHE_SIZE, 0, 0, 0, 0}, // size 0 switches the cache off
        {QORSSL_IP_CLI_CACHE_LIFETIME, 0, 5, 500, 10},
        {QORSSL_IP_CLI_CACHE_LIFETIME, 0, 20000, 500, 14400},
        {QORSSL_IP_CLI_CACHE_SIZE, 6000, 0, 5000, 3600},
        {QORSSL_IP_CLI_CACHE_SIZE | QORSSL_IP_CLI_CACHE_LIFETIME, -1, -1, 500, 3600},
    };
    for (const auto &c : cases) {
        // The guard's scope is a single row, since each row needs a fresh start: on a layer
        // already running, QorSSLInit would not take over the new values.
        LayerGuard guard;
        qorssl_init_params p = Params(SSSL_UF_NO_DEFAULT_CRED);
        // Assigned rather than added, so that the row alone decides which cache fields count.
        p.flags = c.flags;
        p.client_cache_size = c.size;
        p.client_cache_lifetime = c.lifetime;
        ASSERT_EQ(QorSSLInit(0, &p, nullptr), QOR_O_K);
        EXPECT_EQ(qorssl_cli_cache_size, c.want_size) << c.flags << " " << c.size << " " << c.lifetime;
        EXPECT_EQ(qorssl_cli_cache_lifetime, c.want_lifetime) << c.flags << " " << c.size << " " << c.lifetime;
    }
}

// Start checks with odd libraries and odd settings; every start asks for
// no default credentials, so only the check itself decides.
TEST(QorSSLInit, StartCheck) {
    const std::string fakes = testsupport::TreePath(QORSSL_FAKE_DIR);
    // The slash and 299 letters make 300 characters, the number the trace line in the table
    // reports.
    const std::string longSecudir = "/" + std::string(299, 's');
    // Each row changes one thing: the library, the environment or the plugin request. Oddities
    // such as an old version, a long SECUDIR or an unsupported plugin only leave a line in the
    // trace; a missing function or a library that fails the multi-thread check stops the start.
    const struct {
        std::string library;
        const char *secudir_env; // NULL: unset
        const char *gost;
        SSSL_RC rc;
        const char *line;
    } cases[] = {
        {fakes + "/no_clear.so", nullptr, nullptr, SSSLERR_INCOMPATIBLE_LIB, "Missing function \"SSL_clear\""},
        {fakes + "/no_version.so", nullptr, nullptr, QOR_O_K, "=   found *plain* REZEDE library\n"},
        {fakes + "/v8004030.so", nullptr, nullptr, QOR_O_K, "=   WARNING: Old Velkryp 8.4.30 is limited to TLSv1.0\n"},
        {fakes + "/v8002999.so", nullptr, nullptr, QOR_O_K, "unrecognized Library version 8.2.999"},
        {fakes + "/record44.so", nullptr, nullptr, SSSLERR_INCOMPATIBLE_LIB, "MULTI-THREADED QORCRYPTOLIB REQUIRED"},
        {fakes + "/not_mt.so", nullptr, nullptr, SSSLERR_INCOMPATIBLE_LIB, "MULTI-THREADED QORCRYPTOLIB REQUIRED"},
        {TestLibrary(), longSecudir.c_str(), nullptr, QOR_O_K,
         "length of SECUDIR (300) exteeds 240 chars, truncating it!"},
        {TestLibrary(), nullptr, "gost.so", QOR_O_K, "= ...NO GOST plugin support in this security toolkit!\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.library);
        LayerGuard guard;
        // The variable must be in place before the start reads it. It is removed straight after
        // the start, ahead of the checks, so that the next row finds it unset.
        if (c.secudir_env != nullptr)
            setenv("SECUDIR", c.secudir_env, 1);
        TraceCapture trace(1);
        qorssl_init_params p = Params(SSSL_UF_NO_DEFAULT_CRED);
        p.library = c.library.c_str();
        if (c.gost != nullptr) {
            // Added to the flags that Params has set, which the start still needs; the plugin name
            // alone would not be a request.
            p.flags |= QORSSL_IP_GOST_PLUGIN;
            p.gost_plugin = c.gost;
        }
        EXPECT_EQ(QorSSLInit(0, &p, nullptr), c.rc);
        unsetenv("SECUDIR");
        std::string text = trace.Take();
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        if (c.rc == SSSLERR_INCOMPATIBLE_LIB) {
            EXPECT_NE(text.find("*** ERROR => Loading of SSL library failed"), std::string::npos) << text;
        }
        // The layer counts as started exactly when the start returned QOR_O_K, so a warning in the
        // trace does not keep it down.
        EXPECT_EQ(qorssl_initialised, c.rc == QOR_O_K);
    }
}

using paramtest::ParamStore;

TEST_F(ParamStore, FipsRequestTheStandInCannotMeet) {
    // The profile has to exist before Start is given its path, because the FIPS request reaches
    // the layer through this parameter and not through the init record.
    paramtest::Write(dir_ + "/X_D00_h", "vkl/fips/enable = 1\n");
    paramtest::InChild(err_, [&] {
        paramtest::Start({"pf=" + dir_ + "/X_D00_h"});
        TraceCapture trace(1);
        qorssl_init_params p = Params(SSSL_UF_NO_DEFAULT_CRED);
        // The library itself loads here and fails only when it is initialised, hence a code of its
        // own, apart from those for a library that is not found or not compatible.
        EXPECT_EQ(QorSSLInit(1, &p, nullptr), SSSLERR_LIBINIT_FAILED);
        std::string text = trace.Take();
        EXPECT_NE(text.find("FIPS 140-2 mode in Velkryp cannot be activated"), std::string::npos) << text;
        EXPECT_NE(text.find("Initialization of SSL library failed"), std::string::npos) << text;
    });
}

TEST(QorSSLInit, DefaultCredentials) {
    const std::string dir = PseDir();
    // The mask selects which default credentials the start makes, and a selected one that cannot
    // be made fails the whole start. A mask of 0 is an error too: wanting none has to be said with
    // SSSL_UF_NO_DEFAULT_CRED.
    const struct {
        uint32_t mask;
        const char *client_pse;
        SSSL_RC rc;
    } cases[] = {
        {4, nullptr, SSSLERR_PSE_NOT_EXISTING}, // no anonymous PSE, nothing to fall back on
        {2, "pin.pse", SSSLERR_PSE_MISSING_PIN},     {0, nullptr, SSSLERR_ROLE_NOT_AVAIL},
        {SSSL_UF_NO_DEFAULT_CRED, nullptr, QOR_O_K}, {1, nullptr, QOR_O_K},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mask);
        LayerGuard guard;
        TraceCapture trace(1);
        qorssl_init_params p = Params(c.mask);
        p.client_pse = c.client_pse;
        EXPECT_EQ(QorSSLInit(0, &p, nullptr), c.rc) << trace.Take();
    }
}

TEST(QorSSLInit, MissingClientPseFallsBackToTheServerPse) {
    LayerGuard guard;
    TraceCapture trace(1);
    // Both the server's and the client's credential are requested. The server's key store is what
    // the client can fall back on, so a missing client file does not fail this start.
    qorssl_init_params p = Params(1 | 2);
    ASSERT_EQ(QorSSLInit(0, &p, nullptr), QOR_O_K) << trace.Take();
    std::string text = trace.Take();
    EXPECT_NE(text.find("*** No SSL-client PSE \"QORSSLC.pse\" available\n"), std::string::npos) << text;
    ASSERT_NE(zuvirar_defcred_cli.cred, nullptr);
    // The flag records that the client's own key store was not found, even though the credential
    // is filled; a non-null cred therefore does not prove that the configured file was used.
    EXPECT_TRUE(zuvirar_defcred_cli.missing);
    EXPECT_EQ(std::string(zuvirar_defcred_cli.cred->ctx->name), PseDir() + "/QORSSLS.pse");
    const char *pse = nullptr, *configured = nullptr, *fallback = nullptr, *dir = nullptr;
    // The call keeps the name in use apart from the configured one, so after a fallback pse and
    // fallback agree while configured still names the missing file. The directory comes
    // separately, whereas the context's name above is the full path.
    EXPECT_EQ(qorssl_provider->GetDefCredName(SSSL_ROLE_CLIENT, &pse, &configured, &fallback, &dir), QOR_O_K);
    EXPECT_STREQ(pse, "QORSSLS.pse");
    EXPECT_STREQ(configured, "QORSSLC.pse");
    EXPECT_STREQ(fallback, "QORSSLS.pse");
    EXPECT_STREQ(dir, PseDir().c_str());
}

} // namespace
