// nial.h - the accept list: one process-wide table of remote peers, each
// with a class and the number of its connections open at the moment, that
// limits how many connections a peer of each class may hold.  Accepting a
// connection from a peer that is not local counts it against the peer's
// entry (a new peer gets one of class 1); closing the handle counts it
// down.  A peer at its class's limit, or an invader, is refused.  When the
// list is full, friendly entries are reused, those without connections
// first; a peer that gets no entry is not limited.
//
// All state is guarded by accListMutex; the list exists only between
// NiAlInit and NiAlRelease (or the library's end).  Without it the
// reclassifying and listing functions give NIECALL.
#ifndef NI_NIAL_H
#define NI_NIAL_H

#include <cstdint>

#include "ni/nixxi.h"

constexpr unsigned char NI_AL_TYPE_FREE = 0; // ends the used part of the list
constexpr unsigned char NI_AL_TYPE_UNKNOWN = 1;
constexpr unsigned char NI_AL_TYPE_FRIENDLY = 2;
constexpr unsigned char NI_AL_TYPE_SUSPICIOUS = 3;
constexpr unsigned char NI_AL_TYPE_INVADER = 4;
constexpr uint32_t NI_AL_MIN_SIZE = 10;

struct NI_AL_ENTRY {
    NI_NODEADDR addr;
    unsigned char type;
    uint16_t connCount;
};

extern NI_AL_ENTRY *niAcceptList; // NULL while there is no list
extern uint32_t niAcceptListSize;
extern uint16_t niAlMaxUnkConns, niAlMaxFriConns, niAlMaxSusConns;
extern THR_MTX accListMutex;

// ---- Public ----

// A list of addrListSize (at least 10) entries; the limits must keep
// suspicious <= unknown <= friendly, each at least 1.  NIECALL when a list
// exists already.
NI_RC NiAlInit(uint32_t addrListSize, uint16_t maxUnknownConns, uint16_t maxFriendlyConns, uint16_t maxSuspiciousConns);
NI_RC NiAlRelease();
// Reclassifies the peer of a counted connection (2, 3 or 4) and stops
// counting the connection.
NI_RC NiAlChangeType(NI_HDL hdl, unsigned char newEntryType);
// Classifies a peer that is not local (2, 3 or 4); a new entry, count 0,
// only with allocate 1.
NI_RC NiAlChangeType2(const NI_NODEADDR *pPeerAddr, unsigned char newEntryType, unsigned char allocate);
// Copies of the used entries in arrays of the list's full size, which the
// caller frees; the count array is optional.
NI_RC NiAlGetList(NI_NODEADDR **ppPeerAddrList, unsigned char **ppEntryTypeList, uint16_t **ppConnCountList,
                  uint32_t *pListSize);

// ---- Internal ----

// accListMutex, made on first use.
void NiIAlLock();
void NiIAlUnlock();
// The peer's entry, or with allocate 1 an entry for it (*pNewEntry 1; the
// caller fills it); -1 when there is none.  The caller holds the mutex.
int NiIAlFindEntry(const NI_NODEADDR *pPeerAddr, unsigned char allocate, unsigned char *pNewEntry);
// Counts a just-accepted connection; false when its peer is refused.
bool NiIAlCheckAccept(NITAB *pHdl);
// Counts a closing connection down when it was counted.
void NiIAlUncount(NITAB *pHdl);
// Drops the list at the library's end.
void NiIAlFree();

#endif
