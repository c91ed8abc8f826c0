// nibuf.h - the buffered layer of the network interface as the core and the
// NI select sets see it: the buffered extension of a handle, the layer's
// start and end, and the select-set entry points of buffered handles.
//
// The select-set entry points are not served yet: each answers NIEINVAL
// and NiBufISelIsMember answers by the extension's set, so a set never
// adopts a buffered handle.
#ifndef NI_NIBUF_H
#define NI_NIBUF_H

#include <cstdint>
#include <cstdio>

#include "ni/nixxi.h"

struct NISEL_IMPL;

// The buffered extension of a handle: what the NI select set reads.
struct NI_XHDL {
    NISEL_IMPL *mpSelSet;    // the set the handle belongs to, or NULL
    unsigned char mUserMode; // select flags the application asked for
};

NI_RC NiBufIInit();
NI_RC NiBufIExit();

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
NI_RC NiBufISelUpdate(NITAB *pHdl, NI_XHDL *pXhdl, const void *data, unsigned char forceSet, unsigned char forceRemove);

#endif
