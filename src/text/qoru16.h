// The whole 8-bit text runtime in one include: shared types, bounded string
// and formatting functions, case functions, tokeniser, line reader, scratch
// ring and single-byte, EBCDIC, fast UTF-8 and fixed-field helpers.
#ifndef TEXT_QORU16_H
#define TEXT_QORU16_H

#include "text/ebcdic.h"
#include "text/qortypes.h"
#include "text/rcase.h"
#include "text/rfbfmt.h"
#include "text/rfbgets.h"
#include "text/rfbstr.h"
#include "text/rfbtok.h"
#include "text/sbconv.h"
#include "text/scratch.h"
#include "text/strfield.h"
#include "text/utf8fast.h"

#endif
