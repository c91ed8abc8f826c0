// siopt.cpp - socket options with the layer's value forms, block mode and
// close-on-exec.
#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "si/si_internal.h"

namespace {

// Translates socket options between the shapes callers use in SI_OPT_VAL and the byte layouts the
// system calls take. A table ties each supported level and option to a form, which decides both
// size and conversion. Setting packs the value into a local buffer and sends it with
// SiSetSockOpt2; getting reads raw bytes with SiGetSockOpt2, checks their length and only then
// unpacks them. Those two raw calls skip the table. The remaining functions read and change the
// blocking and close-on-exec flags through fcntl.
enum OptForm {
    FLAG_INT,     // flag byte <-> int
    HALF_INT,     // 32-bit, halved when set (the kernel doubles it)
    GET_ONLY_INT, // 32-bit, not settable
    PLAIN_INT,    // 32-bit both ways
    LINGER,       // on/off byte and seconds <-> 8 bytes
    ADDR4,        // 4 address bytes
    BYTE_NUM,     // first byte of the caller's value <-> one byte read as 0..255
    BYTE_FLAG,    // one byte <-> flag byte
    MREQ4,        // group and interface address, 8 bytes
    MREQ6,        // group and interface index, 20 bytes
};

struct OptSpec {
    int level;
    int option;
    OptForm form;
};

// A pair without a row is refused by SiSetSockOpt and SiGetSockOpt before any system call. A new
// row must name a form whose size and layout match what the system expects for that option.
const OptSpec kOptions[] = {
    {SI_SOL_SOCKET, SI_SO_REUSEADDR, FLAG_INT},
    {SI_SOL_SOCKET, SI_SO_KEEPALIVE, FLAG_INT},
    {SI_SOL_SOCKET, SI_SO_SNDBUF, HALF_INT},
    {SI_SOL_SOCKET, SI_SO_RCVBUF, HALF_INT},
    {SI_SOL_SOCKET, SI_SO_ERROR, GET_ONLY_INT},
    {SI_SOL_SOCKET, SI_SO_RCVLOWAT, PLAIN_INT},
    {SI_SOL_SOCKET, SI_SO_SNDLOWAT, PLAIN_INT},
    {SI_SOL_SOCKET, SI_SO_LINGER, LINGER},
    {SI_IPPROTO_IP, SI_IP_BIND_ADDRESS_NO_PORT, PLAIN_INT},
    {SI_IPPROTO_IP, SI_IP_MULTICAST_IF, ADDR4},
    {SI_IPPROTO_IP, SI_IP_MULTICAST_TTL, BYTE_NUM},
    {SI_IPPROTO_IP, SI_IP_MULTICAST_LOOP, BYTE_FLAG},
    {SI_IPPROTO_IP, SI_IP_ADD_MEMBERSHIP, MREQ4},
    {SI_IPPROTO_IP, SI_IP_DROP_MEMBERSHIP, MREQ4},
    {SI_IPPROTO_TCP, SI_TCP_NODELAY, FLAG_INT},
    {SI_IPPROTO_IPV6, SI_IPV6_MULTICAST_IF, PLAIN_INT},
    {SI_IPPROTO_IPV6, SI_IPV6_MULTICAST_HOPS, PLAIN_INT},
    {SI_IPPROTO_IPV6, SI_IPV6_MULTICAST_LOOP, FLAG_INT},
    {SI_IPPROTO_IPV6, SI_IPV6_ADD_MEMBERSHIP, MREQ6},
    {SI_IPPROTO_IPV6, SI_IPV6_DROP_MEMBERSHIP, MREQ6},
};

const OptSpec *FindOption(int level, int option) {
    for (const OptSpec &o : kOptions) {
        if (o.level == level && o.option == option)
            return &o;
    }
    return nullptr;
}

// Bytes the system handles for the form.
socklen_t FormSize(OptForm form) {
    switch (form) {
    case LINGER:
    case MREQ4:
        return 8;
    case BYTE_NUM:
    case BYTE_FLAG:
        return 1;
    case MREQ6:
        return 20;
    // Covers the int forms and ADDR4. A new form of another size needs its own case here, and
    // raw[20] in the callers must stay as large as the largest size returned.
    default:
        return 4;
    }
}

// Copies instead of casting, because neither the caller's pointer nor the byte buffer is certain
// to be aligned for an int.
int32_t ReadInt(const void *p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Fills the system's value from the caller's; 0, or 14/2050 (wrong address
// lengths) and 4/2049 (not settable).
SI_RC PackValue(SI_SOCK *sock, OptForm form, const SI_OPT_VAL &v, unsigned char *out) {
    int32_t n = 0;
    switch (form) {
    case FLAG_INT:
        // The whole byte is widened, so a caller's 5 reaches the system as 5; only reading back
        // reduces it to 0 or 1.
        n = *static_cast<const unsigned char *>(v.pValue);
        std::memcpy(out, &n, 4);
        break;
    case HALF_INT:
        // Linux reports the doubled figure, so a caller's 65536 goes out as 32768 and normally
        // reads back as 65536. An odd value loses its last unit: 4097 goes out as 2048.
        n = ReadInt(v.pValue) / 2;
        std::memcpy(out, &n, 4);
        break;
    case GET_ONLY_INT:
        return SiFailWith(sock, SI_ERR_OPTION, SI_EINVAL_OPT);
    case PLAIN_INT:
        std::memcpy(out, v.pValue, 4);
        break;
    case LINGER:
        n = *v.pOnOff;
        std::memcpy(out, &n, 4);
        std::memcpy(out + 4, v.pLinger, 4);
        break;
    case ADDR4:
        // Setting wants the exact length, while UnpackValue accepts a longer buffer and fills its
        // first 4 bytes.
        if (v.addrLen != SI_INADDR_LEN)
            return SiFailWith(sock, SI_ERR_INTERN, SI_EINTERN);
        std::memcpy(out, v.pAddr, 4);
        break;
    case BYTE_NUM:
    case BYTE_FLAG:
        out[0] = *static_cast<const unsigned char *>(v.pValue);
        break;
    case MREQ4:
        if (v.addrLen != SI_INADDR_LEN || v.addr2Len != SI_INADDR_LEN)
            return SiFailWith(sock, SI_ERR_INTERN, SI_EINTERN);
        std::memcpy(out, v.pAddr, 4);
        std::memcpy(out + 4, v.pAddr2, 4);
        break;
    case MREQ6:
        if (v.addrLen != SI_IN6ADDR_LEN)
            return SiFailWith(sock, SI_ERR_INTERN, SI_EINTERN);
        std::memcpy(out, v.pAddr, 16);
        std::memcpy(out + 16, v.pAddr2, 4);
        break;
    }
    return SI_OK;
}

// Hands the system's value to the caller in the form's shape.
SI_RC UnpackValue(SI_SOCK *sock, OptForm form, const unsigned char *in, const SI_OPT_VAL &v) {
    switch (form) {
    case FLAG_INT:
        *static_cast<unsigned char *>(v.pValue) = ReadInt(in) != 0 ? 1 : 0;
        break;
    case HALF_INT:
    case GET_ONLY_INT:
    case PLAIN_INT:
        std::memcpy(v.pValue, in, 4);
        break;
    case LINGER:
        *v.pOnOff = ReadInt(in) != 0 ? 1 : 0;
        std::memcpy(v.pLinger, in + 4, 4);
        break;
    case ADDR4:
        if (v.addrLen < SI_INADDR_LEN)
            return SiFailWith(sock, SI_ERR_INTERN, SI_EINTERN);
        std::memcpy(v.pAddr, in, 4);
        break;
    case BYTE_NUM: {
        // Setting takes one byte but reading writes four, so the caller's variable must have room
        // for a 32-bit number. A raw byte 255 comes out as 255, not -1.
        uint32_t n = in[0];
        std::memcpy(v.pValue, &n, 4);
        break;
    }
    case BYTE_FLAG:
        *static_cast<unsigned char *>(v.pValue) = in[0] != 0 ? 1 : 0;
        break;
    case MREQ4:
        if (v.addrLen < SI_INADDR_LEN || v.addr2Len < SI_INADDR_LEN)
            return SiFailWith(sock, SI_ERR_INTERN, SI_EINTERN);
        std::memcpy(v.pAddr, in, 4);
        std::memcpy(v.pAddr2, in + 4, 4);
        break;
    case MREQ6:
        if (v.addrLen < SI_IN6ADDR_LEN)
            return SiFailWith(sock, SI_ERR_INTERN, SI_EINTERN);
        std::memcpy(v.pAddr, in, 16);
        std::memcpy(v.pAddr2, in + 16, 4);
        break;
    }
    return SI_OK;
}

} // namespace

SI_RC SiSetSockOpt(SI_SOCK *sock, int level, int option, SI_OPT_VAL value) {
    const OptSpec *spec = FindOption(level, option);
    if (spec == nullptr)
        return SiFailWith(sock, SI_ERR_OPTION, SI_EINVAL_OPT);
    unsigned char raw[20] = {};
    SI_RC rc = PackValue(sock, spec->form, value, raw);
    if (rc != SI_OK)
        return rc;
    return SiSetSockOpt2(sock, level, option, raw, FormSize(spec->form));
}

SI_RC SiGetSockOpt(SI_SOCK *sock, int level, int option, SI_OPT_VAL value) {
    const OptSpec *spec = FindOption(level, option);
    if (spec == nullptr)
        return SiFailWith(sock, SI_ERR_OPTION, SI_EINVAL_OPT);
    unsigned char raw[20] = {};
    uint32_t len = FormSize(spec->form);
    SI_RC rc = SiGetSockOpt2(sock, level, option, raw, &len);
    if (rc != SI_OK)
        return rc;
    // getsockopt overwrites len with the count it really wrote. A different count means raw does
    // not hold the layout UnpackValue expects, so nothing is handed out.
    if (len != FormSize(spec->form))
        return SiFailWith(sock, SI_ERR_INTERN, SI_EINTERN);
    return UnpackValue(sock, spec->form, raw, value);
}

SI_RC SiGetSockOpt2(SI_SOCK *sock, int level, int option, void *buf, uint32_t *len) {
    if (getsockopt(sock->socketNo, level, option, buf, reinterpret_cast<socklen_t *>(len)) != 0)
        return SiFail(sock, SI_MAP_GETOPT);
    return SI_OK;
}

SI_RC SiSetSockOpt2(SI_SOCK *sock, int level, int option, const void *buf, uint32_t len) {
    if (setsockopt(sock->socketNo, level, option, buf, len) != 0)
        return SiFail(sock, SI_MAP_SETOPT);
    return SI_OK;
}

SI_RC SiGetBlockMode(SI_SOCK *sock, unsigned char *blocking) {
    int flags = fcntl(sock->socketNo, F_GETFL);
    if (flags < 0)
        return SiFail(sock, SI_MAP_DESC);
    *blocking = (flags & O_NONBLOCK) != 0 ? 0 : 1;
    return SI_OK;
}

SI_RC SiSetBlockMode(SI_SOCK *sock, unsigned char mode) {
    // The current flags are read first so that only O_NONBLOCK changes. They belong to the open
    // file description, so the change also shows through duplicates of the descriptor.
    int flags = fcntl(sock->socketNo, F_GETFL);
    if (flags < 0)
        return SiFail(sock, SI_MAP_DESC);
    // Just 1 means blocking; 0, 2 or another value makes the socket non-blocking.
    flags = mode == 1 ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    return fcntl(sock->socketNo, F_SETFL, flags) == 0 ? SI_OK : SiFail(sock, SI_MAP_DESC);
}

SI_RC SiGetCloseExec(SI_SOCK *sock, unsigned char *closeExec) {
    int flags = fcntl(sock->socketNo, F_GETFD);
    if (flags < 0)
        return SiFail(sock, SI_MAP_DESC);
    *closeExec = (flags & FD_CLOEXEC) != 0 ? 1 : 0;
    return SI_OK;
}

SI_RC SiSetCloseExec(SI_SOCK *sock, unsigned char mode) {
    // Here 1 sets the flag and other values clear it. Unlike the block mode it belongs to this one
    // descriptor, and the flag word is written whole without reading it first.
    int flags = mode == 1 ? FD_CLOEXEC : 0;
    return fcntl(sock->socketNo, F_SETFD, flags) == 0 ? SI_OK : SiFail(sock, SI_MAP_DESC);
}
