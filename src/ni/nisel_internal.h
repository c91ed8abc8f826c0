// nisel_internal.h - what the NI select set's files share: the kinds of
// handles, the sockets each kind registers and the flag translation.
#ifndef NI_NISEL_INTERNAL_H
#define NI_NISEL_INTERNAL_H

#include "ni/nibuf.h"
#include "ni/nisel.h"

enum class NiSelKind { LISTEN, RI_LISTEN, BUFFERED, PLAIN };

inline NiSelKind NiISelKindOf(const NITAB *pHdl) {
    if (pHdl->mType == NI_LISTEN)
        return NiSelKind::LISTEN;
    if (pHdl->mType == NI_RI_LISTEN)
        return NiSelKind::RI_LISTEN;
    return pHdl->mpXhdl != nullptr ? NiSelKind::BUFFERED : NiSelKind::PLAIN;
}

// The slot of a usable handle, or NULL; no record, no trace.
NITAB *NiISelSlot(NI_HDL hdl);

// The sockets the handle registers, in the order IP, Unix-domain for a
// listen handle; their number (0 to 2).
int NiISelSockets(NITAB *pHdl, SI_SOCK *socks[2]);

// True when sockNo is one of the sockets the handle registers.
bool NiISelOwnsSocket(NITAB *pHdl, int sockNo);

// The socket whose state speaks for the handle: a listen handle's IP
// socket, else its Unix-domain socket; NULL when it has neither.
SI_SOCK *NiISelPrimarySocket(NITAB *pHdl);

// Handle flags to socket flags, and socket flags back: a listen kind's
// CONNECT is READ with READ_PRI, a plain handle's READ includes READ_PRI.
unsigned char NiISelToSocketFlags(NiSelKind kind, unsigned char flags);
unsigned char NiISelFromSocketFlags(NiSelKind kind, unsigned char flags);

#endif
