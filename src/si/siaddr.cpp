// siaddr.cpp - conversion between SI addresses (4 or 16 bytes, or a
// Unix-domain path, with a network-order port) and the platform's socket
// address structures.
#include <netinet/in.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "si/si_internal.h"

namespace {

// The path part of a Unix-domain address: the structure minus its family.
constexpr socklen_t kUdsHeader = offsetof(sockaddr_un, sun_path);

// Fills in port and address behind the family that SiAddrToRaw has already stored, and relies on
// the structure being zeroed. A bind without an address therefore keeps the any-address, and one
// without a port asks the system to choose one.
SI_RC IpToRaw(SI_SOCK *sock, const void *addr, uint32_t addrLen, const uint16_t *port, bool bindForm,
              sockaddr_storage *raw, socklen_t *rawLen) {
    bool v4 = sock->family == SI_AF_INET;
    uint32_t want = v4 ? SI_INADDR_LEN : SI_IN6ADDR_LEN;
    // The length counts just when there is an address: a NULL address passes here with any
    // addrLen, and the next check then decides whether it may be missing.
    if (addr != nullptr && addrLen != want)
        return SiFailWith(sock, SI_ERR_INTERN, SI_EINTERN);
    // Only bind may leave out the address (any-address) or the port (0).
    if (!bindForm && (addr == nullptr || port == nullptr))
        return SiFailWith(sock, EINVAL, SI_EINVAL);
    // The port is in network order on both sides, so it is copied without a byte swap.
    uint16_t p = port != nullptr ? *port : 0;
    if (v4) {
        auto *in = reinterpret_cast<sockaddr_in *>(raw);
        in->sin_port = p;
        if (addr != nullptr)
            std::memcpy(&in->sin_addr, addr, SI_INADDR_LEN);
        *rawLen = sizeof(sockaddr_in);
    } else {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(raw);
        in6->sin6_port = p;
        if (addr != nullptr)
            std::memcpy(&in6->sin6_addr, addr, SI_IN6ADDR_LEN);
        *rawLen = sizeof(sockaddr_in6);
    }
    return SI_OK;
}

// Differs from the IP form in two ways: the length must match even for a NULL address, and a NULL
// address is refused for bind too. The length is tested first, so NULL with a wrong length gives
// SI_EINTERN, not SI_EINVAL.
SI_RC UdsToRaw(SI_SOCK *sock, const void *addr, uint32_t addrLen, sockaddr_storage *raw, socklen_t *rawLen) {
    if (addrLen != SI_UDS_PATH_LEN)
        return SiFailWith(sock, SI_ERR_INTERN, SI_EINTERN);
    if (addr == nullptr)
        return SiFailWith(sock, EINVAL, SI_EINVAL);
    auto *un = reinterpret_cast<sockaddr_un *>(raw);
    // The search stops one byte short of the buffer's end, so a path without a NUL is cut rather
    // than overrun. For "/tmp/a" n is 6, and with the two-byte family field in front rawLen
    // becomes 8; the NUL is not counted.
    size_t n = strnlen(static_cast<const char *>(addr), SI_UDS_PATH_LEN - 1);
    std::memcpy(un->sun_path, addr, n);
    // The system gets the path's length, not the structure's.
    *rawLen = static_cast<socklen_t>(kUdsHeader + n);
    return SI_OK;
}

} // namespace

SI_RC SiAddrToRaw(SI_SOCK *sock, const void *addr, uint32_t addrLen, const uint16_t *port, bool allowNull,
                  sockaddr_storage *raw, socklen_t *rawLen) {
    // Callers such as SiSendTo pass uninitialised storage. Zeroing gives the any-address for a
    // bind without one, and clears padding and the IPv6 flow and scope fields, which are not set
    // later.
    std::memset(raw, 0, sizeof *raw);
    raw->ss_family = static_cast<sa_family_t>(sock->family);
    switch (sock->family) {
    case SI_AF_INET:
    case SI_AF_INET6:
        return IpToRaw(sock, addr, addrLen, port, allowNull, raw, rawLen);
    case SI_AF_UNIX:
        return UdsToRaw(sock, addr, addrLen, raw, rawLen);
    default:
        return SiFailWith(sock, SI_ERR_FAMILY, SI_EINVAL_FAMI);
    }
}

