// ALPN: a protocol list handed to the crypto library, for a whole SSL
// context or for one connection, and the protocol the handshake agreed.
#include <cstdlib>
#include <cstring>

#include "ssl/ssslbind.h"
#include "ssl/ssslname.h"

namespace {

// Passes a caller's ALPN names to the crypto library and stores the protocol agreed in the
// session. Setting a list can fail the call, while a result that cannot be read is only traced.
constexpr uint32_t ALPN_RESULT_MAX = 255;

} // namespace

SSSL_RC zuvirar_push_alpn_list(SSSL_HDL, VkSslCtx *ctx, VkSsl *ssl, const QORSSL_ALPN_LIST *alpn) {
    // An empty list succeeds before the library is checked, so only callers that really ask for
    // ALPN need the functions bound.
    if (alpn == nullptr || alpn->buf == nullptr || alpn->len < 1 || alpn->count < 1)
        return QOR_O_K;
    if (ctx == nullptr && ssl == nullptr)
        return QOR_O_K;
    auto setCtx = ZUVIRAR_FN(SSL_CTX_set_alpn_protocols);
    auto setSsl = ZUVIRAR_FN(SSL_set_alpn_protocols);
    // Only the function for the chosen target has to be bound; the context wins when both are
    // given.
    if (ctx != nullptr ? setCtx == nullptr : setSsl == nullptr)
        return SSSLERR_NOT_SUPPORTED_BY_LIB;
    auto *names = static_cast<const char **>(std::calloc(alpn->count, sizeof(const char *)));
    if (names == nullptr)
        return SSSLERR_OUT_OF_MEMORY;
    int32_t n = 0;
    // The names lie one after another, each with its NUL: "h2" and "http/1.1" take 12 bytes and
    // yield pointers to offsets 0 and 3. The count also bounds the loop, as the array has just
    // that many places.
    for (const char *p = alpn->buf; p < alpn->buf + alpn->len && static_cast<uint32_t>(n) < alpn->count;
         p += std::strlen(p) + 1)
        names[n++] = p;
    SSSL_RC rc = QOR_O_K;
    if ((ctx != nullptr ? setCtx(ctx, names, n) : setSsl(ssl, names, n)) != 1) {
        const char *call = ctx != nullptr ? "SSL_CTX_set_alpn_protocols" : "SSL_set_alpn_protocols";
        zuvirar_LibErrTrace("zuvirar_push_alpn_list", call);
        rc = SSSLERR_SET_ALPN_PROTOCOLS;
    }
    std::free(names);
    return rc;
}

SSSL_RC zuvirar_get_alpn_result(const char *caller, ZUVIRAR_SESSION *ps) {
    if (ps == nullptr || ps->ssl == nullptr)
        return QOR_O_K;
    auto get = ZUVIRAR_FN(SSL_get_alpn_protocol);
    char text[ALPN_RESULT_MAX + 1];
    // One less than the buffer, so the NUL fits even after a result of full length.
    uint32_t len = ALPN_RESULT_MAX;
    if (get == nullptr || get(ps->ssl, text, &len) != 1) {
        QorISSLTrc(2, "  Huh?  SSL::SSL_get_alpn_protocol() failed!?\n");
        return QOR_O_K;
    }
    text[len < ALPN_RESULT_MAX ? len : ALPN_RESULT_MAX] = '\0';
    QorISSLTrc(3, "  ALPN-result: \"%.256s\"\n", text);
    if (text[0] == '\0')
        return QOR_O_K;
    char *copy = nullptr;
    size_t copyLen = 0;
    SSSL_RC rc = QorISSLCopyString(caller, text, nullptr, 0, 0, &copy, &copyLen);
    if (rc == QOR_O_K) {
        // The old result is freed only once the copy exists, so a failed copy leaves it in place.
        std::free(ps->alpn_result);
        ps->alpn_result = copy;
    }
    return rc;
}
