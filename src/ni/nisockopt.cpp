// nisockopt.cpp - socket options of network handles: the get and set by
// level and option on the socket behind a handle, their names, and the
// public getters and setters of the options offered by name.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ni/nisockopt.h"

namespace {

constexpr size_t kOptTextLen = 256;

struct OptName {
    int option;
    const char *name;
};

// Looked up by number alone, first match wins: SO_REUSEPORT has the number
// of SO_REUSEADDR here and so is never the answer.
const OptName kOptNames[] = {
    {SI_SO_SNDBUF, "SO_SNDBUF"},
    {SI_SO_RCVBUF, "SO_RCVBUF"},
    {SI_SO_ERROR, "SO_ERROR"},
    {SI_SO_REUSEADDR, "SO_REUSEADDR"},
    {SI_SO_REUSEPORT, "SO_REUSEPORT"},
    {SI_SO_KEEPALIVE, "SO_KEEPALIVE"},
    {SI_SO_LINGER, "SO_LINGER"},
    {SI_IP_MULTICAST_IF, "IP_MULTICAST_IF"},
    {SI_IP_MULTICAST_TTL, "IP_MULTICAST_TTL"},
    {SI_IP_MULTICAST_LOOP, "IP_MULTICAST_LOOP"},
    {SI_IP_ADD_MEMBERSHIP, "IP_ADD_MEMBERSHIP"},
    {SI_IP_DROP_MEMBERSHIP, "IP_DROP_MEMBERSHIP"},
    {SI_IPV6_MULTICAST_IF, "IPV6_MULTICAST_IF"},
    {SI_IPV6_MULTICAST_HOPS, "IPV6_MULTICAST_HOPS"},
    {SI_IPV6_MULTICAST_LOOP, "IPV6_MULTICAST_LOOP"},
    {SI_IPV6_ADD_MEMBERSHIP, "IPV6_JOIN_GROUP"},
    {SI_IPV6_DROP_MEMBERSHIP, "IPV6_LEAVE_GROUP"},
    {SI_TCP_NODELAY, "TCP_NODELAY"},
};

// The socket an option of the handle applies to: a listen handle's IP
// socket, or its Unix-domain socket when it has no IP socket.
SI_SOCK *OptionSocket(NITAB *pHdl) {
    if ((pHdl->mType & NI_KIND_MASK) == 1)
        return pHdl->lis.mIPSocket.socketNo != NI_INVALID_SOCK ? &pHdl->lis.mIPSocket : &pHdl->lis.mUDSocket;
    return &pHdl->con.mSocket;
}

bool IsRiListenKind(const NITAB *pHdl) { return (pHdl->mType & NI_KIND_MASK) == 2; }

// The get or set of both internal functions; an interrupted call is
// repeated, a failed one goes through the funnel named by level and option.
NI_RC CallOption(NITAB *pHdl, int level, int option, SI_OPT_VAL value, bool set, const char *name) {
    if (IsRiListenKind(pHdl))
        return NI_FAIL(NIEINVAL, pHdl->mpTrcFile, NI_LINE_ERR, "%s: not supported for RI hdl %d", name, pHdl->mHdl);
    SI_SOCK *sock = OptionSocket(pHdl);
    SI_RC sirc;
    do {
        sirc = set ? SiSetSockOpt(sock, level, option, value) : SiGetSockOpt(sock, level, option, value);
    } while (sirc == SI_EINTR);
    if (sirc == SI_OK)
        return QOR_O_K;
    char text[kOptTextLen];
    std::snprintf(text, sizeof text, "%s-%s", NiIGetSockLevel(level), NiIGetSockOptName(option));
    return NiISystemError(sirc, set ? SI_FUNC_SET_SOCK_OPT : SI_FUNC_GET_SOCK_OPT, pHdl, sock, sock->lastError, text,
                          nullptr, nullptr, name, __FILE__, __LINE__, 1);
}

// An output pointer of a getter and its name in the message.
struct Output {
    const void *pointer;
    const char *name;
};

// The start of every public function: the handle, the output pointers in
// their order, and for options without meaning there the listen refusal.
NI_RC CheckCall(NI_HDL hdl, const char *name, bool refuseListen, std::initializer_list<Output> outputs, NITAB **ppHdl) {
    if (NiICheckHdl(hdl, name, ppHdl) != QOR_O_K)
        return NIEINVAL;
    for (const Output &out : outputs) {
        if (out.pointer == nullptr) {
            char cond[64];
            std::snprintf(cond, sizeof cond, "%s == NULL", out.name);
            return NI_PARAM_INVALID(name, cond);
        }
    }
    if (refuseListen && (*ppHdl)->mType == NI_LISTEN)
        return NI_PARAM_INVALID(name, "pHdl->mType == NI_LISTEN");
    return QOR_O_K;
}

const char *FlagText(int flag) { return static_cast<unsigned char>(flag) == 1 ? "TRUE" : "FALSE"; }

// A getter of a flag byte or a 32-bit number.
NI_RC GetValue(NI_HDL hdl, const char *name, bool refuseListen, int level, int option, void *pValue) {
    NITAB *pHdl;
    NI_RC rc = CheckCall(hdl, name, refuseListen, {{pValue, "pValue"}}, &pHdl);
    if (rc != QOR_O_K)
        return rc;
    SI_OPT_VAL v{};
    v.pValue = pValue;
    return NiIGetSockOpt(pHdl, level, option, v);
}

// A setter of a flag byte or a 32-bit number.
NI_RC SetValue(NI_HDL hdl, const char *name, bool refuseListen, int level, int option, void *pValue,
               const char *valueText) {
    NITAB *pHdl;
    NI_RC rc = CheckCall(hdl, name, refuseListen, {}, &pHdl);
    if (rc != QOR_O_K)
        return rc;
    SI_OPT_VAL v{};
    v.pValue = pValue;
    return NiISetSockOpt(pHdl, level, option, v, valueText);
}

// The multicast interface is an IPv4 option: on any other socket there is
// no 4-byte address to hand over, and the call is refused before it reads
// or writes one.
NI_RC CheckIPv4Socket(NITAB *pHdl, const char *name) {
    if (IsRiListenKind(pHdl) || pHdl->con.mSocket.family == SI_AF_INET)
        return QOR_O_K;
    return NI_FAIL(NIEINVAL, tf, NI_LINE_WARN, "%s: socket does not support IPv6", name);
}

} // namespace

