// si_internal.h - what the socket layer's modules share: trace helpers, the
// errno-to-SI_RC tables and the address conversions.
#ifndef SI_SI_INTERNAL_H
#define SI_SI_INTERNAL_H

#include <sys/socket.h>

#include "base/dptrc/dptrc.h"
#include "si/si.h"

// Plain line of a given level, and error, warning and system-error lines
// (these from level 1, with the source location).
#define SI_TRC(lvl, ...)                                                                                               \
    do {                                                                                                               \
        if (ct_level >= (lvl)) {                                                                                       \
            DpLock();                                                                                                  \
            EntLev = (lvl);                                                                                            \
            DpTrc(tf, __VA_ARGS__);                                                                                    \
            EntLev = 2;                                                                                                \
            DpUnlock();                                                                                                \
        }                                                                                                              \
    } while (0)
#define SI_TRC_LOC(writer, ...)                                                                                        \
    do {                                                                                                               \
        if (ct_level >= 1) {                                                                                           \
            DpLock();                                                                                                  \
            CTrcSaveLocation(__FILE__, __LINE__);                                                                      \
            writer(tf, __VA_ARGS__);                                                                                   \
            DpUnlock();                                                                                                \
        }                                                                                                              \
    } while (0)
#define SI_ERR(...) SI_TRC_LOC(DpTrcErr, __VA_ARGS__)
#define SI_WARN(...) SI_TRC_LOC(DpTrcWarn, __VA_ARGS__)
#define SI_SYSERR(...) SI_TRC_LOC(DpSysErr, __VA_ARGS__)

// One errno and the code it maps to; a table ends with errno 0.
struct SiErrMap {
    int err;
    SI_RC rc;
};

enum SiErrGroup {
    SI_MAP_DESC, // close, listen, ioctl, fcntl
    SI_MAP_SOCKET,
    SI_MAP_BIND,
    SI_MAP_CONNECT,
    SI_MAP_ACCEPT,
    SI_MAP_SEND,
    SI_MAP_SENDTO,
    SI_MAP_RECV,
    SI_MAP_SHUTDOWN,
    SI_MAP_SOCKNAME,
    SI_MAP_PEERNAME,
    SI_MAP_GETOPT,
    SI_MAP_SETOPT,
    SI_MAP_SELECT,
    SI_MAP_POLL,
    SI_MAP_SENDSOCK,
    SI_MAP_RECVSOCK,
};

// The code for err in that group's table; 6 for errnos not listed.
SI_RC SiMapErrno(SiErrGroup group, int err);
// Stores errno in lastError and returns its code.
SI_RC SiFail(SI_SOCK *sock, SiErrGroup group);
// lastError = value; returns rc.
SI_RC SiFailWith(SI_SOCK *sock, int value, SI_RC rc);

// Platform address of the socket's family from an SI address (addresses
// into the system).  0 and *rawLen, or 14/2050, 3/2048 in the socket.
// allowNull: a NULL address leaves the any-address (bind).
SI_RC SiAddrToRaw(SI_SOCK *sock, const void *addr, uint32_t addrLen, const uint16_t *port, bool allowNull,
                  sockaddr_storage *raw, socklen_t *rawLen);
// The platform structure size of the socket's family (16, 28, 110), or 0.
socklen_t SiRawSize(const SI_SOCK *sock);
// SI address and port from what the system returned (addresses out of the
// system); 14/2050 when sizes do not fit.
SI_RC SiRawToAddr(SI_SOCK *sock, const sockaddr_storage *raw, socklen_t rawLen, void *addr, uint32_t addrLen,
                  uint16_t *port);

// SiPoll repeated on SI_EINTR, and on SI_ETIMEOUT (poll out of memory)
// until SI_POLL_RETRY_LIMIT of those were counted; writes the looped line
// (name as its first field) when any were.  The last SiPoll result.
constexpr int SI_POLL_RETRY_LIMIT = 5000;
SI_RC SiPollRetry(SI_POLL_FD *fds, uint32_t count, int timeout, uint32_t *ready, int *err, const char *name);

#endif
