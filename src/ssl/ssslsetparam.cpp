// Global parameters of the SSL layer that callers may change at any time:
// the automagic SNI switch and the SNI host blocklist.
#include <cstring>

#include "ssl/ssslcfg.h"

namespace {

constexpr size_t HOST_NAME_MAX_LEN = 255;

// The new value takes effect at once and is marked as coming from a caller. The trace for
// switching off appears only when it overrides a profile or environment setting that had the
// switch on.
SSSL_RC SetAutomagicSni(int value) {
    ZUVIRAR_CONFIG &cfg = zuvirar_cfg;
    // Read before the source marks are cleared below, because the second trace depends on them.
    bool fromProfileOrEnv = cfg.sni_from_profile || cfg.sni_from_env;
    if (value != 0)
        QorISSLTrc(1, "  SSL/TLS: Caller requests enabling of automagic addition of TLSextSNI\n");
    else if (cfg.sni_enabled && fromProfileOrEnv)
        QorISSLTrc(1, "  SSL/TLS: Caller requests disabling of automagic addition of TLSextSNI\n");
    cfg.sni_enabled = value != 0;
    cfg.sni_from_api = true;
    cfg.sni_from_profile = cfg.sni_from_env = false;
    return QOR_O_K;
}

// Whether a host would get no SNI: -400 on the blocklist, 0 not on it.
SSSL_RC SearchBlocklist(const char *text) {
    if (text == nullptr || text[0] == '\0')
        return SSSLERR_FUNC_ARGS;
    if (!zuvirar_cfg.sni_enabled)
        return SSSLRC_AUTOMAGIC_SNI_INACTIVE;
    // The port is left out of the search: "db.example:443" gives a length of 10.
    size_t len = std::strcspn(text, ":");
    // A name of exactly 255 characters still fits the buffer with its NUL.
    if (len > HOST_NAME_MAX_LEN)
        return SSSLERR_NAME_TOO_LONG;
    char name[HOST_NAME_MAX_LEN + 1];
    std::memcpy(name, text, len);
    name[len] = '\0';
    SSSL_RC rc = QorISSLCheckSrvNameB7(name, len, 0);
    if (rc != QOR_O_K)
        return rc;
    // The matcher answers 0 for a hit, so 0 becomes the match code here.
    return QorISSLMatchHostList(name, len, zuvirar_cfg.sni_blocklist) == 0 ? SSSLRC_SNI_BLOCKLIST_MATCH : QOR_O_K;
}

} // namespace

SSSL_RC ZuviRAR_SetParam(int param, int value, const char *text) {
    switch (param) {
    case SSSL_PARAM_AUTOMAGIC_SNI:
        return SetAutomagicSni(value);
    case SSSL_PARAM_ADD_SNI_BLOCKLIST:
    case SSSL_PARAM_REPLACE_SNI_BLOCKLIST:
        // An empty text is accepted and changes nothing, even for a replace; emptying the list is
        // left to the flush parameter.
        if (text == nullptr || text[0] == '\0')
            return QOR_O_K;
        return QorISSLHostListAddEntries(text, param == SSSL_PARAM_REPLACE_SNI_BLOCKLIST, &zuvirar_cfg.sni_blocklist);
    case SSSL_PARAM_FLUSH_SNI_BLOCKLIST:
        // The count is traced first because the list is gone after the next call.
        QorISSLTrc(2, "  QorSSL: Flushing TLSextSNI host blocklist (count=%d)\n",
                   zuvirar_cfg.sni_blocklist != nullptr ? static_cast<int>(zuvirar_cfg.sni_blocklist->count) : 0);
        QorISSLFreeHostList(&zuvirar_cfg.sni_blocklist);
        return QOR_O_K;
    case SSSL_PARAM_SEARCH_SNI_BLOCKLIST:
        return SearchBlocklist(text);
    default:
        return SSSLERR_UNKNOWN_PARAM;
    }
}
