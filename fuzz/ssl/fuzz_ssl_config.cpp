// Configuration texts of the SSL layer as profiles and the environment may
// give them: a cipher-suite text with its flag number, a PSE name composed
// into a directory, an SNI host blocklist and a host name looked up in it.
// The first byte chooses the role, the library's best version and whether
// the sanitizer runs; the rest is split at NUL bytes.  Results must keep
// their invariants; the sanitizers catch any access past a buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ssl_fuzz.h"
#include "ssl/ssslcfg.h"

namespace {

using sslfuzz::Check;
using sslfuzz::NextPiece;

void FlagsAndSuites(const char *text, SSSL_ROLE_T role) {
    uint32_t flags = 0;
    const char *rest = zuvirar_parse_pvflags_from_cs(text, &flags);
    Check(rest == nullptr || (rest >= text && rest <= text + std::strlen(text)));
    uint8_t changed = 0;
    uint32_t out = zuvirar_pv_flags_sanitizer(nullptr, flags, role, &changed);
    if (!zuvirar_cfg.sanitizer_off) {
        // Nothing unsupported, BEST used up, no option of the other role.
        Check((out & (ZUVIRAR_PV_UNSUPPORTED | ZUVIRAR_PV_BEST)) == 0);
        Check((out & (role == SSSL_ROLE_SERVER ? ZUVIRAR_PV_CCEC : ZUVIRAR_PV_BC)) == 0);
        Check(changed == ((flags & ZUVIRAR_PV_UNSUPPORTED) != 0));
    }
}

void PseName(const char *name, const char *dir) {
    char *out = nullptr, *out2 = nullptr;
    SSSL_RC rc = QorISSLComposeFilename(name, nullptr, "QORSSLA.pse", dir, &out, &out2);
    Check(rc == 0 || rc == SSSLERR_FILENAME_TRUNCATED);
    if (rc == 0) {
        Check(out != nullptr && out2 != nullptr && std::strcmp(out, out2) == 0);
        Check(std::strlen(out) < ZUVIRAR_PATH_SIZE);
        // The name always ends the result.
        const char *used = name[0] != '\0' ? name : "QORSSLA.pse";
        size_t n = std::strlen(out), u = std::strlen(used);
        Check(n >= u && std::strcmp(out + n - u, used) == 0);
    } else {
        Check(out == nullptr && out2 == nullptr);
    }
    std::free(out);
    std::free(out2);
}

void Blocklist(const char *list, const char *host) {
    QORSSL_HOSTLIST *hosts = nullptr;
    Check(QorISSLHostListAddEntries(list, 0, &hosts) == 0);
    Check(QorISSLHostListAddEntries(list, 0, &hosts) == 0); // all duplicates now
    if (hosts != nullptr) {
        for (size_t i = 0; i < hosts->count; ++i) {
            const char *entry = hosts->text + hosts->offsets[i];
            Check(std::strlen(entry) == hosts->lengths[i]);
            Check(QorISSLMatchHostList(entry, 0, hosts) == 0); // every entry matches itself
        }
    }
    QorISSLMatchHostList(host, 0, hosts);
    std::string name = host;
    SSSL_RC rc = QorISSLCheckSrvNameB7(name.data(), name.size(), 0);
    Check(rc == 0 || rc == SSSLERR_NO_IPADDR_NAME || rc == SSSLERR_NAME_TOO_LONG || rc == SSSLERR_BAD_SRVNAME);
    QorISSLFreeHostList(&hosts);
    Check(hosts == nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    uint8_t mode = *data++;
    --size;
    SSSL_ROLE_T role = mode & 1 ? SSSL_ROLE_SERVER : SSSL_ROLE_CLIENT;
    zuvirar_best_version = mode & 2 ? ZUVIRAR_PV_TLS10 : ZUVIRAR_PV_TLS12;
    zuvirar_cfg.sanitizer_off = (mode & 4) != 0;
    char *cs = NextPiece(data, size);
    char *name = NextPiece(data, size);
    char *dir = NextPiece(data, size);
    char *list = NextPiece(data, size);
    char *host = NextPiece(data, size);
    FlagsAndSuites(cs, role);
    PseName(name, dir);
    Blocklist(list, host);
    for (char *piece : {cs, name, dir, list, host})
        std::free(piece);
    return 0;
}
