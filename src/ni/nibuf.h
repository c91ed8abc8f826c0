// nibuf.h - the buffered layer of the network interface behind its public
// face (nibufmsg.h): the buffered extension of a handle with its out-queue
// and its input, security extensions, control messages and the passing of
// handles between processes, and the entry points of the NI select sets.
// It includes the handle record (nixxi.h): only the network interface and
// the one library the list of internal headers (docs/layers.md) opens that
// record to include it.
//
// In an NI select set a buffered handle is reported ready from its queues
// (a waiting message, writable with nothing queued, status ERR), and its
// socket is waited for only where the queues need it.
#ifndef NI_NIBUF_H
#define NI_NIBUF_H

#include <cstdint>
#include <cstdio>

#include "ni/nibufmsg.h"
#include "ni/nixxi.h"

class NISEL_IMPL;

// The operations of a security extension, a layer that transforms a
// buffered handle's messages (installed by its owner through NiBufIGetExt).
struct NIBUF_EXT_OPS {
    // A received message to application data in *out (*outLen bytes);
    // NIEOPCODE: consumed, nothing to deliver; another code: a failure.
    NI_RC(*in)
    (NITAB *pHdl, NI_XHDL *pXhdl, void *extData, const unsigned char *msg, uint32_t len, int timeout,
     unsigned char **out, uint32_t *outLen);
    // The bytes to write for an application message; *consumed 1: the
    // message is done with, 0: it waits in the user part.
    NI_RC(*out)
    (NITAB *pHdl, NI_XHDL *pXhdl, void *extData, const unsigned char *data, uint32_t len, unsigned char **out,
     uint32_t *outLen, unsigned char *consumed);
    void (*close)(NITAB *pHdl, NI_XHDL *pXhdl, void *extData);
};

// A handle's security extension: its data and operations, NULL for none.
struct NIBUF_EXT {
    void *mpExtData;
    const NIBUF_EXT_OPS *mpExtFuncs;
};

// The buffered extension of a handle.
struct NI_XHDL {
    unsigned char mStat;
    unsigned char mTalkmode; // NI_MESG_IO, NI_RAW_IO or NI_ROUT_IO
    unsigned char mHandshake;
    NIBUF_ALLOC_FUNC mpAllocFunc;
    NIBUF_EXT mExt;
    uint32_t mMaxMsgLen;
    unsigned char mOutProgress;
    NIBUFFER *mpOutQueue; // newest of the out-queue
    NIBUFFER *mpNextUser; // oldest of the user part
    NIBUFFER *mpCurrOut;  // oldest of the ready part, being written
    uint32_t mUserQueueLen;
    uint32_t mMaxUserQueLen;
    uint32_t mWarnUserQueLen;
    NIBUFFER *mpFragIn;  // message being received
    NIBUFFER *mpReadyIn; // complete message, the NIPING_BUFFER marker, or in ERR the saved error
    unsigned char mSendHdlPossible;
    NITAB *mpSendHdl;
    unsigned char *mpPassHdlData;
    NITAB *mpAcceptedHdl;
    NISEL_IMPL *mpSelSet;    // the set the handle belongs to, or NULL
    unsigned char mUserMode; // select flags the application asked for
    unsigned char mSetMode;
    unsigned char mUserStat;
    unsigned char mWritable;
};

extern uint32_t nibuf_userHeapSize;
extern uint32_t nibufp_warnUserHeapSize;
extern unsigned char nibuf_newWriteFlagModeOff;
// The marker a buffered handle keeps in mpReadyIn for a ping answer or a
// received handle; never released.
extern NIBUFFER NIPING_BUFFER;

// ---- External functions ----

// Called by the library's end; offered the control opcodes the buffered
// layer does not know (its result, but NIEINVAL, is the message's: 0
// delivers it as data, NIEOPCODE consumes it).  Installed once.
using NIBUF_EXT_EXIT_FUNC = void (*)();
using NIBUF_EXT_OPCODE_FUNC = NI_RC (*)(NITAB *pHdl, NI_XHDL *pXhdl, unsigned char opcode, int unused,
                                        const unsigned char *data, uint32_t len);
extern NIBUF_EXT_EXIT_FUNC pExtExitFunc;
extern NIBUF_EXT_OPCODE_FUNC pExtProcOpCodeFunc;
// Installs both when neither is installed; NIECALL otherwise (Func2 traces
// that refusal only with traceOn 1).
NI_RC NiBufISetExtFunc(NIBUF_EXT_EXIT_FUNC exitFunc, NIBUF_EXT_OPCODE_FUNC opcodeFunc, CTRC_HDL trc);
NI_RC NiBufISetExtFunc2(NIBUF_EXT_EXIT_FUNC exitFunc, NIBUF_EXT_OPCODE_FUNC opcodeFunc, CTRC_HDL trc,
                        unsigned char traceOn);
