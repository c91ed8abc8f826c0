// nixx.h - the network interface: small integer handles (slot * 8 + a 3-bit
// reuse counter) for stream connections over the socket layer, the counted
// library start and end, return codes with names and message templates,
// readiness waits and the global parameters.
//
// Every function returns an NI_RC: 0 or a negative code.  A failure is
// recorded in the error information (component "NI (network interface)",
// version 40) and traced at level 1; a bad handle gives NIEINVAL with
// "%s: invalid hdl %d".  Timeouts are signed milliseconds: negative waits
// without limit (NI_BLOCK), 0 does not wait.  Ports of the public address
// functions are in host byte order.
#ifndef NI_NIXX_H
#define NI_NIXX_H

#include <cstddef>
#include <cstdint>

#include "base/dptrc/dptrc.h"
#include "ni/niaddr.h"

typedef int NI_RC;
typedef int NI_HDL;

constexpr NI_RC QOR_O_K = 0;
constexpr NI_RC NIEINTERN = -1;
constexpr NI_RC NIEHOST_UNKNOWN = -2;
constexpr NI_RC NIESERV_UNKNOWN = -3;
constexpr NI_RC NIESERV_USED = -4;
constexpr NI_RC NIETIMEOUT = -5;
constexpr NI_RC NIECONN_BROKEN = -6;
constexpr NI_RC NIETOO_SMALL = -7;
constexpr NI_RC NIEINVAL = -8;
constexpr NI_RC NIECONN_REFUSED = -10;
constexpr NI_RC NIEPING = -11;
constexpr NI_RC NIECONN_PENDING = -12;
constexpr NI_RC NIEVERSION = -13;
constexpr NI_RC NIENOFREEPORT = -15;
constexpr NI_RC NIEMYHOST_VERIFY = -16;
constexpr NI_RC NIEVEXL_FAILURE = -17;
constexpr NI_RC NIEOPCODE = -18;
constexpr NI_RC NIEQUE_FULL = -19;
constexpr NI_RC NIETOO_BIG = -20;
constexpr NI_RC NIEACCEPT = -21;
constexpr NI_RC NIEPASSED = -22;
constexpr NI_RC NIENO_ANSWER = -23;
constexpr NI_RC NIECALL = -24;
constexpr NI_RC NIEACLDENY = -25;
constexpr NI_RC NIEACLLOAD = -26;
// Failures of an SSL session over a handle.
constexpr NI_RC NIESSL_ERROR = -29, NIESSL_CONN_CLOSED = -30, NIESSL_BAD_SSSL_HDL = -31, NIESSL_BAD_AUTH_TYPE = -32,
                NIESSL_PEER_INFO_FAILED = -33, NIESSL_NO_CLIENT_CERT = -34, NIESSL_NO_SERVER_CERT = -35,
                NIESSL_NO_SSL3_REQUEST = -36, NIESSL_SERVER_CERT_MISMATCH = -37, NIESSL_PSE_ERROR = -38,
                NIESSL_CRED_NOT_FOUND = -39, NIESSL_BAD_TARGET_NAME = -40, NIESSL_BAD_MATCH_TYPE = -41,
                NIESSL_BAD_MATCH_VALUE = -42;
constexpr NI_RC NIEROUT_VEXL_FAILURE = -104;

constexpr const char *NI_COMPNAME_STR = "NI (network interface)";
constexpr const char *NI_ERROR_STR = "*** ERROR ***";
constexpr int NI_VERSION = 40;

constexpr int NI_BLOCK = -1;
constexpr unsigned NI_DEFAULT_HDLS = 2048;
constexpr unsigned NI_MAX_HDLS = 65536;

// Peek modes.
constexpr unsigned char NI_READ = 1;
constexpr unsigned char NI_WRITE = 2;

// ---- Library and handles ----

NI_RC NiInit();
NI_RC NiInit2(int maxHandles);
NI_RC NiInit3(unsigned maxHandles);
NI_RC NiExit();
NI_RC NiThrInit();
struct NI_THR_GLOB;
void NiThrExit(NI_THR_GLOB *glob);
// Close a stream handle; the first also removes a listen handle's
// Unix-domain socket file, the second keeps it.  Datagram handles: -8.
NI_RC NiCloseHandle(NI_HDL hdl);
NI_RC NiCloseHandleKP(NI_HDL hdl);
NI_RC NiCloseAll();

