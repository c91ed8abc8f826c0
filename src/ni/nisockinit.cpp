// nisockinit.cpp - new sockets of the network interface: creation,
// close-on-exec, buffer sizes and the default options of stream and
// datagram sockets.
#include <cerrno>

#include "ni/nixxi.h"

// Prepares a socket for use by a handle, creating it first if it has no number yet. Close-on-exec,
// buffer sizes and options by socket type follow in that order. Only a failed creation or an
// unknown type fails the call; a refused option is recorded and the setup goes on. The
// process-wide value here is the highest socket number seen, which is raised for new and for
// handed-in sockets and not lowered in this code.
int g_maxSocketNo;

namespace {

constexpr const char *kInitName = "NiIInitSocket";

// Reads sock->lastError, so it must run before another call on the same socket replaces it. func
// and extra tell which step failed.
NI_RC Funnel(SI_RC sirc, SI_FUNC_ID func, NITAB *pHdl, SI_SOCK *sock, const char *extra) {
    return NiISystemError(sirc, func, pHdl, sock, sock->lastError, extra, nullptr, nullptr, kInitName, __FILE__,
                          __LINE__, 1);
}

// The option value is passed by address; the parameter on lives until the repeated calls are over.
SI_RC SetFlag(SI_SOCK *sock, int level, int option, unsigned char on) {
    SI_OPT_VAL v{};
    v.pValue = &on;
    SI_RC rc;
    do {
        rc = SiSetSockOpt(sock, level, option, v);
    } while (rc == SI_EINTR);
    return rc;
}

// Raises (or with the force bit sets) one buffer size; the size read is
// kept for the trace.
void ApplyBufferSize(NITAB *pHdl, SI_SOCK *sock, int option, const char *optName, int *current) {
    // One setting holds both the wanted size and the force bit, so the bit is masked out before
    // the number is used.
    uint32_t wanted = niSockBufferSize & ~NI_SOCK_BUF_FORCE;
    bool force = (niSockBufferSize & NI_SOCK_BUF_FORCE) != 0;
    // Without a minimum the size is read only for the level-3 trace: two
    // system calls less for every connection.
    if (wanted == 0 && ct_level < 3)
        return;
    SI_OPT_VAL v{};
    v.pValue = current;
    SI_RC sirc = SiGetSockOpt(sock, SI_SOL_SOCKET, option, v);
    if (sirc != SI_OK) {
        // Without the current size there is nothing to compare with, so the buffer is left alone,
        // even when forced.
        Funnel(sirc, SI_FUNC_GET_SOCK_OPT, pHdl, sock, optName);
        return;
    }
    // With a wanted size of 65536 and a current one of 131072 nothing is set, but with the force
    // bit the buffer shrinks to 65536. A wanted 0 gets this far only for the trace.
    if (wanted == 0 || (!force && wanted <= static_cast<uint32_t>(*current)))
        return;
    int size = static_cast<int>(wanted);
    // The value is pointed at a local copy so that *current keeps the size found before the
    // change.
    v.pValue = &size;
    sirc = SiSetSockOpt(sock, SI_SOL_SOCKET, option, v);
    if (sirc != SI_OK)
        Funnel(sirc, SI_FUNC_SET_SOCK_OPT, pHdl, sock, optName);
}

// SI_EINVAL is passed over for the first two options; at SO_KEEPALIVE it is taken as a connection
// already shut down and gives one warning. Nothing here stops the setup.
void ApplyStreamDefaults(NITAB *pHdl, SI_SOCK *sock) {
    SI_RC sirc = SetFlag(sock, SI_IPPROTO_TCP, SI_TCP_NODELAY, 1);
    if (sirc != SI_OK && sirc != SI_EINVAL)
        Funnel(sirc, SI_FUNC_SET_SOCK_OPT, pHdl, sock, "TCP_NODELAY");
    sirc = SetFlag(sock, SI_SOL_SOCKET, SI_SO_REUSEADDR, 1);
    if (sirc != SI_OK && sirc != SI_EINVAL)
        Funnel(sirc, SI_FUNC_SET_SOCK_OPT, pHdl, sock, "SO_REUSEADDR");
    sirc = SetFlag(sock, SI_SOL_SOCKET, SI_SO_KEEPALIVE, 0);
    if (sirc == SI_EINVAL)
        NiITracePeerAddr(pHdl, 0, 0, 0, 1,
                         "*** WARNING => %s: connection from %%s has been already shut down (hdl %d)\n", kInitName,
                         pHdl->mHdl);
    else if (sirc != SI_OK)
        Funnel(sirc, SI_FUNC_SET_SOCK_OPT, pHdl, sock, "SO_KEEPALIVE");
}

} // namespace

