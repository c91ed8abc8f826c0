// nixxi.h - the network interface's internals: the handle slot NITAB and its
// states, the table and its lock, the process-wide settings, the per-thread
// record, the error funnel and the socket, bind, connect and wait helpers
// that the public functions and the neighbouring libraries build on.
#ifndef NI_NIXXI_H
#define NI_NIXXI_H

#include <sys/types.h>

#include <cstdarg>
#include <cstdio>
#include <cstdint>

#include "base/dptrc/dptrc.h"
#include "base/thr/thr.h"
#include "ni/nihostsys.h"
#include "ni/nihsbuf.h"
#include "ni/nilocal.h"
#include "ni/nixx.h"
#include "si/si.h"

// ---- Handle states ----

typedef unsigned char NI_STAT;
constexpr NI_STAT NI_FREE = 0x00;
constexpr NI_STAT NI_INITIAL_LIS = 0x01;
constexpr NI_STAT NI_INITIAL_RIL = 0x02;
constexpr NI_STAT NI_INITIAL_CON = 0x03;
constexpr NI_STAT NI_LISTEN = 0x11;
constexpr NI_STAT NI_RI_LISTEN = 0x22;
constexpr NI_STAT NI_CONN_WAIT = 0x34;
constexpr NI_STAT NI_CONNECTED = 0x35;
constexpr NI_STAT NI_ACCEPTED = 0x36;
constexpr NI_STAT NI_DG_CONNECTED = 0x47;
constexpr NI_STAT NI_DG_UNCONNECTED = 0x48;
// The low nibble: 1 listen, 2 reverse-invoke listen, others connections.
constexpr NI_STAT NI_KIND_MASK = 0x0F;
constexpr NI_STAT NI_FIRST_PUBLIC_STAT = 0x10;

constexpr int NI_INVALID_SOCK = -1;

struct NITAB;
struct NI_XHDL;
struct SSSL_SESSION;
class NIACLIMPL;
struct NI_TRANSPORT;

// Hooks of the buffered layer for the core calls of a buffered handle.
struct NI_BUF_HDL_OPS {
    void (*close)(NITAB *pHdl, NI_XHDL *pXhdl);
    NI_RC (*read)(NITAB *pHdl, NI_XHDL *pXhdl, void *buf, uint32_t len, int timeout, uint32_t *nread);
    NI_RC (*write)(NITAB *pHdl, NI_XHDL *pXhdl, const void *data, uint32_t len, int timeout, uint32_t *written);
    NI_RC (*check)(NITAB *pHdl, NI_XHDL *pXhdl, int timeout, uint32_t *pLen, unsigned char mode);
    // Per-handle parameters: *handled 0 for a number the layer does not serve.
    NI_RC (*getParam)(NITAB *pHdl, NI_XHDL *pXhdl, NI_PARAM_DATA *pParamData, unsigned char *handled);
    NI_RC (*setParam)(NITAB *pHdl, NI_XHDL *pXhdl, const NI_PARAM_DATA *pParamData, unsigned char *handled);
};

// Listen kinds: the IP and the Unix-domain socket; the device and inode of
// the socket file this handle bound, so that closing removes only that file.
struct NI_LIS_PART {
    SI_SOCK mIPSocket;
    SI_SOCK mUDSocket;
    NIACLIMPL *mAcl;
    NI_RC (*mAcceptInit)(NITAB *pHdl); // made buffered on accept, or NULL
    dev_t mUdsDev;
    ino_t mUdsIno;
};

// Connection and datagram kinds.
struct NI_CON_PART {
    NI_NODEADDR mPeerAddr;
    uint16_t mPeerPort; // network order
    SI_SOCK mSocket;
    unsigned char mSingleRead;
    uint32_t mPendDataLenToRead;
    unsigned char mPendHdrLenToRead;
    unsigned char mReadHdr[4];
    uint32_t mPendDataLenToWrite;
    unsigned char mPendHdrLenToWrite;
    unsigned char mWriteHdr[4];
    unsigned char mVersionRequested;
    unsigned char mAccListCounted;
    unsigned char mCheckStat;
    uint32_t mCheckWaitCount;
    SSSL_SESSION *mSSLHandle; // the coupled SSL session, NULL for none
};

