// nihdldump.cpp - the readable dump of a handle: number, start time,
// sockets, state, socket type and family, counters, own and peer address
// and options, as one block of at most 512 characters.
#include <cstdio>
#include <cstring>

#include "base/contloct/contloct.h"
#include "ni/nibuf.h"

namespace {

// The text of a buffered handle's security extension, or nothing.
const char *ExtText(const NITAB *pHdl) {
    const char *text = pHdl->mpXhdl != nullptr ? NiBufIGetExtText(pHdl->mpXhdl) : nullptr;
    return text != nullptr ? text : "";
}

// Includes the terminator; a longer dump is cut, not refused.
constexpr size_t kDumpLen = 512;
// Room for an address and a port or service text together.
constexpr size_t kAddrLen = NI_MAX_HOSTNAME_LEN + NI_MAX_SERVNAME_LEN;

const char *TypeName(const SI_SOCK &sock) {
    switch (sock.type) {
    case SI_SOCK_STREAM:
        return "STREAM";
    case SI_SOCK_DGRAM:
        return "DATAGRAM";
    default:
        return "INVALID";
    }
}

const char *FamilyName(const SI_SOCK &sock) {
    switch (sock.family) {
    case SI_AF_INET:
        return "IPv4";
    case SI_AF_INET6:
        return "IPv6";
    case SI_AF_UNIX:
        return "LOCAL";
    default:
        return "INVALID";
    }
}

bool Present(const SI_SOCK &sock) { return sock.socketNo != NI_INVALID_SOCK; }

// The own (peer false) or peer name of a socket as text: a Unix-domain
// path, or address, separator and port; "-" when it cannot be read.
void NameText(NITAB *pHdl, SI_SOCK *sock, bool peer, char *text, size_t size) {
    NI_NODEADDR addr;
    uint16_t port = 0;
    char path[NI_UDS_PATH_LEN] = "";
    // Both calls fill either addr and port or path, so the family decides below which of them is
    // printed.
    NI_RC rc =
        peer ? NiIGetPeerName(pHdl, sock, &addr, &port, path, 0) : NiIGetSockName(pHdl, sock, &addr, &port, path, 0);
    if (rc != QOR_O_K)
        std::snprintf(text, size, "-");
    else if (sock->family == SI_AF_UNIX)
        std::snprintf(text, size, "%s", path);
    else
        NiIAddrPortText(&addr, &port, 0, text, size);
}

// The texts the dump is made of besides the handle's own numbers.
struct Columns {
    // The first three texts have no default, so each branch of NiIHdlDump must fill them. Two
    // socket numbers take at most 11 + 2 + 11 characters and a terminator, 25 in all, and fit
    // here.
    char socket[32];
    char type[40];
    char local[kAddrLen];
    // Stays empty except for a listen handle with a Unix-domain socket.
    char udsPath[NI_UDS_PATH_LEN] = "";
    // Stays "-" for handles without a peer.
    char remote[kAddrLen] = "-";
};

void ListenColumns(NITAB *pHdl, Columns *c) {
    SI_SOCK &ip = pHdl->lis.mIPSocket, &uds = pHdl->lis.mUDSocket;
    // With both sockets open the type reads, for example, "STREAM IPv4 LOCAL": the socket type is
    // taken from the IP socket and only the family from the other.
    if (Present(ip) && Present(uds)) {
        std::snprintf(c->socket, sizeof c->socket, "%d, %d", ip.socketNo, uds.socketNo);
        std::snprintf(c->type, sizeof c->type, "%s %s %s", TypeName(ip), FamilyName(ip), FamilyName(uds));
    } else {
        // A missing IP socket shows the Unix-domain one.
        const SI_SOCK &one = Present(ip) ? ip : uds;
        // With neither socket open this shows -1.
        std::snprintf(c->socket, sizeof c->socket, "%d", one.socketNo);
        std::snprintf(c->type, sizeof c->type, "%s %s", TypeName(one), FamilyName(one));
    }
    // The IP address and the Unix-domain path have separate texts, so a listener with only the
    // latter shows "-" followed by its path.
    if (Present(ip))
        NameText(pHdl, &ip, false, c->local, sizeof c->local);
    else
        std::snprintf(c->local, sizeof c->local, "-");
    if (Present(uds))
        NameText(pHdl, &uds, false, c->udsPath, sizeof c->udsPath);
}

void ConnectionColumns(NITAB *pHdl, Columns *c) {
    SI_SOCK *sock = &pHdl->con.mSocket;
    std::snprintf(c->socket, sizeof c->socket, "%d", sock->socketNo);
    std::snprintf(c->type, sizeof c->type, "%s %s", TypeName(*sock), FamilyName(*sock));
    NameText(pHdl, sock, false, c->local, sizeof c->local);
    // Only these states have a peer to ask for; NI_CONN_WAIT, for one, keeps the default.
    NI_STAT t = pHdl->mType;
    if (t == NI_CONNECTED || t == NI_ACCEPTED || t == NI_DG_CONNECTED)
        NameText(pHdl, sock, true, c->remote, sizeof c->remote);
}

} // namespace

