// niparamqry.cpp - queries and small settings of one handle: block mode,
// trace flag, state, start time, single-read mode, traffic counters, own
// and peer addresses, status and the largest accepted message.
#include "ni/nixxi.h"

namespace {

// The slot of a handle that must be a connection; NULL after the failure
// was recorded.
NITAB *Connection(NI_HDL hdl, const char *name) {
    NITAB *pHdl = nullptr;
    return NiICheckConnection(hdl, name, &pHdl) == QOR_O_K ? pHdl : nullptr;
}

// Lets listen handles through as well, so a caller that goes on to the con fields must first call
// NiIRefuseListen or test mType. Null means the check failed, and each caller has to handle it.
NITAB *AnyHandle(NI_HDL hdl, const char *name) {
    NITAB *pHdl;
    return NiICheckHdl(hdl, name, &pHdl) == QOR_O_K ? pHdl : nullptr;
}

// A listen handle can have a local socket, an IP socket or both, and each is asked for its part of
// the name. The caller has set *pServNo to 0, which stays when there is no IP socket.
NI_RC NameOfListen(NITAB *pHdl, NI_NODEADDR *pNodeAddr, uint16_t *pServNo, char *pPath) {
    if (pPath != nullptr) {
        // Cleared first, so a handle without a local socket gives an empty path and not the
        // caller's old text.
        pPath[0] = '\0';
        if (pHdl->lis.mUDSocket.socketNo != NI_INVALID_SOCK) {
            NI_RC rc = NiIGetSockName(pHdl, &pHdl->lis.mUDSocket, nullptr, nullptr, pPath, 1);
            if (rc != QOR_O_K)
                return rc;
        }
    }
    // The port is fetched together with the address: without pNodeAddr the IP socket is not asked,
    // and *pServNo remains 0.
    if (pNodeAddr == nullptr || pHdl->lis.mIPSocket.socketNo == NI_INVALID_SOCK)
        return QOR_O_K;
    uint16_t port = 0;
    NI_RC rc = NiIGetSockName(pHdl, &pHdl->lis.mIPSocket, pNodeAddr, &port, nullptr, 1);
    // The port arrives in network byte order. For 3200, which is 0x0C80, a little-endian machine
    // would read 0x800C, or 32780, without the conversion.
    if (rc == QOR_O_K)
        *pServNo = SiNtoHs(port);
    return rc;
}

} // namespace

// 0 stands for a refused handle as well as for a stored 0, so a caller that must tell them apart
// has to check the handle by other means.
unsigned char NiHdlGetBlockmode(NI_HDL hdl) {
    NITAB *pHdl = AnyHandle(hdl, "NiHdlGetBlockmode");
    return pHdl != nullptr ? pHdl->mBlockMode : 0;
}

unsigned char NiHdlGetTrace(NI_HDL hdl) {
    NITAB *pHdl = AnyHandle(hdl, "NiHdlGetTrace");
    return pHdl != nullptr ? pHdl->mTrace : 0;
}

NI_RC NiHdlSetTrace(NI_HDL hdl, int flag) {
    NITAB *pHdl = AnyHandle(hdl, "NiHdlSetTrace");
    if (pHdl == nullptr)
        return NIEINVAL;
    // Keeps the low byte of flag, so 256 would be stored as 0.
    pHdl->mTrace = static_cast<unsigned char>(flag);
    return QOR_O_K;
}

// Returns the slot's mType, the same field that tells listen, reverse-invoke and other handles
// apart in NiHdlGetName.
unsigned char NiHdlGetConStat(NI_HDL hdl) {
    NITAB *pHdl = AnyHandle(hdl, "NiHdlGetConStat");
    return pHdl != nullptr ? pHdl->mType : 0;
}

// The time is cut to 32 bits; 0 means the handle was refused.
uint32_t NiHdlGetStartTime(NI_HDL hdl) {
    NITAB *pHdl = AnyHandle(hdl, "NiHdlGetStartTime");
    return pHdl != nullptr ? static_cast<uint32_t>(pHdl->mStartTime) : 0;
}