// ---- Codes ----

// The code's name; "*** ERROR ***" for a code without one.
const char *NiErrStr(NI_RC rc);
// Records the code in the error information (the secure layer's -17 and
// -104 keep the record's texts).
void NiErrSet(NI_RC rc);

// ---- Connections ----

// Client constructors: *pHandle is -1 until a handle connected directly or
// through the routers of a route string (host text "/H/..."): framed (NI
// messages) or raw, plain or buffered.  Only the Ex forms return the
// handle of a buffered connect still pending (NIECONN_PENDING); the others
// close it.  Ports in host order; protocol NI_PROTO_FAM_* bits.
NI_RC NiHandle(const char *pHostName, const char *pServName, int timeout, NI_HDL *pHandle);
NI_RC NiRawHandle(const char *pHostName, const char *pServName, int timeout, NI_HDL *pHandle);
NI_RC NiBufHandle(const char *pHostName, const char *pServName, int timeout, NI_HDL *pHandle);
NI_RC NiBufRawHandle(const char *pHostName, const char *pServName, int timeout, NI_HDL *pHandle);
NI_RC NiHandleForAddr(const NI_NODEADDR *pNodeAddr, uint16_t servNo, int timeout, NI_HDL *pHandle);
NI_RC NiRawHandleForAddr(const NI_NODEADDR *pNodeAddr, uint16_t servNo, int timeout, NI_HDL *pHandle);
NI_RC NiBufHandleForAddr(const NI_NODEADDR *pNodeAddr, uint16_t servNo, int timeout, NI_HDL *pHandle);
NI_RC NiBufRawHandleForAddr(const NI_NODEADDR *pNodeAddr, uint16_t servNo, int timeout, NI_HDL *pHandle);
NI_RC NiHandleForProto(const char *pHostName, const char *pServName, int protocol, int timeout, NI_HDL *pHandle);
NI_RC NiRawHandleForProto(const char *pHostName, const char *pServName, int protocol, int timeout, NI_HDL *pHandle);
NI_RC NiBufHandleForProto(const char *pHostName, const char *pServName, int protocol, int timeout, NI_HDL *pHandle);
NI_RC NiBufRawHandleForProto(const char *pHostName, const char *pServName, int protocol, int timeout, NI_HDL *pHandle);
// Mode NI_MESG_IO or NI_RAW_IO (below); buffered 0 or 1.
NI_RC NiHandleEx(const char *pHostName, const char *pServName, int protocol, unsigned char talkMode,
                 unsigned char buffered, int timeout, CTRC_HDL pTrcFile, NI_HDL *pHandle);
NI_RC NiHandleForAddrEx(const NI_NODEADDR *pNodeAddr, uint16_t servNo, int protocol, unsigned char talkMode,
                        unsigned char buffered, int timeout, CTRC_HDL pTrcFile, NI_HDL *pHandle);

// Protocol bits the handle serves; 0 for a bad handle.
int NiGetHdlProto(NI_HDL hdl);
// "unspec.", "UDS", "IPv4", "UDS,IPv4", ... "unknown" above 7.
const char *NiGetProtoName(int proto);
int NiIsIPv6Activated();

// ---- Listening and accepting ----

// A listen handle on an IP socket and, for local peers, the Unix-domain
// socket of the same port.  Port 0 lets the system choose, 0xFFFF searches
// the configured range; in/out ports are in host order.
constexpr uint16_t NI_FINDSERV_OS = 0;
NI_RC NiServerHandle(const char *pServName, NI_HDL *pHandle);
NI_RC NiBufServerHandle(const char *pServName, NI_HDL *pHandle);
NI_RC NiServerHandleForPort(uint16_t *pServNo, NI_HDL *pHandle);
NI_RC NiBufServerHandleForPort(uint16_t *pServNo, NI_HDL *pHandle);
NI_RC NiServerHandleForAddr(const NI_NODEADDR *pNodeAddr, uint16_t *pServNo, NI_HDL *pHandle);
NI_RC NiBufServerHandleForAddr(const NI_NODEADDR *pNodeAddr, uint16_t *pServNo, NI_HDL *pHandle);
NI_RC NiBufServerHandleForAddrReuse(const NI_NODEADDR *pNodeAddr, uint16_t *pServNo, NI_HDL *pHandle,
                                    unsigned char reuse);
