/*
 * Checks how the layer's configuration is put together from the init record, the environment, the
 * directories and built-in values, and how ZuviRAR_SetParam changes the server name settings
 * afterwards. The configuration tests set up their sources, call Restart, which releases the old
 * configuration and reads a new one, and then look at the global zuvirar_cfg. The fixture hides
 * the caller's environment and restores it together with the globals, since everything here works
 * on process-wide state. The last tests exercise the host list and the server name check directly,
 * without a configuration.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ssl/ssslcfg.h"
#include "trace_capture.h"

namespace {

// SetUp and TearDown pair these names with saved_ by index. A test that sets a further variable
// must add it here, or the value stays for later tests.
const char *const kEnvNames[] = {"QORSSL_CLIENT_SNI_ENABLED", "QORSSL_CLIENT_SNI_BLOCKLIST",
                                 "QORSSL_CLIENT_SNI_BLACKLIST", "QORSSL_CIPHERSUITES", "QORSSL_CLIENT_CIPHERSUITES"};

// A start of the configuration without profile and with none of the
// layer's environment variables; everything is put back afterwards.
class Config : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char *name : kEnvNames) {
            const char *v = std::getenv(name);
            // Copied before unsetenv, because the pointer from getenv need not survive a change of
            // the environment. A null entry means the variable was not set, which differs from set
            // but empty.
            saved_.push_back(v != nullptr ? new std::string(v) : nullptr);
            unsetenv(name);
        }
    }
    void TearDown() override {
        // Has to come before zuvirar_cfg_lib is cleared: releasing an in-memory PSE calls the
        // library's delete function through that table.
        zuvirar_ReleaseConfig();
        std::free(qorssl_dir_instance);
        qorssl_dir_instance = nullptr;
        // Only cleared and not freed, since the tests point it at local arrays.
        // qorssl_dir_instance is different: it comes from strdup.
        zuvirar_secudir = nullptr;
        zuvirar_cfg_lib = ZUVIRAR_CFG_LIB{};
        qorssl_default_blockmode = 2;
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i] != nullptr)
                setenv(kEnvNames[i], saved_[i]->c_str(), 1);
            else
                unsetenv(kEnvNames[i]);
            delete saved_[i];
        }
    }
    // The record of the time-stamp client: size 120 and the anonymous PSE.
    static qorssl_init_params TimeStampRecord() {
        qorssl_init_params p{};
        p.size = 120;
        p.cred_mask = 4;
        p.anon_pse = "./QORSSL.pse";
        return p;
    }
    static void Restart(const qorssl_init_params *params) {
        // Without the release, flags from the previous start would remain, as a suite text without
        // a number leaves the flags alone.
        zuvirar_ReleaseConfig();
        // A failed ASSERT leaves only this helper; the calling test goes on and reports its own
        // mismatches as well.
        ASSERT_EQ(zuvirar_ReadQorProfile("ssl", params != nullptr ? params->cred_mask : 7, params), 0);
    }
    std::vector<std::string *> saved_;
};

// A std::string must not be built from a null pointer, and the marker lets null be told from an
// empty text.
std::string CfgText(const char *s) { return s != nullptr ? s : "(null)"; }

} // namespace

TEST_F(Config, TimeStampClientDefaults) {
    qorssl_init_params params = TimeStampRecord();
    Restart(&params);
    EXPECT_EQ(CfgText(zuvirar_cfg.server_cs), "135:PFS:HIGH::EC_X25519:EC_P256:EC_HIGH");
    EXPECT_EQ(CfgText(zuvirar_cfg.client_cs), "134:PFS:HIGH:!aECDSA::EC_X25519:EC_P256:EC_HIGH");
    // The number in front of the suites is not stored as it stands: 135 (0x87) becomes 901
    // (0x385), losing bit 0x02 and gaining 0x300. In the same way the client's 134 becomes 900.
    EXPECT_EQ(zuvirar_cfg.server_flags, 901u);
    EXPECT_EQ(zuvirar_cfg.client_flags, 900u);
    EXPECT_TRUE(zuvirar_cfg.sni_enabled);
    EXPECT_EQ(zuvirar_cfg.sni_blocklist, nullptr);
    EXPECT_EQ(qorssl_default_blockmode, 2);
    // Neither DIR_INSTANCE nor SECUDIR is set, so there is no directory and the PSE names below
    // stay as they are.
    EXPECT_EQ(zuvirar_cfg.pse_dir, nullptr);
    EXPECT_EQ(CfgText(zuvirar_cfg.anon_pse), "./QORSSL.pse");
    EXPECT_EQ(CfgText(zuvirar_cfg.server_pse), "QORSSLS.pse");
    EXPECT_EQ(CfgText(zuvirar_cfg.client_pse), "QORSSLC.pse");

    // The library by its bare name, so that the system loader searches it.
    char *lib = nullptr;
    EXPECT_EQ(
        QorISSLComposeFilename(nullptr, "ssl/ssl_lib", ZUVIRAR_DEFAULT_LIBRARY, qorssl_dir_library, &lib, nullptr), 0);
    EXPECT_EQ(CfgText(lib), "viziruriduri.so");
    std::free(lib);

    // The release returns to the built-in flags for the next start.
    zuvirar_ReleaseConfig();
    // These are the raw built-in numbers, before the adjustment that a start makes.
    EXPECT_EQ(zuvirar_cfg.server_flags, 135u);
    EXPECT_EQ(zuvirar_cfg.client_flags, 134u);
    EXPECT_EQ(zuvirar_cfg.server_cs, nullptr);
}

TEST_F(Config, CipherSuitesFromRecordAndEnvironment) {
    // 100 characters, below the limit, and with a leading number that is expected to end up in the
    // flags.
    std::string hundred = "544:" + std::string(96, 'H');
    std::string long600(600, 'A');
    struct Case {
        // Null means not set: the field of the record stays null and the variable is removed from
        // the environment.
        const char *record, *recordClient, *env, *envClient;
        // The suites are stored with their number, so "128:TLS" is expected whole. In the row with
        // only "PFS" in the record, the client takes it over too, ahead of the "HIGH" in its own
        // variable.
        const char *server, *client;
        uint32_t serverFlags, clientFlags;
    } cases[] = {
        {nullptr, nullptr, long600.c_str(), nullptr, ZUVIRAR_SERVER_CIPHERSUITES, ZUVIRAR_CLIENT_CIPHERSUITES, 901,
         900}, // 512 characters or more: ignored
        {nullptr, nullptr, hundred.c_str(), "HIGH", hundred.c_str(), "HIGH", 544, 134},
        // The record wins, for both roles; without a number the built-in
        // flags stay as they are.
        {"PFS", nullptr, hundred.c_str(), "HIGH", "PFS", "PFS", 135, 134},
        {"PFS", "128:TLS", nullptr, nullptr, "PFS", "128:TLS", 135, 128},
        {"135", nullptr, nullptr, nullptr, nullptr, nullptr, 901, 900}, // a number alone: flags, no suites
        {nullptr, nullptr, "", "", ZUVIRAR_SERVER_CIPHERSUITES, ZUVIRAR_CLIENT_CIPHERSUITES, 901, 900},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(CfgText(c.record) + " " + CfgText(c.env).substr(0, 20));
        qorssl_init_params params = TimeStampRecord();
        params.ciphersuites = c.record;
        params.client_ciphersuites = c.recordClient;
        // Set or removed in each round, so that no value of the previous row is left over. This
        // has to happen before Restart, which reads the environment.
        c.env != nullptr ? setenv("QORSSL_CIPHERSUITES", c.env, 1) : unsetenv("QORSSL_CIPHERSUITES");
        c.envClient != nullptr ? setenv("QORSSL_CLIENT_CIPHERSUITES", c.envClient, 1)
                               : unsetenv("QORSSL_CLIENT_CIPHERSUITES");
        Restart(&params);
        EXPECT_EQ(CfgText(zuvirar_cfg.server_cs), CfgText(c.server));
        EXPECT_EQ(CfgText(zuvirar_cfg.client_cs), CfgText(c.client));
        EXPECT_EQ(zuvirar_cfg.server_flags, c.serverFlags);
        EXPECT_EQ(zuvirar_cfg.client_flags, c.clientFlags);
    }
}

TEST_F(Config, RecordProtocolFlagsAreSanitized) {
    qorssl_init_params params = TimeStampRecord();
    params.flags = QORSSL_IP_SRV_PVFLAGS | QORSSL_IP_CLI_PVFLAGS;
    // 0x280 has a gap between its two bits, and the result 0x380 fills it with 0x100. The client's
    // 0x400 is not taken over at all and ends as 900, the same value as the default.
    params.server_pvflags = 0x280;
    params.client_pvflags = 0x400;
    params.ciphersuites = "HIGH"; // no number: the record's flags stay
    Restart(&params);
    EXPECT_EQ(zuvirar_cfg.server_flags, 0x380u);
    EXPECT_EQ(zuvirar_cfg.client_flags, 900u);
}

TEST_F(Config, SniFromEnvironmentAndRecord) {
    struct Case {
        const char *enabled, *blocklist, *blacklist;
        uint32_t flags;
        bool on;
        // Tells two reasons for sending no name apart: the feature is off, or the host is on the
        // blocklist. 0 means neither applies.
        SSSL_RC search; // of "x.corp"
    } cases[] = {
        {nullptr, nullptr, nullptr, 0, true, 0},
        {"no", nullptr, nullptr, 0, false, SSSLRC_AUTOMAGIC_SNI_INACTIVE},
        {"", nullptr, nullptr, 0, true, 0}, // set but empty: on
        {"0", nullptr, nullptr, 0, false, SSSLRC_AUTOMAGIC_SNI_INACTIVE},
        {" yes", nullptr, nullptr, 0, false, SSSLRC_AUTOMAGIC_SNI_INACTIVE}, // a blank first: off
        {"False", nullptr, nullptr, 0, false, SSSLRC_AUTOMAGIC_SNI_INACTIVE},
        {"yes", "a.example, *.corp", nullptr, 0, true, SSSLRC_SNI_BLOCKLIST_MATCH},
        {"1", nullptr, "*.CORP", 0, true, SSSLRC_SNI_BLOCKLIST_MATCH}, // the older name
        {"1", "b.example", "*.corp", 0, true, 0},                      // the newer name wins
        {nullptr, "*.corp", nullptr, 0, true, 0},                      // only together with the switch
        {"yes", nullptr, nullptr, SSSL_PARAM_NO_AUTOMAGIC_SNI, false, SSSLRC_AUTOMAGIC_SNI_INACTIVE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(CfgText(c.enabled) + "/" + CfgText(c.blocklist) + "/" + CfgText(c.blacklist));
        const char *names[] = {"QORSSL_CLIENT_SNI_ENABLED", "QORSSL_CLIENT_SNI_BLOCKLIST",
                               "QORSSL_CLIENT_SNI_BLACKLIST"};
        const char *values[] = {c.enabled, c.blocklist, c.blacklist};
        for (int i = 0; i < 3; ++i)
            values[i] != nullptr ? setenv(names[i], values[i], 1) : unsetenv(names[i]);
        qorssl_init_params params = TimeStampRecord();
        // The last row shows that the record's flag beats a "yes" in the environment.
        params.flags = c.flags;
        Restart(&params);
        EXPECT_EQ(zuvirar_cfg.sni_enabled, c.on);
        EXPECT_EQ(ZuviRAR_SetParam(SSSL_PARAM_SEARCH_SNI_BLOCKLIST, 0, "x.corp"), c.search);
    }
}

TEST_F(Config, PseNamesInThePseDirectory) {
    struct Case {
        // A name with a '/' is taken as a path and stays as it is, and so does one with a ':' from
        // the third character on. A ':' in first or second place does not count, so those names
        // still get the directory. In-memory names are never given one.
        const char *name, *composed;
    } cases[] = {
        {"abc", "/x/sec/abc"},     {"dir/abc", "dir/abc"},  {"abc:d", "abc:d"}, {"#_MemPSE_#1", "#_MemPSE_#1"},
        {"c:abc", "/x/sec/c:abc"}, // a ':' as second character names no drive
        {"a:", "/x/sec/a:"},       {":abc", "/x/sec/:abc"},
    };
    for (const Case &c : cases) {
        char *out = nullptr, *out2 = nullptr;
        // Each output receives its own copy, so both have to be freed.
        EXPECT_EQ(QorISSLComposeFilename(c.name, nullptr, "def", "/x/sec", &out, &out2), 0);
        EXPECT_EQ(CfgText(out), c.composed) << c.name;
        EXPECT_EQ(CfgText(out2), c.composed) << c.name;
        std::free(out);
        std::free(out2);
    }
    char *out = nullptr;
    EXPECT_EQ(QorISSLComposeFilename(nullptr, nullptr, nullptr, "/x/sec", &out, nullptr), 0); // nothing at all
    EXPECT_EQ(out, nullptr);

    // The directory from DIR_INSTANCE, and the display names as given.
    qorssl_dir_instance = strdup("/x");
    qorssl_init_params params = TimeStampRecord();
    params.server_pse = "abc";
    params.client_pse = "c:abc";
    // Without a name the default QORSSLA.pse is used, and it is placed in the directory like a
    // given name.
    params.anon_pse = nullptr;
    Restart(&params);
    EXPECT_EQ(CfgText(zuvirar_cfg.pse_dir), "/x/sec");
    EXPECT_EQ(CfgText(zuvirar_cfg.server_pse), "/x/sec/abc");
    EXPECT_EQ(CfgText(zuvirar_cfg.client_pse), "/x/sec/c:abc");
    EXPECT_EQ(CfgText(zuvirar_cfg.anon_pse), "/x/sec/QORSSLA.pse");
    // The display name is kept without the directory, for given names and defaults alike.
    EXPECT_STREQ(zuvirar_cfg.server_pse_display, "abc");
    EXPECT_STREQ(zuvirar_cfg.anon_pse_display, "QORSSLA.pse");

    // Without DIR_INSTANCE an absolute SECUDIR serves, a relative one not.
    std::free(qorssl_dir_instance);
    qorssl_dir_instance = nullptr;
    char secudir[] = "/s";
    zuvirar_secudir = secudir;
    Restart(&params);
    EXPECT_EQ(CfgText(zuvirar_cfg.server_pse), "/s/abc");
    char relative[] = "s";
    zuvirar_secudir = relative;
    Restart(&params);
    // With the relative directory ignored, the name is left bare and not turned into "s/abc".
    EXPECT_EQ(CfgText(zuvirar_cfg.server_pse), "abc");
}

TEST_F(Config, OverlongPathsAreRefused) {
    TraceCapture trc(1);
    // 4086 characters with the leading slash, which leaves room for a separator and a name of
    // four.
    std::string dir = "/" + std::string(4085, 'd');
    char *out = nullptr;
    // 4086 + "/" + 4 = 4091 characters fit, one more does not.
    EXPECT_EQ(QorISSLComposeFilename("abcd", nullptr, nullptr, dir.c_str(), &out, nullptr), 0);
    EXPECT_EQ(std::strlen(out), 4091u);
    std::free(out);
    // Cleared so that the null check below shows what the refused call did and not the pointer
    // just freed.
    out = nullptr;
    EXPECT_EQ(QorISSLComposeFilename("abcde", nullptr, nullptr, dir.c_str(), &out, nullptr),
              SSSLERR_FILENAME_TRUNCATED);
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(trc.Take().find("QorISSLComposeFilename(): len(path)=4086 + len(filename)=5  max=4091"),
              std::string::npos);

    // 4089 characters; with a separator and "sec" that makes 4093, over the limit of 4091. So the
    // start fails while it builds the PSE directory, before any file name matters.
    qorssl_dir_instance = strdup(("/" + std::string(4088, 'i')).c_str());
    // Restart cannot be used here because it asserts success, so the release is done by hand.
    zuvirar_ReleaseConfig();
    qorssl_init_params params = TimeStampRecord();
    EXPECT_EQ(zuvirar_ReadQorProfile("ssl", 4, &params), SSSLERR_FILENAME_TRUNCATED);
    EXPECT_NE(trc.Take().find("len(dir)=4089, len(subdir)=3, max=4091"), std::string::npos);

    char buf[8];
    EXPECT_EQ(QorISSLComposeDsSpec("abc", "def", buf, sizeof buf), 0); // 7 characters and the NUL
    EXPECT_STREQ(buf, "abc/def");
    EXPECT_EQ(QorISSLComposeDsSpec("abc", "defg", buf, sizeof buf), -1);
    // On failure the buffer holds an empty text and not a cut path that might name another file.
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(QorISSLComposeDsSpec(nullptr, "d", buf, sizeof buf), -1);
}

namespace {

// A crypto library's in-memory PSE functions.
int32_t g_loadResult;
// Stays empty until a delete happens, so a test can also show that none did.
std::string g_deleted;

// The name is allocated here and given back through FakeFreeString, so the caller has to free it
// with the library's own function.
int32_t FakeCreate(char **name) {
    *name = strdup("#_MemPSE_#7");
    return 0;
}
int32_t FakeLoad(const char *, const unsigned char *bytes, uint32_t length) {
    // Other bytes or another length give 99, so a start that passes the wrong data fails instead
    // of looking successful.
    return length == 3 && bytes[0] == 'P' ? g_loadResult : 99;
}
int32_t FakeDelete(const char *name) {
    g_deleted = name;
    return 0;
}
void FakeFreeString(char **text) {
    std::free(*text);
    *text = nullptr;
}

} // namespace

TEST_F(Config, InMemoryAnonymousPse) {
    static const unsigned char pse[] = {'P', 'S', 'E'};
    qorssl_init_params params = TimeStampRecord();
    params.anon_pse = nullptr;
    params.mem_pse = pse;
    params.mem_pse_len = sizeof pse;
    zuvirar_ReleaseConfig();
    // zuvirar_cfg_lib is still empty here, so the functions the in-memory PSE needs are missing.
    EXPECT_EQ(zuvirar_ReadQorProfile("ssl", 4, &params), SSSLERR_INCOMPATIBLE_LIB); // the library has no such PSEs

    zuvirar_cfg_lib.qor_create_memory_PSE = FakeCreate;
    zuvirar_cfg_lib.qor_load_memory_PSE = FakeLoad;
    zuvirar_cfg_lib.qor_delete_memory_PSE = FakeDelete;
    zuvirar_cfg_lib.aux_free_String = FakeFreeString;
    g_loadResult = 0;
    g_deleted.clear();
    Restart(&params);
    EXPECT_EQ(CfgText(zuvirar_cfg.anon_pse), "#_MemPSE_#7");
    EXPECT_STREQ(zuvirar_cfg.anon_pse_display, "#_MemPSE_#7");
    // The PSE lives as long as the configuration that names it; only the release below deletes it.
    EXPECT_EQ(g_deleted, "");
    zuvirar_ReleaseConfig();
    EXPECT_EQ(g_deleted, "#_MemPSE_#7");

    // Any failure of the load serves here: the caller sees SSSLERR_OUT_OF_MEMORY and not the
    // library's own code.
    g_loadResult = 5;
    g_deleted.clear();
    EXPECT_EQ(zuvirar_ReadQorProfile("ssl", 4, &params), SSSLERR_OUT_OF_MEMORY);
    EXPECT_EQ(g_deleted, "#_MemPSE_#7"); // the failed PSE does not stay
    EXPECT_EQ(zuvirar_cfg.anon_pse, nullptr);

    // An explicit anonymous name wins over the bytes.
    params.anon_pse = "a.pse";
    Restart(&params);
    EXPECT_EQ(CfgText(zuvirar_cfg.anon_pse), "a.pse");
    // The bytes are still in the record, but the configuration does not take them over when a name
    // is given.
    EXPECT_EQ(zuvirar_cfg.mem_pse, nullptr);
}

TEST_F(Config, GlobalParameters) {
    TraceCapture trc(2);
    qorssl_init_params params = TimeStampRecord();
    Restart(&params);
    // The part before the ':' is 256 characters, one more than a server name may have.
    std::string tooLong = std::string(256, 'a') + ":1";
    struct Step {
        // As the steps show, 1 switches the feature, 2 adds to the blocklist, 3 replaces it, 4
        // empties it and 5 looks up a name. Other numbers are refused.
        int param, value;
        const char *text;
        SSSL_RC rc;
    } steps[] = {
        {6, 0, "x", SSSLERR_UNKNOWN_PARAM},
        {0, 0, "x", SSSLERR_UNKNOWN_PARAM},
        {5, 0, nullptr, SSSLERR_FUNC_ARGS},
        {5, 0, "", SSSLERR_FUNC_ARGS},
        {5, 0, "host.example", 0},
        {2, 0, "host.example, *.corp", 0},
        {5, 0, "HOST.example:443", SSSLRC_SNI_BLOCKLIST_MATCH}, // the name up to the ':'
        {5, 0, "a.b.corp", SSSLRC_SNI_BLOCKLIST_MATCH},
        {5, 0, "corp", 0},
        {5, 0, "bad..name", SSSLERR_BAD_SRVNAME},
        {5, 0, "10.0.0.1", SSSLERR_NO_IPADDR_NAME},
        {5, 0, tooLong.c_str(), SSSLERR_NAME_TOO_LONG},
        {2, 0, "", 0}, // nothing to add: the list stays
        {5, 0, "x.corp", SSSLRC_SNI_BLOCKLIST_MATCH},
        {3, 0, "other.example", 0},
        {5, 0, "x.corp", 0},
        {5, 0, "other.example", SSSLRC_SNI_BLOCKLIST_MATCH},
        {1, 0, nullptr, 0},
        {5, 0, "other.example", SSSLRC_AUTOMAGIC_SNI_INACTIVE},
        {1, 1, nullptr, 0},
        {4, 0, nullptr, 0},
        {5, 0, "other.example", 0},
    };
    // The order matters: each lookup depends on the switch and the list that the steps before it
    // left behind.
    for (const Step &s : steps)
        EXPECT_EQ(ZuviRAR_SetParam(s.param, s.value, s.text), s.rc) << s.param << " " << CfgText(s.text);
    EXPECT_TRUE(zuvirar_cfg.sni_from_api);
    std::string trace = trc.Take();
    EXPECT_NE(trace.find("  SSL/TLS: Caller requests enabling of automagic addition of TLSextSNI\n"),
              std::string::npos);
    // The count is 1 because the replacement had dropped the two earlier entries.
    EXPECT_NE(trace.find("  QorSSL: Flushing TLSextSNI host blocklist (count=1)\n"), std::string::npos);
}

TEST(SsslHostList, EntriesAndMatches) {
    QORSSL_HOSTLIST *list = nullptr;
    // Blanks and tabs around an entry are trimmed and empty entries skipped. What remains is
    // host.example, *.corp, a*z and w*.
    ASSERT_EQ(QorISSLHostListAddEntries(" Host.Example ,,\t*.corp, a*z, x**y, host.EXAMPLE , w*", 0, &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 4u); // the duplicate and the entry with two '*' are left out
    struct Case {
        const char *name;
        // 0 takes the whole string. The 12 in one row ends "host.example:443" before the ':', so a
        // port need not be cut off first.
        size_t len;
        // 0 means found and 1 not found, the reverse of a truth value.
        int match;
    } cases[] = {
        {"host.example", 0, 0},
        {"HOST.EXAMPLE", 0, 0},
        {"host.example.org", 0, 1},
        {"host.exampl", 0, 1},
        {"a.corp", 0, 0},
        {"x.y.corp", 0, 0},
        {".corp", 0, 1}, // the '*' stands for at least one character
        {"corp", 0, 1},
        {"az", 0, 1},
        {"abz", 0, 0},
        {"w", 0, 1},
        {"wx", 0, 0},
        {"host.example:443", 12, 0},
        {"", 0, 1},
        {nullptr, 0, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QorISSLMatchHostList(c.name, c.len, list), c.match) << CfgText(c.name);

    // Adding keeps the earlier entries, replacing does not.
    ASSERT_EQ(QorISSLHostListAddEntries("b.example", 0, &list), 0);
    EXPECT_EQ(QorISSLMatchHostList("a.corp", 0, list), 0);
    EXPECT_EQ(QorISSLMatchHostList("b.example", 0, list), 0);
    // Many entries at once grow the arrays beyond one step.
    std::string many;
    // With 40 distinct names, finding the last one and counting all of them shows that none was
    // lost while the arrays grew.
    for (int i = 0; i < 40; ++i)
        many += "h" + std::to_string(i) + ".example,";
    ASSERT_EQ(QorISSLHostListAddEntries(many.c_str(), 1, &list), 0);
    EXPECT_EQ(list->count, 40u);
    EXPECT_EQ(QorISSLMatchHostList("h39.example", 0, list), 0);
    EXPECT_EQ(QorISSLMatchHostList("a.corp", 0, list), 1);
    // Even in adding mode, unlike parameter 2 of ZuviRAR_SetParam, which keeps its list when the
    // text is empty.
    ASSERT_EQ(QorISSLHostListAddEntries("", 0, &list), 0); // an empty text leaves no list
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(QorISSLMatchHostList("h1.example", 0, list), 1);
    // The list is already null here, so freeing has to accept that.
    QorISSLFreeHostList(&list);
}

TEST(SsslHostList, ServerNameCheck) {
    struct Case {
        const char *name;
        // Nonzero accepts a numeric address, and also an empty name, which is otherwise refused
        // with the same code as an address.
        int allow;
        SSSL_RC rc;
        // The name is lowered in place. For refused names the column holds the input, which here
        // has no capitals to change.
        const char *lowered;
    } cases[] = {
        {"WWW.Example.COM", 0, 0, "www.example.com"},
        {"a_b-c.d", 0, 0, "a_b-c.d"},
        {"10.1.2.3", 0, SSSLERR_NO_IPADDR_NAME, "10.1.2.3"},
        {"10.1.2.3", 1, 0, "10.1.2.3"},
        {"", 0, SSSLERR_NO_IPADDR_NAME, ""},
        {"", 1, 0, ""},
        {".a", 0, SSSLERR_BAD_SRVNAME, ".a"},
        {"a..b", 0, SSSLERR_BAD_SRVNAME, "a..b"},
        {"a.b.", 0, 0, "a.b."},
        {"a b", 0, SSSLERR_BAD_SRVNAME, "a b"},
        {"h\xc3\xa9", 0, SSSLERR_BAD_SRVNAME, "h\xc3\xa9"},
    };
    for (const Case &c : cases) {
        // A writable copy, because the check changes the characters it is given and a string
        // literal must not be written.
        std::string name = c.name;
        EXPECT_EQ(QorISSLCheckSrvNameB7(name.data(), name.size(), c.allow), c.rc) << c.name;
        EXPECT_EQ(name, c.lowered);
    }
    std::string tooLong(256, 'a');
    EXPECT_EQ(QorISSLCheckSrvNameB7(tooLong.data(), tooLong.size(), 0), SSSLERR_NAME_TOO_LONG);
    // The longest name that passes, one character shorter than the refused one above.
    std::string longest(255, 'a');
    EXPECT_EQ(QorISSLCheckSrvNameB7(longest.data(), longest.size(), 0), 0);
}
