// LZH decoder: the resumable decompression algorithm behind CsRDecompress.
//
// Reads the 8-byte stream header, 2 to 5 prefix bits, then fixed and dynamic
// Huffman blocks in the bit format of RFC 1951 with a history of 16 KiB.  A
// call may stop wherever it needs one more input byte or its output is full,
// and the next call resumes there.  Decoded bytes reach the caller in whole
// windows of 16,384 bytes and, at the end, the rest: a caller that offers at
// least 16 KiB of output per call never sees a partial window.
//
// Results: 1 end of stream (*read is then the whole input of the call, the
// trailing 0x00 and anything after it included), 2 output full, 3 more input
// needed, or -11, -20, -22, -50, -52, -53, -54, -55.  Beyond the plain
// RFC 1951 checks, a distance farther back than 16,384 bytes or than the
// stream has produced, and output beyond the header's length, are refused
// with -54.  After a negative result the stream cannot continue: later
// calls return the same result until a new stream starts.
#ifndef CS_LZHDECODE_H
#define CS_LZHDECODE_H

#include "cs/cshandle.h"

// work: the handle's work area; option bit 0 starts a new stream (the input
// then begins with the stream header).  *read and *written are always set.
int CsRDecomprLZH(CsWorkArea *work, const unsigned char *in, int inLen, unsigned char *out, int outLen, int option,
                  int *read, int *written);

#endif