// Asks for a connection and not just any handle, because the flag is one of the con fields.
unsigned char NiGetSingleRead(NI_HDL hdl) {
    NITAB *pHdl = Connection(hdl, "NiGetSingleRead");
    return pHdl != nullptr ? pHdl->con.mSingleRead : 0;
}

NI_RC NiSetSingleRead(NI_HDL hdl, int flag) {
    const char *name = "NiSetSingleRead";
    NITAB *pHdl = Connection(hdl, name);
    if (pHdl == nullptr)
        return NIEINVAL;
    pHdl->con.mSingleRead = static_cast<unsigned char>(flag);
    // Reads the field back instead of the argument, so the line shows the mode that was stored.
    NI_TRC(pHdl->mpTrcFile, 2, "%s: switch %s SINGLE READ MODE for hdl %d/sock %d\n", name,
           pHdl->con.mSingleRead != 0 ? "on" : "off", hdl, pHdl->con.mSocket.socketNo);
    return QOR_O_K;
}

// This and the three counters after it need a connection. They return 0 for a refused handle, the
// same as for one without traffic.
uint64_t NiHdlGetOutOctets(NI_HDL hdl) {
    NITAB *pHdl = Connection(hdl, "NiHdlGetOutOctets");
    return pHdl != nullptr ? pHdl->mBytesWritten : 0;
}

uint64_t NiHdlGetInOctets(NI_HDL hdl) {
    NITAB *pHdl = Connection(hdl, "NiHdlGetInOctets");
    return pHdl != nullptr ? pHdl->mBytesRead : 0;
}

uint32_t NiHdlGetOutMsgs(NI_HDL hdl) {
    NITAB *pHdl = Connection(hdl, "NiHdlGetOutMsgs");
    return pHdl != nullptr ? pHdl->mMsgsWritten : 0;
}

uint32_t NiHdlGetInMsgs(NI_HDL hdl) {
    NITAB *pHdl = Connection(hdl, "NiHdlGetInMsgs");
    return pHdl != nullptr ? pHdl->mMsgsRead : 0;
}

// Chooses the source by the type of the handle: the sockets of a listen handle, the stored fields
// of a reverse-invoke one, otherwise the connection's socket. pServNo is required; pNodeAddr and
// pPath may be null for the first two.
NI_RC NiHdlGetName(NI_HDL hdl, NI_NODEADDR *pNodeAddr, uint16_t *pServNo, char *pPath) {
    const char *name = "NiHdlGetName";
    NITAB *pHdl = AnyHandle(hdl, name);
    if (pHdl == nullptr)
        return NIEINVAL;
    if (pServNo == nullptr)
        return NI_PARAM_INVALID(name, "pServNo == NULL");
    *pServNo = 0;
    if (pHdl->mType == NI_LISTEN)
        return NameOfListen(pHdl, pNodeAddr, pServNo, pPath);
    if (pHdl->mType == NI_RI_LISTEN) {
        // These values come from the slot and no socket is asked. There is no path for such a
        // handle, so a given buffer gets an empty text.
        if (pNodeAddr != nullptr)
            *pNodeAddr = pHdl->ril.mLocalAddr;
        *pServNo = SiNtoHs(pHdl->ril.mPort);
        if (pPath != nullptr)
            pPath[0] = '\0';
        return QOR_O_K;
    }
    // A local variable takes the port in network order, so on a failure *pServNo keeps the 0 set
    // above.
    uint16_t port = 0;
    NI_RC rc = NiIGetSockName(pHdl, &pHdl->con.mSocket, pNodeAddr, &port, pPath, 1);
    if (rc == QOR_O_K)
        *pServNo = SiNtoHs(port);
    return rc;
}