// Reverse-invoke listen kind (inactive in this system).
struct NI_RIL_PART {
    SI_SOCK mSocket;
    NI_NODEADDR mAddr;
    NI_NODEADDR mLocalAddr;
    uint16_t mPort;
};

// SSL coupling bits of a handle's mSSLState.
constexpr unsigned char NI_SSL_ACTIVE = 1, NI_SSL_READ_WAIT = 2, NI_SSL_WRITE_WAIT = 4, NI_SSL_CONNECTED = 8;

// Traffic-control values of a listed handle: counter values to reach (the
// counters at the add call plus the thresholds) by an absolute time.
struct NI_TC_STATE {
    int64_t mTcNextCheckTime;
    uint64_t mTcInOctetsLimit;
    uint64_t mTcOutOctetsLimit;
    uint32_t mTcInMsgsLimit;
    uint32_t mTcOutMsgsLimit;
    uint64_t mTcCallbackArg;
    NI_TC_CALLBACK mTcCallback;
    unsigned char mTcSslConnected;
    uint32_t mTcRound; // the check that last judged the handle
};

struct NITAB {
    NITAB *mpNext; // active list, newest first
    NITAB *mpPrev;
    NITAB *mpTcNext; // traffic-control list, newest first
    NITAB *mpTcPrev;
    NI_HDL mHdl;
    NI_STAT mType;
    unsigned char mSSLState; // NI_SSL_* bits, 0 without SSL
    // What carries the traffic of a connection (see nitransport.h).
    const NI_TRANSPORT *mpTransport;
    // Not 0: ending SSL on the handle leaves the session to its owner.
    unsigned char mSslNoSessionDoneOnCloseHandle;
    unsigned char mInTcList;
    unsigned char mBlockMode; // 1 blocking
    unsigned char mTrace;     // 1: ordinary lines at level 1
    unsigned char mFlags;     // bit 0x04: select-error mark of the NI select set
    CTRC_HDL mpTrcFile;
    int64_t mStartTime;
    union {
        NI_LIS_PART lis;
        NI_CON_PART con;
        NI_RIL_PART ril;
    };
    uint64_t mBytesWritten;
    uint64_t mBytesRead;
    uint32_t mMsgsWritten;
    uint32_t mMsgsRead;
    NI_XHDL *mpXhdl;
    const NI_BUF_HDL_OPS *mpOps;
    uint32_t mMaxValidPacketLen;
    NI_TC_STATE mTcParam;
};

// ---- Process-wide state ----

extern NITAB *nitab;
extern unsigned ni_max_hdls;
extern NITAB *g_pActiveHdlList;
extern THR_RECMTX hdl_section; // "NI hdl section": free and active lists
extern THR_MTX param_section;  // "NI param section"
extern THR_MTX trcPeerMutex;   // "NI trc-peer mutex"
extern THR_MTX sslSection;     // "NI SSL section": the SSL layer's start
extern THR_KEY nithr_key;
extern uint32_t NI_USE_IP_PROTO; // 0 undecided, 2 IPv4, 6 IPv4 and IPv6
extern unsigned char g_connectAcl;
extern int niHandleLinkLocalAddr;
extern NI_NODEADDR nip_local_addr;
extern int g_maxSocketNo;

// Global parameters (niparam.cpp).
extern unsigned char nip_portrange;
extern uint16_t nip_maxport;
extern uint16_t nip_minport;
extern uint32_t nip_fragtest;
extern unsigned char nip_connlocal;
extern char nip_uds_path[NI_UDS_PATH_LEN];
extern uint32_t nip_queue_len;
extern uint32_t nip_qtest_prop;
extern uint32_t nip_qtest_count;
extern unsigned char nip_trace_all;
extern unsigned char nip_incServNo;
extern unsigned char nip_contInRange;
extern uint32_t nip_pollTrcLimit;
extern uint32_t niSockBufferSize;
extern uint32_t niAutoResolveQorPorts;
extern unsigned char nip_traceConnectErrors;
extern unsigned char nip_disableUdsForListenHandles;
extern unsigned char nip_bind_address_no_port;
constexpr uint32_t NI_SOCK_BUF_FORCE = 0x40000000;
constexpr uint32_t NI_SOCK_BUF_MAX = 10000000;
constexpr const char *NI_UDS_PATH_DEFAULT = "/tmp/.qorstream%d";