NI_RC NiServerHandleEx(const NI_NODEADDR *pNodeAddr, uint16_t *pServNo, int protocol, unsigned char buffered,
                       NI_HDL *pHandle);
// The next connection of a listen handle (the Unix-domain one first), or a
// handle passed over a buffered connection.  NIETIMEOUT when none came;
// NIEACLDENY with the refused peer's address and port, no handle left.
NI_RC NiAcceptEx(NI_HDL hdl, int timeout, NI_HDL *pOutHandle, NI_NODEADDR *pPeerAddr, uint16_t *pPeerPort);
NI_RC NiAcceptEx2(NI_HDL hdl, int timeout, CTRC_HDL pTrcFile, NI_HDL *pOutHandle, NI_NODEADDR *pPeerAddr,
                  uint16_t *pPeerPort);

// ---- Route strings ----

// "/H/host/S/service/P/password/H/..." names a chain of routers ("/W/" in
// a hop gives the next hop's password); the "NI_ROUTE" message carries one
// entry (host, service, password) per hop.
struct NI_ROUTE_TABLE {
    char hostname[256];
    char service[32];
};
struct NI_ROUTE_INFO {
    char hostname[256];
    NI_NODEADDR nodeaddr;
    char service[32];
    uint16_t port; // host order
    char passwd[113];
    int src_entries;
    int rst_entries; // entries still ahead
};
// The hops of a route string; the last tableSize rows are stored.
NI_RC NiRouteToTable(int *pCount, const char *pRouteString, NI_ROUTE_TABLE *pRouteTable, int tableSize);
// Takes the next entry of a received message of routeLen bytes (resolved
// when asked) and advances the message.
NI_RC NiRouteGetNext(unsigned char *pRouteData, int routeLen, NI_ROUTE_INFO *pRouteInfo, unsigned char resolve);
// Replaces the destination of a route string in place; NIETOO_SMALL when
// the result does not fit.
NI_RC NiModifyRoute(char *pRouteString, int bufferLen, const char *pHostName, const char *pServName);
// A copy for traces with every route password as "***".
NI_RC NiSecStr2(const char *pInStr, char *pSecStr, int bufferLen);
// 0 when equal, -1 otherwise, in a time that depends only on pUserPw.
int NiITimeConstPasswordCheck(const char *pRefPw, const char *pUserPw);

// ---- Waits ----

// Mode NI_READ or NI_WRITE; raw 1 ignores a buffered extension.
NI_RC NiPeekEx(NI_HDL hdl, unsigned char mode, unsigned char raw, int timeout);
NI_RC NiPeek(NI_HDL hdl, int timeout);
NI_RC NiWriteOK(NI_HDL hdl, int timeout);
NI_RC NiRawPeek(NI_HDL hdl, int timeout);
NI_RC NiRawWriteOK(NI_HDL hdl, int timeout);
// Sleeps; a negative time records NIEINVAL and returns at once.
void NiWait(int milliSec);
void NiWaitSilent(int milliSec);

// ---- Stream input and output ----

// Transfer modes.
constexpr unsigned char NI_MESG_IO = 0, NI_RAW_IO = 1, NI_ROUT_IO = 2;
struct SI_SOCK;

