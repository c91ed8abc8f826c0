// nibufmsg.h - the public face of buffered handles: message buffers
// (NIBUFFER) with their reference counts, the sending, receiving and
// passing of whole messages on a buffered handle, and the values of the
// handle parameter NIHP_BUFSTAT.  It declares nothing of the handle
// record (nixxi.h), so that the libraries above the network interface use
// buffered handles without reaching it; nibuf.h holds the layer's own part.
//
// Functions that take a NIBUFFER** own the buffer once they return 0 (or
// NIETIMEOUT/NIEQUE_FULL where they say it was queued) and set the caller's
// pointer to NULL; a refused buffer stays the caller's.
#ifndef NI_NIBUFMSG_H
#define NI_NIBUFMSG_H

#include <cstdint>

#include "ni/nixx.h"

struct NIBUFFER;

using NIBUF_FREE_FUNC = void (*)(NIBUFFER **ppBuffer);
using NIBUF_ALLOC_FUNC = NI_RC (*)(NIBUFFER **ppBuffer, int length, const char *text);

constexpr uint32_t NIBUF_TYPE_ALLOC = 0, NIBUF_TYPE_DUP = 1, NIBUF_TYPE_WRAP = 2;
constexpr uint32_t NIBUF_MAXALLOC = 8388608;

struct NIBUFFER {
    unsigned char *data;
    uint32_t len;
    unsigned char *space;
    uint32_t spaceLen;
    uint32_t type;
    uint16_t refCount;
    union {
        NIBUF_FREE_FUNC freeFunc; // ALLOC (recycling) and WRAP (release)
        NIBUFFER *origBuf;        // DUP: the root buffer
    };
    void *usrPtr;
    NIBUFFER *next; // toward the older end of an out-queue
    NIBUFFER *prev; // toward the newer end
};

// Status of a buffered handle.
// NI_BUFSTAT_ON is the value of parameter 61 that makes a handle buffered.
constexpr unsigned char NI_BUFSTAT_ON = 1;
constexpr unsigned char NI_BUFSTAT_OFF = 0, NI_BUFSTAT_CONN_WAIT = 1, NI_BUFSTAT_OK = 2, NI_BUFSTAT_ERR = 3,
                        NI_BUFSTAT_ACCEPTING = 4, NI_BUFSTAT_SENDING = 5;

// ---- Message buffers ----

NI_RC NiBufAlloc(NIBUFFER **ppBuffer, int length, const char *text);
NI_RC NiBufAlloc2(NIBUFFER **ppBuffer, int length, const char *text, NIBUF_FREE_FUNC recycle);
void NiBufFree(NIBUFFER **ppBuffer);
void NiBufFree2(NIBUFFER **ppBuffer);
// A wrapped buffer counts references like the others; its release function
// is called once, when the last is gone.
NI_RC NiBufWrap(NIBUFFER **ppBuffer, void *pData, int length, int spaceLen, NIBUF_FREE_FUNC pFreeFunc, void *usrPtr);
void *NiBufUnWrap(NIBUFFER **ppBuffer);
void *NiBufGetPtr(NIBUFFER *pBuffer);
NI_RC NiBufDup(NIBUFFER **ppBufferTo, NIBUFFER *pBufferFrom);

// ---- Buffered handles ----

NI_RC NiBufSend(NI_HDL hdl, NIBUFFER **ppBuffer, int timeout);
NI_RC NiBufReceive(NI_HDL hdl, NIBUFFER **ppBuffer, int timeout);
NI_RC NiBufGetTotalOutQueueLen(NI_HDL hdl, uint32_t *pOutQueueLen);
NI_RC NiBufCheckPendingConn(NI_HDL hdl, int timeout);
NI_RC NiBufSendHandle(NI_HDL hdl, NI_HDL hdlToPass, int timeout, unsigned char settings);
NI_RC NiBufGetSentHdl(NI_HDL hdl, int timeout, NI_HDL *pOutHandle);

#endif
