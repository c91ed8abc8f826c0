// nistream.cpp - the public stream calls of the network interface: framed
// and raw writes and reads with their argument checks, the pending counts,
// and the sockets of a handle.
#include "ni/nibuf.h"
#include "ni/nitransport.h"
#include "ni/nixxi.h"

namespace {

// Public entry points that resolve a handle, check the arguments and hand the work to a lower
// layer. Framed calls refuse SSL handles, then go to the handle's transport operations if mpXhdl
// is set, or else to the plain socket path with NI_MESG_IO. Raw calls skip both of these steps and
// use NI_RAW_IO directly. Framed reads also filter out control messages, and pending counts follow
// the same split between transport and handle.
constexpr const char *kReadName = "NiRead";

// The checks of a raw write; 0 or NIEINVAL.
NI_RC CheckRawWriteArgs(const char *name, const void *data, int len, const uint32_t *written) {
    // A null pointer is refused even with length 0, which NiWrite accepts.
    if (data == nullptr)
        return NI_PARAM_INVALID(name, "pData == NULL");
    if (len < 0)
        return NI_PARAM_INVALID(name, "dataLen < 0");
    if (written == nullptr)
        return NI_PARAM_INVALID(name, "pWritten == NULL");
    return QOR_O_K;
}

// A null buffer is allowed for length 0. The sign must be tested here because the callers convert
// the length to uint32_t, where -1 would become 4294967295.
NI_RC CheckReadArgs(const char *name, const void *buf, int len, const uint32_t *nread) {
    if (buf == nullptr && len != 0)
        return NI_PARAM_INVALID(name, "pBuffer == NULL && bufferLen != 0");
    if (len < 0)
        return NI_PARAM_INVALID(name, "bufferLen < 0");
    if (nread == nullptr)
        return NI_PARAM_INVALID(name, "pRead == NULL");
    return QOR_O_K;
}

// The order of the two tests matters: pHdl may be read only after the handle check has succeeded.
// A failure gives -1, which keeps it apart from a count of 0.
int Pending(NI_HDL hdl, unsigned char mode, const char *name) {
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K || NiIRefuseListen(pHdl, name) != QOR_O_K)
        return -1;
    return static_cast<int>(NiIPending(pHdl, mode, 0));
}

} // namespace

// The SSL test comes before the one for written, so an SSL handle gives NIESSL_ERROR even if that
// pointer is null. NiRead checks all its arguments first.
NI_RC NiWrite(NI_HDL hdl, const void *data, int len, int timeout, uint32_t *written) {
    const char *name = "NiWrite";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    if (data == nullptr && len != 0)
        return NI_PARAM_INVALID(name, "pData == NULL && dataLen != 0");
    if (len < 0)
        return NI_PARAM_INVALID(name, "dataLen < 0");
    // An SSL handle carries its messages through NiWriteWithSslState.
    if (!NiIOverSocket(pHdl)) {
        NI_TRC(pHdl->mpTrcFile, 1, "%s: not allowed for SSL connection (hdl %d)\n", name, pHdl->mHdl);
        return NIESSL_ERROR;
    }
    if (written == nullptr)
        return NI_PARAM_INVALID(name, "pWritten == NULL");
    // A transport attached to the handle takes over the whole message; NiIWrite is used only when
    // there is none.
    if (pHdl->mpXhdl != nullptr)
        return pHdl->mpOps->write(pHdl, pHdl->mpXhdl, data, static_cast<uint32_t>(len), timeout, written);
    return NiIWrite(pHdl, data, static_cast<uint32_t>(len), timeout, NI_MESG_IO, written);
}

// Neither the SSL state nor an attached transport is looked at here; the bytes go straight to
// NiIWrite.
NI_RC NiRawWrite(NI_HDL hdl, const void *data, int len, int timeout, uint32_t *written) {
    const char *name = "NiRawWrite";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    NI_RC rc = CheckRawWriteArgs(name, data, len, written);
    return rc != QOR_O_K ? rc : NiIWrite(pHdl, data, static_cast<uint32_t>(len), timeout, NI_RAW_IO, written);
}