// One framed message: a write or read that runs out of time keeps its
// progress in the handle, and the next call (with the data not yet sent,
// or a buffer for the rest) continues the same message.  Keep-alive and
// control messages never reach NiRead's caller (NIEPING, or the code an
// error message carried).
NI_RC NiWrite(NI_HDL hdl, const void *data, int len, int timeout, uint32_t *written);
NI_RC NiRead(NI_HDL hdl, void *buf, int len, int timeout, uint32_t *nread);
// Raw bytes: a read returns after one receive; the peer's close is
// NIECONN_BROKEN with a count of 0.
NI_RC NiRawWrite(NI_HDL hdl, const void *data, int len, int timeout, uint32_t *written);
NI_RC NiRawRead(NI_HDL hdl, void *buf, int len, int timeout, uint32_t *nread);
// Data bytes of the current message still to read or to write; -1 on failure.
int NiReadPending(NI_HDL hdl);
int NiWritePending(NI_HDL hdl);
// Keep-alive: type 1 sends NI_PING (its NI_PONG makes NiRead return
// NIEPING), any other type NI_PONG; NiCheck2 counts the answers and gives
// NIENO_ANSWER when none came since its last call.
NI_RC NiCheckEx(NI_HDL hdl, int timeout, int type, uint32_t *sent);
NI_RC NiCheck2(NI_HDL hdl, int timeout, uint32_t *pFailCount);
NI_RC NiCheck2Cancel(NI_HDL hdl);
// The socket of a handle; a pending connect is finished first.
NI_RC NiGetRawSocket(NI_HDL hdl, int *pSocketNo);
NI_RC NiGetSiSocket(NI_HDL hdl, SI_SOCK *pSocket);

// ---- Handle queries ----

// Value getters answer 0 for a bad handle (and for a listen handle where
// a connection is needed), with the failure in the error information.
unsigned char NiHdlGetBlockmode(NI_HDL hdl);
unsigned char NiHdlGetTrace(NI_HDL hdl);
NI_RC NiHdlSetTrace(NI_HDL hdl, int flag);
unsigned char NiHdlGetConStat(NI_HDL hdl);
uint32_t NiHdlGetStartTime(NI_HDL hdl);
unsigned char NiGetSingleRead(NI_HDL hdl);
NI_RC NiSetSingleRead(NI_HDL hdl, int flag);
uint64_t NiHdlGetOutOctets(NI_HDL hdl);
uint64_t NiHdlGetInOctets(NI_HDL hdl);
uint32_t NiHdlGetOutMsgs(NI_HDL hdl);
uint32_t NiHdlGetInMsgs(NI_HDL hdl);
// Own and peer side (port in host order; path of a Unix-domain socket,
// 108 bytes, may be NULL); the saved peer answers after a reset too.
NI_RC NiHdlGetName(NI_HDL hdl, NI_NODEADDR *pNodeAddr, uint16_t *pServNo, char *pPath);
NI_RC NiHdlGetPeer(NI_HDL hdl, NI_NODEADDR *pNodeAddr, uint16_t *pServNo, char *pPath);
NI_RC NiHdlGetSavedPeer(NI_HDL hdl, NI_NODEADDR *pNodeAddr, uint16_t *pServNo);
// Low byte: 1 blocking, 0 non-blocking.
NI_RC NiHdlSetBlockmode(NI_HDL hdl, uint32_t mode);
// 0 data waiting, NIETIMEOUT idle, NIECONN_BROKEN closed.
NI_RC NiHdlGetStatus(NI_HDL hdl);
NI_RC NiHdlSetMaxValidPacketLen(NI_HDL hdl, uint32_t len);
NI_RC NiHdlGetMaxValidPacketLen(NI_HDL hdl, uint32_t *pMaxValidPacketLen);
// The peer's NI version, asked with a control message.
NI_RC NiGetPeerVersion(NI_HDL hdl, int timeout, uint32_t *pPeerVersion);

// ---- Handle dumps, lookups and shutdown ----

// The readable dump of a handle (number, start time, sockets, state, type,
// counters, own and peer address, options) as one trace line, or into a
// buffer: NIETOO_SMALL, and the buffer untouched, when the text and its NUL
// do not fit.
void NiHdlDump(NI_HDL hdl);
NI_RC NiHdlDump2(NI_HDL hdl, char *pBuffer, int bufferLen);
void NiDumpNiHdls();
// The slot of a valid handle; -1 otherwise.
int NiGetHdlTblIdx(NI_HDL hdl);
// The handle owning a socket (either socket of a listen handle); *pHandle
// is -1 until one is found.
NI_RC NiSockToHdl(int socketNo, NI_HDL *pHandle);
// How many IPv4 stream sockets the process can open at once, at most limit.
int NiGetMaxSockets(int limit);
constexpr int NI_SHUT_RD = 0, NI_SHUT_WR = 1, NI_SHUT_RDWR = 2;
// A connection whose peer has already gone counts as shut down.
NI_RC NiShutdownHandle(NI_HDL hdl, int howto);

