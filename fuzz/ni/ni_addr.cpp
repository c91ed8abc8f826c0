// Address texts and lines of the IPv6 interface file from arbitrary bytes:
// the address/mask parser, the host:service parser and the interface-file
// line reader.  No crash, no write outside a buffer, results only 0 or an
// NI code; a refused text leaves the caller's guard bytes alone.
#include <dlfcn.h>
#include <netdb.h>

#include <cstring>
#include <string>

#include "ni/nixxi.h"

// Host and service names never reach a name server from here: the
// system's lookup answers numeric texts only.
extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **res) {
    using Real = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    struct addrinfo numeric = hints != nullptr ? *hints : addrinfo{};
    numeric.ai_flags |= AI_NUMERICHOST | AI_NUMERICSERV;
    return real(node, service, &numeric, res);
}

namespace {

// Address followed by guard bytes that no call may touch.
struct Guarded {
    NI_NODEADDR value;
    unsigned char guard[16];
};

void CheckGuard(const Guarded &g) {
    for (unsigned char b : g.guard)
        if (b != 0x5A)
            __builtin_trap();
}

void CheckCode(int rc) {
    if (rc != QOR_O_K && !NiIIsNamedCode(rc))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(std::strlen(text.c_str()));
    Guarded addr, mask;
    std::memset(&addr, 0x5A, sizeof addr);
    std::memset(&mask, 0x5A, sizeof mask);
    unsigned char pattern = 0;
    int rc = NiStrToAddrMask(text.c_str(), &addr.value, &mask.value, &pattern);
    if (rc != QOR_O_K && rc != NIEINVAL)
        __builtin_trap();
    CheckGuard(addr);
    CheckGuard(mask);
    if (rc == QOR_O_K) {
        char back[NI_ADDRMASK_STR_LEN];
        if (NiAddrMaskToStr(&addr.value, &mask.value, back, sizeof back) != QOR_O_K)
            __builtin_trap();
    }

    uint16_t port = 0;
    CheckCode(NiStrToAddrAndPort(text.c_str(), &addr.value, &mask.value, &port));
    CheckCode(NiStrToAddrAndPort(text.c_str(), &addr.value, nullptr, nullptr));
    CheckGuard(addr);
    CheckGuard(mask);

    NI_NODEADDR line;
    char name[NI_IFNAME_LEN + 8];
    std::memset(name, 0x5A, sizeof name);
    if (NiPParseIPv6Line(text.c_str(), &line, name) && std::strlen(name) > NI_IFNAME_LEN - 1)
        __builtin_trap();
    for (size_t i = NI_IFNAME_LEN; i < sizeof name; ++i)
        if (static_cast<unsigned char>(name[i]) != 0x5A)
            __builtin_trap();
    return 0;
}