NIBUF_EXT *NiBufIGetExt(NI_XHDL *pXhdl);
// "VEXL" with a security extension, NULL without.
const char *NiBufIGetExtText(const NI_XHDL *pXhdl);
// A complete message in mpFragIn through the security extension: replaced
// by its application data, or released with *consumed set.
NI_RC NiBufIExtIn(NITAB *pHdl, NI_XHDL *pXhdl, int timeout, bool *consumed);
// Trace dumps of the extension and of the out-queue at the given level.
void NiBufIDumpHdlInfo(NITAB *pHdl, NI_XHDL *pXhdl, int level, unsigned char misc, unsigned char inOut,
                       unsigned char outQueue);
void NiBufIDumpOutQueue(NITAB *pHdl, NI_XHDL *pXhdl, int level);

// ---- Message buffers ----

NI_RC NiBufIInit();
NI_RC NiBufIExit();
// True when a warning limit is set and the buffers reached it.
bool NiBufIHeapExhausted();
NI_RC NiBufIAlloc(NIBUFFER **ppBuffer, uint32_t length, const char *text);
NI_RC NiBufICallAlloc(NITAB *pHdl, NI_XHDL *pXhdl, NIBUFFER **ppBuffer, uint32_t length, const char *text);
NI_RC NiBufICopyTo(NITAB *pHdl, NI_XHDL *pXhdl, NIBUFFER **ppBuffer, const void *src, uint32_t length);

// ---- Buffered handles ----

NI_RC NiBufIHdlInit(NITAB *pHdl);
// The start of a public buffered call: a valid handle with an extension,
// and in status ERR (with reportError) its saved error.
NI_RC NiBufIGetBufHdl(NI_HDL hdl, const char *name, NITAB **ppHdl, NI_XHDL **ppXhdl, bool reportError);
// The same, then a buffer pointer (and with needBuffer a buffer).
NI_RC NiBufIStartBufferCall(NI_HDL hdl, const char *name, NIBUFFER **ppBuffer, bool needBuffer, NITAB **ppHdl,
                            NI_XHDL **ppXhdl);

NI_RC NiBufISetHS(NITAB *pHdl, NI_XHDL *pXhdl, unsigned char on);
NI_RC NiBufISetError(NITAB *pHdl, NI_XHDL *pXhdl, NI_RC rc);
NI_RC NiBufICheckError(NITAB *pHdl, NI_XHDL *pXhdl);
void NiBufISetStatus(NITAB *pHdl, NI_XHDL *pXhdl, unsigned char status);
const char *NiBufIStatusText(unsigned char status, CTRC_HDL trc);
NI_RC NiBufISendReadyQueue(NITAB *pHdl, NI_XHDL *pXhdl, int timeout);
NI_RC NiBufIPrivWrite(NITAB *pHdl, NI_XHDL *pXhdl, NIBUFFER **ppBuffer, const void *data, uint32_t len, int timeout);
NI_RC NiBufIEmptyOutQueue(NITAB *pHdl, NI_XHDL *pXhdl, int timeout);
NI_RC NiBufIAddToUserQueue(NITAB *pHdl, NI_XHDL *pXhdl, NIBUFFER **ppBuffer, const void *data, uint32_t len);
void NiBufIRemoveFromUserQueue(NITAB *pHdl, NI_XHDL *pXhdl, unsigned char keep);
uint32_t NiBufIGetOutQueueLen(const NI_XHDL *pXhdl);
// Releases both parts of the out-queue (the ready part first).
void NiBufIFreeOutQueue(NITAB *pHdl, NI_XHDL *pXhdl, const char *name);

// The read, write and check hooks (read side of the check in nibufin.cpp).
NI_RC NiBufIReadHook(NITAB *pHdl, NI_XHDL *pXhdl, void *buf, uint32_t len, int timeout, uint32_t *nread);
NI_RC NiBufIWriteHook(NITAB *pHdl, NI_XHDL *pXhdl, const void *data, uint32_t len, int timeout, uint32_t *written);
NI_RC NiBufICheckRead(NITAB *pHdl, NI_XHDL *pXhdl, int timeout, uint32_t *len);
NI_RC NiBufIIn(NITAB *pHdl, NI_XHDL *pXhdl, int timeout);
NI_RC NiBufITryToRead(NITAB *pHdl, NI_XHDL *pXhdl, int timeout);
// A read event of the handle's socket: input as far as it goes without
// waiting, a ping answer kept as the marker, messages an SSL session holds
// taken in until one waits; false when a failure put the handle into
// status ERR.
bool NiBufIReadEvent(NITAB *pHdl, NI_XHDL *pXhdl, const char *name);
NI_RC NiBufIFinishHandshake(NITAB *pHdl, NI_XHDL *pXhdl, int timeout);

// ---- Parameters: the global 30 and a buffered handle's 60 to 66 ----

