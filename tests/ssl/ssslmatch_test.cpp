// Target host names: parsing into labels, certificate name patterns, and
// whole certificates made by openssl, read through the bound library.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "layer_fixture.h"
#include "ssl/ssslname.h"
#include "trace_capture.h"

namespace {
using namespace ssltest;

// Parsing fills a zeroed QORSSL_TARGET from its name field. On success the record owns a copy that
// has to go back through QorISSLFreeTargetName; on failure copy stays null and there is nothing to
// release.
TEST(SsslTargetName, ParsesLabelsWithoutPortAndTrailingDots) {
    // The port goes first and the trailing dots after it, so "A.B.C.:443" becomes "A.B.C." and
    // then "A.B.C" with 3 labels, its case kept. Names that shrink to nothing this way, ":443" and
    // "...", are accepted with 0 labels, while a name that is empty from the start is refused. Ten
    // labels still pass, eleven do not, and an empty label in front or in the middle is an error.
    struct Case {
        const char *name;
        SSSL_RC rc;
        const char *copy;
        int labels;
    } cases[] = {
        {"A.B.C.:443", 0, "A.B.C", 3},
        {"host", 0, "host", 1},
        {"a.b.c.d.e.f.g.h.i.j", 0, "a.b.c.d.e.f.g.h.i.j", 10},
        {":443", 0, "", 0},
        {"...", 0, "", 0},
        {"a.b.c.d.e.f.g.h.i.j.k", SSSLERR_BAD_TARGET_NAME, nullptr, 0},
        {".a.b", SSSLERR_BAD_TARGET_NAME, nullptr, 0},
        {"a..b", SSSLERR_BAD_TARGET_NAME, nullptr, 0},
        {"h\xc3\xa9.example", SSSLERR_BAD_TARGET_NAME, nullptr, 0},
        {"", SSSLERR_BAD_TARGET_NAME, nullptr, 0},
    };
    for (const Case &c : cases) {
        QORSSL_TARGET t{};
        t.name = c.name;
        ASSERT_EQ(QorISSLParseTargetName(&t), c.rc) << c.name;
        if (c.rc != 0) {
            EXPECT_EQ(t.copy, nullptr) << c.name;
            continue;
        }
        EXPECT_STREQ(t.copy, c.copy);
        // The length belongs to the shortened copy, not to the name passed in: 5 for "A.B.C.:443".
        EXPECT_EQ(t.len, std::strlen(c.copy));
        EXPECT_EQ(t.labels, c.labels) << c.name;
        QorISSLFreeTargetName(&t);
    }
    QORSSL_TARGET t{};
    EXPECT_EQ(QorISSLParseTargetName(&t), SSSLERR_BAD_TARGET_NAME); // no name
    // These two lengths sit on either side of the limit: 255 characters parse, even as one single
    // label, and 256 are refused. The record can be used again because its earlier copy was
    // released, or never made.
    std::string longest(255, 'a'), tooLong(256, 'a');
    t.name = longest.c_str();
    EXPECT_EQ(QorISSLParseTargetName(&t), 0);
    EXPECT_EQ(t.labels, 1);
    QorISSLFreeTargetName(&t);
    t.name = tooLong.c_str();
    EXPECT_EQ(QorISSLParseTargetName(&t), SSSLERR_BAD_TARGET_NAME);
}

// Takes one target through the whole cycle of parse, match and free, and returns the matcher's
// answer. The target itself has to be valid, since a parse error is reported here as a test
// failure and not returned. The prefix ends in an opening quote because the matcher puts it
// directly before the pattern in its trace line, which OutcomesAreTraced compares literally.
SSSL_RC Match(const char *target, const char *pattern) {
    QORSSL_TARGET t{};
    t.name = target;
    EXPECT_EQ(QorISSLParseTargetName(&t), 0) << target;
    SSSL_RC rc = QorISSLMatchTargetName(&t, "dNSName=\"", pattern);
    QorISSLFreeTargetName(&t);
    return rc;
}

TEST(SsslTargetName, TailExactAndWildcardPatterns) {
    constexpr SSSL_RC NO = SSSLERR_SERVER_CERT_MISMATCH;
    // A '*' stands for characters inside one label, possibly none: "w*z.b.c" accepts "wz.b.c", but
    // "*.b.c" refuses "x.a.b.c". It may stand in a later label as long as two more follow, as in
    // "a.*.c.d". A pattern with a leading dot compares the tail instead, so ".b.c" accepts any
    // depth, "x.a.b.c" included, yet needs something in front and refuses "b.c" itself.
    struct Case {
        const char *pattern, *target;
        SSSL_RC rc;
    } cases[] = {
        {"*.b.c", "a.b.c", 0},
        {"*.b.c", "A.B.C:443", 0},
        {"*.B.C", "a.b.c", 0},
        {"*.b.c", "b.c", NO},
        {"*.b.c", "x.a.b.c", NO},
        {"*.b.c", "a.b.d", NO},
        {"*.b.c.", "a.b.c", 0}, // a trailing dot names the same host
        {"w*.b.c", "wxy.b.c", 0},
        {"w*z.b.c", "wz.b.c", 0},
        {"w*.b.c", "xy.b.c", NO},
        {"*y.b.c", "wxy.b.c", 0},
        {"*.c", "a.c", NO},     // too few labels
        {"a.*.c", "a.b.c", NO}, // '*' not in front of the last two labels
        {"*.*.b.c", "a.a.b.c", NO},
        {"a*.b.c.d", "ab.b.c.d", 0},
        {"a.*.c.d", "a.b.c.d", 0},
        {"abc*.b.c", "x.b.c", NO},  // prefix longer than the target label
        {"*_x.b.c", "a_x.b.c", NO}, // rogue characters reject a wildcard
        {"* .b.c", "a .b.c", NO},
        {"a_b.c", "a_b.c", 0}, // an exact pattern is simply compared
        {"a b.c", "a b.c", 0},
        {"Host.Example", "host.example", 0},
        {"host.example", "host.example.org", NO},
        {".b.c", "a.b.c", 0},
        {".b.c", "x.a.b.c", 0},
        {".B.C", "a.b.c", 0},
        {".b.c", "b.c", NO},
        {"", "a.b.c", NO},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Match(c.target, c.pattern), c.rc) << c.pattern << " against " << c.target;
    QORSSL_TARGET t{};
    t.name = "a.b.c";
    ASSERT_EQ(QorISSLParseTargetName(&t), 0);
    // A certificate entry without text is an ordinary mismatch, not an error of its own.
    EXPECT_EQ(QorISSLMatchTargetName(&t, "", nullptr), SSSLERR_SERVER_CERT_MISMATCH);
    // 252 letters and ".b.c" make 256 characters, one more than the longest name a target can
    // have, and the answer is again a plain mismatch.
    EXPECT_EQ(QorISSLMatchTargetName(&t, "", (std::string(252, 'a') + ".b.c").c_str()), SSSLERR_SERVER_CERT_MISMATCH);
    QorISSLFreeTargetName(&t);
}

TEST(SsslTargetName, OutcomesAreTraced) {
    TraceCapture trc(2);
    EXPECT_EQ(Match("A.b.c:443", "*.b.c"), 0);
    EXPECT_EQ(Match("b.c", ".b.c"), SSSLERR_SERVER_CERT_MISMATCH);
    EXPECT_EQ(Match("a_x.b.c", "*_x.b.c"), SSSLERR_SERVER_CERT_MISMATCH);
    std::string text = trc.Take();
    // The trace shows the parsed copy: the port is gone but the capital A remains, although the
    // comparison ignored case.
    EXPECT_NE(text.find("  MatchTargetName(\"A.b.c\", dNSName=\"*.b.c\") == WILDCARD match\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("  MatchTargetName(\"b.c\", dNSName=\".b.c\") MISmatch\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Ignoring rogue Hostname pattern in server cert: \"*_x.b.c\"\n"), std::string::npos) << text;
}

TEST(SsslTargetName, AddressTargets) {
    // Sixteen bytes are needed for an IPv6 address; an IPv4 address fills the first four, in
    // network order, as the memcmp below expects. The result is the address family, or 0 when the
    // text is no address and has to be treated as a host name.
    uint8_t addr[16];
    EXPECT_EQ(QorISSLTargetAddress("::1", addr), AF_INET6);
    EXPECT_EQ(addr[15], 1);
    EXPECT_EQ(QorISSLTargetAddress("[2001:db8::1]:443", addr), AF_INET6);
    EXPECT_EQ(QorISSLTargetAddress("127.0.0.1:443", addr), AF_INET);
    EXPECT_EQ(std::memcmp(addr, "\x7f\0\0\x01", 4), 0);
    // Near misses must not pass as addresses: too few or too many IPv4 parts, an unclosed or empty
    // bracket, and a stray character after a valid IPv6 address.
    for (const char *name : {"localhost", "1.2.3", "[::1", "1.2.3.4.5", "2001:db8::1x", "[]"})
        EXPECT_EQ(QorISSLTargetAddress(name, addr), 0) << name;
}

// Server certificates with chosen names, each in its own key store, read
// back through a server credential of the bound library.
class SsslCertNames : public ::testing::Test {
  protected:
    void SetUp() override {
        qorssl_init_params p = Params(SSSL_UF_NO_DEFAULT_CRED);
        ASSERT_EQ(QorSSLInit(0, &p, nullptr), QOR_O_K);
    }
    void TearDown() override { QorSSLDone(); }

    // A key store whose certificate has the subject and, when not empty,
    // the alternative names (openssl's "DNS:a,IP:b" form).
    std::string Store(const std::string &name, const std::string &subject, const std::string &sans) {
        // The strings are pasted into a shell command, so subject and sans must not contain a
        // single quote and name has to be a plain word, as it is not quoted at all. The key is
        // written without encryption so that the second openssl call can read it unprompted, and
        // the key store gets an empty password. The steps are chained with &&, so one failing step
        // makes the whole command fail.
        std::string cmd = "cd '" + dir_.path() +
                          "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + name +
                          ".key -out " + name + ".crt -subj '" + subject + "' -days 30" +
                          (sans.empty() ? "" : " -addext 'subjectAltName=" + sans + "'") +
                          " 2>/dev/null && openssl pkcs12 -export -inkey " + name + ".key -in " + name + ".crt -out " +
                          name + ".pse -passout pass:";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return dir_.path() + "/" + name + ".pse";
    }
    // The server credential of a key store and its own certificate.
    VkCertificate *Cert(const std::string &pse, CRED_HDL *cred) {
        EXPECT_EQ(qorssl_provider->CreateCredHdl(pse.c_str(), SSSL_ROLE_SERVER, nullptr, -1, -1, cred), QOR_O_K);
        if (*cred == nullptr)
            return nullptr;
        xSSL_CTX *ctx = (*cred)->ctx;
        VkCertificate *cert = nullptr;
        int32_t secs;
        // The lifetime check is called for its last output, the credential's own certificate; the
        // seconds are required by the call but not used here.
        EXPECT_EQ(ctx->ops->check_lifetime(ctx->lib_ctx, SSSL_ROLE_SERVER, pse.c_str(), &secs, &cert), QOR_O_K);
        return cert;
    }
    testsupport::ScratchDir dir_;
};

TEST_F(SsslCertNames, AlternativeNamesCommonNamesAndAddresses) {
    constexpr SSSL_RC NO = SSSLERR_SERVER_CERT_MISMATCH;
    struct Case {
        const char *store, *subject, *sans, *target;
        SSSL_RC rc;
    } cases[] = {
        {"san", "/CN=localhost", "DNS:other.test,DNS:*.wild.test", "other.test", 0},
        {"san", "/CN=localhost", "DNS:other.test,DNS:*.wild.test", "a.wild.test:443", 0},
        {"san", "/CN=localhost", "DNS:other.test,DNS:*.wild.test", "wild.test", NO},
        // The common name does not count beside alternative names.
        {"san", "/CN=localhost", "DNS:other.test,DNS:*.wild.test", "localhost", NO},
        {"cn", "/O=Test/CN=Localhost", "", "localhost", 0},
        {"cn", "/O=Test/CN=Localhost", "", "other.test", NO},
        {"cn", "/O=Test/CN=Localhost", "", ".bad..target", SSSLERR_BAD_TARGET_NAME},
        {"ip", "/CN=::1", "IP:::1,IP:127.0.0.1,DNS:name.test", "::1", 0},
        {"ip", "/CN=::1", "IP:::1,IP:127.0.0.1,DNS:name.test", "0:0::0:1", 0},
        {"ip", "/CN=::1", "IP:::1,IP:127.0.0.1,DNS:name.test", "[::1]:443", 0},
        {"ip", "/CN=::1", "IP:::1,IP:127.0.0.1,DNS:name.test", "127.0.0.1:443", 0},
        {"ip", "/CN=::1", "IP:::1,IP:127.0.0.1,DNS:name.test", "::2", NO},
        {"ip", "/CN=::1", "IP:::1,IP:127.0.0.1,DNS:name.test", "name.test", 0},
        // Addresses are never compared with names or common names.
        {"ipname", "/CN=::1", "DNS:1,DNS:127.0.0.1", "::1", NO},
        {"ipname", "/CN=::1", "DNS:1,DNS:127.0.0.1", "127.0.0.1", NO},
        {"ipcn", "/CN=::1", "", "::1", NO},
        {"ipcn", "/CN=::1", "", "2001:db8::1", NO},
        // An address entry alone still hides the common name.
        {"ipcnname", "/CN=host.test", "IP:10.0.0.1", "host.test", NO},
        {"ipcnname", "/CN=host.test", "IP:10.0.0.1", "10.0.0.1", 0},
    };
    std::string made;
    std::string pse;
    CRED_HDL cred = nullptr;
    VkCertificate *cert = nullptr;
    for (const Case &c : cases) {
        // A store is made only when the name differs from the row before, since running openssl is
        // slow. Rows that share a store therefore have to stay together and repeat the same
        // subject and sans: those of the later rows are never read.
        if (made != c.store) {
            made = c.store;
            pse = Store(c.store, c.subject, c.sans);
            cert = Cert(pse, &cred);
            ASSERT_NE(cert, nullptr) << c.store;
        }
        // No session is passed, so the return code is all there is to check. Address targets are
        // compared by value, which is why "0:0::0:1" and "[::1]:443" both find the entry for ::1.
        EXPECT_EQ(zuvirar_MatchServerNameToCert(nullptr, cert, c.target), c.rc) << c.store << " with " << c.target;
    }
    // The context's own match answers 1, 0, or -1 when it cannot tell.
    xSSL_CTX *ctx = cred->ctx;
    int32_t match = 7, secs = 0;
    EXPECT_EQ(ctx->ops->match_server_name(ctx->lib_ctx, SSSL_ROLE_SERVER, pse.c_str(), "host.test", &match, &secs), 0);
    EXPECT_EQ(match, 0);
    EXPECT_GT(secs, 0);
    EXPECT_EQ(ctx->ops->match_server_name(ctx->lib_ctx, SSSL_ROLE_SERVER, pse.c_str(), "10.0.0.1", &match, &secs), 0);
    EXPECT_EQ(match, 1);
    // An unusable target does not make the call fail: it still returns 0 and reports -1 through
    // match.
    EXPECT_EQ(ctx->ops->match_server_name(ctx->lib_ctx, SSSL_ROLE_SERVER, pse.c_str(), "a..b", &match, &secs), 0);
    EXPECT_EQ(match, -1);
}

TEST_F(SsslCertNames, MismatchFillsTheDetailText) {
    CRED_HDL cred = nullptr;
    std::string longName(300, 'x'), longSubject;
    // Five units of 64 characters, "/OU=" included, give 320, enough to push the subject past the
    // 256 that are shown.
    for (char c : {'a', 'b', 'c', 'd', 'e'})
        longSubject += "/OU=" + std::string(60, c);
    longSubject += "/CN=other.test";
    VkCertificate *cert = Cert(Store("detail", longSubject, "DNS:other.test"), &cred);
    ASSERT_NE(cert, nullptr);
    SSSL_HDL hdl = nullptr;
    ASSERT_EQ(QorSSLSessionInit(&hdl, SSSL_ROLE_ANON_CLIENT, 4), QOR_O_K);
    TraceCapture trc(2);
    EXPECT_EQ(zuvirar_MatchServerNameToCert(hdl, cert, "LocalHost:443"), SSSLERR_SERVER_CERT_MISMATCH);
    ASSERT_NE(hdl->detail_text, nullptr);
    std::string detail(hdl->detail_text, hdl->detail_len);
    // Searching backwards from position 0 can find the text only at the very start, so this is a
    // prefix test. Unlike the trace, the detail text shows the target as the caller gave it, with
    // its port.
    EXPECT_EQ(detail.rfind("  (did not send TLSextSNI)\n  TargetHostname     = \"LocalHost:443\"\n"
                           "  ServerCert.subject = <",
                           0),
              0u)
        << detail;
    // The subject is cut at 256 characters and marked.
    size_t subject = detail.find("  ServerCert.subject = <");
    // 24 is the length of the label up to and including "<"; after it come 256 characters of the
    // subject and then the mark.
    EXPECT_EQ(detail.substr(subject + 24 + 256, 5), "...>\n") << detail;
    EXPECT_NE(detail.find("  ServerCert.SANs    = dNSName=other.test\n"), std::string::npos) << detail;
    // The text buffer holds 2560 bytes in all, so the room left and the length used have to add up
    // to that.
    EXPECT_EQ(hdl->detail_room, 2560 - hdl->detail_len);
    std::string trace = trc.Take();
    EXPECT_NE(trace.find("  Subject Alt Names: dNSName=other.test\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("  MatchTargetName(\"LocalHost\", dNSName=\"other.test\") MISmatch\n"), std::string::npos)
        << trace;
    // A caller's server name and a long target are shown, cut alike.
    auto *ps = static_cast<ZUVIRAR_SESSION *>(hdl->provider_session);
    ASSERT_NE(ps, nullptr);
    ps->sni_name = strdup("sni.test");
    // Without its port this name still has 300 characters, over the limit of 255, so it fails in
    // parsing. The 250 characters of the next target are valid and get as far as a mismatch.
    EXPECT_EQ(zuvirar_MatchServerNameToCert(hdl, cert, (longName + ":1").c_str()), SSSLERR_BAD_TARGET_NAME);
    std::string target(250, 'x');
    EXPECT_EQ(zuvirar_MatchServerNameToCert(hdl, cert, target.c_str()), SSSLERR_SERVER_CERT_MISMATCH);
    detail.assign(hdl->detail_text, hdl->detail_len);
    // The new text has to stand at the start: a second mismatch on the same session replaces the
    // first one's detail and does not append to it.
    EXPECT_EQ(detail.rfind("  TLSextSNI srv_name = \"sni.test\"\n  TargetHostname     = \"" + target + "\"\n", 0), 0u)
        << detail;
    EXPECT_EQ(QorSSLSessionDone(&hdl), QOR_O_K);
}

} // namespace