// Trace switches (nitrcsw.cpp).
extern uint64_t niTraceMask;
extern uint64_t siTraceMask;
constexpr int NI_MAX_TRC_PEERS = 5;
struct NI_TRC_PEER {
    NI_NODEADDR addr; // already ANDed with the mask
    NI_NODEADDR mask;
};
extern NI_TRC_PEER niTrcPeerList[NI_MAX_TRC_PEERS];
extern int niTrcPeerNo;

// The calling thread's record.
struct NI_THR_GLOB {
    char hostNameBuf[NI_MAX_HOSTNAME_LEN];
    char addrTextBuf[NI_NODEADDR_STR_LEN];
    NI_NODEADDR localAddr;
};

// ---- Trace and error helpers ----

// Plain line of level lvl to a trace file.
#define NI_TRC(file, lvl, ...)                                                                                         \
    do {                                                                                                               \
        if (ct_level >= (lvl)) {                                                                                       \
            DpLock();                                                                                                  \
            EntLev = (lvl);                                                                                            \
            DpTrc((file), __VA_ARGS__);                                                                                \
            EntLev = 2;                                                                                                \
            DpUnlock();                                                                                                \
        }                                                                                                              \
    } while (0)
// A handle's ordinary line: level 1 for a traced handle, else lvl.
#define NI_HTRC(pHdl, lvl, ...) NI_TRC((pHdl)->mpTrcFile, (pHdl)->mTrace ? 1 : (lvl), __VA_ARGS__)
// Error, warning and system-error lines from level 1, with the location.
#define NI_TRC_LOC(writer, file, ...)                                                                                  \
    do {                                                                                                               \
        if (ct_level >= 1) {                                                                                           \
            DpLock();                                                                                                  \
            CTrcSaveLocation(__FILE__, __LINE__);                                                                      \
            writer((file), __VA_ARGS__);                                                                               \
            DpUnlock();                                                                                                \
        }                                                                                                              \
    } while (0)
#define NI_ERR(file, ...) NI_TRC_LOC(DpTrcErr, file, __VA_ARGS__)
#define NI_WARN(file, ...) NI_TRC_LOC(DpTrcWarn, file, __VA_ARGS__)
#define NI_SYSERR(file, ...) NI_TRC_LOC(DpSysErr, file, __VA_ARGS__)

// How NiIFail writes its detail as a trace line (with "\n" added): none,
// a warning or error line with the location from level 1, or a plain line
// from level 2.
enum NiLine { NI_LINE_NONE, NI_LINE_WARN, NI_LINE_ERR, NI_LINE_TRC2 };

// Records rc, whose template takes no value, with the formatted detail, and
// writes the detail as a line of the given kind to trc; returns rc.
NI_RC NiIFail(NI_RC rc, CTRC_HDL trc, NiLine line, const char *file, int lineNo, const char *fmt, ...) CTRC_FMT(6);
#define NI_FAIL(rc, trc, line, ...) NiIFail((rc), (trc), (line), __FILE__, __LINE__, __VA_ARGS__)
// NIEINVAL with "<func>: parameter invalid (<cond>)" and a warning line.
#define NI_PARAM_INVALID(func, cond) NI_FAIL(NIEINVAL, tf, NI_LINE_WARN, "%s: parameter invalid (%s)", (func), (cond))

const char *NiIErrorName(NI_RC rc, CTRC_HDL trc);
// True for a code of the table with a name (0 included); no trace.
bool NiIIsNamedCode(NI_RC rc);
const char *NiIErrorText(NI_RC rc, CTRC_HDL trc);

// The funnel of every failed socket-layer call (see nisyserr.cpp).
NI_RC NiISystemError(SI_RC sirc, SI_FUNC_ID func, NITAB *pHdl, SI_SOCK *sock, int errnum, const char *extra,
                     const void *addr, const uint16_t *port, const char *caller, const char *file, int line,
                     unsigned char report);