// Can return NIEPING on the plain path when a control message arrived instead of data, so callers
// must expect a result that is neither data nor a broken connection.
NI_RC NiRead(NI_HDL hdl, void *buf, int len, int timeout, uint32_t *nread) {
    NITAB *pHdl;
    if (NiICheckHdl(hdl, kReadName, &pHdl) != QOR_O_K)
        return NIEINVAL;
    NI_RC rc = CheckReadArgs(kReadName, buf, len, nread);
    if (rc != QOR_O_K)
        return rc;
    // An SSL handle carries its messages through NiReadWithSslState.
    if (!NiIOverSocket(pHdl)) {
        NI_TRC(pHdl->mpTrcFile, 1, "%s: not allowed for SSL connection (hdl %d)\n", kReadName, pHdl->mHdl);
        return NIESSL_ERROR;
    }
    if (pHdl->mpXhdl != nullptr)
        return pHdl->mpOps->read(pHdl, pHdl->mpXhdl, buf, static_cast<uint32_t>(len), timeout, nread);
    return NiIReadMessage(pHdl, buf, static_cast<uint32_t>(len), timeout, nread);
}

// Reads one framed message, then lets NiBufIProcMsg decide whether it is data. A failed read
// returns at once, without looking at the buffer.
NI_RC NiIReadMessage(NITAB *pHdl, void *buf, uint32_t len, int timeout, uint32_t *nread) {
    NI_RC rc = NiIRead(pHdl, buf, len, timeout, NI_MESG_IO, nread);
    if (rc != QOR_O_K)
        return rc;
    // Keep-alive and control messages never reach the caller as data.
    NI_RC peer = QOR_O_K;
    rc = NiBufIProcMsg(pHdl, nullptr, static_cast<unsigned char *>(buf), nread, &peer, nullptr);
    // NIEOPCODE stays internal: the caller gets the error reported by the peer if there is one,
    // otherwise NIEPING. Other results pass unchanged.
    if (rc == NIEOPCODE)
        return peer != QOR_O_K ? peer : NIEPING;
    return rc;
}

// Control messages are not filtered here, as raw bytes have no message limits to recognise them
// by.
NI_RC NiRawRead(NI_HDL hdl, void *buf, int len, int timeout, uint32_t *nread) {
    const char *name = "NiRawRead";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    NI_RC rc = CheckReadArgs(name, buf, len, nread);
    return rc != QOR_O_K ? rc : NiIRead(pHdl, buf, static_cast<uint32_t>(len), timeout, NI_RAW_IO, nread);
}

// Refuses both kinds of listen handle with a record naming the exact condition. A handle in state
// NI_CONN_WAIT passes, so callers that need a finished connection must test for that themselves.
NI_RC NiIRefuseListen(NITAB *pHdl, const char *name) {
    if (pHdl->mType == NI_LISTEN)
        return NI_PARAM_INVALID(name, "pHdl->mType == NI_LISTEN");
    if (pHdl->mType == NI_RI_LISTEN)
        return NI_PARAM_INVALID(name, "pHdl->mType == NI_RI_LISTEN");
    return QOR_O_K;
}

// *ppHdl may already be filled in when a listen handle is refused, so callers must go by the
// return code and not by the pointer.
NI_RC NiICheckConnection(NI_HDL hdl, const char *name, NITAB **ppHdl) {
    if (NiICheckHdl(hdl, name, ppHdl) != QOR_O_K)
        return NIEINVAL;
    return NiIRefuseListen(*ppHdl, name);
}