// Asks the socket for its peer at the time of the call, whereas NiHdlGetSavedPeer returns what the
// slot has stored.
NI_RC NiHdlGetPeer(NI_HDL hdl, NI_NODEADDR *pNodeAddr, uint16_t *pServNo, char *pPath) {
    const char *name = "NiHdlGetPeer";
    NITAB *pHdl = AnyHandle(hdl, name);
    if (pHdl == nullptr)
        return NIEINVAL;
    if (pServNo == nullptr)
        return NI_PARAM_INVALID(name, "pServNo == NULL");
    *pServNo = 0;
    // Must come before con.mSocket is used, since a listen handle does not have the connection
    // fields.
    NI_RC rc = NiIRefuseListen(pHdl, name);
    if (rc != QOR_O_K)
        return rc;
    uint16_t port = 0;
    rc = NiIGetPeerName(pHdl, &pHdl->con.mSocket, pNodeAddr, &port, pPath, 1);
    if (rc == QOR_O_K)
        *pServNo = SiNtoHs(port);
    return rc;
}

// Works from the slot alone, without a call on the socket. Both pointers are required, and neither
// target is written unless all checks pass.
NI_RC NiHdlGetSavedPeer(NI_HDL hdl, NI_NODEADDR *pNodeAddr, uint16_t *pServNo) {
    const char *name = "NiHdlGetSavedPeer";
    NITAB *pHdl = AnyHandle(hdl, name);
    if (pHdl == nullptr)
        return NIEINVAL;
    if (pNodeAddr == nullptr)
        return NI_PARAM_INVALID(name, "pNodeAddr == NULL");
    if (pServNo == nullptr)
        return NI_PARAM_INVALID(name, "pServNo == NULL");
    NI_RC rc = NiIRefuseListen(pHdl, name);
    if (rc != QOR_O_K)
        return rc;
    *pNodeAddr = pHdl->con.mPeerAddr;
    *pServNo = SiNtoHs(pHdl->con.mPeerPort);
    return QOR_O_K;
}

NI_RC NiHdlSetBlockmode(NI_HDL hdl, uint32_t mode) {
    NITAB *pHdl = AnyHandle(hdl, "NiHdlSetBlockmode");
    if (pHdl == nullptr)
        return NIEINVAL;
    // The mode is cut to a byte here; which values are valid is left to NiIBlockMode, whose code
    // is returned.
    return NiIBlockMode(pHdl, static_cast<unsigned char>(mode), 1);
}

// NIEINVAL stands for any handle that is no connection; otherwise the result is that of
// NiIHdlGetStatus.
NI_RC NiHdlGetStatus(NI_HDL hdl) {
    NITAB *pHdl = Connection(hdl, "NiHdlGetStatus");
    return pHdl != nullptr ? NiIHdlGetStatus(pHdl) : NIEINVAL;
}

NI_RC NiHdlSetMaxValidPacketLen(NI_HDL hdl, uint32_t len) {
    const char *name = "NiHdlSetMaxValidPacketLen";
    NITAB *pHdl = AnyHandle(hdl, name);
    if (pHdl == nullptr)
        return NIEINVAL;
    // Written before the listen check, so the trace also shows requests that are then refused and
    // change nothing.
    NI_TRC(pHdl->mpTrcFile, 2, "%s: new len %u for hdl %d\n", name, len, hdl);
    NI_RC rc = NiIRefuseListen(pHdl, name);
    if (rc == QOR_O_K)
        pHdl->mMaxValidPacketLen = len;
    return rc;
}

NI_RC NiHdlGetMaxValidPacketLen(NI_HDL hdl, uint32_t *pMaxValidPacketLen) {
    const char *name = "NiHdlGetMaxValidPacketLen";
    NITAB *pHdl = AnyHandle(hdl, name);
    if (pHdl == nullptr)
        return NIEINVAL;
    if (pMaxValidPacketLen == nullptr)
        return NI_PARAM_INVALID(name, "(pMaxValidPacketLen == NULL)");
    *pMaxValidPacketLen = 0;
    // The target was set to 0 above, so a listen handle gives 0 along with the error code.
    NI_RC rc = NiIRefuseListen(pHdl, name);
    if (rc == QOR_O_K)
        *pMaxValidPacketLen = pHdl->mMaxValidPacketLen;
    return rc;
}