// Family and type must be filled in before the call. A socket that already has a number, such as
// an accepted one, is not created again but gets the same settings.
NI_RC NiIInitSocket(NITAB *pHdl, SI_SOCK *sock, unsigned char) {
    bool created = false;
    if (sock->socketNo == NI_INVALID_SOCK) {
        SI_RC sirc;
        do {
            sirc = SiSocket(sock->family, sock->type, 0, sock);
        } while (sirc == SI_EINTR);
        if (sirc != SI_OK) {
            char text[256];
            NI_ERR(pHdl->mpTrcFile, "%s: SiSocket failed (sirc=%d; %s; %s; errno=%d: %s)\n", kInitName, sirc,
                   NiIFamilyWord(sock), NiITypeWord(sock), sock->lastError,
                   SiGetErrorText(sock->lastError, text, sizeof text));
            Funnel(sirc, SI_FUNC_SOCKET, pHdl, sock, nullptr);
            return NIEINTERN;
        }
        created = true;
    }
    if (sock->socketNo > g_maxSocketNo)
        g_maxSocketNo = sock->socketNo;
    SI_RC sirc;
    do {
        // Keeps the descriptor from staying open in programs this process starts with exec.
        sirc = SiSetCloseExec(sock, 1);
    } while (sirc == SI_EINTR);
    if (sirc != SI_OK)
        Funnel(sirc, SI_FUNC_SET_CLOSE_EXEC, pHdl, sock, nullptr);

    int rcvSize = 0, sndSize = 0;
    // Unix-domain sockets keep the system's buffer sizes, and below they skip the TCP options too.
    if (sock->family != SI_AF_UNIX) {
        ApplyBufferSize(pHdl, sock, SI_SO_RCVBUF, "SO_RCVBUF", &rcvSize);
        ApplyBufferSize(pHdl, sock, SI_SO_SNDBUF, "SO_SNDBUF", &sndSize);
    }
    if (sock->type == SI_SOCK_STREAM) {
        if (sock->family != SI_AF_UNIX)
            ApplyStreamDefaults(pHdl, sock);
    } else if (sock->type == SI_SOCK_DGRAM) {
        sirc = SetFlag(sock, SI_SOL_SOCKET, SI_SO_REUSEADDR, 1);
        if (sirc != SI_OK)
            Funnel(sirc, SI_FUNC_SET_SOCK_OPT, pHdl, sock, "SO_REUSEADDR");
    } else {
        NI_FAIL(NIEINVAL, tf, NI_LINE_NONE, "%s: invalid socket type (%d)", kInitName, sock->type);
        NI_ERR(pHdl->mpTrcFile, "%s: invalid socket type for %shdl %d/sock %d (%d)\n", kInitName, created ? "new " : "",
               pHdl->mHdl, sock->socketNo, sock->type);
        // The socket is closed even if the caller brought it along; resetting the number keeps the
        // closed descriptor from being used or closed again.
        SiClose(sock);
        sock->socketNo = NI_INVALID_SOCK;
        return NIEINVAL;
    }
    NI_HTRC(pHdl, 2, "%s: set default settings for %shdl %d/sock %d (%s; %s)\n", kInitName, created ? "new " : "",
            pHdl->mHdl, sock->socketNo, NiIFamilyWord(sock), NiITypeWord(sock));
    // The sizes shown are those read before any change, so after a forced set they differ from the
    // new ones.
    if (sock->family != SI_AF_UNIX)
        NI_TRC(pHdl->mpTrcFile, 3, "BufSize: Min %d Rcv %d Snd %d %s\n",
               static_cast<int>(niSockBufferSize & ~NI_SOCK_BUF_FORCE), rcvSize, sndSize,
               (niSockBufferSize & NI_SOCK_BUF_FORCE) != 0 ? "(forced set)" : " ");
    return QOR_O_K;
}
