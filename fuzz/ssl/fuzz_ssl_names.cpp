// Target host names against certificate name patterns and host lists: the
// input is split at NUL bytes into a target, a pattern and a host-list
// text.  A parsed target keeps its invariants, a pattern matches the same
// way in any letter case, and no text is read past its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include <sys/socket.h>

#include "ssl_fuzz.h"
#include "ssl/ssslname.h"

namespace {

using sslfuzz::Check;
using sslfuzz::NextPiece;

void CheckTarget(const QORSSL_TARGET &t) {
    Check(t.copy != nullptr && std::strlen(t.copy) == t.len);
    Check(t.labels >= 0 && t.labels <= QORSSL_TARGET_LABELS_MAX && (t.len == 0) == (t.labels == 0));
    for (int i = 0; i < t.labels; ++i) {
        Check(t.label[i].len > 0 && t.label[i].start + t.label[i].len <= t.len);
        Check(std::memchr(t.copy + t.label[i].start, '.', t.label[i].len) == nullptr);
    }
}

std::string Upper(const char *text) {
    std::string s = text;
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char *name = NextPiece(data, size);
    char *pattern = NextPiece(data, size);
    char *list = NextPiece(data, size);
    QORSSL_TARGET t{};
    t.name = name;
    SSSL_RC rc = QorISSLParseTargetName(&t);
    Check(rc == 0 || rc == SSSLERR_BAD_TARGET_NAME);
    if (rc == 0) {
        CheckTarget(t);
        SSSL_RC m = QorISSLMatchTargetName(&t, "", pattern);
        Check(m == 0 || m == SSSLERR_SERVER_CERT_MISMATCH);
        Check(QorISSLMatchTargetName(&t, "", Upper(pattern).c_str()) == m);
        QorISSLFreeTargetName(&t);
        Check(t.copy == nullptr);
    }
    uint8_t addr[16];
    int family = QorISSLTargetAddress(name, addr);
    Check(family == 0 || family == AF_INET || family == AF_INET6);
    QORSSL_HOSTLIST *hosts = nullptr;
    Check(QorISSLHostListAddEntries(list, 0, &hosts) == 0);
    int hit = QorISSLMatchHostList(name, 0, hosts);
    Check(QorISSLMatchHostList(Upper(name).c_str(), 0, hosts) == hit);
    QorISSLFreeHostList(&hosts);
    for (char *piece : {name, pattern, list})
        std::free(piece);
    return 0;
}
