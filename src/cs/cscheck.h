// The early-decompress check of the compression driver (internal).
#ifndef CS_CSCHECK_H
#define CS_CSCHECK_H

// The check's handle, 0 when none; a negative value when its last search failed.
extern int decomprh;

// The early-decompress check (g_cs_debug bit 1): decompresses the n bytes a
// compression call wrote on a handle of its own, kept in decomprh across
// the calls of a stream.  0, or the negative result of the decompression
// (-81 when no handle is free, -82 when memory is short).
int CsEarlyDecompress(const unsigned char *data, int n, int option);

#endif
