// SSL contexts without a peer: protocol flags, cipher texts and listings,
// the own certificate's lifetime, PSEs by file, PIN file and memory.
#include "provider/tls_peer.h"

#include <sys/stat.h>

#include <set>

using namespace providertest;

namespace {

// Checks settings and PSE loading without any handshake: the connections here get descriptor -1
// and are only configured and read back. SuiteNames turns suite pointers into names, so that
// ContextSuites and ConnectionSuites can show whether a connection still has its context's list or
// its own. PseError tries one PSE on a throwaway context and returns 0 or the error, which lets
// the PSE test walk a file or memory PSE through its states one line at a time. The order of those
// lines matters, as each state builds on the one before.
std::vector<std::string> SuiteNames(const VkCipherSuite **suites, int32_t count) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < count; i++) {
        const char *name = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(QORCR(SSL_CIPHER_SUITE_get_name_info)(suites[i], &name, &length), 1);
        names.emplace_back(name, length);
    }
    return names;
}

// count goes in as the room in the array and is then the number of entries SuiteNames walks. The
// suite pointers are not freed here.
std::vector<std::string> ContextSuites(VkSslCtx *ctx) {
    const VkCipherSuite *suites[64];
    int32_t count = 64;
    EXPECT_EQ(QORCR(SSL_CTX_get_default_cipher_suites)(ctx, suites, &count), 1);
    return SuiteNames(suites, count);
}

std::vector<std::string> ConnectionSuites(VkSsl *ssl) {
    const VkCipherSuite *suites[64];
    int32_t count = 64;
    EXPECT_EQ(QORCR(SSL_get_cipher_suites)(ssl, suites, &count), 1);
    return SuiteNames(suites, count);
}

// The error is fetched before SSL_CTX_free, the next library call. Every call uses a new context,
// so nothing opened by an earlier try is left in it.
uint32_t PseError(const std::string &pse) {
    VkSslCtx *ctx = Context(VKL_CTX_CLIENT, "");
    int32_t r = QORCR(SSL_CTX_set_default_pse_by_name)(ctx, pse.c_str(), nullptr, 0, 0);
    uint32_t error = r == 1 ? 0 : LastError();
    QORCR(SSL_CTX_free)(ctx);
    return error;
}

} // namespace

