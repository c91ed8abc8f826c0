// Protocol-version flags: the number in front of a cipher-suite text, the
// normalisation of flags before they reach the crypto library, and their
// description in the trace.
#include <cstdio>
#include <cstring>

#include "ssl/ssslcfg.h"

namespace {

// Takes protocol-version flags from text to the crypto library and back to readable form. The
// parser splits a leading number from the cipher suites, the sanitizer turns any number into a set
// of versions by role, configuration and best version, and the trace functions read the flags back
// from a context or a session. The parser does no checking of the value and leaves that to the
// sanitizer.
constexpr size_t PVFLAGS_TEXT_SIZE = 256; // all ten names fit

// Tells whether flags name a version at all. TLSv1.3 is not among them, so a request for it alone
// counts as naming none.
constexpr uint32_t VERSION_BITS = ZUVIRAR_PV_TLS12 | ZUVIRAR_PV_TLS11 | ZUVIRAR_PV_TLS10 | ZUVIRAR_PV_SSLV3;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// NO_GAP of the input, and for clients CCec, carried into replaced flags.
uint32_t KeptBits(uint32_t input, bool server) {
    return input & (server ? ZUVIRAR_PV_NO_GAP : ZUVIRAR_PV_NO_GAP | ZUVIRAR_PV_CCEC);
}

} // namespace

// "12:HIGH" gives 12 and "HIGH", "12" gives 12 and null, and "HIGH" gives 0 and the text itself.
// The result points into the caller's text.
const char *zuvirar_parse_pvflags_from_cs(const char *text, uint32_t *flags) {
    *flags = 0;
    if (text == nullptr)
        return nullptr;
    while (IsBlank(*text))
        ++text;
    if (!IsDigit(*text))
        return *text != '\0' ? text : nullptr;
    const char *p = text;
    uint32_t number = 0; // wraps on absurd lengths; the sanitizer normalises any value
    while (IsDigit(*p))
        number = number * 10 + static_cast<uint32_t>(*p++ - '0');
    if (*p == ':') {
        *flags = number;
        return p + 1;
    }
    if (*p == '\0') {
        *flags = number;
        return nullptr;
    }
    // Digits without a colon belong to a suite name: "3DES" comes back whole with flags 0. A
    // single character after the digits, as in "7x", is too short for a name and gives null.
    return p[1] != '\0' ? text : nullptr;
}

uint32_t zuvirar_pv_flags_sanitizer(const char *caller, uint32_t input, SSSL_ROLE_T role, uint8_t *changed) {
    bool server = role == SSSL_ROLE_SERVER;
    // CCec has a meaning for clients only and BC for servers only, so the other side's bit is
    // dropped, even when the sanitizer is switched off.
    uint32_t flags = input & ~(server ? ZUVIRAR_PV_CCEC : ZUVIRAR_PV_BC);
    if (zuvirar_cfg.sanitizer_off)
        return flags;
    bool unsupported = (flags & ZUVIRAR_PV_UNSUPPORTED) != 0;
    if (unsupported) {
        flags &= ~ZUVIRAR_PV_UNSUPPORTED;
        // Input that named nothing but unsupported versions gets the built-in defaults here; input
        // that named no version gets the configured flags below. Both replacements drop bits such
        // as STRICT from the input, except those in KeptBits.
        if ((flags & (VERSION_BITS | ZUVIRAR_PV_BEST)) == 0)
            flags = (server ? ZUVIRAR_PV_SERVER_DEFAULT : ZUVIRAR_PV_CLIENT_DEFAULT) | KeptBits(input, server);
        // Set only in this case and never cleared, so the caller has to initialise it.
        if (changed != nullptr)
            *changed = 1;
    }
    if ((flags & (VERSION_BITS | ZUVIRAR_PV_BEST)) == 0)
        flags = (server ? zuvirar_cfg.server_flags : zuvirar_cfg.client_flags) | KeptBits(input, server);
    // Follows the replacement above because the configured flags may themselves contain BEST.
    if (flags & ZUVIRAR_PV_BEST)
        flags |= zuvirar_best_version;
    // Without STRICT the lower TLS versions are added: TLSv1.2 alone becomes 1.2, 1.1 and 1.0.
    // With STRICT it stays alone. SSLv3 is not added in either case.
    if (flags & ZUVIRAR_PV_STRICT)
        flags &= ~ZUVIRAR_PV_BEST;
    else if (flags & (ZUVIRAR_PV_TLS12 | ZUVIRAR_PV_TLS11))
        flags |= ZUVIRAR_PV_TLS10 | ZUVIRAR_PV_TLS11;
    // Matters under STRICT, where 1.2 with 1.0 would otherwise leave out the version between them.
    if ((flags & ZUVIRAR_PV_TLS12) && (flags & ZUVIRAR_PV_TLS10))
        flags |= ZUVIRAR_PV_TLS11;
    // BEST has been expanded into real versions by now and must not reach the library.
    flags &= ~ZUVIRAR_PV_BEST;
    if (unsupported && caller != nullptr)
        QorISSLTrc(1, "  %s(): removing unsupported TLSv1.3 protocol version flag(s), %s pv_flags=%u (was %u)\n",
                   caller, server ? "srv" : "cli", flags, input);
    return flags;
}