// A noBuffer other than 0 asks for the handle's own counts even if a transport is attached. Every
// mode except NI_READ gives the write count there.
uint32_t NiIPending(NITAB *pHdl, unsigned char mode, unsigned char noBuffer) {
    if (pHdl->mpXhdl != nullptr && noBuffer == 0) {
        // Starts at 0 so that a check which does not fill it in counts as nothing pending.
        uint32_t len = 0;
        pHdl->mpOps->check(pHdl, pHdl->mpXhdl, 0, &len, mode);
        return len;
    }
    return mode == NI_READ ? pHdl->con.mPendDataLenToRead : pHdl->con.mPendDataLenToWrite;
}

int NiReadPending(NI_HDL hdl) { return Pending(hdl, NI_READ, "NiReadPending"); }

int NiWritePending(NI_HDL hdl) { return Pending(hdl, NI_WRITE, "NiWritePending"); }

// Hands out the number only; the handle goes on using the same socket. From the pointer check on,
// the output holds NI_INVALID_SOCK until a number is found, so later failures leave it defined.
NI_RC NiGetRawSocket(NI_HDL hdl, int *pSocketNo) {
    const char *name = "NiGetRawSocket";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    if (pSocketNo == nullptr)
        return NI_PARAM_INVALID(name, "pSocketNo == NULL");
    *pSocketNo = NI_INVALID_SOCK;
    if (pHdl->mType == NI_RI_LISTEN)
        return NI_PARAM_INVALID(name, "pHdl->mType == NI_RI_LISTEN");
    // A connection still being set up is completed first, and with NI_BLOCK this call can wait.
    if (pHdl->mType == NI_CONN_WAIT) {
        NI_RC rc = NiICheckPendConnection(pHdl, NI_BLOCK, 1);
        // NIESERV_USED is turned into NIECONN_REFUSED, while other failures are returned as they
        // are.
        if (rc != QOR_O_K)
            return rc == NIESERV_USED ? NIECONN_REFUSED : rc;
    }
    if (pHdl->mType == NI_LISTEN) {
        // The IP socket is preferred; the Unix-domain one is given only when there is no IP
        // socket.
        int no = pHdl->lis.mIPSocket.socketNo != NI_INVALID_SOCK ? pHdl->lis.mIPSocket.socketNo
                                                                 : pHdl->lis.mUDSocket.socketNo;
        if (no == NI_INVALID_SOCK)
            return NI_PARAM_INVALID(name, "pHdl->lis.mIPSocket.socketNo == NI_INVALID_SOCK && "
                                          "pHdl->lis.mUDSocket.socketNo == NI_INVALID_SOCK");
        *pSocketNo = no;
        return QOR_O_K;
    }
    if (pHdl->con.mSocket.socketNo == NI_INVALID_SOCK)
        return NI_PARAM_INVALID(name, "pHdl->con.mSocket.socketNo == NI_INVALID_SOCK");
    *pSocketNo = pHdl->con.mSocket.socketNo;
    return QOR_O_K;
}

// Unlike NiGetRawSocket, this refuses a pending connection instead of waiting for it, and refuses
// listen handles. *pSocket stays untouched on failure. On success it is a copy of the structure,
// so later changes in the handle, such as a new lastError, do not show up in it.
NI_RC NiGetSiSocket(NI_HDL hdl, SI_SOCK *pSocket) {
    const char *name = "NiGetSiSocket";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    if (pSocket == nullptr)
        return NI_PARAM_INVALID(name, "pSocket == NULL");
    if (pHdl->mType == NI_CONN_WAIT)
        return NI_PARAM_INVALID(name, "pHdl->mType == NI_CONN_WAIT");
    NI_RC rc = NiIRefuseListen(pHdl, name);
    if (rc != QOR_O_K)
        return rc;
    if (pHdl->con.mSocket.socketNo == NI_INVALID_SOCK)
        return NI_PARAM_INVALID(name, "pHdl->con.mSocket.socketNo == NI_INVALID_SOCK");
    *pSocket = pHdl->con.mSocket;
    return QOR_O_K;
}