// Its common case: the socket's own lastError, no text, address or port,
// the record logged, and the caller's file and line (filled in where it is
// called; the builtins serve every compiler the build takes).
NI_RC NiISocketError(SI_RC sirc, SI_FUNC_ID func, NITAB *pHdl, SI_SOCK *sock, const char *caller,
                     const char *file = __builtin_FILE(), int line = __builtin_LINE());

// Trace lines in which "%%s" of the format becomes an address text.
void NiITraceSockAddr(NITAB *pHdl, SI_SOCK *sock, const void *addr, uint16_t port, unsigned char fetch,
                      unsigned char peerSide, unsigned char resolve, int level, const char *fmt, ...) CTRC_FMT(9);
void NiITracePeerAddr(NITAB *pHdl, unsigned char fetch, unsigned char ownSide, unsigned char resolve, int level,
                      const char *fmt, ...) CTRC_FMT(6);
void NiITraceNodeAddr(const NI_NODEADDR *addr, const uint16_t *port, unsigned char resolve, CTRC_HDL trc, int level,
                      const char *fmt, ...) CTRC_FMT(6);
// The address text those lines use: a Unix-domain path, or address,
// separator and port (names when resolve is 1).
void NiIAddrPortText(const NI_NODEADDR *addr, const uint16_t *port, unsigned char resolve, char *buf, size_t size);

// "UD", "I4", "I6" or "??"; "ST", "DG" or "??".
const char *NiIFamilyWord(const SI_SOCK *sock);
const char *NiITypeWord(const SI_SOCK *sock);

// ---- Library and handles ----

NI_RC NiIInit(unsigned maxHandles);
NI_RC NiIExit();
bool NiIIsInitialized();
void NiISetIPProtoUsage();
// 0 with *ppHdl the new slot in the initial state type (1, 2 or 3), or -8.
NI_RC NiICreateHandle(NITAB **ppHdl, NI_STAT type, CTRC_HDL trc);
NI_RC NiICloseHandle(NITAB *pHdl, unsigned char removeFile, unsigned char unused);
// The public handle check: 0 with the slot, or NIEINVAL.
NI_RC NiICheckHdl(NI_HDL hdl, const char *func, NITAB **ppHdl);
void NiISetStat(NITAB *pHdl, NI_STAT stat, const char *caller);
const char *NiIStateText(NI_STAT stat);
NI_THR_GLOB *NiIGetThrGlob();
void NiIThrExit(void *glob);
NI_RC NiISetConnectAcl(unsigned char value);
// Table set-up and release used by the counted start (nihdl.cpp).
NI_RC NiIHdlTableInit(unsigned maxHandles);
void NiIHdlTableRelease();

// ---- Walks, dumps and shutdown (nihdlwalk.cpp, nihdldump.cpp) ----

// Calls func with every active handle under hdl_section, so func must not
// close handles.
using NI_WALK_FUNC = void (*)(NITAB *pHdl, void *arg);
void NiIWalkNitab(NI_WALK_FUNC func, void *arg);
void NiITstWalk();
void NiITstWalkFunc(NITAB *pHdl, void *text);
// arg points to the new trace flag of every handle (NULL changes nothing).
void NiIHdlResetTrace(NITAB *pHdl, void *arg);
// The dump into buf (NIETOO_SMALL when it does not fit) or, with buf NULL,
// into the handle's trace.
NI_RC NiIHdlDump(NITAB *pHdl, char *buf, int bufLen);
void NiIHdlDump3(NITAB *pHdl, void *unused);
NI_RC NiIShutdownHandle(NITAB *pHdl, int howto);

// ---- Traffic control (nitc.cpp) ----

NI_RC NiITcAddHdl(NITAB *pHdl, const NI_TC_PARAM *pParam);
NI_RC NiITcDelHdl(NITAB *pHdl);
NI_RC NiITcCheck();
extern NITAB *g_pTcHdlList;    // newest first, NULL when empty
extern THR_RECMTX tcListMutex; // "NI traffic control mutex"

// ---- Wakeup handles (niwakeup.cpp) ----