const char *NiIGetSockLevel(int level) {
    switch (level) {
    case SI_SOL_SOCKET:
        return "SOL_SOCKET";
    case SI_IPPROTO_IP:
        return "IPPROTO_IP";
    case SI_IPPROTO_IPV6:
        return "IPPROTO_IPV6";
    case SI_IPPROTO_TCP:
        return "SI_IPPROTO_TCP";
    default:
        return "?";
    }
}

const char *NiIGetSockOptName(int option) {
    for (const OptName &o : kOptNames) {
        if (o.option == option)
            return o.name;
    }
    return "?";
}

NI_RC NiIGetSockOpt(NITAB *pHdl, int level, int option, SI_OPT_VAL value) {
    return CallOption(pHdl, level, option, value, false, "NiIGetSockOpt");
}

NI_RC NiISetSockOpt(NITAB *pHdl, int level, int option, SI_OPT_VAL value, const char *valueText) {
    const char *name = "NiISetSockOpt";
    NI_RC rc = CallOption(pHdl, level, option, value, true, name);
    if (rc != QOR_O_K)
        return rc;
    NI_HTRC(pHdl, 2, "%s: set option %s-%s of hdl %d to %s\n", name, NiIGetSockLevel(level), NiIGetSockOptName(option),
            pHdl->mHdl, valueText != nullptr ? valueText : "?");
    return QOR_O_K;
}

// ---- Getters ----

NI_RC NiGetSO_ReuseAddr(NI_HDL hdl, unsigned char *pValue) {
    return GetValue(hdl, "NiGetSO_ReuseAddr", false, SI_SOL_SOCKET, SI_SO_REUSEADDR, pValue);
}

NI_RC NiGetSO_KeepAlive(NI_HDL hdl, unsigned char *pValue) {
    return GetValue(hdl, "NiGetSO_KeepAlive", true, SI_SOL_SOCKET, SI_SO_KEEPALIVE, pValue);
}

NI_RC NiGetSO_SndBuf(NI_HDL hdl, uint32_t *pValue) {
    return GetValue(hdl, "NiGetSO_SndBuf", true, SI_SOL_SOCKET, SI_SO_SNDBUF, pValue);
}

NI_RC NiGetSO_RcvBuf(NI_HDL hdl, uint32_t *pValue) {
    return GetValue(hdl, "NiGetSO_RcvBuf", true, SI_SOL_SOCKET, SI_SO_RCVBUF, pValue);
}

NI_RC NiGetTCP_NoDelay(NI_HDL hdl, unsigned char *pValue) {
    return GetValue(hdl, "NiGetTCP_NoDelay", true, SI_IPPROTO_TCP, SI_TCP_NODELAY, pValue);
}

NI_RC NiGetSO_Linger(NI_HDL hdl, unsigned char *pOnOff, int32_t *pTimeout) {
    NITAB *pHdl;
    NI_RC rc = CheckCall(hdl, "NiGetSO_Linger", true, {{pOnOff, "pOnOff"}, {pTimeout, "pTimeout"}}, &pHdl);
    if (rc != QOR_O_K)
        return rc;
    SI_OPT_VAL v{};
    v.pOnOff = pOnOff;
    v.pLinger = pTimeout;
    return NiIGetSockOpt(pHdl, SI_SOL_SOCKET, SI_SO_LINGER, v);
}

