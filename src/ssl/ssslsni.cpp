// The server name a client announces: the target host name unless the
// caller chose a name or none, names on the SNI block list left out, and
// the automatic name switched off for the process once a caller is seen to
// set the target's name itself.
#include <cstdlib>
#include <cstring>

#include "ssl/ssslcfg.h"
#include "ssl/ssslname.h"
#include "ssl/ssslprov.h"

namespace {

constexpr int PARAM_SNI_HOSTNAME = 1;
constexpr size_t SAME_NAME_MIN = 5;

// Drops a block-listed name: nothing is sent for it.
bool DropIfBlocked(ZUVIRAR_SESSION *ps) {
    if (zuvirar_cfg.sni_blocklist == nullptr || QorISSLMatchHostList(ps->sni_name, 0, zuvirar_cfg.sni_blocklist) != 0)
        return false;
    QorISSLTrc(2, "  TLSextSNI excluded/blocklisted Host '%.256s'\n", ps->sni_name);
    std::free(ps->sni_name);
    ps->sni_name = nullptr;
    return true;
}

// The length of the part of a and b before the end or a ':' when the two
// parts are equal ignoring case, else 0.
size_t SameHostPart(const char *a, const char *b) {
    size_t i = 0;
    for (; a[i] != '\0' && a[i] != ':'; ++i)
        if (QorISSLstrncasecmp(a + i, b + i, 1) != 0)
            return 0;
    return b[i] == '\0' || b[i] == ':' ? i : 0;
}

// A caller who sets the target's own name as server name takes care of it
// everywhere: the automatic name would only stand in its way.
void SwitchOffForSameName(const char *name, const char *target) {
    if (target == nullptr)
        return;
    size_t n = SameHostPart(name, target);
    if (n < SAME_NAME_MIN || std::memchr(name, '.', n) == nullptr)
        return;
    QorISSLTrc(1, "  Disabling automagic TLSextSNI--Caller-supplied SNI detected for '%.255s'!\n", name);
    zuvirar_cfg.sni_enabled = false;
}

} // namespace

void zuvirar_automagic_clientSNI(SSSL_HDL hdl) {
    auto *ps = static_cast<ZUVIRAR_SESSION *>(hdl->provider_session);
    if (ps == nullptr)
        return;
    if (ps->sni_name == nullptr) {
        // The target's name under the rules of the session parameter, which
        // refuse addresses and bad names and then leave none.
        if (hdl->target_hostname != nullptr)
            zuvirar_funcs.SetSessionParam(hdl, PARAM_SNI_HOSTNAME, 0, hdl->target_hostname);
        if (ps->sni_name != nullptr && ps->sni_name[0] != '\0' && !DropIfBlocked(ps))
            QorISSLTrc(2, "  Automagically adding TLSextSNI for '%s'\n", ps->sni_name);
    } else if (ps->sni_name[0] == '\0') {
        QorISSLTrc(2, "  Caller requested *NO* sending of TLSextSNI\n");
    } else if (zuvirar_cfg.sni_blocklist != nullptr) {
        DropIfBlocked(ps);
    } else {
        SwitchOffForSameName(ps->sni_name, hdl->target_hostname);
    }
}