extern THR_MTX wakeupMutex; // "NI wakeup mutex", before any server's mutex
// Sends on a wakeup handle; a short datagram is NIEINTERN.
NI_RC NiIWakeupSend(NITAB *pHdl, const void *data, uint32_t len);
// Collect 1: drains the signals "v" that wait and counts them (NIETOO_BIG
// for any other datagram); 0: receives one datagram.  Nothing waiting at
// all gives the peek's NIETIMEOUT.
NI_RC NiIWakeupReceive(NITAB *pHdl, unsigned char collect, uint32_t *pCount, void *buf, uint32_t bufLen,
                       uint32_t *pReceived);

// ---- Socket addresses and defaults ----

char NiIGetAddrPortSep(const char *addrText);
void NiIAddAddrPortSep(char *text, size_t size);
NI_RC NiIMakeSockAddr(NITAB *pHdl, SI_SOCK *sock, const NI_NODEADDR *addr, uint16_t port, void *buf, uint32_t *len);
NI_RC NiISolveSockAddr(NITAB *pHdl, SI_SOCK *sock, const void *addr, uint16_t port, unsigned char fetch,
                       unsigned char peerSide, NI_NODEADDR *outAddr, uint16_t *outPort, char *outPath);
NI_RC NiIInitSocket(NITAB *pHdl, SI_SOCK *sock, unsigned char unused);
NI_RC NiISetSockOpt(NITAB *pHdl, int level, int option, SI_OPT_VAL value, const char *valueText);
NI_RC NiIGetSockName(NITAB *pHdl, SI_SOCK *sock, NI_NODEADDR *addr, uint16_t *port, char *path, unsigned char report);
NI_RC NiIGetPeerName(NITAB *pHdl, SI_SOCK *sock, NI_NODEADDR *addr, uint16_t *port, char *path, unsigned char report);
bool NiISendHdlPossible(NITAB *pHdl);

// Address-reuse control of NiIBind.
constexpr int NI_SO_REUSEADDR_KEEP = 0, NI_SO_REUSEADDR_ON = 1, NI_SO_REUSEADDR_OFF = 2;
constexpr uint16_t NI_FIND_FREE_PORT = 0xFFFF;
NI_RC NiIBind(NITAB *pHdl, const NI_NODEADDR *addr, uint16_t *port, unsigned char strict, int reuse);
NI_RC NiIBindSocket(NITAB *pHdl, SI_SOCK *sock, const NI_NODEADDR *addr, uint16_t *port, unsigned char report);

// ---- Unix-domain socket files (niuds.cpp) ----

// Path of the port (host order) from the template; false when it does not
// fit.  The template holds exactly one "%d" (checked when it is set).
bool NiIUdsPath(uint16_t port, char *path, size_t size);
// 0 when the template is acceptable: one "%d", "%%" allowed, nothing else.
bool NiIUdsTemplateValid(const char *tmpl);
// True when path names a socket (not a link) of the effective user or root.
bool NiIUdsTrusted(const char *path);
// True when the connected peer runs as the effective user or root.
bool NiIUdsPeerTrusted(SI_SOCK *sock);
// Makes room for a bind at path: nothing there, or a stale socket of the
// effective user that refuses connects (removed).  0 or errno-style cause
// (EADDRINUSE for anything else there).
int NiIUdsClearPath(const char *path);
// Notes the device and inode of a just-bound socket file of a listen slot,
// and removes the file on close only while it is still that one.
void NiIUdsRemember(NITAB *pHdl, const char *path);
void NiIUdsRemove(NITAB *pHdl, const char *path);
// A listen slot that received its socket from another process takes over
// the file its Unix-domain socket is bound to; one whose socket went to
// another process owns no file any more.
void NiIUdsTakeOver(NITAB *pHdl);
void NiIUdsDisown(NITAB *pHdl);
// Puts the path a listen slot's Unix-domain socket is bound to in path;
// false when the socket is closed, unnamed or its name cannot be read.
bool NiIUdsBoundPath(SI_SOCK *uds, char *path, uint32_t size);

// ---- Connections ----