namespace {

// "TLSv1.2,TLSv1.1,..." of the named bits, the highest first.
void FlagNames(uint32_t flags, char *names, size_t size) {
    // The order of this table is the order of the output. Bits without an entry show up only in
    // the number that the caller prints.
    static const struct {
        uint32_t bit;
        const char *name;
    } bits[] = {{ZUVIRAR_PV_TLS13, "TLSv1.3"}, {ZUVIRAR_PV_TLS12, "TLSv1.2"}, {ZUVIRAR_PV_TLS11, "TLSv1.1"},
                {ZUVIRAR_PV_TLS10, "TLSv1.0"}, {ZUVIRAR_PV_SSLV3, "SSLv3"},   {ZUVIRAR_PV_STRICT, "STRICT"},
                {ZUVIRAR_PV_CCEC, "CCec"},     {ZUVIRAR_PV_NO_GAP, "NO_GAP"}, {ZUVIRAR_PV_BEST, "BEST"},
                {ZUVIRAR_PV_BC, "BC"}};
    size_t pos = 0;
    names[0] = '\0';
    for (const auto &b : bits) {
        if ((flags & b.bit) == 0)
            continue;
        if (pos > 0)
            pos = QorISSLSafeStringAppend(names, size, pos, ",", 0);
        pos = QorISSLSafeStringAppend(names, size, pos, b.name, 16);
    }
}

} // namespace

void zuvirar_pvflags_string(VkSslCtx *ctx, VkSsl *ssl, const char *, const char *prefix, SSSL_ROLE_T role, char *out,
                            size_t size) {
    if (out == nullptr || size == 0)
        return;
    out[0] = '\0';
    const ZUVIRAR_CFG_LIB &lib = zuvirar_cfg_lib;
    uint32_t flags = 0;
    // The context wins when both are given, but only if the library offers its getter; otherwise
    // the session is asked. Either getter may be null and reports failure with 0.
    bool fromCtx = ctx != nullptr && lib.SSL_CTX_get_protocol_version_flags != nullptr;
    if (fromCtx) {
        if (lib.SSL_CTX_get_protocol_version_flags(ctx, &flags) == 0) {
            QORSSL_TRC_ERR("SSL_CTX_get_protocol_version_flags(%p) failed!\n", static_cast<void *>(ctx));
            return;
        }
    } else if (ssl != nullptr && lib.SSL_get_protocol_version_flags != nullptr) {
        if (lib.SSL_get_protocol_version_flags(ssl, &flags) == 0) {
            QORSSL_TRC_ERR("SSL_get_protocol_version_flags(%p) failed!\n", static_cast<void *>(ssl));
            return;
        }
    } else {
        return;
    }
    if (flags == 0)
        return;
    char names[PVFLAGS_TEXT_SIZE];
    FlagNames(flags, names, sizeof names);
    static const char *const roles[] = {"?", "Client", "Server", "AnonClient"};
    // All ten names with nine commas take 64 characters, so the limit of 80 cuts nothing. A role
    // outside 1 to 3 prints as "?".
    std::snprintf(out, size, "%.16s%.32s %.8s %p pvflags=%lu (%.80s)", prefix != nullptr ? prefix : "",
                  role >= 1 && role <= 3 ? roles[role] : roles[0], fromCtx ? "SSL_CTX" : "SSL",
                  fromCtx ? static_cast<void *>(ctx) : static_cast<void *>(ssl), static_cast<unsigned long>(flags),
                  names);
}

void zuvirar_show_pvflags(VkSslCtx *ctx, VkSsl *ssl, const char *caller, const char *prefix, SSSL_ROLE_T role,
                          int level) {
    // Tested first so that an inactive trace level costs no library call.
    if (ct_level < level || (zuvirar_cfg_lib.SSL_CTX_get_protocol_version_flags == nullptr &&
                             zuvirar_cfg_lib.SSL_get_protocol_version_flags == nullptr))
        return;
    char text[PVFLAGS_TEXT_SIZE];
    zuvirar_pvflags_string(ctx, ssl, caller, prefix, role, text, sizeof text);
    QorISSLTrc(level, "%.256s\n", text);
}
