// niuds.cpp - Unix-domain socket files of the network interface: the path
// of a port from the template, and the checks that keep other users out.
//
// A client prefers the socket file of a port over TCP for a local peer, so
// whoever owns that file receives the connection.  A file is trusted only
// when it is a socket (not a link) of the effective user or root, and the
// peer behind it must run as one of them too; otherwise the client uses TCP.
// Binding replaces only a stale socket of the effective user, and closing
// removes only the file this handle bound.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ni/nixxi.h"

namespace {

bool TrustedUid(uid_t uid) { return uid == geteuid() || uid == 0; }

// True when something accepts connections at path.
bool SomeoneListens(const char *path) {
    SI_SOCK probe{NI_INVALID_SOCK, SI_AF_UNIX, SI_SOCK_STREAM, 0};
    if (SiSocket(SI_AF_UNIX, SI_SOCK_STREAM, 0, &probe) != SI_OK)
        return true; // cannot tell: leave the file alone
    char addr[SI_UDS_PATH_LEN] = {};
    std::strncpy(addr, path, sizeof addr - 1);
    SI_RC rc;
    do {
        rc = SiConnect(&probe, addr, sizeof addr, nullptr);
    } while (rc == SI_EINTR);
    SiClose(&probe);
    return rc != SI_ECONN_REFUSE;
}

} // namespace

bool NiIUdsTemplateValid(const char *tmpl) {
    int ports = 0;
    for (const char *p = tmpl; *p != '\0'; ++p) {
        if (*p != '%')
            continue;
        if (p[1] == 'd')
            ++ports;
        else if (p[1] != '%')
            return false;
        ++p;
    }
    return ports == 1;
}

bool NiIUdsPath(uint16_t port, char *path, size_t size) {
    char tmpl[NI_UDS_PATH_LEN];
    ThrMtxLock(&param_section);
    std::memcpy(tmpl, nip_uds_path, sizeof tmpl);
    ThrMtxUnlock(&param_section);
    tmpl[sizeof tmpl - 1] = '\0';
    char number[8];
    int numberLen = std::snprintf(number, sizeof number, "%d", port);
    size_t n = 0;
    for (const char *p = tmpl; *p != '\0'; ++p) {
        const char *piece = p;
        size_t len = 1;
        if (p[0] == '%' && p[1] == 'd') {
            piece = number;
            len = static_cast<size_t>(numberLen);
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            ++p;
        }
        if (n + len >= size)
            return false;
        std::memcpy(path + n, piece, len);
        n += len;
    }
    path[n] = '\0';
    return true;
}

bool NiIUdsTrusted(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISSOCK(st.st_mode) && TrustedUid(st.st_uid);
}

bool NiIUdsPeerTrusted(SI_SOCK *sock) {
    struct ucred cred {};
    uint32_t len = sizeof cred;
    if (SiGetSockOpt2(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) != SI_OK || len != sizeof cred)
        return false;
    return TrustedUid(cred.uid);
}

int NiIUdsClearPath(const char *path) {
    struct stat st;
    if (lstat(path, &st) != 0)
        return errno == ENOENT ? 0 : errno;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid() || SomeoneListens(path))
        return EADDRINUSE;
    if (unlink(path) != 0 && errno != ENOENT)
        return errno;
    return 0;
}

void NiIUdsRemember(NITAB *pHdl, const char *path) {
    struct stat st;
    if (lstat(path, &st) == 0) {
        pHdl->lis.mUdsDev = st.st_dev;
        pHdl->lis.mUdsIno = st.st_ino;
    }
}

void NiIUdsTakeOver(NITAB *pHdl) {
    NiIUdsDisown(pHdl);
    char path[SI_UDS_PATH_LEN] = {};
    if (NiIUdsBoundPath(&pHdl->lis.mUDSocket, path, sizeof path))
        NiIUdsRemember(pHdl, path);
}

bool NiIUdsBoundPath(SI_SOCK *uds, char *path, uint32_t size) {
    if (uds->socketNo == NI_INVALID_SOCK)
        return false;
    SI_RC sirc;
    do {
        sirc = SiGetSockName(uds, path, size, nullptr);
    } while (sirc == SI_EINTR);
    return sirc == SI_OK && path[0] != '\0';
}

void NiIUdsDisown(NITAB *pHdl) {
    pHdl->lis.mUdsDev = 0;
    pHdl->lis.mUdsIno = 0;
}

void NiIUdsRemove(NITAB *pHdl, const char *path) {
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_dev != pHdl->lis.mUdsDev ||
        st.st_ino != pHdl->lis.mUdsIno)
        return; // gone, or no longer the file this handle bound
    if (unlink(path) != 0 && errno != ENOENT)
        NI_SYSERR(pHdl->mpTrcFile, "%s: remove '%s' failed for hdl %d\n", "NiICloseHandle", path, pHdl->mHdl);
}