// The 0 for an unknown family doubles as the family check: callers test it before they receive or
// copy anything.
socklen_t SiRawSize(const SI_SOCK *sock) {
    switch (sock->family) {
    case SI_AF_INET:
        return sizeof(sockaddr_in);
    case SI_AF_INET6:
        return sizeof(sockaddr_in6);
    case SI_AF_UNIX:
        return sizeof(sockaddr_un);
    default:
        return 0;
    }
}

// For IP the port is stored before the address buffer is checked, so a too small addrLen returns
// SI_EINTERN with *port already written. A NULL addr asks for the port alone. A Unix-domain socket
// leaves *port untouched.
SI_RC SiRawToAddr(SI_SOCK *sock, const sockaddr_storage *raw, socklen_t rawLen, void *addr, uint32_t addrLen,
                  uint16_t *port) {
    socklen_t expected = SiRawSize(sock);
    if (expected == 0)
        return SiFailWith(sock, SI_ERR_FAMILY, SI_EINVAL_FAMI);
    if (sock->family == SI_AF_UNIX) {
        if (addr == nullptr)
            return SI_OK;
        if (addrLen < SI_UDS_PATH_LEN)
            return SiFailWith(sock, SI_ERR_INTERN, SI_EINTERN);
        auto *out = static_cast<char *>(addr);
        // The system may report more than it stored: never read past the structure.
        socklen_t len = rawLen < expected ? rawLen : expected;
        // An unnamed peer is reported with the family field alone or less, and the test keeps the
        // unsigned subtraction from wrapping: length 2 gives n = 0 and an empty string, length 8
        // gives 6 path bytes.
        size_t n = len > kUdsHeader ? len - kUdsHeader : 0;
        if (n > addrLen - 1)
            n = addrLen - 1;
        std::memcpy(out, reinterpret_cast<const sockaddr_un *>(raw)->sun_path, n);
        out[n] = '\0';
        return SI_OK;
    }
    if (rawLen != expected)
        return SiFailWith(sock, SI_ERR_INTERN, SI_EINTERN);
    bool v4 = sock->family == SI_AF_INET;
    const auto *in = reinterpret_cast<const sockaddr_in *>(raw);
    const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(raw);
    if (port != nullptr)
        *port = v4 ? in->sin_port : in6->sin6_port;
    if (addr == nullptr)
        return SI_OK;
    uint32_t want = v4 ? SI_INADDR_LEN : SI_IN6ADDR_LEN;
    if (addrLen < want)
        return SiFailWith(sock, SI_ERR_INTERN, SI_EINTERN);
    // Copies the family's address size, not addrLen, so the rest of a larger buffer keeps its old
    // content.
    std::memcpy(addr, v4 ? static_cast<const void *>(&in->sin_addr) : &in6->sin6_addr, want);
    return SI_OK;
}

// The caller's structure may be shorter or less aligned than sockaddr_storage, so its bytes go
// into a zeroed local copy first. The copy is capped at the family's structure size, and the
// capped length is what SiRawToAddr sees.
SI_RC SiConvSockAddr(SI_SOCK *sock, const struct sockaddr *raw, uint32_t rawLen, void *addr, uint32_t addrLen,
                     uint16_t *port) {
    socklen_t expected = SiRawSize(sock);
    if (expected == 0)
        return SiFailWith(sock, SI_ERR_FAMILY, SI_EINVAL_FAMI);
    if (sock->family != SI_AF_UNIX && rawLen != expected)
        return SiFailWith(sock, SI_ERR_INTERN, SI_EINTERN);
    sockaddr_storage copy{};
    socklen_t n = rawLen < expected ? static_cast<socklen_t>(rawLen) : expected;
    std::memcpy(&copy, raw, n);
    return SiRawToAddr(sock, &copy, n, addr, addrLen, port);
}
