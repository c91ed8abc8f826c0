// LZC decoder: the resumable LZW decompression behind CsRDecompress for
// streams whose header names algorithm 1 (codes of 9 up to 14 bits, with or
// without block mode, as the header's byte 7 says).
//
// A call may stop wherever it needs more input or its output is full, and
// the next call resumes there.  Decoding stops at the header's length: the
// bytes after the last code are not read.  Results: 1 end of stream, 2
// output full, 3 more input needed, or -10 (no output space on a
// continuation), -11 (negative input length, a start with fewer than 8
// bytes), -14 (input and output the same buffer), -15 (no input buffer, no
// output buffer on a continuation), -50 (header magic, length with bit 31
// set), -51 (code width above 14, or below 9), -60 (a first code that is no byte, a code
// beyond the next free one).  After a negative result other than an
// argument check the stream cannot continue: later calls return the same
// result until a new stream starts.
#ifndef CS_LZCDECODE_H
#define CS_LZCDECODE_H

#include "cs/cshandle.h"
#include "cs/cslib.h"

CsReturnCode CsRDecomprLZC(CsWorkArea *wa, const unsigned char *in, int inLen, unsigned char *out, int outLen,
                           CsOption option, int *read, int *written);

#endif