NI_RC NiIConnect(const NI_NODEADDR *addr, uint16_t port, int proto, int timeout, CTRC_HDL trc, NITAB **ppHdl);
NI_RC NiIConnectSocket(NITAB *pHdl, const NI_NODEADDR *addr, uint16_t port, int timeout, unsigned char report);
NI_RC NiICheckPendConnection(NITAB *pHdl, int timeout, unsigned char setState);
void NiICheckPeerAddr(NITAB *pHdl, const NI_NODEADDR *peer);
// Every client constructor: a host text (name, address or route string)
// or an address and port (network order), raw and buffered flags.
NI_RC NiBufIConnect(const char *host, const char *serv, const NI_NODEADDR *addr, uint16_t port, int proto, int timeout,
                    unsigned char raw, unsigned char buffered, CTRC_HDL trc, NITAB **ppHdl);

// ---- Route messages (niroute.cpp) ----

// "NI_ROUTE" NUL, versions, counts, entry-area length and the current
// entry's offset (big-endian), then the entries: host, service, password.
constexpr unsigned char NI_ROUTE_MAGIC[9] = {'N', 'I', '_', 'R', 'O', 'U', 'T', 'E', 0};
constexpr unsigned char NI_ROUTE_VERSION = 2;
constexpr uint32_t NI_ROUTE_HDR_LEN = 24, NI_ROUTE_MAX_ENTRIES = 10000,
                   NI_ROUTE_MSG_LEN = NI_ROUTE_HDR_LEN + NI_ROUTE_MAX_ENTRIES, NI_ROUTE_PASSWD_LEN = 113;
constexpr int NI_ROUTE_MAX_COUNT = 255;
constexpr int NI_ROUTE_OFF_VERSION = 9, NI_ROUTE_OFF_COUNT = 11, NI_ROUTE_OFF_RAW = 12, NI_ROUTE_OFF_AHEAD = 15,
              NI_ROUTE_OFF_LEN = 16, NI_ROUTE_OFF_CURRENT = 20;
// A route text (or one of its fields) for error texts and traces: its
// passwords masked, also a "/P/" that stays part of a host or service.
struct NiIMaskedText {
    char text[NI_ROUTE_MSG_LEN];
    explicit NiIMaskedText(const char *route) {
        if (route == nullptr || NiSecStr2(route, text, sizeof text) != QOR_O_K)
            std::snprintf(text, sizeof text, "%s", route != nullptr ? "<route>" : "");
    }
};
// True when the text holds a "/P/" or "/W/", which NiSecStr2 masks.
bool NiIHoldsPassMark(const char *text);
// True when a host text is a route string (it begins with "/H/"), not a
// plain host name.
bool NiIIsRouteString(const char *host);
// Builds the message of a host text into msg (NI_ROUTE_MSG_LEN bytes).
NI_RC NiBufIHostToRoute(const char *host, const char *serv, unsigned char raw, CTRC_HDL trc, unsigned char *msg);
NI_RC NiBufIAddRouteEntry(const char *host, const char *serv, const char *password, CTRC_HDL trc, unsigned char *msg);
// Reads the entry at *offset of a message of msgLen bytes and advances
// *offset; every output may be NULL; addr and port are resolved.  Where
// the entry is a hop of a route string (fromRoute), a host or service that
// still holds a "/P/" or "/W/" hides a password and is refused as unknown
// before any lookup; a plain host name is looked up as it stands.
NI_RC NiBufIRouteGetNext(const unsigned char *msg, uint32_t msgLen, uint32_t *offset, int proto, CTRC_HDL trc,
                         char *host, char *serv, char *password, NI_NODEADDR *addr, uint16_t *port,
                         bool fromRoute = true);
NI_RC NiBufIRouteToTable(int *count, const unsigned char *msg, NI_ROUTE_TABLE *table, int tableSize, CTRC_HDL trc);
// NIEINVAL when more entries are said to be ahead than the message holds.
NI_RC NiBufIRouteCheckAhead(const unsigned char *msg, CTRC_HDL trc, const char *name);
uint32_t NiBufIRouteOffset(const unsigned char *msg);
// Makes the entry at offset the current one, one fewer ahead.
void NiBufIRouteAdvance(unsigned char *msg, uint32_t offset);
// Header and entry area.
uint32_t NiBufIRouteLength(const unsigned char *msg);

// ---- Listening and accepting (nilisten.cpp, niaccept.cpp) ----

