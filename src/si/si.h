// si.h - the socket layer: plain functions over the platform's sockets that
// return SI_RC codes and keep the raw errno (or 2048..2050, the layer's own
// causes) in the socket's lastError.  Addresses cross the layer as 4 bytes
// (IPv4), 16 bytes (IPv6) or a Unix-domain path in a 108-byte buffer; ports
// are 16-bit values in network order passed by pointer.  Callers need no
// platform socket header: every value they pass is published here.
//
// A failing call changes only lastError of its socket; SiSelect and SiPoll,
// which take no socket, hand errno back through an optional out-parameter.
#ifndef SI_SI_H
#define SI_SI_H

#include <cstdint>
#include <cstdio>

struct sockaddr;
struct msghdr;
struct iovec;

typedef int SI_RC;

constexpr SI_RC SI_OK = 0;
constexpr SI_RC SI_EINVAL = 1;
constexpr SI_RC SI_EINVAL_SOCK = 2;
constexpr SI_RC SI_EINVAL_FAMI = 3;
constexpr SI_RC SI_EINVAL_OPT = 4;
constexpr SI_RC SI_EINTR = 5;
constexpr SI_RC SI_ESYSCALL = 6;
constexpr SI_RC SI_EADDR_NAVAIL = 7;
constexpr SI_RC SI_EPORT_INUSE = 8;
constexpr SI_RC SI_ECONN_REFUSE = 10;
constexpr SI_RC SI_ECONN_INPROG = 11;
constexpr SI_RC SI_ECONN_BROKEN = 12;
constexpr SI_RC SI_ETIMEOUT = 13;
constexpr SI_RC SI_EINTERN = 14;
constexpr SI_RC SI_ENOTIMPL = 15;
constexpr SI_RC SI_EMEMORY = 16;
constexpr SI_RC SI_EMFILE = 17;

// The layer's own lastError values.
constexpr int SI_ERR_FAMILY = 2048; // protocol family not supported
constexpr int SI_ERR_OPTION = 2049; // protocol level or option not supported
constexpr int SI_ERR_INTERN = 2050; // unexpected value or a size that does not fit

struct SI_SOCK {
    int socketNo;
    int family;
    int type;
    int lastError;
};

// Families, types, flags, levels and options: the platform's own values.
constexpr int SI_AF_UNSPEC = 0, SI_AF_UNIX = 1, SI_AF_INET = 2, SI_AF_INET6 = 10;
constexpr int SI_SOCK_STREAM = 1, SI_SOCK_DGRAM = 2, SI_SOCK_RAW = 3;
constexpr int SI_MSG_OOB = 1, SI_MSG_PEEK = 2;
constexpr int SI_SHUT_RD = 0, SI_SHUT_WR = 1, SI_SHUT_RDWR = 2;
constexpr int SI_SOL_SOCKET = 1, SI_IPPROTO_IP = 0, SI_IPPROTO_TCP = 6, SI_IPPROTO_IPV6 = 41;
constexpr int SI_SO_REUSEADDR = 2, SI_SO_REUSEPORT = 2, SI_SO_ERROR = 4, SI_SO_SNDBUF = 7, SI_SO_RCVBUF = 8,
              SI_SO_KEEPALIVE = 9, SI_SO_LINGER = 13, SI_SO_RCVLOWAT = 18, SI_SO_SNDLOWAT = 19,
              SI_SO_EXCLUSIVEADDRUSE = 0;
constexpr int SI_IP_BIND_ADDRESS_NO_PORT = 24, SI_IP_MULTICAST_IF = 32, SI_IP_MULTICAST_TTL = 33,
              SI_IP_MULTICAST_LOOP = 34, SI_IP_ADD_MEMBERSHIP = 35, SI_IP_DROP_MEMBERSHIP = 36;
constexpr int SI_IPV6_MULTICAST_IF = 17, SI_IPV6_MULTICAST_HOPS = 18, SI_IPV6_MULTICAST_LOOP = 19,
              SI_IPV6_ADD_MEMBERSHIP = 20, SI_IPV6_DROP_MEMBERSHIP = 21, SI_IPV6_V6ONLY = 0;
constexpr int SI_TCP_NODELAY = 1;
constexpr int16_t SI_POLLIN = 1, SI_POLLPRI = 2, SI_POLLOUT = 4, SI_POLLERR = 8, SI_POLLHUP = 16, SI_POLLNVAL = 32;
constexpr unsigned char SI_PEEK_RD = 1, SI_PEEK_WR = 2;
constexpr unsigned char SI_SOCKET_NUMBER_LIMIT = 1, SI_PEND_CONN_SUPPORTED = 1, SI_POLL_SUPPORTED = 1,
                        SI_UDS_SUPPORTED = 1, SI_IPv6_SUPPORTED = 1;
