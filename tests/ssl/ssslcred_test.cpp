// Credentials and their context records over the stand-in: the list's
// limit, PSE name comparison, ALPN lists, reload while a session holds the
// old record; and credential bundles.
#include <gtest/gtest.h>

#include <string>

#include "layer_fixture.h"
#include "param/param_fixture.h"
#include "trace_capture.h"

namespace {
using namespace ssltest;

// The comparison returns 0 for equal names. A missing ".pse" on either side is tolerated, but a
// partial or longer extension is not, and upper and lower case differ: "QORSSLS" matches
// "QORSSLS.pse" but neither "QORSSLS.ps" nor "qorssls.pse".
TEST(SslCredentials, PseNamesCompareWithAndWithoutExtension) {
    const struct {
        const char *a, *b;
        bool equal;
    } cases[] = {
        {"QORSSLS", "QORSSLS.pse", true}, {"QORSSLS.pse", "QORSSLS", true},  {"QORSSLS.pse", "QORSSLS.pse", true},
        {"QORSSLS", "QORSSLS.ps", false}, {"QORSSLS", "qorssls.pse", false}, {"QORSSLS.pse", "QORSSLS.pse2", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QorISSLCompareB7PseNames(c.a, c.b) == 0, c.equal) << c.a << " " << c.b;
    EXPECT_STREQ(QorISSLProtoVersString(0x0303), "TLSv1.2");
    // A version without a known name yields placeholder text, not a null pointer.
    EXPECT_STREQ(QorISSLProtoVersString(0x0305), "v?.?");
}

// Colons separate the names, empty names are skipped, and a backslash escapes a literal character
// or starts a two-digit hex byte. For "h2:a\x62c:" the byte 0x62 is 'b', so the buffer holds "h2"
// and "abc", each with its zero byte: 3 + 4 = 7 bytes and a count of 2.
TEST(SslCredentials, AlpnLists) {
    // ALPN carries a name's length in one byte, so 255 is the longest name possible and 256 must
    // be refused.
    const std::string longName(256, 'n');
    const struct {
        std::string text;
        SSSL_RC rc;
        std::string parsed; // names with their zero bytes
        uint32_t count;
    } cases[] = {
        {"h2:a\\x62c:", QOR_O_K, std::string("h2\0abc\0", 7), 2},
        {"::http/1.1::", QOR_O_K, std::string("http/1.1\0", 9), 1},
        {"a\\:b", QOR_O_K, std::string("a:b\0", 4), 1},
        {":::", QOR_O_K, "", 0},
        {longName, SSSLERR_NAME_TOO_LONG, "", 0},
        {"h2\\", SSSLERR_BAD_ALPN_LIST, "", 0},
        {"h2:\\x6g", SSSLERR_BAD_ALPN_LIST, "", 0},
    };
    for (const auto &c : cases) {
        QORSSL_ALPN_LIST list{};
        EXPECT_EQ(QorISSLParseAlpnList(c.text.c_str(), &list), c.rc) << c.text;
        // The explicit length keeps the embedded zero bytes in the comparison. A null buf is
        // replaced by "", because a std::string must not be built from a null pointer.
        EXPECT_EQ(std::string(list.buf != nullptr ? list.buf : "", static_cast<size_t>(list.len)), c.parsed) << c.text;
        EXPECT_EQ(list.count, c.count) << c.text;
        // A null text is accepted and leaves buf null, so nothing of this case's result remains in
        // the list.
        EXPECT_EQ(QorISSLParseAlpnList(nullptr, &list), QOR_O_K);
        EXPECT_EQ(list.buf, nullptr);
    }
    EXPECT_EQ(QorISSLParseAlpnList("h2", nullptr), SSSLERR_INTERNAL_BUG);
}

using paramtest::ParamStore;

TEST_F(ParamStore, CredentialListKeepsOneEntryFree) {
    // The profile must be written before Start is given its path, and QorSSLInit must come after
    // Start, because the length of the credential list comes from this parameter.
    paramtest::Write(dir_ + "/X_D00_h", "ssl/cred_cache_size = 3\n");
    paramtest::InChild(err_, [&] {
        paramtest::Start({"pf=" + dir_ + "/X_D00_h"});
        LayerGuard guard;
        qorssl_init_params p = Params(SSSL_UF_NO_DEFAULT_CRED);
        ASSERT_EQ(QorSSLInit(1, &p, nullptr), QOR_O_K);
        EXPECT_EQ(qorssl_cred_list_len, 3);
        std::string pse = PseDir() + "/QORSSLS.pse";
        CRED_HDL a = nullptr, b = nullptr, c = nullptr;
        EXPECT_EQ(qorssl_provider->CreateCredHdl(pse.c_str(), SSSL_ROLE_SERVER, nullptr, -1, -1, &a), QOR_O_K);
        EXPECT_EQ(qorssl_provider->CreateCredHdl(pse.c_str(), SSSL_ROLE_CLIENT, nullptr, -1, -1, &b), QOR_O_K);
        EXPECT_EQ(a, &qorssl_cred_list[2]); // servers from the back
        EXPECT_EQ(b, &qorssl_cred_list[0]); // clients from the front
        TraceCapture trace(1);
        // With three entries, the server took index 2 and the client index 0. The third creation
        // fails although index 1 is still unused, so a list of n entries serves n - 1 credentials.
        EXPECT_EQ(qorssl_provider->CreateCredHdl(pse.c_str(), SSSL_ROLE_SERVER, nullptr, -1, -1, &c),
                  SSSLERR_OUT_OF_MEMORY);
        EXPECT_EQ(c, nullptr);
        EXPECT_NE(trace.Take().find("max. number of creds in use (ssl/cred_cache_size=3)"), std::string::npos);
    });
}

// Gives each test an initialised layer and cred_, a server credential made from the full path of
// QORSSLS.pse.
class SslCredLayer : public ::testing::Test {
  protected:
    // A failed ASSERT here keeps the test body from running, so the tests can use cred_ without
    // checking it; TearDown still runs.
    void SetUp() override {
        qorssl_init_params p = Params(1 | SSSL_UF_NO_DEFAULT_CRED);
        ASSERT_EQ(QorSSLInit(0, &p, nullptr), QOR_O_K);
        pse_ = PseDir() + "/QORSSLS.pse";
        ASSERT_EQ(qorssl_provider->CreateCredHdl(pse_.c_str(), SSSL_ROLE_SERVER, nullptr, -1, -1, &cred_), QOR_O_K);
    }
    void TearDown() override { QorSSLDone(); }
    std::string pse_;
    CRED_HDL cred_ = nullptr;
};

TEST_F(SslCredLayer, HandlesAreCheckedAndDefaultsShared) {
    CRED_HDL dflt = nullptr;
    EXPECT_EQ(qorssl_provider->CreateCredHdl("**DEFAULT**", SSSL_ROLE_SERVER, nullptr, -1, -1, &dflt), QOR_O_K);
    EXPECT_EQ(dflt, zuvirar_defcred_srv.cred);
    EXPECT_NE(cred_, dflt); // a server name always makes a new credential
    xSSL_CTX *ctx = nullptr;
    // One byte past an entry still lies inside the list's memory, so a range check alone would
    // accept it. The handle must also fall on the start of an entry.
    EXPECT_EQ(QorISSLUseCTXbyCredHdl(reinterpret_cast<CRED_HDL>(reinterpret_cast<char *>(cred_) + 1), &ctx),
              SSSLERR_BAD_CRED_HDL);
    EXPECT_EQ(QorISSLUseCTXbyCredHdl(&qorssl_cred_list[5], &ctx), SSSLERR_BAD_CRED_HDL); // a free entry
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(qorssl_provider->GetCredParam(cred_, 1, nullptr, nullptr), SSSLERR_UNKNOWN_CRED_PARAM);
    // A missing PSE names its error and leaves the list alone.
    CRED_HDL none = nullptr;
    EXPECT_EQ(qorssl_provider->CreateCredHdl("missing.pse", SSSL_ROLE_SERVER, nullptr, -1, -1, &none),
              SSSLERR_PSE_NOT_EXISTING);
    EXPECT_EQ(none, nullptr);
}

// The users field of a context record counts the sessions holding it. Reloading puts a new record
// into the credential and leaves the old one to its session, whose end brings the count from 1 to
// 0 and deletes it.
TEST_F(SslCredLayer, ReloadKeepsTheOldRecordForItsSession) {
    SSSL_HDL hdl = nullptr;
    ASSERT_EQ(QorSSLSessionInit(&hdl, SSSL_ROLE_SERVER, 0), QOR_O_K);
    // Starting at -1 shows that the call really writes the value: the session was opened with 0,
    // and 0 must come back.
    SSSL_AUTH_T auth = -1;
    ASSERT_EQ(qorssl_provider->SetSessionCredHdl(hdl, cred_, &auth), QOR_O_K);
    EXPECT_EQ(auth, 0);
    // Saved now because the reload replaces cred_->ctx, after which the credential no longer leads
    // to the old record.
    xSSL_CTX *old = cred_->ctx;
    EXPECT_EQ(old->users, 1);

    TraceCapture trace(3);
    uint8_t reloaded = 0;
    ASSERT_EQ(qorssl_provider->ReloadCredHdl(cred_, 1, nullptr, -1, -1, &reloaded), QOR_O_K);
    EXPECT_EQ(reloaded, 1);
    ASSERT_NE(cred_->ctx, old);
    EXPECT_EQ(cred_->ctx->generation, 1u);
    // Reading the old record is still valid here only because the session's reference keeps it
    // alive.
    EXPECT_EQ(old->users, 1); // still the session's
    std::string text = trace.Take();
    EXPECT_NE(text.find("  Reload OK for SSL cred \"" + pse_ + "\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("deleting SSL_CTX"), std::string::npos) << text;

    // This drops the last reference. The old pointer must not be followed afterwards, so the trace
    // text serves as proof of the deletion.
    ASSERT_EQ(QorSSLSessionDone(&hdl), QOR_O_K);
    text = trace.Take();
    EXPECT_NE(text.find("QorISSLDeleteCTX(): deleting SSL_CTX (cred \"" + pse_ + "\",refcount=0)"), std::string::npos)
        << text;

    // By name: every credential of that PSE, the default one too.
    int32_t count = 0;
    // The name has neither directory nor extension, yet it reaches cred_, which was created from a
    // full path.
    EXPECT_EQ(qorssl_provider->ReloadCred("QORSSLS", 0, &count), QOR_O_K);
    EXPECT_EQ(count, 2);
    // A name without a match is no error; the count is set to 0, replacing the 2 from the call
    // before.
    EXPECT_EQ(qorssl_provider->ReloadCred("nothing.pse", 0, &count), QOR_O_K);
    EXPECT_EQ(count, 0);
}

TEST_F(SslCredLayer, SessionCredentialsByRole) {
    SSSL_HDL server = nullptr;
    ASSERT_EQ(QorSSLSessionInit(&server, SSSL_ROLE_SERVER, 1), QOR_O_K);
    SSSL_AUTH_T auth;
    CRED_HDL client = nullptr;
    ASSERT_EQ(qorssl_provider->CreateCredHdl(pse_.c_str(), SSSL_ROLE_CLIENT, nullptr, -1, -1, &client), QOR_O_K);
    // The roles of session and credential must agree, so a server session refuses a client
    // credential.
    EXPECT_EQ(qorssl_provider->SetSessionCredHdl(server, client, &auth), SSSLERR_CRED_ROLE_MISMATCH);
    EXPECT_EQ(qorssl_provider->SetSessionCred(server, "other.pse", &auth), SSSLERR_NOT_IMPLEMENTED_SERVER);
    // cred_ uses the same PSE, but a server session that names it gets the shared default
    // credential.
    EXPECT_EQ(qorssl_provider->SetSessionCred(server, "QORSSLS.pse", &auth), QOR_O_K);
    EXPECT_EQ(server->cred_in_use, zuvirar_defcred_srv.cred);

    // A client session naming a PSE finds the credential of that name.
    SSSL_HDL cli = nullptr;
    ASSERT_EQ(QorSSLSessionInit(&cli, SSSL_ROLE_CLIENT, 3), QOR_O_K);
    EXPECT_EQ(qorssl_provider->SetSessionCred(cli, pse_.c_str(), &auth), QOR_O_K);
    EXPECT_EQ(cli->cred_in_use, client);
    EXPECT_EQ(auth, 3);
    EXPECT_EQ(QorSSLSessionDone(&cli), QOR_O_K);
    EXPECT_EQ(QorSSLSessionDone(&server), QOR_O_K);
    // The credential's own hold on its record is not counted, so the record is still there to read
    // with no users left.
    EXPECT_EQ(client->ctx->users, 0);
}

TEST_F(SslCredLayer, BundlesMapNamesToCredentials) {
    // Must start as null: the first add creates the bundle and makes its credential the default.
    // Names are stored in lower case without the port, so "Host.Example:443" becomes
    // "host.example".
    CRED_BUNDLE *bundle = nullptr;
    int32_t match, secs;
    ASSERT_EQ(QorISSLAddCredHdlToCredBundle(cred_, "Host.Example:443", &bundle, &match, &secs), QOR_O_K);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->default_cred, cred_);
    EXPECT_GT(secs, 0); // the certificate was examined
    EXPECT_STREQ(bundle->entries[0].name, "host.example");
    CRED_HDL other = zuvirar_defcred_srv.cred;
    ASSERT_EQ(QorISSLAddCredHdlToCredBundle(other, QORSSL_ANY_SRVNAME, &bundle, &match, &secs), QOR_O_K);
    // The catch-all name takes no port, and an ordinary name takes at most one.
    EXPECT_EQ(QorISSLAddCredHdlToCredBundle(other, "**ANY_SRVNAME**:443", &bundle, &match, &secs), SSSLERR_BAD_SRVNAME);
    EXPECT_EQ(QorISSLAddCredHdlToCredBundle(other, "a:1:2", &bundle, &match, &secs), SSSLERR_BAD_SRVNAME);
    EXPECT_EQ(QorISSLAddCredHdlToCredBundle(other, std::string(256, 'a').c_str(), &bundle, &match, &secs),
              SSSLERR_NAME_TOO_LONG);

    // Kind 1 is a name found in the bundle, 2 the default credential for an empty or null name,
    // and 3 the catch-all. Lookup does not fold case, so "HOST.EXAMPLE" misses the stored
    // "host.example" and ends at the catch-all.
    const struct {
        const char *name;
        CRED_HDL cred;
        int32_t kind;
    } lookups[] = {
        {"host.example", cred_, 1}, {"HOST.EXAMPLE", other, 3}, {"", cred_, 2}, {nullptr, cred_, 2}, {"x.y", other, 3},
    };
    for (const auto &l : lookups) {
        CRED_HDL got;
        int32_t kind;
        EXPECT_EQ(QorISSLGetServerCredFromBundle(bundle, l.name, &got, &kind), QOR_O_K);
        EXPECT_EQ(got, l.cred) << (l.name != nullptr ? l.name : "NULL");
        EXPECT_EQ(kind, l.kind) << (l.name != nullptr ? l.name : "NULL");
    }

    // Up to 64 names; a known name still changes at capacity.
    for (int i = 1; i < QORSSL_BUNDLE_SIZE; i++)
        ASSERT_EQ(
            QorISSLAddCredHdlToCredBundle(cred_, ("h" + std::to_string(i) + ".test").c_str(), &bundle, &match, &secs),
            QOR_O_K);
    // "host.example" and h1.test to h63.test make 64; the catch-all is not counted.
    EXPECT_EQ(bundle->count, 64);
    EXPECT_EQ(QorISSLAddCredHdlToCredBundle(cred_, "h65.test", &bundle, &match, &secs), SSSLERR_CRED_BUNDLE_LIMIT);
    EXPECT_EQ(QorISSLAddCredHdlToCredBundle(other, "h7.test", &bundle, &match, &secs), QOR_O_K);
    CRED_HDL got;
    int32_t kind;
    QorISSLGetServerCredFromBundle(bundle, "h7.test", &got, &kind);
    EXPECT_EQ(got, other);
    // A NULL credential removes a known name; an unknown one changes nothing.
    EXPECT_EQ(QorISSLAddCredHdlToCredBundle(nullptr, "h7.test", &bundle, &match, &secs), QOR_O_K);
    EXPECT_EQ(bundle->count, 63);
    QorISSLGetServerCredFromBundle(bundle, "h7.test", &got, &kind);
    // The catch-all also leads to the credential that h7.test had, so only the kind shows that the
    // name is gone.
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(QorISSLAddCredHdlToCredBundle(nullptr, "unknown.test", &bundle, &match, &secs), QOR_O_K);
    EXPECT_EQ(bundle->count, 63);

    // Retired by its owner while a session uses it: valid for the session,
    // freed at its end (the sanitizer build's leak check sees the rest).
    EXPECT_EQ(bundle->users, 1); // the owner's slot
    SSSL_HDL hdl = nullptr;
    ASSERT_EQ(QorSSLSessionInit(&hdl, SSSL_ROLE_SERVER, 0), QOR_O_K);
    CRED_BUNDLE *sessionSlot = nullptr;
    // The session's slot adds a second user to the owner's one. The release below takes the
    // owner's away again, which leaves 1.
    ASSERT_EQ(QorISSLUseCredBundle(bundle, &sessionSlot), QOR_O_K);
    hdl->cred_bundle = sessionSlot;
    // Releasing clears the slot it is given, so a copy is passed and bundle can still be used to
    // inspect the object.
    CRED_BUNDLE *owner = bundle;
    EXPECT_EQ(QorISSLReleaseCredBundle(&owner, 1), QOR_O_K);
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(bundle->users, 1);
    EXPECT_EQ(bundle->retired, 1);
    CRED_HDL still;
    EXPECT_EQ(QorISSLGetServerCredFromBundle(bundle, "h8.test", &still, &kind), QOR_O_K);
    EXPECT_EQ(still, cred_);
    CRED_BUNDLE *late = nullptr;
    // A retired bundle still answers lookups for its present users but accepts no new ones.
    EXPECT_EQ(QorISSLUseCredBundle(bundle, &late), SSSLERR_BAD_CRED_BUNDLE);
    EXPECT_EQ(late, nullptr);
    EXPECT_EQ(QorSSLSessionDone(&hdl), QOR_O_K);
}

} // namespace