NI_RC NiGetIP_MulticastIF(NI_HDL hdl, NI_NODEADDR *pAddr) {
    const char *name = "NiGetIP_MulticastIF";
    NITAB *pHdl;
    NI_RC rc = CheckCall(hdl, name, true, {{pAddr, "pAddr"}}, &pHdl);
    if (rc == QOR_O_K)
        rc = CheckIPv4Socket(pHdl, name);
    if (rc != QOR_O_K)
        return rc;
    // The interface lands in the last four bytes of the mapped any address.
    *pAddr = NI_ADDR_ANY_I4_INIT;
    SI_OPT_VAL v{};
    v.pAddr = pAddr->addr + 12;
    v.addrLen = SI_INADDR_LEN;
    return NiIGetSockOpt(pHdl, SI_IPPROTO_IP, SI_IP_MULTICAST_IF, v);
}

NI_RC NiGetIP_MulticastTTL(NI_HDL hdl, uint32_t *pHops) {
    NITAB *pHdl;
    NI_RC rc = CheckCall(hdl, "NiGetIP_MulticastTTL", true, {{pHops, "pHops"}}, &pHdl);
    if (rc != QOR_O_K)
        return rc;
    SI_OPT_VAL v{};
    v.pValue = pHops;
    return NiIGetSockOpt(pHdl, SI_IPPROTO_IP, SI_IP_MULTICAST_TTL, v);
}

// ---- Setters ----

NI_RC NiSetSO_ReuseAddr(NI_HDL hdl, int flag) {
    unsigned char value = static_cast<unsigned char>(flag);
    return SetValue(hdl, "NiSetSO_ReuseAddr", false, SI_SOL_SOCKET, SI_SO_REUSEADDR, &value, FlagText(flag));
}

NI_RC NiSetSO_KeepAlive(NI_HDL hdl, int flag) {
    unsigned char value = static_cast<unsigned char>(flag);
    return SetValue(hdl, "NiSetSO_KeepAlive", true, SI_SOL_SOCKET, SI_SO_KEEPALIVE, &value, FlagText(flag));
}

NI_RC NiSetTCP_NoDelay(NI_HDL hdl, int flag) {
    unsigned char value = static_cast<unsigned char>(flag);
    return SetValue(hdl, "NiSetTCP_NoDelay", true, SI_IPPROTO_TCP, SI_TCP_NODELAY, &value, FlagText(flag));
}

NI_RC NiSetSO_SndBuf(NI_HDL hdl, uint32_t size) {
    return SetValue(hdl, "NiSetSO_SndBuf", true, SI_SOL_SOCKET, SI_SO_SNDBUF, &size, nullptr);
}

NI_RC NiSetSO_RcvBuf(NI_HDL hdl, uint32_t size) {
    return SetValue(hdl, "NiSetSO_RcvBuf", true, SI_SOL_SOCKET, SI_SO_RCVBUF, &size, nullptr);
}

NI_RC NiSetIP_MulticastTTL(NI_HDL hdl, uint32_t ttl) {
    unsigned char value = static_cast<unsigned char>(ttl);
    return SetValue(hdl, "NiSetIP_MulticastTTL", true, SI_IPPROTO_IP, SI_IP_MULTICAST_TTL, &value, nullptr);
}

NI_RC NiSetSO_Linger(NI_HDL hdl, int onOff, int32_t seconds) {
    NITAB *pHdl;
    NI_RC rc = CheckCall(hdl, "NiSetSO_Linger", true, {}, &pHdl);
    if (rc != QOR_O_K)
        return rc;
    unsigned char on = static_cast<unsigned char>(onOff);
    SI_OPT_VAL v{};
    v.pOnOff = &on;
    v.pLinger = &seconds;
    return NiISetSockOpt(pHdl, SI_SOL_SOCKET, SI_SO_LINGER, v, on == 1 ? "ON" : "OFF");
}

NI_RC NiSetIP_MulticastIF(NI_HDL hdl, NI_NODEADDR addr) {
    const char *name = "NiSetIP_MulticastIF";
    NITAB *pHdl;
    NI_RC rc = CheckCall(hdl, name, true, {}, &pHdl);
    if (rc == QOR_O_K)
        rc = CheckIPv4Socket(pHdl, name);
    if (rc != QOR_O_K)
        return rc;
    SI_OPT_VAL v{};
    v.pAddr = addr.addr + 12;
    v.addrLen = SI_INADDR_LEN;
    return NiISetSockOpt(pHdl, SI_IPPROTO_IP, SI_IP_MULTICAST_IF, v, nullptr);
}
