// nibufsel.cpp - the select-set entry points of buffered handles.  The NI
// select sets do not adopt buffered handles yet: a handle in no set has
// nothing to update, and every other call is refused.
#include "ni/nibuf.h"

NI_RC NiBufISelSet(NITAB *, NI_XHDL *, NISEL_IMPL *, unsigned char, const void *, unsigned char) { return NIEINVAL; }

NI_RC NiBufISelClear(NITAB *, NI_XHDL *, NISEL_IMPL *, unsigned char) { return NIEINVAL; }

NI_RC NiBufISelRemove(NITAB *, NI_XHDL *, NISEL_IMPL *, unsigned char) { return NIEINVAL; }

NI_RC NiBufISelGetMode(NITAB *, NI_XHDL *, NISEL_IMPL *, unsigned char *) { return NIEINVAL; }

NI_RC NiBufISelGetStat(NITAB *, NI_XHDL *, NISEL_IMPL *, unsigned char *) { return NIEINVAL; }

int NiBufISelIsMember(NITAB *, NI_XHDL *pXhdl, NISEL_IMPL *set) { return pXhdl->mpSelSet == set ? 1 : 0; }

void NiBufISelDump(NITAB *, NI_XHDL *, FILE *stream) { std::fputs(" buf", stream); }

NI_RC NiBufISelProcess(NITAB *, NI_XHDL *, NISEL_IMPL *, uint32_t, unsigned char, unsigned char) { return NIEINVAL; }

NI_RC NiBufISelError(NITAB *, NI_XHDL *, NISEL_IMPL *) { return NIEINVAL; }

NI_RC NiBufISelUpdate(NITAB *, NI_XHDL *pXhdl, const void *, unsigned char, unsigned char) {
    if (pXhdl->mpSelSet == nullptr) {
        pXhdl->mSetMode = 0;
        return QOR_O_K;
    }
    return NIEINVAL;
}