// Builds the whole text in a local buffer first, then either traces it, when buf is null, or
// copies it to the caller. The caller must pass a valid handle, as nothing is checked here.
NI_RC NiIHdlDump(NITAB *pHdl, char *buf, int bufLen) {
    Columns c;
    switch (pHdl->mType & NI_KIND_MASK) {
    case 1:
        ListenColumns(pHdl, &c);
        break;
    case 2:
        std::snprintf(c.socket, sizeof c.socket, "%d", pHdl->ril.mSocket.socketNo);
        std::snprintf(c.type, sizeof c.type, "%s %s", TypeName(pHdl->ril.mSocket), FamilyName(pHdl->ril.mSocket));
        // Address and port come from the handle itself, not from its socket.
        NiIAddrPortText(&pHdl->ril.mLocalAddr, &pHdl->ril.mPort, 0, c.local, sizeof c.local);
        break;
    default:
        ConnectionColumns(pHdl, &c);
        break;
    }
    time_t start = static_cast<time_t>(pHdl->mStartTime);
    char timeText[CONTLOCT_CTIME_LEN + 1];
    // The ctime text ends in a newline of its own, so the format below has none after TIME and the
    // substitute text must bring one.
    if (ctime_cont_r(&start, timeText) == nullptr)
        std::snprintf(timeText, sizeof timeText, "?\n");
    bool buffered = pHdl->mpXhdl != nullptr && (pHdl->mType == NI_CONNECTED || pHdl->mType == NI_ACCEPTED);

    char text[kDumpLen];
    int len = std::snprintf(
        text, sizeof text,
        "\nHANDLE   = %-5d\nTIME     = %sSOCKET   = %s\nSTAT     = %s\nTYPE     = %s\nOUT      = %lu "
        "messages %lu bytes\nIN       = %lu messages %lu bytes\nLOCAL    = %s %s\nREMOTE   = "
        "%s\nOPTIONS  = %s%s%s\n",
        pHdl->mHdl, timeText, c.socket, NiIStateText(pHdl->mType), c.type,
        static_cast<unsigned long>(pHdl->mMsgsWritten), static_cast<unsigned long>(pHdl->mBytesWritten),
        static_cast<unsigned long>(pHdl->mMsgsRead), static_cast<unsigned long>(pHdl->mBytesRead), c.local, c.udsPath,
        c.remote, buffered ? "BUFFERED " : "", pHdl->mTrace == 1 ? "TRACE " : "", ExtText(pHdl));
    // snprintf returns the length the full text would have had, so after a cut only strlen gives
    // the real one, at most 511.
    size_t used = len < 0 ? 0 : std::strlen(text);
    if (buf == nullptr) {
        NI_TRC(pHdl->mpTrcFile, 1, "%s", text);
        return QOR_O_K;
    }
    // The terminator needs room too: a text of 300 characters takes a bufLen of 301. A smaller
    // buffer is left untouched instead of getting part of the text.
    if (bufLen <= 0 || used + 1 > static_cast<size_t>(bufLen))
        return NIETOO_SMALL;
    std::memcpy(buf, text, used + 1);
    return QOR_O_K;
}

// Has the signature of a walk function, for NiDumpNiHdls; the second parameter is ignored.
void NiIHdlDump3(NITAB *pHdl, void *) { NiIHdlDump(pHdl, nullptr, 0); }

// Returns nothing; a bad number shows only in the error record and trace of NiICheckHdl.
void NiHdlDump(NI_HDL hdl) {
    NITAB *pHdl;
    if (NiICheckHdl(hdl, "NiHdlDump", &pHdl) == QOR_O_K)
        NiIHdlDump(pHdl, nullptr, 0);
}

NI_RC NiHdlDump2(NI_HDL hdl, char *pBuffer, int bufferLen) {
    const char *name = "NiHdlDump2";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    // Must be refused here, because NiIHdlDump takes a null buffer as the order to write to the
    // trace.
    if (pBuffer == nullptr)
        return NI_PARAM_INVALID(name, "pBuffer == NULL");
    return NiIHdlDump(pHdl, pBuffer, bufferLen);
}