// ---- Traffic control ----

// Thresholds an accepted connection must reach within checkTime seconds;
// 0 sets no condition.  The callback gets the handles still short of them
// when NiTcCheck finds their time has come; it may close them, add them
// again (a new time) or remove them, on the same thread.
using NI_TC_CALLBACK = void (*)(NI_HDL hdl, uint64_t callbackArg);
struct NI_TC_PARAM {
    int64_t checkTime; // seconds, at least 1
    uint64_t inOctets;
    uint64_t outOctets;
    uint32_t inMsgs;
    uint32_t outMsgs;
    uint64_t callbackArg;
    NI_TC_CALLBACK callback;
    unsigned char sslConnected; // the SSL handshake must have completed
};
NI_RC NiTcInitParam(NI_TC_PARAM *pParam);
// Adds an accepted handle, or restarts the time and limits of a listed one.
NI_RC NiTcAddHdl(NI_HDL hdl, const NI_TC_PARAM *pParam);
// NIEINVAL, with no error text, for a handle that is not listed.
NI_RC NiTcDelHdl(NI_HDL hdl);
// Drops the handles that reached everything and calls back the overdue
// ones (dropping them unless the callback added them again); always 0.
NI_RC NiTcCheck();

// ---- Wakeup handles ----

// A thread waiting for network events opens a server and waits on its
// handle (NiWakeupGetNiHdl) for reading; other threads attach clients and
// signal it; the waiting thread collects the signals.  Closing a server
// with clients attached keeps its record until the last detaches; their
// signals then give NIECONN_BROKEN.
struct NI_WAKEUP_SERVER;
struct NI_WAKEUP_CLIENT;
NI_RC NiWakeupOpen(NI_WAKEUP_SERVER **ppServer);
NI_RC NiWakeupClose(NI_WAKEUP_SERVER **ppServer);
// NIEINVAL, with no error information, for a missing server or a client
// reference that is missing or already holds a client.
NI_RC NiWakeupAttach(NI_WAKEUP_SERVER *pServer, NI_WAKEUP_CLIENT **ppClient);
NI_RC NiWakeupDetach(NI_WAKEUP_CLIENT **ppClient);
NI_HDL NiWakeupGetNiHdl(NI_WAKEUP_SERVER *pServer);
int NiWakeupGetCntNo(NI_WAKEUP_SERVER *pServer);
// Drains every waiting signal: 0 with their count, NIETIMEOUT when none
// waits, NIETOO_BIG for a datagram that is not a signal.
NI_RC NiWakeupCollect(NI_WAKEUP_SERVER *pServer, uint32_t *pCount);
// One datagram into the caller's buffer.
NI_RC NiWakeupCollect2(NI_WAKEUP_SERVER *pServer, void *buf, uint32_t bufLen, uint32_t *pReceived);
NI_RC NiWakeupExec(NI_WAKEUP_CLIENT *pClient);
NI_RC NiWakeupExec2(NI_WAKEUP_CLIENT *pClient, const void *data, uint32_t len);

// ---- Global parameters ----

constexpr unsigned char NI_DT_BOOL = 1, NI_DT_RAW = 2, NI_DT_USHORT = 3, NI_DT_UINT = 4, NI_DT_NODEADDR = 5,
                        NI_DT_VOIDPTR = 6, NI_DT_UCPTR = 7, NI_DT_ALLOCFUNC = 8;