// *handled 0: the number is not the buffered layer's.
NI_RC NiBufISetParam(const NI_PARAM_DATA *pParamData, unsigned char *handled);
NI_RC NiBufIGetParam(NI_PARAM_DATA *pParamData, unsigned char *handled);
NI_RC NiBufISetHdlParam(NITAB *pHdl, NI_XHDL *pXhdl, const NI_PARAM_DATA *pParamData, unsigned char *handled);
NI_RC NiBufIGetHdlParam(NITAB *pHdl, NI_XHDL *pXhdl, NI_PARAM_DATA *pParamData, unsigned char *handled);

// ---- Control messages and handle passing ----

constexpr unsigned char NIOP_ERROR = 0, NIOP_VERSION_REQUEST = 1, NIOP_VERSION_REPLY = 2, NIOP_PASS_PID = 5,
                        NIOP_PASS_DONE = 6, NIOP_PASS_REQUEST = 8;
constexpr uint32_t NI_CTL_HDR_LEN = 20, NI_CTL_MIN_LEN = 24, NI_PASS_HDL_DATA_LEN = 6;

NI_RC NiBufISendMsg2(NITAB *pHdl, NI_XHDL *pXhdl, int timeout, NI_RC rc, unsigned char opcode, const void *data,
                     uint32_t len);
NI_RC NiBufISendMsg(NITAB *pHdl, NI_XHDL *pXhdl, int timeout, unsigned char opcode, const void *data, uint32_t len);
NI_RC NiBufISendErr(NITAB *pHdl, NI_XHDL *pXhdl, int timeout, NI_RC rc);
NI_RC NiBufIWriteUserMsg(NITAB *pHdl, NI_XHDL *pXhdl, const void *data, uint32_t len, int timeout);
// 0 (data, or a version reply to deliver), NIEOPCODE (consumed; *peerRc
// holds the code an error message carried), NIEPING (the awaited NI_PONG)
// or a failure.
NI_RC NiBufIProcMsg(NITAB *pHdl, NI_XHDL *pXhdl, unsigned char *msg, uint32_t *len, NI_RC *peerRc,
                    unsigned char *peerVersion);
NI_RC NiBufISendSocket(NITAB *pHdl, NI_XHDL *pXhdl, SI_SOCK *sock, uint32_t pid);
// Handle passing steps of the control-message reader and the input.
NI_RC NiBufIPassPid(NITAB *pHdl, NI_XHDL *pXhdl, const unsigned char *data, uint32_t len);
NI_RC NiBufIPassDone(NITAB *pHdl, NI_XHDL *pXhdl);
NI_RC NiBufIPassRequest(NITAB *pHdl, NI_XHDL *pXhdl, const unsigned char *data, uint32_t len);
NI_RC NiBufIAcceptSentHdl(NITAB *pHdl, NI_XHDL *pXhdl, int timeout);

// ---- Select sets ----

NI_RC NiBufISelSet(NITAB *pHdl, NI_XHDL *pXhdl, NISEL_IMPL *set, unsigned char flags, const void *data,
                   unsigned char absolute);
NI_RC NiBufISelClear(NITAB *pHdl, NI_XHDL *pXhdl, NISEL_IMPL *set, unsigned char flags);
NI_RC NiBufISelRemove(NITAB *pHdl, NI_XHDL *pXhdl, NISEL_IMPL *set, unsigned char unused);
NI_RC NiBufISelGetMode(NITAB *pHdl, NI_XHDL *pXhdl, NISEL_IMPL *set, unsigned char *mode);
NI_RC NiBufISelGetStat(NITAB *pHdl, NI_XHDL *pXhdl, NISEL_IMPL *set, unsigned char *stat);
int NiBufISelIsMember(NITAB *pHdl, NI_XHDL *pXhdl, NISEL_IMPL *set);
// Writes " buf" into a set's dump.
void NiBufISelDump(NITAB *pHdl, NI_XHDL *pXhdl, FILE *stream);
NI_RC NiBufISelProcess(NITAB *pHdl, NI_XHDL *pXhdl, NISEL_IMPL *set, uint32_t unused, unsigned char readable,
                       unsigned char writable);
NI_RC NiBufISelError(NITAB *pHdl, NI_XHDL *pXhdl, NISEL_IMPL *set);
// Recomputes the socket's flags and the reported readiness after a change
// of the handle's queues, input or status, and applies them to its set.
NI_RC NiBufISelUpdate(NITAB *pHdl, NI_XHDL *pXhdl, const void *data, unsigned char forceSet, unsigned char forceRemove);
// The close hook's part: a handle losing its extension leaves the set's buf
// list, and its socket is waited for with the flags the application asked
// for, as an unbuffered member's is.
void NiBufISelLeave(NITAB *pHdl, NI_XHDL *pXhdl);
// Takes a handle in status ERR that nothing is asked of out of its set.
void NiBufICheckRemoveBrokenHandle(NITAB *pHdl, NI_XHDL *pXhdl);

#endif