TEST(ProviderTlsContext, FlagsAndCipherTexts) {
    VkSslCtx *ctx = Context(VKL_CTX_SERVER, "server.p12", 901);
    uint32_t flags = 0;
    ASSERT_EQ(QORCR(SSL_CTX_get_protocol_version_flags)(ctx, &flags), 1);
    EXPECT_EQ(flags, 901u);
    EXPECT_EQ(QORCR(SSL_CTX_set_default_cipher_suites)(ctx, "NOSUCH"), 0);
    // A known suite part doesn't rescue the text: an unknown group after the double colon makes
    // the whole call fail.
    EXPECT_EQ(QORCR(SSL_CTX_set_default_cipher_suites)(ctx, "PFS:HIGH::EC_NOSUCH"), 0);
    EXPECT_EQ(QORCR(SSL_CTX_set_default_cipher_suites)(ctx, "PFS:eNULL"), 0); // nothing left
    ASSERT_EQ(QORCR(SSL_CTX_set_default_cipher_suites)(ctx, "PFS:HIGH::EC_X25519:EC_P256:EC_HIGH"), 1);
    std::vector<std::string> defaults = ContextSuites(ctx);
    // An empty list would pass the loop below without a single check.
    ASSERT_FALSE(defaults.empty());
    for (const std::string &name : defaults)
        EXPECT_TRUE(name.rfind("TLS_ECDHE_", 0) == 0 || name.rfind("TLS_DHE_", 0) == 0) << name;
    // IANA names and exclusions.
    ASSERT_EQ(QORCR(SSL_CTX_set_default_cipher_suites)(
                  ctx, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256:ECDHE-RSA-AES256-GCM-SHA384:!AES256"),
              1);
    // The text mixes an IANA name with an OpenSSL one. !AES256 removes the second suite, which
    // leaves just the AES-128 one.
    EXPECT_EQ(ContextSuites(ctx), std::vector<std::string>{"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"});

    // A connection's own suites and versions leave the context and its other
    // connections alone.
    ASSERT_EQ(QORCR(SSL_CTX_set_default_cipher_suites)(ctx, "PFS:HIGH"), 1);
    VkSsl *one = Connection(ctx, 0, -1);
    VkSsl *other = Connection(ctx, 0, -1);
    // Without PFS, HIGH also admits plain RSA key exchange. The TLS_RSA_ suite looked for below
    // can't come from the context's PFS:HIGH, so finding it proves that the connection's own list
    // is in force.
    ASSERT_EQ(QORCR(SSL_set_cipher_suites)(one, "HIGH"), 1);
    ASSERT_EQ(QORCR(SSL_set_protocol_version_flags)(one, 0x220), 1);
    std::vector<std::string> mine = ConnectionSuites(one);
    EXPECT_NE(std::find(mine.begin(), mine.end(), "TLS_RSA_WITH_AES_256_GCM_SHA384"), mine.end());
    EXPECT_EQ(ConnectionSuites(other), ContextSuites(ctx));
    QORCR(SSL_get_protocol_version_flags)(one, &flags);
    EXPECT_EQ(flags, 0x220u);
    QORCR(SSL_get_protocol_version_flags)(other, &flags);
    EXPECT_EQ(flags, 901u);
    // Room for a single suite: the call still has to return 1, and the key size check needs no
    // more.
    const VkCipherSuite *suites[1];
    int32_t count = 1;
    ASSERT_EQ(QORCR(SSL_get_cipher_suites)(one, suites, &count), 1);
    int32_t bits = 0;
    ASSERT_EQ(QORCR(SSL_CIPHER_SUITE_get_sym_key_size)(suites[0], &bits), 1);
    EXPECT_GE(bits, 128);
    QORCR(SSL_free)(one);
    QORCR(SSL_free)(other);
    QORCR(SSL_CTX_free)(ctx);

    VkSslCtx *bad = nullptr;
    EXPECT_EQ(QORCR(SSL_CTX_new)(&bad, 515, 4), 0);
    EXPECT_EQ(LastError(), VKL_ERR_GENERAL);
    EXPECT_EQ(bad, nullptr);
}

TEST(ProviderTlsContext, OwnCertificateLifetime) {
    struct Case {
        const char *pse;
        int32_t expected; // 1: the seconds until the end of server.pem
    } cases[] = {{"server.p12", 1}, {"expired.p12", 0}, {"future.p12", -2}};
    ShellResult end = Sh(Pki(""), "date -d \"$(openssl x509 -in server.pem -noout -enddate | cut -d= -f2)\" +%s");
    long endSeconds = std::stol(end.out);
    for (const Case &c : cases) {
        VkSslCtx *ctx = Context(VKL_CTX_SERVER, c.pse);
        VkCertificate *cert = nullptr;
        // A start value that no case expects, so an output left unwritten is noticed.
        int32_t seconds = 99;
        const char *notAfter = nullptr;
        ASSERT_EQ(QORCR(SSL_CTX_get_default_pse_cert)(ctx, -1, &cert, &seconds, &notAfter), 1) << c.pse;
        ASSERT_NE(cert, nullptr);
        // 1 is only a marker here and is never compared with seconds; 0 is the answer for an
        // expired certificate and -2 for one not yet valid. The tolerance of 2 covers the clock
        // moving on between the library's reading and time().
        if (c.expected == 1)
            EXPECT_NEAR(seconds, endSeconds - time(nullptr), 2) << c.pse;
        else
            EXPECT_EQ(seconds, c.expected) << c.pse;
        EXPECT_NE(notAfter, nullptr);
        QORCR(SSL_CTX_free)(ctx);
    }
}

TEST(ProviderTlsContext, PseByFilePinFileAndMemory) {
    EXPECT_EQ(PseError(Pki("no-such.p12")), VKL_ERR_PSE_NOT_FOUND);
    EXPECT_EQ(PseError(Pki("tls-root.cnf")), VKL_ERR_GENERAL); // not a PSE
    EXPECT_EQ(PseError(Pki("server.p12")), 0u);

    // A protected PSE opens with the PIN of its line in SECUDIR's PIN file,
    // and only while that file is private.
    testsupport::ScratchDir dir;
    // Has to come before the first try with pinned.p12: the new directory holds no PIN file yet,
    // hence the PIN error.
    ASSERT_EQ(QORCR(qorcr_set_secudir)(dir.path().c_str()), 0);
    EXPECT_EQ(PseError(Pki("pinned.p12")), VKL_ERR_PSE_PIN_REQUIRED);
    // The PIN file is written with the resolved absolute path. The line for another PSE in front
    // of it shows that the PIN is picked by path and not by position.
    char real[PATH_MAX];
    ASSERT_NE(realpath(Pki("pinned.p12").c_str(), real), nullptr);
    dir.Write("pse-pins", "/elsewhere/x.pse\t1\n" + std::string(real) + "\t4321\n");
    chmod((dir / "pse-pins").c_str(), 0600);
    EXPECT_EQ(PseError(Pki("pinned.p12")), 0u);
    // Only the mode changes, not the content: once group and others may read the file, the result
    // is the same as with no PIN file.
    chmod((dir / "pse-pins").c_str(), 0644);
    EXPECT_EQ(PseError(Pki("pinned.p12")), VKL_ERR_PSE_PIN_REQUIRED);

    // In memory: usable once loaded, gone after deletion.
    char *name = nullptr;
    ASSERT_EQ(QORCR(qor_create_memory_PSE)(&name), 0);
    ASSERT_EQ(std::string(name).rfind("#_MemPSE_#", 0), 0u) << name;
    std::string bytes = ReadFile(Pki("server.p12"));
    // A created but empty memory PSE gives a different error from a deleted one, which is not
    // found at all.
    EXPECT_EQ(PseError(name), VKL_ERR_GENERAL); // nothing loaded yet
    ASSERT_EQ(QORCR(qor_load_memory_PSE)(name, reinterpret_cast<const unsigned char *>(bytes.data()),
                                         static_cast<uint32_t>(bytes.size())),
              0);
    EXPECT_EQ(PseError(name), 0u);
    ASSERT_EQ(QORCR(qor_delete_memory_PSE)(name), 0);
    EXPECT_EQ(PseError(name), VKL_ERR_PSE_NOT_FOUND);
    QORCR(aux_free_String)(&name);
}

TEST(ProviderTlsContext, CertificateEntryLists) {
    VkSslCtx *ctx = Context(VKL_CTX_SERVER, "server.p12");
    VkCertificate *cert = nullptr;
    int32_t seconds = 0;
    ASSERT_EQ(QORCR(SSL_CTX_get_default_pse_cert)(ctx, -1, &cert, &seconds, nullptr), 1);
    struct Want {
        int32_t kind;
        std::vector<std::pair<std::string, std::string>> entries; // id hex, value
    } wants[] = {
        {VKL_ENTRIES_SUBJECT, {{"550406", "DE"}, {"55040a", "Test"}, {"550403", "localhost"}}},
        {VKL_ENTRIES_ALT_NAMES, {{"551d1102", "localhost"}, {"551d1107", "127.0.0.1"}, {"551d1107", "::1"}}},
    };
    for (const Want &w : wants) {
        VkCertEntry *list = nullptr;
        ASSERT_EQ(QORCR(qorsecu_create_CertEntryList)(cert, w.kind, &list), 0);
        std::vector<std::pair<std::string, std::string>> got;
        for (VkCertEntry *e = list; e; e = e->next) {
            std::string id;
            for (uint32_t i = 0; i < e->id.length; i++) {
                char hex[3];
                snprintf(hex, sizeof hex, "%02x", e->id.bytes[i]);
                id += hex;
            }
            got.emplace_back(id, std::string(e->value, e->valueLength));
        }
        // Compares whole vectors, so order and repeated ids count too, such as the two IP
        // addresses.
        EXPECT_EQ(got, w.entries) << w.kind;
        char *text = QORCR(qorsecu_sprint_CertEntryList)(list);
        // A null text becomes an empty string and fails the check instead of crashing the test.
        // Both lists contain localhost.
        EXPECT_NE(std::string(text ? text : "").find("localhost"), std::string::npos);
        QORCR(aux_free_String)(&text);
        QORCR(qorsecu_free_CertEntryList)(&list);
        EXPECT_EQ(list, nullptr);
    }
    // The DER encoding and names for the SSL layer's comparisons.
    VkOctetString *der = QORCR(e_Certificate)(cert);
    ASSERT_NE(der, nullptr);
    // DER may contain zero bytes, so the string is built with its length.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(der->bytes), der->length),
              Sh(Pki(""), "openssl x509 -in server.pem -outform DER").out);
    QORCR(aux_free_OctetString)(&der);
    EXPECT_NE(
        QORCR(aux_cmp_DName)(QORCR(aux_get_subject_of_Certificate)(cert), QORCR(aux_get_issuer_of_Certificate)(cert)),
        0);
    // Comes last because cert was obtained from this context and is used up to here.
    QORCR(SSL_CTX_free)(ctx);
}
