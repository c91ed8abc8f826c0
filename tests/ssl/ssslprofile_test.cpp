// The configuration read from profile files; each test builds its profile
// store in a child process, since the store is built once per process.
#include <cstdlib>
#include <cstring>
#include <string>

#include "param/param_fixture.h"
#include "ssl/ssslcfg.h"
#include "trace_capture.h"

namespace {
using namespace paramtest;

// The profile read, the layer's environment variables unset.
void StartProfile(const std::string &profile) {
    Start({"pf=" + profile});
    qorssl_use_profile = true;
    // Variables inherited from the shell that runs the tests would win over unchanged profile
    // values and make the results depend on the machine. Unsetting them affects just the child
    // process in which the test body runs.
    for (const char *name : {"QORSSL_CLIENT_SNI_ENABLED", "QORSSL_CLIENT_SNI_BLOCKLIST", "QORSSL_CLIENT_SNI_BLACKLIST",
                             "QORSSL_CIPHERSUITES", "QORSSL_CLIENT_CIPHERSUITES"})
        unsetenv(name);
}

// The marker keeps a missing variable apart from one that is set but empty, and spares std::string
// a null pointer.
std::string Env(const char *name) {
    const char *v = std::getenv(name);
    return v != nullptr ? v : "(unset)";
}

} // namespace