constexpr unsigned char NIP_PORTRANGE = 1, NIP_MAXPORT = 2, NIP_MINPORT = 3, NIP_HSBUF_OPCODE = 4,
                        NIP_HSBUF_INDEX_SIZE = 5, NIP_NI_VERSION = 6, NIP_FRAGTEST = 9, NIP_CONNLOCAL = 10,
                        NIP_UDS_PATH = 11, NIP_QUEUE_LEN = 12, NIP_QTEST = 13, NIP_LOCAL_ADDR = 14,
                        NIP_HSBUF_TRACE_LIMIT = 15, NIP_HSBUF_TIME_FUNC = 16, NIP_TRACE_ALL = 17, NIP_INC_SERV_NO = 18,
                        NIP_CONT_IN_RANGE = 19, NIP_POLL_TRACE_LIMIT = 20, NIP_HOSTBUF_TIMEOUT = 21,
                        NIP_HOSTBUF_TIMEOUT_INVALID = 22, NIP_SOCK_BUFFER_SIZE = 23, NIP_AUTO_RESOLVE_QOR_PORTS = 24,
                        NIP_TRACE_CONNECT_ERRORS = 25, NIP_DISABLE_UDS_FOR_LISTEN_HANDLES = 26,
                        NIP_BIND_ADDRESS_NO_PORT = 27, NIP_BUF_WARN_HEAPSIZE = 30;

struct NIBUFFER;
// Allocation function of a buffered handle's input and queued copies.
using NI_ALLOC_FUNC = int (*)(NIBUFFER **ppBuffer, int length, const char *text);

struct NI_PARAM_DATA {
    unsigned char param;
    unsigned char datatype;
    union {
        unsigned char bool_val;
        unsigned char raw_val;
        uint16_t ushort_val;
        uint32_t uint_val;
        NI_NODEADDR nodeaddr_val;
        void *voidptr_val;
        char *ucptr_val;
        NI_ALLOC_FUNC allocfunc_val;
    } value;
};

NI_RC NiSetParamEx(const NI_PARAM_DATA *pParamData);
NI_RC NiGetParamEx(NI_PARAM_DATA *pParamData);
// Per-handle parameters 50 and 51, and 60 to 66 of buffered handles (nibuf.h).
constexpr unsigned char NIHP_SINGLE_READ = 50, NIHP_PING_OUTSTANDING = 51, NIHP_BUF_TALKMODE = 60, NIHP_BUFSTAT = 61,
                        NIHP_BUF_OUTQUEUE_STAT = 62, NIHP_BUF_ALLOCFUNC = 63, NIHP_BUF_MAXQUEUE = 64,
                        NIHP_BUF_WARNQUEUE = 65, NIHP_BUF_MAXMSGLEN = 66;
NI_RC NiSetHdlParamEx(NI_HDL hdl, const NI_PARAM_DATA *pParamData);
NI_RC NiGetHdlParamEx(NI_HDL hdl, NI_PARAM_DATA *pParamData);
// The older integer form: 60, 61 (low byte), 64 and 65; get 50, 64, 65.
NI_RC NiSetHdlParam(NI_HDL hdl, unsigned char param, const uint32_t *pValue);
NI_RC NiGetHdlParam(NI_HDL hdl, unsigned char param, uint32_t *pValue);
NI_RC NiSetParam(unsigned char param, uint32_t value);
int NiGetParam(unsigned char param);
// Profile pairs "is/hostbuffer_timeout_valid_entry",
// "is/hostbuffer_timeout_invalid_entry", "is/socket_buffer_size": checked,
// and applied by NiSetPfParam.
NI_RC NiTestPfParam(const char *name, const char *value);
NI_RC NiSetPfParam(const char *name, const char *value);

// ---- Trace switches ----

NI_RC NiEnableTrace(uint64_t mask);
NI_RC NiDisableTrace(uint64_t mask);
NI_RC NiEnableSiTrace(uint64_t mask);
NI_RC NiDisableSiTrace(uint64_t mask);
NI_RC NiSetSiTrace(uint64_t mask);
uint64_t NiGetSiTrace();
void NiSetTraceAll();
void NiClearTraceAll();
// At most 5 address/mask pairs; a NULL mask means one exact address.
NI_RC NiSetTraceForPeer(const NI_NODEADDR *pPeerAddr, const NI_NODEADDR *pPeerAddrMask);
NI_RC NiClearTraceForPeer(const NI_NODEADDR *pPeerAddr, const NI_NODEADDR *pPeerAddrMask);
NI_RC NiGetTraceForPeerList(NI_NODEADDR *pPeerAddrList, NI_NODEADDR *pPeerAddrMaskList, uint32_t listSize,
                            uint32_t *pFound);

#endif
