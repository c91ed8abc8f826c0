// The provider's view of a connection for its traces and peer queries:
// protocol versions, the cipher suite in use, the CA names of a
// certificate request and the suites of both sides.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ssl/ssslbind.h"
#include "ssl/ssslcred.h"
#include "ssl/ssslsecu.h"

namespace {

// Reads protocol versions, cipher suites and certificate authority names from a connection through
// library entry points looked up with ZUVIRAR_FN. The two query functions fill the caller's
// outputs and set them to defaults first, so a failure leaves known values. The trace functions
// compare ct_level with the requested level before asking the library anything, so an untraced
// connection costs no query. Each function stands alone and keeps no state between calls.
constexpr SSSL_RC PEER_INFO_FAILED = -19;
constexpr size_t SUITES_TEXT_SIZE = 1024;
constexpr int32_t SUITES_LISTED = 64;

} // namespace

void zuvirar_get_protocol_versions(const ZUVIRAR_SESSION *ps, uint32_t *first, const char **first_text,
                                   uint32_t *second, const char **second_text) {
    *first = *second = 0;
    *first_text = *second_text = "v?.?";
    auto get = ZUVIRAR_FN(SSL_get_protocol_version_numbers);
    // The tests run left to right, so the library is called only with a usable connection. The
    // numbers are zeroed again on failure because the call may already have written one of them.
    if (get == nullptr || ps == nullptr || ps->ssl == nullptr || get(ps->ssl, first, second) != 1) {
        *first = *second = 0;
        return;
    }
    *first_text = QorISSLProtoVersString(static_cast<int>(*first));
    *second_text = QorISSLProtoVersString(static_cast<int>(*second));
}

// Gets the suite object first, then its name, then its number. Only the first two steps can end in
// PEER_INFO_FAILED; without a number the call goes on and *id stays 0.
SSSL_RC zuvirar_cur_cipher_suite(const char *caller, const ZUVIRAR_SESSION *ps, int quiet, char **name, uint32_t *id) {
    *name = nullptr;
    *id = 0;
    const VkCipherSuite *suite = nullptr;
    const char *text = nullptr;
    uint32_t len = 0;
    if (ps == nullptr || ps->ssl == nullptr)
        return PEER_INFO_FAILED;
    const char *failed = nullptr;
    if (ZUVIRAR_FN(SSL_get_cipher_suite_used)(ps->ssl, &suite) != 1 || suite == nullptr)
        failed = "SSL_get_cipher_suite_used";
    else if (ZUVIRAR_FN(SSL_CIPHER_SUITE_get_name_info)(suite, &text, &len) != 1 || text == nullptr)
        failed = "SSL_CIPHER_SUITE_get_name_info";
    if (failed != nullptr) {
        // A quiet caller gets no trace line, but the library's error is still released.
        if (quiet)
            ZUVIRAR_FN(aux_free_error)();
        else
            zuvirar_LibErrTrace(caller, failed);
        return PEER_INFO_FAILED;
    }
    auto getId = ZUVIRAR_FN(SSL_get_cipher_suite_used_id);
    uint8_t bytes[4] = {};
    uint32_t idLen = sizeof bytes;
    // The number is taken from the last two bytes, high byte first: both 13 01 and 00 00 13 01
    // (hex) give 0x1301. A length outside 2 to 4 would index outside bytes, so it is ignored.
    if (getId != nullptr && getId(ps->ssl, bytes, &idLen) == 1 && idLen >= 2 && idLen <= sizeof bytes)
        *id = static_cast<uint32_t>(bytes[idLen - 2]) << 8 | bytes[idLen - 1];
    return QorISSLCopyStringB7(caller, text, nullptr, len, 0, name, nullptr);
}

// Serves the trace only, so every path returns QOR_O_K, even a failed query.
SSSL_RC zuvirar_ShowCaDNames(const ZUVIRAR_SESSION *ps, int level, int renego) {
    auto get = ZUVIRAR_FN(SSL_get_certificate_request_ca_dnames);
    if (ct_level < level || get == nullptr || ps == nullptr || ps->ssl == nullptr)
        return QOR_O_K;
    char **names = nullptr;
    int32_t count = 0;
    if (get(ps->ssl, &names, &count) != 1) {
        // The error code has to be read before aux_free_error below releases the error.
        if (ZUVIRAR_FN(th_last_error)() == VKL_ERR_NO_CERT_REQUEST)
            QorISSLTrc(level, "  (No certificate request received from Server)\n");
        ZUVIRAR_FN(aux_free_error)();
        return QOR_O_K;
    }
    QorISSLTrc(level, "  Server's List of trusted CAs (from %s CertRequest message):\n", renego ? "renego" : "initial");
    for (int32_t i = 0; i < count; i++) {
        if (names[i] == nullptr || names[i][0] == '\0')
            QorISSLTrc(level, "    #%-2d HUH!? -- EMPTY DNAME\n", i + 1);
        else
            QorISSLTrc(level, "    #%-2d \"%.512s\"\n", i + 1, names[i]);
    }
    // Only the array itself is released, and only after the loop has printed the names it points
    // to.
    if (names != nullptr)
        ZUVIRAR_FN(aux_free)(names);
    return QOR_O_K;
}

void zuvirar_show_client_cipher_suites(const ZUVIRAR_SESSION *ps, const char *caller, int level) {
    if (ct_level < level || ps == nullptr || ps->ssl == nullptr)
        return;
    char text[SUITES_TEXT_SIZE] = "";
    // The size passed leaves out the last byte, which the initialiser set to zero, so a list
    // filling all 1023 bytes still ends in a NUL.
    int32_t len = sizeof text - 1;
    if (ZUVIRAR_FN(SSL_get_cipher_suites_peer)(ps->ssl, text, &len) != 1) {
        zuvirar_LibErrTrace(caller, "SSL_get_cipher_suites_peer");
        return;
    }
    QorISSLTrc(level, "  Client-offered Ciphersuites: \"%.1024s\"\n", text);
}

void zuvirar_show_ssl_cipher_suites(VkSsl *ssl, const char *caller, int level) {
    if (ct_level < level || ssl == nullptr)
        return;
    const VkCipherSuite *suites[SUITES_LISTED];
    // Goes in as the room in suites and comes back as the number of entries; the loop below checks
    // both limits.
    int32_t count = SUITES_LISTED;
    if (ZUVIRAR_FN(SSL_get_cipher_suites)(ssl, suites, &count) != 1) {
        zuvirar_LibErrTrace(caller, "SSL_get_cipher_suites");
        return;
    }
    char text[SUITES_TEXT_SIZE] = "";
    size_t pos = 0;
    for (int32_t i = 0; i < count && i < SUITES_LISTED; i++) {
        const char *name = nullptr;
        uint32_t len = 0;
        if (ZUVIRAR_FN(SSL_CIPHER_SUITE_get_name_info)(suites[i], &name, &len) != 1 || name == nullptr)
            continue;
        size_t need = len + (pos > 0 ? 1 : 0);
        // Keeps a byte for the NUL. At pos 1000 a 22-character name needs 23 with its colon and
        // fits, ending at 1023; a 23-character one does not, and "..." replaces characters 997 to
        // 999, the end of the previous name.
        if (pos + need >= sizeof text) {
            std::memcpy(text + (pos >= 3 ? pos - 3 : 0), "...", 3);
            break;
        }
        if (pos > 0)
            text[pos++] = ':';
        std::memcpy(text + pos, name, len);
        pos += len;
        text[pos] = '\0';
    }
    QorISSLTrc(level, "  Server-configured Ciphersuites: \"%.1024s\"\n", text);
}