TEST_F(ParamStore, SslParameterValues) {
    // client_cache_size and from_default appear in this file alone, so their trace lines carry
    // [dpf], while values from the instance profile below carry [ipf].
    Write(dir_ + "/DEFAULT.PFL", "ssl/client_cache_size = 700\nssl/from_default = d\n");
    std::string longValue(1500, 'v');
    // The literal is split before the "2" on purpose: a hex escape takes all hex digits that
    // follow, so "\xBF2" would be read as one escape. client_cache_lifetime is written here and
    // yet comes back as unchanged, traced as [ctc].
    Write(dir_ + "/X_D00_h", "ssl/a = \t  yes\nssl/b = x\nssl/c = \xEF\xBB\xBF 4\xEF\xBB\xBF"
                             "2 \xEF\xBB\xBF\n"
                             "ssl/on = oN\nssl/long = " +
                                 longValue + "\nssl/empty =\nssl/client_cache_lifetime = 3600\n");
    InChild(err_, [&] {
        StartProfile(dir_ + "/X_D00_h");
        TraceCapture trc(3);
        struct Case {
            const char *name;
            const char *copy;
            int32_t number;
            uint8_t truth, changed;
            const char *line; // the trace line of the value
        } cases[] = {
            {"a", "yes", 0, 1, 1, "= [ipf] ssl/a=yes\n"},
            {"b", "x", 0, 0, 1, "= [ipf] ssl/b=x\n"},
            {"c", "42", 42, 0, 1, nullptr}, // byte-order marks around and inside are left out
            {"on", "oN", 0, 1, 1, "= [ipf] ssl/on=oN\n"},
            {"client_cache_size", "700", 700, 0, 1, "= [dpf] ssl/client_cache_size=700\n"},
            {"client_cache_lifetime", "3600", 3600, 0, 0, "= [ctc] ssl/client_cache_lifetime=3600\n"},
            {"from_default", "d", 0, 0, 1, "= [dpf] ssl/from_default=d\n"},
            {"empty", "", 0, 0, 1, nullptr},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            const char *value = nullptr;
            char *copy = nullptr, *copy2 = nullptr;
            int32_t number = 0;
            // Both flags come back as 0 or 1, so the 9 reveals one that was not written.
            uint8_t truth = 9, changed = 9;
            // The 1 makes the parameter required and the 0 after it is the trace mode. copy and
            // copy2 are separate allocations, each freed by the caller, whereas value is not
            // freed. Outputs that are not wanted may be null, as the later calls show.
            ASSERT_EQ(QorISSL_QorGParam("ssl", c.name, 1, 0, &value, &copy, &copy2, &number, &truth, &changed), 0);
            EXPECT_STREQ(copy, c.copy);
            EXPECT_STREQ(copy2, c.copy);
            EXPECT_NE(value, nullptr);
            EXPECT_EQ(number, c.number);
            EXPECT_EQ(truth, c.truth);
            EXPECT_EQ(changed, c.changed);
            std::string trace = trc.Take();
            if (c.line != nullptr) {
                // Comparing the whole captured text also proves that the read wrote nothing beyond
                // this one line.
                EXPECT_EQ(trace, c.line);
            }
            std::free(copy);
            std::free(copy2);
        }
        char *copy = nullptr;
        ASSERT_EQ(QorISSL_QorGParam("ssl", "long", 0, 1, nullptr, &copy, nullptr, nullptr, nullptr, nullptr), 0);
        // Of the 1500 characters 1023 are kept, and the call still succeeds; the warning is the
        // sole sign of the cut.
        EXPECT_EQ(std::string(copy), longValue.substr(0, 1023));
        std::free(copy);
        EXPECT_EQ(trc.Take().substr(0, 69), "*** WARNING => Parameter \"ssl/long\" exceeds 1023 chars, truncating it");

        // Missing parameters: required ones fail, optional ones leave the
        // outputs preset.
        int32_t number = 0;
        EXPECT_EQ(QorISSL_QorGParam("ssl", "nothing", 1, 0, nullptr, &copy, nullptr, &number, nullptr, nullptr),
                  SSSLERR_QORPARAM_MISSING);
        EXPECT_EQ(trc.Take(), "*** ERROR =>  REQUIRED Parameter ssl/nothing MISSING!\n");
        EXPECT_EQ(QorISSL_QorGParam("ssl", "nothing", 0, 0, nullptr, &copy, nullptr, &number, nullptr, nullptr), 0);
        EXPECT_EQ(copy, nullptr);
        // -1 tells a missing parameter from a value that is not a number, which gives 0 as for
        // "yes" above.
        EXPECT_EQ(number, -1);
        EXPECT_EQ(trc.Take(), "=  Optional Parameter ssl/nothing undefined\n");
        // Trace mode 1 shows unchanged values only at level 3.
        trc.Take();
        ct_level = 2;
        // Both reads go into one capture: the unchanged lifetime has to stay silent at level 2, so
        // that the line for the changed ssl/b is all that is left.
        QorISSL_QorGParam("ssl", "client_cache_lifetime", 0, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        QorISSL_QorGParam("ssl", "b", 0, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(trc.Take(), "= [ipf] ssl/b=x\n");
    });
}

TEST_F(ParamStore, SslConfigurationFromProfile) {
    Write(dir_ + "/X_D00_h", "ssl/ciphersuites = 544:HIGH\nssl/new_blockmode = 1\nssl/client_sni_enabled = no\n"
                             "ssl/client_sni_blocklist = a.example, \t*.corp\nssl/client_pse = my.pse\n"
                             "DIR_INSTANCE = /inst\n");
    InChild(err_, [&] {
        StartProfile(dir_ + "/X_D00_h");
        // Key store names without a path are completed from this directory, so it has to be set
        // before the profile is read: "my.pse" becomes "/inst/sec/my.pse", while the display name
        // stays as configured.
        qorssl_dir_instance = strdup(qorgparam("DIR_INSTANCE"));
        ASSERT_EQ(zuvirar_ReadQorProfile("ssl", 7, nullptr), 0);
        EXPECT_EQ(qorssl_default_blockmode, 1);
        EXPECT_FALSE(zuvirar_cfg.sni_enabled);
        EXPECT_TRUE(zuvirar_cfg.sni_from_profile);
        EXPECT_STREQ(zuvirar_cfg.server_cs, "544:HIGH");
        // The number before the colon is also kept by itself as flags, 544 here.
        EXPECT_EQ(zuvirar_cfg.server_flags, 544u);
        // The client's suites are the profile's defaults: not exported.
        EXPECT_STREQ(zuvirar_cfg.client_cs, ZUVIRAR_CLIENT_CIPHERSUITES);
        EXPECT_EQ(zuvirar_cfg.client_flags, 900u);
        EXPECT_STREQ(zuvirar_cfg.client_pse, "/inst/sec/my.pse");
        EXPECT_STREQ(zuvirar_cfg.client_pse_display, "my.pse");
        EXPECT_STREQ(zuvirar_cfg.server_pse, "/inst/sec/QORSSLS.pse");
        // The profile's decisions go into the environment for programs
        // started from here: SNI as decided, the list without blanks.
        EXPECT_EQ(Env("QORSSL_CLIENT_SNI_ENABLED"), "0");
        EXPECT_EQ(Env("QORSSL_CLIENT_SNI_BLOCKLIST"), "a.example,*.corp");
        EXPECT_EQ(Env("QORSSL_CIPHERSUITES"), "544:HIGH");
        EXPECT_EQ(Env("QORSSL_CLIENT_CIPHERSUITES"), "(unset)");
        // The list match answers 0 for a hit: "x.corp" falls under "*.corp", which shows that the
        // tab in front of that entry was dropped.
        EXPECT_EQ(QorISSLMatchHostList("x.corp", 0, zuvirar_cfg.sni_blocklist), 0);
        // The environment set beforehand wins over an unchanged profile
        // value and is kept as it is; exports can be switched off.
        zuvirar_ReleaseConfig();
        setenv("QORSSL_CLIENT_CIPHERSUITES", "132:ENV", 1);
        // The first read exported this variable. Unless it is removed, its old value would still
        // be there and hide whether the second read exports anything.
        unsetenv("QORSSL_CIPHERSUITES");
        zuvirar_cfg.no_env_exports = true;
        ASSERT_EQ(zuvirar_ReadQorProfile("ssl", 7, nullptr), 0);
        EXPECT_STREQ(zuvirar_cfg.client_cs, "132:ENV");
        EXPECT_EQ(Env("QORSSL_CIPHERSUITES"), "(unset)");
        // Profile values that the environment already decides are not
        // exported again.
        EXPECT_FALSE(zuvirar_cfg.sni_enabled);
        zuvirar_ReleaseConfig();
    });
}

TEST_F(ParamStore, SslLibraryFromProfile) {
    Write(dir_ + "/X_D00_h", "DIR_LIBRARY = /libdir\nssl/ssl_lib = other.so\nssl/server_pse = \n");
    InChild(err_, [&] {
        StartProfile(dir_ + "/X_D00_h");
        char *lib = nullptr;
        // The profile value wins over the default passed in, and the directory goes in front of
        // it. The composed name is allocated for the caller, who frees it after each success.
        ASSERT_EQ(QorISSLComposeFilename(nullptr, "ssl/ssl_lib", ZUVIRAR_DEFAULT_LIBRARY, "/libdir", &lib, nullptr), 0);
        EXPECT_STREQ(lib, "/libdir/other.so");
        std::free(lib);
        // An empty profile value falls back to the default; without a
        // default the parameter is required.
        ASSERT_EQ(QorISSLComposeFilename(nullptr, "ssl/server_pse", "QORSSLS.pse", nullptr, &lib, nullptr), 0);
        EXPECT_STREQ(lib, "QORSSLS.pse");
        std::free(lib);
        EXPECT_EQ(QorISSLComposeFilename(nullptr, "ssl/no_such", nullptr, nullptr, &lib, nullptr),
                  SSSLERR_QORPARAM_MISSING);
    });
}

TEST_F(ParamStore, SslLongCipherSuitesAreExportedWhole) {
    // 404 characters, well below the 1023 at which a parameter is cut, so the configuration and
    // the environment both have to hold the full text. Unlike in SslConfigurationFromProfile, the
    // client's suites are set in the profile here and are therefore exported.
    std::string suites = "134:" + std::string(400, 'S');
    Write(dir_ + "/X_D00_h", "ssl/client_ciphersuites = " + suites + "\n");
    InChild(err_, [&] {
        StartProfile(dir_ + "/X_D00_h");
        ASSERT_EQ(zuvirar_ReadQorProfile("ssl", 7, nullptr), 0);
        EXPECT_STREQ(zuvirar_cfg.client_cs, suites.c_str());
        EXPECT_EQ(Env("QORSSL_CLIENT_CIPHERSUITES"), suites);
    });
}
