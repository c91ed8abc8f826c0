// LZH compressor: LZ77 with a 16 KiB history and lazy match evaluation,
// Huffman-coded in the block and bit format of RFC 1951 (fixed or dynamic
// blocks, never stored ones), behind a few random prefix bits.
//
// Resumable: each call consumes part of the input and writes into the
// output; bits that do not fit wait in the work area until the next call.
// A call with option bit 0 starts a stream: it writes the 8-byte header
// (-10 when the output is shorter than 8 bytes, -13 for a negative stream
// length) and, with an output of exactly 8 bytes, stops there with 2.
// Results: 1 when the final block has been delivered, 2 while output waits,
// 3 while the stream wants more input.  Input beyond the stream length is
// never consumed.  Nothing is allocated: all state lives in the work area.
#ifndef CS_LZHCOMPR_H
#define CS_LZHCOMPR_H

#include "cs/cshandle.h"
#include "cs/cslib.h"

CsReturnCode CsRComprLZH(CsWorkArea *wa, int streamLen, const unsigned char *in, int inLen, unsigned char *out,
                         int outLen, CsOption option, int *read, int *written);

#endif
