// siselmask.h - the mask work shared by the select-based sets: three
// requested and three result SI_FD_MASKs (read, write, exception) and
// what select() and next() make of them.
#ifndef SI_SISELMASK_H
#define SI_SISELMASK_H

#include "si/siselimpl.h"

// Requested bits of fd: the mode's kinds added (abs: replaced) or removed;
// then the events line of fd under name.
void SiSelMaskSet(const char *name, SiSelMasks *m, int fd, unsigned char mode, unsigned char abs);
void SiSelMaskClear(const char *name, SiSelMasks *m, int fd, unsigned char mode);
void SiSelMaskClearRequests(SiSelMasks *m);
// Clears fd's bit in all six masks.
void SiSelMaskDrop(SiSelMasks *m, int fd);
unsigned char SiSelMaskMode(const SiSelMasks *m, int fd);
// Copies the requests below high and waits; 0 or 14, the ready number to
// *count when given.  *closed tells that a descriptor in the masks was not
// open (the result masks then keep the requested bits, and a ready number
// of 0 becomes 1).  quiet: a callback object is registered (no summary line).
SI_RC SiSelMaskSelect(const char *name, SiSelMasks *m, unsigned int high, unsigned int members, bool quiet, int timeout,
                      unsigned int *count, bool *closed);
// next()'s test of one member: true when it is handed out, with *rc.
bool SiSelMaskHandOut(const char *name, const SiSelMasks *m, bool closed, int fd, unsigned char *read,
                      unsigned char *readPri, unsigned char *write, SI_RC *rc);
// getStat's state of fd.
unsigned char SiSelMaskState(const SiSelMasks *m, bool closed, int fd);
// The dump's "rwe rwe" letters of fd.
void SiSelMaskLetters(const SiSelMasks *m, int fd, char *req, char *res);

#endif
