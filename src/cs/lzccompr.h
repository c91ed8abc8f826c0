// LZC compressor: LZW with codes of 9 to 13 bits in block mode, the layout
// of the classic Unix compress format after the first five header bytes.
//
// Codes are packed low bits first in groups of w bytes (eight codes of w
// bits); a width change or a clear code closes the group as a whole.  When
// the table is full (8192 codes) the compression ratio is checked every 4096
// input bytes and the table is cleared once it drops.
//
// Resumable: a start call (option bit 0) writes the 8-byte header; every call
// consumes input and writes codes into the output; bytes that do not fit wait
// in the work area and go first on the next call.  Input beyond the stream
// length is never consumed.  Results: 1 when the last code has been
// delivered, 2 while output waits, 3 while the stream wants more input, or
// -10 (negative output length, fewer than 8 bytes at a start), -11 (negative
// input length), -13 (stream length below 1), -14 (input and output the same
// buffer), -15 (no output buffer; no input buffer on a continuation), -19.
#ifndef CS_LZCCOMPR_H
#define CS_LZCCOMPR_H

#include "cs/cshandle.h"
#include "cs/cslib.h"

CsReturnCode CsRComprLZC(CsWorkArea *wa, int streamLen, const unsigned char *in, int inLen, unsigned char *out,
                         int outLen, CsOption option, int *read, int *written);

#endif
