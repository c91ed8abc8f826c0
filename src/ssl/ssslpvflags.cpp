// Protocol-version flags: the number in front of a cipher-suite text and
// the normalisation of flags before they reach the crypto library.
#include "ssl/ssslcfg.h"

namespace {

constexpr uint32_t VERSION_BITS = ZUVIRAR_PV_TLS12 | ZUVIRAR_PV_TLS11 | ZUVIRAR_PV_TLS10 | ZUVIRAR_PV_SSLV3;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// NO_GAP of the input, and for clients CCec, carried into replaced flags.
uint32_t KeptBits(uint32_t input, bool server) {
    return input & (server ? ZUVIRAR_PV_NO_GAP : ZUVIRAR_PV_NO_GAP | ZUVIRAR_PV_CCEC);
}

} // namespace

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
    return p[1] != '\0' ? text : nullptr;
}

uint32_t zuvirar_pv_flags_sanitizer(const char *caller, uint32_t input, SSSL_ROLE_T role, uint8_t *changed) {
    bool server = role == SSSL_ROLE_SERVER;
    uint32_t flags = input & ~(server ? ZUVIRAR_PV_CCEC : ZUVIRAR_PV_BC);
    if (zuvirar_cfg.sanitizer_off)
        return flags;
    bool unsupported = (flags & ZUVIRAR_PV_UNSUPPORTED) != 0;
    if (unsupported) {
        flags &= ~ZUVIRAR_PV_UNSUPPORTED;
        if ((flags & (VERSION_BITS | ZUVIRAR_PV_BEST)) == 0)
            flags = (server ? ZUVIRAR_PV_SERVER_DEFAULT : ZUVIRAR_PV_CLIENT_DEFAULT) | KeptBits(input, server);
        if (changed != nullptr)
            *changed = 1;
    }
    if ((flags & (VERSION_BITS | ZUVIRAR_PV_BEST)) == 0)
        flags = (server ? zuvirar_cfg.server_flags : zuvirar_cfg.client_flags) | KeptBits(input, server);
    if (flags & ZUVIRAR_PV_BEST)
        flags |= zuvirar_best_version;
    if (flags & ZUVIRAR_PV_STRICT)
        flags &= ~ZUVIRAR_PV_BEST;
    else if (flags & (ZUVIRAR_PV_TLS12 | ZUVIRAR_PV_TLS11))
        flags |= ZUVIRAR_PV_TLS10 | ZUVIRAR_PV_TLS11;
    if ((flags & ZUVIRAR_PV_TLS12) && (flags & ZUVIRAR_PV_TLS10))
        flags |= ZUVIRAR_PV_TLS11;
    flags &= ~ZUVIRAR_PV_BEST;
    if (unsupported && caller != nullptr)
        QorISSLTrc(1, "  %s(): removing unsupported TLSv1.3 protocol version flag(s), %s pv_flags=%u (was %u)\n",
                   caller, server ? "srv" : "cli", flags, input);
    return flags;
}
