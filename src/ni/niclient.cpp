// niclient.cpp - the public client constructors: by host and service text
// (which may be a route string) or by address and port, framed or raw,
// plain or buffered, all through one connect.
#include "ni/nixxi.h"

namespace {

// The target of a constructor: a host text and service, or an address and
// a port in host order.
struct Target {
    // Selects which fields count: addr and port when true, host and serv when false. The unused
    // pointers stay null and are passed on to the connect like that.
    bool byAddr;
    const char *host;
    const char *serv;
    const NI_NODEADDR *addr;
    uint16_t port;
};

// The port stays 0 here because serv carries the service as text.
Target ByName(const char *host, const char *serv) { return Target{false, host, serv, nullptr, 0}; }
Target ByAddr(const NI_NODEADDR *addr, uint16_t port) { return Target{true, nullptr, nullptr, addr, port}; }

// Checks only the fields that the kind of target uses, then the handle pointer. The first missing
// one is reported under the name of the public function, so the caller sees the function it
// called.
NI_RC CheckTarget(const char *name, const Target &t, const NI_HDL *pHandle) {
    if (!t.byAddr && t.host == nullptr)
        return NI_PARAM_INVALID(name, "pHostName == NULL");
    if (!t.byAddr && t.serv == nullptr)
        return NI_PARAM_INVALID(name, "pServName == NULL");
    if (t.byAddr && t.addr == nullptr)
        return NI_PARAM_INVALID(name, "pNodeAddr == NULL");
    if (pHandle == nullptr)
        return NI_PARAM_INVALID(name, "pHandle == NULL");
    return QOR_O_K;
}

// keepPending: the Ex forms hand out a handle whose buffered connect is
// still pending; the others would leave it unreachable, so they close it.
NI_RC Construct(const char *name, const Target &t, int proto, unsigned char raw, unsigned char buffered, int timeout,
                CTRC_HDL trc, bool keepPending, NI_HDL *pHandle) {
    // The handle reads -1 on every failure, including a bad target. This runs before CheckTarget,
    // so it needs its own null test.
    if (pHandle != nullptr)
        *pHandle = -1;
    NI_RC rc = CheckTarget(name, t, pHandle);
    if (rc != QOR_O_K)
        return rc;
    NITAB *pHdl = nullptr;
    // The connect takes the port in network order. Port 3200 is 0x0C80, so its bytes go 0C 80 in
    // memory whatever the byte order of the host. For a target by name the port is 0 and stays 0.
    rc = NiBufIConnect(t.host, t.serv, t.addr, SiHtoNs(t.port), proto, timeout, raw, buffered, trc, &pHdl);
    // A pending connect also delivers a handle in pHdl. With keepPending the caller gets it
    // together with NIECONN_PENDING and can wait for it later. Without it the handle is closed,
    // *pHandle stays -1, and NIECONN_PENDING is still returned.
    if (rc == QOR_O_K || (rc == NIECONN_PENDING && keepPending))
        *pHandle = pHdl->mHdl;
    else if (rc == NIECONN_PENDING)
        NiICloseHandle(pHdl, 1, 0);
    return rc;
}

// Fixes what the plain constructors by name have in common: trace output goes to tf and a pending
// connect is not kept. Only the Ex forms let the caller choose the trace file.
NI_RC ByNameCall(const char *name, const char *host, const char *serv, int proto, unsigned char raw,
                 unsigned char buffered, int timeout, NI_HDL *pHandle) {
    return Construct(name, ByName(host, serv), proto, raw, buffered, timeout, tf, false, pHandle);
}

// Counterpart of ByNameCall for an address. It takes no protocol argument, so these constructors
// leave the family open with NI_PROTO_FAM_UNSPEC.
NI_RC ByAddrCall(const char *name, const NI_NODEADDR *addr, uint16_t port, unsigned char raw, unsigned char buffered,
                 int timeout, NI_HDL *pHandle) {
    return Construct(name, ByAddr(addr, port), NI_PROTO_FAM_UNSPEC, raw, buffered, timeout, tf, false, pHandle);
}

} // namespace

// The constructors from here on differ only in the constants they pass. The two numbers before
// timeout are raw and then buffered: 0, 0 is framed and plain, 1, 0 raw and plain, 0, 1 framed and
// buffered, 1, 1 raw and buffered. Swapping them still compiles, since both are unsigned char.
NI_RC NiHandle(const char *pHostName, const char *pServName, int timeout, NI_HDL *pHandle) {
    return ByNameCall("NiHandle", pHostName, pServName, NI_PROTO_FAM_UNSPEC, 0, 0, timeout, pHandle);
}

