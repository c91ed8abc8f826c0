// The public credential, bundle and parameter calls: their checks, the
// session states a credential assignment moves between, credential
// handles, reloads, default names, the SNI blocklist and bundles on
// server sessions.
#include <gtest/gtest.h>

#include <string>

#include "layer_fixture.h"
#include "ssl/ssslxxcred.h"
#include "tcp_pair.h"
#include "trace_capture.h"

namespace {
using namespace ssltest;

// Has no fixture, so the layer is down here. When other tests ran before in the same process, this
// relies on their TearDown having called QorSSLDone.
TEST(SslCredApiUnstarted, CallsBeforeTheStart) {
    // The output places start with recognisable values, because the calls must clear them even
    // though they are refused.
    CRED_HDL cred = reinterpret_cast<CRED_HDL>(&cred);
    const char *dir = "x";
    int32_t count = 5;
    EXPECT_EQ(QorSSLSetParam(2, 0, "bad.example"), SSSLERR_INIT_FIRST);
    EXPECT_EQ(QorSSLSearchSniBlocklist("bad.example"), SSSLERR_INIT_FIRST);
    EXPECT_EQ(QorSSLCreateCredHdl("QORSSLS.pse", SSSL_ROLE_SERVER, nullptr, -1, -1, &cred), SSSLERR_INIT_FIRST);
    EXPECT_EQ(cred, nullptr);
    EXPECT_EQ(QorSSLGetDefaultCredName(0, nullptr, nullptr, nullptr, &dir), SSSLERR_INIT_FIRST);
    EXPECT_EQ(dir, nullptr);
    EXPECT_EQ(QorSSLReloadCredential("QORSSLS.pse", 0, &count), SSSLERR_INIT_FIRST);
    EXPECT_EQ(count, 0);
}

// The layer with its default server credential and no other defaults.
class SslCredApi : public ::testing::Test {
  protected:
    // Client sessions get no credential from this setup, so a test can watch one arrive; server
    // sessions have theirs from the beginning.
    void SetUp() override {
        qorssl_init_params p = Params(1 | SSSL_UF_NO_DEFAULT_CRED);
        ASSERT_EQ(QorSSLInit(0, &p, nullptr), QOR_O_K);
        // The file behind the default server credential, given by its full path. Tests load it a
        // second time for credentials of their own.
        pse_ = PseDir() + "/QORSSLS.pse";
    }
    void TearDown() override {
        // Sessions go before the layer. The addresses are passed because the call nulls the
        // handle.
        for (SSSL_HDL *h : {&client_, &server_}) {
            if (*h != nullptr) {
                EXPECT_EQ(QorSSLSessionDone(h), QOR_O_K);
            }
        }
        QorSSLDone();
    }
    // Loads the test key store for the given role. gtest's fatal assertions need a void function,
    // so this one records the failure and returns null; callers assert on the result before using
    // it.
    CRED_HDL Create(SSSL_ROLE_T role) {
        CRED_HDL cred = nullptr;
        EXPECT_EQ(QorSSLCreateCredHdl(pse_.c_str(), role, nullptr, -1, -1, &cred), QOR_O_K);
        return cred;
    }
    std::string pse_;
    SSSL_HDL client_ = nullptr, server_ = nullptr;
};

// Follows one server session from state 0 to 1, through a refused name, and back to 0 through a
// credential handle. Then a client goes from 1 to 0 and finally to a started state, where
// assignments are refused.
TEST_F(SslCredApi, CredentialAssignmentMovesTheSessionState) {
    ASSERT_EQ(QorSSLSessionInit(&server_, SSSL_ROLE_SERVER, 0), QOR_O_K);
    ASSERT_EQ(server_->state, 0);
    // A missing name is caught as an argument error and the session keeps the credential it has,
    // unlike the name below that reaches the provider.
    for (const char *bad : {"", static_cast<const char *>(nullptr)})
        EXPECT_EQ(QorSSLSetSessionCredential(server_, bad), SSSLERR_FUNC_ARGS);
    EXPECT_EQ(server_->state, 0);
    // The state is untouched, but the session does remember the error code.
    EXPECT_EQ(server_->last_rc, SSSLERR_FUNC_ARGS);

    // A name the provider refuses leaves the session without credential:
    // its start is refused with -86.
    EXPECT_EQ(QorSSLSetSessionCredential(server_, "other.pse"), SSSLERR_NOT_IMPLEMENTED_SERVER);
    // The default credential the session began with is gone as well; a failed assignment does not
    // fall back to it.
    EXPECT_EQ(server_->state, 1);
    // A connection is attached so that its absence cannot be the reason for the refused start.
    TcpPair pair;
    ASSERT_NE(pair.b, -1);
    SI_SOCK sock = TcpPair::SiSock(pair.b);
    ASSERT_EQ(QorSSLSetSiSock(server_, &sock), QOR_O_K);
    EXPECT_EQ(QorSSLSessionStart(server_), SSSLERR_MISSING_SESSION_CRED);

    // Credential handles: checked before the provider sees them.
    CRED_HDL cred = Create(SSSL_ROLE_SERVER);
    ASSERT_NE(cred, nullptr);
    // The cast to char * makes the offset count in bytes, which gives an address 4 bytes into the
    // real credential.
    auto *misaligned = reinterpret_cast<CRED_HDL>(reinterpret_cast<char *>(cred) + 4);
    EXPECT_EQ(QorSSLSetSessionCredHdl(server_, misaligned), SSSLERR_BAD_CRED_HDL);
    EXPECT_EQ(QorSSLSetSessionCredHdl(server_, nullptr), SSSLERR_BAD_CRED_HDL);
    // This address is neither null nor invented, but what lies there is a socket structure, so the
    // contents have to be checked too.
    EXPECT_EQ(QorSSLSetSessionCredHdl(server_, reinterpret_cast<CRED_HDL>(&sock)), SSSLERR_BAD_CRED_HDL);
    // None of the three refused handles changed the state, in contrast to the refused name.
    EXPECT_EQ(server_->state, 1);
    // Starts right before the assignment, so the text searched below comes from that call.
    TraceCapture trace(2);
    EXPECT_EQ(QorSSLSetSessionCredHdl(server_, cred), QOR_O_K);
    EXPECT_EQ(server_->state, 0);
    // The session uses the very handle it was given and not a duplicate of it.
    EXPECT_EQ(server_->cred_in_use, cred);
    EXPECT_NE(trace.Take().find("(cred_name=" + pse_ + ")"), std::string::npos);

    // Starts non-null to show the clearing. Although a credential was just assigned, it can be
    // asked for only once the session has started.
    CRED_HDL got = cred;
    EXPECT_EQ(QorSSLGetSessionCredHdl(server_, &got), SSSLERR_SESSION_NOT_STARTED);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(QorSSLGetSessionCredHdl(server_, nullptr), SSSLERR_FUNC_ARGS);

    // A client without default credential starts in state 1; a PSE by
    // name gives it one.
    ASSERT_EQ(QorSSLSessionInit(&client_, SSSL_ROLE_CLIENT, 3), QOR_O_K);
    EXPECT_EQ(client_->state, 1);
    EXPECT_EQ(QorSSLSetSessionCredential(client_, pse_.c_str()), QOR_O_K);
    EXPECT_EQ(client_->state, 0);
    // The assigned credential leaves the authentication type as the session was created with.
    EXPECT_EQ(client_->auth_type, 3);
    // Set by hand to stand for a started session. Both ways of assigning a credential must now be
    // refused, even with values that were accepted before.
    client_->state = 2;
    EXPECT_EQ(QorSSLSetSessionCredential(client_, pse_.c_str()), SSSLERR_SESSION_ALREADY_STARTED);
    EXPECT_EQ(QorSSLSetSessionCredHdl(client_, cred), SSSLERR_SESSION_ALREADY_STARTED);
    // Back to the unstarted state, since no handshake took place, before TearDown ends the
    // session.
    client_->state = 0;
}

// Goes through creation, reload by name, reload by handle, cache settings and default names, all
// on a credential loaded from the same file as the default one.
TEST_F(SslCredApi, CredentialHandlesReloadsAndDefaultNames) {
    CRED_HDL cred = reinterpret_cast<CRED_HDL>(&cred);
    // Role 0 is refused, and the output place is cleared in spite of the error.
    EXPECT_EQ(QorSSLCreateCredHdl(pse_.c_str(), 0, nullptr, -1, -1, &cred), SSSLERR_BAD_ROLE);
    EXPECT_EQ(cred, nullptr);
    EXPECT_EQ(QorSSLCreateCredHdl("", SSSL_ROLE_SERVER, nullptr, -1, -1, &cred), SSSLERR_FUNC_ARGS);
    EXPECT_EQ(QorSSLCreateCredHdl(pse_.c_str(), SSSL_ROLE_SERVER, nullptr, -1, -1, nullptr), SSSLERR_FUNC_ARGS);
    // A file that is not there has its own code, so a caller can tell it from a bad argument.
    EXPECT_EQ(QorSSLCreateCredHdl("missing.pse", SSSL_ROLE_SERVER, nullptr, -1, -1, &cred), SSSLERR_PSE_NOT_EXISTING);
    cred = Create(SSSL_ROLE_SERVER);
    ASSERT_NE(cred, nullptr);

    int32_t count = 7;
    // Flag value 2 is not accepted, and the count is reset before the refusal.
    EXPECT_EQ(QorSSLReloadCredential("QORSSLS", 2, &count), SSSLERR_FUNC_ARGS);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(QorSSLReloadCredential("QORSSLS", 0, nullptr), SSSLERR_FUNC_ARGS);
    // The name has neither directory nor suffix and still matches both credentials loaded from
    // QORSSLS.pse, one of them created with a full path.
    EXPECT_EQ(QorSSLReloadCredential("QORSSLS", SSSL_RELOAD_UNCONDITIONAL, &count), QOR_O_K);
    EXPECT_EQ(count, 2); // the default server credential and ours
    uint8_t reloaded = 9;
    auto *misaligned = reinterpret_cast<CRED_HDL>(reinterpret_cast<char *>(cred) + 1);
    // The flag value 2 is wrong too, as the call after next shows, so this result proves that the
    // handle is checked before the flags.
    EXPECT_EQ(QorSSLReloadCredHdl(misaligned, 2, nullptr, -1, -1, &reloaded), SSSLERR_BAD_CRED_HDL);
    EXPECT_EQ(reloaded, 0);
    EXPECT_EQ(QorSSLReloadCredHdl(cred, 2, nullptr, -1, -1, &reloaded), SSSLERR_FUNC_ARGS);
    // Reports 1 in the output place when the credential was really loaded again; the start value 9
    // rules out a leftover.
    EXPECT_EQ(QorSSLReloadCredHdl(cred, SSSL_RELOAD_UNCONDITIONAL, nullptr, -1, -1, &reloaded), QOR_O_K);
    EXPECT_EQ(reloaded, 1);
    EXPECT_EQ(QorSSLModifyCacheByCredHdl(nullptr, 1, 10, 60), SSSLERR_BAD_CRED_HDL);
    EXPECT_EQ(QorSSLModifyCacheByCredHdl(cred, 1, 10, 60), QOR_O_K);

    // All four places start non-null, so that a null afterwards must come from the call.
    const char *active = "x", *configured = "x", *fallback = "x", *dir = "x";
    // Role 0 is accepted as long as just the directory is asked for. Asking for a name as well
    // needs a real role, as the call with the active name shows.
    EXPECT_EQ(QorSSLGetDefaultCredName(0, nullptr, nullptr, nullptr, &dir), QOR_O_K);
    EXPECT_STREQ(dir, zuvirar_cfg.pse_dir);
    EXPECT_EQ(std::string(dir), PseDir());
    TraceCapture trace(1);
    EXPECT_EQ(QorSSLGetDefaultCredName(0, &active, nullptr, nullptr, &dir), SSSLERR_BAD_ROLE);
    EXPECT_EQ(active, nullptr);
    EXPECT_EQ(dir, nullptr);
    EXPECT_NE(trace.Take().find("QorSSLGetDefaultCredName(role=0) -- invalid role specified!\n"), std::string::npos);
    // Role 4 is refused even for the directory alone, so 0 is a special case and not one of many
    // ignored values.
    EXPECT_EQ(QorSSLGetDefaultCredName(4, nullptr, nullptr, nullptr, &dir), SSSLERR_BAD_ROLE);
    EXPECT_EQ(QorSSLGetDefaultCredName(SSSL_ROLE_SERVER, &active, &configured, &fallback, &dir), QOR_O_K);
    ASSERT_NE(active, nullptr);
    // Searches for the file name instead of comparing, because the active name may carry a
    // directory.
    EXPECT_NE(std::string(active).find("QORSSLS.pse"), std::string::npos) << active;
    EXPECT_EQ(fallback, nullptr); // a server has none
    EXPECT_STREQ(dir, zuvirar_cfg.pse_dir);
}

// Takes the list through adding, flushing, replacing and switching the feature off and on, with a
// search after the steps to see their effect.
TEST_F(SslCredApi, SniBlocklist) {
    EXPECT_EQ(QorSSLSearchSniBlocklist(""), SSSLERR_FUNC_ARGS);
    // One call adds several entries separated by commas, and the blank after the comma is not part
    // of the second entry, or the wildcard search below would fail.
    EXPECT_EQ(QorSSLSetParam(SSSL_PARAM_ADD_SNI_BLOCKLIST, 0, "bad.example, *.worse.example"), QOR_O_K);
    // Letter case and a port are ignored, so BAD.Example:443 finds bad.example. The wildcard
    // covers a.worse.example, and a blank makes a name invalid, which is an error and not a miss.
    const struct {
        const char *host;
        SSSL_RC rc;
    } cases[] = {
        {"bad.example", SSSLRC_SNI_BLOCKLIST_MATCH},
        {"BAD.Example:443", SSSLRC_SNI_BLOCKLIST_MATCH},
        {"a.worse.example", SSSLRC_SNI_BLOCKLIST_MATCH},
        {"good.example", QOR_O_K},
        {"bad example", SSSLERR_BAD_SRVNAME},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QorSSLSearchSniBlocklist(c.host), c.rc) << c.host;
    EXPECT_EQ(QorSSLSetParam(SSSL_PARAM_FLUSH_SNI_BLOCKLIST, 0, nullptr), QOR_O_K);
    EXPECT_EQ(QorSSLSearchSniBlocklist("bad.example"), QOR_O_K);
    // Replacing works on the list just flushed, and leaves one entry for the switch test that
    // follows.
    EXPECT_EQ(QorSSLSetParam(SSSL_PARAM_REPLACE_SNI_BLOCKLIST, 0, "bad.example"), QOR_O_K);
    // While switched off, a search answers that the feature is inactive even for a listed name.
    EXPECT_EQ(QorSSLSetParam(SSSL_PARAM_AUTOMAGIC_SNI, 0, nullptr), QOR_O_K);
    EXPECT_EQ(QorSSLSearchSniBlocklist("bad.example"), SSSLRC_AUTOMAGIC_SNI_INACTIVE);
    // The entry is found again without being added again, so switching off kept the list.
    EXPECT_EQ(QorSSLSetParam(SSSL_PARAM_AUTOMAGIC_SNI, 1, nullptr), QOR_O_K);
    EXPECT_EQ(QorSSLSearchSniBlocklist("bad.example"), SSSLRC_SNI_BLOCKLIST_MATCH);
    EXPECT_EQ(QorSSLSetParam(99, 0, nullptr), SSSLERR_UNKNOWN_PARAM);
}

TEST_F(SslCredApi, BundlesOnServerSessions) {
    // Both credentials come from the same file and differ in role, so the role alone explains why
    // the client one is refused.
    CRED_HDL serverCred = Create(SSSL_ROLE_SERVER), clientCred = Create(SSSL_ROLE_CLIENT);
    ASSERT_NE(serverCred, nullptr);
    ASSERT_NE(clientCred, nullptr);
    CRED_BUNDLE *bundle = nullptr;
    // Both values become -1 on a refused call, which a start value of 5 makes visible.
    int32_t match = 5, lifetime = 5;
    EXPECT_EQ(QorSSLAddCredHdlToCredBundle(clientCred, "a.test", &bundle, &match, &lifetime), SSSLERR_SERVER_ONLY);
    EXPECT_EQ(match, -1);
    EXPECT_EQ(lifetime, -1);
    EXPECT_EQ(bundle, nullptr);
    auto *misaligned = reinterpret_cast<CRED_HDL>(reinterpret_cast<char *>(serverCred) + 2);
    EXPECT_EQ(QorSSLAddCredHdlToCredBundle(misaligned, "a.test", &bundle, &match, &lifetime), SSSLERR_BAD_CRED_HDL);
    EXPECT_EQ(QorSSLAddCredHdlToCredBundle(serverCred, "a.test", nullptr, &match, &lifetime), SSSLERR_FUNC_ARGS);
    // An odd address made for its value alone. The calls have to refuse it before they read
    // through it.
    auto *oddBundle = reinterpret_cast<CRED_BUNDLE *>(reinterpret_cast<char *>(&match) + 1);
    EXPECT_EQ(QorSSLAddCredHdlToCredBundle(serverCred, "a.test", &oddBundle, &match, &lifetime),
              SSSLERR_BAD_CRED_BUNDLE);
    // The bundle pointer is still null here, and the call creates the bundle. A host name in upper
    // case and with a port is accepted.
    ASSERT_EQ(QorSSLAddCredHdlToCredBundle(serverCred, "A.test:443", &bundle, &match, &lifetime), QOR_O_K);
    ASSERT_NE(bundle, nullptr);
    EXPECT_GT(lifetime, 0);
    // The second call extends the existing bundle. The same credential may serve another name, and
    // both result places may be left out.
    ASSERT_EQ(QorSSLAddCredHdlToCredBundle(serverCred, "b.test", &bundle, nullptr, nullptr), QOR_O_K);
    EXPECT_EQ(bundle->count, 2);

    ASSERT_EQ(QorSSLSessionInit(&client_, SSSL_ROLE_CLIENT, 3), QOR_O_K);
    EXPECT_EQ(QorSSLSetSessionCredBundle(client_, bundle), SSSLERR_SERVER_ONLY);
    ASSERT_EQ(QorSSLSessionInit(&server_, SSSL_ROLE_SERVER, 0), QOR_O_K);
    EXPECT_EQ(QorSSLSetSessionCredBundle(server_, oddBundle), SSSLERR_BAD_CRED_BUNDLE);
    EXPECT_EQ(QorSSLSetSessionCredBundle(server_, nullptr), SSSLERR_BAD_CRED_BUNDLE);
    // The refused bundles did not touch the blocking mode; just the successful call changes it
    // from 2 to 1.
    EXPECT_EQ(server_->block_mode, 2);
    ASSERT_EQ(QorSSLSetSessionCredBundle(server_, bundle), QOR_O_K);
    EXPECT_EQ(server_->block_mode, 1);
    EXPECT_EQ(server_->state, 0);
    EXPECT_EQ(server_->cred_bundle, bundle);
    EXPECT_EQ(server_->cred_in_use, nullptr); // chosen during the handshake
    // One use belongs to the owner who created the bundle and one to the session, so neither can
    // free it under the other.
    EXPECT_EQ(bundle->users, 2);

    // A bundle session stays in block mode 1.
    TraceCapture trace(1);
    // The two other modes are refused while the bundle is set, and asking for the mode already in
    // force succeeds.
    EXPECT_EQ(QorSSLSetSessionParam(server_, SSSL_SPARAM_BLOCKING_TYPE, 2, nullptr), SSSLERR_BLOCKMODE_MISMATCH);
    EXPECT_NE(trace.Take().find("  Session is using CredBundle -- OLD Blocking mode impossible!\n"), std::string::npos);
    EXPECT_EQ(QorSSLSetSessionParam(server_, SSSL_SPARAM_BLOCKING_TYPE, 0, nullptr), SSSLERR_BLOCKMODE_MISMATCH);
    EXPECT_EQ(QorSSLSetSessionParam(server_, SSSL_SPARAM_BLOCKING_TYPE, 1, nullptr), QOR_O_K);
    EXPECT_EQ(server_->block_mode, 1);
    // A session without a bundle may switch to mode 1 by this parameter.
    EXPECT_EQ(QorSSLSetSessionParam(client_, SSSL_SPARAM_BLOCKING_TYPE, 1, nullptr), QOR_O_K);
    EXPECT_EQ(client_->block_mode, 1);
    EXPECT_EQ(QorSSLGetSessionParam(server_, 1, nullptr, nullptr), SSSLERR_FUNC_ARGS);

    // Retired by its owner: the session keeps it, a new use is refused.
    // Offering the session the bundle it holds once more releases its use
    // and frees the bundle without touching it afterwards.
    CRED_BUNDLE *owner = bundle;
    // The release nulls the pointer passed in. A second variable is used so that the bundle can
    // still be looked at; it is alive because the session holds the remaining use.
    EXPECT_EQ(QorSSLReleaseCredBundle(&owner), QOR_O_K);
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(bundle->users, 1);
    // A null bundle and a missing place for the bundle pointer are different errors.
    EXPECT_EQ(QorSSLReleaseCredBundle(&owner), SSSLERR_BAD_CRED_BUNDLE);
    EXPECT_EQ(QorSSLReleaseCredBundle(nullptr), SSSLERR_FUNC_ARGS);
    // The local pointer is dangling after this call, so the check below reads the session's field
    // and not the bundle.
    EXPECT_EQ(QorSSLSetSessionCredBundle(server_, bundle), SSSLERR_BAD_CRED_BUNDLE);
    EXPECT_EQ(server_->cred_bundle, nullptr);
}

} // namespace
