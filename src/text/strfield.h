// Blank-padded fixed-length fields (no terminator).
//
// rscpuc_strfcpy (field, src, len): len <= 0 leaves the field untouched; a
// null src fills it with len blanks; otherwise it takes the first len bytes
// of src, or src without its terminator padded with blanks.
// rscpuc_strffcpy (dst, dstLen, src, srcLen): a null src with srcLen 0 or a
// dstLen <= 0 leaves dst untouched; a null src fills dstLen blanks;
// otherwise the first min(srcLen, dstLen) bytes of src, padded with blanks.
#ifndef TEXT_STRFIELD_H
#define TEXT_STRFIELD_H

#include "text/qortypes.h"

void rscpuc_strfcpy(QOR_UC *field, const QOR_UC *src, int len);
void rscpuc_strffcpy(QOR_UC *dst, int dstLen, const QOR_UC *src, int srcLen);

#endif