NI_RC NiRawHandle(const char *pHostName, const char *pServName, int timeout, NI_HDL *pHandle) {
    return ByNameCall("NiRawHandle", pHostName, pServName, NI_PROTO_FAM_UNSPEC, 1, 0, timeout, pHandle);
}

NI_RC NiBufHandle(const char *pHostName, const char *pServName, int timeout, NI_HDL *pHandle) {
    return ByNameCall("NiBufHandle", pHostName, pServName, NI_PROTO_FAM_UNSPEC, 0, 1, timeout, pHandle);
}

NI_RC NiBufRawHandle(const char *pHostName, const char *pServName, int timeout, NI_HDL *pHandle) {
    return ByNameCall("NiBufRawHandle", pHostName, pServName, NI_PROTO_FAM_UNSPEC, 1, 1, timeout, pHandle);
}

// servNo is in host order; Construct converts it, so a caller must not do so beforehand.
NI_RC NiHandleForAddr(const NI_NODEADDR *pNodeAddr, uint16_t servNo, int timeout, NI_HDL *pHandle) {
    return ByAddrCall("NiHandleForAddr", pNodeAddr, servNo, 0, 0, timeout, pHandle);
}

NI_RC NiRawHandleForAddr(const NI_NODEADDR *pNodeAddr, uint16_t servNo, int timeout, NI_HDL *pHandle) {
    return ByAddrCall("NiRawHandleForAddr", pNodeAddr, servNo, 1, 0, timeout, pHandle);
}

NI_RC NiBufHandleForAddr(const NI_NODEADDR *pNodeAddr, uint16_t servNo, int timeout, NI_HDL *pHandle) {
    return ByAddrCall("NiBufHandleForAddr", pNodeAddr, servNo, 0, 1, timeout, pHandle);
}

NI_RC NiBufRawHandleForAddr(const NI_NODEADDR *pNodeAddr, uint16_t servNo, int timeout, NI_HDL *pHandle) {
    return ByAddrCall("NiBufRawHandleForAddr", pNodeAddr, servNo, 1, 1, timeout, pHandle);
}

// The ForProto forms pass the caller's protocol on unchecked by this layer, where the plain forms
// use NI_PROTO_FAM_UNSPEC.
NI_RC NiHandleForProto(const char *pHostName, const char *pServName, int protocol, int timeout, NI_HDL *pHandle) {
    return ByNameCall("NiHandleForProto", pHostName, pServName, protocol, 0, 0, timeout, pHandle);
}

NI_RC NiRawHandleForProto(const char *pHostName, const char *pServName, int protocol, int timeout, NI_HDL *pHandle) {
    return ByNameCall("NiRawHandleForProto", pHostName, pServName, protocol, 1, 0, timeout, pHandle);
}

NI_RC NiBufHandleForProto(const char *pHostName, const char *pServName, int protocol, int timeout, NI_HDL *pHandle) {
    return ByNameCall("NiBufHandleForProto", pHostName, pServName, protocol, 0, 1, timeout, pHandle);
}

NI_RC NiBufRawHandleForProto(const char *pHostName, const char *pServName, int protocol, int timeout, NI_HDL *pHandle) {
    return ByNameCall("NiBufRawHandleForProto", pHostName, pServName, protocol, 1, 1, timeout, pHandle);
}

// Unlike the plain forms, this can return NIECONN_PENDING with a valid handle, which the caller
// then owns and has to complete or close. Any talkMode other than NI_RAW_IO means framed.
NI_RC NiHandleEx(const char *pHostName, const char *pServName, int protocol, unsigned char talkMode,
                 unsigned char buffered, int timeout, CTRC_HDL pTrcFile, NI_HDL *pHandle) {
    return Construct("NiHandleEx", ByName(pHostName, pServName), protocol, talkMode == NI_RAW_IO ? 1 : 0, buffered,
                     timeout, pTrcFile, true, pHandle);
}

// Same contract for a pending connect as NiHandleEx, with an address and a port in host order as
// the target.
NI_RC NiHandleForAddrEx(const NI_NODEADDR *pNodeAddr, uint16_t servNo, int protocol, unsigned char talkMode,
                        unsigned char buffered, int timeout, CTRC_HDL pTrcFile, NI_HDL *pHandle) {
    return Construct("NiHandleForAddrEx", ByAddr(pNodeAddr, servNo), protocol, talkMode == NI_RAW_IO ? 1 : 0, buffered,
                     timeout, pTrcFile, true, pHandle);
}