constexpr int SI_FD_SETSIZE = 65536;
constexpr int SI_INADDR_LEN = 4, SI_IN6ADDR_LEN = 16, SI_UDS_PATH_LEN = 108;
inline constexpr unsigned char SI_INADDR_ANY[4] = {0, 0, 0, 0};
inline constexpr unsigned char SI_INADDR_LOOPBACK[4] = {127, 0, 0, 1};
inline constexpr unsigned char SI_INADDR_BROADCAST[4] = {255, 255, 255, 255};
inline constexpr unsigned char SI_IN6ADDR_ANY[16] = {};
inline constexpr unsigned char SI_IN6ADDR_LOOPBACK[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// One poll entry in the platform's layout, so an array goes to poll as is.
struct SI_POLL_FD {
    int fd;
    int16_t events;
    int16_t revents;
};

// A select mask of SI_FD_SETSIZE bits: descriptor d is bit d % 64 of word
// d / 64.  Passed to select in place of the platform's smaller set.
struct SI_FD_MASK {
    uint64_t bits[SI_FD_SETSIZE / 64];
};

// A socket option's value; the option chooses the form (all pointers point
// into the caller's storage).
union SI_OPT_VAL {
    struct {
        void *pValue; // flag byte or 32-bit number
    };
    struct {
        unsigned char *pOnOff;
        int32_t *pLinger; // seconds
    };
    struct {
        void *pAddr;
        uint32_t addrLen;
        void *pAddr2;
        uint32_t addr2Len;
    };
};

struct SI_MSGHDR {
    void *pAddr; // SI address or NULL
    uint32_t addrLen;
    uint16_t *pPort; // network order
    struct iovec *pIov;
    uint32_t iovCount;
    void *pControl;
    uint32_t controlLen;
    uint32_t flags; // written back by SiRecvMsg
};

// The record sent with a passed descriptor (big-endian fields).
constexpr int SI_SOCK_INFO_LEN = 15;
struct SI_SOCK_INFO {
    unsigned char bytes[SI_SOCK_INFO_LEN]; // reserved 4, length 2, version 1, family 4, type 4
};

// Set by SiInit when QOR_USE_STD_POLL is in the environment: the select-set
// factory then builds poll-based sets.
extern unsigned char SI_POLL_USE_STD_POLL;

// ---- Start-up ----

// Once per process: ignores SIGPIPE where it is at its default; a handler
// the program set (to end a run on it) or an ignore stays.  6 (errno to
// *err) when that fails; a later call then retries.
SI_RC SiInit(int *err);
SI_RC SiExit();

// ---- Sockets, addresses, connections ----

SI_RC SiSocket(int family, int type, int protocol, SI_SOCK *sock);
SI_RC SiSocketIPv4(int type, SI_SOCK *sock);
SI_RC SiSocketIPv6(int type, SI_SOCK *sock);
SI_RC SiSocketUDS(int type, SI_SOCK *sock);
SI_RC SiClose(SI_SOCK *sock);
// NULL address: the any-address (IP); NULL port: port 0.
SI_RC SiBind(SI_SOCK *sock, const void *addr, uint32_t addrLen, const uint16_t *port);
SI_RC SiBind2(SI_SOCK *sock, const struct sockaddr *addr, uint32_t addrLen);
SI_RC SiListen(SI_SOCK *sock, int backlog);
// A buffer shorter than the family's address gives 14 before accepting.
SI_RC SiAccept(SI_SOCK *sock, void *addr, uint32_t addrLen, uint16_t *port, SI_SOCK *newSock);
SI_RC SiAccept2(SI_SOCK *sock, struct sockaddr *addr, uint32_t *addrLen, SI_SOCK *newSock);
SI_RC SiConnect(SI_SOCK *sock, const void *addr, uint32_t addrLen, const uint16_t *port);
SI_RC SiConnect2(SI_SOCK *sock, const struct sockaddr *addr, uint32_t addrLen);
SI_RC SiShutdown(SI_SOCK *sock, int how);
SI_RC SiGetSockName(SI_SOCK *sock, void *addr, uint32_t addrLen, uint16_t *port);
SI_RC SiGetSockName2(SI_SOCK *sock, struct sockaddr *addr, uint32_t *addrLen);
SI_RC SiGetPeerName(SI_SOCK *sock, void *addr, uint32_t addrLen, uint16_t *port);
SI_RC SiGetPeerName2(SI_SOCK *sock, struct sockaddr *addr, uint32_t *addrLen);
// Platform address (raw, rawLen bytes) to SI address and port.
SI_RC SiConvSockAddr(SI_SOCK *sock, const struct sockaddr *raw, uint32_t rawLen, void *addr, uint32_t addrLen,
                     uint16_t *port);

// ---- Data ----
// No send raises SIGPIPE (MSG_NOSIGNAL): a peer that went away gives
// SI_ECONN_BROKEN, whatever the program does with SIGPIPE.

SI_RC SiSend(SI_SOCK *sock, const void *buf, uint32_t len, int flags, uint32_t *sent);
SI_RC SiSendV(SI_SOCK *sock, const struct iovec *iov, uint32_t count, uint32_t *sent);
SI_RC SiSendTo(SI_SOCK *sock, const void *buf, uint32_t len, int flags, const void *addr, uint32_t addrLen,
               const uint16_t *port, uint32_t *sent);
SI_RC SiSendTo2(SI_SOCK *sock, const void *buf, uint32_t len, int flags, const struct sockaddr *addr, uint32_t addrLen,
                uint32_t *sent);
SI_RC SiSendMsg(SI_SOCK *sock, const SI_MSGHDR *msg, int flags, uint32_t *sent);
SI_RC SiSendMsg2(SI_SOCK *sock, const struct msghdr *msg, int flags, uint32_t *sent);
// A count of 0 means end of stream.
SI_RC SiRecv(SI_SOCK *sock, void *buf, uint32_t len, int flags, uint32_t *received);
SI_RC SiRecvV(SI_SOCK *sock, const struct iovec *iov, uint32_t count, uint32_t *received);
// Sender checks come after the datagram was taken: on 14 it is gone and
// the count is not reported.
SI_RC SiRecvFrom(SI_SOCK *sock, void *buf, uint32_t len, int flags, void *addr, uint32_t addrLen, uint16_t *port,
                 uint32_t *received);
SI_RC SiRecvFrom2(SI_SOCK *sock, void *buf, uint32_t len, int flags, struct sockaddr *addr, uint32_t *addrLen,
                  uint32_t *received);
SI_RC SiRecvMsg(SI_SOCK *sock, SI_MSGHDR *msg, int flags, uint32_t *received);
SI_RC SiRecvMsg2(SI_SOCK *sock, struct msghdr *msg, int flags, uint32_t *received);
SI_RC SiGetPendDataLen(SI_SOCK *sock, uint32_t *length);

// ---- Options and modes ----

// SO_SNDBUF and SO_RCVBUF are halved on the way in (the kernel doubles).
SI_RC SiGetSockOpt(SI_SOCK *sock, int level, int option, SI_OPT_VAL value);
SI_RC SiSetSockOpt(SI_SOCK *sock, int level, int option, SI_OPT_VAL value);
SI_RC SiGetSockOpt2(SI_SOCK *sock, int level, int option, void *buf, uint32_t *len);
SI_RC SiSetSockOpt2(SI_SOCK *sock, int level, int option, const void *buf, uint32_t len);
SI_RC SiGetBlockMode(SI_SOCK *sock, unsigned char *blocking);
// 1 blocking, any other value non-blocking.
SI_RC SiSetBlockMode(SI_SOCK *sock, unsigned char mode);
SI_RC SiGetCloseExec(SI_SOCK *sock, unsigned char *closeExec);
SI_RC SiSetCloseExec(SI_SOCK *sock, unsigned char mode);

// ---- Waiting ----

SI_RC SI_FD_ZERO(SI_FD_MASK *mask);
void SI_FD_SET(const SI_SOCK *sock, SI_FD_MASK *mask);
void SI_FD_CLR(const SI_SOCK *sock, SI_FD_MASK *mask);
int SI_FD_ISSET(const SI_SOCK *sock, const SI_FD_MASK *mask);
// Timeouts in milliseconds, negative without limit.
SI_RC SiSelect(int count, SI_FD_MASK *readMask, SI_FD_MASK *writeMask, SI_FD_MASK *errorMask, int timeout,
               uint32_t *ready, int *err);
SI_RC SiPoll(SI_POLL_FD *fds, uint32_t count, int timeout, uint32_t *ready, int *err);
// 0 ready, 1 hang-up, 2 descriptor not open, 13 nothing ready, 14 error bit,
// 6 poll failed.
SI_RC SiPeek(SI_SOCK *sock, unsigned char peekFlags, int timeout);
// Outcome of a non-blocking connect: 0 established, 10 refused (8 for a
// pending EADDRINUSE), 13 still pending.
SI_RC SiPeekPendConn(SI_SOCK *sock, int timeout);

// ---- Byte order, limits, descriptor passing ----

// Big-endian 32-bit numbers of the wire formats.
inline uint32_t SiGetBE32(const unsigned char *b) {
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
           b[3];
}
inline void SiPutBE32(unsigned char *b, uint32_t v) {
    for (int i = 3; i >= 0; --i, v >>= 8)
        b[i] = static_cast<unsigned char>(v);
}
uint32_t SiHtoNl(uint32_t value);
uint32_t SiNtoHl(uint32_t value);
uint16_t SiHtoNs(uint16_t value);
uint16_t SiNtoHs(uint16_t value);
int32_t SiGetMaxSockets(int32_t limit);
SI_RC SiSendSocket(SI_SOCK *carrier, SI_SOCK *sock);
// On any failure no received descriptor stays open.
SI_RC SiRecvSocket(SI_SOCK *carrier, SI_SOCK *newSock);

// ---- Names and diagnostics ----

typedef uint16_t SI_FUNC_ID;
// The number of each function of the layer, in the order of SiGetFuncName;
// callers name the call that failed with it.
enum : SI_FUNC_ID {
    SI_FUNC_NONE = 0,
    SI_FUNC_INIT,
    SI_FUNC_EXIT,
    SI_FUNC_SOCKET,
    SI_FUNC_SOCKET_IPV4,
    SI_FUNC_SOCKET_IPV6,
    SI_FUNC_SOCKET_UDS,
    SI_FUNC_CLOSE,
    SI_FUNC_BIND,
    SI_FUNC_BIND2,
    SI_FUNC_LISTEN,
    SI_FUNC_ACCEPT,
    SI_FUNC_ACCEPT2,
    SI_FUNC_CONNECT,
    SI_FUNC_CONNECT2,
    SI_FUNC_SEND,
    SI_FUNC_SEND_V,
    SI_FUNC_SEND_TO,
    SI_FUNC_SEND_TO2,
    SI_FUNC_SEND_MSG,
    SI_FUNC_SEND_MSG2,
    SI_FUNC_RECV,
    SI_FUNC_RECV_V,
    SI_FUNC_RECV_FROM,
    SI_FUNC_RECV_FROM2,
    SI_FUNC_RECV_MSG,
    SI_FUNC_RECV_MSG2,
    SI_FUNC_GET_PEND_DATA_LEN,
    SI_FUNC_SHUTDOWN,
    SI_FUNC_GET_SOCK_NAME,
    SI_FUNC_GET_SOCK_NAME2,
    SI_FUNC_GET_PEER_NAME,
    SI_FUNC_GET_PEER_NAME2,
    SI_FUNC_GET_SOCK_OPT,
    SI_FUNC_GET_SOCK_OPT2,
    SI_FUNC_SET_SOCK_OPT,
    SI_FUNC_SET_SOCK_OPT2,
    SI_FUNC_GET_BLOCK_MODE,
    SI_FUNC_SET_BLOCK_MODE,
    SI_FUNC_GET_CLOSE_EXEC,
    SI_FUNC_SET_CLOSE_EXEC,
    SI_FUNC_SELECT,
    SI_FUNC_POLL,
    SI_FUNC_PEEK,
    SI_FUNC_PEEK_PEND_CONN,
    SI_FUNC_SEND_SOCKET,
    SI_FUNC_RECV_SOCKET,
    SI_FUNC_COUNT
};

// NUL-terminated text of a lastError value in buf; nothing is written for
// a size of 0.
char *SiGetErrorText(int value, char *buf, uint32_t size);
const char *SiGetSiErrorName(SI_RC rc); // NULL for 9 and above 17
const char *SiGetSiErrorText(SI_RC rc);
const char *SiGetFuncName(SI_FUNC_ID id); // NULL above 46
const char *SiGetLibFuncName(SI_FUNC_ID id);
const char *SiGetFamilyName(const SI_SOCK *sock);
const char *SiGetTypeName(const SI_SOCK *sock);
int SiTraceLastError(const SI_SOCK *sock);
int SiPrintPlatformInfo(FILE *stream);
int SiTracePlatformInfo();

#endif