NI_RC NiIListen(const NI_NODEADDR *addr, uint16_t *port, int proto, unsigned char buffered, unsigned retries,
                NITAB **ppHdl, int reuse);
// Waits for a connection on a listen handle: 0 with *ready (may be NULL)
// the socket that has one, the Unix-domain socket first; NIETIMEOUT.
NI_RC NiIPeekListen(NITAB *pHdl, int timeout, SI_SOCK **ready);
NI_RC NiIAccept(NITAB *pHdl, int timeout, CTRC_HDL trc, NITAB **ppNew);

// Own address verification behind NiMyAddrVerify (strict 1) and
// NiMyAddrCheck (strict 0, no connect).
int NiIMyAddrVerify(const char *host, int timeout, NI_NODEADDR *addr, unsigned char strict);

// Reverse invoke is inactive: these record so and answer fixed values.
NI_RC NiRiClose();
void NiIRiCliGetHdl();
NI_RC NiIRiCliAccept(int timeout);
NI_RC NiIRiCliConnect(const NI_NODEADDR *addr, uint16_t port, int timeout, NITAB *pHdl, int *socketNo);
NI_RC NiIRiSrvPeek(NITAB *pHdl, int timeout);
NI_RC NiIRiSrvAccept(NITAB *pHdl, int timeout, CTRC_HDL trc, unsigned flags, NITAB **ppNew);
NI_RC NiIRiSrvCloseHandle(NITAB *pHdl);
NI_RC NiIRiSrvProcEvent(void *set, int pos, void *data);

// ---- Stream input and output ----

NI_RC NiIWrite(NITAB *pHdl, const void *data, uint32_t len, int timeout, unsigned char mode, uint32_t *written);
NI_RC NiIRead(NITAB *pHdl, void *buf, uint32_t len, int timeout, unsigned char mode, uint32_t *nread);
// One framed message of a plain handle as NiRead delivers it: keep-alive
// and control messages are handled and give NIEPING or the code they carry.
NI_RC NiIReadMessage(NITAB *pHdl, void *buf, uint32_t len, int timeout, uint32_t *nread);
// NIEINVAL for listen kinds, which have no stream.
NI_RC NiIRefuseListen(NITAB *pHdl, const char *name);
// The public handle check, then the listen refusal.
NI_RC NiICheckConnection(NI_HDL hdl, const char *name, NITAB **ppHdl);
// Data bytes pending: a buffered handle asks its check hook unless noBuffer.
uint32_t NiIPending(NITAB *pHdl, unsigned char mode, unsigned char noBuffer);

// Keep-alive messages: "NI_PING" and "NI_PONG" with their NUL.
constexpr uint32_t NI_KEEPALIVE_LEN = 8;
extern const unsigned char NI_PING_MSG[NI_KEEPALIVE_LEN];
extern const unsigned char NI_PONG_MSG[NI_KEEPALIVE_LEN];
constexpr unsigned char NI_CHECK_PING = 1, NI_CHECK_PONG = 2;
// Sends NI_PING or NI_PONG; *sent (may be NULL) counts bytes of a message
// started earlier.
NI_RC NiICheck(NITAB *pHdl, int timeout, unsigned char type, uint32_t *sent);
NI_RC NiICheck2(NITAB *pHdl, int timeout, uint32_t *count);
NI_RC NiICheck2Cancel(NITAB *pHdl);

// ---- Waits ----

NI_RC NiIPeek(NITAB *pHdl, unsigned char mode, int timeout);
NI_RC NiISelect(SI_FD_MASK *readMask, SI_FD_MASK *writeMask, int timeout, uint32_t *ready, unsigned char trace);
NI_RC NiIPoll(SI_POLL_FD *fds, uint32_t count, int timeout, uint32_t *ready);
void NiIWait(int milliSec, unsigned char trace);
NI_RC NiIBlockMode(NITAB *pHdl, unsigned char mode, unsigned char onlyIfChanged);
NI_RC NiIHdlGetStatus(NITAB *pHdl);
void DumpPFDS(const SI_POLL_FD *fds, uint32_t count, const char *label);
// Wall seconds now, and the overrun warning of a wait that began at start.
int64_t NiINowSeconds();
void NiIOverrunGuard(int64_t start, int timeout);

#endif
