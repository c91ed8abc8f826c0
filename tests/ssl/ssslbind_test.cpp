// Binding the crypto library stand-in as built: every function looked up,
// the library's start and version check, and the failures of loading and
// binding with the error lines they leave.
#include <gtest/gtest.h>

#include <string>

#include "ssl/ssslbind.h"
#include "ssl/ssslcfg.h"
#include "layer_fixture.h"
#include "trace_capture.h"

namespace {

// Looks at the slot table and at three entries of zuvirar_cfg_lib, which holds its own copies of
// some function pointers. A copy that survived the unload would point into a library that is gone.
bool AllSlotsClear() {
    for (void *slot : zuvirar_slots)
        if (slot != nullptr)
            return false;
    return zuvirar_cfg_lib.aux_free_String == nullptr && zuvirar_cfg_lib.qor_delete_memory_PSE == nullptr &&
           zuvirar_cfg_lib.SSL_CTX_get_protocol_version_flags == nullptr;
}

TEST(ZuvirarBinding, BindsStartsAndReleasesTheStandIn) {
    TraceCapture trace(2);
    // The text streamed into an ASSERT is evaluated only on failure, so on success the trace is
    // still complete for the Take further down.
    ASSERT_EQ(zuvirar_LoadLibrary(ssltest::TestLibrary(), false), QOR_O_K) << trace.Take();
    EXPECT_NE(zuvirar_dl_hdl, -1);
    int rows = 0, required = 0;
    // The table has no length; a row with a null name ends it.
    for (const ZUVIRAR_DL_CALL *row = zuvirar_dl_calls; row->name != nullptr; row++, rows++) {
        // An optional function may stay null, a required one may not.
        EXPECT_TRUE(!row->required || zuvirar_slots[row->slot] != nullptr) << row->name;
        required += row->required;
    }
    // These totals have to change together with the table, when a row is added or its required
    // flag is switched.
    EXPECT_EQ(rows, 99);
    EXPECT_EQ(required, 72);
    EXPECT_EQ(zuvirar_cfg_lib.aux_free_String, ZUVIRAR_FN(aux_free_String));
    EXPECT_NE(zuvirar_cfg_lib.qor_create_memory_PSE, nullptr);

    ASSERT_EQ(zuvirar_StartLibrary(0), QOR_O_K) << trace.Take();
    EXPECT_TRUE(zuvirar_lib_initialised);
    ASSERT_NE(zuvirar_version, nullptr);
    // Three decimal digits each for minor and sub-version: 8.4.31 becomes 8004031. The fake
    // libraries further down carry such numbers in their file names.
    EXPECT_EQ(zuvirar_version_number,
              zuvirar_version->major * 1000000 + zuvirar_version->minor * 1000 + zuvirar_version->subVersion);
    EXPECT_EQ(zuvirar_best_version, ZUVIRAR_PV_TLS12); // a current library
    EXPECT_TRUE(zuvirar_nonblocking_supported);
    EXPECT_TRUE(zuvirar_session_cs_supported);
    EXPECT_TRUE(qorssl_vkl_callback_on);
    std::string text = trace.Take();
    EXPECT_NE(text.find("=   disabled FIPS 140-2 crypto kernel \n"), std::string::npos) << text;
    EXPECT_NE(text.find("=  VKL implements support for session-specific cipher suites\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("WARNING"), std::string::npos) << text;

    // One call undoes both the load and the start: handle, slots, version and callback flag all
    // return to their unloaded state.
    zuvirar_UnloadLibrary();
    EXPECT_EQ(zuvirar_dl_hdl, -1);
    EXPECT_TRUE(AllSlotsClear());
    EXPECT_FALSE(zuvirar_lib_initialised);
    EXPECT_EQ(zuvirar_version, nullptr);
    EXPECT_FALSE(qorssl_vkl_callback_on);

    // A new start after the end binds afresh.
    ASSERT_EQ(zuvirar_LoadLibrary(ssltest::TestLibrary(), false), QOR_O_K);
    EXPECT_EQ(zuvirar_StartLibrary(0), QOR_O_K);
    zuvirar_UnloadLibrary();
    EXPECT_TRUE(AllSlotsClear());
}

TEST(ZuvirarBinding, LoadFailuresLeaveNothingBound) {
    // Kept in a variable because the case table holds its c_str() pointer for the whole test.
    const std::string engine = testsupport::TreePath(QORSSL_TEST_ENGINE);
    const struct {
        const char *library;
        SSSL_RC rc;
        const char *line;
    } cases[] = {
        {"/nonexistent.so", SSSLERR_LIB_NOT_FOUND, "zuvirar_LoadLibrary(): Unable to load \"/nonexistent.so\""},
        {"", SSSLERR_LIB_NOT_FOUND, "zuvirar_LoadLibrary(): Unable to load \"\""},
        // A real library without the SSL functions: the first required
        // name is refused and the library unloaded.
        {engine.c_str(), SSSLERR_INCOMPATIBLE_LIB, "Missing function \"SSL_API_startup\""},
    };
    for (const auto &c : cases) {
        TraceCapture trace(1);
        EXPECT_EQ(zuvirar_LoadLibrary(c.library, false), c.rc) << c.library;
        std::string text = trace.Take();
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_NE(text.find("*** ERROR => "), std::string::npos) << text;
        // This also covers the library that did open but lacked a function: its handle must not
        // stay behind.
        EXPECT_EQ(zuvirar_dl_hdl, -1) << c.library;
        EXPECT_TRUE(AllSlotsClear()) << c.library;
    }
}

TEST(ZuvirarBinding, LoadingTwiceIsAnnounced) {
    TraceCapture trace(1);
    // The second argument asks for the double load. One unload afterwards still has to clear every
    // slot.
    ASSERT_EQ(zuvirar_LoadLibrary(ssltest::TestLibrary(), true), QOR_O_K);
    EXPECT_NE(trace.Take().find("  Warning: SSSL_DBGPARM_DLLOAD_TWICE requested, DLL loaded twice (0)\n"),
              std::string::npos);
    zuvirar_UnloadLibrary();
    EXPECT_TRUE(AllSlotsClear());
}

// Libraries that report other versions or lack one name.
TEST(ZuvirarBinding, VersionsDecideTheBestProtocol) {
    // The limit lies between neighbours: 8.4.30 gets TLSv1.0 and a warning, 8.4.31 gets TLSv1.2
    // without one. A library without the version function is treated as a current one.
    const struct {
        const char *library;
        SSSL_RC load_rc;
        // Not looked at when the load is refused, hence the 0 in the last row.
        uint32_t best;
        const char *line; // NULL: no warning
    } cases[] = {
        {"v8004031.so", QOR_O_K, ZUVIRAR_PV_TLS12, nullptr},
        {"v8004030.so", QOR_O_K, ZUVIRAR_PV_TLS10, "=   WARNING: Old Velkryp 8.4.30 is limited to TLSv1.0\n"},
        {"v8002999.so", QOR_O_K, ZUVIRAR_PV_TLS10,
         "=   WARNING: unrecognized Library version 8.2.999, presumably limited to TLSv1.0\n"},
        {"v5005005.so", QOR_O_K, ZUVIRAR_PV_TLS10, "=   WARNING: Old QORCRYPTOLIB 5.5.5pl7 is limited to TLSv1.0\n"},
        {"no_version.so", QOR_O_K, ZUVIRAR_PV_TLS12, nullptr},                          // an optional name
        {"no_clear.so", SSSLERR_INCOMPATIBLE_LIB, 0, "Missing function \"SSL_clear\""}, // required, never called
    };
    for (const auto &c : cases) {
        TraceCapture trace(1);
        std::string path = testsupport::TreePath(QORSSL_FAKE_DIR) + "/" + c.library;
        ASSERT_EQ(zuvirar_LoadLibrary(path.c_str(), false), c.load_rc) << c.library << trace.Take();
        // After a refused load there are no bound functions, so starting is left out and only the
        // error line is checked.
        if (c.load_rc == QOR_O_K) {
            EXPECT_EQ(zuvirar_StartLibrary(0), QOR_O_K) << c.library;
            EXPECT_EQ(zuvirar_best_version, c.best) << c.library;
        }
        std::string text = trace.Take();
        if (c.line != nullptr)
            EXPECT_NE(text.find(c.line), std::string::npos) << c.library << text;
        else
            EXPECT_EQ(text.find("WARNING"), std::string::npos) << c.library << text;
        // Runs after a refused load as well, so unloading has to cope with nothing being loaded.
        zuvirar_UnloadLibrary();
    }
}

} // namespace
